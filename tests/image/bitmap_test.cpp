// Bitmaps, image info and colours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "test_support.h"
#include "zw/image/bitmap.h"

using namespace zw;

namespace {

// These tests pin down how a bitmap's storage, its image info and the colour to pixel conversions
// behave. The fixture hands each of its tests an initialised bitmap without storage, and the tests
// take it through the same path: alloc sets size and format, lock gives a stride and a pointer to
// write through, and unlock makes the bytes count. A refused alloc or lock must leave what was
// there. The format and colour tests need no bitmap and so do without the fixture.
class Bitmap : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        bitmap_init(bm);
    }
    // Mirrors SetUp in reverse, so the bitmap lets go of its storage while the base fixture is
    // still up.
    void TearDown() override {
        bitmap_term(bm);
        CoreTest::TearDown();
    }
    bitmap_t bm;
};

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace

TEST(PixelFormat, BytesPerPixelAndInfoValidity) {
    // Indexed by the raw format number, so the loop also ties the numbering of the formats to
    // their sizes. The last entry and the out-of-range 7 must both give 0 rather than a guess.
    const u32 expected[] = {3, 4, 4, 1, 0};
    for (u32 f = 0; f < 5; ++f) EXPECT_EQ(pixelformat_bytes_per_pixel(f), expected[f]);
    EXPECT_EQ(pixelformat_bytes_per_pixel(7), 0u);

    imageinfo_t info;
    imageinfo_init(info);
    EXPECT_EQ(info.format, PIXELFORMAT_Unknown);
    EXPECT_EQ(info.orientation, ORIENTATION_Unknown);
    EXPECT_FALSE(imageinfo_is_valid(info));
    imageinfo_set(info, 2, 3, PIXELFORMAT_L_8, ORIENTATION_Unknown);
    EXPECT_TRUE(imageinfo_is_valid(info));
    imageinfo_t other = info;
    EXPECT_TRUE(imageinfo_eq(info, other));
    other.orientation = ORIENTATION_Rotate90;
    EXPECT_TRUE(imageinfo_ne(info, other));
    EXPECT_TRUE(imageinfo_is_valid(other));  // orientation takes no part
    // A zero side alone makes the info invalid, even with a known format.
    imageinfo_set(info, 0, 3, PIXELFORMAT_L_8, 0);
    EXPECT_FALSE(imageinfo_is_valid(info));
}

TEST_F(Bitmap, BytesBecomeVisibleAtUnlock) {
    ASSERT_TRUE(bitmap_alloc(bm, 4, 3, PIXELFORMAT_RGB_888, ORIENTATION_Rotate90));
    // Alloc alone sets the layout: the stride is already 4 pixels * 3 bytes = 12, but no byte
    // counts and the bitmap is not valid until a lock and unlock have passed.
    EXPECT_EQ(bitmap_num_bytes(bm), 0u);
    EXPECT_FALSE(bitmap_is_valid(bm));
    EXPECT_EQ(bitmap_stride(bm), 12u);
    u32 stride = 0;
    u8* p = nullptr;
    ASSERT_TRUE(bitmap_lock(bm, nullptr, stride, p));
    EXPECT_EQ(stride, 12u);
    // 3 rows of 12 bytes with no padding between them give the 36 bytes that unlock then reports.
    std::memset(p, 7, 36);
    bitmap_unlock(bm);
    EXPECT_EQ(bitmap_num_bytes(bm), 36u);
    EXPECT_TRUE(bitmap_is_valid(bm));
    EXPECT_EQ(bitmap_info(bm).orientation, ORIENTATION_Rotate90);

    // a smaller alloc keeps the old count until the next unlock
    ASSERT_TRUE(bitmap_alloc(bm, 2, 2, PIXELFORMAT_L_8, ORIENTATION_None));
    EXPECT_EQ(bitmap_num_bytes(bm), 36u);
    ASSERT_TRUE(bitmap_lock(bm, nullptr, stride, p));
    bitmap_unlock(bm);
    // The count now follows the new layout: 2 * 2 pixels of one byte each.
    EXPECT_EQ(bitmap_num_bytes(bm), 4u);

    bitmap_clear(bm);
    EXPECT_EQ(bitmap_num_bytes(bm), 0u);
    EXPECT_EQ(bitmap_info(bm).format, PIXELFORMAT_Unknown);
    EXPECT_EQ(bitmap_stride(bm), 0u);
}

