// The main window: the docks and their default arrangement, the menus and
// shortcuts, workspaces and the saved window state, closing and full screen.
#include "zw/gui/mainwindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDataStream>
#include <QDockWidget>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QVariant>
#include <QWindow>
#include <algorithm>
#include <utility>

#include "ui_mainwindow.h"
#include "zw/gui/application.h"
#include "zw/gui/deps.h"
#include "zw/gui/dialogs/about.h"
#include "zw/gui/dialogs/display_window.h"
#include "zw/gui/dialogs/options.h"
#include "zw/gui/panels/backup.h"
#include "zw/gui/panels/barcode_table.h"
#include "zw/gui/panels/camera_controls.h"
#include "zw/gui/panels/camera_table.h"
#include "zw/gui/panels/display.h"
#include "zw/gui/panels/filmstrip.h"
#include "zw/gui/panels/liveview.h"
#include "zw/gui/panels/log.h"
#include "zw/gui/panels/loupe.h"
#include "zw/gui/panels/photo_list.h"
#include "zw/gui/panels/photo_table.h"
#include "zw/gui/panels/presets.h"
#include "zw/gui/panels/preview.h"
#include "zw/gui/panels/script.h"
#include "zw/gui/panels/session.h"
#include "zw/gui/panels/trigger.h"
#include "zw/gui/scope.h"
#include "zw/app/appconstants.h"
#include "zw/app/appcontext.h"
#include "zw/app/args.h"
#include "zw/app/options.h"
#include "zw/app/platform.h"
#include "zw/camera/cameraproperty.h"
#include "zw/core/config.h"
#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/file.h"
#include "zw/core/filesys.h"
#include "zw/core/log.h"
#include "zw/core/stringarray.h"

namespace zw {

namespace {

const char* const kDefaultWorkspace = "Default";

const char* const kKeyGeometry = "mainWindow/Geometry";
const char* const kKeyState = "mainWindow/State";
const char* const kKeyDockingState = "mainWindow/DockingState";
const char* const kKeyWorkspaces = "Workspaces";

// The docks of the central area, tabbed; the others dock around it.
const QStringList& centre_docks() {
    static const QStringList names = {"Preview", "Capture", "Photos", "Cameras", "Barcodes", "Backup"};
    return names;
}

// A dock state holds the window's own docks and the central area's, after
// this mark and version. Older states are one window's state for all docks.
constexpr quint32 kDockStateMark = 0x5a574453;
constexpr quint32 kDockStateVersion = 1;

// Whether a window state names one of the central area's docks (central)
// or one of the others; a state keeps dock names as Qt streams strings:
// UTF-16, big-endian.
bool names_dock(const QByteArray& state, bool central) {
    static const QStringList others = {"Camera Controls",  "Script Controls", "Recent Photos", "Presets",    "Session",
                                       "Trigger Controls", "Filmstrip",       "Log",           "Loupe 1",    "Loupe 2",
                                       "Live View 1",      "Live View 2",     "Live View 3",   "Live View 4"};
    for (const QString& name : central ? centre_docks() : others) {
        QByteArray utf16;
        for (QChar c : name) utf16.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
        if (state.contains(utf16)) return true;
    }
    return false;
}

// How long the full-screen message stays.
constexpr int kFullScreenMessageMs = 4000;

// The title bar of a dock in a tab group: the tab names the dock, so only
// the float and close buttons, with the style's icons.
QWidget* make_tabbed_title_bar(QDockWidget* dock) {
    QWidget* bar = new QWidget(dock);
    bar->setObjectName(QStringLiteral("dockTitleBar"));
    QHBoxLayout* row = new QHBoxLayout(bar);
    row->setContentsMargins(2, 1, 2, 1);
    row->setSpacing(2);
    row->addStretch(1);
    struct button_t {
        const char* name;
        QStyle::StandardPixmap icon;
        const char* tip;
    };
    const button_t buttons[] = {{"dockFloatButton", QStyle::SP_TitleBarNormalButton, "Float"},
                                {"dockCloseButton", QStyle::SP_TitleBarCloseButton, "Close"}};
    for (const button_t& b : buttons) {
        QToolButton* button = new QToolButton(bar);
        button->setObjectName(QString::fromLatin1(b.name));
        button->setIcon(dock->style()->standardIcon(b.icon, nullptr, dock));
        button->setIconSize(QSize(16, 16));
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setToolTip(QCoreApplication::translate("MainWindow", b.tip));
        row->addWidget(button);
        if (b.icon == QStyle::SP_TitleBarCloseButton)
            QObject::connect(button, &QToolButton::clicked, dock, &QDockWidget::close);
        else
            QObject::connect(button, &QToolButton::clicked, dock, [dock] { dock->setFloating(!dock->isFloating()); });
    }
    return bar;
}

QString tr_main(const char* text) { return QCoreApplication::translate("MainWindow", text); }

// The product name with its version, as titles show it.
QString product_title() {
    const appconstants_t& constants = appconstants_get();
    return QStringLiteral("%1 %2").arg(qstring_from_string(constants.product_name),
                                       qstring_from_string(constants.version));
}

// Sets a registered option, creating it with the default when nothing has
// bound it yet.
void set_option(const char* key, const char* default_value, const string_t& value) {
    config_t cfg;
    config_init(cfg);
    string_scope_t name(key);
    string_scope_t fallback(default_value);
    if (config_bind(cfg, name.s, fallback.s)) config_set_value(cfg, value);
    config_term(cfg);
}

// A registered option's text, its default when nothing has bound it yet.
QString option_text(const char* key, const char* default_value) {
    config_t cfg;
    config_init(cfg);
    string_scope_t name(key);
    string_scope_t fallback(default_value);
    QString text = QString::fromLatin1(default_value);
    if (config_bind(cfg, name.s, fallback.s)) text = qstring_from_string(config_value(cfg));
    config_term(cfg);
    return text;
}

// A name as a menu entry's text: "&" marks a shortcut letter there, "&&"
// shows one "&".
QString menu_text(QString text) { return text.replace(QLatin1Char('&'), QLatin1String("&&")); }

}  // namespace

void gui_add_debug_camera(QWidget* parent) {
    directory_scope_t current;
    directory_set_known(current, DIRECTORYTYPE_Current);
    directory_scope_t home;
    directory_set_known(home, DIRECTORYTYPE_Home);
    const QString chosen = QFileDialog::getExistingDirectory(
        parent, QCoreApplication::translate("MainWindow", "Select the folder to get simulated photos"),
        qstring_from_directory(home), QFileDialog::ShowDirsOnly);
    if (!chosen.isEmpty()) {
        // The simulated camera transport picks these up at its next
        // detection. The folder feeds every simulated camera; their number
        // only goes up, to one: a lower count would take cameras away.
        string_scope_t path;
        string_from_qstring(path.s, chosen);
        bool counted = false;
        const int count = option_text("zwcamera.num_test_devices", "0").toInt(&counted);
        if (!counted || count < 1) set_option("zwcamera.num_test_devices", "0", string_scope_t("1").s);
        set_option("zwcamera.test_photo_path", "", path.s);
    }
    // The dialog may have moved the working directory.
    if (directory_not_empty(current)) filesys_set_current(directory_path(current));
}

bool mainwindow_list_scripts(const string_t& folder, std::vector<mainwindowscript_t>& out) {
    out.clear();
    stringarray_t files;
    stringarray_init(files);
    const bool listed = filesys_list_files(folder, false, files);
    filename_scope_t file;
    for (u64 i = 0; listed && i < stringarray_size(files); ++i) {
        filename_set(file.f, stringarray_get(files, i));
        if (!string_eq_cstr(filename_extension(file.f), ".py")) continue;
        QString text = qstring_from_string(filename_stem(file.f));
        text.replace(QLatin1Char('_'), QLatin1Char(' '));
        out.push_back({text, qstring_from_string(filename_path(file.f))});
    }
    stringarray_term(files);
    return listed;
}

MainWindow::MainWindow(const guideps_t& deps, QWidget* parent)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      display(nullptr),
      preview(nullptr),
      cameraPanel(nullptr),
      scriptPanel(nullptr),
      filmstrip(nullptr),
      loupe1(nullptr),
      loupe2(nullptr),
      options(nullptr),
      about(nullptr),
      layoutMenu(nullptr),
      layoutMenuAction(nullptr),
      wasMaximisedFlag(false),
      isClosing(false),
      centre(nullptr),
      fullScreenNote(nullptr),
      fullScreenNoteTimer(nullptr),
      noteFailures(0),
      updatingTitleBars(false),
      wasShown(false),
      awaitingFirstPaint(false),
      trayMissingLogged(false),
      lastSavedPhoto(nullptr),
      deps(deps) {
    // The docks nest and tab, and their tabs sit on top; the left and right
    // columns run the full height.
    setDockOptions(AllowNestedDocks | AllowTabbedDocks | GroupedDragging);
    setTabPosition(Qt::AllDockWidgetAreas, QTabWidget::North);
    setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);

