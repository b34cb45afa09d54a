// The Standard protocol's event, capture, object and format hooks.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zw/core/log.h"
#include "zw/mtp/generic.h"
#include "zw/mtp/mtpcontext.h"
#include "zw/mtp/mtpobject.h"

namespace zw {

namespace {

// The size MTP reports for an object of 4 GiB or more.
constexpr u32 SIZE_TOO_LARGE = 0xFFFFFFFF;

// A second try makes sense only while the camera is still there and the device has not been marked
// as failed.
bool can_retry(const mtpdevice_t& device) { return device.camera.status != CAMERASTATUS_Lost && !device.has_failed; }

}  // namespace

// Queues the codes of every slot on each poll, then empties the optional event source into the
// device's event queue. Slots with a second property, such as quality with its image size, add
// both codes.
void generic_poll_events(mtpdevice_t& device) {
    for (const mtpcameraproperty_t& slot : device.properties) {
        if (slot.code != MTPPROPERTY_NONE) array_append(device.queued_properties, slot.code);
        if (slot.code2 != MTPPROPERTY_NONE && slot.code2 != 0) array_append(device.queued_properties, slot.code2);
    }
    // The source is optional. When there is one, it is read until it reports no more events, so
    // one poll takes everything that is waiting.
    if (!device.pop_event) return;
    mtpdeviceevent_t e;
    while (device.pop_event(e, device.user_data)) mtpdevice_queue_event(device, e.code, mtpparams_make(e.param));
}

// Decides when a pending capture is over. A camera that lists CaptureComplete ends it with that
// event; for any other camera the first ObjectAdded has to do. Events that arrive with no capture
// pending finish nothing, but new objects are still recorded.
void generic_handle_event(mtpdevice_t& device, u32 code, u32 param) {
    if (code == MTPEVENT_CaptureComplete) {
        if (device.camera.capture.is_pending) mtpdevice_finish_capture(device, true);
    } else if (code == MTPEVENT_ObjectAdded) {
        // `param` is the handle of the new object. It is added before the capture is finished, so
        // the photo is already known by then.
        mtpdevice_add_object(device, param, false);
        if (device.camera.capture.is_pending &&
            !mtpdeviceinfo_supports_event(device.deviceinfo, MTPEVENT_CaptureComplete))
            mtpdevice_finish_capture(device, true);
    }
}

bool generic_capture(mtpdevice_t& device) {
    // Live view is switched off before the capture command, if it is on and the device has a hook
    // for it. The result is not looked at, so the capture is tried either way.
    if (device.camera.liveview.is_enabled && device.hooks.enable_liveview) device.hooks.enable_liveview(device, false);
    mtpdevice_apply_latch(device);
    return mtpdevice_execute(device, MTPOPERATION_InitiateCapture, mtpparams_make());
}

// Reads the whole file into `buffer` in one transfer, unlike generic_download_object, which
// streams to disk.
bool generic_read_object(mtpdevice_t& device, mtpobject_t& object, mtpbuffer_t& buffer) {
    stopwatch_t sw;
    stopwatch_init(sw);
    stopwatch_start(sw, 0, TIMEUNIT_Infinite);
    bool ok = mtpdevice_execute_read(device, buffer, MTPOPERATION_GetObject, mtpparams_make(object.info.handle));
    stopwatch_stop(sw);
    // A transfer that succeeds but brings no bytes counts as a failure, so an empty buffer is
    // never passed on as a photo.
    ok = ok && mtpbuffer_num_bytes(buffer) != 0;
    if (ok) camera_log_download_rate(device.camera, sw, mtpbuffer_num_bytes(buffer));
    stopwatch_term(sw);
    return ok;
}

// Streams an object to disk piece by piece, so only one chunk is in memory at a time.
// mtpobject_open_file and mtpobject_cleanup frame the transfer: once the file is open, each path
// must reach the clean-up, which keeps or discards it.
bool generic_download_object(mtpdevice_t& device, mtpobject_t& object) {
    tempfile_t file;
    tempfile_init(file);
    // If no file could be opened, mtpobject_open_file has already tidied the record, so
    // mtpobject_cleanup must not follow.
    if (!mtpobject_open_file(&object, file)) {
        tempfile_term(file);
        return false;
    }
    const u32 handle = object.info.handle;
    const u64 size = object.info.num_bytes;
    // Such a size stands for "4 GiB or more": its true length is unknown.
    bool ok = size != SIZE_TOO_LARGE;
    mtpcontext_t ctx;
    mtpcontext_init(ctx);
    mtpbuffer_t& buf = mtpcontext_buffer(ctx);
    stopwatch_t sw;
    stopwatch_init(sw);
    stopwatch_start(sw, 0, TIMEUNIT_Infinite);
    // At least 1, because a chunk of 0 would ask for nothing and the loop would never advance; at
    // most what fits the 32-bit parameter of the request.
    const u64 chunk = std::max<u64>(1, std::min<u64>(device.partial_object_size, 0xFFFFFFFFu));
    for (u64 offset = 0; ok && offset < size;) {
        // The last request is cut to what is left: 2500 bytes in chunks of 1000 are asked for as
        // 1000, 1000 and 500. An object of size 0 makes no request and gives an empty file.
        const u64 request = std::min(chunk, size - offset);
        const mtpparams_t params = mtpparams_make(handle, u32(offset), u32(request));
        bool got = mtpdevice_execute_read(device, buf, MTPOPERATION_GetPartialObject, params);
        // One more try with the same parameters. Nothing of this piece has been written and the
        // offset has not moved, so repeating it cannot leave a gap or a double piece.
        if (!got && can_retry(device)) got = mtpdevice_execute_read(device, buf, MTPOPERATION_GetPartialObject, params);
        if (!got) {
            ok = false;
            break;
        }
        const u64 received = mtpbuffer_num_bytes(buf);
        if (received != request) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] PTP buffer fill mismatch: %llu (expected %llu)",
                      mtpdevice_name(device), (unsigned long long)received, (unsigned long long)request);
            // An empty chunk makes no progress, and a longer one holds bytes
            // from past the asked range: the download cannot go on.
            if (received == 0 || received > request) {
                ok = false;
                break;
            }
        }
        const u64 written = std::fwrite(mtpbuffer_ptr(buf), 1, received, tempfile_fp(file));
        if (written != received) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] file size write mismatch: %llu (expected %llu) - %s",
                      mtpdevice_name(device), (unsigned long long)written, (unsigned long long)received,
                      std::strerror(errno));
            ok = false;
            break;
        }
        // Moves on by what arrived, not by what was asked. If 600 of 1000 bytes came at offset 0,
        // the next request starts at 600.
        offset += received;
    }
    stopwatch_stop(sw);
    mtpcontext_term(ctx);
    filename_t path;
    filename_init(path);
    // Copied before the clean-up, which clears the photo's local names on failure, so that the
    // error line can still name the file.
    filename_copy(path, object.photo.file);
    // Called after a failed transfer too, since it closes the file and removes the partial one.
    // Its result replaces `ok`, because closing or naming the file can still fail after all bytes
    // have arrived.
    ok = mtpobject_cleanup(&object, file, ok);
    if (!ok)
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to save file: %s", mtpdevice_name(device),
                  filename_cstr(path));
    else
        camera_log_download_rate(device.camera, sw, size);
    filename_term(path);
    stopwatch_term(sw);
    tempfile_term(file);
    return ok;
}

