// The filmstrip panel.
#include "zw/gui/panels/filmstrip.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>

#include "ui_filmstrip.h"
#include "gpupanel.h"
#include "zw/gui/application.h"
#include "zw/gui/menus/photo.h"
#include "zw/gui/panels/pane_math.h"
#include "zw/gui/panels/preview_options.h"
#include "zw/grid/grid.h"

namespace zw {

namespace {

// Shows the photos of a filtered model as a row or column of thumbnails, depending on the panel's
// shape, and lets the user pick one by mouse or key. Model changes update the widest aspect seen
// and then the scroll range, while other events just request a new frame. The window calls back
// into produce, which handles input first and then draws from the scrollbar's row onwards. A
// scrollbar value is a row number, not a pixel offset, and viewedPhoto marks the photo to outline
// and the starting point for keys.
constexpr int PHOTO_ROLE = 256;
constexpr colour_t HOVER_COLOUR = {0.71f, 0.71f, 1.0f, 1.0f};

}  // namespace

FilmstripPanel::FilmstripPanel(const guideps_t& deps, QWidget* parent)
    : QWidget(parent),
      deps(deps),
      ui(new Ui::FilmstripPanel),
      container(nullptr),
      window(deps.gpu, deps.logic),
      model(deps.photos, nullptr),
      actions(deps.grid, deps.options, nullptr, deps.app),
      menu(nullptr),
      viewedPhoto(nullptr),
      maxAspect(1.0f),
      visibleCount(1) {
    ui->setupUi(this);
    // With an empty range there is nothing to scroll until resizeScrollbar has counted the rows.
    ui->scrollbarHorizontal->setRange(0, 0);
    ui->scrollbarVertical->setRange(0, 0);
    ui->scrollbarVertical->hide();
    container = gpupanel_embed_window(window, ui->frameContent, this);

    // The filters are set before the model's signals are connected, so setting them does not call
    // the panel's handlers.
    model.showHidden(false);
    model.showDeleted(false);
    model.showOnCard(true);
    model.showVideos(false);
    menu = new PhotoMenu(&actions, this);

    connect(&model, &QAbstractItemModel::dataChanged, this, &FilmstripPanel::handleDataChanged);
    connect(&model, &QAbstractItemModel::rowsInserted, this, &FilmstripPanel::handleRowsInserted);
    // Removal goes straight to the scrollbar: maxAspect is not worked out again from the rows that
    // remain.
    connect(&model, &QAbstractItemModel::rowsRemoved, this, &FilmstripPanel::resizeScrollbar);
    if (GUIApplication* app = deps.app) {
        connect(app, &GUIApplication::cameraUpdated, this, &FilmstripPanel::handleCameraUpdated);
        connect(app, &GUIApplication::optionsChanged, this, &FilmstripPanel::requestUpdate);
        connect(app, &GUIApplication::photoSaved, this, &FilmstripPanel::requestUpdate);
        connect(app, &GUIApplication::photoTaken, this, &FilmstripPanel::requestUpdate);
        connect(app, &GUIApplication::photoAdded, this, &FilmstripPanel::requestUpdate);
        connect(app, &GUIApplication::photoUpdated, this, &FilmstripPanel::requestUpdate);
        connect(app, &GUIApplication::photoLoaded, this, &FilmstripPanel::requestUpdate);
    }
    connect(ui->scrollbarHorizontal, &QScrollBar::valueChanged, this, &FilmstripPanel::requestUpdate);
    connect(ui->scrollbarVertical, &QScrollBar::valueChanged, this, &FilmstripPanel::requestUpdate);
}

FilmstripPanel::~FilmstripPanel() {
    // Detaches the panel first, so the window cannot call produce once ui, whose scrollbars
    // produce reads, is gone.
    window.setContentProducer(nullptr);
    delete ui;
}

void FilmstripPanel::requestUpdate() { window.requestUpdate(); }

// Uses the widget's size, as resizeScrollbar does, so produce reads the same bar that is on show.
bool FilmstripPanel::vertical() const { return filmstrip_is_vertical(f32(width()), f32(height())); }

// Gives null when the row's data does not hold a photo pointer; callers have to check.
gridphoto_t* FilmstripPanel::rowPhoto(int row) const {
    const QVariant v = model.index(row, 0).data(PHOTO_ROLE);
    return v.canConvert<gridphoto_t*>() ? v.value<gridphoto_t*>() : nullptr;
}

// A linear search by pointer. A null photo, or one the filters leave out, gives -1.
int FilmstripPanel::findRow(const gridphoto_t* photo) const {
    for (int row = 0; photo && row < model.rowCount(); ++row)
        if (rowPhoto(row) == photo) return row;
    return -1;
}

// Scrolls only when the photo differs from the one already viewed and has a row in the model. A
// repeated call just redraws, which keeps the user's own scrolling.
void FilmstripPanel::viewPhoto(gridphoto_t* photo) {
    if (photo != viewedPhoto) {
        viewedPhoto = photo;
        const int row = findRow(photo);
        if (row >= 0) {
            // Both bars take the row, so the hidden one agrees too. Their signals are blocked
            // because one update is requested below. setValue limits the row to the bar's maximum:
            // row 50 with a maximum of 45 gives 45.
            const QSignalBlocker b1(ui->scrollbarHorizontal), b2(ui->scrollbarVertical);
            ui->scrollbarHorizontal->setValue(row);
            ui->scrollbarVertical->setValue(row);
        }
    }
    requestUpdate();
}

void FilmstripPanel::handleCameraUpdated(gridcamera_t*, uint32_t flags) {
    if (flags & CAMERAUPDATEFLAG_Metadata) requestUpdate();
}

// Both ends are included, as in the model's signals. It has to run before resizeScrollbar, which
// works out the visible count from maxAspect.
void FilmstripPanel::updateAspect(int first, int last) {
    for (int row = first; row <= last; ++row)
        if (const gridphoto_t* p = rowPhoto(row))
            maxAspect = filmstrip_update_aspect(maxAspect, p->info.width, p->info.height);
}

void FilmstripPanel::handleDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>&) {
    updateAspect(topLeft.row(), bottomRight.row());
    resizeScrollbar();
}

