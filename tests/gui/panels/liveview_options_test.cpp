// The live view options panel, offscreen, over the application's real camera
// model: the camera it follows (active or chosen), the listed and sorted
// cameras, population without edit signals, the edits and their scale, and
// the overlay file dialog.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gui_fixture.h"
#include "zw/gui/models/camera_table.h"
#include "zw/gui/panels/liveview.h"
#include "zw/gui/panels/liveview_options.h"

using namespace zw;

namespace {

class LiveviewOptionsTest : public apptest::GuiTest {
protected:
    liveviewoptions_t& record(int index) { return ctx->options.liveview[index]; }

    // Runs the body in the application without the window's live-view
    // panes, which keep records too.
    void runWithoutWindowPanes(const std::function<void()>& body) {
        runApp([&] {
            dropWindowPanels<LiveviewPanel>();
            body();
        });
    }

    // A camera of this computer with that name and status, as the grid
    // announces one.
    gridcamera_t* camera(const char* key, const char* name, camerastatus_t status) {
        gridcamera_t* c = grid_find_camera(grid(), string_scope_t(key), true);
        c->camera.status = status;
        camerametadatarecord_set_name(c->camera.metadata, string_scope_t(name));
        grid_camera_updated(grid(), c, CAMERAUPDATEFLAG_Status | CAMERAUPDATEFLAG_Metadata, 0, 0, false);
        return c;
    }

    // Runs the event loop until the application's camera model lists n rows.
    bool modelRows(int n) {
        return QTest::qWaitFor([&] { return app->cameraModel()->rowCount() == n; }, 60000);
    }

    template <typename T>
    static T* child(QWidget& w, const char* name) {
        T* c = w.findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }

    static QStringList names(QComboBox* combo) {
        QStringList out;
        for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
        return out;
    }
};

}  // namespace

// The combo lists lost and absent cameras too, sorted case-sensitively. With
// "Active Camera" the pane follows the application's active camera; unchecking
// it stores the combo's camera, checking it clears the key and the combo
// jumps to the active camera. A stored key that matches nothing leaves the
// combo where it was.
TEST_F(LiveviewOptionsTest, FollowedCamera) {
    runWithoutWindowPanes([&] {
        gridcamera_t* zeta = camera("m|z|1", "Zeta", CAMERASTATUS_Ready);
        gridcamera_t* alpha = camera("m|a|2", "alpha", CAMERASTATUS_Lost);
        gridcamera_t* beta = camera("m|b|3", "Beta", CAMERASTATUS_Absent);
        ASSERT_TRUE(modelRows(3));
        actions().setCamera(zeta);

        LiveviewOptionsWidget panel(zw::gui_deps(app), 2);
        EXPECT_EQ(panel.liveviewOptions(), &record(2));
        auto* useActive = child<QCheckBox>(panel, "check_useActiveCamera");
        auto* combo = child<QComboBox>(panel, "combo_cameraList");
        EXPECT_EQ(names(combo), QStringList({"Beta", "Zeta", "alpha"}));
        EXPECT_TRUE(useActive->isChecked());
        EXPECT_FALSE(combo->isEnabled());
        EXPECT_EQ(combo->currentText(), QStringLiteral("Zeta"));
        EXPECT_EQ(panel.camera(), zeta);

        // The active camera changes elsewhere: the panel follows it.
        QSignalSpy updated(&panel, &LiveviewOptionsWidget::optionsUpdated);
        actions().setCamera(beta);
        EXPECT_GE(updated.count(), 1);
        EXPECT_EQ(panel.camera(), beta);
        EXPECT_EQ(combo->currentText(), QStringLiteral("Beta"));

        // Unchecking stores the shown camera; the combo then picks.
        updated.clear();
        useActive->click();
        EXPECT_EQ(updated.count(), 1);
        EXPECT_TRUE(combo->isEnabled());
        EXPECT_STREQ(string_cstr(record(2).camera), "m|b|3");
        combo->setCurrentIndex(2);
        EXPECT_STREQ(string_cstr(record(2).camera), "m|a|2");
        EXPECT_EQ(panel.camera(), alpha);
        actions().setCamera(zeta);  // no longer followed
        EXPECT_EQ(panel.camera(), alpha);
        EXPECT_STREQ(string_cstr(record(2).camera), "m|a|2");

        // A stored key that matches no camera: the combo stays.
        string_set_cstr(record(2).camera, "m|gone|9");
        Q_EMIT app->optionsChanged();
        EXPECT_EQ(combo->currentText(), QStringLiteral("alpha"));
        EXPECT_FALSE(useActive->isChecked());
        EXPECT_STREQ(string_cstr(record(2).camera), "m|gone|9");
        // A stored key that matches selects its camera.
        string_set_cstr(record(2).camera, "m|z|1");
        Q_EMIT app->optionsChanged();
        EXPECT_EQ(combo->currentText(), QStringLiteral("Zeta"));

        // Checking clears the key and shows the active camera.
        actions().setCamera(alpha);
        useActive->click();
        EXPECT_TRUE(string_is_empty(record(2).camera));
        EXPECT_FALSE(combo->isEnabled());
        EXPECT_EQ(combo->currentText(), QStringLiteral("alpha"));
        EXPECT_EQ(panel.camera(), alpha);
        // The other records are untouched.
        for (int i : {0, 1, 3}) EXPECT_TRUE(string_is_empty(record(i).camera)) << i;
    });
}

