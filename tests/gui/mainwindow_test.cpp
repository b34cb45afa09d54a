// The main window: its docks and default arrangement, menus and shortcuts,
// workspaces and the saved window state with bad settings files, closing,
// full screen and the slots other parts reach; and the simulated camera
// prompt: the folder dialog, the two registry options it sets and the
// working directory it keeps; end to end, a chosen folder of JPEGs becomes a
// simulated camera whose shot is the folder's first photo.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QFileDialog>
#include <QLineEdit>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStyleOptionComboBox>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "gui_fixture.h"
#include "option_support.h"
#include "screen_support.h"
#include "shot_support.h"
#include "zw/app/appconstants.h"
#include "zw/gui/dialogs/about.h"
#include "zw/gui/dialogs/display_window.h"
#include "zw/gui/dialogs/options.h"
#include "zw/gui/mainwindow.h"
#include "zw/gui/menus/camera.h"
#include "zw/gui/panels/camera_controls.h"
#include "zw/gui/panels/display.h"
#include "zw/gui/panels/loupe.h"
#include "zw/gui/panels/photo_table.h"
#include "zw/gui/panels/preview.h"
#include "zw/gui/panels/script.h"
#include "zw/app/options.h"
#include "zw/core/filesys.h"

using namespace zw;
namespace fs = std::filesystem;

namespace {

class DebugCameraTest : public apptest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        zwtest::set_option("zwcamera.num_test_devices", "0");
        zwtest::set_option("zwcamera.test_photo_path", "");
        cwd = fs::current_path();
    }
    void TearDown() override {
        zwtest::set_option("zwcamera.num_test_devices", "0");
        zwtest::set_option("zwcamera.test_photo_path", "");
        fs::current_path(cwd);
        GuiTest::TearDown();
    }

    // Runs the prompt; the dialog moves the working directory elsewhere (as
    // a native chooser may), then chooses folder, or cancels when it is empty.
    void prompt(const std::string& folder) {
        const std::string elsewhere = zwtest::make_temp_dir("elsewhere");
        answerModal<QFileDialog>([=](QFileDialog* d) {
            fs::current_path(elsewhere);
            if (folder.empty()) {
                d->reject();
                return;
            }
            d->setDirectory(QString::fromStdString(folder));
            d->selectFile(QString::fromStdString(folder));
            // The dialog lists folders on a thread of its own; a listing that
            // arrives after selectFile may empty the file name, and the dialog
            // would answer with the folder it shows. The typed name decides.
            if (auto* name = d->findChild<QLineEdit*>("fileNameEdit")) name->setText(QString::fromStdString(folder));
            static_cast<QDialog*>(d)->accept();  // QFileDialog::accept, through the public slot
        });
        gui_add_debug_camera(nullptr);
        EXPECT_EQ(fs::current_path(), cwd);
    }

    fs::path cwd;
};

TEST_F(DebugCameraTest, CancelChangesNothing) {
    zwtest::set_option("zwcamera.test_photo_path", "/before");
    prompt("");
    EXPECT_EQ(apptest::config_value("zwcamera.num_test_devices"), "0");
    EXPECT_EQ(apptest::config_value("zwcamera.test_photo_path"), "/before");
}

// The count of simulated cameras only goes up, to one: "2" stays, a count
// that is no number becomes "1".
TEST_F(DebugCameraTest, CountNeverGoesDown) {
    const std::string folder = zwtest::make_temp_dir("folderC");
    for (const auto& [before, after] : {std::pair{"2", "2"}, {"7", "7"}, {"abc", "1"}, {"-3", "1"}}) {
        SCOPED_TRACE(before);
        zwtest::set_option("zwcamera.num_test_devices", before);
        prompt(folder);
        EXPECT_EQ(apptest::config_value("zwcamera.num_test_devices"), after);
        EXPECT_EQ(apptest::config_value("zwcamera.test_photo_path"), folder);
    }
}

TEST_F(DebugCameraTest, ChoosingAgainReplacesTheFolder) {
    const std::string a = zwtest::make_temp_dir("folderA");
    const std::string b = zwtest::make_temp_dir("folderB");
    prompt(a);
    EXPECT_EQ(apptest::config_value("zwcamera.num_test_devices"), "1");
    EXPECT_EQ(apptest::config_value("zwcamera.test_photo_path"), a);
    prompt(b);
    EXPECT_EQ(apptest::config_value("zwcamera.num_test_devices"), "1");
    EXPECT_EQ(apptest::config_value("zwcamera.test_photo_path"), b);
}

// Through the real camera thread: the camera appears, and its shot is saved
// byte for byte as the folder's photo that the simulated camera says it sent
// (it picks by object number among the folder's files, in name order).
TEST_F(DebugCameraTest, ChosenFolderBecomesACameraThatShootsItsPhotos) {
    const std::string folder = zwtest::make_temp_dir("simphotos");
    const std::string saved = zwtest::make_temp_dir("saved");
    for (int i = 0; i < 2; ++i) {
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(i == 0 ? QColor(200, 30, 30) : QColor(30, 30, 200));
        ASSERT_TRUE(image.save(QString::fromStdString(folder + "/photo" + std::to_string(i) + ".jpg"), "JPG"));
    }
    directory_set(ctx->options.photoPath, string_scope_t(saved.c_str()));
    const size_t logFrom = logText().size();
    runApp([&] {
        QSignalSpy added(app, &GUIApplication::cameraAdded);
        prompt(folder);
        actions().detectCameras();
        gridcamera_t* camera = nullptr;
        auto ready = [&](std::string& progress) {
            progress = std::to_string(added.count());
            if (!camera && added.count() > 0) camera = added.first().first().value<gridcamera_t*>();
            if (camera) progress += " " + std::to_string(camera->camera.status);
            return camera && grid_is_camera_connected(grid(), camera);
        };
        ASSERT_TRUE(zwtest::wait_on_progress(
            ready, [] { QTest::qWait(20); }, 60));
        actions().selectCamera(camera);
        actions().cameraShoot();
        gridphoto_t* photo = nullptr;
        auto stored = [&](std::string& progress) {
            progress = std::to_string(array_size(grid_photos(grid())));
            for (gridphoto_t* p : grid_photos(grid()))
                if (p->info.location == PHOTOLOCATION_LocalDisk) photo = p;
            if (photo) progress += std::string(" ") + filename_cstr(photo->info.file);
            return photo && fs::exists(filename_cstr(photo->info.file));
        };
        ASSERT_TRUE(zwtest::wait_on_progress(
            stored, [] { QTest::qWait(20); }, 60));
        const std::string log = logText().substr(logFrom);
        const std::string sent = "SIMULATE photo from: " + folder + "/photo";
        const size_t at = log.find(sent);
        ASSERT_NE(at, std::string::npos) << log;
        const std::string name = "photo" + log.substr(at + sent.size(), 1) + ".jpg";
        EXPECT_EQ(zwtest::read_file_string(filename_cstr(photo->info.file)),
                  zwtest::read_file_string(folder + "/" + name));
    });
}

// Two simulated cameras Ready, then the debug camera: none is lost, and the
// chosen folder feeds both (each shot is one of its photos).
TEST_F(DebugCameraTest, AddingKeepsTheCamerasThere) {
    const std::string folder = zwtest::make_temp_dir("simphotos2");
    const std::string saved = zwtest::make_temp_dir("saved2");
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(QColor(30, 200, 30));
    ASSERT_TRUE(image.save(QString::fromStdString(folder + "/only.jpg"), "JPG"));
    directory_set(ctx->options.photoPath, string_scope_t(saved.c_str()));
    zwtest::set_option("zwcamera.num_test_devices", "2");
    const size_t logFrom = logText().size();
    runApp([&] {
        auto count = [&](u32 status) {
            int n = 0;
            for (const gridcamera_t* c : grid_cameras(grid())) n += c->camera.status == status;
            return n;
        };
        auto ready = [&](std::string& progress) {
            progress = std::to_string(count(CAMERASTATUS_Ready));
            return count(CAMERASTATUS_Ready) == 2;
        };
        ASSERT_TRUE(zwtest::wait_on_progress(
            ready, [] { QTest::qWait(20); }, 60));
        prompt(folder);
        EXPECT_EQ(apptest::config_value("zwcamera.num_test_devices"), "2");
        // A detection reads the count again.
        actions().detectCameras();
        actions().selectAllCameras(nullptr);
        actions().cameraShoot();
        auto shots = [&](std::string& progress) {
            int n = 0;
            for (gridphoto_t* p : grid_photos(grid()))
                n += p->info.location == PHOTOLOCATION_LocalDisk && fs::exists(filename_cstr(p->info.file));
            progress = std::to_string(n) + " " + std::to_string(count(CAMERASTATUS_Ready));
            return n == 2;
        };
        ASSERT_TRUE(zwtest::wait_on_progress(
            shots, [] { QTest::qWait(20); }, 60));
        EXPECT_EQ(zwtest::count_of(logText().substr(logFrom), "SIMULATE photo from: " + folder + "/only.jpg"), 2);
        EXPECT_EQ(count(CAMERASTATUS_Lost), 0);
        EXPECT_EQ(count(CAMERASTATUS_Ready), 2);
        EXPECT_EQ(array_size(grid_cameras(grid())), 2u);
    });
}

