// The barcode table panel: the grid's barcodes in a sortable, filterable
// table, the commands on the selected barcodes, the photo in which the
// selected barcode was found with the barcode's place outlined, the
// barcode-scanning options and a starter for the QR-code generator.
#pragma once

#include <QWidget>

#include "zw/gui/deps.h"
#include "zw/gui/gpu/window.h"
#include "zw/gui/models/filters.h"
#include "zw/image/geometry.h"

class QMenu;

namespace Ui {
class BarcodeTablePanel;
}

namespace zw {

struct gpuphoto_t;
class Actions;
class BarcodeMenu;

// The QR-code generator's bundle in the applications folder.
constexpr const char* BARCODETABLE_QR_GENERATOR = "brackwell-qr-code.app";

// The outline of a barcode found at location (fractions of the photo) on the
// photo drawn at drawn: grown by 0.02 on every side and kept on the photo.
Rect2 barcodedb_outline(const rect_t& location, const Rect2& drawn);

class BarcodeTablePanel : public QWidget, public GpuWindow::ContentProducer {
    Q_OBJECT

public:
    BarcodeTablePanel(const guideps_t& deps, QWidget* parent);
    ~BarcodeTablePanel() override;
    // Writes the table header's layout into the options record.
    void saveHeaderState();

    void produce(gpu_t* gpu, gpuview_t* view, gpuframe_t* frame, gpuinput_t* input) override;

    // For the tests.
    FilteredBarcodeModel& tableModel() { return barcodeModel; }
    Actions* commands() const { return actions; }
    GpuWindow& previewWindow() { return preview; }
    QWidget* previewContainer() const { return container; }
    QMenu* hideMenu() const { return menuHide; }
    QMenu* columnsMenu() const { return menuColumns; }

public Q_SLOTS:
    void setColumnVisible(bool visible);
    void updateSelection();
    void populateOptions();
    void handleOptionsUpdated();
    void handlePhotoLoaded(zw::gpuphoto_t* gp);
    void previewBarcodeSound();
    void launchQRCodeGenerator();

private:
    void requestPreview();

    FilteredBarcodeModel barcodeModel;
    GpuWindow preview;
    QWidget* container;
    Actions* actions;
    Ui::BarcodeTablePanel* ui;
    BarcodeMenu* menuBarcode;
    QMenu* menuHide;
    QMenu* menuColumns;
    // What the panel reads of the running GUI.
    guideps_t deps;
};

}  // namespace zw