// Several panels, each with its stored camera, while the list grows under
// them: cameras arriving after the panels exist (each sorting in ahead of the
// ones listed) never overwrite a panel's record, and every panel ends on, and
// announces, its own camera. A later selection elsewhere keeps them all.
TEST_F(LiveviewOptionsTest, PanelsKeepTheirCamerasWhileTheListGrows) {
    runWithoutWindowPanes([&] {
        constexpr int kPanels = 4;
        std::vector<std::unique_ptr<LiveviewOptionsWidget>> panels;
        std::vector<std::unique_ptr<QSignalSpy>> updated;
        for (int i = 0; i < kPanels; ++i) {
            string_copy_cstr(record(i).camera, ("t|live|" + std::to_string(i)).c_str());
            panels.push_back(std::make_unique<LiveviewOptionsWidget>(zw::gui_deps(app), i));
            updated.push_back(
                std::make_unique<QSignalSpy>(panels.back().get(), &LiveviewOptionsWidget::optionsUpdated));
        }
        gridcamera_t* cameras[kPanels] = {};
        for (int i = kPanels - 1; i >= 0; --i) {
            const std::string name = "Camera " + std::to_string(i);
            cameras[i] = camera(("t|live|" + std::to_string(i)).c_str(), name.c_str(), CAMERASTATUS_Ready);
            ASSERT_TRUE(modelRows(kPanels - i));
        }
        // One more that sorts first, listed after the panels found theirs.
        camera("t|other|9", "Aardvark", CAMERASTATUS_Ready);
        ASSERT_TRUE(modelRows(kPanels + 1));
        for (int i = 0; i < kPanels; ++i) {
            SCOPED_TRACE(i);
            EXPECT_STREQ(string_cstr(record(i).camera), ("t|live|" + std::to_string(i)).c_str());
            EXPECT_EQ(panels[i]->camera(), cameras[i]);
            EXPECT_GE(updated[i]->count(), 1);
        }
        actions().setCamera(cameras[0]);
        for (int i = 0; i < kPanels; ++i) {
            SCOPED_TRACE(i);
            EXPECT_STREQ(string_cstr(record(i).camera), ("t|live|" + std::to_string(i)).c_str());
            EXPECT_EQ(panels[i]->camera(), cameras[i]);
        }
        for (int i = 0; i < kPanels; ++i) string_clear(record(i).camera);
    });
}

