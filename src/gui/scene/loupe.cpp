// The Loupe pane: the current photo's full-resolution image magnified
// around a movable centre, with a zoom slider and step buttons; dragging
// pans, a right-button drag or the wheel zooms, a middle click goes back to
// 100 %.
#include <imgui.h>

#include "panes_internal.h"

namespace zw {

// Draws the magnified view and turns mouse input into the loupe's scale and centre, which persist
// in sceneloupe_t between frames. The order within a frame matters: slider and buttons change the
// scale, the scale is clamped to the image and the free area, compute_loupe_uvrect derives the
// visible part of the texture from scale and centre, and the image is drawn. The mouse over the
// image is handled last, so its changes show in the next frame. Without a photo, a GPU or a loaded
// full texture, scale, centre and target stay as they were.
void scene_draw_loupe(scene_t& obj, const scenesettings_t& settings, scenelayout_t&, sceneloupe_t& loupe,
                      gridphoto_t* photo) {
    // Set before the early returns, so that it is right even when nothing is drawn;
    // draw_loupe_frames in the preview reads it to make the matching frame pulse.
    loupe.hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    if (!photo) return;
    if (!obj.gpu) return;
    gpuphoto_t* gp = gputracker_photo(gpu_tracker(*obj.gpu), photo);
    if (!gp) return;
    gputexture_t* texture = gpuphoto_full_texture(*gp);
    if (!texture || !gputexture_is_loaded(*texture)) return;
    imageinfo_t info = gputexture_header(*texture);
    info.orientation = scene_photo_orientation(info, photo, settings);

    const ImGuiStyle& style = ImGui::GetStyle();
    const f32 fh = ImGui::GetFrameHeight();
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::Text("%d %%", loupe.scale);

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    if (avail.x > 3.0f * fh && avail.y > 3.0f * fh) {
        ImGui::BeginGroup();
        ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, 3.0f * fh);
        // The slider leaves room for two buttons and two gaps: with fh 20, a spacing of 4 and 400
        // available it is 352 high, and 352 + 4 + 20 + 4 + 20 fills the 400.
        ImGui::VSliderInt("##slider", ImVec2(fh, avail.y - 2.0f * fh - 2.0f * style.ItemSpacing.y), &loupe.scale,
                          SCENE_LOUPE_MIN_SCALE, SCENE_LOUPE_MAX_SCALE, "");
        ImGui::PopStyleVar();
        if (ImGui::Button("+", ImVec2(fh, fh))) loupe.scale = loupe_zoom_in_step(loupe.scale);
        if (ImGui::Button("-", ImVec2(fh, fh))) loupe.scale = loupe_zoom_out_step(loupe.scale);
        ImGui::EndGroup();
        ImGui::SameLine();
    }

    const ImVec2 size = ImGui::GetContentRegionAvail();
    if (size.x < fh || size.y < fh) return;
    const rect_t r = rect_make(0.0f, 0.0f, size.x, size.y);
    loupe.target = photo;
    // Clamped before the view is computed: a 400 x 300 image in a 100 x 100 area needs at least 34
    // %, as 33 % of 300 is only 99 pixels.
    loupe.scale = clamp_loupe_scale_for_image(info, r, loupe.scale, true);
    compute_loupe_uvrect(info, r, loupe.scale, loupe.uvrect, loupe.centre[0], loupe.centre[1]);

    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const rect_t image = zw_RECT_MAKE(pos.x, pos.y, size.x, size.y);
    ImGui::InvisibleButton(
        string_cstr(loupe.name), size,
        ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight | ImGuiButtonFlags_MouseButtonMiddle);
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    scene_set_highlight(settings.showHighlights);
    scene_draw_image(gputexture_imgui_id(texture), image, loupe.uvrect, info.orientation, colour_t{1, 1, 1, 1});
    scene_set_highlight(false);

    const ImGuiIO& io = ImGui::GetIO();
    // Zooming starts only with a press over the image and lasts until the release, even when the
    // mouse leaves the pane meanwhile.
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) loupe.zooming = true;
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Right)) loupe.zooming = false;
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Middle)) loupe.scale = 100;
    if ((hovered || active) && !ImGui::IsMouseDown(ImGuiMouseButton_Right)) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
    }
    if (active && ImGui::IsMouseDown(ImGuiMouseButton_Left) && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)) {
        // The centre is in displayed coordinates: the displayed size turns
        // screen pixels into it.
        const bool swap = scene_orientation_swaps_axes(info.orientation);
        const f32 shown_w = f32(swap ? info.height : info.width);
        const f32 shown_h = f32(swap ? info.width : info.height);
        // At 200 % the factor is 0.5: a 40 pixel drag on a 4000 pixel wide image moves the centre
        // by 0.005, which is 20 image pixels. Subtracting makes the picture follow the mouse.
        const f32 factor = 100.0f / f32(loupe.scale);
        if (shown_w > 0.0f) loupe.centre[0] -= factor * (io.MouseDelta.x / shown_w);
        if (shown_h > 0.0f) loupe.centre[1] -= factor * (io.MouseDelta.y / shown_h);
    }
    if (loupe.zooming && ImGui::IsMouseDragging(ImGuiMouseButton_Right, 0.0f)) {
        loupe.scale = clamp_loupe_scale_for_image(info, r, loupe_zoom_by_drag(loupe.scale, io.MouseDelta.y), true);
    }
    if (hovered && io.MouseWheel != 0.0f) {
        loupe.scale = clamp_loupe_scale_for_image(info, r, loupe_zoom_by_wheel(loupe.scale, io.MouseWheel), true);
    }
}

}  // namespace zw
