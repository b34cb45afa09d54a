// The rig's vocabulary: the message ids (gridmsg) and field ids (gridkey) of
// the requests and events between the grid and the camera servers, from the
// generated table, and their registration with the message system.
#pragma once

#include "zw/core/msgids_ag.h"

namespace zw {

// Vocabulary registrars: every named message id and grid key.
void gridmsg_register();
void gridkey_register();

}  // namespace zw
