// The scene self-test runner of `--test`: its lines, the filter, a failing
// row injected through the table hook, and the built program's test mode.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <vector>

#include "app_support.h"
#include "test_support.h"
#include "zw/gui/scene/scene.h"

using namespace zw;

namespace {

const char* const kAllPassed =
    "passed: SceneSurfaceRect\n"
    "passed: SceneComputeImageGeometry\n"
    "passed: SceneClampLoupeScale\n"
    "passed: SceneProjectLoupeUVRect\n"
    "passed: SceneComputeLoupeUVRect\n";

struct SceneTests : zwtest::CoreTest {
    void TearDown() override {
        scene_tests_set_tables(nullptr);
        CoreTest::TearDown();
    }
    // Runs the tests and returns what they printed.
    static std::string run(const char* filter, bool& failed) {
        zwtest::StdoutCapture capture;
        failed = scene_run_tests(filter);
        return capture.take();
    }
};

TEST_F(SceneTests, AllPass) {
    bool failed = true;
    EXPECT_EQ(run(nullptr, failed), kAllPassed);
    EXPECT_FALSE(failed);
}

TEST_F(SceneTests, Filter) {
    struct Row {
        const char* filter;
        const char* output;
        bool failed;
    };
    const Row rows[] = {
        {"surfacerect", "passed: SceneSurfaceRect\n", false},
        {"LOUPEUV", "passed: SceneProjectLoupeUVRect\npassed: SceneComputeLoupeUVRect\n", false},
        {"^SceneClamp", "passed: SceneClampLoupeScale\n", false},
        {"nothing like it", "", false},
        {"(", "invalid test filter: (\n", true},
        {"[z-a]", "invalid test filter: [z-a]\n", true},
    };
    for (const Row& r : rows) {
        bool failed = !r.failed;
        EXPECT_EQ(run(r.filter, failed), r.output) << r.filter;
        EXPECT_EQ(failed, r.failed) << r.filter;
    }
}

// One wrong expectation per test, each in a copy of the compiled tables:
// the row's check prints its own line with the test's name, the test fails,
// the other rows and tests still run.
TEST_F(SceneTests, BadRowPrintsItsCheck) {
    const scenetesttables_t& builtin = scene_tests_tables();
    std::vector<scenetest_surfacerect_t> surface(builtin.surface_rect, builtin.surface_rect + builtin.num_surface_rect);
    std::vector<scenetest_computeimagegeometry_t> geometry(
        builtin.compute_image_geometry, builtin.compute_image_geometry + builtin.num_compute_image_geometry);
    std::vector<scenetest_clamploupescale_t> clamp(builtin.clamp_loupe_scale,
                                                   builtin.clamp_loupe_scale + builtin.num_clamp_loupe_scale);
    std::vector<scenetest_projectloupeuvrect_t> project(
        builtin.project_loupe_uvrect, builtin.project_loupe_uvrect + builtin.num_project_loupe_uvrect);
    std::vector<scenetest_computeloupeuvrect_t> loupe(builtin.compute_loupe_uvrect,
                                                      builtin.compute_loupe_uvrect + builtin.num_compute_loupe_uvrect);
    surface[4].rect.right = 401;
    geometry[3].image_ssrect.top = 1;
    geometry[7].image_uvrect.bottom = 0.5f;
    clamp[10].clamped_scale += 1;
    project[31].loupe_ssrect.left += 0.01f;
    loupe[54].loupe_uvrect.bottom += 0.001f;
    const scenetesttables_t tables = {
        surface.data(),    u32(surface.size()), geometry.data(),     u32(geometry.size()), clamp.data(),
        u32(clamp.size()), project.data(),      u32(project.size()), loupe.data(),         u32(loupe.size()),
    };
    scene_tests_set_tables(&tables);

    bool failed = false;
    EXPECT_EQ(run("surfacerect", failed),
              "ERROR: (SceneSurfaceRect:40) ASSERT_TRUE: rect_eq(rect, p.rect)\n"
              "failed: SceneSurfaceRect\n");
    EXPECT_TRUE(failed);

    failed = false;
    EXPECT_EQ(run(nullptr, failed),
              "ERROR: (SceneSurfaceRect:40) ASSERT_TRUE: rect_eq(rect, p.rect)\n"
              "failed: SceneSurfaceRect\n"
              "ERROR: (SceneComputeImageGeometry:105) ASSERT_TRUE: rect_eq(image_ssrect, p.image_ssrect)\n"
              "ERROR: (SceneComputeImageGeometry:106) ASSERT_TRUE: rect_eq(image_uvrect, p.image_uvrect)\n"
              "failed: SceneComputeImageGeometry\n"
              "ERROR: (SceneClampLoupeScale:163) ASSERT_TRUE: clamped_scale == p.clamped_scale\n"
              "failed: SceneClampLoupeScale\n"
              "ERROR: (SceneProjectLoupeUVRect:240) ASSERT_TRUE: rect_eq(loupe_ssrect, p.loupe_ssrect)\n"
              "failed: SceneProjectLoupeUVRect\n"
              "ERROR: (SceneComputeLoupeUVRect:343) ASSERT_TRUE: rect_eq(loupe_uvrect, p.loupe_uvrect)\n"
              "failed: SceneComputeLoupeUVRect\n");
    EXPECT_TRUE(failed);

    // Back to the compiled tables.
    scene_tests_set_tables(nullptr);
    EXPECT_EQ(run(nullptr, failed), kAllPassed);
    EXPECT_FALSE(failed);
}

// The built program's test mode prints the five lines and exits 0.
TEST(SceneTestsProgram, TestMode) {
    apptest::Program program;
    program.home = zwtest::make_temp_dir("scenetests");
    ASSERT_TRUE(program.start({"--test"}));
    EXPECT_EQ(program.wait(60), 0);
    // The log lines go to the same output; the rest is the tests' own.
    std::istringstream lines(program.output());
    std::string own;
    const std::regex log_line(R"(^\[\d\d:\d\d:\d\d\.\d+ )");
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // the log's byte order mark
        if (!std::regex_search(line, log_line)) own += line + "\n";
    }
    EXPECT_EQ(own, kAllPassed) << program.output();
}

}  // namespace
