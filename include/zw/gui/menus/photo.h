// The context menus of photos and barcodes. Each drives the command object it
// was built with: before each showing it puts its host's selection there and
// enables the entries that fit the selection's current photo or barcode.
#pragma once

#include <QItemSelection>
#include <QMenu>
#include <QPoint>

#include "zw/gui/metatypes.h"

class QAction;

namespace zw {

class Actions;

// The mode a menu holds when it has applied no selection: one past All.
constexpr u32 RECORDMENU_NO_MODE = 4;
constexpr int PHOTOMENU_ITEMS = 14;
constexpr int BARCODEMENU_ITEMS = 4;

class PhotoMenu : public QMenu {
    Q_OBJECT

public:
    // actions is not owned and must outlive the menu.
    PhotoMenu(Actions* actions, QWidget* parent);
    ~PhotoMenu() override;

    // Selects the photo alone and pops the menu up at pos (global screen
    // coordinates) with no entry active.
    void popupForPhoto(gridphoto_t* photo, const QPoint& pos);

public Q_SLOTS:
    void setPhoto(zw::gridphoto_t* photo);
    void setPhotoSelection(const QItemSelection& selected, const QItemSelection& deselected);
    void popupFromTable(const QPoint& pos);

protected Q_SLOTS:
    void updateForSelection();

private:
    Actions* commands;  // named apart from QWidget::actions()
    gridphoto_t* lastPhoto;
    photolocation_t lastLocation;
    u32 lastMode;
    photobackupstatus_t lastBackupStatus;
    bool lastSaved;
    bool lastImage;
    bool lastHidden;
    // In menu order: Download, Transfer, Reshoot with same name, View,
    // Rename, Recompute name, Scan for barcode, Hide, Unhide, Delete,
    // Delete and Rollback, Backup, Open in editor, Browse to folder.
    QAction* items[PHOTOMENU_ITEMS];
};

class BarcodeMenu : public QMenu {
    Q_OBJECT

public:
    // actions is not owned and must outlive the menu.
    BarcodeMenu(Actions* actions, QWidget* parent);
    ~BarcodeMenu() override;

    // Selects the barcode alone and pops the menu up at pos (global screen
    // coordinates) with no entry active.
    void popupForBarcode(gridbarcode_t* barcode, const QPoint& pos);

public Q_SLOTS:
    void setBarcode(zw::gridbarcode_t* barcode);
    void setBarcodeSelection(const QItemSelection& selected, const QItemSelection& deselected);
    void popupFromTable(const QPoint& pos);

protected Q_SLOTS:
    void updateForSelection();

private:
    Actions* commands;  // named apart from QWidget::actions()
    gridbarcode_t* lastBarcode;
    u32 lastMode;
    bool lastHidden;
    bool lastViewable;
    // In menu order: Activate, View photo, Hide, Unhide.
    QAction* items[BARCODEMENU_ITEMS];
};

}  // namespace zw
