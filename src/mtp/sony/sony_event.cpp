// Sony Alpha event poll and events, capture and autofocus by the virtual
// shutter buttons, and the shutter button itself.
#include "zw/mtp/generic.h"
#include "zw/mtp/sony.h"

namespace zw {

// ---- placeholders, replaced by the protocol's code ----
void sony_poll_events(mtpdevice_t& device) { generic_poll_events(device); }
void sony_handle_event(mtpdevice_t& device, u32 code, u32 param) { generic_handle_event(device, code, param); }
void sony_release_buttons(mtpdevice_t&) {}
bool sony_capture(mtpdevice_t&) { return false; }
bool sony_autofocus(mtpdevice_t&) { return false; }
bool sony_set_shutterbutton(mtpdevice_t&, u32) { return false; }

}  // namespace zw
