// The Loupe, Info and Cameras windows drawn in headless frames: the loupe's
// scale limits, buttons, middle click and panning on a rotated photo; the
// info window's two layouts and its histograms; the cameras' tile grid, the
// click that picks a camera and the photo each tile remembers.
#include <QSignalSpy>
#include <set>

#include "scene_support.h"
#include "zw/gui/models/camera_table.h"
#include "zw/image/histogram.h"

using namespace zw;

namespace apptest {
namespace {

class SceneLoupeTest : public SceneTest {
protected:
    // A stored 6000 x 4000 photo (its file is small: only the headers of the
    // stand-in textures carry the size) shown with orientation.
    gridphoto_t* bigPhoto(u32 orientation = ORIENTATION_None) {
        gridphoto_t* p = savedPhoto("big.jpg", 60, 40, [](int x, int y) { return quadrant_pixel(x, y, 60, 40); });
        if (!p) return nullptr;
        // Untagged: neither the record nor the decoded header has one.
        if (orientation == ORIENTATION_Unknown) p->info.orientation = ORIENTATION_Unknown;
        p->info.width = 6000;
        p->info.height = 4000;
        loadPhoto(p);
        gpuphoto_t* gp = gputracker_photo(tracker(), p);
        gp->levels[0].header.orientation = orientation;
        return p;
    }
    void draw(gridphoto_t* photo, const SceneInput& in = SceneInput{}) {
        frame([&] { scene_draw_loupe(scene, settings, scene.layout, scene.loupes[0], photo); }, in);
    }
    sceneloupe_t& loupe() { return scene.loupes[0]; }
    // Where the image starts: right of the slider group, below the header.
    ImVec2 imageCentre() const {
        return ImVec2(0.5f * (window.left + window.right) + 20, 0.5f * (window.top + window.bottom));
    }
};

// Nothing, not even the percentage, before level 0 has loaded; then the
// percentage and the full-resolution image with a white tint.
TEST_F(SceneLoupeTest, NothingUntilTheFullImageLoads) {
    gridphoto_t* p = savedPhoto("a.jpg", 400, 300, [](int x, int y) { return quadrant_pixel(x, y, 400, 300); });
    ASSERT_NE(p, nullptr);
    loadPhoto(p, 0b10);  // a coarser level only
    draw(p);
    EXPECT_FALSE(widgetHas("%")) << widgetText;
    EXPECT_TRUE(images().empty());
    EXPECT_EQ(loupe().target, nullptr);

    loadPhoto(p, 0b01);
    draw(p);
    draw(p);  // the header shows the scale the last frame clamped
    gpuphoto_t* gp = gputracker_photo(tracker(), p);
    const std::vector<SceneImage> shown = imagesOf(&gp->levels[0]);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].tint, IM_COL32_WHITE);
    EXPECT_EQ(loupe().target, p);
    // The small image in a large window: the scale rises until the window
    // shows no more than the image.
    EXPECT_TRUE(widgetHas(std::to_string(loupe().scale) + " %")) << widgetText;
    EXPECT_GT(loupe().scale, 100);
    EXPECT_GT(std::max(rect_width(loupe().uvrect), rect_height(loupe().uvrect)), 0.98f);
    EXPECT_LE(rect_width(loupe().uvrect), 1.0f + 1e-5f);
    EXPECT_LE(rect_height(loupe().uvrect), 1.0f + 1e-5f);
}

