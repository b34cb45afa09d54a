// The display pane under Xvfb: its toggles start from the options and are
// written back at its end, the pop-up sliders' values, Reset Layout, the
// background box and its file dialog, frames on application ticks only after
// a change, quick clicks on a window's type picker, the window layouts kept per display index, Scan Barcode, and a
// screenshot of a full display.
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSlider>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <imgui_internal.h>

#include "pane_support.h"
#include "zw/gui/models/photo_table.h"
#include "zw/gui/panels/display.h"
#include "zw/core/msgnode.h"

using namespace zw;

namespace {

class DisplayPaneTest : public apptest::PaneTest {
protected:
    void TearDown() override {
        photos.reset();
        PaneTest::TearDown();
    }
    // The grid's photos reach the pane as in GUI mode, where the filtered
    // model reads the application's photo model (made when the application
    // runs): here a photo model of the test's, fed by the same signals.
    void listPhotos(DisplayPanel& pane) {
        photos = std::make_unique<PhotoTableModel>(ctx->grid, app, nullptr);
        auto* filtered = qobject_cast<QSortFilterProxyModel*>(pane.sceneSettings().photoModel);
        ASSERT_NE(filtered, nullptr);
        filtered->setSourceModel(photos.get());
    }
    template <typename T>
    static T* child(QWidget& w, const char* name) {
        T* c = w.findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    std::string layoutOf(u32 index) {
        string_scope_t text;
        options_get_scene_layout(ctx->options, index, text.s);
        return text.c_str();
    }

    // The pixels of a 600 x 400 white picture with a QR code of the text
    // (made by qrencode) in its middle.
    std::function<apptest::rgb_t(int, int)> qrPicture(const std::string& text) {
        const std::string png = (folder / (text + ".png")).string();
        EXPECT_EQ(std::system(("qrencode -s 6 -m 2 -o '" + png + "' '" + text + "'").c_str()), 0);
        const QImage code(QString::fromStdString(png));
        EXPECT_FALSE(code.isNull());
        const int left = (600 - code.width()) / 2, top = (400 - code.height()) / 2;
        return [code, left, top](int x, int y) {
            if (!code.rect().contains(x - left, y - top)) return apptest::rgb_t{255, 255, 255};
            const QRgb p = code.pixel(x - left, y - top);
            return apptest::rgb_t{qRed(p), qGreen(p), qBlue(p)};
        };
    }

    // The barcodes scanned from live view (no photo) so far.
    std::vector<gridbarcode_t*> liveBarcodes() {
        std::vector<gridbarcode_t*> out;
        for (gridbarcode_t* b : grid_barcodes(grid()))
            if (!b->photo) out.push_back(b);
        return out;
    }

    std::unique_ptr<PhotoTableModel> photos;
};

// Where pixels of a colour (within the tolerance) lie in a part of an image:
// how many, and their mean.
struct Spot {
    int count = 0;
    double x = 0, y = 0;
};

Spot spotOf(const QImage& image, const QRect& area, apptest::rgb_t colour, int tolerance = 40) {
    Spot s;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (apptest::near_colour(image.pixelColor(x, y), colour, tolerance)) {
                ++s.count;
                s.x += x;
                s.y += y;
            }
    if (s.count) s.x /= s.count, s.y /= s.count;
    return s;
}

QRect areaOf(const rect_t& r) { return QRect(int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top)); }

// The histogram button follows the options, not the form; the sliders'
// middle values; Reset Layout puts the toggles back; the three toggles are
// in the options once the pane is gone.
TEST_F(DisplayPaneTest, TogglesSlidersResetAndWriteBack) {
    ctx->options.showHistogram = false;
    ctx->options.showGrid = false;
    auto* pane = new DisplayPanel(zw::gui_deps(app), nullptr);
    scenesettings_t& s = pane->sceneSettings();
    EXPECT_FALSE(child<QToolButton>(*pane, "buttonHistogram")->isChecked());
    EXPECT_FALSE(s.showHistogram);
    EXPECT_EQ(s.opacity, 1.0f);
    EXPECT_EQ(s.brightness, 1.0f);

    pane->opacityAction()->slider()->setValue(50);
    EXPECT_FLOAT_EQ(s.opacity, 0.5f);
    EXPECT_EQ(pane->opacityAction()->valueLabel()->text(), QStringLiteral("0.50"));
    pane->brightnessAction()->slider()->setValue(50);
    EXPECT_FLOAT_EQ(s.brightness, 2.0f);
    EXPECT_EQ(pane->brightnessAction()->valueLabel()->text(), QStringLiteral("2.00"));
    EXPECT_EQ(pane->brightnessAction()->slider()->maximum(), 100);

    child<QToolButton>(*pane, "buttonGrid")->click();
    child<QToolButton>(*pane, "buttonFlip")->click();
    EXPECT_TRUE(s.showGrid);
    EXPECT_TRUE(s.flip);
    pane->handleResetLayout();
    EXPECT_FALSE(s.showGrid);
    EXPECT_FALSE(s.flip);
    EXPECT_EQ(s.opacity, 1.0f);
    EXPECT_EQ(s.brightness, 1.0f);

    child<QToolButton>(*pane, "buttonGrid")->click();
    child<QToolButton>(*pane, "buttonHighlights")->click();
    delete pane;
    EXPECT_TRUE(ctx->options.showGrid);
    EXPECT_TRUE(ctx->options.showHighlights);
    EXPECT_FALSE(ctx->options.showHistogram);
}

// Checking the box before any file asks for one; cancelled, the box stays
// checked with no file. A file chosen from the button turns the background
// on; from then on the box toggles without asking.
TEST_F(DisplayPaneTest, BackgroundBoxAndFileDialog) {
    DisplayPanel pane(zw::gui_deps(app), nullptr);
    // Shown, so that the renderer's tracker runs and frees the background.
    ASSERT_TRUE(showPane(pane, pane.gpuWindow(), 320, 200));
    scenesettings_t& s = pane.sceneSettings();
    int asked = 0;
    QString title;
    answerModal<QFileDialog>([&](QFileDialog* d) {
        ++asked;
        title = d->windowTitle();
        d->reject();
    });
    pane.backgroundCheck()->setChecked(true);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(title, QStringLiteral("Select Background"));
    EXPECT_TRUE(pane.backgroundCheck()->isChecked());
    EXPECT_TRUE(s.showBackground);
    EXPECT_FALSE(filename_not_empty(s.backgroundFile));

    pane.backgroundCheck()->setChecked(false);
    EXPECT_FALSE(s.showBackground);
    const std::string file = (folder / "background.jpg").string();
    zwtest::write_file(file, apptest::make_jpeg(16, 16, [](int, int) { return apptest::rgb_t{0, 0, 255}; }));
    answerModal<QFileDialog>([&](QFileDialog* d) {
        ++asked;
        d->selectFile(QString::fromStdString(file));
        QMetaObject::invokeMethod(d, "accept");
    });
    static_cast<QPushButton*>(pane.selectBackgroundButton())->click();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(pane.backgroundCheck()->isChecked());
    EXPECT_TRUE(s.showBackground);
    EXPECT_EQ(std::string(filename_cstr(s.backgroundFile)), file);
    EXPECT_NE(pane.sceneRecord().background, nullptr);

    pane.backgroundCheck()->setChecked(false);
    pane.backgroundCheck()->setChecked(true);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(s.showBackground);
}

// An application tick draws the pane only when something it shows changed
// since its last frame: an unchanged pane draws nothing however many ticks
// pass, and each change (a setting, the toolbar, a camera's update, a
// loaded picture, a live-view frame stored without word) draws exactly one
// frame.
TEST_F(DisplayPaneTest, TickDrawsOnlyAfterAChange) {
    gridcamera_t* camera = liveCamera();
    ASSERT_NE(camera, nullptr);
    DisplayPanel pane(zw::gui_deps(app), nullptr);
    // No live-view indicator: it blinks, and a blink is drawn on every tick.
    pane.sceneSettings().showLiveviewIndicator = false;
    GpuWindow& window = pane.gpuWindow();
    ASSERT_TRUE(showPane(pane, window, 640, 400));
    app->actions().setCamera(camera);
    renderUntil(window, [&] { return pane.sceneRecord().camera == camera; });
    // Ticks until the first frames (exposure, the interface fitting its
    // windows) are drawn and the pane asks for no more, however long the
    // machine takes for each.
    auto tickAndDrain = [&] {
        Q_EMIT app->tick();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
    };
    auto settle = [&] {
        u64 frames = window.framesRendered();
        // Bounded in ticks, not time: a pane that never rests fails below.
        for (int still = 0, ticks = 0; still < 3 && ticks < 200; ++ticks) {
            const bool wanted = window.wantsFrame();
            tickAndDrain();
            if (wanted) {
                // The asked-for frame may take a while to come.
                (void)QTest::qWaitFor([&] { return window.framesRendered() > frames; }, 20000);
                still = 0;
            } else {
                still = window.framesRendered() == frames ? still + 1 : 0;
            }
            frames = window.framesRendered();
        }
    };
    settle();
    ASSERT_FALSE(window.wantsFrame()) << "the pane never rests";

    const u64 idle = window.framesRendered();
    for (int i = 0; i < 5; ++i) tickAndDrain();
    EXPECT_EQ(window.framesRendered(), idle) << "an unchanged pane drew";
    EXPECT_FALSE(window.wantsFrame());

    struct Case {
        const char* what;
        std::function<void()> change;
        bool logicTick;  // the grid's next tick comes first (one stored frame a tick)
    };
    const Case cases[] = {
        {"a setting written by the options panel", [&] { pane.sceneSettings().gridRows += 1; }, false},
        {"the flip button", [&] { child<QToolButton>(pane, "buttonFlip")->click(); }, false},
        {"a camera's update", [&] { Q_EMIT app->cameraUpdated(camera, CAMERAUPDATEFLAG_PropertyValue); }, false},
        {"a loaded picture", [&] { Q_EMIT app->photoLoaded(nullptr); }, false},
        {"a live-view frame stored without word",
         [&] {
             buffer_t b;
             buffer_init(b);
             const zwtest::bytes_t jpeg = apptest::make_jpeg(60, 40, [](int, int) { return apptest::ORANGE; });
             buffer_set(b, jpeg.data(), jpeg.size());
             grid_set_liveview_frame(grid(), camera, b);
             buffer_term(b);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.logicTick) app->handleUpdate();
        settle();
        const u64 before = window.framesRendered();
        c.change();
        tickAndDrain();
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.framesRendered() > before; }, 20000));
        for (int i = 0; i < 5; ++i) tickAndDrain();
        EXPECT_EQ(window.framesRendered(), before + 1);
        EXPECT_FALSE(window.wantsFrame());
    }
}

