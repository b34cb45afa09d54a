// The Live View pane: the current camera's live view fitted into the
// pane under a header naming the camera, with the indicator, messages,
// recording time, grid, the draggable AF region, wheel focus and the
// live-view loupe. The frame and overlay routines serve the Preview and
// Cameras panes too.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "panes_internal.h"
#include "zw/gui/actions.h"
#include "zw/gui/actions.h"
#include "zw/gui/scope.h"
#include "zw/app/appcontext.h"
#include "zw/camera/camera.h"
#include "zw/core/context.h"
#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/grid/grid.h"

namespace zw {

namespace {

constexpr i64 FOCUS_MESSAGE_MS = 250;
const colour_t WHITE = {1.0f, 1.0f, 1.0f, 1.0f};
const colour_t YELLOW = {1.0f, 1.0f, 0.0f, 1.0f};
const colour_t CYAN = {0.0f, 1.0f, 1.0f, 1.0f};

// Enabled is not enough: until the first frame has arrived there is nothing to show. A null camera
// counts as not running, so callers can test this before they use the pointer.
bool liveview_running(const gridcamera_t* camera) {
    return camera && camera->camera.liveview.is_enabled && camera->camera.liveview.num_frames > 0;
}

gpucamera_t* gpu_camera_of(const scene_t& obj, gridcamera_t* camera) {
    return obj.gpu ? gputracker_camera(gpu_tracker(*obj.gpu), camera) : nullptr;
}

// A label box one frame height high and the text's width plus the frame
// padding on both sides, its right edge at right.
rect_t label_box(const char* text, f32 right, f32 top, f32 fh) {
    // With right at 500, a text 60 wide and a padding of 4, the box runs from 432 to 500.
    const f32 w = ImGui::CalcTextSize(text).x + 2.0f * ImGui::GetStyle().FramePadding.x;
    return rect_t{right - w, top, right, top + fh};
}

// The outline of a live or AF rectangle: thin and plain, or, hovered, thick,
// blinking and named when tall enough.
void draw_outline(const rect_t& r, const char* name, bool hovered, const scenesettings_t& settings, f32 fh) {
    if (!hovered) {
        scene_draw_rect(r, CYAN, 1.0f);
        return;
    }
    // The pulse drives green and blue together, so the outline swings between red at 0 and white
    // at 1.
    const f32 pulse = scene_pulse(settings);
    scene_draw_rect(r, colour_t{1.0f, pulse, pulse, 1.0f}, 3.0f);
    if (rect_height(r) > 3.0f * fh) scene_bottom_label(name, r, scene_style_colour(ImGuiCol_TitleBgCollapsed));
}

// Shows a magnified part of the live view in a tooltip. The live picture's scale sets the loupe's,
// and the same orientation is used to find the part and to draw it, so both agree on which way is
// up.
void draw_liveview_loupe(const scene_t& obj, const scenesettings_t& settings, scenelayout_t& layout, scenecamera_t& s,
                         const rect_t& live, const rect_t& bound) {
    gpucamera_t* gc = gpu_camera_of(obj, s.camera);
    gputexture_t* t = gc ? gpucamera_texture(*gc) : nullptr;
    if (!t || !gputexture_is_loaded(*t)) return;
    imageinfo_t info = gputexture_header(*t);
    // The header is a copy, so the camera's orientation and the flip setting can be put in without
    // touching the texture.
    info.orientation = scene_liveview_orientation(*s.camera, settings.flip);
    const i32 p = scene_display_percent(info, live);
    // Twice the scale on screen, but at least 300 %: a picture shown at 100 % asks for 300, one at
    // 200 % asks for 400. The clamp may still change that to suit the image.
    const i32 scale = clamp_loupe_scale_for_image(info, bound, 2 * p <= 300 ? 300 : 2 * p, false);
    // This opens the tooltip, so the two text lines land inside it, above the picture.
    // scene_loupe_end must follow on every path.
    const sceneloupeview_t view = scene_loupe_begin(settings, layout, info, live, scale);
    ImGui::Text("LIVEVIEW LOUPE: %d %%", int(scale));
    ImGui::TextDisabled("%d x %d JPEG %d fps", int(gputexture_header(*t).width), int(gputexture_header(*t).height),
                        int(gpucamera_fps(*gc)));
    scene_loupe_end(settings, view, t, info.orientation);
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared with the Preview pane

u32 scene_liveview_orientation(gridcamera_t& camera, bool flip) {
    // The flip is added to the camera's orientation, so code that uses the result for geometry and
    // drawing gets both in one value.
    const u32 o = camerametadata_orientation(camerametadatarecord_get(camera.camera.metadata));
    return flip ? orientation_flip_x(o) : o;
}

// Guards the divisions in scene_sensor_uvrect. When it fails, scene_draw_liveview_frame still
// draws the picture but leaves out the AF region and its dragging.
bool scene_sensor_size_ok(const camera_t& camera) {
    zw_ASSERT(camera.liveview.sensor_width > 0);
    zw_ASSERT(camera.liveview.sensor_height > 0);
    return camera.liveview.sensor_width > 0 && camera.liveview.sensor_height > 0;
}

// Sensor pixels to fractions of the sensor: on 6000 x 4000, the region 1500, 1000, 3000, 2000
// becomes 0.25, 0.25, 0.5, 0.5. Both sizes must be above zero.
rect_t scene_sensor_uvrect(const camera_t& camera, const rect_t& region) {
    const f32 w = f32(camera.liveview.sensor_width);
    const f32 h = f32(camera.liveview.sensor_height);
    return rect_t{region.left / w, region.top / h, region.right / w, region.bottom / h};
}

// Gathers the mouse movement while the AF button is held and sends it to the camera as one move on
// release. It asks ImGui about the last item, so call it right after scene_button_over with no
// other item in between. The button passed in must already be moved by the drag so far.
void scene_af_drag(scene_t& obj, scenecamera_t& s, const rect_t& button, const rect_t& bound, u32 orientation,
                   bool clicked) {
    if (obj.current_pane >= SCENE_NUM_PANES) return;
    f32& drag_x = s.drag_x[obj.current_pane];
    f32& drag_y = s.drag_y[obj.current_pane];
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
        const ImVec2 delta = ImGui::GetIO().MouseDelta;
        // Each step is limited to the room left between the button and the picture's edge. With
        // the edges at 800 and 790, a step of 25 adds 10. The button already carries the earlier
        // steps, so the sum stays inside as well.
        drag_x += std::min(bound.right - button.right, std::max(bound.left - button.left, delta.x));
        drag_y += std::min(bound.bottom - button.bottom, std::max(bound.top - button.top, delta.y));
        return;
    }
    if (clicked && s.camera) {
        const camera_t& c = s.camera->camera;
        // The drag is measured on the screen, while the camera works along the sensor's own axes,
        // so a turned or flipped picture needs its vector turned before scaling.
        const vec2_t v = scene_orient_vector(vec2_t{drag_x, drag_y}, orientation);
        // Sensor pixels per screen pixel times the drag: a 6000 wide sensor shown 1200 wide turns
        // 24 screen pixels into 120.
        const f32 x = f32(c.liveview.sensor_width) / rect_width(bound) * v.x;
        const f32 y = v.y * (f32(c.liveview.sensor_height) / rect_height(bound));
        // Only finite values become sensor pixels.
        const int ix = std::isfinite(x) ? int(x) : 0;
        const int iy = std::isfinite(y) ? int(y) : 0;
        // A plain click, or a drag that comes to less than one sensor pixel, sends nothing. What
        // is sent is the distance moved, not a position on the sensor.
        if (ix != 0 || iy != 0) {
            if (obj.actions) obj.actions->cameraLiveviewPosition(ix, iy);
        }
    }
    // Reached whenever no drag is going on, so a release that does not count as a click drops the
    // move and the outline returns to the region the camera reports.
    drag_x = 0.0f;
    drag_y = 0.0f;
}

// The direction of the wheel counts, not its distance: one call sends one focus step, far for up
// and near for down. The time stored here makes the overlay show its FOCUS message.
void scene_wheel_focus(scene_t& obj, scenecamera_t& s) {
    const f32 wheel = ImGui::GetIO().MouseWheel;
    if (wheel == 0.0f) return;
    s.focus_time = obj.frame_timestamp;
    Actions* actions = obj.actions;
    if (!actions) return;
    if (wheel > 0.0f)
        actions->cameraLiveviewFocusFar1();
    else
        actions->cameraLiveviewFocusNear1();
}

// Finds the part of the image under the mouse, outlines it on the shown picture and opens the
// tooltip. It leaves a style variable and the tooltip open for scene_loupe_end to close. The shown
// rectangle must have a width and a height, as both are divisors.
sceneloupeview_t scene_loupe_begin(const scenesettings_t& settings, const scenelayout_t& layout,
                                   const imageinfo_t& info, const rect_t& shown, i32 scale) {
    sceneloupeview_t view;
    // A percentage of the scene's shorter side: 40 on a 1920 x 1080 scene gives a square of 432
    // pixels.
    view.size = f32(settings.quickLoupeSize) / 100.0f * std::min(rect_width(layout.ssrect), rect_height(layout.ssrect));
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // The mouse as a fraction of the shown picture: at 300 between edges 100 and 500, u is 0.5.
    const f32 u = (mouse.x - shown.left) / rect_width(shown);
    const f32 v = (mouse.y - shown.top) / rect_height(shown);
    compute_loupe_uvrect(info, zw_RECT_MAKE(0.0f, 0.0f, view.size, view.size), scale, view.uv, u, v);
    rect_t outline;
    project_loupe_uvrect(info, shown, view.uv, outline);
    scene_draw_rect(outline, YELLOW, 3.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 8.0f));
    ImGui::BeginTooltip();
    return view;
}

void scene_loupe_end(const scenesettings_t& settings, const sceneloupeview_t& view, gputexture_t* texture,
                     u32 orientation) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Reserves the square in the tooltip, which sizes itself by its items. The position was read
    // before this because the item moves the cursor on.
    ImGui::Dummy(ImVec2(view.size, view.size));
    scene_set_highlight(settings.showHighlights);
    scene_draw_image(gputexture_imgui_id(texture), zw_RECT_MAKE(at.x, at.y, view.size, view.size), view.uv, orientation,
                     WHITE);
    // The highlight setting stays in force until changed, so it is switched off again before other
    // images are drawn.
    scene_set_highlight(false);
    ImGui::EndTooltip();
    ImGui::PopStyleVar();
}

