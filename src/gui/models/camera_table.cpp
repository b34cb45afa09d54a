// The camera table model.
#include "zw/gui/models/camera_table.h"

#include <QIcon>

#include "zw/gui/application.h"
#include "zw/gui/icons.h"
#include "zw/gui/models/node_table.h"
#include "zw/app/appcontext.h"
#include "zw/app/platform.h"
#include "zw/camera/camera.h"
#include "zw/camera/cameraproperty.h"
#include "zw/core/datetime.h"

namespace zw {

namespace {

// Shows the grid's cameras as a Qt table, one row for each camera in list order. The model keeps
// no cell values: data finds the record when a view asks and reads it there, so the model's own
// state is the announced row count and a text buffer. Application signals make it announce new
// rows, changed rows and changed header warnings. Edits run from setData into the grid functions
// and come back to the views as dataChanged. The property columns in the middle get their header,
// value, editability and warning through cameratable_column_property.
constexpr int ALIGNMENT = Qt::AlignLeft | Qt::AlignVCenter;  // 129

// The update flags that change a cell: Status, Metadata and PropertyValue to
// MemoryCard.
constexpr u32 REFRESH_FLAGS = 0x3FFD8;

// The header warning icon and the camera status icons of the icon table.
constexpr u32 ICON_WARNING = 19;
// Lost and Error share one icon, so the status text is what tells them apart.
constexpr u32 ICON_READY = 36;
constexpr u32 ICON_BUSY = 37;
constexpr u32 ICON_LOST_OR_ERROR = 38;
constexpr u32 ICON_ABSENT = 39;
constexpr u32 ICON_DISCONNECTED = 40;

// The numbers index the header arrays, so a new column needs its header at the same place. The
// entries after COL_LAST_PROPERTY count on from it and move along when the property range grows.
enum Column : int {
    COL_STATUS = 0,
    COL_NAME = 1,
    COL_GROUP = 2,
    COL_NODE = 3,
    COL_MAKE = 4,
    COL_MODEL = 5,
    COL_SERIAL = 6,
    COL_POWER = 7,
    COL_RATE = 8,
    COL_BATCH = 9,
    COL_LIVEVIEW = 10,
    COL_FIRST_PROPERTY = CAMERATABLE_FIRST_PROPERTY_COLUMN,
    COL_LAST_PROPERTY = CAMERATABLE_LAST_PROPERTY_COLUMN,
    COL_POWERZOOM,
    COL_CARDS,
    COL_CLOCK,
    COL_TRIGGER_INDEX,
    COL_ORIENTATION,
};
// Stops the build when a column is added at the end without raising CAMERAMODEL_COLUMNS, which
// bounds the index checks and sizes HEADERS_AFTER.
static_assert(COL_ORIENTATION + 1 == CAMERAMODEL_COLUMNS);

// The headers of the columns before and after the property columns, whose
// headers come from the camera property table.
const char* const HEADERS_BEFORE[COL_FIRST_PROPERTY] = {"Status", "Name",  "Group",    "Node",  "Make",     "Model",
                                                        "Serial", "Power", "USB Rate", "Batch", "Live View"};
const char* const HEADERS_AFTER[CAMERAMODEL_COLUMNS - COL_LAST_PROPERTY - 1] = {"Power Zoom", "Cards", "Clock",
                                                                                "Trigger Index", "Orientation"};

// Does no range check of its own: headerData passes sections from 0 to CAMERAMODEL_COLUMNS - 1.
// Behind the properties the index restarts at 0, so COL_POWERZOOM, which is COL_LAST_PROPERTY + 1,
// reads HEADERS_AFTER[0].
const char* column_header(int column) {
    if (column < COL_FIRST_PROPERTY) return HEADERS_BEFORE[column];
    if (column > COL_LAST_PROPERTY) return HEADERS_AFTER[column - COL_LAST_PROPERTY - 1];
    return cameraproperty_desc(u32(cameratable_column_property(column))).column;
}

// The warning entries: [0] low battery, [1] a camera is lost, [3] live view
// differs, [4] batch number differs, [5 + i] property i differs.
constexpr u32 WARNING_LOW_BATTERY = 0;
constexpr u32 WARNING_CAMERA_LOST = 1;
constexpr u32 WARNING_LIVEVIEW = 3;
constexpr u32 WARNING_BATCH = 4;
// The number added to this is the property's own number, not its distance from the first property
// column, since the columns may show the properties in another order.
constexpr u32 WARNING_FIRST_PROPERTY = 5;
// No column behind the properties has a warning, so this bounds both the icon lookup in headerData
// and the range that warningsUpdated redraws.
constexpr int LAST_WARNING_COLUMN = COL_LAST_PROPERTY;

// A text cell; an empty text is an empty (invalid) cell.
QVariant text_cell(const string_t& text) {
    return string_not_empty(text) ? QVariant(qstring_from_string(text)) : QVariant();
}

bool is_property_column(int column) { return column >= COL_FIRST_PROPERTY && column <= COL_LAST_PROPERTY; }

// Call this for property columns only: elsewhere the lookup returns -1, which as a u32 becomes
// 4294967295 and would index far outside the property and warning arrays.
u32 column_property(int column) { return u32(cameratable_column_property(column)); }

// Cells shown only while the camera is connected.
bool needs_connection(int column) {
    switch (column) {
    case COL_POWER:
    case COL_BATCH:
    case COL_LIVEVIEW:
    case COL_POWERZOOM:
    case COL_CARDS:
    case COL_CLOCK: return true;
    default: return is_property_column(column);
    }
}

const QIcon* icon_entry(u32 entry) { return icons_icon(gui_icons(), entry); }

// An entry without an icon gives an invalid variant, which views draw as no decoration.
QVariant icon_variant(u32 entry) {
    const QIcon* icon = icon_entry(entry);
    return icon ? QVariant(*icon) : QVariant();
}

QVariant status_icon(camerastatus_t status) {
    switch (status) {
    case CAMERASTATUS_Absent: return icon_variant(ICON_ABSENT);
    case CAMERASTATUS_Lost:
    case CAMERASTATUS_Error: return icon_variant(ICON_LOST_OR_ERROR);
    case CAMERASTATUS_Disconnected: return icon_variant(ICON_DISCONNECTED);
    case CAMERASTATUS_Ready: return icon_variant(ICON_READY);
    case CAMERASTATUS_Busy: return icon_variant(ICON_BUSY);
    default: return QVariant();
    }
}

// Whether the current warnings flag the header of that column.
bool column_warned(const gridwarnings_t& warnings, int column) {
    switch (column) {
    case COL_STATUS: return warnings.flags[WARNING_CAMERA_LOST] != 0;
    case COL_POWER: return warnings.flags[WARNING_LOW_BATTERY] != 0;
    case COL_BATCH: return warnings.flags[WARNING_BATCH] != 0;
    case COL_LIVEVIEW: return warnings.flags[WARNING_LIVEVIEW] != 0;
    default: return is_property_column(column) && warnings.flags[WARNING_FIRST_PROPERTY + column_property(column)] != 0;
    }
}

}  // namespace

// Turns a table column into the number of the property shown there, or -1 outside the property
// range. The column's distance from the first property column is looked up in the column order, so
// that distance is not itself a property number.
int cameratable_column_property(int column) {
    if (column < CAMERATABLE_FIRST_PROPERTY_COLUMN || column > CAMERATABLE_LAST_PROPERTY_COLUMN) return -1;
    return int(cameraproperty_in_column_order(u32(column - CAMERATABLE_FIRST_PROPERTY_COLUMN)));
}

CameraTableModel::CameraTableModel(grid_t& grid, GUIApplication* events, QObject* parent)
    : QAbstractTableModel(parent), grid(grid), rows(0), scratch{} {
    // Cameras already in the grid count as rows from the start and need no insert signal;
    // cameraAdded announces those that come later.
    rows = s32(array_size(grid_cameras(grid)));
    if (events) {
        connect(events, &GUIApplication::cameraAdded, this, &CameraTableModel::cameraAdded);
        connect(events, &GUIApplication::cameraUpdated, this, &CameraTableModel::cameraUpdated);
        connect(events, &GUIApplication::warningsUpdated, this, &CameraTableModel::warningsUpdated);
    }
    string_init(scratch);
}

CameraTableModel::~CameraTableModel() { string_term(scratch); }

// A cell has no children: views and Qt's model checks ask with a cell as the
// parent and must get 0.
int CameraTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows; }

int CameraTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : CAMERAMODEL_COLUMNS;
}

// The record of a valid index within the rows and columns, or null.
static gridcamera_t* index_camera(const QModelIndex& index, s32 rows, grid_t& grid) {
    // Two bounds apply: rows is what the views have been told, while the list may already be
    // longer because a camera was added and not yet announced. Such a camera stays unreachable
    // until cameraAdded raises rows.
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.row() >= rows ||
        index.column() >= CAMERAMODEL_COLUMNS)
        return nullptr;
    array_t<gridcamera_t*>& cameras = grid_cameras(grid);
    if (u64(index.row()) >= array_size(cameras)) return nullptr;
    return array_get(cameras, u64(index.row()));
}

QVariant CameraTableModel::data(const QModelIndex& index, int role) const {
    gridcamera_t* record = index_camera(index, rows, grid);
    if (!record) return QVariant();
    const int column = index.column();
    // The roles that return here do so before the connection check, so a disconnected camera's
    // cells still give their alignment and record.
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: break;
    case Qt::DecorationRole: return column == COL_STATUS ? status_icon(record->camera.status) : QVariant();
    case Qt::TextAlignmentRole: return ALIGNMENT;
    // The filter proxies fetch the record through this role, 256, from the first cell of a row, so
    // it must answer in column 0 whatever the camera's state.
    case Qt::UserRole: return QVariant::fromValue(record);
    default: return QVariant();
    }

    camera_t& camera = record->camera;
    // Must come before the cell values are read: without it a disconnected camera would go on
    // showing its last known power, properties and clock.
    if (needs_connection(column) && !grid_is_camera_connected(grid, record)) return QVariant();
    if (is_property_column(column)) return text_cell(camera.properties[column_property(column)].value);
    switch (column) {
    case COL_STATUS: return text_cell(camerastatus_to_str(camera.status));
    case COL_NAME: return text_cell(camerametadata_name(camerametadatarecord_get(camera.metadata)));
    case COL_GROUP: return text_cell(camerametadata_group(camerametadatarecord_get(camera.metadata)));
    case COL_NODE: return record->node ? text_cell(record->node->name) : QVariant();
    case COL_MAKE: return text_cell(camera.make);
    case COL_MODEL: return text_cell(camera.model);
    case COL_SERIAL: return text_cell(camera.serial);
    case COL_POWER: return text_cell(record->power_text);
    case COL_RATE:
        // A rate of exactly 0 leaves the cell empty instead of showing 0.00.
        if (camera.download_rate == 0.0f) return QVariant();
        // The rate and clock cells share scratch, so each use overwrites the text before it; the
        // text has to become a QString before the next cell is formatted.
        string_format(scratch, "%.2f", double(camera.download_rate));
        return text_cell(scratch);
    // Batch, zoom position, card count and trigger index go out as numbers, which a sorting proxy
    // compares by value; as text, 10 would sort before 9.
    case COL_BATCH: return uint(camera.batch_num);
    case COL_LIVEVIEW: return QString::fromLatin1(camera.liveview.is_enabled ? "On" : "Off");
    case COL_POWERZOOM: return int(camera.powerzoom.position);
    case COL_CARDS: return uint(camera.num_cards);
    case COL_CLOCK: {
        // The camera's clock: the local clock plus the camera's offset from
        // its computer's clock, minus that computer's offset from this one
        // (a node's offset is the local clock minus the peer's; 0 here).
        // Offsets come from cameras and peers: an extreme pair saturates.
        i64 offset = camera.datetime_offset;
        // With a camera offset of 5000 ms and a node offset of 2000 ms the cell shows now plus
        // 3000 ms. Subtracting a negative offset can only overflow upwards, a positive one only
        // downwards, so the sign of the node's offset picks the limit.
        if (record->node && __builtin_sub_overflow(offset, record->node->clock_offset, &offset))
            offset = record->node->clock_offset < 0 ? INT64_MAX : INT64_MIN;
        gui_format_clock(scratch, offset);
        return text_cell(scratch);
    }
    case COL_TRIGGER_INDEX: return int(camerametadata_trigger_index(camerametadatarecord_get(camera.metadata)));
    case COL_ORIENTATION:
        return text_cell(orientation_to_str(camerametadata_orientation(camerametadatarecord_get(camera.metadata))));
    default: return QVariant();
    }
}

