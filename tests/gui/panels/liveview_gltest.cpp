// A live view pane under Xvfb following a camera of the recording peer, whose
// frames are real JPEGs stored through the grid's live-view path: the frame
// fitted, the AF area outlined and dragged, the indicator's square, the
// focus message after wheel steps, the recording time, the zoom checkerboard
// and the enable boxes; the commands arrive at the peer.
#include <QCheckBox>
#include <QToolButton>
#include <QWheelEvent>

#include "model_fixture.h"
#include "pane_support.h"
#include "zw/gui/panels/liveview.h"
#include "zw/gui/panels/pane_math.h"
#include "zw/core/datetime.h"

using namespace zw;

namespace {

using apptest::ORANGE;

class LiveviewPaneTest : public apptest::PaneTest {
protected:
    static QImage press(GpuWindow& w, QPoint at) {
        QTest::mousePress(&w, Qt::LeftButton, {}, at);
        return w.grabFramebuffer();
    }
    static QImage moveTo(GpuWindow& w, QPoint at) {
        QTest::mouseMove(&w, at);
        return w.grabFramebuffer();
    }
    static QImage release(GpuWindow& w, QPoint at) {
        QTest::mouseRelease(&w, Qt::LeftButton, {}, at);
        return w.grabFramebuffer();
    }
    static void wheel(GpuWindow& w, int steps) {
        const QPointF at(20, 20);
        QWheelEvent e(at, w.mapToGlobal(at), QPoint(), QPoint(0, steps * 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&w, &e);
    }

    std::vector<gridtest::Msg> focusSteps(size_t from) { return sentTo(*peer, GRIDMSG_LiveviewFocus, from); }

    // The top-right message panel: panel black at 0.6 over the orange frame.
    static bool messageShown(const QImage& f) {
        return apptest::near_colour(f.pixelColor(f.width() - 17, 22), {102, 51, 0}, 12);
    }

    void followingPane(const std::function<void(LiveviewPanel&, gridcamera_t*)>& body);
};

void LiveviewPaneTest::followingPane(const std::function<void(LiveviewPanel&, gridcamera_t*)>& body) {
    runApp([&] {
        gridcamera_t* camera = liveCamera();
        ASSERT_NE(camera, nullptr);
        actions().setCamera(camera);
        LiveviewPanel pane(zw::gui_deps(app), 0);
        EXPECT_EQ(pane.windowTitle(), QStringLiteral("Live View"));
        // The panel reported its first population before the pane listened:
        // the pane follows a camera from the next options change on.
        EXPECT_EQ(pane.followed(), nullptr);
        Q_EMIT app->optionsChanged();
        EXPECT_EQ(pane.followed(), camera);
        ASSERT_TRUE(showPane(pane, pane.gpuWindow(), 500, 380));
        body(pane, camera);
    });
}

}  // namespace

// The frame fitted, the AF area outlined cyan where its region maps and red
// with its label while hovered; the square green with the frame's pulse, the
// statistics panel; a drag of 30 pixels sends the displacement in sensor
// pixels on release; the enable boxes follow status updates.
TEST_F(LiveviewPaneTest, FrameAreaIndicatorAndDrag) {
    followingPane([&](LiveviewPanel& pane, gridcamera_t* camera) {
        GpuWindow& w = pane.gpuWindow();
        ctx->options.liveview[0].showStatistics = true;
        QImage f = w.grabFramebuffer();
        apptest::keep(f, "liveview");
        const Rect2 s(6000, 4000);
        const Rect2 d = rect2_fit(s, Rect2(f32(f.width()), f32(f.height())));
        const Rect2 a = gpuorientation_map_rect(Rect2(2400, 1600, 3600, 2400), s, d, GPUORIENTATION_Identity);
        EXPECT_TRUE(
            apptest::near_colour(f.pixelColor(int(d.x0 + d.width() * 0.3f), int(d.y0 + d.height() * 0.4f)), ORANGE));
        EXPECT_TRUE(apptest::holdsColour(f, QRect(int(a.x0) - 1, int((a.y0 + a.y1) / 2), 3, 1), QColor(0, 255, 255)));
        // The square: green at the pulse's alpha over the panel over the frame.
        const f32 p = w.input().pulse;
        const QColor sq = f.pixelColor(30, 30);
        EXPECT_NEAR(sq.greenF(), p + (1 - p) * 0.4f * 128 / 255, 0.06f) << apptest::colour_text(sq) << " " << p;
        EXPECT_NEAR(sq.redF(), (1 - p) * 0.4f, 0.06f) << apptest::colour_text(sq);
        // The statistics panel at the bottom left, and no message at the top right.
        EXPECT_FALSE(messageShown(f));
        EXPECT_TRUE(apptest::near_colour(f.pixelColor(17, f.height() - 17), {102, 51, 0}, 12))
            << apptest::colour_text(f.pixelColor(17, f.height() - 17));

        // Hovered: red, with the label strip.
        const QPoint centre(int((a.x0 + a.x1) / 2), int((a.y0 + a.y1) / 2));
        f = moveTo(w, centre);
        EXPECT_TRUE(apptest::holdsColour(f, QRect(int(a.x0) - 1, int((a.y0 + a.y1) / 2), 3, 1), QColor(255, 0, 0)));
        EXPECT_TRUE(apptest::near_colour(f.pixelColor(int(a.x1) - 4, int(a.y0) + 6), {102, 51, 0}, 12));

        // Dragged 30 pixels right, released outside the area: one request.
        const size_t sent = peer->sent.size();
        press(w, centre);
        moveTo(w, centre + QPoint(30, 0));
        release(w, centre + QPoint(30, 0));
        std::vector<gridtest::Msg> moves = sentTo(*peer, GRIDMSG_LiveviewPosition, sent);
        ASSERT_EQ(moves.size(), 1u);
        const sensoroffset_t want = pane_drag_to_sensor(Vec2{30, 0}, GPUORIENTATION_Identity, d, 6000, 4000);
        EXPECT_EQ(apptest::field_s32(moves[0], CAMERAKEY_CameraLiveviewPositionX), want.x);
        EXPECT_EQ(apptest::field_s32(moves[0], CAMERAKEY_CameraLiveviewPositionY), 0);
        EXPECT_NEAR(want.x, 30 * 6000 / d.width(), 1.0f);
        // A press outside sends nothing.
        press(w, QPoint(int(d.x0) + 3, int(d.y0) + 3));
        release(w, QPoint(int(d.x0) + 40, int(d.y0) + 3));
        EXPECT_EQ(sentTo(*peer, GRIDMSG_LiveviewPosition, sent).size(), 1u);

        // The enable boxes follow the camera's status.
        auto* enable = pane.findChild<QCheckBox*>("checkEnableLiveview");
        auto* zoom = pane.findChild<QCheckBox*>("checkEnableLiveviewZoom");
        ASSERT_TRUE(enable && zoom);
        Q_EMIT app->cameraUpdated(camera, CAMERAUPDATEFLAG_Status);
        EXPECT_TRUE(enable->isEnabled() && enable->isChecked());
        EXPECT_TRUE(zoom->isEnabled());
        EXPECT_FALSE(zoom->isChecked());
        camera->camera.liveview.is_enabled = false;
        Q_EMIT app->cameraUpdated(camera, CAMERAUPDATEFLAG_LiveviewStatus);
        EXPECT_FALSE(enable->isChecked());
        EXPECT_FALSE(zoom->isEnabled());

        // Live view off: the checkerboard and a grey square.
        f = w.grabFramebuffer();
        const QColor board = f.pixelColor(int(d.x0 + d.width() * 0.3f), int(d.y0 + d.height() * 0.4f));
        EXPECT_TRUE(apptest::near_colour(board, {77, 77, 77}, 3) || apptest::near_colour(board, {128, 128, 128}, 3))
            << apptest::colour_text(board);
        EXPECT_TRUE(apptest::near_colour(f.pixelColor(30, 30), {102, 102, 102}, 3))
            << apptest::colour_text(f.pixelColor(30, 30));
    });
}

// Three wheel steps in one frame send one Far1 and show "FOCUS" until the
// first frame more than 250 ms later; the buttons send without it; a
// recording camera shows its time; with zoom on a press inside the AF area
// shows the checkerboard.
TEST_F(LiveviewPaneTest, FocusRecordingAndZoom) {
    followingPane([&](LiveviewPanel& pane, gridcamera_t* camera) {
        GpuWindow& w = pane.gpuWindow();
        QImage f = w.grabFramebuffer();
        EXPECT_FALSE(messageShown(f));
        size_t sent = peer->sent.size();
        wheel(w, 3);
        f = w.grabFramebuffer();
        const u64 stepTime = w.input().frame_time;
        std::vector<gridtest::Msg> steps = focusSteps(sent);
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(apptest::field_str(steps[0], CAMERAKEY_CameraLiveviewFocusStep), "Far1");
        EXPECT_TRUE(messageShown(f));
        // Frames until the message is gone: each one within 250 ms of the step
        // shows it. (The first frame after shows it too, but renders the
        // window makes on its own may be that frame, unseen here.)
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                f = w.grabFramebuffer();
                const i64 ms = datetime_from_ticks(i64(w.input().frame_time - stepTime), TIMEUNIT_Milliseconds);
                const bool shown = messageShown(f);
                if (ms <= 250) {
                    EXPECT_TRUE(shown) << ms;
                }
                return !shown;
            },
            60000));
        wheel(w, -1);
        w.grabFramebuffer();
        steps = focusSteps(sent);
        ASSERT_EQ(steps.size(), 2u);
        EXPECT_EQ(apptest::field_str(steps[1], CAMERAKEY_CameraLiveviewFocusStep), "Near1");

