// Display transforms and float rectangles of the GPU layer, checked against
// 2x2 matrices, the image library's orientation algebra and worked examples.
#include <gtest/gtest.h>

#include <array>

#include "test_support.h"
#include "zw/gui/gpu/geometry.h"
#include "zw/camera/camera.h"
#include "zw/grid/grid.h"
#include "zw/image/geometry.h"

using namespace zw;

namespace {

// Where each transform takes an image vector on screen (y down; Rotate90
// turns clockwise): x' = m[0] x + m[1] y, y' = m[2] x + m[3] y.
using mat2_t = std::array<int, 4>;
constexpr mat2_t MATRIX[8] = {
    {1, 0, 0, 1},   {-1, 0, 0, 1}, {1, 0, 0, -1}, {0, -1, 1, 0},
    {-1, 0, 0, -1}, {0, 1, -1, 0}, {0, 1, 1, 0},  {0, -1, -1, 0},
};

mat2_t multiply(const mat2_t& l, const mat2_t& r) {
    return {l[0] * r[0] + l[1] * r[2], l[0] * r[1] + l[1] * r[3], l[2] * r[0] + l[3] * r[2], l[2] * r[1] + l[3] * r[3]};
}

gpuorientation_t from_matrix(const mat2_t& m) {
    for (u32 t = 0; t < 8; ++t) {
        if (MATRIX[t] == m) return gpuorientation_t(t);
    }
    return GPUORIENTATION_Invalid;
}

Vec2 apply(const mat2_t& m, Vec2 v) { return Vec2{m[0] * v.x + m[1] * v.y, m[2] * v.x + m[3] * v.y}; }

// The image of a point under map_rect (a rectangle of no size).
Vec2 map_point(Vec2 p, const Rect2& src, const Rect2& dst, gpuorientation_t t) {
    const Rect2 r = gpuorientation_map_rect(Rect2(p.x, p.y, p.x, p.y), src, dst, t);
    EXPECT_EQ(r.x0, r.x1);
    EXPECT_EQ(r.y0, r.y1);
    return Vec2{r.x0, r.y0};
}

void expect_rect(const Rect2& got, const Rect2& want) {
    EXPECT_FLOAT_EQ(got.x0, want.x0);
    EXPECT_FLOAT_EQ(got.y0, want.y0);
    EXPECT_FLOAT_EQ(got.x1, want.x1);
    EXPECT_FLOAT_EQ(got.y1, want.y1);
}

}  // namespace

TEST(GpuOrientation, ComposeIsMatrixCompositionAndAgreesWithImageOrientations) {
    int differ_matrix = 0;
    int differ_orientation = 0;
    for (u32 a = 0; a < 8; ++a) {
        for (u32 b = 0; b < 8; ++b) {
            const gpuorientation_t c = gpuorientation_compose(gpuorientation_t(a), gpuorientation_t(b));
            // first a, then b
            if (c != from_matrix(multiply(MATRIX[b], MATRIX[a]))) ++differ_matrix;
            // the same algebra as the image library's orientations, through the table
            if (gpuorientation_from_orientation(orientation_compose(a, b)) !=
                gpuorientation_compose(gpuorientation_from_orientation(a), gpuorientation_from_orientation(b))) {
                ++differ_orientation;
            }
        }
        const gpuorientation_t t = gpuorientation_t(a);
        EXPECT_EQ(gpuorientation_mirror(t), gpuorientation_compose(t, GPUORIENTATION_FlipX)) << a;
        EXPECT_EQ(gpuorientation_swaps_axes(t), MATRIX[a][0] == 0) << a;
    }
    EXPECT_EQ(differ_matrix, 0);
    EXPECT_EQ(differ_orientation, 0);

    EXPECT_EQ(gpuorientation_compose(GPUORIENTATION_Rotate90, GPUORIENTATION_Rotate90), GPUORIENTATION_Rotate180);
    EXPECT_EQ(gpuorientation_compose(GPUORIENTATION_Rotate90, GPUORIENTATION_Rotate270), GPUORIENTATION_Identity);
    EXPECT_EQ(gpuorientation_compose(GPUORIENTATION_FlipX, GPUORIENTATION_FlipY), GPUORIENTATION_Rotate180);
}

