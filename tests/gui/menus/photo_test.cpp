// The photo and barcode context menus: which entries each selection enables,
// the selection slots, and the commands the entries reach.
#include "menu_support.h"
#include "zw/gui/actions.h"
#include "zw/gui/menus/photo.h"
#include "zw/grid/gridmsg.h"

using namespace zw;

namespace {

using namespace apptest;

// The order matters: the first test compares this list with the menu's texts as a sequence. Other
// tests look entries up by these same strings, so a renamed entry has to change here and in the
// tables below.
const std::vector<std::string> PHOTO_ENTRIES = {"Download",       "Transfer",        "Reshoot with same name", "View",
                                                "Rename",         "Recompute name",  "Scan for barcode",       "Hide",
                                                "Unhide",         "Delete",          "Delete and Rollback",    "Backup",
                                                "Open in editor", "Browse to folder"};
const std::vector<std::string> BARCODE_ENTRIES = {"Activate", "View photo", "Hide", "Unhide"};

// Returns a set, so menu order is lost. A name in left_out that is not in all is ignored without
// notice; a misspelt one therefore leaves its entry in the expected set, and the comparison fails.
Names all_but(const std::vector<std::string>& all, const Names& left_out) {
    Names out;
    for (const std::string& n : all)
        if (!left_out.count(n)) out.insert(n);
    return out;
}

class RecordMenuTest : public MenuTest {
protected:
    // Rewrites all five fields on each call, so a test that reuses a key, as the enable table does
    // with "P", carries nothing over from the previous round. The defaults describe a visible
    // image saved here and without a backup. The node is not set; a test that needs one assigns it
    // afterwards.
    gridphoto_t* photo(const char* key, photolocation_t location, bool saved = true, bool image = true,
                       bool hidden = false, photobackupstatus_t backup = PHOTOBACKUPSTATUS_None) {
        gridphoto_t* p = grid_find_photo(grid(), string_scope_t(key), true);
        p->info.location = location;
        p->is_saved = saved;
        p->info.is_image = image;
        p->info.is_hidden = hidden;
        p->info.backup_status = backup;
        return p;
    }
    // The photo may be null, for a barcode without one. The text is left alone, so a test that
    // activates the barcode sets it itself.
    gridbarcode_t* barcode(const char* key, gridphoto_t* from, bool hidden = false) {
        gridbarcode_t* b = grid_find_barcode(grid(), string_scope_t(key), true);
        b->photo = from;
        b->hidden = hidden;
        return b;
    }
};

TEST_F(RecordMenuTest, EntriesInOrderAllDisabledAtFirst) {
    Actions a(grid(), ctx->options);
    PhotoMenu pm(&a, nullptr);
    BarcodeMenu bm(&a, nullptr);
    EXPECT_EQ(texts(pm), PHOTO_ENTRIES);
    EXPECT_EQ(texts(bm), BARCODE_ENTRIES);
    // The casts give both pointers one type, which the braced list needs for its element type to
    // be deduced.
    for (QMenu* m : {static_cast<QMenu*>(&pm), static_cast<QMenu*>(&bm)}) {
        EXPECT_TRUE(enabled(*m).empty());
        for (const QAction* x : m->actions()) {
            SCOPED_TRACE(text_of(x));
            EXPECT_FALSE(x->icon().isNull());
            EXPECT_TRUE(x->shortcut().isEmpty());
            EXPECT_FALSE(x->isSeparator());
        }
    }
    // The name comes from the class's own meta-object. Without Q_OBJECT in the class, the call
    // would report the name of the base class instead.
    EXPECT_STREQ(pm.metaObject()->className(), "zw::PhotoMenu");
    EXPECT_STREQ(bm.metaObject()->className(), "zw::BarcodeMenu");
}

// One photo: every location with the flags that change its entries.
TEST_F(RecordMenuTest, PhotoEnableTable) {
    const auto camera = PHOTOLOCATION_Camera, disk = PHOTOLOCATION_LocalDisk;
    struct Row {
        const char* name;
        photolocation_t location;
        bool saved, image, hidden;
        photobackupstatus_t backup;
        Names on;
    };
    // Eleven of the fourteen entries; Download, Transfer and Unhide are missing. The pop-up test
    // further down relies on the same count for a default photo on disk.
    const Names disk_saved_image = {
        "Reshoot with same name", "View",   "Rename",         "Recompute name",  "Scan for barcode", "Hide", "Delete",
        "Delete and Rollback",    "Backup", "Open in editor", "Browse to folder"};
    // Takes the set by value, so erasing a name changes only the copy and the shared set stays
    // whole for the other rows.
    auto without = [](Names n, const std::string& x) {
        n.erase(x);
        return n;
    };
    // Neighbouring rows differ in few inputs, so a failure points at one rule. Against the saved
    // disk image, a hidden non-image loses Reshoot, View and Scan and swaps Hide for Unhide: 11 -
    // 3 = 8 entries. A photo not saved here loses View, Scan and the last two entries but gains
    // Transfer: 11 - 4 + 1 = 8.
    const Row rows[] = {
        // On the card: Delete offered as Delete and Rollback is.
        {"camera, image",
         camera,
         false,
         true,
         false,
         PHOTOBACKUPSTATUS_None,
         {"Download", "Reshoot with same name", "Rename", "Recompute name", "Hide", "Delete", "Delete and Rollback"}},
        {"camera, not an image, hidden",
         camera,
         false,
         false,
         true,
         PHOTOBACKUPSTATUS_None,
         {"Download", "Rename", "Recompute name", "Unhide", "Delete", "Delete and Rollback"}},
        {"disk, saved image", disk, true, true, false, PHOTOBACKUPSTATUS_None, disk_saved_image},
        {"disk, saved image, backup Failed", disk, true, true, false, PHOTOBACKUPSTATUS_Failed, disk_saved_image},
        // Never queued for backup: its status is not set.
        {"disk, saved image, backup not set", disk, true, true, false, PHOTOBACKUPSTATUS_Unknown, disk_saved_image},
        {"disk, saved image, backup Pending", disk, true, true, false, PHOTOBACKUPSTATUS_Pending,
         without(disk_saved_image, "Backup")},
        {"disk, saved image, backup In Progress", disk, true, true, false, PHOTOBACKUPSTATUS_InProgress,
         without(disk_saved_image, "Backup")},
        {"disk, saved image, backup Complete", disk, true, true, false, PHOTOBACKUPSTATUS_Complete,
         without(disk_saved_image, "Backup")},
        {"disk, saved, not an image, hidden",
         disk,
         true,
         false,
         true,
         PHOTOBACKUPSTATUS_None,
         {"Rename", "Recompute name", "Unhide", "Delete", "Delete and Rollback", "Backup", "Open in editor",
          "Browse to folder"}},
        {"disk, held by another node",
         disk,
         false,
         true,
         false,
         PHOTOBACKUPSTATUS_None,
         {"Transfer", "Reshoot with same name", "Rename", "Recompute name", "Hide", "Delete", "Delete and Rollback",
          "Backup"}},
        {"orphaned", PHOTOLOCATION_Orphaned, true, true, false, PHOTOBACKUPSTATUS_None, {"Hide"}},
        {"deleted, hidden", PHOTOLOCATION_Deleted, true, true, true, PHOTOBACKUPSTATUS_None, {"Unhide"}},
    };
    // Each row gets a new Actions and a new menu. A menu kept across rows could show entries left
    // over from the row before, since it skips an update when its inputs are unchanged.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        gridphoto_t* p = photo("P", r.location, r.saved, r.image, r.hidden, r.backup);
        Actions a(grid(), ctx->options);
        PhotoMenu m(&a, nullptr);
        m.setPhoto(p);
        EXPECT_EQ(enabled(m), r.on);
    }
}

