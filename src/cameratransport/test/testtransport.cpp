// The test transport: a simulated Nikon D5300 behind the transport
// callbacks, with realistic busy times and a simulated transfer speed.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "zw/cameratransport/pnpid.h"
#include "zw/cameratransport/test.h"
#include "zw/core/debug.h"
#include "zw/core/loadedfile.h"
#include "zw/core/log.h"
#include "zw/image/imagecodec.h"

namespace zw {

namespace {

// Answers PTP operations from a few fields of testtransport_t and a timer. InitiateCapture and
// AfDrive set is_busy and start busy_timer; a DeviceReady asked after the timer has run out clears
// is_busy, and only then does GetEvent announce a finished capture. That announcement raises
// num_objects, and the new count is the handle a caller passes to GetObjectInfo and GetObject.
// Size and content of a photo come from the same choice, a picked folder file or the generated
// JPEG shared by the process, so the two paths must compute lengths alike.
constexpr u32 STORAGE_ID = 0x00000001;
// Bytes that precede the file name in an object info; write_objectinfo pads with zeros up to this
// offset.
constexpr u64 OBJECTINFO_FILENAME_OFFSET = 52;

// Includes the terminating null, so a comment has at most 159 characters and its length fits the
// two-byte field of the JPEG segment.
constexpr u64 COMMENT_CAPACITY = 160;

// Time on the timer only: the camera stays busy after it until DeviceReady is asked.
constexpr i64 CAPTURE_MS = 200;
// Applies as long as num_objects is 0, that is until a first capture has been announced, so
// repeated focusing before that stays slow each time.
constexpr i64 FIRST_AUTOFOCUS_MS = 2000;
constexpr i64 AUTOFOCUS_MS = 50;

// One function for all simulated cameras. While it is null, an operation with an armed latch
// fails; the atomic lets one thread set it while another executes.
std::atomic<testlatch_wait_fn> g_latch_wait{nullptr};

// The generated photo, made once per process and shared by every camera.
struct generated_t {
    std::once_flag once;
    std::vector<u8> bytes;
};

// The static is constructed at the first call, and later calls answer the same object, so pointers
// into its bytes outlive every camera.
generated_t& generated() {
    static generated_t g;
    return g;
}

// A deterministic picture: red across, green down, blue along the diagonal.
bool fill_gradient(bitmap_t& bitmap) {
    u32 stride = 0;
    u8* pixels = nullptr;
    if (!bitmap_lock(bitmap, nullptr, stride, pixels)) return false;
    const u32 w = TESTPHOTO_WIDTH;
    const u32 h = TESTPHOTO_HEIGHT;
    for (u32 y = 0; y < h; ++y) {
        // Rows are found by the stride of the lock, which can be larger than 3 * w when rows are
        // padded.
        u8* row = pixels + u64(stride) * y;
        // Row 0 gives 0 and row h - 1 gives 255, hence the division by h - 1.
        const u8 green = u8(y * 255 / (h - 1));
        for (u32 x = 0; x < w; ++x) {
            row[3 * x] = u8(x * 255 / (w - 1));
            row[3 * x + 1] = green;
            // Blue is the mean of both ramps over a common divisor: at x = w - 1, y = 0 it is (w -
            // 1) * h * 255 / (2 * (w - 1) * h), cut to 127. The products are 64 bits wide so that
            // they don't overflow, and the result stays within 255 as long as the width is not
            // below the height.
            row[3 * x + 2] = u8((u64(x) * h + u64(y) * w) * 255 / (2 * u64(w - 1) * h));
        }
    }
    bitmap_unlock(bitmap);
    return true;
}

// Runs under call_once, so a failure is final for the process: the bytes stay empty and later
// requests for the photo find none.
void make_generated(generated_t& g) {
    bitmap_t bitmap;
    bitmap_init(bitmap);
    buffer_t out;
    buffer_init(out);
    imagecodec_t* codec = nullptr;
    imagecodec_init(codec);
    // Each step needs the one before it, and the chain stops at the first failure. More than 2
    // bytes are required because testphoto_write splits the JPEG after its first two.
    if (bitmap_alloc(bitmap, TESTPHOTO_WIDTH, TESTPHOTO_HEIGHT, PIXELFORMAT_RGB_888, ORIENTATION_None) &&
        fill_gradient(bitmap) && imagecodec_encode(codec, CODECTYPE_JPEG, bitmap, out) && buffer_num_bytes(out) > 2) {
        const u8* p = static_cast<const u8*>(buffer_ptr(out));
        // Copied, because the encoder's buffer is terminated below.
        g.bytes.assign(p, p + buffer_num_bytes(out));
    } else {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to generate simulated photo");
    }
    imagecodec_term(codec);
    buffer_term(out);
    bitmap_term(bitmap);
}

// A camera that is busy refuses the operation.
u32 busy_or(const testtransport_t& obj, u32 result) { return obj.is_busy ? MTPRESPONSE_Device_Busy : result; }

// The reader finds the fields by position alone, so their order and widths must stay as they are,
// and an unused field is still written as zero or as an empty string.
void write_deviceinfo(testtransport_t& obj, mtpbuffer_t& data) {
    string_t text;
    string_init(text);
    mtpbuffer_write_uint16(data, 0);  // StandardVersion
    mtpbuffer_write_uint32(data, 0);  // VendorExtensionID
    mtpbuffer_write_uint16(data, 0);  // VendorExtensionVersion
    mtpbuffer_write_string(data, text);
    mtpbuffer_write_uint16(data, 0);  // FunctionalMode
    const u16 operations[] = {u16(MTPOPERATION_Nikon_GetEvent), u16(MTPOPERATION_Nikon_DeviceReady),
                              u16(MTPOPERATION_Nikon_AfDrive)};
    // The count goes ahead of the two-byte codes and must equal the length of the array above.
    mtpbuffer_write_uint32(data, 3);
    for (u16 op : operations) mtpbuffer_write_uint16(data, op);
    for (int i = 0; i < 4; ++i) mtpbuffer_write_uint32(data, 0);  // events, properties, capture and image formats
    string_set_cstr(text, "Nikon");
    mtpbuffer_write_string(data, text);
    string_set_cstr(text, "D5300");
    mtpbuffer_write_string(data, text);
    string_clear(text);
    mtpbuffer_write_string(data, text);  // DeviceVersion
    // The last string is the serial number in the PTP device info. The name taken from the pnpid's
    // location fills it, so cameras at different locations differ.
    mtpbuffer_write_string(data, obj.name);
    string_term(text);
}

// Reports a finished capture once, as two events of a two-byte code and a four-byte parameter.
// After the first capture the data reads 2, ObjectAdded, 1, CaptureComplete, 0.
void write_events(testtransport_t& obj, mtpbuffer_t& data) {
    // Since is_busy must be false, the capture stays hidden until a DeviceReady has found the
    // timer expired.
    if (obj.is_busy || !obj.capture_pending || stopwatch_is_running(obj.busy_timer)) {
        mtpbuffer_write_uint16(data, 0);
        return;
    }
    obj.capture_pending = false;
    // Raised before it is written, so the first handle is 1.
    obj.num_objects += 1;
    mtpbuffer_write_uint16(data, 2);
    mtpbuffer_write_uint16(data, MTPEVENT_ObjectAdded);
    mtpbuffer_write_uint32(data, u32(obj.num_objects));
    mtpbuffer_write_uint16(data, MTPEVENT_CaptureComplete);
    mtpbuffer_write_uint32(data, 0);
}

// The text of a delivery's comment segment; answers its length.
u64 format_comment(char (&out)[COMMENT_CAPACITY], const string_t& serial, u32 handle) {
    // snprintf answers the length the whole text would have had, so a cut text is recognised by a
    // length of at least sizeof(out) and counts as 159. Serial "A1" and handle 7 give "A1 object
    // 7", length 11.
    const int length = std::snprintf(out, sizeof(out), "%s object %u", string_cstr(serial), handle);
    if (length < 0) return 0;
    return u64(length) < sizeof(out) ? u64(length) : sizeof(out) - 1;
}

// The size of what GetObject delivers for `handle`, as its object info
// announces it: the picked file of the photo folder, or the generated JPEG
// with its comment segment.
u32 object_size(const testtransport_t& obj, u32 handle) {
    u64 size = 0;
    filename_t path;
    filename_init(path);
    testdriver_t* driver = testdriver_active();
    std::error_code ec;
    const bool picked = driver && testdriver_pick_photo(*driver, handle, path);
    // The overload with an error code doesn't throw. If the size can't be read, the generated
    // photo's size is used instead.
    if (picked) size = std::filesystem::file_size(filename_cstr(path), ec);
    filename_term(path);
    if (!picked || ec) {
        u64 n = 0;
        char comment[COMMENT_CAPACITY];
        // The 4 bytes are the segment's marker and length field: a JPEG of 10000 bytes with an
        // 11-character comment gives 10015, the number of bytes testphoto_write produces.
        size = testphoto_bytes(n) ? n + 4 + format_comment(comment, obj.name, handle) : 0;
    }
    // The field in the object info has 32 bits, so a larger file is announced as the maximum
    // instead of wrapping to a small number.
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(size);
}

void write_objectinfo(const testtransport_t& obj, mtpbuffer_t& data, u32 handle) {
    mtpbuffer_write_uint32(data, 0);                          // StorageID
    mtpbuffer_write_uint16(data, MTPOBJECTFORMAT_Undefined);  // ObjectFormat
    mtpbuffer_write_uint16(data, 0);                          // ProtectionStatus
    mtpbuffer_write_uint32(data, object_size(obj, handle));
    mtpbuffer_write_uint16(data, MTPOBJECTFORMAT_Undefined);      // ThumbFormat
    for (int i = 0; i < 5; ++i) mtpbuffer_write_uint32(data, 0);  // thumb size, thumb and image dimensions
    mtpbuffer_write_uint32(data, 1);                              // ImageBitDepth
    // ParentObject, AssociationType, AssociationDesc and SequenceNumber
    u8* p = nullptr;
    const u64 before = mtpbuffer_num_bytes(data);
    // The fields above take 38 bytes, so 14 zeros follow and the name starts at 52. The data must
    // have been reset before this function: the subtraction is unsigned and would wrap if more
    // than 52 bytes were already there.
    const u64 zeros = OBJECTINFO_FILENAME_OFFSET - before;
    if (mtpbuffer_lock(data, zeros, &p)) {
        std::memset(p, 0, zeros);
        mtpbuffer_unlock(data, zeros);
    }
    string_t text;
    string_init(text);
    string_format(text, "TEST_%u.jpg", handle);
    mtpbuffer_write_string(data, text);
    string_term(text);
    datetime_t now;
    datetime_init(now);
    // Taken when the info is requested, not at the capture, so two requests for one handle can
    // carry different dates.
    datetime_now(now);
    mtpbuffer_write_datetime(data, now);
    datetime_term(now);
}

// The ticks are unsigned, so start_ticks must come from an earlier datetime_ticks call.
double ms_since(u64 start_ticks) {
    return double(datetime_ticks() - start_ticks) * 1000.0 / double(datetime_ticks_per_second());
}

// The photo of object `handle`: a file of the photo folder, or the generated
// JPEG; delivered no faster than the simulated transfer speed.
u32 deliver_photo(testtransport_t& obj, u32 handle, mtpbuffer_t& data) {
    // Taken before the file is loaded, so that loading time counts as part of the simulated
    // transfer.
    const u64 start = datetime_ticks();
    filename_t path;
    filename_init(path);
    file_t file;
    file_init(file);
    testdriver_t* driver = testdriver_active();
    // Without an active driver, a picked photo or a readable file, delivery falls back to the
    // generated JPEG.
    const bool from_folder = driver && testdriver_pick_photo(*driver, handle, path) && file_load_filename(file, path);
    u64 size = 0;
    if (from_folder) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "SIMULATE photo from: %s", filename_cstr(path));
        size = buffer_num_bytes(file.buffer);
    } else {
        u64 n = 0;
        if (!testphoto_bytes(n)) {
            file_term(file);
            filename_term(path);
            return MTPRESPONSE_General_Error;
        }
        char comment[COMMENT_CAPACITY];
        // The same sum as in object_size.
        size = n + 4 + format_comment(comment, obj.name, handle);
    }

