// The application object of GUI mode.
#include "zw/gui/application.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QThread>
#include <QUrl>
#include <QWindow>
#include <chrono>
#include <utility>

#include "zw/gui/deps.h"
#include "zw/gui/dialogs/dialog.h"
#include "zw/gui/dialogs/error.h"
#include "zw/gui/dialogs/warning.h"
#include "zw/gui/icons.h"
#include "zw/gui/mainwindow.h"
#include "zw/gui/models/barcode_table.h"
#include "zw/gui/models/camera_groups.h"
#include "zw/gui/models/camera_table.h"
#include "zw/gui/models/node_table.h"
#include "zw/gui/models/photo_table.h"
#include "zw/gui/panels/barcode_table.h"
#include "zw/gui/panels/camera_table.h"
#include "zw/gui/panels/photo_table.h"
#include "zw/gui/platform.h"
#include "zw/gui/scope.h"
#include "zw/gui/stylesheet.h"
#include "zw/app/app_ag.h"
#include "zw/app/appconstants.h"
#include "zw/app/appcontext.h"
#include "zw/app/applogic.h"
#include "zw/app/args.h"
#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/filename.h"
#include "zw/core/filesys.h"
#include "zw/core/log.h"
#include "zw/core/msgnode.h"
#include "zw/core/resource.h"

namespace zw {

namespace {

// A shown window that got no expose loads the sounds this long after.
constexpr int kSoundsFallbackMs = 1000;

// The application whose event loop runs, and the message handler that was
// there before its own.
GUIApplication* g_running = nullptr;
QtMessageHandler g_previous_handler = nullptr;

// Qt reports a broken connection to the X server (the server ended, the
// session logged out, the forwarding dropped) and then ends the process at
// once with 1, from inside the event loop: the run's end never comes. The
// report is the last moment the program has: the session is saved there,
// and the log says why the program ends.
void handle_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (g_running && text.startsWith(QLatin1String("The X11 connection broke")) &&
        QThread::currentThread() == g_running->thread()) {
        GUIApplication* app = g_running;
        g_running = nullptr;
        const QByteArray reason = text.toUtf8();
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "lost the connection to the display: %s", reason.constData());
        appscope_t scope;
        applogic_t& logic = *appcontext_logic(scope.handle);
        // The camera thread ends first, and the grid takes in what it sent
        // until then (the photos it saved: their records, the photo store)
        // before the session is saved. The window, whose display is gone,
        // hears none of it.
        app->stopListening();
        applogic_stop_camera_thread(logic);
        app->saveSession();
        // The saved options hold the numbering marks, well ahead of the
        // numbers in use: the next start would skip about a hundred photo
        // and batch numbers. The exact numbers go in their place, as at the
        // end of a run.
        applogic_save_final_numbering(logic);
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "exit: the connection to the display was lost");
        log_flush();
    }
    if (g_previous_handler) g_previous_handler(type, context, text);
}

}  // namespace

void gui_register_metatypes() {
    qRegisterMetaType<zw::gridbarcode_t*>("zw::gridbarcode_t*");
    qRegisterMetaType<zw::gridcamera_t*>("zw::gridcamera_t*");
    qRegisterMetaType<zw::gridnode_t*>("zw::gridnode_t*");
    qRegisterMetaType<zw::gridphoto_t*>("zw::gridphoto_t*");
    qRegisterMetaType<zw::camerapreset_t*>("zw::camerapreset_t*");
    qRegisterMetaType<zw::camerastatus_t>("zw::camerastatus_t");
    qRegisterMetaType<zw::orientation_t>("zw::orientation_t");
    qRegisterMetaType<zw::gridnetworkmode_t>("zw::gridnetworkmode_t");
}

