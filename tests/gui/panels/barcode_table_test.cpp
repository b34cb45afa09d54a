// The barcode table panel: a barcode scanned from a simulated camera's QR
// photo and others made by the grid, the selection text, hiding, the options
// form, the header state, the QR-code generator's missing-bundle box, and the
// preview outline's geometry.
#include "zw/gui/panels/barcode_table.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include "launcher_stub.h"
#include "panel_support.h"
#include "shot_support.h"
#include "zw/gui/actions.h"

using namespace zw;

namespace {

class BarcodeTableTest : public apptest::PanelTest {
protected:
    static std::string label(BarcodeTablePanel& panel) {
        return child<QLabel>(panel, "labelSelection").text().toStdString();
    }
    static int rowOf(BarcodeTablePanel& panel, const gridbarcode_t* b) {
        QAbstractItemModel& m = panel.tableModel();
        for (int r = 0; r < m.rowCount(); ++r)
            if (m.index(r, 0).data(Qt::UserRole).value<gridbarcode_t*>() == b) return r;
        return -1;
    }
    // A folder with one JPEG: a white 1200 x 800 photo with a QR code of
    // "PELLORO-43" made by qrencode in its left half.
    static std::string qrFolder() {
        const std::string dir = zwtest::make_temp_dir("qrphotos");
        const std::string png = dir + "/qr.png";
        EXPECT_EQ(system(("qrencode -s 8 -m 4 -o '" + png + "' 'PELLORO-43'").c_str()), 0);
        QImage photo(1200, 800, QImage::Format_RGB32);
        photo.fill(Qt::white);
        QPainter painter(&photo);
        painter.drawImage(QPoint(200, 200), QImage(QString::fromStdString(png)));
        painter.end();
        std::remove(png.c_str());
        EXPECT_TRUE(photo.save(QString::fromStdString(dir + "/QR_0001.jpg"), "JPEG", 95));
        return dir;
    }
    gridbarcode_t* scanned() {
        for (gridbarcode_t* b : grid_barcodes(grid()))
            if (b->photo) return b;
        return nullptr;
    }
};

// A simulated camera's QR photo, scanned on arrival, is listed; with 11 more
// barcodes and it selected the text counts 12 and 1; "Hide all barcodes"
// empties the table while hidden ones are not shown.
TEST_F(BarcodeTableTest, ScannedBarcodeListed) {
    const std::string photos = zwtest::make_temp_dir("photos");
    directory_set(ctx->options.photoPath, string_scope_t(photos.c_str()));
    zwtest::set_option("zwcamera.test_photo_path", qrFolder());
    zwtest::set_option("zwcamera.num_test_devices", "1");
    ctx->options.autoScanBarcode = true;
    runApp([&] {
        ASSERT_TRUE(waitFor([&] {
            return array_size(grid_cameras(grid())) == 1 &&
                   array_get(grid_cameras(grid()), 0)->camera.status == CAMERASTATUS_Ready;
        }));
        app->actions().cameraMultiShoot();
        ASSERT_TRUE(waitFor([&] { return scanned() != nullptr; }));
        gridbarcode_t* found = scanned();
        EXPECT_STREQ(string_cstr(found->text), "PELLORO-43");
        {
            BarcodeTablePanel panel(zw::gui_deps(app), nullptr);
            EXPECT_EQ(panel.tableModel().rowCount(), 1);
            EXPECT_EQ(label(panel), "1 barcode, 0 selected");
        }

        BarcodeTablePanel panel(zw::gui_deps(app), nullptr);
        panel.show();
        for (int i = 0; i < 11; ++i)
            grid_create_barcode(grid(), nullptr, string_scope_t(("TYPED-" + std::to_string(i)).c_str()),
                                string_scope_t("QRCode"), rect_t{0, 0, 0, 0});
        ASSERT_TRUE(waitFor([&] { return panel.tableModel().rowCount() == 12; }));
        EXPECT_EQ(label(panel), "12 barcodes, 0 selected");  // rows arriving alone count
        child<QTableView>(panel, "table").selectRow(rowOf(panel, found));
        EXPECT_EQ(label(panel), "12 barcodes, 1 selected");
        apptest::keep(panel.grab().toImage(), "barcodedb_panel");
        EXPECT_EQ(panel.commands()->selectedBarcode(), found);
        EXPECT_EQ(app->actions().selectedBarcode(), nullptr);

        std::vector<std::string> hide;
        for (QAction* a : panel.hideMenu()->actions()) hide.push_back(a->text().toStdString());
        EXPECT_EQ(hide, (std::vector<std::string>{"Hide selected barcodes", "Hide all barcodes",
                                                  "Unhide selected barcodes", "Unhide all barcodes"}));
        entry(*panel.hideMenu(), "Hide all barcodes")->trigger();
        ASSERT_TRUE(waitFor([&] { return panel.tableModel().rowCount() == 0; }));
        EXPECT_EQ(label(panel), "0 barcodes, 0 selected");
        child<QCheckBox>(panel, "checkShowHidden").setChecked(true);
        EXPECT_EQ(panel.tableModel().rowCount(), 12);
        EXPECT_EQ(label(panel), "12 barcodes, 0 selected");

        // Shown again behind the model's back, the rows come with Refresh's
        // reset, and the count with them.
        child<QCheckBox>(panel, "checkShowHidden").setChecked(false);
        EXPECT_EQ(label(panel), "0 barcodes, 0 selected");
        for (gridbarcode_t* b : grid_barcodes(grid())) b->hidden = false;
        QTest::mouseClick(&child<QToolButton>(panel, "buttonRefresh"), Qt::LeftButton);
        EXPECT_EQ(panel.tableModel().rowCount(), 12);
        EXPECT_EQ(label(panel), "12 barcodes, 0 selected");
    });
}

// The format combo holds the 16 names in order and is enabled only with
// "Restrict Barcode Format:", also after a refresh; an unknown format
// leaves it and the next edit stores its item; the camera filter is stored
// when its editing finishes; ticking the sound plays it once.
TEST_F(BarcodeTableTest, OptionsForm) {
    runApp([&] {
        ASSERT_TRUE(soundsSettled());
        BarcodeTablePanel panel(zw::gui_deps(app), nullptr);
        QComboBox& formats = child<QComboBox>(panel, "combo_barcodeFormat");
        std::vector<std::string> names;
        for (int i = 0; i < formats.count(); ++i) names.push_back(formats.itemText(i).toStdString());
        EXPECT_EQ(names, (std::vector<std::string>{"Aztec", "Codabar", "Code39", "Code93", "Code128", "DataBar",
                                                   "DataBarExpanded", "DataMatrix", "EAN8", "EAN13", "ITF", "MaxiCode",
                                                   "PDF417", "QRCode", "UPCA", "UPCE"}));
        EXPECT_EQ(formats.currentText().toStdString(), "QRCode");
        EXPECT_FALSE(formats.isEnabled());
        Q_EMIT app->optionsChanged();
        EXPECT_FALSE(formats.isEnabled());
        child<QCheckBox>(panel, "check_restrictBarcodeFormat").setChecked(true);
        EXPECT_TRUE(formats.isEnabled());
        EXPECT_TRUE(ctx->options.restrictBarcodeFormat);

        formats.setCurrentIndex(formats.findText("EAN13"));
        EXPECT_STREQ(string_cstr(ctx->options.barcodeFormat), "EAN13");
        string_copy_cstr(ctx->options.barcodeFormat, "Bogus");
        Q_EMIT app->optionsChanged();
        EXPECT_EQ(formats.currentText().toStdString(), "EAN13");
        EXPECT_STREQ(string_cstr(ctx->options.barcodeFormat), "Bogus");
        child<QCheckBox>(panel, "check_addBarcodeToMetadata").setChecked(true);
        EXPECT_STREQ(string_cstr(ctx->options.barcodeFormat), "EAN13");
        EXPECT_TRUE(ctx->options.addBarcodeToMetadata);

        QLineEdit& filter = child<QLineEdit>(panel, "text_barcodeCameraFilter");
        EXPECT_FALSE(filter.isEnabled());
        child<QCheckBox>(panel, "check_filterBarcodeScanning").setChecked(true);
        EXPECT_TRUE(filter.isEnabled());
        filter.setText("^Nikon (D5|Z)[0-9");
        EXPECT_STREQ(string_cstr(ctx->options.barcodeCameraFilter), "");
        Q_EMIT filter.editingFinished();
        EXPECT_STREQ(string_cstr(ctx->options.barcodeCameraFilter), "^Nikon (D5|Z)[0-9");

        QCheckBox& sound = child<QCheckBox>(panel, "check_playBarcodeSound");
        EXPECT_TRUE(sound.isChecked());
        app->soundBarcode().stop();
        sound.setChecked(false);
        EXPECT_FALSE(ctx->options.playBarcodeSound);
        EXPECT_FALSE(app->soundBarcode().isPlaying());
        sound.setChecked(true);
        EXPECT_TRUE(ctx->options.playBarcodeSound);
        EXPECT_EQ(app->soundBarcode().isPlaying(), app->soundBarcode().isLoaded());
        app->soundBarcode().stop();
    });
}

// Unticking "Camera" hides column 2 and stores the header at once; a moved
// column is stored only by the next save (here the destructor); a panel
// built again restores both. Unreadable bytes leave the default header.
TEST_F(BarcodeTableTest, HeaderState) {
    runApp([&] {
        {
            BarcodeTablePanel panel(zw::gui_deps(app), nullptr);
            QHeaderView& header = *child<QTableView>(panel, "table").horizontalHeader();
            EXPECT_EQ(shownColumns(header),
                      (std::vector<std::string>{"Origin", "Photo", "Camera", "Added", "Format", "Info"}));
            EXPECT_EQ(header.sortIndicatorSection(), 3);
            entry(*panel.columnsMenu(), "Camera")->setChecked(false);
            EXPECT_TRUE(header.isSectionHidden(2));
            const QByteArray stored(reinterpret_cast<const char*>(buffer_ptr(ctx->options.barcodedbState)),
                                    qsizetype(buffer_num_bytes(ctx->options.barcodedbState)));
            EXPECT_FALSE(stored.isEmpty());
            header.moveSection(header.visualIndex(5), 0);
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buffer_ptr(ctx->options.barcodedbState)),
                                 qsizetype(buffer_num_bytes(ctx->options.barcodedbState))),
                      stored);
        }
        {
            BarcodeTablePanel panel(zw::gui_deps(app), nullptr);
            QHeaderView& header = *child<QTableView>(panel, "table").horizontalHeader();
            EXPECT_TRUE(header.isSectionHidden(2));
            EXPECT_FALSE(entry(*panel.columnsMenu(), "Camera")->isChecked());
            EXPECT_EQ(header.logicalIndex(0), 5);
        }
        for (const auto& [name, bytes] : badStates(6, 19)) {
            SCOPED_TRACE(name);
            setState(ctx->options.barcodedbState, bytes);
            BarcodeTablePanel panel(zw::gui_deps(app), nullptr);
            QHeaderView& header = *child<QTableView>(panel, "table").horizontalHeader();
            EXPECT_EQ(shownColumns(header).size(), 6u);
            EXPECT_EQ(header.sortIndicatorSection(), 3);
        }
    });
}