// Several photos: the entries for one file or one starting photo go, Hide
// and Unhide both stay, whatever the current photo is.
TEST_F(RecordMenuTest, SeveralPhotosAndTheSelectionSlot) {
    // On its own, a deleted photo would offer just Hide. Selecting it together with the camera
    // photo shows that the rules for several photos do not depend on the location of either.
    gridphoto_t* p0 = photo("P0", PHOTOLOCATION_Deleted);
    gridphoto_t* p1 = photo("P1", PHOTOLOCATION_LocalDisk);
    gridphoto_t* p2 = photo("P2", PHOTOLOCATION_Camera);
    setRows(std::vector<gridphoto_t*>{p0, p1, p2});
    Actions a(grid(), ctx->options);
    PhotoMenu m(&a, nullptr);
    // Connected before selectRows, so that the selection made there reaches the menu's slot.
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, &m, &PhotoMenu::setPhotoSelection);
    selectRows({0, 2});
    EXPECT_EQ(a.photoSelection().mode, ACTIONS_SELECT_Multiple);
    EXPECT_EQ(array_size(a.photoSelection().list), 2u);
    // Five of the fourteen entries go and nine stay, with Hide and Unhide among them at the same
    // time.
    EXPECT_EQ(enabled(m),
              all_but(PHOTO_ENTRIES, {"View", "Rename", "Delete and Rollback", "Open in editor", "Browse to folder"}));

    // Called directly: the cells of one row are one photo.
    m.setPhotoSelection(QItemSelection(model.index(1, 0), model.index(1, 1)), {});
    // Two cells of row 1 count as one photo, so the mode is Single and not Multiple. The view
    // still has rows 0 and 2 selected, so getting P1 shows that the slot works from the selection
    // it is given.
    EXPECT_EQ(a.photoSelection().mode, ACTIONS_SELECT_Single);
    EXPECT_EQ(a.selectedPhoto(), p1);
    EXPECT_TRUE(enabled(m).count("View"));
}

