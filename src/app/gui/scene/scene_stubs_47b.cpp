// Placeholders until the scene object and the loupe, info and cameras windows are written.
#include "zw/app/gui/scene.h"

namespace zw {

void scene_init(scene_t& obj) { obj = scene_t{}; }
void scene_term(scene_t&) {}
void scene_update(scene_t&, u32, const scenesettings_t&) {}
void scene_set_background(scene_t&, const filename_t&) {}
void scene_reset_layout(scene_t& obj) { obj.reset_layout = true; }
void scenelayout_init(scenelayout_t& obj) { obj = scenelayout_t{}; }
void scenelayout_term(scenelayout_t&) {}
void scenelayout_reset(scenelayout_t&) {}
void scenelayout_load(scenelayout_t&, u32) {}
void scenelayout_save(const scenelayout_t&, u32) {}
void scenelayout_compute(const rect_t& ssrect, bool, bool, rect_t out[SCENE_NUM_WINDOWS]) { for (u32 i = 0; i < SCENE_NUM_WINDOWS; ++i) out[i] = ssrect; }
void scene_draw_window(scene_t&, const scenesettings_t&, scenelayout_t&, scenewindow_t&) {}
void scene_draw_loupe(scene_t&, const scenesettings_t&, scenelayout_t&, sceneloupe_t&, gridphoto_t*) {}
void scene_draw_info(scene_t&, const scenesettings_t&, scenelayout_t&, gridphoto_t*) {}
void scene_draw_histograms(gridphoto_t*, f32) {}
void scene_draw_cameras(scene_t&, const scenesettings_t&, scenelayout_t&) {}

}  // namespace zw
