// The barcode table panel.
#include "zw/gui/panels/barcode_table.h"

#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>

#include "ui_barcode_table.h"
#include "tables.h"
#include "zw/gui/actions.h"
#include "zw/gui/application.h"
#include "zw/gui/menus/photo.h"
#include "zw/gui/models/barcode_table.h"
#include "zw/app/platform.h"
#include "zw/core/filesys.h"
#include "zw/core/log.h"

namespace zw {

namespace {

// Lists barcodes in a table beside a preview of the selected one's photo, with the barcode
// outlined. A new selection reaches updateSelection through actions, which renews the count and
// requests a preview; produce then draws it, asking actions for the current barcode each time. If
// the photo's image arrives later, handlePhotoLoaded requests another drawing. The scanning
// options go from widgets to shared options in handleOptionsUpdated and back in populateOptions,
// and the table's column layout is kept in the same options.
constexpr int COLUMN_ADDED = 3;
constexpr u32 PREVIEW_BACKGROUND = 0x000000ff;
// A fraction of the photo's width and height, not pixels, because it is applied before the outline
// is mapped to the screen.
constexpr f32 OUTLINE_MARGIN = 0.02f;
constexpr gpuvgcolour_t OUTLINE_COLOUR = {1.0f, 1.0f, 0.0f, 1.0f};
constexpr f32 OUTLINE_WIDTH = 2.0f;

// These texts are also what gets stored: handleOptionsUpdated saves the chosen one and
// populateOptions looks it up by exact, case-sensitive match. After renaming an entry, a choice
// stored under the old name is no longer found.
const char* const FORMAT_NAMES[] = {"Aztec",           "Codabar",    "Code39", "Code93", "Code128", "DataBar",
                                    "DataBarExpanded", "DataMatrix", "EAN8",   "EAN13",  "ITF",     "MaxiCode",
                                    "PDF417",          "QRCode",     "UPCA",   "UPCE"};

const tablemenuentry_t HIDE_ENTRIES[] = {{"Hide selected barcodes", &Actions::barcodeHide},
                                         {"Hide all barcodes", &Actions::barcodeHideAll},
                                         {"Unhide selected barcodes", &Actions::barcodeUnhide},
                                         {"Unhide all barcodes", &Actions::barcodeUnhideAll}};

}  // namespace

// Turns a barcode's place, given in fractions of the photo, into a rectangle on the view, where
// drawn is the area the photo covers. An edge at 0.25 on a photo drawn from x = 100 with a width
// of 800 lands at 100 + 0.25 * 800 = 300. The margin is added before this step.
Rect2 barcodedb_outline(const rect_t& location, const Rect2& drawn) {
    const Rect2 unit(1.0f, 1.0f);
    Rect2 r = rect2_inflate(Rect2(location.left, location.top, location.right, location.bottom), OUTLINE_MARGIN,
                            OUTLINE_MARGIN);
    // The margin can push the outline of a barcode near the edge beyond the photo; an edge at
    // -0.01 is brought back to 0.
    r = rect2_clamp(r, unit);
    return gpuorientation_map_rect(r, unit, drawn, GPUORIENTATION_Identity);
}

BarcodeTablePanel::BarcodeTablePanel(const guideps_t& deps, QWidget* parent)
    : QWidget(parent),
      barcodeModel(deps.barcodes, nullptr),
      preview(deps.gpu, deps.logic),
      container(nullptr),
      actions(new Actions(deps.grid, deps.options, this, deps.app)),
      ui(new Ui::BarcodeTablePanel),
      menuBarcode(nullptr),
      menuHide(nullptr),
      menuColumns(nullptr),
      deps(deps) {
    ui->setupUi(this);
    // Needs the frame that setupUi has just made. The result is kept because requestPreview does
    // nothing while it is null.
    container = tables_attach_preview(preview, this, ui->framePhoto, this);
    GUIApplication* app = deps.app;

    barcodeModel.showHidden(false);
    barcodeModel.setDynamicSortFilter(true);
    barcodeModel.setSortCaseSensitivity(Qt::CaseSensitive);
    QTableView& table = *ui->table;
    // Goes in before the header work and the connections: the columns come from the model, and so
    // does the selection model connected below.
    table.setModel(&barcodeModel);
    tables_setup_view(table);
    // The default order, set before the saved header layout is restored so that the layout can
    // replace it.
    table.sortByColumn(COLUMN_ADDED, Qt::AscendingOrder);
    QHeaderView& header = *table.horizontalHeader();
    tables_restore_header(header, deps.options.barcodedbState);
    tables_finish_header(header);

    menuBarcode = new BarcodeMenu(actions, this);
    ui->buttonBarcode->setMenu(menuBarcode);
    menuHide = tables_build_menu(this, *ui->buttonHide, *actions, HIDE_ENTRIES);
    menuColumns = new QMenu(this);
    // Built once the header is restored, so the menu starts from the columns as the user left
    // them.
    tables_build_columns_menu(*menuColumns, header, &QAction::toggled, this, &BarcodeTablePanel::setColumnVisible);
    ui->buttonShowColumns->setMenu(menuColumns);
    // Filled before currentIndexChanged is connected: the first item added to an empty combo box
    // becomes the current one, and the signal would make handleOptionsUpdated store widgets that
    // do not show the options yet.
    for (const char* name : FORMAT_NAMES) ui->combo_barcodeFormat->addItem(QString::fromUtf8(name));

    connect(table.selectionModel(), &QItemSelectionModel::selectionChanged, menuBarcode,
            &BarcodeMenu::setBarcodeSelection);
    connect(&table, &QWidget::customContextMenuRequested, menuBarcode, &BarcodeMenu::popupFromTable);
    connect(ui->checkShowHidden, &QCheckBox::toggled, &barcodeModel, &FilteredBarcodeModel::showHidden);
    connect(&table, &QAbstractItemView::activated, actions, &Actions::barcodeActivateIndex);
    if (app) connect(ui->buttonRefresh, &QToolButton::clicked, app->barcodeModel(), &BarcodeTableModel::reset);
    connect(ui->buttonQRCodeGenerator, &QPushButton::clicked, this, &BarcodeTablePanel::launchQRCodeGenerator);
    for (QCheckBox* box : {ui->check_autoScanBarcode, ui->check_addBarcodeToMetadata, ui->check_playBarcodeSound,
                           ui->check_restrictBarcodeFormat, ui->check_filterBarcodeScanning})
        connect(box, &QCheckBox::toggled, this, &BarcodeTablePanel::handleOptionsUpdated);
    connect(ui->check_playBarcodeSound, &QCheckBox::toggled, this, &BarcodeTablePanel::previewBarcodeSound);
    connect(ui->combo_barcodeFormat, &QComboBox::currentIndexChanged, this, &BarcodeTablePanel::handleOptionsUpdated);
    // Stores the filter when editing ends, by Enter or by leaving the field, not at each key as a
    // textChanged connection would.
    connect(ui->text_barcodeCameraFilter, &QLineEdit::editingFinished, this, &BarcodeTablePanel::handleOptionsUpdated);
    connect(ui->check_restrictBarcodeFormat, &QCheckBox::toggled, ui->combo_barcodeFormat, &QWidget::setEnabled);
    connect(ui->check_filterBarcodeScanning, &QCheckBox::toggled, ui->text_barcodeCameraFilter, &QWidget::setEnabled);
    // Taken from actions and not from the table, since actions is also where produce gets the
    // selected barcode.
    connect(actions, &Actions::barcodeSelectionChanged, this, &BarcodeTablePanel::updateSelection);
    // The count follows rows coming and going, not only the selection.
    for (auto change : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(&barcodeModel, change, this, &BarcodeTablePanel::updateSelection);
    connect(&barcodeModel, &QAbstractItemModel::modelReset, this, &BarcodeTablePanel::updateSelection);
    if (app) {
        connect(app, &GUIApplication::optionsChanged, this, &BarcodeTablePanel::populateOptions);
        connect(app, &GUIApplication::photoLoaded, this, &BarcodeTablePanel::handlePhotoLoaded);
    }

    ui->checkShowHidden->setChecked(false);
    populateOptions();
    updateSelection();
}

BarcodeTablePanel::~BarcodeTablePanel() {
    // Has to come before the ui struct is deleted, because it reads the header through ui->table.
    saveHeaderState();
    delete ui;
}

void BarcodeTablePanel::saveHeaderState() { tables_save_state(*ui->table, deps.options.barcodedbState); }

void BarcodeTablePanel::requestPreview() {
    if (container) preview.requestUpdate();
}

void BarcodeTablePanel::setColumnVisible(bool visible) {
    // sender() names the menu action that was toggled, so this works only as a slot run by a
    // signal; in a direct call there is no sender.
    tables_set_column_visible(sender(), *ui->table, deps.options.barcodedbState, visible);
}

void BarcodeTablePanel::updateSelection() {
    // The total is the filter's row count, so hidden barcodes are left out of it while they are
    // not shown.
    ui->labelSelection->setText(
        tables_selection_text("barcode", barcodeModel.rowCount(), tables_selected_rows(*ui->table)));
    // Asked for on row changes too, since a removed row can take the selected barcode with it.
    requestPreview();
}

void BarcodeTablePanel::populateOptions() {
    QWidget* controls[] = {ui->check_autoScanBarcode,       ui->check_addBarcodeToMetadata,  ui->check_playBarcodeSound,
                           ui->check_restrictBarcodeFormat, ui->check_filterBarcodeScanning, ui->combo_barcodeFormat,
                           ui->text_barcodeCameraFilter};
    // Each control's signal leads to handleOptionsUpdated, which reads all of them. Unblocked, the
    // first setChecked would store the old state of the others over options not shown yet, and
    // loading could also play the sample sound.
    for (QWidget* w : controls) w->blockSignals(true);
    {
        const options_t& options = deps.options;
        ui->check_autoScanBarcode->setChecked(options.autoScanBarcode);
        ui->check_addBarcodeToMetadata->setChecked(options.addBarcodeToMetadata);
        ui->check_playBarcodeSound->setChecked(options.playBarcodeSound);
        ui->check_restrictBarcodeFormat->setChecked(options.restrictBarcodeFormat);
        ui->check_filterBarcodeScanning->setChecked(options.filterBarcodeScanning);
        const int format = ui->combo_barcodeFormat->findText(qstring_from_string(options.barcodeFormat),
                                                             Qt::MatchExactly | Qt::MatchCaseSensitive);
        // A stored name that is not in the list gives -1, and the combo box keeps its present
        // entry.
        if (format >= 0) ui->combo_barcodeFormat->setCurrentIndex(format);
        ui->text_barcodeCameraFilter->setText(qstring_from_string(options.barcodeCameraFilter));
    }
    // Done by hand because the toggled signals that normally enable these two fields are blocked
    // here.
    ui->combo_barcodeFormat->setEnabled(ui->check_restrictBarcodeFormat->isChecked());
    ui->text_barcodeCameraFilter->setEnabled(ui->check_filterBarcodeScanning->isChecked());
    for (QWidget* w : controls) w->blockSignals(false);
}

// Stores every control whichever one changed. Taking no argument, it can serve signals that carry
// a bool, an index or nothing.
void BarcodeTablePanel::handleOptionsUpdated() {
    options_t& options = deps.options;
    options.autoScanBarcode = ui->check_autoScanBarcode->isChecked();
    options.addBarcodeToMetadata = ui->check_addBarcodeToMetadata->isChecked();
    options.playBarcodeSound = ui->check_playBarcodeSound->isChecked();
    options.restrictBarcodeFormat = ui->check_restrictBarcodeFormat->isChecked();
    options.filterBarcodeScanning = ui->check_filterBarcodeScanning->isChecked();
    string_from_qstring(options.barcodeFormat, ui->combo_barcodeFormat->currentText());
    string_from_qstring(options.barcodeCameraFilter, ui->text_barcodeCameraFilter->text());
    options_notify_changed(options);
}

void BarcodeTablePanel::handlePhotoLoaded(gpuphoto_t* gp) {
    const gridbarcode_t* barcode = actions->selectedBarcode();
    gridphoto_t* photo = gp ? gpuphoto_gridobj(*gp) : nullptr;
    // Photos load for other parts of the program too; only the one the selected barcode belongs to
    // is worth a new drawing.
    if (photo && barcode && barcode->photo == photo) requestPreview();
}

void BarcodeTablePanel::previewBarcodeSound() {
    GUIApplication* app = deps.app;
    // Plays the sample when the box is switched on, not when it is switched off.
    if (app && ui->check_playBarcodeSound->isChecked()) app->playBarcodeSound();
}

void BarcodeTablePanel::launchQRCodeGenerator() {
    directory_scope_t applications;
    directory_set_known(applications.d, DIRECTORYTYPE_ProgramFiles);
    string_scope_t path;
    string_format(path, "%s/%s", string_cstr(directory_path(applications.d)), BARCODETABLE_QR_GENERATOR);
    // The warning below is for a missing program only; once the launch has been requested the
    // function returns.
    if (filesys_exists_path(path)) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "launching: %s", string_cstr(path));
        app_launch_application(path);
        return;
    }
    QMessageBox box(QMessageBox::Warning, tr("Failed to launch QR Code Generator app"),
                    tr("Unable to find QR Code Generator app.\nPlease check that "
                       "it has been installed."),
                    QMessageBox::Close, this);
    box.exec();
}

