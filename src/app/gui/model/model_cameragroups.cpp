// The camera groups model.
#include "zw/app/gui/model_cameragroups.h"

namespace zw {

CameraGroupsModel::CameraGroupsModel(QObject* parent) : QStringListModel(parent) {}

CameraGroupsModel::~CameraGroupsModel() = default;

void CameraGroupsModel::cameraGroupsUpdated() {}

}  // namespace zw
