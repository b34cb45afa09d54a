// Blitter: OpenCV-filtered same-format blits, CPU conversions, rectangles.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "zw/image/blitter.h"

using namespace zw;

namespace {

// These tests check scaling and format conversion between bitmaps. The fixture acquires a blitter
// for the test's thread and releases it afterwards; make fills the source and destination, and the
// result is compared with OpenCV's own resize or with values worked out by hand. Blits within one
// format follow the chosen filter, while conversions take the nearest pixel. A refused blit must
// leave the destination's bytes alone, and the last test checks that threads do not share a
// blitter.
class Blitter : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        blitter_acquire(blitter);
        // A fatal failure here makes gtest skip the test body, so no test runs with a null impl.
        ASSERT_NE(blitter.impl, nullptr);
    }
    void TearDown() override {
        blitter_release(blitter);
        CoreTest::TearDown();
    }
    blitter_t blitter;
};

// A bitmap filled by fn(x, y, channel).
template <typename Fn>
void make(bitmap_t& bm, u32 w, u32 h, u32 format, Fn fn) {
    // Initialises the bitmap itself, so callers pass a fresh one and end it with bitmap_term. The
    // ASSERT macros need a function that returns void.
    bitmap_init(bm);
    ASSERT_TRUE(bitmap_alloc(bm, w, h, format, ORIENTATION_None));
    u32 stride = 0;
    u8* p = nullptr;
    ASSERT_TRUE(bitmap_lock(bm, nullptr, stride, p));
    const u32 bpp = pixelformat_bytes_per_pixel(format);
    // Rows are stepped by the stride the lock gave and pixels by their size. In an RGB bitmap 64
    // wide with a stride of 192, channel 1 of pixel (2, 1) lies at 192 + 6 + 1 = 199.
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x)
            for (u32 c = 0; c < bpp; ++c) p[y * stride + x * bpp + c] = u8(fn(x, y, c));
    bitmap_unlock(bm);
}

// Differs by column, row and channel, so swapped axes or channels show up. The masked product
// keeps it from being an even ramp, and sums past 255 wrap. For (2, 3, 1) it is 14 + 39 + 50 + 6 =
// 109.
u8 pattern(u32 x, u32 y, u32 c) { return u8(x * 7 + y * 13 + c * 50 + ((x * y) & 31)); }

// Copies the bytes out, so the snapshot stays as it was when a later blit writes to the bitmap.
// The length is the count set by the last unlock.
std::vector<u8> bytes_of(const bitmap_t& bm) {
    const u8* p = bitmap_pixels(bm, nullptr);
    return std::vector<u8>(p, p + bitmap_num_bytes(bm));
}

}  // namespace

TEST_F(Blitter, SameFormatIsFilteredLikeOpenCV) {
    bitmap_t src, dst;
    make(src, 64, 48, PIXELFORMAT_RGB_888, pattern);
    make(dst, 32, 24, PIXELFORMAT_RGB_888, [](u32, u32, u32) { return 0; });
    const struct {
        u32 filter;
        int interpolation;
    } cases[] = {{FILTERMODE_Bilinear, cv::INTER_LINEAR},
                 {FILTERMODE_Lanczos, cv::INTER_LANCZOS4},
                 {FILTERMODE_Adaptive, cv::INTER_AREA},
                 {FILTERMODE_Nearest, cv::INTER_NEAREST}};
    for (auto& c : cases) {
        SCOPED_TRACE(string_cstr(filtermode_to_str(c.filter)));
        ASSERT_TRUE(blitter_blit(blitter, src, dst, c.filter, nullptr, nullptr));
        // The Mat borrows the source's pixels without copying and assumes packed rows, here 64 * 3
        // = 192 bytes. The const_cast is there for the constructor, as resize only reads its
        // input.
        cv::Mat in(48, 64, CV_8UC3, const_cast<u8*>(bitmap_pixels(src, nullptr)));
        cv::Mat expected;
        cv::resize(in, expected, cv::Size(32, 24), 0, 0, c.interpolation);
        // Compared byte for byte, with no tolerance: the blitter must use the very interpolation
        // named in the case.
        EXPECT_EQ(0, std::memcmp(expected.data, bitmap_pixels(dst, nullptr), 32 * 24 * 3));
    }
    bitmap_term(src);
    bitmap_term(dst);
}

