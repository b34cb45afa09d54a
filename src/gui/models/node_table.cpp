// The node table model.
#include "zw/gui/models/node_table.h"

#include "internal.h"
#include "zw/gui/application.h"

namespace zw {

namespace {

// Shows the grid's nodes as a Qt table, one row for each node in list order, and formats the clock
// text that the camera table uses too. Cells are worked out from the node record each time a view
// asks, so the model's own state is the announced row count and a text buffer. Signals from the
// application add rows, redraw a whole row, redraw just the two statistics cells or redraw the
// version header. The name is the one editable cell, and its edit goes to the grid before the
// views are told.
const char* const kHeaders[NODEMODEL_COLUMNS] = {
    "Status",    "Name",    "Address",    "Mode",         "Cameras", "Connected", "Photos", "TX Rate",
    "Bandwidth", "Latency", "Disk Space", "Memory Usage", "Version", "Platform",  "Clock",  "Up Time",
};

// The columns named here are those used outside the switch in data, which goes by plain numbers.
// Moving a column means changing kHeaders, that switch and these together.
constexpr int COLUMN_NAME = 1;
constexpr int COLUMN_BANDWIDTH = 8;
constexpr int COLUMN_LATENCY = 9;
constexpr int COLUMN_VERSION = 12;

// Icon table entries.
constexpr u32 ICON_REMOVED = 10;  // cross-small.svg
constexpr u32 ICON_ABSENT = 29;   // network.svg
constexpr u32 ICON_READY = 31;    // status.svg
constexpr u32 ICON_ERROR = 33;    // status-busy.svg
constexpr u32 ICON_WAITING = 35;  // status-away.svg
constexpr u32 ICON_WARNING = 19;  // exclamation.svg
// Stands for a status that status_icon does not know; the entry count is used so that it matches
// none of the icons named above.
constexpr u32 NO_ICON = ICONS_COUNT;

// [2] of the grid's warnings: a Ready network node runs another version.
constexpr u32 WARNING_VERSION = 2;

// Absence is tested before the status, because an absent node still carries a status that would
// pick another icon. A removed node never counts as absent, so it keeps its own icon.
u32 status_icon(const gridnode_t* node) {
    if (nodemodel_is_absent(node)) return ICON_ABSENT;
    switch (node->status) {
    case GRIDNODESTATUS_Disconnected: return ICON_ABSENT;
    case GRIDNODESTATUS_Pending:
    case GRIDNODESTATUS_Busy: return ICON_WAITING;
    case GRIDNODESTATUS_Ready: return ICON_READY;
    case GRIDNODESTATUS_Error: return ICON_ERROR;
    case GRIDNODESTATUS_Removed: return ICON_REMOVED;
    default: return NO_ICON;
    }
}

// The clock and the up time are shown for this computer and for a Ready
// peer: of anything else they would be stale.
bool shows_time(const grid_t& grid, const gridnode_t* node) {
    return grid_is_local(grid, node) || (node->is_network && node->status == GRIDNODESTATUS_Ready);
}

// Milliseconds since the node started, by this computer's clock (the grid
// keeps the start time in it); a start time beyond reach saturates.
i64 up_time_ms(const gridnode_t* node) {
    // With the clock at 10000 and a start at 4000 the result is 6000. A start later than the clock
    // gives a negative time, which is passed on as it is.
    i64 up = 0;
    if (__builtin_sub_overflow(datetime_unix_ms(), node->start_time, &up))
        up = node->start_time < 0 ? INT64_MAX : INT64_MIN;
    return up;
}

// For counts, where 0 is a real answer and is shown as 0, unlike the cells that go through
// nonzero.
QVariant number_text(u64 n) { return QString::number(n); }

// A value, or an empty cell when it is 0.
QVariant nonzero(double value, const char* format) {
    if (value == 0) return QVariant();
    return QString::asprintf(format, value);
}

}  // namespace

// Absent means a network node that was not added manually, has no connections counted and is not
// Removed. The status icon and the status text both ask here, so the two cannot disagree.
bool nodemodel_is_absent(const gridnode_t* node) {
    return node->is_network && !node->is_manual && node->num_connections == 0 && node->status != GRIDNODESTATUS_Removed;
}

// Writes the current time shifted by offset_ms into text, replacing what was there. At 10:00:00 an
// offset of 3661000 ms gives 11:01:01. The shift is made on the full date and time, so one that
// passes midnight changes the date as well.
void gui_format_clock(string_t& text, i64 offset_ms) {
    datetime_t now;
    datetime_init(now);
    datetime_now(now);
    datetime_add(now, offset_ms, TIMEUNIT_Milliseconds);
    string_format(text, "%02u.%02u.%04u %02u:%02u:%02u", u32(now.day), u32(now.month), u32(now.year), u32(now.hour),
                  u32(now.minute), u32(now.second));
    datetime_term(now);
}

NodeTableModel::NodeTableModel(grid_t& grid, GUIApplication* events, QObject* parent)
    : QAbstractTableModel(parent), grid(grid), rows(0), scratch{} {
    rows = s32(array_size(grid_nodes(grid)));
    // Must stay ahead of the early return: the destructor terminates scratch even for a model made
    // without an event source.
    string_init(scratch);
    if (!events) return;
    connect(events, &GUIApplication::nodeAdded, this, &NodeTableModel::nodeAdded);
    connect(events, &GUIApplication::nodeUpdated, this, &NodeTableModel::nodeUpdated);
    connect(events, &GUIApplication::nodeStatsUpdated, this, &NodeTableModel::nodeStatsUpdated);
    connect(events, &GUIApplication::warningsUpdated, this, &NodeTableModel::warningsUpdated);
}

NodeTableModel::~NodeTableModel() { string_term(scratch); }

// A cell has no children: views and Qt's model checks ask with a cell as the
// parent and must get 0.
int NodeTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows; }

int NodeTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : NODEMODEL_COLUMNS; }

QVariant NodeTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows || index.column() >= NODEMODEL_COLUMNS) return QVariant();
    // The row is checked again here against the list itself, which also turns a negative row into
    // null.
    const gridnode_t* node = model_record(grid_nodes(grid), index.row());
    if (!node) return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: break;
    case Qt::DecorationRole: return index.column() == 0 ? model_icon(status_icon(node)) : QVariant();
    case Qt::TextAlignmentRole: return MODEL_ALIGNMENT;
    // The cast gives the variant the type gridnode_t*, which is the one the filter proxy compares
    // with before it tries a conversion.
    case Qt::UserRole: return QVariant::fromValue(const_cast<gridnode_t*>(node));
    default: return QVariant();
    }
    switch (index.column()) {
    case 0:
        // Absent is not a grid status but is derived from the node's fields, so it has to replace
        // the status text here.
        if (nodemodel_is_absent(node)) return QStringLiteral("Absent");
        return model_text(gridnodestatus_to_str(node->status));
    case 1: return model_text(node->name);
    case 2: return model_text(node->key);
    case 3: return model_text(gridnetworkmode_to_str(node->peer_network_mode));
    case 4: return number_text(array_size(node->cameras));
    case 5: {
        // Counted afresh on each read, so no total needs updating when a camera connects or drops,
        // at the cost of a walk over the node's cameras.
        u64 connected = 0;
        for (const gridcamera_t* camera : node->cameras)
            if (grid_is_camera_connected(grid, camera)) connected += 1;
        return number_text(connected);
    }
    case 6: return number_text(array_size(node->photos));
    case 7: return nonzero(double(node->transfer_rate), "%.2f");
    case 8:
        // Empty for this computer and for a network node that is not Ready. Otherwise the receive
        // and send rates are added, and a sum of 0 shows as 0.00, so an idle link differs from one
        // without a value.
        if (grid_is_local(grid, node) || (node->is_network && node->status != GRIDNODESTATUS_Ready)) return QVariant();
        return QString::asprintf("%.2f", double(node->receive_rate + node->send_rate));
    case 9:
        if (!node->is_network || node->latency == 0) return QVariant();
        return QString::asprintf("%u ms", node->latency);
    // The factor is 1 / 2^30, so 1610612736 bytes show as 1.50 GB; the memory cell below uses 1 /
    // 2^20 in the same way.
    case 10: return nonzero(double(node->disk_space) * 0x1p-30, "%.2f GB");
    case 11: return nonzero(double(node->memory_usage) * 0x1p-20, "%.2f MB");
    case 12: return model_text(node->version);
    case 13: return model_text(node->platform);
    case 14:
        // An offset of 2000 means this computer is 2 seconds ahead, so -2000 is passed on.
        // INT64_MIN has no positive counterpart and negating it would overflow, hence the separate
        // case that uses INT64_MAX.
        if (!shows_time(grid, node)) return QVariant();
        // The grid keeps the offset as this computer's clock minus the
        // node's: the node's clock is now minus the offset.
        gui_format_clock(scratch, node->clock_offset == INT64_MIN ? INT64_MAX : -node->clock_offset);
        return qstring_from_string(scratch);
    case 15:
        if (!shows_time(grid, node)) return QVariant();
        datetime_format_duration(up_time_ms(node), TIMEUNIT_Milliseconds, scratch);
        return qstring_from_string(scratch);
    default: return QVariant();
    }
}

