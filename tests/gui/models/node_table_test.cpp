// The node and barcode table models: cells, icons and headers over records
// in the application's grid, node renames at the recording peer, the clocks
// of peers, and how rows follow the grid, every change watched by Qt's model
// tester.
#include <QDateTime>
#include <QAbstractItemModelTester>
#include <QIcon>
#include <QSignalSpy>

#include "model_fixture.h"
#include "zw/gui/models/barcode_table.h"
#include "zw/gui/models/node_table.h"

using namespace zw;
using gridtest::Msg;

namespace {

constexpr u32 NONE = ICONS_COUNT;

class RecordModelTest : public apptest::ModelTest {
protected:
    // A node record as the grid makes one, its fields set, then updated
    // through the grid so its listeners run.
    gridnode_t* addNode(const char* key, const std::function<void(gridnode_t&)>& fill) {
        gridnode_t* n = grid_find_node(grid(), string_scope_t(key), true);
        EXPECT_NE(n, nullptr);
        fill(*n);
        grid_node_updated(grid(), n, false);
        return n;
    }
    static std::string text(const QAbstractItemModel& m, int row, int column) {
        return m.data(m.index(row, column), Qt::DisplayRole).toString().toStdString();
    }
    static std::string text(const QAbstractItemModel& m, const gridnode_t* n, int column) {
        return text(m, int(n->index), column);
    }
    // The icon entry a cell or header shows, NONE without icon, -1 for an
    // icon that is no entry of the table.
    u32 entry(const QVariant& v) {
        if (!v.isValid()) return NONE;
        const qint64 key = qvariant_cast<QIcon>(v).cacheKey();
        for (u32 e = 0; e < ICONS_COUNT; ++e)
            if (zw::icons_icon(zw::gui_icons(), e)->cacheKey() == key) return e;
        return u32(-1);
    }
    u32 icon(const QAbstractItemModel& m, int row, int column) {
        return entry(m.data(m.index(row, column), Qt::DecorationRole));
    }
    // The peer tells the grid about itself, as a NodeUpdated event does.
    void peerInfo(const std::function<void(msgbuilder_t&)>& fill) {
        deliver(*peer, gridtest::build(GRIDMSG_NodeUpdated, MSGTYPE_Event,
                                       gridtest::sender(peer->address, "P2P", [&](msgbuilder_t& b) {
                                           msgbuilder_add_str(b, GRIDKEY_NodeKey,
                                                              string_scope_t(peer->address.c_str()));
                                           fill(b);
                                       })));
    }
    // A date-time the Clock column shows, as the local time it names.
    static QDateTime clock(const std::string& shown) {
        return QDateTime::fromString(QString::fromStdString(shown), QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    }
};

// Status text and icon: "Absent" only for a network node that is not manual,
// never connected and not removed.
TEST_F(RecordModelTest, NodeStatusTable) {
    struct Case {
        const char* key;
        bool network;
        bool manual;
        u32 connections;
        u32 status;
        const char* text;
        u32 icon;
    } cases[] = {
        {"10.9.1.1", true, false, 0, GRIDNODESTATUS_Disconnected, "Absent", 29},  // network.svg
        {"10.9.1.2", true, true, 0, GRIDNODESTATUS_Disconnected, "Disconnected", 29},
        {"10.9.1.3", true, false, 0, GRIDNODESTATUS_Removed, "Removed", 10},  // cross-small.svg
        {"10.9.1.4", true, false, 0, GRIDNODESTATUS_Pending, "Absent", 29},
        {"10.9.1.5", true, false, 1, GRIDNODESTATUS_Pending, "Pending", 35},  // status-away.svg
        {"10.9.1.6", true, false, 1, GRIDNODESTATUS_Ready, "Ready", 31},      // status.svg
        {"10.9.1.7", true, true, 2, GRIDNODESTATUS_Busy, "Busy", 35},
        {"10.9.1.8", true, false, 1, GRIDNODESTATUS_Error, "Error", 33},  // status-busy.svg
        {"10.9.1.9", true, false, 1, GRIDNODESTATUS_Removed + 4, nullptr, NONE},
        {"svc", false, false, 0, GRIDNODESTATUS_Disconnected, "Disconnected", 29},
    };
    NodeTableModel model(ctx->grid, app, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    for (const Case& c : cases) {
        gridnode_t* n = addNode(c.key, [&](gridnode_t& x) {
            x.is_network = c.network;
            x.is_manual = c.manual;
            x.num_connections = c.connections;
            x.status = c.status;
        });
        SCOPED_TRACE(c.key);
        if (c.text) {
            EXPECT_EQ(text(model, n, 0), c.text);
        }
        EXPECT_EQ(icon(model, int(n->index), 0), c.icon);
        for (int column = 1; column < 16; ++column) EXPECT_EQ(icon(model, int(n->index), column), NONE) << column;
    }
}

// Which cells a node shows and how its numbers read: the local node has no
// Bandwidth or Latency but a Clock and an Up Time, a Pending peer none of
// those, a Ready peer all; zeros are empty cells.
TEST_F(RecordModelTest, NodeCellTable) {
    gridcamera_t* camera = peerCamera("Nikon|D5300|TEST_0_0");
    ASSERT_NE(camera, nullptr);
    peerCamera("Nikon|D5300|TEST_0_1");
    camera->camera.status = CAMERASTATUS_Disconnected;
    const i64 now = datetime_unix_ms();
    gridnode_t* ready = peer->node;
    string_copy_cstr(ready->name, "rig-2");
    string_copy_cstr(ready->version, "v5.1");
    string_copy_cstr(ready->platform, "linux-x64");
    ready->num_connections = 1;
    ready->transfer_rate = 1.5f;
    ready->receive_rate = 0.25f;
    ready->send_rate = 0.5f;
    ready->latency = 4294967295u;
    ready->disk_space = 53687091200ull;
    ready->memory_usage = 536870912ull;
    ready->start_time = now - 45000;
    ready->peer_network_mode = GRIDNETWORKMODE_Master;
    array_append(ready->photos, grid_find_photo(grid(), string_scope_t("5e0c0000-0000-4000-8000-000000000002"), true));
    grid_node_updated(grid(), ready, false);
    gridnode_t* pending = addNode("10.9.2.1", [&](gridnode_t& n) {
        n.is_network = true;
        n.num_connections = 1;
        n.status = GRIDNODESTATUS_Pending;
        n.latency = 12;
        n.start_time = now;
    });
    gridnode_t* idle = addNode("10.9.2.2", [&](gridnode_t& n) {
        n.is_network = true;
        n.num_connections = 3;
        n.status = GRIDNODESTATUS_Ready;
        n.start_time = now - 90 * 60000;
    });
    gridnode_t* local = grid_local_node(grid());
    ASSERT_NE(local, nullptr);
    local->receive_rate = 3;
    local->latency = 5;

    NodeTableModel model(ctx->grid, app, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    // "?" marks a cell that must be filled, whatever it reads, "*" one not
    // looked at (what the test start-up left in the local node).
    struct Case {
        const gridnode_t* node;
        const char* name;
        std::vector<std::string> cells;  // columns 3 to 15
    } cases[] = {
        {ready,
         "Ready peer",
         {"Master", "2", "1", "1", "1.50", "0.75", "4294967295 ms", "50.00 GB", "512.00 MB", "v5.1", "linux-x64", "?",
          "45s"}},
        {idle, "idle peer", {"Unknown", "0", "0", "0", "", "0.00", "", "", "", "", "", "?", "1h"}},
        {pending, "Pending peer", {"Unknown", "0", "0", "0", "", "", "12 ms", "", "", "", "", "", ""}},
        {local, "local node", {"?", "0", "0", "0", "", "", "", "*", "*", "*", "*", "?", "?"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(model, c.node, 1), string_cstr(c.node->name));
        EXPECT_EQ(text(model, c.node, 2), string_cstr(c.node->key));
        for (int column = 3; column < 16; ++column) {
            const std::string& want = c.cells[size_t(column - 3)];
            const QVariant got = model.data(model.index(int(c.node->index), column));
            if (want == "*") continue;
            if (want == "?")
                EXPECT_FALSE(got.toString().isEmpty()) << column;
            else
                EXPECT_EQ(got.toString().toStdString(), want) << column;
            EXPECT_EQ(got.isValid(), !want.empty()) << column;  // empty text: empty cell
        }
    }
}

// Role 256 carries the record, every cell is aligned 129, only "Name" is
// editable, and the headers are the column names without rows.
TEST_F(RecordModelTest, NodeRolesFlagsAndHeaders) {
    NodeTableModel model(ctx->grid, app, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    const char* headers[] = {"Status",  "Name",     "Address",   "Mode",    "Cameras",    "Connected",
                             "Photos",  "TX Rate",  "Bandwidth", "Latency", "Disk Space", "Memory Usage",
                             "Version", "Platform", "Clock",     "Up Time"};
    const int row = int(peer->node->index);
    ASSERT_EQ(model.columnCount(), 16);
    for (int c = 0; c < 16; ++c) {
        SCOPED_TRACE(headers[c]);
        EXPECT_EQ(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), headers[c]);
        EXPECT_EQ(model.headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), 129);
        const QModelIndex cell = model.index(row, c);
        EXPECT_EQ(model.data(cell, Qt::UserRole).value<gridnode_t*>(), peer->node);
        EXPECT_EQ(model.data(cell, Qt::TextAlignmentRole).toInt(), 129);
        EXPECT_FALSE(model.data(cell, Qt::ToolTipRole).isValid());
        EXPECT_EQ(bool(model.flags(cell) & Qt::ItemIsEditable), c == 1);
        EXPECT_TRUE(model.flags(cell) & Qt::ItemIsSelectable);
    }
    EXPECT_FALSE(model.headerData(16, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(row, 16)).isValid());
    EXPECT_FALSE(model.data(model.index(model.rowCount(), 0)).isValid());
    EXPECT_FALSE(model.flags(QModelIndex()) & Qt::ItemIsEditable);
}

// A rename through "Name" asks the node; an empty text, another column or
// another role is refused and sends nothing.
TEST_F(RecordModelTest, NodeRename) {
    NodeTableModel model(ctx->grid, app, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const int row = int(peer->node->index);
    struct Case {
        int column;
        QVariant value;
        int role;
        bool accepted;
    } cases[] = {
        {1, QString(), Qt::EditRole, false},
        {1, QVariant(), Qt::EditRole, false},
        {2, QString("Studio B"), Qt::EditRole, false},
        {12, QString("Studio B"), Qt::EditRole, false},
        {1, QString("Studio B"), Qt::DisplayRole, false},
        {1, QString("Studio B"), Qt::EditRole, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        const size_t from = peer->sent.size();
        changed.clear();
        EXPECT_EQ(model.setData(model.index(row, c.column), c.value, c.role), c.accepted);
        std::vector<Msg> sent = sentTo(*peer, GRIDMSG_RenameNode, from);
        if (!c.accepted) {
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(changed.count(), 0);
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(apptest::field_str(sent[0], GRIDKEY_NodeName), "Studio B");
        // The model redraws the one cell (the grid may report the node too).
        ASSERT_GE(changed.count(), 1);
        EXPECT_EQ(changed.last()[0].value<QModelIndex>(), model.index(row, 1));
        EXPECT_EQ(changed.last()[1].value<QModelIndex>(), model.index(row, 1));
    }
    EXPECT_FALSE(model.setData(model.index(model.rowCount(), 1), QString("x"), Qt::EditRole));
}

// A peer whose clock runs 10 minutes ahead shows its own time, 10 minutes
// ahead of this computer's, to the second; its up time is the one it
// reported. The local node shows the local time.
TEST_F(RecordModelTest, PeerClockRunsAhead) {
    NodeTableModel model(ctx->grid, app, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    peerInfo([](msgbuilder_t& b) {
        msgbuilder_add_s64(b, GRIDKEY_NodeDateTime, datetime_unix_ms() + 600000);
        msgbuilder_add_s64(b, GRIDKEY_NodeUpTime, 90 * 60000);
    });
    ASSERT_LT(peer->node->clock_offset, 0);  // the grid's sign: local minus peer
    EXPECT_GE(changed.count(), 1);

    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime peer_clock = clock(text(model, peer->node, 14));
    const QDateTime local_clock = clock(text(model, grid_local_node(grid()), 14));
    const QDateTime after = QDateTime::currentDateTime();
    ASSERT_TRUE(peer_clock.isValid());
    ASSERT_TRUE(local_clock.isValid());
    // Shown to the second: the bounds are widened by the truncated part.
    EXPECT_GE(before.msecsTo(peer_clock), 599000);
    EXPECT_LE(after.msecsTo(peer_clock), 600000);
    EXPECT_GE(before.msecsTo(local_clock), -1000);
    EXPECT_LE(after.msecsTo(local_clock), 0);
    EXPECT_EQ(text(model, peer->node, 15), "1h");
}

// Node statistics refresh Bandwidth and Latency only, an update the whole
// row; the version warning puts the icon on "Version" alone.
TEST_F(RecordModelTest, NodeRefreshesAndVersionWarning) {
    NodeTableModel model(ctx->grid, app, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy headers(&model, &QAbstractItemModel::headerDataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    const int row = int(peer->node->index);

    Q_EMIT app->nodeStatsUpdated(peer->node);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>(), model.index(row, 8));
    EXPECT_EQ(changed[0][1].value<QModelIndex>(), model.index(row, 9));
    EXPECT_TRUE(changed[0][2].value<QList<int>>().isEmpty());
    changed.clear();
    grid_node_updated(grid(), peer->node, false);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>(), model.index(row, 0));
    EXPECT_EQ(changed[0][1].value<QModelIndex>(), model.index(row, 15));

    gridwarnings_t warnings = *grid_warnings(grid());
    for (u8& f : warnings.flags) f = 1;
    warnings.flags[2] = 0;
    *grid_warnings(grid()) = warnings;
    grid_notify_warnings(grid(), &warnings);
    ASSERT_EQ(headers.count(), 1);
    EXPECT_EQ(headers[0][0].value<Qt::Orientation>(), Qt::Horizontal);
    EXPECT_EQ(headers[0][1].toInt(), 12);
    EXPECT_EQ(headers[0][2].toInt(), 12);
    for (int c = 0; c < 16; ++c) EXPECT_EQ(entry(model.headerData(c, Qt::Horizontal, Qt::DecorationRole)), NONE) << c;
    warnings.flags[2] = 1;
    *grid_warnings(grid()) = warnings;
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(entry(model.headerData(c, Qt::Horizontal, Qt::DecorationRole)), c == 12 ? 19u : NONE) << c;

    // Nodes found since: one insertion for a burst, none for a repeat.
    const int rows = model.rowCount();
    app->blockSignals(true);
    grid_find_node(grid(), string_scope_t("10.9.3.1"), true);
    grid_find_node(grid(), string_scope_t("10.9.3.2"), true);
    app->blockSignals(false);
    Q_EMIT app->nodeAdded(peer->node);
    Q_EMIT app->nodeAdded(peer->node);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), rows);
    EXPECT_EQ(inserted[0][2].toInt(), rows + 1);
    model.reset();
    EXPECT_EQ(model.rowCount(), rows + 2);
}

// Barcodes of the three origins: from a photo (its name, computed when it has
// none, and its camera), from live view (its camera, no photo) and entered
// in the application (neither). A vCard shows its summary in "Info".
TEST_F(RecordModelTest, BarcodeOrigins) {
    gridcamera_t* camera = peerCamera("Nikon|D5300|TEST_0_0");
    ASSERT_NE(camera, nullptr);
    camerametadatarecord_set_name(camera->camera.metadata, string_scope_t("left"));
    BarcodeTableModel model(ctx->grid, app, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    gridphoto_t* photo = grid_find_photo(grid(), string_scope_t("5e0c0000-0000-4000-8000-000000000001"), true);
    ASSERT_NE(photo, nullptr);
    photo->camera = camera;
    string_copy_cstr(photo->info.computed_name, "left_0001.jpg");
    string_copy_cstr(photo->info.barcode_info, "BEGIN:VCARD\nVERSION:3.0\nFN:Ann Lee\nEND:VCARD\n");
    string_copy_cstr(photo->info.barcode_format, "QR_CODE");
    photo->info.is_scanned = true;
    grid_photo_updated(grid(), photo, false);
    grid_create_barcode(grid(), camera, string_scope_t("LV-1"), string_scope_t("CODE_128"), rect_t{});
    grid_create_barcode(grid(), nullptr, string_scope_t("<b>APP</b>"), string_scope_t("EAN_13"), rect_t{});

    ASSERT_EQ(model.rowCount(), 3);
    const char* headers[] = {"Origin", "Photo", "Camera", "Added", "Format", "Info"};
    const char* cells[3][6] = {
        {"photo", "left_0001.jpg", "left", "?", "QR_CODE", "VCARD, Ann Lee"},
        {"live view", "", "left", "?", "CODE_128", "LV-1"},
        {"app", "", "", "?", "EAN_13", "<b>APP</b>"},
    };
    ASSERT_EQ(model.columnCount(), 6);
    for (int c = 0; c < 6; ++c) {
        SCOPED_TRACE(headers[c]);
        EXPECT_EQ(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), headers[c]);
        EXPECT_EQ(model.headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), 129);
        EXPECT_FALSE(model.headerData(c, Qt::Horizontal, Qt::DecorationRole).isValid());
        for (int r = 0; r < 3; ++r) {
            const QModelIndex cell = model.index(r, c);
            const gridbarcode_t* b = array_get(grid_barcodes(grid()), u64(r));
            const std::string want = std::string(cells[r][c]) == "?" ? string_cstr(b->created) : cells[r][c];
            EXPECT_EQ(text(model, r, c), want) << r;
            EXPECT_EQ(model.data(cell).isValid(), !want.empty()) << r;
            EXPECT_EQ(model.data(cell, Qt::UserRole).value<gridbarcode_t*>(), b);
            EXPECT_EQ(model.data(cell, Qt::TextAlignmentRole).toInt(), 129);
            EXPECT_FALSE(model.data(cell, Qt::DecorationRole).isValid());
            EXPECT_FALSE(model.flags(cell) & Qt::ItemIsEditable);
        }
    }
    EXPECT_FALSE(model.headerData(6, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(3, 0)).isValid());

    // A named photo shows its name; the barcode's row is refreshed whole.
    string_copy_cstr(photo->info.name, "named.jpg");
    changed.clear();
    grid_barcode_updated(grid(), photo->barcode);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>(), model.index(0, 0));
    EXPECT_EQ(changed[0][1].value<QModelIndex>(), model.index(0, 5));
    EXPECT_EQ(text(model, 0, 1), "named.jpg");
}

// Barcode rows follow the grid: a burst is one insertion, a repeat none,
// a reset keeps the rows; barcodes already there are rows at once.
TEST_F(RecordModelTest, BarcodeRowsFollowTheGrid) {
    grid_create_barcode(grid(), nullptr, string_scope_t("first"), string_scope_t("QR_CODE"), rect_t{});
    BarcodeTableModel model(ctx->grid, app, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    EXPECT_EQ(model.rowCount(), 1);
    app->blockSignals(true);
    grid_create_barcode(grid(), nullptr, string_scope_t("second"), string_scope_t("QR_CODE"), rect_t{});
    grid_create_barcode(grid(), nullptr, string_scope_t("third"), string_scope_t("QR_CODE"), rect_t{});
    app->blockSignals(false);
    gridbarcode_t* third = array_get(grid_barcodes(grid()), 2);
    Q_EMIT app->barcodeAdded(third);
    Q_EMIT app->barcodeAdded(third);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 1);
    EXPECT_EQ(inserted[0][2].toInt(), 2);
    EXPECT_EQ(text(model, 2, 5), "third");
    model.reset();
    EXPECT_EQ(model.rowCount(), 3);
}

}  // namespace
