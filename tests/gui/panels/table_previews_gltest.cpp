// The previews of the photo and barcode table panels on a real X display:
// photos of this computer decoded by the image thread, drawn fitted and
// centred, the histogram box, an axis-swapping orientation and the barcode's
// outline, checked by sampled pixels of the read-back frame buffer.
#include <QImage>
#include <QPainter>
#include <QTableView>
#include <QTest>
#include <functional>
#include <string>

#include "gui_fixture.h"
#include "shot_support.h"
#include "zw/gui/gpu/photo.h"
#include "zw/gui/gpu/tracker.h"
#include "zw/gui/actions.h"
#include "zw/gui/panels/barcode_table.h"
#include "zw/gui/panels/photo_table.h"
#include "zw/app/options.h"

using namespace zw;

namespace {

class TablePreviewTest : public apptest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        dir = zwtest::make_temp_dir("previewphotos");
    }

    // A photo saved on this computer: a JPEG of width x height, red with a
    // blue right half, its record sized as the file and oriented as asked.
    gridphoto_t* addPhoto(const std::string& key, int width, int height, orientation_t orientation = ORIENTATION_None) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(255, 0, 0));
        QPainter painter(&image);
        painter.fillRect(width / 2, 0, width - width / 2, height, QColor(0, 0, 255));
        painter.end();
        const std::string file = dir + "/" + key + ".jpg";
        EXPECT_TRUE(image.save(QString::fromStdString(file), "JPEG", 95));
        gridphoto_t* p = grid_find_photo(grid(), string_scope_t(key.c_str()), true);
        p->node = grid_local_node(grid());
        p->info.location = PHOTOLOCATION_LocalDisk;
        p->info.is_image = true;
        p->is_saved = true;
        p->info.format = CODECTYPE_JPEG;
        p->info.width = u32(width);
        p->info.height = u32(height);
        p->info.orientation = orientation;
        filename_set(p->info.file, string_scope_t(file.c_str()));
        string_copy(p->info.name, filename_name(p->info.file));
        Q_EMIT app->photoAdded(p);
        Q_EMIT app->photoUpdated(p);
        return p;
    }

    // The window's frames until reached holds for one, for as long as the
    // photos' load states keep changing.
    QImage frameWhen(GpuWindow& window, const std::function<bool(const QImage&)>& reached) {
        QImage frame;
        const bool ok = zwtest::wait_on_progress(
            [&](std::string& progress) {
                frame = window.grabFramebuffer();
                progress.clear();
                for (gridphoto_t* p : grid_photos(grid()))
                    if (gpuphoto_t* gp = gputracker_photo(gpu_tracker(app->gpu()), p))
                        progress += std::to_string(gp->loaded) + "/" + std::to_string(gp->pending) + " ";
                return !frame.isNull() && reached(frame);
            },
            [] { QTest::qWait(20); }, 30);
        EXPECT_TRUE(ok);
        return frame;
    }

    // Selects the photo's row of the panel's table.
    static void selectPhoto(PhotoTablePanel& panel, const gridphoto_t* photo) {
        auto* table = panel.findChild<QTableView*>(QStringLiteral("table"));
        for (int r = 0; r < panel.tableModel().rowCount(); ++r)
            if (panel.tableModel().index(r, 0).data(Qt::UserRole).value<gridphoto_t*>() == photo) table->selectRow(r);
        EXPECT_EQ(panel.commands().selectedPhoto(), photo);
    }

    static bool near(const QImage& frame, int x, int y, int r, int g, int b, int tolerance = 40) {
        const QColor c = frame.pixelColor(x, y);
        return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance &&
               std::abs(c.blue() - b) <= tolerance;
    }
    static bool black(const QImage& frame, int x, int y) { return near(frame, x, y, 0, 0, 0, 8); }

    // Shows the panel with its preview window at w x h pixels.
    template <typename Panel>
    void showPreview(Panel& panel, int w, int h) {
        panel.resize(900, 700);
        panel.show();
        panel.previewContainer()->setFixedSize(w, h);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel.previewWindow(), 60000));
        ASSERT_TRUE(waitOnScreen(panel.previewWindow()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return gpuwindow_pixel_size(panel.previewWindow()) == QSize(w, h); }, 20000));
    }

    std::string dir;
};

