// Sony Alpha set-up, handshake, extended device info, vendor operations and
// the session hooks.
#include "zw/mtp/sony.h"

#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/mtp/generic.h"
#include "zw/mtp/mtpcontext.h"

namespace zw {

namespace {

// Sent as the parameter of GetDeviceInfoEx. The version the camera answers with is a separate
// value, kept in protocol_version.
constexpr u32 SONY_EXT_DEVICEINFO_VERSION = 300;

// Sensor size by model, for the live-view zoom window.
struct sony_sensor_t {
    u32 model;
    u32 width;
    u32 height;
};

// sony_open takes the first entry that matches the model. A model without an entry keeps whatever
// size device.sony already holds.
const sony_sensor_t k_sony_sensors[] = {
    {MTPMODEL_a6000, 6000, 4000},  {MTPMODEL_a6100, 6000, 4000},  {MTPMODEL_a6300, 6000, 4000},
    {MTPMODEL_a6400, 6000, 4000},  {MTPMODEL_a6500, 6000, 4000},  {MTPMODEL_a6600, 6000, 4000},
    {MTPMODEL_a7, 6000, 4000},     {MTPMODEL_a7II, 6000, 4000},   {MTPMODEL_a7III, 6000, 4000},
    {MTPMODEL_a7C, 6000, 4000},    {MTPMODEL_a9, 6000, 4000},     {MTPMODEL_ZVE10, 6000, 4000},
    {MTPMODEL_a1, 8640, 5760},     {MTPMODEL_a7IV, 7008, 4672},   {MTPMODEL_a7R, 7360, 4912},
    {MTPMODEL_a7RII, 7952, 5304},  {MTPMODEL_a7RIII, 7952, 5304}, {MTPMODEL_a7RIV, 9504, 6336},
    {MTPMODEL_a7RV, 9504, 6336},   {MTPMODEL_a7S, 4240, 2832},    {MTPMODEL_a7SII, 4240, 2832},
    {MTPMODEL_a7SIII, 4240, 2832}, {MTPMODEL_FX3, 4240, 2832},    {MTPMODEL_FX30, 6192, 4128},
};

// Sends a vendor operation with a data phase that `fill` writes into the
// thread's scratch container; false without a transaction when DeviceInfo
// does not list the operation.
template <typename Fill>
bool send_data(mtpdevice_t& device, u32 operation, u32 param, Fill&& fill) {
    if (!mtpdevice_has_op(device, operation)) return false;
    mtpcontext_t ctx;
    mtpcontext_init(ctx);
    mtpbuffer_t& buf = mtpcontext_buffer(ctx);
    // The container is shared by the thread's transfers, so bytes left from an earlier one must go
    // before `fill` appends its own.
    mtpbuffer_reset(buf);
    // When `fill` fails nothing is sent, so the camera never sees a partly written value.
    bool ok = fill(buf);
    if (!ok)
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to fill PTP transfer buffer", mtpdevice_name(device));
    else
        ok = mtpdevice_execute_write(device, buf, operation, mtpparams_make(param));
    mtpcontext_term(ctx);
    return ok;
}

// The codes of one array of the extended device info, as far as the bytes go.
bool read_codes(mtpdevice_t& device, const mtpbuffer_t& buf, u64& cursor) {
    // The array is a 32-bit count followed by 16-bit codes, so a count of 2 moves the cursor on by
    // 4 + 4 = 8 bytes. That leaves it at the start of the next array for the second call.
    u32 count = 0;
    if (!mtpbuffer_read_uint32(buf, cursor, count)) return false;
    for (u32 i = 0; i < count; ++i) {
        u16 code = 0;
        // A count larger than the data ends here and not at the count. Codes added before the end
        // stay in the lists.
        if (!mtpbuffer_read_uint16(buf, cursor, code)) return false;
        sony_add_code(device, code);
    }
    return true;
}

// The extended info is read after phases 1 and 2 and before phase 3. No step's result is checked,
// so a refused phase does not keep the later ones from being sent. Both sony_init and sony_connect
// use this order.
void handshake(mtpdevice_t& device) {
    sony_set_pc_mode(device, 1);
    sony_set_pc_mode(device, 2);
    sony_read_ext_deviceinfo(device);
    sony_set_pc_mode(device, 3);
}

}  // namespace

namespace {

// The hooks every model gets. sony_init adds the others once it knows which operations and
// properties the camera lists.
const mtpdevicehooks_t k_sony_hooks = {.open = sony_open,
                                       .connect = sony_connect,
                                       .close = sony_close,
                                       .poll_events = sony_poll_events,
                                       .handle_event = sony_handle_event,
                                       .set_shutterbutton = sony_set_shutterbutton,
                                       .compute_str = sony_compute_str,
                                       .record_error = sony_record_error,
                                       .record_zero_read = sony_record_zero_read};

// Live view, on every model but the a6000.
const mtpdevicehooks_t k_sony_liveview_hooks = {
    .enable_liveview = sony_enable_liveview, .poll_liveview = sony_poll_liveview, .read_liveview = sony_read_liveview};

// With LiveviewZoom, beside live view.
const mtpdevicehooks_t k_sony_zoom_hooks = {.enable_liveview_zoom = sony_enable_liveview_zoom,
                                            .set_liveview_position = sony_set_liveview_position};

// With SendDeviceCommand.
const mtpdevicehooks_t k_sony_command_hooks = {.capture = sony_capture,
                                               .autofocus = sony_autofocus,
                                               .step_liveview_focus = sony_step_liveview_focus,
                                               .set_powerzoom_position = sony_set_powerzoom_position,
                                               .set_powerzoom_direction = sony_set_powerzoom_direction,
                                               .stop_powerzoom = sony_stop_powerzoom};

}  // namespace

// The order matters: the base hooks go in first, then the handshake widens the lists of operations
// and properties, and only then do the tests below ask those lists. Testing earlier would miss
// codes that only the extended device info names.
void sony_init(mtpdevice_t& device) {
    zw_ASSERT(device.protocol == MTPPROTOCOL_SonyAlpha);
    mtpdevice_set_hooks(device, k_sony_hooks);
    mtpdevicehooks_t& h = device.hooks;

    // The handshake; a step that fails does not stop the set-up.
    handshake(device);

    // Hooks that follow the widened DeviceInfo.
    const bool all_values = mtpdevice_has_op(device, MTPOPERATION_SonyAlpha_GetDevicePropValues);
    const bool commands = mtpdevice_has_op(device, MTPOPERATION_SonyAlpha_SendDeviceCommand);
    // Either operation is enough, because sony_read_devicepropdesc uses the full dataset when it
    // is offered and the single read otherwise. The value hook below follows the same rule.
    if (all_values || mtpdevice_has_op(device, MTPOPERATION_SonyAlpha_GetDevicePropDescEx))
        h.read_devicepropdesc = sony_read_devicepropdesc;
    if (all_values || mtpdevice_has_op(device, MTPOPERATION_SonyAlpha_GetDevicePropValueEx))
        h.read_devicepropvalue = sony_read_devicepropvalue;
    if (mtpdevice_has_op(device, MTPOPERATION_SonyAlpha_SetDevicePropValueEx))
        h.write_devicepropvalue = sony_write_devicepropvalue;
    if (mtpdevice_has_op(device, MTPOPERATION_GetPartialObject)) h.download_object = generic_download_object;
    // Sony's own battery property is preferred, and the standard one is used only when it is
    // absent. With neither, this function sets no battery hook.
    if (mtpdevice_has_prop(device, MTPPROPERTY_SonyAlpha_BatteryLevel))
        h.read_battery = sony_read_battery;
    else if (mtpdevice_has_prop(device, MTPPROPERTY_BatteryLevel))
        h.read_battery = generic_read_battery;
    if (mtpdevice_has_prop(device, MTPPROPERTY_DateTime)) mtpdevice_add_hooks(device, generic_clock_hooks);
    if (device.model != MTPMODEL_a6000) {
        mtpdevice_add_hooks(device, k_sony_liveview_hooks);
        if (mtpdevice_has_prop(device, MTPPROPERTY_SonyAlpha_LiveviewZoom))
            mtpdevice_add_hooks(device, k_sony_zoom_hooks);
    }
    // Without SendDeviceCommand these hooks would have no way to reach the camera, since send_data
    // refuses an operation that is not listed.
    if (commands) mtpdevice_add_hooks(device, k_sony_command_hooks);

    sony_install_slots(device);
}

// Handshake and vendor operations

bool sony_handshake_phase(mtpdevice_t& device, u32 operation, const mtpparams_t& params) {
    // The reader accepts whatever the camera answers, as only the exchange itself matters in this
    // step and the content is not used.
    return mtpcontext_read_dataset(device, operation, params, [](const mtpbuffer_t&, u64&) { return true; });
}

// Files a code under the list its number belongs to. With `once` the list is scanned first and a
// code already there is left alone; without it the code is appended even if that makes a
// duplicate.
void sony_list_code(mtpdevice_t& device, u32 code, bool once, const char* vendor) {
    // A code of no known kind has no list. It is logged and dropped, and the caller is not told.
    array_t<u16>* list = sony_code_list(device.deviceinfo, code);
    if (!list) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "unmapped %s code: %x", vendor, code);
        return;
    }
    if (once)
        for (u16 c : *list)
            if (c == code) return;
    array_append(*list, u16(code));
    // The new code lands at the end whatever its value, so the list can no longer be taken as
    // sorted.
    list->is_sorted = false;
}

