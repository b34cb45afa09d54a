// The barcode table model.
#include "zw/gui/models/barcode_table.h"

#include "internal.h"
#include "zw/gui/application.h"

namespace zw {

namespace {

// Presents the grid's barcode array as a read-only table, one row per barcode, with column titles
// that match the cases of cell_text by position. The model keeps its own row count, which lags
// behind the array until barcodeAdded announces the new rows to the views. Cell values are read
// from the live records on each request, so an update needs just a dataChanged signal.
const char* const kHeaders[BARCODEMODEL_COLUMNS] = {"Origin", "Photo", "Camera", "Added", "Format", "Info"};

QVariant cell_text(const gridbarcode_t* barcode, int column) {
    switch (column) {
    case 0: return model_text(barcode->source);
    // A barcode without a photo, or in the next case without a camera, leaves its cell empty.
    case 1: return barcode->photo ? model_text(model_photo_name(barcode->photo->info)) : QVariant();
    case 2: return barcode->camera ? model_text(model_camera_name(barcode->camera)) : QVariant();
    case 3: return model_text(barcode->created);
    case 4: return model_text(barcode->info);
    case 5: return model_text(barcode->display_text);
    default: return QVariant();
    }
}

}  // namespace

BarcodeTableModel::BarcodeTableModel(grid_t& grid, GUIApplication* events, QObject* parent)
    : QAbstractTableModel(parent), grid(grid), rows(0) {
    // Barcodes already in the grid are counted here, as no signal announces them to this model.
    // Without events the count stays at this value.
    rows = s32(array_size(grid_barcodes(grid)));
    if (!events) return;
    connect(events, &GUIApplication::barcodeAdded, this, &BarcodeTableModel::barcodeAdded);
    connect(events, &GUIApplication::barcodeUpdated, this, &BarcodeTableModel::barcodeUpdated);
}

BarcodeTableModel::~BarcodeTableModel() = default;

// A cell has no children: views and Qt's model checks ask with a cell as the
// parent and must get 0.
int BarcodeTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows; }

int BarcodeTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : BARCODEMODEL_COLUMNS;
}

QVariant BarcodeTableModel::data(const QModelIndex& index, int role) const {
    // The limit is the announced count, not the array's size, so views see no row before its
    // insertion is signalled.
    if (!index.isValid() || index.row() >= rows || index.column() >= BARCODEMODEL_COLUMNS) return QVariant();
    const gridbarcode_t* barcode = model_record(grid_barcodes(grid), index.row());
    if (!barcode) return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return cell_text(barcode, index.column());
    case Qt::TextAlignmentRole: return MODEL_ALIGNMENT;
    // The variant holds a non-const pointer because readers must ask for the exact type that was
    // stored.
    case Qt::UserRole: return QVariant::fromValue(const_cast<gridbarcode_t*>(barcode));
    default: return QVariant();
    }
}

QVariant BarcodeTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Row headers get no value, where Qt's default would number them.
    if (orientation == Qt::Vertical || section < 0 || section >= BARCODEMODEL_COLUMNS) return QVariant();
    if (role == Qt::DisplayRole) return QString::fromLatin1(kHeaders[section]);
    if (role == Qt::TextAlignmentRole) return MODEL_ALIGNMENT;
    return QAbstractTableModel::headerData(section, orientation, role);
}

void BarcodeTableModel::barcodeAdded(gridbarcode_t*) {
    const s32 n = s32(array_size(grid_barcodes(grid)));
    // Several additions may be covered by one call: with 3 rows shown and 5 in the array, rows 3
    // and 4 are inserted together, and the signal for the second finds nothing left to do.
    if (rows >= n) return;
    beginInsertRows(QModelIndex(), rows, n - 1);
    // The count must change between the begin and end calls, as views ask for it again once the
    // insertion ends.
    rows = n;
    endInsertRows();
}

void BarcodeTableModel::barcodeUpdated(gridbarcode_t* barcode) {
    // A barcode whose row is not announced yet is skipped; its insertion will make the views read
    // it.
    if (!barcode || barcode->index >= u64(rows)) return;
    const int row = int(barcode->index);
    // The empty role list tells views that any role may have changed.
    Q_EMIT dataChanged(index(row, 0), index(row, BARCODEMODEL_COLUMNS - 1), {});
}

void BarcodeTableModel::reset() {
    beginResetModel();
    endResetModel();
}

}  // namespace zw
