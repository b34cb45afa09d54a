// Placeholders until the Preview, Filmstrip and Live View windows are written.
#include "zw/app/gui/scene.h"

namespace zw {

// Drawing entry points for the preview, filmstrip and live view that leave the scene, layout and
// records untouched.
void scene_draw_preview(scene_t&, const scenesettings_t&, scenelayout_t&, gridcamera_t*, gridphoto_t*) {}
// Returns false without writing the output rectangle, so the caller must not read it unless it set
// it beforehand.
bool scene_draw_photo(scene_t&, const scenesettings_t&, scenelayout_t&, const rect_t&, gridcamera_t*, gridphoto_t*, rect_t&) { return false; }
void scene_draw_filmstrip(scene_t&, const scenesettings_t&, scenelayout_t&) {}
void scene_draw_liveview(scene_t&, const scenesettings_t&, scenelayout_t&, gridcamera_t*) {}
// As with scene_draw_photo, false comes with an output rectangle left as the caller had it.
bool scene_draw_liveview_frame(scene_t&, const scenesettings_t&, scenelayout_t&, const rect_t&, gridcamera_t*, rect_t&) { return false; }
void scene_draw_liveview_overlay(scene_t&, const scenesettings_t&, scenelayout_t&, scenecamera_t&, const rect_t&, const rect_t&, const rect_t&, bool, bool, bool, bool) {}

}  // namespace zw
