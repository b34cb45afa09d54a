// The photo and barcode context menus.
#include "zw/app/gui/menu_photo.h"

#include "zw/app/gui/gui_actions.h"

namespace zw {

// Sets up two context menus, one for photos and one for barcodes, each with no record remembered,
// the mode at RECORDMENU_NO_MODE and an empty set of items. Their popup, selection and refresh
// methods have empty bodies, so neither menu leaves this starting state through them.
PhotoMenu::PhotoMenu(Actions* a, QWidget* parent)
    : QMenu(parent),
      actions(a),
      lastPhoto(nullptr),
      lastLocation(PHOTOLOCATION_Camera),
      lastMode(RECORDMENU_NO_MODE),
      lastBackupStatus(PHOTOBACKUPSTATUS_None),
      lastSaved(false),
      lastImage(true),
      lastHidden(false),
      items{} {}

PhotoMenu::~PhotoMenu() = default;

void PhotoMenu::popupForPhoto(gridphoto_t*, const QPoint&) {}
void PhotoMenu::setPhoto(gridphoto_t*) {}
void PhotoMenu::setPhotoSelection(const QItemSelection&, const QItemSelection&) {}
void PhotoMenu::popupFromTable(const QPoint&) {}
void PhotoMenu::updateForSelection() {}

// The value-initialised items start zeroed, and lastBarcode is null, meaning no barcode has been
// taken up.
BarcodeMenu::BarcodeMenu(Actions* a, QWidget* parent)
    : QMenu(parent), actions(a), lastBarcode(nullptr), lastMode(RECORDMENU_NO_MODE), lastHidden(false),
      lastViewable(false), items{} {}

BarcodeMenu::~BarcodeMenu() = default;

// Returns at once, without opening a menu or reading the pointer.
void BarcodeMenu::popupForBarcode(gridbarcode_t*, const QPoint&) {}
void BarcodeMenu::setBarcode(gridbarcode_t*) {}
void BarcodeMenu::setBarcodeSelection(const QItemSelection&, const QItemSelection&) {}
void BarcodeMenu::popupFromTable(const QPoint&) {}
void BarcodeMenu::updateForSelection() {}

}  // namespace zw
