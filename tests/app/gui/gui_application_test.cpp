// The GUI application object.
#include <QSignalSpy>

#include "gui_fixture.h"

using namespace zw;

namespace {

class GuiApplicationTest : public apptest::GuiTest {};

// A peer camera reaches the grid and the application object tells it.
TEST_F(GuiApplicationTest, PeerCameraIsAnnounced) {
    QSignalSpy added(app, &GUIApplication::cameraAdded);
    gridcamera_t* cam = peerCamera("Make|Model|S1");
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->node, peer->node);
    EXPECT_EQ(cam->camera.status, CAMERASTATUS_Ready);
    EXPECT_EQ(added.count(), 1);
    EXPECT_STREQ(string_cstr(cam->camera.properties[CAMERAPROPERTYTYPE_ISO].value), "v2-1");
}

}  // namespace
