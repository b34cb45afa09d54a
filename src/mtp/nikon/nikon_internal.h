// Helpers shared by the Nikon protocol's files: property values read as
// unsigned numbers whatever integer type the camera chose, and never from a
// value of another kind.
#pragma once

#include "zw/mtp/mtpdevice.h"

namespace zw {

// False for a value that is not an integer of up to 64 bits.
bool nikon_value_u32(const mtpvalue_t& value, u32& out);
// The current value, 0 when it is no integer.
u32 nikon_current(const mtpdevicepropdesc_t& desc);
// Allowed values of an integer descriptor (0 for any other kind).
u64 nikon_num_allowed(const mtpdevicepropdesc_t& desc);
bool nikon_find_allowed(const mtpdevicepropdesc_t& desc, u32 target, u64& index);

}  // namespace zw
