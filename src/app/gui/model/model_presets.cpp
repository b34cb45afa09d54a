// The camera presets model.
#include "zw/app/gui/model_presets.h"

namespace zw {

// Presents camera presets to Qt views as a table that starts with zero rows and a
// value-initialised client. Added, updated and removed presets leave the row count alone.
CameraPresetsModel::CameraPresetsModel(QObject* parent) : QAbstractTableModel(parent), rows(0), client{} {}
CameraPresetsModel::~CameraPresetsModel() {}
int CameraPresetsModel::rowCount(const QModelIndex&) const { return rows; }
int CameraPresetsModel::columnCount(const QModelIndex&) const { return PRESETSMODEL_COLUMNS; }
QVariant CameraPresetsModel::data(const QModelIndex&, int) const { return QVariant(); }
// Header labels are blank, since the override replaces the base class's section numbers with an
// invalid variant.
QVariant CameraPresetsModel::headerData(int, Qt::Orientation, int) const { return QVariant(); }
void CameraPresetsModel::presetAdded(camerapreset_t*) {}
void CameraPresetsModel::presetUpdated(camerapreset_t*) {}
void CameraPresetsModel::presetRemoved(camerapreset_t*) {}

}  // namespace zw
