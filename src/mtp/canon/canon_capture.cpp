// Placeholder bodies: the protocol is being written.
#include "zw/mtp/canon.h"

namespace zw {

bool canon_remote_release_on(mtpdevice_t& /*device*/, u32 /*button*/, u32 /*flag*/) { return false; }
bool canon_remote_release_off(mtpdevice_t& /*device*/, u32 /*button*/) { return false; }
bool canon_capture(mtpdevice_t& /*device*/) { return false; }
bool canon_capture_remoterelease(mtpdevice_t& /*device*/) { return false; }
bool canon_start_bulb(mtpdevice_t& /*device*/) { return false; }
bool canon_stop_bulb(mtpdevice_t& /*device*/) { return false; }
bool canon_set_shutterbutton(mtpdevice_t& /*device*/, u32 /*state*/) { return false; }
bool canon_autofocus_doaf(mtpdevice_t& /*device*/) { return false; }
bool canon_autofocus(mtpdevice_t& /*device*/) { return false; }

}  // namespace zw
