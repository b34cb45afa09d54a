// The camera context menu.
#include "zw/app/gui/menu_camera.h"

#include "zw/app/gui/gui_actions.h"

namespace zw {

// Sets up a QMenu for cameras with its remembered camera, status, mode and flag at start values
// and its submenu and action pointers null. The methods that take a camera, a selection or a
// position have empty bodies, as do the refresh methods, so calling them in any order leaves that
// starting state as it is.
CameraMenu::CameraMenu(Actions* a, QWidget* parent)
    : QMenu(parent),
      actions(a),
      lastCamera(nullptr),
      lastStatus(CAMERASTATUS_Absent),
      lastMode(CAMERAMENU_NO_MODE),
      lastShoot(true),
      presetsVersion{},
      presetsModel(nullptr),
      presetsProxy(nullptr),
      orientationMenu(nullptr),
      presetsMenu(nullptr),
      orientationItem(nullptr),
      presetsItem(nullptr),
      selectItem(nullptr),
      shootItem(nullptr),
      autofocusItem(nullptr),
      connectItem(nullptr),
      disconnectItem(nullptr),
      identifyItem(nullptr),
      renameItem(nullptr),
      renameNodeItem(nullptr),
      setGroupItem(nullptr),
      setTriggerIndexItem(nullptr) {}

// QMenu deletes its child objects itself, so entries parented to this menu need no delete here.
CameraMenu::~CameraMenu() = default;

void CameraMenu::popupForCamera(gridcamera_t*, const QPoint&) {}
void CameraMenu::setCamera(gridcamera_t*) {}
void CameraMenu::setCameraSelection(const QItemSelection&, const QItemSelection&) {}
void CameraMenu::popupFromTable(const QPoint&) {}
void CameraMenu::applyPreset() {}
void CameraMenu::setOrientation() {}
void CameraMenu::selectInCameraControls() {}
void CameraMenu::updateForSelection() {}
void CameraMenu::updatePresetsMenu() {}
void CameraMenu::updateOrientationMenu() {}
void CameraMenu::disableAll() {}

}  // namespace zw
