// The loupe panel.
#include "zw/gui/panels/loupe.h"

#include <QSignalBlocker>

#include "ui_loupe.h"
#include "gpupanel.h"
#include "zw/gui/application.h"
#include "zw/gui/panels/pane_math.h"
#include "zw/gui/panels/preview_options.h"
#include "zw/core/debug.h"
#include "zw/grid/grid.h"
#include "zw/image/bitmap.h"

namespace zw {

// Shows one photo's full-size texture enlarged in an embedded GPU window. The slider and the
// application's signals merely ask for a redraw; produce then does a frame's work: it folds the
// mouse input into the zoom and the centre, limits the region shown and draws it. The photo comes
// in through viewPhoto, and a changed region goes out as regionChanged. The zoom lives in the
// slider, in percent, while centre and region are fractions of the oriented photo.
LoupePanel::LoupePanel(const guideps_t& deps, int loupeIndex, QWidget* parent)
    : QWidget(parent),
      ui(new Ui::LoupePanel),
      index(loupeIndex),
      container(nullptr),
      window(deps.gpu, deps.logic),
      photo(nullptr),
      centre{0.5f, 0.5f},
      region(),
      tickConnected(false),
      deps(deps) {
    ui->setupUi(this);
    container = gpupanel_embed_window(window, ui->frameContent, this);
    // Measured with three digits and fixed at that size, so the label keeps its width when the
    // zoom goes from, say, 50 to 100.
    ui->labelZoom->setText(QStringLiteral("000 %"));
    ui->labelZoom->setFixedSize(ui->labelZoom->sizeHint());
    ui->labelZoom->setText(QStringLiteral("%1 %").arg(ui->sliderZoom->value()));

    connect(ui->buttonIncrZoom, &QToolButton::clicked, this, &LoupePanel::handleIncr);
    connect(ui->buttonDecrZoom, &QToolButton::clicked, this, &LoupePanel::handleDecr);
    connect(ui->sliderZoom, &QSlider::valueChanged, this, &LoupePanel::handleSlider);
    if (GUIApplication* app = deps.app) {
        connect(app, &GUIApplication::optionsChanged, this, &LoupePanel::requestUpdate);
        connect(app, &GUIApplication::cameraUpdated, this, &LoupePanel::handleCameraUpdated);
        connect(app, &GUIApplication::photoLoaded, this, &LoupePanel::handlePhotoLoaded);
        connect(this, &LoupePanel::regionChanged, app, &GUIApplication::loupeUpdated);
    }
}

LoupePanel::~LoupePanel() {
    // Detached before ui is freed, because produce reads the slider and the label through it.
    window.setContentProducer(nullptr);
    delete ui;
}

void LoupePanel::requestUpdate() { window.requestUpdate(); }

void LoupePanel::viewPhoto(gridphoto_t* p) {
    photo = p;
    requestUpdate();
}

void LoupePanel::handleIncr() { ui->sliderZoom->setValue(loupe_zoom_incr(ui->sliderZoom->value())); }

void LoupePanel::handleDecr() { ui->sliderZoom->setValue(loupe_zoom_decr(ui->sliderZoom->value())); }

void LoupePanel::handleSlider() { requestUpdate(); }

void LoupePanel::handleCameraUpdated(gridcamera_t* camera, uint32_t flags) {
    zw_ASSERT(camera != nullptr);
    // Metadata counts because the camera takes part in the orientation that produce works out.
    if (photo && camera && photo->camera == camera && (flags & CAMERAUPDATEFLAG_Metadata)) requestUpdate();
}

void LoupePanel::handlePhotoLoaded(gpuphoto_t* gp) {
    if (photo && gp && gpupanel_gpuphoto_photo(gp) == photo) requestUpdate();
}

void LoupePanel::produce(gpu_t* gpu, gpuview_t* view, gpuframe_t* frame, gpuinput_t* input) {
    const previewoptions_t& p = deps.options.preview;
    gpupanel_follow_tick(deps.app, this, &LoupePanel::requestUpdate, p.showHighlights, tickConnected);

    const int s = loupe_zoom_input(ui->sliderZoom->value(), *input);
    if (s != ui->sliderZoom->value()) {
        // Without the blocker, setValue would call handleSlider and ask for another redraw from
        // inside the frame that already uses the new zoom.
        const QSignalBlocker blocker(ui->sliderZoom);
        ui->sliderZoom->setValue(s);
    }
    // Set here for slider moves too, since handleSlider does no more than request this frame.
    ui->labelZoom->setText(QStringLiteral("%1 %").arg(s));

    gpupanelvg_t vg;
    gpupanel_begin(vg, *gpu, *view, *frame, p.backgroundColour);
    gpuphoto_t* gp = photo ? gpupanel_tracker_photo(*gpu, photo) : nullptr;
    gputexture_t* level = gp ? gpupanel_full_texture(*gp) : nullptr;
    if (level && gpupanel_texture_loaded(*level)) {
        gpuview_use_texture(*view, level);
        const imageinfo_t& hd = gputexture_header(*level);
        const gpuorientation_t t =
            gpuorientation_for_photo(&hd, photo, photo->camera, p.applyPhotoRotation, p.applyCameraRotation, false);
        const Rect2 oriented = rect2_oriented(Rect2(f32(hd.width), f32(hd.height)), t);
        const Vec2 photoSize{oriented.width(), oriented.height()};
        const f32 m = f32(s) / 100.0f;
        // Panning comes before loupe_region, which pulls the centre back into range in the same
        // frame, so a drag past the edge does not build up.
        if (input->mouse_down[GPUBUTTON_Left]) centre = loupe_pan(centre, input->mouse_delta, photoSize, m);
        const Rect2 u = loupe_region(centre, Vec2{input->width, input->height}, photoSize, m);
        // Listeners hear of real changes only; otherwise each loupe frame would make the preview
        // panel redraw as well.
        if (rect2_ne(u, region)) {
            region = u;
            Q_EMIT regionChanged();
        }
        // The region may reach outside the photo when the window is larger than it, so the part to
        // draw and its place are worked out separately.
        const loupedraw_t d = loupe_destination(region, Vec2{input->width, input->height});
        gpupanel_set_highlights(vg, p.showHighlights);
        gpupanel_draw_texture(vg, *level, d.uv, d.dst, t, 1.0f);
        gpupanel_set_highlights(vg, false);
    }
    gpupanel_end(vg);
    // The level still loading is held too, after the frame's drawing has
    // listed what it drew: once the panel has moved on to another photo, this
    // one's full-size level is let go as soon as it arrives.
    if (level && !gpupanel_texture_loaded(*level)) gpuview_use_texture(*view, level);
}

}  // namespace zw
