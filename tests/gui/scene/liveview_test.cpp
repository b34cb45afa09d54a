// The Live View window drawn in headless frames: header, orientation button,
// AF-region drag, wheel focus, indicator and live-view loupe. The first tests
// check the headless frame support itself.
#include "scene_support.h"

using namespace zw;

namespace apptest {
namespace {

using SceneSupportTest = SceneTest;

// Widget texts reach the log, clicks reach widgets, and the stand-in uploads
// give textures the headers of the real images.
TEST_F(SceneSupportTest, FramesInputAndTextures) {
    int pressed = 0;
    auto content = [&] {
        ImGui::Text("hello %d", 7);
        if (ImGui::Button("PRESS", ImVec2(100, 40))) ++pressed;
    };
    frame(content);
    EXPECT_TRUE(widgetHas("hello 7")) << widgetText;
    const ImVec2 o = origin();
    const float line = ImGui::GetTextLineHeightWithSpacing();
    click(content, o.x + 50, o.y + line + 20);
    EXPECT_EQ(pressed, 1);

    gridphoto_t* photo = savedPhoto("a.jpg", 400, 300, [](int, int) { return ORANGE; });
    ASSERT_NE(photo, nullptr);
    loadPhoto(photo, 1u);
    gpuphoto_t* gp = gputracker_photo(tracker(), photo);
    ASSERT_NE(gp, nullptr);
    EXPECT_TRUE(gputexture_is_loaded(gp->levels[0]));
    EXPECT_EQ(gputexture_header(gp->levels[0]).width, 400u);
    EXPECT_FALSE(gputexture_is_loaded(gp->levels[1]));

    gridcamera_t* cam = liveCamera();
    ASSERT_NE(cam, nullptr);
    gputexture_t* t = loadLiveview(cam);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(gputexture_is_loaded(*t));
    EXPECT_EQ(gputexture_header(*t).width, 600u);
    EXPECT_EQ(gputexture_header(*t).height, 400u);
}

class SceneLiveviewTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        cam = liveCamera();
        ASSERT_NE(cam, nullptr);
        actions().selectCamera(cam);
        texture = loadLiveview(cam);
        ASSERT_NE(texture, nullptr);
        window = rect_t{0, 0, 1016, 716};
        settings.pulse = 0.5f;
    }

    std::function<void()> content() {
        return [this] { scene_draw_liveview(scene, settings, scene.layout, cam); };
    }
    // The live rectangle of the last frame: where the live view was drawn.
    rect_t live() const {
        const auto drawn = imagesOf(texture);
        EXPECT_EQ(drawn.size(), 1u);
        return drawn.empty() ? rect_t{} : drawn[0].rect;
    }
    rect_t afRect() const {
        const rect_t l = live();
        const float w = l.right - l.left, h = l.bottom - l.top;
        return rect_t{l.left + 0.4f * w, l.top + 0.4f * h, l.left + 0.6f * w, l.top + 0.6f * h};
    }
    std::vector<gridtest::Msg> positions(size_t from) { return sentTo(*peer, GRIDMSG_LiveviewPosition, from); }

    gridcamera_t* cam = nullptr;
    gputexture_t* texture = nullptr;
};

// Without a camera, with live view off or before the first frame nothing at
// all is drawn.
TEST_F(SceneLiveviewTest, NothingWithoutLiveviewOrFrames) {
    struct Row {
        const char* name;
        bool camera, enabled;
        u32 frames;
    };
    for (const Row& r :
         {Row{"no camera", false, true, 1}, Row{"live view off", true, false, 1}, Row{"no frames", true, true, 0}}) {
        cam->camera.liveview.is_enabled = r.enabled;
        cam->camera.liveview.num_frames = r.frames;
        gridcamera_t* c = r.camera ? cam : nullptr;
        frame([&] { scene_draw_liveview(scene, settings, scene.layout, c); });
        EXPECT_TRUE(images().empty()) << r.name;
        EXPECT_TRUE(texts.empty()) << r.name;
        EXPECT_EQ(widgetText.find_first_not_of('\n'), std::string::npos) << r.name;
    }
}