GUIApplication::GUIApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      gpuContext{},
      appActions(appscope_t().grid(), appscope_t().options(), nullptr, this),
      barcodeModelPtr(nullptr),
      cameraModelPtr(nullptr),
      nodeModelPtr(nullptr),
      photoModelPtr(nullptr),
      cameraGroupsModelPtr(nullptr),
      mainWindowPtr(nullptr),
      warningDialog(nullptr),
      trayIcon(nullptr),
      barcodeSound(new QSoundEffect),
      photoSound(new QSoundEffect),
      lostSound(new QSoundEffect),
      soundsRequested(false),
      trayMenu(nullptr) {
    gui_register_metatypes();
    // A GPU panel's container is a native window, and so are its ancestors.
    // Qt would also make every sibling along the way native, most of the
    // window's widgets, each with an X window of its own to create, expose
    // and flush: the window took seconds to show and paint.
    setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    gpu_init(gpuContext);
    gputracker_t& tracker = gpu_tracker(gpuContext);
    tracker.loaded_ctx = this;
    tracker.on_loaded = [](void* u, gpuphoto_t* p) { Q_EMIT static_cast<GUIApplication*>(u)->photoLoaded(p); };
    connect(this, &QCoreApplication::aboutToQuit, this, &GUIApplication::handleQuit);
    connect(this, &QGuiApplication::lastWindowClosed, this, &GUIApplication::handleLastWindowClosed);
    connect(this, &GUIApplication::barcodeAdded, this, &GUIApplication::handleBarcodeAdded);
    connect(this, &GUIApplication::photoAdded, this, &GUIApplication::handlePhotoAdded);
    connect(&updateTimer, &QTimer::timeout, this, &GUIApplication::handleUpdate);

    app_set_url_opener(gui_open_url);
    hooks.ctx = this;
    hooks.photo_taken = [](void* u, gridphoto_t* p) { Q_EMIT static_cast<GUIApplication*>(u)->photoTaken(p); };
    hooks.wake_screensaver = [](void* u) { static_cast<GUIApplication*>(u)->wakeScreensaver(); };
    hooks.photo_saved = [](void* u, gridphoto_t* p) { Q_EMIT static_cast<GUIApplication*>(u)->photoSaved(p); };
    hooks.filename_validation_failed = [](void* u, gridphoto_t* p) {
        Q_EMIT static_cast<GUIApplication*>(u)->filenameValidationFailed(p);
    };
    hooks.clipboard_text = [](void*, string_t& out) {
        const QByteArray text = QGuiApplication::clipboard()->text().toUtf8();
        string_copy_cstr(out, text.constData());
    };

    appscope_t scope;
    gridclient_init(gridClient);
    gridClient.userctx = this;
    gridClient.barcode_added = [](void* u, gridbarcode_t* b) {
        Q_EMIT static_cast<GUIApplication*>(u)->barcodeAdded(b);
    };
    gridClient.camera_added = [](void* u, gridcamera_t* c) { Q_EMIT static_cast<GUIApplication*>(u)->cameraAdded(c); };
    gridClient.photo_added = [](void* u, gridphoto_t* p) { Q_EMIT static_cast<GUIApplication*>(u)->photoAdded(p); };
    gridClient.node_added = [](void* u, gridnode_t* n) { Q_EMIT static_cast<GUIApplication*>(u)->nodeAdded(n); };
    gridClient.barcode_updated = [](void* u, gridbarcode_t* b) {
        Q_EMIT static_cast<GUIApplication*>(u)->barcodeUpdated(b);
    };
    gridClient.camera_updated = [](void* u, gridcamera_t* c, u32 flags) {
        Q_EMIT static_cast<GUIApplication*>(u)->cameraUpdated(c, flags);
    };
    gridClient.photo_updated = [](void* u, gridphoto_t* p) { Q_EMIT static_cast<GUIApplication*>(u)->photoUpdated(p); };
    gridClient.node_updated = [](void* u, gridnode_t* n) { Q_EMIT static_cast<GUIApplication*>(u)->nodeUpdated(n); };
    gridClient.node_stats_updated = [](void* u, gridnode_t* n) {
        Q_EMIT static_cast<GUIApplication*>(u)->nodeStatsUpdated(n);
    };
    gridClient.warnings_updated = [](void* u, gridwarnings_t* w) {
        if (w) Q_EMIT static_cast<GUIApplication*>(u)->warningsUpdated(*w);
    };
    gridClient.camera_groups_updated = [](void* u) { Q_EMIT static_cast<GUIApplication*>(u)->cameraGroupsUpdated(); };
    grid_add_client(*appcontext_grid(scope.handle), &gridClient);
}