// The wheel and the slider stay within 20..400; "+" from 95 gives 100 and
// "-" from 150 gives 100; a middle click gives 100 before the clamp.
TEST_F(SceneLoupeTest, ScaleLimitsButtonsAndMiddleClick) {
    gridphoto_t* p = bigPhoto();
    ASSERT_NE(p, nullptr);
    SceneInput in;
    in.x = imageCentre().x;
    in.y = imageCentre().y;
    in.wheel = -100.0f;
    draw(p, in);
    draw(p, in);
    EXPECT_EQ(loupe().scale, 20);
    in.wheel = 100.0f;
    draw(p, in);
    draw(p, in);
    EXPECT_EQ(loupe().scale, 400);

    // The buttons below the slider, at the window's bottom left.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float fh = ImGui::GetFrameHeight();
    const float bottom = window.bottom - style.WindowPadding.y;
    const float x = origin().x + 0.5f * fh;
    const float minus_y = bottom - 0.5f * fh;
    const float plus_y = bottom - fh - style.ItemSpacing.y - 0.5f * fh;
    auto content = [&] { scene_draw_loupe(scene, settings, scene.layout, loupe(), p); };
    loupe().scale = 95;
    click(content, x, plus_y);
    EXPECT_EQ(loupe().scale, 100);
    loupe().scale = 150;
    click(content, x, minus_y);
    EXPECT_EQ(loupe().scale, 100);

    // A 400 x 300 photo cannot be shown at 100 % in this window: the middle
    // click sets 100, the next frame's clamp raises it again.
    gridphoto_t* small = savedPhoto("s.jpg", 400, 300, [](int, int) { return ORANGE; });
    ASSERT_NE(small, nullptr);
    loadPhoto(small);
    draw(small);
    const int limit = loupe().scale;
    EXPECT_GT(limit, 100);
    loupe().scale = 400;
    SceneInput middle;
    middle.x = imageCentre().x;
    middle.y = imageCentre().y;
    draw(small, middle);
    middle.down[2] = true;
    draw(small, middle);
    EXPECT_EQ(loupe().scale, 100);
    middle.down[2] = false;
    draw(small, middle);
    EXPECT_EQ(loupe().scale, limit);
}

// Panning follows the displayed image: a horizontal drag of 100 pixels at
// 100 % moves the centre by 100 / displayed width, on a rotated photo too; a
// photo without an orientation tag is shown as stored, and its drag logs no
// error.
TEST_F(SceneLoupeTest, PanByTheDisplayedSize) {
    struct Case {
        u32 orientation;
        float shown_width, shown_height;
    };
    const Case cases[] = {
        {ORIENTATION_None, 6000, 4000}, {ORIENTATION_Rotate90, 4000, 6000}, {ORIENTATION_Unknown, 6000, 4000}};
    for (const Case& c : cases) {
        const size_t log_from = logText().size();
        gridphoto_t* p = bigPhoto(c.orientation);
        ASSERT_NE(p, nullptr);
        loupe().centre[0] = loupe().centre[1] = 0.5f;
        loupe().scale = 100;
        auto content = [&] { scene_draw_loupe(scene, settings, scene.layout, loupe(), p); };
        const ImVec2 at = imageCentre();
        drag(content, at.x, at.y, at.x + 100, at.y);
        EXPECT_NEAR(loupe().centre[0], 0.5f - 100.0f / c.shown_width, 1e-5f) << c.orientation;
        EXPECT_NEAR(loupe().centre[1], 0.5f, 1e-6f) << c.orientation;
        drag(content, at.x, at.y, at.x, at.y - 60);
        EXPECT_NEAR(loupe().centre[1], 0.5f + 60.0f / c.shown_height, 1e-5f) << c.orientation;
        EXPECT_EQ(loupe().scale, 100);
        EXPECT_EQ(errorsSince(log_from), "") << c.orientation;
    }
}

// A photo smaller than a quarter of the window is shown at 400 %, through
// frames of mouse movement and a drag, without an error logged.
TEST_F(SceneLoupeTest, SmallPhotoAt400WithoutErrors) {
    gridphoto_t* p = savedPhoto("tiny.jpg", 160, 120, [](int x, int y) { return quadrant_pixel(x, y, 160, 120); });
    ASSERT_NE(p, nullptr);
    p->info.orientation = ORIENTATION_Unknown;
    loadPhoto(p);
    gputracker_photo(tracker(), p)->levels[0].header.orientation = ORIENTATION_Unknown;
    const size_t log_from = logText().size();
    auto content = [&] { scene_draw_loupe(scene, settings, scene.layout, loupe(), p); };
    const ImVec2 at = imageCentre();
    drag(content, at.x, at.y, at.x + 80, at.y + 40, 8);
    EXPECT_EQ(loupe().scale, 400);
    EXPECT_LE(rect_width(loupe().uvrect), 1.0f);
    EXPECT_LE(rect_height(loupe().uvrect), 1.0f);
    EXPECT_EQ(errorsSince(log_from), "");
}

