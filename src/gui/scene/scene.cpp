// The scene object of a display view: one frame picks the photo and the
// camera its panes show, follows the keyboard through the photos, times
// the review of a new photo, chooses the fonts and draws the five panes of
// the fixed layout.
#include <imgui.h>

#include <QAbstractItemModel>
#include <QWindow>

#include "zw/gui/actions.h"
#include "zw/gui/scene/scene.h"
#include "zw/gui/scope.h"
#include "zw/app/appcontext.h"
#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/core/memory.h"

namespace zw {

namespace {

// scene_update runs one frame, and its order matters: update_photo settles the photo,
// current_camera may then fall back on that photo's camera, the review time is measured after a
// request has restarted it, and only then are layout and panes brought up to date and drawn.
// Between frames other code leaves requests in scene_t, such as a photo to show or a layout reset,
// which the next frame uses up. scene_init has to come first; scene_term saves the layout and
// releases the camera records.
constexpr int OBJECT_ROLE = 256;
// Frames drawn one after another from the start.
constexpr u64 SCENE_FIRST_FRAMES = 3;

// Null when the row holds no object of type T, so callers have to expect null from any row.
template <typename T>
T* row_object(const QAbstractItemModel& model, int row) {
    const QVariant v = model.index(row, 0).data(OBJECT_ROLE);
    return v.canConvert<T*>() ? v.value<T*>() : nullptr;
}

// Name and uvrect are left alone. The null target keeps the preview from drawing a frame for this
// loupe until its pane has shown a photo again.
void loupe_reset(sceneloupe_t& loupe) {
    loupe.hovered = false;
    loupe.zooming = false;
    loupe.scale = 100;
    loupe.centre[0] = 0.5f;
    loupe.centre[1] = 0.5f;
    loupe.target = nullptr;
}

// Portrait and landscape photos of the model, for the filmstrip's tiles.
void count_orientations(scene_t& obj, const QAbstractItemModel& model, int n, const scenesettings_t& settings) {
    obj.portrait_count = 0;
    obj.landscape_count = 0;
    for (int row = 0; row < n; ++row) {
        if (scene_photo_is_portrait(row_object<gridphoto_t>(model, row), settings)) {
            obj.portrait_count += 1;
        } else {
            obj.landscape_count += 1;
        }
    }
}

// The first key press of this frame among Left, Right, Home and End picks a
// row; -2 when none was pressed.
int navigation_row(const scene_t& obj, int n) {
    // Without a current row the start is -1, so Right gives row 0 and Left gives -2, the same as
    // no key. Left on row 0 gives -1, which update_photo rejects too.
    const int row = obj.current_row.isValid() ? obj.current_row.row() : -1;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_LeftArrow), true)) return row - 1;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_RightArrow), true)) return row + 1;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Home), true)) return 0;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_End), true)) return n - 1;
    return -2;
}

// Walks the rows one by one and gives an invalid index when the photo is not in the model;
// navigation_row then starts from -1.
QModelIndex find_photo(const QAbstractItemModel& model, int n, const gridphoto_t* photo) {
    for (int row = 0; row < n; ++row) {
        if (row_object<gridphoto_t>(model, row) == photo) return model.index(row, 0);
    }
    return QModelIndex();
}

void update_photo(scene_t& obj, const scenesettings_t& settings) {
    const QAbstractItemModel& model = *settings.photoModel;
    const int n = model.rowCount();
    // Counting reads every row, so it is done only on request and not in each frame.
    if (obj.recount) count_orientations(obj, model, n, settings);
    if (n > 0) {
        const int row = navigation_row(obj, n);
        const QModelIndex index = row >= 0 ? model.index(row, 0) : QModelIndex();
        // Right on the last row gives n, which passes the test for negative rows; this check is
        // what keeps the photo unchanged there.
        if (index.isValid()) {
            obj.photo = row_object<gridphoto_t>(model, row);
            obj.current_row = index;
            obj.scroll_to_photo = true;
        }
    }
    // Handled after the keys, so a requested photo wins over a key pressed in the same frame. Only
    // this path restarts the review; moving by key does not.
    if (obj.requested_photo) {
        obj.review_timestamp = obj.frame_timestamp;
        obj.photo = obj.requested_photo;
        // Found here, so that the keys go on from it without a filmstrip.
        obj.current_row = find_photo(model, n, obj.photo);
        obj.requested_photo = nullptr;
    } else if (!obj.photo && n > 0) {
        // With nothing chosen yet the last photo of the model is shown, without a review.
        obj.photo = row_object<gridphoto_t>(model, n - 1);
        obj.current_row = model.index(n - 1, 0);
    }
}

