// The Canon EOS protocol: hooks chosen by what DeviceInfo (with its Canon
// extension) lists, remote and event mode, the vendor descriptor hooks and
// the SetDevicePropValueEx records, the image-format values and their texts,
// battery, camera clock, the capture destination behind the Storage slot,
// the mirror-lockup custom function and the self-timer override during bulb.
#include "zw/mtp/canon.h"

#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/mtp/generic.h"
#include "zw/mtp/mtpcontext.h"
#include "zw/mtp/mtpobject.h"
#include "canon_internal.h"

namespace zw {

namespace {

// Both the length of k_sensor_sizes and the bound canon_open tests before it indexes that table by
// model, so the Canon models must be numbered from zero with MTPMODEL_RP last. A model added in
// between needs its row at the same place; rows left out at the end would compile and read as 0 x
// 0.
constexpr u32 CANON_NUM_MODELS = MTPMODEL_RP + 1;

struct sensor_size_t {
    u32 width;
    u32 height;
};

// Live-view sensor sizes of the Canon models, in model order.
constexpr sensor_size_t k_sensor_sizes[CANON_NUM_MODELS] = {
    {3888, 2592}, {5616, 3744}, {4896, 3264}, {5184, 3456}, {5184, 3456}, {5184, 3456},  // 1D MarkIII .. 1D X MarkII
    {4368, 2912}, {5616, 3744}, {5760, 3840}, {6720, 4480}, {8688, 5792}, {8688, 5792},  // 5D .. 5DS R
    {5472, 3648}, {6240, 4160}, {5184, 3456}, {5472, 3648},                              // 6D .. 7D MarkII
    {3888, 2592}, {4752, 3168}, {5184, 3456}, {5184, 3456}, {5472, 3648}, {6000, 4000},  // 40D .. 77D
    {6000, 4000}, {6940, 4640}, {5184, 3456}, {6000, 4000}, {6000, 4000}, {3456, 2304},  // 80D .. 350D
    {3888, 2592}, {4272, 2848}, {4752, 3168}, {5184, 3456}, {5184, 3456}, {5184, 3456},  // 400D .. 650D
    {5184, 3456}, {6000, 4000}, {6000, 4000}, {6000, 4000}, {6000, 4000}, {3888, 2592},  // 700D .. 1000D
    {4272, 2848}, {5184, 3456}, {5184, 3456}, {6000, 4000}, {5184, 3456},                // 1100D .. 4000D
    {6240, 4160}, {6720, 4480}, {8192, 5464}, {8192, 5464}, {5472, 3648}, {6940, 4640},  // M6 MarkII .. R7
    {6000, 4000}, {6000, 4000}, {6720, 4480}, {6240, 4160},                              // R10 .. RP
};

// Slots bound to the protocol's own properties, each when DeviceInfo lists it.
const mtpslotrow_t k_canon_slots[] = {
    {CAMERAPROPERTYTYPE_Aperture, MTPPROPERTY_Canon_Aperture, MTPPROPERTY_NONE, MTPPROPERTY_Canon_Aperture,
     MTPPROPERTY_NONE, generic_update_property, generic_write_property, nullptr, canon_compute_str},
    {CAMERAPROPERTYTYPE_ShutterSpeed, MTPPROPERTY_Canon_ShutterSpeed, MTPPROPERTY_NONE, MTPPROPERTY_Canon_ShutterSpeed,
     MTPPROPERTY_NONE, generic_update_property, generic_write_property, nullptr, canon_compute_str},
    {CAMERAPROPERTYTYPE_ISO, MTPPROPERTY_Canon_ISOSpeed, MTPPROPERTY_NONE, MTPPROPERTY_Canon_ISOSpeed, MTPPROPERTY_NONE,
     generic_update_property, generic_write_property, nullptr, canon_compute_str},
    {CAMERAPROPERTYTYPE_Exposure, MTPPROPERTY_Canon_ExpCompensation, MTPPROPERTY_NONE,
     MTPPROPERTY_Canon_ExpCompensation, MTPPROPERTY_NONE, generic_update_property, generic_write_property, nullptr,
     canon_compute_str},
    {CAMERAPROPERTYTYPE_Quality, MTPPROPERTY_Canon_ImageFormat, MTPPROPERTY_NONE, MTPPROPERTY_Canon_ImageFormat,
     MTPPROPERTY_NONE, generic_update_property, generic_write_property, nullptr, canon_compute_str},
    {CAMERAPROPERTYTYPE_ProgramMode, MTPPROPERTY_Canon_AutoExposureMode, MTPPROPERTY_NONE,
     MTPPROPERTY_Canon_AutoExposureMode, MTPPROPERTY_NONE, generic_update_property, generic_write_property, nullptr,
     canon_compute_str},
    {CAMERAPROPERTYTYPE_MeteringMode, MTPPROPERTY_Canon_MeteringMode, MTPPROPERTY_NONE, MTPPROPERTY_Canon_MeteringMode,
     MTPPROPERTY_NONE, generic_update_property, generic_write_property, nullptr, canon_compute_str},
    {CAMERAPROPERTYTYPE_FocusMode, MTPPROPERTY_Canon_FocusMode, MTPPROPERTY_NONE, MTPPROPERTY_Canon_FocusMode,
     MTPPROPERTY_NONE, generic_update_property, generic_write_property, nullptr, canon_compute_str},
    {CAMERAPROPERTYTYPE_DriveMode, MTPPROPERTY_Canon_DriveMode, MTPPROPERTY_NONE, MTPPROPERTY_Canon_DriveMode,
     MTPPROPERTY_NONE, generic_update_property, generic_write_property, nullptr, canon_compute_str},
    {CAMERAPROPERTYTYPE_WhiteBalance, MTPPROPERTY_Canon_WhiteBalance, MTPPROPERTY_NONE, MTPPROPERTY_Canon_WhiteBalance,
     MTPPROPERTY_NONE, generic_update_property, generic_write_property, nullptr, canon_compute_str},
    {CAMERAPROPERTYTYPE_MirrorLockup, MTPPROPERTY_Canon_MirrorLockupState, MTPPROPERTY_NONE,
     MTPPROPERTY_Canon_MirrorLockupState, MTPPROPERTY_NONE, generic_update_property, generic_write_property, nullptr,
     canon_compute_str},
    {CAMERAPROPERTYTYPE_Storage, MTPPROPERTY_Canon_CaptureDestination, MTPPROPERTY_NONE,
     MTPPROPERTY_Canon_CaptureDestination, MTPPROPERTY_NONE, canon_update_storage, canon_write_storage, nullptr,
     canon_compute_str},
};

// Id of the mirror-lockup function that canon_read_customfuncex searches for. Finding it makes
// fill_record write the lockup through CustomFuncEx instead of MirrorUpSetting.
constexpr u32 MLU_FUNCTION = 0x60F;
// Equals -1 when seen as a signed number, the mark for a Storage entry that has no allowed value
// behind it.
constexpr u32 NO_ENTRY = 0xFFFFFFFF;

// Relies on the image-format property codes being contiguous from ImageFormat to ImageFormatExtHD.
// A code inside the range is handled as a packed 64-bit value when written and when turned into
// text.
bool is_imageformat_code(u32 code) {
    return code >= MTPPROPERTY_Canon_ImageFormat && code <= MTPPROPERTY_Canon_ImageFormatExtHD;
}

// Canon_GetDeviceInfoEx: more events and properties than DeviceInfo lists.
// The arrays are taken as far as they go; a short read ends the extension.
void read_deviceinfoex(mtpdevice_t& device) {
    if (!mtpdevice_has_op(device, MTPOPERATION_Canon_GetDeviceInfoEx)) return;
    mtpdeviceinfo_t& info = device.deviceinfo;
    mtpcontext_t ctx;
    mtpcontext_init(ctx);
    mtpbuffer_t& buf = mtpcontext_buffer(ctx);
    if (mtpdevice_execute_read(device, buf, MTPOPERATION_Canon_GetDeviceInfoEx, mtpparams_make())) {
        array_t<u32> codes;
        array_init(codes);
        u64 cursor = 0;
        u32 size = 0;
        // The leading size word is read to move the cursor to the first array; its value does not
        // limit what follows.
        bool ok = mtpbuffer_read_uint32(buf, cursor, size);
        if (ok) {
            ok = mtpbuffer_read_auint32(buf, cursor, codes);
            // The codes arrive as 32-bit words but the device lists hold 16-bit codes. They are
            // appended even when the array read failed, which keeps the part that did arrive.
            for (u32 c : codes) array_append(info.supported_events, u16(c));
            // Codes appended at the end can break the ascending order, so the list must not be
            // taken as sorted any longer.
            info.supported_events.is_sorted = false;
        }
        // The property array starts where the event array ends, so it can be found only if the
        // events were read completely.
        if (ok) {
            mtpbuffer_read_auint32(buf, cursor, codes);
            for (u32 c : codes) array_append(info.supported_properties, u16(c));
            info.supported_properties.is_sorted = false;
        }
        array_term(codes);
    }
    mtpcontext_term(ctx);
}

// Entry e of a packed image-format value: kind, size and quality bytes.
u8 entry_kind(u64 v, u32 e) { return u8(v >> (8 * (1 + e))); }
// With the count in byte 0, kinds take bytes 1 and 2, sizes bytes 3 and 4, and qualities bytes 5
// and 6. One entry of kind 1, size 14 and quality 3 is 0x03000E000101. canon_read_imageformat
// packs with the same shifts, so both must change together.
u8 entry_size(u64 v, u32 e) { return u8(v >> (8 * (3 + e))); }
u8 entry_quality(u64 v, u32 e) { return u8(v >> (8 * (5 + e))); }
// The layout has room for two entries, so a larger count is cut to 2; otherwise the shifts would
// take bytes of one field for another.
u32 entry_count(u64 v) { return u8(v) > 2 ? 2 : u8(v); }

// Adds the text of one entry without clearing what is already there. Quality comes before size for
// a JPEG: kind 1, quality 3, size 14 gives "JPEG Fine Small1". A quality or size outside the known
// codes adds nothing, while an unknown kind gives "unknown".
void append_entry_text(string_t& out, u64 v, u32 e) {
    const u32 kind = entry_kind(v, e);
    const u32 size = entry_size(v, e);
    const u32 quality = entry_quality(v, e);
    if (kind == 1) {
        string_append_cstr(out, "JPEG");
        const char* q = quality == 1 ? " Basic" : quality == 2 ? " Normal" : quality == 3 ? " Fine" : "";
        string_append_cstr(out, q);
        const char* s = "";
        switch (size) {
        case 0: s = " Large"; break;
        case 1: s = " Medium"; break;
        case 2: s = " Small"; break;
        case 14: s = " Small1"; break;
        case 15: s = " Small2"; break;
        case 16: s = " Small3"; break;
        default: break;
        }
        string_append_cstr(out, s);
    } else if (kind == 6) {
        // Quality 3 decides before the size is looked at, so a CRAW entry shows no size. For the
        // other qualities the size picks between RAW, MRAW and SRAW.
        if (quality == 3)
            string_append_cstr(out, "CRAW");
        else
            string_append_cstr(out, size == 0 ? "RAW" : size == 1 ? "MRAW" : size == 2 ? "SRAW" : "unknown");
    } else {
        string_append_cstr(out, "unknown");
    }
}

// Passes false where read_clock and canon_open pass true to the same lookup. The result can be
// null, and callers must test it before use.
mtpdevicepropdesc_t* find_vendor_desc(mtpdevice_t& device, u32 code) {
    return mtpdevice_get_propdesc(device, code, false);
}

// Fills the SetDevicePropValueEx record of a vendor property; false when it
// cannot be filled.
bool fill_record(mtpdevice_t& device, mtpbuffer_t& buf, const mtpdevicepropdesc_t& desc, const mtpvalue_t& value) {
    // A record is its size in bytes, the property code and the value, and the size counts its own
    // word and the code. Three shapes follow: image formats, the mirror lockup inside the custom
    // functions, and a plain value.
    const u32 code = desc.property;
    const mtpcanon_t& c = device.canon;
    if (is_imageformat_code(code)) {
        if (value.type != MTPDATATYPE_UINT64) return false;
        // The 8 covers the size and code words, the 4 the entry count, and each entry takes 16
        // bytes: one entry gives 28, two give 44. It must use the same clamped count as
        // canon_write_imageformat, or the stated size and the bytes written would differ.
        return mtpbuffer_write_uint32(buf, u32(16 * entry_count(value.integer) + 4 + 8)) &&
               mtpbuffer_write_uint32(buf, code) && canon_write_imageformat(buf, value);
    }
    // Both positions are -1 until canon_read_customfuncex has found the function, so this path
    // needs the camera to have reported its custom functions first.
    if (code == MTPPROPERTY_Canon_MirrorLockupState && c.mlu_function != -1 && c.mlu_group != -1) {
        // The nested sizes each count from their own word to the end of the record: 40 for all ten
        // words, 32 for the last eight, 20 for the last five. The ones are the numbers of groups,
        // functions and parameters, in the order canon_read_customfuncex reads them. Adding a word
        // means raising every size that encloses it.
        const u32 words[] = {40, MTPPROPERTY_Canon_CustomFuncEx, 32, 1, u32(c.mlu_group), 20, 1, u32(c.mlu_function),
                             1,  mtpvalue_as_uint(value)};
        for (u32 w : words)
            if (!mtpbuffer_write_uint32(buf, w)) return false;
        return true;
    }
    // Without a known custom function the lockup state is written under the code of
    // MirrorUpSetting. If the camera does not list that property there is nothing to write to, and
    // the record fails.
    u32 target = code;
    if (code == MTPPROPERTY_Canon_MirrorLockupState) {
        if (!mtpdevice_has_prop(device, MTPPROPERTY_Canon_MirrorUpSetting)) return false;
        target = MTPPROPERTY_Canon_MirrorUpSetting;
    }
    // The sum is kept in 64 bits so that an oversized value is refused below rather than wrapped
    // into a small size word. A 4-byte value gives a record of 12.
    const u64 size = mtpvalue_wire_size(value) + 8;
    if (size > 0xFFFFFFFFu) return false;
    return mtpbuffer_write_uint32(buf, u32(size)) && mtpbuffer_write_uint32(buf, target) &&
           mtpbuffer_write_value(buf, value);
}

// Stores how far the camera clock is from the computer clock, in milliseconds, and flags the
// change. The camera value is a whole number of seconds, so the offset carries up to a second of
// rounding despite its unit. Without a descriptor the previous offset stays.
bool read_clock(mtpdevice_t& device, u32 code) {
    mtpdevicepropdesc_t* desc = mtpdevice_get_propdesc(device, code, true);
    if (!desc) return false;
    datetime_t now, camera_dt;
    datetime_init(now);
    datetime_init(camera_dt);
    datetime_now(now);
    datetime_set_unix(camera_dt, i64(canon_current(*desc)), TIMEUNIT_Seconds);
    device.camera.datetime_offset = datetime_diff(now, camera_dt, TIMEUNIT_Milliseconds);
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_DateTime);
    datetime_term(camera_dt);
    datetime_term(now);
    return true;
}

bool write_clock(mtpdevice_t& device, u32 code, i64 count, u32 unit) {
    datetime_t dt, now;
    datetime_init(dt);
    datetime_init(now);
    mtpdatetime_next_second(dt, count, unit);
    // Read right before the command and used for the log line alone; the time sent to the camera
    // is dt.
    datetime_now(now);
    mtpvalue_t value;
    mtpvalue_init(value);
    mtpvalue_set_type(value, MTPDATATYPE_UINT32);
    // The property holds whole seconds in 32 bits, so any fraction of the target time is dropped
    // here.
    value.integer = u32(datetime_to_unix(dt, TIMEUNIT_Seconds));
    const bool ok = mtpdevice_write_property(device, code, value);
    if (ok)
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] sent clock command at: %02d:%02d:%02d.%03d",
                  mtpdevice_name(device), int(now.hour), int(now.minute), int(now.second), int(now.microsecond));
    mtpvalue_term(value);
    datetime_term(now);
    datetime_term(dt);
    return ok;
}

