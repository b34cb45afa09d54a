// A live view panel.
#include "zw/gui/panels/liveview.h"

#include "ui_liveview.h"
#include "gpupanel.h"
#include "zw/gui/application.h"
#include "zw/gui/panels/pane_math.h"
#include "zw/gui/panels/preview_options.h"
#include "zw/app/appcontext.h"
#include "zw/core/context.h"
#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/grid/grid.h"

namespace zw {

namespace {

// Draws one camera's live view in an embedded GPU window and turns mouse input there into camera
// commands. The options pop-up decides the camera, handleOptionsUpdated hands it to actions, and
// the other methods then read it back from there. Application signals only refresh the check boxes
// or ask for a frame; the drawing happens in produce, between gpupanel_begin and gpupanel_end.
// Wheel focus, overlay loading and moves of the AF area are handled in produce too, so they take
// effect when a frame is produced.
constexpr colour_t AF_COLOUR = {0.0f, 1.0f, 1.0f, 1.0f};
constexpr colour_t AF_HOT_COLOUR = {1.0f, 0.0f, 0.0f, 1.0f};
// The focus message stays this long after a wheel step.
constexpr i64 FOCUS_MESSAGE_MS = 250;

}  // namespace

LiveviewPanel::LiveviewPanel(const guideps_t& deps, int index, QWidget* parent)
    : QWidget(parent),
      ui(new Ui::LiveviewPanel),
      container(nullptr),
      window(deps.gpu, deps.logic),
      optionsWidget(deps, index),
      actions(deps.grid, deps.options, nullptr, deps.app),
      focusTime(0),
      overlayPhoto(nullptr),
      deps(deps) {
    string_init(overlayFile);
    ui->setupUi(this);
    // The frame to embed into exists only after setupUi. From here on the window may call produce
    // on this panel, until the destructor takes the role back.
    container = gpupanel_embed_window(window, ui->frameContent, this);
    // The pop-up's holder becomes the Qt parent of optionsWidget, which is a member. Members are
    // destroyed before the QWidget base deletes its children, so it leaves that parent first and
    // is not deleted twice.
    gpupanel_popup(ui->buttonOptions, &optionsWidget);

    connect(&optionsWidget, &LiveviewOptionsWidget::optionsUpdated, this, &LiveviewPanel::handleOptionsUpdated);
    if (GUIApplication* app = deps.app) {
        connect(app, &GUIApplication::optionsChanged, this, &LiveviewPanel::requestUpdate);
        connect(app, &GUIApplication::cameraUpdated, this, &LiveviewPanel::handleCameraUpdated);
        connect(app, &GUIApplication::photoLoaded, this, &LiveviewPanel::handlePhotoLoaded);
    }
    // The boxes are connected by clicked, not toggled: setChecked in updateControls emits no
    // clicked, so showing the camera's state does not send it back as a command.
    connect(ui->checkEnableLiveview, &QCheckBox::clicked, &actions, &Actions::cameraEnableLiveview);
    connect(ui->checkEnableLiveviewZoom, &QCheckBox::clicked, &actions, &Actions::cameraEnableLiveviewZoom);
    connect(ui->buttonLiveviewFocusFar3, &QToolButton::clicked, &actions, &Actions::cameraLiveviewFocusFar3);
    connect(ui->buttonLiveviewFocusFar2, &QToolButton::clicked, &actions, &Actions::cameraLiveviewFocusFar2);
    connect(ui->buttonLiveviewFocusFar1, &QToolButton::clicked, &actions, &Actions::cameraLiveviewFocusFar1);
    connect(ui->buttonLiveviewFocusNear1, &QToolButton::clicked, &actions, &Actions::cameraLiveviewFocusNear1);
    connect(ui->buttonLiveviewFocusNear2, &QToolButton::clicked, &actions, &Actions::cameraLiveviewFocusNear2);
    connect(ui->buttonLiveviewFocusNear3, &QToolButton::clicked, &actions, &Actions::cameraLiveviewFocusNear3);
    updateControls();
}

LiveviewPanel::~LiveviewPanel() {
    // The window is a member and outlives this body, so the panel steps down as producer before
    // anything produce uses is released.
    window.setContentProducer(nullptr);
    if (overlayPhoto) {
        if (GUIApplication* app = deps.app) gpupanel_delete_asset(app->gpu(), overlayPhoto);
        overlayPhoto = nullptr;
    }
    string_term(overlayFile);
    // This frees only the struct of pointers; the widgets themselves are children of the panel and
    // go with its QWidget base.
    delete ui;
}

void LiveviewPanel::requestUpdate() { window.requestUpdate(); }

void LiveviewPanel::handleOptionsUpdated() {
    gridcamera_t* camera = optionsWidget.camera();
    // Most option changes leave the camera alone and need just a new frame; the controls are read
    // again only for a different camera.
    if (camera != actions.selectedCamera()) {
        actions.setCamera(camera);
        updateControls();
    }
    requestUpdate();
}

void LiveviewPanel::handleCameraUpdated(gridcamera_t* camera, uint32_t flags) {
    zw_ASSERT(camera != nullptr);
    if (!camera || camera != actions.selectedCamera()) return;
    // An update with neither status bit still brings a new frame, but leaves the boxes as they
    // are.
    if (flags & (CAMERAUPDATEFLAG_Status | CAMERAUPDATEFLAG_LiveviewStatus)) updateControls();
    requestUpdate();
}

void LiveviewPanel::handlePhotoLoaded(gpuphoto_t* gp) {
    // The overlay is skipped in produce until its texture is loaded, so this request brings the
    // frame that first shows it. Other photos do not concern the panel.
    if (overlayPhoto && gp == overlayPhoto) requestUpdate();
}

void LiveviewPanel::updateControls() {
    gridcamera_t* camera = actions.selectedCamera();
    bool connected = false;
    if (camera) connected = grid_is_camera_connected(deps.grid, camera);
    // No camera and a disconnected one look the same: both boxes unchecked and disabled, without
    // reading the liveview state.
    if (!connected) {
        for (QCheckBox* box : {ui->checkEnableLiveview, ui->checkEnableLiveviewZoom}) {
            box->setEnabled(false);
            box->setChecked(false);
        }
        return;
    }
    const auto& live = camera->camera.liveview;
    ui->checkEnableLiveview->setEnabled(live.is_supported);
    ui->checkEnableLiveview->setChecked(live.is_enabled);
    // Zoom can be switched only while live view is running, even on a camera that supports it.
    ui->checkEnableLiveviewZoom->setEnabled(live.is_enabled && live.is_zoom_supported);
    ui->checkEnableLiveviewZoom->setChecked(live.is_zoom_enabled);
}

void LiveviewPanel::produce(gpu_t* gpu, gpuview_t* view, gpuframe_t* frame, gpuinput_t* input) {
    const liveviewoptions_t& r = *optionsWidget.liveviewOptions();

    // A new overlay file is loaded once it is shown; hiding it keeps it.
    if (r.showOverlay && !string_is_empty(r.overlayImage) && !string_eq(r.overlayImage, overlayFile)) {
        // The name is stored before loading and whatever the result, so a file that yields no
        // asset is not tried again on every frame.
        string_copy(overlayFile, r.overlayImage);
        if (overlayPhoto) gpupanel_delete_asset(*gpu, overlayPhoto);
        overlayPhoto = gpupanel_new_asset(*gpu, overlayFile);
    }

    gridcamera_t* camera = actions.selectedCamera();
    const bool liveOn = camera && camera->camera.liveview.is_enabled;
    if (liveOn && r.mouseWheelFocus && input->wheel != 0.0f) {
        // One small step a frame, however far the wheel turned.
        if (input->wheel > 0.0f)
            actions.cameraLiveviewFocusFar1();
        else
            actions.cameraLiveviewFocusNear1();
        // Zero doubles as "no message", so this both starts the focus message and dates it.
        focusTime = input->frame_time;
    }

    gpupanelvg_t vg;
    gpupanel_begin(vg, *gpu, *view, *frame, deps.options.preview.backgroundColour);
    // The cleared background is the whole picture without a camera. The frame still has to be
    // ended here, and everything below may use camera without a test.
    if (!camera) {
        gpupanel_end(vg);
        return;
    }

    const auto& live = camera->camera.liveview;
    gridphoto_t* newest = array_is_empty(camera->photos) ? nullptr : array_get(camera->photos, camera->photos.size - 1);
    const Rect2 s(f32(live.sensor_width), f32(live.sensor_height));
    const Rect2 afRegion(live.af_region.left, live.af_region.top, live.af_region.right, live.af_region.bottom);
    const Rect2 w(input->width, input->height);
    // Orientation and target rectangle start from the sensor size. A loaded frame replaces both
    // below, so the AF area is mapped with the values that fit what was drawn.
    gpuorientation_t t =
        gpuorientation_for_photo(nullptr, newest, camera, r.applyPhotoRotation, r.applyCameraRotation, r.applyMirror);
    Rect2 d = rect2_fit(rect2_oriented(s, t), w);
    const Vec2 press = input->press_pos[GPUBUTTON_Left];

    auto drawOverlay = [&] {
        if (!r.showOverlay || !overlayPhoto) return;
        // The level must be picked before its header can be read, so this first orientation does
        // without one; t2 is then worked out from the header and used for drawing.
        const gpuorientation_t t0 = gpuorientation_for_photo(nullptr, nullptr, camera, r.applyPhotoRotation,
                                                             r.applyCameraRotation, r.applyMirror);
        gputexture_t* level = gpupanel_texture_for_rect(*overlayPhoto, w, t0);
        if (!level || !gpupanel_texture_loaded(*level)) return;
        gpuview_use_texture(*view, level);
        const imageinfo_t& h2 = gputexture_header(*level);
        const gpuorientation_t t2 =
            gpuorientation_for_photo(&h2, nullptr, camera, r.applyPhotoRotation, r.applyCameraRotation, r.applyMirror);
        const Rect2 o = rect2_fit(rect2_oriented(Rect2(f32(h2.width), f32(h2.height)), t2), w);
        gpupanel_draw_texture(vg, *level, Rect2(1.0f, 1.0f), o, t2, f32(r.overlayTransparency) / 100.0f);
    };

    bool frameDrawn = false;
    // Before the first frame has arrived gc stays null, and the checkerboard stands in for the
    // picture.
    gpucamera_t* gc = liveOn && live.num_frames != 0 ? gpupanel_tracker_camera(*gpu, camera) : nullptr;
    gputexture_t* tex = gc ? gpupanel_camera_texture(*gc) : nullptr;
    if (tex && gpupanel_texture_loaded(*tex)) {
        gpuview_use_texture(*view, tex);
        const imageinfo_t& h = gputexture_header(*tex);
        t = gpuorientation_for_photo(&h, newest, camera, r.applyPhotoRotation, r.applyCameraRotation, r.applyMirror);
        d = rect2_fit(rect2_oriented(Rect2(f32(h.width), f32(h.height)), t), w);
        const Rect2 a = gpuorientation_map_rect(afRegion, s, d, t);
        const bool pressInside = input->mouse_down[GPUBUTTON_Left] && rect2_contains(a, press);
        // A zoomed frame shows only a region, while the AF area is placed against the whole
        // sensor, so a press in the area swaps the picture for a checkerboard. Otherwise a
        // brightnessBoost of 150 fills at brightness 1.5.
        if (live.is_zoom_enabled && pressInside)
            gpupanel_draw_checkerboard(vg, d);
        else
            gpupanel_fill_image(vg, *tex, d, t, f32(r.brightnessBoost) / 100.0f, 1.0f);
        // The overlay is fitted to the whole view and would not match a zoomed region, so it
        // appears with zoom only while the checkerboard does.
        if (!live.is_zoom_enabled || pressInside) drawOverlay();
        if (r.showStatistics) {
            string_t* text = tls_push_string();
            string_format(*text, "%s\n%d x %d JPEG\n%d fps\n", live.is_zoom_enabled ? "ZOOM REGION" : "FULL SENSOR",
                          int(h.width), int(h.height), int(gpupanel_camera_fps(*gc)));
            // Measured first to keep the box 20 above the bottom edge: in a view 1000 high, a box
            // of height 60 starts at 920.
            const Rect2 b = gpupanel_text_bounds(vg, *text);
            gpupanel_text_panel(vg, Vec2{20.0f, input->height - 20.0f - b.height()}, *text);
            tls_pop_string();
        }
        frameDrawn = true;
    } else {
        gpupanel_draw_checkerboard(vg, d);
        drawOverlay();
    }

    // The AF area, dragged to move it; released anywhere, it asks the camera.
    const Rect2 a = gpuorientation_map_rect(afRegion, s, d, t);
    // The test uses where the button went down, so a press begun elsewhere does not pick up the
    // area when the pointer crosses it. The rectangle a itself stays put; only its drawing is
    // shifted.
    const bool drag = liveOn && input->mouse_down[GPUBUTTON_Left] && rect2_contains(a, press);
    const Vec2 offset{input->mouse_pos.x - press.x, input->mouse_pos.y - press.y};
    const bool hot = drag || rect2_contains(a, input->mouse_pos);
    gpupanel_area(vg, a, drag ? offset : Vec2{0.0f, 0.0f}, hot ? "AF AREA" : nullptr, hot ? AF_HOT_COLOUR : AF_COLOUR,
                  true);
    // In the release frame press still holds the starting point, so offset is the whole drag: from
    // (400, 300) to (450, 280) it is (50, -20), which is then converted to sensor units.
    if (input->mouse_changed[GPUBUTTON_Left] && !input->mouse_down[GPUBUTTON_Left] && rect2_contains(a, press)) {
        const sensoroffset_t v = pane_drag_to_sensor(offset, t, d, s.x1, s.y1);
        actions.cameraLiveviewPosition(v.x, v.y);
    }

    if (r.showIndicator) {
        const f32 pulse = input->pulse;
        // The first match wins: red while video is enabled, green when a frame was drawn, yellow
        // when live view is on without one. The grey left otherwise does not pulse.
        colour_t square = {0.4f, 0.4f, 0.4f, 1.0f};
        if (camera->camera.video.is_enabled)
            square = colour_t{1.0f, 0.0f, 0.0f, pulse};
        else if (frameDrawn)
            square = colour_t{0.0f, 1.0f, 0.0f, pulse};
        else if (liveOn)
            square = colour_t{1.0f, 1.0f, 0.0f, pulse};
        gpupanel_indicator(vg, camerametadata_name(camerametadatarecord_get(camera->camera.metadata)), square);
    }

    // The pool hands back a string as its last user left it.
    string_t* message = tls_push_string();
    string_clear(*message);
    // Both messages share the top right corner, and the focus message hides the video time while
    // it lasts. At 260 ms after the step it is drawn once more and focusTime is reset, so the next
    // frame is free of it.
    if (focusTime != 0) {
        string_set_cstr(*message, "FOCUS");
        // Still shown in the first frame after its time.
        if (datetime_from_ticks(i64(input->frame_time - focusTime), TIMEUNIT_Milliseconds) > FOCUS_MESSAGE_MS)
            focusTime = 0;
    } else if (camera->camera.video.is_enabled) {
        datetime_format_hms(camera->camera.video.elapsed_time, TIMEUNIT_Milliseconds, *message);
    }
    if (!string_is_empty(*message)) {
        const Rect2 b = gpupanel_text_bounds(vg, *message);
        gpupanel_text_panel(vg, Vec2{input->width - 20.0f - b.width(), 20.0f}, *message);
    }
    tls_pop_string();
    gpupanel_end(vg);
}

}  // namespace zw
