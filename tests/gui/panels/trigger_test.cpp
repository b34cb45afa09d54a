// The trigger controls panel: what a camera's shutter-button and power-zoom
// support enable, the zoom display (which never sends a zoom command), the
// slider drag, the trigger delay and latch index, and the requests its
// buttons send to a peer camera.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStyleOptionSlider>
#include <QToolButton>

#include "gui_fixture.h"
#include "model_fixture.h"
#include "shot_support.h"
#include "zw/gui/panels/trigger.h"
#include "zw/app/options.h"
#include "zw/grid/gridmsg.h"

using namespace zw;
using apptest::field_s32;
using apptest::field_str;
using apptest::PeerCameraState;
using gridtest::Msg;

namespace {

const char* const kShutter[] = {"button_cameraPressShutterButton", "button_cameraSetShutterButtonOff",
                                "button_cameraSetShutterButtonHalf", "button_cameraSetShutterButtonFull"};
const char* const kZoom[] = {"spin_cameraPowerZoomPosition", "slider_cameraPowerZoomPosition",
                             "button_cameraPowerZoomTele", "button_cameraPowerZoomWide", "button_cameraPowerZoomStop"};
const char* const kAlwaysOn[] = {"button_cameraCancelTrigger",  "button_cameraEngageTrigger",
                                 "button_cameraReleaseTrigger", "button_cameraSynchronisedTrigger",
                                 "spin_cameraTriggerInterval",  "spin_cameraLatchIndex",
                                 "button_cameraEngageLatch",    "button_cameraReleaseLatch"};

// Each test runs its body inside withPanel, brings the panel to a state with zoomCamera, and then
// reads child widgets by object name or the messages recorded in peer->sent. Tests that count
// requests note the size of peer->sent first and look only at what came after.
class TriggerTest : public apptest::GuiTest {
protected:
    // The panel is built inside runApp, so options a test sets on ctx beforehand are in place when
    // its constructor runs. It is a local, so widget pointers taken from it are valid only within
    // body. It is shown because isVisible() is false for any child of a hidden parent.
    void withPanel(const std::function<void(TriggerControls&)>& body) {
        runApp([&] {
            TriggerControls panel(zw::gui_deps(app));
            panel.show();
            body(panel);
        });
    }
    template <typename T>
    static T* child(QWidget& panel, const char* name) {
        // findChild matches both name and type, so a renamed widget or one of another class gives
        // null. The failure is recorded with EXPECT because gtest's ASSERT macros work only in
        // functions that return void.
        T* w = panel.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // A peer camera update, seen by the panel; the camera, selected.
    gridcamera_t* zoomCamera(const PeerCameraState& state, u32 flags = kPeerCameraFlags) {
        // The spy has to exist before the camera state is sent, or an update signalled during that
        // call would go uncounted. The wait runs the event loop and ends as soon as one update has
        // come, with 30 s as the limit.
        QSignalSpy spy(app, &GUIApplication::cameraUpdated);
        gridcamera_t* c = peerCameraWith("M|X|1", state, {}, nullptr, flags);
        EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() > 0; }, 30000));
        // Selecting comes after the update, so the camera's state is there when the panel turns to
        // it. If the camera is selected already, the update alone has to refresh the panel.
        if (actions().selectedCamera() != c) actions().selectCamera(c);
        return c;
    }
    // A target of -1 stands for no move under way; 0 is a real target. Shutter support keeps its
    // default, so a test that needs both sets it on the result.
    static PeerCameraState zooming(s32 position, s32 target) {
        PeerCameraState s;
        s.powerZoom = true;
        s.zoomPosition = position;
        s.zoomTarget = target;
        return s;
    }
    // Counts position and direction requests from index from onwards; stop requests are not
    // included.
    size_t zoomRequests(size_t from = 0) {
        return sentTo(*peer, GRIDMSG_PowerZoomPosition, from).size() +
               sentTo(*peer, GRIDMSG_PowerZoomDirection, from).size();
    }
};

