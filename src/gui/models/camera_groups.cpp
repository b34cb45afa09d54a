// The camera groups model.
#include "zw/gui/models/camera_groups.h"

#include <QSet>

#include "zw/gui/application.h"
#include "zw/app/appcontext.h"
#include "zw/app/platform.h"
#include "zw/camera/camera.h"

namespace zw {

CameraGroupsModel::CameraGroupsModel(grid_t& grid, GUIApplication* events, QObject* parent)
    : QStringListModel(parent), grid(grid) {
    if (GUIApplication* app = events)
        connect(app, &GUIApplication::cameraGroupsUpdated, this, &CameraGroupsModel::cameraGroupsUpdated);
    cameraGroupsUpdated();
}

CameraGroupsModel::~CameraGroupsModel() = default;

// Each non-empty group once, in camera-list order; names compare exactly.
// The views are reset only when the list differs from the one they show, so
// they keep their selection across notifications that change no group.
void CameraGroupsModel::cameraGroupsUpdated() {
    QStringList names;
    QSet<QString> taken;
    for (gridcamera_t* camera : grid_cameras(grid)) {
        if (!camera) continue;
        const string_t& group = camerametadata_group(camerametadatarecord_get(camera->camera.metadata));
        if (!string_not_empty(group)) continue;
        const QString name = qstring_from_string(group);
        if (taken.contains(name)) continue;
        taken.insert(name);
        names.append(name);
    }
    if (names != stringList()) setStringList(names);
}

}  // namespace zw