// Without the generator's bundle the panel says so in a box with one Close
// button, and nothing is started.
TEST_F(BarcodeTableTest, QRCodeGeneratorMissing) {
    ASSERT_FALSE(filesys_exists_path(string_scope_t("/usr/bin/brackwell-qr-code.app")));
    apptest::LauncherStub launcher;
    launcher.install();
    runApp([&] {
        BarcodeTablePanel panel(zw::gui_deps(app), nullptr);
        std::string title, text;
        std::vector<QMessageBox::StandardButton> buttons;
        answerModal<QMessageBox>([&](QMessageBox* box) {
            title = box->windowTitle().toStdString();
            text = box->text().toStdString();
            for (QAbstractButton* b : box->buttons()) buttons.push_back(box->standardButton(b));
            box->button(QMessageBox::Close)->click();
        });
        child<QPushButton>(panel, "buttonQRCodeGenerator").click();
        EXPECT_EQ(title, "Failed to launch QR Code Generator app");
        EXPECT_EQ(text, "Unable to find QR Code Generator app.\nPlease check that it has been installed.");
        EXPECT_EQ(buttons, (std::vector<QMessageBox::StandardButton>{QMessageBox::Close}));
    });
    EXPECT_EQ(zwtest::read_file_string(launcher.record), "");
    launcher.remove();
}

