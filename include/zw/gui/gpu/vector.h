// The vector layer of the GPU panels, and the drawing helpers they share.
//
// The layer is a small vector API over a Dear ImGui draw list, drawn by the
// GPU context's ImGui renderer: paths of rectangles, rounded rectangles and
// line lists, filled (convex) or stroked; a state stack of translation,
// scissor, colours, stroke width, font, size and alignment; text boxes in
// the faces "sans" and "mono" (20 px); image patterns filling an
// axis-aligned rectangle; the clipped-pixel highlight and additive blending
// as renderer callbacks. All coordinates are frame-buffer pixels.
//
// A pane's producer draws one frame:
//     gpuvg_t* vg = gpuvg_begin_frame(*gpu, *view, *frame);
//     if (vg) { ...; gpuvg_end_frame(*gpu, *view, frame->pulse); }
// The context is made with the first view and dropped with the last
// (gpu_t::vg); between frames it belongs to no view.
#pragma once

#include <imgui.h>

#include "zw/gui/gpu/context.h"
#include "zw/gui/gpu/geometry.h"
#include "zw/core/string.h"
#include "zw/image/geometry.h"
#include "zw/image/histogram.h"

namespace zw {

struct gputexture_t;

// A colour of four floats in 0..1.
struct gpuvgcolour_t {
    f32 r, g, b, a;
};

// A fill: a colour, or an image pattern (texture set): the texture placed
// with its top-left at origin, extents (ex, ey) for the unit square, turned
// by angle (radians) around the origin. inner: the pattern's tint; its alpha
// is the paint's alpha and its red part the brightness (1 = as stored, up
// to 4).
struct gpuvgpaint_t {
    gputexture_t* texture;
    f32 ox, oy;
    f32 ex, ey;
    f32 angle;
    gpuvgcolour_t inner;
};

// Text alignment bits: left, and top or bottom.
constexpr u32 GPUVG_ALIGN_LEFT = 1;
constexpr u32 GPUVG_ALIGN_TOP = 8;
constexpr u32 GPUVG_ALIGN_BOTTOM = 32;

enum gpuvgfont_t : u32 { GPUVGFONT_Sans = 0, GPUVGFONT_Mono = 1 };
constexpr f32 GPUVG_FONT_PIXELS = 20.0f;

struct gpuvgstate_t {
    Vec2 translation;
    bool has_scissor;
    Rect2 scissor;      // in frame pixels (already translated)
    gpuvgpaint_t fill;  // texture null: fill colour
    gpuvgcolour_t fill_colour;
    gpuvgcolour_t stroke_colour;
    f32 stroke_width;
    u32 font;  // gpuvgfont_t
    f32 font_size;
    u32 align;  // GPUVG_ALIGN_*
};

// One sub-path: points in frame pixels; closed for rectangles.
struct gpuvgsubpath_t {
    u32 first;  // index of its first point
    u32 count;
    bool closed;
};

constexpr u32 GPUVG_MAX_STATES = 32;

struct gpuvg_t {
    ImDrawList* list;  // drawn into between begin and end; null otherwise
    ImFont* fonts[2];  // sans, mono; null when its file was missing
    gpuvgstate_t states[GPUVG_MAX_STATES];
    u32 num_states;    // at least 1 inside a frame
    bool clip_pushed;  // the list holds one clip rectangle of ours
    ImVector<ImVec2> points;
    ImVector<gpuvgsubpath_t> subpaths;
};

// The context, with the layer's two faces (either may be null).
void gpuvg_init(gpuvg_t& obj, ImFont* sans, ImFont* mono);
void gpuvg_term(gpuvg_t& obj);

// A frame in a view: makes the view's ImGui context current with the
// display size of the frame's pixels, starts its frame and draws into its
// background list. Null when the view cannot draw (no renderer, no ImGui
// context). End: renders it with the window's pulse.
gpuvg_t* gpuvg_begin_frame(gpu_t& gpu, gpuview_t& view, const gpuframe_t& frame);
void gpuvg_end_frame(gpu_t& gpu, gpuview_t& view, f32 pulse);
// Drawing into any draw list (a frame's, or a test's): resets the state.
void gpuvg_begin_list(gpuvg_t& obj, ImDrawList* list);
void gpuvg_end_list(gpuvg_t& obj);

// State.
void gpuvg_save(gpuvg_t& obj);
void gpuvg_restore(gpuvg_t& obj);
void gpuvg_reset(gpuvg_t& obj);
void gpuvg_translate(gpuvg_t& obj, f32 x, f32 y);
// Replaces the scissor (no intersection), translated by the current translation.
void gpuvg_scissor(gpuvg_t& obj, f32 x, f32 y, f32 w, f32 h);
void gpuvg_reset_scissor(gpuvg_t& obj);
void gpuvg_fill_colour(gpuvg_t& obj, gpuvgcolour_t colour);
void gpuvg_fill_paint(gpuvg_t& obj, const gpuvgpaint_t& paint);
void gpuvg_stroke_colour(gpuvg_t& obj, gpuvgcolour_t colour);
void gpuvg_stroke_width(gpuvg_t& obj, f32 width);
void gpuvg_font_face(gpuvg_t& obj, gpuvgfont_t font);
void gpuvg_font_size(gpuvg_t& obj, f32 size);
void gpuvg_text_align(gpuvg_t& obj, u32 align);
// The highlight of clipped pixels for what follows (callback 1).
void gpuvg_highlight(gpuvg_t& obj, bool on);
// Additive blending (callback 3) and back to normal (callback 4).
void gpuvg_blend_additive(gpuvg_t& obj);
void gpuvg_blend_normal(gpuvg_t& obj);

// Paths.
void gpuvg_begin_path(gpuvg_t& obj);
void gpuvg_rect(gpuvg_t& obj, f32 x, f32 y, f32 w, f32 h);
void gpuvg_rounded_rect(gpuvg_t& obj, f32 x, f32 y, f32 w, f32 h, f32 radius);
void gpuvg_rounded_rect_varying(gpuvg_t& obj, f32 x, f32 y, f32 w, f32 h, f32 top_left, f32 top_right, f32 bottom_right,
                                f32 bottom_left);
void gpuvg_move_to(gpuvg_t& obj, f32 x, f32 y);
void gpuvg_line_to(gpuvg_t& obj, f32 x, f32 y);
// Fills every sub-path as a convex polygon with the fill colour, or with the
// fill paint (the path must be one axis-aligned rectangle then).
void gpuvg_fill(gpuvg_t& obj);
void gpuvg_stroke(gpuvg_t& obj);

// Text: a line, or a box broken at break_width (wrapped at it); the bounds
// in the current font state.
void gpuvg_text(gpuvg_t& obj, f32 x, f32 y, const string_t& text);
void gpuvg_text_box(gpuvg_t& obj, f32 x, f32 y, f32 break_width, const string_t& text);
Rect2 gpuvg_text_bounds(gpuvg_t& obj, f32 x, f32 y, const string_t& text);
Rect2 gpuvg_textbox_bounds(gpuvg_t& obj, f32 x, f32 y, f32 break_width, const string_t& text);

// The image pattern's texture coordinate of a frame point (the layer's
// mapping, also used for the corners of a filled rectangle).
Vec2 gpuvg_paint_texcoord(const gpuvgpaint_t& paint, Vec2 p);

// The shared drawing helpers of the panes; the shapes, scissor and text
// bounds above also take a rectangle or a position.
gpuvgcolour_t gpuvg_colour(const colour_t& colour);
void gpuvg_rect(gpuvg_t& ctx, const Rect2& r);
void gpuvg_rounded_rect(gpuvg_t& ctx, const Rect2& r, f32 radius);
void gpuvg_rounded_rect_varying(gpuvg_t& ctx, const Rect2& r, f32 top_left, f32 top_right, f32 bottom_right,
                                f32 bottom_left);
void gpuvg_scissor(gpuvg_t& ctx, const Rect2& r);
Rect2 gpuvg_text_bounds(gpuvg_t& ctx, Vec2 position, const string_t& text);
Rect2 gpuvg_textbox_bounds(gpuvg_t& ctx, Vec2 position, const string_t& text, f32 break_width);
// The paint that shows the part uv (of the image as displayed) of the
// texture in dest under the transform.
gpuvgpaint_t gpuvg_image_pattern(gpuvg_t& ctx, const gputexture_t& texture, const Rect2& uv, const Rect2& dest,
                                 gpuorientation_t transform);
// Fills dest with that paint; an alpha below 1 is applied to it.
void gpuvg_draw_texture(gpuvg_t& ctx, const gputexture_t& texture, const Rect2& uv, const Rect2& dest,
                        gpuorientation_t transform, f32 alpha);
void gpuvg_draw_grid(gpuvg_t& ctx, const Rect2& r, int rows, int columns, gpuvgcolour_t colour);
void gpuvg_draw_checkerboard(gpuvg_t& ctx, const Rect2& r);
// Red, green and blue over r, additively blended; the luminance is not drawn.
void gpuvg_draw_histogram(gpuvg_t& ctx, const histblock_t& data, const Rect2& r);

}  // namespace zw
