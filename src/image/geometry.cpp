// Orientation algebra, points and rectangles.
#include "zw/image/geometry.h"

#include "zw/core/debug.h"
#include "zw/core/thread.h"

namespace zw {

namespace {

// Does arithmetic on orientations held as small integers, and on float points and rectangles. In
// an orientation the bit of value 4 marks mirroring and the low two bits count quarter turns
// modulo 4. None, and values from Unknown up, are caught by is_none before the turning, flipping
// and composing arithmetic. Rectangles store four edges, with y growing downwards.
bool is_none(u32 o) { return o == ORIENTATION_None || o >= ORIENTATION_Unknown; }

}  // namespace

u32 orientation_rotate(u32 o) {
    if (is_none(o)) return ORIENTATION_Rotate90;
    return (o & 4u) | ((o - 1u) & 3u);
}

u32 orientation_rotate_back(u32 o) {
    if (is_none(o)) return ORIENTATION_Rotate270;
    return (o & 4u) | ((o + 1u) & 3u);
}

u32 orientation_flip_x(u32 o) {
    if (is_none(o)) return ORIENTATION_FlipX;
    // Mirroring reverses the sense of turns, hence the subtraction: 1 becomes 5, and flipping 5
    // gives 1 again.
    return ((o & 4u) | ((2u - o) & 3u)) ^ 4u;
}

u32 orientation_compose(u32 a, u32 b) {
    if (is_none(a)) return is_none(b) ? ORIENTATION_None : b;
    if (is_none(b)) return a;
    // a is applied first. A mirroring b reverses a's turns, so they are subtracted, and order
    // matters: 5 then 6 gives 1, but 6 then 5 gives 3.
    if (b & 4u) return ((a ^ b) & 4u) | ((b - a) & 3u);
    return ((a ^ b) & 4u) | ((b + a) & 3u);
}

bool orientation_swaps_axes(u32 o) {
    if (o < ORIENTATION_Unknown) return (o & 1u) != 0;
    zw_ASSERT(false);
    return false;
}

void vec2_init(vec2_t& v) { v = vec2_t{0.0f, 0.0f}; }
void vec2_clear(vec2_t& v) { v = vec2_t{0.0f, 0.0f}; }
vec2_t vec2_make(f32 x, f32 y) { return vec2_t{x, y}; }
void vec2_set(vec2_t& v, f32 x, f32 y) { v = vec2_t{x, y}; }
void vec2_copy(vec2_t& dst, const vec2_t& src) { dst = src; }
bool vec2_eq(const vec2_t& a, const vec2_t& b) { return float_eq(a.x, b.x) && float_eq(a.y, b.y); }
bool vec2_ne(const vec2_t& a, const vec2_t& b) { return !vec2_eq(a, b); }

void rect_init(rect_t& r) { r = rect_t{0.0f, 0.0f, 0.0f, 0.0f}; }
void rect_clear(rect_t& r) { r = rect_t{0.0f, 0.0f, 0.0f, 0.0f}; }
rect_t rect_make(f32 left, f32 top, f32 right, f32 bottom) { return rect_t{left, top, right, bottom}; }
void rect_set(rect_t& r, f32 left, f32 top, f32 right, f32 bottom) { r = rect_t{left, top, right, bottom}; }
void rect_copy(rect_t& dst, const rect_t& src) { dst = src; }
void rect_set_size(rect_t& r, f32 width, f32 height) { r = rect_t{0.0f, 0.0f, width, height}; }

// The point x, y is where the named edge goes, or the centre if neither edge is named; Left and
// Top win over their opposites. With x 100 and width 40, left to right is 100 to 140 for Left, 60
// to 100 for Right and 80 to 120 for centre.
void rect_set_aligned(rect_t& r, u32 alignment, f32 x, f32 y, f32 width, f32 height) {
    f32 left;
    if (alignment & ALIGNMENT_Left) {
        left = x;
    } else if (alignment & ALIGNMENT_Right) {
        left = x - width;
    } else {
        left = x - width / 2.0f;
    }
    f32 top;
    if (alignment & ALIGNMENT_Top) {
        top = y;
    } else if (alignment & ALIGNMENT_Bottom) {
        top = y - height;
    } else {
        top = y - height / 2.0f;
    }
    r = rect_t{left, top, left + width, top + height};
}

vec2_t rect_top_left(const rect_t& r) { return vec2_t{r.left, r.top}; }
vec2_t rect_bottom_right(const rect_t& r) { return vec2_t{r.right, r.bottom}; }

bool rect_is_valid(const rect_t& r) { return r.right >= r.left && r.bottom >= r.top; }
// A rectangle of zero width is both valid and empty. With a NaN edge, emptiness and having an area
// can both be false.
bool rect_is_empty(const rect_t& r) { return r.left >= r.right || r.top >= r.bottom; }
bool rect_has_area(const rect_t& r) { return r.right > r.left && r.bottom > r.top; }

bool rect_contains(const rect_t& outer, const rect_t& inner) {
    return inner.left >= outer.left && inner.top >= outer.top && outer.right >= inner.right &&
           outer.bottom >= inner.bottom;
}

bool rect_contains_point(const rect_t& r, const vec2_t& p) {
    // Edges count as inside, so a point on the border of two touching rectangles is in both.
    return r.left <= p.x && p.x <= r.right && r.top <= p.y && p.y <= r.bottom;
}

bool rect_eq(const rect_t& a, const rect_t& b) {
    return float_eq(a.left, b.left) && float_eq(a.top, b.top) && float_eq(a.right, b.right) &&
           float_eq(a.bottom, b.bottom);
}
bool rect_ne(const rect_t& a, const rect_t& b) { return !rect_eq(a, b); }

}  // namespace zw