void sony_set_pc_mode(mtpdevice_t& device, u32 phase) {
    // A camera that does not list the operation skips the phase quietly. The result of a phase
    // that is sent is dropped, so a refusal does not stop the handshake.
    if (mtpdevice_has_op(device, MTPOPERATION_SonyAlpha_SetPCMode))
        sony_handshake_phase(device, MTPOPERATION_SonyAlpha_SetPCMode, mtpparams_make(phase, 0, 0));
}

void sony_read_ext_deviceinfo(mtpdevice_t& device) {
    if (!mtpdevice_has_op(device, MTPOPERATION_SonyAlpha_GetDeviceInfoEx)) return;
    mtpcontext_read_dataset(device, MTPOPERATION_SonyAlpha_GetDeviceInfoEx, mtpparams_make(SONY_EXT_DEVICEINFO_VERSION),
                            [&](const mtpbuffer_t& buf, u64& cursor) {
                                // The dataset opens with a 16-bit version, followed by two code
                                // arrays. The version is stored at once and so is kept even when
                                // the arrays turn out to be cut short.
                                u16 version = 0;
                                if (!mtpbuffer_read_uint16(buf, cursor, version)) return false;
                                device.sony.protocol_version = version;
                                log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] Sony protocol version: %u",
                                          mtpdevice_name(device), unsigned(version));
                                // The second array starts where the first ends, so it is read only
                                // if the first was complete. Which list a code joins depends on
                                // its number and not on the array it came from.
                                return read_codes(device, buf, cursor) && read_codes(device, buf, cursor);
                            });
}