// ---------------------------------------------------------------------------
// The main window

using Names = std::vector<std::string>;

const Names kDockOrder = {"Preview", "Capture",          "Photos",          "Cameras",       "Barcodes",
                          "Backup",  "Camera Controls",  "Script Controls", "Recent Photos", "Presets",
                          "Session", "Trigger Controls", "Filmstrip",       "Log",           "Loupe 1",
                          "Loupe 2", "Live View 1",      "Live View 2",     "Live View 3",   "Live View 4"};
const std::set<std::string> kDefaultOpen = {"Preview",         "Photos",    "Cameras", "Backup",
                                            "Camera Controls", "Filmstrip", "Loupe 1", "Live View 1"};
const std::set<std::string> kDefaultFront = {"Preview", "Loupe 1", "Filmstrip"};

class MainWindowTest : public apptest::GuiTest {
protected:
    static std::string uistatePath() {
        return std::string(directory_cstr(context_data_dir())) + "/pelloro5_uistate.ini";
    }

    // The docks not hidden (the window need not be shown).
    static std::set<std::string> openDocks(MainWindow* w) {
        std::set<std::string> out;
        for (QDockWidget* d : w->dockWidgets())
            if (!d->isHidden()) out.insert(d->objectName().toStdString());
        return out;
    }

    // The tab bars of the dock areas: the window's and its central area's.
    static QList<QTabBar*> dockTabBars(MainWindow* w) {
        return w->findChildren<QTabBar*>(QString(), Qt::FindDirectChildrenOnly) +
               w->centreArea()->findChildren<QTabBar*>(QString(), Qt::FindDirectChildrenOnly);
    }

    // The current tab of every tab bar of the dock areas that is in use.
    static std::set<std::string> frontTabs(MainWindow* w) {
        std::set<std::string> out;
        for (QTabBar* bar : dockTabBars(w))
            if (bar->isVisible() && bar->currentIndex() >= 0)
                out.insert(bar->tabText(bar->currentIndex()).toStdString());
        return out;
    }

    // A dock's geometry in the window's coordinates.
    static QRect placeOf(MainWindow* w, const char* title) {
        QDockWidget* d = w->dockWidget(QString::fromLatin1(title));
        return QRect(d->mapTo(w, QPoint(0, 0)), d->size());
    }

    static Names menuEntries(QMenu* menu) {
        Names out;
        for (QAction* a : menu->actions())
            out.push_back(a->isSeparator() ? "-" : a->text().toStdString() + (a->isVisible() ? "" : " (hidden)"));
        return out;
    }

    static QAction* action(MainWindow* w, const char* name) {
        return w->findChild<QAction*>(QString::fromLatin1(name));
    }

    // Answers the next input dialog with text (cancelled when null).
    void answerText(const char* text) {
        answerModal<QInputDialog>([text](QInputDialog* d) {
            if (!text) return d->reject();
            d->setTextValue(QString::fromUtf8(text));
            d->accept();
        });
    }

    // Closes a dock and opens another, so that the arrangement differs from
    // the default one.
    static void rearrange(MainWindow* w, const char* close, const char* open) {
        w->dockWidget(QString::fromLatin1(close))->close();
        w->dockWidget(QString::fromLatin1(open))->show();
    }

    // Starts the application again in the same process, as a restart does.
    void restartApp() {
        ctx->logic.gui = nullptr;
        delete app;
        app = new GUIApplication(argc, argv);
        ctx->logic.gui = zw::gui_hooks(app);
    }
};

// Construction: twenty docks with their titles as object names and toggle
// texts, in the order they were made, hosting their panes; the title; the
// central area holding the Preview group; on a first start exactly the eight default docks are open
// with Preview, Loupe 1 and Filmstrip in front of their areas.
TEST_F(MainWindowTest, DocksAndDefaultArrangement) {
    runApp([&] {
        MainWindow* w = app->mainWindow();
        Names order;
        for (QDockWidget* d : w->dockWidgets()) {
            order.push_back(d->windowTitle().toStdString());
            EXPECT_EQ(d->objectName(), d->windowTitle());
            EXPECT_EQ(d->toggleViewAction()->text(), d->windowTitle());
            EXPECT_NE(d->widget(), nullptr);
        }
        EXPECT_EQ(order, kDockOrder);
        EXPECT_EQ(w->dockWidget("Capture")->widget(), w->displayWidget());
        EXPECT_EQ(w->dockWidget("Preview")->widget(), w->previewWidget());
        EXPECT_EQ(w->dockWidget("Camera Controls")->widget(), w->cameraControls());
        EXPECT_EQ(w->dockWidget("Script Controls")->widget(), w->scriptControls());
        EXPECT_EQ(w->dockWidget("Loupe 2")->widget(), static_cast<QWidget*>(w->loupeWidget(1)));
        ASSERT_NE(w->centreArea(), nullptr);
        EXPECT_EQ(w->centralWidget(), w->centreArea());
        EXPECT_EQ(w->windowTitle().toStdString(), "Pelloro 5 v5.1");
        EXPECT_EQ(w->objectName(), "MainWindow");
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(openDocks(w), kDefaultOpen);
        EXPECT_EQ(frontTabs(w), kDefaultFront);
        EXPECT_EQ(w->dockWidgetArea(w->dockWidget("Camera Controls")), Qt::LeftDockWidgetArea);
        EXPECT_EQ(w->dockWidgetArea(w->dockWidget("Live View 4")), Qt::RightDockWidgetArea);
        EXPECT_EQ(w->dockWidgetArea(w->dockWidget("Log")), Qt::BottomDockWidgetArea);
        for (const char* title : {"Preview", "Capture", "Photos", "Cameras", "Barcodes", "Backup"})
            EXPECT_EQ(w->dockWidget(title)->parentWidget(), w->centreArea()) << title;
        EXPECT_EQ(w->corner(Qt::TopLeftCorner), Qt::LeftDockWidgetArea);
        EXPECT_EQ(w->corner(Qt::BottomRightCorner), Qt::RightDockWidgetArea);
        EXPECT_EQ(w->settingsPath().toStdString(), uistatePath());
        EXPECT_TRUE(w->optionsDialog()->isHidden());
        action(w, "actionAbout")->trigger();
        EXPECT_TRUE(w->aboutDialog()->isVisible());
        w->aboutDialog()->hide();
        // Tab titles are never shortened.
        for (QTabBar* bar : dockTabBars(w)) {
            if (bar->isVisible()) {
                EXPECT_EQ(bar->elideMode(), Qt::ElideNone);
            }
        }
    });
}

// The menus from left to right with their entries, the View menu's tail
// opening Capture and Recent Photos, and the window's own shortcuts; the
// Edit entries do nothing of their own.
TEST_F(MainWindowTest, MenusAndShortcuts) {
    runApp([&] {
        MainWindow* w = app->mainWindow();
        Names titles;
        std::map<std::string, Names> menus;
        for (QAction* m : w->menuBar()->actions()) {
            titles.push_back(m->text().toStdString());
            menus[m->text().toStdString()] = menuEntries(m->menu());
        }
        EXPECT_EQ(titles, (Names{"File", "&Edit", "View", "Workspace", "Scripts", "Help"}));
        EXPECT_EQ(menus["File"], (Names{"Options", "Browse Photos ...", "-", "Exit"}));
        EXPECT_EQ(menus["&Edit"], (Names{"Cut", "Copy", "Paste", "Select All"}));
        EXPECT_EQ(menus["View"], (Names{"New Display Window (hidden)",
                                        "Full Screen (hidden)",
                                        "Minimise to System Tray",
                                        "-",
                                        "Preview",
                                        "Filmstrip",
                                        "Photos",
                                        "Cameras",
                                        "Barcodes",
                                        "Backup",
                                        "-",
                                        "Camera Controls",
                                        "Script Controls",
                                        "Trigger Controls",
                                        "Session",
                                        "Presets",
                                        "-",
                                        "Loupe 1",
                                        "Loupe 2",
                                        "-",
                                        "Live View 1",
                                        "Live View 2",
                                        "Live View 3",
                                        "Live View 4",
                                        "-",
                                        "Log",
                                        "Capture",
                                        "Recent Photos",
                                        "-"}));
        EXPECT_EQ(menus["Workspace"],
                  (Names{"Save Workspace ...", "Delete Workspace ...", "Reset Workspace", "-", "Switch Workspace"}));
        EXPECT_EQ(menus["Help"], (Names{"Locate Log File", "Check for Update", "Download QR Code Generator",
                                        "Submit Feedback", "Documentation", "About Pelloro"}));
        EXPECT_EQ(menus["Scripts"].back(), "Load Custom Script ...");

        Names shortcuts;
        for (QAction* a : w->actions()) shortcuts.push_back(a->shortcut().toString().toStdString());
        EXPECT_EQ(shortcuts, (Names{"A", "S", "I", "E", "Q", "M", "W", "T", "Z", "F", "R", "Esc"}));
        EXPECT_EQ(action(w, "actionOptions")->shortcut().toString(), "Ctrl+O");
        EXPECT_EQ(action(w, "actionFullScreen")->shortcut().toString(), "F2");
        EXPECT_EQ(action(w, "actionSelectAperture")->shortcutContext(), Qt::WindowShortcut);

        // The mended tail of the View menu opens the two docks that are
        // closed by default.
        for (const char* title : {"Capture", "Recent Photos"}) {
            QDockWidget* d = w->dockWidget(title);
            EXPECT_TRUE(d->isHidden()) << title;
            d->toggleViewAction()->trigger();
            EXPECT_TRUE(d->isVisible()) << title;
        }

        const std::set<std::string> before = openDocks(w);
        const int windows = int(QApplication::topLevelWidgets().size());
        for (QAction* a : w->findChild<QMenu*>("menuEdit")->actions()) a->trigger();
        EXPECT_EQ(openDocks(w), before);
        EXPECT_EQ(int(QApplication::topLevelWidgets().size()), windows);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    });
}

