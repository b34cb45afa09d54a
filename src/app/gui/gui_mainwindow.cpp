// The main window for now: the title, the icon, three menus and one line of
// counts.
#include "zw/app/gui/gui_mainwindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>

#include "zw/app/appconstants.h"
#include "zw/app/appcontext.h"
#include "zw/app/gui/dialog_about.h"
#include "zw/app/gui/dialog_addpreset.h"
#include "zw/app/gui/gui_application.h"
#include "zw/app/platform.h"

namespace zw {

MainWindow::MainWindow() : aboutAction(nullptr), about(nullptr), addPreset(nullptr), counts(nullptr) {
    const appconstants_t& constants = appconstants_get();
    setWindowTitle(QString::fromUtf8(string_cstr(constants.product_name)));
    setWindowIcon(QIcon(QString::fromUtf8(string_cstr(constants.icon_path))));

    GUIApplication* app = gui_application();
    Actions& actions = app->actions();

    about = new AboutDialog(this);
    about->hide();
    addPreset = new AddPresetDialog(this);
    addPreset->hide();

    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    connect(file->addAction(QStringLiteral("Browse Photos")), &QAction::triggered, &actions, &Actions::photoBrowse);
    connect(file->addAction(QStringLiteral("Locate Log File")), &QAction::triggered, app, &GUIApplication::locateLog);
    file->addSeparator();
    connect(file->addAction(QStringLiteral("Exit")), &QAction::triggered, app, &QCoreApplication::quit);

    QMenu* cameras = menuBar()->addMenu(QStringLiteral("Cameras"));
    connect(cameras->addAction(QStringLiteral("Detect Cameras")), &QAction::triggered, &actions,
            &Actions::detectCameras);
    connect(cameras->addAction(QStringLiteral("Shoot All")), &QAction::triggered, &actions,
            &Actions::cameraMultiShoot);
    connect(cameras->addAction(QStringLiteral("Add Camera Preset...")), &QAction::triggered, addPreset,
            &AddPresetDialog::execForSelectedCamera);

    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    aboutAction = help->addAction(QStringLiteral("About"));
    aboutAction->setObjectName(QStringLiteral("actionAbout"));
    connect(aboutAction, &QAction::triggered, about, &QDialog::show);

    counts = new QLabel(this);
    counts->setObjectName(QStringLiteral("labelCounts"));
    counts->setTextFormat(Qt::PlainText);
    counts->setAlignment(Qt::AlignCenter);
    setCentralWidget(counts);
    statusBar();
    connect(app, &GUIApplication::camerasChanged, this, &MainWindow::refreshCounts);
    connect(app, &GUIApplication::photoAdded, this, &MainWindow::refreshCounts);
    refreshCounts();
}

MainWindow::~MainWindow() {}

void MainWindow::show() {
    macos_show_dock_icon();
    QMainWindow::show();
    if (isFullScreen() || isMinimized()) showNormal();
}

void MainWindow::hide() {
    macos_hide_dock_icon();
    QMainWindow::hide();
}

void MainWindow::handleViewPhoto(gridphoto_t* photo) {
    if (!photo) return;
    statusBar()->showMessage(QString::fromUtf8(filename_cstr(photo->info.file)));
}

void MainWindow::refreshCounts() {
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    grid_t& grid = *appcontext_grid(handle);
    const gridstats_t& stats = *grid_stats(grid);
    counts->setText(QStringLiteral("Cameras: %1 connected, %2 present \u00b7 Photos: %3")
                        .arg(stats.cameras_connected)
                        .arg(stats.cameras_present)
                        .arg(array_size(grid_photos(grid))));
    appcontext_release(handle);
}

}  // namespace zw
