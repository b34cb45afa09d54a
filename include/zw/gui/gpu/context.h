// The GPU context: the one renderer of the process, shared by every GPU window.
// It owns one OpenGL 3.3 core context (made current on each window in turn and
// on an offscreen surface for work outside a window frame), the ImGui program
// and the font atlas that every view's ImGui context shares, the vector
// layer's context of the panes and the resource tracker. It hands out view
// ids and renders each view's ImGui draw data. GUI thread only.
#pragma once

#include <imgui.h>

#include <QSurfaceFormat>
#include <cstdarg>

#include "zw/gui/gpu/tracker.h"
#include "zw/app/app_ag.h"
#include "zw/core/corestats.h"
#include "zw/core/filename.h"
#include "zw/core/inline/array.h"
#include "zw/core/loadedfile.h"
#include "zw/core/types.h"

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLDebugLogger;
class QOpenGLFunctions_3_3_Core;
class QSurface;
class QWindow;

namespace zw {

struct gputexture_t;
struct gpuvg_t;

// The renderer's callbacks: its fatal and trace lines. The OpenGL debug
// output feeds both.
class GPUCallback {
public:
    virtual ~GPUCallback();
    // Logs "%s:%u: OpenGL %08x: %s" at Error, Graphics and flushes the log;
    // code 0 (a failed debug check) then ends the process at once.
    virtual void fatal(const char* file, u16 line, u32 code, const char* text);
    // The formatted text, trailing white space removed, at Info, Graphics.
    virtual void traceVargs(const char* file, u16 line, const char* format, va_list args);
};

// The 15 fonts of the atlas, by gpufonttype.
constexpr u32 GPU_NUM_FONTS = 15;
// The font files in the resource folder: DejaVuSans, DejaVuSansMono, MaterialIcons-Regular.
constexpr u32 GPU_NUM_FONT_FILES = 3;
// Frame-buffer marker of a non-primary view: it draws into its window's own
// default frame buffer. 0xFFFF is none.
constexpr u16 GPU_WINDOW_FRAMEBUFFER = 0xFFFEu;
constexpr u16 GPU_INVALID_HANDLE = 0xFFFFu;
constexpr u32 GPU_MAX_VIEWS = 32;

// One window's view of the renderer. The view functions are with the
// textures (gpu/texture.h).
struct gpuview_t {
    bool attached;                         // counted in the context's ref_count (set by gpu_create_view)
    bool primary;                          // this view set the renderer up
    i32 view_id;                           // -1 = none
    u16 framebuffer;                       // GPU_WINDOW_FRAMEBUFFER, or GPU_INVALID_HANDLE for the primary view
    ImGuiContext* imgui_ctx;               // the view's own ImGui context (shared atlas)
    array_t<gputexture_t*> used_textures;  // textures drawn in the current frame
    i32 width, height;                     // frame-buffer pixels (gpu_create_view, gpu_resize_view)
};

// What a window hands its producer for one frame (filled by the window).
struct gpuframe_t {
    i32 width, height;
    f32 pixel_ratio;
    f32 delta_time;
    f32 elapsed_time;
    f32 pulse;
    u64 frame_time;
    i32 mouse_x, mouse_y;
    f32 wheel;
    bool mouse_down[3];  // left, right, middle
    bool key_alt, key_shift, key_ctrl, key_super;
    // Tab, Left, Right, Up, Down, PageUp, PageDown, Home, End, Insert,
    // Delete, Backspace, Space, Enter, Escape: the ImGui key map's order.
    bool keys[15];
};

struct gpu_t {
    bool is_initialised;  // between gpu_init and gpu_term
    i32 ref_count;        // attached views; the renderer exists while above 0
    u32 views;            // bit n set: view id n taken
    bool is_active;       // inside one window frame

    // The renderer: one OpenGL context, current on each window in turn.
    QOpenGLContext* glcontext;
    QOffscreenSurface* offscreen;
    QOpenGLFunctions_3_3_Core* gl;
    QOpenGLDebugLogger* debug_logger;
    int gl_major, gl_minor;  // the version asked for (3.3)
    u32 max_texture_size;    // GL_MAX_TEXTURE_SIZE, 0 without a renderer

    // The ImGui program and its vertex data.
    u32 font_texture;   // 0 = none
    u32 imgui_program;  // 0 = none
    i32 s_tex;          // uniform locations, -1 = none
    i32 u_params;
    i32 u_view_texel;
    u32 vertex_array;
    u32 vertex_buffer;
    u32 index_buffer;
    u64 vertex_capacity;  // bytes of the buffers' current storage
    u64 index_capacity;

