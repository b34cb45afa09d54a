// The Preview window drawn in headless frames: review against live view,
// the background, the live view standing in for a missing photo, the quick
// loupe, the loupe frames and the live-view inset's drag.
#include "scene_support.h"

using namespace zw;

namespace apptest {
namespace {

class ScenePreviewTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        // A content region of exactly 1000 x 700.
        const ImVec2 pad = ImGui::GetStyle().WindowPadding;
        window = rect_t{0, 0, 1000 + 2 * pad.x, 700 + 2 * pad.y};
        cam = liveCamera();
        ASSERT_NE(cam, nullptr);
        cam->camera.liveview.sensor_region = rect_t{0, 0, 6000, 4000};
        actions().selectCamera(cam);
        live = loadLiveview(cam);
        photo = savedPhoto(
            "p.jpg", 400, 300, [](int, int) { return ORANGE; }, cam);
        ASSERT_NE(photo, nullptr);
    }
    // The background is the scene's: scene_term gives it back.

    std::function<void()> content() {
        return [this] { scene_draw_preview(scene, settings, scene.layout, cam, photo); };
    }
    gputexture_t* level(int i) { return &gputracker_photo(tracker(), photo)->levels[i]; }
    // Where the photo (any of its levels) was drawn.
    std::vector<SceneImage> photoImages() const {
        std::vector<SceneImage> out;
        gpuphoto_t* gp = gputracker_photo(const_cast<ScenePreviewTest*>(this)->tracker(), photo);
        for (const SceneImage& i : images())
            for (gputexture_t& t : gp->levels)
                if (i.texture == gputexture_imgui_id(&t)) out.push_back(i);
        return out;
    }

    gridcamera_t* cam = nullptr;
    gridphoto_t* photo = nullptr;
    gputexture_t* live = nullptr;
    gpuphoto_t* background = nullptr;
};

// A photo in review never has the live view on top, and the header counts
// the review's whole seconds; out of review the live view of the photo's
// camera lies over it.
TEST_F(ScenePreviewTest, ReviewHidesTheLiveView) {
    loadPhoto(photo);
    for (bool review : {true, false}) {
        scene.in_review = review;
        scene.review_timestamp = now - i64(2.9 * double(datetime_ticks_per_second()));
        frame(content());
        EXPECT_EQ(photoImages().size(), 1u) << review;
        EXPECT_EQ(imagesOf(live).size(), review ? 0u : 1u) << review;
        EXPECT_EQ(widgetHas("REVIEW 2"), review) << widgetText;
    }
}

// With showBackground and no review the background stands in for the photo,
// without the photo's orientation (here its camera's); a review shows the
// photo, turned.
TEST_F(ScenePreviewTest, BackgroundOutsideReview) {
    settings.applyCameraRotation = true;
    camerametadatarecord_set_orientation(cam->camera.metadata, ORIENTATION_Rotate90);
    loadPhoto(photo);
    background = gputracker_new_asset(tracker());
    ASSERT_NE(background, nullptr);
    loadLevels(*background, 300, 200);
    scene.background = background;
    settings.showBackground = true;
    cam->camera.liveview.is_enabled = false;
    for (bool review : {false, true}) {
        scene.in_review = review;
        frame(content());
        const auto shown = images();
        ASSERT_EQ(shown.size(), 1u) << review;
        const bool is_background = shown[0].texture == gputexture_imgui_id(&background->levels[0]);
        EXPECT_EQ(is_background, !review);
        // None puts the stored top-left at the screen's; Rotate90 its bottom-left.
        EXPECT_EQ(shown[0].uv[0].y, review ? 1.0f : 0.0f);
        EXPECT_EQ(shown[0].uv[0].x, 0.0f);
    }
}

// Without a loaded photo texture the live view of the scene's camera fills
// the window.
TEST_F(ScenePreviewTest, LiveViewWithoutAPhotoTexture) {
    frame(content());
    EXPECT_TRUE(photoImages().empty());
    const auto drawn = imagesOf(live);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_NEAR(drawn[0].rect.right - drawn[0].rect.left, 1000.0f, 0.5f);
}

