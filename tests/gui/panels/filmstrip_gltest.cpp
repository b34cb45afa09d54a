// The filmstrip pane under Xvfb with photos decoded by the image thread: the
// checkerboard until a thumbnail arrives, then its colours with the name on
// a panel; clicks (quick ones too) that view a photo without scrolling, the photo menu at the
// mouse on a right click, keys that view the next photo, and viewPhoto that
// scrolls only for another photo.
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>

#include "pane_support.h"
#include "zw/gui/menus/photo.h"
#include "zw/gui/panels/filmstrip.h"
#include "zw/gui/panels/pane_math.h"

using namespace zw;

namespace {

class FilmstripPaneTest : public apptest::PaneTest {
protected:
    // Renders one frame with the button pressed at p and one with it released.
    static QImage click(GpuWindow& window, Qt::MouseButton button, QPoint p) {
        QTest::mousePress(&window, button, {}, p);
        QImage pressed = window.grabFramebuffer();
        QTest::mouseRelease(&window, button, {}, p);
        window.grabFramebuffer();
        return pressed;
    }

    // A left press and release sent straight to the window, with no event
    // loop (and so no frame) between them.
    static void quickClick(GpuWindow& window, QPoint p) {
        const QPointF global = window.mapToGlobal(QPointF(p));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(p), global, Qt::LeftButton, Qt::LeftButton, {});
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(p), global, Qt::LeftButton, Qt::NoButton, {});
        QCoreApplication::sendEvent(&window, &press);
        QCoreApplication::sendEvent(&window, &release);
    }

    void thumbnailsClicksAndKeys();
};

const apptest::rgb_t COLOURS[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {255, 0, 255}};

}  // namespace

// Inside the running application: its photo model exists from its start.
TEST_F(FilmstripPaneTest, ThumbnailsClicksAndKeys) {
    runApp([&] { thumbnailsClicksAndKeys(); });
}

void FilmstripPaneTest::thumbnailsClicksAndKeys() {
    FilmstripPanel strip(zw::gui_deps(app));
    EXPECT_EQ(strip.windowTitle(), QStringLiteral("Filmstrip"));
    ASSERT_TRUE(showPane(strip, strip.gpuWindow(), 420, 140));
    GpuWindow& window = strip.gpuWindow();
    std::vector<gridphoto_t*> photos;
    for (int i = 0; i < 5; ++i) {
        const apptest::rgb_t c = COLOURS[i];
        photos.push_back(savedPhoto("p" + std::to_string(i) + ".jpg", 300, 200, [c](int, int) { return c; }));
    }
    renderUntil(window, [&] { return strip.photos().rowCount() == 5; });
    EXPECT_FLOAT_EQ(strip.aspect(), 1.5f);
    auto* horizontal = strip.findChild<QScrollBar*>("scrollbarHorizontal");
    ASSERT_NE(horizontal, nullptr);
    EXPECT_TRUE(horizontal->isVisible());
    EXPECT_EQ(horizontal->maximum(), 5 - strip.visible());

    // Before any level arrived: the checkerboard's greys.
    QImage frame = window.grabFramebuffer();
    const f32 h = f32(frame.height());
    const filmstripcell_t first = filmstrip_cell(false, 0, f32(frame.width()), h, Rect2(300, 200));
    const filmstripcell_t second = filmstrip_cell(false, first.thumb.x1, f32(frame.width()), h, Rect2(300, 200));
    auto centre = [](const Rect2& r) { return QPoint(int((r.x0 + r.x1) / 2), int((r.y0 + r.y1) / 2)); };
    const QColor board = frame.pixelColor(centre(first.thumb));
    EXPECT_TRUE(apptest::near_colour(board, {77, 77, 77}, 3) || apptest::near_colour(board, {128, 128, 128}, 3))
        << apptest::colour_text(board);

    // Loaded: the photos' colours, with the name's panel at the bottom left.
    renderLoaded(window, photos[0]);
    frame = renderLoaded(window, photos[1]);
    apptest::keep(frame, "filmstrip");
    EXPECT_TRUE(apptest::near_colour(frame.pixelColor(centre(first.thumb)), COLOURS[0]));
    EXPECT_TRUE(apptest::near_colour(frame.pixelColor(centre(second.thumb)), COLOURS[1]));
    EXPECT_TRUE(apptest::holdsColour(frame, QRect(int(first.thumb.x0) + 2, int(first.thumb.y1) - 20, 30, 14),
                                     QColor(255, 255, 255)));  // the label's text
    EXPECT_TRUE(
        apptest::near_colour(frame.pixelColor(int(first.thumb.x0) + 1, int(first.thumb.y1) - 2), {102, 0, 0}, 12))
        << apptest::colour_text(frame.pixelColor(int(first.thumb.x0) + 1, int(first.thumb.y1) - 2));

    // viewPhoto scrolls another photo to the front; the same one does not.
    strip.viewPhoto(photos[1]);
    EXPECT_EQ(horizontal->value(), 1);
    horizontal->setValue(0);
    strip.viewPhoto(photos[1]);
    EXPECT_EQ(horizontal->value(), 0);

    // A left click on the second thumbnail views it without scrolling.
    const size_t logged = logText().size();
    click(window, Qt::LeftButton, centre(second.thumb));
    EXPECT_EQ(strip.viewed(), photos[1]);
    EXPECT_EQ(horizontal->value(), 0);
    EXPECT_NE(logText().find("viewing: p1.jpg", logged), std::string::npos);

    // Down views the next photo.
    QTest::keyPress(&window, Qt::Key_Down);
    window.grabFramebuffer();
    QTest::keyRelease(&window, Qt::Key_Down);
    window.grabFramebuffer();
    EXPECT_NE(logText().find("viewing: p2.jpg", logged), std::string::npos);

    // A quick click, press and release before one frame, views the photo
    // once: the press in one frame, the release in the next.
    const size_t quick = logText().size();
    quickClick(window, centre(first.thumb));
    for (int i = 0; i < 3; ++i) window.grabFramebuffer();
    EXPECT_EQ(strip.viewed(), photos[0]);
    EXPECT_EQ(zwtest::count_of(logText().substr(quick), "viewing: "), 1);
    EXPECT_EQ(zwtest::count_of(logText().substr(quick), "viewing: p0.jpg"), 1);

    // A right click opens the photo menu where the mouse is.
    const QPoint at = centre(first.thumb);
    click(window, Qt::RightButton, at);
    QMenu* menu = strip.photoMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 60000));
    EXPECT_EQ(menu->pos(), window.mapToGlobal(at));
    menu->close();
}