bool CameraTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    gridcamera_t* record = index_camera(index, rows, grid);
    if (!record || role != Qt::EditRole) return false;
    const int column = index.column();
    // Repeats the column choice of flags, because setData can be called without asking flags
    // first.
    if (column != COL_NAME && column != COL_GROUP && column != COL_NODE && column != COL_TRIGGER_INDEX &&
        !is_property_column(column))
        return false;
    const QString text = value.toString();
    // Empty text is refused, so a name or group cannot be cleared through the table.
    if (text.isEmpty()) return false;

    // The group, trigger index and property setters work on a selection, so the one record is
    // wrapped in a Single selection. Both it and the string are set up after the last early
    // return, which lets one pair of term calls below release them on each path.
    gridcameraselection_t selection;
    cameraselection_init(selection);
    selection.mode = CAMERASELECTION_Single;
    selection.camera = record;
    string_t str;
    string_init(str);
    string_from_qstring(str, text);
    switch (column) {
    case COL_NAME: grid_rename_camera(grid, record, str); break;
    case COL_GROUP: grid_set_camera_group(grid, selection, str); break;
    case COL_NODE: grid_rename_node(grid, record->node, str); break;
    case COL_TRIGGER_INDEX: grid_set_camera_trigger_index(grid, selection, s32(value.toInt())); break;
    default: grid_set_property(grid, selection, column_property(column), str); break;
    }
    string_term(str);
    cameraselection_term(selection);
    Q_EMIT dataChanged(index, index, {});
    return true;
}