TEST_F(Blitter, ConversionsAreNearestNeighbourWithTheLuminanceFormula) {
    bitmap_t src, dst;
    make(src, 64, 48, PIXELFORMAT_RGB_888, pattern);
    make(dst, 32, 24, PIXELFORMAT_L_8, [](u32, u32, u32) { return 0; });
    // Bilinear is asked for, yet the formats differ, so the result must still be single source
    // pixels. At exactly half size, destination (5, 3) takes source (10, 6).
    ASSERT_TRUE(blitter_blit(blitter, src, dst, FILTERMODE_Bilinear, nullptr, nullptr));
    const u8* out = bitmap_pixels(dst, nullptr);
    for (u32 y = 0; y < 24; ++y)
        for (u32 x = 0; x < 32; ++x)
            ASSERT_EQ(out[y * 32 + x],
                      luminance(pattern(2 * x, 2 * y, 0), pattern(2 * x, 2 * y, 1), pattern(2 * x, 2 * y, 2)))
                << x << "," << y;
    bitmap_term(src);
    bitmap_term(dst);
}

TEST_F(Blitter, FormatPairings) {
    // one pixel of red 200, green 100, blue 50 (alpha 7) in each format
    const u8 px[4][4] = {{200, 100, 50}, {200, 100, 50, 7}, {7, 50, 100, 200}, {u8(luminance(200, 100, 50))}};
    const u8 grey = u8(luminance(200, 100, 50));
    // expected destination pixel per source and destination format; empty: refused
    const std::vector<u8> expected[4][4] = {
        {{200, 100, 50}, {200, 100, 50, 255}, {}, {grey}},
        {{200, 100, 50}, {200, 100, 50, 7}, {}, {grey}},
        {{}, {}, {7, 50, 100, 200}, {}},
        {{grey, grey, grey}, {grey, grey, grey, 255}, {}, {grey}},
    };
    // The raw format numbers index both tables. ABGR pairs only with itself; a source without
    // alpha gives 255, and RGBA to RGB drops the alpha.
    for (u32 sf = 0; sf < 4; ++sf) {
        for (u32 df = 0; df < 4; ++df) {
            SCOPED_TRACE(std::string(string_cstr(pixelformat_to_str(sf))) + " -> " +
                         string_cstr(pixelformat_to_str(df)));
            bitmap_t src, dst;
            // The source is one solid colour, so which pixel the scaling picks cannot affect the
            // result.
            make(src, 3, 2, sf, [&](u32, u32, u32 c) { return px[sf][c]; });
            make(dst, 6, 4, df, [](u32, u32, u32) { return 0xEE; });
            const std::vector<u8> before = bytes_of(dst);
            const bool ok = blitter_blit(blitter, src, dst, FILTERMODE_Nearest, nullptr, nullptr);
            EXPECT_EQ(ok, !expected[sf][df].empty());
            if (ok) {
                const u8* out = bitmap_pixels(dst, nullptr);
                const u32 bpp = pixelformat_bytes_per_pixel(df);
                // All 6 * 4 = 24 destination pixels are checked, so a blit that stops early fails
                // too.
                for (u32 i = 0; i < 24; ++i)
                    ASSERT_EQ(0, std::memcmp(out + i * bpp, expected[sf][df].data(), bpp)) << i;
            } else {
                EXPECT_EQ(bytes_of(dst), before);
            }
            bitmap_term(src);
            bitmap_term(dst);
        }
    }
}

TEST_F(Blitter, CpuEnlargingRepeatsPixelsIntoASubRectangle) {
    bitmap_t src, dst;
    make(src, 2, 2, PIXELFORMAT_L_8, [](u32 x, u32 y, u32) { return 10 + x + 2 * y; });
    make(dst, 6, 5, PIXELFORMAT_RGB_888, [](u32, u32, u32) { return 0; });
    // Right and bottom edges are exclusive, so this covers 4 by 4 pixels and each source pixel
    // fills a 2 by 2 block.
    const rect_t into = rect_make(1, 1, 5, 5);
    ASSERT_TRUE(blitter_blit(blitter, src, dst, FILTERMODE_Nearest, nullptr, &into));
    const u8* out = bitmap_pixels(dst, nullptr);
    for (u32 y = 0; y < 5; ++y) {
        for (u32 x = 0; x < 6; ++x) {
            const bool inside = x >= 1 && x < 5 && y >= 1;
            // At (4, 3) this gives 10 + 3 / 2 + 2 * (2 / 2) = 13 in integer division, the source's
            // last pixel. Outside the rectangle the zeros must survive.
            const u8 want = inside ? u8(10 + (x - 1) / 2 + 2 * ((y - 1) / 2)) : 0;
            EXPECT_EQ(out[(y * 6 + x) * 3 + 1], want) << x << "," << y;
        }
    }
    // the unknown filter falls back to the CPU copy too
    bitmap_t same;
    make(same, 4, 4, PIXELFORMAT_L_8, [](u32, u32, u32) { return 0; });
    ASSERT_TRUE(blitter_blit(blitter, src, same, FILTERMODE_Unknown, nullptr, nullptr));
    // Index 15 is the last pixel of the 4 by 4 result, which repeats source pixel (1, 1) = 10 + 1
    // + 2.
    EXPECT_EQ(bitmap_pixels(same, nullptr)[15], 13);
    bitmap_term(src);
    bitmap_term(dst);
    bitmap_term(same);
}

