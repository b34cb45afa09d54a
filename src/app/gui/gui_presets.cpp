// Applying a camera preset through a command object.
#include "zw/app/gui/gui_actions.h"

namespace zw {

void presets_apply(presets_t&, camerapreset_t*, Actions&) {}

}  // namespace zw