GUIApplication::~GUIApplication() {
    handleQuit();
    // The tray icon owns a widget: it goes while the application object is
    // still whole, not among the children freed after ~QApplication.
    delete trayIcon;
    trayIcon = nullptr;
    delete trayMenu;
    // A sound effect hands its audio output to deleteLater: the sounds go
    // first, and one pass over the deferred deletions then frees the outputs
    // while the application object still exists.
    delete lostSound;
    delete photoSound;
    delete barcodeSound;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

WarningDialog* GUIApplication::cameraLostPopup() {
    if (!warningDialog && mainWindowPtr) warningDialog = new WarningDialog(gui_deps(this), nullptr);
    return warningDialog;
}

int GUIApplication::run() {
    appscope_t scope;
    const options_t& options = *appcontext_options(scope.handle);
    const appconstants_t& constants = appconstants_get();

    gui_apply_stylesheet();

    // The shared record models come before the window and the camera-lost
    // popup (see cameraLostPopup) whose proxies read them.
    barcodeModelPtr = new BarcodeTableModel(scope.grid(), this, nullptr);
    cameraModelPtr = new CameraTableModel(scope.grid(), this, nullptr);
    nodeModelPtr = new NodeTableModel(scope.grid(), this, nullptr);
    photoModelPtr = new PhotoTableModel(scope.grid(), this, nullptr);
    cameraGroupsModelPtr = new CameraGroupsModel(scope.grid(), this, nullptr);
    mainWindowPtr = new MainWindow(gui_deps(this));

    // Without a system tray the window is the only way to reach the
    // program, so closing it must still quit.
    const bool has_tray = QSystemTrayIcon::isSystemTrayAvailable();
    if (has_tray) QGuiApplication::setQuitOnLastWindowClosed(false);
    trayMenu = new QMenu;
    QAction* show_action = new QAction(QStringLiteral("Show Window"), this);
    QAction* browse_action = new QAction(QStringLiteral("Browse Photos"), this);
    QAction* log_action = new QAction(QStringLiteral("Locate Log File"), this);
    QAction* exit_action = new QAction(QStringLiteral("Exit"), this);
    connect(show_action, &QAction::triggered, this, &GUIApplication::showWindow);
    connect(browse_action, &QAction::triggered, &appActions, &Actions::photoBrowse);
    connect(log_action, &QAction::triggered, this, &GUIApplication::locateLog);
    connect(exit_action, &QAction::triggered, this, &GUIApplication::exitProgram);
    trayMenu->addAction(show_action);
    trayMenu->addAction(browse_action);
    trayMenu->addAction(log_action);
    trayMenu->addSeparator();
    trayMenu->addAction(exit_action);
    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setIcon(QIcon(QString::fromUtf8(string_cstr(constants.icon_path))));
    trayIcon->setToolTip(QString::fromUtf8(string_cstr(constants.product_name)));
    trayIcon->setContextMenu(trayMenu);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &GUIApplication::handleTrayActivated);
    trayIcon->setVisible(true);

    installEventFilter(this);

    updateTimer.start(30);

    if (options.startMinimised || args_minimised()) {
        if (has_tray) {
            mainWindowPtr->hide();
            if (args_lightroom()) macos_focus_lightroom();
        } else {
            log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "no system tray available: showing the main window");
            mainWindowPtr->show();
        }
    } else {
        mainWindowPtr->show();
    }

    // A shown window loads the sounds once it has painted (eventFilter).
    if (mainWindowPtr->isVisible())
        QTimer::singleShot(kSoundsFallbackMs, this, &GUIApplication::loadSounds);
    else
        loadSounds();

    Q_EMIT appStart();

    g_running = this;
    g_previous_handler = qInstallMessageHandler(handle_qt_message);
    const int code = QApplication::exec();
    qInstallMessageHandler(g_previous_handler);
    g_running = nullptr;
    if (code != 0) {
        log_flush();
        ErrorDialog dialog(nullptr);
        dialog.exec();
    }
    return code;
}

void GUIApplication::handleUpdate() {
    appscope_t scope;
    applogic_t& logic = *appcontext_logic(scope.handle);
    const bool priority = appcontext_options(scope.handle)->networkPriorityMode;
    u32 events = 0;
    if (priority) {
        events = applogic_tick(logic, 16, TIMEUNIT_Milliseconds);
        if (updateTimer.interval() != 0) updateTimer.start(0);
    } else {
        events = applogic_tick(logic, 0, TIMEUNIT_Zero);
        if (updateTimer.interval() != 30) updateTimer.start(30);
    }
    handleEvents(events);
}

void GUIApplication::handleEvents(u32 events) {
    if (events & APPEVENT_ExitRequested) {
        QCoreApplication::quit();
        return;
    }
    appscope_t scope;
    const options_t& options = *appcontext_options(scope.handle);
    if (events & APPEVENT_FirstUpdate)
        updater_start(*appcontext_updater(scope.handle), options.checkForUpdates, appconstants_get().update_feed_url);
    if (events & APPEVENT_OptionsChanged) Q_EMIT optionsChanged();
    if (events & APPEVENT_NumberingChanged) Q_EMIT numberingChanged();
    if (events & APPEVENT_NetworkChanged) Q_EMIT networkChanged();
    if (events & APPEVENT_CamerasChanged) Q_EMIT camerasChanged();
    if (events & APPEVENT_NodesChanged) Q_EMIT nodesChanged();
    if (events & APPEVENT_BandwidthChanged) Q_EMIT bandwidthChanged();
    if (events & APPEVENT_TransfersChanged) Q_EMIT transfersChanged();
    if (events & APPEVENT_CameraLost) {
        playCameraLostSound();
        WarningDialog* popup = options.showCameraLostPopup && !args_lightroom() ? cameraLostPopup() : nullptr;
        if (popup) {
            popup->show();
            popup->raise();
            popup->activateWindow();
            QApplication::alert(popup, 0);
        }
    }
    // Views at rest draw no frames: the textures due to go go here.
    if (gpuContext.is_initialised) gputracker_tick(gpu_tracker(gpuContext));
    Q_EMIT tickBegin();
    Q_EMIT tick();
    Q_EMIT tickEnd();
}

