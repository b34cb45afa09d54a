// The backup panel with the real grid, backup link and backup worker: the
// status line, Backup Now with photos of simulated cameras, the options it
// edits, and the folder's Browse and Select.
#include <QCheckBox>
#include <QDockWidget>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <filesystem>
#include <set>

#include "gui_fixture.h"
#include "launcher_stub.h"
#include "zw/gui/mainwindow.h"
#include "zw/gui/panels/backup.h"

using namespace zw;

namespace {

namespace fs = std::filesystem;

class BackupPanelTest : public apptest::GuiTest {
protected:
    QLabel* status(BackupPanel* w) { return w->findChild<QLabel*>("label_status"); }
    QLineEdit* path(BackupPanel* w) { return w->findChild<QLineEdit*>("text_backupPath"); }
    QPushButton* button(BackupPanel* w, const char* name) { return w->findChild<QPushButton*>(name); }

    // A photo record with a backup status, told to the grid's listeners.
    gridphoto_t* photo(u32 backup, bool hidden = false) {
        const std::string key = "bac0000-" + std::to_string(next++);
        gridphoto_t* p = grid_find_photo(grid(), string_scope_t(key.c_str()), true);
        p->info.location = PHOTOLOCATION_LocalDisk;
        p->is_saved = true;
        p->info.is_image = true;
        p->info.is_hidden = hidden;
        p->info.backup_status = backup;
        grid_photo_updated(grid(), p, false);
        return p;
    }
    int next = 0;
};

// The line says what the photos in the backup process are: none, one,
// twelve of mixed statuses, all backed up; hidden photos and photos never
// sent are not counted. A status that changes in place is followed.
TEST_F(BackupPanelTest, StatusLineCountsThePhotosInTheBackupProcess) {
    runApp([&] {
        BackupPanel panel(zw::gui_deps(app), nullptr);
        EXPECT_EQ(status(&panel)->text().toStdString(), "No photos backed up");
        photo(PHOTOBACKUPSTATUS_None);
        photo(PHOTOBACKUPSTATUS_Complete, true);
        EXPECT_EQ(status(&panel)->text().toStdString(), "No photos backed up");
        gridphoto_t* failed = photo(PHOTOBACKUPSTATUS_Failed);
        EXPECT_EQ(status(&panel)->text().toStdString(), "1 photo: 1 failed");
        failed->info.backup_status = PHOTOBACKUPSTATUS_Complete;
        grid_photo_updated(grid(), failed, false);
        EXPECT_TRUE(QTest::qWaitFor([&] { return status(&panel)->text() == "1 photo backed up"; }))
            << status(&panel)->text().toStdString();
        failed->info.backup_status = PHOTOBACKUPSTATUS_Failed;
        grid_photo_updated(grid(), failed, false);
        EXPECT_TRUE(QTest::qWaitFor([&] { return status(&panel)->text() == "1 photo: 1 failed"; }))
            << status(&panel)->text().toStdString();
        const u32 statuses[] = {PHOTOBACKUPSTATUS_Pending, PHOTOBACKUPSTATUS_InProgress, PHOTOBACKUPSTATUS_Complete};
        std::vector<gridphoto_t*> more;
        for (int i = 0; i < 11; ++i) more.push_back(photo(statuses[i % 3]));
        EXPECT_EQ(status(&panel)->text().toStdString(), "12 photos: 3 backed up, 4 in progress, 4 pending, 1 failed");
        EXPECT_EQ(panel.filterModel().rowCount(), 12);
        for (gridphoto_t* p : more) {
            p->info.backup_status = PHOTOBACKUPSTATUS_Complete;
            grid_photo_updated(grid(), p, false);
        }
        failed->info.backup_status = PHOTOBACKUPSTATUS_Complete;
        grid_photo_updated(grid(), failed, false);
        EXPECT_TRUE(QTest::qWaitFor([&] { return status(&panel)->text() == "12 photos backed up"; }))
            << status(&panel)->text().toStdString();

        // The table shows Backup, then Name.
        QTableView* table = panel.findChild<QTableView*>("table");
        QHeaderView* header = table->horizontalHeader();
        std::vector<int> shown;
        for (int v = 0; v < header->count(); ++v)
            if (!header->isSectionHidden(header->logicalIndex(v))) shown.push_back(header->logicalIndex(v));
        EXPECT_EQ(shown, (std::vector<int>{18, 1}));
        EXPECT_FALSE(table->verticalHeader()->isVisible());
    });
}

// Backup Now with the folder under a regular file: every backup fails, and
// the failed photos are listed and counted. Then with a real folder it
// copies the photos of two simulated cameras byte for byte.
TEST_F(BackupPanelTest, BackupNowCopiesAndFailuresAreListed) {
    const std::string photos = zwtest::make_temp_dir("photos");
    const std::string backup = zwtest::make_temp_dir("backup");
    directory_set(ctx->options.photoPath, string_scope_t(photos.c_str()));
    directory_set(ctx->options.backupPath, string_scope_t(backup.c_str()));
    ctx->options.autoBackup = false;
    zwtest::StdoutCapture quiet;
    runApp([&] {
        BackupPanel panel(zw::gui_deps(app), nullptr);
        EXPECT_EQ(path(&panel)->text().toStdString(), backup);
        options_notify_changed(ctx->options);
        EXPECT_NE(ask(R"({"msg_type": "Request", "msg_id": "SetConfig", "ConfigKey": "zwcamera.num_test_devices",
                         "ConfigValue": "2"})")
                      .find("\"msg_result\": true"),
                  std::string::npos);
        auto ready = [&] {
            int n = 0;
            for (const gridcamera_t* c : grid_cameras(grid())) n += c->camera.status == CAMERASTATUS_Ready;
            return n;
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return ready() == 2; }, 60000));
        actions().selectAllCameras(nullptr);
        actions().cameraShoot();
        auto saved = [&] {
            std::vector<gridphoto_t*> out;
            for (gridphoto_t* p : grid_photos(grid()))
                if (p->is_saved && filename_not_empty(p->info.file)) out.push_back(p);
            return out;
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return saved().size() == 2; }, 60000));

        auto count = [&](u32 status) {
            int n = 0;
            for (gridphoto_t* p : saved()) n += p->info.backup_status == status;
            return n;
        };
        // A folder that cannot be made, even by root: its parent is a file.
        const std::string blocker = backup + "/file";
        zwtest::write_file_string(blocker, "x");
        path(&panel)->setText(QString::fromStdString(blocker + "/backup"));
        QTest::mouseClick(button(&panel, "button_backupNow"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return count(PHOTOBACKUPSTATUS_Failed) == 2; }, 60000));
        EXPECT_EQ(panel.filterModel().rowCount(), 2);
        EXPECT_TRUE(QTest::qWaitFor([&] { return status(&panel)->text() == "2 photos: 2 failed"; }))
            << status(&panel)->text().toStdString();

        path(&panel)->setText(QString::fromStdString(backup));
        QTest::mouseClick(button(&panel, "button_backupNow"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return count(PHOTOBACKUPSTATUS_Complete) == 2; }, 60000));
        std::set<std::string> contents;
        for (gridphoto_t* p : saved()) {
            const std::string file = filename_cstr(p->info.file);
            const std::string copy = backup + "/" + fs::relative(file, photos).native();
            const std::string original = zwtest::read_file_string(file);
            EXPECT_GT(original.size(), 1000u);
            EXPECT_EQ(zwtest::read_file_string(copy), original) << copy;
            contents.insert(original);
        }
        EXPECT_EQ(contents.size(), 2u);
        EXPECT_TRUE(QTest::qWaitFor([&] { return status(&panel)->text() == "2 photos backed up"; }))
            << status(&panel)->text().toStdString();
    });
}

