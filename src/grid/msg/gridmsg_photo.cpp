// Photo requests: the writers (the photo selection, then the fields of the
// request, finished as a Request) and the handlers, which read the selection
// without creating photos and run the same grid task a user of this node
// would. The Backup reply handler applies the backup service's outcome.
#include "zw/grid/gridmsg.h"

namespace zw {

namespace {

bool write_selection_only(grid_t& grid, msgbuilder_t& b, msg_t** out, u16 id, const gridphotoselection_t& s) {
    return grid_msg_begin(grid, b, id) && photoselection_write_msg(grid, b, s) &&
           grid_msg_end(grid, b, MSGTYPE_Request, out);
}

bool write_single(grid_t&, msgbuilder_t& b, gridphoto_t* photo) {
    return msgbuilder_add_str(b, CAMERAKEY_PhotoSelection, photoselection_to_str(PHOTOSELECTION_Single)) &&
           msgbuilder_add_str(b, CAMERAKEY_PhotoKey, photo->info.key);
}

}  // namespace

bool gridmsg_download_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridphotoselection_t& s) {
    return write_selection_only(grid, b, out, GRIDMSG_Download, s);
}

bool gridmsg_reshoot_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridphotoselection_t& s) {
    return write_selection_only(grid, b, out, GRIDMSG_Reshoot, s);
}

bool gridmsg_delete_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridphotoselection_t& s) {
    return write_selection_only(grid, b, out, GRIDMSG_Delete, s);
}

bool gridmsg_renamephoto_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridphoto_t* photo, const string_t& name) {
    if (!photo) return false;
    if (!grid_msg_begin(grid, b, GRIDMSG_RenamePhoto) || !write_single(grid, b, photo) ||
        !msgbuilder_add_str(b, CAMERAKEY_PhotoComputedName, name))
        return false;
    // The saved file under its new name: the camera server's record of a
    // photo of this computer follows it, so that a reshoot replaces it.
    if (photo->is_saved && filename_not_empty(photo->info.file) &&
        !(msgbuilder_add_str(b, CAMERAKEY_PhotoName, photo->info.name) &&
          msgbuilder_add_str(b, CAMERAKEY_PhotoFilename, filename_path(photo->info.file))))
        return false;
    return grid_msg_end(grid, b, MSGTYPE_Request, out);
}

bool gridmsg_relinkphoto_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridphoto_t* photo) {
    if (!photo || !photo->camera) return false;
    const photo_t& p = photo->info;
    return grid_msg_begin(grid, b, GRIDMSG_RelinkPhoto) && write_single(grid, b, photo) &&
           msgbuilder_add_str(b, CAMERAKEY_CameraKey, photo->camera->camera.key) &&
           msgbuilder_add_str(b, CAMERAKEY_PhotoOriginalPath, p.original_path) &&
           msgbuilder_add_str(b, CAMERAKEY_PhotoPersistentID, p.persistent_id) &&
           msgbuilder_add_u32(b, CAMERAKEY_PhotoStorageID, p.storage_id) &&
           msgbuilder_add_str(b, CAMERAKEY_PhotoComputedName, p.computed_name) &&
           msgbuilder_add_str(b, CAMERAKEY_PhotoSessionName, p.session_name) &&
           msgbuilder_add_u32(b, CAMERAKEY_PhotoSessionNum, p.session_num) &&
           msgbuilder_add_u32(b, CAMERAKEY_PhotoBatchNum, p.batch_num) &&
           msgbuilder_add_u32(b, CAMERAKEY_PhotoSequenceNum, p.sequence_num) &&
           grid_msg_end(grid, b, MSGTYPE_Request, out);
}

bool gridmsg_backup_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridphoto_t* photo) {
    if (!photo) return false;
    if (!grid_msg_begin(grid, b, GRIDMSG_Backup) || !write_single(grid, b, photo)) return false;
    if (photo->is_saved) {
        const cameraoptions_t& o = grid.options.camera;
        // The copy is named as the file is in the download folder, where a
        // photo whose computed name was taken got a unique one ("shot_1.jpg"
        // beside "shot.jpg"): under the computed name, two photos would
        // share one backup. The computed name only while the file has none.
        const string_t& name = string_not_empty(photo->info.name) ? photo->info.name : photo->info.computed_name;
        if (!msgbuilder_add_str(b, CAMERAKEY_PhotoFilename, filename_path(photo->info.file)) ||
            !msgbuilder_add_str(b, CAMERAKEY_PhotoComputedName, name) ||
            !msgbuilder_add_str(b, CAMERAKEY_BackupPath, o.backup_path) ||
            !msgbuilder_add_bool(b, CAMERAKEY_OverwriteBackup, o.overwrite_backup))
            return false;
    }
    return grid_msg_end(grid, b, MSGTYPE_Request, out);
}

