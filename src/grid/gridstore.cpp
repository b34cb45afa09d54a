// Grid photos: the update from photo keys (events, synchronisation and
// restored files), their files, and the photo store: one JSON object file per
// photo, written after every update and read back on the user's request a
// few per tick.
#include "zw/core/log.h"
#include "zw/core/msgjson.h"
#include "zw/grid/gridmsg.h"

namespace zw {

namespace {

// Merges photo records from messages and from store files into the grid's photos, and writes each
// photo back as a JSON object file. Live updates and restored files share photo_update, which
// links the camera, then the owning node, and only then reads the photo's details, because each
// step relies on the one before. A restore has two stages: grid_restore_photos lists the files,
// and repeated calls of grid_restore_photos_step work through that list with grid.restore_cursor
// until it is empty. Deleting marks the photo first, and gridphoto_persist skips photos so marked.
bool is_local(const gridnode_t* node) { return node && node->is_local; }

// The transfer queue takes photos stored on another node only, once each.
void queue_transfer(grid_t& grid, gridphoto_t* photo) { grid_queue_transfer(grid, photo); }

// In JPEG mode the answer depends on the format in the photo's details, so ask only after they
// have been read. Any mode other than All and JPEG transfers nothing.
bool wants_transfer(const grid_t& grid, const gridphoto_t* photo) {
    switch (grid.options.network_transfer_mode) {
    case NETWORKTRANSFERMODE_All: return true;
    case NETWORKTRANSFERMODE_JPEG: return photo->info.format == CODECTYPE_JPEG;
    default: return false;
    }
}

void photo_update(grid_t& grid, gridphoto_t* photo, gridnode_t* serving, const msgdata_t* data, bool restoring) {
    if (!photo || !data) return;
    // From another computer no path and no claim on this computer is taken.
    bool from_network = serving && serving->is_network;
    // A photo this computer holds is described by this computer alone: its
    // hash, names, location and camera come from its own save, renames
    // through their own request, the backup status from the backup service.
    if (from_network && is_local(photo->node)) {
        log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "ignoring update of local photo from node %s: %s",
                  string_cstr(serving->key), string_cstr(photo->info.key));
        return;
    }
    // A new link also counts as a change, but a change of details alone is not a link: linked
    // drives the photo_linked listeners and the relink, changed the general update.
    bool linked = false, changed = false;

    string_scope_t key;
    if (msgdata_get_str(data, nullptr, CAMERAKEY_CameraKey, key)) {
        // Cameras are not created here. With an unknown key the photo keeps the camera it had.
        gridcamera_t* camera = grid_find_camera(grid, key, false);
        if (camera && camera != photo->camera) {
            gridcamera_add_photo(grid, camera, photo);
            linked = true;
            changed = true;
        }
    }

    // The owner comes from the first source that applies: the node key in the record, this
    // computer if it served the record, else the node of the photo's camera. A node key that names
    // an unknown node yields no owner and does not fall through to the other two.
    gridnode_t* owner = nullptr;
    if (msgdata_get_str(data, nullptr, GRIDKEY_NodeKey, key)) {
        owner = grid_find_node(grid, key, false);
        if (owner && owner->is_local && from_network) owner = nullptr;
    } else if (is_local(serving)) {
        owner = serving;
    } else if (photo->camera) {
        owner = photo->camera->node;
    }
    // Repeated because the owner may also have come from the camera: a record sent by another
    // computer cannot assign the photo to this one through a camera held here.
    if (owner && owner->is_local && from_network) owner = nullptr;
    if (owner && gridnode_add_photo(*owner, photo)) {
        linked = true;
        changed = true;
    }
    // Its holder announces it: a refusal as missing is over.
    if (from_network && photo->node == serving) photo->transfer.missing_at_holder = false;

    // Evaluated after the owner is linked, so a photo that has just become this computer's own
    // already takes its local names from this record.
    bool accept_local_names = !from_network && is_local(photo->node);
    if (photo_read_msg(photo->info, data, accept_local_names)) {
        changed = true;
        if (photo->info.location == PHOTOLOCATION_LocalDisk) {
            if (is_local(photo->node) && !photo->is_saved) {
                if (restoring) {
                    // A record read back from the store is not a new save:
                    // it counts as saved when its file is still there.
                    photo->is_saved = filename_not_empty(photo->info.file) && filesys_exists(photo->info.file);
                } else {
                    // Set before the notice goes out; together with the test above it announces a
                    // save once, however many updates follow.
                    photo->is_saved = true;
                    grid_photo_saved(grid, photo);
                }
            }
            if (wants_transfer(grid, photo)) queue_transfer(grid, photo);
        }
    }