// The listing behind the Scripts menu: only names ending in ".py" exactly,
// sorted by path, underscores shown as spaces; a folder that cannot be
// listed gives nothing. The window's menu shows what the real resource
// folder gives.
TEST_F(MainWindowTest, ScriptsMenuEntries) {
    const std::string folder = zwtest::make_temp_dir("scripts");
    for (const char* name : {"my_first_script.py", "README.txt", "b.PY", "with space.py", "caf\xc3\xa9_\xc3\xa0.py",
                             ".py", "x.py.txt", "noext"})
        zwtest::write_file_string(folder + "/" + name, "print(1)\n");
    std::filesystem::create_directory(folder + "/sub.py");
    zwtest::write_file_string(folder + "/sub.py/inner.py", "");
    std::vector<mainwindowscript_t> entries;
    ASSERT_TRUE(mainwindow_list_scripts(string_scope_t(folder.c_str()).s, entries));
    std::vector<std::pair<std::string, std::string>> got;
    for (const mainwindowscript_t& e : entries) got.emplace_back(e.text.toStdString(), e.path.toStdString());
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"caf\xc3\xa9 \xc3\xa0", folder + "/caf\xc3\xa9_\xc3\xa0.py"},
                       {"my first script", folder + "/my_first_script.py"},
                       {"with space", folder + "/with space.py"}}));

    for (const std::string& bad : {folder + "/missing", folder + "/README.txt"}) {
        EXPECT_FALSE(mainwindow_list_scripts(string_scope_t(bad.c_str()).s, entries)) << bad;
        EXPECT_TRUE(entries.empty());
    }

    directory_scope_t resources;
    directory_set_known(resources, DIRECTORYTYPE_AppResource);
    const std::string real = std::string(directory_cstr(resources)) + "/scripts";
    const bool listed = mainwindow_list_scripts(string_scope_t(real.c_str()).s, entries);
    Names expected;
    for (const mainwindowscript_t& e : entries) expected.push_back(e.text.toStdString());
    if (listed) expected.push_back("-");
    expected.push_back("Load Custom Script ...");
    runApp([&] {
        QMenu* scripts = app->mainWindow()->findChild<QMenu*>("menuScripts");
        EXPECT_EQ(menuEntries(scripts), expected);
        EXPECT_TRUE(scripts->toolTipsVisible());
    });
}

// A script entry loads its path without a dialog; "Load Custom Script ..."
// opens the panel's file dialog; both bring Script Controls to the front,
// also when it was closed.
TEST_F(MainWindowTest, LoadingScriptsShowsScriptControls) {
    const std::string folder = zwtest::make_temp_dir("loadscripts");
    const std::string script = folder + "/my_first_script.py";
    zwtest::write_file_string(script, "print(1)\n");
    runApp([&] {
        MainWindow* w = app->mainWindow();
        QDockWidget* dock = w->dockWidget("Script Controls");
        QMenu* scripts = w->findChild<QMenu*>("menuScripts");
        EXPECT_TRUE(dock->isHidden());

        QAction entry(QStringLiteral("my first script"));
        entry.setData(QString::fromStdString(script));
        scripts->insertAction(action(w, "actionLoadScript"), &entry);
        QObject::connect(&entry, &QAction::triggered, w, &MainWindow::handleLoadScript);
        int dialogs = 0;
        answerModal<QFileDialog>([&](QFileDialog* d) {
            ++dialogs;
            d->reject();
        });
        entry.trigger();
        EXPECT_STREQ(filename_cstr(ctx->options.scriptFile), script.c_str());
        EXPECT_TRUE(dock->isVisible());
        EXPECT_TRUE(frontTabs(w).count("Script Controls"));
        EXPECT_EQ(dialogs, 0);

        dock->close();
        action(w, "actionLoadScript")->trigger();
        EXPECT_EQ(dialogs, 1);
        EXPECT_STREQ(filename_cstr(ctx->options.scriptFile), script.c_str());
        EXPECT_TRUE(dock->isVisible());
        EXPECT_TRUE(frontTabs(w).count("Script Controls"));
    });
}

// The Help menu's addresses, in order, go to the desktop's opener; "Check
// for Update" asks the updater.
TEST_F(MainWindowTest, HelpAddresses) {
    const appconstants_t& c = appconstants_get();
    const size_t logFrom = logText().size();
    runApp([&] {
        MainWindow* w = app->mainWindow();
        for (const char* name : {"actionDocumentation", "actionSubmitFeedback", "actionQRCodeGenerator"})
            action(w, name)->trigger();
        action(w, "actionCheckUpdate")->trigger();
    });
    const std::string log = logText().substr(logFrom);
    size_t at = 0;
    for (const string_t* url : {&c.docs_url, &c.feedback_url, &c.qrcode_url}) {
        at = log.find(std::string("opening URL: ") + string_cstr(*url), at);
        EXPECT_NE(at, std::string::npos) << string_cstr(*url);
    }
    EXPECT_NE(log.find("update check pending"), std::string::npos);
}

// The central area takes the window's growth: from the first start's size
// (about 1430 x 600) to 1920 x 1080 the Preview gets most of the added
// height and width, while the Filmstrip and the left column keep their
// sizes. "Reset Workspace" then gives the first start's size, and its
// places within the few pixels that the smallest size leaves open.
TEST_F(MainWindowTest, CentralAreaTakesTheGrowth) {
    runApp([&] {
        MainWindow* w = app->mainWindow();
        const QSize first = w->size();
        const char* open[] = {"Preview", "Camera Controls", "Filmstrip", "Loupe 1"};
        std::map<std::string, QRect> firstPlaces;
        for (const char* t : open) firstPlaces[t] = placeOf(w, t);

        auto resizeTo = [&](QSize size) {
            w->resize(size);
            EXPECT_TRUE(QTest::qWaitFor([&] { return w->size() == size; }, 30000));
            QCoreApplication::processEvents();
        };
        EXPECT_LE(first.width(), 1500);
        EXPECT_LE(first.height(), 650);
        // At the smallest size the docks are squeezed below their natural
        // sizes or stretched above them by a few pixels; a round trip lets
        // them settle.
        resizeTo(first + QSize(40, 40));
        resizeTo(first);
        const QRect preview = placeOf(w, "Preview"), strip = placeOf(w, "Filmstrip");
        const QRect left = placeOf(w, "Camera Controls");
        resizeTo({1920, 1080});
        const QRect preview2 = placeOf(w, "Preview"), strip2 = placeOf(w, "Filmstrip");
        // The side columns may first take back what the smallest size
        // squeezed off them.
        EXPECT_GE(preview2.height() - preview.height(), (1080 - first.height()) * 9 / 10);
        EXPECT_GE(preview2.width() - preview.width(), (1920 - first.width()) * 8 / 10);
        EXPECT_NEAR(strip2.height(), strip.height(), 4);
        EXPECT_NEAR(placeOf(w, "Camera Controls").width(), left.width(), 4);
        EXPECT_GT(preview2.height(), 2 * strip2.height());

        action(w, "actionResetLayout")->trigger();
        EXPECT_TRUE(QTest::qWaitFor([&] { return w->size() == first; }, 30000));
        QCoreApplication::processEvents();
        for (const char* t : open) {
            const QRect a = placeOf(w, t), b = firstPlaces[t];
            for (int d : {a.left() - b.left(), a.top() - b.top(), a.right() - b.right(), a.bottom() - b.bottom()})
                EXPECT_LE(std::abs(d), 8) << t;
        }
    });
}

// The main window on a 1920 x 1080 screen: larger than the window's least
// size, as a desktop's is.
class MainWindowOnLargeScreen : public MainWindowTest {
protected:
    void SetUp() override {
        screen = std::make_unique<apptest::OffscreenScreen>(1920, 1080);
        MainWindowTest::SetUp();
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        screen.reset();
    }
    std::unique_ptr<apptest::OffscreenScreen> screen;
};

