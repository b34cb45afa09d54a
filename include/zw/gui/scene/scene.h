// The Dear ImGui scene of a display view: the records its panes share (the
// display settings, the scene with its five panes, loupes and per-camera
// states), the scene object that lays the panes out and drives one frame,
// the geometry the panes place photos and loupes with, the drawing helpers,
// the pane contents and the style file. GUI thread only, except the pure
// geometry, which any thread may call.
#pragma once

#include <imgui.h>

#include <QModelIndex>

#include "zw/gui/gpu/context.h"
#include "zw/gui/gpu/photo.h"
#include "zw/gui/gpu/texture.h"
#include "zw/gui/scene/self_tests.h"
#include "zw/app/app_ag.h"
#include "zw/core/corestats.h"
#include "zw/core/filename.h"
#include "zw/core/inline/array.h"
#include "zw/core/string.h"
#include "zw/core/types.h"
#include "zw/image/bitmap.h"
#include "zw/image/geometry.h"

class QAbstractItemModel;
class QWindow;

namespace zw {

struct gridcamera_t;
struct gridphoto_t;
class Actions;
class CameraMenu;
class PhotoMenu;

constexpr u32 SCENE_NUM_PANES = 5;
constexpr u32 SCENE_NUM_LOUPES = 5;

// ---------------------------------------------------------------------------
// Records

// The display settings the scene reads every frame; the display widget owns
// them and the scene never writes them.
struct scenesettings_t {
    bool flip;
    bool showGrid;
    bool showHistogram;
    bool showHighlights;
    bool showBackground;
    bool showQuickLoupe;
    bool showLiveviewQuickLoupe;
    bool showLiveviewIndicator;
    bool showFilmstripPanel;
    bool showToolPanels;
    bool applyPhotoRotation;
    bool applyCameraRotation;
    bool mouseWheelFocus;
    f32 pulse;
    f32 opacity;
    f32 brightness;
    u32 reviewTime;
    u32 fontSize;
    u32 gridRows;
    u32 gridColumns;
    u32 photoSpacing;
    u32 quickLoupeSize;
    u32 reserved;
    colour_t backgroundColour;
    colour_t gridColour;
    filename_t backgroundFile;
    QWindow* window;
    CameraMenu* cameraMenu;
    PhotoMenu* photoMenu;
    QAbstractItemModel* cameraModel;  // role 256 of column 0: gridcamera_t*
    QAbstractItemModel* photoModel;   // role 256 of column 0: gridphoto_t*
};

void scenesettings_init(scenesettings_t& obj);
void scenesettings_term(scenesettings_t& obj);

struct scenepane_t {
    u32 index;      // position 0..4, fixed
    u32 loupe;      // which loupe the pane uses
    u32 type;       // scenepanetype
    string_t name;  // "WINDOW %u"
};

struct scenelayout_t {
    rect_t ssrect;  // (0, 0, display size), refreshed each frame
    scenepane_t panes[SCENE_NUM_PANES];
};

struct sceneloupe_t {
    string_t name;  // "LOUPE %u"
    bool hovered;
    bool zooming;
    i32 scale;      // percent
    f32 centre[2];  // displayed coordinates
    rect_t uvrect;
    gridphoto_t* target;
};

struct scenecamera_t {
    string_t name;  // "CAMERA %zu" with the slot number
    gridcamera_t* camera;
    gridphoto_t* photo;  // shown by the Cameras pane; null = the newest
    i64 focus_time;      // ticks of the last wheel focus step
    bool hovered;
    f32 drag_x[SCENE_NUM_PANES];
    f32 drag_y[SCENE_NUM_PANES];
};

struct scene_t {
    u32 view_index;
    u32 current_pane;
    scenelayout_t layout;
    i64 frame_timestamp;
    i64 review_timestamp;
    u64 frame_count;
    u64 portrait_count;
    u64 landscape_count;
    bool in_review;
    bool reset_layout;
    bool scroll_to_photo;
    bool recount;
    bool show_style_editor;
    bool show_imgui_demo;
    bool show_bottom;
    bool show_left;
    // The last frame showed something that moves with time.
    bool animating;
    gridcamera_t* camera;
    gridphoto_t* photo;
    gridphoto_t* requested_photo;
    gpuphoto_t* background;
    sceneloupe_t loupes[SCENE_NUM_LOUPES];
    array_t<scenecamera_t*> cameras;  // by slot number; entries may be null
    QModelIndex current_row;
    corestats_t corestats;
    gpumetrics_t gpumetrics;
    ImFont* font_text;
    ImFont* font_icon;
    ImFont* font_large_text;
    ImFont* font_large_icon;
    ImFont* font_mono;
    // What the scene reads of the running GUI, given by whoever makes it:
    // the GPU context whose tracker holds the photos' and cameras' textures
    // and whose fonts the frames use, and the commands a click or a wheel
    // step on a camera issues. Either may be null: the scene then draws no
    // textures (and keeps the fonts it has), or issues no commands.
    gpu_t* gpu;
    Actions* actions;
};

// The record of a grid camera, made on first use; null for a null camera or
// when it cannot be made.
scenecamera_t* scene_camera(scene_t& obj, gridcamera_t* camera);
void scene_view_photo(scene_t& obj, gridphoto_t* photo);
void scene_adjust(scene_t& obj);
// The fonts of a frame by the font size option and the window's device
// pixel ratio: base size 16 for the option 16, else 12, doubled from a ratio
// of 1.5; the large faces are 1.5 times the base.
void scene_set_fonts(scene_t& obj, const gpu_t& gpu, u32 fontSize, f32 pixel_ratio);

// ---------------------------------------------------------------------------
// Scene object and layout

// view_index starts at 0; an owner that knows its display index sets it
// after scene_init, so that a scene ended before its first frame saves its
// layout there. The first scene_update fixes it. gpu and actions: see
// scene_t.
void scene_init(scene_t& obj, gpu_t* gpu, Actions* actions);
void scene_term(scene_t& obj);
// One frame, between the start of the view's ImGui frame and its rendering.
void scene_update(scene_t& obj, u32 view_index, const scenesettings_t& settings);
void scene_set_background(scene_t& obj, const filename_t& file);
void scene_reset_layout(scene_t& obj);

void scenelayout_init(scenelayout_t& obj);
void scenelayout_term(scenelayout_t& obj);
// Every pane back to its own position's loupe and type.
void scenelayout_reset(scenelayout_t& obj);
// The layout string of a view in the options ("ABCDE" by default).
void scenelayout_load(scenelayout_t& obj, u32 view_index);
void scenelayout_save(const scenelayout_t& obj, u32 view_index);
// The five pane rectangles of the fixed layout inside ssrect: pane 1 the
// bottom 20 % over the full width, panes 2-4 the left 20 % above it (split
// 30/35/35), pane 0 the rest; absent panes give their space to pane 0.
void scenelayout_compute(const rect_t& ssrect, bool show_bottom, bool show_left, rect_t out[SCENE_NUM_PANES]);
void scene_draw_pane(scene_t& obj, const scenesettings_t& settings, scenelayout_t& layout, scenepane_t& pane);

// ---------------------------------------------------------------------------
// Geometry (pure)

constexpr i32 SCENE_LOUPE_MIN_SCALE = 20;
constexpr i32 SCENE_LOUPE_MAX_SCALE = 400;

void surface_rect(rect_t& out, const imageinfo_t& info);
void compute_image_geometry(const imageinfo_t& info, const rect_t& image_lsrect, const rect_t& display_ssrect,
                            rect_t& image_ssrect, rect_t& image_uvrect);
i32 clamp_loupe_scale(i32 scale);
i32 clamp_loupe_scale_for_image(const imageinfo_t& info, const rect_t& loupe_ssrect, i32 scale, bool clamp);
void compute_loupe_uvrect(const imageinfo_t& info, const rect_t& loupe_ssrect, i32 scale, rect_t& loupe_uvrect, f32 u,
                          f32 v);
void project_loupe_uvrect(const imageinfo_t& info, const rect_t& image_ssrect, const rect_t& loupe_uvrect,
                          rect_t& loupe_ssrect);
i32 loupe_zoom_in_step(i32 scale);
i32 loupe_zoom_out_step(i32 scale);
i32 loupe_zoom_by_drag(i32 scale, f32 delta_y);
i32 loupe_zoom_by_wheel(i32 scale, f32 wheel);
u32 scene_photo_orientation(const imageinfo_t& info, const gridphoto_t* photo, const scenesettings_t& settings);
u32 scene_photo_record_orientation(const gridphoto_t* photo, const scenesettings_t& settings);
bool scene_photo_is_portrait(const gridphoto_t* photo, const scenesettings_t& settings);
i32 scene_display_percent(const imageinfo_t& info, const rect_t& image_ssrect);
vec2_t scene_orient_vector(const vec2_t& v, u32 orientation);

// ---------------------------------------------------------------------------
// Drawing helpers: draw into the current window's draw list.

// Packed ImGui colour, each component clamped to 0..1.
ImU32 scene_colour(const colour_t& c);
void scene_draw_rect(const rect_t& rect, const colour_t& colour, f32 thickness);
void scene_fill_rect(const rect_t& rect, const colour_t& colour);
void scene_draw_text(const char* text, const rect_t& rect, const colour_t& colour);
void scene_draw_label(const char* text, const rect_t& rect, const colour_t& background, const colour_t& colour);
void scene_draw_image(ImTextureID texture, const rect_t& screen, const rect_t& uv, u32 orientation,
                      const colour_t& tint);
void scene_draw_grid(const rect_t& rect, const colour_t& colour, u32 rows, u32 columns, f32 thickness);
// Highlighting on blinks the clipped pixels with the pulse: the frame
// animates.
void scene_set_highlight(bool on);
// The pulse, for a drawing that blinks with it: the frame animates.
f32 scene_pulse(const scenesettings_t& settings);
// The frame being drawn shows something that moves with time (a blink, a
// countdown, live figures): the next tick draws again.
void scene_set_animating();
// Whether anything animated since the last call; cleared.
bool scene_take_animating();
void scene_set_brightness(f32 factor);
// Tests only: called with every text scene_draw_text draws (null: none).
using scene_text_observer_t = void (*)(const char* text, const rect_t& rect, void* user);
void scene_set_text_observer(scene_text_observer_t observer, void* user);

// The pyramid level of a photo for a scene pane.
gputexture_t* gpuphoto_texture_for_scene(gpuphoto_t& photo, const scenesettings_t& settings, const rect_t& pane);

// ---------------------------------------------------------------------------
// Pane contents

void scene_draw_preview(scene_t& obj, const scenesettings_t& settings, scenelayout_t& layout, gridcamera_t* camera,
                        gridphoto_t* photo);
bool scene_draw_photo(scene_t& obj, const scenesettings_t& settings, scenelayout_t& layout, const rect_t& display,
                      gridcamera_t* camera, gridphoto_t* photo, rect_t& photo_rect);
void scene_draw_filmstrip(scene_t& obj, const scenesettings_t& settings, scenelayout_t& layout);
void scene_draw_liveview(scene_t& obj, const scenesettings_t& settings, scenelayout_t& layout, gridcamera_t* camera);
bool scene_draw_liveview_frame(scene_t& obj, const scenesettings_t& settings, scenelayout_t& layout,
                               const rect_t& display, gridcamera_t* camera, rect_t& live_rect);
void scene_draw_liveview_overlay(scene_t& obj, const scenesettings_t& settings, scenelayout_t& layout,
                                 scenecamera_t& camera, const rect_t& live, const rect_t& bound, const rect_t& af,
                                 bool frame, bool afdrag, bool hovered, bool loupe);
void scene_draw_loupe(scene_t& obj, const scenesettings_t& settings, scenelayout_t& layout, sceneloupe_t& loupe,
                      gridphoto_t* photo);
void scene_draw_info(scene_t& obj, const scenesettings_t& settings, scenelayout_t& layout, gridphoto_t* photo);
void scene_draw_histograms(scene_t& obj, gridphoto_t* photo, f32 height_in_frames);
void scene_draw_cameras(scene_t& obj, const scenesettings_t& settings, scenelayout_t& layout);
void scene_draw_debug(scene_t& obj, const scenesettings_t& settings);

// ---------------------------------------------------------------------------
// Scene frame (in the GPU context's module)

// One frame of a view showing a scene: the clear in the settings' background
// colour, the view's ImGui frame around scene_update (keyed by the scene's
// display index, view_index, set by its display before the first frame),
// its rendering and the tracker's update.
void gpu_render_scene(gpu_t& obj, gpuview_t& view, scene_t& scene, const gpuframe_t& frame, scenesettings_t& settings);

// ---------------------------------------------------------------------------
// Style file

// Applies "<product>_imguistyle.json" from the data folder, else the resource
// folder, else the built-in style, to the current ImGui context.
void scene_load_imgui_style();
// Applies one style text to the current context; false when it does not parse.
bool scene_parse_imgui_style(const char* text, u64 size);
// Writes the current context's style to the data folder.
bool scene_save_imgui_style();

}  // namespace zw
