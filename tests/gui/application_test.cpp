// The GUI application object: events into signals, the grid listener, the
// run and its release, the tray menu, the wheel filter, the sounds and the
// clipboard autofill.
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMenu>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QSpinBox>
#include <QStyle>
#include <QStatusBar>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "gui_fixture.h"
#include "zw/app/app_ag.h"
#include "zw/gui/dialogs/about.h"
#include "zw/gui/dialogs/display_window.h"
#include "zw/gui/dialogs/options.h"
#include "zw/gui/dialogs/warning.h"
#include "zw/gui/mainwindow.h"

using namespace zw;

namespace {

class GuiApplicationTest : public apptest::GuiTest {
protected:
    // The names of the application's own signals, in the order emitted.
    void recordSignals() {
        const std::pair<const char*, void (GUIApplication::*)()> plain[] = {
            {"appStart", &GUIApplication::appStart},
            {"tickBegin", &GUIApplication::tickBegin},
            {"tick", &GUIApplication::tick},
            {"tickEnd", &GUIApplication::tickEnd},
            {"optionsChanged", &GUIApplication::optionsChanged},
            {"numberingChanged", &GUIApplication::numberingChanged},
            {"nodesChanged", &GUIApplication::nodesChanged},
            {"camerasChanged", &GUIApplication::camerasChanged},
            {"networkChanged", &GUIApplication::networkChanged},
            {"bandwidthChanged", &GUIApplication::bandwidthChanged},
            {"transfersChanged", &GUIApplication::transfersChanged},
            {"cameraGroupsUpdated", &GUIApplication::cameraGroupsUpdated},
        };
        for (const auto& [name, signal] : plain) {
            std::string n = name;
            QObject::connect(app, signal, app, [this, n] { emitted.push_back(n); });
        }
    }

    // True when the three sounds loaded from the resources.
    bool soundsLoaded() {
        return soundsSettled() && app->soundBarcode().isLoaded() && app->soundPhoto().isLoaded() &&
               app->soundLost().isLoaded();
    }

    std::vector<std::string> emitted;
};

// Counts the quit requests that reach the application.
class QuitWatcher : public QObject {
public:
    int quits = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Quit) ++quits;
        return false;
    }
};

// A peer camera reaches the grid and the application object tells it.
TEST_F(GuiApplicationTest, PeerCameraIsAnnounced) {
    QSignalSpy added(app, &GUIApplication::cameraAdded);
    gridcamera_t* cam = peerCamera("Make|Model|S1");
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->node, peer->node);
    EXPECT_EQ(cam->camera.status, CAMERASTATUS_Ready);
    EXPECT_EQ(added.count(), 1);
    EXPECT_STREQ(string_cstr(cam->camera.properties[CAMERAPROPERTYTYPE_ISO].value), "v2-1");
}

// The events of one tick become signals in a fixed order; an exit request
// wins over everything else in its tick.
TEST_F(GuiApplicationTest, TickEventsBecomeSignalsInOrder) {
    struct event_case {
        u32 events;
        std::vector<std::string> signals;
        bool quits;
        bool updater;
    };
    const std::vector<std::string> ticks = {"tickBegin", "tick", "tickEnd"};
    auto with_ticks = [&](std::vector<std::string> v) {
        v.insert(v.end(), ticks.begin(), ticks.end());
        return v;
    };
    const event_case cases[] = {
        {APPEVENT_OptionsChanged | APPEVENT_NumberingChanged | APPEVENT_NetworkChanged | APPEVENT_BandwidthChanged |
             APPEVENT_CamerasChanged | APPEVENT_NodesChanged | APPEVENT_TransfersChanged,
         with_ticks({"optionsChanged", "numberingChanged", "networkChanged", "camerasChanged", "nodesChanged",
                     "bandwidthChanged", "transfersChanged"}),
         false, false},
        {APPEVENT_ExitRequested | APPEVENT_OptionsChanged | APPEVENT_FirstUpdate, {}, true, false},
        {APPEVENT_FirstUpdate, ticks, false, true},
        {APPEVENT_None, ticks, false, false},
    };
    recordSignals();
    QuitWatcher watcher;
    app->installEventFilter(&watcher);
    ctx->options.checkForUpdates = true;
    // Quitting needs a running event loop; a guard ends a loop nobody quits.
    QTimer::singleShot(0, app, [&] {
        for (const event_case& c : cases) {
            emitted.clear();
            watcher.quits = 0;
            ctx->updater.check_in_background = false;
            app->handleEvents(c.events);
            EXPECT_EQ(emitted, c.signals) << c.events;
            EXPECT_EQ(watcher.quits > 0, c.quits) << c.events;
            EXPECT_EQ(ctx->updater.check_in_background, c.updater) << c.events;
        }
    });
    QTimer::singleShot(120000, app, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QApplication::exec(), 0);
    app->removeEventFilter(&watcher);
}

