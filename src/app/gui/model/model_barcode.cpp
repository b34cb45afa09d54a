// The barcode table model.
#include "zw/app/gui/model_barcode.h"

namespace zw {

// Presents barcodes to Qt views as a flat table that starts with zero rows and has a fixed number
// of columns. The record notifications and reset leave the row count alone.
BarcodeGridModel::BarcodeGridModel(QObject* parent) : QAbstractTableModel(parent), rows(0) {}
BarcodeGridModel::~BarcodeGridModel() = default;
// A valid parent is a cell, and cells have no children in a table, so only the root reports rows.
int BarcodeGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows; }
int BarcodeGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : BARCODEMODEL_COLUMNS;
}
QVariant BarcodeGridModel::data(const QModelIndex&, int) const { return QVariant(); }
QVariant BarcodeGridModel::headerData(int, Qt::Orientation, int) const { return QVariant(); }
void BarcodeGridModel::barcodeAdded(gridbarcode_t*) {}
void BarcodeGridModel::barcodeUpdated(gridbarcode_t*) {}
void BarcodeGridModel::reset() {}

}  // namespace zw
