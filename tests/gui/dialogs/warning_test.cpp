// The camera-lost popup: two simulated cameras through the real camera
// thread going lost and coming back, the ways it closes and what each stores,
// and when it never shows.
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <string>
#include <vector>

#include "gui_fixture.h"
#include "option_support.h"
#include "shot_support.h"
#include "zw/gui/dialogs/warning.h"
#include "zw/app/options.h"

using namespace zw;

namespace {

class WarningTest : public apptest::GuiTest {
protected:
    void TearDown() override {
        zwtest::set_option("zwcamera.num_test_devices", "0");
        GuiTest::TearDown();
    }

    // Counts each start of the lost-camera sound, once it has loaded.
    void countLostSounds() {
        QSoundEffect* lost = &app->soundLost();
        ASSERT_TRUE(soundsSettled());
        ASSERT_TRUE(lost->isLoaded());
        QObject::connect(lost, &QSoundEffect::playingChanged, app, [this, lost] { lostPlays += lost->isPlaying(); });
    }

    // Runs the event loop until reached holds; the progress is the cameras'
    // statuses and the popup's rows, so a wait ends only once they stop
    // changing.
    bool waitFor(const std::function<bool()>& reached) {
        return zwtest::wait_on_progress(
            [&](std::string& progress) {
                progress.clear();
                for (const gridcamera_t* c : grid_cameras(grid())) progress += std::to_string(c->camera.status);
                if (WarningDialog* popup = app->cameraLostPopup())
                    progress += " " + std::to_string(popup->lostCameras().rowCount());
                return reached();
            },
            [] { QTest::qWait(20); }, 60);
    }

    int camerasWith(camerastatus_t status) {
        int n = 0;
        for (const gridcamera_t* c : grid_cameras(grid())) n += c->camera.status == status;
        return n;
    }

    static std::string cell(const QAbstractItemModel& m, int row, int column) {
        return m.index(row, column).data().toString().toStdString();
    }