using SceneInfoTest = SceneTest;

// The compact layout below twice the width of "SHUTTER SPEED", the wide one
// above; histograms only for photos whose files are on this computer.
TEST_F(SceneInfoTest, LayoutsAndHistograms) {
    gridphoto_t* p = savedPhoto("info.jpg", 40, 30, [](int, int) { return ORANGE; });
    ASSERT_NE(p, nullptr);
    string_copy_cstr(p->info.iso, "400");
    string_copy_cstr(p->info.aperture, "f/8");
    string_copy_cstr(p->info.shutter_speed, "1/125");
    string_copy_cstr(p->info.focal_length, "50mm");
    p->info.width = 6000;
    p->info.height = 4000;
    gpuphoto_t* gp = gputracker_photo(tracker(), p);
    ASSERT_NE(gp, nullptr);
    histblock_t* block = nullptr;
    ASSERT_TRUE(histogram_lock(gp->histogram, block));
    for (u32 t = 0; t < HISTOGRAM_NUM_TABLES; ++t) {
        block->tables[t].max = 10.0f;
        for (int i = 0; i < 256; ++i) block->tables[t].bins[i] = float(i % 10);
    }
    gp->loaded |= GPUPHOTO_HISTOGRAM_BIT;
    const colour_t red{1.0f, 0.3f, 0.3f, 1.0f};

    frame([&] { scene_draw_info(scene, settings, scene.layout, nullptr); });
    EXPECT_EQ(widgetText.find_first_not_of(" \t\r\n"), std::string::npos) << widgetText;

    // The width where the layouts change, in the frame's font.
    float threshold = 0.0f;
    frame([&] {
        const ImGuiStyle& style = ImGui::GetStyle();
        threshold = 2.0f * ImGui::CalcTextSize("SHUTTER SPEED").x + 2.0f * style.WindowPadding.x +
                    2.0f * style.ItemSpacing.x + style.ScrollbarSize;
    });
    auto draw = [&](float width) {
        window = rect_make(0, 0, width, 500);
        frame([&] { scene_draw_info(scene, settings, scene.layout, p); });
    };
    draw(std::floor(threshold) - 1.0f);
    EXPECT_TRUE(widgetHas("info.jpg")) << widgetText;
    EXPECT_TRUE(widgetHas("ISO 400")) << widgetText;
    EXPECT_TRUE(widgetHas("6000 x 4000 JPEG")) << widgetText;
    EXPECT_FALSE(widgetHas("SHUTTER SPEED")) << widgetText;
    EXPECT_TRUE(drew(red));

    draw(std::ceil(threshold) + 1.0f);
    for (const char* text :
         {"ISO", "400", "FOCAL LENGTH", "50mm", "APERTURE", "f/8", "SHUTTER SPEED", "1/125", "QUALITY", "JPEG"})
        EXPECT_TRUE(widgetHas(text)) << text << ": " << widgetText;
    EXPECT_FALSE(widgetHas("ISO 400")) << widgetText;
    EXPECT_TRUE(drew(red));

    // The computed name stands in for an empty name; a photo not on this
    // computer, or the option off, shows no histograms.
    string_clear(p->info.name);
    p->info.format = CODECTYPE_Unknown;
    p->is_saved = false;
    draw(800);
    EXPECT_TRUE(widgetHas("computed_info.jpg")) << widgetText;
    EXPECT_FALSE(widgetHas("JPEG")) << widgetText;
    EXPECT_FALSE(drew(red));
    p->is_saved = true;
    settings.showHistogram = false;
    draw(800);
    EXPECT_FALSE(drew(red));
}

class SceneCamerasTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        cameraModel = std::make_unique<CameraTableModel>(ctx->grid, app, nullptr);
        QObject::connect(app, &GUIApplication::cameraAdded, cameraModel.get(), &CameraTableModel::cameraAdded);
        settings.cameraModel = cameraModel.get();
    }
    void TearDown() override {
        settings.cameraModel = nullptr;
        cameraModel.reset();
        SceneTest::TearDown();
    }
    gridcamera_t* camera(int i) {
        const std::string key = "m|cams|" + std::to_string(i);
        gridcamera_t* c = grid_find_camera(grid(), string_scope_t(key.c_str()), true);
        camerametadatarecord_set_name(c->camera.metadata, string_scope_t(("CAM" + std::to_string(i)).c_str()));
        grid_camera_updated(grid(), c, CAMERAUPDATEFLAG_Metadata, 0, 0, false);
        return c;
    }
    void addCameras(int n) {
        for (int i = 0; i < n; ++i) camera(i);
        EXPECT_TRUE(QTest::qWaitFor([&] { return cameraModel->rowCount() == n; }, 10000));
    }
    void draw(const SceneInput& in = SceneInput{}) {
        frame([&] { scene_draw_cameras(scene, settings, scene.layout); }, in);
    }

    std::unique_ptr<CameraTableModel> cameraModel;
};

// Tiles in a near-square grid: the labels' corners give the columns and
// rows. A left click on a tile makes its camera the application's.
TEST_F(SceneCamerasTest, GridOfTilesAndClick) {
    draw();
    EXPECT_TRUE(texts.empty());
    struct Case {
        int cameras, columns, rows;
    };
    const Case cases[] = {{1, 1, 1}, {5, 3, 2}, {10, 4, 3}};
    int made = 0;
    for (const Case& c : cases) {
        for (; made < c.cameras; ++made) camera(made);
        ASSERT_TRUE(QTest::qWaitFor([&] { return cameraModel->rowCount() == c.cameras; }, 10000));
        draw();
        std::set<float> xs, ys;
        for (const SceneText& t : texts) {
            xs.insert(t.rect.left);
            ys.insert(t.rect.top);
        }
        EXPECT_EQ(int(texts.size()), c.cameras) << c.cameras;
        EXPECT_EQ(int(xs.size()), c.columns) << c.cameras;
        EXPECT_EQ(int(ys.size()), c.rows) << c.cameras;
        if (c.cameras == 1) {
            // One tile fills the content region.
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_NEAR(texts[0].rect.right - texts[0].rect.left,
                        rect_width(window) - 2 * ImGui::GetStyle().WindowPadding.x - ImGui::GetStyle().ItemSpacing.x,
                        1.0f);
        }
    }

    // The label of the fifth camera (row 1, column 0 of 4): click its tile.
    const SceneText* label = findText("CAM4");
    ASSERT_NE(label, nullptr);
    click([&] { scene_draw_cameras(scene, settings, scene.layout); }, label->rect.left + 10, label->rect.top - 20);
    EXPECT_EQ(actions().selectedCamera(), grid_find_camera(grid(), string_scope_t("m|cams|4"), false));
}