bool gridmsg_cancelbackup_write(grid_t& grid, msgbuilder_t& b, msg_t** out) {
    return grid_msg_begin(grid, b, GRIDMSG_CancelBackup) &&
           msgbuilder_add_str(b, CAMERAKEY_PhotoSelection, photoselection_to_str(PHOTOSELECTION_All)) &&
           grid_msg_end(grid, b, MSGTYPE_Request, out);
}

// Handlers

namespace {

// Reads the photo selection into the grid's working selection, creating nothing.
bool read_selection(grid_t& grid, const msgdata_t* data) {
    return data && photoselection_read_msg(grid, data, grid.photo_selection, false);
}

bool read_single(grid_t& grid, const msgdata_t* data) {
    return read_selection(grid, data) && grid.photo_selection.mode == PHOTOSELECTION_Single &&
           grid.photo_selection.photo != nullptr;
}

template <typename Run>
void on_selection(grid_t& grid, msg_t* msg, task_t<msg_t>* task, Run run) {
    bool ok = read_selection(grid, msg_data(msg));
    if (ok) run(grid.photo_selection);
    grid_task_release(grid, task, ok);
}

}  // namespace

void gridmsg_download_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_selection(grid, msg, task, [&](const gridphotoselection_t& s) { grid_task_download(grid, s); });
}

void gridmsg_reshoot_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_selection(grid, msg, task, [&](const gridphotoselection_t& s) { grid_task_reshoot(grid, s); });
}

void gridmsg_delete_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_selection(grid, msg, task, [&](const gridphotoselection_t& s) { grid_task_delete(grid, s); });
}

void gridmsg_renamephoto_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    const msgdata_t* data = msg_data(msg);
    string_scope_t name;
    bool ok = read_single(grid, data) && msgdata_get_str(data, nullptr, CAMERAKEY_PhotoComputedName, name);
    if (ok) ok = grid_task_rename_photo(grid, grid.photo_selection.photo, name);
    grid_task_release(grid, task, ok);
}

void gridmsg_relinkphoto_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    bool ok = read_single(grid, msg_data(msg));
    if (ok) grid_task_relink_photo(grid, grid.photo_selection.photo);
    grid_task_release(grid, task, ok);
}

void gridmsg_backup_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    // Acknowledged at once: the photo goes through this node's own queue.
    bool ok = read_single(grid, msg_data(msg));
    if (ok) grid_task_backup_photos(grid, grid.photo_selection);
    grid_task_release(grid, task, ok);
}

void gridmsg_backup_on_reply(grid_t& grid, gridnode_t* node, msg_t* msg) {
    gridphotoselection_t s;
    photoselection_init(s);
    if (photoselection_read_msg(grid, msg_data(msg), s, false) && s.mode == PHOTOSELECTION_Single && s.photo) {
        // Another computer answers only for a photo it holds and was asked
        // to back up.
        gridphoto_t* photo = s.photo;
        const photobackupstatus_t status = photo->info.backup_status;
        const bool asked = status == PHOTOBACKUPSTATUS_Pending || status == PHOTOBACKUPSTATUS_InProgress;
        if (node && node->is_network && (photo->node != node || !asked))
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "ignoring backup reply from node %s for photo: %s",
                      string_cstr(node->key), string_cstr(photo->info.key));
        else
            grid_backup_result(grid, photo, node, msg);
    }
    photoselection_term(s);
}

void gridmsg_cancelbackup_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    bool ok = read_selection(grid, msg_data(msg)) && grid.photo_selection.mode == PHOTOSELECTION_All;
    if (ok) grid_task_cancel_backup(grid);
    grid_task_release(grid, task, ok);
}

}  // namespace zw
