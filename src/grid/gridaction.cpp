// Grid actions: the one way the application changes the grid. Each checks
// its selection, copies it into the grid's working selection, applies what
// is local (names, flags, numbers, barcode records) and hands the rest to the
// command's grid task.
#include "zw/core/log.h"
#include "zw/core/vcard.h"
#include "zw/grid/gridmsg.h"

namespace zw {

namespace {

// The working camera selection, or null when the selection is not set.
const gridcameraselection_t* take(grid_t& grid, const gridcameraselection_t& s) {
    // An unset selection is turned away before the copy, so a rejected action leaves the previous
    // working selection as it was.
    if (!cameraselection_is_set(s)) return nullptr;
    if (&s != &grid.camera_selection) cameraselection_copy(grid.camera_selection, s);
    // The pointer refers to the grid's one camera selection, which the next camera action
    // overwrites. Use it within the current call and don't keep it.
    return &grid.camera_selection;
}

// The working list selection w as a copy of s (unless s is w), or null when
// s is not set; one is the field of the single item.
template <typename Selection, typename Item>
const Selection* take_list(const Selection& s, Selection& w, Item* Selection::*one, bool (*is_set)(const Selection&),
                           void (*clear)(Selection&)) {
    // Tested before w is touched, so a null result means the working list still holds its earlier
    // contents.
    if (!is_set(s)) return nullptr;
    // A caller may pass the grid's own working selection. Without this test, clear(w) would empty
    // s as well, and the loop below would find nothing to copy.
    if (&s != &w) {
        clear(w);
        w.mode = s.mode;
        w.*one = s.*one;
        // The list holds pointers, so the copy names the same items as s and duplicates none of
        // them.
        for (Item* item : s.list) array_append(w.list, item);
        // The items were appended in the order of s.list, so its sorted flag is equally true of
        // the copy.
        w.list.is_sorted = s.list.is_sorted;
    }
    return &w;
}

const gridphotoselection_t* take(grid_t& grid, const gridphotoselection_t& s) {
    // The member pointer lets the compiler deduce Item as gridphoto_t, and the two functions
    // supply the set test and the clearing for this selection type.
    return take_list(s, grid.photo_selection, &gridphotoselection_t::photo, photoselection_is_set,
                     photoselection_clear);
}

const gridnodeselection_t* take(grid_t& grid, const gridnodeselection_t& s) {
    return take_list(s, grid.node_selection, &gridnodeselection_t::node, nodeselection_is_set, nodeselection_clear);
}

// A name in info.name wins over the computed one. The result is a reference into the photo, so it
// follows later changes to those strings and must not outlive them.
const string_t& shown_name(const gridphoto_t* photo) {
    return string_not_empty(photo->info.name) ? photo->info.name : photo->info.computed_name;
}

// Goes through ticks so that callers may use any unit the datetime functions accept: a value of 2
// in seconds becomes 2000.
s64 to_ms(s64 value, u32 unit) { return datetime_from_ticks(datetime_to_ticks(value, unit), TIMEUNIT_Milliseconds); }

}  // namespace

// Options and numbers

void grid_set_sequence_num(grid_t& grid, u32 n) { grid_task_set_sequence_num(grid, n); }
void grid_set_batch_num(grid_t& grid, u32 n) { grid_task_set_batch_num(grid, n); }
void grid_sync_batch_num(grid_t& grid) { grid_task_sync_batch_num(grid); }

// Kept in milliseconds on the grid rather than sent at once. grid_shoot passes the stored value
// with each shot, so it holds until it is set again.
void grid_set_bulb_timer(grid_t& grid, s64 value, u32 unit) { grid.bulb_timer = to_ms(value, unit); }

// Names

void grid_rename_camera(grid_t& grid, gridcamera_t* camera, const string_t& name) {
    if (camera) grid_task_rename_camera(grid, camera, name);
}

void grid_rename_node(grid_t& grid, gridnode_t* node, const string_t& name) {
    if (node) grid_task_rename_node(grid, node, name);
}

void grid_rename_photo(grid_t& grid, gridphoto_t* photo, const string_t& name) {
    // Compares with the name on show, not just info.name. With info.name empty and a computed name
    // of "A_001", a rename to "A_001" ends here and leaves info.name empty.
    if (!photo || string_eq(shown_name(photo), name)) return;
    string_scope_t shown;
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "renaming photo to: %s", log_clip(shown, name));
    grid_task_rename_photo(grid, photo, name);
}

