// The arithmetic of the photo and live-view panels, apart from their windows:
// the filmstrip's layout, scrolling and keys, the loupe's magnification
// steps, input and visible region, the preview's photo rectangle and
// information text, and the conversion of a drag on screen into a camera
// displacement in sensor pixels.
#pragma once

#include "zw/gui/gpu/geometry.h"
#include "zw/gui/gpu/window.h"
#include "zw/camera/photo.h"
#include "zw/core/string.h"

namespace zw {

// ---- filmstrip ----

// Vertical when taller than wide; a square panel is horizontal.
bool filmstrip_is_vertical(f32 width, f32 height);
// The estimated number of thumbnails along the strip: the long side over a
// thumbnail of the widest seen aspect plus its gap. At least 1, also while
// the panel is too narrow to hold one (a short side of 20 pixels or less
// leaves no room beside the gaps).
int filmstrip_visible_count(f32 width, f32 height, f32 max_aspect);
// The scroll bars' maximum: rows beyond the visible ones, at least 0.
int filmstrip_scroll_maximum(int rows, int visible_count);
// The widest aspect after one photo's size; sizes with a zero side do not count.
f32 filmstrip_update_aspect(f32 max_aspect, u32 width, u32 height);
// The cell of a photo of that (oriented) size at pos along the strip, and
// its thumbnail rectangle inset 10 pixels on every side.
struct filmstripcell_t {
    Rect2 cell;
    Rect2 thumb;
};
filmstripcell_t filmstrip_cell(bool vertical, f32 pos, f32 window_width, f32 window_height, const Rect2& size);
// The first row after the frame's wheel (a positive value scrolls toward the
// first photo), within 0..maximum.
int filmstrip_wheel_row(int first_row, f32 wheel, int maximum);
// The row the keys that went down this frame move to, -1 for none. viewed_row
// is the viewed photo's row, -1 when it is not in the list: only End and Home
// work then.
int filmstrip_key_target(const gpuinput_t& input, int viewed_row, int rows, int visible_count);

// ---- loupe ----

constexpr int LOUPE_MIN_ZOOM = 20;
constexpr int LOUPE_MAX_ZOOM = 400;

// The next multiple of 25 (from 100 %) or 10 (below) above v, within range.
int loupe_zoom_incr(int v);
// The previous multiple of 10 (up to 100 %) or 25 (above) below v, within range.
int loupe_zoom_decr(int v);
// The magnification after the frame's input: a middle click resets to 100,
// a right-button drag scales by the vertical movement, the wheel by 10 %
// a step (a positive value zooms out); within range.
int loupe_zoom_input(int zoom, const gpuinput_t& input);
// The centre after a left-button pan by the mouse movement: the photo
// follows the mouse pixel for pixel. photo_size is the oriented photo size.
Vec2 loupe_pan(Vec2 centre, Vec2 mouse_delta, Vec2 photo_size, f32 magnification);
// Clamps the centre (normalised in the oriented photo) so the region never
// leaves a photo larger than the panel and the photo never leaves a panel
// larger than it, and returns the visible region around it.
Rect2 loupe_region(Vec2& centre, Vec2 window_size, Vec2 photo_size, f32 magnification);

// Where the photo is drawn for a region: the part of the photo inside it
// (UV) and that part's place in the window.
struct loupedraw_t {
    Rect2 uv;
    Rect2 dst;
};
loupedraw_t loupe_destination(const Rect2& region, Vec2 window_size);

// ---- preview and live view ----

// The photo's rectangle in a window: fitted and centred inside a 5-pixel
// margin. size is the (oriented) photo size.
Rect2 preview_photo_rect(f32 window_width, f32 window_height, const Rect2& size);
// The information box text: name (or computed name), shutter speed and
// aperture, focal length and ISO, size and format.
void preview_info_text(const photo_t& photo, string_t& out);

// A camera displacement in whole sensor pixels.
struct sensoroffset_t {
    int x;
    int y;
};
// A drag by offset window pixels over an image of the sensor drawn in drawn
// under t, as a displacement in sensor pixels, truncated toward zero.
sensoroffset_t pane_drag_to_sensor(Vec2 offset, gpuorientation_t t, const Rect2& drawn, f32 sensor_width,
                                   f32 sensor_height);

}  // namespace zw
