// The scene panes' drawing helpers: rectangles snapped to whole pixels,
// drawn straight into the current window's draw list, images oriented by
// their corner texture coordinates, and the renderer's two switches.
#include <algorithm>
#include <cmath>

#include "zw/gui/scene/scene.h"

namespace zw {

namespace {

// Turns the panes' rectangles, texts, images and grids into commands on the current ImGui window's
// draw list, so the helpers must be called while a window is being built. Rectangles pass through
// snap and colours through scene_colour before they reach the list, and commands paint in the
// order they were added. Two pieces of state outlive a call: the text observer with its user
// pointer, told of each text drawn, and the animating flag, which time-dependent drawing sets and
// scene_take_animating collects.
scene_text_observer_t g_text_observer = nullptr;
// Set by the frame's drawings that move with time (GUI thread only).
bool g_animating = false;
// Handed back unchanged with each observer call; it must stay valid for as long as the observer is
// set.
void* g_text_observer_user = nullptr;

// To the nearest whole pixel, halves away from zero.
rect_t snap(const rect_t& r) {
    // Each edge is rounded by itself, so neighbours that share an edge at 10.4 still meet at 10.
    // The size may change by a pixel: 0.4 to 10.6 becomes 0 to 11.
    return rect_make(std::round(r.left), std::round(r.top), std::round(r.right), std::round(r.bottom));
}

ImVec2 top_left(const rect_t& r) { return ImVec2(r.left, r.top); }
ImVec2 bottom_right(const rect_t& r) { return ImVec2(r.right, r.bottom); }

// One component: 0..1 to 0..255, rounded; not a number is 0.
u32 channel(f32 v) {
    // The negated test also catches a value that is not a number, since it fails every ordered
    // comparison; converting it to an integer below would be undefined.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    // Adding a half before truncating rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
    return u32(v * 255.0f + 0.5f);
}

}  // namespace

ImU32 scene_colour(const colour_t& c) { return IM_COL32(channel(c.r), channel(c.g), channel(c.b), channel(c.a)); }

void scene_draw_rect(const rect_t& rect, const colour_t& colour, f32 thickness) {
    const rect_t r = snap(rect);
    ImGui::GetWindowDrawList()->AddRect(top_left(r), bottom_right(r), scene_colour(colour), 0.0f,
                                        ImDrawFlags_RoundCornersAll, thickness);
}

void scene_fill_rect(const rect_t& rect, const colour_t& colour) {
    const rect_t r = snap(rect);
    ImGui::GetWindowDrawList()->AddRectFilled(top_left(r), bottom_right(r), scene_colour(colour));
}

// Insets the text by the frame padding, which centres one line vertically in a rectangle one frame
// height tall. Text that is too long is cut at the rectangle and not wrapped.
void scene_draw_text(const char* text, const rect_t& rect, const colour_t& colour) {
    const rect_t r = snap(rect);
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    const ImVec4 clip(r.left, r.top, r.right, r.bottom);
    ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize(),
                                        ImVec2(r.left + padding.x, r.top + padding.y), scene_colour(colour), text,
                                        nullptr, 0.0f, &clip);
    // The observer gets the snapped rectangle and the whole string, even where the clip hides part
    // of it.
    if (g_text_observer) g_text_observer(text, r, g_text_observer_user);
}

// The background has to be added first, or it would cover the text.
void scene_draw_label(const char* text, const rect_t& rect, const colour_t& background, const colour_t& colour) {
    scene_fill_rect(rect, background);
    scene_draw_text(text, rect, colour);
}

