// A live view panel: one camera's newest live-view frame, with its AF area
// (dragged to move it), an overlay image, statistics, a name and status
// indicator and a focus or recording message; switches for live view and
// zoom, focus steps, and focus with the wheel. The camera is chosen in the
// panel's options pop-up.
#pragma once

#include <QWidget>

#include "zw/gui/actions.h"
#include "zw/gui/deps.h"
#include "zw/gui/gpu/window.h"
#include "zw/gui/panels/liveview_options.h"
#include "zw/core/string.h"

namespace Ui {
class LiveviewPanel;
}

namespace zw {

struct gpuphoto_t;
struct gridcamera_t;

class LiveviewPanel : public QWidget, public GpuWindow::ContentProducer {
    Q_OBJECT

public:
    LiveviewPanel(const guideps_t& deps, int index, QWidget* parent = nullptr);
    ~LiveviewPanel() override;

    void produce(gpu_t* gpu, gpuview_t* view, gpuframe_t* frame, gpuinput_t* input) override;

    // For the tests.
    GpuWindow& gpuWindow() { return window; }
    LiveviewOptionsWidget& options() { return optionsWidget; }
    gridcamera_t* followed() const { return actions.selectedCamera(); }

public Q_SLOTS:
    void handleOptionsUpdated();
    void handleCameraUpdated(zw::gridcamera_t* camera, uint32_t flags);
    void handlePhotoLoaded(zw::gpuphoto_t* gp);

private:
    void updateControls();
    void requestUpdate();

    Ui::LiveviewPanel* ui;
    QWidget* container;
    GpuWindow window;
    LiveviewOptionsWidget optionsWidget;
    Actions actions;
    u64 focusTime;
    string_t overlayFile;
    gpuphoto_t* overlayPhoto;
    // What the panel reads of the running GUI.
    guideps_t deps;
};

}  // namespace zw