    ui->setupUi(this);
    QMenu* edit = new QMenu(tr_main("&Edit"), this);
    edit->setObjectName(QStringLiteral("menuEdit"));
    const std::pair<const char*, QKeySequence::StandardKey> editing[] = {{"Cut", QKeySequence::Cut},
                                                                         {"Copy", QKeySequence::Copy},
                                                                         {"Paste", QKeySequence::Paste},
                                                                         {"Select All", QKeySequence::SelectAll}};
    for (const auto& [text, key] : editing) edit->addAction(tr_main(text))->setShortcut(QKeySequence(key));
    menuBar()->insertMenu(ui->menuView->menuAction(), edit);

    setWindowTitle(product_title());
    setAttribute(Qt::WA_MacOpaqueSizeGrip);

    // The central area is a window of its own that holds the Preview group:
    // it takes the window's extra space, the docks around it keep theirs.
    delete takeCentralWidget();
    centre = new QMainWindow(this);
    centre->setObjectName(QStringLiteral("centreArea"));
    centre->setWindowFlags(Qt::Widget);
    centre->setDockOptions(dockOptions());
    centre->setTabPosition(Qt::AllDockWidgetAreas, QTabWidget::North);
    delete centre->takeCentralWidget();
    setCentralWidget(centre);

    // Each panel is made in its dock: moved into one, a panel would be
    // styled a second time. The docks closed in the default arrangement get
    // their panels later (see makeLaterDock), except those that act at
    // start: Script Controls runs "--run" and loads the last script, Session
    // keeps the warnings it is sent, Trigger Controls hands the trigger
    // interval to the cameras.
    const QString titles[] = {tr_main("Preview"),
                              tr_main("Capture"),
                              tr_main("Photos"),
                              tr_main("Cameras"),
                              tr_main("Barcodes"),
                              tr_main("Backup"),
                              tr_main("Camera Controls"),
                              tr_main("Script Controls"),
                              tr_main("Recent Photos"),
                              tr_main("Presets"),
                              tr_main("Session"),
                              tr_main("Trigger Controls"),
                              tr_main("Filmstrip"),
                              tr_main("Log"),
                              tr_main("Loupe %1").arg(1),
                              tr_main("Loupe %1").arg(2),
                              tr_main("Live View %1").arg(1),
                              tr_main("Live View %1").arg(2),
                              tr_main("Live View %1").arg(3),
                              tr_main("Live View %1").arg(4)};
    for (const QString& title : titles) makeDockWidget(title);
    auto at = [this](const QString& title) { return findDock(title); };
    auto put = [](QDockWidget* dock, QWidget* panel) { dock->setWidget(panel); };
    GUIApplication* app = deps.app;
    preview = new PreviewPanel(deps, at(tr_main("Preview")));
    cameraPanel = new CameraControls(deps, at(tr_main("Camera Controls")));
    scriptPanel = new ScriptControls(deps, at(tr_main("Script Controls")));
    filmstrip = new FilmstripPanel(deps, at(tr_main("Filmstrip")));
    put(at(tr_main("Preview")), preview);
    makeLaterDock(at(tr_main("Capture")), [this, app, deps](QDockWidget* dock) {
        display = new DisplayPanel(deps, dock);
        connect(ui->actionResetLayout, &QAction::triggered, display, &DisplayPanel::handleResetLayout);
        connect(display, &DisplayPanel::fullScreenToggled, this, &MainWindow::toggleFullScreen);
        if (app) disconnect(app, &GUIApplication::photoSaved, this, nullptr);
        // The photo it would have been sent had it been there.
        if (lastSavedPhoto) display->handleViewPhoto(lastSavedPhoto);
        lastSavedPhoto = nullptr;
        return display;
    });
    if (app) connect(app, &GUIApplication::photoSaved, this, [this](gridphoto_t* photo) { lastSavedPhoto = photo; });
    if (app)
        connect(app, &GUIApplication::cameraUpdated, this, [this](gridcamera_t* camera, uint32_t) {
            handleCameraUpdated(camera);
        });
    put(at(tr_main("Photos")), new PhotoTablePanel(deps, at(tr_main("Photos"))));
    put(at(tr_main("Cameras")), new CameraTablePanel(deps, at(tr_main("Cameras"))));
    makeLaterDock(at(tr_main("Barcodes")), [deps](QDockWidget* dock) { return new BarcodeTablePanel(deps, dock); });
    put(at(tr_main("Backup")), new BackupPanel(deps, at(tr_main("Backup"))));
    put(at(tr_main("Camera Controls")), cameraPanel);
    put(at(tr_main("Script Controls")), scriptPanel);
    makeLaterDock(at(tr_main("Recent Photos")), [deps](QDockWidget* dock) { return new PhotoList(deps, dock); });
    makeLaterDock(at(tr_main("Presets")), [deps](QDockWidget* dock) { return new PresetControls(deps, dock); });
    put(at(tr_main("Session")), new SessionPanel(deps, at(tr_main("Session"))));
    put(at(tr_main("Trigger Controls")), new TriggerControls(deps, at(tr_main("Trigger Controls"))));
    put(at(tr_main("Filmstrip")), filmstrip);
    makeLaterDock(at(tr_main("Log")), [deps](QDockWidget* dock) { return new LogPanel(deps, dock); });
    loupe1 = new LoupePanel(deps, 0, at(tr_main("Loupe %1").arg(1)));
    put(at(tr_main("Loupe %1").arg(1)), loupe1);
    makeLaterDock(at(tr_main("Loupe %1").arg(2)), [this, deps](QDockWidget* dock) {
        loupe2 = new LoupePanel(deps, 1, dock);
        // The Preview hands the photo it views to the loupes it finds.
        if (gridphoto_t* viewed = preview->viewed()) loupe2->viewPhoto(viewed);
        return loupe2;
    });
    put(at(tr_main("Live View %1").arg(1)), new LiveviewPanel(deps, 0, at(tr_main("Live View %1").arg(1))));
    for (int i = 1; i < 4; ++i)
        makeLaterDock(at(tr_main("Live View %1").arg(i + 1)),
                      [i, deps](QDockWidget* dock) { return new LiveviewPanel(deps, i, dock); });

