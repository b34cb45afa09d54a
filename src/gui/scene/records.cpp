// The scene's shared records: the display settings' defaults, the per-camera
// records, the photo hand-over between frames and the font choice.
#include <new>

#include "zw/gui/scene/scene.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"
#include "zw/grid/grid.h"

namespace zw {

// Sets up and clears the display settings, keeps one record per camera, hands a requested photo to
// the next frame and picks the fonts. The camera records sit in obj.cameras at the camera's index
// and are made on first use by scene_camera, so entries can be null and readers of the array must
// check them. scene_view_photo and scene_adjust leave requests in scene_t, which scene_update acts
// on and clears in its next run.
void scenesettings_init(scenesettings_t& obj) {
    obj.flip = false;
    obj.showGrid = false;
    obj.showHistogram = true;
    obj.showHighlights = false;
    obj.showBackground = false;
    obj.showQuickLoupe = true;
    obj.showLiveviewQuickLoupe = true;
    obj.showLiveviewIndicator = true;
    obj.showFilmstripPanel = true;
    obj.showToolPanels = true;
    obj.applyPhotoRotation = true;
    obj.applyCameraRotation = false;
    obj.mouseWheelFocus = true;
    obj.pulse = 0.0f;
    obj.opacity = 1.0f;
    obj.brightness = 1.0f;
    obj.reviewTime = 4;
    obj.fontSize = 16;
    obj.gridRows = 10;
    obj.gridColumns = 10;
    obj.photoSpacing = 8;
    obj.quickLoupeSize = 20;
    obj.reserved = 0;
    colour_init(obj.backgroundColour);
    colour_init(obj.gridColour);
    filename_init(obj.backgroundFile);
    obj.window = nullptr;
    obj.cameraMenu = nullptr;
    obj.photoMenu = nullptr;
    obj.cameraModel = nullptr;
    obj.photoModel = nullptr;
}

// Ends only the members that were initialised through their own init calls; the window, menu and
// model pointers are not released here.
void scenesettings_term(scenesettings_t& obj) {
    colour_term(obj.backgroundColour);
    colour_term(obj.gridColour);
    filename_term(obj.backgroundFile);
}

scenecamera_t* scene_camera(scene_t& obj, gridcamera_t* camera) {
    if (camera == nullptr) return nullptr;
    const u64 slot = camera->index;
    // Fills the gap with null entries: with one entry present, a camera of index 3 adds three.
    // After a failed append the entries added so far stay, and a later call goes on from there.
    while (array_size(obj.cameras) <= slot) {
        // array_append logs "ARRAY OPERATION FAILED" itself.
        if (!array_append(obj.cameras, static_cast<scenecamera_t*>(nullptr))) return nullptr;
    }
    // A reference into the array, so that assigning entry below stores the new record; scene_term
    // releases it.
    scenecamera_t*& entry = array_lock(obj.cameras, slot);
    if (entry == nullptr) {
        auto* record = memory_alloc_t<scenecamera_t>(memorytag("slv"));
        if (record == nullptr) return nullptr;
        string_init(record->name);
        string_format(record->name, "CAMERA %zu", size_t(slot));
        record->camera = camera;
        entry = record;
    }
    return entry;
}

void scene_view_photo(scene_t& obj, gridphoto_t* photo) {
    obj.scroll_to_photo = true;
    // A null photo replaces a request that is still pending.
    obj.requested_photo = photo;
    if (photo == nullptr || photo->camera == nullptr) return;
    // Only an existing record has a chosen photo to forget.
    const u64 slot = photo->camera->index;
    if (slot < array_size(obj.cameras)) {
        scenecamera_t* entry = array_lock(obj.cameras, slot);
        if (entry != nullptr) entry->photo = nullptr;
    }
}

void scene_adjust(scene_t& obj) {
    obj.scroll_to_photo = true;
    obj.recount = true;
}

void scene_set_fonts(scene_t& obj, const gpu_t& gpu, u32 fontSize, f32 pixel_ratio) {
    // Base size 16 or 12, doubled on high-density screens; the large faces
    // are one and a half times the base.
    const bool normal = fontSize == 16;
    // A ratio of 1.25 still takes the plain faces, 1.5 the doubled ones: size 16 at ratio 2 gives
    // text of 32 and large text of 48. Font sizes other than 16 are treated as 12.
    const bool dense = pixel_ratio >= 1.5f;
    gpufonttype text, icon, large_text, large_icon;
    if (!dense) {
        text = normal ? GPUFONTTYPE_Regular16 : GPUFONTTYPE_Regular12;
        icon = normal ? GPUFONTTYPE_Icon16 : GPUFONTTYPE_Icon12;
        large_text = normal ? GPUFONTTYPE_Regular24 : GPUFONTTYPE_Regular18;
        large_icon = normal ? GPUFONTTYPE_Icon24 : GPUFONTTYPE_Icon18;
    } else {
        text = normal ? GPUFONTTYPE_Regular32 : GPUFONTTYPE_Regular24;
        icon = normal ? GPUFONTTYPE_Icon32 : GPUFONTTYPE_Icon24;
        large_text = normal ? GPUFONTTYPE_Regular48 : GPUFONTTYPE_Regular36;
        large_icon = normal ? GPUFONTTYPE_Icon48 : GPUFONTTYPE_Icon36;
    }
    obj.font_text = gpu_font(gpu, text);
    obj.font_icon = gpu_font(gpu, icon);
    obj.font_large_text = gpu_font(gpu, large_text);
    obj.font_large_icon = gpu_font(gpu, large_icon);
    obj.font_mono = gpu_font(gpu, GPUFONTTYPE_Mono);
}

}  // namespace zw