// "Reset Workspace" on a maximised or full-screen window brings the default
// arrangement back and leaves the window as it was: still maximised or full
// screen, at the same size.
TEST_F(MainWindowOnLargeScreen, ResetWorkspaceKeepsAMaximisedOrFullScreenWindow) {
    runApp([&] {
        MainWindow* w = app->mainWindow();
        ASSERT_EQ(w->screen()->availableGeometry().size(), QSize(1920, 1080));
        const std::set<std::string> defaults = openDocks(w);
        const std::pair<const char*, std::function<bool()>> states[] = {
            {"maximised",
             [&] {
                 w->showMaximized();
                 return w->isMaximized();
             }},
            {"full screen",
             [&] {
                 action(w, "actionFullScreen")->trigger();
                 return w->isFullScreen();
             }},
        };
        for (const auto& [label, enter] : states) {
            SCOPED_TRACE(label);
            w->showNormal();
            ASSERT_TRUE(QTest::qWaitFor([&] { return w->windowState() == Qt::WindowNoState; }, 30000));
            ASSERT_TRUE(enter());
            QSize size;
            // The platform sizes the window to its screen: until it stops
            // changing.
            ASSERT_TRUE(zwtest::wait_on_progress(
                [&](std::string& progress) {
                    progress = std::to_string(w->width()) + "x" + std::to_string(w->height());
                    const bool settled = w->size() == size;
                    size = w->size();
                    return settled;
                },
                [] { QTest::qWait(100); }, 30));
            rearrange(w, "Camera Controls", "Log");
            ASSERT_NE(openDocks(w), defaults);
            action(w, "actionResetLayout")->trigger();
            QCoreApplication::processEvents();
            EXPECT_EQ(openDocks(w), defaults);
            EXPECT_EQ(w->isMaximized(), std::string(label) == "maximised");
            EXPECT_EQ(w->isFullScreen(), std::string(label) == "full screen");
            EXPECT_EQ(w->size(), size);
        }
        w->exitFullScreen();
    });
}

// Settings changed in the Session and Backup panels reach the options file
// while the program runs (a crash after it keeps them), not only at its end:
// a session name typed letter by letter then Return, a backup folder typed
// and Auto Backup checked.
TEST_F(MainWindowTest, PanelSettingsReachTheOptionsFileSoon) {
    const std::string folder = zwtest::make_temp_dir("panelbackup");
    const std::string file = filename_cstr(ctx->options.optionsFile);
    runApp([&] {
        MainWindow* w = app->mainWindow();
        auto& name = *w->dockWidget("Session")->findChild<QLineEdit*>("textSessionName");
        name.clear();
        QTest::keyClicks(&name, "Catalogue & 7");
        QTest::keyClick(&name, Qt::Key_Return);
        QDockWidget* backup = w->dockWidget("Backup");
        auto& path = *backup->findChild<QLineEdit*>("text_backupPath");
        path.clear();
        QTest::keyClicks(&path, QString::fromStdString(folder));
        backup->findChild<QCheckBox*>("check_autoBackup")->setChecked(true);
        const std::string expected = "Catalogue & 7|" + folder + "|True\n";
        std::string held;
        EXPECT_TRUE(zwtest::wait_on_progress(
            [&](std::string& progress) {
                held = apptest::python_json(file, "'|'.join([d['sessionName'], d['backupPath'].rstrip('/'), "
                                                  "str(d['autoBackup'])])");
                progress = held;
                return held == expected;
            },
            [] { QTest::qWait(50); }, 30))
            << held;
    });
}

// A camera whose failed-shot count rises (a shot refused while the camera
// stayed busy) shows as the window's passive message naming the camera, its
// name as plain text, or its key when it has none. Further failures while
// the message shows add up in it; an update without a rise shows nothing.
TEST_F(MainWindowTest, FailedShotsShowNamingTheCamera) {
    runApp([&] {
        MainWindow* w = app->mainWindow();
        QLabel* note = w->fullScreenMessage();
        QSignalSpy updates(app, &GUIApplication::cameraUpdated);
        // CameraUpdated events of a peer camera, one per failed count, each
        // seen by the window before this returns.
        auto report = [&](const std::string& key, std::vector<u32> counts) {
            const qsizetype before = updates.count();
            for (u32 failed : counts) {
                apptest::PeerCameraState state;
                state.photosFailed = failed;
                peerCameraWith(key, state);
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return updates.count() >= before + qsizetype(counts.size()); }, 30000));
        };
        report("Maker|One|1", {0});
        camerametadatarecord_set_name(grid_find_camera(grid(), string_scope_t("Maker|One|1"), false)->camera.metadata,
                                      string_scope_t("Left & <b>one</b>"));
        report("Maker|One|1", {0});
        EXPECT_TRUE(note->isHidden());

        report("Maker|One|1", {1, 3});
        EXPECT_FALSE(note->isHidden());
        EXPECT_EQ(note->textFormat(), Qt::PlainText);
        EXPECT_EQ(note->text().toStdString(), "3 shots failed on camera \"Left & <b>one</b>\"");

        report("Maker|Two|2", {0, 1});
        EXPECT_EQ(note->text().toStdString(), "A shot failed on camera \"Maker|Two|2\"");
    });
}

// The Cameras panel's node box at the first start's size: node names that
// arrive afterwards, one of them long, leave the window's least size alone
// (Reset Workspace gives the first size back); the box shows the first
// characters of the chosen name beside its neighbours, its list and its tool
// tip the whole name; with room the box shows the whole name.
TEST_F(MainWindowTest, CamerasNodeBoxAtFirstStart) {
    runApp([&] {
        MainWindow* w = app->mainWindow();
        const QSize first = w->size();
        QDockWidget* dock = w->dockWidget("Cameras");
        dock->raise();
        const QString longest = QStringLiteral("Studio Rig B, west wall");
        string_copy_cstr(peer->node->name, "Rig A");
        Q_EMIT app->nodeUpdated(peer->node);
        gridtest::Peer* other = addPeer("10.9.0.3");
        string_copy_cstr(other->node->name, longest.toUtf8().constData());
        Q_EMIT app->nodeUpdated(other->node);
        auto& nodes = *dock->findChild<QComboBox*>("comboNode");
        // Waits while what it watches still changes (state), however long
        // the machine takes for each step.
        auto settles = [](const std::function<bool()>& reached, const std::function<std::string()>& state) {
            return zwtest::wait_on_progress(
                [&](std::string& progress) {
                    progress = state();
                    return reached();
                },
                [] { QTest::qWait(20); }, 30);
        };
        auto sizeOf = [](const QWidget* widget) {
            return std::to_string(widget->width()) + "x" + std::to_string(widget->height());
        };
        ASSERT_TRUE(settles([&] { return nodes.findText(longest) >= 0; },
                            [&] { return std::to_string(nodes.count()) + " nodes listed"; }));
        nodes.setCurrentIndex(nodes.findText(longest));
        QCoreApplication::processEvents();
        EXPECT_EQ(w->minimumSizeHint(), first);
        ASSERT_EQ(w->size(), first);

        // The room the style gives the box's text.
        auto textRoom = [&] {
            QStyleOptionComboBox option;
            option.initFrom(&nodes);
            return nodes.style()
                ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &nodes)
                .width();
        };
        const QFontMetrics metrics = nodes.fontMetrics();
        EXPECT_GE(textRoom(), metrics.horizontalAdvance(longest.left(6)));
        for (const char* neighbour : {"checkFilterByNode", "checkShowAbsent"})
            EXPECT_FALSE(nodes.geometry().intersects(dock->findChild<QWidget*>(neighbour)->geometry())) << neighbour;
        // The whole name, as plain text in markup of its own.
        QTextDocument tip;
        tip.setHtml(nodes.toolTip());
        EXPECT_EQ(tip.toPlainText(), longest);
        const auto* selection = dock->findChild<QLabel*>("labelSelection");
        EXPECT_EQ(selection->toolTip(), selection->text());
        apptest::keep(dock->grab().toImage(), "cameras_first_start");
        nodes.showPopup();
        EXPECT_GE(nodes.view()->width(), metrics.horizontalAdvance(longest));
        nodes.hidePopup();

        action(w, "actionResetLayout")->trigger();
        EXPECT_TRUE(settles([&] { return w->size() == first; }, [&] { return sizeOf(w); }));
        dock->raise();
        w->resize(1920, 1080);
        EXPECT_TRUE(settles([&] { return textRoom() >= metrics.horizontalAdvance(longest); },
                            [&] { return sizeOf(w) + ", text room " + std::to_string(textRoom()); }))
            << textRoom();
    });
}

