// CPU back end: nearest-neighbour copies with pixel-format conversion, and
// histograms counted in integers.
#include <cstring>
#include <vector>

#include "zw/core/debug.h"
#include "zw/image/blitter.h"

namespace zw {

// Copies rectangles between bitmaps by nearest sampling and counts colour histograms. A blit picks
// a loop compiled for its pair of formats, locks both pixel areas, works out the source column and
// row of each destination pixel up front, and passes all of it to that loop in one plan. The
// histogram counts into a per-thread integer table before writing floats to the locked block.
// ABGR_8888 is refused by both.
void cpublitter_init(cpublitter_t& b) { b.unused = 0; }
void cpublitter_term(cpublitter_t&) {}

namespace {

// The pattern for the converters below: sb and db are the bytes per source and destination pixel,
// and px converts one pixel. run takes its steps from sb and db, so they must match what px reads
// and writes.
struct copy3 {
    static constexpr u32 sb = 3, db = 3;
    static void px(const u8* s, u8* d) { d[0] = s[0], d[1] = s[1], d[2] = s[2]; }
};
struct rgb_to_rgba {
    static constexpr u32 sb = 3, db = 4;
    // The source has no alpha, so the pixel is made opaque.
    static void px(const u8* s, u8* d) { d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255; }
};
struct rgb_to_l {
    static constexpr u32 sb = 3, db = 1;
    static void px(const u8* s, u8* d) { d[0] = u8(luminance(s[0], s[1], s[2])); }
};
struct rgba_to_rgb {
    static constexpr u32 sb = 4, db = 3;
    // Alpha is dropped without blending, so a transparent pixel keeps its stored colour.
    static void px(const u8* s, u8* d) { d[0] = s[0], d[1] = s[1], d[2] = s[2]; }
};
struct copy4 {
    static constexpr u32 sb = 4, db = 4;
    static void px(const u8* s, u8* d) { std::memcpy(d, s, 4); }
};
struct rgba_to_l {
    static constexpr u32 sb = 4, db = 1;
    static void px(const u8* s, u8* d) { d[0] = u8(luminance(s[0], s[1], s[2])); }
};
struct l_to_rgb {
    static constexpr u32 sb = 1, db = 3;
    static void px(const u8* s, u8* d) { d[0] = d[1] = d[2] = s[0]; }
};
struct l_to_rgba {
    static constexpr u32 sb = 1, db = 4;
    static void px(const u8* s, u8* d) { d[0] = d[1] = d[2] = s[0], d[3] = 255; }
};
struct copy1 {
    static constexpr u32 sb = 1, db = 1;
    static void px(const u8* s, u8* d) { d[0] = s[0]; }
};

// Borrows everything it points to: cols and rows belong to vectors in cpublitter_blit and must
// outlive the run. The pixel pointers already stand at the top-left of their rectangles, so the
// indices count from there and not from the bitmap's corner.
struct plan_t {
    const u8* src;
    u32 src_stride;
    u8* dst;
    u32 dst_stride;
    u32 width;  // destination pixels
    u32 height;
    const u32* cols;  // source column of each destination column
    const u32* rows;  // source row of each destination row
    bool same_width;
};

template <typename C>
void run(const plan_t& p) {
    for (u32 i = 0; i < p.height; ++i) {
        // Rows go through the table even when the widths match, since the height may still be
        // scaled. The product is widened to 64 bits because row times stride can pass 32.
        const u8* s = p.src + u64(p.rows[i]) * p.src_stride;
        u8* d = p.dst + u64(i) * p.dst_stride;
        if (p.same_width) {
            // one source pixel per destination pixel: a straight loop the compiler can vectorise
            for (u32 j = 0; j < p.width; ++j) C::px(s + u64(j) * C::sb, d + u64(j) * C::db);
        } else {
            for (u32 j = 0; j < p.width; ++j) C::px(s + u64(p.cols[j]) * C::sb, d + u64(j) * C::db);
        }
    }
}

using runner_fn = void (*)(const plan_t&);

// Indexed by source and destination format (RGB_888, RGBA_8888, ABGR_8888, L_8).
runner_fn runner_for(u32 src, u32 dst) {
    // The order has to follow the numeric values of the pixel formats; renumbering them would pick
    // a converter with the wrong pixel sizes. A null entry means the pair is unsupported.
    static constexpr runner_fn table[4][4] = {
        {run<copy3>, run<rgb_to_rgba>, nullptr, run<rgb_to_l>},
        {run<rgba_to_rgb>, run<copy4>, nullptr, run<rgba_to_l>},
        {nullptr, nullptr, nullptr, nullptr},
        {run<l_to_rgb>, run<l_to_rgba>, nullptr, run<copy1>},
    };
    if (src >= 4 || dst >= 4) return nullptr;
    return table[src][dst];
}

// trunc(k x scale), kept inside 0..count-1.
void sample_positions(std::vector<u32>& out, u32 n, f32 scale, u32 count) {
    out.resize(n);
    for (u32 k = 0; k < n; ++k) {
        // Shrinking 100 columns to 40 gives scale 2.5 and sources 0, 2, 5, 7; enlarging 2 to 4
        // gives scale 0.5 and 0, 0, 1, 1.
        const f32 at = f32(k) * scale;
        u32 v = at > 0.0f ? u32(at) : 0u;
        // Rounding may land on count, one past the end. The count must not be 0, or count - 1
        // would wrap; pixelspan_of refuses empty spans.
        out[k] = v < count ? v : count - 1;
    }
}

}  // namespace

bool cpublitter_blit(const bitmap_t& src, bitmap_t& dst, u32 filter, const rect_t& src_rect, const rect_t& dst_rect) {
    zw_ASSERT(filter == FILTERMODE_Nearest);
    if (filter != FILTERMODE_Nearest) return false;
    // Looked up before locking, so an unsupported pair returns with nothing to unlock.
    const runner_fn runner = runner_for(src.info.format, dst.info.format);
    if (!runner) return false;
    blitspans_t spans;
    if (!blitspans_lock(src, dst, src_rect, dst_rect, spans)) return false;
    const pixelspan_t& s = spans.src;
    const pixelspan_t& d = spans.dst;

    // Taken from the float rectangles, whose fractions the whole-pixel spans have lost.
    const f32 sx = rect_width(src_rect) / rect_width(dst_rect);
    const f32 sy = rect_height(src_rect) / rect_height(dst_rect);
    std::vector<u32> cols, rows;
    sample_positions(cols, d.width, sx, s.width);
    sample_positions(rows, d.height, sy, s.height);
    // The straight loop needs both equal spans and a scale of exactly 1: widths 10.5 and 10.2 both
    // truncate to 10 pixels, yet their scale is about 1.03.
    const plan_t plan{spans.src_pixels,
                      bitmap_stride(src),
                      spans.dst_pixels,
                      spans.dst_stride,
                      d.width,
                      d.height,
                      cols.data(),
                      rows.data(),
                      s.width == d.width && sx == 1.0f};
    runner(plan);
    bitmap_unlock(dst);
    return true;
}

bool cpublitter_histogram(const bitmap_t& bitmap, histogram_t& hist) {
    const u32 format = bitmap.info.format;
    // Checked first, so a refused format leaves the handle without a block.
    if (format != PIXELFORMAT_RGB_888 && format != PIXELFORMAT_RGBA_8888 && format != PIXELFORMAT_L_8) return false;
    const u8* pixels = bitmap_pixels(bitmap, nullptr);
    if (!pixels || !imageinfo_is_valid(bitmap.info)) return false;
    histblock_t* block = nullptr;
    // Locked after the last check that can fail, so each path from here reaches the unlock.
    if (!histogram_lock(hist, block)) return false;

    // Integer counts: an f32 bin stops growing at 2^24.
    static thread_local u32 counts[HISTOGRAM_NUM_TABLES][256];
    // The table outlives the call on its thread and would otherwise still hold the previous
    // image's counts.
    std::memset(counts, 0, sizeof(counts));
    const u32 width = bitmap.info.width;
    const u32 height = bitmap.info.height;
    const u64 stride = bitmap_stride(bitmap);
    if (format == PIXELFORMAT_L_8) {
        for (u32 y = 0; y < height; ++y) {
            const u8* row = pixels + y * stride;
            for (u32 x = 0; x < width; ++x) ++counts[0][row[x]];
        }
        // A grey pixel has equal red, green and blue, so one count serves for each table.
        for (u32 t = 1; t < HISTOGRAM_NUM_TABLES; ++t) std::memcpy(counts[t], counts[0], sizeof(counts[0]));
    } else {
        const u32 bpp = pixelformat_bytes_per_pixel(format);
        for (u32 y = 0; y < height; ++y) {
            const u8* p = pixels + y * stride;
            for (u32 x = 0; x < width; ++x, p += bpp) {
                // Both formats that get here store red, green and blue in the first three bytes;
                // the step of bpp skips alpha.
                const u32 r = p[0], g = p[1], b = p[2];
                ++counts[HISTOGRAM_Luminance][luminance(r, g, b)];
                ++counts[HISTOGRAM_Red][r];
                ++counts[HISTOGRAM_Green][g];
                ++counts[HISTOGRAM_Blue][b];
            }
        }
    }
    for (u32 t = 0; t < HISTOGRAM_NUM_TABLES; ++t) {
        histtable_t& table = block->tables[t];
        u32 max = 0;
        for (u32 i = 0; i < 256; ++i) {
            table.bins[i] = f32(counts[t][i]);
            if (counts[t][i] > max) max = counts[t][i];
        }
        // Converted the same way as the bins, so it equals the largest bin even where f32 rounds
        // the count.
        table.max = f32(max);
    }
    histogram_unlock(hist);
    return true;
}

}  // namespace zw
