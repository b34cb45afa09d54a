// The scene's ImGui style file: 31 metrics and 50 named colours, read from
// the user's data folder, else the resource folder, else the built-in text,
// and written back from the style editor.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "zw/gui/platform.h"
#include "zw/gui/scene/scene.h"
#include "zw/app/appconstants.h"
#include "zw/core/context.h"
#include "zw/core/file.h"
#include "zw/core/filesys.h"
#include "zw/core/json.h"
#include "zw/core/loadedfile.h"
#include "zw/core/log.h"

namespace zw {

namespace {

// Ties a key in the JSON file to the float it stands for. The accessor returns a reference, so one
// table row serves both directions: scene_parse_imgui_style() assigns through it and
// scene_save_imgui_style() reads through it. The lambdas in the table capture nothing, which lets
// them convert to this plain function pointer.
struct stylemetric_t {
    const char* name;
    float& (*field)(ImGuiStyle&);
};

// The key is the member's own spelling, made by stringizing the argument. Renaming a member here
// therefore changes the key looked up in existing style files.
#define ZW_STYLE_FLOAT(name)                                   \
    {                                                          \
#name, [](ImGuiStyle & s) -> float& { return s.name; } \
    }
// One axis of an ImVec2 member: ZW_STYLE_X(FramePadding) becomes the key "FramePaddingX" bound to
// s.FramePadding.x, the two adjacent literals being joined.
#define ZW_STYLE_X(name)                                             \
    {                                                                \
#name "X", [](ImGuiStyle & s) -> float& { return s.name.x; } \
    }
#define ZW_STYLE_Y(name)                                             \
    {                                                                \
#name "Y", [](ImGuiStyle & s) -> float& { return s.name.y; } \
    }

// In file order.
const stylemetric_t METRICS[] = {
    ZW_STYLE_FLOAT(Alpha),           ZW_STYLE_FLOAT(WindowRounding),  ZW_STYLE_FLOAT(WindowBorderSize),
    ZW_STYLE_FLOAT(ChildRounding),   ZW_STYLE_FLOAT(ChildBorderSize), ZW_STYLE_FLOAT(PopupRounding),
    ZW_STYLE_FLOAT(PopupBorderSize), ZW_STYLE_FLOAT(FrameRounding),   ZW_STYLE_FLOAT(FrameBorderSize),
    ZW_STYLE_FLOAT(IndentSpacing),   ZW_STYLE_FLOAT(ScrollbarSize),   ZW_STYLE_FLOAT(ScrollbarRounding),
    ZW_STYLE_FLOAT(GrabMinSize),     ZW_STYLE_FLOAT(GrabRounding),    ZW_STYLE_FLOAT(TabRounding),
    ZW_STYLE_X(FramePadding),        ZW_STYLE_Y(FramePadding),        ZW_STYLE_X(WindowPadding),
    ZW_STYLE_Y(WindowPadding),       ZW_STYLE_X(WindowMinSize),       ZW_STYLE_Y(WindowMinSize),
    ZW_STYLE_X(WindowTitleAlign),    ZW_STYLE_Y(WindowTitleAlign),    ZW_STYLE_X(ItemSpacing),
    ZW_STYLE_Y(ItemSpacing),         ZW_STYLE_X(ItemInnerSpacing),    ZW_STYLE_Y(ItemInnerSpacing),
    ZW_STYLE_X(ButtonTextAlign),     ZW_STYLE_Y(ButtonTextAlign),     ZW_STYLE_X(SelectableTextAlign),
    ZW_STYLE_Y(SelectableTextAlign),
};

#undef ZW_STYLE_FLOAT
#undef ZW_STYLE_X
#undef ZW_STYLE_Y

// 15 plain floats plus 8 vectors of two axes each give 31. A row lost or added by mistake stops
// the build.
static_assert(sizeof(METRICS) / sizeof(METRICS[0]) == 31);

// This ImGui has no docking: its two docking colours are kept aside so that
// a style file comes back out as it went in.
constexpr int DOCKING_PREVIEW = -1;
// Negative, because ImGuiCol_ values start at 0 and index style.Colors; a sentinel can then never
// be mistaken for a real colour.
constexpr int DOCKING_EMPTY_BG = -2;
// Slot 0 is the preview colour, slot 1 the empty background. These initial values are what a save
// writes if no style has been parsed yet; a successful parse replaces both.
ImVec4 g_docking_colours[2] = {ImVec4(0.207843f, 0.188235f, 0.415686f, 1.0f), ImVec4(0.2f, 0.2f, 0.2f, 1.0f)};

// Ties a colour's key to its place. Unlike a metric it holds a number, not an accessor, so
// colour_slot() has to turn it into storage.
struct stylecolour_t {
    const char* name;
    int index;  // ImGuiCol_, or one of the docking colours
};

// The file's colours, in its order.
const stylecolour_t COLOURS[] = {
    {"Text", ImGuiCol_Text},
    {"TextDisabled", ImGuiCol_TextDisabled},
    {"WindowBg", ImGuiCol_WindowBg},
    {"ChildBg", ImGuiCol_ChildBg},
    {"PopupBg", ImGuiCol_PopupBg},
    {"Border", ImGuiCol_Border},
    {"BorderShadow", ImGuiCol_BorderShadow},
    {"FrameBg", ImGuiCol_FrameBg},
    {"FrameBgHovered", ImGuiCol_FrameBgHovered},
    {"FrameBgActive", ImGuiCol_FrameBgActive},
    {"TitleBg", ImGuiCol_TitleBg},
    {"TitleBgActive", ImGuiCol_TitleBgActive},
    {"TitleBgCollapsed", ImGuiCol_TitleBgCollapsed},
    {"MenuBarBg", ImGuiCol_MenuBarBg},
    {"ScrollbarBg", ImGuiCol_ScrollbarBg},
    {"ScrollbarGrab", ImGuiCol_ScrollbarGrab},
    {"ScrollbarGrabHovered", ImGuiCol_ScrollbarGrabHovered},
    {"ScrollbarGrabActive", ImGuiCol_ScrollbarGrabActive},
    {"CheckMark", ImGuiCol_CheckMark},
    {"SliderGrab", ImGuiCol_SliderGrab},
    {"SliderGrabActive", ImGuiCol_SliderGrabActive},
    {"Button", ImGuiCol_Button},
    {"ButtonHovered", ImGuiCol_ButtonHovered},
    {"ButtonActive", ImGuiCol_ButtonActive},
    {"Header", ImGuiCol_Header},
    {"HeaderHovered", ImGuiCol_HeaderHovered},
    {"HeaderActive", ImGuiCol_HeaderActive},
    {"Separator", ImGuiCol_Separator},
    {"SeparatorHovered", ImGuiCol_SeparatorHovered},
    {"SeparatorActive", ImGuiCol_SeparatorActive},
    {"ResizeGrip", ImGuiCol_ResizeGrip},
    {"ResizeGripHovered", ImGuiCol_ResizeGripHovered},
    {"ResizeGripActive", ImGuiCol_ResizeGripActive},
    {"Tab", ImGuiCol_Tab},
    {"TabHovered", ImGuiCol_TabHovered},
    {"TabActive", ImGuiCol_TabActive},
    {"TabUnfocused", ImGuiCol_TabUnfocused},
    {"TabUnfocusedActive", ImGuiCol_TabUnfocusedActive},
    {"DockingPreview", DOCKING_PREVIEW},
    {"DockingEmptyBg", DOCKING_EMPTY_BG},
    {"PlotLines", ImGuiCol_PlotLines},
    {"PlotLinesHovered", ImGuiCol_PlotLinesHovered},
    {"PlotHistogram", ImGuiCol_PlotHistogram},
    {"PlotHistogramHovered", ImGuiCol_PlotHistogramHovered},
    {"TextSelectedBg", ImGuiCol_TextSelectedBg},
    {"DragDropTarget", ImGuiCol_DragDropTarget},
    {"NavHighlight", ImGuiCol_NavHighlight},
    {"NavWindowingHighlight", ImGuiCol_NavWindowingHighlight},
    {"NavWindowingDimBg", ImGuiCol_NavWindowingDimBg},
    {"ModalWindowDimBg", ImGuiCol_ModalWindowDimBg},
};

// 48 ImGui colours and the 2 docking ones.
static_assert(sizeof(COLOURS) / sizeof(COLOURS[0]) == 50);

// The order must match component(): position n here names the channel that component(c, n)
// returns.
const char* const COMPONENTS[4] = {"red", "green", "blue", "alpha"};

// The sentinels have to be tested before the array is indexed, as -1 or -2 would reach outside
// style.Colors. The result is a reference into live storage, used for writing by the parser and
// for reading by the save.
ImVec4& colour_slot(ImGuiStyle& style, int index) {
    if (index == DOCKING_PREVIEW) return g_docking_colours[0];
    if (index == DOCKING_EMPTY_BG) return g_docking_colours[1];
    return style.Colors[index];
}

// Anything but 0, 1 or 2 falls through to alpha; both callers loop n from 0 to 3.
float& component(ImVec4& c, int n) { return n == 0 ? c.x : n == 1 ? c.y : n == 2 ? c.z : c.w; }

// The number of a member as ImGui stores it; false for anything that is not
// a finite number (a text, or a value beyond the float range).
bool finite_number(const jsonvalue_t* v, float& out) {
    // Leaves out untouched when it returns false, so a caller may pass an uninitialised float but
    // must read it only after true.
    if (jsonvalue_type(v) != JSONTYPE_Number) return false;
    const float f = float(jsonvalue_number_f64(v));
    if (!std::isfinite(f)) return false;
    out = f;
    return true;
}

// A key as the JSON calls take it, referencing the constant name.
string_t key(const char* name) {
    // The string is never terminated here, and only the tables' literals are passed in, which live
    // as long as the program.
    string_t s;
    string_init_literal(s, name, std::strlen(name));
    return s;
}

// The style's name for the product.
void style_file_name(string_t& out) {
    // A product_lname of "abc" gives "abc_imguistyle.json". Loading and saving both take the name
    // from here, so a saved file is found again.
    string_format(out, "%s_imguistyle.json", string_cstr(appconstants_get().product_lname));
}

// The bytes are copied out before file_term(), since the buffer belongs to f. The file is
// terminated whether or not it loaded, and text is left alone on failure.
bool load_text(const filename_t& file, string_t& text) {
    file_t f;
    file_init(f);
    const bool ok = file_load_filename(f, file);
    if (ok) string_copy_bytes(text, f.buffer.ptr, f.buffer.num_bytes);
    file_term(f);
    return ok;
}

}  // namespace

// Applies a style text to the current ImGui style, so an ImGui context must exist. A null text, a
// failed copy or parse, or a root that is not an object returns false before anything in the style
// has changed. Past that check the result is true, however many keys are missing or unusable.
bool scene_parse_imgui_style(const char* text, u64 size) {
    jsondoc_t doc;
    json_init(doc);
    string_scope_t source;
    const bool parsed = text && string_copy_bytes(source.s, text, size) && json_parse(doc, source.s);
    jsonvalue_t* root = parsed ? json_root(doc) : nullptr;
    // A document of another shape is no style either.
    if (jsonvalue_type(root) != JSONTYPE_Object) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "unable to read imgui style");
        json_term(doc);
        return false;
    }
    ImGuiStyle& style = ImGui::GetStyle();
    // A metric is at most ten thousand pixels either way: sums of larger
    // ones overflow ImGui's layout to infinity.
    constexpr float METRIC_LIMIT = 10000.0f;
    // A metric that is missing or not a finite number keeps the value the style already had. One
    // that is out of range is pulled in: 25000 becomes 10000.
    for (const stylemetric_t& m : METRICS) {
        float f;
        if (finite_number(jsonvalue_find(root, key(m.name)), f))
            m.field(style) = std::clamp(f, -METRIC_LIMIT, METRIC_LIMIT);
    }
    // ImGui stops at a frame whose style it refuses.
    style.Alpha = std::clamp(style.Alpha, 0.0f, 1.0f);
    // These lower bounds come after the loop because it lets through anything down to -10000; a
    // WindowMinSizeX of -5 ends as 1. They also cover values that were in the style already and
    // not in the file.
    style.WindowMinSize.x = std::max(style.WindowMinSize.x, 1.0f);
    style.WindowMinSize.y = std::max(style.WindowMinSize.y, 1.0f);
    style.ScrollbarSize = std::max(style.ScrollbarSize, 1.0f);
    // A rounding under half a pixel is a square corner; the smallest ones
    // make ImGui divide by zero when it draws a window's resize grips.
    for (float* rounding : {&style.WindowRounding, &style.ChildRounding, &style.PopupRounding, &style.FrameRounding,
                            &style.ScrollbarRounding, &style.GrabRounding, &style.TabRounding})
        if (*rounding < 0.5f) *rounding = 0.0f;

    for (const stylecolour_t& c : COLOURS) {
        // Colours, unlike metrics, do not keep their old value: a missing colour becomes
        // transparent black, and a missing channel becomes 0. With only "red": 1 in the object the
        // result is (1, 0, 0, 0), which is invisible as its alpha is 0. Channels are not clamped.
        ImVec4 value(0.0f, 0.0f, 0.0f, 0.0f);
        const jsonvalue_t* object = jsonvalue_find(root, key(c.name));
        if (jsonvalue_type(object) == JSONTYPE_Object) {
            for (int n = 0; n < 4; ++n) {
                float f;
                if (finite_number(jsonvalue_find(object, key(COMPONENTS[n])), f)) component(value, n) = f;
            }
        }
        colour_slot(style, c.index) = value;
    }
    // Root and every value found under it belong to the document, so it is released only after the
    // last lookup.
    json_term(doc);
    return true;
}

