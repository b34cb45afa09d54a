// Sony Alpha power zoom: timed pulses of the zoom motor towards a target
// position, checked against the lens position between pulses.
#include "zw/mtp/sony.h"

namespace zw {

// ---- placeholders, replaced by the protocol's code ----
bool sony_set_powerzoom_position(mtpdevice_t&, s32) { return false; }
bool sony_set_powerzoom_direction(mtpdevice_t&, u32) { return false; }
bool sony_stop_powerzoom(mtpdevice_t&) { return false; }
void sony_step_powerzoom(mtpdevice_t&) {}
bool sony_pulse_powerzoom(mtpdevice_t&, u32, u32) { return false; }

}  // namespace zw