array_t<u16>* sony_code_list(mtpdeviceinfo_t& info, u32 code) {
    // The mask drops the top bit, so standard and vendor codes of one kind share a list: 0x5001
    // and 0xD001 both give 0x5000, a property. 0xC001 gives 0x4000, an event, and 0x9001 gives
    // 0x1000, an operation. 0x2001 gives 0x2000 and has no list.
    switch (code & 0x7000) {
    case 0x5000: return &info.supported_properties;
    case 0x4000: return &info.supported_events;
    case 0x1000: return &info.supported_operations;
    default: return nullptr;
    }
}

// Duplicates are refused because the handshake runs again after a close and would otherwise add
// the same codes each time.
void sony_add_code(mtpdevice_t& device, u32 code) { sony_list_code(device, code, true, "Sony"); }

// The command code travels as the operation's parameter and the value as a data phase of two
// bytes. False can mean that the operation is not listed, that the buffer could not be filled or
// that the transfer failed.
bool sony_send_command(mtpdevice_t& device, u32 code, u16 value) {
    return send_data(device, MTPOPERATION_SonyAlpha_SendDeviceCommand, code,
                     [&](mtpbuffer_t& buf) { return mtpbuffer_write_uint16(buf, value); });
}

// The same path with a data phase of one byte, for commands whose value is 8 bits wide.
bool sony_send_command_u8(mtpdevice_t& device, u32 code, u8 value) {
    return send_data(device, MTPOPERATION_SonyAlpha_SendDeviceCommand, code,
                     [&](mtpbuffer_t& buf) { return mtpbuffer_write_uint8(buf, value); });
}