    const double simulated = double(size) / TESTTRANSPORT_BYTES_PER_MS;
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "SIMULATE %.2f ms download", simulated);
    const double spent = ms_since(start);
    // Only the rest is slept: 40.0 ms simulated with 12.5 ms spent sleeps 27 ms, as the cast drops
    // the fraction. A rest of 1 ms or less is skipped.
    if (simulated - spent > 1.0) std::this_thread::sleep_for(std::chrono::milliseconds(i64(simulated - spent)));

    mtpbuffer_reset(data);
    const bool ok = from_folder ? mtpbuffer_write_raw(data, file.buffer) : testphoto_write(data, obj.name, handle);
    // Not earlier, because the write above reads from the file's buffer.
    file_term(file);
    filename_term(path);
    if (!ok) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to deliver simulated photo: %u",
                  string_cstr(obj.name), handle);
        return MTPRESPONSE_General_Error;
    }
    return MTPRESPONSE_OK;
}

}  // namespace

const u8* testphoto_bytes(u64& num_bytes) {
    generated_t& g = generated();
    // Concurrent first callers wait here until the photo is finished; afterwards the bytes are
    // only read.
    std::call_once(g.once, make_generated, std::ref(g));
    num_bytes = g.bytes.size();
    // The bytes stay owned by the process-wide store and must not be freed. Null goes with a count
    // of 0.
    return g.bytes.empty() ? nullptr : g.bytes.data();
}

