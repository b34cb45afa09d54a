// Placeholder bodies: the protocol is being written.
#include "zw/mtp/canon.h"

namespace zw {

bool canon_enable_liveview(mtpdevice_t& /*device*/, bool /*on*/) { return false; }
void canon_poll_liveview(mtpdevice_t& /*device*/) {}
bool canon_read_liveview(mtpdevice_t& /*device*/) { return false; }
void canon_parse_liveview(mtpdevice_t& /*device*/, const mtpbuffer_t& /*data*/, u64& /*cursor*/) {}
bool canon_enable_liveview_zoom(mtpdevice_t& /*device*/, bool /*on*/) { return false; }
bool canon_set_liveview_position(mtpdevice_t& /*device*/, s32 /*x*/, s32 /*y*/) { return false; }
bool canon_step_liveview_focus(mtpdevice_t& /*device*/, u32 /*step*/) { return false; }
bool canon_enable_liveview_dof(mtpdevice_t& /*device*/, bool /*on*/) { return false; }
bool canon_enable_video(mtpdevice_t& /*device*/, bool /*on*/) { return false; }
void canon_poll_video(mtpdevice_t& /*device*/) {}

}  // namespace zw
