// The level arithmetic of GPU photos: how many pyramid levels a photo has,
// which one a drawn width asks for, and which loaded level stands in.
#include <gtest/gtest.h>

#include "zw/gui/gpu/photo.h"

using namespace zw;

namespace {

TEST(GpuPhotoLevels, CoarsestLevelAtTheBoundaries) {
    struct Case {
        u32 longest;
        u32 f;
    };
    const Case cases[] = {{1, 0},    {65, 0},   {66, 1},   {131, 1},  {132, 2},  {263, 2},
                          {264, 3},  {527, 3},  {528, 4},  {1055, 4}, {1056, 5}, {2111, 5},
                          {2112, 6}, {4223, 6}, {4224, 7}, {8447, 7}, {8448, 8}, {16384, 8}};
    for (const Case& c : cases) {
        EXPECT_EQ(gpuphoto_coarsest_level(c.longest, 10, 16384), c.f) << c.longest;
        EXPECT_EQ(gpuphoto_coarsest_level(10, c.longest, 16384), c.f) << "tall " << c.longest;
    }
    // Capped first: 20000 x 10000 under 16384 is 16384 x 8192.
    EXPECT_EQ(gpuphoto_coarsest_level(20000, 10000, 16384), 8u);
    // Under a small limit the cap decides: 6000 x 4000 capped to 4096 x 2730.
    EXPECT_EQ(gpuphoto_coarsest_level(6000, 4000, 4096), 6u);
}

TEST(GpuPhotoLevels, LevelForADrawnWidth) {
    struct Case {
        u32 w, h;
        f32 display;
        gpuorientation_t t;
        u32 level;
    };
    const Case cases[] = {
        {6000, 4000, 400, GPUORIENTATION_Identity, 3},
        {6000, 4000, 300, GPUORIENTATION_Identity, 4},
        // Turned by 90 degrees the height counts: 4000 halves to 250 at level 4.
        {6000, 4000, 300, GPUORIENTATION_Rotate90, 3},
        {6000, 4000, 300, GPUORIENTATION_Transpose, 3},
        // Never beyond the coarsest level (7 for 6000 wide).
        {6000, 4000, 1, GPUORIENTATION_Identity, 7},
        // Wider than level 0 halved: level 0.
        {6000, 4000, 5000, GPUORIENTATION_Identity, 0},
        {60, 40, 1, GPUORIENTATION_Identity, 0},
        {60, 40, 1000, GPUORIENTATION_Identity, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gpuphoto_level_for_width(c.w, c.h, 16384, c.display, c.t), c.level)
            << c.w << "x" << c.h << " at " << c.display << " t " << c.t;
}

TEST(GpuPhotoLevels, FallbackPrefersFinerThenCoarserThenLevelZero) {
    struct Case {
        u32 loaded;
        u32 n;
        u32 level;
    };
    const Case cases[] = {
        {1u << 3, 3, 3},                // the level itself
        {(1u << 2) | (1u << 5), 3, 2},  // finer before coarser
        {(1u << 1) | (1u << 4), 3, 1},
        {1u << 5, 3, 5},  // only coarser
        {1u << 0, 3, 0},  // level 0 is the last resort
        {0, 3, 0},
        {1u << 8, 0, 8},                 // level 0 asked, not loaded: a coarser one
        {GPUPHOTO_HISTOGRAM_BIT, 2, 0},  // the histogram is no level
    };
    for (const Case& c : cases) EXPECT_EQ(gpuphoto_fallback_level(c.loaded, c.n), c.level) << c.loaded << " " << c.n;
}

}  // namespace