TEST_F(RecordMenuTest, HidingThePhotoSwapsHideAndUnhide) {
    gridphoto_t* p = photo("P", PHOTOLOCATION_LocalDisk);
    Actions a(grid(), ctx->options);
    PhotoMenu m(&a, nullptr);
    m.setPhoto(p);
    ASSERT_TRUE(item(m, "Hide")->isEnabled());
    ASSERT_FALSE(item(m, "Unhide")->isEnabled());
    item(m, "Hide")->trigger();
    EXPECT_TRUE(p->info.is_hidden);
    // QMenu emits this just before it shows. The test never opens the menu, so it sends the signal
    // by hand to make the menu read the changed record again.
    Q_EMIT m.aboutToShow();
    EXPECT_FALSE(item(m, "Hide")->isEnabled());
    EXPECT_TRUE(item(m, "Unhide")->isEnabled());
    item(m, "Unhide")->trigger();
    EXPECT_FALSE(p->info.is_hidden);
    Q_EMIT m.aboutToShow();
    EXPECT_TRUE(item(m, "Hide")->isEnabled());
    EXPECT_FALSE(item(m, "Unhide")->isEnabled());
}

// The entries reach their commands on the menu's object; a single photo on
// the card is deleted without a question.
TEST_F(RecordMenuTest, PhotoEntriesReachTheirCommands) {
    gridphoto_t* p = photo("PEER-1", PHOTOLOCATION_Camera, false);
    // With the peer as the photo's node, the commands go out as requests to it, and its list of
    // sent messages can be searched.
    p->node = peer->node;
    Actions a(grid(), ctx->options);
    PhotoMenu m(&a, nullptr);
    m.setPhoto(p);
    const std::pair<const char*, u16> rows[] = {
        {"Download", GRIDMSG_Download}, {"Reshoot with same name", GRIDMSG_Reshoot}, {"Delete", GRIDMSG_Delete}};
    for (const auto& [entry, id] : rows) {
        SCOPED_TRACE(entry);
        // Marks the end of the list before the trigger, so that only messages sent by this entry
        // are counted and not those of the entries before it.
        size_t from = peer->sent.size();
        item(m, entry)->trigger();
        EXPECT_EQ(sentTo(*peer, id, from).size(), 1u);
    }
}

