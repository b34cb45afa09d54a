// Histograms: counts per table, exact large counts, sharing.
#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"
#include "zw/core/memory.h"
#include "zw/image/histogram.h"

using namespace zw;

namespace {

// Counts the pixels of known bitmaps and checks the bins, the peak and the sharing of the result.
// The fixture owns one bitmap and one histogram; fill paints the bitmap in one colour,
// histogram_compute turns it into a luminance table and one for each colour, and histogram_bins
// gives a reference to read them by. The last test skips the bitmap and follows the reference
// count of the block as handles are assigned and cleared.
class Histogram : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        bitmap_init(bm);
        histogram_init(h);
    }
    void TearDown() override {
        histogram_term(h);
        bitmap_term(bm);
        CoreTest::TearDown();
    }
    // The pixels are written as one run with no regard to stride, so this needs rows without
    // padding between them. An ASSERT that fails here leaves only this helper, not the calling
    // test.
    void fill(u32 w, u32 h_, u32 format, const u8* pixel) {
        ASSERT_TRUE(bitmap_alloc(bm, w, h_, format, ORIENTATION_None));
        u32 stride = 0;
        u8* p = nullptr;
        ASSERT_TRUE(bitmap_lock(bm, nullptr, stride, p));
        const u32 bpp = pixelformat_bytes_per_pixel(format);
        for (u64 i = 0; i < u64(w) * h_; ++i) std::memcpy(p + i * bpp, pixel, bpp);
        bitmap_unlock(bm);
    }
    bitmap_t bm;
    histogram_t h;
};

}  // namespace

TEST_F(Histogram, BlackAndWhitePixels) {
    for (u32 format : {PIXELFORMAT_RGB_888, PIXELFORMAT_RGBA_8888}) {
        SCOPED_TRACE(format);
        // The first four bytes are the black pixel and the last four the white one; RGB takes just
        // three of each.
        const u8 black_white[8] = {0, 0, 0, 0, 255, 255, 255, 255};
        ASSERT_TRUE(bitmap_alloc(bm, 2, 1, format, ORIENTATION_None));
        u32 stride = 0;
        u8* p = nullptr;
        ASSERT_TRUE(bitmap_lock(bm, nullptr, stride, p));
        const u32 bpp = pixelformat_bytes_per_pixel(format);
        std::memcpy(p, black_white, bpp);
        std::memcpy(p + bpp, black_white + 4, bpp);
        bitmap_unlock(bm);
        ASSERT_TRUE(histogram_compute(h, bm));
        const histblock_t& b = histogram_bins(h);
        for (u32 t = 0; t < HISTOGRAM_NUM_TABLES; ++t) {
            // White falls into luminance bin 223, not 255. The total of 2 then shows that no other
            // bin was counted into.
            const u32 white = t == HISTOGRAM_Luminance ? 223 : 255;
            f32 total = 0;
            for (f32 v : b.tables[t].bins) total += v;
            EXPECT_EQ(total, 2.0f);
            EXPECT_EQ(b.tables[t].bins[0], 1.0f);
            EXPECT_EQ(b.tables[t].bins[white], 1.0f);
            EXPECT_EQ(b.tables[t].max, 1.0f);
        }
    }
}

TEST_F(Histogram, GreyGivesFourEqualTablesAndCountsExactly) {
    const u8 grey = 77;
    // 4097 * 4096 = 16781312 lies above 2^24 = 16777216, where adding 1 to an f32 no longer
    // changes it, so the exact count cannot come from stepping an f32.
    fill(4097, 4096, PIXELFORMAT_L_8, &grey);  // more pixels than an f32 counts one by one
    ASSERT_TRUE(histogram_compute(h, bm));
    const histblock_t& b = histogram_bins(h);
    for (u32 t = 0; t < HISTOGRAM_NUM_TABLES; ++t) {
        EXPECT_EQ(b.tables[t].bins[77], 16781312.0f);
        EXPECT_EQ(b.tables[t].max, 16781312.0f);
        EXPECT_EQ(0, std::memcmp(&b.tables[t], &b.tables[0], sizeof(histtable_t)));
    }
}

TEST_F(Histogram, ColourTablesAndRefusedFormats) {
    const u8 rgba[4] = {10, 20, 30, 99};
    fill(3, 3, PIXELFORMAT_RGBA_8888, rgba);
    ASSERT_TRUE(histogram_compute(h, bm));
    const histblock_t& b = histogram_bins(h);
    EXPECT_EQ(b.tables[HISTOGRAM_Luminance].bins[luminance(10, 20, 30)], 9.0f);
    EXPECT_EQ(b.tables[HISTOGRAM_Red].bins[10], 9.0f);
    EXPECT_EQ(b.tables[HISTOGRAM_Green].bins[20], 9.0f);
    EXPECT_EQ(b.tables[HISTOGRAM_Blue].bins[30], 9.0f);
    EXPECT_EQ(b.tables[HISTOGRAM_Blue].bins[99], 0.0f);  // alpha ignored

    fill(3, 3, PIXELFORMAT_ABGR_8888, rgba);
    // A refused format also drops the previous result, so b must not be read from here on.
    EXPECT_FALSE(histogram_compute(h, bm));
    EXPECT_FALSE(histogram_is_valid(h));
    bitmap_clear(bm);
    EXPECT_FALSE(histogram_compute(h, bm));
}

TEST_F(Histogram, HandlesShareOneBlock) {
    histblock_t* block = nullptr;
    ASSERT_TRUE(histogram_lock(h, block));
    block->tables[0].max = 5;
    histogram_unlock(h);
    EXPECT_EQ(memory_refcount(block), 1u);

    // Releasing the old block before taking the new reference would free it here, since this
    // handle holds the only one.
    histogram_assign(h, h);  // to itself: the block stays alive
    ASSERT_TRUE(histogram_is_valid(h));
    EXPECT_EQ(histogram_bins(h).tables[0].max, 5.0f);
    EXPECT_EQ(memory_refcount(block), 1u);

    histogram_t other;
    histogram_init(other);
    histogram_assign(other, h);
    EXPECT_EQ(other.block, block);
    EXPECT_EQ(memory_refcount(block), 2u);
    histogram_clear(h);
    EXPECT_FALSE(histogram_is_valid(h));
    EXPECT_EQ(histogram_bins(other).tables[0].max, 5.0f);
    histogram_assign(other, h);  // null drops the last reference
    EXPECT_FALSE(histogram_is_valid(other));
    histogram_term(other);
}