// Opened from the View menu, a dock comes to the front of its tab group; in
// a tab group a dock's title bar drops the title (the tab shows it) and
// keeps its float and close buttons; every title bar's buttons show the
// style sheet's light icons; the close button closes the dock.
TEST_F(MainWindowTest, ViewMenuRaisesAndTitleBars) {
    runApp([&] {
        MainWindow* w = app->mainWindow();
        for (const char* title : {"Log", "Capture", "Session", "Trigger Controls"}) {
            QDockWidget* d = w->dockWidget(title);
            ASSERT_TRUE(d->isHidden()) << title;
            d->toggleViewAction()->trigger();
            EXPECT_TRUE(d->isVisible()) << title;
            EXPECT_TRUE(frontTabs(w).count(title)) << title;
        }

        // Light pixels of the icons (#f0f0f0) on the grey of the bars.
        auto light = [](QWidget* button) {
            const QImage image = button->grab().toImage();
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (std::min({qRed(image.pixel(x, y)), qGreen(image.pixel(x, y)), qBlue(image.pixel(x, y))}) >= 220)
                        return true;
            return false;
        };
        QDockWidget* alone = w->dockWidget("Camera Controls");
        EXPECT_EQ(alone->titleBarWidget(), nullptr);
        for (const char* name : {"qt_dockwidget_closebutton", "qt_dockwidget_floatbutton"}) {
            QWidget* button = alone->findChild<QWidget*>(name);
            ASSERT_NE(button, nullptr) << name;
            EXPECT_TRUE(light(button)) << name;
        }
        for (const char* title : {"Preview", "Filmstrip", "Log", "Loupe 1"}) {
            QWidget* bar = w->dockWidget(title)->titleBarWidget();
            ASSERT_NE(bar, nullptr) << title;
            EXPECT_TRUE(bar->findChildren<QLabel*>().isEmpty()) << title;
            for (const char* name : {"dockFloatButton", "dockCloseButton"}) {
                QToolButton* button = bar->findChild<QToolButton*>(name);
                ASSERT_NE(button, nullptr) << name;
                if (w->dockWidget(title)->isVisible() && bar->isVisible()) {
                    EXPECT_TRUE(light(button)) << title << name;
                }
            }
        }
        // Alone again once its tab mates are gone: the title bar is back.
        w->dockWidget("Log")->titleBarWidget()->findChild<QToolButton*>("dockCloseButton")->click();
        EXPECT_TRUE(w->dockWidget("Log")->isHidden());
        EXPECT_EQ(w->dockWidget("Filmstrip")->titleBarWidget(), nullptr);
        EXPECT_EQ(w->dockWidget("Log")->titleBarWidget(), nullptr);
    });
}

// Workspaces within one run: none saved gives only "Default"; a saved one
// appears once under its name, replaced when saved again; an empty name or
// a cancel changes nothing; switching restores the docks and tabs; the
// delete dialog never offers "Default"; nothing is written before the close.
TEST_F(MainWindowTest, WorkspacesInOneRun) {
    runApp([&] {
        MainWindow* w = app->mainWindow();
        QMenu* sw = w->switchWorkspaceMenu();
        QAction* del = action(w, "actionDeleteLayout");
        auto submenu = [&] { return menuEntries(sw); };
        auto switchTo = [&](const char* name) {
            for (QAction* a : sw->actions())
                if (a->text() == name) a->trigger();
        };
        EXPECT_EQ(submenu(), (Names{"Default", "-"}));
        EXPECT_FALSE(del->isEnabled());
        EXPECT_FALSE(sw->menuAction()->isEnabled());

        rearrange(w, "Photos", "Log");
        answerText("Studio");
        action(w, "actionSaveLayout")->trigger();
        EXPECT_EQ(submenu(), (Names{"Default", "-", "Studio"}));
        EXPECT_TRUE(del->isEnabled());
        EXPECT_TRUE(sw->menuAction()->isEnabled());

        rearrange(w, "Cameras", "Session");
        answerText("Studio");
        action(w, "actionSaveLayout")->trigger();
        EXPECT_EQ(submenu(), (Names{"Default", "-", "Studio"}));
        const std::set<std::string> studio = openDocks(w);
        const std::set<std::string> studioFront = frontTabs(w);

        for (const char* answer : {"", static_cast<const char*>(nullptr)}) {
            answerText(answer);
            action(w, "actionSaveLayout")->trigger();
            EXPECT_EQ(submenu(), (Names{"Default", "-", "Studio"}));
        }

        switchTo("Default");
        EXPECT_EQ(openDocks(w), kDefaultOpen);
        EXPECT_EQ(frontTabs(w), kDefaultFront);
        switchTo("Studio");
        EXPECT_EQ(openDocks(w), studio);
        EXPECT_EQ(frontTabs(w), studioFront);

        answerText("Zoo");
        action(w, "actionSaveLayout")->trigger();
        QStringList offered;
        answerModal<QInputDialog>([&](QInputDialog* d) {
            offered = d->comboBoxItems();
            d->setTextValue(QStringLiteral("Studio"));
            d->accept();
        });
        del->trigger();
        EXPECT_EQ(offered, (QStringList{"Studio", "Zoo"}));
        EXPECT_EQ(submenu(), (Names{"Default", "-", "Zoo"}));
        answerModal<QInputDialog>([&](QInputDialog* d) { d->reject(); });
        del->trigger();
        EXPECT_EQ(submenu(), (Names{"Default", "-", "Zoo"}));
        answerModal<QInputDialog>([&](QInputDialog* d) {
            offered = d->comboBoxItems();
            d->accept();
        });
        del->trigger();
        EXPECT_EQ(offered, QStringList{"Zoo"});
        EXPECT_EQ(submenu(), (Names{"Default", "-"}));
        EXPECT_FALSE(del->isEnabled());
        EXPECT_FALSE(sw->menuAction()->isEnabled());
        EXPECT_FALSE(std::filesystem::exists(uistatePath()));

        // "Reset Workspace" drops the scene layouts (not saved) and opens
        // "Default".
        options_set_scene_layout(ctx->options, 0, string_scope_t("{}").s);
        rearrange(w, "Preview", "Presets");
        action(w, "actionResetLayout")->trigger();
        EXPECT_EQ(array_size(ctx->options.sceneLayouts), 0u);
        EXPECT_EQ(openDocks(w), kDefaultOpen);
        EXPECT_EQ(frontTabs(w), kDefaultFront);
    });
}

// "Default" is the built-in arrangement: Save refuses the name, says why
// and asks again; Reset brings back the arrangement of the first start.
TEST_F(MainWindowTest, DefaultIsReserved) {
    runApp([&] {
        MainWindow* w = app->mainWindow();
        const std::set<std::string> open = openDocks(w), front = frontTabs(w);
        const QSize size = w->size();
        rearrange(w, "Photos", "Log");
        const std::set<std::string> studio = openDocks(w);
        // The dialogs in the order they come.
        std::vector<std::string> seen;
        QTimer answer;
        answer.setInterval(10);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* ask = qobject_cast<QInputDialog*>(modal)) {
                seen.push_back("ask: " + ask->textValue().toStdString());
                ask->setTextValue(seen.size() == 1 ? QStringLiteral("Default") : QStringLiteral("Studio"));
                ask->accept();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                seen.push_back("say: " + box->text().toStdString());
                box->button(QMessageBox::Ok)->click();
            }
        });
        answer.start();
        action(w, "actionSaveLayout")->trigger();
        answer.stop();
        EXPECT_EQ(seen, (Names{"ask: ",
                               "say: The name \"Default\" is kept for the built-in arrangement. Please choose "
                               "another name.",
                               "ask: Default"}));
        EXPECT_EQ(w->workspaceNames(), (QStringList{"Default", "Studio"}));
        EXPECT_EQ(openDocks(w), studio);

        action(w, "actionResetLayout")->trigger();
        EXPECT_EQ(openDocks(w), open);
        EXPECT_EQ(frontTabs(w), front);
        EXPECT_EQ(w->size(), size);
        rearrange(w, "Cameras", "Session");
        w->switchWorkspaceMenu()->actions().front()->trigger();
        EXPECT_EQ(openDocks(w), open);
    });
}

// "Minimise to System Tray" where no tray is: the window is minimised,
// never hidden (nothing could bring it back), and why is logged once.
TEST_F(MainWindowTest, MinimiseWithoutTrayKeepsTheWindow) {
    runApp([&] {
        ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
        MainWindow* w = app->mainWindow();
        const size_t logFrom = logText().size();
        for (int i = 0; i < 2; ++i) {
            action(w, "actionMinimiseToSystemTray")->trigger();
            EXPECT_TRUE(w->isVisible());
            EXPECT_TRUE(w->isMinimized());
            w->show();
            EXPECT_FALSE(w->isMinimized());
        }
        EXPECT_EQ(zwtest::count_of(logText().substr(logFrom), "no system tray available: minimising the main window"),
                  1);
    });
}

