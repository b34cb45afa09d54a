// The Sony UMC-R10C camera module: its three-phase handshake and extended
// device info, the virtual controls (shutter buttons, zoom, focus, movie),
// the one-operation read of every property descriptor, the property slots
// and their texts, live view through a special object handle and the held
// power zoom.
#pragma once

#include "zw/mtp/mtpdevice.h"

namespace zw {

// Control values: a button is pressed with 2 and released with 1.
constexpr u16 UMC_CONTROL_PRESS = 2;
constexpr u16 UMC_CONTROL_RELEASE = 1;
// The in-memory object of a new shot and the live-view object.
constexpr u32 UMC_SHOT_HANDLE = 0xFFFFC001;
constexpr u32 UMC_LIVEVIEW_HANDLE = 0xFFFFC002;
// The parameter of the handshake phases and of GetExtDeviceInfo.
constexpr u32 UMC_CONNECT_KEY = 0xDA01;
constexpr u32 UMC_EXT_DEVICEINFO_VERSION = 200;
// The live-view sensor size of the module.
constexpr u32 UMC_SENSOR_WIDTH = 5456;
constexpr u32 UMC_SENSOR_HEIGHT = 3632;
// `zoom_direction` values (camerapowerzoomdirection Tele1, Wide1, Unknown).
constexpr u32 UMC_ZOOM_TELE = 0;
constexpr u32 UMC_ZOOM_WIDE = 3;
constexpr u32 UMC_ZOOM_NONE = 6;

// Set-up: checks the protocol, stores the hooks, runs the handshake, installs
// the UMC hooks when the five vendor operations are listed and binds the
// property slots.
void umc_init(mtpdevice_t& device);

// Handshake and vendor operations
bool umc_sdio_connect(mtpdevice_t& device, u32 phase);
// Reads the extended device info (u16 version, two u16 code arrays) from
// `data` and adds its codes to DeviceInfo; false, adding nothing, when a
// field does not read.
bool umc_ext_deviceinfo_read(mtpdevice_t& device, const mtpbuffer_t& data);
// One code of the extended device info into DeviceInfo by its class.
void umc_add_code(mtpdevice_t& device, u32 code);
bool umc_control(mtpdevice_t& device, u32 code, s32 value);

// Session hooks
bool umc_open(mtpdevice_t& device);
bool umc_connect(mtpdevice_t& device);
void umc_close(mtpdevice_t& device);
bool umc_read_devicepropdesc(mtpdevice_t& device, mtpdevicepropdesc_t& desc);
bool umc_read_devicepropvalue(mtpdevice_t& device, mtpdevicepropdesc_t& desc);
bool umc_write_devicepropvalue(mtpdevice_t& device, mtpdevicepropdesc_t& desc, const mtpvalue_t& value);
void umc_read_battery(mtpdevice_t& device);
bool umc_read_datetime(mtpdevice_t& device);
bool umc_write_datetime(mtpdevice_t& device, i64 count, u32 unit);

// Events, capture, autofocus, bulb and video
void umc_poll_events(mtpdevice_t& device);
bool umc_capture(mtpdevice_t& device);
bool umc_autofocus(mtpdevice_t& device);
bool umc_start_bulb(mtpdevice_t& device);
bool umc_stop_bulb(mtpdevice_t& device);
bool umc_enable_video(mtpdevice_t& device, bool on);
void umc_poll_video(mtpdevice_t& device);

// Live view and focus steps
bool umc_enable_liveview(mtpdevice_t& device, bool on);
void umc_poll_liveview(mtpdevice_t& device);
bool umc_read_liveview(mtpdevice_t& device);
bool umc_step_liveview_focus(mtpdevice_t& device, u32 step);

// Power zoom
bool umc_set_powerzoom_position(mtpdevice_t& device, s32 target);
bool umc_set_powerzoom_direction(mtpdevice_t& device, u32 direction);
bool umc_stop_powerzoom(mtpdevice_t& device);
void umc_step_powerzoom(mtpdevice_t& device);

// The property descriptors read in one data phase, the slots and the texts
void umc_read_all_properties(mtpdevice_t& device);
// Binds the camera property slots to the module's properties (after the Standard binding).
void umc_install_slots(mtpdevice_t& device);
void umc_compute_str(mtpdevice_t& device, string_t& out, const mtpvalue_t& value, u32 code);
bool umc_increment_property(mtpdevice_t& device, mtpcameraproperty_t& slot, s32 step);
bool umc_update_colourtemperature(mtpdevice_t& device, mtpcameraproperty_t& slot);
bool umc_update_quality(mtpdevice_t& device, mtpcameraproperty_t& slot);
bool umc_write_quality(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index);

}  // namespace zw