TEST(GpuOrientation, TablesAndInvalidValues) {
    const gpuorientation_t from[8] = {
        GPUORIENTATION_Identity, GPUORIENTATION_Rotate270,        GPUORIENTATION_Rotate180, GPUORIENTATION_Rotate90,
        GPUORIENTATION_FlipY,    GPUORIENTATION_InverseTranspose, GPUORIENTATION_FlipX,     GPUORIENTATION_Transpose};
    for (u32 o = 0; o < 8; ++o) EXPECT_EQ(gpuorientation_from_orientation(o), from[o]) << o;
    EXPECT_EQ(gpuorientation_from_orientation(ORIENTATION_Unknown), GPUORIENTATION_Invalid);
    EXPECT_EQ(gpuorientation_from_orientation(1000), GPUORIENTATION_Invalid);

    const auto bad = GPUORIENTATION_Invalid;
    const auto beyond = gpuorientation_t(200);
    EXPECT_EQ(gpuorientation_mirror(bad), bad);
    EXPECT_EQ(gpuorientation_mirror(beyond), bad);
    EXPECT_EQ(gpuorientation_compose(bad, GPUORIENTATION_Identity), bad);
    EXPECT_EQ(gpuorientation_compose(GPUORIENTATION_Identity, bad), bad);
    EXPECT_EQ(gpuorientation_compose(GPUORIENTATION_Rotate90, beyond), bad);

    // an invalid transform is reported, and handled as the identity
    zwtest::StdoutCapture out;
    EXPECT_FALSE(gpuorientation_swaps_axes(bad));
    EXPECT_FLOAT_EQ(rect2_aspect(Rect2(30, 10), beyond), 3.0f);
    expect_rect(rect2_oriented(Rect2(1, 2, 31, 12), bad), Rect2(1, 2, 31, 12));
    const std::string text = out.take();
    size_t reports = 0;
    for (size_t at = text.find(": ASSERT: false"); at != std::string::npos; at = text.find(": ASSERT: false", at + 1))
        ++reports;
    EXPECT_EQ(reports, 3u) << text;
    expect_rect(gpuorientation_map_rect(Rect2(1, 2, 3, 4), Rect2(10, 10), Rect2(5, 5, 25, 25), bad),
                Rect2(7, 9, 11, 13));
    const Vec2 v = gpuorientation_map_vector(Vec2{3, -4}, bad);
    EXPECT_EQ(v.x, 3);
    EXPECT_EQ(v.y, -4);
}