// Inserts the comment segment right behind the two start bytes of the shared JPEG, so each serial
// and handle gets its own content without encoding again. An 11-character comment makes a segment
// of 15 bytes, a length field of 13, and the rest of the image starts at out + 17.
bool testphoto_write(mtpbuffer_t& data, const string_t& serial, u32 handle) {
    u64 n = 0;
    const u8* jpeg = testphoto_bytes(n);
    if (!jpeg) return false;
    char comment[COMMENT_CAPACITY];
    const u64 length = format_comment(comment, serial, handle);
    const u64 segment = 4 + length;  // marker, length field, text
    u8* out = nullptr;
    if (!mtpbuffer_lock(data, n + segment, &out)) return false;
    out[0] = jpeg[0];  // start of image
    out[1] = jpeg[1];
    out[2] = 0xFF;  // comment
    out[3] = 0xFE;
    // JPEG lengths are big-endian and count the two length bytes themselves but not the marker.
    out[4] = u8((length + 2) >> 8);
    out[5] = u8((length + 2) & 0xFF);
    std::memcpy(out + 6, comment, length);
    // Skips the two start bytes already written, hence n - 2.
    std::memcpy(out + 2 + segment, jpeg + 2, n - 2);
    mtpbuffer_unlock(data, n + segment);
    return true;
}