// Storage range index of a capture-destination value; false for an invalid one.
bool destination_class(u32 value, u32& out) {
    // The classes are positions in the Storage range that map_destinations builds: 0 card, 1 disk,
    // 2 both. An unknown value leaves out untouched, so the caller keeps its earlier class.
    switch (value) {
    case 1:
    case 2: out = 0; return true;
    case 4: out = 1; return true;
    case 5:
    case 6: out = 2; return true;
    default: return false;
    }
}

void log_invalid_destination(const mtpdevice_t& device, u32 value) {
    log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] Canon capture destination invalid: %d", mtpdevice_name(device),
              int(value));
}

// The Storage slot's four entries: indexes of the allowed destination values
// shown as "Card", "Disk", "Both" and "JPEG" (-1 where there is none).
void map_destinations(mtpdevice_t& device, const mtpdevicepropdesc_t& desc, array_t<u32>& values) {
    // Example: for allowed values 1, 2, 4, 6 and a first_destination of 2, the entries become 1,
    // 2, 3 and none. With first_destination at -1 the first card value wins, giving 0, 2, 3 and
    // none.
    const mtpcanon_t& c = device.canon;
    // All four entries must exist before the loop, which writes by position. The fourth, "JPEG",
    // is not filled here because no destination value stands for it.
    for (int i = 0; i < 4; ++i) array_append(values, NO_ENTRY);
    const u32 t = desc.dataset.values.type;
    // The list counts only when it is an array type; anything else gives zero values and leaves
    // the four entries unset. The range test depends on the array types being consecutive in the
    // enumeration.
    const u64 count =
        (t >= MTPDATATYPE_AINT8 && t <= MTPDATATYPE_AUINT64) ? mtpvalue_array_size(desc.dataset.values) : 0;
    for (u64 i = 0; i < count; ++i) {
        const u32 v = u32(mtpvalue_array_get_uint(desc.dataset.values, i));
        u32& card = array_lock(values, 0);
        u32& both = array_lock(values, 2);
        switch (v) {
        case 1:
        case 2:
            // Both 1 and 2 mean the card. The first one listed is taken, then replaced if the
            // other equals first_destination.
            if (card == NO_ENTRY || s32(v) == c.first_destination) card = u32(i);
            break;
        case 4: array_lock(values, 1) = u32(i); break;
        case 5:
            // Value 5 goes with card value 1 and value 6 with card value 2. For the list 5, 6 and
            // a first_destination of 2, index 0 is stored first and then replaced by 1; with 1 it
            // stays 0.
            if (both == NO_ENTRY || c.first_destination == 1) both = u32(i);
            break;
        case 6:
            if (both == NO_ENTRY || c.first_destination == 2) both = u32(i);
            break;
        default: log_invalid_destination(device, v); break;
        }
    }
}

}  // namespace

