// Histograms: one shared block of four 256-bin tables (luminance, red,
// green, blue), each with its largest bin.
#pragma once

#include "zw/core/types.h"
#include "zw/image/bitmap.h"

namespace zw {

constexpr u32 HISTOGRAM_Luminance = 0;
constexpr u32 HISTOGRAM_Red = 1;
constexpr u32 HISTOGRAM_Green = 2;
constexpr u32 HISTOGRAM_Blue = 3;
constexpr u32 HISTOGRAM_NUM_TABLES = 4;

struct histtable_t {
    f32 max;  // largest bin, 0 for an empty table
    f32 bins[256];
};

// A core allocation (tag "hst") whose reference count all handles share.
struct histblock_t {
    histtable_t tables[HISTOGRAM_NUM_TABLES];
};

struct histogram_t {
    histblock_t* block;  // null: no data
    u64 source_ns;       // modification time in nanoseconds of the file its image came from (0: none)
    u64 source_bytes;    // that file's size
};

void histogram_init(histogram_t& h);
void histogram_term(histogram_t& h);
void histogram_clear(histogram_t& h);
bool histogram_is_valid(const histogram_t& h);
// Shares src's block; a handle assigned to itself keeps its block.
void histogram_assign(histogram_t& dst, const histogram_t& src);
const histblock_t& histogram_bins(const histogram_t& h);
// Drops the old block and fills a new one through the thread's blitter.
bool histogram_compute(histogram_t& h, const bitmap_t& bitmap);
// The handle's block, allocated when it has none.
bool histogram_lock(histogram_t& h, histblock_t*& block);
inline void histogram_unlock(histogram_t&) {}

}  // namespace zw
