// The photo table panel: every photo the grid knows in a sortable, filterable
// table, the commands on the selected or all photos, the column chooser, a
// summary of the selection, the selected photo on the GPU with its histogram
// and shooting values, and two photo options.
#pragma once

#include <QWidget>

#include "zw/gui/actions.h"
#include "zw/gui/deps.h"
#include "zw/gui/gpu/window.h"
#include "zw/gui/models/filters.h"

class QMenu;

namespace Ui {
class PhotoTablePanel;
}

namespace zw {

struct gpuphoto_t;
class PhotoMenu;

class PhotoTablePanel : public QWidget, public GpuWindow::ContentProducer {
    Q_OBJECT

public:
    PhotoTablePanel(const guideps_t& deps, QWidget* parent);
    ~PhotoTablePanel() override;
    // Writes the table header's layout into the options record.
    void saveHeaderState();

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
    void requestPreview();

    Ui::PhotoTablePanel* ui;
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