// In a window away from the screen's origin each tile's image is fitted and
// centred in its tile, with the camera's name along the image's bottom
// edge: one tile with a photo, one with only its live view.
TEST_F(SceneCamerasTest, TilesDrawInsideTheirTiles) {
    window = rect_t{200, 100, 1000, 700};
    gridcamera_t* shooter = camera(0);
    gridphoto_t* photo = savedPhoto("tile.jpg", 40, 30, [](int, int) { return ORANGE; });
    ASSERT_NE(photo, nullptr);
    gridcamera_add_photo(grid(), shooter, photo);
    loadPhoto(photo);
    gridcamera_t* live = liveCamera();
    ASSERT_NE(live, nullptr);
    gputexture_t* live_texture = loadLiveview(live);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cameraModel->rowCount() == 2; }, 10000));
    draw();

    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 o = origin();
    const float tw = (rect_width(window) - 2 * style.WindowPadding.x) / 2 - style.ItemSpacing.x;
    const float th = rect_height(window) - 2 * style.WindowPadding.y - style.ItemSpacing.y;
    struct Tile {
        gridcamera_t* camera;
        std::vector<SceneImage> drawn;
        const char* name;
    };
    gpuphoto_t* gp = gputracker_photo(tracker(), photo);
    std::vector<SceneImage> photo_drawn;
    for (gputexture_t& level : gp->levels)
        for (const SceneImage& i : imagesOf(&level)) photo_drawn.push_back(i);
    for (const Tile& t : {Tile{shooter, photo_drawn, "CAM0"}, Tile{live, imagesOf(live_texture), "Front"}}) {
        SCOPED_TRACE(t.name);
        int column = -1;
        for (int row = 0; row < 2; ++row)
            if (cameraModel->index(row, 0).data(256).value<gridcamera_t*>() == t.camera) column = row;
        ASSERT_NE(column, -1);
        const float left = o.x + float(column) * (style.ItemSpacing.x + tw);
        ASSERT_EQ(t.drawn.size(), 1u);
        const rect_t image = t.drawn[0].rect;
        // Fitted: as wide as the tile (both images are wider than it is
        // high), centred on it.
        EXPECT_NEAR(image.left, left, 1.0f);
        EXPECT_NEAR(image.right, left + tw, 1.0f);
        EXPECT_NEAR(0.5f * (image.top + image.bottom), o.y + 0.5f * th, 1.0f);
        EXPECT_LT(rect_height(image), th);
        const SceneText* label = findText(t.name);
        ASSERT_NE(label, nullptr);
        EXPECT_NEAR(label->rect.bottom, image.bottom, 1.0f);
        EXPECT_NEAR(label->rect.left, image.left, 1.0f);
        EXPECT_NEAR(label->rect.right, image.right, 1.0f);
    }
}

// A tile remembers the scene's photo of its camera after the scene moves
// on; scene_view_photo of that camera's photo forgets it again.
TEST_F(SceneCamerasTest, TileRemembersThePhotoOfItsCamera) {
    addCameras(2);
    gridcamera_t* a = camera(0);
    gridcamera_t* b = camera(1);
    gridphoto_t* a1 = savedPhoto("a1.jpg", 40, 30, [](int, int) { return ORANGE; });
    gridphoto_t* a2 = savedPhoto("a2.jpg", 40, 30, [](int, int) { return ORANGE; });
    gridphoto_t* b1 = savedPhoto("b1.jpg", 40, 30, [](int, int) { return ORANGE; });
    gridcamera_add_photo(grid(), a, a1);
    gridcamera_add_photo(grid(), a, a2);
    gridcamera_add_photo(grid(), b, b1);

    scene.photo = a1;
    draw();
    ASSERT_NE(scene_camera(scene, a), nullptr);
    EXPECT_EQ(scene_camera(scene, a)->photo, a1);
    EXPECT_EQ(scene_camera(scene, b)->photo, nullptr);
    scene.photo = b1;
    draw();
    EXPECT_EQ(scene_camera(scene, a)->photo, a1);
    EXPECT_EQ(scene_camera(scene, b)->photo, b1);
    scene_view_photo(scene, a2);
    draw();
    EXPECT_EQ(scene_camera(scene, a)->photo, nullptr);

    // During a review the header counts its seconds.
    EXPECT_FALSE(widgetHas("REVIEW")) << widgetText;
    scene.in_review = true;
    scene.review_timestamp = now - 2 * i64(datetime_ticks_per_second()) - 1;
    draw();
    EXPECT_TRUE(widgetHas("REVIEW 2")) << widgetText;
}

}  // namespace
}  // namespace apptest