// Every transform maps points as its matrix does about the centres of the
// source and the destination, scaled by the destination's size: unevenly for
// the transforms that keep the axes, evenly (as the panes use them) for those
// that exchange them. The vector mapping takes a displacement on screen back
// into the image.
TEST(GpuOrientation, MapRectFollowsTheMatricesAndMapVectorGoesBack) {
    const Rect2 src(40, 20);
    for (u32 i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const gpuorientation_t t = gpuorientation_t(i);
        const bool swaps = gpuorientation_swaps_axes(t);
        // twice the size along x of the screen and three times along y; twice
        // along both when the axes are exchanged
        const f32 kx = 2;
        const f32 ky = swaps ? 2 : 3;
        const Rect2 dst = swaps ? Rect2(10, 10, 10 + 20 * kx, 10 + 40 * ky) : Rect2(10, 10, 10 + 40 * kx, 10 + 20 * ky);
        const Vec2 cs{20, 10};
        const Vec2 cd{(dst.x0 + dst.x1) / 2, (dst.y0 + dst.y1) / 2};
        const Vec2 points[] = {{0, 0}, {40, 0}, {0, 20}, {40, 20}, {7, 3}};
        for (const Vec2& p : points) {
            const Vec2 turned = apply(MATRIX[i], Vec2{p.x - cs.x, p.y - cs.y});
            const Vec2 got = map_point(p, src, dst, t);
            EXPECT_FLOAT_EQ(got.x, cd.x + kx * turned.x) << p.x << "," << p.y;
            EXPECT_FLOAT_EQ(got.y, cd.y + ky * turned.y) << p.x << "," << p.y;
        }

        // the rectangle's result is the box of its mapped corners
        const Rect2 r(4, 2, 30, 16);
        const Rect2 m = gpuorientation_map_rect(r, src, dst, t);
        const Vec2 a = map_point(Vec2{r.x0, r.y0}, src, dst, t);
        const Vec2 b = map_point(Vec2{r.x1, r.y1}, src, dst, t);
        expect_rect(m, Rect2(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)));

        // one to one: a drag between two mapped corners is the image's displacement
        const Rect2 same = swaps ? Rect2(10, 10, 30, 50) : Rect2(10, 10, 50, 30);
        const Vec2 p = map_point(Vec2{r.x0, r.y0}, src, same, t);
        const Vec2 q = map_point(Vec2{r.x1, r.y0}, src, same, t);
        const Vec2 s = map_point(Vec2{r.x0, r.y1}, src, same, t);
        const Vec2 across = gpuorientation_map_vector(Vec2{q.x - p.x, q.y - p.y}, t);
        const Vec2 down = gpuorientation_map_vector(Vec2{s.x - p.x, s.y - p.y}, t);
        EXPECT_FLOAT_EQ(across.x, r.width());
        EXPECT_FLOAT_EQ(across.y, 0);
        EXPECT_FLOAT_EQ(down.x, 0);
        EXPECT_FLOAT_EQ(down.y, r.height());
    }
}

TEST(GpuOrientation, MapRectExamples) {
    // the whole source turned by 90 degrees into a destination of its size
    expect_rect(
        gpuorientation_map_rect(Rect2(100, 50), Rect2(100, 50), Rect2(10, 10, 60, 110), GPUORIENTATION_Rotate90),
        Rect2(10, 10, 60, 110));
    // an empty source or destination side scales by 1
    expect_rect(gpuorientation_map_rect(Rect2(1, 2, 3, 4), Rect2(0, 10), Rect2(5, 5, 25, 25), GPUORIENTATION_Identity),
                Rect2(6, 9, 8, 13));
    expect_rect(gpuorientation_map_rect(Rect2(1, 2, 3, 4), Rect2(10, 10), Rect2(5, 5, 5, 25), GPUORIENTATION_FlipX),
                Rect2(2, 9, 4, 13));
    // only the source's size counts, not its place
    expect_rect(
        gpuorientation_map_rect(Rect2(0, 0, 5, 5), Rect2(100, 100, 110, 110), Rect2(20, 20), GPUORIENTATION_Identity),
        Rect2(0, 0, 10, 10));
}

class GpuPhotoOrientation : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        gridcamera_init(camera);
        gridphoto_init(photo);
        ASSERT_TRUE(camerametadatarecord_open(camera.camera.metadata, string_scope_t("Nikon|D5300|1").s));
    }
    void TearDown() override {
        gridphoto_term(photo);
        gridcamera_term(camera);
        CoreTest::TearDown();
    }
    gridcamera_t camera;
    gridphoto_t photo;
};

