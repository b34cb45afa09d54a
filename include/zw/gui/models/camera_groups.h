// The distinct camera group names in use, one per row, in the order in which
// the grid's camera list first mentions them. Rebuilt on every groups
// notification; views are reset only when the list really changed.
#pragma once

#include <QStringListModel>

#include "zw/grid/grid.h"

namespace zw {

class GUIApplication;

class CameraGroupsModel : public QStringListModel {
    Q_OBJECT

public:
    // The groups of grid's cameras; events, when not null, is the application
    // whose signal keeps them current.
    CameraGroupsModel(grid_t& grid, GUIApplication* events, QObject* parent);
    ~CameraGroupsModel() override;

public Q_SLOTS:
    void cameraGroupsUpdated();

private:
    grid_t& grid;
};

}  // namespace zw