// Outside text shows as typed: markup is not read, "&" marks no shortcut
// letter and long names are cut in the middle where a menu would grow. Each
// name goes through the Photos panel's photo info, Switch Workspace, the
// Script Controls and the camera menu's Apply Preset.
TEST_F(MainWindowTest, OutsideTextShowsAsTyped) {
    const std::string longName = "Begin-" + std::string(289, 'm') + "-End!";
    const std::vector<std::string> names = {"<b>x</b>&amp;", "A & B", longName};
    ASSERT_EQ(longName.size(), 300u);
    const std::string scripts = zwtest::make_temp_dir("hostile");
    // What a label shows: its text, or the text of the markup when Qt reads
    // it as markup.
    auto labelShows = [](const QLabel* l) {
        const bool markup =
            l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
        if (!markup) return l->text().toStdString();
        QTextDocument doc;
        doc.setHtml(l->text());
        return doc.toPlainText().toStdString();
    };
    // What a title shows: "&&" as "&", a single "&" not at all (it marks
    // the next letter).
    auto titleShows = [](const QString& t) {
        QString out;
        for (qsizetype i = 0; i < t.size(); ++i) {
            if (t[i] == QLatin1Char('&') && i + 1 < t.size()) ++i;
            out += t[i];
        }
        return out.toStdString();
    };
    auto tipShows = [](const QString& t) {
        if (!Qt::mightBeRichText(t)) return t.toStdString();
        QTextDocument doc;
        doc.setHtml(t);
        return doc.toPlainText().toStdString();
    };
    runApp([&] {
        MainWindow* w = app->mainWindow();
        auto* photos = qobject_cast<PhotoTablePanel*>(w->dockWidget("Photos")->widget());
        ASSERT_NE(photos, nullptr);
        Actions commands(grid(), ctx->options);
        CameraMenu cameraMenu(&commands, &app->actions(), nullptr);
        QMenu* presets = nullptr;
        for (QAction* a : cameraMenu.actions())
            if (a->menu() && a->text() == "Apply Preset") presets = a->menu();
        ASSERT_NE(presets, nullptr);
        std::map<std::string, camerapreset_t*> added;
        int index = 0;
        for (const std::string& name : names) {
            SCOPED_TRACE(name.substr(0, 20));
            const QString qname = QString::fromStdString(name);

            // The photo's name and the camera's exposure texts.
            gridphoto_t* p =
                grid_find_photo(grid(), string_scope_t(("hostile-" + std::to_string(index)).c_str()), true);
            p->info.location = PHOTOLOCATION_LocalDisk;
            p->is_saved = true;
            p->info.is_image = true;
            for (string_t* text :
                 {&p->info.name, &p->info.shutter_speed, &p->info.aperture, &p->info.iso, &p->info.focal_length})
                string_copy_cstr(*text, name.c_str());
            grid_photo_updated(grid(), p, false);
            photos->commands().selectPhoto(p);
            auto info = [&](const char* label) { return labelShows(photos->findChild<QLabel*>(label)); };
            EXPECT_EQ(info("label_photoName"), name);
            EXPECT_EQ(info("label_photoShutterSpeed"), name);
            EXPECT_EQ(info("label_photoAperture"), "\U0001D453 " + name);
            EXPECT_EQ(info("label_photoISO"), "ISO " + name);
            EXPECT_EQ(info("label_photoFocalLength"), name + " mm");

            // A workspace of that name, opened by its entry.
            rearrange(w, index % 2 ? "Photos" : "Cameras", index % 2 ? "Cameras" : "Photos");
            const std::set<std::string> arranged = openDocks(w);
            answerText(name.c_str());
            action(w, "actionSaveLayout")->trigger();
            w->switchWorkspaceMenu()->actions().front()->trigger();
            QAction* entry = nullptr;
            for (QAction* a : w->switchWorkspaceMenu()->actions())
                if (a->data().toString() == qname) entry = a;
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(titleShows(entry->text()), name);
            entry->trigger();
            EXPECT_EQ(openDocks(w), arranged);

            // A script named so, with a parameter titled so and a button of
            // that text, each described so.
            const std::string script = scripts + "/hostile" + std::to_string(index) + ".py";
            zwtest::write_file_string(
                script, "\"\"\"{\"name\": \"" + name + "\", \"description\": \"" + name +
                            "\", \"ui\": [{\"name\": \"p\", \"label\": \"" + name + "\", \"description\": \"" + name +
                            "\"}, {\"name\": \"a\", \"type\": \"action\", \"value\": \"" + name + "\"}]}\"\"\"\n");
            ScriptControls* panel = w->scriptControls();
            panel->loadScript(string_scope_t(script.c_str()));
            EXPECT_EQ(labelShows(panel->findChild<QLabel*>("labelName")), name);
            EXPECT_EQ(labelShows(panel->findChild<QLabel*>("labelDescription")), name);
            ScriptUIWidget* form = panel->scriptUI();
            ASSERT_EQ(array_size(form->parameters()), 2u);
            ScriptParameterWidget* titled = array_get(form->parameters(), 0);
            EXPECT_EQ(titleShows(titled->title()), name);
            ASSERT_NE(titled->findChild<QLabel*>(), nullptr);
            EXPECT_EQ(labelShows(titled->findChild<QLabel*>()), name);
            auto* button = qobject_cast<QPushButton*>(array_get(form->parameters(), 1)->control());
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(titleShows(button->text()), name);
            string_scope_t value;
            array_get(form->parameters(), 1)->parameterValue(value.s);
            EXPECT_EQ(std::string(string_cstr(value.s)), name);

            // A preset of that name: whole, or cut in the middle when long,
            // with the whole name in the tool tip.
            added[name] = presets_add(ctx->presets, string_scope_t(name.c_str()));
            Q_EMIT cameraMenu.aboutToShow();
            QAction* item = nullptr;
            for (QAction* a : presets->actions())
                if (a->data().value<camerapreset_t*>() == added[name]) item = a;
            ASSERT_NE(item, nullptr);
            const std::string shown = titleShows(item->text());
            if (name == longName) {
                EXPECT_EQ(shown.substr(0, 6), "Begin-");
                EXPECT_EQ(shown.substr(shown.size() - 5), "-End!");
                EXPECT_NE(shown.find("\u2026"), std::string::npos) << shown;
                EXPECT_LT(presets->sizeHint().width(), presets->fontMetrics().horizontalAdvance(qname) / 2);
            } else {
                EXPECT_EQ(shown, name);
            }
            EXPECT_EQ(tipShows(item->toolTip()), name);
            EXPECT_TRUE(presets->toolTipsVisible());
            ++index;
        }
        // The entries in the order of the names, each with its preset.
        std::vector<camerapreset_t*> order;
        for (QAction* a : presets->actions()) order.push_back(a->data().value<camerapreset_t*>());
        EXPECT_EQ(order, (std::vector<camerapreset_t*>{added[names[0]], added[names[1]], added[longName]}));
        while (presets_count(ctx->presets)) presets_remove(ctx->presets, presets_at(ctx->presets, 0));
    });
}