TEST_F(GpuPhotoOrientation, DecodedHeaderThenStoredOrientationThenCameraThenMirror) {
    imageinfo_t decoded;
    imageinfo_set(decoded, 60, 40, PIXELFORMAT_RGB_888, ORIENTATION_Rotate90);
    imageinfo_t unknown;
    imageinfo_set(unknown, 60, 40, PIXELFORMAT_RGB_888, ORIENTATION_Unknown);
    photo.info.orientation = ORIENTATION_Rotate180;
    ASSERT_TRUE(camerametadatarecord_set_orientation(camera.camera.metadata, ORIENTATION_Rotate90));

    struct {
        const imageinfo_t* decoded;
        const gridphoto_t* photo;
        const gridcamera_t* camera;
        bool photo_rotation, camera_rotation, mirror;
        gpuorientation_t want;
    } cases[] = {
        {&decoded, &photo, nullptr, true, false, false, GPUORIENTATION_Rotate90},
        {&unknown, &photo, nullptr, true, false, false, GPUORIENTATION_Rotate180},
        {nullptr, &photo, nullptr, true, false, false, GPUORIENTATION_Rotate180},
        {&unknown, nullptr, nullptr, true, false, false, GPUORIENTATION_Identity},
        {&decoded, &photo, nullptr, false, false, false, GPUORIENTATION_Identity},
        // a photo turned by 90 degrees on a camera mounted turned by 90 degrees
        {&decoded, &photo, &camera, true, true, false, GPUORIENTATION_Rotate180},
        {&decoded, &photo, &camera, true, true, true, GPUORIENTATION_FlipY},
        {nullptr, nullptr, &camera, false, true, false, GPUORIENTATION_Rotate90},
        {nullptr, nullptr, nullptr, false, true, true, GPUORIENTATION_FlipX},
        {&decoded, &photo, &camera, true, false, true, GPUORIENTATION_Transpose},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(gpuorientation_for_photo(c.decoded, c.photo, c.camera, c.photo_rotation, c.camera_rotation, c.mirror),
                  c.want)
            << "case " << i;
    }

    // the camera's orientation is read as it is now
    ASSERT_TRUE(camerametadatarecord_set_orientation(camera.camera.metadata, ORIENTATION_Unknown));
    EXPECT_EQ(gpuorientation_for_photo(&decoded, &photo, &camera, true, true, false), GPUORIENTATION_Invalid);
    ASSERT_TRUE(camerametadatarecord_set_orientation(camera.camera.metadata, ORIENTATION_None));
    EXPECT_EQ(gpuorientation_for_photo(&decoded, &photo, &camera, true, true, false), GPUORIENTATION_Rotate90);
}

TEST(Rect2, ContainsEqualAspectAndOriented) {
    const Rect2 r(10, 20, 30, 60);
    EXPECT_FLOAT_EQ(r.width(), 20);
    EXPECT_FLOAT_EQ(r.height(), 40);
    struct {
        Rect2 inner;
        bool inside;
    } rects[] = {{r, true},
                 {Rect2(15, 25, 20, 30), true},
                 {Rect2(9, 20, 30, 60), false},
                 {Rect2(10, 19, 30, 60), false},
                 {Rect2(10, 20, 31, 60), false},
                 {Rect2(10, 20, 30, 61), false}};
    for (const auto& c : rects) {
        EXPECT_EQ(rect2_contains(r, c.inner), c.inside);
        EXPECT_EQ(r.contains(c.inner), c.inside);
    }
    struct {
        Vec2 p;
        bool inside;
    } points[] = {{{10, 20}, true}, {{30, 60}, true}, {{20, 40}, true}, {{9.9f, 40}, false}, {{20, 60.1f}, false}};
    for (const auto& c : points) {
        EXPECT_EQ(rect2_contains(r, c.p), c.inside);
        EXPECT_EQ(r.contains(c.p), c.inside);
    }
    EXPECT_TRUE(Rect2(1.0f, 1.0f).contains(Rect2(0, 0, 1, 1)));

    EXPECT_TRUE(rect2_eq(r, Rect2(10, 20, 30, 60)));
    EXPECT_FALSE(rect2_ne(r, Rect2(10, 20, 30, 60)));
    EXPECT_TRUE(rect2_ne(r, Rect2(10, 20, 30, 60.0001f)));
    EXPECT_FALSE(rect2_eq(r, Rect2(10, 20, 30, 60.0001f)));

    EXPECT_FLOAT_EQ(rect2_aspect(r, GPUORIENTATION_Identity), 0.5f);
    EXPECT_FLOAT_EQ(rect2_aspect(r, GPUORIENTATION_Transpose), 2.0f);
    EXPECT_FLOAT_EQ(rect2_aspect(Rect2(0, 10), GPUORIENTATION_Identity), 1.0f);
    EXPECT_FLOAT_EQ(rect2_aspect(Rect2(10, 0), GPUORIENTATION_Rotate90), 1.0f);

    expect_rect(rect2_oriented(r, GPUORIENTATION_Rotate270), Rect2(10, 20, 50, 40));
    expect_rect(rect2_oriented(r, GPUORIENTATION_Rotate180), r);
}

