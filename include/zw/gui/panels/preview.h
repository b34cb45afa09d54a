// The preview panel: the viewed photo fitted over a background colour, with an
// information box, clipping highlights, grid lines and a histogram switched
// from its toolbar, the newest live-view frame of the photo's camera laid
// over it (a zoomed frame dragged to move the camera's zoom position), a
// barcode scan, and two pop-up option panels.
#pragma once

#include <QWidget>

#include "zw/gui/actions.h"
#include "zw/gui/gpu/window.h"
#include "zw/gui/panels/preview_options.h"

namespace Ui {
class PreviewPanel;
}

namespace zw {

struct gpuphoto_t;
struct gridcamera_t;
struct gridphoto_t;

class PreviewPanel : public QWidget, public GpuWindow::ContentProducer {
    Q_OBJECT

public:
    explicit PreviewPanel(const guideps_t& deps, QWidget* parent = nullptr);
    ~PreviewPanel() override;

    void produce(gpu_t* gpu, gpuview_t* view, gpuframe_t* frame, gpuinput_t* input) override;

    // For the tests.
    GpuWindow& gpuWindow() { return window; }
    gridphoto_t* viewed() const { return viewedPhoto; }
    bool ticking() const { return tickConnected; }
    PreviewOptionsWidget& options() { return optionsWidget; }
    PreviewLVOptionsWidget& lvOptions() { return lvOptionsWidget; }

public Q_SLOTS:
    void populateOptions();
    void handleOptionsUpdated();
    void handleCameraUpdated(zw::gridcamera_t* camera, uint32_t flags);
    void handlePhotoSaved(zw::gridphoto_t* photo);
    void handlePhotoLoaded(zw::gpuphoto_t* gp);
    void scanBarcode();

private:
    void requestUpdate();

    Ui::PreviewPanel* ui;
    QWidget* container;
    GpuWindow window;
    PreviewOptionsWidget optionsWidget;
    PreviewLVOptionsWidget lvOptionsWidget;
    gridphoto_t* viewedPhoto;
    Actions actions;
    bool tickConnected;
    // What the panel reads of the running GUI.
    guideps_t deps;
};

}  // namespace zw
