// What the photo and live-view panes share.
#include <QMenu>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "widget_panes_internal.h"
#include "zw/app/gui/gpu_gpu.h"

namespace zw {

// Provides what the panes share: embedding a render window in a frame, hanging a panel from a tool
// button, and starting a frame's drawing context. Embedding and popups are set up once, while
// pane_begin prepares the context that the drawing helpers take. The lookup helpers return null
// and the drawing helpers do nothing.
QWidget* pane_embed_window(BGFXWindow& window, QFrame* frame, BGFXWindow::ContentProducer* producer) {
    QWidget* container = BGFXWindow::createContainer(&window, frame);
    // Leaves before the layout and producer are set, so on failure the frame has no layout from
    // here and the window keeps its producer.
    if (!container) return nullptr;
    auto* layout = new QVBoxLayout(frame);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container);
    window.setContentProducer(producer);
    return container;
}

// Shows the panel as a menu by wrapping it in a QWidgetAction. The panel is reparented into the
// holder, so it is deleted along with the button's menu.
void pane_popup(QToolButton* button, QWidget* panel) {
    auto* menu = new QMenu(button);
    auto* action = new QWidgetAction(menu);
    // Created without a parent because setDefaultWidget hands its ownership to the action.
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel);
    action->setDefaultWidget(holder);
    menu->addAction(action);
    // QToolButton::setMenu does not take ownership; the menu is freed with the button because it
    // was created as its child.
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
}

// Keeps only the addresses of gpu, view and input, so all three must outlive the use of vg.
void pane_begin(panevg_t& vg, gpu_t& gpu, gpuview_t& view, const gpuinput_t& input, const colour_t& clear) {
    vg = panevg_t{&gpu, &view, &input};
    gpu_clear_view(gpu, colour_to_pixel(clear, PIXELFORMAT_ABGR_8888));
}

void pane_end(panevg_t&) {}

// Null is the answer for any record, so callers need a path without a texture or photo.
gpuphoto_t* pane_tracker_photo(gpu_t&, gridphoto_t*) { return nullptr; }
gridphoto_t* pane_gpuphoto_photo(const gpuphoto_t*) { return nullptr; }
gputexture_t* pane_full_texture(gpuphoto_t&) { return nullptr; }
gputexture_t* pane_texture_for_rect(gpuphoto_t&, const Rect2&, gpuorientation_t) { return nullptr; }
gpucamera_t* pane_tracker_camera(gpu_t&, gridcamera_t*) { return nullptr; }
gputexture_t* pane_camera_texture(gpucamera_t&) { return nullptr; }
u32 pane_camera_fps(const gpucamera_t&) { return 0; }
gpuphoto_t* pane_new_asset(gpu_t&, const string_t&) { return nullptr; }
void pane_delete_asset(gpu_t&, gpuphoto_t*) {}
void pane_set_highlights(panevg_t&, bool) {}
void pane_fill_image(panevg_t&, gputexture_t&, const Rect2&, gpuorientation_t, f32, f32) {}
void pane_area(panevg_t&, const Rect2&, Vec2, const char*, const colour_t&, bool) {}
void pane_draw_grid(panevg_t&, const Rect2&, int, int, const colour_t&) {}
void pane_draw_histogram(panevg_t&, gpuphoto_t&, const Rect2&) {}
Rect2 pane_text_bounds(panevg_t&, const string_t&) { return Rect2(); }
void pane_text_panel(panevg_t&, Vec2, const string_t&) {}
void pane_indicator(panevg_t&, const string_t&, const colour_t&) {}
void pane_draw_checkerboard(panevg_t&, const Rect2&) {}
void pane_stroke_rect(panevg_t&, const Rect2&, const colour_t&, f32) {}
void pane_label_bottom(panevg_t&, const Rect2&, const string_t&) {}
void pane_draw_texture(panevg_t&, gputexture_t&, const Rect2&, const Rect2&, gpuorientation_t, f32) {}

}  // namespace zw