// Helpers of the Canon files

u32 canon_current(const mtpdevicepropdesc_t& desc) {
    const u32 t = desc.current_value.type;
    // Arrays, strings and values not yet set count as 0, so a caller cannot tell them from a real
    // 0. Wider integers are cut to 32 bits by the return type.
    if (t < MTPDATATYPE_INT8 || t > MTPDATATYPE_UINT64) return 0;
    return mtpvalue_as_uint(desc.current_value);
}

// The view refers to the bytes of data and copies nothing, so data must stay alive and unchanged
// while the view is used. The range is not checked here: start and size must already be known to
// lie within the payload, for instance through canon_fits.
void canon_record_view(const mtpbuffer_t& data, u64 start, u64 size, mtpbuffer_t& view) {
    mtpbuffer_init(view);
    // The payload of a buffer begins one header after its bytes, so the view
    // starts one header before the record.
    buffer_set_reference(view.buffer, buffer_ptr(data.buffer) + start, size + MTPBUFFER_HEADER_SIZE);
}

// Tells whether count items of width bytes remain after the cursor. Dividing the space left avoids
// the overflow that count * width could cause with a huge count from the camera. With 100 bytes,
// cursor 40 and width 12, five items fit and six do not.
bool canon_fits(const mtpbuffer_t& data, u64 cursor, u64 count, u64 width) {
    const u64 length = mtpbuffer_num_bytes(data);
    if (cursor > length) return false;
    return width == 0 || count <= (length - cursor) / width;
}