void FilmstripPanel::handleRowsInserted(const QModelIndex&, int first, int last) {
    updateAspect(first, last);
    resizeScrollbar();
}

void FilmstripPanel::resizeScrollbar() {
    const f32 w = f32(width());
    const f32 h = f32(height());
    // The visible count comes first because the scroll maximum depends on it; it is also kept for
    // the key handling in produce.
    visibleCount = filmstrip_visible_count(w, h, maxAspect);
    const int maximum = filmstrip_scroll_maximum(model.rowCount(), visibleCount);
    ui->scrollbarHorizontal->setMaximum(maximum);
    ui->scrollbarVertical->setMaximum(maximum);
    const bool isVertical = filmstrip_is_vertical(w, h);
    ui->scrollbarVertical->setVisible(isVertical);
    ui->scrollbarHorizontal->setVisible(!isVertical);
    {
        const QSignalBlocker b1(ui->scrollbarHorizontal), b2(ui->scrollbarVertical);
        if (isVertical)
            ui->scrollbarHorizontal->setValue(ui->scrollbarVertical->value());
        else
            ui->scrollbarVertical->setValue(ui->scrollbarHorizontal->value());
    }
    requestUpdate();
}

void FilmstripPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    resizeScrollbar();
}

void FilmstripPanel::produce(gpu_t* gpu, gpuview_t* view, gpuframe_t* frame, gpuinput_t* input) {
    const previewoptions_t& p = deps.options.preview;
    const bool isVertical = vertical();
    QScrollBar* bar = isVertical ? ui->scrollbarVertical : ui->scrollbarHorizontal;
    if (input->wheel != 0.0f) {
        // The loop below reads the bar's new value in this same frame, so the change need not
        // request another.
        const QSignalBlocker blocker(bar);
        bar->setValue(filmstrip_wheel_row(bar->value(), input->wheel, bar->maximum()));
    }
    const int rows = model.rowCount();
    // Keys move from the viewed photo, so without one they do nothing. A negative target means no
    // move. Unlike a click, this leaves viewedPhoto alone, so that viewPhoto still sees a change
    // and scrolls to the new photo.
    if (viewedPhoto) {
        const int target = filmstrip_key_target(*input, findRow(viewedPhoto), rows, visibleCount);
        if (gridphoto_t* photo = target >= 0 ? rowPhoto(target) : nullptr) {
            actions.selectPhoto(photo);
            actions.photoView();
        }
    }

    gpupanelvg_t vg;
    gpupanel_begin(vg, *gpu, *view, *frame, p.backgroundColour);
    const f32 ww = input->width;
    const f32 wh = input->height;
    f32 pos = 0.0f;
    for (int row = bar->value(); row < rows; ++row) {
        gridphoto_t* photo = rowPhoto(row);
        // A row without a photo is skipped before pos advances, so it leaves no gap.
        if (!photo) continue;
        // A first estimate from the photo's own size, with no image header yet. It gives the cell
        // that the texture is chosen for.
        gpuorientation_t t =
            gpuorientation_for_photo(nullptr, photo, photo->camera, p.applyPhotoRotation, p.applyCameraRotation, false);
        filmstripcell_t cell = filmstrip_cell(
            isVertical, pos, ww, wh, rect2_oriented(Rect2(f32(photo->info.width), f32(photo->info.height)), t));
        gpuphoto_t* gp = gpupanel_tracker_photo(*gpu, photo);
        gputexture_t* level = gp ? gpupanel_texture_for_rect(*gp, cell.thumb, t) : nullptr;
        if (level && gpupanel_texture_loaded(*level)) {
            gpuview_use_texture(*view, level);
            const imageinfo_t& h = gputexture_header(*level);
            // Once the texture is loaded its header is known, so orientation and cell are worked
            // out again from the image really drawn. The position along the strip stays the same.
            t = gpuorientation_for_photo(&h, photo, photo->camera, p.applyPhotoRotation, p.applyCameraRotation, false);
            cell = filmstrip_cell(isVertical, pos, ww, wh, rect2_oriented(Rect2(f32(h.width), f32(h.height)), t));
            gpupanel_draw_texture(vg, *level, Rect2(1.0f, 1.0f), cell.thumb, t, 1.0f);
        } else {
            gpupanel_draw_checkerboard(vg, cell.thumb);
        }
        gpupanel_label_bottom(vg, cell.thumb,
                              string_is_empty(photo->info.name) ? photo->info.computed_name : photo->info.name);

        if (rect2_contains(cell.thumb, input->mouse_pos)) {
            gpupanel_stroke_rect(vg, cell.thumb, HOVER_COLOUR, 3.0f);
            // Down and changed together hold only in the frame where the press happens, so holding
            // the button does not select again.
            if (input->mouse_down[GPUBUTTON_Left] && input->mouse_changed[GPUBUTTON_Left]) {
                // Viewed before the view comes back through viewPhoto, so
                // the strip does not scroll under the mouse.
                viewedPhoto = photo;
                actions.selectPhoto(photo);
                actions.photoView();
            } else if (input->mouse_down[GPUBUTTON_Right] && input->mouse_changed[GPUBUTTON_Right]) {
                menu->popupForPhoto(photo, gpuinput_map_to_global(*input, input->mouse_pos));
            }
        }
        // Tested after the click handling, so a photo clicked in this frame gets its outline at
        // once.
        if (photo == viewedPhoto) gpupanel_stroke_rect(vg, cell.thumb, HOVER_COLOUR, 3.0f);

        // The next cell starts from this one's far edge. In a strip 800 wide, a cell ending at 790
        // is followed by one more, cut off by the edge, and then the loop stops.
        pos = isVertical ? cell.thumb.y1 : cell.thumb.x1;
        if (pos >= (isVertical ? wh : ww)) break;
    }
    gpupanel_end(vg);
}

}  // namespace zw
