// Photo orientation with its algebra, points and float rectangles.
#pragma once

#include "zw/core/types.h"
#include "zw/image/image_ag.h"

namespace zw {

// Orientations: bit 2 marks the mirrored ones, the low two bits count quarter
// turns; None and Unknown are alike as input, and no result is Unknown.
u32 orientation_rotate(u32 o);
u32 orientation_rotate_back(u32 o);
u32 orientation_flip_x(u32 o);
u32 orientation_compose(u32 a, u32 b);
bool orientation_swaps_axes(u32 o);

struct vec2_t {
    f32 x;
    f32 y;
};

void vec2_init(vec2_t& v);
void vec2_clear(vec2_t& v);
inline void vec2_term(vec2_t&) {}
vec2_t vec2_make(f32 x, f32 y);
void vec2_set(vec2_t& v, f32 x, f32 y);
void vec2_copy(vec2_t& dst, const vec2_t& src);
inline f32 vec2_x(const vec2_t& v) { return v.x; }
inline f32 vec2_y(const vec2_t& v) { return v.y; }
bool vec2_eq(const vec2_t& a, const vec2_t& b);
bool vec2_ne(const vec2_t& a, const vec2_t& b);

// Spans left..right and top..bottom.
struct rect_t {
    f32 left;
    f32 top;
    f32 right;
    f32 bottom;
};

void rect_init(rect_t& r);
void rect_clear(rect_t& r);
inline void rect_term(rect_t&) {}
rect_t rect_make(f32 left, f32 top, f32 right, f32 bottom);
// A rectangle from its top-left corner and its size.
#define zw_RECT_MAKE(x, y, w, h) ::zw::rect_make((x), (y), (x) + (w), (y) + (h))
void rect_set(rect_t& r, f32 left, f32 top, f32 right, f32 bottom);
void rect_copy(rect_t& dst, const rect_t& src);
// (0, 0, width, height).
void rect_set_size(rect_t& r, f32 width, f32 height);
// A width x height rectangle anchored at (x, y): Left before Right, Top before
// Bottom; neither flag of an axis centres on it.
void rect_set_aligned(rect_t& r, u32 alignment, f32 x, f32 y, f32 width, f32 height);

inline f32 rect_left(const rect_t& r) { return r.left; }
inline f32 rect_top(const rect_t& r) { return r.top; }
inline f32 rect_right(const rect_t& r) { return r.right; }
inline f32 rect_bottom(const rect_t& r) { return r.bottom; }
inline f32 rect_width(const rect_t& r) { return r.right - r.left; }
inline f32 rect_height(const rect_t& r) { return r.bottom - r.top; }
vec2_t rect_top_left(const rect_t& r);
vec2_t rect_bottom_right(const rect_t& r);

bool rect_is_valid(const rect_t& r);
bool rect_is_empty(const rect_t& r);
bool rect_has_area(const rect_t& r);
// Touching edges count as inside; a NaN edge is never inside.
bool rect_contains(const rect_t& outer, const rect_t& inner);
bool rect_contains_point(const rect_t& r, const vec2_t& p);
bool rect_eq(const rect_t& a, const rect_t& b);
bool rect_ne(const rect_t& a, const rect_t& b);

}  // namespace zw
