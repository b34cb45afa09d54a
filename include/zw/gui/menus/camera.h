// The context menu of cameras: the per-camera commands, the orientation and
// camera preset submenus, and a jump to the camera controls. It drives the
// command object it was built with: before each showing it puts its host's
// camera selection there and enables the entries that fit that selection.
#pragma once

#include <QItemSelection>
#include <QMenu>
#include <QPoint>

#include "zw/gui/metatypes.h"
#include "zw/core/version.h"

class QAbstractItemView;
class QAction;
class QSortFilterProxyModel;

namespace zw {

class Actions;
class CameraPresetsModel;
struct icons_t;

// What the context menus share. The rows a selection slot hands on: the
// sending selection model's whole current selection, or else one column-0
// index per distinct row of selected, in no defined order.
QModelIndexList menu_selection_rows(QObject* sender, const QItemSelection& selected);
// The item view that sent a context-menu request; null for any other sender.
QAbstractItemView* menu_sender_view(QObject* sender);
// Adds an entry with the icon of the table's entry (none when entry is -1).
QAction* menu_add_item(QMenu& menu, icons_t& icons, int entry, const char* text);

// The mode a menu holds when it has applied no selection: one past All.
constexpr u32 CAMERAMENU_NO_MODE = 5;

class CameraMenu : public QMenu {
    Q_OBJECT

public:
    // actions is not owned and must outlive the menu; appActions, the
    // application's own record, is the one "Select in Camera Controls" sets
    // (null: that entry does nothing).
    CameraMenu(Actions* actions, Actions* appActions, QWidget* parent);
    ~CameraMenu() override;

    // Selects the camera alone and pops the menu up at pos (global screen
    // coordinates) with no entry active.
    void popupForCamera(gridcamera_t* camera, const QPoint& pos);

public Q_SLOTS:
    void setCamera(zw::gridcamera_t* camera);
    void setCameraSelection(const QItemSelection& selected, const QItemSelection& deselected);
    void popupFromTable(const QPoint& pos);
    void applyPreset();
    void setOrientation();
    void selectInCameraControls();

protected Q_SLOTS:
    void updateForSelection();
    void updatePresetsMenu();
    void updateOrientationMenu();

private:
    void disableAll();

    Actions* commands;  // named apart from QWidget::actions()
    Actions* appActions;
    gridcamera_t* lastCamera;
    camerastatus_t lastStatus;
    u32 lastMode;
    bool lastShoot;
    version_t presetsVersion;
    CameraPresetsModel* presetsModel;
    QSortFilterProxyModel* presetsProxy;
    QMenu* orientationMenu;
    QMenu* presetsMenu;
    QAction* orientationItem;
    QAction* presetsItem;
    QAction* selectItem;
    QAction* shootItem;
    QAction* autofocusItem;
    QAction* connectItem;
    QAction* disconnectItem;
    QAction* identifyItem;
    QAction* renameItem;
    QAction* renameNodeItem;
    QAction* setGroupItem;
    QAction* setTriggerIndexItem;
};

}  // namespace zw
