// What the GPU panels share: embedding the GPU window in the
// form, the option pop-ups, and one frame's drawing through the GPU layer
// (the view's clear, the vector frame, photo and camera textures, overlay
// text panels).
#pragma once

#include <QFrame>
#include <QToolButton>

#include "zw/gui/application.h"
#include "zw/gui/gpu/geometry.h"
#include "zw/gui/gpu/photo.h"
#include "zw/gui/gpu/texture.h"
#include "zw/gui/gpu/vector.h"
#include "zw/gui/gpu/window.h"
#include "zw/core/string.h"
#include "zw/image/bitmap.h"

namespace zw {

// Wraps the window in a container inside frame, in a zero-margin layout, and
// makes producer its content producer; null when no container was made.
QWidget* gpupanel_embed_window(GpuWindow& window, QFrame* frame, GpuWindow::ContentProducer* producer);
// Makes panel the pop-up of button: a menu with one widget action whose
// widget holds the panel; the button pops it up at once.
void gpupanel_popup(QToolButton* button, QWidget* panel);

// Connects the application's tick to the panel's update request while on
// (clipping highlights blink with the pulse), and disconnects it when off;
// without an application nothing.
template <typename T>
void gpupanel_follow_tick(GUIApplication* app, T* pane, void (T::*request)(), bool on, bool& connected) {
    if (!app || on == connected) return;
    if (on)
        QObject::connect(app, &GUIApplication::tick, pane, request);
    else
        QObject::disconnect(app, &GUIApplication::tick, pane, request);
    connected = on;
}

// One frame's drawing: the vector layer's context, null when the view
// cannot draw (every drawing call below then does nothing).
struct gpupanelvg_t {
    gpu_t* gpu;
    gpuview_t* view;
    const gpuframe_t* frame;
    gpuvg_t* ctx;
};

// Clears the view to the colour and begins the vector frame in frame pixels.
void gpupanel_begin(gpupanelvg_t& vg, gpu_t& gpu, gpuview_t& view, const gpuframe_t& frame, const colour_t& clear);
// Renders the frame with the pulse the window handed to the producer.
void gpupanel_end(gpupanelvg_t& vg);

// The GPU layer's records of grid photos and cameras; null when none.
gpuphoto_t* gpupanel_tracker_photo(gpu_t& gpu, gridphoto_t* photo);
gridphoto_t* gpupanel_gpuphoto_photo(const gpuphoto_t* gp);
gputexture_t* gpupanel_full_texture(gpuphoto_t& gp);
gputexture_t* gpupanel_texture_for_rect(gpuphoto_t& gp, const Rect2& display, gpuorientation_t t);
inline bool gpupanel_texture_loaded(const gputexture_t& t) { return gputexture_is_loaded(t); }

gpucamera_t* gpupanel_tracker_camera(gpu_t& gpu, gridcamera_t* camera);
// The camera's newest frame as a texture (decoded on demand); null when none.
gputexture_t* gpupanel_camera_texture(gpucamera_t& gc);
u32 gpupanel_camera_fps(const gpucamera_t& gc);
// An asset of the tracker showing a file (null when none could be made),
// and its return.
gpuphoto_t* gpupanel_new_asset(gpu_t& gpu, const string_t& file);
void gpupanel_delete_asset(gpu_t& gpu, gpuphoto_t* asset);

void gpupanel_set_highlights(gpupanelvg_t& vg, bool on);
// Fills dest with the texture under t, multiplied by a grey of that
// brightness (1 leaves it) and seen through by alpha (1 opaque).
void gpupanel_fill_image(gpupanelvg_t& vg, gputexture_t& texture, const Rect2& dest, gpuorientation_t t, f32 brightness,
                         f32 alpha);
// An area outlined at width 3 in colour, moved by offset; with a label, a
// strip across its top holds it; clipped to itself when asked.
void gpupanel_area(gpupanelvg_t& vg, const Rect2& area, Vec2 offset, const char* label, const colour_t& colour,
                   bool clip);
void gpupanel_draw_grid(gpupanelvg_t& vg, const Rect2& r, int rows, int columns, const colour_t& colour);
// The photo's histogram on a panel in r, once it is there (asked for when not).
void gpupanel_draw_histogram(gpupanelvg_t& vg, gpuphoto_t& gp, const Rect2& r);
// The bounds of a text box of the overlay font at (0, 0).
Rect2 gpupanel_text_bounds(gpupanelvg_t& vg, const string_t& text);
// A text box on a rounded panel with its top left at.
void gpupanel_text_panel(gpupanelvg_t& vg, Vec2 at, const string_t& text);
// The camera name on a panel at (20, 20), after a status square in colour.
void gpupanel_indicator(gpupanelvg_t& vg, const string_t& name, const colour_t& colour);
void gpupanel_draw_checkerboard(gpupanelvg_t& vg, const Rect2& r);
void gpupanel_stroke_rect(gpupanelvg_t& vg, const Rect2& r, const colour_t& colour, f32 width);
// A name on a panel at the bottom left of r, clipped to r.
void gpupanel_label_bottom(gpupanelvg_t& vg, const Rect2& r, const string_t& text);
void gpupanel_draw_texture(gpupanelvg_t& vg, gputexture_t& texture, const Rect2& uv, const Rect2& dest,
                           gpuorientation_t t, f32 alpha);

}  // namespace zw
