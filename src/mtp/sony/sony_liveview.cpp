// Sony Alpha live view: frames from the live-view object with the image found
// by probing offsets, the zoom window in one 64-bit property, focus steps.
#include "zw/mtp/sony.h"

namespace zw {

// ---- placeholders, replaced by the protocol's code ----
bool sony_enable_liveview(mtpdevice_t&, bool) { return false; }
void sony_poll_liveview(mtpdevice_t&) {}
bool sony_read_liveview(mtpdevice_t&) { return false; }
bool sony_enable_liveview_zoom(mtpdevice_t&, bool) { return false; }
bool sony_set_liveview_position(mtpdevice_t&, s32, s32) { return false; }
bool sony_step_liveview_focus(mtpdevice_t&, u32) { return false; }

}  // namespace zw
