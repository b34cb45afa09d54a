// The photo table model.
#include "zw/gui/models/photo_table.h"

#include "internal.h"
#include "zw/gui/application.h"

namespace zw {

namespace {

// Serves the grid's photo list to Qt views as a table, one row per photo in list order and one
// column per heading below. Cell contents are read from the grid at each request; the model itself
// keeps the row count and one byte of flags per row. The application's signals lead to photoAdded
// and photoUpdated, which refresh the flags first and then tell the views. After construction the
// row count moves only in photoAdded, inside the insert announcement, so a view is not shown a row
// it was not told about.
const char* const kHeaders[PHOTOMODEL_COLUMNS] = {
    "Location",
    "Name",
    "Name and location",
    "Camera",
    "Node",
    "Batch",
    "Session Number",
    "Session Name",
    "Size",
    "Format",
    "Aperture",
    "Shutter Speed",
    "ISO",
    "Focal Length",
    "Filesize",
    "Captured",
    "Added",
    "Barcode",
    "Backup",
};

// Icon table entries.
constexpr u32 ICON_LOCATION_CAMERA = 20;   // location_2.svg
constexpr u32 ICON_LOCATION_GONE = 21;     // location_3.svg
constexpr u32 ICON_LOCATION_HIDDEN = 22;   // location_4.svg
constexpr u32 ICON_LOCATION_HERE = 23;     // location_1.svg
constexpr u32 ICON_LOCATION_NETWORK = 24;  // drive-network.svg
constexpr u32 ICON_BACKUP_COMPLETE = 36;   // status.svg
constexpr u32 ICON_BACKUP_ACTIVE = 37;     // status-away.svg
constexpr u32 ICON_BACKUP_FAILED = 38;     // status-busy.svg
constexpr u32 ICON_BACKUP_NONE = 40;       // status-offline.svg
// The answer of the two icon functions below for a value their switches do not list.
constexpr u32 NO_ICON = ICONS_COUNT;

// A Local Disk photo whose file is not saved on this computer lies on
// another node's disk.
bool is_elsewhere(const gridphoto_t* photo) {
    return photo->info.location == PHOTOLOCATION_LocalDisk && !photo->is_saved;
}

// Hidden wins over the location: a hidden photo on a camera gets the hidden icon, not the camera
// one. Orphaned and deleted photos share an icon, so only the cell text tells them apart.
u32 location_icon(const gridphoto_t* photo) {
    if (photo->info.is_hidden) return ICON_LOCATION_HIDDEN;
    switch (photo->info.location) {
    case PHOTOLOCATION_Orphaned:
    case PHOTOLOCATION_Deleted: return ICON_LOCATION_GONE;
    case PHOTOLOCATION_Camera: return ICON_LOCATION_CAMERA;
    case PHOTOLOCATION_LocalDisk: return photo->is_saved ? ICON_LOCATION_HERE : ICON_LOCATION_NETWORK;
    default: return NO_ICON;
    }
}

// Pending and in progress share the active icon; the text in the same column tells which it is.
u32 backup_icon(photobackupstatus_t status) {
    switch (status) {
    case PHOTOBACKUPSTATUS_None: return ICON_BACKUP_NONE;
    case PHOTOBACKUPSTATUS_Pending:
    case PHOTOBACKUPSTATUS_InProgress: return ICON_BACKUP_ACTIVE;
    case PHOTOBACKUPSTATUS_Complete: return ICON_BACKUP_COMPLETE;
    case PHOTOBACKUPSTATUS_Failed: return ICON_BACKUP_FAILED;
    default: return NO_ICON;
    }
}

// An empty QVariant leaves the cell blank, which is how a missing node, size or format is shown.
QVariant cell_text(const gridphoto_t* photo, int column) {
    const photo_t& p = photo->info;
    switch (column) {
    case PHOTOCOLUMN_Location:
        // Tested before the general text, or a photo on another node would read the same as one
        // saved here.
        if (is_elsewhere(photo)) return QStringLiteral("Network");
        return model_text(photolocation_to_str(p.location));
    case PHOTOCOLUMN_Name:
    // Both columns give the same text. They differ in data(), which adds the location icon to the
    // second one.
    case PHOTOCOLUMN_NameAndLocation: return model_text(model_photo_name(p));
    case PHOTOCOLUMN_Camera:
        if (!photo->camera) return QStringLiteral("unknown");
        return model_text(model_camera_name(photo->camera));
    case PHOTOCOLUMN_Node: return photo->node ? model_text(photo->node->name) : QVariant();
    // Handed out as a number, not as text, so that a sorting proxy puts batch 9 before batch 10.
    case PHOTOCOLUMN_Batch: return uint(p.batch_num);
    case PHOTOCOLUMN_SessionNumber: return uint(p.session_num);
    case PHOTOCOLUMN_SessionName: return model_text(p.session_name);
    case PHOTOCOLUMN_Size:
        // Dimensions are unsigned: formatted as such, so an absurd width
        // reads as the number sent, never as a negative one.
        if (p.width == 0 || p.height == 0) return QVariant();
        return QString::asprintf("%ux%u", p.width, p.height);
    case PHOTOCOLUMN_Format:
        if (p.format == CODECTYPE_Unknown) return QVariant();
        return model_text(codectype_to_str(p.format));
    case PHOTOCOLUMN_Aperture: return model_text(p.aperture);
    case PHOTOCOLUMN_ShutterSpeed: return model_text(p.shutter_speed);
    case PHOTOCOLUMN_Iso: return model_text(p.iso);
    case PHOTOCOLUMN_FocalLength: return model_text(p.focal_length);
    case PHOTOCOLUMN_Filesize: {
        // 1048576 is 1024 * 1024, so a filesize of 3145728 reads "3.00 MB".
        const f32 megabytes = f32(p.filesize) * (1.0f / 1048576.0f);
        return QString::asprintf("%.2f MB", double(megabytes));
    }
    case PHOTOCOLUMN_Captured: return model_text(p.date_captured);
    case PHOTOCOLUMN_Added: return model_text(photo->created);
    case PHOTOCOLUMN_Barcode: return model_text(p.barcode_info);
    case PHOTOCOLUMN_Backup: return model_text(photobackupstatus_to_str(p.backup_status));
    default: return QVariant();
    }
}

// Condenses a record into one byte. A missing record gives 0, while an existing one has at least
// PHOTOROW_Record set.
u8 row_flags(const gridphoto_t* photo) {
    if (!photo) return 0;
    const photo_t& p = photo->info;
    u8 f = PHOTOROW_Record;
    if (p.location == PHOTOLOCATION_Deleted) f |= PHOTOROW_Deleted;
    if (p.is_hidden) f |= PHOTOROW_Hidden;
    if (photo->is_saved) f |= PHOTOROW_Saved;
    if (p.is_image) f |= PHOTOROW_Image;
    // A range test, so it leans on the order of the enum: a status numbered between Pending and
    // Failed counts as queued, whatever it means.
    if (p.backup_status >= PHOTOBACKUPSTATUS_Pending && p.backup_status <= PHOTOBACKUPSTATUS_Failed)
        f |= PHOTOROW_BackupQueued;
    return f;
}

}  // namespace

// Photos already in the grid become rows without an insert signal, since no view can be attached
// yet. Without events nothing is connected, and the model does not follow the grid by itself.
PhotoTableModel::PhotoTableModel(grid_t& grid, GUIApplication* events, QObject* parent)
    : QAbstractTableModel(parent), grid(grid), rows(0) {
    rows = s32(array_size(grid_photos(grid)));
    // With an empty grid the range is 0 to -1 and no flag is written.
    refreshFlags(0, rows - 1);
    if (!events) return;
    connect(events, &GUIApplication::photoAdded, this, &PhotoTableModel::photoAdded);
    connect(events, &GUIApplication::photoUpdated, this, &PhotoTableModel::photoUpdated);
}

PhotoTableModel::~PhotoTableModel() = default;

// A cell has no children: views and Qt's model checks ask with a cell as the
// parent and must get 0.
int PhotoTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows; }

int PhotoTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : PHOTOMODEL_COLUMNS; }

QVariant PhotoTableModel::data(const QModelIndex& index, int role) const {
    // The limit is rows, not the length of the grid's list: a photo already in the list but not
    // yet announced stays out of reach.
    if (!index.isValid() || index.row() >= rows || index.column() >= PHOTOMODEL_COLUMNS) return QVariant();
    const gridphoto_t* photo = model_record(grid_photos(grid), index.row());
    if (!photo) return QVariant();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return cell_text(photo, column);
    case Qt::DecorationRole:
        if (column == PHOTOCOLUMN_Location || column == PHOTOCOLUMN_NameAndLocation)
            return model_icon(location_icon(photo));
        if (column == PHOTOCOLUMN_Backup) return model_icon(backup_icon(photo->info.backup_status));
        return QVariant();
    case Qt::TextAlignmentRole: return MODEL_ALIGNMENT;
    // The const is cast away because a QVariant is read back by its exact type, and BackupPanel
    // asks for a gridphoto_t*.
    case Qt::UserRole: return QVariant::fromValue(const_cast<gridphoto_t*>(photo));
    default: return QVariant();
    }
}

QVariant PhotoTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The range check guards the index into kHeaders. Vertical headers get nothing for any role,
    // so rows carry no numbers.
    if (orientation == Qt::Vertical || section < 0 || section >= PHOTOMODEL_COLUMNS) return QVariant();
    if (role == Qt::DisplayRole) return QString::fromLatin1(kHeaders[section]);
    if (role == Qt::TextAlignmentRole) return MODEL_ALIGNMENT;
    return QAbstractTableModel::headerData(section, orientation, role);
}

