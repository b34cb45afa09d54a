// The Sony property dataset: every descriptor with its current and allowed
// values in one data phase, read on each poll, and the adjustments that turn
// Sony's lists into lists the property slots can offer.
#include "zw/mtp/sony.h"

namespace zw {

// ---- placeholders, replaced by the protocol's code ----
void sony_read_all_properties(mtpdevice_t&) {}
bool sony_devicepropdesc_read(mtpdevicepropdesc_t&, u32, const mtpbuffer_t&, u64&) { return false; }
bool sony_value_is_hidden(u32, u32, s64) { return false; }
bool sony_property_is_stepped(u32, u32) { return false; }
void sony_devicepropdesc_keep_current(mtpdevicepropdesc_t&) {}

}  // namespace zw