QVariant CameraTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Vertical || section < 0 || section >= CAMERAMODEL_COLUMNS) return QVariant();
    switch (role) {
    case Qt::DisplayRole: return QString::fromUtf8(column_header(section));
    case Qt::DecorationRole:
        // The flags are read from the grid at each call, so the icon follows the current warnings
        // and the model stores none. The section test comes first because the later columns have
        // no flag.
        if (section <= LAST_WARNING_COLUMN && column_warned(*grid_warnings(grid), section))
            return icon_variant(ICON_WARNING);
        break;
    case Qt::TextAlignmentRole: return ALIGNMENT;
    default: break;
    }
    // Reached for the remaining roles and for a section without a warning, where Qt's default has
    // no icon to give.
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags CameraTableModel::flags(const QModelIndex& index) const {
    const Qt::ItemFlags base = QAbstractTableModel::flags(index);
    gridcamera_t* record = index_camera(index, rows, grid);
    if (!record) return base;
    const int column = index.column();
    // These four can be edited whether or not the camera is connected, since they are not settings
    // read from the camera's properties. A property cell needs a connected camera that reports the
    // property as writeable.
    bool editable = column == COL_NAME || column == COL_GROUP || column == COL_NODE || column == COL_TRIGGER_INDEX;
    if (is_property_column(column))
        editable =
            grid_is_camera_connected(grid, record) && record->camera.properties[column_property(column)].is_writeable;
    return editable ? base | Qt::ItemIsEditable : base;
}

void CameraTableModel::cameraAdded(gridcamera_t*) {
    // The signal's camera is not used; the model catches up with the list instead. With rows at 3
    // and 5 cameras listed, rows 3 to 4 are inserted at once, and the signal for the second camera
    // then finds nothing left to do.
    const s32 n = s32(array_size(grid_cameras(grid)));
    if (rows >= n) return;
    // rows may change only between the begin and end calls, because views and proxies take the row
    // count from it and expect the old count until the insertion has begun.
    beginInsertRows(QModelIndex(), rows, n - 1);
    rows = n;
    endInsertRows();
}

void CameraTableModel::cameraUpdated(gridcamera_t* camera, uint32_t flags) {
    // The record's index is its row. One at or past rows has not been announced yet and will be
    // read fresh when it is. An update whose bits all lie outside the mask, such as 0x20 alone,
    // redraws nothing.
    if (!camera || camera->index >= u64(rows) || !(flags & REFRESH_FLAGS)) return;
    const int row = int(camera->index);
    Q_EMIT dataChanged(index(row, 0), index(row, CAMERAMODEL_COLUMNS - 1), {});
}

// The signal carries no warning itself: it makes the header ask headerData again, which reads the
// flags.
void CameraTableModel::warningsUpdated() { Q_EMIT headerDataChanged(Qt::Horizontal, 0, LAST_WARNING_COLUMN); }

// Makes the views drop what they hold and read the cells again. rows is left as it is; only the
// constructor and cameraAdded set it.
void CameraTableModel::reset() {
    beginResetModel();
    endResetModel();
}

}  // namespace zw
