// The preview pane under Xvfb with a quadrant photo decoded by the image
// thread: the photo fitted inside a 5-pixel margin with each quadrant in
// place, turned by the camera's orientation, the information box, the
// histogram box once the histogram arrived, grid lines in their colour, and
// the highlight switch that redraws on every tick and inverts clipped pixels
// by the frame's pulse.
#include <QSignalSpy>
#include <QToolButton>

#include "model_fixture.h"
#include "pane_support.h"
#include "zw/gui/panels/pane_math.h"
#include "zw/gui/panels/preview.h"

using namespace zw;

namespace {

class PreviewPaneTest : public apptest::PaneTest {
protected:
    void SetUp() override {
        PaneTest::SetUp();
        // A grey background tells the dark panels apart from it.
        preview().backgroundColour = colour_t{0.5f, 0.5f, 0.5f, 1.0f};
        preview().showHistogram = false;
        preview().showInfo = false;
    }
};

apptest::rgb_t quadrants(int x, int y) { return apptest::quadrant_pixel(x, y, 600, 400); }

}  // namespace

// Fitted with the margin, quadrants in place; the camera's orientation turns
// it (the white mark moves to the top-right corner under a quarter turn).
TEST_F(PreviewPaneTest, PhotoFittedAndTurned) {
    PreviewPanel pane(zw::gui_deps(app));
    ASSERT_TRUE(showPane(pane, pane.gpuWindow(), 500, 400));
    gridcamera_t* camera = peerCamera("m|front|1");
    ASSERT_NE(camera, nullptr);
    gridphoto_t* photo = savedPhoto("quad.jpg", 600, 400, quadrants, camera);
    pane.handlePhotoSaved(photo);
    EXPECT_EQ(pane.viewed(), photo);
    QImage frame = renderLoaded(pane.gpuWindow(), photo);
    apptest::keep(frame, "preview_quadrants");
    const Rect2 d = preview_photo_rect(f32(frame.width()), f32(frame.height()), Rect2(600, 400));
    const int cx[2] = {int(d.x0 + d.width() * 0.25f), int(d.x0 + d.width() * 0.75f)};
    const int cy[2] = {int(d.y0 + d.height() * 0.6f * 0.5f + d.height() * 0.1f), int(d.y0 + d.height() * 0.75f)};
    const apptest::rgb_t want[2][2] = {{{255, 0, 0}, {0, 255, 0}}, {{0, 0, 255}, {255, 255, 0}}};
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 2; ++col) {
            const QColor c = frame.pixelColor(cx[col], cy[row]);
            EXPECT_TRUE(apptest::near_colour(c, want[row][col])) << row << col << " " << apptest::colour_text(c);
        }
    // The mark, and the background around the photo.
    EXPECT_TRUE(apptest::near_colour(frame.pixelColor(int(d.x0) + 5, int(d.y0) + 5), {255, 255, 255}));
    EXPECT_TRUE(apptest::near_colour(frame.pixelColor(2, frame.height() / 2), {128, 128, 128}, 3));
    EXPECT_TRUE(apptest::near_colour(frame.pixelColor(frame.width() / 2, 2), {128, 128, 128}, 3));
    EXPECT_NEAR(d.x0, 5.0f, 0.01f);  // wide photo: the margin is left and right

    // A quarter turn from the camera's metadata, told by a metadata update.
    camerametadatarecord_set_orientation(camera->camera.metadata, ORIENTATION_Rotate90);
    preview().applyCameraRotation = true;
    gridcamera_t* other = peerCamera("m|other|2");
    pane.gpuWindow().grabFramebuffer();
    QCoreApplication::processEvents();
    apptest::UpdateCounter updates(&pane.gpuWindow());
    Q_EMIT app->cameraUpdated(other, CAMERAUPDATEFLAG_Metadata);
    QCoreApplication::processEvents();
    EXPECT_EQ(updates.count, 0);
    Q_EMIT app->cameraUpdated(camera, CAMERAUPDATEFLAG_Metadata);
    EXPECT_TRUE(QTest::qWaitFor([&] { return updates.count > 0; }, 60000));
    frame = pane.gpuWindow().grabFramebuffer();
    const Rect2 t = preview_photo_rect(f32(frame.width()), f32(frame.height()), Rect2(400, 600));
    const gpuorientation_t turn = gpuorientation_for_photo(nullptr, photo, camera, false, true, false);
    ASSERT_TRUE(gpuorientation_swaps_axes(turn));
    // Where the mark (the photo's top-left) lands on screen under that turn.
    const Rect2 mark = gpuorientation_map_rect(Rect2(0, 0, 75, 50), Rect2(600, 400), t, turn);
    const QColor m = frame.pixelColor(int((mark.x0 + mark.x1) / 2), int((mark.y0 + mark.y1) / 2));
    EXPECT_TRUE(apptest::near_colour(m, {255, 255, 255})) << apptest::colour_text(m);
    EXPECT_TRUE(mark.x0 > t.x0 + t.width() / 2 || mark.y0 > t.y0 + t.height() / 2);  // not top-left any more
    preview().applyCameraRotation = false;
}