// Gathers the values the filename expression can draw on, has photo_compute_name build the name,
// and passes it to the rename task if it is new. Anything feeding the name, such as barcode or
// numbers, must be stored on the photo or in the options before this call.
void grid_recompute_photo_name(grid_t& grid, gridphoto_t* photo) {
    if (!photo) return;
    const cameraoptions_t& o = grid.options.camera;
    // A photo with no node takes the local node's name. The local node may be null too, in which
    // case the name part stays empty.
    gridnode_t* node = photo->node ? photo->node : grid.local_node;
    const string_t& node_name = node ? node->name : string_empty();
    // The photo's own barcode comes first. When it is empty, including after a scan that found
    // none, the barcode from the camera options is used.
    const string_t& barcode = string_not_empty(photo->info.barcode_info) ? photo->info.barcode_info : o.barcode;
    string_scope_t camera_name, serial, group, name;
    // Without a camera the name, group and serial stay empty, and the photo still gets a computed
    // name.
    if (photo->camera) {
        const camerametadata_t& m = camerametadatarecord_get(photo->camera->camera.metadata);
        string_copy(camera_name, m.name);
        string_copy(group, m.group);
        string_copy(serial, photo->camera->camera.serial);
    }
    // The card is an argument of photo_compute_name, so it must stay alive until that call
    // returns; vcard_term comes after it for that reason.
    vcard_t card;
    vcard_init(card);
    vcard_parse(card, barcode);
    photo_compute_name(name, o.filename_expression, node_name, o.session_name, o.unique_tag, barcode, camera_name,
                       serial, group, photo->info.original_name, filename_extension(photo->info.file), o.session_num,
                       photo->info.sequence_num, photo->info.batch_num, card);
    vcard_term(card);
    // Matching either name stops the rename. If info.name is "Best" and computed_name is "A_1", a
    // result of "A_1" leaves "Best" in place, while a result of "A_2" goes on to the task.
    if (string_eq(name, photo->info.computed_name) || string_eq(name, shown_name(photo))) return;
    string_scope_t shown;
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "renaming photo to: %s", log_clip(shown, name));
    grid_task_rename_photo(grid, photo, name);
}

void grid_recompute_photo_names(grid_t& grid, const gridphotoselection_t& s) {
    const gridphotoselection_t* w = take(grid, s);
    if (!w) return;
    array_t<gridphoto_t*> photos;
    array_init(photos);
    // The photos are gathered in a local list first, so the loop doesn't depend on the shared
    // working selection staying unchanged while renames run.
    grid_photo_list(grid, *w, photos);
    for (gridphoto_t* photo : photos) grid_recompute_photo_name(grid, photo);
    array_term(photos);
}

void grid_set_camera_group(grid_t& grid, const gridcameraselection_t& s, const string_t& group) {
    if (const gridcameraselection_t* w = take(grid, s)) grid_task_set_camera_group(grid, *w, group);
}

void grid_set_camera_orientation(grid_t& grid, const gridcameraselection_t& s, u32 orientation) {
    if (const gridcameraselection_t* w = take(grid, s)) grid_task_set_camera_orientation(grid, *w, orientation);
}

void grid_set_camera_trigger_index(grid_t& grid, const gridcameraselection_t& s, s32 index) {
    if (const gridcameraselection_t* w = take(grid, s)) grid_task_set_camera_trigger_index(grid, *w, index);
}

// Barcodes