// The header tells full sensor from zoom region; with zoom on there is no
// grid and no AF rectangle.
TEST_F(SceneLiveviewTest, HeaderGridAndAFRectangleFollowTheZoom) {
    settings.showGrid = true;
    settings.gridColour = colour_t{0.2f, 0.4f, 0.6f, 1.0f};
    const colour_t cyan{0, 1, 1, 1};
    for (bool zoom : {false, true}) {
        cam->camera.liveview.is_zoom_enabled = zoom;
        frame(content());
        EXPECT_TRUE(widgetHas(zoom ? "Front - ZOOM REGION" : "Front - FULL SENSOR")) << widgetText;
        EXPECT_EQ(drew(settings.gridColour), !zoom) << zoom;
        EXPECT_EQ(drew(cyan), !zoom) << zoom;
        if (!zoom) {
            // The AF region's outline lies on the AF area of the sensor.
            const rect_t af = afRect(), b = boundsOf(cyan);
            EXPECT_NEAR(b.left, af.left, 1.5f);
            EXPECT_NEAR(b.right, af.right, 1.5f);
            EXPECT_NEAR(b.top, af.top, 1.5f);
        }
    }
}

// The header's button turns the camera a quarter turn: None to Rotate90,
// Rotate270 back to None.
TEST_F(SceneLiveviewTest, RotateButtonTurnsTheCamera) {
    const ImVec2 o = origin();
    const float x = o.x + ImGui::GetStyle().ItemSpacing.x + 6.0f, y = o.y + 6.0f;
    for (auto [from, to] : {std::pair{ORIENTATION_None, "Rotate90"}, std::pair{ORIENTATION_Rotate270, "None"}}) {
        camerametadatarecord_set_orientation(cam->camera.metadata, orientation_t(from));
        const size_t before = peer->sent.size();
        click(content(), x, y);
        auto sent = sentTo(*peer, GRIDMSG_SetCameraOrientation, before);
        ASSERT_EQ(sent.size(), 1u) << to;
        EXPECT_EQ(field_str(sent[0], CAMERAKEY_CameraOrientation), to);
    }
}

// The AF drag: stopped at the live rectangle's edges while held; released,
// converted with the sensor scale and sent, also for a purely horizontal
// drag; mirrored with flip. A drag that converts to nothing sends nothing.
TEST_F(SceneLiveviewTest, AFRegionDrag) {
    frame(content());
    const rect_t l = live(), af = afRect();
    const float cx = 0.5f * (af.left + af.right), cy = 0.5f * (af.top + af.bottom);
    scenecamera_t* s = scene_camera(scene, cam);
    ASSERT_NE(s, nullptr);

    // Held far beyond the right edge: the region stops there.
    drag(content(), cx, cy, cx + 2000.0f, cy, 4, false);
    EXPECT_NEAR(s->drag_x[0], l.right - af.right, 0.01f);
    EXPECT_EQ(s->drag_y[0], 0.0f);
    SceneInput up;
    up.x = cx + 2000.0f;
    up.y = cy;
    frame(content(), up);  // released outside the region: nothing sent
    EXPECT_EQ(s->drag_x[0], 0.0f);

    struct Row {
        bool flip;
        float dx, dy;
        int x, y;
        bool sent;
    };
    const float scale = 6000.0f / (l.right - l.left);
    const Row rows[] = {
        {false, 100, 0, int(scale * 100), 0, true},
        {true, 100, 0, -int(scale * 100), 0, true},
        {false, 0, -50, 0, int(-50 * scale), true},
        {false, 0.0f, 0.0f, 0, 0, false},
    };
    for (const Row& r : rows) {
        settings.flip = r.flip;
        const size_t before = peer->sent.size();
        if (r.dx == 0 && r.dy == 0)
            click(content(), cx, cy);
        else
            drag(content(), cx, cy, cx + r.dx, cy + r.dy);
        auto sent = positions(before);
        ASSERT_EQ(sent.size(), r.sent ? 1u : 0u) << r.flip << " " << r.dx << " " << r.dy;
        if (r.sent) {
            EXPECT_EQ(field_s32(sent[0], CAMERAKEY_CameraLiveviewPositionX), r.x);
            EXPECT_EQ(field_s32(sent[0], CAMERAKEY_CameraLiveviewPositionY), r.y);
        }
        EXPECT_EQ(s->drag_x[0], 0.0f);
        EXPECT_EQ(s->drag_y[0], 0.0f);
    }
}