// The outline on a photo drawn at (0, 0, 600, 400): grown by 0.02 and kept
// on the photo, at worst a point on its edge.
TEST(BarcodeOutline, ByTable) {
    struct Case {
        rect_t location;
        Rect2 outline;
    };
    const Case cases[] = {
        {{0.25f, 0.25f, 0.5f, 0.5f}, {138, 92, 312, 208}}, {{0.0f, 0.9f, 0.1f, 1.0f}, {0, 352, 72, 400}},
        {{0.5f, 0.5f, 0.5f, 0.5f}, {288, 192, 312, 208}},  {{1.2f, 1.2f, 1.5f, 1.5f}, {600, 400, 600, 400}},
        {{-0.5f, -0.5f, -0.2f, -0.1f}, {0, 0, 0, 0}},      {{0.6f, 0.6f, 0.4f, 0.4f}, {300, 200, 300, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.location.left << " " << c.location.top);
        const Rect2 got = barcodedb_outline(c.location, Rect2(600.0f, 400.0f));
        EXPECT_NEAR(got.x0, c.outline.x0, 0.01f);
        EXPECT_NEAR(got.y0, c.outline.y0, 0.01f);
        EXPECT_NEAR(got.x1, c.outline.x1, 0.01f);
        EXPECT_NEAR(got.y1, c.outline.y1, 0.01f);
        EXPECT_TRUE(Rect2(600.0f, 400.0f).contains(got));
    }
}

}  // namespace