TEST_F(Bitmap, AllocRefusesZeroSidesUnknownFormatsAndHugeSizes) {
    ASSERT_TRUE(bitmap_alloc(bm, 2, 2, PIXELFORMAT_L_8, ORIENTATION_None));
    // Every refusal below is compared with this info, since a failed alloc must keep the old
    // layout.
    const imageinfo_t before = bitmap_info(bm);
    struct {
        u32 w, h, format;
        bool warns;
    } cases[] = {
        {0, 10, PIXELFORMAT_RGBA_8888, false},
        {10, 0, PIXELFORMAT_RGBA_8888, false},
        {10, 10, PIXELFORMAT_Unknown, false},
        {65500, 65500, PIXELFORMAT_RGBA_8888, true},  // 32-bit byte count would wrap
        {16385, 16384, PIXELFORMAT_L_8, true},        // one row over the cap
        {0xFFFFFFFFu, 0xFFFFFFFFu, PIXELFORMAT_RGB_888, true},
    };
    // The 65500 case shows why the size check needs wide arithmetic: 65500 * 65500 = 4290250000
    // pixels still fits 32 bits, but four bytes for each does not. The 16385 case exceeds the cap
    // by 16384 pixels.
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // A fresh capture per case keeps one case's message from satisfying the next.
        zwtest::StdoutCapture cap;
        EXPECT_FALSE(bitmap_alloc(bm, c.w, c.h, c.format, ORIENTATION_None));
        EXPECT_TRUE(imageinfo_eq(bitmap_info(bm), before));
        const std::string out = cap.take();
        // Comparing with warns checks both ways: sizes over the cap must be reported, while zero
        // sides and the unknown format are refused without this message.
        EXPECT_EQ(contains(out, "bitmap too large: " + std::to_string(c.w) + "x" + std::to_string(c.h)), c.warns)
            << out;
    }
    // the cap itself is allowed (capacity only, never touched here)
    EXPECT_EQ(BITMAP_MAX_PIXELS, 16384ull * 16384ull);
}

TEST_F(Bitmap, RectanglesAddressPixelsAndMustLieInside) {
    ASSERT_TRUE(bitmap_alloc(bm, 4, 3, PIXELFORMAT_RGBA_8888, ORIENTATION_Unknown));
    u32 stride = 0;
    u8* base = nullptr;
    // Bytes count only from an unlock on, so this empty round comes before the reads below. The
    // contents do not matter, only addresses are compared.
    ASSERT_TRUE(bitmap_lock(bm, nullptr, stride, base));
    bitmap_unlock(bm);
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    struct {
        rect_t r;
        bool inside;
        u64 offset;
    } cases[] = {
        {rect_make(0, 0, 4, 3), true, 0},
        {rect_make(1.9f, 2.7f, 4, 3), true, 2 * 16 + 1 * 4},  // truncated to column 1, row 2
        {rect_make(4, 3, 4, 3), true, 3 * 16 + 4 * 4},        // empty corner: address only
        {rect_make(0, 0, 5, 3), false, 0},
        {rect_make(0, 0, 4, 4), false, 0},
        {rect_make(-1, 0, 4, 3), false, 0},
        {rect_make(0, -1, 4, 3), false, 0},
        {rect_make(nan, 0, 4, 3), false, 0},
    };
    // Offsets are row * 16 + column * 4, as a row holds 4 pixels of 4 bytes. The edges 1.9 and 2.7
    // drop their fractions, which gives 2 * 16 + 1 * 4 = 36.
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.r.left) + "," + std::to_string(c.r.top) + "," + std::to_string(c.r.right) + "," +
                     std::to_string(c.r.bottom));
        const u8* read = bitmap_pixels(bm, &c.r);
        u8* write = nullptr;
        const bool locked = bitmap_lock(bm, &c.r, stride, write);
        EXPECT_EQ(locked, c.inside);
        if (c.inside) {
            // Taken after the lock, while read came before it, so equal offsets also show that
            // locking an unshared bitmap does not move its bytes.
            const u8* start = bitmap_pixels(bm, nullptr);
            EXPECT_EQ(u64(read - start), c.offset);
            EXPECT_EQ(u64(write - start), c.offset);
            // Only a lock that succeeded is paired with an unlock.
            bitmap_unlock(bm);
        } else {
            EXPECT_EQ(read, nullptr);
        }
    }
    // Initialised but never allocated: there is no address to give, even for the whole bitmap.
    bitmap_t empty;
    bitmap_init(empty);
    EXPECT_EQ(bitmap_pixels(empty, nullptr), nullptr);
    EXPECT_FALSE(bitmap_lock(empty, nullptr, stride, base));
    bitmap_term(empty);
}

