// The main window for now: the title, the icon, three menus, one line of
// counts and the record tables.
#include "zw/app/gui/gui_mainwindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "zw/app/appconstants.h"
#include "zw/app/appcontext.h"
#include "zw/app/gui/dialog_about.h"
#include "zw/app/gui/dialog_addpreset.h"
#include "zw/app/gui/dialog_display.h"
#include "zw/app/gui/dialog_options.h"
#include "zw/app/gui/gui_application.h"
#include "zw/app/gui/menu_camera.h"
#include "zw/app/gui/menu_photo.h"
#include "zw/app/gui/model_filter.h"
#include "zw/app/platform.h"
#include "zw/core/config.h"
#include "zw/core/filesys.h"

namespace zw {

namespace {

// A record table: sortable, whole rows selected, several at once, with a
// context menu asked for by the table.
QTableView* new_table(QAbstractItemModel* model, const char* name, QWidget* parent) {
    QTableView* view = new QTableView(parent);
    view->setObjectName(QString::fromLatin1(name));
    // Setting the model also creates the selection model that connect_menu listens to. Giving the
    // view another model later would replace it and cut the menu off from selection changes.
    view->setModel(model);
    // Turning sorting on sorts at once by the header's current column, so it comes after the model
    // is set.
    view->setSortingEnabled(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // With this policy the view emits customContextMenuRequested, the signal connect_menu passes
    // to the popup, instead of handling the request itself.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    return view;
}

// A table's selection changes go to the menu's selection slot, its
// context-menu requests to the menu's popup.
template <typename Menu>
void connect_menu(QTableView* view, Menu* menu,
                  void (Menu::*selection)(const QItemSelection&, const QItemSelection&)) {
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, menu, selection);
    QObject::connect(view, &QWidget::customContextMenuRequested, menu, &Menu::popupFromTable);
}

// Sets a registered option, creating it with the default when nothing has
// bound it yet.
void set_option(const char* key, const char* default_value, const string_t& value) {
    config_t cfg;
    config_init(cfg);
    string_scope_t name(key);
    string_scope_t fallback(default_value);
    // The value is written only when the binding succeeds; otherwise the option is left alone and
    // the caller is not told.
    if (config_bind(cfg, name.s, fallback.s)) config_set_value(cfg, value);
    config_term(cfg);
}

}  // namespace

void gui_add_debug_camera(QWidget* parent) {
    // Recorded before the dialog opens, since this is the directory to go back to afterwards.
    directory_scope_t current;
    directory_set_known(current, DIRECTORYTYPE_Current);
    directory_scope_t home;
    directory_set_known(home, DIRECTORYTYPE_Home);
    const QString chosen = QFileDialog::getExistingDirectory(
        parent, QCoreApplication::translate("MainWindow", "Select the folder to get simulated photos"),
        qstring_from_directory(home), QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns an empty string, and then both options keep their values.
    if (!chosen.isEmpty()) {
        // The simulated camera transport picks these up at its next detection.
        string_scope_t path;
        string_from_qstring(path.s, chosen);
        // Sets the count to 1 and does not add to it, so choosing a second folder replaces the
        // first and still gives one simulated camera.
        set_option("zwcamera.num_test_devices", "0", string_scope_t("1").s);
        set_option("zwcamera.test_photo_path", "", path.s);
    }
    // The dialog may have moved the working directory.
    if (directory_not_empty(current)) filesys_set_current(directory_path(current));
}

MainWindow::MainWindow()
    : aboutAction(nullptr),
      about(nullptr),
      optionsAction(nullptr),
      options(nullptr),
      addPreset(nullptr),
      counts(nullptr),
      tabs(nullptr),
      photoActions(nullptr),
      barcodeActions(nullptr),
      cameraProxy(nullptr),
      photoProxy(nullptr),
      nodeProxy(nullptr),
      barcodeProxy(nullptr),
      cameraView(nullptr),
      photoView(nullptr),
      nodeView(nullptr),
      barcodeView(nullptr),
      cameraPopup(nullptr),
      photoPopup(nullptr),
      barcodePopup(nullptr) {
    const appconstants_t& constants = appconstants_get();
    setWindowTitle(QString::fromUtf8(string_cstr(constants.product_name)));
    setWindowIcon(QIcon(QString::fromUtf8(string_cstr(constants.icon_path))));

    // The application object must be registered with the application logic before a main window is
    // built, because gui_application asserts that it finds one.
    GUIApplication* app = gui_application();
    Actions& actions = app->actions();

    // The three dialogs are made once and only shown and hidden later, so their widgets keep their
    // state between openings. As children of the window they are deleted with it.
    about = new AboutDialog(this);
    about->hide();
    addPreset = new AddPresetDialog(this);
    addPreset->hide();
    options = new OptionsDialog(this);
    options->hide();

    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    connect(file->addAction(QStringLiteral("Browse Photos")), &QAction::triggered, &actions, &Actions::photoBrowse);
    connect(file->addAction(QStringLiteral("Locate Log File")), &QAction::triggered, app, &GUIApplication::locateLog);
    file->addSeparator();
    optionsAction = file->addAction(QStringLiteral("Options"));
    optionsAction->setObjectName(QStringLiteral("actionOptions"));
    optionsAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    // QWidget::show is not virtual, so connecting to QDialog::show here would bypass
    // OptionsDialog::show.
    connect(optionsAction, &QAction::triggered, options, &OptionsDialog::show);
    file->addSeparator();
    // Quits the whole application and does not just close this window; aboutToQuit then leads to
    // GUIApplication::handleQuit.
    connect(file->addAction(QStringLiteral("Exit")), &QAction::triggered, app, &QCoreApplication::quit);

    QMenu* cameras = menuBar()->addMenu(QStringLiteral("Cameras"));
    connect(cameras->addAction(QStringLiteral("Detect Cameras")), &QAction::triggered, &actions,
            &Actions::detectCameras);
    connect(cameras->addAction(QStringLiteral("Shoot All")), &QAction::triggered, &actions,
            &Actions::cameraMultiShoot);
    connect(cameras->addAction(QStringLiteral("Add Camera Preset...")), &QAction::triggered, addPreset,
            &AddPresetDialog::execForSelectedCamera);

    QMenu* view = menuBar()->addMenu(QStringLiteral("View"));
    QAction* newDisplay = view->addAction(QStringLiteral("New Display"));
    newDisplay->setObjectName(QStringLiteral("actionNewDisplay"));
    connect(newDisplay, &QAction::triggered, this, &MainWindow::handleNewDisplay);

    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    aboutAction = help->addAction(QStringLiteral("About"));
    aboutAction->setObjectName(QStringLiteral("actionAbout"));
    connect(aboutAction, &QAction::triggered, about, &QDialog::show);

    QWidget* central = new QWidget(this);
    QVBoxLayout* layout = new QVBoxLayout(central);
    counts = new QLabel(central);
    counts->setObjectName(QStringLiteral("labelCounts"));
    // Stops QLabel from guessing whether the text is rich text.
    counts->setTextFormat(Qt::PlainText);
    counts->setAlignment(Qt::AlignCenter);
    layout->addWidget(counts);

    tabs = new QTabWidget(central);
    tabs->setObjectName(QStringLiteral("tabRecords"));
    // The stretch of 1 gives the spare height to the tables, while the counts label keeps its own.
    layout->addWidget(tabs, 1);
    setCentralWidget(central);

    // Photos and barcodes get Actions objects of their own, so choosing rows there leaves the
    // application's selections alone. The camera table uses the application's object, so its rows
    // set the selection that the rest of the GUI shares.
    photoActions = new Actions(this);
    barcodeActions = new Actions(this);

    cameraProxy = new FilteredCameraModel(this);
    cameraView = new_table(cameraProxy, "tableCameras", tabs);
    // The popup is made before connect_menu, which needs it as the receiver of both signals.
    cameraPopup = new CameraMenu(&actions, cameraView);
    connect_menu(cameraView, cameraPopup, &CameraMenu::setCameraSelection);
    tabs->addTab(cameraView, QStringLiteral("Cameras"));

    photoProxy = new FilteredPhotoModel(this);
    photoView = new_table(photoProxy, "tablePhotos", tabs);
    photoPopup = new PhotoMenu(photoActions, photoView);
    connect_menu(photoView, photoPopup, &PhotoMenu::setPhotoSelection);
    connect(photoView, &QAbstractItemView::activated, photoActions, &Actions::photoActivate);
    tabs->addTab(photoView, QStringLiteral("Photos"));

    nodeProxy = new FilteredNodeModel(this);
    nodeView = new_table(nodeProxy, "tableNodes", tabs);
    tabs->addTab(nodeView, QStringLiteral("Nodes"));

    barcodeProxy = new FilteredBarcodeModel(this);
    barcodeView = new_table(barcodeProxy, "tableBarcodes", tabs);
    barcodePopup = new BarcodeMenu(barcodeActions, barcodeView);
    connect_menu(barcodeView, barcodePopup, &BarcodeMenu::setBarcodeSelection);
    connect(barcodeView, &QAbstractItemView::activated, barcodeActions, &Actions::barcodeActivateIndex);
    tabs->addTab(barcodeView, QStringLiteral("Barcodes"));

    // The first call creates the status bar, so the layout does not shift when handleViewPhoto
    // first shows a message.
    statusBar();
    connect(app, &GUIApplication::camerasChanged, this, &MainWindow::refreshCounts);
    connect(app, &GUIApplication::photoAdded, this, &MainWindow::refreshCounts);
    // Fills the label at once; without this it would stay blank until the first camera or photo
    // signal.
    refreshCounts();
}

MainWindow::~MainWindow() {}

void MainWindow::show() {
    macos_show_dock_icon();
    QMainWindow::show();
    // QMainWindow::show keeps a full-screen or minimised state, so the window is brought back to
    // its normal size explicitly.
    if (isFullScreen() || isMinimized()) showNormal();
}

void MainWindow::hide() {
    // Counterpart of show. Neither method is virtual in QWidget, so the Dock icon follows only
    // calls made through MainWindow.
    macos_hide_dock_icon();
    QMainWindow::hide();
}

void MainWindow::handleViewPhoto(gridphoto_t* photo) {
    if (!photo) return;
    // Without a timeout the message stays until another one replaces it or it is cleared.
    statusBar()->showMessage(QString::fromUtf8(filename_cstr(photo->info.file)));
}

void MainWindow::handleNewDisplay() {
    // Having no parent, each display is a window of its own that this one does not delete; it
    // frees itself when closed. closeDialogs closes every display still open, and Qt drops the
    // connection of one already gone.
    DisplayDialog* display = new DisplayDialog(nullptr);
    display->setAttribute(Qt::WA_DeleteOnClose);
    connect(this, &MainWindow::closeDialogs, display, &QWidget::close);
    display->show();
}

void MainWindow::refreshCounts() {
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    grid_t& grid = *appcontext_grid(handle);
    // The statistics and the photo list are read through references into the grid, so the context
    // is released only after the text is built.
    const gridstats_t& stats = *grid_stats(grid);
    // The arguments fill the markers in order: 2 connected, 3 present and 40 photos read as
    // Cameras: 2 connected, 3 present · Photos: 40.
    counts->setText(QStringLiteral("Cameras: %1 connected, %2 present \u00b7 Photos: %3")
                        .arg(stats.cameras_connected)
                        .arg(stats.cameras_present)
                        .arg(array_size(grid_photos(grid))));
    appcontext_release(handle);
}

}  // namespace zw
