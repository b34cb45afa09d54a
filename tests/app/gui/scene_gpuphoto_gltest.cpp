// The pyramid level a scene window asks for: the photo fitted into the
// window as the scene orients it, its displayed width against the stored
// extent of the axis shown across (exchanged for the odd orientations).
#include <QTest>
#include <string>

#include "gui_fixture.h"
#include "zw/app/gui/gpu_photo.h"
#include "zw/app/gui/gpu_tracker.h"
#include "zw/app/gui/scene.h"
#include "zw/app/gui/window_bgfx.h"
#include "zw/grid/grid.h"

using namespace zw;

namespace {

class SceneGpuPhoto : public apptest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The renderer, and with it the maximum texture size, comes with the
        // first window.
        window = new BGFXWindow;
        window->resize(32, 32);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
        ASSERT_GT(app->gpu().ref_count, 0);
    }
    void TearDown() override {
        delete window;
        GuiTest::TearDown();
    }

    // A GPU photo of a fresh grid photo, not loaded yet.
    gpuphoto_t* photo(const std::string& key, u32 width, u32 height, u32 orientation, bool is_image = true) {
        string_scope_t k(key.c_str());
        gridphoto_t* gp = grid_find_photo(grid(), k.s, true);
        gp->info.width = width;
        gp->info.height = height;
        gp->info.orientation = orientation;
        gp->info.is_image = is_image;
        gp->is_saved = true;
        return gputracker_photo(gpu_tracker(app->gpu()), gp);
    }

    BGFXWindow* window = nullptr;
};

// A 1600 x 400 photo in a 100 x 400 window: shown turned, it is 100 pixels
// wide across its stored height of 400, level 2; shown as stored, 100 pixels
// across 1600, level 4. Until a level loads, level 0 is returned.
TEST_F(SceneGpuPhoto, LevelByTheDisplayedAxis) {
    scenesettings_t settings;
    scenesettings_init(settings);
    const rect_t window_rect = rect_make(0, 0, 100, 400);
    struct Row {
        const char* key;
        u32 orientation;
        bool apply;
        u32 level;
    };
    const Row rows[] = {
        {"turned", ORIENTATION_Rotate90, true, 2},
        {"transposed", ORIENTATION_Transpose, true, 2},
        {"upside", ORIENTATION_Rotate180, true, 4},
        {"unturned", ORIENTATION_Rotate90, false, 4},
    };
    for (const Row& r : rows) {
        settings.applyPhotoRotation = r.apply;
        gpuphoto_t* gp = photo(r.key, 1600, 400, r.orientation);
        ASSERT_NE(gp, nullptr);
        EXPECT_EQ(gpuphoto_texture_for_scene(*gp, settings, window_rect), &gp->levels[0]) << r.key;
        EXPECT_EQ(gp->requested, 1u << r.level) << r.key;
    }
    // Not an image: level 0, nothing asked.
    gpuphoto_t* video = photo("video", 1600, 400, ORIENTATION_None, false);
    EXPECT_EQ(gpuphoto_texture_for_scene(*video, settings, window_rect), &video->levels[0]);
    EXPECT_EQ(video->requested, 0u);
    scenesettings_term(settings);
}

}  // namespace