// No selection gives a black frame; the selected photo is drawn fitted and
// centred with the histogram box at its top-right corner; without
// showHistogram no histogram is asked for; an axis-swapping orientation is
// fitted with width and height exchanged.
TEST_F(TablePreviewTest, PhotoPreview) {
    runApp([&] {
        ctx->options.preview.showHistogram = true;
        ctx->options.preview.applyPhotoRotation = true;
        gridphoto_t* wide = addPhoto("WIDE", 600, 400);
        PhotoTablePanel panel(zw::gui_deps(app), nullptr);
        ASSERT_NO_FATAL_FAILURE(showPreview(panel, 400, 400));
        QImage frame = frameWhen(panel.previewWindow(), [](const QImage&) { return true; });
        EXPECT_TRUE(black(frame, 200, 200));
        EXPECT_TRUE(black(frame, 5, 5));

        selectPhoto(panel, wide);
        // 600 x 400 in 400 x 400: (0, 67) to (400, 333), red left, blue right.
        frame = frameWhen(panel.previewWindow(), [&](const QImage& f) { return near(f, 100, 200, 255, 0, 0); });
        EXPECT_TRUE(near(frame, 300, 200, 0, 0, 255));
        EXPECT_TRUE(black(frame, 200, 30));
        EXPECT_TRUE(black(frame, 200, 370));
        // The histogram box (318.2, 72) to (395, 102) draws over the blue.
        frame = frameWhen(panel.previewWindow(), [&](const QImage& f) {
            for (int y = 74; y < 100; ++y)
                for (int x = 320; x < 393; ++x)
                    if (!near(f, x, y, 0, 0, 255)) return true;
            return false;
        });
        EXPECT_TRUE(near(frame, 300, 300, 0, 0, 255));
        apptest::keep(frame, "photodb_preview");

        // Without the histogram option a new photo's histogram is never asked for.
        ctx->options.preview.showHistogram = false;
        gridphoto_t* upright = addPhoto("UPRIGHT", 600, 400, ORIENTATION_Rotate90);
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.tableModel().rowCount() == 2; }, 20000));
        selectPhoto(panel, upright);
        // Shown as 400 x 600: (67, 0) to (333, 400).
        frame = frameWhen(panel.previewWindow(), [&](const QImage& f) { return !black(f, 200, 100); });
        EXPECT_TRUE(black(frame, 30, 200));
        EXPECT_TRUE(black(frame, 370, 200));
        EXPECT_FALSE(black(frame, 200, 10));
        EXPECT_FALSE(black(frame, 200, 390));
        apptest::keep(frame, "photodb_preview_upright");
        gpuphoto_t* gp = gputracker_photo(gpu_tracker(app->gpu()), upright);
        ASSERT_NE(gp, nullptr);
        EXPECT_EQ((gp->loaded | gp->requested | gp->pending) & GPUPHOTO_HISTOGRAM_BIT, 0u);
    });
}

// A barcode found in a photo gets a yellow frame just outside its place; a
// typed barcode (no photo) leaves the preview black.
TEST_F(TablePreviewTest, BarcodePreview) {
    runApp([&] {
        gridphoto_t* photo = addPhoto("CODE", 600, 400);
        grid_create_barcode(grid(), nullptr, string_scope_t("TYPED"), string_scope_t("QRCode"), rect_t{0, 0, 0, 0});
        grid_create_barcode(grid(), nullptr, string_scope_t("FOUND"), string_scope_t("QRCode"),
                            rect_t{0.25f, 0.25f, 0.5f, 0.5f});
        gridbarcode_t* found = nullptr;
        gridbarcode_t* typed = nullptr;
        for (gridbarcode_t* b : grid_barcodes(grid())) (string_eq_cstr(b->text, "FOUND") ? found : typed) = b;
        ASSERT_TRUE(found && typed);
        found->photo = photo;
        found->location = rect_t{0.25f, 0.25f, 0.5f, 0.5f};
        BarcodeTablePanel panel(zw::gui_deps(app), nullptr);
        ASSERT_NO_FATAL_FAILURE(showPreview(panel, 600, 400));
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.tableModel().rowCount() == 2; }, 20000));

        panel.commands()->selectBarcode(found);
        // The outline (138, 92) to (312, 208), stroked 2 wide, on red.
        QImage frame =
            frameWhen(panel.previewWindow(), [&](const QImage& f) { return near(f, 138, 150, 255, 255, 0, 60); });
        EXPECT_TRUE(near(frame, 312, 150, 255, 255, 0, 60));
        EXPECT_TRUE(near(frame, 225, 92, 255, 255, 0, 60));
        EXPECT_TRUE(near(frame, 150, 150, 255, 0, 0));
        EXPECT_TRUE(near(frame, 100, 150, 255, 0, 0));
        apptest::keep(frame, "barcodedb_preview");

        panel.commands()->selectBarcode(typed);
        frame = frameWhen(panel.previewWindow(), [&](const QImage& f) { return black(f, 150, 150); });
        EXPECT_TRUE(black(frame, 300, 200));
        EXPECT_TRUE(black(frame, 138, 150));
    });
}

}  // namespace