// Two displays made in either order keep the layouts stored under their own
// indices, and each stores its own at its end.
TEST_F(DisplayPaneTest, LayoutsKeptPerDisplayIndex) {
    options_set_scene_layout(ctx->options, 0, string_scope_t("EAB").s);
    options_set_scene_layout(ctx->options, 1, string_scope_t("DCBAE").s);
    {
        DisplayPanel second(zw::gui_deps(app), nullptr, DisplayPanel::lowestFreeIndex());
        DisplayPanel first(zw::gui_deps(app), nullptr);
        EXPECT_EQ(second.displayIndex(), 1u);
        EXPECT_EQ(first.displayIndex(), 0u);
        ASSERT_TRUE(showPane(second, second.gpuWindow(), 320, 200));
        ASSERT_TRUE(showPane(first, first.gpuWindow(), 320, 200));
        second.gpuWindow().grabFramebuffer();
        first.gpuWindow().grabFramebuffer();
        const auto types = [](DisplayPanel& d) {
            std::string t;
            for (const scenepane_t& w : d.sceneRecord().layout.panes) t += char('A' + w.type);
            return t;
        };
        EXPECT_EQ(types(first), "EABDE");
        EXPECT_EQ(types(second), "DCBAE");
        options_clear_scene_layouts(ctx->options);
    }
    EXPECT_EQ(layoutOf(0), "EABDE");
    EXPECT_EQ(layoutOf(1), "DCBAE");
}