    int lostPlays = 0;
};

// Both cameras lost: the popup comes up in front with their two rows (Status,
// Name, Model and Serial only, by serial) and the sound; a second loss while
// open keeps the alarm running. One camera back leaves one row; the last one
// back closes it, stops the alarm and stores nothing of the check box.
TEST_F(WarningTest, LostCamerasComeAndGo) {
    zwtest::set_option("zwcamera.num_test_devices", "2");
    runApp([&] {
        WarningDialog* popup = app->cameraLostPopup();
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(popup->parent(), nullptr);
        EXPECT_FALSE(popup->isVisible());
        EXPECT_EQ(popup->windowTitle(), QStringLiteral("Warning"));
        EXPECT_TRUE(popup->isModal());
        EXPECT_STREQ(popup->metaObject()->className(), "zw::WarningDialog");
        ASSERT_TRUE(waitFor([&] { return camerasWith(CAMERASTATUS_Ready) == 2; }));
        EXPECT_FALSE(popup->isVisible());
        ASSERT_NO_FATAL_FAILURE(countLostSounds());

        zwtest::set_option("zwcamera.num_test_devices", "0");
        ASSERT_TRUE(waitFor([&] { return popup->isVisible() && popup->lostCameras().rowCount() == 2; }));
        EXPECT_GE(lostPlays, 1);
        EXPECT_EQ(QApplication::activeModalWidget(), popup);
        EXPECT_TRUE(popup->alarmTimer().isActive());
        EXPECT_EQ(popup->alarmTimer().interval(), 3000);
        EXPECT_FALSE(popup->findChild<QCheckBox*>("check_DisablePopup")->isChecked());

        auto* table = popup->findChild<QTableView*>("table");
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->model(), &popup->lostCameras());
        std::vector<std::string> shown;
        for (int c = 0; c < table->model()->columnCount(); ++c)
            if (!table->isColumnHidden(c))
                shown.push_back(table->model()->headerData(c, Qt::Horizontal).toString().toStdString());
        EXPECT_EQ(shown, (std::vector<std::string>{"Status", "Name", "Model", "Serial"}));
        EXPECT_EQ(table->horizontalHeader()->sortIndicatorSection(), 6);
        EXPECT_EQ(table->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
        const QAbstractItemModel& rows = *table->model();
        EXPECT_EQ(cell(rows, 0, 0), "Lost");
        EXPECT_EQ(cell(rows, 1, 0), "Lost");
        EXPECT_EQ(cell(rows, 0, 5), "D5300");
        EXPECT_LT(cell(rows, 0, 6), cell(rows, 1, 6));

        // The warning sign and the two rows are drawn.
        QCoreApplication::processEvents();
        const QImage shot = popup->grab().toImage();
        apptest::keep(shot, "warning");
        const QLabel* sign = popup->findChild<QLabel*>("label_3");
        EXPECT_TRUE(
            apptest::holdsColour(shot, sign->geometry(), apptest::iconColour(zw::gui_icons(), "exclamation.svg")));
        const QColor text = table->palette().color(QPalette::Text);
        auto serialCell = [&](int row) {
            const QRect r = table->visualRect(rows.index(row, 6));
            return QRect(table->viewport()->mapTo(popup, r.topLeft()), r.size());
        };
        EXPECT_TRUE(apptest::holdsColour(shot, serialCell(0), text));
        EXPECT_TRUE(apptest::holdsColour(shot, serialCell(1), text));
        EXPECT_FALSE(apptest::holdsColour(shot, serialCell(1).translated(0, serialCell(1).height()), text));

        // Another loss while open shows it again with the alarm running.
        app->handleEvents(APPEVENT_CameraLost);
        EXPECT_TRUE(popup->isVisible());
        EXPECT_TRUE(popup->alarmTimer().isActive());
        EXPECT_EQ(popup->alarmTimer().interval(), 3000);

        zwtest::set_option("zwcamera.num_test_devices", "1");
        ASSERT_TRUE(waitFor([&] { return camerasWith(CAMERASTATUS_Ready) == 1; }));
        ASSERT_TRUE(waitFor([&] { return popup->lostCameras().rowCount() == 1; }));
        EXPECT_TRUE(popup->isVisible());
        EXPECT_TRUE(popup->alarmTimer().isActive());

        // Closing by itself stores nothing of the check box.
        popup->findChild<QCheckBox*>("check_DisablePopup")->setChecked(true);
        const version_t before = ctx->options.changeVersion;
        zwtest::set_option("zwcamera.num_test_devices", "2");
        ASSERT_TRUE(waitFor([&] { return camerasWith(CAMERASTATUS_Ready) == 2; }));
        ASSERT_TRUE(waitFor([&] { return !popup->isVisible(); }));
        EXPECT_EQ(popup->lostCameras().rowCount(), 0);
        EXPECT_FALSE(popup->alarmTimer().isActive());
        EXPECT_TRUE(ctx->options.showCameraLostPopup);
        EXPECT_EQ(ctx->options.changeVersion.revision, before.revision);
    });
}

// "Close" stores the check box (unchecked: the popup stays on; checked: off,
// and the next loss plays the sound once and shows nothing); Escape and the
// window's close button store nothing. Each stops the alarm.
TEST_F(WarningTest, ClosingStoresTheCheckBoxOnlyThroughClose) {
    struct close_case {
        const char* how;
        bool checked;
        bool option_after;
    };
    const close_case cases[] = {
        {"Close", false, true}, {"Escape", true, true}, {"close button", true, true}, {"Close", true, false}};
    runApp([&] {
        WarningDialog* popup = app->cameraLostPopup();
        ASSERT_NE(popup, nullptr);
        auto* box = popup->findChild<QCheckBox*>("check_DisablePopup");
        for (const close_case& c : cases) {
            SCOPED_TRACE(std::string(c.how) + (c.checked ? " checked" : " unchecked"));
            ctx->options.showCameraLostPopup = true;
            app->handleEvents(APPEVENT_CameraLost);
            ASSERT_TRUE(popup->isVisible());
            EXPECT_FALSE(box->isChecked());
            EXPECT_TRUE(popup->alarmTimer().isActive());
            box->setChecked(c.checked);
            const version_t before = ctx->options.changeVersion;
            const std::string how = c.how;
            if (how == "Close")
                popup->findChild<QPushButton*>("button_Close")->click();
            else if (how == "Escape")
                QTest::keyClick(popup, Qt::Key_Escape);
            else
                popup->close();
            EXPECT_FALSE(popup->isVisible());
            EXPECT_FALSE(popup->alarmTimer().isActive());
            EXPECT_EQ(ctx->options.showCameraLostPopup, c.option_after);
            EXPECT_EQ(ctx->options.changeVersion.revision != before.revision, how == "Close");
        }

        // Switched off: a loss only plays the sound, once.
        ASSERT_NO_FATAL_FAILURE(countLostSounds());
        app->soundLost().stop();
        app->handleEvents(APPEVENT_CameraLost);
        EXPECT_EQ(lostPlays, 1);
        EXPECT_FALSE(popup->isVisible());
        EXPECT_FALSE(popup->alarmTimer().isActive());
        // Shown again once switched back on, with the box as the option says.
        ctx->options.showCameraLostPopup = true;
        app->handleEvents(APPEVENT_CameraLost);
        EXPECT_TRUE(popup->isVisible());
        EXPECT_FALSE(box->isChecked());
        popup->reject();
    });
}

// Started for the Lightroom plug-in, a loss plays the sound and never shows
// the popup.
TEST_F(WarningTest, NeverShownWhenStartedForLightroom) {
    parse_args({"pelloro", "--lightroom"});
    runApp([&] {
        ASSERT_NO_FATAL_FAILURE(countLostSounds());
        app->soundLost().stop();
        app->handleEvents(APPEVENT_CameraLost);
        EXPECT_EQ(lostPlays, 1);
        EXPECT_FALSE(app->cameraLostPopup()->isVisible());
        EXPECT_FALSE(app->cameraLostPopup()->alarmTimer().isActive());
    });
    parse_args({"pelloro"});
}

}  // namespace