void scene_bottom_label(const char* text, const rect_t& r, const colour_t& background) {
    const f32 fh = ImGui::GetFrameHeight();
    scene_draw_label(text, rect_t{r.left, r.bottom - fh, r.right, r.bottom}, background,
                     scene_style_colour(ImGuiCol_Text));
}

// An invisible button on top of a finished drawing. It returns true on the click, while busy tells
// whether the mouse is over it or holding it.
bool scene_button_over(const char* id, const rect_t& r, bool& busy) {
    busy = false;
    // Written as a negated test so that a NaN size is refused too. ImGui does not accept an
    // invisible button without a size.
    if (!(rect_width(r) >= 1.0f && rect_height(r) >= 1.0f)) return false;
    // The button lies over what is already drawn and takes no room: the
    // cursor and the extent of the window's content stay as they were, so a
    // pane filled to its edge does not get a scroll range from it.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 cursor = window->DC.CursorPos;
    const ImVec2 content_max = window->DC.CursorMaxPos;
    ImGui::SetCursorScreenPos(ImVec2(r.left, r.top));
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(rect_width(r), rect_height(r)));
    busy = ImGui::IsItemActive() || ImGui::IsItemHovered();
    window->DC.CursorPos = cursor;
    window->DC.CursorMaxPos = content_max;
    return clicked;
}