// The information box at the top left, the histogram box 20 pixels from the
// top-right corner once the histogram is there, and grid lines in their colour.
TEST_F(PreviewPaneTest, InformationHistogramAndGrid) {
    PreviewPanel pane(zw::gui_deps(app));
    ASSERT_TRUE(showPane(pane, pane.gpuWindow(), 640, 400));
    gridphoto_t* photo = savedPhoto("info.jpg", 600, 400, quadrants);
    string_clear(photo->info.name);  // the computed name shows (text checked in the pane maths test)
    pane.handlePhotoSaved(photo);
    renderLoaded(pane.gpuWindow(), photo);

    preview().showInfo = true;
    QImage frame = pane.gpuWindow().grabFramebuffer();
    apptest::keep(frame, "preview_info");
    // The panel: black at 0.6 over the grey background, just inside its corner.
    EXPECT_TRUE(apptest::near_colour(frame.pixelColor(17, 17), {51, 51, 51}, 12))
        << apptest::colour_text(frame.pixelColor(17, 17));
    // Four lines of white text on it, left of the photo's mark (the photo
    // starts at x 55 in this window): the panel reaches below the first line.
    EXPECT_TRUE(apptest::holdsColour(frame, QRect(20, 20, 34, 20), QColor(255, 255, 255)));
    EXPECT_TRUE(apptest::near_colour(frame.pixelColor(17, 80), {51, 51, 51}, 12))
        << apptest::colour_text(frame.pixelColor(17, 80));

    // No histogram box before the histogram arrived; then one, right-aligned.
    const int w = frame.width();
    EXPECT_FALSE(apptest::near_colour(frame.pixelColor(w - 17, 60), {51, 51, 51}, 12));
    preview().showHistogram = true;
    frame = renderLoaded(pane.gpuWindow(), photo, GPUPHOTO_HISTOGRAM_BIT);
    apptest::keep(frame, "preview_histogram");
    EXPECT_TRUE(apptest::near_colour(frame.pixelColor(w - 17, 60), {51, 51, 51}, 12))
        << apptest::colour_text(frame.pixelColor(w - 17, 60));
    EXPECT_FALSE(apptest::near_colour(frame.pixelColor(w - 12, 60), {51, 51, 51}, 12));
    EXPECT_TRUE(apptest::near_colour(frame.pixelColor(w - 17, 10), {128, 128, 128}, 3));

    // Grid: two rows and columns in magenta over the photo's rectangle.
    preview().showInfo = false;
    preview().showHistogram = false;
    preview().showGrid = true;
    preview().gridRows = 2;
    preview().gridColumns = 2;
    preview().gridColour = colour_t{1.0f, 0.0f, 1.0f, 1.0f};
    frame = pane.gpuWindow().grabFramebuffer();
    apptest::keep(frame, "preview_grid");
    const Rect2 d = preview_photo_rect(f32(frame.width()), f32(frame.height()), Rect2(600, 400));
    const int midY = int(d.y0 + std::round(d.height() / 2));
    const int x = int(d.x0 + d.width() / 4);
    const bool line = apptest::near_colour(frame.pixelColor(x, midY), {255, 0, 255}) ||
                      apptest::near_colour(frame.pixelColor(x, midY - 1), {255, 0, 255});
    EXPECT_TRUE(line) << apptest::colour_text(frame.pixelColor(x, midY));
    EXPECT_TRUE(apptest::near_colour(frame.pixelColor(x, midY - 10), {255, 0, 0}));

    // A viewed photo without a GPU photo (its file is not on this computer)
    // gets its information box only; with no viewed photo the grid fills the
    // content rectangle, whose middle is the window's.
    gridphoto_t* away = savedPhoto("away.jpg", 600, 400, quadrants);
    away->is_saved = false;
    preview().showInfo = true;
    struct Row {
        const char* what;
        gridphoto_t* photo;
        bool grid, info;
    };
    for (const Row& r : {Row{"photo not here", away, false, true}, Row{"no photo", nullptr, true, false}}) {
        pane.handlePhotoSaved(r.photo);
        frame = pane.gpuWindow().grabFramebuffer();
        apptest::keep(frame, r.photo ? "preview_grid_away" : "preview_grid_none");
        EXPECT_EQ(apptest::holdsColour(frame, QRect(frame.width() / 2 - 2, 150, 5, 100), QColor(255, 0, 255)), r.grid)
            << r.what;
        EXPECT_EQ(apptest::near_colour(frame.pixelColor(17, 17), {51, 51, 51}, 12), r.info)
            << r.what << " " << apptest::colour_text(frame.pixelColor(17, 17));
    }
}

