// The scene self-tests of `--test`: the geometry functions run against
// constant tables of rows compiled into the program.
#pragma once

#include "zw/core/types.h"
#include "zw/image/bitmap.h"
#include "zw/image/geometry.h"

namespace zw {

struct scenetest_surfacerect_t {
    imageinfo_t info;
    rect_t rect;
};

struct scenetest_computeimagegeometry_t {
    imageinfo_t info;
    rect_t image_lsrect;
    rect_t display_ssrect;
    rect_t image_ssrect;
    rect_t image_uvrect;
};

struct scenetest_clamploupescale_t {
    imageinfo_t info;
    rect_t loupe_ssrect;
    i32 scale;
    i32 clamped_scale;
};

struct scenetest_projectloupeuvrect_t {
    imageinfo_t info;
    rect_t image_ssrect;
    rect_t loupe_uvrect;
    rect_t loupe_ssrect;
};

struct scenetest_computeloupeuvrect_t {
    imageinfo_t info;
    rect_t loupe_ssrect;
    f32 u;
    f32 v;
    i32 scale;
    rect_t loupe_uvrect;
};

struct scenetesttables_t {
    const scenetest_surfacerect_t* surface_rect;
    u32 num_surface_rect;
    const scenetest_computeimagegeometry_t* compute_image_geometry;
    u32 num_compute_image_geometry;
    const scenetest_clamploupescale_t* clamp_loupe_scale;
    u32 num_clamp_loupe_scale;
    const scenetest_projectloupeuvrect_t* project_loupe_uvrect;
    u32 num_project_loupe_uvrect;
    const scenetest_computeloupeuvrect_t* compute_loupe_uvrect;
    u32 num_compute_loupe_uvrect;
};

// Runs the self-tests whose names match filter (all when null), printing one
// line per test; true when one failed. A filter is a case-insensitive regular
// expression searched for in "Scene" + the test's name; one that does not
// compile runs nothing and counts as a failure.
bool scene_run_tests(const char* filter);

// The tables compiled into the program.
const scenetesttables_t& scene_tests_tables();
// Tests only: the runner reads these tables instead (null: the compiled
// ones again). The record must outlive the runs.
void scene_tests_set_tables(const scenetesttables_t* tables);

}  // namespace zw
