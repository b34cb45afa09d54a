// The photo table panel: every photo the grid knows in a sortable, filterable
// table, the commands on the selected or all photos, the column chooser, a
// summary of the selection, the selected photo on the GPU with its histogram
// and shooting values, and two photo options.
#pragma once

#include <QWidget>

#include "zw/app/gui/gui_actions.h"
#include "zw/app/gui/gui_deps.h"
#include "zw/app/gui/model_filter.h"
#include "zw/app/gui/gpu_window.h"

class QMenu;

namespace Ui {
class PhotoDBWidget;
}

namespace zw {

struct gpuphoto_t;
class PhotoMenu;

class PhotoDBWidget : public QWidget, public GpuWindow::ContentProducer {
    Q_OBJECT

public:
    PhotoDBWidget(const guideps_t& deps, QWidget* parent);
    ~PhotoDBWidget() override;

    void produce(gpu_t* gpu, gpuview_t* view, gpuframe_t* frame, gpuinput_t* input) override;

    // For the tests.
    FilteredPhotoModel& tableModel() { return photoModel; }
    Actions& commands() { return actions; }
    GpuWindow& previewWindow() { return preview; }
    QWidget* previewContainer() const { return container; }
    QMenu* columnsMenu() const { return menuColumns; }

public Q_SLOTS:
    void setColumnVisible(bool visible);
    void updateSelection();
    void populateOptions();
    void handleOptionsUpdated();
    void handlePhotoLoaded(zw::gpuphoto_t* gp);
    void handlePhotoUpdated(zw::gridphoto_t* photo);
    void previewPhotoSound();

private:
    void saveHeaderState();
    void requestPreview();

    Ui::PhotoDBWidget* ui;
    FilteredPhotoModel photoModel;
    QWidget* container;
    GpuWindow preview;
    Actions actions;
    PhotoMenu* menuPhoto;
    QMenu* menuColumns;
    // What the panel reads of the running GUI.
    guideps_t deps;
};

}  // namespace zw
