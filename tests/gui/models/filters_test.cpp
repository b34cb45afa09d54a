// The filter proxies: which records pass each proxy's flags, that every slot
// re-filters, and that a proxy follows its source's changes. The rows come
// from a small source model carrying real grid records in role 256, watched
// by Qt's model tester.
#include <QAbstractItemModelTester>
#include <QStandardItemModel>
#include <QHeaderView>
#include <QTableView>
#include <set>

#include "model_fixture.h"
#include "zw/gui/models/barcode_table.h"
#include "zw/gui/models/camera_table.h"
#include "zw/gui/models/filters.h"
#include "zw/gui/models/node_table.h"
#include "zw/gui/models/photo_table.h"

using namespace zw;

namespace {

// One column of records in role 256; counts the reads of that role, one per
// filterAcceptsRow.
class RecordSource : public QStandardItemModel {
public:
    template <typename T>
    void add(T* record) {
        auto* item = new QStandardItem(QString::number(rowCount()));
        if (record) item->setData(QVariant::fromValue(record), 256);
        appendRow(item);
    }
    // Tells the proxies that row changed, as the record models do on an update.
    void touch(int row) { Q_EMIT dataChanged(index(row, 0), index(row, 0)); }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == 256) ++reads;
        return QStandardItemModel::data(index, role);
    }
    mutable int reads = 0;
};

class FilterTest : public apptest::ModelTest {
protected:
    // The proxy over the source, with a model tester on it.
    template <typename Proxy>
    std::unique_ptr<Proxy> over(RecordSource& source) {
        auto proxy = std::make_unique<Proxy>(nullptr, nullptr);
        proxy->setSourceModel(&source);
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            proxy.get(), QAbstractItemModelTester::FailureReportingMode::Warning));
        return proxy;
    }

    // The source rows (their column-0 texts) that pass, in order.
    static std::string rows(const QAbstractItemModel& m) {
        std::string out;
        for (int r = 0; r < m.rowCount(); ++r) out += m.index(r, 0).data().toString().toStdString() + " ";
        return out;
    }

    gridcamera_t* camera(const char* key, camerastatus_t status, const char* group, gridnode_t* node) {
        gridcamera_t* c = grid_find_camera(grid(), string_scope_t(key), true);
        c->camera.status = status;
        if (group) camerametadatarecord_set_group(c->camera.metadata, string_scope_t(group));
        if (node) gridnode_add_camera(*node, c);
        return c;
    }

    gridnode_t* node(const char* key, const char* name) {
        gridnode_t* n = grid_find_node(grid(), string_scope_t(key), true);
        if (name) string_copy_cstr(n->name, name);
        return n;
    }

    gridphoto_t* photo(const char* key, photolocation_t location, bool saved, bool hidden, bool image,
                       photobackupstatus_t backup) {
        gridphoto_t* p = grid_find_photo(grid(), string_scope_t(key), true);
        p->info.location = location;
        p->is_saved = saved;
        p->info.is_hidden = hidden;
        p->info.is_image = image;
        p->info.backup_status = backup;
        return p;
    }

    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
};

