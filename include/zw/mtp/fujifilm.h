// The Fujifilm protocol: its init, the hooks it installs (session, the
// two-step capture with its autofocus wait, the object scan of the camera's
// memory, object release, battery, display texts), the callbacks of its
// Storage and Quality slots, and open-capture live view.
#pragma once

#include "zw/mtp/mtpdevice.h"

namespace zw {

void fujifilm_init(mtpdevice_t& device);

// Session hooks
bool fujifilm_open(mtpdevice_t& device);
bool fujifilm_connect(mtpdevice_t& device);
void fujifilm_close(mtpdevice_t& device);

// Descriptors, polling, capture and objects
bool fujifilm_read_devicepropdesc(mtpdevice_t& device, mtpdevicepropdesc_t& desc);
void fujifilm_poll_events(mtpdevice_t& device);
bool fujifilm_capture(mtpdevice_t& device);
// Deletes an in-memory object on the camera once its transfer is over,
// whatever its result, and has the next poll look for the next file.
void fujifilm_complete_download(mtpdevice_t& device, u32 handle, bool in_memory, bool success);

// Battery and texts
void fujifilm_read_battery(mtpdevice_t& device);
void fujifilm_compute_str(mtpdevice_t& device, string_t& out, const mtpvalue_t& value, u32 code);

// Property slots (the Quality slot is read by the Standard `generic_update_quality`)
bool fujifilm_update_storage(mtpdevice_t& device, mtpcameraproperty_t& slot);
bool fujifilm_write_storage(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index);
bool fujifilm_write_quality(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index);

// Live view
bool fujifilm_enable_liveview(mtpdevice_t& device, bool on);
void fujifilm_poll_liveview(mtpdevice_t& device);
bool fujifilm_read_liveview(mtpdevice_t& device);

}  // namespace zw
