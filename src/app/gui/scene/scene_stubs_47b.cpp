// Placeholders until the loupe, info and cameras windows are written.
#include "zw/app/gui/scene.h"

namespace zw {

void scene_draw_loupe(scene_t&, const scenesettings_t&, scenelayout_t&, sceneloupe_t&, gridphoto_t*) {}
void scene_draw_info(scene_t&, const scenesettings_t&, scenelayout_t&, gridphoto_t*) {}
void scene_draw_histograms(gridphoto_t*, f32) {}
void scene_draw_cameras(scene_t&, const scenesettings_t&, scenelayout_t&) {}

}  // namespace zw
