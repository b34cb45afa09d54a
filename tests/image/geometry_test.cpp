// Orientation algebra and rectangles.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_support.h"
#include "zw/image/geometry.h"

using namespace zw;

// Pins the arithmetic on orientation values and on rectangles given by their edges. The
// orientation tests run turning, mirroring and composing over the eight values and then treat
// Unknown as its own case; the rectangle tests cover validity, containment, tolerant comparison
// and placement at an anchor point. Everything is computed from plain values, so the tests need no
// fixture.
TEST(Orientation, RotateFlipAndTheirInverses) {
    // one quarter turn clockwise for each value 0..7
    const u32 rotated[8] = {3, 0, 1, 2, 7, 4, 5, 6};
    // A turn stays inside 0..3 or 4..7, while mirroring crosses between the groups, swapping 0
    // with 6, 1 with 5, 2 with 4 and 3 with 7.
    const u32 flipped[8] = {6, 5, 4, 7, 2, 1, 0, 3};
    for (u32 o = 0; o < 8; ++o) {
        SCOPED_TRACE(o);
        EXPECT_EQ(orientation_rotate(o), rotated[o]);
        EXPECT_EQ(orientation_rotate_back(orientation_rotate(o)), o);
        EXPECT_EQ(orientation_rotate(orientation_rotate(orientation_rotate(orientation_rotate(o)))), o);
        EXPECT_EQ(orientation_flip_x(o), flipped[o]);
        EXPECT_EQ(orientation_flip_x(orientation_flip_x(o)), o);
        // Each quarter turn moves between an even and an odd value, so the odd ones are those that
        // exchange width and height.
        EXPECT_EQ(orientation_swaps_axes(o), o % 2 == 1);
        // composing with None on either side changes nothing
        EXPECT_EQ(orientation_compose(o, ORIENTATION_None), o);
        EXPECT_EQ(orientation_compose(ORIENTATION_Unknown, o), o);
    }
    // Turning, mirroring and composing take Unknown as None, so their result is a known
    // orientation.
    EXPECT_EQ(orientation_rotate(ORIENTATION_Unknown), ORIENTATION_Rotate90);
    EXPECT_EQ(orientation_rotate_back(ORIENTATION_Unknown), ORIENTATION_Rotate270);
    EXPECT_EQ(orientation_flip_x(ORIENTATION_Unknown), ORIENTATION_FlipX);
    EXPECT_EQ(orientation_compose(ORIENTATION_Unknown, ORIENTATION_Unknown), ORIENTATION_None);
    EXPECT_EQ(orientation_compose(ORIENTATION_Rotate90, ORIENTATION_None), ORIENTATION_Rotate90);
}

// An orientation past the eight is not a valid input here: callers that
// meet untagged photos guard it themselves, and a call with one is reported.
TEST(Orientation, SwapsAxesReportsAnInvalidValue) {
    zwtest::StdoutCapture out;
    // The report goes to standard output and the call still returns, with false.
    EXPECT_FALSE(orientation_swaps_axes(ORIENTATION_Unknown));
    EXPECT_NE(out.take().find(": ASSERT: false"), std::string::npos);
}

TEST(Orientation, ComposeFollowsTheFormulas) {
    // two quarter turns make a half turn; a turn then a mirror is a mirrored orientation
    EXPECT_EQ(orientation_compose(ORIENTATION_Rotate90, ORIENTATION_Rotate90), ORIENTATION_Rotate180);
    EXPECT_EQ(orientation_compose(ORIENTATION_Rotate90, ORIENTATION_Rotate270), ORIENTATION_None);
    EXPECT_EQ(orientation_compose(ORIENTATION_FlipX, ORIENTATION_FlipX), ORIENTATION_None);
    // Order matters here, as a quarter turn and a mirror do not commute.
    EXPECT_EQ(orientation_compose(ORIENTATION_Rotate90, ORIENTATION_FlipY), ORIENTATION_InverseTranspose);
    EXPECT_EQ(orientation_compose(ORIENTATION_Transpose, ORIENTATION_Rotate180), ORIENTATION_InverseTranspose);
}

TEST(Rect, AreaValidityAndContainment) {
    const rect_t r = rect_make(0, 0, 10, 10);
    EXPECT_TRUE(rect_contains(r, r));
    // Equal left and right edges make a rectangle that is valid but empty; it turns invalid once
    // right falls below left, as with 4 and 5 below.
    const rect_t zero_width = rect_make(5, 0, 5, 10);
    EXPECT_FALSE(rect_has_area(zero_width));
    EXPECT_TRUE(rect_is_valid(zero_width));
    EXPECT_TRUE(rect_is_empty(zero_width));
    EXPECT_FALSE(rect_is_valid(rect_make(5, 0, 4, 10)));
    EXPECT_TRUE(rect_contains(r, zero_width));
    // Ordered comparisons with NaN are false, so containment has to be phrased so that a NaN edge
    // counts as outside.
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    struct {
        rect_t inner;
        bool inside;
    } cases[] = {
        {rect_make(0, 0, 10, 10), true},    {rect_make(2, 3, 4, 5), true},     {rect_make(-1, 0, 10, 10), false},
        {rect_make(0, -1, 10, 10), false},  {rect_make(0, 0, 11, 10), false},  {rect_make(0, 0, 10, 11), false},
        {rect_make(nan, 0, 10, 10), false}, {rect_make(0, 0, 10, nan), false},
    };
    for (auto& c : cases) EXPECT_EQ(rect_contains(r, c.inner), c.inside);
    // The right edge belongs to the rectangle: x = 10 is inside, 10.5 is not.
    EXPECT_TRUE(rect_contains_point(r, vec2_make(10, 0)));
    EXPECT_FALSE(rect_contains_point(r, vec2_make(10.5f, 0)));
    // Equality allows a small tolerance: an edge off by about 0.0000001 is equal, one off by 0.001
    // is not.
    EXPECT_TRUE(rect_eq(rect_make(0, 0, 1, 1), rect_make(0, 0, 1.0000001f, 1)));
    EXPECT_TRUE(rect_ne(rect_make(0, 0, 1, 1), rect_make(0, 0, 1.001f, 1)));
}

TEST(Rect, SetAlignedPlacesAtTheAnchor) {
    // The anchor is (10, 20) and the size 4 by 6. Right makes the rectangle end at the anchor, 10
    // - 4 = 6, and an axis without a flag is centred on it, 10 - 2 = 8 and 20 - 3 = 17.
    struct {
        u32 alignment;
        rect_t expected;
    } cases[] = {
        {ALIGNMENT_Top | ALIGNMENT_Left, rect_make(10, 20, 14, 26)},
        {ALIGNMENT_Bottom | ALIGNMENT_Right, rect_make(6, 14, 10, 20)},
        {ALIGNMENT_Center, rect_make(8, 17, 12, 23)},
        {ALIGNMENT_None, rect_make(8, 17, 12, 23)},
        {ALIGNMENT_Left | ALIGNMENT_Right, rect_make(10, 17, 14, 23)},  // Left wins
        {ALIGNMENT_Top | ALIGNMENT_Bottom, rect_make(8, 20, 12, 26)},   // Top wins
    };
    for (auto& c : cases) {
        rect_t r;
        rect_set_aligned(r, c.alignment, 10, 20, 4, 6);
        EXPECT_TRUE(rect_eq(r, c.expected))
            << c.alignment << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
    EXPECT_FLOAT_EQ(rect_width(cases[0].expected), 4);
    EXPECT_FLOAT_EQ(rect_height(cases[0].expected), 6);
}
