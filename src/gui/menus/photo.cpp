// The photo and barcode context menus.
#include "zw/gui/menus/photo.h"

#include <QAbstractItemView>
#include <algorithm>
#include <iterator>

#include "zw/gui/actions.h"
#include "zw/gui/icons.h"
#include "zw/gui/menus/camera.h"
#include "zw/app/appcontext.h"

namespace zw {

namespace {

// Builds the photo and barcode context menus from tables of entries and enables each entry to suit
// the selection held by Actions. Both menus work alike: an entry point stores the selection in
// Actions, then updateForSelection reads it back, compares it with the cached state and, on a
// difference, sets the entries anew. Entries are addressed by position, so the tables, the lists
// of states and the index numbers in the update methods must keep the same order. Triggering an
// entry calls its Actions slot directly.
struct menuentry_t {
    int icon;
    const char* text;
    void (Actions::*slot)();
};

// Adds the entries in order, each calling its command on actions, all
// disabled.
template <int N>
void build_menu(QMenu& menu, Actions* actions, const menuentry_t (&entries)[N], QAction* (&items)[N]) {
    icons_t& icons = gui_icons();
    // N is deduced from both arrays, so a table and an item array of different lengths do not
    // compile together.
    for (int i = 0; i < N; ++i) {
        items[i] = menu_add_item(menu, icons, entries[i].icon, entries[i].text);
        QObject::connect(items[i], &QAction::triggered, actions, entries[i].slot);
        // Starts disabled to agree with the null last record set by the constructors, which the
        // update methods read as "already off".
        items[i]->setEnabled(false);
    }
}

template <int N>
void disable_all(QAction* (&items)[N]) {
    for (QAction* item : items) item->setEnabled(false);
}

// Positions count from 0 and are relied on elsewhere: single_photo_states lists its values in this
// order, and updateForSelection turns off 3, 4, 10, 12 and 13 for several photos. An entry
// inserted in the middle shifts all of those.
const menuentry_t PHOTO_ENTRIES[PHOTOMENU_ITEMS] = {
    {15, "Download", &Actions::photoDownload},
    {28, "Transfer", &Actions::photoTransfer},
    {9, "Reshoot with same name", &Actions::photoReshoot},
    {47, "View", &Actions::photoView},
    {45, "Rename", &Actions::photoRename},
    {43, "Recompute name", &Actions::photoRecomputeName},
    {1, "Scan for barcode", &Actions::photoScanBarcode},
    {22, "Hide", &Actions::photoHide},
    {22, "Unhide", &Actions::photoUnhide},
    {14, "Delete", &Actions::photoDelete},
    {14, "Delete and Rollback", &Actions::photoDeleteAndRollback},
    {28, "Backup", &Actions::photoBackup},
    {18, "Open in editor", &Actions::photoEdit},
    {8, "Browse to folder", &Actions::photoBrowse},
};

// BarcodeMenu::updateForSelection sets these by number, 0 for Activate to 3 for Unhide, so a new
// order must be matched there.
const menuentry_t BARCODE_ENTRIES[BARCODEMENU_ITEMS] = {
    {1, "Activate", &Actions::barcodeActivate},
    {47, "View photo", &Actions::barcodeView},
    {22, "Hide", &Actions::barcodeHide},
    {22, "Unhide", &Actions::barcodeUnhide},
};

// The photo entries' states for a single photo, in menu order.
void single_photo_states(const gridphoto_t& photo, bool (&on)[PHOTOMENU_ITEMS]) {
    // Hide and Unhide are opposites in all the cases below, so a single photo is offered exactly
    // one of them.
    const bool saved = photo.is_saved;
    const bool image = photo.info.is_image;
    const bool hidden = photo.info.is_hidden;
    const photobackupstatus_t backup = photo.info.backup_status;
    switch (photo.info.location) {
    // Commands that need the file on disk, such as View, Backup and Open in editor, are off here,
    // while Download is on. Reshoot depends on the photo being an image.
    case PHOTOLOCATION_Camera: {
        // Delete is offered for a photo still on the card, as Delete and
        // Rollback is.
        const bool states[] = {true,    false,  image, false, true,  true,  false,
                               !hidden, hidden, true,  true,  false, false, false};
        // The length of states comes from its initialiser, and the caller's array starts without
        // values, so each list must hold exactly PHOTOMENU_ITEMS of them.
        std::copy(std::begin(states), std::end(states), on);
        break;
    }
    // A saved, visible image whose backup failed gets everything but Download, Transfer and
    // Unhide. If it is not yet saved, Transfer comes on and View, Scan for barcode, Open in editor
    // and Browse to folder go off.
    case PHOTOLOCATION_LocalDisk: {
        const bool viewable = saved && image;
        // Not backed up: never queued (status not set), none or failed.
        const bool backup_wanted = backup == PHOTOBACKUPSTATUS_None || backup == PHOTOBACKUPSTATUS_Failed ||
                                   backup == PHOTOBACKUPSTATUS_Unknown;
        const bool states[] = {false,   !saved, image, viewable, true,          true,  viewable,
                               !hidden, hidden, true,  true,     backup_wanted, saved, saved};
        std::copy(std::begin(states), std::end(states), on);
        break;
    }
    default: {  // Orphaned or Deleted
        const bool states[] = {false,   false,  false, false, false, false, false,
                               !hidden, hidden, false, false, false, false, false};
        std::copy(std::begin(states), std::end(states), on);
        break;
    }
    }
}

}  // namespace

// Photo menu

PhotoMenu::PhotoMenu(Actions* a, QWidget* parent)
    : QMenu(parent),
      commands(a),
      lastPhoto(nullptr),
      lastLocation(PHOTOLOCATION_Camera),
      lastMode(RECORDMENU_NO_MODE),
      lastBackupStatus(PHOTOBACKUPSTATUS_None),
      lastSaved(false),
      lastImage(true),
      lastHidden(false),
      items{} {
    // Fills items, which updateForSelection uses without a null check, so it comes before the
    // connection.
    build_menu(*this, commands, PHOTO_ENTRIES, items);
    // A photo can be saved, hidden or backed up while it stays selected; the refresh before
    // showing picks that up.
    connect(this, &QMenu::aboutToShow, this, &PhotoMenu::updateForSelection);
}

PhotoMenu::~PhotoMenu() = default;

void PhotoMenu::popupForPhoto(gridphoto_t* photo, const QPoint& pos) {
    commands->selectPhoto(photo);
    updateForSelection();
    popup(pos);
}

void PhotoMenu::setPhoto(gridphoto_t* photo) {
    commands->selectPhoto(photo);
    updateForSelection();
}

void PhotoMenu::setPhotoSelection(const QItemSelection& selected, const QItemSelection&) {
    // Only the first argument is passed on, as the helper prefers the sender's full selection to
    // the reported change.
    commands->selectPhotoList(menu_selection_rows(sender(), selected));
    updateForSelection();
}

void PhotoMenu::popupFromTable(const QPoint& pos) {
    QAbstractItemView* view = menu_sender_view(sender());
    if (!view) return;
    // Replaces whatever photo selection Actions held with this table's rows, so the menu and its
    // commands refer to the table that was clicked.
    commands->selectPhotoList(view->selectionModel()->selectedRows(0));
    updateForSelection();
    popup(view->viewport()->mapToGlobal(pos));
}

void PhotoMenu::updateForSelection() {
    const gridphotoselection_t& selection = commands->photoSelection();
    gridphoto_t* photo = selection.photo;
    if (!photo) {
        // The cached values go back to those of the constructor, so the next photo takes the full
        // pass.
        if (lastPhoto) {
            lastPhoto = nullptr;
            lastLocation = PHOTOLOCATION_Camera;
            lastMode = RECORDMENU_NO_MODE;
            lastBackupStatus = PHOTOBACKUPSTATUS_None;
            lastSaved = false;
            lastImage = true;
            lastHidden = false;
            disable_all(items);
        }
        return;
    }

    const photo_t& info = photo->info;
    // Each value that decides an entry is compared, and so a new condition in single_photo_states
    // needs its own cached field here; otherwise the menu would keep old states when that value
    // alone changes.
    if (lastPhoto && info.location == lastLocation && info.backup_status == lastBackupStatus &&
        photo->is_saved == lastSaved && info.is_image == lastImage && info.is_hidden == lastHidden &&
        selection.mode == lastMode) {
        // Another photo in the same state needs the same entries, so just the pointer is replaced.
        lastPhoto = photo;
        return;
    }
    lastPhoto = photo;
    lastLocation = info.location;
    lastMode = selection.mode;
    lastBackupStatus = info.backup_status;
    lastSaved = photo->is_saved;
    lastImage = info.is_image;
    lastHidden = info.is_hidden;

    bool on[PHOTOMENU_ITEMS];
    // Hide and Unhide both stay on for several photos, and the location is not looked at.
    if (selection.mode != ACTIONS_SELECT_Single) {
        // Several photos: everything but the entries that act on one file.
        for (int i = 0; i < PHOTOMENU_ITEMS; ++i) on[i] = true;
        // View, Rename, Delete and Rollback (a rollback starts from one
        // photo), Open in editor, Browse to folder.
        for (int i : {3, 4, 10, 12, 13}) on[i] = false;
    } else if (info.location > PHOTOLOCATION_LocalDisk) {
        return;  // a location this menu does not know: the entries stay as they were
    } else {
        single_photo_states(*photo, on);
    }
    // Reached with all of the array filled, by the loop or by single_photo_states; the return
    // above skips it.
    for (int i = 0; i < PHOTOMENU_ITEMS; ++i) items[i]->setEnabled(on[i]);
}

// Barcode menu

BarcodeMenu::BarcodeMenu(Actions* a, QWidget* parent)
    : QMenu(parent),
      commands(a),
      lastBarcode(nullptr),
      lastMode(RECORDMENU_NO_MODE),
      lastHidden(false),
      lastViewable(false),
      items{} {
    build_menu(*this, commands, BARCODE_ENTRIES, items);
    connect(this, &QMenu::aboutToShow, this, &BarcodeMenu::updateForSelection);
}

BarcodeMenu::~BarcodeMenu() = default;

void BarcodeMenu::popupForBarcode(gridbarcode_t* barcode, const QPoint& pos) {
    commands->selectBarcode(barcode);
    updateForSelection();
    popup(pos);
}

void BarcodeMenu::setBarcode(gridbarcode_t* barcode) {
    commands->selectBarcode(barcode);
    updateForSelection();
}

void BarcodeMenu::setBarcodeSelection(const QItemSelection& selected, const QItemSelection&) {
    commands->selectBarcodeList(menu_selection_rows(sender(), selected));
    updateForSelection();
}

void BarcodeMenu::popupFromTable(const QPoint& pos) {
    QAbstractItemView* view = menu_sender_view(sender());
    if (!view) return;
    // Read from the view at the time of the click, not from an earlier selection signal.
    commands->selectBarcodeList(view->selectionModel()->selectedRows(0));
    updateForSelection();
    popup(view->viewport()->mapToGlobal(pos));
}

void BarcodeMenu::updateForSelection() {
    const gridbarcodeselection_t& selection = commands->barcodeSelection();
    gridbarcode_t* barcode = selection.barcode;
    // A null barcode means that nothing is selected; the entries are turned off once, and further
    // calls return at once.
    if (!barcode) {
        if (lastBarcode) {
            lastBarcode = nullptr;
            lastMode = RECORDMENU_NO_MODE;
            lastHidden = false;
            lastViewable = false;
            disable_all(items);
        }
        return;
    }

    const gridphoto_t* photo = barcode->photo;
    // A barcode may have no photo, so the pointer is tested first. The photo must also be a saved
    // image for View photo to be offered.
    const bool viewable = photo && photo->info.is_image && photo->is_saved;
    const bool hidden = barcode->hidden;
    // Hidden and viewable are compared as computed values, so a photo that gets saved later turns
    // View photo on at the next refresh.
    if (lastBarcode && selection.mode == lastMode && hidden == lastHidden && viewable == lastViewable) {
        lastBarcode = barcode;
        return;
    }
    lastBarcode = barcode;
    lastMode = selection.mode;
    lastHidden = hidden;
    lastViewable = viewable;

    const bool single = selection.mode == ACTIONS_SELECT_Single;
    items[0]->setEnabled(single);
    items[1]->setEnabled(single && viewable);
    // Several barcodes may be partly hidden, so both Hide and Unhide are on for them. A single
    // hidden barcode has Hide off and Unhide on.
    items[2]->setEnabled(!single || !hidden);
    items[3]->setEnabled(!single || hidden);
}

}  // namespace zw