TEST_F(TriggerTest, SupportEnablesTheShutterAndZoomControls) {
    withPanel([&](TriggerControls& panel) {
        // Nothing selected: only the trigger and latch controls.
        for (const char* name : kShutter) EXPECT_FALSE(child<QWidget>(panel, name)->isEnabled()) << name;
        for (const char* name : kZoom) EXPECT_FALSE(child<QWidget>(panel, name)->isEnabled()) << name;
        for (const char* name : kAlwaysOn) EXPECT_TRUE(child<QWidget>(panel, name)->isEnabled()) << name;
        // The panel itself is shown, so a false here means the icon is hidden in its own right.
        EXPECT_FALSE(child<QToolButton>(panel, "buttonStatusIcon")->isVisible());
        EXPECT_FALSE(child<QToolButton>(panel, "buttonBusyIcon")->isVisible());

        // Only shutter support is set, which shows that the two groups are enabled independently
        // of each other.
        PeerCameraState shutterOnly;
        shutterOnly.shutterButton = true;
        zoomCamera(shutterOnly);
        for (const char* name : kShutter) EXPECT_TRUE(child<QWidget>(panel, name)->isEnabled()) << name;
        for (const char* name : kZoom) EXPECT_FALSE(child<QWidget>(panel, name)->isEnabled()) << name;
        EXPECT_EQ(child<QLabel>(panel, "label_cameraPowerZoomStatus")->text(), "");

        // A disconnected camera enables nothing, whatever it supports.
        PeerCameraState off = zooming(10, -1);
        // With both kinds of support present, only the connection status can account for the
        // disabled controls.
        off.shutterButton = true;
        off.status = CAMERASTATUS_Disconnected;
        zoomCamera(off);
        for (const char* name : kShutter) EXPECT_FALSE(child<QWidget>(panel, name)->isEnabled()) << name;
        for (const char* name : kZoom) EXPECT_FALSE(child<QWidget>(panel, name)->isEnabled()) << name;
        for (const char* name : kAlwaysOn) EXPECT_TRUE(child<QWidget>(panel, name)->isEnabled()) << name;
    });
}

TEST_F(TriggerTest, ZoomDisplay) {
    withPanel([&](TriggerControls& panel) {
        // The label shows position, while the slider and spin box show shown: the target during a
        // move, otherwise the position. For {10, 40} the label reads 10 and the slider 40; for
        // {40, -1} both read 40; {25, 0} checks that a target of 0 still counts as a move.
        struct Row {
            s32 position, target;
            const char* status;
            bool busy;
            int shown;
        };
        const Row rows[] = {
            {10, 40, "Moving to 40", true, 40}, {40, -1, "Ready", false, 40}, {25, 0, "Moving to 0", true, 0}};
        // Taken before the first row, so a request caused by the panel setting its own slider and
        // spin box would be counted.
        const size_t from = peer->sent.size();
        for (const Row& row : rows) {
            SCOPED_TRACE(row.status);
            zoomCamera(zooming(row.position, row.target));
            for (const char* name : kZoom) EXPECT_TRUE(child<QWidget>(panel, name)->isEnabled()) << name;
            EXPECT_EQ(child<QLabel>(panel, "label_cameraPowerZoomPosition")->text(), QString::number(row.position));
            EXPECT_EQ(child<QLabel>(panel, "label_cameraPowerZoomStatus")->text().toStdString(), row.status);
            // Exactly one of the two icons is visible: busy during a move, status otherwise.
            EXPECT_EQ(child<QToolButton>(panel, "buttonBusyIcon")->isVisible(), row.busy);
            EXPECT_EQ(child<QToolButton>(panel, "buttonStatusIcon")->isVisible(), !row.busy);
            EXPECT_EQ(child<QSlider>(panel, "slider_cameraPowerZoomPosition")->value(), row.shown);
            EXPECT_EQ(child<QSpinBox>(panel, "spin_cameraPowerZoomPosition")->value(), row.shown);
        }
        EXPECT_EQ(zoomRequests(from), 0u);
        apptest::keep(panel.grab().toImage(), "trigger_controls");

        // Updates the panel ignores: another camera's, or this one's with
        // only property values.
        gridcamera_t* cam = actions().selectedCamera();
        gridcamera_t* other = peerCameraWith("M|X|2", zooming(90, -1));
        // Selects the first camera explicitly, so the panel follows it whatever adding the second
        // one did.
        actions().selectCamera(cam);
        // Written straight into the camera without a signal, so the label can turn to 77 only
        // through an update the panel accepts.
        cam->camera.powerzoom.position = 77;
        Q_EMIT app->cameraUpdated(cam, CAMERAUPDATEFLAG_PropertyValue);
        // The flags here are ones the panel would act on, so it is the camera that makes it ignore
        // this update. The label stays at 25, neither 77 nor 90.
        Q_EMIT app->cameraUpdated(other, CAMERAUPDATEFLAG_PowerZoom | CAMERAUPDATEFLAG_Status);
        EXPECT_EQ(child<QLabel>(panel, "label_cameraPowerZoomPosition")->text(), "25");
        // The same camera and the same stored position as before, now with the zoom flag: the flag
        // alone decides.
        Q_EMIT app->cameraUpdated(cam, CAMERAUPDATEFLAG_PowerZoom);
        EXPECT_EQ(child<QLabel>(panel, "label_cameraPowerZoomPosition")->text(), "77");
        EXPECT_EQ(zoomRequests(from), 0u);
    });
}

