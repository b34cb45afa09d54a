// The photo table panel.
#include "zw/gui/panels/photo_table.h"

#include <QHeaderView>
#include <QMenu>
#include <QPushButton>

#include "ui_photo_table.h"
#include "tables.h"
#include "zw/gui/application.h"
#include "zw/gui/menus/photo.h"
#include "zw/gui/models/photo_table.h"
#include "zw/app/platform.h"

namespace zw {

namespace {

// Shows the photos in a sortable table with filters, menus of actions, a box of details and a
// GPU-drawn preview. The table works on a filtered model, and its selection goes to the photo
// menu; the panel itself follows the actions, whose selectedPhoto decides what the details and the
// preview show. updateSelection refreshes both, and produce draws the preview when a redraw is
// due. Two check boxes mirror shared options, written by handleOptionsUpdated and read back by
// populateOptions. The header's layout is kept in the options between uses.
constexpr u32 PREVIEW_BACKGROUND = 0x000000ff;

// Each entry pairs a menu text with the Actions method it runs; the constructor builds one
// button's menu from each of these tables.
const tablemenuentry_t DELETE_ENTRIES[] = {{"Delete selected photos", &Actions::photoDelete},
                                           {"Delete all photos", &Actions::photoDeleteAll}};
const tablemenuentry_t HIDE_ENTRIES[] = {{"Hide selected photos", &Actions::photoHide},
                                         {"Hide all photos", &Actions::photoHideAll},
                                         {"Unhide selected photos", &Actions::photoUnhide},
                                         {"Unhide all photos", &Actions::photoUnhideAll}};
const tablemenuentry_t DOWNLOAD_ENTRIES[] = {{"Download selected photos", &Actions::photoDownload},
                                             {"Download all photos", &Actions::photoDownloadAll}};
const tablemenuentry_t RESTORE_ENTRIES[] = {{"Restore photos from previous sessions", &Actions::photoRestoreAll}};
const tablemenuentry_t TRANSFER_ENTRIES[] = {{"Transfer selected photos", &Actions::photoTransfer},
                                             {"Transfer all photos", &Actions::photoTransferAll}};

// "<prefix>text<suffix>", or empty for an empty text.
QString decorated(const char* prefix, const string_t& text, const char* suffix) {
    // Without this test a missing value would show its unit alone, such as "ISO ".
    if (string_is_empty(text)) return QString();
    return QString::fromUtf8(prefix) + qstring_from_string(text) + QString::fromUtf8(suffix);
}

// The histogram's box: 76.8 by 30, its top-right corner 5 inside that of
// the drawn photo.
Rect2 histogram_box(const Rect2& drawn) {
    // For a photo drawn with its right edge at 800 and its top at 100, the box spans 718.2 to 795
    // across and 105 to 135 down.
    return Rect2(drawn.x1 - 81.8f, drawn.y0 + 5.0f, drawn.x1 - 5.0f, drawn.y0 + 35.0f);
}

}  // namespace

// The order matters in places: the model is set before the selection model is used, the header is
// restored before the columns menu is built from it, and the options are filled in after the
// connections, with signals blocked.
PhotoTablePanel::PhotoTablePanel(const guideps_t& deps, QWidget* parent)
    : QWidget(parent),
      ui(new Ui::PhotoTablePanel),
      photoModel(deps.photos, nullptr),
      container(nullptr),
      preview(deps.gpu, deps.logic),
      actions(deps.grid, deps.options, nullptr, deps.app),
      menuPhoto(nullptr),
      menuColumns(nullptr),
      deps(deps) {
    ui->setupUi(this);
    container = tables_attach_preview(preview, this, ui->framePhoto, this);

    GUIApplication* app = deps.app;
    photoModel.showHidden(false);
    photoModel.showDeleted(true);
    photoModel.showOnCard(true);
    photoModel.setDynamicSortFilter(true);
    photoModel.setSortCaseSensitivity(Qt::CaseSensitive);

    QTableView& table = *ui->table;
    table.setModel(&photoModel);
    // Taken after setModel, which replaces the view's selection model; an earlier pointer would
    // belong to the old one.
    photoModel.setViewSelection(table.selectionModel());
    tables_setup_view(table);
    // The default order, set before the saved header state is restored.
    table.sortByColumn(PHOTOCOLUMN_Added, Qt::AscendingOrder);
    QHeaderView& header = *table.horizontalHeader();
    bool restored;
    restored = tables_restore_header(header, deps.options.photodbState);
    // Hidden by default only when no saved state was restored, so that a user's own choice of
    // columns is kept.
    if (!restored) header.hideSection(PHOTOCOLUMN_NameAndLocation);
    tables_finish_header(header);

    menuPhoto = new PhotoMenu(&actions, this);
    ui->buttonPhoto->setMenu(menuPhoto);
    tables_build_menu(this, *ui->buttonDelete, actions, DELETE_ENTRIES);
    tables_build_menu(this, *ui->buttonHide, actions, HIDE_ENTRIES);
    tables_build_menu(this, *ui->buttonDownload, actions, DOWNLOAD_ENTRIES);
    tables_build_menu(this, *ui->buttonRestore, actions, RESTORE_ENTRIES);
    tables_build_menu(this, *ui->buttonTransfer, actions, TRANSFER_ENTRIES);
    menuColumns = new QMenu(this);
    tables_build_columns_menu(*menuColumns, header, &QAction::triggered, this, &PhotoTablePanel::setColumnVisible);
    ui->buttonShowColumns->setMenu(menuColumns);

    connect(ui->buttonBrowse, &QPushButton::clicked, &actions, &Actions::photoBrowse);
    // The refresh resets the application's source model, not this panel's filter, so it needs an
    // application.
    if (app) connect(ui->buttonRefresh, &QToolButton::clicked, app->photoModel(), &PhotoTableModel::reset);
    connect(ui->checkShowHidden, &QCheckBox::toggled, &photoModel, &FilteredPhotoModel::showHidden);
    connect(ui->checkShowDeleted, &QCheckBox::toggled, &photoModel, &FilteredPhotoModel::showDeleted);
    connect(&table, &QAbstractItemView::activated, &actions, &Actions::photoActivate);
    connect(table.selectionModel(), &QItemSelectionModel::selectionChanged, menuPhoto, &PhotoMenu::setPhotoSelection);
    connect(&table, &QWidget::customContextMenuRequested, menuPhoto, &PhotoMenu::popupFromTable);
    // The details follow the actions and not the table, because selectedPhoto is read from the
    // actions.
    connect(&actions, &Actions::photoSelectionChanged, this, &PhotoTablePanel::updateSelection);
    // The summary counts the rows shown: it follows the rows as well.
    connect(&photoModel, &QAbstractItemModel::rowsInserted, this, &PhotoTablePanel::updateSelection);
    connect(&photoModel, &QAbstractItemModel::rowsRemoved, this, &PhotoTablePanel::updateSelection);
    connect(&photoModel, &QAbstractItemModel::modelReset, this, &PhotoTablePanel::updateSelection);
    connect(&photoModel, &QAbstractItemModel::layoutChanged, this, &PhotoTablePanel::updateSelection);
    if (app) {
        connect(app, &GUIApplication::photoLoaded, this, &PhotoTablePanel::handlePhotoLoaded);
        connect(app, &GUIApplication::photoUpdated, this, &PhotoTablePanel::handlePhotoUpdated);
        connect(app, &GUIApplication::optionsChanged, this, &PhotoTablePanel::populateOptions);
    }
    connect(ui->check_wakeScreenSaver, &QCheckBox::toggled, this, &PhotoTablePanel::handleOptionsUpdated);
    connect(ui->check_playPhotoSound, &QCheckBox::toggled, this, &PhotoTablePanel::handleOptionsUpdated);
    // Connected after handleOptionsUpdated: Qt runs slots in the order of connection, so the
    // option is stored before the sound plays.
    connect(ui->check_playPhotoSound, &QCheckBox::toggled, this, &PhotoTablePanel::previewPhotoSound);

    // Both boxes agree with the filter settings made above, so a toggled signal sent here merely
    // repeats them.
    ui->checkShowHidden->setChecked(false);
    ui->checkShowDeleted->setChecked(true);
    populateOptions();
    updateSelection();
}

PhotoTablePanel::~PhotoTablePanel() {
    // Has to come before ui is freed, since the table is reached through it.
    saveHeaderState();
    delete ui;
}

void PhotoTablePanel::saveHeaderState() { tables_save_state(*ui->table, deps.options.photodbState); }

void PhotoTablePanel::requestPreview() {
    // There is nothing to redraw when the preview was not embedded.
    if (container) preview.requestUpdate();
}

// One slot serves the action of every column and tells them apart by sender(), so it has to be
// reached through a signal, not called directly.
void PhotoTablePanel::setColumnVisible(bool visible) {
    tables_set_column_visible(sender(), *ui->table, deps.options.photodbState, visible);
}

// Refreshes the summary, the details and the preview together. It also runs when rows come or go
// and when the selected photo's record changes, so it must work with no photo selected.
void PhotoTablePanel::updateSelection() {
    // rowCount is that of the filtered model, so hidden photos are counted only while they are
    // shown.
    ui->labelSelection->setText(
        tables_selection_text("photo", photoModel.rowCount(), tables_selected_rows(*ui->table)));
    // Used to clear the details in one go; a label added to the branch below has to be listed here
    // too, or it would keep the last photo's text.
    QLabel* labels[] = {ui->label_photoName,         ui->label_photoSize,     ui->label_photoFormat,
                        ui->label_photoShutterSpeed, ui->label_photoAperture, ui->label_photoFocalLength,
                        ui->label_photoISO};
    const gridphoto_t* p = actions.selectedPhoto();
    if (!p) {
        for (QLabel* label : labels) label->clear();
    } else {
        const photo_t& info = p->info;
        ui->label_photoName->setText(qstring_from_string(string_not_empty(info.name) ? info.name : info.computed_name));
        ui->label_photoSize->setText(QString::asprintf("%u x %u", info.width, info.height));
        ui->label_photoFormat->setText(qstring_from_string(codectype_to_str(info.format)));
        ui->label_photoShutterSpeed->setText(qstring_from_string(info.shutter_speed));
        // The prefix lies outside ASCII, which is why decorated reads its parts as UTF-8.
        ui->label_photoAperture->setText(decorated("\U0001D453 ", info.aperture, ""));
        ui->label_photoFocalLength->setText(decorated("", info.focal_length, " mm"));
        ui->label_photoISO->setText(decorated("ISO ", info.iso, ""));
    }
    // Requested without a photo too, so that the preview of the last one is cleared away.
    requestPreview();
}

void PhotoTablePanel::populateOptions() {
    const options_t& options = deps.options;
    // With signals on, this setChecked could run handleOptionsUpdated at once. That would copy the
    // other box, not yet updated, over the new wakeScreenSaver option, and the sound could play as
    // well.
    ui->check_playPhotoSound->blockSignals(true);
    ui->check_playPhotoSound->setChecked(options.playPhotoSound);
    ui->check_playPhotoSound->blockSignals(false);
    ui->check_wakeScreenSaver->blockSignals(true);
    ui->check_wakeScreenSaver->setChecked(options.wakeScreenSaver);
    ui->check_wakeScreenSaver->blockSignals(false);
}

// Writes both boxes whichever one was toggled, then announces the change. Should it come back as
// optionsChanged, populateOptions sets the boxes silently, so no loop arises.
void PhotoTablePanel::handleOptionsUpdated() {
    options_t& options = deps.options;
    options.playPhotoSound = ui->check_playPhotoSound->isChecked();
    options.wakeScreenSaver = ui->check_wakeScreenSaver->isChecked();
    options_notify_changed(options);
}

void PhotoTablePanel::previewPhotoSound() {
    GUIApplication* app = deps.app;
    // Heard when the box is turned on, not when it is turned off.
    if (app && ui->check_playPhotoSound->isChecked()) app->playPhotoSound();
}

void PhotoTablePanel::handlePhotoLoaded(gpuphoto_t* gp) {
    // Photos load for other panels as well; only the selected one is worth a redraw.
    if (gp && gpuphoto_gridobj(*gp) == actions.selectedPhoto()) requestPreview();
}

// The info box shows the selected photo's record as it is now (a rename,
// new exposure values).
void PhotoTablePanel::handlePhotoUpdated(gridphoto_t* photo) {
    // The null test matters: with nothing selected, a null photo would otherwise match.
    if (photo && photo == actions.selectedPhoto()) updateSelection();
}

// Clears the view first, so an empty selection leaves plain background. Once gpuvg_begin_frame has
// succeeded, each path runs on to gpuvg_end_frame; an early return added between them would leave
// the frame open.
void PhotoTablePanel::produce(gpu_t* gpu, gpuview_t* view, gpuframe_t* frame, gpuinput_t* input) {
    gpu_clear_view(*gpu, PREVIEW_BACKGROUND);
    gpuvg_t* vg = gpuvg_begin_frame(*gpu, *view, *frame);
    if (!vg) return;
    gridphoto_t* p = actions.selectedPhoto();
    gpuphoto_t* gp = p ? gputracker_photo(gpu_tracker(*gpu), p) : nullptr;
    if (gp) {
        bool photo_rotation, camera_rotation, histogram;
        {
            const previewoptions_t& preview_options = deps.options.preview;
            photo_rotation = preview_options.applyPhotoRotation;
            camera_rotation = preview_options.applyCameraRotation;
            histogram = preview_options.showHistogram;
        }
        bool loaded = false;
        // The rectangle returned is where the photo was placed, and the histogram is positioned
        // from it.
        const Rect2 drawn = tables_draw_photo(*gpu, *view, *vg, *p, *gp, photo_rotation, camera_rotation,
                                              Rect2(input->width, input->height), loaded);
        if (histogram)
            if (histogram_t* h = gpuphoto_histogram(*gp))
                gpuvg_draw_histogram(*vg, histogram_bins(*h), histogram_box(drawn));
    }
    gpuvg_end_frame(*gpu, *view, frame->pulse);
}

}  // namespace zw