void testtransport_set_latch_wait(testlatch_wait_fn fn) { g_latch_wait.store(fn); }

void testtransport_init(testtransport_t& obj) {
    string_init(obj.name);
    stopwatch_init(obj.busy_timer);
    obj.is_focusing = false;
    obj.capture_pending = false;
    obj.is_busy = false;
    obj.num_objects = 0;
    // Negative means no latch is armed, since 0 is a valid index.
    obj.latch_index = -1;
}

void testtransport_term(testtransport_t& obj) {
    string_term(obj.name);
    stopwatch_term(obj.busy_timer);
}

bool testtransport_open(testtransport_t& obj, const pnpid_t& pnpid) {
    // Only the name is set: busy state and num_objects survive a close and reopen, so handles keep
    // counting up.
    string_copy(obj.name, pnpid_location(pnpid));
    return true;
}

void testtransport_close(testtransport_t&, bool) {}

// Nothing is pushed from here; events of this camera are fetched with GetEvent.
u32 testtransport_update(testtransport_t&, trevents_t&) { return 0; }

void testtransport_set_latch(testtransport_t& obj, s32 index) { obj.latch_index = index; }

u32 testtransport_execute(testtransport_t& obj, u32 protocol, u32 code, const mtpparams_t&, mtpparams_t&) {
    // The latch holds back the next execute call, whatever its code; read operations don't consume
    // it.
    if (obj.latch_index >= 0) {
        const s32 latch = obj.latch_index;
        // Disarmed before waiting, so that a failed wait doesn't also stop the following
        // operation.
        obj.latch_index = -1;
        // Loaded once, so the pointer tested is the pointer called.
        const testlatch_wait_fn wait = g_latch_wait.load();
        if (!wait || !wait(latch)) return TESTTRANSPORT_LATCH_NOT_RELEASED;
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "latch released at %lld us",
                  (long long)datetime_from_ticks(i64(datetime_ticks()), TIMEUNIT_Microseconds));
    }
    switch (code) {
    // num_objects is left alone, so a deleted handle is not given out again.
    case MTPOPERATION_DeleteObject: return busy_or(obj, MTPRESPONSE_OK);
    case MTPOPERATION_InitiateCapture:
        // Capture and autofocus share the one timer; refusing while busy keeps one from restarting
        // the other's.
        if (obj.is_busy) return MTPRESPONSE_Device_Busy;
        obj.is_busy = true;
        obj.capture_pending = true;
        stopwatch_start(obj.busy_timer, CAPTURE_MS, TIMEUNIT_Milliseconds);
        return MTPRESPONSE_OK;
    case MTPOPERATION_Nikon_AfDrive: {
        if (protocol != MTPPROTOCOL_Nikon) return MTPRESPONSE_General_Error;
        if (obj.is_busy) return MTPRESPONSE_Device_Busy;
        obj.is_busy = true;
        obj.is_focusing = true;
        const i64 ms = obj.num_objects == 0 ? FIRST_AUTOFOCUS_MS : AUTOFOCUS_MS;
        stopwatch_start(obj.busy_timer, ms, TIMEUNIT_Milliseconds);
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "SIMULATE %zu ms autofocus", size_t(ms));
        return MTPRESPONSE_OK;
    }
    case MTPOPERATION_Nikon_DeviceReady:
        if (protocol != MTPPROTOCOL_Nikon) return MTPRESPONSE_General_Error;
        if (!obj.is_busy) return MTPRESPONSE_OK;
        // An expired timer doesn't free the camera by itself: the caller has to poll DeviceReady,
        // the one place that clears is_busy after init.
        if (stopwatch_is_running(obj.busy_timer)) return MTPRESPONSE_Device_Busy;
        obj.is_busy = false;
        obj.is_focusing = false;
        return MTPRESPONSE_OK;
    default: return MTPRESPONSE_General_Error;
    }
}