    buildViewMenu();
    connectActions();
    buildScriptsMenu();

    fullScreenNote = new QLabel(this);
    fullScreenNote->setObjectName(QStringLiteral("fullScreenMessage"));
    // Camera names are outside text.
    fullScreenNote->setTextFormat(Qt::PlainText);
    fullScreenNote->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The docks that hold GPU panels are native windows, and only they (see
    // GUIApplication): the message must be one too to show above them.
    fullScreenNote->setAttribute(Qt::WA_NativeWindow);
    fullScreenNote->setStyleSheet(QStringLiteral(
        "QLabel { color: rgb(255, 255, 255); background-color: rgba(40, 40, 40, 200); "
        "border: 1px solid rgb(80, 80, 80); border-radius: 6px; padding: 10px 18px; font-size: 16px; }"));
    fullScreenNote->hide();
    fullScreenNoteTimer = new QTimer(this);
    fullScreenNoteTimer->setSingleShot(true);
    connect(fullScreenNoteTimer, &QTimer::timeout, fullScreenNote, &QWidget::hide);

    buildDefaultArrangement();
    if (isFullScreen()) showNormal();
    // Polished before the arrangement is kept as "Default", so that its
    // sizes are those of the styled docks.
    ensurePolished();
    adjustSize();
    resize(minimumSizeHint());

    openSavedState();
    wasMaximisedFlag = isMaximized();
}

MainWindow::~MainWindow() {
    // The docks go with the window's children, after this part of it: they
    // must not reach it while they go.
    updatingTitleBars = true;
    for (QDockWidget* d : docks) d->disconnect(this);
    delete ui;
}

QDockWidget* MainWindow::findDock(const QString& title) const {
    for (QDockWidget* d : docks)
        if (d->objectName() == title) return d;
    return nullptr;
}

QDockWidget* MainWindow::dockWidget(const QString& title) {
    QDockWidget* dock = findDock(title);
    if (dock) makePanel(dock);
    return dock;
}

const QList<QDockWidget*>& MainWindow::dockWidgets() {
    makePendingPanels();
    return docks;
}

DisplayPanel* MainWindow::displayWidget() {
    makePanel(findDock(QStringLiteral("Capture")));
    return display;
}

LoupePanel* MainWindow::loupeWidget(int index) {
    if (index == 1) makePanel(findDock(tr_main("Loupe %1").arg(2)));
    return index == 0 ? loupe1 : index == 1 ? loupe2 : nullptr;
}

// Building a panel and styling it takes about as long for a closed dock as
// for an open one, and most docks start closed: their panels are made
// after the window's first paint, one per pass of the event loop (see
// eventFilter), or earlier when the dock opens or a caller asks for them.
void MainWindow::makeLaterDock(QDockWidget* dock, std::function<QWidget*(QDockWidget*)> make) {
    pendingPanels.emplace_back(dock, std::move(make));
    // Opened by any means (the View menu, a workspace, its tab), the dock
    // gets its panel before it is laid out and painted.
    connect(dock, &QDockWidget::visibilityChanged, this, [this, dock](bool visible) {
        if (visible) makePanel(dock);
    });
}

void MainWindow::makePanel(QDockWidget* dock) {
    auto it = std::find_if(pendingPanels.begin(), pendingPanels.end(),
                           [dock](const auto& pending) { return pending.first == dock; });
    if (it == pendingPanels.end()) return;
    std::function<QWidget*(QDockWidget*)> make = std::move(it->second);
    pendingPanels.erase(it);
    dock->setWidget(make(dock));
}

void MainWindow::makePendingPanels() {
    while (!pendingPanels.empty()) makePanel(pendingPanels.front().first);
}

void MainWindow::makeNextPendingPanel() {
    if (pendingPanels.empty()) return;
    makePanel(pendingPanels.front().first);
    if (!pendingPanels.empty()) QTimer::singleShot(0, this, &MainWindow::makeNextPendingPanel);
}

void MainWindow::makeOpenPendingPanels() {
    std::vector<QDockWidget*> opened;
    for (const auto& pending : pendingPanels)
        if (!pending.first->isHidden()) opened.push_back(pending.first);
    for (QDockWidget* d : opened) makePanel(d);
}

QDockWidget* MainWindow::makeDockWidget(const QString& label) {
    zw_ASSERT(!label.isEmpty());
    // Saved states name the docks by object name; the titles are unique.
    QMainWindow* host = centre_docks().contains(label) ? centre : static_cast<QMainWindow*>(this);
    QDockWidget* dock = new QDockWidget(label, host);
    dock->setObjectName(label);
    dock->toggleViewAction()->setText(label);
    docks.push_back(dock);
    // Docks in a tab group drop the title the tab already shows.
    connect(dock, &QDockWidget::visibilityChanged, this, &MainWindow::updateDockTitleBars);
    connect(dock, &QDockWidget::topLevelChanged, this, &MainWindow::updateDockTitleBars);
    connect(dock, &QDockWidget::dockLocationChanged, this, &MainWindow::updateDockTitleBars);
    return dock;
}

void MainWindow::buildViewMenu() {
    // The dock toggles in groups; "Capture" and "Recent Photos" close the
    // list so that both can be opened from here.
    const QStringList groups[] = {
        {"Preview", "Filmstrip", "Photos", "Cameras", "Barcodes", "Backup"},
        {"Camera Controls", "Script Controls", "Trigger Controls", "Session", "Presets"},
        {"Loupe 1", "Loupe 2"},
        {"Live View 1", "Live View 2", "Live View 3", "Live View 4"},
        {"Log", "Capture", "Recent Photos"},
    };
    for (const QStringList& group : groups) {
        for (const QString& title : group)
            if (QDockWidget* d = findDock(title)) {
                ui->menuView->addAction(d->toggleViewAction());
                // Opened from here, the dock comes to the front of its tabs.
                connect(d->toggleViewAction(), &QAction::triggered, d, [d](bool on) {
                    if (on) d->raise();
                });
            }
        ui->menuView->addSeparator();
    }
}

void MainWindow::connectActions() {
    GUIApplication* app = deps.app;
    connect(ui->actionOptions, &QAction::triggered, this, [this] { optionsDialog()->show(); });
    connect(ui->actionExit, &QAction::triggered, this, &GUIApplication::exitProgram);
    connect(ui->actionResetLayout, &QAction::triggered, this, &MainWindow::handleResetLayout);
    connect(ui->actionAbout, &QAction::triggered, this, [this] { aboutDialog()->show(); });
    connect(ui->actionFullScreen, &QAction::triggered, this, &MainWindow::toggleFullScreen);
    // The select shortcuts of the camera properties that have one, made
    // from the camera property table: each puts the keyboard focus on its
    // row of the camera controls.
    QList<QAction*> selectActions;
    for (const camerapropertydesc_t& d : CAMERA_PROPERTIES) {
        if (!d.select_text) continue;
        auto* a = new QAction(tr_main(d.select_text), this);
        a->setObjectName(QStringLiteral("actionSelect") + QString::fromLatin1(d.select_name));
        a->setShortcut(QKeySequence(QString::fromLatin1(d.select_shortcut)));
        a->setShortcutContext(Qt::WindowShortcut);
        const u32 type = d.type;
        connect(a, &QAction::triggered, cameraPanel, [this, type] { cameraPanel->selectProperty(type); });
        selectActions.push_back(a);
    }
    connect(ui->actionRunScript, &QAction::triggered, scriptPanel, &ScriptControls::runScript);
    connect(ui->actionNewDisplay, &QAction::triggered, this, &MainWindow::handleNewDisplay);
    connect(ui->actionCheckUpdate, &QAction::triggered, this, &MainWindow::checkUpdate);
    connect(ui->actionLoadScript, &QAction::triggered, this, &MainWindow::handleLoadScript);
    connect(ui->actionExitFullScreen, &QAction::triggered, this, &MainWindow::exitFullScreen);
    connect(ui->actionDocumentation, &QAction::triggered, this, &MainWindow::launchDocumentation);
    connect(ui->actionMinimiseToSystemTray, &QAction::triggered, this, &MainWindow::minimiseToTray);
    connect(ui->actionSubmitFeedback, &QAction::triggered, this, &MainWindow::submitFeedback);
    connect(ui->actionSaveLayout, &QAction::triggered, this, &MainWindow::saveLayout);
    connect(ui->actionDeleteLayout, &QAction::triggered, this, &MainWindow::deleteLayout);
    connect(ui->actionQRCodeGenerator, &QAction::triggered, this, &MainWindow::downloadQRCodeGenerator);
    if (app) {
        Actions& actions = app->actions();
        connect(ui->actionTakePhoto, &QAction::triggered, &actions, &Actions::cameraShoot);
        connect(ui->actionAutofocus, &QAction::triggered, &actions, &Actions::cameraAutofocus);
        connect(ui->actionBrowse, &QAction::triggered, &actions, &Actions::photoBrowse);
        connect(ui->actionMultiShot, &QAction::triggered, &actions, &Actions::cameraMultiShoot);
        connect(ui->actionLocateLog, &QAction::triggered, app, &GUIApplication::locateLog);
        connect(app, &GUIApplication::filenameValidationFailed, this, &MainWindow::handleFilenameValidationFailed);
    }

    ui->actionFullScreen->setVisible(false);
    ui->actionNewDisplay->setVisible(false);
    if (string_is_empty(appconstants_get().feedback_url)) ui->actionSubmitFeedback->setVisible(false);

    // Shortcuts that work anywhere in the window, from actions in no menu.
    addActions(selectActions);
    for (QAction* a :
         {ui->actionTakePhoto, ui->actionMultiShot, ui->actionAutofocus, ui->actionRunScript, ui->actionExitFullScreen})
        addAction(a);

    layoutMenu = new QMenu(tr_main("Switch Workspace"), this);
    layoutMenu->setObjectName(QStringLiteral("menuSwitchWorkspace"));
    ui->menuLayout->addSeparator();
    layoutMenuAction = ui->menuLayout->addMenu(layoutMenu);
}

void MainWindow::buildScriptsMenu() {
    directory_scope_t resources;
    directory_set_known(resources, DIRECTORYTYPE_AppResource);
    string_scope_t folder;
    string_format(folder.s, "%s/scripts", string_cstr(directory_path(resources)));
    std::vector<mainwindowscript_t> scripts;
    if (!mainwindow_list_scripts(folder.s, scripts)) return;
    for (const mainwindowscript_t& s : scripts) {
        QAction* entry = new QAction(s.text, this);
        entry->setData(s.path);
        connect(entry, &QAction::triggered, this, &MainWindow::handleLoadScript);
        ui->menuScripts->insertAction(ui->actionLoadScript, entry);
    }
    ui->menuScripts->insertSeparator(ui->actionLoadScript);
}

// Seldom opened, the dialogs are made when first asked for, not with the
// window.
OptionsDialog* MainWindow::optionsDialog() {
    if (!options) {
        options = new OptionsDialog(deps, this);
        options->hide();
    }
    return options;
}

AboutDialog* MainWindow::aboutDialog() {
    if (!about) {
        about = new AboutDialog(this);
        about->hide();
    }
    return about;
}

QMainWindow* MainWindow::hostOf(QDockWidget* dock) const {
    return centre_docks().contains(dock->objectName()) ? centre : const_cast<MainWindow*>(this);
}

void MainWindow::buildDefaultArrangement() {
    auto place = [this](Qt::DockWidgetArea area, const QString& first, const QStringList& tabs) {
        QDockWidget* base = findDock(first);
        QMainWindow* host = hostOf(base);
        host->addDockWidget(area, base);
        for (const QString& t : tabs) host->tabifyDockWidget(base, findDock(t));
    };
    place(Qt::TopDockWidgetArea, QStringLiteral("Preview"), {"Capture", "Photos", "Cameras", "Barcodes", "Backup"});
    place(Qt::LeftDockWidgetArea, QStringLiteral("Camera Controls"), {});
    place(Qt::BottomDockWidgetArea, QStringLiteral("Filmstrip"), {"Log"});
    place(Qt::RightDockWidgetArea, QStringLiteral("Presets"),
          {"Session", "Trigger Controls", "Script Controls", "Recent Photos", "Loupe 1", "Loupe 2", "Live View 1",
           "Live View 2", "Live View 3", "Live View 4"});

    const QStringList open = {"Preview",         "Photos",    "Cameras", "Backup",
                              "Camera Controls", "Filmstrip", "Loupe 1", "Live View 1"};
    for (QDockWidget* d : docks) d->setVisible(open.contains(d->objectName()));
    for (const char* front : {"Preview", "Camera Controls", "Loupe 1"}) findDock(QString::fromLatin1(front))->raise();
    updateDockTitleBars();
}

QByteArray MainWindow::saveDockState() const {
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream << kDockStateMark << kDockStateVersion << saveState(0) << centre->saveState(0);
    return out;
}

void MainWindow::restoreDockState(const QByteArray& state) {
    QDataStream stream(state);
    quint32 mark = 0, version = 0;
    stream >> mark >> version;
    if (mark == kDockStateMark && version == kDockStateVersion) {
        QByteArray own, central;
        stream >> own >> central;
        if (stream.status() != QDataStream::Ok) return;
        restoreState(own, 0);
        centre->restoreState(central, 0);
    } else {
        // One window's state for all docks: each window takes its own docks
        // from it and leaves the others' places empty. A state that names
        // none of a window's docks would only scatter them.
        if (names_dock(state, false)) restoreState(state, 0);
        if (names_dock(state, true)) centre->restoreState(state, 0);
    }
    updateDockTitleBars();
}

void MainWindow::updateDockTitleBars() {
    if (updatingTitleBars) return;
    updatingTitleBars = true;
    for (QDockWidget* d : docks) {
        bool tabbed = false;
        if (!d->isHidden() && !d->isFloating())
            for (QDockWidget* other : hostOf(d)->tabifiedDockWidgets(d))
                tabbed = tabbed || (!other->isHidden() && !other->isFloating());
        QWidget* bar = d->titleBarWidget();
        if (tabbed && !bar) {
            d->setTitleBarWidget(make_tabbed_title_bar(d));
        } else if (!tabbed && bar) {
            d->setTitleBarWidget(nullptr);
            bar->deleteLater();
        }
    }
    updatingTitleBars = false;
}

void MainWindow::openSavedState() {
    string_scope_t name;
    string_format(name.s, "%s/%s_uistate.ini", string_cstr(directory_path(context_data_dir())),
                  string_cstr(appconstants_get().product_lname));
    settingsFile = qstring_from_string(name.s);

    QSettings settings(settingsFile, QSettings::IniFormat);
    const int count = settings.beginReadArray(QString::fromLatin1(kKeyWorkspaces));
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        const QString workspace = settings.value(QStringLiteral("Name")).toString();
        if (!workspace.isEmpty()) workspaces.insert(workspace, settings.value(QStringLiteral("State")).toByteArray());
    }
    settings.endArray();
    // "Default" is always this run's built-in arrangement.
    workspaces.insert(QString::fromLatin1(kDefaultWorkspace), saveDockState());
    // A first start is "Default" as a reset restores it, sizes and all.