    // Listeners are called only now, so they see the photo with its camera, owner and details
    // already in place.
    if (linked)
        for (gridclient_t* client : grid.clients)
            if (client->photo_linked) client->photo_linked(client->userctx, photo);
    if (changed) grid_photo_updated(grid, photo, true);
    // Asks for a relink when a photo still in the camera gained a link through a node that is not
    // local, its camera is ready and the photo belongs here. Restored photos get theirs in
    // restore_one.
    if (linked && serving && !serving->is_local && photo->camera && photo->camera->node &&
        photo->camera->camera.status == CAMERASTATUS_Ready && photo->info.location == PHOTOLOCATION_Camera &&
        is_local(photo->node))
        grid_task_relink_photo(grid, photo);
}

// The object file of a photo: "<key>.json" in the store folder, only for a
// key that is already one safe file-name component.
bool object_file_for(grid_t& grid, gridphoto_t* photo) {
    if (filename_not_empty(photo->object_file)) return true;
    // A refusal is remembered, so the warning appears once per photo and not at every update.
    if (photo->store_refused) return false;
    const string_t& key = photo->info.key;
    bool ok = filename_is_safe_component(key) && directory_not_empty(grid.photo_store);
    if (ok) {
        filename_format_in_directory(photo->object_file, grid.photo_store, "%s.json", string_cstr(key));
        // The finished path is checked again: its folder must be the store itself. A path that
        // fails is cleared, as the first test of this function would otherwise accept it next
        // time. A key "a1" gives "a1.json" directly in the store.
        ok = directory_eq(filename_directory(photo->object_file), grid.photo_store);
        if (!ok) filename_clear(photo->object_file);
    }
    if (!ok) {
        photo->store_refused = true;
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "photo key cannot name a file: %s", string_cstr(key));
    }
    return ok;
}

}  // namespace

// Passes restoring as false, so the first record that places a local photo on disk counts as a new
// save and runs grid_photo_saved.
void gridphoto_update(grid_t& grid, gridphoto_t* photo, gridnode_t* serving, const msgdata_t* data) {
    photo_update(grid, photo, serving, data, false);
}

bool gridphoto_is_local(const gridphoto_t* photo) { return photo && is_local(photo->node); }

void gridphoto_persist(grid_t& grid, gridphoto_t* photo) {
    // Writing a deleted photo would bring back the object file that gridphoto_delete_files
    // removed.
    if (!photo || photo->info.location == PHOTOLOCATION_Deleted) return;
    if (!object_file_for(grid, photo)) return;
    msgbuilder_t& b = grid.msgbuilder;
    jsonwriter_t& w = grid.jsonwriter;
    // The message and its text come out of the grid's shared builder and writer, so both stay
    // locked until the file is written. Failures below fall through to the unlocks instead of
    // returning early.
    msgbuilder_lock(b);
    jsonwriter_lock(w);
    msg_t* msg = nullptr;
    bool built = msgbuilder_begin(b, GRIDMSG_PhotoUpdated, MSGDATATYPE_Object) && photo_write_msg(photo->info, b);
    // The owner is not part of photo->info, so its key is added separately; photo_update reads it
    // back on restore. Without one, a restored photo falls to the local node.
    if (built && photo->node) {
        const string_t& node_key = gridnode_key(*photo->node);
        if (string_not_empty(node_key)) built = msgbuilder_add_str(b, GRIDKEY_NodeKey, node_key);
    }
    built = built && msgbuilder_end(b, &msg) && msg;
    if (built) {
        msg->msg_type = MSGTYPE_Event;
        const string_t& text = jsonwriter_write_msg(w, msg, true);
        if (string_not_empty(text)) {
            // Safe save: the file holds the old or the new record, never a torn one.
            if (filesys_save_text_filename(photo->object_file, text, FILEFLAG_SafeSave | FILEFLAG_CreateDir))
                log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "photo persisted: %s",
                          filename_cstr(photo->object_file));
            else
                log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to persist photo object");
        }
    }
    jsonwriter_unlock(w);
    msgbuilder_unlock(b);
}