// A real close writes the file once and closes the display windows; the next
// start restores geometry, docks, current tabs and workspaces, "Default"
// being the built-in arrangement.
TEST_F(MainWindowTest, SavedStateAcrossRestart) {
    std::set<std::string> open, front;
    QSize size;
    const size_t logFrom = logText().size();
    int closeDialogs = 0;
    std::vector<QPointer<QWidget>> displays;
    QTimer::singleShot(0, app, [&] {
        MainWindow* w = app->mainWindow();
        QObject::connect(w, &MainWindow::closeDialogs, app, [&] { ++closeDialogs; });
        rearrange(w, "Preview", "Presets");
        answerText("Studio");
        action(w, "actionSaveLayout")->trigger();
        rearrange(w, "Backup", "Session");
        w->dockWidget("Photos")->raise();
        const QSize wanted(w->width() + 40, w->height() + 30);
        w->resize(wanted);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w->size() == wanted; }, 30000));
        open = openDocks(w);
        front = frontTabs(w);
        size = w->size();
        w->handleNewDisplay();
        w->handleNewDisplay();
        for (QWidget* t : QApplication::topLevelWidgets())
            if (qobject_cast<DisplayDialog*>(t) && t->isVisible()) displays.emplace_back(t);
        EXPECT_TRUE(soundsSettled());
        w->close();
    });
    QTimer::singleShot(120000, app, [] { QCoreApplication::exit(7); });
    ASSERT_EQ(app->run(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Once by the close, once more by the application's release.
    EXPECT_EQ(closeDialogs, 2);
    ASSERT_EQ(displays.size(), 2u);
    for (const QPointer<QWidget>& d : displays) EXPECT_TRUE(d.isNull());
    EXPECT_EQ(zwtest::count_of(logText().substr(logFrom), "window state saved to: "), 1);
    {
        QSettings file(QString::fromStdString(uistatePath()), QSettings::IniFormat);
        for (const char* key : {"mainWindow/Geometry", "mainWindow/State", "mainWindow/DockingState"})
            EXPECT_FALSE(file.value(key).toByteArray().isEmpty()) << key;
        EXPECT_EQ(file.value("mainWindow/State"), file.value("mainWindow/DockingState"));
    }

    restartApp();
    runApp([&] {
        MainWindow* w = app->mainWindow();
        EXPECT_EQ(openDocks(w), open);
        EXPECT_EQ(frontTabs(w), front);
        EXPECT_EQ(w->size(), size);
        EXPECT_EQ(w->workspaceNames(), (QStringList{"Default", "Studio"}));
        EXPECT_EQ(menuEntries(w->switchWorkspaceMenu()), (Names{"Default", "-", "Studio"}));
        w->switchWorkspaceMenu()->actions().front()->trigger();
        EXPECT_EQ(openDocks(w), kDefaultOpen);
        EXPECT_EQ(frontTabs(w), kDefaultFront);
    });
}

// Bad settings files: each leaves a usable window in the default
// arrangement (or the valid part restored), and the next close writes a
// good file over it.
TEST_F(MainWindowTest, BadSettingsFiles) {
    // A docking state of another arrangement, from a window of this run.
    QByteArray other;
    QByteArray tall;
    // reset: whether show() found the window too tall and reset it (-1:
    // either, as a foreign state may leave any size).
    struct bad_case {
        const char* name;
        std::function<void()> write;
        QStringList workspaces;
        int reset = -1;
    };
    const std::string path = uistatePath();
    auto text = [path](const std::string& t) { return [path, t] { zwtest::write_file_string(path, t); }; };
    auto settings = [path](const std::function<void(QSettings&)>& fill) {
        return [path, fill] {
            QSettings s(QString::fromStdString(path), QSettings::IniFormat);
            fill(s);
        };
    };
    const bad_case cases[] = {
        {"missing", [path] { std::filesystem::remove(path); }, {"Default"}, 0},
        {"empty", text(""), {"Default"}},
        {"not INI", text(std::string("\x89PNG\r\n\x1a\n\0\0[[[=]]\n==\n", 20)), {"Default"}},
        {"directory", [path] { std::filesystem::create_directory(path); }, {"Default"}},
        {"not byte arrays",
         text("[mainWindow]\nGeometry=12, 13\nState=@Variant(\\0\\0\\0\\x7f)\nDockingState=true\n"),
         {"Default"}},
        {"other dock names",
         settings([&](QSettings& s) {
             QMainWindow foreign;
             foreign.setObjectName("MainWindow");
             QDockWidget* d = new QDockWidget("Elsewhere", &foreign);
             d->setObjectName("Elsewhere");
             foreign.addDockWidget(Qt::LeftDockWidgetArea, d);
             s.setValue("mainWindow/State", foreign.saveState(0));
             s.setValue("mainWindow/DockingState", foreign.saveState(0));
         }),
         {"Default"}},
        {"odd workspaces",
         settings([&](QSettings& s) {
             s.beginWriteArray("Workspaces");
             const std::pair<const char*, QByteArray> entries[] = {
                 {"", other}, {"Twice", other}, {"Twice", QByteArray("junk")}, {"Default", other}};
             for (int i = 0; i < 4; ++i) {
                 s.setArrayIndex(i);
                 s.setValue("Name", entries[i].first);
                 s.setValue("State", entries[i].second);
             }
             s.endArray();
         }),
         {"Default", "Twice"}},
        {"taller than the screen",
         settings([&](QSettings& s) { s.setValue("mainWindow/Geometry", tall); }),
         {"Default"},
         1},
    };
    runApp([&] {
        {
            MainWindow w(zw::gui_deps(app));
            rearrange(&w, "Preview", "Presets");
            other = w.saveState(0);
            w.resize(600, 1200);
            tall = w.saveGeometry();
        }
        for (const bad_case& c : cases) {
            SCOPED_TRACE(c.name);
            std::filesystem::remove_all(path);
            c.write();
            options_set_scene_layout(ctx->options, 0, string_scope_t("{}").s);
            MainWindow w(zw::gui_deps(app));
            w.show();
            EXPECT_EQ(openDocks(&w), kDefaultOpen);
            EXPECT_EQ(frontTabs(&w), kDefaultFront);
            EXPECT_EQ(w.workspaceNames(), c.workspaces);
            EXPECT_LE(w.frameGeometry().height(), 800);
            if (c.reset >= 0) {
                EXPECT_EQ(array_size(ctx->options.sceneLayouts), c.reset ? 0u : 1u);
            }
            w.hide();
        }
        std::filesystem::remove_all(path);
        zwtest::write_file_string(path, "garbage");
        EXPECT_TRUE(soundsSettled());
        app->mainWindow()->close();
    });
    QSettings file(QString::fromStdString(path), QSettings::IniFormat);
    EXPECT_FALSE(file.value("mainWindow/State").toByteArray().isEmpty());
    std::filesystem::remove(path);
}

// A settings file written before the central area existed holds one
// window's state for all docks: it still restores which docks are open and
// in front, in the central area and around it.
TEST_F(MainWindowTest, OlderSavedStateStillLoads) {
    runApp([&] {
        QByteArray older;
        {
            QMainWindow before;
            before.setObjectName("MainWindow");
            std::map<std::string, QDockWidget*> d;
            for (const char* t : {"Preview", "Capture", "Photos", "Camera Controls", "Filmstrip", "Log"}) {
                d[t] = new QDockWidget(t, &before);
                d[t]->setObjectName(t);
                d[t]->setWidget(new QWidget);
            }
            before.addDockWidget(Qt::TopDockWidgetArea, d["Preview"]);
            before.tabifyDockWidget(d["Preview"], d["Capture"]);
            before.tabifyDockWidget(d["Preview"], d["Photos"]);
            before.addDockWidget(Qt::LeftDockWidgetArea, d["Camera Controls"]);
            before.addDockWidget(Qt::BottomDockWidgetArea, d["Filmstrip"]);
            before.tabifyDockWidget(d["Filmstrip"], d["Log"]);
            d["Photos"]->hide();
            d["Filmstrip"]->hide();
            before.show();
            d["Capture"]->raise();
            older = before.saveState(0);
        }
        {
            QSettings s(QString::fromStdString(uistatePath()), QSettings::IniFormat);
            s.setValue("mainWindow/State", older);
            s.setValue("mainWindow/DockingState", older);
        }
        MainWindow w(zw::gui_deps(app));
        w.show();
        const std::set<std::string> open = openDocks(&w);
        for (const char* t : {"Preview", "Capture", "Camera Controls", "Log"}) EXPECT_TRUE(open.count(t)) << t;
        for (const char* t : {"Photos", "Filmstrip"}) EXPECT_FALSE(open.count(t)) << t;
        EXPECT_TRUE(frontTabs(&w).count("Capture"));
        EXPECT_EQ(w.dockWidget("Capture")->parentWidget(), w.centreArea());
        w.hide();
        std::filesystem::remove(uistatePath());
    });
}

// The first show: the GPU panels' containers come once the window has been
// exposed and painted, in the places the layout kept for them; only the
// docks around them are native windows, not the menu bar or the buttons
// beside them, and the full-screen message is one to stay above them.
TEST_F(MainWindowTest, FirstShowBringsGpuPanesAfterThePaint) {
    runApp([&] {
        MainWindow* w = app->mainWindow();
        EXPECT_TRUE(zwtest::wait_on_progress(
            [&](std::string& progress) {
                progress = std::to_string(w->heldGpuPanels());
                return w->heldGpuPanels() == 0;
            },
            [] { QTest::qWait(20); }, 30));
        // The panes of the open docks; the closed docks' come with their
        // panels, and none is held then.
        int held = 0;
        for (const std::string& title : kDefaultOpen)
            for (QWidget* c : w->findChild<QDockWidget*>(QString::fromStdString(title))->findChildren<QWidget*>()) {
                if (!c->inherits("QWindowContainer")) continue;
                ++held;
                EXPECT_FALSE(c->isHidden()) << title;
                EXPECT_TRUE(c->sizePolicy().retainSizeWhenHidden()) << title;
            }
        EXPECT_GE(held, 4);
        int containers = 0;
        for (QWidget* c : w->dockWidgets().front()->window()->findChildren<QWidget*>()) {
            if (!c->inherits("QWindowContainer")) continue;
            ++containers;
            EXPECT_FALSE(c->isHidden()) << c->parentWidget()->objectName().toStdString();
        }
        EXPECT_GE(containers, 9);
        QWidget* pane = nullptr;
        for (QWidget* c : w->previewWidget()->findChildren<QWidget*>())
            if (c->inherits("QWindowContainer")) pane = c;
        ASSERT_NE(pane, nullptr);
        EXPECT_TRUE(pane->isVisible());
        EXPECT_GT(pane->width(), 0);
        EXPECT_GT(pane->height(), 0);
        EXPECT_NE(w->dockWidget("Preview")->internalWinId(), 0u);
        EXPECT_EQ(w->menuBar()->internalWinId(), 0u);
        for (QWidget* b : w->cameraControls()->findChildren<QPushButton*>()) EXPECT_EQ(b->internalWinId(), 0u);
        EXPECT_TRUE(w->fullScreenMessage()->testAttribute(Qt::WA_NativeWindow));
    });
}

// The docks closed at start get their panels after the first paint, or
// before that when they open: opened from the View menu, a dock without its
// panel yet shows it, laid out, in front of its tabs; the rest come without
// being asked for, and they stay closed. Made late, Loupe 2 shows the photo
// the Preview views and the Capture pane the last photo saved.
TEST_F(MainWindowTest, ClosedDocksGetTheirPanelsLater) {
    gridphoto_t image;
    gridphoto_init(image);
    image.info.is_image = true;
    runApp([&] {
        MainWindow* w = app->mainWindow();
        // Found without the accessors, which would make the panel.
        auto* late = w->findChild<QDockWidget*>(QStringLiteral("Live View 4"));
        ASSERT_NE(late, nullptr);
        ASSERT_EQ(late->widget(), nullptr);
        late->toggleViewAction()->trigger();
        ASSERT_NE(late->widget(), nullptr);
        EXPECT_TRUE(late->widget()->isVisible());
        EXPECT_TRUE(frontTabs(w).count("Live View 4"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return late->widget()->height() > 100; }, 30000));
        EXPECT_GT(late->widget()->width(), 100);

        Q_EMIT app->photoSaved(&image);
        EXPECT_TRUE(zwtest::wait_on_progress(
            [&](std::string& progress) {
                progress = std::to_string(w->pendingPanelCount());
                return w->pendingPanelCount() == 0;
            },
            [] { QTest::qWait(20); }, 30));
        std::set<std::string> open;
        for (QDockWidget* d : w->findChildren<QDockWidget*>()) {
            EXPECT_NE(d->widget(), nullptr) << d->objectName().toStdString();
            if (!d->isHidden()) open.insert(d->objectName().toStdString());
        }
        std::set<std::string> expected = kDefaultOpen;
        expected.insert("Live View 4");
        EXPECT_EQ(open, expected);
        EXPECT_EQ(w->loupeWidget(1)->viewedPhoto(), &image);
        EXPECT_EQ(w->displayWidget()->sceneRecord().requested_photo, &image);
        w->previewWidget()->handlePhotoSaved(nullptr);
        w->displayWidget()->sceneRecord().requested_photo = nullptr;
    });
    gridphoto_term(image);
}

