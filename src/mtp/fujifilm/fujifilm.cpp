// The Fujifilm protocol: hooks chosen by what DeviceInfo lists, the
// properties forced into it, read-only descriptors, the capture in two steps
// (CaptureFunction 0x200 and 0x304, each followed by InitiateCapture) with
// its autofocus wait, the poll that finds new files in the camera's memory,
// their release after the transfer, the battery table and the display texts.
#include "zw/mtp/fujifilm.h"

#include <iterator>

#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/mtp/generic.h"
#include "zw/mtp/mtpcontext.h"
#include "fujifilm_internal.h"

namespace zw {

namespace {

constexpr u32 ALL_STORAGES = 0xFFFFFFFF;
constexpr u16 CAPTURE_FIRST = 0x200;
constexpr u16 CAPTURE_SECOND = 0x304;
constexpr u16 MEDIARECORD_OFF = 4;
constexpr u32 AFSTATUS_FOCUSING = 1;
constexpr u32 FOCUSMODE_MANUAL = 1;

// Battery level in percent by the low byte of Fujifilm_BatteryInfo; 255 is
// looked up separately.
constexpr s32 BATTERY_LEVELS[] = {0, 0, 10, 50, 100, 100, 0, 10, 20, 40, 60, 80, 100, 100};
// It is also the last index of the table above, so a camera on mains power reports level 100
// together with the AC source.
constexpr u32 BATTERY_ON_AC = 13;

// The slots bound to the protocol's own codes; Storage and Quality always,
// the others when the camera lists their code.
const mtpslotrow_t k_fujifilm_slots[] = {
    {CAMERAPROPERTYTYPE_Storage, MTPPROPERTY_NONE, MTPPROPERTY_NONE, MTPPROPERTY_Fujifilm_MediaRecord, MTPPROPERTY_NONE,
     fujifilm_update_storage, fujifilm_write_storage, nullptr, nullptr},
    {CAMERAPROPERTYTYPE_Quality, MTPPROPERTY_NONE, MTPPROPERTY_NONE, MTPPROPERTY_Fujifilm_ImageQuality,
     MTPPROPERTY_ImageSize, generic_update_quality, fujifilm_write_quality, nullptr, nullptr},
    {CAMERAPROPERTYTYPE_DriveMode, MTPPROPERTY_Fujifilm_FunctionMode, MTPPROPERTY_NONE,
     MTPPROPERTY_Fujifilm_FunctionMode, MTPPROPERTY_NONE, generic_update_property, generic_write_property, nullptr,
     nullptr},
    {CAMERAPROPERTYTYPE_ColourTemperature, MTPPROPERTY_Fujifilm_WBColorTuning, MTPPROPERTY_NONE,
     MTPPROPERTY_Fujifilm_WBColorTuning, MTPPROPERTY_NONE, generic_update_property, generic_write_property, nullptr,
     nullptr},
};

// The second step of a capture: CaptureFunction 0x304, the trigger latch,
// InitiateCapture.
bool capture_second_step(mtpdevice_t& device) {
    // A refused write ends the step here, before the latch and the trigger, so InitiateCapture is
    // not sent while CaptureFunction may still hold the first step's 0x200.
    if (!fujifilm_write_u16(device, MTPPROPERTY_Fujifilm_CaptureFunction, CAPTURE_SECOND)) return false;
    mtpdevice_apply_latch(device);
    return mtpdevice_execute(device, MTPOPERATION_InitiateCapture, mtpparams_make());
}

// The autofocus wait of a pending capture, at every poll.
void poll_autofocus(mtpdevice_t& device) {
    // fujifilm_capture sets af_pending and starts the timer; this routine brings the wait to one
    // of two ends, the second step or an abandoned capture.
    mtpfujifilm_t& f = device.fujifilm;
    mtpdevicepropdesc_t* status = mtpdevice_get_propdesc(device, MTPPROPERTY_Fujifilm_AFStatus, true);
    u32 v = 0;
    // A missing status descriptor or a value that is no integer abandons the capture at once,
    // without using up the timer.
    bool abandon = !status || !fujifilm_value_u32(status->current_value, v);
    if (!abandon && v == AFSTATUS_FOCUSING) {
        // While the camera reports focusing and the timer runs, af_pending stays set and the next
        // poll asks again. Once the timer has run out, the same status abandons the capture.
        if (stopwatch_is_running(f.af_timer)) return;
        abandon = true;
    }
    // Cleared before the second step is tried, so that step is sent at most once per capture, even
    // when it fails.
    f.af_pending = 0;
    stopwatch_stop(f.af_timer);
    if (!abandon) abandon = !capture_second_step(device);
    // After a successful second step the capture stays pending here; fujifilm_poll_events finishes
    // it when the file turns up.
    if (abandon && device.camera.capture.is_pending) mtpdevice_finish_capture(device, false);
}

}  // namespace

// Helpers of the Fujifilm files

bool fujifilm_value_u32(const mtpvalue_t& value, u32& out) {
    // The test relies on the integer types lying side by side between these two codes. On false
    // `out` is left untouched, which is why the callers preset their variable to 0.
    if (value.type < MTPDATATYPE_INT8 || value.type > MTPDATATYPE_UINT64) return false;
    out = mtpvalue_as_uint(value);
    return true;
}

bool fujifilm_write_u16(mtpdevice_t& device, u32 code, u16 v) {
    mtpvalue_t value;
    mtpvalue_init(value);
    mtpvalue_set_type(value, MTPDATATYPE_UINT16);
    value.integer = v;
    const bool ok = mtpdevice_write_property(device, code, value);
    mtpvalue_term(value);
    return ok;
}

void fujifilm_set_priority(mtpdevice_t& device, u16 mode) {
    // priority_mode remembers the last mode written. It is 0 after fujifilm_open, which matches
    // neither mode, so the first call gets through to the camera. A failed write leaves it
    // unchanged, so the next call tries again.
    if (device.fujifilm.priority_mode == mode) return;
    if (fujifilm_write_u16(device, MTPPROPERTY_Fujifilm_Priority, mode)) device.fujifilm.priority_mode = mode;
}

bool fujifilm_has_objects(mtpdevice_t& device) {
    mtpparams_t response{};
    // The parameter count is tested before values[0], so a response that carries no count reads as
    // no files.
    return mtpdevice_execute_params(device, MTPOPERATION_GetNumObjects, mtpparams_make(ALL_STORAGES), response) &&
           response.num_params > 0 && response.values[0] > 0;
}

bool fujifilm_first_handle(mtpdevice_t& device, u32& handle) {
    array_t<u32> handles;
    array_init(handles);
    const bool ok = mtpcontext_read_dataset(
        device, MTPOPERATION_GetObjectHandles, mtpparams_make(ALL_STORAGES),
        [&](const mtpbuffer_t& buf, u64& cursor) { return mtpbuffer_read_auint32(buf, cursor, handles); });
    // The list is released on both paths, and `handle` is written only when a first element
    // exists.
    const bool found = ok && array_not_empty(handles);
    if (found) handle = array_get(handles, 0);
    array_term(handles);
    return found;
}

// Init

namespace {

const mtpdevicehooks_t k_fujifilm_hooks = {.open = fujifilm_open,
                                           .connect = fujifilm_connect,
                                           .close = fujifilm_close,
                                           .read_devicepropdesc = fujifilm_read_devicepropdesc,
                                           .poll_events = fujifilm_poll_events,
                                           .capture = fujifilm_capture,
                                           .complete_download = fujifilm_complete_download,
                                           .compute_str = fujifilm_compute_str};

// With InitiateOpenCapture.
const mtpdevicehooks_t k_fujifilm_liveview_hooks = {.enable_liveview = fujifilm_enable_liveview,
                                                    .poll_liveview = fujifilm_poll_liveview,
                                                    .read_liveview = fujifilm_read_liveview};

}  // namespace

void fujifilm_init(mtpdevice_t& device) {
    zw_ASSERT(device.protocol == MTPPROTOCOL_Fujifilm);
    mtpdevice_set_hooks(device, k_fujifilm_hooks);
    // The optional hooks below are laid over the protocol's table through this reference, after
    // the table has been installed.
    mtpdevicehooks_t& h = device.hooks;

    mtpdeviceinfo_t& info = device.deviceinfo;
    // These codes are forced in before the tests and the slot binding below, which go by what the
    // camera lists; Fujifilm_BatteryInfo is both forced here and tested there.
    for (u32 code : {MTPPROPERTY_FNumber, MTPPROPERTY_ExposureTime, MTPPROPERTY_ExposureBiasCompensation,
                     MTPPROPERTY_Fujifilm_BatteryInfo, MTPPROPERTY_Fujifilm_LiveViewImageSize,
                     MTPPROPERTY_Fujifilm_LiveViewImageQuality, MTPPROPERTY_Fujifilm_FocusArea0})
        mtpdeviceinfo_override_property(info, device.protocol, code, true);

    if (mtpdevice_has_prop(device, MTPPROPERTY_DateTime)) mtpdevice_add_hooks(device, generic_clock_hooks);
    if (mtpdevice_has_prop(device, MTPPROPERTY_Fujifilm_BatteryInfo)) h.read_battery = fujifilm_read_battery;
    if (mtpdevice_has_op(device, MTPOPERATION_GetPartialObject)) h.download_object = generic_download_object;
    // Without this operation the live-view hooks are not added here, so fujifilm_capture checks
    // enable_liveview for null before it calls it.
    if (mtpdevice_has_op(device, MTPOPERATION_InitiateOpenCapture))
        mtpdevice_add_hooks(device, k_fujifilm_liveview_hooks);
    mtpdevice_bind_slots(device, k_fujifilm_slots, fujifilm_compute_str);
}

// Session

bool fujifilm_open(mtpdevice_t& device) {
    mtpfujifilm_t& f = device.fujifilm;
    f.scan_objects = 1;
    f.priority_mode = 0;
    f.af_pending = 0;
    return true;
}

bool fujifilm_connect(mtpdevice_t& device) {
    // Resets the session state again, which also forgets the last priority; the idle write below
    // is therefore sent whatever was written before.
    fujifilm_open(device);
    stopwatch_stop(device.fujifilm.af_timer);
    fujifilm_set_priority(device, FUJIFILM_PRIORITY_IDLE);
    // Each connection starts with recording to the card off, the value that the Storage slot shows
    // as "Disk".
    if (mtpdevice_has_prop(device, MTPPROPERTY_Fujifilm_MediaRecord))
        fujifilm_write_u16(device, MTPPROPERTY_Fujifilm_MediaRecord, MEDIARECORD_OFF);
    return true;
}

void fujifilm_close(mtpdevice_t& device) {
    // Written directly, because fujifilm_set_priority would skip the write when idle was already
    // the last mode sent.
    if (fujifilm_write_u16(device, MTPPROPERTY_Fujifilm_Priority, FUJIFILM_PRIORITY_IDLE))
        device.fujifilm.priority_mode = FUJIFILM_PRIORITY_IDLE;
}

// Descriptors: only the media record can be changed from here.

bool fujifilm_read_devicepropdesc(mtpdevice_t& device, mtpdevicepropdesc_t& desc) {
    if (!generic_read_devicepropdesc(device, desc)) return false;
    // A GetSet of 0 means read-only in PTP. The media record keeps the camera's own flag, which
    // fujifilm_update_storage passes on to the Storage slot.
    if (desc.property != MTPPROPERTY_Fujifilm_MediaRecord) desc.getset = 0;
    return true;
}

// Polling

void fujifilm_poll_events(mtpdevice_t& device) {
    // The camera sends no property events: every slot is read again.
    for (const mtpcameraproperty_t& slot : device.properties) {
        if (slot.code != MTPPROPERTY_NONE) array_append(device.queued_properties, slot.code);
        // Quality is such a slot: it joins ImageQuality with ImageSize, and a change of either has
        // to be noticed.
        if (slot.code2 != MTPPROPERTY_NONE) array_append(device.queued_properties, slot.code2);
    }
    if (device.pop_event) {
        // Drains the source completely, so several events that arrived between two polls are all
        // queued in this one.
        mtpdeviceevent_t e;
        while (device.pop_event(e, device.user_data)) mtpdevice_queue_event(device, e.code, mtpparams_make(e.param));
    }
    mtpfujifilm_t& f = device.fujifilm;
    // Runs ahead of the early returns below, so a waiting capture is served even while the scan
    // finds files.
    if (f.af_pending) poll_autofocus(device);
    camera_t& c = device.camera;
    // Live-view frames also wait in the camera as objects, and fujifilm_read_liveview deletes them
    // after reading. A scan now could take a frame for a captured file.
    if (c.liveview.is_enabled) return;
    // While a found file awaits its release scan_objects is 0, and the camera is not even asked
    // for its object count.
    if (f.scan_objects && fujifilm_has_objects(device)) {
        // Only the first file is taken; its release re-arms the scan for the next.
        u32 handle = 0;
        if (fujifilm_first_handle(device, handle)) {
            f.scan_objects = 0;
            mtpdevice_add_object(device, handle, true);
            // The arrival of the file, not the trigger's answer, is what completes a capture
            // successfully.
            if (c.capture.is_pending) mtpdevice_finish_capture(device, true);
        }
        // Also reached when the handle could not be read: the scan is then still armed and the
        // next poll tries again.
        return;
    }
    // Skipped during a pending capture, which needs the busy priority to last across both steps
    // and the autofocus wait. When the camera already idles, the call sends nothing.
    if (!c.capture.is_pending) fujifilm_set_priority(device, FUJIFILM_PRIORITY_IDLE);
}

// Capture

bool fujifilm_capture(mtpdevice_t& device) {
    // Has to come before the busy priority, because ending live view sets the priority to idle.
    if (device.camera.liveview.is_enabled && device.hooks.enable_liveview) device.hooks.enable_liveview(device, false);
    fujifilm_set_priority(device, FUJIFILM_PRIORITY_BUSY);
    if (!fujifilm_write_u16(device, MTPPROPERTY_Fujifilm_CaptureFunction, CAPTURE_FIRST) ||
        !mtpdevice_execute(device, MTPOPERATION_InitiateCapture, mtpparams_make()))
        return false;
    mtpdevicepropdesc_t* focus = mtpdevice_get_propdesc(device, MTPPROPERTY_FocusMode, true);
    u32 mode = 0;
    // Only a FocusMode that reads as 1 goes straight to the second step. A missing descriptor or a
    // value that is no integer is treated like autofocus.
    if (!focus || !fujifilm_value_u32(focus->current_value, mode) || mode != FOCUSMODE_MANUAL) {
        // The poll fires the second step once the camera has focused.
        device.fujifilm.af_pending = 1;
        stopwatch_start(device.fujifilm.af_timer, 4, TIMEUNIT_Seconds);
        return true;
    }
    return capture_second_step(device);
}

// Objects

void fujifilm_complete_download(mtpdevice_t& device, u32 handle, bool in_memory, bool success) {
    (void)success;
    // Only files taken from the camera's memory were found by the scan; others neither get deleted
    // here nor re-arm it.
    if (!in_memory) return;
    if (device.hooks.delete_object_handle) device.hooks.delete_object_handle(device, handle);
    // Set after the delete, since a file still in memory could be the first handle again at the
    // next scan. Without this line the poll would find no further file until the session is opened
    // again.
    device.fujifilm.scan_objects = 1;
}

// Battery

void fujifilm_read_battery(mtpdevice_t& device) {
    mtpdevicepropdesc_t* desc = mtpdevice_get_propdesc(device, MTPPROPERTY_Fujifilm_BatteryInfo, false);
    u32 v = 0;
    if (!desc || !fujifilm_value_u32(desc->current_value, v)) {
        mtpdevice_set_power(device, CAMERAPOWERSOURCE_Unknown, 0);
        return;
    }
    const u32 b = v & 0xFF;
    // For 0x0203 the low byte is 3, which gives 50. The table covers 0 to 13; 255 gives 100 and
    // the bytes between, such as 200, give 0.
    const s32 level = b == 255 ? 100 : b < std::size(BATTERY_LEVELS) ? BATTERY_LEVELS[b] : 0;
    mtpdevice_set_power(device, b == BATTERY_ON_AC ? CAMERAPOWERSOURCE_AC : CAMERAPOWERSOURCE_Battery, level);
}

// Texts

void fujifilm_compute_str(mtpdevice_t& device, string_t& out, const mtpvalue_t& value, u32 code) {
    u32 v = 0;
    // Values that are no integer, and codes or numbers without a Fujifilm text, fall through to
    // the generic text.
    if (fujifilm_value_u32(value, v))
        if (const string_t* text = mtpproperty_value_text(MTPPROTOCOL_Fujifilm, code, s32(v))) {
            string_copy(out, *text);
            return;
        }
    generic_compute_str(device, out, value, code);
}

}  // namespace zw
