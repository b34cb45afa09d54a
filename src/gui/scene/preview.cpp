// The Preview pane: the current photo as large as the pane allows, with
// the live view laid over it while its camera is in live view and no review
// runs, the grid, the frames of the loupes looking at it and the quick loupe.
// scene_draw_photo also draws the Cameras pane's tiles.
#include <imgui.h>

#include <algorithm>

#include "panes_internal.h"
#include "zw/camera/camera.h"
#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/grid/grid.h"

namespace zw {

namespace {

// scene_draw_preview first tries scene_draw_photo and shows the live view frame alone when no
// photo could be drawn. scene_draw_photo fits the image into the display rectangle and passes its
// place on the screen to draw_inset, whose answer decides the rest: an unzoomed live view replaces
// the grid, the loupe frames and the quick loupe, otherwise they are drawn over the photo. The
// flag q runs through these steps: it starts as the hover state of the photo and is cleared where
// the live view takes the mouse.
const colour_t WHITE = {1.0f, 1.0f, 1.0f, 1.0f};
const colour_t YELLOW = {1.0f, 1.0f, 0.0f, 1.0f};

// The live view laid over the photo; false when the camera shows none (the
// grid and loupe frames are then drawn). q is cleared where the live view
// takes the mouse; true when an unzoomed live view covers the photo.
bool draw_inset(scene_t& obj, const scenesettings_t& settings, scenelayout_t& layout, gridcamera_t* camera,
                const imageinfo_t& info, const rect_t& photo_rect, bool& q) {
    // Live view can be enabled before its first frame has arrived; until then the photo keeps its
    // grid and loupe frames.
    if (!camera || !camera->camera.liveview.is_enabled || camera->camera.liveview.num_frames == 0) return false;
    scenecamera_t* s = scene_camera(obj, camera);
    if (!s) return false;
    const camera_t& c = camera->camera;
    if (!scene_sensor_size_ok(c)) return false;

    rect_t live, af;
    // Both sensor rectangles go through the photo's own size and orientation, so the live view
    // lies over the part of the photo that it covers on the sensor.
    project_loupe_uvrect(info, photo_rect, scene_sensor_uvrect(c, c.liveview.sensor_region), live);
    project_loupe_uvrect(info, photo_rect, scene_sensor_uvrect(c, c.liveview.af_region), af);
    const f32 dx = scene_drag_x(obj, *s), dy = scene_drag_y(obj, *s);
    af = scene_rect_moved(af, dx, dy);
    const bool zoomed = c.liveview.is_zoom_enabled;
    // There is one drag handle at a time: the AF rectangle while unzoomed, the whole live view
    // while zoomed.
    const bool afdrag = !zoomed && c.liveview.is_zoom_supported;
    bool hovered = s->hovered;
    bool inside = settings.showLiveviewQuickLoupe && scene_rect_has_point(live, ImGui::GetIO().MousePos);

    // The frame stays behind while its zoom region is dragged.
    if (zoomed && (dx != 0.0f || dy != 0.0f)) {
        live = scene_rect_moved(live, dx, dy);
    } else if (obj.gpu) {
        gpucamera_t* gc = gputracker_camera(gpu_tracker(*obj.gpu), camera);
        gputexture_t* t = gc ? gpucamera_texture(*gc) : nullptr;
        if (t && gputexture_is_loaded(*t)) {
            scene_set_brightness(settings.brightness);
            scene_draw_image(gputexture_imgui_id(t), live, zw_RECT_MAKE(0.0f, 0.0f, 1.0f, 1.0f),
                             scene_liveview_orientation(*camera, settings.flip),
                             colour_t{1.0f, 1.0f, 1.0f, settings.opacity});
            // Back to neutral at once, since the setting is meant for the live view and would
            // otherwise carry over to images drawn later.
            scene_set_brightness(1.0f);
        }
    }

    bool button_busy = false;
    if (c.liveview.is_zoom_supported) {
        // Both candidates already carry the drag offset, so the button stays under the mouse while
        // it is dragged.
        const rect_t& button = zoomed ? live : af;
        const bool clicked = scene_button_over(zoomed ? string_cstr(s->name) : "AF REGION 2", button, button_busy);
        if (button_busy) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
            // A held or hovered handle counts as hovering, which clears q below, and turns off
            // inside, so that neither quick loupe gets in the way of the drag.
            hovered = true;
            inside = false;
        }
        // The orientation is taken without the flip here: settings.flip only mirrors the drawn
        // picture, while live and af were placed without it.
        scene_af_drag(obj, *s, button, photo_rect, scene_liveview_orientation(*camera, false), clicked);
    }