// A pop-up from a table with no row selected has every entry disabled; a
// sender that is not an item view pops nothing up.
TEST_F(RecordMenuTest, TablePopupsWithAndWithoutSelectedRows) {
    gridphoto_t* p = photo("P", PHOTOLOCATION_LocalDisk);
    gridbarcode_t* b = barcode("B", p);
    Actions a(grid(), ctx->options);
    PhotoMenu pm(&a, nullptr);
    BarcodeMenu bm(&a, nullptr);
    view->show();
    // Runs one pop-up through a real signal, because the slot needs the view as its sender. The
    // connection lasts for one request, so a later request for the other menu does not open this
    // one too. The entries are read while the menu is still open, and the menu is hidden before
    // returning.
    auto popup = [&](auto& m, auto slot, bool select) {
        QMetaObject::Connection c = QObject::connect(view.get(), &QWidget::customContextMenuRequested, &m, slot);
        select ? view->selectRow(0) : view->clearSelection();
        Q_EMIT view->customContextMenuRequested(QPoint(3, 3));
        QObject::disconnect(c);
        EXPECT_TRUE(m.isVisible());
        Names on = enabled(m);
        m.hide();
        return on;
    };
    setRows(std::vector<gridphoto_t*>{p});
    EXPECT_EQ(popup(pm, &PhotoMenu::popupFromTable, true).size(), 11u);
    EXPECT_EQ(a.selectedPhoto(), p);
    EXPECT_TRUE(popup(pm, &PhotoMenu::popupFromTable, false).empty());
    // Opening the menu without a selected row also forgets the photo chosen by the previous
    // pop-up, so no entry can act on it.
    EXPECT_EQ(a.selectedPhoto(), nullptr);
    setRows(std::vector<gridbarcode_t*>{b});
    EXPECT_EQ(popup(bm, &BarcodeMenu::popupFromTable, true), (Names{"Activate", "View photo", "Hide"}));
    EXPECT_EQ(a.selectedBarcode(), b);
    EXPECT_TRUE(popup(bm, &BarcodeMenu::popupFromTable, false).empty());

    // A row is selected here, so the menus stay closed because a direct call has no sender, and
    // not because the selection is empty.
    view->selectRow(0);
    pm.popupFromTable(QPoint(3, 3));
    bm.popupFromTable(QPoint(3, 3));
    EXPECT_FALSE(pm.isVisible());
    EXPECT_FALSE(bm.isVisible());
    // Still null from the last pop-up: the direct call did not pick up the selected row either.
    EXPECT_EQ(a.selectedBarcode(), nullptr);
}

// An update whose inputs equal the last ones leaves the entries alone; a
// location outside the known ones leaves them as they were.
TEST_F(RecordMenuTest, PhotoMenuUpdatesOnlyWhenAnInputChanged) {
    gridphoto_t* p1 = photo("P1", PHOTOLOCATION_LocalDisk);
    gridphoto_t* p2 = photo("P2", PHOTOLOCATION_LocalDisk);
    Actions a(grid(), ctx->options);
    PhotoMenu m(&a, nullptr);
    m.setPhoto(p1);
    ChangeCount changes(m);
    // Taken before Rename is switched off by hand, so this set still contains it and can serve as
    // the expected result at the end.
    const Names before = enabled(m);
    item(m, "Rename")->setEnabled(false);  // shows whether the rules ran again
    // Read after the manual switch, so that a change counted for it is not blamed on the next
    // setPhoto.
    const int base = changes();
    m.setPhoto(p2);
    // The selection must move to the second photo even though the entries are not worked out
    // again; otherwise commands would act on the first one.
    EXPECT_EQ(a.selectedPhoto(), p2);
    EXPECT_EQ(changes(), base);
    EXPECT_FALSE(item(m, "Rename")->isEnabled());

    // A changed input, but with a location that matches no rule: Rename stays off as it was left.
    p2->info.location = photolocation_t(7);
    Q_EMIT m.aboutToShow();
    EXPECT_FALSE(item(m, "Rename")->isEnabled());
    p2->info.location = PHOTOLOCATION_LocalDisk;
    // With a known location and a different backup status the rules run in full: Rename comes back
    // and Backup goes, leaving 10 of the 11 entries.
    p2->info.backup_status = PHOTOBACKUPSTATUS_Complete;
    Q_EMIT m.aboutToShow();
    Names now = before;
    now.erase("Backup");
    EXPECT_EQ(enabled(m), now);
}

