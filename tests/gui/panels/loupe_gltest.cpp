// The loupe pane under Xvfb with a real photo decoded by the image thread: one
// photo pixel per frame pixel at 100 % and four at 400 %, one regionChanged
// (and loupeUpdated) per changed frame, the step buttons, and the tick
// redraws that follow the highlight option.
#include <QSignalSpy>
#include <QSlider>

#include "pane_support.h"
#include "zw/gui/panels/loupe.h"
#include "zw/gui/panels/pane_math.h"

using namespace zw;

namespace {

class LoupePaneTest : public apptest::PaneTest {};

// Columns alternate white and black, one pixel each.
apptest::rgb_t stripe(int x, int) { return x % 2 ? apptest::rgb_t{0, 0, 0} : apptest::rgb_t{255, 255, 255}; }

// The lengths of the runs of light and dark pixels along a row.
std::vector<int> runs(const QImage& image, int y, int from, int to) {
    std::vector<int> out;
    bool light = image.pixelColor(from, y).lightness() > 127;
    int length = 0;
    for (int x = from; x < to; ++x) {
        const bool l = image.pixelColor(x, y).lightness() > 127;
        if (l == light) {
            ++length;
        } else {
            out.push_back(length);
            light = l;
            length = 1;
        }
    }
    return out;
}

}  // namespace

TEST_F(LoupePaneTest, MagnificationRegionAndTicks) {
    LoupePanel loupe(zw::gui_deps(app), 0);
    EXPECT_EQ(loupe.windowTitle(), QStringLiteral("Loupe"));
    ASSERT_TRUE(showPane(loupe, loupe.gpuWindow(), 200, 160));
    gridphoto_t* photo = savedPhoto("stripes.jpg", 512, 512, stripe);
    ASSERT_NE(photo, nullptr);
    QSignalSpy regions(&loupe, &LoupePanel::regionChanged);
    QSignalSpy loupeUpdated(app, &GUIApplication::loupeUpdated);
    loupe.viewPhoto(photo);
    QImage frame = renderLoaded(loupe.gpuWindow(), photo, 1);
    ASSERT_FALSE(frame.isNull());
    const int y = frame.height() / 2;
    const int w = frame.width();

    // 100 %: every run is one pixel (a few at the edges may be cut).
    for (int r : runs(frame, y, 10, w - 10)) EXPECT_EQ(r, 1);
    EXPECT_GE(regions.count(), 1);
    EXPECT_EQ(loupeUpdated.count(), regions.count());

    // The step button: 125 %, then 400 % through the slider.
    auto* slider = loupe.findChild<QSlider*>("sliderZoom");
    ASSERT_NE(slider, nullptr);
    const int before = regions.count();
    loupe.handleIncr();
    EXPECT_EQ(slider->value(), 125);
    loupe.gpuWindow().grabFramebuffer();
    EXPECT_EQ(regions.count(), before + 1);
    loupe.gpuWindow().grabFramebuffer();  // nothing changed: no signal
    EXPECT_EQ(regions.count(), before + 1);
    slider->setValue(400);
    frame = loupe.gpuWindow().grabFramebuffer();
    EXPECT_EQ(regions.count(), before + 2);
    EXPECT_EQ(loupeUpdated.count(), regions.count());
    std::vector<int> r = runs(frame, y, 0, w);
    ASSERT_GT(r.size(), 4u);
    for (size_t i = 1; i + 1 < r.size(); ++i) EXPECT_EQ(r[i], 4) << i;  // inner runs: four pixels
    // The centre stays in the photo.
    const Rect2 region = loupe.visibleRegion();
    EXPECT_NEAR((region.x0 + region.x1) / 2, 0.5f, 1e-4f);

    // Highlights on: each tick asks for a frame; off: after the next frame, no more.
    apptest::UpdateCounter updates(&loupe.gpuWindow());
    preview().showHighlights = true;
    loupe.gpuWindow().grabFramebuffer();
    EXPECT_TRUE(loupe.ticking());
    int counted = updates.count;
    Q_EMIT app->tick();
    EXPECT_TRUE(QTest::qWaitFor([&] { return updates.count > counted; }, 60000));
    preview().showHighlights = false;
    loupe.gpuWindow().grabFramebuffer();
    EXPECT_FALSE(loupe.ticking());
    QCoreApplication::processEvents();
    counted = updates.count;
    Q_EMIT app->tick();
    QCoreApplication::processEvents();
    EXPECT_EQ(updates.count, counted);
}

// The next photo in the loupe: the last one's full-size level goes as soon as
// the pane no longer draws it, and one the pane moved on from while it was
// still loading goes when it arrives; the shown photo's stays, frame after
// frame, and is what the pane shows.
TEST_F(LoupePaneTest, NextPhotoTakesTheLastOnesPlaceInMemory) {
    LoupePanel loupe(zw::gui_deps(app), 0);
    ASSERT_TRUE(showPane(loupe, loupe.gpuWindow(), 200, 160));
    auto solid = [](apptest::rgb_t c) { return [c](int, int) { return c; }; };
    gridphoto_t* first = savedPhoto("first.jpg", 320, 240, solid({255, 0, 0}));
    gridphoto_t* skipped = savedPhoto("skipped.jpg", 320, 240, solid({0, 255, 0}));
    gridphoto_t* next = savedPhoto("next.jpg", 320, 240, solid({0, 0, 255}));
    ASSERT_TRUE(first && skipped && next);
    loupe.viewPhoto(first);
    QImage frame = renderLoaded(loupe.gpuWindow(), first, 1);
    const QPoint centre(frame.width() / 2, frame.height() / 2);
    EXPECT_TRUE(apptest::near_colour(frame.pixelColor(centre), {255, 0, 0}))
        << apptest::colour_text(frame.pixelColor(centre));

    // One frame asks for the skipped photo; the next one already shows another.
    gputracker_t& tracker = gpu_tracker(app->gpu());
    loupe.viewPhoto(skipped);
    loupe.gpuWindow().grabFramebuffer();
    loupe.viewPhoto(next);
    renderLoaded(loupe.gpuWindow(), next, 1);
    renderUntil(loupe.gpuWindow(), [&] { return array_is_empty(tracker.requests.tasks); });
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        app->handleUpdate();
        frame = loupe.gpuWindow().grabFramebuffer();
        EXPECT_TRUE(apptest::near_colour(frame.pixelColor(centre), {0, 0, 255}))
            << apptest::colour_text(frame.pixelColor(centre));
        EXPECT_EQ(gpuphoto_loadedbits(*gputracker_photo(tracker, first)), 0u);
        EXPECT_EQ(gpuphoto_loadedbits(*gputracker_photo(tracker, skipped)), 0u);
        EXPECT_EQ(gpuphoto_loadedbits(*gputracker_photo(tracker, next)), 1u);
    }
}
