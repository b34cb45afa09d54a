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

}  // namespace
}  // namespace apptest