// ---------------------------------------------------------------------------
// The pane

void scene_draw_liveview(scene_t& obj, const scenesettings_t& settings, scenelayout_t& layout, gridcamera_t* camera) {
    // Until frames arrive the pane stays empty under its type combo, without the header line.
    if (!liveview_running(camera)) return;
    // The flag keeps the window counted as hovered while a button in it is held, as during an AF
    // drag.
    if (scenecamera_t* s = scene_camera(obj, camera))
        s->hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);

    // The header line: the quarter-turn button and what the live view shows.
    ImGui::SameLine();
    if (obj.font_icon) ImGui::PushFont(obj.font_icon);
    const bool rotate = ImGui::Button("\xee\x85\x9a");
    if (obj.font_icon) ImGui::PopFont();
    if (rotate) {
        appscope_t scope;
        if (grid_t* grid = appcontext_grid(scope.handle)) {
            gridcameraselection_t selection;
            cameraselection_init(selection);
            // The selection names this one camera, so turning it leaves the grid's other cameras
            // alone.
            selection.mode = GRIDSELECTION_Single;
            selection.camera = camera;
            const u32 o = camerametadata_orientation(camerametadatarecord_get(camera->camera.metadata));
            // The new orientation is worked out from the one in the metadata, so repeated presses
            // go on turning from where the camera stands.
            grid_set_camera_orientation(*grid, selection, orientation_rotate(o));
            cameraselection_term(selection);
        }
    }
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::Text("%s - %s", string_cstr(camerametadata_name(camerametadatarecord_get(camera->camera.metadata))),
                camera->camera.liveview.is_zoom_enabled ? "ZOOM REGION" : "FULL SENSOR");

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Measured after the header, so the picture fits into what is left. The rectangle starts at 0,
    // 0 because scene_draw_liveview_frame places it relative to the cursor.
    rect_t live;
    scene_draw_liveview_frame(obj, settings, layout, rect_t{0.0f, 0.0f, avail.x, avail.y}, camera, live);
}