// Reads up to the next zero byte and moves the cursor past it: "R5" and its zero at cursor 10
// leave the cursor at 13. A text with no terminator before the end of the data fails, and a
// failure leaves the cursor where it was. A lone zero byte is a valid empty text.
bool canon_read_cstring(const mtpbuffer_t& data, u64& cursor, string_t& text) {
    const u64 length = mtpbuffer_num_bytes(data);
    if (cursor >= length) return false;
    const u8* p = mtpbuffer_ptr(data) + cursor;
    const u64 left = length - cursor;
    for (u64 i = 0; i < left; ++i) {
        if (p[i] != 0) continue;
        if (!string_copy_bytes(text, p, i)) return false;
        cursor += i + 1;
        return true;
    }
    return false;
}

// Init

void canon_reset_session_state(mtpcanon_t& canon) {
    // Class 3 is one that destination_class does not produce, so it cannot be mistaken for a
    // reported destination. The model facts set by canon_open, mirrorless and the sensor size, are
    // left alone because canon_connect still needs the size after this reset.
    canon.destination_class = 3;
    canon.bulb_mode = 0;
    canon.transfer_seen = 0;
    canon.video_to_card = 0;
    // In this and the other fields set to -1, the value means "none": 0 is a valid storage choice
    // and could be a valid drive mode.
    canon.storage_choice = -1;
    canon.first_destination = -1;
    canon.saved_drive_mode = -1;
    canon.camera_status = 0;
    canon.mlu_function = -1;
    canon.mlu_group = -1;
    canon.zoom_x = 0;
    canon.zoom_y = 0;
}

namespace {

// The hooks that do not depend on what the camera lists. canon_init adds the others one capability
// at a time, so code that calls a hook outside this table must expect it to be unset.
const mtpdevicehooks_t k_canon_hooks = {.open = canon_open,
                                        .connect = canon_connect,
                                        .close = canon_close,
                                        .read_devicepropdesc = canon_read_devicepropdesc,
                                        .read_devicepropvalue = canon_read_devicepropvalue,
                                        .write_devicepropvalue = canon_write_devicepropvalue,
                                        .complete_download = canon_complete_download,
                                        .compute_str = canon_compute_str,
                                        .record_error = canon_record_error};

// With RemoteReleaseOn and RemoteReleaseOff.
const mtpdevicehooks_t k_canon_release_hooks = {.capture = canon_capture,
                                                .start_bulb = canon_start_bulb,
                                                .stop_bulb = canon_stop_bulb,
                                                .set_shutterbutton = canon_set_shutterbutton};

// With EVFOutputDevice.
const mtpdevicehooks_t k_canon_liveview_hooks = {.enable_liveview = canon_enable_liveview,
                                                 .poll_liveview = canon_poll_liveview,
                                                 .read_liveview = canon_read_liveview};

// With EVFRecordStatus.
const mtpdevicehooks_t k_canon_video_hooks = {.enable_video = canon_enable_video, .poll_video = canon_poll_video};

}  // namespace

