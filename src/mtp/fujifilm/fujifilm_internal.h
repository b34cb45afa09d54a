// Helpers and values shared by the Fujifilm protocol's files.
#pragma once

#include "zw/mtp/mtpdevice.h"

namespace zw {

// Fujifilm_Priority: the camera idles, or captures or shows live view.
constexpr u16 FUJIFILM_PRIORITY_IDLE = 1;
constexpr u16 FUJIFILM_PRIORITY_BUSY = 2;

// An integer value as an unsigned number; false for a text or an array.
bool fujifilm_value_u32(const mtpvalue_t& value, u32& out);
// Writes a UINT16 value to a property.
bool fujifilm_write_u16(mtpdevice_t& device, u32 code, u16 v);
// Writes Fujifilm_Priority unless this protocol last wrote `mode`.
void fujifilm_set_priority(mtpdevice_t& device, u16 mode);
// GetNumObjects over all storages: true when it answers a count above 0.
bool fujifilm_has_objects(mtpdevice_t& device);
// GetObjectHandles over all storages: the first handle, false when the list
// cannot be read or is empty.
bool fujifilm_first_handle(mtpdevice_t& device, u32& handle);

}  // namespace zw
