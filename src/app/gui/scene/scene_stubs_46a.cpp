// Placeholders until the records, geometry and drawing helpers are written.
#include "zw/app/gui/scene.h"

namespace zw {

// Gives the scene's geometry, zoom, orientation and drawing helpers neutral results. Rectangles
// come back freshly initialised, scales and vectors come back as passed, and the drawing and
// setting calls do nothing, so no state is shared and call order does not matter.
void surface_rect(rect_t& out, const imageinfo_t&) { rect_init(out); }
// Both output rectangles are reset, so values the caller had in them are lost.
void compute_image_geometry(const imageinfo_t&, const rect_t&, const rect_t&, rect_t& a, rect_t& b) { rect_init(a); rect_init(b); }
// Applies no limits: the caller gets its own scale back, whatever its sign or size.
i32 clamp_loupe_scale(i32 scale) { return scale; }
i32 clamp_loupe_scale_for_image(const imageinfo_t&, const rect_t&, i32 scale, bool) { return scale; }
void compute_loupe_uvrect(const imageinfo_t&, const rect_t&, i32, rect_t& out, f32, f32) { rect_init(out); }
void project_loupe_uvrect(const imageinfo_t&, const rect_t&, const rect_t&, rect_t& out) { rect_init(out); }
// Stepping in and then out ends at the starting scale, since both return their argument.
i32 loupe_zoom_in_step(i32 scale) { return scale; }
i32 loupe_zoom_out_step(i32 scale) { return scale; }
i32 loupe_zoom_by_drag(i32 scale, f32) { return scale; }
i32 loupe_zoom_by_wheel(i32 scale, f32) { return scale; }
// Orientation is 0 whatever the photo or settings; neither pointer is read, so null is accepted.
u32 scene_photo_orientation(const imageinfo_t&, const gridphoto_t*, const scenesettings_t&) { return 0; }
u32 scene_photo_record_orientation(const gridphoto_t*, const scenesettings_t&) { return 0; }
bool scene_photo_is_portrait(const gridphoto_t*, const scenesettings_t&) { return false; }
i32 scene_display_percent(const imageinfo_t&, const rect_t&) { return 0; }
vec2_t scene_orient_vector(const vec2_t& v, u32) { return v; }
// Zero has no alpha in ImGui's packed colour, so it is fully transparent.
ImU32 scene_colour(const colour_t&) { return 0; }
void scene_draw_rect(const rect_t&, const colour_t&, f32) {}
void scene_fill_rect(const rect_t&, const colour_t&) {}
void scene_draw_text(const char*, const rect_t&, const colour_t&) {}
void scene_draw_label(const char*, const rect_t&, const colour_t&, const colour_t&) {}
void scene_draw_image(ImTextureID, const rect_t&, const rect_t&, u32, const colour_t&) {}
void scene_draw_grid(const rect_t&, const colour_t&, u32, u32, f32) {}
void scene_set_highlight(bool) {}
void scene_set_brightness(f32) {}
void scene_set_text_observer(scene_text_observer_t, void*) {}
// Callers must handle null, which they get for any photo.
gputexture_t* gpuphoto_texture_for_scene(gpuphoto_t&, const scenesettings_t&, const rect_t&) { return nullptr; }

}  // namespace zw
