// Bitmaps: one tightly packed pixel buffer plus the info that says how to
// read it; pixel formats, float colours and the pipeline's luminance formula.
#pragma once

#include "zw/core/buffer.h"
#include "zw/core/types.h"
#include "zw/image/geometry.h"
#include "zw/image/image_ag.h"

namespace zw {

// Largest bitmap in pixels (16384 x 16384; 1 GiB as RGBA).
constexpr u64 BITMAP_MAX_PIXELS = u64(1) << 28;

u32 pixelformat_bytes_per_pixel(u32 format);

// The one luminance formula of the pipeline; its weights sum to 7/8, so
// white gives 223.
inline u32 luminance(u32 r, u32 g, u32 b) { return (2u * r + 4u * g + b) >> 3; }

struct imageinfo_t {
    u32 width;
    u32 height;
    u32 format;       // pixelformat
    u32 orientation;  // orientation; takes no part in validity
};

void imageinfo_init(imageinfo_t& info);
void imageinfo_clear(imageinfo_t& info);
inline void imageinfo_term(imageinfo_t&) {}
void imageinfo_set(imageinfo_t& info, u32 width, u32 height, u32 format, u32 orientation);
void imageinfo_copy(imageinfo_t& dst, const imageinfo_t& src);
inline u32 imageinfo_width(const imageinfo_t& info) { return info.width; }
inline u32 imageinfo_height(const imageinfo_t& info) { return info.height; }
inline u32 imageinfo_format(const imageinfo_t& info) { return info.format; }
inline u32 imageinfo_orientation(const imageinfo_t& info) { return info.orientation; }
bool imageinfo_is_valid(const imageinfo_t& info);
bool imageinfo_eq(const imageinfo_t& a, const imageinfo_t& b);
bool imageinfo_ne(const imageinfo_t& a, const imageinfo_t& b);
// width x height x bytes per pixel, in 64 bits.
u64 imageinfo_num_bytes(const imageinfo_t& info);

struct bitmap_t {
    buffer_t pixels;  // rows top to bottom, no padding, tag "pix"
    imageinfo_t info;
};

void bitmap_init(bitmap_t& bitmap);
void bitmap_term(bitmap_t& bitmap);
void bitmap_clear(bitmap_t& bitmap);
// Reserves the pixel capacity and sets the info; the byte count changes only
// at bitmap_unlock. False, with the info unchanged, for a zero side, an
// unknown format or more than BITMAP_MAX_PIXELS pixels.
bool bitmap_alloc(bitmap_t& bitmap, u32 width, u32 height, u32 format, u32 orientation);
// The same for a caller that writes every pixel before any is read (a decoder,
// a whole-bitmap blit): new pixel memory is not zero-filled first.
bool bitmap_alloc_uninit(bitmap_t& bitmap, u32 width, u32 height, u32 format, u32 orientation);
// Makes the pixels writable and points at the rectangle's top-left pixel (the
// first pixel without one). The rectangle must lie inside the bitmap.
bool bitmap_lock(bitmap_t& bitmap, const rect_t* rect, u32& stride, u8*& pixels);
// Sets the byte count to the full image; called after every write.
void bitmap_unlock(bitmap_t& bitmap);
// Null without storage or for a rectangle outside the bitmap.
const u8* bitmap_pixels(const bitmap_t& bitmap, const rect_t* rect);
u32 bitmap_stride(const bitmap_t& bitmap);
inline u64 bitmap_num_bytes(const bitmap_t& bitmap) { return buffer_num_bytes(bitmap.pixels); }
inline const imageinfo_t& bitmap_info(const bitmap_t& bitmap) { return bitmap.info; }
bool bitmap_is_valid(const bitmap_t& bitmap);
// Shares the pixel block; the first write of either copy unshares it.
bool bitmap_copy(bitmap_t& dst, const bitmap_t& src);

struct colour_t {
    f32 r;
    f32 g;
    f32 b;
    f32 a;
};

void colour_init(colour_t& c);
inline void colour_term(colour_t&) {}
colour_t colour_make(f32 r, f32 g, f32 b, f32 a);
void colour_set(colour_t& c, f32 r, f32 g, f32 b, f32 a);
void colour_assign(colour_t& dst, const colour_t& src);
inline f32 colour_r(const colour_t& c) { return c.r; }
inline f32 colour_g(const colour_t& c) { return c.g; }
inline f32 colour_b(const colour_t& c) { return c.b; }
inline f32 colour_a(const colour_t& c) { return c.a; }
bool colour_eq(const colour_t& a, const colour_t& b);
bool colour_ne(const colour_t& a, const colour_t& b);
void colour_from_pixel(colour_t& c, u32 format, const u8* pixel);
// The pixel's bytes in memory order, packed little-endian: ABGR_8888 reads as
// 0xRRGGBBAA. Components are saturated to 0..255, NaN giving 0.
u32 colour_to_pixel(const colour_t& c, u32 format);

}  // namespace zw