    scene_draw_liveview_overlay(obj, settings, layout, *s, live, live, af, zoomed, afdrag, hovered, inside);
    if (settings.mouseWheelFocus && scene_rect_has_point(live, ImGui::GetIO().MousePos)) scene_wheel_focus(obj, *s);

    if (hovered || button_busy) q = false;
    return !zoomed;
}

// The frames of the loupes showing this photo, draggable to move their centres.
void draw_loupe_frames(scene_t& obj, const scenesettings_t& settings, const imageinfo_t& info, const rect_t& photo_rect,
                       gridphoto_t* photo) {
    const f32 fh = ImGui::GetFrameHeight();
    for (sceneloupe_t& loupe : obj.loupes) {
        // A loupe that has not drawn a photo since its reset has a null target, so a null photo
        // must be ruled out first or it would match.
        if (!photo || loupe.target != photo) continue;
        rect_t frame;
        project_loupe_uvrect(info, photo_rect, loupe.uvrect, frame);
        bool busy = false;
        scene_button_over(string_cstr(loupe.name), frame, busy);
        // busy is also true for mere hovering; only the active state tells that the frame is held.
        // It refers to the last item, so no other item may come between this and the button.
        const bool held = busy && ImGui::IsItemActive();
        if (busy) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
        if (held && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
            const ImVec2 delta = ImGui::GetIO().MouseDelta;
            // The centre is a share of the displayed photo: 20 pixels on a photo shown 400 wide
            // add 0.05. The sign is the opposite of panning in the Loupe pane, because here the
            // frame follows the mouse and not the picture.
            loupe.centre[0] += delta.x / rect_width(photo_rect);
            loupe.centre[1] += delta.y / rect_height(photo_rect);
        }
        if (loupe.hovered || busy) {
            const f32 pulse = scene_pulse(settings);
            // The colour runs between red at pulse 0 and white at pulse 1.
            scene_draw_rect(frame, colour_t{1.0f, pulse, pulse, 1.0f}, 3.0f);
            if (rect_height(frame) > 3.0f * fh)
                scene_bottom_label(string_cstr(loupe.name), frame, scene_style_colour(ImGuiCol_TitleBgCollapsed));
        } else {
            scene_draw_rect(frame, YELLOW, 1.0f);
        }
    }
}

// Shows the full texture once it is loaded and the level already on the screen until then. The
// geometry comes from info2 in both cases, so the view keeps the same extent when the full texture
// replaces the coarse one.
void draw_quick_loupe(const scenesettings_t& settings, scenelayout_t& layout, const rect_t& display, gpuphoto_t& source,
                      gputexture_t* t, const imageinfo_t& info, gridphoto_t* photo, bool background,
                      const rect_t& photo_rect) {
    gputexture_t* f = gpuphoto_full_texture(source);
    const bool full = f && gputexture_is_loaded(*f);
    // The scale is the full size's: while that loads, the photo record's size
    // stands in for it, not the size of the coarser level drawn meanwhile.
    imageinfo_t info2 = info;
    if (full) {
        info2 = gputexture_header(*f);
        // A background image is no photo of the grid, so it keeps the orientation from its own
        // header.
        if (!background) info2.orientation = scene_photo_orientation(info2, photo, settings);
    } else if (!background && photo && photo->info.width > 0 && photo->info.height > 0) {
        // With a 6000 pixel wide photo whose 1500 pixel level is on the screen, a 400 pixel view
        // at 100 % has to cover 400 / 6000 of the width, not 400 / 1500.
        info2.width = photo->info.width;
        info2.height = photo->info.height;
    }
    const i32 scale = clamp_loupe_scale_for_image(info2, display, 100, true);
    const sceneloupeview_t view = scene_loupe_begin(settings, layout, info2, photo_rect, scale);
    if (full)
        ImGui::Text("QUICK LOUPE: %d %%", int(scale));
    else
        ImGui::TextUnformatted("QUICK LOUPE: loading ...");
    scene_loupe_end(settings, view, full ? f : t, info2.orientation);
}

}  // namespace