// A saved arrangement with docks open whose panels are made late (in front
// of their tabs) puts every dock in sight where it was, at the next start.
TEST_F(MainWindowTest, LaterPanelsKeepTheRestoredPlaces) {
    const char* const opened[] = {"Presets", "Loupe 2", "Log", "Capture"};
    std::map<std::string, QRect> places;
    // The layouts the opened docks asked for are done.
    auto settle = [] {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    QTimer::singleShot(0, app, [&] {
        MainWindow* w = app->mainWindow();
        for (const char* title : opened)
            w->findChild<QDockWidget*>(QString::fromLatin1(title))->toggleViewAction()->trigger();
        settle();
        for (QDockWidget* d : w->findChildren<QDockWidget*>())
            if (!d->visibleRegion().isEmpty())
                places[d->objectName().toStdString()] = placeOf(w, qPrintable(d->objectName()));
        EXPECT_TRUE(soundsSettled());
        w->close();
    });
    ASSERT_EQ(app->run(), 0);
    for (const char* title : {"Loupe 2", "Log", "Capture"}) EXPECT_TRUE(places.count(title)) << title;

    restartApp();
    runApp([&] {
        MainWindow* w = app->mainWindow();
        settle();
        std::map<std::string, QRect> now;
        for (QDockWidget* d : w->findChildren<QDockWidget*>())
            if (!d->visibleRegion().isEmpty())
                now[d->objectName().toStdString()] = placeOf(w, qPrintable(d->objectName()));
        EXPECT_EQ(now, places);
    });
}

// Closing with the minimised start in force but no tray (offscreen) is the
// normal close: the file is written and the run ends with 0.
TEST_F(MainWindowTest, MinimisedStartWithoutTrayClosesNormally) {
    ctx->options.startMinimised = true;
    QTimer::singleShot(0, app, [&] {
        EXPECT_TRUE(app->mainWindow()->isVisible());
        EXPECT_TRUE(soundsSettled());
        app->mainWindow()->close();
    });
    QTimer::singleShot(120000, app, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(app->run(), 0);
    ctx->options.startMinimised = false;
    EXPECT_TRUE(std::filesystem::exists(uistatePath()));
}

// The slots: a video is never viewed, an image goes to the preview and
// brings it to the front; full screen from the Capture pane's button says
// how to leave it and remembers whether the window was maximised.
TEST_F(MainWindowTest, ViewPhotoAndFullScreen) {
    runApp([&] {
        MainWindow* w = app->mainWindow();
        gridphoto_t video, image;
        gridphoto_init(video);
        gridphoto_init(image);
        image.info.is_image = true;
        video.info.is_image = false;
        w->dockWidget("Photos")->raise();
        w->handleViewPhoto(&video);
        w->handleViewPhoto(nullptr);
        EXPECT_EQ(w->previewWidget()->viewed(), nullptr);
        EXPECT_FALSE(frontTabs(w).count("Preview"));
        w->handleViewPhoto(&image);
        EXPECT_EQ(w->previewWidget()->viewed(), &image);
        EXPECT_TRUE(frontTabs(w).count("Preview"));
        w->previewWidget()->handlePhotoSaved(nullptr);
        gridphoto_term(video);
        gridphoto_term(image);

        std::vector<std::string> messages;
        QObject::connect(app, &GUIApplication::statusMessage, w, [&](const char* m) { messages.push_back(m); });
        for (const bool maximised : {false, true}) {
            SCOPED_TRACE(maximised);
            if (maximised) w->showMaximized();
            const size_t before = messages.size();
            w->displayWidget()->fullScreenButton()->click();
            EXPECT_TRUE(w->isFullScreen());
            EXPECT_EQ(w->wasMaximised(), maximised);
            ASSERT_EQ(messages.size(), before + 1);
            EXPECT_EQ(messages.back(), "Press ESC to exit full screen");
            // The message shows over the window, inside it.
            QLabel* note = w->fullScreenMessage();
            EXPECT_TRUE(note->isVisible());
            EXPECT_EQ(note->text(), "Press ESC to exit full screen");
            EXPECT_TRUE(w->rect().contains(note->geometry()));
            w->exitFullScreen();
            EXPECT_FALSE(note->isVisible());
            EXPECT_FALSE(w->isFullScreen());
            EXPECT_EQ(w->isMaximized(), maximised);
            w->exitFullScreen();
            EXPECT_EQ(w->isMaximized(), maximised);
        }
        // Left alone, the message goes by itself after a few seconds.
        w->toggleFullScreen();
        EXPECT_TRUE(w->fullScreenMessage()->isVisible());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w->fullScreenMessage()->isVisible(); }, 60000));
        EXPECT_TRUE(w->isFullScreen());
        w->exitFullScreen();
        w->showNormal();
    });
}

// Through the real camera thread: "T" pressed on a child of the window
// shoots with the selected simulated camera, whose photo then fails the
// file-name validation and is reported in a warning; with a camera whose
// aperture can be set, "A" puts the focus on its editor.
TEST_F(MainWindowTest, ShortcutsShootAndValidationWarns) {
    const std::string saved = zwtest::make_temp_dir("shortcutphotos");
    directory_set(ctx->options.photoPath, string_scope_t(saved.c_str()));
    ctx->options.validateFilenames = true;
    string_copy_cstr(ctx->options.filenameValidation, "never_[0-9]+");
    zwtest::set_option("zwcamera.num_test_devices", "1");
    QString title, text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    runApp([&] {
        MainWindow* w = app->mainWindow();
        gridcamera_t* camera = nullptr;
        auto ready = [&](std::string& progress) {
            for (gridcamera_t* c : grid_cameras(grid()))
                if (grid_is_camera_connected(grid(), c)) camera = c;
            progress = std::to_string(array_size(grid_cameras(grid())));
            return camera != nullptr;
        };
        ASSERT_TRUE(zwtest::wait_on_progress(
            ready, [] { QTest::qWait(20); }, 60));
        actions().selectCamera(camera);
        answerModal<QMessageBox>([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            icon = box->icon();
            box->accept();
        });
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        QWidget* child = w->dockWidget("Filmstrip");
        QTest::keyClick(child, Qt::Key_T);
        auto shot = [&](std::string& progress) {
            int local = 0;
            for (gridphoto_t* p : grid_photos(grid())) local += p->info.location == PHOTOLOCATION_LocalDisk;
            progress = std::to_string(array_size(grid_photos(grid()))) + " " + std::to_string(local);
            return local == 1 && !title.isEmpty();
        };
        EXPECT_TRUE(zwtest::wait_on_progress(
            shot, [] { QTest::qWait(20); }, 60));

        // A camera of a peer whose settings can be written, so that the
        // aperture editor takes the focus.
        apptest::PeerCameraState writeable;
        writeable.writeable = true;
        actions().selectCamera(peerCameraWith("Make|Model|S1", writeable));
        QComboBox* aperture = w->cameraControls()->findChild<QComboBox*>("comboAperture");
        ASSERT_NE(aperture, nullptr);
        auto enabled = [&](std::string& progress) {
            progress = std::to_string(aperture->count());
            return aperture->isEnabled();
        };
        EXPECT_TRUE(zwtest::wait_on_progress(
            enabled, [] { QTest::qWait(20); }, 30));
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        QTest::keyClick(child, Qt::Key_A);
        EXPECT_EQ(QApplication::focusWidget(), aperture);
    });
    zwtest::set_option("zwcamera.num_test_devices", "0");
    ctx->options.validateFilenames = false;
    EXPECT_EQ(title.toStdString(), "Pelloro 5 v5.1 Warning");
    EXPECT_TRUE(text.startsWith("The photo did not pass filename validation:\n")) << text.toStdString();
    EXPECT_GT(text.size(), 45);
    EXPECT_EQ(buttons, QMessageBox::Ok);
    EXPECT_EQ(icon, QMessageBox::Warning);
}

}  // namespace