    // A missing key or foreign bytes restore nothing and change nothing.
    restoreGeometry(settings.value(QString::fromLatin1(kKeyGeometry)).toByteArray());
    restoreDockState(settings.value(QString::fromLatin1(kKeyState)).toByteArray());
    restoreDockState(settings.value(QString::fromLatin1(kKeyDockingState)).toByteArray());
    updateLayoutMenu();
}

void MainWindow::writeSavedState() {
    QSettings settings(settingsFile, QSettings::IniFormat);
    const QByteArray state = saveDockState();
    settings.setValue(QString::fromLatin1(kKeyGeometry), saveGeometry());
    settings.setValue(QString::fromLatin1(kKeyState), state);
    settings.setValue(QString::fromLatin1(kKeyDockingState), state);
    settings.remove(QString::fromLatin1(kKeyWorkspaces));
    settings.beginWriteArray(QString::fromLatin1(kKeyWorkspaces), int(workspaces.size()));
    int i = 0;
    for (auto it = workspaces.cbegin(); it != workspaces.cend(); ++it, ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("Name"), it.key());
        settings.setValue(QStringLiteral("State"), it.value());
    }
    settings.endArray();
    settings.sync();
    const QByteArray path = settingsFile.toUtf8();
    if (settings.status() == QSettings::NoError)
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "window state saved to: %s", path.constData());
    else
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "unable to save the window state to: %s", path.constData());
}

