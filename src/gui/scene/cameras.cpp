// The Cameras pane: every camera of the display's camera model as a tile
// of a near-square grid, showing the camera's photo (or its live view) with
// its name; a left click makes it the current camera, a right click opens
// its context menu.
#include <imgui.h>

#include <QAbstractItemModel>
#include <QWindow>
#include <cmath>

#include "zw/gui/actions.h"
#include "zw/gui/menus/camera.h"
#include "zw/gui/scene/scene.h"
#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/grid/grid.h"

namespace zw {

namespace {

// Lays out one tile per row of the camera model and redraws them all on each call, reading the
// model afresh. For each tile scene_draw_cameras picks a photo through tile_photo, tries to draw
// it, falls back to the live view and then to an empty tile. Hover and click state are read once
// the tile's group is closed; a left click goes to the scene's actions object and a right click to
// popup_menu. The per-camera state from scene_camera carries the remembered photo from one call to
// the next.
constexpr int CAMERA_ROLE = 256;

// A row whose data does not convert to a camera pointer gives null, and the draw loop leaves that
// cell empty.
gridcamera_t* model_camera(const QAbstractItemModel& model, int row) {
    const QVariant v = model.index(row, 0).data(CAMERA_ROLE);
    return v.canConvert<gridcamera_t*>() ? v.value<gridcamera_t*>() : nullptr;
}

colour_t style_colour(ImGuiCol c) {
    const ImVec4 v = ImGui::GetStyle().Colors[c];
    return colour_t{v.x, v.y, v.z, v.w};
}

// The photo a tile shows: the scene's photo when it is this camera's (and
// then remembered), else the remembered one, else the camera's newest.
gridphoto_t* tile_photo(const scene_t& obj, gridcamera_t* camera, scenecamera_t* state) {
    if (obj.photo && obj.photo->camera == camera) {
        // Remembered here so that the tile keeps this photo once the scene moves on to a photo of
        // another camera.
        if (state) state->photo = obj.photo;
        return obj.photo;
    }
    if (state && state->photo) return state->photo;
    // The count is unsigned, so it is tested before n - 1 is formed: with no photos the index
    // would wrap to a huge value.
    const u64 n = array_size(camera->photos);
    return n > 0 ? array_get(camera->photos, n - 1) : nullptr;
}

void popup_menu(const scenesettings_t& settings, gridcamera_t* camera) {
    if (!settings.cameraMenu || !settings.window) return;
    // Dividing by the pixel ratio turns ImGui's mouse position into the window's logical
    // coordinates, which mapToGlobal expects: at ratio 2, (300, 200) becomes (150, 100).
    const f32 ratio = f32(settings.window->devicePixelRatio());
    const ImVec2 mouse = ImGui::GetMousePos();
    const QPoint local(int(mouse.x / ratio), int(mouse.y / ratio));
    settings.cameraMenu->popupForCamera(camera, settings.window->mapToGlobal(local));
}

}  // namespace

void scene_draw_cameras(scene_t& obj, const scenesettings_t& settings, scenelayout_t& layout) {
    if (!settings.cameraModel) return;
    const int num_cameras = settings.cameraModel->rowCount();
    if (num_cameras <= 0) return;
    // Five cameras give ceil(2.24) = 3 columns and (5 + 2) / 3 = 2 rows, the last row holding two
    // tiles.
    const int num_cols = int(std::ceil(std::sqrt(f64(num_cameras))));
    const int num_rows = num_cols > 0 ? (num_cameras + num_cols - 1) / num_cols : 0;
    zw_ASSERT(num_cameras == 0 || (num_cols > 0 && num_rows > 0));
    zw_ASSERT(num_cameras == 0 || (num_cols * num_rows >= num_cameras));
    if (num_cols <= 0 || num_rows <= 0) return;

    const ImGuiStyle& style = ImGui::GetStyle();
    const f32 fh = ImGui::GetFrameHeight();
    if (obj.in_review) {
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::Text("REVIEW %d",
                    int(datetime_from_ticks(obj.frame_timestamp - obj.review_timestamp, TIMEUNIT_Seconds)));
    }
    // Measured after the optional text above, so the tiles share just the space that is left.
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Each tile gives up one spacing: 300 pixels in three columns with a spacing of 8 make tiles
    // 92 wide, placed 100 apart.
    const ImVec2 tile(avail.x / f32(num_cols) - style.ItemSpacing.x, avail.y / f32(num_rows) - style.ItemSpacing.y);
    const ImVec2 start = ImGui::GetCursorPos();

    for (int row = 0; row < num_rows; ++row) {
        for (int col = 0; col < num_cols && row * num_cols + col < num_cameras; ++col) {
            gridcamera_t* camera = model_camera(*settings.cameraModel, row * num_cols + col);
            // Skipped before PushID and BeginGroup, which need their matching calls at the end of
            // the loop body.
            if (!camera) continue;
            // Placed from the fixed start point, so an empty cell or whatever the previous tile
            // did to the cursor does not shift this one.
            ImGui::SetCursorPos(ImVec2(start.x + f32(col) * (style.ItemSpacing.x + tile.x),
                                       start.y + f32(row) * (style.ItemSpacing.y + tile.y)));
            ImGui::PushID(row * num_cols + col);
            // The group turns whatever the tile draws into a single item, which the hover and
            // click tests after EndGroup refer to.
            ImGui::BeginGroup();
            scenecamera_t* state = scene_camera(obj, camera);
            gridphoto_t* photo = tile_photo(obj, camera, state);
            // The drawing routines place the image relative to the cursor,
            // now at the tile's corner; what they drew comes back on screen.
            const ImVec2 corner = ImGui::GetCursorScreenPos();
            const rect_t display = zw_RECT_MAKE(0.0f, 0.0f, tile.x, tile.y);
            rect_t drawn = zw_RECT_MAKE(corner.x, corner.y, tile.x, tile.y);
            bool shown = photo && scene_draw_photo(obj, settings, layout, display, camera, photo, drawn);
            if (!shown) shown = scene_draw_liveview_frame(obj, settings, layout, display, camera, drawn);
            if (!shown) {
                // The dummy gives the group its full size, so a camera with no picture can still
                // be hovered and clicked; drawn is set again in case a failed attempt changed it.
                ImGui::Dummy(tile);
                drawn = zw_RECT_MAKE(corner.x, corner.y, tile.x, tile.y);
            }
            ImGui::EndGroup();

            colour_t c;
            // The order decides the colour: a clicked tile is also hovered, so the click is tested
            // first, and hovering wins over being the current camera.
            if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
                if (obj.actions) obj.actions->setCamera(camera);
                c = style_colour(ImGuiCol_ButtonActive);
            } else if (ImGui::IsItemHovered()) {
                c = style_colour(ImGuiCol_ButtonHovered);
            } else if (camera == obj.camera) {
                c = style_colour(ImGuiCol_ButtonActive);
            } else {
                c = style_colour(ImGuiCol_FrameBg);
            }
            if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) popup_menu(settings, camera);
            // The label covers the bottom frame height of the picture, so it needs a picture more
            // than three times as high: at a frame height of 20, one 60 high gets none and one 61
            // high does.
            if (rect_height(drawn) > 3.0f * fh) {
                const rect_t label = rect_make(drawn.left, drawn.bottom - fh, drawn.right, drawn.bottom);
                const char* name = string_cstr(camerametadata_name(camerametadatarecord_get(camera->camera.metadata)));
                scene_draw_label(name, label, c, style_colour(ImGuiCol_Text));
            }
            ImGui::PopID();
        }
    }
}

}  // namespace zw
