// Every camera the grid knows as one row of a table (11 columns, one a camera
// property, then 5). Nothing is
// copied: each request reads the camera record straight out of the grid on
// the GUI thread, and edits made in a cell become grid requests for that one
// camera. Rows and header icons follow the GUI application's signals.
#pragma once

#include <QAbstractTableModel>

#include "zw/gui/metatypes.h"
#include "zw/camera/camera.h"
#include "zw/core/string.h"
#include "zw/grid/grid.h"

namespace zw {

class GUIApplication;

// The property columns, in the camera property table's column order, follow
// the first 11 columns; a changed count drops the saved layouts of the
// camera tables (their saved header states no longer fit).
constexpr int CAMERATABLE_FIRST_PROPERTY_COLUMN = 11;
constexpr int CAMERATABLE_LAST_PROPERTY_COLUMN = CAMERATABLE_FIRST_PROPERTY_COLUMN + int(CAMERA_NUM_PROPERTIES) - 1;
constexpr int CAMERAMODEL_COLUMNS = CAMERATABLE_LAST_PROPERTY_COLUMN + 1 + 5;

// The camera property a table column shows (camerapropertytype); -1 for a
// column without one.
int cameratable_column_property(int column);

class CameraTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // The rows are the records of grid; events, when not null, is the
    // application whose signals keep them current (without it only calls to
    // the slots do).
    CameraTableModel(grid_t& grid, GUIApplication* events, QObject* parent);
    ~CameraTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

public Q_SLOTS:
    void cameraAdded(zw::gridcamera_t* camera);
    void cameraUpdated(zw::gridcamera_t* camera, uint32_t flags);
    void warningsUpdated();
    void reset();

private:
    grid_t& grid;
    s32 rows;
    // The download rate and the clock are formatted here before they become
    // a QString; overwritten on every such cell.
    mutable string_t scratch;
};

}  // namespace zw
