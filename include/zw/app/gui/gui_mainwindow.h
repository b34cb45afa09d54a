// The main window for now: a plain window with the File, Cameras and Help
// menus, a line of counts and the four record tables (cameras, photos, nodes,
// barcodes) in tabs; the full window with its docks replaces it.
#pragma once

#include <QMainWindow>

#include "zw/grid/grid.h"

class QAction;
class QLabel;
class QTabWidget;
class QTableView;

namespace zw {

class AboutDialog;
class Actions;
class AddPresetDialog;
class BarcodeMenu;
class CameraMenu;
class FilteredBarcodeModel;
class FilteredCameraModel;
class FilteredNodeModel;
class FilteredPhotoModel;
class OptionsDialog;
class PhotoMenu;

// Asks for a folder of photos (the dialog's parent is `parent`) and points
// one simulated camera at it; cancelling changes nothing. The working
// directory is kept.
void gui_add_debug_camera(QWidget* parent);

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    QAction* actionAbout() const { return aboutAction; }
    AboutDialog* aboutDialog() const { return about; }
    QAction* actionOptions() const { return optionsAction; }
    OptionsDialog* optionsDialog() const { return options; }
    QLabel* countsLabel() const { return counts; }
    QTabWidget* tables() const { return tabs; }
    QTableView* cameraTable() const { return cameraView; }
    QTableView* photoTable() const { return photoView; }
    QTableView* nodeTable() const { return nodeView; }
    QTableView* barcodeTable() const { return barcodeView; }
    CameraMenu* cameraMenu() const { return cameraPopup; }
    PhotoMenu* photoMenu() const { return photoPopup; }
    BarcodeMenu* barcodeMenu() const { return barcodePopup; }

Q_SIGNALS:
    void closeDialogs();

public Q_SLOTS:
    void show();
    void hide();
    void handleViewPhoto(zw::gridphoto_t* photo);
    void refreshCounts();
    // Opens one more display window; each lives until it is closed or the
    // window emits closeDialogs.
    void handleNewDisplay();

private:
    QAction* aboutAction;
    AboutDialog* about;
    QAction* optionsAction;
    OptionsDialog* options;
    AddPresetDialog* addPreset;
    QLabel* counts;
    QTabWidget* tabs;
    // The photo and barcode menus act on selections of their own tables,
    // apart from the application's.
    Actions* photoActions;
    Actions* barcodeActions;
    FilteredCameraModel* cameraProxy;
    FilteredPhotoModel* photoProxy;
    FilteredNodeModel* nodeProxy;
    FilteredBarcodeModel* barcodeProxy;
    QTableView* cameraView;
    QTableView* photoView;
    QTableView* nodeView;
    QTableView* barcodeView;
    CameraMenu* cameraPopup;
    PhotoMenu* photoPopup;
    BarcodeMenu* barcodePopup;
};

}  // namespace zw