// The order of preference is the camera selected in the actions, the camera of the current photo,
// then the first connected one in the model. Null when none of these exists.
gridcamera_t* current_camera(const scene_t& obj, const scenesettings_t& settings) {
    if (obj.actions) {
        if (gridcamera_t* camera = obj.actions->selectedCamera()) return camera;
    }
    if (obj.photo && obj.photo->camera) return obj.photo->camera;
    if (!settings.cameraModel) return nullptr;
    appscope_t scope;
    const grid_t* grid = &scope.grid();
    gridcamera_t* found = nullptr;
    const int n = settings.cameraModel->rowCount();
    for (int row = 0; row < n && grid && !found; ++row) {
        gridcamera_t* camera = row_object<gridcamera_t>(*settings.cameraModel, row);
        if (camera && grid_is_camera_connected(*grid, camera)) found = camera;
    }
    return found;
}

// Puts the layout, the loupes and the drag offsets back to their start while the camera records
// themselves, with their names, are kept.
void reset_layout(scene_t& obj) {
    scenelayout_reset(obj.layout);
    for (sceneloupe_t& loupe : obj.loupes) loupe_reset(loupe);
    for (scenecamera_t* camera : obj.cameras) {
        if (!camera) continue;
        camera->focus_time = 0;
        camera->hovered = false;
        for (u32 i = 0; i < SCENE_NUM_PANES; ++i) {
            camera->drag_x[i] = 0.0f;
            camera->drag_y[i] = 0.0f;
        }
    }
}

ImVec4 imvec4(const colour_t& c) { return ImVec4(c.r, c.g, c.b, c.a); }

}  // namespace

void scene_init(scene_t& obj, gpu_t* gpu, Actions* actions) {
    obj.view_index = 0;
    obj.current_pane = 0;
    scenelayout_init(obj.layout);
    obj.frame_timestamp = 0;
    obj.review_timestamp = 0;
    obj.frame_count = 0;
    obj.portrait_count = 0;
    obj.landscape_count = 0;
    obj.in_review = false;
    obj.reset_layout = false;
    obj.scroll_to_photo = false;
    // Set so that the first scene_update counts the photos without being asked.
    obj.recount = true;
    obj.show_style_editor = false;
    obj.show_imgui_demo = false;
    obj.show_bottom = true;
    obj.show_left = true;
    obj.animating = false;
    obj.camera = nullptr;
    obj.photo = nullptr;
    obj.requested_photo = nullptr;
    obj.background = nullptr;
    for (u32 i = 0; i < SCENE_NUM_LOUPES; ++i) {
        sceneloupe_t& loupe = obj.loupes[i];
        string_init(loupe.name);
        string_format(loupe.name, "LOUPE %u", i);
        loupe_reset(loupe);
        rect_init(loupe.uvrect);
    }
    array_init(obj.cameras);
    obj.current_row = QModelIndex();
    corestats_init(obj.corestats);
    gpumetrics_init(obj.gpumetrics);
    obj.font_text = nullptr;
    obj.font_icon = nullptr;
    obj.font_large_text = nullptr;
    obj.font_large_icon = nullptr;
    obj.font_mono = nullptr;
    obj.gpu = gpu;
    obj.actions = actions;
}

// The GPU must still exist here, as the background asset goes back to its tracker. The layout is
// saved before scenelayout_term ends it.
void scene_term(scene_t& obj) {
    for (scenecamera_t* camera : obj.cameras) {
        if (!camera) continue;
        string_term(camera->name);
        memory_release(camera);
    }
    array_term(obj.cameras);
    if (obj.background && obj.gpu) gputracker_delete_asset(gpu_tracker(*obj.gpu), obj.background);
    obj.background = nullptr;
    scenelayout_save(obj.layout, obj.view_index);
    scenelayout_term(obj.layout);
    for (sceneloupe_t& loupe : obj.loupes) string_term(loupe.name);
    corestats_term(obj.corestats);
    gpumetrics_term(obj.gpumetrics);
}

