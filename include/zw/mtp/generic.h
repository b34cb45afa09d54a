// The Standard (plain ISO 15740) protocol: its init, the hooks it installs and
// the callbacks of the Standard property slots.
#pragma once

#include "zw/mtp/mtpdevice.h"

namespace zw {

void generic_init(mtpdevice_t& device);

// The hooks every protocol shares with the Standard one unless its table
// names its own (see mtpdevice_set_hooks); the Standard protocol adds its
// event handler and the hooks DeviceInfo allows.
extern const mtpdevicehooks_t generic_common_hooks;
// The clock over the Standard DateTime property.
extern const mtpdevicehooks_t generic_clock_hooks;

bool generic_read_devicepropdesc(mtpdevice_t& device, mtpdevicepropdesc_t& desc);
bool generic_read_devicepropvalue(mtpdevice_t& device, mtpdevicepropdesc_t& desc);
bool generic_write_devicepropvalue(mtpdevice_t& device, mtpdevicepropdesc_t& desc, const mtpvalue_t& value);
// The same reads through a vendor's operation of the same form (a
// DevicePropDesc dataset, a bare value) when DeviceInfo lists it.
bool generic_read_devicepropdesc_with(mtpdevice_t& device, mtpdevicepropdesc_t& desc, u32 operation);
bool generic_read_devicepropvalue_with(mtpdevice_t& device, mtpdevicepropdesc_t& desc, u32 operation);
// Sends `operation` with one parameter and the value as its data phase, built
// in the thread's scratch container; a value that cannot be written is logged
// and nothing is sent.
bool generic_send_value(mtpdevice_t& device, u32 operation, u32 param, const mtpvalue_t& value);
void generic_read_battery(mtpdevice_t& device);
bool generic_read_datetime(mtpdevice_t& device);
bool generic_write_datetime(mtpdevice_t& device, i64 count, u32 unit);
// The clock hooks over a vendor's own date-time property (a PTP date-time text).
bool generic_read_datetime_by(mtpdevice_t& device, u32 code);
bool generic_write_datetime_by(mtpdevice_t& device, u32 code, i64 count, u32 unit);
bool generic_read_storage_ids(mtpdevice_t& device, array_t<u32>& ids);
void generic_compute_str(mtpdevice_t& device, string_t& out, const mtpvalue_t& value, u32 code);
bool generic_record_error(mtpdevice_t& device, u32 operation, u32 response);
bool generic_record_zero_read(mtpdevice_t& device, u32 operation);

void generic_poll_events(mtpdevice_t& device);
void generic_handle_event(mtpdevice_t& device, u32 code, u32 param);
bool generic_capture(mtpdevice_t& device);
bool generic_read_object(mtpdevice_t& device, mtpobject_t& object, mtpbuffer_t& buffer);
// Streams the object into its file in chunks of the device's partial-object
// size; objects whose ObjectInfo size reads 4 GiB or more are refused.
bool generic_download_object(mtpdevice_t& device, mtpobject_t& object);
bool generic_delete_object_handle(mtpdevice_t& device, u32 handle);
bool generic_delete_object(mtpdevice_t& device, mtpobject_t& object);
bool generic_format_cards(mtpdevice_t& device);
bool generic_format_card(mtpdevice_t& device, u32 storage_id);

bool generic_update_property(mtpdevice_t& device, mtpcameraproperty_t& slot);
bool generic_write_property(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index);
bool generic_increment_property(mtpdevice_t& device, mtpcameraproperty_t& slot, s32 step);
bool generic_update_quality(mtpdevice_t& device, mtpcameraproperty_t& slot);
bool generic_write_quality(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index);
bool generic_update_storage(mtpdevice_t& device, mtpcameraproperty_t& slot);
bool generic_write_storage(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index);

// Live-view sensor size from the largest ImageSize entry ("WxH").
void generic_read_sensor_size(mtpdevice_t& device);

}  // namespace zw