void grid_set_photo_barcode(grid_t& grid, gridphoto_t* photo, bool has_barcode, const string_t& text,
                            const string_t& format, const rect_t& location, bool reset_sequence, bool reset_batch) {
    if (!photo) return;
    photo_t& p = photo->info;
    if (has_barcode) {
        // A repeat of the same text changes nothing, so the numbers are not reset again. If "A1"
        // is read twice with reset_sequence, the first call sets sequence_num to 1 and the second
        // returns here. A photo not yet marked scanned goes through even when the text matches.
        if (p.is_scanned && string_eq(p.barcode_info, text)) return;
        string_copy(p.barcode_info, text);
        string_copy(p.barcode_format, format);
        p.barcode_location = location;
        p.is_scanned = true;
        // The resets come before the name is recomputed, because the filename expression receives
        // both numbers.
        if (reset_sequence) p.sequence_num = 1;
        if (reset_batch) p.batch_num = 1;
    } else {
        // A photo already marked as scanned without a barcode needs no second update.
        if (p.is_scanned && string_is_empty(p.barcode_info)) return;
        string_clear(p.barcode_info);
        string_clear(p.barcode_format);
        p.barcode_location = rect_t{};
        // Set here too: is_scanned with an empty barcode_info records that the photo was examined
        // and nothing was found, as distinct from not yet examined.
        p.is_scanned = true;
    }
    // Runs after the barcode fields and numbers are stored, since it reads them from the photo.
    grid_recompute_photo_name(grid, photo);
    grid_photo_updated(grid, photo, true);
}

void grid_create_barcode(grid_t& grid, gridcamera_t* camera, const string_t& text, const string_t& format,
                         const rect_t& location) {
    if (string_is_empty(text)) return;
    string_scope_t key;
    if (!string_generate_uuid(key)) return;
    // The key is a fresh UUID and not the text, so creating the same text twice gives two separate
    // records.
    gridbarcode_t* barcode = grid_find_barcode(grid, key, true);
    if (!barcode) return;
    string_scope_t shown;
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "created barcode record: %s", log_clip(shown, text));
    string_copy(barcode->text, text);
    string_copy(barcode->info, format);
    barcode->location = location;
    barcode->camera = camera;
    // The camera may be null; the source then tells a barcode entered without a camera from one
    // seen by a camera.
    string_copy_cstr(barcode->source, camera ? "live view" : "app");
    // Announced last, once text, format, location, camera and source are all filled in.
    grid_barcode_updated(grid, barcode);
}

void grid_hide_barcodes(grid_t& grid, const gridbarcodeselection_t& s, bool hidden) {
    if (!barcodeselection_is_set(s)) return;
    array_t<gridbarcode_t*> barcodes;
    array_init(barcodes);
    // The caller's selection is expanded directly; barcodes have no working selection here.
    grid_barcode_list(grid, s, barcodes);
    for (gridbarcode_t* barcode : barcodes) {
        // Records already in the wanted state are skipped, so no needless update is sent for them.
        if (barcode->hidden == hidden) continue;
        barcode->hidden = hidden;
        grid_barcode_updated(grid, barcode);
    }
    array_term(barcodes);
}

// Cameras

void grid_detect_cameras(grid_t& grid) { grid_task_detect_cameras(grid); }

// Generates an action that runs its task on the working selection and does nothing when the
// selection is not set.
#define ZW_CAMERA_ACTION(action, task)                                      \
    void action(grid_t& grid, const gridcameraselection_t& s) {             \
        if (const gridcameraselection_t* w = take(grid, s)) task(grid, *w); \
    }
ZW_CAMERA_ACTION(grid_connect_cameras, grid_task_connect)
ZW_CAMERA_ACTION(grid_disconnect_cameras, grid_task_disconnect)
ZW_CAMERA_ACTION(grid_power_zoom_stop, grid_task_power_zoom_stop)
ZW_CAMERA_ACTION(grid_autofocus, grid_task_autofocus)
ZW_CAMERA_ACTION(grid_format_cameras, grid_task_format)
ZW_CAMERA_ACTION(grid_check_clocks, grid_task_check_clocks)
ZW_CAMERA_ACTION(grid_engage_trigger, grid_task_engage_trigger)
#undef ZW_CAMERA_ACTION

