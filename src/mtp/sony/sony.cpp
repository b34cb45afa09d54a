// Sony Alpha set-up, handshake, extended device info, vendor operations and
// the session hooks.
#include "zw/mtp/sony.h"

#include "zw/core/debug.h"
#include "zw/mtp/generic.h"

namespace zw {

namespace {

bool has_op(const mtpdevice_t& device, u32 code) { return mtpdeviceinfo_supports_operation(device.deviceinfo, code); }
bool has_prop(const mtpdevice_t& device, u32 code) { return mtpdeviceinfo_supports_property(device.deviceinfo, code); }

}  // namespace

void sony_init(mtpdevice_t& device) {
    zw_ASSERT_MSG(device.protocol == MTPPROTOCOL_SonyAlpha, "obj.protocol == MTPPROTOCOL_SonyAlpha");
    mtpdevicehooks_t& h = device.hooks;
    h = {};
    h.open = sony_open;
    h.connect = sony_connect;
    h.close = sony_close;
    h.read_devicepropdesc = generic_read_devicepropdesc;
    h.read_devicepropvalue = generic_read_devicepropvalue;
    h.write_devicepropvalue = generic_write_devicepropvalue;
    h.poll_events = sony_poll_events;
    h.handle_event = sony_handle_event;
    h.capture = generic_capture;
    h.read_object = generic_read_object;
    h.delete_object_handle = generic_delete_object_handle;
    h.delete_object = generic_delete_object;
    h.format_cards = generic_format_cards;
    h.read_storage_ids = generic_read_storage_ids;
    h.set_shutterbutton = sony_set_shutterbutton;
    h.compute_str = sony_compute_str;
    h.record_error = sony_record_error;
    h.record_zero_read = sony_record_zero_read;

    // The handshake; a step that fails does not stop the set-up.
    sony_set_pc_mode(device, 1);
    sony_set_pc_mode(device, 2);
    sony_read_ext_deviceinfo(device);
    sony_set_pc_mode(device, 3);

    // Hooks that follow the widened DeviceInfo.
    const bool all_values = has_op(device, MTPOPERATION_SonyAlpha_GetDevicePropValues);
    const bool commands = has_op(device, MTPOPERATION_SonyAlpha_SendDeviceCommand);
    if (all_values || has_op(device, MTPOPERATION_SonyAlpha_GetDevicePropDescEx))
        h.read_devicepropdesc = sony_read_devicepropdesc;
    if (all_values || has_op(device, MTPOPERATION_SonyAlpha_GetDevicePropValueEx))
        h.read_devicepropvalue = sony_read_devicepropvalue;
    if (has_op(device, MTPOPERATION_SonyAlpha_SetDevicePropValueEx)) h.write_devicepropvalue = sony_write_devicepropvalue;
    if (commands) h.capture = sony_capture;
    if (has_op(device, MTPOPERATION_GetPartialObject)) h.download_object = generic_download_object;
    if (commands) h.autofocus = sony_autofocus;
    if (has_prop(device, MTPPROPERTY_SonyAlpha_BatteryLevel))
        h.read_battery = sony_read_battery;
    else if (has_prop(device, MTPPROPERTY_BatteryLevel))
        h.read_battery = generic_read_battery;
    if (has_prop(device, MTPPROPERTY_DateTime)) {
        h.read_datetime = generic_read_datetime;
        h.write_datetime = generic_write_datetime;
    }
    if (device.model != MTPMODEL_a6000) {
        h.enable_liveview = sony_enable_liveview;
        h.poll_liveview = sony_poll_liveview;
        h.read_liveview = sony_read_liveview;
        if (has_prop(device, MTPPROPERTY_SonyAlpha_LiveviewZoom)) {
            h.enable_liveview_zoom = sony_enable_liveview_zoom;
            h.set_liveview_position = sony_set_liveview_position;
        }
    }
    if (commands) {
        h.step_liveview_focus = sony_step_liveview_focus;
        h.set_powerzoom_position = sony_set_powerzoom_position;
        h.set_powerzoom_direction = sony_set_powerzoom_direction;
        h.stop_powerzoom = sony_stop_powerzoom;
    }

    sony_install_slots(device);
}

// ---- placeholders, replaced by the protocol's code ----
void sony_set_pc_mode(mtpdevice_t&, u32) {}
void sony_read_ext_deviceinfo(mtpdevice_t&) {}
void sony_add_code(mtpdevice_t&, u32) {}
bool sony_send_command(mtpdevice_t&, u32, u16) { return false; }
bool sony_send_command_u8(mtpdevice_t&, u32, u8) { return false; }
bool sony_open(mtpdevice_t&) { return true; }
bool sony_connect(mtpdevice_t&) { return true; }
void sony_close(mtpdevice_t&) {}
bool sony_read_devicepropdesc(mtpdevice_t& device, mtpdevicepropdesc_t& desc) {
    return generic_read_devicepropdesc(device, desc);
}
bool sony_read_devicepropvalue(mtpdevice_t& device, mtpdevicepropdesc_t& desc) {
    return generic_read_devicepropvalue(device, desc);
}
bool sony_write_devicepropvalue(mtpdevice_t& device, mtpdevicepropdesc_t& desc, const mtpvalue_t& value) {
    return generic_write_devicepropvalue(device, desc, value);
}
void sony_read_battery(mtpdevice_t& device) { generic_read_battery(device); }
bool sony_record_error(mtpdevice_t& device, u32 operation, u32 response) {
    return generic_record_error(device, operation, response);
}
bool sony_record_zero_read(mtpdevice_t& device, u32 operation) { return generic_record_zero_read(device, operation); }

}  // namespace zw