// The slider does not track: dragging from 20 to 70 moves the spin box
// along and sends one position request, for 70, on release.
TEST_F(TriggerTest, SliderDragSendsOneRequestOnRelease) {
    withPanel([&](TriggerControls& panel) {
        zoomCamera(zooming(20, -1));
        QSlider* slider = child<QSlider>(panel, "slider_cameraPowerZoomPosition");
        QSpinBox* spin = child<QSpinBox>(panel, "spin_cameraPowerZoomPosition");
        ASSERT_EQ(slider->value(), 20);
        // QSlider::initStyleOption is protected, so the option is filled by hand. It has to match
        // the slider's own, or the style would return handle and groove rectangles other than
        // those the mouse events meet.
        QStyleOptionSlider opt;
        opt.initFrom(slider);
        opt.orientation = slider->orientation();
        opt.state |= QStyle::State_Horizontal;  // as the slider's own option says, for the style sheet's rules
        opt.minimum = slider->minimum();
        opt.maximum = slider->maximum();
        opt.sliderPosition = slider->sliderPosition();
        opt.sliderValue = slider->value();
        opt.tickPosition = slider->tickPosition();
        opt.tickInterval = slider->tickInterval();
        opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
        QStyle* style = slider->style();
        const QRect handle = style->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, slider);
        const QRect groove = style->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, slider);
        // The handle's left edge travels the groove's width less its own, so this many pixels
        // cover the whole range 0 to 100.
        const int span = groove.width() - handle.width();
        // The pixel distance from the handle's place at 20 to its place at value. With a span of
        // 200, offset(70) is 140 - 40 = 100. Distances suffice because the drag keeps the point
        // where the handle was gripped.
        auto offset = [&](int value) {
            return QStyle::sliderPositionFromValue(0, 100, value, span) -
                   QStyle::sliderPositionFromValue(0, 100, 20, span);
        };
        // The press must land on the handle; on the bare groove it would not begin a drag.
        const QPoint start = handle.center();

        const size_t from = peer->sent.size();
        QTest::mousePress(slider, Qt::LeftButton, {}, start);
        QTest::mouseMove(slider, start + QPoint(offset(45), 0));
        // Without tracking, value() stays behind during a drag, so the spin box is compared with
        // sliderPosition().
        EXPECT_EQ(spin->value(), slider->sliderPosition());
        EXPECT_GT(spin->value(), 20);
        QTest::mouseMove(slider, start + QPoint(offset(70), 0));
        // An exact 70 depends on the slider being wide enough for each value to have a pixel of
        // its own.
        EXPECT_EQ(slider->sliderPosition(), 70);
        EXPECT_EQ(spin->value(), 70);
        EXPECT_EQ(zoomRequests(from), 0u);
        // Released where the last move ended, so the release itself does not shift the handle.
        QTest::mouseRelease(slider, Qt::LeftButton, {}, start + QPoint(offset(70), 0));
        std::vector<Msg> sent = sentTo(*peer, GRIDMSG_PowerZoomPosition, from);
        // Stops the body here if the count is wrong, since sent[0] is read next.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(field_s32(sent[0], CAMERAKEY_CameraPowerZoomPosition), 70);
        // This count takes in direction requests too, so the drag sent none of those either.
        EXPECT_EQ(zoomRequests(from), 1u);
    });
}

