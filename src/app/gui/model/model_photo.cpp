// The photo table model.
#include "zw/app/gui/model_photo.h"

namespace zw {

// Presents photos to Qt views as a flat table that starts with zero rows and has a fixed number of
// columns. The notifications emit no model signals.
PhotoGridModel::PhotoGridModel(QObject* parent) : QAbstractTableModel(parent), rows(0) {}
PhotoGridModel::~PhotoGridModel() = default;
int PhotoGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows; }
int PhotoGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : PHOTOMODEL_COLUMNS; }
// An invalid variant for each role means a view finds no text, icon or colour.
QVariant PhotoGridModel::data(const QModelIndex&, int) const { return QVariant(); }
QVariant PhotoGridModel::headerData(int, Qt::Orientation, int) const { return QVariant(); }
void PhotoGridModel::photoAdded(gridphoto_t*) {}
void PhotoGridModel::photoUpdated(gridphoto_t*) {}
void PhotoGridModel::reset() {}

}  // namespace zw