TEST_F(Bitmap, ACopySharesUntilWrittenAndLeavesTheSourceIntact) {
    ASSERT_TRUE(bitmap_alloc(bm, 2, 2, PIXELFORMAT_L_8, ORIENTATION_None));
    u32 stride = 0;
    u8* p = nullptr;
    ASSERT_TRUE(bitmap_lock(bm, nullptr, stride, p));
    std::memcpy(p, "\x01\x02\x03\x04", 4);
    bitmap_unlock(bm);

    bitmap_t copy;
    bitmap_init(copy);
    ASSERT_TRUE(bitmap_copy(copy, bm));
    // Equal addresses prove that the copy took no storage of its own yet.
    EXPECT_EQ(bitmap_pixels(copy, nullptr), bitmap_pixels(bm, nullptr));
    EXPECT_TRUE(imageinfo_eq(bitmap_info(copy), bitmap_info(bm)));
    // The split has to happen inside this lock. The memset writes straight through p, so a pointer
    // still shared at that time would change the source as well.
    ASSERT_TRUE(bitmap_lock(copy, nullptr, stride, p));
    std::memset(p, 9, 4);
    bitmap_unlock(copy);
    EXPECT_NE(bitmap_pixels(copy, nullptr), bitmap_pixels(bm, nullptr));
    EXPECT_EQ(std::memcmp(bitmap_pixels(bm, nullptr), "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(bitmap_pixels(copy, nullptr)[0], 9);
    bitmap_term(copy);
}

TEST(Colour, PixelConversions) {
    struct {
        u32 format;
        colour_t colour;
        u32 packed;
    } cases[] = {
        {PIXELFORMAT_RGB_888, colour_make(1, 0.5f, 0, 1), 0x007FFFu},
        {PIXELFORMAT_RGBA_8888, colour_make(1, 0.5f, 0, 0.25f), 0x3F007FFFu},
        {PIXELFORMAT_ABGR_8888, colour_make(1, 0.5f, 0.25f, 0), 0xFF7F3F00u},  // reads 0xRRGGBBAA
        {PIXELFORMAT_L_8, colour_make(1, 1, 1, 1), 223u},                      // weights sum to 7/8
        {PIXELFORMAT_L_8, colour_make(0, 0, 0, 1), 0u},
        {PIXELFORMAT_Unknown, colour_make(1, 1, 1, 1), 0u},
        // out of range and NaN saturate in every format
        {PIXELFORMAT_RGB_888, colour_make(2, -1, NAN, 1), 0x0000FFu},
        {PIXELFORMAT_RGBA_8888, colour_make(2, -1, NAN, 7), 0xFF0000FFu},
        {PIXELFORMAT_ABGR_8888, colour_make(2, -1, NAN, -3), 0xFF000000u},
        {PIXELFORMAT_L_8, colour_make(9, 9, 9, 1), 223u},
        {PIXELFORMAT_L_8, colour_make(NAN, -5, 0, 1), 0u},
    };
    // Channels scale by 255 and drop the fraction: 0.5 gives 127 (0x7F) and 0.25 gives 63 (0x3F).
    // Red sits in the low byte for RGB and RGBA, in the high byte for ABGR. White as L_8 is 255 *
    // 7/8 = 223.125, so 223. NaN ends up as 0, like a negative value.
    for (auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(colour_to_pixel(c.colour, c.format), c.packed);
    }

    const u8 bytes[4] = {0x11, 0x22, 0x33, 0x44};
    colour_t c;
    colour_init(c);
    // ABGR bytes start with alpha, so 0x11 becomes alpha and 0x44 red. The formats without alpha
    // below must fill in 1, and L_8 spreads its one byte over all three colours.
    colour_from_pixel(c, PIXELFORMAT_ABGR_8888, bytes);
    EXPECT_TRUE(colour_eq(c, colour_make(0x44 / 255.0f, 0x33 / 255.0f, 0x22 / 255.0f, 0x11 / 255.0f)));
    colour_from_pixel(c, PIXELFORMAT_RGB_888, bytes);
    EXPECT_TRUE(colour_eq(c, colour_make(0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f, 1)));
    colour_from_pixel(c, PIXELFORMAT_L_8, bytes);
    EXPECT_TRUE(colour_eq(c, colour_make(0x11 / 255.0f, 0x11 / 255.0f, 0x11 / 255.0f, 1)));
    // An unknown format must leave the colour as it was, so the last good result is kept for
    // comparison.
    const colour_t before = c;
    colour_from_pixel(c, PIXELFORMAT_Unknown, bytes);
    EXPECT_TRUE(colour_eq(c, before));
}