// Every keystroke in the path field writes backupPath and raises the
// options version; a repeated optionsChanged of the same version leaves the
// form alone, a new version refreshes it.
TEST_F(BackupPanelTest, PathFieldWritesTheOptionsAtOnce) {
    {
        BackupPanel panel(zw::gui_deps(app), nullptr);
        path(&panel)->clear();
        const std::string typed = "/bk";
        for (size_t i = 1; i <= typed.size(); ++i) {
            const u32 revision = ctx->options.changeVersion.revision;
            QTest::keyClick(path(&panel), typed[i - 1]);
            EXPECT_EQ(std::string(directory_cstr(ctx->options.backupPath)), typed.substr(0, i));
            EXPECT_EQ(ctx->options.changeVersion.revision, revision + 1);
        }
        auto* autoBackup = panel.findChild<QCheckBox*>("check_autoBackup");
        Q_EMIT app->optionsChanged();  // the form takes the version it wrote
        EXPECT_EQ(path(&panel)->text().toStdString(), typed);
        ctx->options.autoBackup = !autoBackup->isChecked();
        directory_set(ctx->options.backupPath, string_scope_t("/elsewhere"));
        Q_EMIT app->optionsChanged();
        EXPECT_NE(autoBackup->isChecked(), ctx->options.autoBackup);
        EXPECT_EQ(path(&panel)->text().toStdString(), typed);
        version_increment(ctx->options.changeVersion);
        Q_EMIT app->optionsChanged();
        EXPECT_EQ(autoBackup->isChecked(), ctx->options.autoBackup);
        EXPECT_EQ(path(&panel)->text(), "/elsewhere");
        autoBackup->click();
        EXPECT_EQ(ctx->options.autoBackup, autoBackup->isChecked());
    }
}

