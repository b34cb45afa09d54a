// The filmstrip panel: the photos as a strip of thumbnails, vertical in a panel
// taller than wide and horizontal otherwise, scrolled by whole photos with the
// scroll bar, the wheel and the keys. A left click views a photo, a right
// click opens the photo menu; the preview keeps it on the photo it shows.
#pragma once

#include <QModelIndex>
#include <QWidget>

#include "zw/gui/actions.h"
#include "zw/gui/deps.h"
#include "zw/gui/gpu/window.h"
#include "zw/gui/models/filters.h"

namespace Ui {
class FilmstripPanel;
}

namespace zw {

class PhotoMenu;
struct gridcamera_t;
struct gridphoto_t;

class FilmstripPanel : public QWidget, public GpuWindow::ContentProducer {
    Q_OBJECT

public:
    explicit FilmstripPanel(const guideps_t& deps, QWidget* parent = nullptr);
    ~FilmstripPanel() override;

    void produce(gpu_t* gpu, gpuview_t* view, gpuframe_t* frame, gpuinput_t* input) override;

    // For the tests.
    GpuWindow& gpuWindow() { return window; }
    gridphoto_t* viewed() const { return viewedPhoto; }
    int visible() const { return visibleCount; }
    f32 aspect() const { return maxAspect; }
    PhotoMenu* photoMenu() const { return menu; }
    FilteredPhotoModel& photos() { return model; }

public Q_SLOTS:
    void viewPhoto(zw::gridphoto_t* photo);
    void handleCameraUpdated(zw::gridcamera_t* camera, uint32_t flags);
    void handleDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);
    void handleRowsInserted(const QModelIndex& parent, int first, int last);
    void resizeScrollbar();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    gridphoto_t* rowPhoto(int row) const;
    int findRow(const gridphoto_t* photo) const;
    void updateAspect(int first, int last);
    void requestUpdate();
    bool vertical() const;

    guideps_t deps;
    Ui::FilmstripPanel* ui;
    QWidget* container;
    GpuWindow window;
    FilteredPhotoModel model;
    Actions actions;
    PhotoMenu* menu;
    gridphoto_t* viewedPhoto;
    f32 maxAspect;
    int visibleCount;
};

}  // namespace zw
