// What the scene panes share: the orientation guard, the live-view
// orientation, the sensor size check, the AF-region drag, the wheel focus
// steps and the drawing helpers of the loupes and overlays.
#pragma once

#include "zw/gui/scene/scene.h"

namespace zw {

struct camera_t;

// Whether the orientation exchanges width and height; an invalid one (a
// photo without an orientation tag) is shown as stored and swaps nothing.
bool scene_orientation_swaps_axes(u32 orientation);
// The camera's metadata orientation, mirrored horizontally with flip.
u32 scene_liveview_orientation(gridcamera_t& camera, bool flip);
// False, with the failed check logged, when a sensor size is zero: the
// camera's inset, AF rectangle and drag are left out for the frame.
bool scene_sensor_size_ok(const camera_t& camera);
// A sensor rectangle (pixels) as texture coordinates of the whole sensor.
rect_t scene_sensor_uvrect(const camera_t& camera, const rect_t& region);
// The AF-region drag rule for the last item (the button): while it is held
// and dragged, the current window's offset grows by the mouse movement,
// clamped so that button stays inside bound; on a completed click the
// offset, turned by the orientation and scaled to sensor pixels, moves the
// camera's AF or zoom position. Whenever not dragging, the offset returns to
// zero.
void scene_af_drag(scene_t& obj, scenecamera_t& s, const rect_t& button, const rect_t& bound, u32 orientation,
                   bool clicked);
// A wheel step this frame: the focus message starts and the focus moves.
void scene_wheel_focus(scene_t& obj, scenecamera_t& s);

// The offset of the current window's AF drag.
inline f32 scene_drag_x(const scene_t& obj, const scenecamera_t& s) {
    return obj.current_pane < SCENE_NUM_PANES ? s.drag_x[obj.current_pane] : 0.0f;
}
inline f32 scene_drag_y(const scene_t& obj, const scenecamera_t& s) {
    return obj.current_pane < SCENE_NUM_PANES ? s.drag_y[obj.current_pane] : 0.0f;
}
inline bool scene_rect_has_point(const rect_t& r, ImVec2 p) {
    return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
}
inline rect_t scene_rect_moved(const rect_t& r, f32 dx, f32 dy) {
    return rect_t{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}
// A style colour as a scene colour.
inline colour_t scene_style_colour(ImGuiCol c) {
    const ImVec4& v = ImGui::GetStyle().Colors[c];
    return colour_t{v.x, v.y, v.z, v.w};
}
// A loupe tooltip: the size x size view of an image around the mouse over
// the rectangle where the image is shown, at a scale. Begin draws the
// outline of the view on the image (yellow, 3 pixels) and opens the tooltip
// for its texts; end adds the view of the texture and closes it.
struct sceneloupeview_t {
    f32 size;
    rect_t uv;
};
sceneloupeview_t scene_loupe_begin(const scenesettings_t& settings, const scenelayout_t& layout,
                                   const imageinfo_t& info, const rect_t& shown, i32 scale);
void scene_loupe_end(const scenesettings_t& settings, const sceneloupeview_t& view, gputexture_t* texture,
                     u32 orientation);
// A label one frame height high along the bottom edge of r.
void scene_bottom_label(const char* text, const rect_t& r, const colour_t& background);
// An invisible button over a screen rectangle (nothing for an empty one);
// true when clicked; busy tells that it is held or hovered. The cursor and
// the extent of the window's content are put back as they were: the button
// takes no room.
bool scene_button_over(const char* id, const rect_t& r, bool& busy);

}  // namespace zw