// Session hooks

bool sony_open(mtpdevice_t& device) {
    // The size is only stored here; sony_connect copies it to the live-view state. An unknown
    // model does not make the open fail.
    for (const sony_sensor_t& s : k_sony_sensors)
        if (s.model == device.model) {
            device.sony.sensor_width = s.width;
            device.sony.sensor_height = s.height;
            break;
        }
    return true;
}

bool sony_connect(mtpdevice_t& device) {
    mtpsony_t& s = device.sony;
    // Counters and timers from an earlier session are cleared before anything is sent, so a
    // reconnect does not carry on with a capture or zoom that was under way.
    s.capture_sequence = 0;
    s.capture_received = 0;
    stopwatch_stop(s.capture_timer);
    stopwatch_stop(s.zoom_timer);
    // sony_init has already run the handshake, so it is repeated only after sony_close has set
    // this flag. The flag is cleared first, so a refused phase is not tried again on the next
    // connect.
    if (s.needs_handshake) {
        s.needs_handshake = 0;
        handshake(device);
    }
    if (mtpdevice_has_op(device, MTPOPERATION_SonyAlpha_GetDevicePropValues)) sony_read_all_properties(device);
    camera_t& c = device.camera;
    if (c.shutterbutton.is_supported) mtpdevice_set_shutterbutton_state(device, true, CAMERASHUTTERBUTTONSTATE_Off);
    if (c.powerzoom.is_supported) {
        mtpvalue_t scale;
        mtpvalue_init(scale);
        mtpvalue_set_type(scale, MTPDATATYPE_UINT32);
        scale.integer = 2000;
        // The result is not checked: a camera that refuses the scale still connects. The value is
        // ended afterwards in either case.
        mtpdevice_write_property(device, MTPPROPERTY_SonyAlpha_ZoomScale, scale);
        mtpvalue_term(scale);
    }
    // Live view takes its sensor size from what sony_open found for the model.
    c.liveview.sensor_width = s.sensor_width;
    c.liveview.sensor_height = s.sensor_height;
    return true;
}

// Puts the camera back to rest and prepares the next session. Each command's result is ignored, so
// one failure does not keep the later steps from running.
void sony_close(mtpdevice_t& device) {
    mtpsony_t& s = device.sony;
    camera_t& c = device.camera;
    mtpdevice_set_powerzoom_position(device, c.powerzoom.position, -1);
    stopwatch_stop(s.zoom_timer);
    stopwatch_stop(s.capture_timer);
    s.capture_sequence = 0;
    // S2 is released before S1, and both before the closing command, so no button is left held
    // when the session ends.
    sony_send_command(device, SONY_COMMAND_S2, SONY_BUTTON_RELEASE);
    sony_send_command(device, SONY_COMMAND_S1, SONY_BUTTON_RELEASE);
    if (c.shutterbutton.is_supported) mtpdevice_set_shutterbutton_state(device, true, CAMERASHUTTERBUTTONSTATE_Off);
    // Set whatever the camera answered, so the next sony_connect goes through all the phases
    // again.
    s.needs_handshake = 1;
    sony_send_command(device, SONY_COMMAND_CLOSE, 2);
}

