// The panels' arithmetic.
#include "zw/gui/panels/pane_math.h"

#include <algorithm>
#include <cmath>

namespace zw {

namespace {

// Holds the sums behind the filmstrip, loupe and preview panels, apart from their widgets and
// drawing. The functions keep no state between calls: sizes, input and positions come in as
// arguments. For the loupe the order is loupe_zoom_input, loupe_pan, loupe_region and
// loupe_destination, each using what the one before settled. Note that loupe_region also corrects
// the caller's centre. Floating-point results that become integers go through truncate_int, so odd
// input cannot overflow.
bool went_down(const gpuinput_t& input, gpukey_t key) { return input.keys[key] && input.keys_changed[key]; }

int clamp_zoom(int v) { return std::clamp(v, LOUPE_MIN_ZOOM, LOUPE_MAX_ZOOM); }

// Truncates toward zero, saturating instead of overflowing the integer.
int truncate_int(f64 v) {
    // Only NaN differs from itself; it has to be caught here, as clamp would let it through to an
    // undefined integer conversion.
    if (!(v == v)) return 0;
    return int(std::clamp(v, -2147483648.0, 2147483647.0));
}

}  // namespace

// ---- filmstrip ----

bool filmstrip_is_vertical(f32 width, f32 height) { return height > width; }

// Divides the long side by the length of one thumbnail at the widest aspect seen. For 800 by 120
// and an aspect of 1.5, a thumbnail takes (120 - 20) * 1.5 + 10 = 160, so 5 fit. The result is at
// least 1.
int filmstrip_visible_count(f32 width, f32 height, f32 max_aspect) {
    const f32 l = std::max(width, height);
    const f32 s = std::min(width, height);
    // Not laid out yet, or squeezed in its dock: no room for a thumbnail.
    if (!(s > 20.0f)) return 1;
    const f32 divisor = (s - 20.0f) * max_aspect + 10.0f;
    if (!(divisor > 0.0f)) return 1;
    const f32 count = l / divisor;
    // Written as a negation so that NaN also ends up as 1.
    if (!(count >= 1.0f)) return 1;
    return truncate_int(count);
}

int filmstrip_scroll_maximum(int rows, int visible_count) { return std::max(0, rows - visible_count); }

// Long side over short side, so a portrait photo counts like a landscape one: 3000 by 4000 gives
// 1.33. The value can only grow, and an unknown size leaves it alone.
f32 filmstrip_update_aspect(f32 max_aspect, u32 width, u32 height) {
    if (width == 0 || height == 0) return max_aspect;
    const f32 ratio = width >= height ? f32(width) / f32(height) : f32(height) / f32(width);
    return std::max(ratio, max_aspect);
}

// The window fixes the cell's short direction and the aspect gives the other. In a vertical strip
// 150 wide, an aspect of 1.5 makes the cell 100 high, starting at pos.
filmstripcell_t filmstrip_cell(bool vertical, f32 pos, f32 window_width, f32 window_height, const Rect2& size) {
    const f32 aspect = rect2_aspect(size, GPUORIENTATION_Identity);
    filmstripcell_t out;
    out.cell = vertical ? Rect2(0.0f, pos, window_width, pos + window_width / aspect)
                        : Rect2(pos, 0.0f, pos + window_height * aspect, window_height);
    out.thumb = rect2_inflate(out.cell, -10.0f, -10.0f);
    return out;
}

// A positive wheel value moves towards row 0, and a fraction below one row is dropped. The inner
// max keeps the clamp's bounds in order when there is nothing to scroll.
int filmstrip_wheel_row(int first_row, f32 wheel, int maximum) {
    return std::clamp(first_row - truncate_int(wheel), 0, std::max(0, maximum));
}

// Returns the row to view, or -1 for no move. Steps add up: Up with PageDown and 5 visible rows
// gives +4. End wins over Home, and both win over the steps and work without a viewed row.
int filmstrip_key_target(const gpuinput_t& input, int viewed_row, int rows, int visible_count) {
    int delta = 0;
    if (went_down(input, GPUKEY_Up) || went_down(input, GPUKEY_Left)) delta -= 1;
    if (went_down(input, GPUKEY_Down) || went_down(input, GPUKEY_Right)) delta += 1;
    if (went_down(input, GPUKEY_PageUp)) delta -= visible_count;
    if (went_down(input, GPUKEY_PageDown)) delta += visible_count;
    // Must come before the clamp below, whose upper bound would otherwise be less than 0.
    if (rows <= 0) return -1;
    if (went_down(input, GPUKEY_End)) return rows - 1;
    if (went_down(input, GPUKEY_Home)) return 0;
    if (delta == 0 || viewed_row < 0) return -1;
    return std::clamp(viewed_row + delta, 0, rows - 1);
}

// ---- loupe ----

int loupe_zoom_incr(int v) { return clamp_zoom(v >= 100 ? ((v + 25) / 25) * 25 : ((v + 10) / 10) * 10); }

// Goes to the next lower multiple of 10 up to 100, and of 25 above it: 57 becomes 50, 50 becomes
// 40, 130 becomes 125 and 110 becomes 100.
int loupe_zoom_decr(int v) {
    if (v <= 100) {
        const int d = (v - 10) % 10;
        return clamp_zoom(d > 0 ? v - d : v - 10);
    }
    const int e = (v - 25) % 25;
    return clamp_zoom(e != 0 ? v - e : v - 25);
}

// The effects apply in this order: a middle press resets to 100, a right drag adds 1% per unit
// downwards, and the wheel takes off 10% per unit. A zoom of 55 with a wheel value of 1 gives
// 49.5, cut to 49.
int loupe_zoom_input(int zoom, const gpuinput_t& input) {
    f64 s = zoom;
    // The changed flag limits the reset to the frame of the press; holding the button does not
    // repeat it.
    if (input.mouse_down[GPUBUTTON_Middle] && input.mouse_changed[GPUBUTTON_Middle]) s = 100;
    if (input.mouse_down[GPUBUTTON_Right]) s = f64(truncate_int(s * (1.0 + 0.01 * input.mouse_delta.y)));
    if (input.wheel != 0.0f) s = f64(truncate_int(s * (1.0 - 0.1 * input.wheel)));
    return clamp_zoom(truncate_int(s));
}

// Turns window distance into a fraction of the enlarged photo. At 4000 wide and 0.5, a drag of 100
// to the right lowers centre.x by 100 / 2000 = 0.05, so the picture follows the mouse. The result
// is not limited here.
Vec2 loupe_pan(Vec2 centre, Vec2 mouse_delta, Vec2 photo_size, f32 magnification) {
    const f32 sx = photo_size.x * magnification;
    const f32 sy = photo_size.y * magnification;
    if (sx > 0.0f) centre.x -= mouse_delta.x / sx;
    if (sy > 0.0f) centre.y -= mouse_delta.y / sy;
    return centre;
}

// Half the window's share of the photo, h, is kept on both sides of the centre. With a window of
// 500 over a scaled photo of 2000, h is 0.125 and the centre stays within 0.125 to 0.875.
Rect2 loupe_region(Vec2& centre, Vec2 window_size, Vec2 photo_size, f32 magnification) {
    auto axis = [magnification](f32& c, f32 window, f32 photo) {
        const f32 scaled = photo * magnification;
        const f32 fraction = scaled > 0.0f ? window / scaled : 1.0f;
        const f32 h = fraction * 0.5f;
        // When the window is larger than the photo, 1 - h falls below h and the bounds swap. For a
        // share of 1.5 the centre stays within 0.25 to 0.75, which keeps the whole photo in view.
        c = fraction <= 1.0f ? std::clamp(c, h, 1.0f - h) : std::clamp(c, 1.0f - h, h);
        return h;
    };
    const f32 hx = axis(centre.x, window_size.x, photo_size.x);
    const f32 hy = axis(centre.y, window_size.y, photo_size.y);
    return Rect2(centre.x - hx, centre.y - hy, centre.x + hx, centre.y + hy);
}

// Cuts the region to the photo and finds the matching part of the window. A region from -0.5 to
// 1.0 in a window 3000 wide draws the photo's 0 to 1 at 1000 to 3000.
loupedraw_t loupe_destination(const Rect2& region, Vec2 window_size) {
    loupedraw_t out;
    out.uv = rect2_clamp(region, Rect2(1.0f, 1.0f));
    out.dst = rect2_sub_rect(Rect2(window_size.x, window_size.y), region, out.uv);
    return out;
}

// ---- preview and live view ----

Rect2 preview_photo_rect(f32 window_width, f32 window_height, const Rect2& size) {
    return rect2_fit(size, rect2_inflate(Rect2(window_width, window_height), -5.0f, -5.0f));
}

// The caller must have initialised out. An empty ISO, aperture or focal length leaves its place
// blank instead of showing a bare unit, and a photo without a name shows its computed one.
void preview_info_text(const photo_t& photo, string_t& out) {
    string_t iso, aperture, focal;
    string_init(iso);
    string_init(aperture);
    string_init(focal);
    if (!string_is_empty(photo.iso)) string_format(iso, "ISO %s", string_cstr(photo.iso));
    if (!string_is_empty(photo.aperture)) string_format(aperture, "f %s", string_cstr(photo.aperture));
    if (!string_is_empty(photo.focal_length)) string_format(focal, "%s mm", string_cstr(photo.focal_length));
    const string_t& name = string_is_empty(photo.name) ? photo.computed_name : photo.name;
    string_format(out, "%s\n%s    %s\n%s    %s\n%u x %u %s", string_cstr(name), string_cstr(photo.shutter_speed),
                  string_cstr(aperture), string_cstr(focal), string_cstr(iso), photo.width, photo.height,
                  string_cstr(codectype_to_str(photo.format)));
    string_term(focal);
    string_term(aperture);
    string_term(iso);
}

// Turns a drag in the window into a sensor offset, cut towards zero. If the axes swap and the
// photo is drawn 400 by 600, a sensor 6000 wide spans the 600, so a mapped x of 30 becomes 300.
sensoroffset_t pane_drag_to_sensor(Vec2 offset, gpuorientation_t t, const Rect2& drawn, f32 sensor_width,
                                   f32 sensor_height) {
    // Turned before scaling, because the two scales below belong to the sensor's axes and not the
    // window's.
    const Vec2 v = gpuorientation_map_vector(offset, t);
    const bool swaps = gpuorientation_swaps_axes(t);
    const f64 across = swaps ? drawn.height() : drawn.width();
    const f64 down = swaps ? drawn.width() : drawn.height();
    // An empty drawing has no scale: nothing moves.
    const f64 sx = across > 0.0 ? f64(sensor_width) / across : 0.0;
    const f64 sy = down > 0.0 ? f64(sensor_height) / down : 0.0;
    return sensoroffset_t{truncate_int(f64(v.x) * sx), truncate_int(f64(v.y) * sy)};
}

}  // namespace zw