        // A button: its step, no message.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !messageShown(w.grabFramebuffer()); }, 60000));
        sent = peer->sent.size();
        pane.findChild<QToolButton*>("buttonLiveviewFocusNear3")->click();
        f = w.grabFramebuffer();
        steps = focusSteps(sent);
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(apptest::field_str(steps[0], CAMERAKEY_CameraLiveviewFocusStep), "Near3");
        EXPECT_FALSE(messageShown(f));

        // Recording: the time panel at the top right and a red square.
        camera->camera.video.is_enabled = true;
        camera->camera.video.elapsed_time = 65000;
        string_scope_t hms;
        datetime_format_hms(65000, TIMEUNIT_Milliseconds, hms);
        EXPECT_STREQ(hms.c_str(), "00:01:05");
        f = w.grabFramebuffer();
        EXPECT_TRUE(messageShown(f));
        const f32 p = w.input().pulse;
        EXPECT_NEAR(f.pixelColor(30, 30).redF(), p + (1 - p) * 0.4f, 0.06f);
        camera->camera.video.is_enabled = false;

        // Zoom on: a press inside the AF area shows the checkerboard.
        camera->camera.liveview.is_zoom_enabled = true;
        const Rect2 s(6000, 4000);
        const Rect2 d = rect2_fit(s, Rect2(f32(f.width()), f32(f.height())));
        const Rect2 a = gpuorientation_map_rect(Rect2(2400, 1600, 3600, 2400), s, d, GPUORIENTATION_Identity);
        f = press(w, QPoint(int((a.x0 + a.x1) / 2), int((a.y0 + a.y1) / 2)));
        const QColor board = f.pixelColor(int(d.x0 + d.width() * 0.2f), int(d.y0 + d.height() * 0.8f));
        EXPECT_TRUE(apptest::near_colour(board, {77, 77, 77}, 3) || apptest::near_colour(board, {128, 128, 128}, 3))
            << apptest::colour_text(board);
        f = release(w, QPoint(int((a.x0 + a.x1) / 2), int((a.y0 + a.y1) / 2)));
        EXPECT_TRUE(
            apptest::near_colour(f.pixelColor(int(d.x0 + d.width() * 0.2f), int(d.y0 + d.height() * 0.8f)), ORANGE));
    });
}