void MainWindow::openWorkspace(const QString& name) {
    const auto it = workspaces.constFind(name);
    if (it != workspaces.cend()) restoreDockState(it.value());
}

QStringList MainWindow::userWorkspaceNames() const {
    QStringList names = workspaces.keys();
    names.removeAll(QString::fromLatin1(kDefaultWorkspace));
    return names;
}

void MainWindow::updateLayoutMenu() {
    layoutMenu->clear();
    // The entry's data names the workspace; its text is for showing.
    auto add = [this](const QString& name) {
        QAction* entry = layoutMenu->addAction(menu_text(name));
        entry->setData(name);
        connect(entry, &QAction::triggered, this, &MainWindow::switchLayout);
    };
    add(QString::fromLatin1(kDefaultWorkspace));
    layoutMenu->addSeparator();
    const QStringList names = userWorkspaceNames();
    for (const QString& n : names) add(n);
    layoutMenuAction->setEnabled(!names.isEmpty());
    ui->actionDeleteLayout->setEnabled(!names.isEmpty());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    GUIApplication* app = deps.app;
    (void)app;
    bool minimised = args_minimised();
    minimised = minimised || deps.options.startMinimised;
    // The minimised mode lives in the tray; without one the window was
    // shown, and closing it is closing the program.
    if (minimised && QSystemTrayIcon::isSystemTrayAvailable()) {
        // Hidden, the window no longer holds up a quit (Exit from the tray).
        event->ignore();
        hide();
        return;
    }
    event->accept();
    if (isClosing) return;
    isClosing = true;
    writeSavedState();
    Q_EMIT closeDialogs();
    QCoreApplication::quit();
    isClosing = false;
}