// Scan Barcode reads a QR code in the newest live-view frame of the scene's
// camera at once, without the barcode thread. A frame without a code, or a
// camera without live view, sends the scene's photo to the barcode thread,
// whose answer gives the photo the code its file holds.
TEST_F(DisplayPaneTest, ScanBarcodeLiveFrameAtOnceElseThePhoto) {
    ctx->options.restrictBarcodeFormat = false;
    string_clear(ctx->options.barcode);
    gridcamera_t* camera = liveCamera();
    ASSERT_NE(camera, nullptr);
    DisplayPanel pane(zw::gui_deps(app), nullptr);
    listPhotos(pane);
    gridphoto_t* photo = savedPhoto("qr.jpg", 600, 400, qrPicture("PELLORO-PHOTO"), camera);
    ASSERT_TRUE(showPane(pane, pane.gpuWindow(), 640, 400));
    renderUntil(pane.gpuWindow(),
                [&] { return pane.sceneRecord().camera == camera && pane.sceneRecord().photo == photo; });
    auto* scan = child<QToolButton>(pane, "buttonScanBarcode");
    appbarcode_t& link = ctx->barcode;

    sendJpegFrame(camera, apptest::make_jpeg(600, 400, qrPicture("PELLORO-LIVE")));
    scan->click();
    EXPECT_STREQ(string_cstr(ctx->options.barcode), "PELLORO-LIVE");
    const std::vector<gridbarcode_t*> live = liveBarcodes();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_STREQ(string_cstr(live[0]->text), "PELLORO-LIVE");
    EXPECT_EQ(live[0]->camera, camera);
    EXPECT_EQ(msgnode_num_outstanding(link.node), 0u);
    EXPECT_FALSE(photo->info.is_scanned);

    struct Case {
        const char* what;
        bool liveview;
    };
    const Case cases[] = {{"a frame without a code", true}, {"live view off", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sendFrame(camera, apptest::ORANGE);
        camera->camera.liveview.is_enabled = c.liveview;
        photo->info.is_scanned = false;
        string_clear(photo->info.barcode_info);
        string_clear(ctx->options.barcode);
        scan->click();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                app->handleUpdate();
                return photo->info.is_scanned;
            },
            60000));
        EXPECT_STREQ(string_cstr(photo->info.barcode_info), "PELLORO-PHOTO");
        EXPECT_STREQ(string_cstr(ctx->options.barcode), "PELLORO-PHOTO");
        EXPECT_EQ(liveBarcodes(), live);
    }
}