void BarcodeTablePanel::produce(gpu_t* gpu, gpuview_t* view, gpuframe_t* frame, gpuinput_t* input) {
    // Comes first, so that the view is left plain when nothing is selected or the photo cannot be
    // drawn yet.
    gpu_clear_view(*gpu, PREVIEW_BACKGROUND);
    gpuvg_t* vg = gpuvg_begin_frame(*gpu, *view, *frame);
    // No frame was begun, so none may be ended. Past this point every path must reach
    // gpuvg_end_frame, which is why the rest is nested and does not return early.
    if (!vg) return;
    const gridbarcode_t* barcode = actions->selectedBarcode();
    gridphoto_t* photo = barcode ? barcode->photo : nullptr;
    // Each link may be missing: no barcode selected, no photo for it, or no GPU photo from the
    // tracker. Any gap leaves gp null and skips the drawing.
    gpuphoto_t* gp = photo ? gputracker_photo(gpu_tracker(*gpu), photo) : nullptr;
    if (gp) {
        bool photo_rotation, camera_rotation;
        {
            photo_rotation = deps.options.applyPhotoRotation;
            camera_rotation = deps.options.applyCameraRotation;
        }
        bool loaded = false;
        // Returns the area the photo takes up in the view, which the outline is then mapped onto,
        // and reports through loaded whether there is an image to outline.
        const Rect2 drawn = tables_draw_photo(*gpu, *view, *vg, *photo, *gp, photo_rotation, camera_rotation,
                                              Rect2(input->width, input->height), loaded);
        // Without the image an outline would mark a spot on nothing. It follows in the drawing
        // that handlePhotoLoaded requests.
        if (loaded) {
            gpuvg_begin_path(*vg);
            gpuvg_rect(*vg, barcodedb_outline(barcode->location, drawn));
            gpuvg_stroke_colour(*vg, OUTLINE_COLOUR);
            gpuvg_stroke_width(*vg, OUTLINE_WIDTH);
            gpuvg_stroke(*vg);
        }
    }
    gpuvg_end_frame(*gpu, *view, frame->pulse);
}

}  // namespace zw