void scene_draw_preview(scene_t& obj, const scenesettings_t& settings, scenelayout_t& layout, gridcamera_t* camera,
                        gridphoto_t* photo) {
    if (obj.in_review) {
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::Text("REVIEW %d",
                    int(datetime_from_ticks(obj.frame_timestamp - obj.review_timestamp, TIMEUNIT_Seconds)));
    }
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const rect_t display{0.0f, 0.0f, avail.x, avail.y};
    rect_t photo_rect;
    // photo_rect is filled only when the photo is drawn; false is the sign that the pane is still
    // free for the live view.
    if (!scene_draw_photo(obj, settings, layout, display, camera, photo, photo_rect)) {
        rect_t live;
        scene_draw_liveview_frame(obj, settings, layout, display, camera, live);
    }
}

bool scene_draw_photo(scene_t& obj, const scenesettings_t& settings, scenelayout_t& layout, const rect_t& display,
                      gridcamera_t* camera, gridphoto_t* photo, rect_t& photo_rect) {
    if (!obj.gpu) return false;
    // A review always shows the photo, even when the background is switched on.
    const bool background = !obj.in_review && settings.showBackground;
    gpuphoto_t* source =
        background ? obj.background : (photo ? gputracker_photo(gpu_tracker(*obj.gpu), photo) : nullptr);
    if (!source) return false;
    gputexture_t* t = gpuphoto_texture_for_scene(*source, settings, display);
    if (!t || !gputexture_is_loaded(*t)) return false;
    imageinfo_t info = gputexture_header(*t);
    if (!background) info.orientation = scene_photo_orientation(info, photo, settings);

    rect_t lsrect, image_ssrect, image_uvrect;
    surface_rect(lsrect, info);
    // The image is fitted and centred: 400 x 300 in a 300 x 400 display becomes 300 x 225 with its
    // top at 87.5.
    compute_image_geometry(info, lsrect, display, image_ssrect, image_uvrect);
    const ImVec2 cursor = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(cursor.x + image_ssrect.left, cursor.y + image_ssrect.top));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    photo_rect = zw_RECT_MAKE(at.x, at.y, rect_width(image_ssrect), rect_height(image_ssrect));
    // Reserves the room of the image and gives an item to ask for hovering; drawing alone would do
    // neither.
    ImGui::Dummy(ImVec2(rect_width(image_ssrect), rect_height(image_ssrect)));
    const bool photo_hovered = ImGui::IsItemHovered();

    scene_set_highlight(settings.showHighlights);
    scene_draw_image(gputexture_imgui_id(t), photo_rect, image_uvrect, info.orientation, WHITE);
    scene_set_highlight(false);
    bool q = settings.showQuickLoupe && photo_hovered;

    bool covered = false;
    if (!obj.in_review) {
        // A photo brings its own camera, and the camera argument counts only without a photo. A
        // photo without a camera therefore gets no live view.
        gridcamera_t* live_camera = photo ? photo->camera : camera;
        covered = draw_inset(obj, settings, layout, live_camera, info, photo_rect, q);
    }
    if (covered) {
        q = false;
    } else {
        if (settings.showGrid)
            scene_draw_grid(photo_rect, settings.gridColour, settings.gridRows, settings.gridColumns, 1.0f);
        draw_loupe_frames(obj, settings, info, photo_rect, photo);
    }
    if (q) draw_quick_loupe(settings, layout, display, *source, t, info, photo, background, photo_rect);
    return true;
}

}  // namespace zw