void GUIApplication::exitProgram() {
    QCoreApplication::quit();
    // Under load the tray icon's own window was seen to refuse the close,
    // which cancels the quit: Exit must end the run anyway.
    QCoreApplication::exit(0);
}

void GUIApplication::locateLog() {
    log_flush();
    app_reveal_file(directory_path(context_data_dir()));
}

void GUIApplication::saveSession() {
    if (mainWindowPtr) {
        mainWindowPtr->writeSavedState();
        for (PhotoTablePanel* panel : mainWindowPtr->findChildren<PhotoTablePanel*>()) panel->saveHeaderState();
        for (CameraTablePanel* panel : mainWindowPtr->findChildren<CameraTablePanel*>()) panel->saveHeaderState();
        for (BarcodeTablePanel* panel : mainWindowPtr->findChildren<BarcodeTablePanel*>()) panel->saveHeaderState();
    }
    applogic_save_settings();
}

void GUIApplication::stopListening() {
    appscope_t scope;
    grid_remove_client(*appcontext_grid(scope.handle), &gridClient);
    applogic_set_gui(*appcontext_logic(scope.handle), nullptr);
}

void GUIApplication::handleQuit() {
    appscope_t scope;
    grid_remove_client(*appcontext_grid(scope.handle), &gridClient);
    gridclient_term(gridClient);
    resource_disable_cache();
    if (mainWindowPtr) Q_EMIT mainWindowPtr->closeDialogs();
    // The popup and the window go before the models their proxies read.
    delete warningDialog;
    warningDialog = nullptr;
    delete mainWindowPtr;
    mainWindowPtr = nullptr;
    settleGpuReplies();
    delete cameraGroupsModelPtr;
    delete photoModelPtr;
    delete nodeModelPtr;
    delete cameraModelPtr;
    delete barcodeModelPtr;
    cameraGroupsModelPtr = nullptr;
    photoModelPtr = nullptr;
    nodeModelPtr = nullptr;
    cameraModelPtr = nullptr;
    barcodeModelPtr = nullptr;
    updateTimer.stop();
    gpu_term(gpuContext);
}

// A decode reply holds pins on the decoded levels that only its reading
// releases. With the views gone the tracker reads the replies still on their
// way and then lets its node go; this thread's messages are dispatched until
// then, for as long as replies keep coming in (10 s without one: an image
// thread that stopped answering leaves its pins, logged). Only the messages:
// after a signal the logic's tick does nothing but report the exit again.
void GUIApplication::settleGpuReplies() {
    if (!gpuContext.is_initialised) return;
    gputracker_t& tracker = gpu_tracker(gpuContext);
    if (tracker.is_started) return;
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::seconds(10);
    u32 waiting = msgnode_num_outstanding(tracker.node);
    while (msgnode_is_attached(tracker.node) && msgnode_num_outstanding(tracker.node) > 0) {
        if (msgnode_num_outstanding(tracker.node) < waiting) {
            waiting = msgnode_num_outstanding(tracker.node);
            deadline = clock::now() + std::chrono::seconds(10);
        }
        if (clock::now() >= deadline) {
            log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "leaving %u GPU photo replies unread", waiting);
            return;
        }
        msgchannel_dispatch(10, TIMEUNIT_Milliseconds);
    }
}

// The sounds' files load after the window's first paint, not before it:
// the first sound to load opens the audio output, and connecting to the
// system's sound server (or failing to) held the GUI thread for a good part
// of the start. A window that gets no expose loads them a second after it
// was shown; the tests' accessors load them at once.
void GUIApplication::loadSounds() {
    if (soundsRequested) return;
    soundsRequested = true;
    directory_scope_t resources;
    directory_set_known(resources, DIRECTORYTYPE_AppResource);
    const std::pair<const char*, QSoundEffect*> sounds[] = {
        {"barcode.wav", barcodeSound}, {"photo.wav", photoSound}, {"lost.wav", lostSound}};
    for (const auto& [name, effect] : sounds) {
        filename_scope_t file;
        string_scope_t leaf(name);
        filename_set_in_directory(file, resources, leaf);
        effect->setSource(QUrl::fromLocalFile(QString::fromUtf8(filename_cstr(file))));
        effect->setLoopCount(1);
    }
}