u32 testtransport_execute_read(testtransport_t& obj, u32 protocol, u32 code, const mtpparams_t& params, mtpparams_t&,
                               mtpbuffer_t& data) {
    // Reads are served even while the camera is busy; GetEvent then answers an empty list.
    switch (code) {
    case MTPOPERATION_GetDeviceInfo:
        mtpbuffer_reset(data);
        write_deviceinfo(obj, data);
        return MTPRESPONSE_OK;
    case MTPOPERATION_GetStorageIDs:
        mtpbuffer_reset(data);
        // The number of storage ids, which precedes the ids.
        mtpbuffer_write_uint32(data, 1);
        mtpbuffer_write_uint32(data, STORAGE_ID);
        return MTPRESPONSE_OK;
    case MTPOPERATION_GetObjectInfo:
        // Checked before values[0] is used as the handle.
        if (params.num_params != 1) return MTPRESPONSE_General_Error;
        mtpbuffer_reset(data);
        write_objectinfo(obj, data, params.values[0]);
        return MTPRESPONSE_OK;
    case MTPOPERATION_GetObject:
        if (params.num_params != 1) return MTPRESPONSE_General_Error;
        return deliver_photo(obj, params.values[0], data);
    case MTPOPERATION_Nikon_GetEvent:
        if (protocol != MTPPROTOCOL_Nikon) return MTPRESPONSE_General_Error;
        mtpbuffer_reset(data);
        write_events(obj, data);
        return MTPRESPONSE_OK;
    default: return MTPRESPONSE_General_Error;
    }
}

u32 testtransport_execute_write(testtransport_t&, u32, u32, const mtpparams_t&, mtpparams_t&, mtpbuffer_t&) {
    return MTPRESPONSE_General_Error;  // a simulated camera accepts no data
}

}  // namespace zw
