// What the GPU panels share.
#include "gpupanel.h"
#include "internal.h"
#include "tables.h"
#include "zw/gui/gpu/context.h"
#include "zw/core/filename.h"

namespace zw {

namespace {

// Wraps the GPU tracker and vector drawing calls for the panels. A frame runs from gpupanel_begin,
// which clears the view and fills in the gpupanelvg_t, through the drawing helpers to
// gpupanel_end, which drops the context. The helpers do nothing without a context, so callers need
// not check for one. Those that change font, origin or clipping save the drawing state first and
// restore it before returning. Text is measured at the origin and then moved into place, so its
// background can be sized before it is drawn.
constexpr gpuvgcolour_t PANEL_COLOUR = {0.0f, 0.0f, 0.0f, 0.6f};
constexpr gpuvgcolour_t TEXT_COLOUR = {1.0f, 1.0f, 1.0f, 1.0f};
// Measuring and drawing must use the same wrap width, or the lines could break differently and no
// longer fit their panel.
constexpr f32 BREAK_WIDTH = 1000.0f;

gpuvgcolour_t vg_colour(const colour_t& c) { return gpuvgcolour_t{c.r, c.g, c.b, c.a}; }

// The overlay font: "sans" at 20, left and top aligned (or bottom).
void overlay_font(gpuvg_t& ctx, u32 vertical = GPUVG_ALIGN_TOP) {
    // These settings stay in the context, so callers save the state before and restore it
    // afterwards.
    gpuvg_font_face(ctx, GPUVGFONT_Sans);
    gpuvg_font_size(ctx, GPUVG_FONT_PIXELS);
    gpuvg_text_align(ctx, GPUVG_ALIGN_LEFT | vertical);
}

void fill_rect(gpuvg_t& ctx, const Rect2& r, gpuvgcolour_t colour) {
    gpuvg_begin_path(ctx);
    gpuvg_rect(ctx, r);
    gpuvg_fill_colour(ctx, colour);
    gpuvg_fill(ctx);
}

// The rounded panel around text bounds b, grown by 5.
void fill_panel(gpuvg_t& ctx, const Rect2& b) {
    gpuvg_begin_path(ctx);
    gpuvg_rounded_rect(ctx, rect2_inflate(b, 5.0f, 5.0f), 5.0f);
    gpuvg_fill_colour(ctx, PANEL_COLOUR);
    gpuvg_fill(ctx);
}

}  // namespace

QWidget* gpupanel_embed_window(GpuWindow& window, QFrame* frame, GpuWindow::ContentProducer* producer) {
    return tables_attach_preview(window, frame, frame, producer);
}

void gpupanel_popup(QToolButton* button, QWidget* panel) {
    button->setMenu(widget_popup_menu(button, panel));
    // A click opens the menu at once instead of triggering the button's own action.
    button->setPopupMode(QToolButton::InstantPopup);
}

// Keeps pointers to gpu, view and frame, not copies, so they must stay alive until gpupanel_end,
// which reads the frame's pulse.
void gpupanel_begin(gpupanelvg_t& vg, gpu_t& gpu, gpuview_t& view, const gpuframe_t& frame, const colour_t& clear) {
    gpu_clear_view(gpu, colour_to_pixel(clear, PIXELFORMAT_ABGR_8888));
    vg = gpupanelvg_t{&gpu, &view, &frame, gpuvg_begin_frame(gpu, view, frame)};
}

void gpupanel_end(gpupanelvg_t& vg) {
    if (vg.ctx) gpuvg_end_frame(*vg.gpu, *vg.view, vg.frame->pulse);
    // Makes a second gpupanel_end, or any late drawing call, do nothing.
    vg.ctx = nullptr;
}

gpuphoto_t* gpupanel_tracker_photo(gpu_t& gpu, gridphoto_t* photo) { return gputracker_photo(gpu_tracker(gpu), photo); }

// Accepts null, so a failed lookup can be passed straight in.
gridphoto_t* gpupanel_gpuphoto_photo(const gpuphoto_t* gp) { return gp ? gpuphoto_gridobj(*gp) : nullptr; }

gputexture_t* gpupanel_full_texture(gpuphoto_t& gp) { return gpuphoto_full_texture(gp); }

gputexture_t* gpupanel_texture_for_rect(gpuphoto_t& gp, const Rect2& display, gpuorientation_t t) {
    return gpuphoto_texture_for_rect(gp, display, t);
}

gpucamera_t* gpupanel_tracker_camera(gpu_t& gpu, gridcamera_t* camera) {
    return gputracker_camera(gpu_tracker(gpu), camera);
}

gputexture_t* gpupanel_camera_texture(gpucamera_t& gc) { return gpucamera_texture(gc); }

u32 gpupanel_camera_fps(const gpucamera_t& gc) { return gpucamera_fps(gc); }

// Gives null when the tracker has no asset to hand out. The caller releases the result with
// gpupanel_delete_asset.
gpuphoto_t* gpupanel_new_asset(gpu_t& gpu, const string_t& file) {
    gpuphoto_t* asset = gputracker_new_asset(gpu_tracker(gpu));
    // Returns before filename_init, so there is no filename to release on this path.
    if (!asset) return nullptr;
    filename_t f;
    filename_init(f);
    filename_set(f, file);
    gpuphoto_set_file(*asset, f);
    filename_term(f);
    return asset;
}

void gpupanel_delete_asset(gpu_t& gpu, gpuphoto_t* asset) { gputracker_delete_asset(gpu_tracker(gpu), asset); }

void gpupanel_set_highlights(gpupanelvg_t& vg, bool on) {
    if (vg.ctx) gpuvg_highlight(*vg.ctx, on);
}

void gpupanel_draw_texture(gpupanelvg_t& vg, gputexture_t& texture, const Rect2& uv, const Rect2& dest,
                           gpuorientation_t t, f32 alpha) {
    if (vg.ctx) gpuvg_draw_texture(*vg.ctx, texture, uv, dest, t, alpha);
}

void gpupanel_fill_image(gpupanelvg_t& vg, gputexture_t& texture, const Rect2& dest, gpuorientation_t t, f32 brightness,
                         f32 alpha) {
    if (!vg.ctx) return;
    gpuvgpaint_t paint = gpuvg_image_pattern(*vg.ctx, texture, Rect2(1.0f, 1.0f), dest, t);
    // The renderer multiplies the image by the inner colour.
    if (brightness != 1.0f) paint.inner = gpuvgcolour_t{brightness, brightness, brightness, 1.0f};
    if (alpha != 1.0f) paint.inner.a = alpha;
    gpuvg_begin_path(*vg.ctx);
    gpuvg_rect(*vg.ctx, dest);
    gpuvg_fill_paint(*vg.ctx, paint);
    gpuvg_fill(*vg.ctx);
}

void gpupanel_draw_checkerboard(gpupanelvg_t& vg, const Rect2& r) {
    if (vg.ctx) gpuvg_draw_checkerboard(*vg.ctx, r);
}

void gpupanel_stroke_rect(gpupanelvg_t& vg, const Rect2& r, const colour_t& colour, f32 width) {
    if (!vg.ctx) return;
    gpuvg_begin_path(*vg.ctx);
    gpuvg_rect(*vg.ctx, r);
    gpuvg_stroke_colour(*vg.ctx, vg_colour(colour));
    gpuvg_stroke_width(*vg.ctx, width);
    gpuvg_stroke(*vg.ctx);
}

void gpupanel_label_bottom(gpupanelvg_t& vg, const Rect2& r, const string_t& text) {
    if (!vg.ctx) return;
    gpuvg_t& ctx = *vg.ctx;
    gpuvg_save(ctx);
    // Clips while the origin is still the panel's, because r is in those coordinates. A long name
    // is cut at the edge of the thumbnail.
    gpuvg_scissor(ctx, r);
    overlay_font(ctx, GPUVG_ALIGN_BOTTOM);
    const Rect2 b = gpuvg_text_bounds(ctx, Vec2{0.0f, 0.0f}, text);
    // The 5 inwards cancels the 5 that the background grows by, so it ends in the corner of r. For
    // r from 100, 50 to 300, 200 the text origin is 105, 195, and the background reaches back to
    // 100 and down to 200.
    gpuvg_translate(ctx, r.x0 + 5.0f, r.y1 - 5.0f);
    gpuvg_begin_path(ctx);
    gpuvg_rounded_rect_varying(ctx, rect2_inflate(b, 5.0f, 5.0f), 0.0f, 5.0f, 0.0f, 0.0f);
    gpuvg_fill_colour(ctx, PANEL_COLOUR);
    gpuvg_fill(ctx);
    gpuvg_fill_colour(ctx, TEXT_COLOUR);
    gpuvg_text(ctx, 0.0f, 0.0f, text);
    gpuvg_restore(ctx);
}

void gpupanel_area(gpupanelvg_t& vg, const Rect2& area, Vec2 offset, const char* label, const colour_t& colour,
                   bool clip) {
    if (!vg.ctx) return;
    gpuvg_t& ctx = *vg.ctx;
    gpuvg_save(ctx);
    // Comes before the clip, so area, label and outline all shift by the same offset.
    gpuvg_translate(ctx, offset.x, offset.y);
    if (clip) gpuvg_scissor(ctx, area);
    if (label) {
        overlay_font(ctx);
        string_scope_t text(label);
        const Rect2 b = gpuvg_textbox_bounds(ctx, Vec2{0.0f, 0.0f}, text, BREAK_WIDTH);
        // The strip spans the area's width and is 10 taller than the text, which starts 5 below
        // the top: text 20 high gives a strip of 30.
        fill_rect(ctx, Rect2(area.x0, area.y0, area.x1, area.y0 + b.height() + 10.0f), PANEL_COLOUR);
        gpuvg_fill_colour(ctx, TEXT_COLOUR);
        gpuvg_text_box(ctx, area.x0 + 5.0f, area.y0 + 5.0f, BREAK_WIDTH, text);
    }
    // Drawn after the label strip, so the outline stays visible on top of it. A null label leaves
    // just this outline.
    gpupanel_stroke_rect(vg, area, colour, 3.0f);
    gpuvg_restore(ctx);
}

void gpupanel_draw_grid(gpupanelvg_t& vg, const Rect2& r, int rows, int columns, const colour_t& colour) {
    if (vg.ctx) gpuvg_draw_grid(*vg.ctx, r, rows, columns, gpuvg_colour(colour));
}

void gpupanel_draw_histogram(gpupanelvg_t& vg, gpuphoto_t& gp, const Rect2& r) {
    if (!vg.ctx) return;
    const histogram_t* h = gpuphoto_histogram(gp);
    // Without histogram data nothing is drawn, not even the background.
    if (!h || !h->block) return;
    gpuvg_begin_path(*vg.ctx);
    gpuvg_rounded_rect(*vg.ctx, rect2_inflate(r, 5.0f, 5.0f), 5.0f);
    gpuvg_fill_colour(*vg.ctx, PANEL_COLOUR);
    gpuvg_fill(*vg.ctx);
    gpuvg_draw_histogram(*vg.ctx, histogram_bins(*h), r);
}

// Measures with the font and wrap width of gpupanel_text_panel, so callers can place a panel
// before drawing it. The 5 of background on each side is not included, and without a context the
// result is a default Rect2.
Rect2 gpupanel_text_bounds(gpupanelvg_t& vg, const string_t& text) {
    if (!vg.ctx) return Rect2();
    gpuvg_save(*vg.ctx);
    overlay_font(*vg.ctx);
    const Rect2 b = gpuvg_textbox_bounds(*vg.ctx, Vec2{0.0f, 0.0f}, text, BREAK_WIDTH);
    gpuvg_restore(*vg.ctx);
    return b;
}

// The point is where the text starts, not the panel's corner: at 50, 50 a text of 100 by 20 gets a
// background from 45, 45 to 155, 75.
void gpupanel_text_panel(gpupanelvg_t& vg, Vec2 at, const string_t& text) {
    if (!vg.ctx) return;
    gpuvg_t& ctx = *vg.ctx;
    gpuvg_save(ctx);
    overlay_font(ctx);
    const Rect2 b = gpuvg_textbox_bounds(ctx, Vec2{0.0f, 0.0f}, text, BREAK_WIDTH);
    gpuvg_translate(ctx, at.x, at.y);
    fill_panel(ctx, b);
    gpuvg_fill_colour(ctx, TEXT_COLOUR);
    gpuvg_text_box(ctx, 0.0f, 0.0f, BREAK_WIDTH, text);
    gpuvg_restore(ctx);
}

void gpupanel_indicator(gpupanelvg_t& vg, const string_t& name, const colour_t& colour) {
    if (!vg.ctx) return;
    gpuvg_t& ctx = *vg.ctx;
    gpuvg_save(ctx);
    overlay_font(ctx);
    const Rect2 b = gpuvg_textbox_bounds(ctx, Vec2{0.0f, 0.0f}, name, BREAK_WIDTH);
    gpuvg_translate(ctx, 20.0f, 20.0f);
    gpuvg_begin_path(ctx);
    // The extra 40 is a margin of 5, the colour square of 20, a gap of 10 and a margin of 5. For a
    // name 80 wide the panel runs from -5 to 115: the square takes 0 to 20 and the text 30 to 110.
    gpuvg_rounded_rect(ctx, Rect2(b.x0 - 5.0f, b.y0 - 5.0f, b.x0 - 5.0f + b.width() + 40.0f, b.y1 + 5.0f), 5.0f);
    gpuvg_fill_colour(ctx, PANEL_COLOUR);
    gpuvg_fill(ctx);
    gpuvg_fill_colour(ctx, TEXT_COLOUR);
    gpuvg_text_box(ctx, 30.0f, 0.0f, BREAK_WIDTH, name);
    gpuvg_begin_path(ctx);
    gpuvg_rounded_rect(ctx, Rect2(b.x0, b.y0, b.x0 + 20.0f, b.y0 + 20.0f), 5.0f);
    gpuvg_fill_colour(ctx, vg_colour(colour));
    gpuvg_fill(ctx);
    gpuvg_restore(ctx);
}

}  // namespace zw