TEST_F(RecordMenuTest, BarcodeEnableTable) {
    gridphoto_t* image = photo("image", PHOTOLOCATION_LocalDisk);
    gridphoto_t* not_image = photo("raw", PHOTOLOCATION_LocalDisk, true, false);
    gridphoto_t* elsewhere = photo("elsewhere", PHOTOLOCATION_LocalDisk, false);
    struct Row {
        const char* name;
        gridphoto_t* from;
        bool hidden;
        int selected;  // 0 none, 1 this barcode, 2 it and another
        Names on;
    };
    // View photo needs a photo that is an image and is saved here; the second to fourth rows each
    // break that in one way. With two barcodes selected Activate goes, and Hide and Unhide are
    // both offered whether or not the first one is hidden.
    const Row rows[] = {
        {"viewable", image, false, 1, {"Activate", "View photo", "Hide"}},
        {"hidden, without photo", nullptr, true, 1, {"Activate", "Unhide"}},
        {"photo not an image", not_image, false, 1, {"Activate", "Hide"}},
        {"photo not saved here", elsewhere, false, 1, {"Activate", "Hide"}},
        {"several", image, false, 2, {"Hide", "Unhide"}},
        {"several, hidden", image, true, 2, {"Hide", "Unhide"}},
        {"none", image, false, 0, {}},
    };
    gridbarcode_t* other = barcode("other", nullptr);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        gridbarcode_t* b = barcode("B", r.from, r.hidden);
        // The barcode under test is row 0 and the other one row 1, which is what the row numbers
        // passed to selectRows below mean.
        setRows(std::vector<gridbarcode_t*>{b, other});
        Actions a(grid(), ctx->options);
        BarcodeMenu m(&a, nullptr);
        QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, &m,
                         &BarcodeMenu::setBarcodeSelection);
        m.setBarcode(other);  // a barcode before, so "none" has something to forget
        if (r.selected == 1) selectRows({0});
        if (r.selected == 2) selectRows({0, 1});
        if (r.selected == 0) m.setBarcode(nullptr);
        EXPECT_EQ(enabled(m), r.on);
    }
}

TEST_F(RecordMenuTest, BarcodeEntriesReachTheirCommands) {
    gridbarcode_t* b = barcode("B", nullptr);
    // Activate copies this text into the options, where the test reads it back.
    string_copy_cstr(b->text, "ORDER-42");
    Actions a(grid(), ctx->options);
    BarcodeMenu m(&a, nullptr);
    m.setBarcode(b);
    item(m, "Activate")->trigger();
    EXPECT_STREQ(string_cstr(ctx->options.barcode), "ORDER-42");
    item(m, "Hide")->trigger();
    EXPECT_TRUE(b->hidden);
    Q_EMIT m.aboutToShow();
    // View photo is absent because this barcode has no photo; hiding it only swaps Hide for
    // Unhide.
    EXPECT_EQ(enabled(m), (Names{"Activate", "Unhide"}));
    item(m, "Unhide")->trigger();
    EXPECT_FALSE(b->hidden);
}

}  // namespace