void scene_set_background(scene_t& obj, const filename_t& file) {
    if (!obj.gpu) return;
    gputracker_t& tracker = gpu_tracker(*obj.gpu);
    // The old asset is given back before a new one is made, so the scene holds one background at
    // most. If no new asset can be had, the pointer is null and no file is set.
    if (obj.background) gputracker_delete_asset(tracker, obj.background);
    obj.background = gputracker_new_asset(tracker);
    if (obj.background) gpuphoto_set_file(*obj.background, file);
}

// Only marks the wish: the next scene_update resets before it draws the panes, so that a layout
// does not change in the middle of a frame.
void scene_reset_layout(scene_t& obj) { obj.reset_layout = true; }

void scene_update(scene_t& obj, u32 view_index, const scenesettings_t& settings) {
    scene_take_animating();
    obj.frame_timestamp = i64(datetime_ticks());
    if (settings.photoModel) update_photo(obj, settings);
    obj.camera = current_camera(obj, settings);

    const f32 ratio = settings.window ? f32(settings.window->devicePixelRatio()) : 1.0f;
    // Chosen anew in each frame, so the fonts follow a changed font size or a window moved to a
    // screen with another pixel ratio.
    if (obj.gpu) scene_set_fonts(obj, *obj.gpu, settings.fontSize, ratio);

    zw_ASSERT(obj.frame_timestamp >= obj.review_timestamp);
    const i64 review_seconds = datetime_from_ticks(obj.frame_timestamp - obj.review_timestamp, TIMEUNIT_Seconds);
    // With a reviewTime of 4 the review holds for the elapsed seconds 0 to 3 and ends at 4; a
    // reviewTime of 0 gives no review.
    obj.in_review = review_seconds < i64(settings.reviewTime);

    if (obj.frame_count == 0) {
        // The stored pane types hold from the first frame on: the panel
        // toggles are taken over without a reset.
        obj.view_index = view_index;
        scene_load_imgui_style();
        scenelayout_load(obj.layout, view_index);
        obj.show_bottom = settings.showFilmstripPanel;
        obj.show_left = settings.showToolPanels;
    } else {
        zw_ASSERT(obj.view_index == view_index);
    }
    // Showing or hiding a panel changes the room of the others, so it resets the layout.
    if (settings.showFilmstripPanel != obj.show_bottom || settings.showToolPanels != obj.show_left) {
        obj.show_bottom = settings.showFilmstripPanel;
        obj.show_left = settings.showToolPanels;
        obj.reset_layout = true;
    }
    if (obj.reset_layout) reset_layout(obj);

    ImGui::PushFont(obj.font_text);
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    obj.layout.ssrect = rect_make(0.0f, 0.0f, size.x, size.y);
    zw_ASSERT(rect_is_valid(obj.layout.ssrect));
    // The two colours, the style variable and the font pushed here must match the pops after the
    // panes; a further push needs its own pop.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, imvec4(settings.backgroundColour));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, imvec4(settings.backgroundColour));
    const f32 spacing = f32(settings.photoSpacing);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(spacing, spacing));

    scene_draw_pane(obj, settings, obj.layout, obj.layout.panes[0]);
    if (obj.show_bottom) scene_draw_pane(obj, settings, obj.layout, obj.layout.panes[1]);
    if (obj.show_left) {
        for (u32 i = 2; i < SCENE_NUM_PANES; ++i) scene_draw_pane(obj, settings, obj.layout, obj.layout.panes[i]);
    }

    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
    ImGui::PopFont();
    // The review counts down its seconds and ends; the first frames fit the
    // panes to their contents; a held item follows the mouse.
    obj.animating =
        scene_take_animating() || obj.in_review || obj.frame_count < SCENE_FIRST_FRAMES || ImGui::IsAnyItemActive();
    obj.frame_count += 1;
    // Cleared last, so that the requests hold for the whole frame, drawing included, and act once.
    obj.reset_layout = false;
    obj.scroll_to_photo = false;
    obj.recount = false;
}

}  // namespace zw