void scene_draw_image(ImTextureID texture, const rect_t& screen, const rect_t& uv, u32 orientation,
                      const colour_t& tint) {
    const rect_t s = snap(screen);
    const ImVec2 tl(uv.left, uv.top), tr(uv.right, uv.top), br(uv.right, uv.bottom), bl(uv.left, uv.bottom);
    // The texture coordinates of the screen corners top-left, top-right,
    // bottom-right and bottom-left: each shows the stored point of the
    // displayed corner.
    ImVec2 c[4];
    // For Rotate90 the top-left screen corner samples the stored bottom-left, a clockwise quarter
    // turn. The table has to agree with stored_point in geometry.cpp; unlisted values draw the
    // image as stored.
    switch (orientation) {
    case ORIENTATION_Rotate270: c[0] = tr, c[1] = br, c[2] = bl, c[3] = tl; break;
    case ORIENTATION_Rotate180: c[0] = br, c[1] = bl, c[2] = tl, c[3] = tr; break;
    case ORIENTATION_Rotate90: c[0] = bl, c[1] = tl, c[2] = tr, c[3] = br; break;
    case ORIENTATION_FlipY: c[0] = bl, c[1] = br, c[2] = tr, c[3] = tl; break;
    case ORIENTATION_InverseTranspose: c[0] = br, c[1] = tr, c[2] = tl, c[3] = bl; break;
    case ORIENTATION_FlipX: c[0] = tr, c[1] = tl, c[2] = bl, c[3] = br; break;
    case ORIENTATION_Transpose: c[0] = tl, c[1] = bl, c[2] = br, c[3] = tr; break;
    default: c[0] = tl, c[1] = tr, c[2] = br, c[3] = bl; break;
    }
    // The quad itself stays upright and just the texture coordinates turn, so for a quarter turn
    // the caller must pass a rectangle whose sides are already exchanged.
    ImGui::GetWindowDrawList()->AddImageQuad(texture, ImVec2(s.left, s.top), ImVec2(s.right, s.top),
                                             ImVec2(s.right, s.bottom), ImVec2(s.left, s.bottom), c[0], c[1], c[2],
                                             c[3], scene_colour(tint));
}

void scene_draw_grid(const rect_t& rect, const colour_t& colour, u32 rows, u32 columns, f32 thickness) {
    const rect_t r = snap(rect);
    const ImU32 col = scene_colour(colour);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRect(top_left(r), bottom_right(r), col, 0.0f, ImDrawFlags_RoundCornersAll, thickness);
    if (columns > 1) {
        // The rounded step keeps the lines on whole pixels and leaves the remainder to the last
        // cell: 100 pixels in three columns give lines at 33 and 66 and a last cell 34 wide.
        const f32 step = std::round(rect_width(r) / f32(columns));
        for (u32 k = 1; k < columns; ++k) {
            const f32 x = r.left + f32(k) * step;
            list->AddLine(ImVec2(x, r.top), ImVec2(x, r.bottom), col, thickness);
        }
    }
    if (rows > 1) {
        const f32 step = std::round(rect_height(r) / f32(rows));
        for (u32 k = 1; k < rows; ++k) {
            const f32 y = r.top + f32(k) * step;
            list->AddLine(ImVec2(r.left, y), ImVec2(r.right, y), col, thickness);
        }
    }
}

// The switch is queued among the drawing commands, so its place in the sequence matters: turn it
// on before the drawing it is meant for and off after it.
void scene_set_highlight(bool on) {
    if (on) g_animating = true;
    ImGui::GetWindowDrawList()->AddCallback(reinterpret_cast<ImDrawCallback>(GPU_CALLBACK_HIGHLIGHT),
                                            reinterpret_cast<void*>(intptr_t(on ? 1 : 0)));
}

void scene_set_brightness(f32 factor) {
    // Truncated; a negative or not-a-number factor is 0.
    const f32 value = factor * 255.0f;
    // The limit is the largest f32 below 2^32; converting anything greater to u32 would be
    // undefined. A factor of 1 gives 255 and 2 gives 510, so brightening is not cut off at 255.
    const u32 data = value > 0.0f ? u32(std::min(value, 4294967040.0f)) : 0u;
    // The number travels inside the pointer value itself, so there is no memory to keep alive
    // until the list is rendered.
    ImGui::GetWindowDrawList()->AddCallback(reinterpret_cast<ImDrawCallback>(GPU_CALLBACK_BRIGHTNESS),
                                            reinterpret_cast<void*>(intptr_t(data)));
}

// Reading the pulse also marks the frame as animating, so a drawing that uses it need not call
// scene_set_animating.
f32 scene_pulse(const scenesettings_t& settings) {
    g_animating = true;
    return settings.pulse;
}

void scene_set_animating() { g_animating = true; }

// Reading clears the flag, so a second call returns false unless something animated was drawn in
// between.
bool scene_take_animating() {
    const bool was = g_animating;
    g_animating = false;
    return was;
}

// There is one slot: a new observer replaces the previous one, and null turns observing off.
void scene_set_text_observer(scene_text_observer_t observer, void* user) {
    g_text_observer = observer;
    g_text_observer_user = user;
}

}  // namespace zw
