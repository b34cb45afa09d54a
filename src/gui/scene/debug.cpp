// The Debug pane: memory, message, log and texture figures, and the
// developer's buttons (style sheet, ImGui style editor and demo, style file,
// simulated camera, memory dump, fault triggers).
#include <cstdlib>

#include "zw/gui/mainwindow.h"
#include "zw/gui/scene/scene.h"
#include "zw/gui/stylesheet.h"
#include "zw/app/appconstants.h"
#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/filesys.h"
#include "zw/core/log.h"
#include "zw/core/memorydump.h"

namespace zw {

namespace {

// Shows live counters and runs developer commands from one immediate-mode function,
// scene_draw_debug, called once for each drawing of the pane. It first refreshes the core and GPU
// figures held in the scene, then prints them, so the text shows values sampled in the same call.
// Buttons act at once, except that the two ImGui tool windows are governed by flags in the scene:
// a button sets the flag and the end of the function draws the window while it stays set.
constexpr double MB = 1024.0 * 1024.0;
// ImGui's own name of its demo window.
constexpr const char* DEMO_WINDOW = "Dear ImGui Demo";
// ImGui finds windows by title, so SetWindowFocus and Begin have to use this same string.
constexpr const char* STYLE_EDITOR = "Style Editor";

void dump_memory() {
    string_scope_t name;
    string_format(name.s, "%s_memdump.csv", string_cstr(appconstants_get().product_lname));
    filename_scope_t file;
    // The file goes into the context's data directory, named after the product with _memdump.csv
    // appended.
    filename_set_in_directory(file.f, context_data_dir(), name.s);
    string_scope_t path(filename_cstr(file.f));
    if (!memory_save_csv(path.s))
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to write memory dump: %s", path.c_str());
}

}  // namespace

void scene_draw_debug(scene_t& obj, const scenesettings_t&) {
    scene_set_animating();  // live figures
    corestats_update(obj.corestats);
    // Without a GPU the metrics are not refreshed, and the texture lines below print what the
    // scene last held.
    if (obj.gpu) gpumetrics_update(obj.gpumetrics, *obj.gpu);

    if (ImGui::Button("Reload QT stylesheet")) gui_apply_stylesheet();
    if (ImGui::Button("Show ImGui style editor")) {
        // The flag is tested at the end of this function, so the window appears in the same frame
        // as the click.
        obj.show_style_editor = true;
        // For an editor that is already open but behind other windows, this brings it to the
        // front.
        ImGui::SetWindowFocus(STYLE_EDITOR);
    }
    if (ImGui::Button("Show ImGui demo window")) {
        obj.show_imgui_demo = true;
        ImGui::SetWindowFocus(DEMO_WINDOW);
    }
    if (ImGui::Button("Save ImGui style")) scene_save_imgui_style();
    if (ImGui::Button("Enable debug camera")) {
        gui_add_debug_camera(nullptr);
    }
    ImGui::Separator();

    const corestats_t& s = obj.corestats;
    // A fixed-width font keeps the padded labels and the values in columns. It has to be popped
    // before the next button, which uses the normal font.
    ImGui::PushFont(obj.font_mono);
    // The casts matter: a variadic call does not convert its arguments to the type that the format
    // names, and %zu expects a size_t.
    ImGui::Text("mem allocs:     %zu", size_t(s.num_blocks));
    // MB is 1024 * 1024, so 3145728 bytes print as 3.00 MB.
    ImGui::Text("mem usage:      %.2f MB", double(s.num_bytes) / MB);
    ImGui::Text("mem rate:       %zu allocs/sec", size_t(s.allocs_per_second));
    ImGui::Text("msg rate:       %zu msg/sec", size_t(s.msgs_per_second));
    ImGui::Text("log rate:       %zu prints/sec", size_t(s.log_lines_per_second));
    ImGui::Text("mem bandwidth:  %.2f MB/sec", double(s.alloc_bytes_per_second) / MB);
    ImGui::Text("msg bandwidth:  %.2f MB/sec", double(s.msg_bytes_per_second) / MB);
    ImGui::Text("log bandwidth:  %.2f MB/sec", double(s.log_bytes_per_second) / MB);
    ImGui::PopFont();

    if (ImGui::Button("Dump memory")) dump_memory();
    ImGui::Separator();

    // Both counts stay 0 when there is no GPU, since the tracker is reached through it.
    size_t loaded = 0, pending = 0;
    if (obj.gpu) {
        const gputracker_t& tracker = gpu_tracker(*obj.gpu);
        loaded = size_t(tracker.photos_loaded.size);
        pending = size_t(tracker.photos_pending.size);
    }
    const gpumetrics_t& g = obj.gpumetrics;
    ImGui::PushFont(obj.font_mono);
    ImGui::Text("photos loaded:  %zu", loaded);
    ImGui::Text("photos pending: %zu", pending);
    ImGui::Text("tex allocs:     %zu", size_t(g.live_count));
    ImGui::Text("tex usage:      %.2f MB", double(g.live_bytes) / MB);
    ImGui::Text("tex rate:       %zu uploads/sec", size_t(g.uploads.count_per_second));
    ImGui::Text("tex bandwidth:  %.2f MB/sec", double(g.uploads.bytes_per_second) / MB);
    ImGui::PopFont();
    ImGui::Separator();

    // A crash for testing crash reports: the process ends at once, with no
    // memory written over.
    if (ImGui::Button("FORCE CRASH")) std::abort();
    if (ImGui::Button("FORCE ASSERT")) zw_ASSERT(0);

    // Passing the flag's address gives the window a close button, which clears the flag and so
    // ends the drawing.
    if (obj.show_imgui_demo) ImGui::ShowDemoWindow(&obj.show_imgui_demo);
    if (obj.show_style_editor) {
        // End stands outside the condition because ImGui wants it after each Begin, even one that
        // returned false for a collapsed window.
        if (ImGui::Begin(STYLE_EDITOR, &obj.show_style_editor)) ImGui::ShowStyleEditor();
        ImGui::End();
    }
}

}  // namespace zw
