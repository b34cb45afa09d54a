// The preview panel.
#include "zw/gui/panels/preview.h"

#include <QSignalBlocker>

#include "ui_preview.h"
#include "gpupanel.h"
#include "zw/gui/application.h"
#include "zw/gui/mainwindow.h"
#include "zw/gui/panels/filmstrip.h"
#include "zw/gui/panels/loupe.h"
#include "zw/gui/panels/pane_math.h"
#include "zw/gui/scope.h"
#include "zw/app/appcontext.h"
#include "zw/core/debug.h"
#include "zw/grid/grid.h"

namespace zw {

namespace {

// Shows the last saved photo fitted to the window, with an optional live-view frame, grid,
// histogram and text over it. handlePhotoSaved sets viewedPhoto and hands the photo on to the
// filmstrip and loupe panels; the other handlers decide whether an event concerns that photo and
// ask for a redraw. produce draws the layers from the bottom up and also reads the mouse, so that
// dragging the zoomed live-view area moves it on the camera. The settings are read from the shared
// preview options at each frame.
constexpr colour_t ZOOM_AREA_COLOUR = {0.0f, 1.0f, 1.0f, 1.0f};
constexpr colour_t ZOOM_AREA_HOT_COLOUR = {1.0f, 0.0f, 0.0f, 1.0f};

// Accepts a null camera. Live view that is on but has not delivered a frame yet does not count as
// running.
bool liveview_running(const gridcamera_t* camera) {
    return camera && camera->camera.liveview.is_enabled && camera->camera.liveview.num_frames != 0;
}

}  // namespace

PreviewPanel::PreviewPanel(const guideps_t& deps, QWidget* parent)
    : QWidget(parent),
      ui(new Ui::PreviewPanel),
      container(nullptr),
      window(deps.gpu, deps.logic),
      optionsWidget(deps, nullptr),
      lvOptionsWidget(deps, nullptr),
      viewedPhoto(nullptr),
      actions(deps.grid, deps.options, nullptr, deps.app),
      tickConnected(false),
      deps(deps) {
    ui->setupUi(this);
    container = gpupanel_embed_window(window, ui->frameContent, this);
    gpupanel_popup(ui->buttonOptions, &optionsWidget);
    gpupanel_popup(ui->buttonLiveview, &lvOptionsWidget);

    // The two option popups report a change here and need a redraw only, as produce reads the
    // options anew.
    connect(&optionsWidget, &PreviewOptionsWidget::optionsUpdated, this, &PreviewPanel::requestUpdate);
    connect(&lvOptionsWidget, &PreviewLVOptionsWidget::optionsUpdated, this, &PreviewPanel::requestUpdate);
    if (GUIApplication* app = deps.app) {
        connect(app, &GUIApplication::cameraUpdated, this, &PreviewPanel::handleCameraUpdated);
        connect(app, &GUIApplication::photoSaved, this, &PreviewPanel::handlePhotoSaved);
        connect(app, &GUIApplication::photoLoaded, this, &PreviewPanel::handlePhotoLoaded);
        connect(app, &GUIApplication::loupeUpdated, this, &PreviewPanel::requestUpdate);
    }
    // clicked is sent for the user's clicks and not for setChecked, so filling in the buttons does
    // not write the options back.
    for (QToolButton* b : {ui->buttonInfo, ui->buttonGrid, ui->buttonHistogram, ui->buttonHighlights})
        connect(b, &QToolButton::clicked, this, &PreviewPanel::handleOptionsUpdated);
    connect(ui->buttonScanBarcode, &QToolButton::clicked, this, &PreviewPanel::scanBarcode);
    // Only here: later changes of the four switches elsewhere do not reach
    // the buttons.
    populateOptions();
}

PreviewPanel::~PreviewPanel() {
    // The window is cut off from this panel before the rest is taken down, so that it can no
    // longer call produce.
    window.setContentProducer(nullptr);
    delete ui;
}

void PreviewPanel::requestUpdate() { window.requestUpdate(); }

void PreviewPanel::populateOptions() {
    const previewoptions_t& p = deps.options.preview;
    const QSignalBlocker b1(ui->buttonInfo), b2(ui->buttonGrid), b3(ui->buttonHistogram), b4(ui->buttonHighlights);
    ui->buttonInfo->setChecked(p.showInfo);
    ui->buttonGrid->setChecked(p.showGrid);
    ui->buttonHistogram->setChecked(p.showHistogram);
    ui->buttonHighlights->setChecked(p.showHighlights);
}

// Copies all four buttons, whichever was clicked. The redraw is requested here because this panel
// does not listen to optionsChanged; the signal is for others, such as the loupe.
void PreviewPanel::handleOptionsUpdated() {
    previewoptions_t& p = deps.options.preview;
    p.showInfo = ui->buttonInfo->isChecked();
    p.showGrid = ui->buttonGrid->isChecked();
    p.showHistogram = ui->buttonHistogram->isChecked();
    p.showHighlights = ui->buttonHighlights->isChecked();
    requestUpdate();
    if (GUIApplication* app = deps.app) Q_EMIT app->optionsChanged();
}

void PreviewPanel::handleCameraUpdated(gridcamera_t* camera, uint32_t flags) {
    zw_ASSERT(camera != nullptr);
    if (!camera || !viewedPhoto || viewedPhoto->camera != camera) return;
    const previewoptions_t& p = deps.options.preview;
    // With live view on and shown, any update of the camera may bring a new frame. Otherwise only
    // metadata matters, because it can change what is drawn of the photo.
    if ((p.showLiveview && camera->camera.liveview.is_enabled) || (flags & CAMERAUPDATEFLAG_Metadata)) requestUpdate();
}

// The photo is stored even without an application or a main window; in that case only this panel
// shows it.
void PreviewPanel::handlePhotoSaved(gridphoto_t* photo) {
    viewedPhoto = photo;
    // The panels the main window docks beside this one.
    GUIApplication* app = deps.app;
    if (MainWindow* main = app ? app->mainWindow() : nullptr) {
        for (FilmstripPanel* f : main->findChildren<FilmstripPanel*>()) f->viewPhoto(photo);
        for (LoupePanel* l : main->findChildren<LoupePanel*>()) l->viewPhoto(photo);
    }
    requestUpdate();
}

void PreviewPanel::handlePhotoLoaded(gpuphoto_t* gp) {
    // Compares the grid photo behind the GPU photo, so loads made for other photos cause no
    // redraw.
    if (gp && viewedPhoto && gpupanel_gpuphoto_photo(gp) == viewedPhoto) requestUpdate();
}

// Tries the live-view frame first, since it shows what the camera sees now, and asks for a scan of
// the viewed photo if there is no frame or nothing was found in it.
void PreviewPanel::scanBarcode() {
    if (!viewedPhoto) return;
    const previewoptions_t& p = deps.options.preview;
    // Kept until the end of the method, because barcode is reached through its handle.
    appscope_t scope;
    appbarcode_t& barcode = *appcontext_barcode(scope.handle);
    gridcamera_t* camera = viewedPhoto->camera;
    bool found = false;
    if (p.showLiveview && liveview_running(camera)) {
        if (const image_t* frame = grid_decode_liveview(deps.grid, camera, nullptr))
            found = appbarcode_scan_frame(barcode, *frame, camera);
    }
    if (!found) appbarcode_request_scan(barcode, viewedPhoto);
}

void PreviewPanel::produce(gpu_t* gpu, gpuview_t* view, gpuframe_t* frame, gpuinput_t* input) {
    const previewoptions_t& p = deps.options.preview;
    gpupanel_follow_tick(deps.app, this, &PreviewPanel::requestUpdate, p.showHighlights, tickConnected);
    gpupanelvg_t vg;
    gpupanel_begin(vg, *gpu, *view, *frame, p.backgroundColour);
    const Rect2 w(input->width, input->height);
    const Rect2 c = rect2_inflate(w, -5.0f, -5.0f);
    // The area the grid covers: the window less its margin, until a loaded photo replaces it with
    // its own rectangle.
    Rect2 g = c;
    gridphoto_t* photo = viewedPhoto;
    gpuphoto_t* gp = photo ? gpupanel_tracker_photo(*gpu, photo) : nullptr;
    if (gp) {
        gridcamera_t* camera = photo->camera;
        const bool photoRotation = p.applyPhotoRotation;
        const bool cameraRotation = p.applyCameraRotation;
        // No texture has been chosen yet, so the orientation comes without a header and the size
        // from the photo's record. The rectangle this gives serves to pick a texture; after that,
        // the header of the texture itself is used.
        const gpuorientation_t t0 =
            gpuorientation_for_photo(nullptr, photo, camera, photoRotation, cameraRotation, false);
        const Rect2 r0 = rect2_fit(rect2_oriented(Rect2(f32(photo->info.width), f32(photo->info.height)), t0), w);
        gputexture_t* tex = gpupanel_texture_for_rect(*gp, r0, t0);
        // Starts as the estimate, so that the live-view frame has a place even while the photo's
        // texture is still loading.
        Rect2 d = r0;
        if (tex && gpupanel_texture_loaded(*tex)) {
            gpuview_use_texture(*view, tex);
            const imageinfo_t& h = gputexture_header(*tex);
            const gpuorientation_t t =
                gpuorientation_for_photo(&h, photo, camera, photoRotation, cameraRotation, false);
            d = preview_photo_rect(input->width, input->height, rect2_oriented(Rect2(f32(h.width), f32(h.height)), t));
            g = d;
            gpupanel_set_highlights(vg, p.showHighlights);
            gpupanel_draw_texture(vg, *tex, Rect2(1.0f, 1.0f), d, t, 1.0f);
            gpupanel_set_highlights(vg, false);
        }

        // The newest live-view frame over the photo, in its place and orientation.
        gpucamera_t* gc = p.showLiveview && liveview_running(camera) ? gpupanel_tracker_camera(*gpu, camera) : nullptr;
        gputexture_t* lv = gc ? gpupanel_camera_texture(*gc) : nullptr;
        if (tex && lv && gpupanel_texture_loaded(*lv)) {
            const auto& live = camera->camera.liveview;
            const Rect2 s(f32(live.sensor_width), f32(live.sensor_height));
            gpuview_use_texture(*view, lv);
            const imageinfo_t& h = gputexture_header(*tex);
            const gpuorientation_t t =
                gpuorientation_for_photo(&h, photo, camera, photoRotation, cameraRotation, false);
            // Uses the shape of the photo's texture and not of the live frame, so that the two
            // cover each other.
            const Rect2 l = rect2_fit(rect2_oriented(Rect2(f32(h.width), f32(h.height)), t), d);
            // Takes the focus region from sensor coordinates to the window, turned in the same way
            // as the photo.
            const Rect2 a = gpuorientation_map_rect(
                Rect2(live.af_region.left, live.af_region.top, live.af_region.right, live.af_region.bottom), s, l, t);
            const Vec2 press = input->press_pos[GPUBUTTON_Left];
            // Judged by where the press began, so the drag goes on when the mouse leaves the area.
            const bool drag = input->mouse_down[GPUBUTTON_Left] && rect2_contains(a, press);
            const Vec2 offset{input->mouse_pos.x - press.x, input->mouse_pos.y - press.y};
            // The options are percentages: a brightness of 50 becomes 0.5.
            const f32 brightness = f32(p.liveviewBrightness) / 100.0f;
            const f32 alpha = f32(p.liveviewTransparency) / 100.0f;
            if (!live.is_zoom_enabled) {
                gpupanel_fill_image(vg, *lv, l, t, brightness, alpha);
            } else {
                // While the area is dragged its image is left out, and only the marker below moves
                // with the mouse.
                if (!drag) gpupanel_fill_image(vg, *lv, a, t, brightness, alpha);
                const bool hot = drag || rect2_contains(a, input->mouse_pos);
                gpupanel_area(vg, a, drag ? offset : Vec2{0.0f, 0.0f}, hot ? "LIVE VIEW" : nullptr,
                              hot ? ZOOM_AREA_HOT_COLOUR : ZOOM_AREA_COLOUR, false);
                // True in the one frame where the button is let go after a press inside the area,
                // so the camera gets a single move and not one for each step of the drag.
                if (input->mouse_changed[GPUBUTTON_Left] && !input->mouse_down[GPUBUTTON_Left] &&
                    rect2_contains(a, press)) {
                    // s starts at 0, so its x1 and y1 are the sensor's width and height. The
                    // result is a distance, not a position.
                    const sensoroffset_t v = pane_drag_to_sensor(offset, t, l, s.x1, s.y1);
                    // The camera is set first, so that the position command which follows goes to
                    // the right one.
                    actions.setCamera(camera);
                    actions.cameraLiveviewPosition(v.x, v.y);
                }
            }
        }
    }
    // A viewed photo without a GPU photo gets its information box only.
    if (p.showGrid && (!photo || gp)) gpupanel_draw_grid(vg, g, p.gridRows, p.gridColumns, p.gridColour);
    // A fixed box of 256 by 100, placed 20 from the top and right edges: in a window 1000 wide it
    // spans 724 to 980.
    if (gp && p.showHistogram)
        gpupanel_draw_histogram(vg, *gp, Rect2(input->width - 276.0f, 20.0f, input->width - 20.0f, 120.0f));
    // Needs the photo's record alone, so the text appears before any texture is there.
    if (photo && p.showInfo) {
        string_t text;
        string_init(text);
        preview_info_text(photo->info, text);
        gpupanel_text_panel(vg, Vec2{20.0f, 20.0f}, text);
        string_term(text);
    }
    gpupanel_end(vg);
}

}  // namespace zw