// Fits the newest texture into display, draws it, then adds the AF button and the overlay. On
// true, live_rect holds the picture's place on the screen; on false nothing was drawn and
// live_rect is unchanged, so don't read it then.
bool scene_draw_liveview_frame(scene_t& obj, const scenesettings_t& settings, scenelayout_t& layout,
                               const rect_t& display, gridcamera_t* camera, rect_t& live_rect) {
    if (!liveview_running(camera)) return false;
    scenecamera_t* s = scene_camera(obj, camera);
    gpucamera_t* gc = s ? gpu_camera_of(obj, camera) : nullptr;
    gputexture_t* t = gc ? gpucamera_texture(*gc) : nullptr;
    if (!t || !gputexture_is_loaded(*t)) return false;
    const camera_t& c = camera->camera;
    const bool sensor_ok = scene_sensor_size_ok(c);

    imageinfo_t info = gputexture_header(*t);
    info.orientation = scene_liveview_orientation(*camera, settings.flip);
    rect_t lsrect, image_ssrect, image_uvrect;
    surface_rect(lsrect, info);
    compute_image_geometry(info, lsrect, display, image_ssrect, image_uvrect);
    const f32 fh = ImGui::GetFrameHeight();
    // An area smaller than one frame height either way has no room for labels and is skipped.
    if (rect_width(display) < fh || rect_height(display) < fh) return false;

    const ImVec2 cursor = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(cursor.x + image_ssrect.left, cursor.y + image_ssrect.top));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // From here on everything uses screen coordinates, like the mouse position and the draw calls;
    // image_ssrect is still relative to the cursor.
    live_rect = zw_RECT_MAKE(at.x, at.y, rect_width(image_ssrect), rect_height(image_ssrect));
    ImGui::Dummy(ImVec2(rect_width(image_ssrect), rect_height(image_ssrect)));
    scene_set_brightness(settings.brightness);
    scene_draw_image(gputexture_imgui_id(t), live_rect, zw_RECT_MAKE(0.0f, 0.0f, 1.0f, 1.0f), info.orientation, WHITE);
    // Back to neutral, so that the brightness applies to the live picture and not to images drawn
    // after it.
    scene_set_brightness(1.0f);

    rect_t af{};
    if (sensor_ok) {
        project_loupe_uvrect(info, live_rect, scene_sensor_uvrect(c, c.liveview.af_region), af);
        // The pending drag is added to the region the camera reports, so the outline follows the
        // mouse before the camera has been told to move.
        af = scene_rect_moved(af, scene_drag_x(obj, *s), scene_drag_y(obj, *s));
    }
    // Dragging is offered on the full picture of a camera that supports zoom. In the zoomed view
    // the picture is already the region itself.
    const bool afdrag = sensor_ok && !c.liveview.is_zoom_enabled && c.liveview.is_zoom_supported;
    bool inside = settings.showLiveviewQuickLoupe && scene_rect_has_point(live_rect, ImGui::GetIO().MousePos);
    bool hovered = false;
    if (afdrag) {
        bool busy = false;
        const bool clicked = scene_button_over("AF REGION", af, busy);
        if (busy) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
            // No loupe while the mouse is on the AF region, as its tooltip would get in the way of
            // the drag.
            inside = false;
            hovered = true;
        }
        scene_af_drag(obj, *s, af, live_rect, info.orientation, clicked);
    }
    scene_draw_liveview_overlay(obj, settings, layout, *s, live_rect, image_ssrect, af, false, afdrag, hovered, inside);
    if (settings.mouseWheelFocus && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
        scene_wheel_focus(obj, *s);
    return true;
}