// Typing a folder key by key while the ticks go on, as a user does: each
// tick refreshes the form from the options its keystroke wrote, and the
// field keeps the slashes typed (a trailing one is dropped from the stored
// folder only). A folder set elsewhere still shows.
TEST_F(BackupPanelTest, TypedFolderIsKeptAsTyped) {
    runApp([&] {
        BackupPanel panel(zw::gui_deps(app), nullptr);
        QSignalSpy ticks(app, &GUIApplication::optionsChanged);
        for (const std::string typed : {"/aaa/bb/cccc/dddd", "/t//a", "/x/"}) {
            SCOPED_TRACE(typed);
            path(&panel)->clear();
            for (char c : typed) {
                QTest::keyClick(path(&panel), c);
                // The next tick tells the panels that the options changed.
                const qsizetype before = ticks.count();
                ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.count() > before; }, 60000));
            }
            EXPECT_EQ(path(&panel)->text().toStdString(), typed);
        }
        EXPECT_EQ(std::string(directory_cstr(ctx->options.backupPath)), "/x");
        path(&panel)->setText("/aaa/bb/cccc/dddd");
        EXPECT_EQ(std::string(directory_cstr(ctx->options.backupPath)), "/aaa/bb/cccc/dddd");
        directory_set(ctx->options.backupPath, string_scope_t("/from/elsewhere"));
        options_notify_changed(ctx->options);
        Q_EMIT app->optionsChanged();
        EXPECT_EQ(path(&panel)->text(), "/from/elsewhere");
    });
}