// Sets the basic hooks, completes the capability lists, then picks a hook for each listed
// operation or property. Where two ways exist, the order of the tests is the order of preference.
void canon_init(mtpdevice_t& device) {
    zw_ASSERT(device.protocol == MTPPROTOCOL_Canon);
    mtpdevice_set_hooks(device, k_canon_hooks);
    mtpdevicehooks_t& h = device.hooks;

    // Must run before the tests below, which would otherwise miss the events and properties that
    // only the extension lists.
    read_deviceinfoex(device);
    // This model asks for partial objects in pieces of 1 MiB.
    if (device.model == MTPMODEL_R) device.partial_object_size = 1048576;

    if (mtpdevice_has_op(device, MTPOPERATION_GetPartialObject)) h.download_object = generic_download_object;
    // A camera with BatterySelect can also tell battery from mains power, so canon_read_battery is
    // preferred to the generic reader.
    if (mtpdevice_has_prop(device, MTPPROPERTY_Canon_BatterySelect))
        h.read_battery = canon_read_battery;
    else if (mtpdevice_has_prop(device, MTPPROPERTY_BatteryLevel))
        h.read_battery = generic_read_battery;
    // One clock source is chosen: the standard property first, then the UTC one, then CameraTime.
    // Reading and writing are set as a pair so that both use the same property.
    if (mtpdevice_has_prop(device, MTPPROPERTY_DateTime)) {
        mtpdevice_add_hooks(device, generic_clock_hooks);
    } else if (mtpdevice_has_prop(device, MTPPROPERTY_Canon_UTCTime)) {
        h.read_datetime = canon_read_utctime;
        h.write_datetime = canon_write_utctime;
    } else if (mtpdevice_has_prop(device, MTPPROPERTY_Canon_CameraTime)) {
        h.read_datetime = canon_read_datetime;
        h.write_datetime = canon_write_datetime;
    }
    if (mtpdevice_has_op(device, MTPOPERATION_Canon_GetEvent)) h.poll_events = canon_poll_events;
    // Both operations are required, since a press that cannot be released would leave the shutter
    // button held.
    const bool release_on_off = mtpdevice_has_op(device, MTPOPERATION_Canon_RemoteReleaseOn) &&
                                mtpdevice_has_op(device, MTPOPERATION_Canon_RemoteReleaseOff);
    if (release_on_off) {
        mtpdevice_add_hooks(device, k_canon_release_hooks);
    } else if (mtpdevice_has_op(device, MTPOPERATION_Canon_RemoteRelease)) {
        // A single release command gives plain capture, but no bulb and no separate shutter button
        // hooks.
        h.capture = canon_capture_remoterelease;
    }
    // The dedicated autofocus operation is preferred; the fallback is offered only where the
    // release pair exists.
    if (mtpdevice_has_op(device, MTPOPERATION_Canon_DoAf))
        h.autofocus = canon_autofocus_doaf;
    else if (release_on_off)
        h.autofocus = canon_autofocus;
    if (mtpdevice_has_prop(device, MTPPROPERTY_Canon_EVFOutputDevice))
        mtpdevice_add_hooks(device, k_canon_liveview_hooks);
    if (mtpdevice_has_op(device, MTPOPERATION_Canon_Zoom)) h.enable_liveview_zoom = canon_enable_liveview_zoom;
    if (mtpdevice_has_op(device, MTPOPERATION_Canon_ZoomPosition))
        h.set_liveview_position = canon_set_liveview_position;
    if (mtpdevice_has_op(device, MTPOPERATION_Canon_DriveLens)) h.step_liveview_focus = canon_step_liveview_focus;
    if (mtpdevice_has_prop(device, MTPPROPERTY_Canon_DepthOfFieldPreview))
        h.enable_liveview_dof = canon_enable_liveview_dof;
    if (mtpdevice_has_prop(device, MTPPROPERTY_Canon_EVFRecordStatus)) mtpdevice_add_hooks(device, k_canon_video_hooks);
    // The slots are bound last, when the property list already includes what read_deviceinfoex
    // added.
    mtpdevice_bind_slots(device, k_canon_slots, nullptr);
}

// Session

bool canon_open(mtpdevice_t& device) {
    mtpcanon_t& c = device.canon;
    // Depends on the models from M6 MarkII to RP standing together in the enumeration; a
    // mirrorless model placed outside that range would not be recognised.
    c.mirrorless = device.model >= MTPMODEL_M6MarkII && device.model <= MTPMODEL_RP;
    if (device.model < CANON_NUM_MODELS) {
        c.sensor_width = k_sensor_sizes[device.model].width;
        c.sensor_height = k_sensor_sizes[device.model].height;
    }
    // Stays 1 through both event passes below and is cleared before returning, which sets these
    // first events apart from later ones.
    c.opening = 1;
    canon_set_remote_mode(device, true);
    canon_set_event_mode(device, true);
    // Takes in the events that follow switching on event mode, so the properties they report are
    // known before the lookups below.
    canon_process_getevent(device);
    for (u32 code : {MTPPROPERTY_Canon_SerialNumber, MTPPROPERTY_Canon_CustomFuncEx})
        if (mtpdevice_has_prop(device, code)) mtpdevice_get_propdesc(device, code, true);
    // A second pass is needed because the lookup of the serial number only sends a request; the
    // number itself arrives as an event.
    canon_process_getevent(device);
    c.opening = 0;
    return true;
}