// Each plays only when its file loaded; a missing file, or one still
// loading, stays silent.
static void play_loaded(QSoundEffect& effect) {
    if (effect.isLoaded()) effect.play();
}

// Playing does not start the loading: a window that never ran its loop
// (the panels' tests) would be destroyed while the files load.
void GUIApplication::playCameraLostSound() { play_loaded(*lostSound); }
void GUIApplication::playBarcodeSound() { play_loaded(*barcodeSound); }
void GUIApplication::playPhotoSound() { play_loaded(*photoSound); }

// Nothing keeps the screen awake on this platform.
void GUIApplication::wakeScreensaver() {}

void GUIApplication::handleTrayActivated(QSystemTrayIcon::ActivationReason reason) {
    if (!trayIcon || reason != QSystemTrayIcon::Trigger || !trayIcon->contextMenu()) return;
    trayIcon->contextMenu()->exec(QCursor::pos());
}

void GUIApplication::handleLastWindowClosed() {
    if (QGuiApplication::quitOnLastWindowClosed()) return;
    macos_hide_dock_icon();
}

void GUIApplication::handleBarcodeAdded() {
    appscope_t scope;
    if (appcontext_options(scope.handle)->playBarcodeSound) playBarcodeSound();
}

void GUIApplication::handlePhotoAdded() {
    appscope_t scope;
    if (appcontext_options(scope.handle)->playPhotoSound) playPhotoSound();
}

void GUIApplication::showWindow() {
    if (!mainWindowPtr) return;
    mainWindowPtr->show();
    mainWindowPtr->raise();
    mainWindowPtr->activateWindow();
}

// A wheel over a combo box would change its value while the user scrolls
// past it: combo boxes never take the wheel.
bool GUIApplication::eventFilter(QObject* watched, QEvent* event) {
    // The window's first expose: the sounds load once it has been painted.
    if (!soundsRequested && event->type() == QEvent::Expose && mainWindowPtr &&
        watched == mainWindowPtr->windowHandle() && mainWindowPtr->windowHandle()->isExposed())
        QTimer::singleShot(0, this, &GUIApplication::loadSounds);
    // Every dialog, Qt's own input dialogs too, is as wide as its title;
    // a message box sizes itself as it is shown and is left to do so.
    if (event->type() == QEvent::Show)
        if (auto* dialog = qobject_cast<QDialog*>(watched);
            dialog && dialog->isWindow() && !qobject_cast<QMessageBox*>(dialog))
            dialog_fit_title(*dialog);
    if (event->type() == QEvent::Wheel && qobject_cast<QComboBox*>(watched)) {
        event->ignore();
        return true;
    }
    return QApplication::eventFilter(watched, event);
}

guideps_t gui_deps(GUIApplication* app) {
    appscope_t scope;
    if (!app)
        return guideps_t{.grid = scope.grid(),
                         .options = scope.options(),
                         .presets = scope.presets(),
                         .scriptparameters = scope.scriptparameters()};
    return guideps_t{.grid = scope.grid(),
                     .options = scope.options(),
                     .presets = scope.presets(),
                     .scriptparameters = scope.scriptparameters(),
                     .app = app,
                     .barcodes = app->barcodeModel(),
                     .cameras = app->cameraModel(),
                     .nodes = app->nodeModel(),
                     .photos = app->photoModel(),
                     .cameraGroups = app->cameraGroupsModel(),
                     .gpu = &app->gpu(),
                     .logic = &scope.logic()};
}

const appgui_hooks_t* gui_hooks(GUIApplication* app) { return app ? app->logicHooks() : nullptr; }

int gui_run(applogic_t& logic) {
    auto* app = new GUIApplication(*args_argc(), args_argv());
    applogic_set_gui(logic, app->logicHooks());
    applogic_set_c_locale();
    icons_load(gui_icons());
    applogic_start_image_thread(logic);
    const int result = app->run();
    // The object's quit work still reaches it through the logic.
    delete app;
    applogic_set_gui(logic, nullptr);
    appscope_t scope;
    updater_stop(*appcontext_updater(scope.handle));
    icons_unload(gui_icons());
    return result;
}

}  // namespace zw