// With flip the live view is drawn mirrored.
TEST_F(SceneLiveviewTest, FlipMirrorsTheLiveView) {
    for (bool flip : {false, true}) {
        settings.flip = flip;
        frame(content());
        const auto drawn = imagesOf(texture);
        ASSERT_EQ(drawn.size(), 1u);
        // The screen's top-left corner shows the frame's top-left, or mirrored its top-right.
        EXPECT_EQ(drawn[0].uv[0].x, flip ? 1.0f : 0.0f) << flip;
        EXPECT_EQ(drawn[0].uv[0].y, 0.0f) << flip;
    }
}

// Wheel steps over the hovered window move the focus and show "FOCUS" for
// 250 ms (still in the frame that passes it), only with mouseWheelFocus.
TEST_F(SceneLiveviewTest, WheelFocus) {
    SceneInput over;
    over.x = 20;
    over.y = 20;  // over the window, outside the live view
    frame(content(), over);
    for (bool enabled : {false, true}) {
        settings.mouseWheelFocus = enabled;
        for (float wheel : {1.0f, -1.0f}) {
            const size_t before = peer->sent.size();
            SceneInput in = over;
            in.wheel = wheel;
            frame(content(), in);
            auto sent = sentTo(*peer, GRIDMSG_LiveviewFocus, before);
            frame(content(), over);  // the message shows from the next frame
            ASSERT_EQ(sent.size(), enabled ? 1u : 0u) << enabled << " " << wheel;
            if (enabled) {
                EXPECT_EQ(field_str(sent[0], CAMERAKEY_CameraLiveviewFocusStep), wheel > 0 ? "Far1" : "Near1");
            }
            EXPECT_EQ(hasText("FOCUS"), enabled);
        }
    }
    advance(200);
    frame(content(), over);
    EXPECT_TRUE(hasText("FOCUS"));
    advance(60);
    frame(content(), over);
    EXPECT_TRUE(hasText("FOCUS"));  // past 250 ms: shown once more
    frame(content(), over);
    EXPECT_FALSE(hasText("FOCUS"));
}