bool canon_connect(mtpdevice_t& device) {
    mtpcanon_t& c = device.canon;
    // Must come first: the drive-mode and storage steps below store new state that a later reset
    // would wipe out.
    canon_reset_session_state(c);
    canon_set_remote_mode(device, true);
    canon_set_event_mode(device, true);
    canon_send_pchdd_capacity(device);
    // If bulb is already enabled, a self-timer mode is put aside now. Otherwise nothing happens,
    // because the reset has just cleared the saved mode.
    canon_override_drive_timer(device, device.camera.bulb.is_enabled);
    if (mtpdevice_has_prop(device, MTPPROPERTY_Canon_CaptureDestination)) {
        mtpcameraproperty_t& slot = device.properties[CAMERAPROPERTYTYPE_Storage];
        // Updating first builds the Storage range from the allowed destinations, from which
        // canon_write_storage then picks entry 1, "Disk".
        if (slot.update) slot.update(device, slot);
        canon_write_storage(device, slot, 1);
    }
    // Starts the session with the button released, whatever state was left from before.
    if (device.camera.shutterbutton.is_supported)
        mtpdevice_set_shutterbutton_state(device, true, CAMERASHUTTERBUTTONSTATE_Off);
    const auto& lv = device.camera.liveview;
    // Hands over the sensor size found by canon_open and passes the current regions back as they
    // are.
    mtpdevice_set_liveview_sensor(device, c.sensor_width, c.sensor_height, lv.sensor_region, lv.af_region);
    return true;
}

// Undoes the session in reverse: a pending autofocus is cancelled and reported as failed, the
// button is released, and event mode goes off before remote mode, the opposite of the order in
// canon_connect.
void canon_close(mtpdevice_t& device) {
    if (device.camera.autofocus.is_pending) {
        mtpdevice_execute(device, MTPOPERATION_Canon_AfCancel, mtpparams_make());
        mtpdevice_finish_autofocus(device, false);
    }
    canon_set_shutterbutton(device, CAMERASHUTTERBUTTONSTATE_Off);
    canon_set_event_mode(device, false);
    canon_set_remote_mode(device, false);
}

void canon_set_remote_mode(mtpdevice_t& device, bool on) {
    if (!mtpdevice_has_op(device, MTPOPERATION_Canon_SetRemoteMode)) return;
    mtpdevice_execute(device, MTPOPERATION_Canon_SetRemoteMode, mtpparams_make(on ? 1 : 0));
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] Canon remote mode: %s", mtpdevice_name(device),
              on ? "enabled" : "disabled");
}

void canon_set_event_mode(mtpdevice_t& device, bool on) {
    if (!mtpdevice_has_op(device, MTPOPERATION_Canon_SetEventMode)) return;
    mtpdevice_execute(device, MTPOPERATION_Canon_SetEventMode, mtpparams_make(on ? 1 : 0));
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] Canon event mode: %s", mtpdevice_name(device),
              on ? "enabled" : "disabled");
}

// Sent on connecting, after each attempt to write the storage destination, and when the last
// in-memory download is done. Cameras without the operation are skipped.
void canon_send_pchdd_capacity(mtpdevice_t& device) {
    if (!mtpdevice_has_op(device, MTPOPERATION_Canon_PCHDDCapacity)) return;
    mtpdevice_execute(device, MTPOPERATION_Canon_PCHDDCapacity, mtpparams_make(0x4FFFFFFF, 0x1000, 1));
}

// Descriptors

bool canon_read_devicepropdesc(mtpdevice_t& device, mtpdevicepropdesc_t& desc) {
    if (desc.protocol == MTPPROTOCOL_Standard) return generic_read_devicepropdesc(device, desc);
    // No request goes out for a vendor property. Clearing the flag marks the descriptor as up to
    // date with what is already held.
    desc.desc_stale = 0;
    return true;
}

bool canon_read_devicepropvalue(mtpdevice_t& device, mtpdevicepropdesc_t& desc) {
    if (desc.protocol == MTPPROTOCOL_Standard) return generic_read_devicepropvalue(device, desc);
    // A vendor value that has not been reported yet cannot be fetched here, so the read fails
    // until the descriptor is valid.
    if (!desc.is_valid) return false;
    // For every vendor property but the serial number, success means that the stored value stands.
    // For the serial number it means that the request was accepted, and the new value is not there
    // yet.
    desc.value_stale = 0;
    // The serial number comes later in the event stream.
    if (desc.property == MTPPROPERTY_Canon_SerialNumber)
        return mtpdevice_execute(device, MTPOPERATION_Canon_RequestDevicePropValue,
                                 mtpparams_make(MTPPROPERTY_Canon_SerialNumber));
    return true;
}

bool canon_write_devicepropvalue(mtpdevice_t& device, mtpdevicepropdesc_t& desc, const mtpvalue_t& value) {
    if (desc.protocol == MTPPROTOCOL_Standard) return generic_write_devicepropvalue(device, desc, value);
    mtpcontext_t ctx;
    mtpcontext_init(ctx);
    mtpbuffer_t& buf = mtpcontext_buffer(ctx);
    // The record must start in an empty buffer, because fill_record appends its words one after
    // another.
    mtpbuffer_reset(buf);
    // The result is carried in ok instead of returning early, so that the context is released on
    // each path.
    bool ok = fill_record(device, buf, desc, value);
    if (!ok)
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to fill PTP transfer buffer", mtpdevice_name(device));
    else
        ok = mtpdevice_execute_write(device, buf, MTPOPERATION_Canon_SetDevicePropValueEx, mtpparams_make());
    mtpcontext_term(ctx);
    return ok;
}

// Image-format values

bool canon_read_imageformat(const mtpbuffer_t& data, u64& cursor, mtpvalue_t& value) {
    mtpvalue_set_type(value, MTPDATATYPE_UINT64);
    // Works on a copy of the cursor, so a short read returns false with the caller's position
    // unchanged.
    u64 c = cursor;
    u32 count = 0;
    if (!mtpbuffer_read_uint32(data, c, count)) return false;
    // The packed value holds two entries, so any beyond the second are left unread.
    const u32 n = count > 2 ? 2 : count;
    u64 packed = n;
    for (u32 e = 0; e < n; ++e) {
        u32 bytes = 0, kind = 0, size = 0, quality = 0;
        if (!mtpbuffer_read_uint32(data, c, bytes) || !mtpbuffer_read_uint32(data, c, kind) ||
            !mtpbuffer_read_uint32(data, c, size) || !mtpbuffer_read_uint32(data, c, quality))
            return false;
        // Each field keeps its low byte. The words 1, 16, 1, 14, 3 become 0x03000E000101 and move
        // the cursor by 20 bytes.
        packed |= u64(kind & 0xFF) << (8 * (1 + e));
        packed |= u64(size & 0xFF) << (8 * (3 + e));
        packed |= u64(quality & 0xFF) << (8 * (5 + e));
    }
    value.integer = packed;
    cursor = c;
    return true;
}