// The delay comes from the options at construction; each typed digit is
// stored; the latch index goes to the command object only.
TEST_F(TriggerTest, DelayAndLatchIndex) {
    // Has to be set before withPanel, which constructs the panel.
    ctx->options.triggerInterval = 250;
    withPanel([&](TriggerControls& panel) {
        QSpinBox* delay = child<QSpinBox>(panel, "spin_cameraTriggerInterval");
        EXPECT_EQ(delay->value(), 250);
        EXPECT_EQ(actions().triggerInterval(), 250);
        delay->setFocus();
        // With the old text selected, the first digit replaces 250 instead of being added to it.
        delay->selectAll();
        std::vector<s32> stored;
        // The option is read after each key, with no Enter and no change of focus, so every
        // intermediate value must have been stored: 1, 15, 150, 1500.
        for (char digit : std::string("1500")) {
            QTest::keyClick(delay, digit);
            stored.push_back(ctx->options.triggerInterval);
        }
        EXPECT_EQ(stored, (std::vector<s32>{1, 15, 150, 1500}));
        EXPECT_EQ(actions().triggerInterval(), 1500);
        delay->selectAll();
        // Eight digits would pass the maximum. Only the bound is checked, not which digits the
        // spin box keeps.
        QTest::keyClicks(delay, "12345678");
        EXPECT_LE(delay->value(), 999999);
        EXPECT_LE(ctx->options.triggerInterval, 999999);

        // Read after the delay edits, so from here only the latch typing could change it.
        const u32 revision = ctx->options.changeVersion.revision;
        QSpinBox* latch = child<QSpinBox>(panel, "spin_cameraLatchIndex");
        EXPECT_EQ(actions().latchIndex(), 0);
        latch->setFocus();
        latch->selectAll();
        QTest::keyClicks(latch, "3");
        EXPECT_EQ(actions().latchIndex(), 3);
        EXPECT_EQ(ctx->options.changeVersion.revision, revision);
    });
}