// The first show paints the window's frame and panels before the GPU panels
// come: a panel's window brings the OpenGL driver, its context and the font
// atlas, which take longer than the rest of the window and would leave it
// black until they are done. The panels' containers are hidden, keeping
// their place in the layout, and shown once the window's native windows
// have had their first expose, which paints them. A native window that
// gets none (covered) lets the panels come a second after the first.
constexpr int kHeldPanesFallbackMs = 1000;

void MainWindow::holdGpuPanes() {
    for (QWidget* w : findChildren<QWidget*>()) {
        if (!w->inherits("QWindowContainer") || w->isHidden()) continue;
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
        w->hide();
        heldPanels.emplace_back(w);
    }
}

void MainWindow::showHeldGpuPanes() {
    for (const QPointer<QWindow>& w : awaitedWindows)
        if (w) w->removeEventFilter(this);
    awaitedWindows.clear();
    std::vector<QPointer<QWidget>> panels;
    panels.swap(heldPanels);
    for (const QPointer<QWidget>& w : panels)
        if (w) w->show();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && awaitingFirstPaint && watched == windowHandle() &&
        windowHandle()->isExposed()) {
        // Runs once this expose has been painted.
        awaitingFirstPaint = false;
        QTimer::singleShot(0, this, &MainWindow::makeNextPendingPanel);
    }
    if (event->type() == QEvent::Expose && !heldPanels.empty()) {
        bool all = true;
        for (const QPointer<QWindow>& w : awaitedWindows) {
            if (w == watched && !w->isExposed()) return QMainWindow::eventFilter(watched, event);
            all = all && (!w || w == watched || w->isExposed());
        }
        if (watched == windowHandle()) QTimer::singleShot(kHeldPanesFallbackMs, this, &MainWindow::showHeldGpuPanes);
        // Runs once this expose has been painted.
        if (all) QTimer::singleShot(0, this, &MainWindow::showHeldGpuPanes);
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::show() {
    macos_show_dock_icon();
    const bool first = !wasShown;
    wasShown = true;
    if (first) {
        // The docks the arrangement opens get their panels before the first
        // layout.
        makeOpenPendingPanels();
        holdGpuPanes();
    }
    QMainWindow::show();
    if (first && windowHandle()) {
        awaitingFirstPaint = true;
        windowHandle()->installEventFilter(this);
        if (windowHandle()->isExposed()) {
            awaitingFirstPaint = false;
            QTimer::singleShot(0, this, &MainWindow::makeNextPendingPanel);
        }
    }
    if (first && !heldPanels.empty()) {
        QList<QWidget*> widgets = findChildren<QWidget*>();
        widgets.prepend(this);
        for (QWidget* w : widgets)
            if (w->isVisible() && w->windowHandle() && (w == this || !w->isWindow()))
                awaitedWindows.emplace_back(w->windowHandle());
        bool exposed = true;
        for (const QPointer<QWindow>& w : awaitedWindows) {
            w->installEventFilter(this);
            exposed = exposed && w->isExposed();
        }
        if (exposed) QTimer::singleShot(0, this, &MainWindow::showHeldGpuPanes);
    }
    if (isFullScreen() || isMinimized()) showNormal();
    QScreen* screen = windowHandle() ? windowHandle()->screen() : nullptr;
    if (screen && frameGeometry().height() > screen->availableGeometry().height()) handleResetLayout();
}

void MainWindow::hide() {
    macos_hide_dock_icon();
    // A window that starts hidden (in the tray) makes its remaining panels
    // from the event loop: they follow the program from the start.
    if (!wasShown && !pendingPanels.empty()) QTimer::singleShot(0, this, &MainWindow::makeNextPendingPanel);
    QMainWindow::hide();
}

void MainWindow::minimiseToTray() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
        return;
    }
    // Hidden without a tray, the window could not be brought back: it goes
    // to the task bar instead.
    if (!trayMissingLogged) {
        trayMissingLogged = true;
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "no system tray available: minimising the main window");
    }
    showMinimized();
}

