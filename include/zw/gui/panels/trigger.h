// The trigger controls panel: the shutter button of the selected cameras, the
// synchronised trigger with its delay, trigger latches by index, and the
// power zoom with a display of its position and movement. Every command goes
// through the application's command object; the shutter-button and zoom
// controls are enabled from what the selected camera says it can do.
#pragma once

#include <QWidget>
#include <cstdint>

#include "zw/gui/deps.h"
#include "zw/grid/grid.h"

namespace Ui {
class TriggerControls;
}

namespace zw {

class TriggerControls : public QWidget {
    Q_OBJECT

public:
    explicit TriggerControls(const guideps_t& deps, QWidget* parent = nullptr);
    ~TriggerControls() override;

    void handleCameraAdded(gridcamera_t* camera);
    void handleCameraUpdated(gridcamera_t* camera, uint32_t flags);

public Q_SLOTS:
    void updateControls();
    void setPowerZoomSpin(int value);
    void setPowerZoomSlider(int value);

private:
    Ui::TriggerControls* ui;
    // What the panel reads of the running GUI.
    guideps_t deps;
};

}  // namespace zw