// A 1280 x 800 display with the quadrant photo, read back from the GPU: the
// photo with its quadrants in place inside window 0, its thumbnail in the
// bottom strip, and each window's type combo at its top-left corner.
TEST_F(DisplayPaneTest, ScreenshotShowsPhotoThumbnailAndCombos) {
    DisplayPanel pane(zw::gui_deps(app), nullptr);
    ASSERT_TRUE(showPane(pane, pane.gpuWindow(), 1280, 800));
    listPhotos(pane);
    savedPhoto("quad.jpg", 600, 400, [](int x, int y) { return apptest::quadrant_pixel(x, y, 600, 400); });
    const apptest::rgb_t red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, yellow{255, 255, 0};
    rect_t rects[SCENE_NUM_PANES];
    QImage shot;
    Spot r, g, b, y;
    const bool drawn = QTest::qWaitFor(
        [&] {
            app->handleUpdate();
            shot = pane.gpuWindow().grabFramebuffer();
            scenelayout_compute(rect_t{0, 0, f32(shot.width()), f32(shot.height())}, true, true, rects);
            const QRect main = areaOf(rects[0]), strip = areaOf(rects[1]);
            r = spotOf(shot, main, red), g = spotOf(shot, main, green);
            b = spotOf(shot, main, blue), y = spotOf(shot, main, yellow);
            return r.count > 10000 && g.count > 10000 && b.count > 10000 && y.count > 10000 &&
                   spotOf(shot, strip, red).count > 50 && spotOf(shot, strip, blue).count > 50;
        },
        60000);
    std::filesystem::create_directories(ZW_SCREENSHOTS_DIR);
    shot.save(ZW_SCREENSHOTS_DIR "/display.png");
    ASSERT_TRUE(drawn) << "saved in " ZW_SCREENSHOTS_DIR "/display.png";
    EXPECT_EQ(shot.size(),
              QSize(int(pane.sceneRecord().layout.ssrect.right), int(pane.sceneRecord().layout.ssrect.bottom)));
    // Red, green / blue, yellow.
    EXPECT_LT(r.x, g.x);
    EXPECT_LT(b.x, y.x);
    EXPECT_LT(r.y, b.y);
    EXPECT_LT(g.y, y.y);

    // The combos: non-background pixels over most of a corner just inside
    // each window's border and padding.
    const QColor background =
        QColor::fromRgbF(pane.sceneSettings().backgroundColour.r, pane.sceneSettings().backgroundColour.g,
                         pane.sceneSettings().backgroundColour.b);
    const apptest::rgb_t backgroundRgb{background.red(), background.green(), background.blue()};
    const int pad = int(pane.sceneSettings().photoSpacing);
    for (u32 i = 0; i < SCENE_NUM_PANES; ++i) {
        const QRect corner(int(rects[i].left) + pad + 2, int(rects[i].top) + pad + 2, 40, 14);
        const int pixels = corner.width() * corner.height();
        const int other = pixels - spotOf(shot, corner, backgroundRgb, 8).count;
        EXPECT_GT(other, pixels / 2) << "window " << i;
    }
}

