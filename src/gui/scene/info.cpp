// The Info pane: the current photo's name, exposure values and size, with
// its histograms when its file is on this computer; a compact layout for
// narrow panes and a wide one with captions and large values.
#include <imgui.h>

#include "zw/gui/scene/scene.h"
#include "zw/grid/grid.h"
#include "zw/image/histogram.h"

namespace zw {

namespace {

// The computed name stands in when the photo's own name is empty. No copy is made here, so use the
// pointer at once and don't keep it past a change to the photo.
const char* photo_name(const gridphoto_t& photo) {
    return string_cstr(string_not_empty(photo.info.name) ? photo.info.name : photo.info.computed_name);
}

// "W x H", the format's name after it when it is known, on its own line when
// separator is a new line.
void size_text(const gridphoto_t& photo, char separator, string_t& out) {
    const photo_t& info = photo.info;
    // An unknown format drops the separator too, so the wide layout gets no empty second line
    // under the size.
    if (info.format == CODECTYPE_Unknown) {
        string_format(out, "%u x %u", info.width, info.height);
    } else {
        string_format(out, "%u x %u%c%s", info.width, info.height, separator,
                      string_cstr(codectype_to_str(info.format)));
    }
}

// The value goes through TextUnformatted, so a percent sign in a camera's string is drawn as it is
// and not read as a format.
void caption_and_value(const scene_t& obj, const char* caption, const char* value) {
    ImGui::TextDisabled("%s", caption);
    ImGui::PushFont(obj.font_large_text);
    ImGui::TextUnformatted(value);
    ImGui::PopFont();
}

}  // namespace

void scene_draw_info(scene_t& obj, const scenesettings_t& settings, scenelayout_t&, gridphoto_t* photo) {
    if (!photo) return;
    const photo_t& info = photo->info;
    const ImGuiStyle& style = ImGui::GetStyle();
    // The scrollbar's width is taken off whether or not one is showing. The choice of layout
    // therefore can't flip back and forth as a scrollbar comes and goes.
    const f32 width =
        ImGui::GetWindowWidth() - 2.0f * style.WindowPadding.x - 2.0f * style.ItemSpacing.x - style.ScrollbarSize;
    // The wide layout needs room for two columns of its longest caption: if "SHUTTER SPEED"
    // measures 100 pixels, a usable width of 199 is compact and 200 is wide.
    const bool compact = width < 2.0f * ImGui::CalcTextSize("SHUTTER SPEED").x;
    const bool histograms = photo->is_saved && settings.showHistogram;
    string_t size;
    string_init(size);

    if (compact) {
        ImGui::TextUnformatted(photo_name(*photo));
        ImGui::Columns(2, "##info", true);
        ImGui::Text("ISO %s", string_cstr(info.iso));
        ImGui::TextUnformatted(string_cstr(info.focal_length));
        ImGui::NextColumn();
        ImGui::TextUnformatted(string_cstr(info.aperture));
        ImGui::TextUnformatted(string_cstr(info.shutter_speed));
        // Back to one column before the histograms, so that they take the pane's full width here.
        ImGui::Columns(1);
        if (histograms) {
            ImGui::Spacing();
            scene_draw_histograms(obj, photo, 2.0f);
        }
        size_text(*photo, ' ', size);
        ImGui::TextUnformatted(string_cstr(size));
    } else {
        // Puts the name on the line of the type combo that scene_draw_pane has just drawn; the
        // compact layout starts on a new line instead.
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(photo_name(*photo));
        ImGui::Columns(2, "##info", true);
        caption_and_value(obj, "ISO", string_cstr(info.iso));
        caption_and_value(obj, "FOCAL LENGTH", string_cstr(info.focal_length));
        // Drawn before NextColumn, so the plots take the width of the left column and sit under
        // the focal length.
        if (histograms) scene_draw_histograms(obj, photo, 3.0f);
        ImGui::NextColumn();
        caption_and_value(obj, "APERTURE", string_cstr(info.aperture));
        caption_and_value(obj, "SHUTTER SPEED", string_cstr(info.shutter_speed));
        size_text(*photo, '\n', size);
        caption_and_value(obj, "QUALITY", string_cstr(size));
        ImGui::Columns(1);
    }
    // Both layouts end here, and the early return for a missing photo comes before string_init, so
    // each init has its term.
    string_term(size);
}

// Draws the luminance as filled bars and then lays the three colour channels over it as lines.
// Without a GPU record for the photo or a valid histogram it draws nothing and takes no room.
void scene_draw_histograms(scene_t& obj, gridphoto_t* photo, f32 height_in_frames) {
    if (!photo || !obj.gpu) return;
    gpuphoto_t* gp = gputracker_photo(gpu_tracker(*obj.gpu), photo);
    if (!gp) return;
    const histogram_t* histogram = gpuphoto_histogram(*gp);
    if (!histogram || !histogram_is_valid(*histogram)) return;
    const histblock_t& block = histogram_bins(*histogram);
    const ImVec2 size(ImGui::GetContentRegionAvail().x, height_in_frames * ImGui::GetFrameHeight());
    // Taken before the first plot, which moves the cursor down. Each channel returns here, and the
    // last one leaves the cursor just below a single plot.
    const ImVec2 at = ImGui::GetCursorPos();

    const histtable_t& luminance = block.tables[HISTOGRAM_Luminance];
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ImVec4(160.0f / 255.0f, 160.0f / 255.0f, 160.0f / 255.0f, 1.0f));
    // Each table is scaled from 0 to its own max, so heights can't be compared between the
    // luminance and the channels.
    ImGui::PlotHistogram("##luminance", luminance.bins, 256, 0, nullptr, 0.0f, luminance.max, size);
    ImGui::PopStyleColor();

    struct Channel {
        const char* label;
        u32 table;
        f32 hue;
    };
    const Channel channels[] = {
        {"##red", HISTOGRAM_Red, 0.0f},
        {"##green", HISTOGRAM_Green, 1.0f / 3.0f},
        {"##blue", HISTOGRAM_Blue, 2.0f / 3.0f},
    };
    // A clear frame background keeps each line plot from covering the bars and the lines below it.
    // It is pushed after the luminance plot, which keeps the normal background.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    for (const Channel& c : channels) {
        const histtable_t& t = block.tables[c.table];
        ImGui::SetCursorPos(at);
        // Hues a third apart give red, green and blue; saturation 0.7 softens them, so hue 0
        // becomes about (1.0, 0.3, 0.3).
        ImGui::PushStyleColor(ImGuiCol_PlotLines, ImVec4(ImColor::HSV(c.hue, 0.7f, 1.0f, 1.0f)));
        ImGui::PlotLines(c.label, t.bins, 256, 0, nullptr, 0.0f, t.max, size);
        ImGui::PopStyleColor();
    }
    ImGui::PopStyleColor();
}

}  // namespace zw
