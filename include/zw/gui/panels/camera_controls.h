// The camera controls panel: which cameras the application's command object
// acts on (one, all, or one group), the everyday commands (connect,
// disconnect, shoot, autofocus, video, bulb time) and the fourteen camera
// properties of the active camera. It keeps no camera state: everything shown
// is read back from the command object's current camera; each property row
// remembers only the change stamps of what it shows.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

#include "zw/gui/deps.h"
#include "zw/gui/models/filters.h"
#include "zw/camera/camera.h"
#include "zw/grid/grid.h"

class QComboBox;
class QLabel;
class QShowEvent;
class QToolButton;

namespace Ui {
class CameraControls;
}

namespace zw {

class CameraControls : public QWidget {
    Q_OBJECT

public:
    explicit CameraControls(const guideps_t& deps, QWidget* parent = nullptr);
    ~CameraControls() override;

public Q_SLOTS:
    void cameraAdded(zw::gridcamera_t* camera);
    void cameraUpdated(zw::gridcamera_t* camera, uint32_t flags);
    void warningsUpdated(zw::gridwarnings_t warnings);
    void handleCameraSelectionChanged();
    void handleCamerasChanged();
    void handleCameraList(int index);
    void handleMultiMode(bool isEnabled);
    void handleLimitToGroup(bool limitToGroup);
    void handleCameraGroup(QString group);
    void handleOptionsChanged();
    // Puts the keyboard focus on a property's row (camerapropertytype), for
    // its select shortcut.
    void selectProperty(u32 type);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct PropertyRow {
        QComboBox* combo;
        QToolButton* decrement;
        QToolButton* increment;
        u32 property;
        version_t valueStamp;
        version_t rangeStamp;
    };

    void applySelection();
    void refresh();
    void refreshRow(PropertyRow& row, gridcamera_t* camera);
    void clearRow(PropertyRow& row);
    void colourLabels(const gridwarnings_t& warnings);

    Ui::CameraControls* ui;
    FilteredCameraModel cameraList;
    PropertyRow rows[CAMERA_NUM_PROPERTIES];
    QLabel* labels[CAMERA_NUM_PROPERTIES];
    // What the panel reads of the running GUI.
    guideps_t deps;
};

}  // namespace zw