// The highlight switch: every tick asks for a frame; clipped pixels move
// towards their inverse by the pulse of that frame; off, the ticks stop after
// the next frame.
TEST_F(PreviewPaneTest, HighlightsFollowTheTick) {
    PreviewPanel pane(zw::gui_deps(app));
    ASSERT_TRUE(showPane(pane, pane.gpuWindow(), 400, 300));
    gridphoto_t* photo = savedPhoto("clip.jpg", 600, 400, quadrants);
    pane.handlePhotoSaved(photo);
    QImage frame = renderLoaded(pane.gpuWindow(), photo);
    auto* button = pane.findChild<QToolButton*>("buttonHighlights");
    ASSERT_NE(button, nullptr);
    QSignalSpy changed(app, &GUIApplication::optionsChanged);
    button->click();
    EXPECT_TRUE(preview().showHighlights);
    EXPECT_EQ(changed.count(), 1);
    frame = pane.gpuWindow().grabFramebuffer();
    EXPECT_TRUE(pane.ticking());
    const f32 pulse = pane.gpuWindow().input().pulse;
    const Rect2 d = preview_photo_rect(f32(frame.width()), f32(frame.height()), Rect2(600, 400));
    const QColor red = frame.pixelColor(int(d.x0 + d.width() * 0.3f), int(d.y0 + d.height() * 0.3f));
    // Red (1, 0, 0) mixed towards cyan by the pulse.
    EXPECT_NEAR(red.redF(), 1.0f - pulse, 0.08f) << apptest::colour_text(red) << " pulse " << pulse;
    EXPECT_NEAR(red.greenF(), pulse, 0.08f) << apptest::colour_text(red);

    apptest::UpdateCounter updates(&pane.gpuWindow());
    Q_EMIT app->tick();
    EXPECT_TRUE(QTest::qWaitFor([&] { return updates.count > 0; }, 60000));
    button->click();
    EXPECT_FALSE(preview().showHighlights);
    pane.gpuWindow().grabFramebuffer();
    EXPECT_FALSE(pane.ticking());
    QCoreApplication::processEvents();
    const int counted = updates.count;
    Q_EMIT app->tick();
    QCoreApplication::processEvents();
    EXPECT_EQ(updates.count, counted);
}

