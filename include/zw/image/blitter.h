// The blitter: every resize and pixel-format conversion. Same-format blits
// are filtered by OpenCV; other pairings, and whatever OpenCV refuses, fall
// to a nearest-neighbour CPU copy with conversion. One blitter per thread.
#pragma once

#include "zw/core/types.h"
#include "zw/image/bitmap.h"
#include "zw/image/histogram.h"

namespace zw {

struct blitterimpl_t;

struct blitter_t {
    blitterimpl_t* impl;  // the calling thread's blitter, or null
};

void blitter_acquire(blitter_t& h);
void blitter_release(blitter_t& h);
// Copies the source rectangle into the destination rectangle, scaling to fit
// exactly. No rectangle means the whole bitmap; a given one must lie inside its
// bitmap and have an area. The destination must be allocated.
bool blitter_blit(blitter_t& h, const bitmap_t& src, bitmap_t& dst, u32 filter, const rect_t* src_rect,
                  const rect_t* dst_rect);
bool blitter_histogram(blitter_t& h, const bitmap_t& bitmap, histogram_t& hist);

// The back ends have no state.
struct cpublitter_t {
    u8 unused;
};
struct ocvblitter_t {
    u8 unused;
};

void cpublitter_init(cpublitter_t& b);
void cpublitter_term(cpublitter_t& b);
void ocvblitter_init(ocvblitter_t& b);
void ocvblitter_term(ocvblitter_t& b);

// Same formats only; false when OpenCV cannot do the job.
bool ocvblitter_blit(const bitmap_t& src, bitmap_t& dst, u32 filter, const rect_t& src_rect, const rect_t& dst_rect);
// Nearest only; converts between RGB_888, RGBA_8888 and L_8.
bool cpublitter_blit(const bitmap_t& src, bitmap_t& dst, u32 filter, const rect_t& src_rect, const rect_t& dst_rect);
bool cpublitter_histogram(const bitmap_t& bitmap, histogram_t& hist);

// The pixel span of a rectangle inside its bitmap: top-left truncated, sides
// truncated and kept inside the bitmap. False when a side is empty.
struct pixelspan_t {
    u32 x;
    u32 y;
    u32 width;
    u32 height;
};
bool pixelspan_of(const imageinfo_t& info, const rect_t& rect, pixelspan_t& span);

// Both sides of a blit: their pixel spans, the source's first pixel and the
// destination locked for writing at its first pixel. False, with nothing
// locked, when a span is empty or either bitmap has no pixels there; after a
// true, bitmap_unlock(dst) ends the blit.
struct blitspans_t {
    pixelspan_t src;
    pixelspan_t dst;
    const u8* src_pixels;
    u8* dst_pixels;
    u32 dst_stride;
};
bool blitspans_lock(const bitmap_t& src, bitmap_t& dst, const rect_t& src_rect, const rect_t& dst_rect,
                    blitspans_t& spans);

}  // namespace zw
