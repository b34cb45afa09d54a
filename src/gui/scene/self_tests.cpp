// The scene self-tests of `--test`: each test walks its table, prints the
// failed check of every row that breaks and goes on; the runner prints one
// line per test.
#include <cstdio>
#include <iterator>
#include <regex>

#include "zw/gui/scene/scene.h"
#include "zw/gui/scene/self_tests.h"

namespace zw {

namespace {

// 9 rows
// clang-format off
constexpr scenetest_surfacerect_t surface_rect_rows[] = {
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 400.0f, 300.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 400.0f, 300.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate180}, {0.0f, 0.0f, 400.0f, 300.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate90}, {0.0f, 0.0f, 400.0f, 300.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_FlipY}, {0.0f, 0.0f, 400.0f, 300.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_InverseTranspose}, {0.0f, 0.0f, 400.0f, 300.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_FlipX}, {0.0f, 0.0f, 400.0f, 300.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Transpose}, {0.0f, 0.0f, 400.0f, 300.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Unknown}, {0.0f, 0.0f, 400.0f, 300.0f}},
};
// clang-format on

// 22 rows
// clang-format off
constexpr scenetest_computeimagegeometry_t compute_image_geometry_rows[] = {
    {{100, 100, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, {0.0f, 0.0f, 100.0f, 100.0f}, {0.0f, 0.0f, 100.0f, 100.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    {{400, 400, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 400.0f, 400.0f}, {0.0f, 0.0f, 100.0f, 100.0f}, {0.0f, 0.0f, 100.0f, 100.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    {{100, 100, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, {0.0f, 0.0f, 400.0f, 400.0f}, {0.0f, 0.0f, 400.0f, 400.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 400.0f, 300.0f}, {0.0f, 0.0f, 400.0f, 300.0f}, {0.0f, 0.0f, 400.0f, 300.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 400.0f, 300.0f}, {0.0f, 0.0f, 300.0f, 400.0f}, {0.0f, 87.5f, 300.0f, 312.5f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 400.0f, 300.0f}, {0.0f, 0.0f, 100.0f, 100.0f}, {0.0f, 12.5f, 100.0f, 87.5f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    {{300, 400, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 300.0f, 400.0f}, {0.0f, 0.0f, 100.0f, 100.0f}, {12.5f, 0.0f, 87.5f, 100.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    {{100, 100, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, {0.0f, 0.0f, 400.0f, 300.0f}, {50.0f, 0.0f, 350.0f, 300.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    {{100, 100, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, {0.0f, 0.0f, 300.0f, 400.0f}, {0.0f, 50.0f, 300.0f, 350.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    {{400, 200, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 400.0f, 200.0f}, {0.0f, 0.0f, 600.0f, 100.0f}, {200.0f, 0.0f, 400.0f, 100.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    {{400, 200, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 400.0f, 200.0f}, {0.0f, 0.0f, 100.0f, 600.0f}, {0.0f, 275.0f, 100.0f, 325.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    {{100, 100, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 100.0f, 100.0f}, {0.0f, 0.0f, 100.0f, 100.0f}, {0.0f, 0.0f, 100.0f, 100.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    {{400, 400, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 400.0f, 400.0f}, {0.0f, 0.0f, 100.0f, 100.0f}, {0.0f, 0.0f, 100.0f, 100.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    {{100, 100, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 100.0f, 100.0f}, {0.0f, 0.0f, 400.0f, 400.0f}, {0.0f, 0.0f, 400.0f, 400.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 400.0f, 300.0f}, {0.0f, 0.0f, 400.0f, 300.0f}, {87.5f, 0.0f, 312.5f, 300.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 400.0f, 300.0f}, {0.0f, 0.0f, 300.0f, 400.0f}, {0.0f, 0.0f, 300.0f, 400.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 400.0f, 300.0f}, {0.0f, 0.0f, 100.0f, 100.0f}, {12.5f, 0.0f, 87.5f, 100.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    {{300, 400, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 300.0f, 400.0f}, {0.0f, 0.0f, 100.0f, 100.0f}, {0.0f, 12.5f, 100.0f, 87.5f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    {{100, 100, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 100.0f, 100.0f}, {0.0f, 0.0f, 400.0f, 300.0f}, {50.0f, 0.0f, 350.0f, 300.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    {{100, 100, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 100.0f, 100.0f}, {0.0f, 0.0f, 300.0f, 400.0f}, {0.0f, 50.0f, 300.0f, 350.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    {{400, 200, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 400.0f, 200.0f}, {0.0f, 0.0f, 600.0f, 100.0f}, {275.0f, 0.0f, 325.0f, 100.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    {{400, 200, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 400.0f, 200.0f}, {0.0f, 0.0f, 100.0f, 600.0f}, {0.0f, 200.0f, 100.0f, 400.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},
};
// clang-format on

// 24 rows
// clang-format off
constexpr scenetest_clamploupescale_t clamp_loupe_scale_rows[] = {
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 100, 100},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 400, 400},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 34, 34},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 33, 34},
    {{300, 400, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 100, 100},
    {{300, 400, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 400, 400},
    {{300, 400, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 34, 34},
    {{300, 400, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 33, 34},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 100.0f, 100.0f}, 100, 100},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 100.0f, 100.0f}, 400, 400},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 100.0f, 100.0f}, 34, 34},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 100.0f, 100.0f}, 33, 34},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 200.0f, 100.0f}, 100, 100},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 200.0f, 100.0f}, 400, 400},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 200.0f, 100.0f}, 50, 50},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 200.0f, 100.0f}, 49, 50},
    {{300, 400, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 200.0f, 100.0f}, 100, 100},
    {{300, 400, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 200.0f, 100.0f}, 400, 400},
    {{300, 400, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 200.0f, 100.0f}, 67, 67},
    {{300, 400, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 200.0f, 100.0f}, 66, 67},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 200.0f, 100.0f}, 100, 100},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 200.0f, 100.0f}, 400, 400},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 200.0f, 100.0f}, 67, 67},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 200.0f, 100.0f}, 66, 67},
};
// clang-format on

// 32 rows
// clang-format off
constexpr scenetest_projectloupeuvrect_t project_loupe_uvrect_rows[] = {
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 400.0f, 300.0f}, {0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 400.0f, 300.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 400.0f, 300.0f}, {0.4f, 0.4f, 0.6f, 0.6f}, {160.0f, 120.0f, 240.0f, 180.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 400.0f, 300.0f}, {0.1f, 0.1f, 0.3f, 0.3f}, {40.0f, 30.0f, 120.0f, 90.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 400.0f, 300.0f}, {0.7f, 0.7f, 0.9f, 0.9f}, {280.0f, 210.0f, 360.0f, 270.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 400.0f, 300.0f}, {0.1f, 0.1f, 0.9f, 0.2f}, {40.0f, 30.0f, 360.0f, 60.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 400.0f, 300.0f}, {0.1f, 0.1f, 0.2f, 0.9f}, {40.0f, 30.0f, 80.0f, 270.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 200.0f, 150.0f}, {0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 200.0f, 150.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 200.0f, 150.0f}, {0.4f, 0.4f, 0.6f, 0.6f}, {80.0f, 60.0f, 120.0f, 90.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 200.0f, 150.0f}, {0.1f, 0.1f, 0.3f, 0.3f}, {20.0f, 15.0f, 60.0f, 45.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 200.0f, 150.0f}, {0.7f, 0.7f, 0.9f, 0.9f}, {140.0f, 105.0f, 180.0f, 135.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 200.0f, 150.0f}, {0.1f, 0.1f, 0.9f, 0.2f}, {20.0f, 15.0f, 180.0f, 30.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 200.0f, 150.0f}, {0.1f, 0.1f, 0.2f, 0.9f}, {20.0f, 15.0f, 40.0f, 135.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 300.0f, 400.0f}, {0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 300.0f, 400.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 300.0f, 400.0f}, {0.4f, 0.4f, 0.6f, 0.6f}, {120.0f, 160.0f, 180.0f, 240.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 300.0f, 400.0f}, {0.1f, 0.1f, 0.3f, 0.3f}, {30.0f, 280.0f, 90.0f, 360.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 300.0f, 400.0f}, {0.7f, 0.7f, 0.9f, 0.9f}, {210.0f, 40.0f, 270.0f, 120.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 300.0f, 400.0f}, {0.1f, 0.1f, 0.9f, 0.2f}, {30.0f, 40.0f, 60.0f, 360.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 300.0f, 400.0f}, {0.1f, 0.1f, 0.2f, 0.9f}, {30.0f, 320.0f, 270.0f, 360.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 150.0f, 200.0f}, {0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 150.0f, 200.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 150.0f, 200.0f}, {0.4f, 0.4f, 0.6f, 0.6f}, {60.0f, 80.0f, 90.0f, 120.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 150.0f, 200.0f}, {0.1f, 0.1f, 0.3f, 0.3f}, {15.0f, 140.0f, 45.0f, 180.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 150.0f, 200.0f}, {0.7f, 0.7f, 0.9f, 0.9f}, {105.0f, 20.0f, 135.0f, 60.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 150.0f, 200.0f}, {0.1f, 0.1f, 0.9f, 0.2f}, {15.0f, 20.0f, 30.0f, 180.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 150.0f, 200.0f}, {0.1f, 0.1f, 0.2f, 0.9f}, {15.0f, 160.0f, 135.0f, 180.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 400.0f, 300.0f}, {0.2f, 0.2f, 0.4f, 0.6f}, {80.0f, 60.0f, 160.0f, 180.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 300.0f, 400.0f}, {0.2f, 0.2f, 0.4f, 0.6f}, {60.0f, 240.0f, 180.0f, 320.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate180}, {0.0f, 0.0f, 400.0f, 300.0f}, {0.2f, 0.2f, 0.4f, 0.6f}, {240.0f, 120.0f, 320.0f, 240.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate90}, {0.0f, 0.0f, 300.0f, 400.0f}, {0.2f, 0.2f, 0.4f, 0.6f}, {120.0f, 80.0f, 240.0f, 160.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_FlipY}, {0.0f, 0.0f, 400.0f, 300.0f}, {0.2f, 0.2f, 0.4f, 0.6f}, {80.0f, 120.0f, 160.0f, 240.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_InverseTranspose}, {0.0f, 0.0f, 300.0f, 400.0f}, {0.2f, 0.2f, 0.4f, 0.6f}, {120.0f, 240.0f, 240.0f, 320.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_FlipX}, {0.0f, 0.0f, 400.0f, 300.0f}, {0.2f, 0.2f, 0.4f, 0.6f}, {240.0f, 60.0f, 320.0f, 180.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Transpose}, {0.0f, 0.0f, 300.0f, 400.0f}, {0.2f, 0.2f, 0.4f, 0.6f}, {60.0f, 80.0f, 180.0f, 160.0f}},
};
// clang-format on

// 55 rows
// clang-format off
constexpr scenetest_computeloupeuvrect_t compute_loupe_uvrect_rows[] = {
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 400.0f, 300.0f}, 0.5f, 0.5f, 100, {0.0f, 0.0f, 1.0f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 0.5f, 0.5f, 100, {0.375f, 0.3333333f, 0.625f, 0.6666667f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 0.0f, 0.0f, 100, {0.0f, 0.0f, 0.25f, 0.3333333f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 1.0f, 0.0f, 100, {0.75f, 0.0f, 1.0f, 0.3333333f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 0.0f, 1.0f, 100, {0.0f, 0.6666667f, 0.25f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 1.0f, 1.0f, 100, {0.75f, 0.6666667f, 1.0f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 0.5f, 0.5f, 50, {0.25f, 0.1666667f, 0.75f, 0.8333333f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 0.0f, 0.0f, 50, {0.0f, 0.0f, 0.5f, 0.6666667f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 1.0f, 0.0f, 50, {0.5f, 0.0f, 1.0f, 0.6666667f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 0.0f, 1.0f, 50, {0.0f, 0.3333333f, 0.5f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 1.0f, 1.0f, 50, {0.5f, 0.3333333f, 1.0f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 0.5f, 0.5f, 200, {0.4375f, 0.4166667f, 0.5625f, 0.5833333f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 0.0f, 0.0f, 200, {0.0f, 0.0f, 0.125f, 0.1666667f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 1.0f, 0.0f, 200, {0.875f, 0.0f, 1.0f, 0.1666667f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 0.0f, 1.0f, 200, {0.0f, 0.8333333f, 0.125f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 1.0f, 1.0f, 200, {0.875f, 0.8333333f, 1.0f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 100.0f, 100.0f}, 0.5f, 0.5f, 50, {0.25f, 0.1666667f, 0.75f, 0.8333333f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 100.0f, 100.0f}, 0.0f, 0.0f, 50, {0.5f, 0.0f, 1.0f, 0.6666667f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 100.0f, 100.0f}, 1.0f, 0.0f, 50, {0.5f, 0.3333333f, 1.0f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 100.0f, 100.0f}, 0.0f, 1.0f, 50, {0.0f, 0.0f, 0.5f, 0.6666667f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 100.0f, 100.0f}, 1.0f, 1.0f, 50, {0.0f, 0.3333333f, 0.5f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 100.0f}, 0.0f, 0.0f, 50, {0.0f, 0.0f, 0.5f, 0.6666667f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate180}, {0.0f, 0.0f, 100.0f, 100.0f}, 0.0f, 0.0f, 50, {0.5f, 0.3333333f, 1.0f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate90}, {0.0f, 0.0f, 100.0f, 100.0f}, 0.0f, 0.0f, 50, {0.0f, 0.3333333f, 0.5f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_FlipY}, {0.0f, 0.0f, 100.0f, 100.0f}, 0.0f, 0.0f, 50, {0.0f, 0.3333333f, 0.5f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_InverseTranspose}, {0.0f, 0.0f, 100.0f, 100.0f}, 0.0f, 0.0f, 50, {0.5f, 0.3333333f, 1.0f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_FlipX}, {0.0f, 0.0f, 100.0f, 100.0f}, 0.0f, 0.0f, 50, {0.5f, 0.0f, 1.0f, 0.6666667f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Transpose}, {0.0f, 0.0f, 100.0f, 100.0f}, 0.0f, 0.0f, 50, {0.0f, 0.0f, 0.5f, 0.6666667f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 50.0f}, 0.5f, 0.5f, 100, {0.375f, 0.4166667f, 0.625f, 0.5833333f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 50.0f}, 0.0f, 0.0f, 100, {0.0f, 0.0f, 0.25f, 0.1666667f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 50.0f}, 1.0f, 0.0f, 100, {0.75f, 0.0f, 1.0f, 0.1666667f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 50.0f}, 0.0f, 1.0f, 100, {0.0f, 0.8333333f, 0.25f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 50.0f}, 1.0f, 1.0f, 100, {0.75f, 0.8333333f, 1.0f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 50.0f}, 0.5f, 0.5f, 50, {0.25f, 0.3333333f, 0.75f, 0.6666667f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 50.0f}, 0.0f, 0.0f, 50, {0.0f, 0.0f, 0.5f, 0.3333333f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 50.0f}, 1.0f, 0.0f, 50, {0.5f, 0.0f, 1.0f, 0.3333333f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 50.0f}, 0.0f, 1.0f, 50, {0.0f, 0.6666667f, 0.5f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 50.0f}, 1.0f, 1.0f, 50, {0.5f, 0.6666667f, 1.0f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 50.0f}, 0.5f, 0.5f, 200, {0.4375f, 0.4583333f, 0.5625f, 0.5416667f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 50.0f}, 0.0f, 0.0f, 200, {0.0f, 0.0f, 0.125f, 0.08333333f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 50.0f}, 1.0f, 0.0f, 200, {0.875f, 0.0f, 1.0f, 0.08333333f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 50.0f}, 0.0f, 1.0f, 200, {0.0f, 0.9166667f, 0.125f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 50.0f}, 1.0f, 1.0f, 200, {0.875f, 0.9166667f, 1.0f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 100.0f, 50.0f}, 0.5f, 0.5f, 50, {0.375f, 0.1666667f, 0.625f, 0.8333333f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 100.0f, 50.0f}, 0.0f, 0.0f, 50, {0.75f, 0.0f, 1.0f, 0.6666667f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 100.0f, 50.0f}, 1.0f, 0.0f, 50, {0.75f, 0.3333333f, 1.0f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 100.0f, 50.0f}, 0.0f, 1.0f, 50, {0.0f, 0.0f, 0.25f, 0.6666667f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate270}, {0.0f, 0.0f, 100.0f, 50.0f}, 1.0f, 1.0f, 50, {0.0f, 0.3333333f, 0.25f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_None}, {0.0f, 0.0f, 100.0f, 50.0f}, 0.0f, 0.0f, 50, {0.0f, 0.0f, 0.5f, 0.3333333f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate180}, {0.0f, 0.0f, 100.0f, 50.0f}, 0.0f, 0.0f, 50, {0.5f, 0.6666667f, 1.0f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate90}, {0.0f, 0.0f, 100.0f, 50.0f}, 0.0f, 0.0f, 50, {0.0f, 0.3333333f, 0.25f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_FlipY}, {0.0f, 0.0f, 100.0f, 50.0f}, 0.0f, 0.0f, 50, {0.0f, 0.6666667f, 0.5f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_InverseTranspose}, {0.0f, 0.0f, 100.0f, 50.0f}, 0.0f, 0.0f, 50, {0.75f, 0.3333333f, 1.0f, 1.0f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_FlipX}, {0.0f, 0.0f, 100.0f, 50.0f}, 0.0f, 0.0f, 50, {0.5f, 0.0f, 1.0f, 0.3333333f}},
    {{400, 300, PIXELFORMAT_RGBA_8888, ORIENTATION_Transpose}, {0.0f, 0.0f, 100.0f, 50.0f}, 0.0f, 0.0f, 50, {0.0f, 0.0f, 0.25f, 0.6666667f}},
};
// clang-format on

constexpr scenetesttables_t builtin_tables = {
    surface_rect_rows,           u32(std::size(surface_rect_rows)),
    compute_image_geometry_rows, u32(std::size(compute_image_geometry_rows)),
    clamp_loupe_scale_rows,      u32(std::size(clamp_loupe_scale_rows)),
    project_loupe_uvrect_rows,   u32(std::size(project_loupe_uvrect_rows)),
    compute_loupe_uvrect_rows,   u32(std::size(compute_loupe_uvrect_rows)),
};

// The rows in use when they are not the built-in ones; null stands for the built-in ones. Only the
// pointer is kept, so tables set from outside have to stay alive until the last run that uses them
// is over or null has been set again.
const scenetesttables_t* g_tables = nullptr;

// Every test asks here once at its start. A table set between two runs therefore counts from the
// next run on, and the tests need not know whose rows they walk.
const scenetesttables_t& tables() { return g_tables ? *g_tables : builtin_tables; }

// The state of the test that runs: its full name and whether a check failed.
struct testrun_t {
    // Points to the buffer that scene_run_tests fills anew for each test, so it must not be kept
    // beyond that test. The prefix is already part of it, as in SceneSurfaceRect.
    const char* name;
    // Starts as false for each test and is only ever set to true by check. One broken row is
    // enough to fail the test, however many good rows follow.
    bool failed;
};

// A check of a row: on failure prints the check's own line (with the line
// number fixed in its format) and marks the test failed.
void check(testrun_t& run, bool ok, const char* format, const char* text) {
    // A check that holds prints nothing, so a run without failures shows just the one line per
    // test.
    if (ok) return;
    run.failed = true;
    // The format has to take exactly two strings, first the test's name and then the text of the
    // check. A broken row in test_surface_rect prints "ERROR: (SceneSurfaceRect:40) ASSERT_TRUE:
    // rect_eq(rect, p.rect)". The row itself is not named, so two broken rows of a test give the
    // same text twice.
    std::printf(format, run.name, text);
    // Output to a pipe or file is usually buffered; flushing here keeps the failures already found
    // even if a later row ends the program.
    std::fflush(stdout);
}

// Expects the stored size at the origin whatever the orientation. All nine built-in rows use a 400
// x 300 image and want 0, 0, 400, 300, also for Rotate90 and Transpose, which exchange width and
// height on display, and for ORIENTATION_Unknown. If surface_rect turned the image itself, the
// quarter turns would give 300 x 400 and their rows would fail.
void test_surface_rect(testrun_t& run) {
    const scenetesttables_t& t = tables();
    // The length comes with the table instead of being fixed here, because tables set from outside
    // may have more or fewer rows. With a count of 0 the test passes without a check.
    for (u32 i = 0; i < t.num_surface_rect; ++i) {
        const scenetest_surfacerect_t& p = t.surface_rect[i];
        rect_t rect;
        surface_rect(rect, p.info);
        check(run, rect_eq(rect, p.rect), "ERROR: (%s:40) ASSERT_TRUE: %s\n", "rect_eq(rect, p.rect)");
    }
}

// Expects the whole image to be fitted into the display and centred there. A 400 x 300 image in a
// 300 x 400 display is scaled by the smaller of 300 / 400 and 400 / 300, which is 0.75, to 300 x
// 225; the 175 left over are split into 87.5 above and below, so the result runs from 87.5 to
// 312.5.
void test_compute_image_geometry(testrun_t& run) {
    const scenetesttables_t& t = tables();
    for (u32 i = 0; i < t.num_compute_image_geometry; ++i) {
        const scenetest_computeimagegeometry_t& p = t.compute_image_geometry[i];
        rect_t image_ssrect, image_uvrect;
        // The surface rectangle passed in has the stored size also for turned images; exchanging
        // the axes is the work of the tested function. With Rotate270 a 400 x 300 image is shown
        // as 300 x 400, so in a 400 x 300 display it shrinks to 225 x 300 and runs from 87.5 to
        // 312.5 across.
        compute_image_geometry(p.info, p.image_lsrect, p.display_ssrect, image_ssrect, image_uvrect);
        // Small images are expected to grow as well: 100 x 100 in a 400 x 300 display becomes 300
        // x 300, from 50 to 350 across.
        check(run, rect_eq(image_ssrect, p.image_ssrect), "ERROR: (%s:105) ASSERT_TRUE: %s\n",
              "rect_eq(image_ssrect, p.image_ssrect)");
        // Every built-in row wants the full texture, 0, 0, 1, 1, because the image is fitted and
        // not cropped. The two checks are separate, so one row can report both.
        check(run, rect_eq(image_uvrect, p.image_uvrect), "ERROR: (%s:106) ASSERT_TRUE: %s\n",
              "rect_eq(image_uvrect, p.image_uvrect)");
    }
}

// Tests the lower limit that depends on the image: the smallest whole percentage at which the
// displayed image still fills the loupe in both directions. For 400 x 300 in a 100 x 100 loupe the
// width needs 25 % and the height 33.3 %, so the limit is 34: a scale of 34 stays and 33 is raised
// to it.
void test_clamp_loupe_scale(testrun_t& run) {
    const scenetesttables_t& t = tables();
    for (u32 i = 0; i < t.num_clamp_loupe_scale; ++i) {
        // The larger need wins, whichever side it comes from. In a 200 x 100 loupe a 400 x 300
        // image needs 50 % for the width and 33.3 % for the height, so 49 becomes 50. Turned by
        // Rotate270 the same image is 300 wide, needs 66.7 % and gets 67, just like the 300 x 400
        // image without a turn.
        const scenetest_clamploupescale_t& p = t.clamp_loupe_scale[i];
        // The last argument is true, as in the calls of the Loupe pane and the quick loupe, so the
        // rows cover the mode those two use.
        const i32 clamped_scale = clamp_loupe_scale_for_image(p.info, p.loupe_ssrect, p.scale, true);
        check(run, clamped_scale == p.clamped_scale, "ERROR: (%s:163) ASSERT_TRUE: %s\n",
              "clamped_scale == p.clamped_scale");
    }
    // These checks do not come from the table and run even when it is empty. They cover the limits
    // that hold without regard to an image: 20 and 400, both included.
    check(run, clamp_loupe_scale(100) == 100, "ERROR: (%s:166) ASSERT_TRUE: %s\n", "clamp_loupe_scale(100) == 100");
    check(run, clamp_loupe_scale(400) == 400, "ERROR: (%s:167) ASSERT_TRUE: %s\n", "clamp_loupe_scale(400) == 400");
    // One above the upper limit comes back to the limit itself, while 400 in the check before
    // passes unchanged.
    check(run, clamp_loupe_scale(401) == 400, "ERROR: (%s:168) ASSERT_TRUE: %s\n", "clamp_loupe_scale(401) == 400");
    check(run, clamp_loupe_scale(20) == 20, "ERROR: (%s:169) ASSERT_TRUE: %s\n", "clamp_loupe_scale(20) == 20");
    // The same at the lower end: 20 is kept and 19 is raised to it.
    check(run, clamp_loupe_scale(19) == 20, "ERROR: (%s:170) ASSERT_TRUE: %s\n", "clamp_loupe_scale(19) == 20");
}

// Tests the way from texture to screen that the preview uses for its loupe frames and the live
// view. Without a turn the region is simply multiplied by the image size: 0.4 to 0.6 on 400 x 300
// gives 160 to 240 across and 120 to 180 down. The built-in image rectangles all start at 0, 0, so
// expected values can be worked out by hand without an offset.
void test_project_loupe_uvrect(testrun_t& run) {
    const scenetesttables_t& t = tables();
    for (u32 i = 0; i < t.num_project_loupe_uvrect; ++i) {
        // For Rotate270 the axes change places and one of them runs backwards. The region 0.1 to
        // 0.3 in both directions on a 300 x 400 rectangle becomes 30 to 90 across, from the second
        // texture axis, and 280 to 360 down, from 1 - 0.3 and 1 - 0.1 of the first axis times 400.
        const scenetest_projectloupeuvrect_t& p = t.project_loupe_uvrect[i];
        rect_t loupe_ssrect;
        // The region 0.4 to 0.6 lies in the middle and looks the same after any mirroring, so it
        // cannot show a wrong direction. The last eight built-in rows therefore use 0.2, 0.2, 0.4,
        // 0.6 with each of eight orientations. Rotate180, for example, turns it into 240 to 320
        // across and 120 to 240 down on 400 x 300.
        project_loupe_uvrect(p.info, p.image_ssrect, p.loupe_uvrect, loupe_ssrect);
        check(run, rect_eq(loupe_ssrect, p.loupe_ssrect), "ERROR: (%s:240) ASSERT_TRUE: %s\n",
              "rect_eq(loupe_ssrect, p.loupe_ssrect)");
    }
}

// Tests the way from a scale and a centre to the part of the texture that a loupe shows. At 100 %
// a 100 x 100 loupe on a 400 x 300 image shows 100 / 400 of the width and 100 / 300 of the height;
// around the centre 0.5, 0.5 that is 0.375 to 0.625 and 0.3333 to 0.6667.
void test_compute_loupe_uvrect(testrun_t& run) {
    const scenetesttables_t& t = tables();
    // The extent is inverse to the scale. For the loupe of 100 on a width of 400 it is 0.5 at 50
    // %, 0.25 at 100 % and 0.125 at 200 %.
    for (u32 i = 0; i < t.num_compute_loupe_uvrect; ++i) {
        // A centre near the edge moves the view and does not cut it. At 100 % the centre 0, 0
        // would give -0.125 to 0.125 across; the rows want 0 to 0.25, the full extent pushed back
        // inside the image. The centre 1 gives 0.75 to 1 in the same way.
        const scenetest_computeloupeuvrect_t& p = t.compute_loupe_uvrect[i];
        rect_t loupe_uvrect;
        // The centre is in displayed coordinates, the result in texture coordinates. With
        // Rotate270, 50 % and the centre 0, 0, the image is shown 150 x 200, so a 100 x 50 loupe
        // covers 0.6667 of the displayed width and 0.25 of the height. The displayed top is the
        // right edge of the texture, hence the expected 0.75 to 1 and 0 to 0.6667. The centre goes
        // in after the result argument, unlike the other inputs.
        compute_loupe_uvrect(p.info, p.loupe_ssrect, p.scale, loupe_uvrect, p.u, p.v);
        check(run, rect_eq(loupe_uvrect, p.loupe_uvrect), "ERROR: (%s:343) ASSERT_TRUE: %s\n",
              "rect_eq(loupe_uvrect, p.loupe_uvrect)");
    }
}

// Ties a name to its test function, so that filtering, running and reporting are written once for
// all tests.
struct scenetest_t {
    // Kept without the Scene prefix, which scene_run_tests puts in front for the filter and for
    // the output.
    const char* name;
    // A test returns nothing; it reports only through the testrun_t that it passes on to check.
    void (*run)(testrun_t& run);
};

// The tests run and print in this order. A new test has to be entered here to run at all; the loop
// takes its length from the array, so no count needs changing.
constexpr scenetest_t all_tests[] = {
    {"SurfaceRect", test_surface_rect},
    {"ComputeImageGeometry", test_compute_image_geometry},
    {"ClampLoupeScale", test_clamp_loupe_scale},
    {"ProjectLoupeUVRect", test_project_loupe_uvrect},
    {"ComputeLoupeUVRect", test_compute_loupe_uvrect},
};

}  // namespace

// Gives the built-in rows even while other tables are set. They have static storage, so the
// reference and the pointers in it stay valid; a copy of the struct shares the rows and can have
// single tables exchanged before it is passed to scene_tests_set_tables.
const scenetesttables_t& scene_tests_tables() { return builtin_tables; }

// Null brings the built-in rows back. The caller keeps ownership of what it passes and should set
// it before a run, since each test reads the pointer when it starts.
void scene_tests_set_tables(const scenetesttables_t* t) { g_tables = t; }

// Mind the sense of the result: true means that a test failed or that the filter was invalid,
// false that nothing failed. A filter that matches no test runs none and also gives false. Null as
// the filter runs every test.
bool scene_run_tests(const char* filter) {
    u32 failures = 0;
    std::regex pattern;
    if (filter != nullptr) {
        try {
            // Compiled once before the loop, so a malformed filter is reported before any test has
            // run. An unclosed bracket, for example, makes assign throw std::regex_error. Upper
            // and lower case count as equal.
            pattern.assign(filter, std::regex::ECMAScript | std::regex::icase);
        } catch (const std::regex_error&) {
            std::printf("invalid test filter: %s\n", filter);
            std::fflush(stdout);
            // Counted as a failure, so that a mistyped filter is not taken for a passed run.
            return true;
        }
    }
    for (const scenetest_t& test : all_tests) {
        char name[64];
        // The buffer holds 63 characters and the end mark, which leaves 58 for a test's own name
        // after the prefix. snprintf cuts a longer one, and the filter and the error lines would
        // then see the short form.
        std::snprintf(name, sizeof name, "Scene%s", test.name);
        // A search and not a full match, so a part of the name is enough: "loupe" picks
        // SceneClampLoupeScale, SceneProjectLoupeUVRect and SceneComputeLoupeUVRect, and
        // "^SceneCompute" picks the two tests whose names begin so. The prefix belongs to the
        // searched text.
        if (filter != nullptr && !std::regex_search(name, pattern)) continue;
        // A new state for each test, so a failure does not carry over to the next one.
        testrun_t run{name, false};
        test.run(run);
        // Printed after the test has returned, so the error lines of a failed test stand above its
        // verdict.
        std::printf("%s: %s%s\n", run.failed ? "failed" : "passed", "Scene", test.name);
        std::fflush(stdout);
        // Counts tests and not rows: a test with five broken rows adds one.
        if (run.failed) ++failures;
    }
    return failures > 0;
}

}  // namespace zw