// A quick click on a window's type picker, press and release sent before
// one frame (a touchpad's tap), opens its list, and exactly once: the list
// stays open over the next frames; a second quick click closes it.
TEST_F(DisplayPaneTest, QuickClickOpensTheWindowTypePicker) {
    DisplayPanel pane(zw::gui_deps(app), nullptr);
    ASSERT_TRUE(showPane(pane, pane.gpuWindow(), 1280, 800));
    GpuWindow& window = pane.gpuWindow();
    const QImage first = window.grabFramebuffer();
    ASSERT_FALSE(first.isNull());
    rect_t rects[SCENE_NUM_PANES];
    scenelayout_compute(rect_t{0, 0, f32(first.width()), f32(first.height())}, true, true, rects);
    const int pad = int(pane.sceneSettings().photoSpacing);
    const f32 ratio = f32(window.devicePixelRatio());
    const QPointF at((rects[2].left + f32(pad) + 12) / ratio, (rects[2].top + f32(pad) + 8) / ratio);
    auto quickClick = [&] {
        const QPointF global = window.mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, {});
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, {});
        QCoreApplication::sendEvent(&window, &press);
        QCoreApplication::sendEvent(&window, &release);
    };
    auto openPopups = [&] { return window.view().imgui_ctx->OpenPopupStack.Size; };
    // Frames: a handful, not a time; each click takes two and the list one more.
    auto frames = [&] {
        for (int i = 0; i < 6; ++i) window.grabFramebuffer();
    };
    EXPECT_EQ(openPopups(), 0);
    quickClick();
    frames();
    EXPECT_EQ(openPopups(), 1);
    QImage shot = window.grabFramebuffer();
    apptest::keep(shot, "display_picker_open");
    quickClick();
    frames();
    EXPECT_EQ(openPopups(), 0);
}

}  // namespace