bool generic_delete_object_handle(mtpdevice_t& device, u32 handle) {
    // This handle is refused here and in generic_delete_object, so it never reaches the
    // DeleteObject command.
    if (handle == 0xFFFFFFFF) return false;
    return mtpdevice_execute(device, MTPOPERATION_DeleteObject, mtpparams_make(handle));
}

bool generic_delete_object(mtpdevice_t& device, mtpobject_t& object) {
    const u32 handle = object.info.handle;
    if (handle != 0xFFFFFFFF && mtpdevice_execute(device, MTPOPERATION_DeleteObject, mtpparams_make(handle))) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] photo removed from camera: %s", mtpdevice_name(device),
                  string_cstr(object.info.filename));
        return true;
    }
    log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to remove photo from camera: %s", mtpdevice_name(device),
              string_cstr(object.info.filename));
    return false;
}

bool generic_format_cards(mtpdevice_t& device) {
    // The ids come through the device's hook, not from generic_read_storage_ids directly, so a
    // device with its own way of listing cards is respected. Without a hook there is nothing to
    // format by.
    if (!device.hooks.read_storage_ids) return false;
    array_t<u32> ids;
    array_init(ids);
    if (!device.hooks.read_storage_ids(device, ids)) {
        array_term(ids);
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to query memory cards", mtpdevice_name(device));
        return false;
    }
    bool ok = true;
    // `ok` is assigned inside the test on purpose: it carries the result of the last card out of
    // the loop. An empty list counts as success.
    for (u32 id : ids)
        if (!(ok = generic_format_card(device, id))) break;
    array_term(ids);
    return ok;
}

bool generic_format_card(mtpdevice_t& device, u32 storage_id) {
    // The lower 16 bits must not be zero for a card to be formatted: 0x00010001 is sent to the
    // camera, 0x00010000 is refused without a command.
    if ((storage_id & 0xFFFFu) == 0) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] ignoring format request for memory card: %08x",
                  mtpdevice_name(device), storage_id);
        return false;
    }
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] formatting memory card: %08x", mtpdevice_name(device),
              storage_id);
    const bool ok = mtpdevice_execute(device, MTPOPERATION_FormatStore, mtpparams_make(storage_id));
    if (!ok)
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to format memory card: %08x", mtpdevice_name(device),
                  storage_id);
    return ok;
}

}  // namespace zw