// The quick loupe of a 400 x 300 image in a 1000 x 700 window works at
// 250 %; before level 0 is there it says so, drawn from the level it has
// over the same part of the photo (the scale is the full size's), and
// neither logs an error.
TEST_F(ScenePreviewTest, QuickLoupe) {
    cam->camera.liveview.is_enabled = false;
    SceneInput in;
    in.x = window.right / 2;
    in.y = window.bottom / 2;
    const size_t log_from = logText().size();
    loadPhoto(photo, 2u);  // level 1 only
    // Hovered from the second frame; a tooltip shows from its second frame.
    for (int i = 0; i < 3; ++i) frame(content(), in);
    EXPECT_TRUE(widgetHas("QUICK LOUPE: loading ...")) << widgetText;
    EXPECT_TRUE(drew(colour_t{1, 1, 0, 1}));
    EXPECT_EQ(imagesOf(level(1)).size(), 2u);  // the photo and the loupe's view
    const rect_t loading = boundsOf(colour_t{1, 1, 0, 1});

    loadPhoto(photo, 1u);
    frame(content(), in);
    frame(content(), in);
    EXPECT_TRUE(widgetHas("QUICK LOUPE: 250 %")) << widgetText;
    const rect_t outline = boundsOf(colour_t{1, 1, 0, 1});
    EXPECT_TRUE(rect_eq(outline, loading));
    EXPECT_EQ(errorsSince(log_from), "");
    EXPECT_LT(outline.left, in.x);
    EXPECT_GT(outline.right, in.x);
    EXPECT_LT(outline.top, in.y);
    EXPECT_GT(outline.bottom, in.y);

    settings.showQuickLoupe = false;
    frame(content(), in);
    EXPECT_FALSE(widgetHas("QUICK LOUPE"));
}

// The frame of a loupe looking at the photo is drawn on it; dragging the
// frame moves the loupe's centre by the movement over the photo's size.
TEST_F(ScenePreviewTest, DraggingALoupeFrameMovesItsCentre) {
    cam->camera.liveview.is_enabled = false;
    loadPhoto(photo);
    sceneloupe_t& loupe = scene.loupes[1];
    string_copy_cstr(loupe.name, "LOUPE 1");
    loupe.target = photo;
    loupe.uvrect = rect_t{0.4f, 0.4f, 0.6f, 0.6f};
    loupe.centre[0] = loupe.centre[1] = 0.5f;
    frame(content());
    const auto drawn = photoImages();
    ASSERT_EQ(drawn.size(), 1u);
    const rect_t p = drawn[0].rect;
    const float pw = p.right - p.left, ph = p.bottom - p.top;
    EXPECT_TRUE(drew(colour_t{1, 1, 0, 1}));
    const float cx = p.left + 0.5f * pw, cy = p.top + 0.5f * ph;
    drag(content(), cx, cy, cx + 0.1f * pw, cy - 0.05f * ph);
    // (The drawn rectangle is snapped to whole pixels.)
    EXPECT_NEAR(loupe.centre[0], 0.6f, 1e-3f);
    EXPECT_NEAR(loupe.centre[1], 0.45f, 1e-3f);

    loupe.target = nullptr;  // a loupe on another photo has no frame here
    frame(content());
    EXPECT_FALSE(drew(colour_t{1, 1, 0, 1}));
}

// The inset's AF region is dragged within the photo and sent in sensor
// pixels of the photo rectangle, also along one axis.
TEST_F(ScenePreviewTest, InsetAFDragSendsEitherComponent) {
    loadPhoto(photo);
    frame(content());
    const auto drawn = photoImages();
    ASSERT_EQ(drawn.size(), 1u);
    const rect_t p = drawn[0].rect;
    const float pw = p.right - p.left;
    const float cx = p.left + 0.5f * pw, cy = 0.5f * (p.top + p.bottom);
    const size_t before = peer->sent.size();
    drag(content(), cx, cy, cx - 60.0f, cy);
    auto sent = sentTo(*peer, GRIDMSG_LiveviewPosition, before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(field_s32(sent[0], CAMERAKEY_CameraLiveviewPositionX), int(6000.0f / pw * -60.0f));
    EXPECT_EQ(field_s32(sent[0], CAMERAKEY_CameraLiveviewPositionY), 0);
}

// A zero sensor size leaves the inset out (reported), the photo stays.
TEST_F(ScenePreviewTest, ZeroSensorSizeLeavesTheInsetOut) {
    loadPhoto(photo);
    cam->camera.liveview.sensor_height = 0;
    const std::string before = logText();
    frame(content());
    EXPECT_EQ(photoImages().size(), 1u);
    EXPECT_TRUE(imagesOf(live).empty());
    EXPECT_NE(logText().substr(before.size()).find("sensor_height > 0"), std::string::npos);
}

}  // namespace
}  // namespace apptest