void gridphoto_delete_files(gridphoto_t* photo) {
    if (!photo) return;
    // The marks are set whether or not a file can be deleted, and before the attempt.
    photo->is_saved = false;
    photo->info.location = PHOTOLOCATION_Deleted;
    if (filename_not_empty(photo->info.file) && filesys_exists(photo->info.file) &&
        filesys_delete_filename(photo->info.file))
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "file deleted: %s", filename_cstr(photo->info.file));
    if (filename_not_empty(photo->object_file) && filesys_exists(photo->object_file) &&
        filesys_delete_filename(photo->object_file))
        log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "file deleted: %s", filename_cstr(photo->object_file));
}

// Only schedules the work. Calling it again starts over from a fresh listing, which does no harm
// to photos already restored, as restore_one skips them.
void grid_restore_photos(grid_t& grid) {
    grid.restore_cursor = 0;
    stringarray_clear(grid.restore_list);
    if (directory_not_empty(grid.photo_store)) filesys_list_files_directory(grid.photo_store, true, grid.restore_list);
    u64 n = stringarray_size(grid.restore_list);
    if (n > 0) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "scheduling restore of %zu photos", size_t(n));
    } else {
        // An empty store folder is removed; gridphoto_persist creates it again with its first
        // save.
        if (directory_not_empty(grid.photo_store)) filesys_delete_directory(grid.photo_store);
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "no photo objects to restore");
    }
}

namespace {

// Handles one file on its own: an unreadable or malformed one is logged and left, and the restore
// goes on with the next.
void restore_one(grid_t& grid, msgbuilder_t& b, const string_t& path) {
    string_scope_t text;
    u64 timestamp = 0;
    if (!filesys_load_text(path, text, timestamp)) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "unable to load photo object: %s", string_cstr(path));
        return;
    }
    jsondoc_t doc;
    json_init(doc);
    if (!json_parse(doc, text)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "unable to read photo object: %s", string_cstr(path));
        json_term(doc);
        return;
    }
    // The message is built in b from doc, so the lock and doc are both held until the record has
    // been applied.
    msgbuilder_lock(b);
    msg_t* msg = msg_from_json(b, doc);
    const msgdata_t* data = msg ? msg_data(msg) : nullptr;
    string_scope_t key;
    if (data && msgdata_get_str(data, nullptr, CAMERAKEY_PhotoKey, key)) {
        // A photo the grid already knows keeps its present record; the stored one is not applied
        // over it.
        if (grid_find_photo(grid, key, false)) {
            log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "photo already restored: %s", string_cstr(key));
        } else if (gridphoto_t* photo = grid_find_photo(grid, key, true)) {
            log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "restoring photo: %s", string_cstr(key));
            // The local node stands as the server, so the record is not treated as coming from the
            // network, and restoring keeps an old save from being announced as new.
            photo_update(grid, photo, grid.local_node, data, true);
            if (photo->info.location == PHOTOLOCATION_Camera && photo->camera && is_local(photo->node))
                grid_task_relink_photo(grid, photo);
        }
    }
    msgbuilder_unlock(b);
    json_term(doc);
}

}  // namespace

void grid_restore_photos_step(grid_t& grid) {
    u64 n = stringarray_size(grid.restore_list);
    if (n == 0) return;
    stopwatch_t budget;
    stopwatch_init(budget);
    // The budget is tested after each photo, so every call restores at least one. With files
    // taking 8 ms each, a call stops after the third, at 24 ms, and 50 files take 17 calls.
    stopwatch_start(budget, 20, TIMEUNIT_Milliseconds);
    // A builder of its own is needed because restore_one keeps it locked during the update, while
    // gridphoto_persist locks grid.msgbuilder.
    msgbuilder_t b;
    msgbuilder_init(b);
    do {
        string_scope_t path;
        string_copy(path, stringarray_get(grid.restore_list, grid.restore_cursor));
        // Advanced before the file is tried, so one that fails is not tried again.
        grid.restore_cursor += 1;
        restore_one(grid, b, path);
    } while (grid.restore_cursor < n && stopwatch_is_running(budget));
    msgbuilder_term(b);
    stopwatch_term(budget);
    // Emptying the list makes further calls return at once. Completion means every file was tried,
    // including those that failed.
    if (grid.restore_cursor >= n) {
        grid.restore_cursor = 0;
        stringarray_clear(grid.restore_list);
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "photo restore completed");
    }
}

}  // namespace zw
