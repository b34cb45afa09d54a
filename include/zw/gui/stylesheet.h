// The look of the interface: the Fusion style and the built-in style sheet.
#pragma once

namespace zw {

void gui_apply_stylesheet();

}  // namespace zw
