// The loupe panel: the viewed photo's full-resolution texture at 20 % to
// 400 %, panned with the left button and zoomed with the wheel, a right-button
// drag, a middle click, a slider and two step buttons. Every change of the
// visible region is announced.
#pragma once

#include <QWidget>

#include "zw/gui/deps.h"
#include "zw/gui/gpu/geometry.h"
#include "zw/gui/gpu/window.h"

namespace Ui {
class LoupePanel;
}

namespace zw {

struct gpuphoto_t;
struct gridcamera_t;
struct gridphoto_t;

class LoupePanel : public QWidget, public GpuWindow::ContentProducer {
    Q_OBJECT

public:
    LoupePanel(const guideps_t& deps, int index, QWidget* parent = nullptr);
    ~LoupePanel() override;

    void produce(gpu_t* gpu, gpuview_t* view, gpuframe_t* frame, gpuinput_t* input) override;

    // For the tests.
    GpuWindow& gpuWindow() { return window; }
    gridphoto_t* viewedPhoto() const { return photo; }
    Rect2 visibleRegion() const { return region; }
    Vec2 centrePoint() const { return centre; }
    bool ticking() const { return tickConnected; }

Q_SIGNALS:
    void regionChanged();

public Q_SLOTS:
    void viewPhoto(zw::gridphoto_t* photo);
    void handleIncr();
    void handleDecr();
    void handleSlider();
    void handleCameraUpdated(zw::gridcamera_t* camera, uint32_t flags);
    void handlePhotoLoaded(zw::gpuphoto_t* gp);

private:
    void requestUpdate();

    Ui::LoupePanel* ui;
    int index;
    QWidget* container;
    GpuWindow window;
    gridphoto_t* photo;
    Vec2 centre;
    Rect2 region;
    bool tickConnected;
    // What the panel reads of the running GUI.
    guideps_t deps;
};

}  // namespace zw
