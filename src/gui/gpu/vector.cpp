// The vector layer over an ImGui draw list, and the panes' drawing helpers.
#include "zw/gui/gpu/vector.h"

#include <imgui_internal.h>

#include <cfloat>
#include <cmath>

#include "zw/gui/gpu/texture.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"

namespace zw {

namespace {

constexpr f32 PI = 3.14159265358979f;

// Channels outside 0 to 1 are clamped before packing, so 1.5 packs as 255 and -0.2 as 0.
ImU32 to_u32(gpuvgcolour_t c) {
    return ImGui::ColorConvertFloat4ToU32(
        ImVec4(ImClamp(c.r, 0.0f, 1.0f), ImClamp(c.g, 0.0f, 1.0f), ImClamp(c.b, 0.0f, 1.0f), ImClamp(c.a, 0.0f, 1.0f)));
}

// The top of the state stack. init and begin_list set num_states to 1 and restore stops there, so
// an entry exists. A reference taken before gpuvg_save names the saved entry afterwards, not the
// new top.
gpuvgstate_t& state(gpuvg_t& obj) {
    zw_ASSERT(obj.num_states > 0);
    return obj.states[obj.num_states > 0 ? obj.num_states - 1 : 0];
}

// Assigning a fresh gpuvgstate_t first also drops the translation, the scissor and the fill paint,
// none of which are set below.
void default_state(gpuvgstate_t& s) {
    s = gpuvgstate_t{};
    s.fill_colour = {1, 1, 1, 1};
    s.stroke_colour = {0, 0, 0, 1};
    s.stroke_width = 1.0f;
    s.font = GPUVGFONT_Sans;
    s.font_size = GPUVG_FONT_PIXELS;
    s.align = GPUVG_ALIGN_LEFT | GPUVG_ALIGN_TOP;
}

// Makes the list's clip rectangle the state's scissor (or none): at most one
// rectangle of ours is pushed at a time, so a scissor replaces the last.
void apply_scissor(gpuvg_t& obj) {
    if (!obj.list) return;
    // Popping our own rectangle before pushing the next keeps the list's clip stack balanced;
    // clip_pushed records whether one of ours is on it.
    if (obj.clip_pushed) {
        obj.list->PopClipRect();
        obj.clip_pushed = false;
    }
    const gpuvgstate_t& s = state(obj);
    if (s.has_scissor) {
        // The last argument tells ImGui not to intersect with the rectangle already in force, so a
        // scissor can also be larger than the one outside it.
        obj.list->PushClipRect(ImVec2(s.scissor.x0, s.scissor.y0), ImVec2(s.scissor.x1, s.scissor.y1), false);
        obj.clip_pushed = true;
    }
}

// ImGui closes the current draw command at a callback, so the change takes effect between the
// shapes added before it and those added after. The callback and its data are plain numbers
// carried in the pointer arguments.
void add_callback(gpuvg_t& obj, intptr_t callback, intptr_t data) {
    if (!obj.list) return;
    obj.list->AddCallback(reinterpret_cast<ImDrawCallback>(callback), reinterpret_cast<void*>(data));
}

Vec2 translated(gpuvg_t& obj, f32 x, f32 y) {
    const Vec2 t = state(obj).translation;
    return Vec2{x + t.x, y + t.y};
}

// Points of all sub-paths share one array, and each sub-path keeps only its first index and count.
// Callers pass points already translated.
void add_subpath(gpuvg_t& obj, const ImVec2* points, int count, bool closed) {
    if (count <= 0) return;
    // The first index is read before the points go in: with 4 points stored, a sub-path of 3 gets
    // first 4 and count 3.
    obj.subpaths.push_back(gpuvgsubpath_t{u32(obj.points.Size), u32(count), closed});
    for (int i = 0; i < count; ++i) obj.points.push_back(points[i]);
}

// The list's own rounded-rectangle outline, translated, as a closed sub-path.
void add_rounded(gpuvg_t& obj, f32 x, f32 y, f32 w, f32 h, f32 radius, ImDrawFlags flags) {
    if (!obj.list) return;
    const Vec2 a = translated(obj, x, y);
    ImVector<ImVec2> saved;
    // PathRect writes into the list's own path buffer, so whatever was being built there is set
    // aside and swapped back afterwards. add_subpath copies the points, so nothing refers to the
    // buffer after the swap.
    saved.swap(obj.list->_Path);
    obj.list->PathRect(ImVec2(a.x, a.y), ImVec2(a.x + w, a.y + h), radius, flags);
    add_subpath(obj, obj.list->_Path.Data, obj.list->_Path.Size, true);
    obj.list->_Path.swap(saved);
}

// A font number outside the table gives null, as does a font never supplied; text then draws
// nothing and measures as an empty rectangle.
ImFont* current_font(gpuvg_t& obj) {
    const u32 font = state(obj).font;
    return font < 2 ? obj.fonts[font] : nullptr;
}

// The top of the first line of text drawn at y with the alignment.
f32 text_top(gpuvg_t& obj, ImFont* font, f32 y) {
    // The first matching flag wins, in the order top, bottom, middle. Without any of them y is the
    // baseline, and the font's ascent is scaled to the drawn size: an ascent of 24 in a font of
    // size 32, drawn at 16, puts the top 12 above y.
    const gpuvgstate_t& s = state(obj);
    if (s.align & GPUVG_ALIGN_TOP) return y;
    if (s.align & GPUVG_ALIGN_BOTTOM) return y - s.font_size;
    if (s.align & 16) return y - s.font_size * 0.5f;  // middle
    return y - (font && font->FontSize > 0 ? font->Ascent * s.font_size / font->FontSize : s.font_size);
}

// The rectangle is in the caller's coordinates, without the translation that draw_text adds. A
// wrap of 0 means no wrapping to ImGui.
Rect2 text_rect(gpuvg_t& obj, f32 x, f32 y, f32 wrap, const string_t& text) {
    ImFont* font = current_font(obj);
    const f32 top = text_top(obj, font, y);
    if (!font) return Rect2(x, top, x, top);
    const char* begin = string_cstr(text);
    const ImVec2 size = font->CalcTextSizeA(state(obj).font_size, FLT_MAX, wrap, begin, begin + string_length(text));
    return Rect2(x, top, x + size.x, top + size.y);
}

void draw_text(gpuvg_t& obj, f32 x, f32 y, f32 wrap, const string_t& text) {
    ImFont* font = current_font(obj);
    if (!obj.list || !font) return;
    const gpuvgstate_t& s = state(obj);
    // The alignment is resolved first and the translation added to the result, so the text lands
    // where text_rect measured it, moved by the translation.
    const Vec2 p = translated(obj, x, text_top(obj, font, y));
    const char* begin = string_cstr(text);
    obj.list->AddText(font, s.font_size, ImVec2(p.x, p.y), to_u32(s.fill_colour), begin, begin + string_length(text),
                      wrap);
}

// A filled rectangle (the path's bounds) with the image paint: one quad
// whose corners sample the pattern.
void fill_image(gpuvg_t& obj, const gpuvgpaint_t& paint) {
    // Only the bounds of the path are drawn, so a path of several shapes cannot be filled with an
    // image, and rounded corners would come out square.
    if (obj.subpaths.Size != 1 || obj.subpaths[0].count < 3) {
        zw_ASSERT_MSG(false, "an image fill is one rectangle");
        return;
    }
    const gpuvgsubpath_t& sp = obj.subpaths[0];
    ImVec2 lo(FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX);
    for (u32 i = 0; i < sp.count; ++i) {
        lo = ImMin(lo, obj.points[int(sp.first + i)]);
        hi = ImMax(hi, obj.points[int(sp.first + i)]);
    }
    // Clockwise from the top left; uv follows the same order, pairing each corner with its own
    // texture point.
    const ImVec2 corner[4] = {lo, ImVec2(hi.x, lo.y), hi, ImVec2(lo.x, hi.y)};
    ImVec2 uv[4];
    for (int i = 0; i < 4; ++i) {
        // Both sides are in list coordinates here: the path points were translated when added and
        // the paint's origin in gpuvg_fill_paint.
        const Vec2 t = gpuvg_paint_texcoord(paint, Vec2{corner[i].x, corner[i].y});
        uv[i] = ImVec2(t.x, t.y);
    }
    // For an image the paint's inner colour is not a colour: red carries the brightness, up to 4,
    // and alpha the opacity.
    const f32 brightness = ImClamp(paint.inner.r, 0.0f, 4.0f);
    const bool bright = brightness != 1.0f;
    // The 8-bit tint cannot exceed 1, so brightness travels by callback in units of 255: 2.0 is
    // sent as 510.
    if (bright) add_callback(obj, GPU_CALLBACK_BRIGHTNESS, intptr_t(std::lround(brightness * 255.0f)));
    const ImU32 tint = IM_COL32(255, 255, 255, int(std::lround(ImClamp(paint.inner.a, 0.0f, 1.0f) * 255.0f)));
    obj.list->AddImageQuad(gputexture_imgui_id(paint.texture), corner[0], corner[1], corner[2], corner[3], uv[0], uv[1],
                           uv[2], uv[3], tint);
    // Back to 255, a brightness of 1, or the following shapes would be drawn with this image's
    // brightness.
    if (bright) add_callback(obj, GPU_CALLBACK_BRIGHTNESS, 255);
}

bool finite_number(f32 v) { return std::isfinite(v); }

}  // namespace

void gpuvg_init(gpuvg_t& obj, ImFont* sans, ImFont* mono) {
    obj.list = nullptr;
    obj.fonts[GPUVGFONT_Sans] = sans;
    obj.fonts[GPUVGFONT_Mono] = mono;
    obj.num_states = 1;
    default_state(obj.states[0]);
    obj.clip_pushed = false;
    obj.points.clear();
    obj.subpaths.clear();
}

void gpuvg_term(gpuvg_t& obj) {
    // The frame must be ended first: the list is only borrowed, and gpuvg_end_list is what lets go
    // of it.
    zw_ASSERT(obj.list == nullptr);
    obj.points.clear();
    obj.subpaths.clear();
    obj.fonts[0] = obj.fonts[1] = nullptr;
}

// The ImGui frame has to begin before its background list is asked for. Drawing goes to that list
// and so appears behind the ImGui windows. On null no frame was begun.
gpuvg_t* gpuvg_begin_frame(gpu_t& gpu, gpuview_t& view, const gpuframe_t& frame) {
    if (!gpu.vg || !view.imgui_ctx) return nullptr;
    gpuview_begin_imgui_frame(gpu, view, nullptr, frame);
    gpuvg_begin_list(*gpu.vg, ImGui::GetBackgroundDrawList());
    return gpu.vg;
}

void gpuvg_end_frame(gpu_t& gpu, gpuview_t& view, f32 pulse) {
    // The list is closed before rendering, so that a scissor still in force is popped while the
    // list can take it.
    if (gpu.vg) gpuvg_end_list(*gpu.vg);
    gpu_render_imgui(gpu, view, pulse);
}

// Starts over from one default state; states left on the stack by the previous list are forgotten.
void gpuvg_begin_list(gpuvg_t& obj, ImDrawList* list) {
    obj.list = list;
    obj.num_states = 1;
    default_state(obj.states[0]);
    obj.clip_pushed = false;
    // A resize to 0 keeps the memory for the next paths, where clear, used by init and term, frees
    // it.
    obj.points.resize(0);
    obj.subpaths.resize(0);
}

void gpuvg_end_list(gpuvg_t& obj) {
    if (obj.list && obj.clip_pushed) obj.list->PopClipRect();
    obj.clip_pushed = false;
    obj.list = nullptr;
}

void gpuvg_save(gpuvg_t& obj) {
    // Nesting must stay below GPUVG_MAX_STATES: at the limit nothing is saved.
    if (obj.num_states >= GPUVG_MAX_STATES) {
        zw_ASSERT(obj.num_states < GPUVG_MAX_STATES);
        return;
    }
    obj.states[obj.num_states] = obj.states[obj.num_states - 1];
    obj.num_states += 1;
}

void gpuvg_restore(gpuvg_t& obj) {
    // The bottom state is never popped, so a surplus restore does nothing.
    if (obj.num_states <= 1) return;
    const gpuvgstate_t& before = state(obj);
    // The two states are compared while both are still on the stack, and the clip is touched only
    // if it differs, since a clip change can split the list's draw commands.
    const bool scissor_changed = before.has_scissor != obj.states[obj.num_states - 2].has_scissor ||
                                 rect2_ne(before.scissor, obj.states[obj.num_states - 2].scissor);
    obj.num_states -= 1;
    // This must follow the decrement, because apply_scissor reads the top state.
    if (scissor_changed) apply_scissor(obj);
}

// Resets the top state only; saved states and the current path stay as they are. Whether there was
// a scissor must be read before the defaults wipe it.
void gpuvg_reset(gpuvg_t& obj) {
    gpuvgstate_t& s = state(obj);
    const bool had_scissor = s.has_scissor;
    default_state(s);
    if (had_scissor) apply_scissor(obj);
}

// Translations add up: (10, 0) then (5, 2) gives (15, 2). Points already in the path do not move,
// as they were stored translated.
void gpuvg_translate(gpuvg_t& obj, f32 x, f32 y) {
    gpuvgstate_t& s = state(obj);
    s.translation.x += x;
    s.translation.y += y;
}

void gpuvg_scissor(gpuvg_t& obj, f32 x, f32 y, f32 w, f32 h) {
    gpuvgstate_t& s = state(obj);
    const Vec2 a = translated(obj, x, y);
    s.has_scissor = true;
    // Stored in list coordinates, so a later gpuvg_translate does not move it. A negative size
    // becomes an empty rectangle.
    s.scissor = Rect2(a.x, a.y, a.x + std::max(w, 0.0f), a.y + std::max(h, 0.0f));
    apply_scissor(obj);
}

void gpuvg_reset_scissor(gpuvg_t& obj) {
    gpuvgstate_t& s = state(obj);
    if (!s.has_scissor) return;
    s.has_scissor = false;
    s.scissor = Rect2();
    apply_scissor(obj);
}

void gpuvg_fill_colour(gpuvg_t& obj, gpuvgcolour_t colour) {
    gpuvgstate_t& s = state(obj);
    s.fill_colour = colour;
    // Clearing the texture is what makes gpuvg_fill use the colour again after an image paint.
    s.fill.texture = nullptr;
}

void gpuvg_fill_paint(gpuvg_t& obj, const gpuvgpaint_t& paint) {
    gpuvgstate_t& s = state(obj);
    // The paint is copied but its texture is a bare pointer, read when gpuvg_fill runs, so the
    // texture must live until then.
    s.fill = paint;
    // The pattern is placed in the current translation.
    s.fill.ox += s.translation.x;
    s.fill.oy += s.translation.y;
    // A paint without a texture is a plain colour, and gpuvg_fill takes that from fill_colour.
    if (!paint.texture) s.fill_colour = paint.inner;
}

void gpuvg_stroke_colour(gpuvg_t& obj, gpuvgcolour_t colour) { state(obj).stroke_colour = colour; }
void gpuvg_stroke_width(gpuvg_t& obj, f32 width) { state(obj).stroke_width = width; }
void gpuvg_font_face(gpuvg_t& obj, gpuvgfont_t font) { state(obj).font = font; }
void gpuvg_font_size(gpuvg_t& obj, f32 size) { state(obj).font_size = size; }
void gpuvg_text_align(gpuvg_t& obj, u32 align) { state(obj).align = align; }

// Highlight and blending are commands in the list, not part of the saved state: gpuvg_restore does
// not undo them, so each caller must switch them back.
void gpuvg_highlight(gpuvg_t& obj, bool on) { add_callback(obj, GPU_CALLBACK_HIGHLIGHT, on ? 1 : 0); }
void gpuvg_blend_additive(gpuvg_t& obj) { add_callback(obj, GPU_CALLBACK_ADDITIVE, 0); }
void gpuvg_blend_normal(gpuvg_t& obj) { add_callback(obj, GPU_CALLBACK_NORMAL, 0); }

// Fill and stroke leave the path in place, so one path can be filled and then stroked; it goes
// only here or with a new list.
void gpuvg_begin_path(gpuvg_t& obj) {
    obj.points.resize(0);
    obj.subpaths.resize(0);
}

void gpuvg_rect(gpuvg_t& obj, f32 x, f32 y, f32 w, f32 h) {
    const Vec2 a = translated(obj, x, y);
    // Clockwise with y pointing down, the order ImGui's anti-aliased convex fill expects.
    const ImVec2 p[4] = {ImVec2(a.x, a.y), ImVec2(a.x + w, a.y), ImVec2(a.x + w, a.y + h), ImVec2(a.x, a.y + h)};
    add_subpath(obj, p, 4, true);
}

void gpuvg_rounded_rect(gpuvg_t& obj, f32 x, f32 y, f32 w, f32 h, f32 radius) {
    add_rounded(obj, x, y, w, h, radius, ImDrawFlags_RoundCornersAll);
}

void gpuvg_rounded_rect_varying(gpuvg_t& obj, f32 x, f32 y, f32 w, f32 h, f32 top_left, f32 top_right, f32 bottom_right,
                                f32 bottom_left) {
    // One radius (the largest) on the corners that have one.
    const f32 radii[4] = {top_left, top_right, bottom_right, bottom_left};
    // Radii of 0, 8, 4 and 0 round the two right corners, both by 8.
    const ImDrawFlags corner[4] = {ImDrawFlags_RoundCornersTopLeft, ImDrawFlags_RoundCornersTopRight,
                                   ImDrawFlags_RoundCornersBottomRight, ImDrawFlags_RoundCornersBottomLeft};
    f32 radius = 0.0f;
    ImDrawFlags flags = 0;
    for (int i = 0; i < 4; ++i) {
        if (radii[i] > 0.0f) {
            radius = std::max(radius, radii[i]);
            flags |= corner[i];
        }
    }
    // ImGui takes flags of 0 to mean all corners, so no rounding has to be said explicitly.
    add_rounded(obj, x, y, w, h, radius, flags ? flags : ImDrawFlags_RoundCornersNone);
}

// Opens a new sub-path of one point, which neither fill nor stroke draws until gpuvg_line_to adds
// more.
void gpuvg_move_to(gpuvg_t& obj, f32 x, f32 y) {
    const Vec2 a = translated(obj, x, y);
    const ImVec2 p(a.x, a.y);
    add_subpath(obj, &p, 1, false);
}

void gpuvg_line_to(gpuvg_t& obj, f32 x, f32 y) {
    // A line without a starting point only sets one, as gpuvg_move_to would.
    if (obj.subpaths.empty()) {
        gpuvg_move_to(obj, x, y);
        return;
    }
    const Vec2 a = translated(obj, x, y);
    // The last sub-path's points are at the end of the array, so one more point and a higher count
    // extend it in place.
    obj.points.push_back(ImVec2(a.x, a.y));
    obj.subpaths.back().count += 1;
}

// Each sub-path is filled on its own and must be convex; one lying inside another is painted over
// it and cuts no hole.
void gpuvg_fill(gpuvg_t& obj) {
    if (!obj.list) return;
    const gpuvgstate_t& s = state(obj);
    if (s.fill.texture) {
        fill_image(obj, s.fill);
        return;
    }
    const ImU32 colour = to_u32(s.fill_colour);
    for (const gpuvgsubpath_t& sp : obj.subpaths) {
        // Fewer than three points enclose no area.
        if (sp.count < 3) continue;
        obj.list->AddConvexPolyFilled(&obj.points[int(sp.first)], int(sp.count), colour);
    }
}

void gpuvg_stroke(gpuvg_t& obj) {
    if (!obj.list) return;
    const gpuvgstate_t& s = state(obj);
    const ImU32 colour = to_u32(s.stroke_colour);
    for (const gpuvgsubpath_t& sp : obj.subpaths) {
        if (sp.count < 2) continue;
        // Only closed sub-paths, the rectangles, get an edge from the last point back to the
        // first; those from gpuvg_move_to stay open.
        obj.list->AddPolyline(&obj.points[int(sp.first)], int(sp.count), colour,
                              sp.closed ? ImDrawFlags_Closed : ImDrawFlags_None, s.stroke_width);
    }
}

void gpuvg_text(gpuvg_t& obj, f32 x, f32 y, const string_t& text) { draw_text(obj, x, y, 0.0f, text); }

void gpuvg_text_box(gpuvg_t& obj, f32 x, f32 y, f32 break_width, const string_t& text) {
    draw_text(obj, x, y, break_width, text);
}

Rect2 gpuvg_text_bounds(gpuvg_t& obj, f32 x, f32 y, const string_t& text) { return text_rect(obj, x, y, 0.0f, text); }

Rect2 gpuvg_textbox_bounds(gpuvg_t& obj, f32 x, f32 y, f32 break_width, const string_t& text) {
    return text_rect(obj, x, y, break_width, text);
}

// Maps a point to texture fractions. With origin 10, extent 100 and no angle, x = 60 gives 0.5. A
// negative extent mirrors: origin 110 and extent -100 give 1 at x = 10 and 0 at x = 110.
Vec2 gpuvg_paint_texcoord(const gpuvgpaint_t& paint, Vec2 p) {
    // The pattern's frame: origin, then turned by angle; the unit square
    // spans the extents. Quarter turns are snapped so corners land exactly.
    f32 c = std::cos(paint.angle), s = std::sin(paint.angle);
    // In f32 the cosine of PI / 2 is a tiny number rather than 0, which would leak a little of one
    // axis into the other.
    if (std::fabs(c) < 1e-6f) c = 0.0f;
    if (std::fabs(s) < 1e-6f) s = 0.0f;
    const f32 dx = p.x - paint.ox, dy = p.y - paint.oy;
    // Turns the offset by minus the angle, from the screen into the pattern's own axes.
    const f32 lx = dx * c + dy * s;
    const f32 ly = -dx * s + dy * c;
    // A zero extent, which pattern() gives for an empty uv or destination, yields 0 instead of a
    // division by zero.
    return Vec2{paint.ex != 0.0f ? lx / paint.ex : 0.0f, paint.ey != 0.0f ? ly / paint.ey : 0.0f};
}

// ---------------------------------------------------------------------------
// Helpers

gpuvgcolour_t gpuvg_colour(const colour_t& colour) { return {colour.r, colour.g, colour.b, colour.a}; }

void gpuvg_rect(gpuvg_t& ctx, const Rect2& r) { gpuvg_rect(ctx, r.x0, r.y0, r.width(), r.height()); }

void gpuvg_rounded_rect(gpuvg_t& ctx, const Rect2& r, f32 radius) {
    gpuvg_rounded_rect(ctx, r.x0, r.y0, r.width(), r.height(), radius);
}

void gpuvg_rounded_rect_varying(gpuvg_t& ctx, const Rect2& r, f32 top_left, f32 top_right, f32 bottom_right,
                                f32 bottom_left) {
    gpuvg_rounded_rect_varying(ctx, r.x0, r.y0, r.width(), r.height(), top_left, top_right, bottom_right, bottom_left);
}

void gpuvg_scissor(gpuvg_t& ctx, const Rect2& r) { gpuvg_scissor(ctx, r.x0, r.y0, r.width(), r.height()); }

Rect2 gpuvg_text_bounds(gpuvg_t& ctx, Vec2 position, const string_t& text) {
    return gpuvg_text_bounds(ctx, position.x, position.y, text);
}

Rect2 gpuvg_textbox_bounds(gpuvg_t& ctx, Vec2 position, const string_t& text, f32 break_width) {
    return gpuvg_textbox_bounds(ctx, position.x, position.y, break_width, text);
}

namespace {

// The stored-image point (fractions) of the displayed point (u, v) under t.
Vec2 stored_point(gpuorientation_t t, f32 u, f32 v) {
    // The plain statement of each orientation, against which self_check tests pattern(). Under
    // Rotate90 the displayed top left (0, 0) shows the stored (0, 1), the bottom left.
    switch (t) {
    case GPUORIENTATION_FlipX: return {1 - u, v};
    case GPUORIENTATION_FlipY: return {u, 1 - v};
    case GPUORIENTATION_Rotate90: return {v, 1 - u};
    case GPUORIENTATION_Rotate180: return {1 - u, 1 - v};
    case GPUORIENTATION_Rotate270: return {1 - v, u};
    case GPUORIENTATION_Transpose: return {v, u};
    case GPUORIENTATION_InverseTranspose: return {1 - v, 1 - u};
    default: return {u, v};
    }
}

// uv is a part of the image as displayed, after the orientation, not as stored. The paint is
// placed so that this part covers d and the rest of the image would lie around it.
gpuvgpaint_t pattern(const Rect2& uv, const Rect2& d, gpuorientation_t t) {
    const f32 uw = uv.width(), uh = uv.height();
    // The size the whole image would have at this scale: uv from 0.25 to 0.75 across 100 pixels
    // gives 200. With d.x0 = 10 and no transform the origin is 10 - 0.25 * 200 = -40, and x = 10
    // maps back to 50 / 200 = 0.25.
    const f32 ex = uw != 0.0f ? d.width() / uw : 0.0f;
    const f32 ey = uh != 0.0f ? d.height() / uh : 0.0f;
    gpuvgpaint_t p{};
    p.inner = {1, 1, 1, 1};
    switch (t) {
    // A flip puts the origin at the far edge and negates the extent. With the same numbers the
    // origin is 10 + 0.75 * 200 = 160, and x = 10 gives -150 / -200 = 0.75, which is 1 - 0.25.
    case GPUORIENTATION_FlipX: p.ox = d.x0 + (1 - uv.x0) * ex, p.oy = d.y0 - uv.y0 * ey, p.ex = -ex, p.ey = ey; break;
    case GPUORIENTATION_FlipY: p.ox = d.x0 - uv.x0 * ex, p.oy = d.y0 + (1 - uv.y0) * ey, p.ex = ex, p.ey = -ey; break;
    case GPUORIENTATION_Rotate90:
        // After a quarter turn the texture's x axis runs down the screen, so the extents swap: ex
        // takes the vertical size and ey the horizontal.
        p.ox = d.x1 + (1 - uv.x1) * ex, p.oy = d.y0 - uv.y0 * ey, p.ex = ey, p.ey = ex, p.angle = PI / 2;
        break;
    case GPUORIENTATION_Rotate180:
        p.ox = d.x1 + (1 - uv.x1) * ex, p.oy = d.y1 + (1 - uv.y1) * ey, p.ex = ex, p.ey = ey, p.angle = PI;
        break;
    case GPUORIENTATION_Rotate270:
        p.ox = d.x0 - uv.x0 * ex, p.oy = d.y1 + (1 - uv.y1) * ey, p.ex = ey, p.ey = ex, p.angle = 3 * PI / 2;
        break;
    case GPUORIENTATION_Transpose:
        // As a quarter turn, but the negative ey cancels the minus sign the turn gives the second
        // coordinate, leaving a plain swap of u and v.
        p.ox = d.x0 - uv.x0 * ex, p.oy = d.y0 - uv.y0 * ey, p.ex = ey, p.ey = -ex, p.angle = PI / 2;
        break;
    case GPUORIENTATION_InverseTranspose:
        p.ox = d.x0 + (1 - uv.x0) * ex, p.oy = d.y0 + (1 - uv.y0) * ey, p.ex = -ey, p.ey = ex, p.angle = PI / 2;
        break;
    default: p.ox = d.x0 - uv.x0 * ex, p.oy = d.y0 - uv.y0 * ey, p.ex = ex, p.ey = ey; break;
    }
    return p;
}

// The formulas checked once: for every transform, each corner of a
// rectangle shows the stored point of its displayed point.
void self_check() {
    // The part is off centre, its two ranges differ and the destination is not square, so a
    // swapped axis or a missed flip shows up as a wrong corner.
    const Rect2 uv(0.25f, 0.5f, 0.75f, 1.0f);
    const Rect2 d(10, 20, 110, 70);
    const f32 du[4] = {uv.x0, uv.x1, uv.x1, uv.x0}, dv[4] = {uv.y0, uv.y0, uv.y1, uv.y1};
    const f32 px[4] = {d.x0, d.x1, d.x1, d.x0}, py[4] = {d.y0, d.y0, d.y1, d.y1};
    // Relies on the orientations being numbered 0 to 7.
    for (u32 t = 0; t < 8; ++t) {
        const gpuvgpaint_t p = pattern(uv, d, gpuorientation_t(t));
        for (int i = 0; i < 4; ++i) {
            const Vec2 want = stored_point(gpuorientation_t(t), du[i], dv[i]);
            const Vec2 got = gpuvg_paint_texcoord(p, Vec2{px[i], py[i]});
            // A mismatch is only logged; drawing goes on with the same formulas.
            if (std::fabs(want.x - got.x) > 1e-4f || std::fabs(want.y - got.y) > 1e-4f) {
                log_print(LOGLEVEL_Error, LOGCATEGORY_Graphics,
                          "image pattern check failed: transform %u corner %d gives (%g, %g), not (%g, %g)", t, i,
                          double(got.x), double(got.y), double(want.x), double(want.y));
            }
        }
    }
}

}  // namespace

gpuvgpaint_t gpuvg_image_pattern(gpuvg_t&, const gputexture_t& texture, const Rect2& uv, const Rect2& dest,
                                 gpuorientation_t transform) {
    static bool checked = false;
    if (!checked) {
        // Set before the check runs, so it happens once, at the first pattern asked for, whatever
        // it finds.
        checked = true;
        self_check();
    }
    zw_ASSERT(Rect2(1.0f, 1.0f).contains(uv));
    gpuvgpaint_t p = pattern(uv, dest, transform);
    // The cast only fits the paint's non-const field; the paint does not own the texture.
    p.texture = const_cast<gputexture_t*>(&texture);
    return p;
}

void gpuvg_draw_texture(gpuvg_t& ctx, const gputexture_t& texture, const Rect2& uv, const Rect2& dest,
                        gpuorientation_t transform, f32 alpha) {
    gpuvgpaint_t paint = gpuvg_image_pattern(ctx, texture, uv, dest, transform);
    // An alpha of 1 or more leaves the pattern opaque, and a negative one counts as 0.
    if (alpha < 1.0f) paint.inner.a = std::max(alpha, 0.0f);
    gpuvg_begin_path(ctx);
    gpuvg_rect(ctx, dest);
    // The saved state brings back the caller's fill afterwards. The path is not part of it, so the
    // caller's current path is lost.
    gpuvg_save(ctx);
    gpuvg_fill_paint(ctx, paint);
    gpuvg_fill(ctx);
    gpuvg_restore(ctx);
}

void gpuvg_draw_grid(gpuvg_t& ctx, const Rect2& r, int rows, int columns, gpuvgcolour_t colour) {
    gpuvg_begin_path(ctx);
    gpuvg_rect(ctx, r);
    if (columns > 1) {
        // Steps are rounded to whole pixels and the last cell takes the difference: 3 columns in a
        // width of 100 give lines at 33 and 66 and a last column of 34.
        const f32 h = std::round(r.width() / f32(columns));
        for (int i = 1; i < columns; ++i) {
            gpuvg_move_to(ctx, r.x0 + f32(i) * h, r.y0);
            gpuvg_line_to(ctx, r.x0 + f32(i) * h, r.y1);
        }
    }
    if (rows > 1) {
        const f32 v = std::round(r.height() / f32(rows));
        for (int i = 1; i < rows; ++i) {
            gpuvg_move_to(ctx, r.x0, r.y0 + f32(i) * v);
            gpuvg_line_to(ctx, r.x1, r.y0 + f32(i) * v);
        }
    }
    gpuvg_stroke_colour(ctx, colour);
    // There is no save here, so the stroke colour and width stay set for the caller.
    gpuvg_stroke_width(ctx, 2.0f);
    gpuvg_stroke(ctx);
}

void gpuvg_draw_checkerboard(gpuvg_t& ctx, const Rect2& r) {
    gpuvg_save(ctx);
    // Squares that run over the right or bottom edge are cut here. This replaces the caller's
    // scissor until gpuvg_restore applies it again.
    gpuvg_scissor(ctx, r);
    gpuvg_begin_path(ctx);
    gpuvg_rect(ctx, r);
    gpuvg_fill_colour(ctx, {0.3f, 0.3f, 0.3f, 1.0f});
    gpuvg_fill(ctx);
    gpuvg_fill_colour(ctx, {0.5f, 0.5f, 0.5f, 1.0f});
    int row = 0;
    for (f32 y = r.y0; y < r.y1; y += 20.0f, ++row) {
        // Odd rows start one square to the right. In a width of 50 the even rows have squares at 0
        // and 40, the latter cut to 10 pixels, and the odd rows one at 20.
        for (f32 x = r.x0 + ((row & 1) ? 20.0f : 0.0f); x < r.x1; x += 40.0f) {
            gpuvg_begin_path(ctx);
            gpuvg_rect(ctx, x, y, 20.0f, 20.0f);
            gpuvg_fill(ctx);
        }
    }
    gpuvg_restore(ctx);
}

void gpuvg_draw_histogram(gpuvg_t& ctx, const histblock_t& data, const Rect2& r) {
    static const gpuvgcolour_t FILL[3] = {{0.6f, 0.1f, 0.1f, 1}, {0.1f, 0.6f, 0.1f, 1}, {0.1f, 0.1f, 0.6f, 1}};
    static const gpuvgcolour_t STROKE[3] = {{1, 0.1f, 0.1f, 1}, {0.1f, 1, 0.1f, 1}, {0.2f, 0.2f, 1, 1}};
    gpuvg_save(ctx);
    gpuvg_stroke_width(ctx, 2.0f);
    // The origin moves to the bottom left corner, so heights are negative y values measured from
    // the baseline.
    gpuvg_translate(ctx, r.x0, r.y1);
    // Overlapping channels add their colours: the red and green fills together give (0.7, 0.7,
    // 0.2).
    gpuvg_blend_additive(ctx);
    // One step per bin. The curve ends at bin 255, one step short of the right edge: a width of
    // 512 gives steps of 2 and an end at 510.
    const f32 s = r.width() / 256.0f;
    for (u32 c = 0; c < 3; ++c) {
        // Relies on the red, green and blue tables having consecutive numbers.
        const histtable_t& table = data.tables[HISTOGRAM_Red + c];
        // A channel without a finite maximum has no finite heights.
        if (!finite_number(table.max) || !(table.max > 0.0f)) continue;
        // Scales the channel's own maximum to the full height: for a height of 100 and a maximum
        // of 50, k is -2 and a bin of 25 reaches -50, half way up.
        const f32 k = -r.height() / table.max;
        f32 y[256];
        // A bin that is not finite is drawn at the baseline, so no such number reaches the
        // vertices.
        for (u32 i = 0; i < 256; ++i) y[i] = finite_number(table.bins[i]) ? k * table.bins[i] : 0.0f;
        gpuvg_fill_colour(ctx, FILL[c]);
        // The area under the curve is generally not convex, so it is filled as 255 slices, one
        // between each pair of neighbouring bins.
        for (u32 i = 0; i < 255; ++i) {
            const f32 x0 = f32(i) * s, x1 = f32(i + 1) * s;
            gpuvg_begin_path(ctx);
            gpuvg_move_to(ctx, x0, 0.0f);
            gpuvg_line_to(ctx, x0, y[i]);
            gpuvg_line_to(ctx, x1, y[i + 1]);
            gpuvg_line_to(ctx, x1, 0.0f);
            gpuvg_fill(ctx);
        }
        // The outline is a path of its own, over the slices; it starts and ends on the baseline
        // and is left open along the bottom.
        gpuvg_begin_path(ctx);
        gpuvg_move_to(ctx, 0.0f, 0.0f);
        for (u32 i = 0; i < 256; ++i) gpuvg_line_to(ctx, f32(i) * s, y[i]);
        gpuvg_line_to(ctx, 255.0f * s, 0.0f);
        gpuvg_stroke_colour(ctx, STROKE[c]);
        gpuvg_stroke(ctx);
    }
    // gpuvg_restore does not bring the blending back, so without this later shapes would be added
    // to what lies beneath them.
    gpuvg_blend_normal(ctx);
    gpuvg_restore(ctx);
}

}  // namespace zw