// The overlay's indicator square, message and recording time: placed a
// frame height (or a tenth of the live height) in from the corners, the
// square at least 4 pixels.
TEST_F(SceneLiveviewTest, OverlayIndicatorAndTexts) {
    ImGui::GetStyle().FramePadding.y = 2.0f;  // a frame height of 20
    settings.pulse = 0.75f;
    scenecamera_t* s = scene_camera(scene, cam);
    ASSERT_NE(s, nullptr);
    struct Row {
        float height;
        bool recording;
        float side;
        s64 elapsed;  // milliseconds
        const char* time;
    };
    const s64 hms = 3723000;  // 1 h 2 min 3 s
    for (const Row& r : {Row{300, false, 20, hms, "01:02:03"}, Row{300, true, 20, hms, "01:02:03"},
                         Row{20, true, 4, 2 * 86400000 + hms, "2 01:02:03"}}) {
        cam->camera.video.is_enabled = r.recording;
        cam->camera.video.elapsed_time = r.elapsed;
        const rect_t l{100, 100, 550, 100 + r.height};
        frame([&] {
            EXPECT_EQ(ImGui::GetFrameHeight(), 20.0f);
            scene_draw_liveview_overlay(scene, settings, scene.layout, *s, l, l, l, false, false, false, false);
        });
        const colour_t square = r.recording ? colour_t{1, 0, 0, 0.75f} : colour_t{0, 1, 0, 0.75f};
        const rect_t b = boundsOf(square);
        EXPECT_EQ(b.left, l.left + r.side) << r.height;
        EXPECT_EQ(b.top, l.top + r.side) << r.height;
        EXPECT_EQ(b.right - b.left, r.side) << r.height;
        EXPECT_EQ(b.bottom - b.top, r.side) << r.height;
        EXPECT_EQ(hasText("RECORD"), r.recording);
        EXPECT_EQ(hasText(r.time), r.recording) << r.time;
        if (r.recording && r.height == 300) {
            const float u = 20.0f;
            const rect_t m = findText("RECORD")->rect, t = findText("01:02:03")->rect;
            EXPECT_FLOAT_EQ(m.right, l.right - u);
            EXPECT_FLOAT_EQ(m.top, l.top + u);
            EXPECT_FLOAT_EQ(m.bottom - m.top, 20.0f);
            EXPECT_FLOAT_EQ(t.right, l.right - u);
            EXPECT_FLOAT_EQ(t.bottom, l.bottom - u);
        }
    }
    settings.showLiveviewIndicator = false;
    frame([&] {
        const rect_t l{100, 100, 550, 400};
        scene_draw_liveview_overlay(scene, settings, scene.layout, *s, l, l, l, false, false, false, false);
    });
    EXPECT_FALSE(drew(colour_t{1, 0, 0, 0.75f}));
}

// The live-view loupe: 300 %, or twice the displayed percentage when that is
// more, beyond 400 %; outlined in yellow on the live view.
TEST_F(SceneLiveviewTest, LiveviewLoupe) {
    scenecamera_t* s = scene_camera(scene, cam);
    ASSERT_NE(s, nullptr);
    struct Row {
        float w, h;
        const char* text;
    };
    for (const Row& r : {Row{300, 200, "LIVEVIEW LOUPE: 300 %"}, Row{1500, 1000, "LIVEVIEW LOUPE: 500 %"}}) {
        const rect_t l{0, 0, r.w, r.h};
        SceneInput in;
        in.x = r.w / 2;
        in.y = r.h / 2;
        // A tooltip shows from its second frame (ImGui sizes it first).
        for (int i = 0; i < 2; ++i)
            frame(
                [&] {
                    scene_draw_liveview_overlay(scene, settings, scene.layout, *s, l, l, l, false, false, false, true);
                },
                in);
        EXPECT_TRUE(widgetHas(r.text)) << widgetText;
        EXPECT_TRUE(widgetHas("600 x 400 JPEG 0 fps")) << widgetText;
        EXPECT_TRUE(drew(colour_t{1, 1, 0, 1}));
        EXPECT_EQ(imagesOf(texture).size(), 1u);  // the loupe's view
    }
}

// A zero sensor size is reported and leaves the AF rectangle out; the live
// view itself is still drawn.
TEST_F(SceneLiveviewTest, ZeroSensorSizeLeavesTheAFRectangleOut) {
    for (int which = 0; which < 2; ++which) {
        cam->camera.liveview.sensor_width = which == 0 ? 0 : 6000;
        cam->camera.liveview.sensor_height = which == 1 ? 0 : 4000;
        const std::string before = logText();
        frame(content());
        EXPECT_EQ(imagesOf(texture).size(), 1u);
        EXPECT_FALSE(drew(colour_t{0, 1, 1, 1}));
        const std::string log = logText().substr(before.size());
        EXPECT_NE(log.find(which == 0 ? "sensor_width > 0" : "sensor_height > 0"), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace apptest