// The newest live-view frame of the photo's camera over the photo: opaque at
// transparency 100, gone at 0, brightened by the boost; with zoom on only
// the AF area is overlaid, and dragging it sends the camera's new position.
TEST_F(PreviewPaneTest, LiveviewOverlay) {
    PreviewPanel pane(zw::gui_deps(app));
    ASSERT_TRUE(showPane(pane, pane.gpuWindow(), 500, 400));
    GpuWindow& w = pane.gpuWindow();
    gridcamera_t* camera = liveCamera();
    ASSERT_NE(camera, nullptr);
    gridphoto_t* photo = savedPhoto("lv.jpg", 600, 400, quadrants, camera);
    pane.handlePhotoSaved(photo);
    QImage f = renderLoaded(w, photo);
    const Rect2 d = preview_photo_rect(f32(f.width()), f32(f.height()), Rect2(600, 400));
    const QPoint inRed(int(d.x0 + d.width() * 0.3f), int(d.y0 + d.height() * 0.3f));
    EXPECT_TRUE(apptest::near_colour(f.pixelColor(inRed), apptest::ORANGE))
        << apptest::colour_text(f.pixelColor(inRed));

    preview().liveviewTransparency = 0;
    f = w.grabFramebuffer();
    EXPECT_TRUE(apptest::near_colour(f.pixelColor(inRed), {255, 0, 0})) << apptest::colour_text(f.pixelColor(inRed));
    preview().liveviewTransparency = 100;
    preview().liveviewBrightness = 200;
    sendFrame(camera, {64, 64, 64});
    f = w.grabFramebuffer();
    EXPECT_TRUE(apptest::near_colour(f.pixelColor(inRed), {128, 128, 128}, 12))
        << apptest::colour_text(f.pixelColor(inRed));
    preview().liveviewBrightness = 100;
    sendFrame(camera, apptest::ORANGE);

    // Zoom on: the frame only in the AF area, outlined cyan.
    camera->camera.liveview.is_zoom_enabled = true;
    f = w.grabFramebuffer();
    apptest::keep(f, "preview_zoom");
    const Rect2 a =
        gpuorientation_map_rect(Rect2(2400, 1600, 3600, 2400), Rect2(6000, 4000), d, GPUORIENTATION_Identity);
    const QPoint inArea(int(a.x0 + a.width() * 0.25f), int(a.y0 + a.height() * 0.75f));
    EXPECT_TRUE(apptest::near_colour(f.pixelColor(inArea), apptest::ORANGE))
        << apptest::colour_text(f.pixelColor(inArea));
    EXPECT_TRUE(apptest::near_colour(f.pixelColor(inRed), {255, 0, 0}));
    EXPECT_TRUE(apptest::holdsColour(f, QRect(int(a.x0) - 1, int(a.y1) - 10, 3, 1), QColor(0, 255, 255)));

    // Dragged by (40, 0): the frame hidden, the outline red; released, the request.
    const size_t sent = peer->sent.size();
    const QPoint centre(int((a.x0 + a.x1) / 2), int((a.y0 + a.y1) / 2));
    QTest::mousePress(&w, Qt::LeftButton, {}, centre);
    w.grabFramebuffer();
    QTest::mouseMove(&w, centre + QPoint(40, 0));
    f = w.grabFramebuffer();
    EXPECT_TRUE(apptest::near_colour(f.pixelColor(inArea), {0, 0, 255})) << apptest::colour_text(f.pixelColor(inArea));
    EXPECT_TRUE(apptest::holdsColour(f, QRect(int(a.x0) + 39, int(a.y1) - 10, 3, 1), QColor(255, 0, 0)));
    QTest::mouseRelease(&w, Qt::LeftButton, {}, centre + QPoint(40, 0));
    w.grabFramebuffer();
    std::vector<gridtest::Msg> moves = sentTo(*peer, GRIDMSG_LiveviewPosition, sent);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(apptest::field_s32(moves[0], CAMERAKEY_CameraLiveviewPositionX), int(40 * 6000 / d.width()));
    EXPECT_EQ(apptest::field_s32(moves[0], CAMERAKEY_CameraLiveviewPositionY), 0);
    // A press outside the area sends nothing.
    QTest::mousePress(&w, Qt::LeftButton, {}, inRed);
    w.grabFramebuffer();
    QTest::mouseRelease(&w, Qt::LeftButton, {}, inRed + QPoint(30, 0));
    w.grabFramebuffer();
    EXPECT_EQ(sentTo(*peer, GRIDMSG_LiveviewPosition, sent).size(), 1u);
}