// The search ends at the first source that can be read, and sources are not merged: keys absent
// from the user's file are not filled in from the resource or built-in style.
void scene_load_imgui_style() {
    string_scope_t name;
    style_file_name(name.s);
    filename_scope_t file;
    string_scope_t text;
    filename_set_in_directory(file.f, context_data_dir(), name.s);
    if (load_text(file.f, text.s)) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "using custom imgui style: %s\n%s", filename_cstr(file.f),
                  string_cstr(text.s));
        scene_parse_imgui_style(string_cstr(text.s), string_length(text.s));
        return;
    }
    directory_scope_t resources;
    directory_set_known(resources, DIRECTORYTYPE_AppResource);
    filename_set_in_directory(file.f, resources.d, name.s);
    // The directory is checked first, so without a resource folder no load is attempted and the
    // built-in text is used.
    if (directory_not_empty(resources.d) && load_text(file.f, text.s)) {
        scene_parse_imgui_style(string_cstr(text.s), string_length(text.s));
        return;
    }
    // Held in a local so that the pointer from constData() stays valid throughout the parse.
    const QByteArray builtin = gui_default_imgui_style();
    scene_parse_imgui_style(builtin.constData(), u64(builtin.size()));
}

// Writes the live style under the same keys the parser reads. Since the parser has already limited
// what it took in, a file that said Alpha 1.5 is saved with 1.
bool scene_save_imgui_style() {
    ImGuiStyle& style = ImGui::GetStyle();
    jsonwriter_t writer;
    jsonwriter_init(writer);
    jsonwriter_lock(writer);
    jsonblock_t root;
    // Root never opened, so there is no block to end; only the lock and the writer itself are
    // undone.
    if (!jsonwriter_begin(writer, JSONTYPE_Object, root, true)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to write imgui style");
        jsonwriter_unlock(writer);
        jsonwriter_term(writer);
        return false;
    }
    for (const stylemetric_t& m : METRICS) jsonwriter_set_float(writer, key(m.name), m.field(style));
    for (const stylecolour_t& c : COLOURS) {
        jsonblock_t block;
        // A block that did not open must not be ended, or the jsonwriter_end() below would close
        // the root instead. A colour skipped this way is absent from the file and reads back as
        // transparent black.
        if (!jsonwriter_begin_key(writer, JSONTYPE_Object, block, key(c.name), false)) continue;
        ImVec4& value = colour_slot(style, c.index);
        for (int n = 0; n < 4; ++n) jsonwriter_set_float(writer, key(COMPONENTS[n]), component(value, n));
        jsonwriter_end(writer);
    }
    // This ends the root object and yields the finished text by reference from the writer, so the
    // writer is unlocked and terminated only after the file has been saved.
    const string_t& text = jsonwriter_end(writer);

    string_scope_t name;
    style_file_name(name.s);
    filename_scope_t file;
    // The user's data folder is the first place scene_load_imgui_style() looks, so the saved file
    // takes precedence at the next load.
    filename_set_in_directory(file.f, context_data_dir(), name.s);
    const bool saved = filesys_save_filename(file.f, string_buffer(text), FILEFLAG_SafeSave | FILEFLAG_TextTerminator);
    if (saved)
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "imgui style saved to: %s", filename_cstr(file.f));
    else
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to save imgui style");
    jsonwriter_unlock(writer);
    jsonwriter_term(writer);
    return saved;
}

}  // namespace zw