// Six cameras, one per status, the last three in groups and on nodes; each
// row of the table sets the flags on a fresh proxy and names the rows left.
TEST_F(FilterTest, CameraRules) {
    gridnode_t* north = node("10.9.0.3", "rig");
    gridnode_t* south = node("10.9.0.4", "rig");  // a second node of the same name
    gridnode_t* other = node("10.9.0.5", "other");
    RecordSource source;
    source.add(camera("m|a|0", CAMERASTATUS_Absent, nullptr, nullptr));
    source.add(camera("m|a|1", CAMERASTATUS_Lost, nullptr, nullptr));
    source.add(camera("m|a|2", CAMERASTATUS_Disconnected, nullptr, nullptr));
    source.add(camera("m|a|3", CAMERASTATUS_Ready, "Front", north));
    source.add(camera("m|a|4", CAMERASTATUS_Busy, "front", south));
    source.add(camera("m|a|5", CAMERASTATUS_Error, "Front", other));

    struct Case {
        const char* what;
        std::function<void(FilteredCameraModel&)> set;
        const char* rows;
    };
    const Case cases[] = {
        {"fresh", [](FilteredCameraModel&) {}, "0 1 2 3 4 5 "},
        {"no lost", [](FilteredCameraModel& p) { p.showLost(false); }, "0 2 3 4 5 "},
        {"no absent", [](FilteredCameraModel& p) { p.showAbsent(false); }, "1 2 3 4 5 "},
        {"status Busy", [](FilteredCameraModel& p) { p.setStatus(CAMERASTATUS_Busy); }, "4 "},
        {"status Lost overrides show lost",
         [](FilteredCameraModel& p) {
             p.showLost(false);
             p.showAbsent(false);
             p.setStatus(CAMERASTATUS_Lost);
         },
         "1 "},
        {"status filter off again",
         [](FilteredCameraModel& p) {
             p.setStatus(CAMERASTATUS_Ready);
             p.setStatus(FILTER_NO_STATUS);
         },
         "0 1 2 3 4 5 "},
        {"group Front, case-sensitive",
         [](FilteredCameraModel& p) {
             p.setGroup("Front");
             p.filterGroup(true);
         },
         "3 5 "},
        {"group text without filter", [](FilteredCameraModel& p) { p.setGroup("Front"); }, "0 1 2 3 4 5 "},
        {"empty group: only cameras without group", [](FilteredCameraModel& p) { p.filterGroup(true); }, "0 1 2 "},
        {"node by name: both nodes named rig",
         [](FilteredCameraModel& p) {
             p.filterNode(true);
             p.setNode("rig");
         },
         "3 4 "},
        {"node filter hides cameras without node", [](FilteredCameraModel& p) { p.filterNode(true); }, ""},
        {"node and group together",
         [](FilteredCameraModel& p) {
             p.filterNode(true);
             p.setNode("rig");
             p.filterGroup(true);
             p.setGroup("front");
         },
         "4 "},
        {"status and node together",
         [](FilteredCameraModel& p) {
             p.setStatus(CAMERASTATUS_Error);
             p.filterNode(true);
             p.setNode("rig");
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto proxy = over<FilteredCameraModel>(source);
        c.set(*proxy);
        EXPECT_EQ(rows(*proxy), c.rows);
    }
}

// A fresh node proxy hides the in-process service nodes only; show absent
// off hides never-connected network nodes that were not added by hand, and
// every Removed node, manual or not.
TEST_F(FilterTest, NodeRules) {
    gridnode_t* api = node("api", nullptr);
    grid_mark_internal_node(grid(), api);
    gridnode_t* backup = node("backup", nullptr);
    grid_mark_internal_node(grid(), backup);
    gridnode_t* never = node("10.9.0.6", nullptr);  // network, not manual, never connected
    never->num_connections = 0;
    gridnode_t* manual = node("10.9.0.7", nullptr);  // never connected but added by hand
    grid_set_manual_node(grid(), manual);
    gridnode_t* removed = node("10.9.0.8", nullptr);
    grid_set_manual_node(grid(), removed);
    removed->num_connections = 3;
    removed->status = GRIDNODESTATUS_Removed;
    peer->node->num_connections = 1;

    RecordSource source;
    for (gridnode_t* n : {grid_local_node(grid()), api, backup, never, manual, removed, peer->node}) source.add(n);

    struct Case {
        const char* what;
        std::function<void(FilteredNodeModel&)> set;
        const char* rows;
    };
    const Case cases[] = {
        {"fresh", [](FilteredNodeModel&) {}, "0 3 4 5 6 "},
        {"private on", [](FilteredNodeModel& p) { p.showPrivate(true); }, "0 1 2 3 4 5 6 "},
        {"no absent", [](FilteredNodeModel& p) { p.showAbsent(false); }, "0 4 6 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto proxy = over<FilteredNodeModel>(source);
        c.set(*proxy);
        EXPECT_EQ(rows(*proxy), c.rows);
    }
}

// The photo rules one flag at a time: each hides exactly its photos.
TEST_F(FilterTest, PhotoRules) {
    RecordSource source;
    source.add(photo("p0", PHOTOLOCATION_LocalDisk, true, false, true, PHOTOBACKUPSTATUS_Complete));
    source.add(photo("p1", PHOTOLOCATION_Deleted, false, false, true, PHOTOBACKUPSTATUS_Pending));
    source.add(photo("p2", PHOTOLOCATION_LocalDisk, true, true, true, PHOTOBACKUPSTATUS_Failed));
    source.add(photo("p3", PHOTOLOCATION_Camera, false, false, true, PHOTOBACKUPSTATUS_InProgress));
    source.add(
        photo("p4", PHOTOLOCATION_LocalDisk, false, false, true, PHOTOBACKUPSTATUS_Complete));  // on another node
    source.add(photo("p5", PHOTOLOCATION_LocalDisk, true, false, false, PHOTOBACKUPSTATUS_Complete));  // a video
    source.add(photo("p6", PHOTOLOCATION_LocalDisk, true, false, true, PHOTOBACKUPSTATUS_None));
    source.add(photo("p7", PHOTOLOCATION_LocalDisk, true, false, true, PHOTOBACKUPSTATUS_Unknown));  // not yet set

    struct Case {
        const char* what;
        std::function<void(FilteredPhotoModel&)> set;
        const char* rows;
    };
    const Case cases[] = {
        {"fresh", [](FilteredPhotoModel&) {}, "0 1 2 3 4 5 6 7 "},
        {"no deleted", [](FilteredPhotoModel& p) { p.showDeleted(false); }, "0 2 3 4 5 6 7 "},
        {"no hidden", [](FilteredPhotoModel& p) { p.showHidden(false); }, "0 1 3 4 5 6 7 "},
        {"not on card: only files here", [](FilteredPhotoModel& p) { p.showOnCard(false); }, "0 2 5 6 7 "},
        {"no videos", [](FilteredPhotoModel& p) { p.showVideos(false); }, "0 1 2 3 4 6 7 "},
        {"not backed up off keeps Pending, In Progress, Complete, Failed",
         [](FilteredPhotoModel& p) { p.showNotBackedUp(false); }, "0 1 2 3 4 5 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto proxy = over<FilteredPhotoModel>(source);
        c.set(*proxy);
        EXPECT_EQ(rows(*proxy), c.rows);
    }
}

// Over the photo table model: every flag change of a record, reported
// through the grid, is seen by the next re-filter, and only the filter of
// that flag hides the row; a row added later is filtered by its flags too.
TEST_F(FilterTest, PhotoFlagChangesOverThePhotoModel) {
    PhotoTableModel model(ctx->grid, app, nullptr);
    auto proxy = std::make_unique<FilteredPhotoModel>(nullptr, nullptr);
    proxy->setSourceModel(&model);
    QAbstractItemModelTester tester(proxy.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
    auto sourceRows = [&] {
        std::string out;
        for (int r = 0; r < proxy->rowCount(); ++r)
            out += std::to_string(proxy->mapToSource(proxy->index(r, 0)).row()) + " ";
        return out;
    };
    auto update = [&](gridphoto_t* p) { grid_photo_updated(grid(), p, false); };
    gridphoto_t* a = photo("f0", PHOTOLOCATION_LocalDisk, true, false, true, PHOTOBACKUPSTATUS_Complete);
    update(a);
    update(photo("f1", PHOTOLOCATION_LocalDisk, true, false, true, PHOTOBACKUPSTATUS_Pending));
    auto allOff = [&] {
        proxy->showHidden(false);
        proxy->showDeleted(false);
        proxy->showOnCard(false);
        proxy->showVideos(false);
        proxy->showNotBackedUp(false);
    };
    allOff();
    ASSERT_EQ(sourceRows(), "0 1 ");

    struct Case {
        const char* what;
        std::function<void(gridphoto_t&)> change;
        std::function<void(FilteredPhotoModel&)> allow;  // the one filter that lets the row back
    };
    const Case cases[] = {
        {"hidden", [](gridphoto_t& p) { p.info.is_hidden = true; }, [](FilteredPhotoModel& m) { m.showHidden(true); }},
        {"deleted", [](gridphoto_t& p) { p.info.location = PHOTOLOCATION_Deleted; },
         [](FilteredPhotoModel& m) { m.showDeleted(true); }},
        {"file elsewhere", [](gridphoto_t& p) { p.is_saved = false; },
         [](FilteredPhotoModel& m) { m.showOnCard(true); }},
        {"video", [](gridphoto_t& p) { p.info.is_image = false; }, [](FilteredPhotoModel& m) { m.showVideos(true); }},
        {"backup None", [](gridphoto_t& p) { p.info.backup_status = PHOTOBACKUPSTATUS_None; },
         [](FilteredPhotoModel& m) { m.showNotBackedUp(true); }},
        {"backup not set", [](gridphoto_t& p) { p.info.backup_status = PHOTOBACKUPSTATUS_Unknown; },
         [](FilteredPhotoModel& m) { m.showNotBackedUp(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change(*a);
        update(a);
        EXPECT_EQ(sourceRows(), "1 ");  // the row's own change
        allOff();
        EXPECT_EQ(sourceRows(), "1 ");  // and every re-filter after it
        c.allow(*proxy);
        EXPECT_EQ(sourceRows(), "0 1 ");
        allOff();
        a->info.location = PHOTOLOCATION_LocalDisk;
        a->info.is_hidden = false;
        a->info.is_image = true;
        a->info.backup_status = PHOTOBACKUPSTATUS_Complete;
        a->is_saved = true;
        update(a);
        allOff();
        EXPECT_EQ(sourceRows(), "0 1 ");
    }

    update(photo("f2", PHOTOLOCATION_LocalDisk, true, true, true, PHOTOBACKUPSTATUS_Complete));
    EXPECT_EQ(sourceRows(), "0 1 ");
    proxy->showHidden(true);
    EXPECT_EQ(sourceRows(), "0 1 2 ");
    model.reset();
    EXPECT_EQ(sourceRows(), "0 1 2 ");
}

// A proxy that tells its view of a re-filter in one layout change ends with
// what a plain proxy's range-by-range re-filter leaves in the same view: the
// same rows in the same order (ties of the sort column included), the same
// selected rows and the same current row and column; and it emits no range.
// 90 photos sorted by "Added" in runs of 4 equal times, every third hidden,
// every fifth deleted, none backed up; each case selects rows, sets the current row and
// toggles flags on both.
TEST_F(FilterTest, OneLayoutChangeLeavesWhatRangesLeave) {
    constexpr int kPhotos = 90, kAdded = 16;
    for (int i = 0; i < kPhotos; ++i) {
        gridphoto_t* p =
            photo(("o" + std::to_string(i)).c_str(), i % 5 == 0 ? PHOTOLOCATION_Deleted : PHOTOLOCATION_LocalDisk, true,
                  i % 3 == 0, true, PHOTOBACKUPSTATUS_None);
        // Later photos carry earlier times, so that the sort moves rows.
        string_copy_cstr(p->created, ("2024-01-01 10:00:" + std::to_string(10 + (kPhotos - i) / 4)).c_str());
    }
    PhotoTableModel model(ctx->grid, app, nullptr);
    struct Side {
        FilteredPhotoModel proxy{nullptr, nullptr};
        QTableView view;
        int ranges = 0, layouts = 0, selectionSignals = 0;
    };
    Side plain, one;
    for (Side* s : {&plain, &one}) {
        s->proxy.setSourceModel(&model);
        s->proxy.setDynamicSortFilter(true);
        s->proxy.setSortCaseSensitivity(Qt::CaseSensitive);
        s->proxy.showHidden(false);
        s->view.setModel(&s->proxy);
        s->view.setSelectionBehavior(QAbstractItemView::SelectRows);
        s->view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        s->view.setSortingEnabled(true);
        s->view.sortByColumn(kAdded, Qt::AscendingOrder);
        QObject::connect(&s->proxy, &QAbstractItemModel::rowsInserted, [s] { ++s->ranges; });
        QObject::connect(&s->proxy, &QAbstractItemModel::rowsRemoved, [s] { ++s->ranges; });
        QObject::connect(&s->proxy, &QAbstractItemModel::layoutChanged, [s] { ++s->layouts; });
        QObject::connect(s->view.selectionModel(), &QItemSelectionModel::selectionChanged,
                         [s] { ++s->selectionSignals; });
    }
    one.proxy.setViewSelection(one.view.selectionModel());
    testers.push_back(std::make_unique<QAbstractItemModelTester>(
        &one.proxy, QAbstractItemModelTester::FailureReportingMode::Warning));

    auto order = [](Side& s) {
        std::vector<int> out;
        for (int r = 0; r < s.proxy.rowCount(); ++r) out.push_back(s.proxy.mapToSource(s.proxy.index(r, 0)).row());
        return out;
    };
    auto selected = [](Side& s) {
        std::set<int> out;
        for (const QModelIndex& i : s.view.selectionModel()->selectedIndexes())
            out.insert(s.proxy.mapToSource(i).row() * 100 + i.column());
        return out;
    };
    auto current = [](Side& s) {
        const QModelIndex i = s.view.selectionModel()->currentIndex();
        return i.isValid() ? std::make_pair(s.proxy.mapToSource(i).row(), i.column()) : std::make_pair(-1, -1);
    };
    using Toggle = std::function<void(FilteredPhotoModel&)>;
    const Toggle hiddenOn = [](FilteredPhotoModel& m) { m.showHidden(true); };
    const Toggle hiddenOff = [](FilteredPhotoModel& m) { m.showHidden(false); };
    const Toggle deletedOff = [](FilteredPhotoModel& m) { m.showDeleted(false); };
    const Toggle deletedOn = [](FilteredPhotoModel& m) { m.showDeleted(true); };
    const Toggle backupOff = [](FilteredPhotoModel& m) { m.showNotBackedUp(false); };
    const Toggle backupOn = [](FilteredPhotoModel& m) { m.showNotBackedUp(true); };
    struct Case {
        const char* what;
        std::vector<int> rows;  // proxy rows selected before the first toggle
        int currentRow;         // proxy row made current after the selection, -1 for none
        bool interactive;       // all rows selected as by one drag (the whole table, over 1000 cells)
        std::vector<Toggle> toggles;
    };
    const Case cases[] = {
        {"nothing selected, on and off", {}, -1, false, {hiddenOn, hiddenOff}},
        {"selection around hidden rows, current on a hidden row mid-table",
         {2, 3, 4, 5, 6, 7, 8, 20},
         5,
         false,
         {hiddenOn, hiddenOff, hiddenOn, hiddenOff}},
        {"current on the first row, hidden", {0}, 0, false, {hiddenOn, hiddenOff}},
        {"current on the last row", {}, 1000, false, {hiddenOn, hiddenOff}},
        {"two flags, rows leave and come in",
         {1, 10, 11, 12, 30},
         11,
         false,
         {hiddenOn, deletedOff, hiddenOff, deletedOn}},
        {"every row leaves", {4}, 4, false, {hiddenOn, backupOff, backupOn}},
        {"the whole table dragged over", {}, 3, true, {hiddenOn, hiddenOff, hiddenOn}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (Side* s : {&plain, &one}) {
            s->proxy.showHidden(false);
            s->proxy.showDeleted(true);
            s->proxy.showNotBackedUp(true);
            QItemSelectionModel& sm = *s->view.selectionModel();
            sm.clear();
            for (int r : c.rows)
                sm.select(s->proxy.index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
            if (c.interactive)
                sm.select(QItemSelection(s->proxy.index(0, 0), s->proxy.index(s->proxy.rowCount() - 1, 0)),
                          QItemSelectionModel::SelectCurrent | QItemSelectionModel::Rows);
            if (c.currentRow >= 0)
                sm.setCurrentIndex(s->proxy.index(std::min(c.currentRow, s->proxy.rowCount() - 1), 3),
                                   QItemSelectionModel::NoUpdate);
        }
        ASSERT_EQ(order(one), order(plain));
        ASSERT_EQ(selected(one), selected(plain));
        ASSERT_EQ(current(one), current(plain));
        one.ranges = one.layouts = plain.ranges = 0;
        for (size_t t = 0; t < c.toggles.size(); ++t) {
            SCOPED_TRACE(t);
            const int signalsBefore = plain.selectionSignals;
            const int oneSignalsBefore = one.selectionSignals;
            c.toggles[t](plain.proxy);
            c.toggles[t](one.proxy);
            EXPECT_EQ(order(one), order(plain));
            EXPECT_EQ(selected(one), selected(plain));
            EXPECT_EQ(current(one), current(plain));
            // The view lays out every row the proxy has, no more.
            EXPECT_EQ(one.view.verticalHeader()->count(), one.proxy.rowCount());
            // The selection's watchers hear of a change whenever the plain side's do.
            if (plain.selectionSignals > signalsBefore) {
                EXPECT_GT(one.selectionSignals, oneSignalsBefore);
            }
        }
        EXPECT_EQ(one.ranges, 0);
        EXPECT_GT(plain.ranges, 0);
        EXPECT_EQ(one.layouts, int(c.toggles.size()));
    }

    // A hidden photo shown again by its record is seen by the next toggle.
    for (Side* s : {&plain, &one}) s->proxy.showHidden(false);
    gridphoto_t* back = array_get(grid_photos(grid()), 9);
    back->info.is_hidden = false;
    grid_photo_updated(grid(), back, false);
    for (Side* s : {&plain, &one}) {
        s->proxy.showDeleted(false);
        s->proxy.showDeleted(true);
    }
    EXPECT_EQ(order(one), order(plain));
    EXPECT_NE(one.proxy.mapFromSource(model.index(9, 0)), QModelIndex());
}

// Barcodes: show hidden off hides the hidden ones. A row without a record is
// reported and shown, in every proxy.
TEST_F(FilterTest, BarcodesAndRowsWithoutRecord) {
    gridbarcode_t* shown = grid_find_barcode(grid(), string_scope_t("b0"), true);
    gridbarcode_t* hidden = grid_find_barcode(grid(), string_scope_t("b1"), true);
    hidden->hidden = true;
    RecordSource barcodes;
    barcodes.add(shown);
    barcodes.add(hidden);
    barcodes.add<gridbarcode_t>(nullptr);
    auto proxy = over<FilteredBarcodeModel>(barcodes);
    EXPECT_EQ(rows(*proxy), "0 1 2 ");
    proxy->showHidden(false);
    EXPECT_EQ(rows(*proxy), "0 2 ");
    EXPECT_NE(logText().find("ASSERT: barcode != nullptr"), std::string::npos);

    RecordSource empty;
    empty.add<gridcamera_t>(nullptr);
    auto cameras = over<FilteredCameraModel>(empty);
    cameras->setStatus(CAMERASTATUS_Ready);
    auto nodes = over<FilteredNodeModel>(empty);
    nodes->showAbsent(false);
    auto photos = over<FilteredPhotoModel>(empty);
    photos->showOnCard(false);
    EXPECT_EQ(cameras->rowCount() + nodes->rowCount() + photos->rowCount(), 3);
    const std::string log = logText();
    for (const char* text : {"ASSERT: camera != nullptr", "ASSERT: node != nullptr", "ASSERT: photo != nullptr"})
        EXPECT_NE(log.find(text), std::string::npos) << text;
}

// Every slot re-tests every source row, also when the value is already set.
TEST_F(FilterTest, EverySlotRefilters) {
    RecordSource source;
    for (int i = 0; i < 3; ++i) {
        std::string key = "m|r|" + std::to_string(i);
        source.add(camera(key.c_str(), CAMERASTATUS_Ready, nullptr, nullptr));
    }
    auto cameras = over<FilteredCameraModel>(source);
    const std::vector<std::function<void()>> slots = {
        [&] { cameras->showLost(true); },
        [&] { cameras->showAbsent(true); },
        [&] { cameras->filterGroup(false); },
        [&] { cameras->filterNode(false); },
        [&] { cameras->setStatus(FILTER_NO_STATUS); },
        [&] { cameras->setGroup(QString()); },
        [&] { cameras->setNode(QString()); },
    };
    for (size_t i = 0; i < slots.size(); ++i) {
        SCOPED_TRACE(i);
        source.reads = 0;
        slots[i]();
        EXPECT_GE(source.reads, 3);
        EXPECT_EQ(cameras->rowCount(), 3);
    }

    // The other proxies' slots over the same rows (no record of their kind:
    // each row is reported and shown, but still read).
    auto barcodes = std::make_unique<FilteredBarcodeModel>(nullptr, nullptr);
    auto nodes = std::make_unique<FilteredNodeModel>(nullptr, nullptr);
    auto photos = std::make_unique<FilteredPhotoModel>(nullptr, nullptr);
    for (QSortFilterProxyModel* p : {(QSortFilterProxyModel*)barcodes.get(), (QSortFilterProxyModel*)nodes.get(),
                                     (QSortFilterProxyModel*)photos.get()})
        EXPECT_EQ((p->setSourceModel(&source), p->rowCount()), 3);  // maps the rows
    const std::vector<std::function<void()>> others = {
        [&] { barcodes->showHidden(true); }, [&] { nodes->showAbsent(true); },       [&] { nodes->showPrivate(false); },
        [&] { photos->showHidden(true); },   [&] { photos->showDeleted(true); },     [&] { photos->showOnCard(true); },
        [&] { photos->showVideos(true); },   [&] { photos->showNotBackedUp(true); },
    };
    for (size_t i = 0; i < others.size(); ++i) {
        SCOPED_TRACE(i);
        source.reads = 0;
        others[i]();
        EXPECT_GE(source.reads, 3);
    }
}

// Dynamic filtering: a camera that turns Lost leaves a show-lost-off proxy
// on the source's change of its row, and comes back when it is found again.
TEST_F(FilterTest, FollowsRecordChanges) {
    RecordSource source;
    gridcamera_t* a = camera("m|d|0", CAMERASTATUS_Ready, nullptr, nullptr);
    source.add(a);
    source.add(camera("m|d|1", CAMERASTATUS_Ready, nullptr, nullptr));
    auto proxy = over<FilteredCameraModel>(source);
    proxy->showLost(false);
    EXPECT_EQ(rows(*proxy), "0 1 ");
    a->camera.status = CAMERASTATUS_Lost;
    source.touch(0);
    EXPECT_EQ(rows(*proxy), "1 ");
    a->camera.status = CAMERASTATUS_Ready;
    source.touch(0);
    EXPECT_EQ(rows(*proxy), "0 1 ");
}

// A proxy reads the shared model it is made over; made over none it has no
// source and no rows.
TEST_F(FilterTest, SourceModel) {
    FilteredCameraModel orphan(nullptr, nullptr);
    EXPECT_EQ(orphan.sourceModel(), nullptr);
    EXPECT_EQ(orphan.rowCount(), 0);

    runApp([&] {
        ASSERT_NE(app->cameraModel(), nullptr);
        EXPECT_EQ(FilteredBarcodeModel(app->barcodeModel(), nullptr).sourceModel(),
                  (QAbstractItemModel*)app->barcodeModel());
        EXPECT_EQ(FilteredCameraModel(app->cameraModel(), nullptr).sourceModel(),
                  (QAbstractItemModel*)app->cameraModel());
        EXPECT_EQ(FilteredNodeModel(app->nodeModel(), nullptr).sourceModel(), (QAbstractItemModel*)app->nodeModel());
        EXPECT_EQ(FilteredPhotoModel(app->photoModel(), nullptr).sourceModel(), (QAbstractItemModel*)app->photoModel());
    });
}

}  // namespace
