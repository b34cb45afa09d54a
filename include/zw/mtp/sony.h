// The Sony Alpha protocol: the PC-remote handshake and the extended device
// info, the session hooks, capture and autofocus by the virtual shutter
// buttons, the one-operation property dataset, the property slots and their
// texts, live view through a special object handle and the timed power zoom.
#pragma once

#include "zw/mtp/mtpdevice.h"

namespace zw {

// Device command codes (sent with SendDeviceCommand; not device properties).
constexpr u32 SONY_COMMAND_S1 = 0xD2C1;           // half press: 2 press, 1 release
constexpr u32 SONY_COMMAND_S2 = 0xD2C2;           // full press: 2 press, 1 release
constexpr u32 SONY_COMMAND_CLOSE = 0xD2C5;        // 2, the last step of close
constexpr u32 SONY_COMMAND_FOCUS_STEP = 0xD2D1;   // a signed focus step
constexpr u32 SONY_COMMAND_PIXEL_SHIFT = 0xD2D4;  // 2 on, 1 off
constexpr u32 SONY_COMMAND_POWERZOOM = 0xD2DD;    // u8: 1 tele, 0xFF wide, 0 stop
constexpr u16 SONY_BUTTON_PRESS = 2;
constexpr u16 SONY_BUTTON_RELEASE = 1;
// The in-memory object of a new shot and the live-view object.
constexpr u32 SONY_SHOT_HANDLE = 0xFFFFC001;
constexpr u32 SONY_LIVEVIEW_HANDLE = 0xFFFFC002;

// Set-up: checks the protocol, installs the hooks, runs the handshake, widens
// DeviceInfo and binds the property slots.
void sony_init(mtpdevice_t& device);

// Handshake and vendor operations
void sony_set_pc_mode(mtpdevice_t& device, u32 phase);
void sony_read_ext_deviceinfo(mtpdevice_t& device);
void sony_add_code(mtpdevice_t& device, u32 code);
// The DeviceInfo list a vendor code belongs to by its class (0x5000
// properties, 0x4000 events, 0x1000 operations); null for another class.
array_t<u16>* sony_code_list(mtpdeviceinfo_t& info, u32 code);

// The handshake steps the Sony Alpha and UMC protocols share.
// A handshake phase: the operation's data phase is read into the thread's
// scratch container and dropped; false when the transaction fails.
bool sony_handshake_phase(mtpdevice_t& device, u32 operation, const mtpparams_t& params);
// A code the extended device info names, appended to DeviceInfo's list of its
// class (with `once`, only when not listed yet); a code of another class is
// logged as unmapped, naming the protocol `vendor`.
void sony_list_code(mtpdevice_t& device, u32 code, bool once, const char* vendor);
bool sony_send_command(mtpdevice_t& device, u32 code, u16 value);
bool sony_send_command_u8(mtpdevice_t& device, u32 code, u8 value);

// Session hooks
bool sony_open(mtpdevice_t& device);
bool sony_connect(mtpdevice_t& device);
void sony_close(mtpdevice_t& device);
bool sony_read_devicepropdesc(mtpdevice_t& device, mtpdevicepropdesc_t& desc);
bool sony_read_devicepropvalue(mtpdevice_t& device, mtpdevicepropdesc_t& desc);
bool sony_write_devicepropvalue(mtpdevice_t& device, mtpdevicepropdesc_t& desc, const mtpvalue_t& value);
void sony_read_battery(mtpdevice_t& device);
bool sony_record_error(mtpdevice_t& device, u32 operation, u32 response);
bool sony_record_zero_read(mtpdevice_t& device, u32 operation);

// Events, capture, autofocus and the shutter button
void sony_poll_events(mtpdevice_t& device);
void sony_handle_event(mtpdevice_t& device, u32 code, u32 param);
// Lets go of the buttons the running capture holds (sequence 1 or 2 -> 3).
void sony_release_buttons(mtpdevice_t& device);
bool sony_capture(mtpdevice_t& device);
bool sony_autofocus(mtpdevice_t& device);
bool sony_set_shutterbutton(mtpdevice_t& device, u32 state);

// The property dataset read on every poll
void sony_read_all_properties(mtpdevice_t& device);
bool sony_devicepropdesc_read(mtpdevicepropdesc_t& desc, u32 protocol_version, const mtpbuffer_t& data, u64& cursor);
// Empties a descriptor before a record is read into it.
void sony_devicepropdesc_reset(mtpdevicepropdesc_t& desc);
// The fields of a property record after its code, whose value `desc.code`
// holds: data type, getset (the code checked against the descriptor's
// property), a reserved byte, default and current value in the data type,
// form flag and form. The field that does not read is logged; false then.
bool sony_devicepropdesc_read_fields(mtpdevicepropdesc_t& desc, const mtpbuffer_t& data, u64& cursor);
bool sony_value_is_hidden(u32 protocol, u32 code, s64 value);
bool sony_property_is_stepped(u32 protocol, u32 code);
void sony_devicepropdesc_keep_current(mtpdevicepropdesc_t& desc);
// A value the camera sent as a flag or a counter, as an unsigned number; 0
// for a value that is not an integer.
u32 sony_value_u32(const mtpvalue_t& value);

// Live view, zoom window and focus steps
bool sony_enable_liveview(mtpdevice_t& device, bool on);
void sony_poll_liveview(mtpdevice_t& device);
bool sony_read_liveview(mtpdevice_t& device);
bool sony_enable_liveview_zoom(mtpdevice_t& device, bool on);
bool sony_set_liveview_position(mtpdevice_t& device, s32 dx, s32 dy);
bool sony_step_liveview_focus(mtpdevice_t& device, u32 step);

// Property slots and display texts
// Binds the camera property slots to the camera's own codes (after the Standard binding).
void sony_install_slots(mtpdevice_t& device);
void sony_compute_str(mtpdevice_t& device, string_t& out, const mtpvalue_t& value, u32 code);
// A shutter speed of the camera's form: 1 << 16 | denominator for fractions
// of a second, tenths of a second << 16 otherwise.
void sony_shutterspeed_str(string_t& out, u32 value);
bool sony_increment_property(mtpdevice_t& device, mtpcameraproperty_t& slot, s32 step);
bool sony_update_storage(mtpdevice_t& device, mtpcameraproperty_t& slot);
bool sony_write_storage(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index);
bool sony_update_colourtemperature(mtpdevice_t& device, mtpcameraproperty_t& slot);
// The colour temperature that has a value only while the white balance
// `whitebalance_code` is the custom colour temperature.
bool sony_update_colourtemperature_by(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 whitebalance_code);
bool sony_update_pixelshift(mtpdevice_t& device, mtpcameraproperty_t& slot);
bool sony_write_pixelshift(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index);
bool sony_update_quality(mtpdevice_t& device, mtpcameraproperty_t& slot);
// Quality from a format and an image-size property: entries (size << 16) |
// format, "RAW" once for the large size.
bool sony_update_quality_by(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 format_code, u32 size_code);
bool sony_write_quality(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index);
bool sony_update_quality_fileformat(mtpdevice_t& device, mtpcameraproperty_t& slot);
bool sony_write_quality_fileformat(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index);

// Power zoom
bool sony_set_powerzoom_position(mtpdevice_t& device, s32 target);
bool sony_set_powerzoom_direction(mtpdevice_t& device, u32 direction);
bool sony_stop_powerzoom(mtpdevice_t& device);
void sony_step_powerzoom(mtpdevice_t& device);
bool sony_pulse_powerzoom(mtpdevice_t& device, u32 direction, u32 duration_ms);

}  // namespace zw