// The reverse of canon_read_imageformat: a count, then four words per entry, the first being the
// entry's own length of 16 bytes. A count of 0 writes that single word. fill_record computes its
// size from this layout.
bool canon_write_imageformat(mtpbuffer_t& data, const mtpvalue_t& value) {
    if (value.type != MTPDATATYPE_UINT64) return false;
    const u64 v = value.integer;
    const u32 n = entry_count(v);
    if (!mtpbuffer_write_uint32(data, n)) return false;
    for (u32 e = 0; e < n; ++e)
        if (!mtpbuffer_write_uint32(data, 16) || !mtpbuffer_write_uint32(data, entry_kind(v, e)) ||
            !mtpbuffer_write_uint32(data, entry_size(v, e)) || !mtpbuffer_write_uint32(data, entry_quality(v, e)))
            return false;
    return true;
}

void canon_imageformat_str(string_t& out, const mtpvalue_t& value) {
    string_clear(out);
    if (value.type != MTPDATATYPE_UINT64) {
        string_set_cstr(out, "unknown");
        return;
    }
    // Entries are joined in stored order: 0x03040000010602 holds kind 6 with quality 4 and kind 1
    // with quality 3, both of size 0, and reads "RAW + JPEG Fine Large". A count of 0 gives an
    // empty text.
    const u32 n = entry_count(value.integer);
    for (u32 e = 0; e < n; ++e) {
        if (e) string_append_cstr(out, " + ");
        append_entry_text(out, value.integer, e);
    }
}

// Custom functions: only where the mirror lockup lives is kept.
bool canon_read_customfuncex(mtpdevice_t& device, const mtpbuffer_t& data, u64& cursor) {
    u64 c = cursor;
    u32 total = 0, num_groups = 0;
    if (!mtpbuffer_read_uint32(data, c, total) || !mtpbuffer_read_uint32(data, c, num_groups)) return false;
    // A group takes at least 12 bytes, its three header words. A count that cannot fit is refused
    // before the loop, which bounds the work a damaged count can cause.
    if (!canon_fits(data, c, num_groups, 12)) return false;
    s32 function = -1, group_found = -1;
    for (u32 g = 0; g < num_groups; ++g) {
        u32 group = 0, group_size = 0, num_functions = 0;
        // A function takes at least 8 bytes, its id and parameter count, so the number of
        // functions is checked in the same way.
        if (!mtpbuffer_read_uint32(data, c, group) || !mtpbuffer_read_uint32(data, c, group_size) ||
            !mtpbuffer_read_uint32(data, c, num_functions) || !canon_fits(data, c, num_functions, 8))
            return false;
        for (u32 f = 0; f < num_functions; ++f) {
            u32 id = 0, num_params = 0;
            if (!mtpbuffer_read_uint32(data, c, id) || !mtpbuffer_read_uint32(data, c, num_params) ||
                !canon_fits(data, c, num_params, 4))
                return false;
            // The parameter values are skipped. The check just above guarantees that this step
            // stays within the data.
            c += u64(num_params) * 4;
            if (id == MLU_FUNCTION) {
                function = s32(id);
                group_found = s32(group);
            }
        }
    }
    // Stored only after the whole block has been read, so damaged data changes nothing. A block
    // without the function keeps the position found earlier.
    if (function != -1) {
        device.canon.mlu_function = function;
        device.canon.mlu_group = group_found;
    }
    cursor = c;
    return true;
}

// Texts and errors

void canon_compute_str(mtpdevice_t& device, string_t& out, const mtpvalue_t& value, u32 code) {
    // Image formats need the packed decoder, and aperture and shutter speed the Canon value texts;
    // other codes use the generic text. The slots and the device hook share this function, so a
    // property reads the same either way.
    if (is_imageformat_code(code)) {
        canon_imageformat_str(out, value);
    } else if (code == MTPPROPERTY_Canon_Aperture || code == MTPPROPERTY_Canon_ShutterSpeed) {
        mtpproperty_value_to_str(MTPPROTOCOL_Canon, code, value, out);
    } else {
        generic_compute_str(device, out, value, code);
    }
}

bool canon_record_error(mtpdevice_t& device, u32 operation, u32 response) {
    // These refusals are answered with false here and do not reach generic_record_error. The same
    // general error from another operation does.
    if (response == MTPRESPONSE_General_Error &&
        (operation == MTPOPERATION_Canon_RequestDevicePropValue || operation == MTPOPERATION_Canon_DoAf))
        return false;
    // This response is set aside only for the live-view frame request; for other operations it
    // goes to the generic handling.
    if (response == 0xA102 && operation == MTPOPERATION_Canon_GetViewFinderData) return false;
    return generic_record_error(device, operation, response);
}

// Battery and clock

void canon_read_battery(mtpdevice_t& device) {
    s32 level = 0;
    // BatteryLevel is used directly, as its low byte. BatteryPower is a code instead: 0 gives 10,
    // 1 gives 50, 2 gives 100, and 3 or anything above gives 0. With neither descriptor the level
    // is 0.
    if (mtpdevicepropdesc_t* d = find_vendor_desc(device, MTPPROPERTY_BatteryLevel)) {
        level = s32(canon_current(*d) & 0xFF);
    } else if (mtpdevicepropdesc_t* p = find_vendor_desc(device, MTPPROPERTY_Canon_BatteryPower)) {
        static constexpr s32 levels[] = {10, 50, 100, 0};
        const u32 v = canon_current(*p);
        level = v < 4 ? levels[v] : 0;
    }
    // The source stays unknown when the camera has no BatterySelect descriptor, though the level
    // is still reported.
    u32 source = CAMERAPOWERSOURCE_Unknown;
    if (mtpdevicepropdesc_t* s = find_vendor_desc(device, MTPPROPERTY_Canon_BatterySelect))
        source = canon_current(*s) == 0 ? CAMERAPOWERSOURCE_Battery : CAMERAPOWERSOURCE_AC;
    mtpdevice_set_power(device, source, level);
}