TEST(Rect2, FitInflateClampAndSubRect) {
    struct {
        Rect2 shape, target, want;
    } fits[] = {
        // 3:2 into a square: full width, centred vertically
        {Rect2(300, 200), Rect2(100, 100), Rect2(0, 100.0f / 6, 100, 100 - 100.0f / 6)},
        // 1:2 into a wide target away from the origin: full height, centred horizontally
        {Rect2(5, 5, 15, 25), Rect2(100, 50, 300, 150), Rect2(175, 50, 225, 150)},
        // an empty shape counts as square
        {Rect2(0, 0), Rect2(0, 0, 200, 100), Rect2(50, 0, 150, 100)},
        {Rect2(0, 40), Rect2(0, 0, 100, 200), Rect2(0, 50, 100, 150)},
        // an empty target counts as square too
        {Rect2(20, 10), Rect2(10, 10, 10, 30), Rect2(10, 20, 10, 20)},
    };
    for (size_t i = 0; i < std::size(fits); ++i) {
        SCOPED_TRACE(i);
        expect_rect(rect2_fit(fits[i].shape, fits[i].target), fits[i].want);
    }

    expect_rect(rect2_inflate(Rect2(0, 0, 10, 10), 2, 3), Rect2(-2, -3, 12, 13));
    expect_rect(rect2_inflate(Rect2(0, 0, 10, 10), -2, -5), Rect2(2, 5, 8, 5));
    // shrunk past nothing: the axis collapses to its centre
    expect_rect(rect2_inflate(Rect2(0, 0, 10, 10), -6, 1), Rect2(5, -1, 5, 11));
    expect_rect(rect2_inflate(Rect2(0, 4, 10, 8), 0, -3), Rect2(0, 6, 10, 6));

    const Rect2 bounds(0, 0, 100, 50);
    expect_rect(rect2_clamp(Rect2(-10, 10, 50, 70), bounds), Rect2(0, 10, 50, 50));
    expect_rect(rect2_clamp(Rect2(120, -5, 130, -1), bounds), Rect2(100, 0, 100, 0));
    expect_rect(rect2_clamp(Rect2(10, 10, 20, 20), bounds), Rect2(10, 10, 20, 20));

    // the visible right half and lower quarter of a 200x100 image, in UV terms
    expect_rect(rect2_sub_rect(Rect2(1, 1), Rect2(0, 0, 200, 100), Rect2(100, 75, 200, 100)), Rect2(0.5f, 0.75f, 1, 1));
    // the same cut applied to a UV rectangle that is itself a part of the texture
    expect_rect(rect2_sub_rect(Rect2(0.5f, 0, 1, 0.5f), Rect2(0, 0, 200, 100), Rect2(50, 0, 150, 50)),
                Rect2(0.625f, 0, 0.875f, 0.25f));
    // after outside before is reported, and computed all the same
    zwtest::StdoutCapture out;
    expect_rect(rect2_sub_rect(Rect2(1, 1), Rect2(0, 0, 100, 100), Rect2(-50, 0, 100, 100)), Rect2(-0.5f, 0, 1, 1));
    EXPECT_NE(out.take().find(": ASSERT: before.contains(after)"), std::string::npos);
}