#define ZW_CAMERA_ACTION_1(action, task, type)                                     \
    void action(grid_t& grid, const gridcameraselection_t& s, type value) {        \
        if (const gridcameraselection_t* w = take(grid, s)) task(grid, *w, value); \
    }
ZW_CAMERA_ACTION_1(grid_set_shutter_button, grid_task_set_shutter_button, u32)
ZW_CAMERA_ACTION_1(grid_power_zoom_position, grid_task_power_zoom_position, s32)
ZW_CAMERA_ACTION_1(grid_power_zoom_direction, grid_task_power_zoom_direction, u32)
ZW_CAMERA_ACTION_1(grid_liveview_focus, grid_task_liveview_focus, u32)
ZW_CAMERA_ACTION_1(grid_enable_liveview, grid_task_enable_liveview, bool)
ZW_CAMERA_ACTION_1(grid_enable_liveview_zoom, grid_task_enable_liveview_zoom, bool)
ZW_CAMERA_ACTION_1(grid_enable_liveview_dof, grid_task_enable_liveview_dof, bool)
ZW_CAMERA_ACTION_1(grid_enable_video, grid_task_enable_video, bool)
ZW_CAMERA_ACTION_1(grid_engage_latch, grid_task_engage_latch, s32)
#undef ZW_CAMERA_ACTION_1

void grid_shoot(grid_t& grid, const gridcameraselection_t& s) {
    const gridcameraselection_t* w = take(grid, s);
    if (!w) return;
    // Single mode reads w->camera without a null test of its own, relying on
    // cameraselection_is_set having checked it inside take.
    if (w->mode == CAMERASELECTION_Single)
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "SHOOT: %s",
                  string_cstr(camerametadatarecord_get(w->camera->camera.metadata).name));
    else
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "SHOOT: multiple cameras");
    // Uses the milliseconds last stored by grid_set_bulb_timer.
    grid_task_shoot(grid, *w, grid.bulb_timer, zw_STR("ui"));
}

void grid_identify_cameras(grid_t& grid, const gridcameraselection_t& s) {
    const gridcameraselection_t* w = take(grid, s);
    if (!w) return;
    if (w->mode == CAMERASELECTION_Single)
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "identifying camera: %s",
                  string_cstr(camerametadatarecord_get(w->camera->camera.metadata).name));
    grid_task_identify(grid, *w);
}

void grid_liveview_position(grid_t& grid, const gridcameraselection_t& s, s32 x, s32 y) {
    if (const gridcameraselection_t* w = take(grid, s)) grid_task_liveview_position(grid, *w, x, y);
}

void grid_set_liveview_fps(grid_t& grid, const gridcameraselection_t& s, s32 fps, s32 video_fps) {
    if (const gridcameraselection_t* w = take(grid, s)) grid_task_liveview_fps(grid, *w, fps, video_fps);
}

void grid_set_property(grid_t& grid, const gridcameraselection_t& s, u32 type, const string_t& value) {
    if (const gridcameraselection_t* w = take(grid, s)) grid_task_set_property(grid, *w, type, value);
}

void grid_increment_property(grid_t& grid, const gridcameraselection_t& s, u32 type, s32 step) {
    if (const gridcameraselection_t* w = take(grid, s)) grid_task_increment_property(grid, *w, type, step);
}

void grid_sync_clocks(grid_t& grid, const gridcameraselection_t& s, s64 offset, u32 unit) {
    // The offset is signed and reaches the task in milliseconds, whatever unit the caller chose.
    if (const gridcameraselection_t* w = take(grid, s)) grid_task_sync_clocks(grid, *w, to_ms(offset, unit));
}

// Engaging a latch or trigger takes a camera selection; releasing or cancelling takes none, and a
// latch is named by its index alone.
void grid_release_latch(grid_t& grid, s32 latch_index) { grid_task_release_latch(grid, latch_index); }
void grid_cancel_latch(grid_t& grid, s32 latch_index) { grid_task_cancel_latch(grid, latch_index); }
void grid_release_trigger(grid_t& grid, s32 interval) { grid_task_release_trigger(grid, interval); }
void grid_cancel_trigger(grid_t& grid) { grid_task_cancel_trigger(grid); }