// The tick re-arms the timer from the option it just saw.
TEST_F(GuiApplicationTest, NetworkPriorityModeSetsTheTimerAfterTheNextTick) {
    app->timer().start(30);
    for (const bool priority : {true, false, true, false}) {
        ctx->options.networkPriorityMode = priority;
        app->handleUpdate();
        EXPECT_EQ(app->timer().interval(), priority ? 0 : 30) << priority;
        EXPECT_TRUE(app->timer().isActive());
    }
}

// Each grid notification becomes its signal once, with the grid's values;
// the warnings arrive as a copy.
TEST_F(GuiApplicationTest, GridNotificationsBecomeSignals) {
    recordSignals();
    std::vector<std::pair<std::string, const void*>> got;
    u32 got_flags = 0;
    gridwarnings_t got_warnings{};
    auto note = [&](const char* name) { return [&got, name](auto* p) { got.emplace_back(name, p); }; };
    QObject::connect(app, &GUIApplication::barcodeAdded, app, note("barcodeAdded"));
    QObject::connect(app, &GUIApplication::cameraAdded, app, note("cameraAdded"));
    QObject::connect(app, &GUIApplication::photoAdded, app, note("photoAdded"));
    QObject::connect(app, &GUIApplication::nodeAdded, app, note("nodeAdded"));
    QObject::connect(app, &GUIApplication::barcodeUpdated, app, note("barcodeUpdated"));
    QObject::connect(app, &GUIApplication::photoUpdated, app, note("photoUpdated"));
    QObject::connect(app, &GUIApplication::nodeUpdated, app, note("nodeUpdated"));
    QObject::connect(app, &GUIApplication::nodeStatsUpdated, app, note("nodeStatsUpdated"));
    QObject::connect(app, &GUIApplication::cameraUpdated, app, [&](gridcamera_t* c, uint32_t flags) {
        got.emplace_back("cameraUpdated", c);
        got_flags = flags;
    });
    QObject::connect(app, &GUIApplication::warningsUpdated, app, [&](gridwarnings_t w) {
        got.emplace_back("warningsUpdated", nullptr);
        got_warnings = w;
    });

    // Distinct addresses stand for the records: the signals only pass them on.
    alignas(8) static char records[8][8];
    auto* barcode = reinterpret_cast<gridbarcode_t*>(records[0]);
    auto* camera = reinterpret_cast<gridcamera_t*>(records[1]);
    auto* photo = reinterpret_cast<gridphoto_t*>(records[2]);
    auto* node = reinterpret_cast<gridnode_t*>(records[3]);
    gridwarnings_t warnings{};
    warnings.flags[2] = 1;

    int clients = 0;
    for (u64 i = 0; i < array_size(grid().clients); ++i) {
        gridclient_t* client = array_get(grid().clients, i);
        if (client->userctx != app) continue;
        ++clients;
        client->barcode_added(client->userctx, barcode);
        client->camera_added(client->userctx, camera);
        client->photo_added(client->userctx, photo);
        client->node_added(client->userctx, node);
        client->barcode_updated(client->userctx, barcode);
        client->camera_updated(client->userctx, camera, 0x80000005u);
        client->photo_updated(client->userctx, photo);
        client->node_updated(client->userctx, node);
        client->node_stats_updated(client->userctx, node);
        client->warnings_updated(client->userctx, &warnings);
        client->camera_groups_updated(client->userctx);
    }
    ASSERT_EQ(clients, 1);
    warnings.flags[2] = 0;
    warnings.flags[5] = 1;

    const std::vector<std::pair<std::string, const void*>> expected = {
        {"barcodeAdded", barcode},   {"cameraAdded", camera},     {"photoAdded", photo},   {"nodeAdded", node},
        {"barcodeUpdated", barcode}, {"cameraUpdated", camera},   {"photoUpdated", photo}, {"nodeUpdated", node},
        {"nodeStatsUpdated", node},  {"warningsUpdated", nullptr}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(emitted, std::vector<std::string>{"cameraGroupsUpdated"});
    EXPECT_EQ(got_flags, 0x80000005u);
    EXPECT_EQ(got_warnings.flags[2], 1);
    EXPECT_EQ(got_warnings.flags[5], 0);

    // After the release the grid no longer knows the application.
    app->handleQuit();
    for (u64 i = 0; i < array_size(grid().clients); ++i) EXPECT_NE(array_get(grid().clients, i)->userctx, app);
}

// The logic's own grid callbacks reach the application while GUI mode runs:
// a linked photo is taken, a saved one is saved, and one whose name fails
// the validation pattern says so; outside GUI mode they emit nothing.
TEST_F(GuiApplicationTest, LogicCallbacksEmitWhileTheGuiRuns) {
    ctx->options.validateFilenames = true;
    string_copy_cstr(ctx->options.filenameValidation, "PEP_[0-9]+\\.jpg");
    zwtest::StdoutCapture quiet;
    applogic_compile_filename_validation(ctx->logic);
    std::vector<std::pair<std::string, gridphoto_t*>> got;
    QObject::connect(app, &GUIApplication::photoTaken, app, [&](gridphoto_t* p) { got.emplace_back("taken", p); });
    QObject::connect(app, &GUIApplication::photoSaved, app, [&](gridphoto_t* p) { got.emplace_back("saved", p); });
    QObject::connect(app, &GUIApplication::filenameValidationFailed, app,
                     [&](gridphoto_t* p) { got.emplace_back("invalid", p); });
    gridphoto_t good, bad;
    for (auto& [photo, name] : {std::pair<gridphoto_t*, const char*>{&good, "PEP_12.jpg"}, {&bad, "IMG_12.jpg"}}) {
        gridphoto_init(*photo);
        string_copy_cstr(photo->info.name, name);
    }
    const gridclient_t& logic_client = ctx->logic.grid_client;
    for (const bool running : {true, false}) {
        ctx->logic.gui = zw::gui_hooks(running ? app : nullptr);
        got.clear();
        logic_client.photo_linked(logic_client.userctx, &good);
        logic_client.photo_added(logic_client.userctx, &good);
        logic_client.photo_saved(logic_client.userctx, &good);
        logic_client.photo_saved(logic_client.userctx, &bad);
        const std::vector<std::pair<std::string, gridphoto_t*>> expected = {
            {"taken", &good}, {"saved", &good}, {"saved", &bad}, {"invalid", &bad}};
        EXPECT_EQ(got, running ? expected : decltype(expected){}) << running;
    }
    ctx->logic.gui = zw::gui_hooks(app);
    gridphoto_term(good);
    gridphoto_term(bad);
}

// A run builds the window and the tray, starts the timer, says appStart
// once, and its release leaves every owned pointer null; the tray's "Exit"
// ends the run with 0, and a second release is harmless.
TEST_F(GuiApplicationTest, RunBuildsTheWindowAndTrayAndExitEndsIt) {
    QSignalSpy started(app, &GUIApplication::appStart);
    std::vector<std::string> menu;
    bool quit_on_close = false;
    QTimer::singleShot(0, app, [&] {
        EXPECT_EQ(started.count(), 1);
        ASSERT_NE(app->mainWindow(), nullptr);
        EXPECT_TRUE(app->mainWindow()->isVisible());
        EXPECT_TRUE(app->timer().isActive());
        EXPECT_EQ(app->timer().interval(), 30);
        quit_on_close = QGuiApplication::quitOnLastWindowClosed();
        ASSERT_NE(app->tray(), nullptr);
        EXPECT_EQ(app->tray()->toolTip(), QStringLiteral("Pelloro 5"));
        EXPECT_FALSE(app->tray()->icon().isNull());
        QMenu* tray_menu = app->tray()->contextMenu();
        ASSERT_NE(tray_menu, nullptr);
        for (QAction* a : tray_menu->actions()) menu.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        EXPECT_TRUE(soundsSettled());
        // "Show Window" brings a hidden window back.
        app->mainWindow()->hide();
        tray_menu->actions().front()->trigger();
        EXPECT_TRUE(app->mainWindow()->isVisible());
        app->tray()->contextMenu()->actions().back()->trigger();
    });
    // A hang guard only: "Exit" ends the loop long before.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, app, [] { QCoreApplication::exit(7); });
    guard.start(120000);

    EXPECT_EQ(app->run(), 0);
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(menu, (std::vector<std::string>{"Show Window", "Browse Photos", "Locate Log File", "-", "Exit"}));
    // Offscreen there is no tray: closing the last window still quits.
    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_TRUE(quit_on_close);

    EXPECT_EQ(app->mainWindow(), nullptr);
    EXPECT_EQ(app->barcodeModel(), nullptr);
    EXPECT_EQ(app->cameraModel(), nullptr);
    EXPECT_EQ(app->nodeModel(), nullptr);
    EXPECT_EQ(app->photoModel(), nullptr);
    EXPECT_EQ(app->cameraGroupsModel(), nullptr);
    EXPECT_FALSE(app->timer().isActive());
    EXPECT_NE(app->tray(), nullptr);
    app->handleQuit();
    EXPECT_EQ(app->mainWindow(), nullptr);
}

// Without a tray, closing the window is closing the program: the run ends
// with 0 through the normal release.
TEST_F(GuiApplicationTest, ClosingTheWindowWithoutTrayQuits) {
    QTimer::singleShot(0, app, [this] {
        EXPECT_TRUE(soundsSettled());
        app->mainWindow()->close();
    });
    QTimer::singleShot(120000, app, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(app->run(), 0);
    EXPECT_EQ(app->mainWindow(), nullptr);
}

// The release tells the window's dialogs to close before the window goes,
// after the window's own close at the quit did.
TEST_F(GuiApplicationTest, ReleaseClosesTheWindowsDialogsFirst) {
    int closed = 0;
    runApp([&] { QObject::connect(app->mainWindow(), &MainWindow::closeDialogs, app, [&] { ++closed; }); });
    EXPECT_EQ(closed, 2);
}

// The tray's "Exit" with dialogs open: every one accepts its close, so the
// quit goes through and the run ends with 0. The options dialog is rejected
// and writes nothing, the camera-lost popup goes through its reject (the
// alarm stopped, the check box not stored), and the display windows close
// and are deleted.
TEST_F(GuiApplicationTest, QuitWithDialogsOpen) {
    int optionsRejected = 0, popupRejected = 0;
    bool alarm_after = true;
    std::vector<QPointer<QWidget>> displays;
    const std::string photos = directory_cstr(ctx->options.photoPath);
    QTimer::singleShot(0, app, [&] {
        EXPECT_TRUE(soundsSettled());
        MainWindow* window = app->mainWindow();
        OptionsDialog* options = window->optionsDialog();
        QObject::connect(options, &QDialog::rejected, app, [&] { ++optionsRejected; });
        window->findChild<QAction*>("actionOptions")->trigger();
        ASSERT_TRUE(options->isVisible());
        options->findChild<QLineEdit*>("text_photoPath")->setText(QStringLiteral("/typed/never/applied"));

        WarningDialog* popup = app->cameraLostPopup();
        QObject::connect(popup, &QDialog::rejected, app, [&, popup] {
            ++popupRejected;
            alarm_after = popup->alarmTimer().isActive();
        });
        app->handleEvents(APPEVENT_CameraLost);
        ASSERT_TRUE(popup->isVisible());
        popup->findChild<QCheckBox*>("check_DisablePopup")->setChecked(true);

        auto* newDisplay = window->findChild<QAction*>("actionNewDisplay");
        newDisplay->trigger();
        newDisplay->trigger();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<DisplayDialog*>(w) && w->isVisible()) displays.emplace_back(w);
        ASSERT_EQ(displays.size(), 2u);

        app->tray()->contextMenu()->actions().back()->trigger();
    });
    // A hang guard only: a window that refused to close would cancel the quit.
    QTimer::singleShot(120000, app, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(app->run(), 0);
    EXPECT_EQ(optionsRejected, 1);
    EXPECT_EQ(directory_cstr(ctx->options.photoPath), photos);
    EXPECT_EQ(popupRejected, 1);
    EXPECT_FALSE(alarm_after);
    EXPECT_TRUE(ctx->options.showCameraLostPopup);
    EXPECT_EQ(app->cameraLostPopup(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(displays.size(), 2u);
    for (const QPointer<QWidget>& d : displays) EXPECT_TRUE(d.isNull());
}

// A click on the tray icon opens its menu; other activations do nothing.
TEST_F(GuiApplicationTest, TrayClickOpensTheMenu) {
    QWidget* popup = nullptr;
    QWidget* after_others = reinterpret_cast<QWidget*>(1);
    runApp([&] {
        for (auto reason : {QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Context})
            app->handleTrayActivated(reason);
        after_others = QApplication::activePopupWidget();
        QTimer closer;
        closer.setInterval(10);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (QWidget* w = QApplication::activePopupWidget()) {
                popup = w;
                w->close();
            }
        });
        closer.start();
        app->handleTrayActivated(QSystemTrayIcon::Trigger);
    });
    EXPECT_EQ(after_others, nullptr);
    ASSERT_NE(popup, nullptr);
}

// Combo boxes never take the wheel; other widgets do.
TEST_F(GuiApplicationTest, WheelNeverChangesAComboBox) {
    runApp([&] {
        QComboBox combo;
        combo.addItems({"a", "b", "c"});
        combo.setCurrentIndex(1);
        QSpinBox spin;
        spin.setRange(0, 10);
        spin.setValue(5);
        for (QWidget* w : {static_cast<QWidget*>(&combo), static_cast<QWidget*>(&spin)}) {
            w->show();
            QWheelEvent wheel(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(w, &wheel);
        }
        EXPECT_EQ(combo.currentIndex(), 1);
        EXPECT_NE(spin.value(), 5);
    });
}

// A narrow dialog is shown wide enough for its title as a window manager
// draws it: at least 320 pixels (openbox cut "Rename Camera" at 206 and
// "Delete Camera Preset" at 244), and for a longer title its text in a bold
// font a quarter wider with room for the title bar's icon and buttons;
// Qt's input dialogs (the program's renames and choices) too, and never
// wider than the screen.
TEST_F(GuiApplicationTest, DialogsAreAsWideAsTheirTitles) {
    runApp([&] {
        const int screen = app->mainWindow()->screen()->availableGeometry().width();
        for (const QString& title :
             {QStringLiteral("Rename Camera"), QStringLiteral("Rename Photo"), QStringLiteral("Delete Workspace"),
              QStringLiteral("Delete Camera Preset"), QStringLiteral("Set Camera Trigger Index"),
              QStringLiteral("A title of a dialog that runs on for a good while longer"), QString(400, QChar('W'))}) {
            SCOPED_TRACE(title.left(30).toStdString());
            QInputDialog dialog(app->mainWindow());
            dialog.setWindowTitle(title);
            dialog.setLabelText(QStringLiteral("Name:"));
            QFont bold = dialog.font();
            bold.setBold(true);
            const int bar = dialog.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &dialog);
            const int needed = std::max(QFontMetrics(bold).horizontalAdvance(title) * 5 / 4 + 4 * bar, 320);
            std::printf("%s: natural width %d, title needs %d\n", title.left(30).toUtf8().constData(),
                        dialog.sizeHint().width(), needed);
            dialog.show();
            if (needed < screen) {
                EXPECT_GE(dialog.width(), needed);
            } else {
                // As wide as the screen allows, and on it.
                EXPECT_GE(dialog.frameGeometry().width(), screen - 64);
                EXPECT_LE(dialog.frameGeometry().width(), screen);
            }
            dialog.hide();
        }
    });
}

// Without a tray, a minimised start shows the window anyway and says why.
TEST_F(GuiApplicationTest, MinimisedWithoutTrayShowsTheWindow) {
    struct start_case {
        std::vector<std::string> args;
        bool option;
    };
    for (const start_case& c : {start_case{{"pelloro", "--minimised"}, false}, start_case{{"pelloro"}, true}}) {
        if (!app) app = new GUIApplication(argc, argv), ctx->logic.gui = zw::gui_hooks(app);
        parse_args(c.args);
        ctx->options.startMinimised = c.option;
        bool visible = false;
        zwtest::StdoutCapture capture;
        runApp([&] { visible = app->mainWindow()->isVisible(); });
        const std::string out = capture.take();
        EXPECT_TRUE(visible) << c.args.size();
        EXPECT_EQ(zwtest::count_of(out, "no system tray available: showing the main window"), 1) << out;
        ctx->logic.gui = nullptr;
        delete app;
        app = nullptr;
    }
    parse_args({"pelloro"});
    app = new GUIApplication(argc, argv);
    ctx->logic.gui = zw::gui_hooks(app);
}

// The added-photo and added-barcode sounds follow their options; the
// explicit slots play regardless.
TEST_F(GuiApplicationTest, SoundsFollowTheirOptions) {
    runApp([&] {
        ASSERT_TRUE(soundsLoaded());
        struct sound_case {
            bool* option;
            QSoundEffect* effect;
            std::function<void()> added;
            std::function<void()> slot;
        };
        alignas(8) static char record[8];
        const sound_case cases[] = {
            {&ctx->options.playPhotoSound, &app->soundPhoto(),
             [&] { Q_EMIT app->photoAdded(reinterpret_cast<gridphoto_t*>(record)); }, [&] { app->playPhotoSound(); }},
            {&ctx->options.playBarcodeSound, &app->soundBarcode(),
             [&] { Q_EMIT app->barcodeAdded(reinterpret_cast<gridbarcode_t*>(record)); },
             [&] { app->playBarcodeSound(); }},
        };
        for (const sound_case& c : cases) {
            for (const bool on : {false, true}) {
                *c.option = on;
                c.effect->stop();
                c.added();
                EXPECT_EQ(c.effect->isPlaying(), on);
            }
            *c.option = false;
            c.effect->stop();
            c.slot();
            EXPECT_TRUE(c.effect->isPlaying());
            c.effect->stop();
        }
        // A lost camera plays its sound within the tick.
        app->soundLost().stop();
        app->handleEvents(APPEVENT_CameraLost);
        EXPECT_TRUE(app->soundLost().isPlaying());
        app->soundLost().stop();
    });
}

// The sounds load after the window's first paint, not with the window: with
// nothing asking for them they still come, and play once loaded.
TEST_F(GuiApplicationTest, SoundsLoadAfterTheWindowShowsUnasked) {
    runApp([&] {
        const bool asked = zwtest::wait_on_progress(
            [&](std::string& progress) {
                QWindow* window = app->mainWindow()->windowHandle();
                progress = std::to_string(window && window->isExposed());
                return app->soundsAsked();
            },
            [] { QTest::qWait(20); }, 30);
        ASSERT_TRUE(asked);
        ASSERT_TRUE(soundsLoaded());
        app->playPhotoSound();
        EXPECT_TRUE(app->soundPhoto().isPlaying());
        app->soundPhoto().stop();
    });
}

// In GUI mode the tick fills the session name and unique tag from the
// clipboard with one change notification; an empty clipboard changes nothing.
TEST_F(GuiApplicationTest, ClipboardAutofillThroughATick) {
    options_t& o = ctx->options;
    o.autofillSessionName = true;
    o.autofillUniqueTag = true;
    tick();
    QGuiApplication::clipboard()->setText(QStringLiteral("S1"));
    const version_t before = o.changeVersion;
    zwtest::StdoutCapture capture;
    tick();
    EXPECT_STREQ(string_cstr(o.sessionName), "S1");
    EXPECT_STREQ(string_cstr(o.uniqueTag), "S1");
    EXPECT_EQ(o.changeVersion.revision, before.revision + 1);

    QGuiApplication::clipboard()->clear();
    const version_t after = o.changeVersion;
    tick();
    EXPECT_STREQ(string_cstr(o.sessionName), "S1");
    EXPECT_EQ(o.changeVersion.revision, after.revision);
    const std::string out = capture.take();
    EXPECT_EQ(zwtest::count_of(out, "updating Session Name from clipboard: S1"), 1) << out;
    EXPECT_EQ(zwtest::count_of(out, "updating Unique Tag from clipboard: S1"), 1) << out;
}

}  // namespace