bool sony_read_devicepropdesc(mtpdevice_t& device, mtpdevicepropdesc_t& desc) {
    // The poll's dataset read has just filled every descriptor.
    if (mtpdevice_has_op(device, MTPOPERATION_SonyAlpha_GetDevicePropValues)) {
        // Only the stale mark is cleared and no transaction is made, which spares one round trip
        // for each property.
        desc.desc_stale = 0;
        return true;
    }
    // Reached only without the full dataset. sony_init installs this hook when at least one of the
    // two operations is listed, so GetDevicePropDescEx is then available.
    return generic_read_devicepropdesc_with(device, desc, MTPOPERATION_SonyAlpha_GetDevicePropDescEx);
}

bool sony_read_devicepropvalue(mtpdevice_t& device, mtpdevicepropdesc_t& desc) {
    // The same split as for descriptors: with the full dataset the value is already current, and
    // otherwise it is read on its own.
    if (mtpdevice_has_op(device, MTPOPERATION_SonyAlpha_GetDevicePropValues)) {
        desc.value_stale = 0;
        return true;
    }
    return generic_read_devicepropvalue_with(device, desc, MTPOPERATION_SonyAlpha_GetDevicePropValueEx);
}

// The property code goes as the parameter and the encoded value as the data phase. A value that
// can't be encoded fails before anything is sent.
bool sony_write_devicepropvalue(mtpdevice_t& device, mtpdevicepropdesc_t& desc, const mtpvalue_t& value) {
    return send_data(device, MTPOPERATION_SonyAlpha_SetDevicePropValueEx, desc.property,
                     [&](mtpbuffer_t& buf) { return mtpbuffer_write_value(buf, value); });
}

void sony_read_battery(mtpdevice_t& device) {
    // Unlike the live-view reads in the Nikon code, this does not ask for a fresh read; a missing
    // descriptor is reported as an unknown source with level 0.
    const mtpdevicepropdesc_t* desc = mtpdevice_get_propdesc(device, MTPPROPERTY_SonyAlpha_BatteryLevel, false);
    if (!desc) {
        mtpdevice_set_power(device, CAMERAPOWERSOURCE_Unknown, 0);
        return;
    }
    // Only the low byte counts. 80 is reported as battery power at level 80, while 0xFF is 255,
    // above 100, and so is reported as mains power with level 255.
    const s32 level = s32(sony_value_u32(desc->current_value) & 0xFF);
    mtpdevice_set_power(device, level <= 100 ? CAMERAPOWERSOURCE_Battery : CAMERAPOWERSOURCE_AC, level);
}

bool sony_record_error(mtpdevice_t& device, u32 operation, u32 response) {
    // A handshake step refused with General_Error is usual for these cameras.
    if (operation == MTPOPERATION_SonyAlpha_SetPCMode && response == MTPRESPONSE_General_Error) return false;
    // Both parts of the test above must match. Another operation with General_Error, or SetPCMode
    // with another response, still goes to the generic handling.
    return generic_record_error(device, operation, response);
}

bool sony_record_zero_read(mtpdevice_t& device, u32 operation) {
    // Empty ObjectInfo answers are usual for these cameras and never a sign of a failing link.
    if (operation == MTPOPERATION_GetObjectInfo) return false;
    // Empty reads of any other operation are still passed to the generic handling.
    return generic_record_zero_read(device, operation);
}

}  // namespace zw