// Backup without a folder: the command says so, brings the Backup panel
// forward and changes no photo's status; Backup Now and the photo menu's
// Backup alike.
TEST_F(BackupPanelTest, BackupWithoutFolderSaysSo) {
    directory_clear(ctx->options.backupPath);
    runApp([&] {
        MainWindow* w = app->mainWindow();
        ASSERT_NE(w, nullptr);
        QDockWidget* dock = w->dockWidget("Backup");
        dock->close();
        auto* panel = qobject_cast<BackupPanel*>(dock->widget());
        ASSERT_NE(panel, nullptr);
        gridphoto_t* p = photo(PHOTOBACKUPSTATUS_None);
        const size_t logFrom = logText().size();
        const std::function<void()> commands[] = {
            [&] { QTest::mouseClick(button(panel, "button_backupNow"), Qt::LeftButton); },
            [&] {
                actions().selectPhoto(p);
                actions().photoBackup();
            }};
        for (const auto& command : commands) {
            dock->close();
            QString said;
            answerModal<QMessageBox>([&](QMessageBox* box) {
                said = box->text();
                box->button(QMessageBox::Ok)->click();
            });
            command();
            EXPECT_EQ(said,
                      "No backup folder is set: nothing was backed up.\nChoose the folder under \"Backup Location\" "
                      "in the Backup panel.");
            EXPECT_TRUE(dock->isVisible());
            EXPECT_EQ(p->info.backup_status, PHOTOBACKUPSTATUS_None);
            EXPECT_EQ(array_size(grid().backup_queue), 0u);
        }
        EXPECT_EQ(zwtest::count_of(logText().substr(logFrom), "backup not started: no backup folder set"), 2);
        EXPECT_EQ(status(panel)->text().toStdString(), "No photos backed up");
    });
}

// Browse makes a missing absolute folder and hands it to the file browser;
// a relative text or an option-like one does nothing.
TEST_F(BackupPanelTest, BrowseRevealsOnlyAbsoluteFolders) {
    const std::string base = zwtest::make_temp_dir("browse");
    const std::string target = base + "/new/deeper";
    apptest::LauncherStub launcher;
    launcher.install();
    runApp([&] {
        BackupPanel panel(zw::gui_deps(app), nullptr);
        for (const char* text : {"", "rel/dir", "--help"}) {
            path(&panel)->setText(text);
            QTest::mouseClick(button(&panel, "button_browse"), Qt::LeftButton);
        }
        EXPECT_FALSE(fs::exists("rel"));
        EXPECT_FALSE(fs::exists("--help"));
        path(&panel)->setText(QString::fromStdString(target));
        QTest::mouseClick(button(&panel, "button_browse"), Qt::LeftButton);
        EXPECT_TRUE(fs::is_directory(target));
    });
    const std::string calls = launcher.calls(1);
    launcher.remove();
    EXPECT_EQ(calls, "[" + target + "]\n");
}

// Select with an empty field opens in the download folder; a choice is
// committed once, a cancel changes nothing; the working directory stays.
TEST_F(BackupPanelTest, SelectOpensInTheDownloadFolder) {
    const std::string photos = zwtest::make_temp_dir("download");
    const std::string chosen = zwtest::make_temp_dir("chosen");
    directory_set(ctx->options.photoPath, string_scope_t(photos.c_str()));
    const std::string cwd = fs::current_path().native();
    {
        BackupPanel panel(zw::gui_deps(app), nullptr);
        path(&panel)->clear();
        QString opened;
        answerModal<QFileDialog>([&](QFileDialog* d) {
            opened = d->directory().absolutePath();
            d->reject();
        });
        u32 revision = ctx->options.changeVersion.revision;
        QTest::mouseClick(button(&panel, "button_select"), Qt::LeftButton);
        EXPECT_EQ(opened.toStdString(), photos);
        EXPECT_EQ(ctx->options.changeVersion.revision, revision);
        EXPECT_EQ(path(&panel)->text(), "");

        answerModal<QFileDialog>([&](QFileDialog* d) {
            fs::current_path("/");
            d->selectFile(QString::fromStdString(chosen));
            QMetaObject::invokeMethod(d, "accept");
        });
        revision = ctx->options.changeVersion.revision;
        QTest::mouseClick(button(&panel, "button_select"), Qt::LeftButton);
        EXPECT_EQ(path(&panel)->text().toStdString(), chosen);
        EXPECT_EQ(std::string(directory_cstr(ctx->options.backupPath)), chosen);
        EXPECT_EQ(ctx->options.changeVersion.revision, revision + 1);
        EXPECT_EQ(fs::current_path().native(), cwd);
    }
}

}  // namespace