bool NodeTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= rows || index.column() >= NODEMODEL_COLUMNS || role != Qt::EditRole)
        return false;
    gridnode_t* node = model_record(grid_nodes(grid), index.row());
    if (!node) return false;
    const QString text = value.toString();
    // Empty text is refused, so a node cannot lose its name through the table.
    if (text.isEmpty() || index.column() != COLUMN_NAME) return false;
    string_scope_t name;
    string_from_qstring(name, text);
    grid_rename_node(grid, node, name);
    Q_EMIT dataChanged(index, index, {});
    return true;
}

QVariant NodeTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Vertical || section < 0 || section >= NODEMODEL_COLUMNS) return QVariant();
    if (role == Qt::DisplayRole) return QString::fromLatin1(kHeaders[section]);
    if (role == Qt::TextAlignmentRole) return MODEL_ALIGNMENT;
    if (role == Qt::DecorationRole && section == COLUMN_VERSION) {
        // Without the warning the call falls through to Qt's default, which has no icon to give.
        if (grid_warnings(grid)->flags[WARNING_VERSION]) return model_icon(ICON_WARNING);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags NodeTableModel::flags(const QModelIndex& index) const {
    const Qt::ItemFlags base = QAbstractTableModel::flags(index);
    if (!index.isValid() || index.row() >= rows || index.column() != COLUMN_NAME) return base;
    return base | Qt::ItemIsEditable;
}

void NodeTableModel::nodeAdded(gridnode_t*) {
    // Catches up with the list and ignores which node was signalled: with rows at 2 and 3 nodes
    // listed, row 2 is inserted. A signal for a node already counted changes nothing.
    const s32 n = s32(array_size(grid_nodes(grid)));
    if (rows >= n) return;
    beginInsertRows(QModelIndex(), rows, n - 1);
    rows = n;
    endInsertRows();
}

void NodeTableModel::nodeUpdated(gridnode_t* node) {
    // The node's index is its row; one at or past rows has not been announced to the views yet, so
    // there is no cell to redraw.
    if (!node || node->index >= u64(rows)) return;
    const int row = int(node->index);
    Q_EMIT dataChanged(index(row, 0), index(row, NODEMODEL_COLUMNS - 1), {});
}

void NodeTableModel::nodeStatsUpdated(gridnode_t* node) {
    if (!node || node->index >= u64(rows)) return;
    const int row = int(node->index);
    // The range relies on bandwidth and latency being neighbours; a column placed between them
    // would be redrawn too.
    Q_EMIT dataChanged(index(row, COLUMN_BANDWIDTH), index(row, COLUMN_LATENCY), {});
}

void NodeTableModel::warningsUpdated() { Q_EMIT headerDataChanged(Qt::Horizontal, COLUMN_VERSION, COLUMN_VERSION); }

// Has the views read the cells again but does not count the nodes anew, so rows stays as nodeAdded
// left it.
void NodeTableModel::reset() {
    beginResetModel();
    endResetModel();
}

}  // namespace zw
