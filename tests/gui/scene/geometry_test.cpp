// The scene's pure geometry: the rows the self-test tables are built around,
// the loupe zoom steps and limits, the orientation helpers, and inputs that
// leave nothing to fit (run under UBSan, so a conversion of a value that is
// not finite to an integer fails the test).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "scene_point_table.h"
#include "test_support.h"
#include "zw/gui/scene/scene.h"
#include "zw/grid/grid.h"

using namespace zw;

namespace {

using SceneGeometry = zwtest::CoreTest;

// Builds an image header by position: width, height, pixel format, then the stored orientation.
// Width and height are those of the stored pixels, so a quarter-turn orientation displays them
// swapped.
imageinfo_t image(u32 w, u32 h, u32 o = ORIENTATION_None) { return imageinfo_t{w, h, PIXELFORMAT_RGBA_8888, o}; }
rect_t R(f32 l, f32 t, f32 r, f32 b) { return rect_make(l, t, r, b); }

std::string str(const rect_t& r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + ")";
}

// A macro rather than a function, so a failure names the line of the calling test and the caller
// can stream more text after it. Both arguments are expanded twice; pass expressions without side
// effects.
#define EXPECT_RECT(actual, expected) EXPECT_TRUE(rect_eq(actual, expected)) << str(actual) << " != " << str(expected)

TEST_F(SceneGeometry, SurfaceRectIgnoresTheOrientation) {
    // Runs up to and including ORIENTATION_Unknown, so the invalid value is covered too. Even for
    // a quarter turn the result stays 400 x 300, because the surface is measured in stored pixels.
    for (u32 o = 0; o <= ORIENTATION_Unknown; ++o) {
        rect_t r;
        surface_rect(r, image(400, 300, o));
        EXPECT_RECT(r, R(0, 0, 400, 300));
    }
}

TEST_F(SceneGeometry, ComputeImageGeometry) {
    struct Row {
        imageinfo_t info;
        rect_t display, expected;
    };
    // The image is scaled to fit inside the display and centred on the axis with room left. 400 x
    // 300 in 300 x 400 scales by 0.75 to 300 x 225, leaving (400 - 225) / 2 = 87.5 above and
    // below. Rotated by 270 it displays as 300 x 400 and fills the area. 400 x 200 rotated into
    // 600 x 100 scales by 0.25 to 50 x 100, starting at (600 - 50) / 2 = 275.
    const Row rows[] = {
        {image(400, 300), R(0, 0, 300, 400), R(0, 87.5f, 300, 312.5f)},
        {image(400, 300, ORIENTATION_Rotate270), R(0, 0, 300, 400), R(0, 0, 300, 400)},
        {image(400, 200), R(0, 0, 600, 100), R(200, 0, 400, 100)},
        {image(400, 200, ORIENTATION_Rotate270), R(0, 0, 600, 100), R(275, 0, 325, 100)},
        // Exactly the image's aspect: the height branch fills the display.
        {image(400, 300), R(10, 20, 810, 620), R(10, 20, 810, 620)},
        {image(300, 400, ORIENTATION_Rotate90), R(0, 0, 400, 300), R(0, 0, 400, 300)},
        // Offset display: centred on its middle.
        {image(100, 100), R(100, 50, 500, 250), R(200, 50, 400, 250)},
    };
    for (const Row& r : rows) {
        rect_t lsrect, ssrect, uvrect;
        surface_rect(lsrect, r.info);
        compute_image_geometry(r.info, lsrect, r.display, ssrect, uvrect);
        EXPECT_RECT(ssrect, r.expected);
        // The fit leaves bars instead of cropping, so the whole texture is used whatever the
        // aspect.
        EXPECT_RECT(uvrect, R(0, 0, 1, 1));
    }
}

TEST_F(SceneGeometry, ClampLoupeScaleForImage) {
    struct Row {
        imageinfo_t info;
        rect_t loupe;
        i32 scale, expected;
    };
    // The lowest scale is the one at which the displayed image still covers the loupe on both
    // axes, rounded up to a whole percent. For 400 x 300 and a 100 x 100 loupe the ratios are 25 %
    // and 33.3 %; the larger gives 34. A quarter turn swaps the image's sides first: 200 / 300
    // gives 67 where the unrotated photo needs 200 / 400 = 50.
    const Row rows[] = {
        {image(400, 300), R(0, 0, 100, 100), 33, 34},
        {image(400, 300), R(0, 0, 100, 100), 34, 34},
        {image(400, 300), R(0, 0, 100, 100), 100, 100},
        {image(400, 300), R(0, 0, 100, 100), 400, 400},
        {image(400, 300), R(0, 0, 200, 100), 49, 50},
        {image(400, 300), R(0, 0, 200, 100), 50, 50},
        {image(300, 400), R(0, 0, 200, 100), 66, 67},
        {image(300, 400), R(0, 0, 200, 100), 67, 67},
        {image(400, 300, ORIENTATION_Rotate270), R(0, 0, 200, 100), 66, 67},
        {image(400, 300, ORIENTATION_Rotate270), R(0, 0, 200, 100), 67, 67},
        // Beyond the limits: clamped.
        {image(4000, 3000), R(0, 0, 100, 100), 5, 20},
        {image(400, 300), R(0, 0, 100, 100), 900, 400},
        // A photo smaller than a quarter of the loupe: shown at 400 %, a
        // valid state that reports nothing.
        {image(160, 120), R(0, 0, 900, 400), 100, 400},
        {image(160, 120), R(0, 0, 900, 400), 400, 400},
        {image(160, 120, ORIENTATION_Rotate90), R(0, 0, 900, 400), 20, 400},
        {image(160, 120, ORIENTATION_Unknown), R(0, 0, 900, 400), 100, 400},
        // Nothing to fit: the input scale, clamped.
        {image(0, 0), R(0, 0, 100, 100), 150, 150},
        {image(400, 0), R(0, 0, 100, 100), 900, 400},
        {image(400, 300), R(0, 0, 0, 0), 10, 20},
        {image(0, 0), R(0, 0, 0, 0), 0, 20},
    };
    // Starts before the loop so that a failed internal check printed by one of the calls is
    // caught, even when the returned scale is right.
    zwtest::StdoutCapture out;
    for (const Row& r : rows) {
        EXPECT_EQ(clamp_loupe_scale_for_image(r.info, r.loupe, r.scale, true), r.expected)
            << r.info.width << "x" << r.info.height << " o" << r.info.orientation << " " << str(r.loupe) << " "
            << r.scale;
    }
    const std::string reports = out.take();
    EXPECT_EQ(reports.find("ASSERT"), std::string::npos) << reports;
    // Without the clamp flag only the fit applies.
    EXPECT_EQ(clamp_loupe_scale_for_image(image(400, 300), R(0, 0, 100, 100), 900, false), 900);
    // The fit is a lower bound that holds without the flag as well: 10 lies below 33.3 %, so it is
    // raised to 34, while 900 above passes unchanged.
    EXPECT_EQ(clamp_loupe_scale_for_image(image(400, 300), R(0, 0, 100, 100), 10, false), 34);
}

TEST_F(SceneGeometry, ProjectLoupeUVRect) {
    struct Row {
        u32 o;
        rect_t screen, uv, expected;
    };
    // Off centre and of unequal sides, so within each screen shape the four orientations give four
    // different rectangles and a wrong flip or swap cannot pass unnoticed.
    const rect_t uv = R(0.2f, 0.2f, 0.4f, 0.6f);
    const rect_t wide = R(0, 0, 400, 300), tall = R(0, 0, 300, 400);
    // The uv rectangle is in stored coordinates and the result in displayed ones. For Rotate90, x
    // comes from 1 - v and y from u: 1 - 0.6 and 1 - 0.2 times 300 give 120 to 240, and 0.2 and
    // 0.4 times 400 give 80 to 160.
    const Row rows[] = {
        {ORIENTATION_Rotate270, tall, R(0.1f, 0.1f, 0.3f, 0.3f), R(30, 280, 90, 360)},
        {ORIENTATION_None, wide, uv, R(80, 60, 160, 180)},
        {ORIENTATION_Rotate270, tall, uv, R(60, 240, 180, 320)},
        {ORIENTATION_Rotate180, wide, uv, R(240, 120, 320, 240)},
        {ORIENTATION_Rotate90, tall, uv, R(120, 80, 240, 160)},
        {ORIENTATION_FlipY, wide, uv, R(80, 120, 160, 240)},
        {ORIENTATION_InverseTranspose, tall, uv, R(120, 240, 240, 320)},
        {ORIENTATION_FlipX, wide, uv, R(240, 60, 320, 180)},
        {ORIENTATION_Transpose, tall, uv, R(60, 80, 180, 160)},
        // An invalid orientation is None; an offset screen rectangle moves it.
        {ORIENTATION_Unknown, R(100, 50, 300, 200), uv, R(140, 80, 180, 140)},
    };
    for (const Row& r : rows) {
        rect_t out;
        project_loupe_uvrect(image(400, 300, r.o), r.screen, r.uv, out);
        EXPECT_RECT(out, r.expected) << " orientation " << r.o;
    }
}

TEST_F(SceneGeometry, ComputeLoupeUVRect) {
    struct Row {
        u32 o;
        rect_t loupe;
        f32 u, v;
        i32 scale;
        rect_t expected;
    };
    const rect_t sq = R(0, 0, 100, 100);
    const f32 third = 1.0f / 3.0f, two_thirds = 2.0f / 3.0f;
    // The centre is given in displayed coordinates, the result in stored ones. At 100 % a 100 x
    // 100 loupe spans 100 / 400 = 0.25 by 100 / 300 = 1/3 of the image; 200 % halves both. Near an
    // edge the rectangle is shifted inside without shrinking. With Rotate270 the displayed
    // top-left corner is the stored top-right, and the sides swap: a 100 x 50 loupe at 50 % covers
    // 100 / 400 = 0.25 in u and 200 / 300 = 2/3 in v.
    const Row rows[] = {
        {ORIENTATION_None, R(0, 0, 400, 300), 0.5f, 0.5f, 100, R(0, 0, 1, 1)},
        {ORIENTATION_None, sq, 0.5f, 0.5f, 100, R(0.375f, third, 0.625f, two_thirds)},
        {ORIENTATION_None, sq, 0.5f, 0.5f, 200, R(0.4375f, 5.0f / 12.0f, 0.5625f, 7.0f / 12.0f)},
        {ORIENTATION_None, sq, 1, 0, 50, R(0.5f, 0, 1, two_thirds)},
        {ORIENTATION_Rotate270, sq, 0, 0, 50, R(0.5f, 0, 1, two_thirds)},
        {ORIENTATION_Rotate270, R(0, 0, 100, 50), 0, 0, 50, R(0.75f, 0, 1, two_thirds)},
        {ORIENTATION_Rotate180, sq, 0, 0, 50, R(0.5f, third, 1, 1)},
        {ORIENTATION_Rotate90, sq, 0, 0, 50, R(0, third, 0.5f, 1)},
        {ORIENTATION_FlipY, sq, 0, 0, 50, R(0, third, 0.5f, 1)},
        {ORIENTATION_InverseTranspose, sq, 0, 0, 50, R(0.5f, third, 1, 1)},
        {ORIENTATION_FlipX, sq, 0, 0, 50, R(0.5f, 0, 1, two_thirds)},
        {ORIENTATION_Transpose, sq, 0, 0, 50, R(0, 0, 0.5f, two_thirds)},
        // A loupe larger than the image at a low scale: the loupe's aspect,
        // the longer side exactly 1, centred as far as it goes.
        {ORIENTATION_None, R(0, 0, 800, 800), 0.9f, 0.5f, 20, R(0.25f, 0, 1, 1)},
        {ORIENTATION_None, R(0, 0, 1600, 400), 0.5f, 0.1f, 20, R(0, 0, 1, third)},
        // Centres outside 0..1 are clamped into the image.
        {ORIENTATION_None, sq, -3, 7, 100, R(0, two_thirds, 0.25f, 1)},
        {ORIENTATION_None, sq, 2, -1, 100, R(0.75f, 0, 1, third)},
    };
    for (const Row& r : rows) {
        rect_t out;
        compute_loupe_uvrect(image(400, 300, r.o), r.loupe, r.scale, out, r.u, r.v);
        EXPECT_RECT(out, r.expected) << " orientation " << r.o << " centre " << r.u << "," << r.v;
        // States the rule apart from the expected numbers: whatever the centre or scale in these
        // rows, the loupe never reaches outside the image.
        EXPECT_TRUE(rect_contains(R(0, 0, 1, 1), out));
    }
}

TEST_F(SceneGeometry, ZoomStepsAndLimits) {
    // Steps are 10 below 100 and 50 from 100 upwards, landing on multiples of the step, so 95 goes
    // to 100 and not 105. The largest integer checks that adding a step does not overflow.
    const std::pair<i32, i32> in[] = {{95, 100},  {99, 100}, {100, 150}, {380, 400},
                                      {400, 400}, {10, 20},  {-50, 20},  {std::numeric_limits<i32>::max(), 400}};
    for (auto [from, to] : in) EXPECT_EQ(loupe_zoom_in_step(from), to) << from;
    // At 100 the step down is 10 although the step up is 50. 1000 gives 400, not 350: an input
    // above the limit lands on the limit and does not take a further step from it.
    const std::pair<i32, i32> out[] = {
        {100, 90}, {95, 90}, {150, 100}, {175, 150},  {101, 100},
        {30, 20},  {20, 20}, {400, 350}, {1000, 400}, {std::numeric_limits<i32>::min(), 20}};
    for (auto [from, to] : out) EXPECT_EQ(loupe_zoom_out_step(from), to) << from;
    const std::pair<i32, i32> clamp[] = {{19, 20}, {20, 20}, {21, 21}, {100, 100}, {400, 400}, {401, 400}, {-7, 20}};
    for (auto [from, to] : clamp) EXPECT_EQ(clamp_loupe_scale(from), to) << from;
}

TEST_F(SceneGeometry, ZoomByDragAndWheel) {
    const f32 inf = std::numeric_limits<f32>::infinity();
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    struct Row {
        i32 scale;
        f32 delta;
        i32 drag, wheel;
    };
    // Both change the scale in proportion to itself: a drag by 1 % per unit, the wheel by 10 % per
    // unit. 100 with a delta of 10 gives 110 and 200; 150 with -1 gives 148.5 and 135. Limits must
    // apply before the conversion to an integer, since 1e30 and the infinities do not fit one. A
    // NaN delta leaves the scale as it was, apart from clamping.
    const Row rows[] = {
        {100, 0, 100, 100},
        // A zero delta clamps an out-of-range scale.
        {1000, 0, 400, 400},
        {5, 0, 20, 20},
        {100, 10, 110, 200},
        {100, -5, 95, 50},
        {150, -1, 149, 135},  // 148.5 rounds away from zero
        {100, -300, 20, 20},
        {100, 1e30f, 400, 400},
        {100, inf, 400, 400},
        {100, -inf, 20, 20},
        {150, nan, 150, 150},
        {900, nan, 400, 400},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(loupe_zoom_by_drag(r.scale, r.delta), r.drag) << r.scale << " " << r.delta;
        EXPECT_EQ(loupe_zoom_by_wheel(r.scale, r.delta), r.wheel) << r.scale << " " << r.delta;
    }
}

// A displayed direction turns into the stored direction between the two
// points it joins.
TEST_F(SceneGeometry, OrientVectorAgreesWithThePointTable) {
    // The components differ in size and sign, so a swapped axis or a lost minus shows up. Both end
    // points stay within 0..1, and the fractions are exact in binary.
    const vec2_t from = {0.25f, 0.5f}, d = {0.5f, -0.25f};
    for (u32 o = 0; o <= ORIENTATION_Unknown; ++o) {
        const vec2_t a = scenetest::stored_point(o, from.x, from.y);
        const vec2_t b = scenetest::stored_point(o, from.x + d.x, from.y + d.y);
        // A direction has no position, so offsets such as the 1 in 1 - x must cancel. For
        // Rotate180 the points become (0.75, 0.5) and (0.25, 0.75), whose difference is (-0.5,
        // 0.25), the negated input.
        const vec2_t got = scene_orient_vector(d, o);
        EXPECT_FLOAT_EQ(got.x, b.x - a.x) << o;
        EXPECT_FLOAT_EQ(got.y, b.y - a.y) << o;
    }
}

TEST_F(SceneGeometry, PhotoOrientationAndPortrait) {
    scenesettings_t s;
    // Paired with scenesettings_term at the end. The checks in between are EXPECT, which carry on
    // after a failure, so the term call is still reached.
    scenesettings_init(s);
    gridphoto_t landscape{}, portrait{};
    landscape.info.width = 400;
    landscape.info.height = 300;
    landscape.info.orientation = ORIENTATION_Rotate90;
    portrait.info.width = 300;
    portrait.info.height = 400;
    portrait.info.orientation = ORIENTATION_None;

    EXPECT_EQ(scene_photo_record_orientation(&landscape, s), ORIENTATION_Rotate90);
    // Judged by the displayed shape: 400 x 300 turned by 90 degrees stands upright, so it counts
    // as portrait. A null photo does not.
    EXPECT_TRUE(scene_photo_is_portrait(&landscape, s));
    EXPECT_TRUE(scene_photo_is_portrait(&portrait, s));
    EXPECT_FALSE(scene_photo_is_portrait(nullptr, s));
    // The decoded image's own orientation wins when it has one.
    EXPECT_EQ(scene_photo_orientation(image(400, 300, ORIENTATION_FlipX), &landscape, s), ORIENTATION_FlipX);
    // Unknown in the decoded image counts as having no orientation, so the photo record's value is
    // used.
    EXPECT_EQ(scene_photo_orientation(image(400, 300, ORIENTATION_Unknown), &landscape, s), ORIENTATION_Rotate90);
    // The camera's orientation needs a camera: without one nothing is added.
    s.applyCameraRotation = true;
    EXPECT_EQ(scene_photo_record_orientation(&landscape, s), ORIENTATION_Rotate90);

    s.applyPhotoRotation = false;
    s.applyCameraRotation = false;
    EXPECT_EQ(scene_photo_record_orientation(&landscape, s), ORIENTATION_None);
    // With the rotation switched off the stored 400 x 300 shape decides, while the 300 x 400 photo
    // remains portrait without any turn.
    EXPECT_FALSE(scene_photo_is_portrait(&landscape, s));
    EXPECT_TRUE(scene_photo_is_portrait(&portrait, s));
    scenesettings_term(s);
}

TEST_F(SceneGeometry, DisplayPercent) {
    const f32 inf = std::numeric_limits<f32>::infinity();
    struct Row {
        imageinfo_t info;
        rect_t rect;
        i32 expected;
    };
    // The percentage is the drawn size over the displayed image size: 133 / 400 is 33.25 and gives
    // 33, and a Rotate90 image 300 wide drawn 600 wide gives 200. An empty image or a NaN edge
    // gives 0 instead of a division result. The cap for an infinite width fits a 32-bit integer
    // and is exact as a float, which the largest such integer is not.
    const Row rows[] = {
        {image(400, 300), R(0, 0, 1000, 750), 250},
        {image(400, 300), R(0, 0, 133, 100), 33},  // truncated
        {image(400, 300, ORIENTATION_Rotate90), R(0, 0, 600, 800), 200},
        {image(0, 0), R(0, 0, 100, 100), 0},
        {image(400, 300), R(0, 0, std::numeric_limits<f32>::quiet_NaN(), 100), 0},
        {image(1, 1), R(0, 0, inf, 100), 2000000000},
    };
    for (const Row& r : rows) EXPECT_EQ(scene_display_percent(r.info, r.rect), r.expected) << str(r.rect);
}

// The compiled self-test tables have their sizes.
TEST_F(SceneGeometry, SelfTestTables) {
    // Compares the row counts alone; the rows are not run here. Adding or removing a row in one of
    // these tables means changing its number below.
    const scenetesttables_t& t = scene_tests_tables();
    EXPECT_EQ(t.num_surface_rect, 9u);
    EXPECT_EQ(t.num_compute_image_geometry, 22u);
    EXPECT_EQ(t.num_clamp_loupe_scale, 24u);
    EXPECT_EQ(t.num_project_loupe_uvrect, 32u);
    EXPECT_EQ(t.num_compute_loupe_uvrect, 55u);
}

}  // namespace