// Photos

void grid_download_photos(grid_t& grid, const gridphotoselection_t& s) {
    if (const gridphotoselection_t* w = take(grid, s)) grid_task_download(grid, *w);
}

void grid_reshoot_photos(grid_t& grid, const gridphotoselection_t& s) {
    if (const gridphotoselection_t* w = take(grid, s)) grid_task_reshoot(grid, *w);
}

void grid_delete_photos(grid_t& grid, const gridphotoselection_t& s) {
    if (const gridphotoselection_t* w = take(grid, s)) grid_task_delete(grid, *w);
}

void grid_transfer_photos(grid_t& grid, const gridphotoselection_t& s) {
    if (const gridphotoselection_t* w = take(grid, s)) grid_task_transfer_photos(grid, *w);
}

void grid_backup_photos(grid_t& grid, const gridphotoselection_t& s) {
    // The task skips photos that are pending, in progress, complete or not on the local disk. A
    // failed photo can be queued again this way.
    if (const gridphotoselection_t* w = take(grid, s)) grid_task_backup_photos(grid, *w);
}

// Takes no selection because it covers the whole queue and also asks the other nodes to cancel.
// Pending photos return to None; one in progress keeps its status.
void grid_cancel_backups(grid_t& grid) { grid_task_cancel_backup(grid); }

void grid_hide_photos(grid_t& grid, const gridphotoselection_t& s, bool hidden) {
    const gridphotoselection_t* w = take(grid, s);
    if (!w) return;
    array_t<gridphoto_t*> photos;
    array_init(photos);
    grid_photo_list(grid, *w, photos);
    for (gridphoto_t* photo : photos) {
        // Photos already in the wanted state are left alone and not announced.
        if (photo->info.is_hidden == hidden) continue;
        photo->info.is_hidden = hidden;
        grid_photo_updated(grid, photo, true);
    }
    array_term(photos);
}

void grid_rollback_photo(grid_t& grid, const gridphotoselection_t& s) {
    // Rollback needs exactly one photo to supply the numbers, so other modes are refused. Testing
    // s.photo here matters because w and its photo are used below without further checks.
    if (s.mode != PHOTOSELECTION_Single || !s.photo) return;
    const gridphotoselection_t* w = take(grid, s);
    gridphoto_t* photo = w->photo;
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "ROLLBACK: %s", string_cstr(photo->info.name));
    // Logged before the task runs, while the grid still holds the numbers being left. With the
    // grid at 12 and the photo at 7, the line reads from 12 to: 7.
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "photo sequence number reset from %u to: %u", grid.sequence_num,
              photo->info.sequence_num);
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "photo batch number reset from %u to: %u", grid.batch_num,
              photo->info.batch_num);
    grid_task_rollback(grid, *w);
}

// Nodes

void grid_remove_nodes(grid_t& grid, const gridnodeselection_t& s) {
    if (const gridnodeselection_t* w = take(grid, s)) grid_task_remove_nodes(grid, *w);
}

void grid_transfer_logs(grid_t& grid, const gridnodeselection_t& s) {
    if (const gridnodeselection_t* w = take(grid, s)) grid_task_transfer_logs(grid, *w);
}

void grid_set_network_mode(grid_t& grid, const gridnodeselection_t& s, gridnetworkmode_t mode) {
    // The mode is checked before take, so an invalid one leaves the working node selection
    // untouched.
    if (!gridnetworkmode_is_valid(mode)) return;
    if (const gridnodeselection_t* w = take(grid, s)) grid_task_set_network_mode(grid, *w, mode);
}

void grid_clean_nodes(grid_t& grid, const gridnodeselection_t& s) {
    if (const gridnodeselection_t* w = take(grid, s)) grid_task_clean_nodes(grid, *w);
}

}  // namespace zw