// Each button's request reaches the peer camera, the release with the
// stored delay; the Trigger button engages, then releases.
TEST_F(TriggerTest, ButtonsSendTheirRequests) {
    ctx->options.triggerInterval = 120;
    withPanel([&](TriggerControls& panel) {
        // Both kinds of support are needed: a disabled button ignores the click and its row would
        // find no message.
        PeerCameraState state = zooming(50, -1);
        state.shutterButton = true;
        zoomCamera(state);
        child<QSpinBox>(panel, "spin_cameraLatchIndex")->setValue(4);
        // The ids are in the order the messages must arrive, so a button that sends two requests
        // is checked for their sequence as well.
        struct Row {
            const char* button;
            std::vector<u16> ids;
        };
        const std::vector<Row> rows = {
            {"button_cameraSetShutterButtonOff", {GRIDMSG_SetShutterButton}},
            {"button_cameraSetShutterButtonHalf", {GRIDMSG_SetShutterButton}},
            {"button_cameraSetShutterButtonFull", {GRIDMSG_SetShutterButton}},
            {"button_cameraPressShutterButton", {GRIDMSG_SetShutterButton, GRIDMSG_SetShutterButton}},
            {"button_cameraEngageTrigger", {GRIDMSG_EngageTrigger}},
            {"button_cameraReleaseTrigger", {GRIDMSG_ReleaseTrigger}},
            {"button_cameraCancelTrigger", {GRIDMSG_CancelTrigger}},
            {"button_cameraSynchronisedTrigger", {GRIDMSG_EngageTrigger, GRIDMSG_ReleaseTrigger}},
            {"button_cameraEngageLatch", {GRIDMSG_EngageLatch}},
            {"button_cameraReleaseLatch", {GRIDMSG_ReleaseLatch}},
            {"button_cameraPowerZoomWide", {GRIDMSG_PowerZoomDirection}},
            {"button_cameraPowerZoomTele", {GRIDMSG_PowerZoomDirection}},
            {"button_cameraPowerZoomStop", {GRIDMSG_PowerZoomStop}},
        };
        // Other traffic to the peer is left out of the comparison. Position requests are watched
        // although no row expects one, so a stray one makes that row's count wrong.
        const std::set<u16> watched = {GRIDMSG_SetShutterButton,   GRIDMSG_EngageTrigger, GRIDMSG_ReleaseTrigger,
                                       GRIDMSG_CancelTrigger,      GRIDMSG_EngageLatch,   GRIDMSG_ReleaseLatch,
                                       GRIDMSG_PowerZoomDirection, GRIDMSG_PowerZoomStop, GRIDMSG_PowerZoomPosition};
        // Gathered over all rows and compared once after the loop, in the order of the rows.
        std::vector<std::string> shutter, direction;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.button);
            // Taken anew for each row, so a row sees only its own button's messages. They are read
            // right after the click without a wait, so they must have been sent by the time it
            // returns.
            const size_t from = peer->sent.size();
            QTest::mouseClick(child<QPushButton>(panel, row.button), Qt::LeftButton);
            std::vector<Msg> sent;
            for (size_t i = from; i < peer->sent.size(); ++i)
                if (watched.count(msg_id(peer->sent[i].msg()))) sent.push_back(peer->sent[i]);
            // Ends the body on a mismatch, which keeps row.ids[i] within bounds below.
            ASSERT_EQ(sent.size(), row.ids.size());
            for (size_t i = 0; i < sent.size(); ++i) {
                EXPECT_EQ(msg_id(sent[i].msg()), row.ids[i]);
                const u16 id = row.ids[i];
                if (id == GRIDMSG_SetShutterButton)
                    shutter.push_back(field_str(sent[i], CAMERAKEY_CameraShutterButton));
                if (id == GRIDMSG_PowerZoomDirection)
                    direction.push_back(field_str(sent[i], CAMERAKEY_CameraPowerZoomDirection));
                // Reached by both the Release and the Synchronised row, so the delay is checked on
                // each path.
                if (id == GRIDMSG_ReleaseTrigger) {
                    EXPECT_EQ(field_s32(sent[i], CAMERAKEY_CameraTriggerInterval), 120);
                }
                if (id == GRIDMSG_EngageLatch || id == GRIDMSG_ReleaseLatch) {
                    EXPECT_EQ(field_s32(sent[i], CAMERAKEY_CameraLatchIndex), 4);
                }
            }
        }
        // The first three come from the Off, Half and Full buttons; the last two are the Press
        // button's, full and then off.
        EXPECT_EQ(shutter, (std::vector<std::string>{"Off", "Half", "Full", "Full", "Off"}));
        // Wide comes first because its row does. The Stop request carries no entry here, being a
        // message of its own.
        EXPECT_EQ(direction, (std::vector<std::string>{"Wide1", "Tele1"}));
    });
}

}  // namespace