TEST_F(Blitter, BadRectanglesAreRefusedWithoutWriting) {
    bitmap_t src, dst;
    make(src, 8, 8, PIXELFORMAT_RGBA_8888, pattern);
    make(dst, 4, 4, PIXELFORMAT_RGBA_8888, [](u32, u32, u32) { return 0xEE; });
    const std::vector<u8> before = bytes_of(dst);
    const f32 nan = std::nanf("");
    const struct {
        const char* name;
        rect_t src;
        rect_t dst;
    } cases[] = {
        {"destination one pixel over", rect_make(0, 0, 8, 8), rect_make(0, 0, 5, 4)},
        {"destination one pixel over at the top", rect_make(0, 0, 8, 8), rect_make(0, -1, 4, 4)},
        {"source one pixel over", rect_make(0, 0, 9, 8), rect_make(0, 0, 4, 4)},
        {"empty source at the right edge", rect_make(8, 0, 8, 8), rect_make(0, 0, 4, 4)},
        {"empty source at the bottom edge", rect_make(0, 8, 8, 8), rect_make(0, 0, 4, 4)},
        {"empty destination at the corner", rect_make(0, 0, 8, 8), rect_make(4, 4, 4, 4)},
        {"inverted source", rect_make(6, 0, 2, 8), rect_make(0, 0, 4, 4)},
        {"NaN edge", rect_make(0, 0, nan, 8), rect_make(0, 0, 4, 4)},
        {"under one pixel wide", rect_make(0, 0, 0.5f, 8), rect_make(0, 0, 4, 4)},
    };
    // Each case spoils one rectangle and leaves the other good, so the refusal has a single cause.
    // Empty rectangles at an edge are refused here although bitmap_lock accepts one as a bare
    // address, because a blit needs at least one whole pixel on both sides; a width of 0.5 holds
    // none.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(blitter_blit(blitter, src, dst, FILTERMODE_Bilinear, &c.src, &c.dst));
        EXPECT_EQ(bytes_of(dst), before);
    }
    // an unallocated destination is refused as well
    bitmap_t none;
    bitmap_init(none);
    EXPECT_FALSE(blitter_blit(blitter, src, none, FILTERMODE_Nearest, nullptr, nullptr));
    bitmap_term(none);
    bitmap_term(src);
    bitmap_term(dst);
}

TEST(BlitterThreads, EachThreadHasItsOwnBlitter) {
    // No fixture here, so the test sets up the context itself, and each thread does the same for
    // its own.
    context_init();
    blitter_t mine;
    blitter_acquire(mine);
    std::vector<std::thread> threads;
    // Sized before the threads start, so each writes its own element and nothing is reallocated.
    // The flags are int because neighbouring elements of a vector<bool> share storage and would
    // race.
    std::vector<blitterimpl_t*> seen(4);
    std::vector<int> ok(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            context_init();
            blitter_t b;
            blitter_acquire(b);
            seen[t] = b.impl;
            bitmap_t src, dst;
            make(src, 128, 96, PIXELFORMAT_RGBA_8888, pattern);
            make(dst, 50, 40, PIXELFORMAT_RGBA_8888, [](u32, u32, u32) { return 0; });
            int good = 1;
            // One failed blit in the 20 clears the flag for good. The sizes give uneven ratios,
            // 128 / 50 = 2.56 and 96 / 40 = 2.4.
            for (int i = 0; i < 20; ++i) good &= blitter_blit(b, src, dst, FILTERMODE_Bilinear, nullptr, nullptr);
            ok[t] = good;
            bitmap_term(src);
            bitmap_term(dst);
            blitter_release(b);
            context_term();
        });
    }
    // The results may be read only after every thread has been joined.
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) {
        EXPECT_TRUE(ok[t]);
        // Compared with mine alone, which is held through the whole run, so its address cannot be
        // handed out again. Two workers that do not overlap in time have no such guarantee.
        EXPECT_NE(seen[t], mine.impl);
    }
    blitter_release(mine);
    context_term();
}
