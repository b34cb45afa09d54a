// The scene's fixed layout: five panes at fixed places (a large pane 0,
// a strip along the bottom, a column of three on the left), their saved
// types as a layout string in the options, and the frame of one pane with
// its type combo and its swap button.
#include <imgui.h>

#include <cmath>
#include <utility>

#include "zw/gui/scene/scene.h"
#include "zw/gui/scope.h"
#include "zw/app/appcontext.h"

namespace zw {

namespace {

// Position and size are set anew on every draw of a pane, so the user can't move or resize it and
// ImGui saves nothing about it. NoBringToFrontOnFocus keeps a clicked pane from rising above other
// windows.
constexpr ImGuiWindowFlags WINDOW_FLAGS = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse |
                                          ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                          ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

// The pane types offered in the combo, in their order.
constexpr u32 NUM_PANE_TYPES = SCENEPANETYPE_Debug + 1;

// Panes whose content is fitted to them never scroll (over the Preview and
// Live View the wheel is the live view's focus control); Info, Filmstrip and
// Debug scroll their lists.
ImGuiWindowFlags pane_flags(u32 type) {
    switch (type) {
    case SCENEPANETYPE_Preview:
    case SCENEPANETYPE_Loupe:
    case SCENEPANETYPE_LiveView:
    case SCENEPANETYPE_Cameras: return WINDOW_FLAGS | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    default: return WINDOW_FLAGS;
    }
}

// Whole pixels, so that neighbouring panes meet without a gap.
f32 snap(f32 v) { return std::floor(v + 0.5f); }

}  // namespace

// Pane i starts with type i and loupe i. The name is also the ImGui window's identity, so it must
// differ between panes and stay the same from frame to frame; two equal names would draw into one
// window.
void scenelayout_init(scenelayout_t& obj) {
    rect_init(obj.ssrect);
    for (u32 i = 0; i < SCENE_NUM_PANES; ++i) {
        scenepane_t& w = obj.panes[i];
        w.index = i;
        w.loupe = i;
        w.type = i;
        string_init(w.name);
        string_format(w.name, "WINDOW %u", i);
    }
}

void scenelayout_term(scenelayout_t& obj) {
    for (scenepane_t& w : obj.panes) string_term(w.name);
}

// Restores the types and loupes of scenelayout_init but leaves the names, whose strings are
// already set up.
void scenelayout_reset(scenelayout_t& obj) {
    for (scenepane_t& w : obj.panes) {
        w.loupe = w.index;
        w.type = w.index;
    }
}

// Reads one letter per pane, 'A' for type 0 up to 'G' for type 6, so "CA" gives pane 0 type 2 and
// pane 1 type 0. A short or empty text, or a letter out of range, leaves the panes concerned as
// they were; call scenelayout_reset first if defaults are wanted for them.
void scenelayout_load(scenelayout_t& obj, u32 view_index) {
    string_t text;
    string_init(text);
    options_get_scene_layout(appscope_t().options(), view_index, text);
    const char* c = string_cstr(text);
    for (u32 i = 0; i < SCENE_NUM_PANES && c[i] != '\0'; ++i) {
        if (c[i] >= 'A' && c[i] <= 'G') obj.panes[i].type = u32(c[i] - 'A');
    }
    string_term(text);
}

// The reverse of scenelayout_load: types 0, 1, 2, 3, 4 become "ABCDE". An invalid type is written
// as 'A'. The loupe indices are not part of the text.
void scenelayout_save(const scenelayout_t& obj, u32 view_index) {
    char chars[SCENE_NUM_PANES + 1];
    for (u32 i = 0; i < SCENE_NUM_PANES; ++i) {
        const u32 type = obj.panes[i].type;
        chars[i] = char('A' + (scenepanetype_is_valid(type) ? type : 0u));
    }
    chars[SCENE_NUM_PANES] = '\0';
    options_set_scene_layout(appscope_t().options(), view_index, string_scope_t(chars).s);
}

// Cuts the strip and the column off the whole area and gives pane 0 what is left. With 1920 x 1080
// and both shown, the strip starts at 864, the column ends at 384 and splits at 259 and 562, and
// pane 0 is 384 to 1920 by 0 to 864.
void scenelayout_compute(const rect_t& ssrect, bool show_bottom, bool show_left, rect_t out[SCENE_NUM_PANES]) {
    rect_t main = ssrect;
    // Panes that stay hidden keep this empty rectangle at the top left corner.
    for (u32 i = 1; i < SCENE_NUM_PANES; ++i) out[i] = rect_make(ssrect.left, ssrect.top, ssrect.left, ssrect.top);
    if (show_bottom) {
        const f32 top = snap(ssrect.bottom - 0.2f * rect_height(ssrect));
        out[1] = rect_make(ssrect.left, top, ssrect.right, ssrect.bottom);
        // Done before the column is computed, so the column ends at the top of the strip and does
        // not run behind it.
        main.bottom = top;
    }
    if (show_left) {
        const f32 right = snap(main.left + 0.2f * rect_width(main));
        const f32 h = rect_height(main);
        const f32 split1 = snap(main.top + 0.3f * h);
        // Splits what remains below the first pane in half, starting from the already rounded
        // edge, so neighbours share exactly the same coordinate.
        const f32 split2 = snap(split1 + 0.5f * (main.bottom - split1));
        out[2] = rect_make(main.left, main.top, right, split1);
        out[3] = rect_make(main.left, split1, right, split2);
        out[4] = rect_make(main.left, split2, right, main.bottom);
        main.left = right;
    }
    out[0] = main;
}

// Runs one pane for one frame: picks its loupe, places its window, draws the type combo and swap
// button, then hands over to the drawing routine for its type. The current pane index is set first
// because shared code, such as the AF drag, keeps its state per pane.
void scene_draw_pane(scene_t& obj, const scenesettings_t& settings, scenelayout_t& layout, scenepane_t& pane) {
    obj.current_pane = pane.index;
    sceneloupe_t& loupe = obj.loupes[pane.loupe < SCENE_NUM_LOUPES ? pane.loupe : 0];
    // Cleared for each draw, so a target from an earlier frame does not linger when the pane no
    // longer shows a loupe.
    loupe.target = nullptr;

    rect_t rects[SCENE_NUM_PANES];
    scenelayout_compute(layout.ssrect, obj.show_bottom, obj.show_left, rects);
    const rect_t& r = rects[pane.index < SCENE_NUM_PANES ? pane.index : 0];
    ImGui::SetNextWindowPos(ImVec2(r.left, r.top), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(rect_width(r), rect_height(r)), ImGuiCond_Always);
    // The type at the start of the frame. The window flags and the content below both use it, so a
    // new choice in the combo or a swap shows from the next frame and never mixes with the old
    // flags.
    const u32 t = pane.type;
    if (ImGui::Begin(string_cstr(pane.name), nullptr, pane_flags(t))) {
        const ImGuiStyle& style = ImGui::GetStyle();
        // Sized for one fixed label, so the combo keeps its width whatever type is chosen.
        ImGui::SetNextItemWidth(2.0f * style.FramePadding.x + ImGui::CalcTextSize("Live View").x);
        if (ImGui::BeginCombo("##scenepanetype", string_cstr(scenepanetype_name(t)), ImGuiComboFlags_NoArrowButton)) {
            const bool shift = ImGui::GetIO().KeyShift;
            for (u32 k = 0; k < NUM_PANE_TYPES; ++k) {
                // Debug is listed while Shift is held.
                if (k == SCENEPANETYPE_Debug && !shift) continue;
                if (ImGui::Selectable(string_cstr(scenepanetype_name(k)), k == t)) pane.type = k;
            }
            ImGui::EndCombo();
        }
        if (pane.type != SCENEPANETYPE_Filmstrip && pane.index != 0) {
            ImGui::SameLine();
            if (ImGui::ArrowButton(">", ImGuiDir_Right)) {
                scenepane_t& first = layout.panes[0];
                // The loupe index moves with the type, so a loupe keeps its state when it changes
                // places with the large pane.
                std::swap(first.loupe, pane.loupe);
                std::swap(first.type, pane.type);
            }
        }
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        // A pane squeezed to nothing by its header is skipped, so the drawing routines get a
        // positive area to work with.
        if (avail.x > 0.0f && avail.y > 0.0f) {
            switch (t) {
            case SCENEPANETYPE_Preview: scene_draw_preview(obj, settings, layout, obj.camera, obj.photo); break;
            case SCENEPANETYPE_Filmstrip: scene_draw_filmstrip(obj, settings, layout); break;
            case SCENEPANETYPE_Info: scene_draw_info(obj, settings, layout, obj.photo); break;
            case SCENEPANETYPE_Loupe: scene_draw_loupe(obj, settings, layout, loupe, obj.photo); break;
            case SCENEPANETYPE_LiveView: scene_draw_liveview(obj, settings, layout, obj.camera); break;
            case SCENEPANETYPE_Cameras: scene_draw_cameras(obj, settings, layout); break;
            case SCENEPANETYPE_Debug: scene_draw_debug(obj, settings); break;
            default: break;
            }
        }
    }
    // ImGui wants End after each Begin, even when Begin returns false.
    ImGui::End();
}

}  // namespace zw
