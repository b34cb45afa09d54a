// The scene's shared records: the display settings' defaults, the per-camera
// records made on first use, the photo hand-over and the font choice.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "test_support.h"
#include "zw/gui/scene/scene.h"
#include "zw/core/memory.h"
#include "zw/grid/grid.h"

using namespace zw;

namespace {

using SceneSettings = zwtest::CoreTest;
using SceneFonts = zwtest::CoreTest;

// A scene whose camera array is set up and released here, so that the test
// depends only on the records functions.
struct SceneRecords : zwtest::CoreTest {
    scene_t scene{};
    void SetUp() override {
        CoreTest::SetUp();
        array_init(scene.cameras);
    }
    void TearDown() override {
        for (scenecamera_t* c : scene.cameras) {
            if (c == nullptr) continue;
            string_term(c->name);
            memory_release(c);
        }
        array_term(scene.cameras);
        CoreTest::TearDown();
    }
};

TEST_F(SceneSettings, InitGivesTheDefaults) {
    scenesettings_t s;
    std::memset(static_cast<void*>(&s), 0xA5, sizeof s);
    scenesettings_init(s);
    EXPECT_FALSE(s.flip);
    EXPECT_FALSE(s.showGrid);
    EXPECT_TRUE(s.showHistogram);
    EXPECT_FALSE(s.showHighlights);
    EXPECT_FALSE(s.showBackground);
    EXPECT_TRUE(s.showQuickLoupe);
    EXPECT_TRUE(s.showLiveviewQuickLoupe);
    EXPECT_TRUE(s.showLiveviewIndicator);
    EXPECT_TRUE(s.showFilmstripPanel);
    EXPECT_TRUE(s.showToolPanels);
    EXPECT_TRUE(s.applyPhotoRotation);
    EXPECT_FALSE(s.applyCameraRotation);
    EXPECT_TRUE(s.mouseWheelFocus);
    EXPECT_EQ(s.pulse, 0.0f);
    EXPECT_EQ(s.opacity, 1.0f);
    EXPECT_EQ(s.brightness, 1.0f);
    EXPECT_EQ(s.reviewTime, 4u);
    EXPECT_EQ(s.fontSize, 16u);
    EXPECT_EQ(s.gridRows, 10u);
    EXPECT_EQ(s.gridColumns, 10u);
    EXPECT_EQ(s.photoSpacing, 8u);
    EXPECT_EQ(s.quickLoupeSize, 20u);
    EXPECT_EQ(s.reserved, 0u);
    for (const colour_t* c : {&s.backgroundColour, &s.gridColour}) {
        EXPECT_EQ(c->r, 0.0f);
        EXPECT_EQ(c->g, 0.0f);
        EXPECT_EQ(c->b, 0.0f);
        EXPECT_EQ(c->a, 0.0f);
    }
    EXPECT_STREQ(filename_cstr(s.backgroundFile), "");
    EXPECT_EQ(s.window, nullptr);
    EXPECT_EQ(s.cameraMenu, nullptr);
    EXPECT_EQ(s.photoMenu, nullptr);
    EXPECT_EQ(s.cameraModel, nullptr);
    EXPECT_EQ(s.photoModel, nullptr);
    scenesettings_term(s);
}

// The array grows with empty slots up to the camera's slot number and only
// that slot gets a record; asking again returns the same record, and a
// second camera below fills its own slot.
TEST_F(SceneRecords, CameraGrowsTheArrayAndMakesOnlyTheAskedSlot) {
    gridcamera_t cam3{}, cam1{};
    cam3.index = 3;
    cam1.index = 1;
    scenecamera_t* c = scene_camera(scene, &cam3);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(array_size(scene.cameras), 4u);
    for (u64 i = 0; i < 3; ++i) EXPECT_EQ(array_get(scene.cameras, i), nullptr) << i;
    EXPECT_EQ(array_get(scene.cameras, 3), c);
    EXPECT_STREQ(string_cstr(c->name), "CAMERA 3");
    EXPECT_EQ(c->camera, &cam3);
    EXPECT_EQ(c->photo, nullptr);
    EXPECT_EQ(c->focus_time, 0);
    EXPECT_FALSE(c->hovered);
    for (u32 w = 0; w < SCENE_NUM_PANES; ++w) EXPECT_EQ(c->drag_x[w] + c->drag_y[w], 0.0f);

    EXPECT_EQ(scene_camera(scene, &cam3), c);
    scenecamera_t* c1 = scene_camera(scene, &cam1);
    ASSERT_NE(c1, nullptr);
    EXPECT_NE(c1, c);
    EXPECT_EQ(array_size(scene.cameras), 4u);
    EXPECT_EQ(array_get(scene.cameras, 0), nullptr);
    EXPECT_STREQ(string_cstr(c1->name), "CAMERA 1");
}

TEST_F(SceneRecords, NullCameraChangesNothing) {
    EXPECT_EQ(scene_camera(scene, nullptr), nullptr);
    EXPECT_EQ(array_size(scene.cameras), 0u);
}

// Viewing a photo asks the filmstrip to scroll and hands the photo to the
// next frame; the photo's camera forgets the photo it showed, so the Cameras
// window goes back to its newest. A photo without camera touches nothing
// else.
TEST_F(SceneRecords, ViewPhoto) {
    gridcamera_t cam{};
    cam.index = 2;
    gridphoto_t shown{}, viewed{}, orphan{};
    viewed.camera = &cam;
    scenecamera_t* c = scene_camera(scene, &cam);
    ASSERT_NE(c, nullptr);
    c->photo = &shown;

    scene_view_photo(scene, &orphan);
    EXPECT_TRUE(scene.scroll_to_photo);
    EXPECT_EQ(scene.requested_photo, &orphan);
    EXPECT_EQ(scene.photo, nullptr);
    EXPECT_FALSE(scene.recount);
    EXPECT_EQ(c->photo, &shown);

    scene.scroll_to_photo = false;
    scene_view_photo(scene, &viewed);
    EXPECT_TRUE(scene.scroll_to_photo);
    EXPECT_EQ(scene.requested_photo, &viewed);
    EXPECT_EQ(c->photo, nullptr);
    EXPECT_EQ(array_size(scene.cameras), 3u);
}

TEST_F(SceneRecords, AdjustScrollsAndRecounts) {
    scene_adjust(scene);
    EXPECT_TRUE(scene.scroll_to_photo);
    EXPECT_TRUE(scene.recount);
}

// Fonts by size option and pixel ratio: the faces are told apart by fake
// pointers standing for each atlas font.
TEST_F(SceneFonts, ChoiceByRatioAndSize) {
    auto gpu = std::make_unique<gpu_t>();
    for (u32 i = 0; i < GPU_NUM_FONTS; ++i) gpu->fonts[i] = reinterpret_cast<ImFont*>(uintptr_t(0x1000 + i * 16));
    auto font = [&](gpufonttype t) { return gpu->fonts[t]; };
    struct Row {
        f32 ratio;
        u32 size;
        gpufonttype text, icon, large_text, large_icon;
    };
    const Row rows[] = {
        {1.0f, 16, GPUFONTTYPE_Regular16, GPUFONTTYPE_Icon16, GPUFONTTYPE_Regular24, GPUFONTTYPE_Icon24},
        {1.0f, 12, GPUFONTTYPE_Regular12, GPUFONTTYPE_Icon12, GPUFONTTYPE_Regular18, GPUFONTTYPE_Icon18},
        {1.49f, 16, GPUFONTTYPE_Regular16, GPUFONTTYPE_Icon16, GPUFONTTYPE_Regular24, GPUFONTTYPE_Icon24},
        {1.49f, 12, GPUFONTTYPE_Regular12, GPUFONTTYPE_Icon12, GPUFONTTYPE_Regular18, GPUFONTTYPE_Icon18},
        {1.5f, 16, GPUFONTTYPE_Regular32, GPUFONTTYPE_Icon32, GPUFONTTYPE_Regular48, GPUFONTTYPE_Icon48},
        {1.5f, 12, GPUFONTTYPE_Regular24, GPUFONTTYPE_Icon24, GPUFONTTYPE_Regular36, GPUFONTTYPE_Icon36},
        {2.0f, 16, GPUFONTTYPE_Regular32, GPUFONTTYPE_Icon32, GPUFONTTYPE_Regular48, GPUFONTTYPE_Icon48},
        {2.0f, 12, GPUFONTTYPE_Regular24, GPUFONTTYPE_Icon24, GPUFONTTYPE_Regular36, GPUFONTTYPE_Icon36},
        // Any size but 16 is the small set.
        {1.0f, 20, GPUFONTTYPE_Regular12, GPUFONTTYPE_Icon12, GPUFONTTYPE_Regular18, GPUFONTTYPE_Icon18},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "ratio " << r.ratio << " size " << r.size);
        scene_t scene{};
        scene_set_fonts(scene, *gpu, r.size, r.ratio);
        EXPECT_EQ(scene.font_text, font(r.text));
        EXPECT_EQ(scene.font_icon, font(r.icon));
        EXPECT_EQ(scene.font_large_text, font(r.large_text));
        EXPECT_EQ(scene.font_large_icon, font(r.large_icon));
        EXPECT_EQ(scene.font_mono, font(GPUFONTTYPE_Mono));
    }
    for (ImFont*& f : gpu->fonts) f = nullptr;  // not the atlas's: nothing to free
}

}  // namespace
