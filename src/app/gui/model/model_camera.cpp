// The camera table model.
#include "zw/app/gui/model_camera.h"

namespace zw {

// Presents cameras to Qt views as a flat, read-only table that starts with zero rows. The scratch
// string lives as long as the model: it is initialised here and released in the destructor.
CameraGridModel::CameraGridModel(QObject* parent) : QAbstractTableModel(parent), rows(0), scratch{} {
    string_init(scratch);
}

// Pairs with the string_init in the constructor; scratch must not be used after this.
CameraGridModel::~CameraGridModel() { string_term(scratch); }

int CameraGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows; }

int CameraGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : CAMERAMODEL_COLUMNS;
}

QVariant CameraGridModel::data(const QModelIndex&, int) const { return QVariant(); }

// False tells the view that the edit was refused; no dataChanged signal is sent.
bool CameraGridModel::setData(const QModelIndex&, const QVariant&, int) { return false; }

QVariant CameraGridModel::headerData(int, Qt::Orientation, int) const { return QVariant(); }

// The base flags do not include Qt::ItemIsEditable, which agrees with setData refusing every edit.
Qt::ItemFlags CameraGridModel::flags(const QModelIndex& index) const { return QAbstractTableModel::flags(index); }

void CameraGridModel::cameraAdded(gridcamera_t*) {}
void CameraGridModel::cameraUpdated(gridcamera_t*, uint32_t) {}
void CameraGridModel::warningsUpdated() {}
void CameraGridModel::reset() {}

}  // namespace zw