void MainWindow::handleViewPhoto(gridphoto_t* photo) {
    if (!preview || !photo || !photo->info.is_image) return;
    preview->handlePhotoSaved(photo);
    if (QDockWidget* d = findDock(QStringLiteral("Preview"))) d->raise();
}

void MainWindow::handleResetLayout() {
    options_clear_scene_layouts(deps.options);
    // The arrangement is reset, not the window: a maximised or full-screen
    // window stays so and the arrangement fills it. Any other is sized
    // first, as at a first start, so that the arrangement's sizes apply to
    // the same window size.
    if (!isMaximized() && !isFullScreen()) {
        showNormal();
        adjustSize();
        resize(minimumSizeHint());
    }
    openWorkspace(QString::fromLatin1(kDefaultWorkspace));
}

void MainWindow::handleNewDisplay() {
    DisplayDialog* dialog = new DisplayDialog(deps, nullptr);
    connect(ui->actionResetLayout, &QAction::triggered, dialog, &DisplayDialog::handleResetLayout);
    connect(this, &MainWindow::closeDialogs, dialog, &QWidget::close);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void MainWindow::exitFullScreen() {
    if (!isFullScreen()) return;
    fullScreenNoteTimer->stop();
    fullScreenNote->hide();
    if (wasMaximisedFlag)
        showMaximized();
    else
        showNormal();
}

void MainWindow::toggleFullScreen() {
    if (isFullScreen()) {
        exitFullScreen();
        return;
    }
    wasMaximisedFlag = isMaximized();
    showFullScreen();
    if (GUIApplication* app = deps.app) Q_EMIT app->statusMessage("Press ESC to exit full screen");
    showNote(tr_main("Press ESC to exit full screen"));
}

// The window has no status line: the message shows over the display for a
// few seconds.
void MainWindow::showNote(const QString& text) {
    noteCamera.clear();
    fullScreenNote->setText(text);
    fullScreenNote->adjustSize();
    placeFullScreenMessage();
    fullScreenNote->show();
    fullScreenNote->raise();
    fullScreenNoteTimer->start(kFullScreenMessageMs);
}

// A shot the camera refused or that failed (the camera stayed busy) is
// counted in the camera's record: the rise shows, naming the camera. The
// first count seen of a camera is where it starts from; failures of the same
// camera while the message shows add up in it.
void MainWindow::handleCameraUpdated(gridcamera_t* camera) {
    if (!camera) return;
    const QString key = qstring_from_string(camera->camera.key);
    const u32 failed = camera->camera.num_photos_failed;
    const auto seen = failedShots.find(key);
    if (seen == failedShots.end()) {
        failedShots.insert(key, failed);
        return;
    }
    const u32 before = seen.value();
    seen.value() = failed;
    if (failed <= before) return;
    const bool adding = fullScreenNoteTimer->isActive() && noteCamera == key;
    const u32 failures = (adding ? noteFailures : 0) + (failed - before);
    const string_t& name = camerametadata_name(camerametadatarecord_get(camera->camera.metadata));
    const QString shown = qstring_from_string(string_not_empty(name) ? name : camera->camera.key);
    showNote(failures == 1 ? tr_main("A shot failed on camera \"%1\"").arg(shown)
                           : tr_main("%1 shots failed on camera \"%2\"").arg(QString::number(failures), shown));
    noteCamera = key;
    noteFailures = failures;
}

void MainWindow::placeFullScreenMessage() {
    if (!fullScreenNote) return;
    const QSize size = fullScreenNote->sizeHint();
    fullScreenNote->resize(size);
    fullScreenNote->move((width() - size.width()) / 2, height() / 8);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    placeFullScreenMessage();
}

void MainWindow::checkUpdate() {
    appscope_t scope;
    updater_check_now(*appcontext_updater(scope.handle));
}

void MainWindow::handleLoadScript() {
    QAction* action = qobject_cast<QAction*>(sender());
    const QVariant data = action ? action->data() : QVariant();
    if (data.isValid()) {
        string_scope_t path;
        string_from_qstring(path.s, data.toString());
        scriptPanel->loadScript(path.s);
    } else {
        scriptPanel->promptForScript();
    }
    if (QDockWidget* d = findDock(QStringLiteral("Script Controls"))) {
        d->show();
        d->raise();
    }
}

void MainWindow::launchDocumentation() { app_open_url(appconstants_get().docs_url); }

void MainWindow::submitFeedback() { app_open_url(appconstants_get().feedback_url); }

void MainWindow::downloadQRCodeGenerator() { app_open_url(appconstants_get().qrcode_url); }

void MainWindow::handleFilenameValidationFailed(gridphoto_t* photo) {
    if (!photo) return;
    QMessageBox* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(tr_main("%1 Warning").arg(product_title()));
    box->setText(tr_main("The photo did not pass filename validation:\n%1").arg(qstring_from_string(photo->info.name)));
    box->setStandardButtons(QMessageBox::Ok);
    box->setIcon(QMessageBox::Warning);
    box->exec();
}

void MainWindow::saveLayout() {
    // "Default" is the built-in arrangement, which Reset Workspace brings
    // back: a name the user cannot take.
    const QString reserved = QString::fromLatin1(kDefaultWorkspace);
    QString name;
    for (;;) {
        bool ok = false;
        name = QInputDialog::getText(this, tr_main("Save Workspace"), tr_main("Specify name for new workspace:"),
                                     QLineEdit::Normal, name, &ok);
        if (!ok || name.isEmpty()) return;
        if (name != reserved) break;
        QMessageBox box(
            QMessageBox::Information, tr_main("Save Workspace"),
            tr_main("The name \"%1\" is kept for the built-in arrangement. Please choose another name.").arg(reserved),
            QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    workspaces.insert(name, saveDockState());
    updateLayoutMenu();
}

void MainWindow::deleteLayout() {
    bool ok = false;
    const QString name = QInputDialog::getItem(
        this, tr_main("Delete Workspace"), tr_main("Select workspace to delete:"), userWorkspaceNames(), 0, false, &ok);
    if (!ok || name.isEmpty() || name == QString::fromLatin1(kDefaultWorkspace)) return;
    workspaces.remove(name);
    updateLayoutMenu();
}

void MainWindow::switchLayout() {
    if (QAction* action = qobject_cast<QAction*>(sender())) openWorkspace(action->data().toString());
}

}  // namespace zw
