// Placeholder bodies: the protocol is being written.
#include "zw/mtp/canon.h"

namespace zw {

void canon_poll_events(mtpdevice_t& /*device*/) {}
void canon_process_getevent(mtpdevice_t& /*device*/) {}
bool canon_apply_availlist(mtpdevice_t& /*device*/, mtpdevicepropdesc_t& /*desc*/, u32 /*code*/, const mtpbuffer_t* /*data*/, u64& /*cursor*/) { return false; }
bool canon_read_propvalue(mtpdevice_t& /*device*/, mtpdevicepropdesc_t& /*desc*/, const mtpbuffer_t& /*data*/, u64& /*cursor*/) { return false; }

}  // namespace zw