bool canon_read_datetime(mtpdevice_t& device) { return read_clock(device, MTPPROPERTY_Canon_CameraTime); }
bool canon_write_datetime(mtpdevice_t& device, i64 count, u32 unit) {
    return write_clock(device, MTPPROPERTY_Canon_CameraTime, count, unit);
}
bool canon_read_utctime(mtpdevice_t& device) { return read_clock(device, MTPPROPERTY_Canon_UTCTime); }
bool canon_write_utctime(mtpdevice_t& device, i64 count, u32 unit) {
    return write_clock(device, MTPPROPERTY_Canon_UTCTime, count, unit);
}

// The Storage slot

bool canon_update_storage(mtpdevice_t& device, mtpcameraproperty_t& slot) {
    mtpdevicepropdesc_t* desc = find_vendor_desc(device, MTPPROPERTY_Canon_CaptureDestination);
    if (!desc) return false;
    mtpcanon_t& c = device.canon;
    // The range is rebuilt only when the descriptor has changed since this slot last saw it. It
    // comes before the value, which is an index into that range.
    if (version_ne(desc->desc_stamp, slot.seen_desc)) {
        version_copy(slot.seen_desc, desc->desc_stamp);
        array_t<u32> values;
        array_init(values);
        map_destinations(device, *desc, values);
        mtpcameraproperty_set_storage_range(slot, device, values);
        array_term(values);
    }
    if (version_ne(desc->value_stamp, slot.seen_value)) {
        version_copy(slot.seen_value, desc->value_stamp);
        const u32 v = canon_current(*desc);
        u32 cls = 0;
        // An invalid destination is logged and the last good class remains in use.
        if (destination_class(v, cls))
            c.destination_class = cls;
        else
            log_invalid_destination(device, v);
        // An explicit choice goes before the class reported by the camera, because several choices
        // can share one destination value and the camera cannot tell them apart.
        const s64 index = c.storage_choice != -1 ? s64(c.storage_choice) : s64(c.destination_class);
        mtpcameraproperty_set_value(slot, device, index, !c.video_to_card);
        // Derived from the slot's text, so it has to follow the call that sets it.
        device.storage_mode = camerastorage_from_str(slot.base->value);
    }
    return true;
}

bool canon_write_storage(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index) {
    // Receives an index into the property's allowed values, not the destination value itself,
    // which is why the write below goes by index.
    u32 allowed = 0;
    if (!find_vendor_desc(device, MTPPROPERTY_Canon_CaptureDestination) ||
        !mtpcameraproperty_choose_storage(slot, device, index, device.canon.storage_choice, allowed))
        return false;
    // Forgetting the seen stamp makes the next canon_update_storage set the slot again, even if
    // the camera reports no change, as when two choices lead to the same destination.
    version_reset(slot.seen_value);
    const bool ok = mtpdevice_write_property_index(device, MTPPROPERTY_Canon_CaptureDestination, allowed);
    canon_send_pchdd_capacity(device);
    return ok;
}

// Downloads and the drive mode

void canon_complete_download(mtpdevice_t& device, u32 handle, bool in_memory, bool success) {
    // Only in-memory transfers are acknowledged to the camera: completed on success, cancelled on
    // failure, and only if it lists that operation.
    if (in_memory) {
        const u32 op = success ? MTPOPERATION_Canon_TransferComplete : MTPOPERATION_Canon_CancelTransfer;
        if (mtpdevice_has_op(device, op)) mtpdevice_execute(device, op, mtpparams_make(handle));
    }
    // The download being acknowledged is still the queue's first entry: it
    // does not count as waiting.
    for (const mtpdevicedownload_t& d : device.pending_downloads)
        if (!d.object || !d.object->in_memory || d.object->info.handle != handle) return;
    // Reached when the queue is empty or holds nothing but in-memory entries of this handle, so
    // the capacity is not sent again between downloads that are still waiting.
    canon_send_pchdd_capacity(device);
}

// Switches a self-timer drive mode to 0 and later puts it back. With mode 16 set, on writes 0 and
// remembers 16; off writes 16 and forgets it. A camera without the drive-mode descriptor is left
// alone.
void canon_override_drive_timer(mtpdevice_t& device, bool on) {
    mtpdevicepropdesc_t* desc = find_vendor_desc(device, MTPPROPERTY_Canon_DriveMode);
    if (!desc) return;
    mtpcanon_t& c = device.canon;
    const u32 current = canon_current(*desc);
    u32 target = 0;
    if (on) {
        // Only these three modes are overridden; with another one nothing is saved, so the later
        // call with off has nothing to restore.
        if (current != 7 && current != 16 && current != 17) return;
    } else {
        // Without a saved mode there was no override, and the user's current drive mode must not
        // be touched.
        if (c.saved_drive_mode == -1) return;
        target = u32(c.saved_drive_mode);
    }
    mtpvalue_t value;
    mtpvalue_init(value);
    mtpvalue_set_type(value, MTPDATATYPE_UINT32);
    value.integer = target;
    if (mtpdevice_write_property(device, MTPPROPERTY_Canon_DriveMode, value)) {
        // Changed only after a successful write: a failed restore keeps the saved mode for another
        // try, and a failed override leaves nothing to restore.
        c.saved_drive_mode = on ? s32(current) : -1;
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] Canon drive mode timer override: %s", mtpdevice_name(device),
                  on ? "enabled" : "disabled");
    } else {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to override drive mode timer",
                  mtpdevice_name(device));
    }
    mtpvalue_term(value);
}

}  // namespace zw
