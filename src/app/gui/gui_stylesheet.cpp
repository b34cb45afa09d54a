// The look of the interface.
#include "zw/app/gui/gui_stylesheet.h"

namespace zw {

void gui_apply_stylesheet() {}

}  // namespace zw