// Draws everything that lies over a live picture, in order: grid, labels, indicator, outlines and
// the loupe last. The flags choose the parts, so each caller can leave out what does not fit its
// pane; the Live View frame passes false for the outer outline.
void scene_draw_liveview_overlay(scene_t& obj, const scenesettings_t& settings, scenelayout_t& layout, scenecamera_t& s,
                                 const rect_t& live, const rect_t& bound, const rect_t& af, bool frame, bool afdrag,
                                 bool hovered, bool loupe) {
    zw_ASSERT(s.camera != nullptr);
    if (!s.camera) return;
    const camera_t& c = s.camera->camera;
    const bool recording = c.video.is_enabled;
    const f32 fh = ImGui::GetFrameHeight();

    const char* message = nullptr;
    if (s.focus_time != 0) {
        // Shown until its time runs out.
        scene_set_animating();
        message = "FOCUS";
        // The message is set before this test, so the frame that finds the time over still shows
        // it: at 200 ms the time is kept, at 260 ms it is cleared and the next frame falls back to
        // RECORD or nothing. While it runs, FOCUS hides RECORD.
        if (datetime_from_ticks(obj.frame_timestamp - s.focus_time, TIMEUNIT_Milliseconds) > FOCUS_MESSAGE_MS)
            s.focus_time = 0;
    } else if (recording) {
        message = "RECORD";
    }

    // The grid divides the full picture, so it is left out when a zoomed region is shown.
    if (settings.showGrid && !c.liveview.is_zoom_enabled)
        scene_draw_grid(live, settings.gridColour, settings.gridRows, settings.gridColumns, 1.0f);

    // The labels' distance from the edges: a tenth of the picture's height, at most one frame
    // height. With a frame height of 20, a picture 150 high gives 15 and one 600 high gives 20.
    const f32 u = std::max(0.0f, std::min(rect_height(live) / 10.0f, fh));
    const colour_t title = scene_style_colour(ImGuiCol_TitleBgCollapsed);
    const colour_t text = scene_style_colour(ImGuiCol_Text);
    if (message) scene_draw_label(message, label_box(message, live.right - u, live.top + u, fh), title, text);
    if (recording) {
        scene_set_animating();  // the running time
        string_t* time = tls_push_string();
        string_clear(*time);  // the pool hands a string back as its last user left it
        datetime_format_hms(c.video.elapsed_time, TIMEUNIT_Milliseconds, *time);
        // Pushed before label_box, which measures the text in the current font; otherwise the box
        // would not fit the digits.
        if (obj.font_mono) ImGui::PushFont(obj.font_mono);
        scene_draw_label(string_cstr(*time), label_box(string_cstr(*time), live.right - u, live.bottom - u - fh, fh),
                         title, text);
        if (obj.font_mono) ImGui::PopFont();
        // Pops after the label is drawn, as the text lives in the pooled string until then.
        tls_pop_string();
    }

    if (settings.showLiveviewIndicator) {
        // Same rule as the labels' distance, but at least 4 pixels, so the indicator stays visible
        // on a small picture: 30 high gives 3, raised to 4.
        const f32 side = std::max(4.0f, std::min(rect_height(live) / 10.0f, fh));
        const f32 pulse = scene_pulse(settings);
        // Red while recording, green otherwise; the pulse goes into the alpha, so the square fades
        // in and out.
        const colour_t colour = recording ? colour_t{1.0f, 0.0f, 0.0f, pulse} : colour_t{0.0f, 1.0f, 0.0f, pulse};
        scene_fill_rect(zw_RECT_MAKE(live.left + side, live.top + side, side, side), colour);
    }

    if (frame) draw_outline(live, "LIVE VIEW", hovered, settings, fh);
    if (afdrag) draw_outline(af, "AF REGION", hovered, settings, fh);
    if (loupe) draw_liveview_loupe(obj, settings, layout, s, live, bound);
}

}  // namespace zw