    ImFontAtlas font_atlas;        // shared by every view's ImGui context
    ImFont* fonts[GPU_NUM_FONTS];  // by gpufonttype; null when its file was missing
    gputracker_t tracker;
    GPUCallback callback;
    gpuvg_t* vg;          // the vector layer's context, from the first view to the last
    ImFont* vg_fonts[2];  // its faces "sans" and "mono" (20 px), after the 15 of the atlas
    // The font files' contents: the atlas does not own them, so they stay
    // loaded until gpu_term. Read from font_dir, the application's resource
    // folder unless changed before the first view.
    file_t font_files[GPU_NUM_FONT_FILES];
    directory_t font_dir;
};

void gpu_init(gpu_t& obj);
// Ends the context; a second call changes nothing.
void gpu_term(gpu_t& obj);

// The surface format every GPU window and the context use: OpenGL 3.3 core
// (or the version obj asks for), depth 24, stencil 8, swap interval 0.
QSurfaceFormat gpu_surface_format(const gpu_t& obj);

// Attaches a window's view; the first view sets the renderer up. native_handle
// is the window (QWindow*). A view left without id never renders.
void gpu_create_view(gpu_t& obj, gpuview_t& view, void* native_handle, int width, int height);
void gpu_resize_view(gpu_t& obj, gpuview_t& view, void* native_handle, int width, int height);
// Detaches the view; the last one tears the renderer down.
void gpu_destroy_view(gpu_t& obj, gpuview_t& view);

void gpu_begin_frame(gpu_t& obj);
void gpu_end_frame(gpu_t& obj);

// Makes the context current on surface (a GPU window), or on the offscreen
// surface when surface is null: work outside a window frame (textures made
// or destroyed) does that first. False without a context.
bool gpu_make_current(gpu_t& obj, QSurface* surface = nullptr);
// Starts drawing a view in its window: makes the context current on it,
// binds the window's frame buffer and sets the viewport to the view's size.
bool gpu_begin_view(gpu_t& obj, const gpuview_t& view, QSurface* surface);
// Shows the frame drawn into the window.
void gpu_end_view(gpu_t& obj, QSurface* surface);
// Clears the current view: colour 0xRRGGBBAA, depth 1, stencil 0.
void gpu_clear_view(gpu_t& obj, u32 rgba);
// The context's functions; null while there is no renderer.
QOpenGLFunctions_3_3_Core* gpu_gl(gpu_t& obj);
QOpenGLContext* gpu_glcontext(gpu_t& obj);

bool gpu_multiwindow(const gpu_t& obj);
u32 gpu_max_texture_size(const gpu_t& obj);
ImFont* gpu_font(const gpu_t& obj, gpufonttype type);
gputracker_t& gpu_tracker(gpu_t& obj);
// Loads the font files and builds the shared atlas, filling the font table;
// the renderer's set-up uploads it. Without a renderer (headless frames) the
// atlas is usable as it is.
void gpu_build_font_atlas(gpu_t& obj);

// Starts the view's ImGui frame from the frame record; with a window, shows
// the cursor ImGui wants on it.
void gpuview_begin_imgui_frame(gpu_t& obj, gpuview_t& view, QWindow* window, const gpuframe_t& frame);
// Ends the view's ImGui frame and draws it into the current view.
void gpu_render_imgui(gpu_t& obj, gpuview_t& view, float pulse);
// After a producer ran: the tracker's requests and purge.
void gpu_update(gpu_t& obj);

// The view id bookkeeping: the lowest free id of views (the primary view's
// is 0, no other view's), taken; -1 when all 32 are taken.
i32 gpu_take_view_id(u32& views, bool primary);
void gpu_free_view_id(u32& views, i32 id);

// The user callbacks of ImGui commands that the renderer understands.
constexpr intptr_t GPU_CALLBACK_HIGHLIGHT = 1;   // data != 0: highlight clipped pixels
constexpr intptr_t GPU_CALLBACK_BRIGHTNESS = 2;  // data / 255: brightness
constexpr intptr_t GPU_CALLBACK_ADDITIVE = 3;    // blending source alpha / one from here on
constexpr intptr_t GPU_CALLBACK_NORMAL = 4;      // blending source alpha / one minus source alpha

// The fragment parameters (u_params).
struct gpudrawparams_t {
    f32 pulse;
    f32 highlight;
    f32 brightness;
    f32 unused;
    bool additive;  // blending source alpha / one (callback 3) until callback 4
};
// A command's scissor in frame pixels from the top left.
struct gpuscissor_t {
    i32 x, y, width, height;
};
// Where the walk of a frame's draw data goes: each list before its commands,
// then each command to draw with the parameters then in force.
struct gpudrawsink_t {
    void* userctx;
    void (*list)(void* userctx, const ImDrawList& list);
    void (*draw)(void* userctx, const ImDrawList& list, const ImDrawCmd& cmd, const gpudrawparams_t& params,
                 const gpuscissor_t& scissor);
    // ImDrawCallback_ResetRenderState: the draw state is set again.
    void (*reset)(void* userctx);
};
// Walks the draw data: callbacks 1 to 4 change the parameters (for the
// rest of the frame), other callbacks are called, commands with elements
// and a non-empty scissor are drawn.
void gpu_walk_draw_data(const ImDrawData& data, f32 pulse, const gpudrawsink_t& sink);

// What the debug window shows of the renderer.
struct gpumetrics_t {
    u64 time;  // ticks of the last rate update
    u64 live_count;
    u64 live_bytes;
    ratepair_t uploads;
};
void gpumetrics_init(gpumetrics_t& obj);
void gpumetrics_term(gpumetrics_t& obj);
// The tracker's texture counts of gpu, and the upload rates.
void gpumetrics_update(gpumetrics_t& obj, gpu_t& gpu);

}  // namespace zw
