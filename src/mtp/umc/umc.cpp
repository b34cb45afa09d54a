// Sony UMC set-up, handshake, extended device info, vendor operations and
// the session hooks.
#include "zw/mtp/umc.h"

#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/mtp/generic.h"
#include "zw/mtp/mtpcontext.h"
#include "zw/mtp/sony.h"

namespace zw {

namespace {

// The pause between reads allows about ten retries within this limit, fewer when the reads
// themselves take long.
constexpr i64 HANDSHAKE_GIVE_UP_SECONDS = 5;
constexpr i64 HANDSHAKE_RETRY_MS = 500;
constexpr u32 BATTERY_SOURCE_USB = 1;
constexpr s32 BATTERY_LEVEL_MAX = 100;

// Controls that carry a u16 button value; the stepped properties carry an int8.
bool is_button_control(u32 code) {
    // The group decides the data type in umc_control, so a new control code must be entered here
    // or in is_step_control; a code in neither one runs into the assert there.
    switch (code) {
    case MTPPROPERTY_SonyUMC_MovieRecording:
    case MTPPROPERTY_SonyUMC_ZoomControlWideOneShot:
    case MTPPROPERTY_SonyUMC_ZoomControlTeleOneShot:
    case MTPPROPERTY_SonyUMC_S2Button:
    case MTPPROPERTY_SonyUMC_S1Button:
    case MTPPROPERTY_SonyUMC_IntervalStillRecording:
    case MTPPROPERTY_SonyUMC_PowerOff:
    case MTPPROPERTY_SonyUMC_ZoomControlTele:
    case MTPPROPERTY_SonyUMC_ZoomControlWide:
    case MTPPROPERTY_SonyUMC_FocusNearOneShot:
    case MTPPROPERTY_SonyUMC_FocusFarOneShot:
    case MTPPROPERTY_SonyUMC_FocusNearContinuous:
    case MTPPROPERTY_SonyUMC_FocusFarContinuous: return true;
    default: return false;
    }
}

bool is_step_control(u32 code) {
    return code == MTPPROPERTY_SonyUMC_ExposureCompensation || code == MTPPROPERTY_SonyUMC_FNumber ||
           code == MTPPROPERTY_SonyUMC_ShutterSpeed || code == MTPPROPERTY_SonyUMC_ISO;
}

// A control with its data: a u16 button value or an int8 step.
bool send_control(mtpdevice_t& device, u32 code, u32 type, s32 value) {
    mtpvalue_t data;
    mtpvalue_init(data);
    mtpvalue_set_type(data, type);
    // Widening through s64 keeps the sign: a step of -1 fills all 64 bits with ones, and its
    // lowest byte, 0xFF, is -1 as an int8.
    data.integer = u64(s64(value));
    const bool ok = generic_send_value(device, MTPOPERATION_SonyUMC_SDIO_ControlDevice, code, data);
    mtpvalue_term(data);
    return ok;
}

bool read_ext_deviceinfo(mtpdevice_t& device) {
    // Parsing adds the reported codes to the device as a side effect, so the property and
    // operation checks that umc_init makes after the handshake can take them into account.
    return mtpcontext_read_dataset(device, MTPOPERATION_SonyUMC_SDIO_GetExtDeviceInfo,
                                   mtpparams_make(UMC_EXT_DEVICEINFO_VERSION),
                                   [&](const mtpbuffer_t& buf, u64&) { return umc_ext_deviceinfo_read(device, buf); });
}

// Phases 1 and 2, the extended device info retried every 500 ms for up to
// 5 s, then phase 3. A module that never answers keeps its DeviceInfo.
void handshake(mtpdevice_t& device) {
    // If either phase is refused, the handshake ends here and the retry loop is not entered.
    if (!umc_sdio_connect(device, 1) || !umc_sdio_connect(device, 2)) return;
    stopwatch_t give_up;
    stopwatch_init(give_up);
    stopwatch_start(give_up, HANDSHAKE_GIVE_UP_SECONDS, TIMEUNIT_Seconds);
    for (;;) {
        if (read_ext_deviceinfo(device)) {
            // The result of phase 3 is not looked at: by now the codes have been added to the
            // device, and umc_init goes on with them.
            umc_sdio_connect(device, 3);
            break;
        }
        // The limit is tested only after a failed read, so at least one read is made. The caller
        // is blocked all the while, and a pause begun just before the limit is still followed by
        // one more read.
        if (!stopwatch_is_running(give_up)) break;
        datetime_wait_precise(HANDSHAKE_RETRY_MS, TIMEUNIT_Milliseconds);
    }
    stopwatch_term(give_up);
}

// The size set by umc_open is passed on to the camera's live view here; umc_connect calls this on
// success and on a failed handshake alike.
void copy_sensor_size(mtpdevice_t& device) {
    device.camera.liveview.sensor_width = device.umc.sensor_width;
    device.camera.liveview.sensor_height = device.umc.sensor_height;
}

}  // namespace

namespace {

// The base set for each UMC device; umc_init adds the other hooks on top, depending on the
// operations and properties the device lists.
const mtpdevicehooks_t k_umc_hooks = {.compute_str = umc_compute_str};

// With the five SDIO operations: the module's own session, properties and controls.
const mtpdevicehooks_t k_umc_sdio_hooks = {.open = umc_open,
                                           .connect = umc_connect,
                                           .close = umc_close,
                                           .read_devicepropdesc = umc_read_devicepropdesc,
                                           .read_devicepropvalue = umc_read_devicepropvalue,
                                           .write_devicepropvalue = umc_write_devicepropvalue,
                                           .poll_events = umc_poll_events,
                                           .capture = umc_capture,
                                           .start_bulb = umc_start_bulb,
                                           .stop_bulb = umc_stop_bulb,
                                           .autofocus = umc_autofocus,
                                           .enable_liveview = umc_enable_liveview,
                                           .poll_liveview = umc_poll_liveview,
                                           .read_liveview = umc_read_liveview,
                                           .step_liveview_focus = umc_step_liveview_focus,
                                           .enable_video = umc_enable_video,
                                           .poll_video = umc_poll_video,
                                           .set_powerzoom_position = umc_set_powerzoom_position,
                                           .set_powerzoom_direction = umc_set_powerzoom_direction,
                                           .stop_powerzoom = umc_stop_powerzoom};

}  // namespace

// The order matters: the base hooks are set, the handshake may add codes, and only then are
// properties and operations tested to choose further hooks. Testing before the handshake would
// miss what only the extended device info reports.
void umc_init(mtpdevice_t& device) {
    zw_ASSERT(device.protocol == MTPPROTOCOL_SonyUMC);
    mtpdevice_set_hooks(device, k_umc_hooks);
    // A reference into the device, so the assignments below change the hooks in use.
    mtpdevicehooks_t& h = device.hooks;

    if (mtpdevice_has_op(device, MTPOPERATION_SonyUMC_SDIO_Connect) &&
        mtpdevice_has_op(device, MTPOPERATION_SonyUMC_SDIO_GetExtDeviceInfo))
        handshake(device);

    // umc_read_battery needs both properties, the source and the level, so one alone does not
    // install it.
    if (mtpdevice_has_prop(device, MTPPROPERTY_SonyUMC_BatteryLevelIndicator) &&
        mtpdevice_has_prop(device, MTPPROPERTY_SonyUMC_BatteryRemaining))
        h.read_battery = umc_read_battery;
    if (mtpdevice_has_prop(device, MTPPROPERTY_SonyUMC_DateTime)) {
        h.read_datetime = umc_read_datetime;
        h.write_datetime = umc_write_datetime;
    }
    if (mtpdevice_has_op(device, MTPOPERATION_GetPartialObject)) h.download_object = generic_download_object;
    // The SDIO hooks come as one set, and a single missing operation leaves all of them out:
    // properties read by the bulk operation, writes and controls are meant to work together.
    if (mtpdevice_has_op(device, MTPOPERATION_SonyUMC_SDIO_Connect) &&
        mtpdevice_has_op(device, MTPOPERATION_SonyUMC_SDIO_ControlDevice) &&
        mtpdevice_has_op(device, MTPOPERATION_SonyUMC_SDIO_GetExtDeviceInfo) &&
        mtpdevice_has_op(device, MTPOPERATION_SonyUMC_SDIO_GetAllExtDevicePropInfo) &&
        mtpdevice_has_op(device, MTPOPERATION_SonyUMC_SDIO_SetExtDevicePropValue))
        mtpdevice_add_hooks(device, k_umc_sdio_hooks);

    // Runs last, when the codes from the handshake and the chosen hooks are in place.
    umc_install_slots(device);
}

// Handshake and vendor operations

bool umc_sdio_connect(mtpdevice_t& device, u32 phase) {
    // The phase is the first parameter, and the same key fills the other two. handshake and
    // umc_connect call this with phases 1, 2 and 3 in that order.
    return sony_handshake_phase(device, MTPOPERATION_SonyUMC_SDIO_Connect,
                                mtpparams_make(phase, UMC_CONNECT_KEY, UMC_CONNECT_KEY));
}

bool umc_ext_deviceinfo_read(mtpdevice_t& device, const mtpbuffer_t& data) {
    u64 cursor = 0;
    u16 version = 0;
    array_t<u16> first, second;
    array_init(first);
    array_init(second);
    // The block holds a u16 version followed by two arrays of u16 codes, and the shared cursor
    // makes the order of these reads essential. The version is read to move past it and is not
    // compared. Codes are added only once all three reads succeed, so a truncated block adds none.
    const bool ok = mtpbuffer_read_uint16(data, cursor, version) && mtpbuffer_read_auint16(data, cursor, first) &&
                    mtpbuffer_read_auint16(data, cursor, second);
    if (ok) {
        for (u16 code : first) umc_add_code(device, code);
        for (u16 code : second) umc_add_code(device, code);
    }
    array_term(second);
    array_term(first);
    return ok;
}

// Codes from both arrays take this one path, so it makes no difference which array a code was
// listed in.
void umc_add_code(mtpdevice_t& device, u32 code) { sony_list_code(device, code, false, "UMC"); }

bool umc_control(mtpdevice_t& device, u32 code, s32 value) {
    if (is_button_control(code)) return send_control(device, code, MTPDATATYPE_UINT16, value);
    if (is_step_control(code)) return send_control(device, code, MTPDATATYPE_INT8, value);
    // Reaching this point means that a caller passed a code from neither group. Where the assert
    // does not stop the program, the control is sent without data and `value` is dropped.
    zw_ASSERT_MSG(false, "0");
    return mtpdevice_execute(device, MTPOPERATION_SonyUMC_SDIO_ControlDevice, mtpparams_make(code));
}

// Session hooks

bool umc_open(mtpdevice_t& device) {
    mtpumc_t& u = device.umc;
    // This hook is installed by umc_init, which has already attempted the handshake, so the first
    // umc_connect must not run the phases again.
    u.needs_handshake = 0;
    u.capture_sequence = 0;
    u.capture_received = 0;
    stopwatch_stop(u.capture_timer);
    u.zoom_direction = UMC_ZOOM_NONE;
    // Fixed sizes rather than values read from the module; they must be set before umc_connect
    // copies them to the live view.
    u.sensor_width = UMC_SENSOR_WIDTH;
    u.sensor_height = UMC_SENSOR_HEIGHT;
    return true;
}

bool umc_connect(mtpdevice_t& device) {
    mtpumc_t& u = device.umc;
    // Capture and zoom state is reset here as well as in umc_open, so that nothing left from an
    // earlier connection counts in this one.
    u.capture_sequence = 0;
    u.capture_received = 0;
    stopwatch_stop(u.capture_timer);
    u.zoom_direction = UMC_ZOOM_NONE;
    if (u.needs_handshake) {
        // Cleared before the phases run, so a handshake that fails is not repeated by the next
        // connect unless the flag is set again.
        u.needs_handshake = 0;
        for (u32 phase = 1; phase <= 3; ++phase)
            if (!umc_sdio_connect(device, phase)) {
                copy_sensor_size(device);
                return false;
            }
    }
    // Fills the descriptors at once, because the read hooks below fetch nothing themselves.
    umc_read_all_properties(device);
    copy_sensor_size(device);
    return true;
}

bool umc_read_devicepropdesc(mtpdevice_t& device, mtpdevicepropdesc_t& desc) {
    // The bulk read of every poll fills the descriptors.
    (void)device;
    // Only the stale mark is removed and nothing is sent; the descriptor keeps what the last bulk
    // read stored.
    desc.desc_stale = 0;
    return true;
}

bool umc_read_devicepropvalue(mtpdevice_t& device, mtpdevicepropdesc_t& desc) {
    (void)device;
    desc.value_stale = 0;
    return true;
}

bool umc_write_devicepropvalue(mtpdevice_t& device, mtpdevicepropdesc_t& desc, const mtpvalue_t& value) {
    // The descriptor is not changed here, so the new value shows up in it with a later bulk read.
    return generic_send_value(device, MTPOPERATION_SonyUMC_SDIO_SetExtDevicePropValue, desc.property, value);
}

void umc_read_battery(mtpdevice_t& device) {
    const mtpdevicepropdesc_t* source =
        mtpdevice_get_propdesc(device, MTPPROPERTY_SonyUMC_BatteryLevelIndicator, false);
    const mtpdevicepropdesc_t* remaining = mtpdevice_get_propdesc(device, MTPPROPERTY_SonyUMC_BatteryRemaining, false);
    // Both descriptors are needed for a meaningful state; with one missing, the source is reported
    // as unknown and the level as 0.
    if (!source || !remaining) {
        mtpdevice_set_power(device, CAMERAPOWERSOURCE_Unknown, 0);
        return;
    }
    // Only the low byte carries the level, and anything above 100 is cut to 100: a byte of 0xFF,
    // or 255, is reported as 100.
    s32 level = s32(sony_value_u32(remaining->current_value) & 0xFF);
    if (level > BATTERY_LEVEL_MAX) level = BATTERY_LEVEL_MAX;
    const bool usb = (sony_value_u32(source->current_value) & 0xFF) == BATTERY_SOURCE_USB;
    mtpdevice_set_power(device, usb ? CAMERAPOWERSOURCE_AC : CAMERAPOWERSOURCE_Battery, level);
}

bool umc_read_datetime(mtpdevice_t& device) { return generic_read_datetime_by(device, MTPPROPERTY_SonyUMC_DateTime); }

bool umc_write_datetime(mtpdevice_t& device, i64 count, u32 unit) {
    const bool ok = generic_write_datetime_by(device, MTPPROPERTY_SonyUMC_DateTime, count, unit);
    // The update is announced only after a successful write, so listeners are not told of a clock
    // that did not change.
    if (ok) mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_DateTime);
    return ok;
}

}  // namespace zw