// Population sends no edit signal; every edit writes exactly its field, and
// the boost slider scales by 10 with the label showing the stored value.
TEST_F(LiveviewOptionsTest, PopulateAndEdits) {
    runWithoutWindowPanes([&] {
        LiveviewOptionsWidget panel(zw::gui_deps(app), 1);
        const char* boxes[] = {"check_mouseWheelFocus",    "check_showIndicator",       "check_showStatistics",
                               "check_applyPhotoRotation", "check_applyCameraRotation", "check_applyMirror",
                               "check_showOverlay"};
        auto* boost = child<QSlider>(panel, "slider_brightnessBoost");
        auto* opacity = child<QSlider>(panel, "slider_overlayTransparency");
        auto* boostLabel = child<QLabel>(panel, "label_brightnessBoost");
        auto* opacityLabel = child<QLabel>(panel, "label_overlayTransparency");
        EXPECT_EQ(boost->minimum(), 1);
        EXPECT_EQ(boost->maximum(), 40);
        EXPECT_EQ(opacity->maximum(), 100);

        liveviewoptions_t& r = record(1);
        r.mouseWheelFocus = false;
        r.showStatistics = true;
        r.applyMirror = true;
        r.brightnessBoost = 5;  // from the file: shown as is, slider at its minimum
        r.overlayTransparency = 30;
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (const char* name : boxes)
            spies.push_back(std::make_unique<QSignalSpy>(child<QCheckBox>(panel, name), &QCheckBox::toggled));
        spies.push_back(std::make_unique<QSignalSpy>(boost, &QSlider::valueChanged));
        spies.push_back(std::make_unique<QSignalSpy>(opacity, &QSlider::valueChanged));
        QSignalSpy updated(&panel, &LiveviewOptionsWidget::optionsUpdated);
        Q_EMIT app->optionsChanged();
        for (auto& s : spies) EXPECT_EQ(s->count(), 0);
        EXPECT_EQ(updated.count(), 1);
        EXPECT_EQ(r.brightnessBoost, 5);
        EXPECT_EQ(boost->value(), 1);
        EXPECT_EQ(boostLabel->text(), QStringLiteral("5 %"));
        EXPECT_EQ(opacityLabel->text(), QStringLiteral("30 %"));
        EXPECT_FALSE(child<QCheckBox>(panel, "check_mouseWheelFocus")->isChecked());
        EXPECT_TRUE(child<QCheckBox>(panel, "check_showStatistics")->isChecked());
        EXPECT_TRUE(child<QCheckBox>(panel, "check_applyMirror")->isChecked());

        // Each box writes its own flag (and the slider's value, from now on).
        r.brightnessBoost = 10;
        bool liveviewoptions_t::*flags[] = {
            &liveviewoptions_t::mouseWheelFocus,     &liveviewoptions_t::showIndicator,
            &liveviewoptions_t::showStatistics,      &liveviewoptions_t::applyPhotoRotation,
            &liveviewoptions_t::applyCameraRotation, &liveviewoptions_t::applyMirror,
            &liveviewoptions_t::showOverlay};
        for (size_t i = 0; i < std::size(boxes); ++i) {
            SCOPED_TRACE(boxes[i]);
            bool before[std::size(flags)];
            for (size_t j = 0; j < std::size(flags); ++j) before[j] = r.*flags[j];
            updated.clear();
            child<QCheckBox>(panel, boxes[i])->click();
            EXPECT_EQ(updated.count(), 1);
            for (size_t j = 0; j < std::size(flags); ++j) EXPECT_EQ(r.*flags[j], i == j ? !before[j] : before[j]) << j;
            EXPECT_EQ(r.brightnessBoost, 10);
            EXPECT_EQ(r.overlayTransparency, 30);
            EXPECT_TRUE(string_is_empty(r.camera));
        }
        boost->setValue(40);
        EXPECT_EQ(r.brightnessBoost, 400);
        EXPECT_EQ(boostLabel->text(), QStringLiteral("400 %"));
        opacity->setValue(0);
        EXPECT_EQ(r.overlayTransparency, 0);
        EXPECT_EQ(opacityLabel->text(), QStringLiteral("0 %"));
        // The panel never announces to the application.
        EXPECT_EQ(record(0).brightnessBoost, 100);
    });
}

// The file dialog starts at the stored file, stores the chosen path without
// switching the overlay on, leaves the working directory as it was, and a
// cancel changes nothing.
TEST_F(LiveviewOptionsTest, OverlayFile) {
    runWithoutWindowPanes([&] {
        LiveviewOptionsWidget panel(zw::gui_deps(app), 0);
        const std::string dir = (std::filesystem::temp_directory_path() / "zw_lvoverlay").string();
        std::filesystem::create_directories(dir + "/sub");
        const std::string file = dir + "/sub/overlay.png";
        std::ofstream(file) << "not decoded here";
        const QString cwd = QDir::currentPath();
        liveviewoptions_t& r = record(0);
        ASSERT_FALSE(r.showOverlay);

        QSignalSpy updated(&panel, &LiveviewOptionsWidget::optionsUpdated);
        QString title, startDir;
        answerModal<QFileDialog>([&](QFileDialog* d) {
            title = d->windowTitle();
            startDir = d->directory().absolutePath();
            QDir::setCurrent(QString::fromStdString(dir));  // a dialog that moves the process elsewhere
            d->selectFile(QString::fromStdString(file));
            static_cast<QDialog*>(d)->accept();
        });
        child<QPushButton>(panel, "button_selectOverlayImage")->click();
        EXPECT_EQ(title, QStringLiteral("Select Overlay Image"));
        EXPECT_EQ(startDir, cwd);
        EXPECT_EQ(QDir::currentPath(), cwd);
        EXPECT_STREQ(string_cstr(r.overlayImage), file.c_str());
        EXPECT_FALSE(r.showOverlay);
        EXPECT_GE(updated.count(), 1);

        // Cancelled, started from the stored file's folder: nothing changes.
        answerModal<QFileDialog>([&](QFileDialog* d) {
            startDir = d->directory().absolutePath();
            d->reject();
        });
        child<QPushButton>(panel, "button_selectOverlayImage")->click();
        EXPECT_EQ(startDir, QString::fromStdString(dir + "/sub"));
        EXPECT_STREQ(string_cstr(r.overlayImage), file.c_str());
        EXPECT_EQ(QDir::currentPath(), cwd);
        std::filesystem::remove_all(dir);
    });
}