// The photo passed in is not used; the list's length tells what is new, and new photos are taken
// to stand at its end. With 5 rows and 8 photos, one call inserts rows 5 to 7, and the calls for
// the other two then find nothing to do.
void PhotoTableModel::photoAdded(gridphoto_t*) {
    const s32 n = s32(array_size(grid_photos(grid)));
    if (rows >= n) return;
    beginInsertRows(QModelIndex(), rows, n - 1);
    const s32 first = rows;
    rows = n;
    // Comes after rows is raised, because refreshFlags sizes the flags by it, and before
    // endInsertRows, whose signal lets proxies and views read the new rows.
    refreshFlags(first, n - 1);
    endInsertRows();
}

void PhotoTableModel::photoUpdated(gridphoto_t* photo) {
    // An index beyond rows belongs to a photo not announced yet; photoAdded will read its current
    // state.
    if (!photo || photo->index >= u64(rows)) return;
    const int row = int(photo->index);
    refreshFlags(row, row);
    // The empty role list tells views that any role may have changed, icons included.
    Q_EMIT dataChanged(index(row, 0), index(row, PHOTOMODEL_COLUMNS - 1), {});
}

// Makes views and proxies read everything again. The row count stays as it is.
void PhotoTableModel::reset() {
    beginResetModel();
    refreshFlags(0, rows - 1);
    endResetModel();
}

// Both ends are included, and last must be below rows, or the write runs past the flags. A last
// below first only adjusts the size.
void PhotoTableModel::refreshFlags(int first, int last) {
    if (size_t(rows) != filterFlags.size()) filterFlags.resize(size_t(rows), 0);
    const array_t<gridphoto_t*>& list = grid_photos(grid);
    for (int r = first; r <= last; ++r) filterFlags[size_t(r)] = row_flags(model_record(list, r));
}

}  // namespace zw
