// Placeholders until the style file and the debug window are written.
#include "zw/app/gui/scene.h"

namespace zw {

void scene_draw_debug(scene_t&, const scenesettings_t&) {}
void scene_load_imgui_style() {}
bool scene_parse_imgui_style(const char*, u64) { return false; }
bool scene_save_imgui_style() { return false; }

}  // namespace zw
