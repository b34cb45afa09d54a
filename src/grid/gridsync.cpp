// Node synchronisation and maintenance: asking a peer for its content,
// applying the records of its answer, switching network modes and purging a
// node's download and photo-store folders.
#include "zw/core/debug.h"
#include "zw/core/file.h"
#include "zw/core/log.h"
#include "zw/grid/gridmsg.h"

namespace zw {

namespace {

// Applies one record of a snapshot by the kind its field id names.
bool apply_record(grid_t& grid, gridnode_t* node, u16 field, const msgdata_t* record) {
    if (msgdata_type(record) != MSGDATATYPE_Object) return false;
    switch (field) {
    case CAMERAKEY_CameraInfo: return gridmsg_camerainfo_read(grid, node, record);
    case CAMERAKEY_OptionsInfo: return gridmsg_optionsinfo_read(grid, node, record);
    case CAMERAKEY_PhotoInfo: return gridmsg_photoinfo_read(grid, node, record);
    case GRIDKEY_NodeInfo: return gridmsg_nodeinfo_read_record(grid, node, record);
    default: return false;
    }
}

void purge_download_folder(const string_t& path) {
    if (string_is_empty(path) || !filesys_exists_path(path)) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "download directory is clean: %s", string_cstr(path));
    } else if (filesys_delete(path)) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "all files purged from download directory: %s", string_cstr(path));
    } else {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to purge files from download directory: %s",
                  string_cstr(path));
    }
}

void purge_photo_store(const directory_t& store) {
    if (!directory_not_empty(store) || !filesys_exists_directory(store)) return;
    const char* path = string_cstr(directory_path(store));
    if (filesys_delete_directory(store))
        log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "all files purged from photo db directory: %s", path);
    else
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to purge files from photo db directory: %s", path);
}

// The photos whose files went with the purge are left as a Delete leaves
// them: marked deleted and no longer saved here, told to the listeners and
// not published, so that nothing looks for their files again (a restart,
// with the store purged, knows none of them). A photo whose file is still
// there (in the fall-back folder) keeps its record.
void forget_purged_photos(grid_t& grid) {
    array_t<gridphoto_t*> gone;
    array_init(gone);
    for (gridphoto_t* photo : grid.photo_list) {
        if (!photo->is_saved || photo->info.location == PHOTOLOCATION_Deleted) continue;
        if (!filename_not_empty(photo->info.file) || filesys_exists(photo->info.file)) continue;
        array_append(gone, photo);
    }
    for (gridphoto_t* photo : gone) {
        gridphoto_delete_files(photo);
        grid_photo_updated(grid, photo, false);
    }
    array_term(gone);
}

}  // namespace

// Synchronisation

void grid_task_synchronise_node(grid_t& grid, gridnode_t* node) {
    zw_ASSERT(node != nullptr);
    if (!node) return;
    zw_ASSERT(node->sync_pending == false);
    if (node->sync_pending) return;
    grid.cameras_changed = 1;
    grid.nodes_changed = 1;
    if (node->is_local) return;
    log_print(LOGLEVEL_Info, LOGCATEGORY_Network, "synchronising node: %s", string_cstr(node->key));
    // Pending only while the request is on its way: one the send rules
    // refused or the connection could not take (a full or reconnecting
    // socket drops it) is never answered, and would keep the node from being
    // synchronised until it disconnects. The next ping reply asks again.
    bool sent = false;
    gridmsg_build_and_send(
        grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_synchronise_write(grid, b, m); },
        [&](msg_t* msg) { sent = grid_send_request(grid, node, msg); });
    node->sync_pending = sent;
}

bool grid_apply_sync_info(grid_t& grid, gridnode_t* node, const msgdata_t* data) {
    if (!data) return false;
    u16 field = msgdata_field(data);
    if (msgdata_type(data) != MSGDATATYPE_Array) return apply_record(grid, node, field, data);
    // The array's id says what every element holds.
    bool any = false;
    for (const msgdata_t* child = msgdata_next(data, nullptr); child; child = msgdata_next(data, child))
        any = apply_record(grid, node, field, child) || any;
    return any;
}

// Network mode

void grid_task_set_network_mode(grid_t& grid, const gridnodeselection_t& s, gridnetworkmode_t mode) {
    array_t<gridnode_t*> nodes;
    array_init(nodes);
    if (s.mode != GRIDSELECTION_None) grid_node_list(grid, s, nodes);
    for (gridnode_t* node : nodes) {
        if (node->is_local) {
            log_print(LOGLEVEL_Info, LOGCATEGORY_Network, "GRID network mode set to: %s",
                      string_cstr(gridnetworkmode_to_str(mode)));
            node->peer_network_mode = mode;
            grid.options.network_mode = mode;
            grid_publish_options(grid, true);
        } else if (node->is_network) {
            node->peer_network_mode = mode;
        }
    }
    // The local node never takes it: its new mode travels in the sender fields.
    // A peer whose mode this computer no longer accepts after the change is
    // dropped by it at the next recount: it is still told, but its part is
    // not waited for, since the drop would settle it as a refusal of a
    // change that was made.
    gridmsg_build_and_send(
        grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_setnetworkmode_write(grid, b, m, s, mode); },
        [&](msg_t* msg) {
            task_t<msg_t>* served = grid.task;
            for (u64 i = 0; i < array_size(grid.node_list); ++i) {
                gridnode_t* node = array_get(grid.node_list, i);
                const bool dropped = node->is_network && !grid_accepts_network_mode(grid, node->peer_network_mode);
                if (dropped) grid.task = nullptr;
                grid_send_request(grid, node, msg);
                grid.task = served;
            }
        });
    for (gridnode_t* node : nodes)
        if (!node->internal) grid_node_updated(grid, node, true);
    array_term(nodes);
}

// Cleaning: each computer purges its own folders, never a path from a message.

void grid_task_clean_nodes(grid_t& grid, const gridnodeselection_t& s) {
    grid.disk_space_changed = 1;
    gridmsg_build_and_send(
        grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_cleannode_write(grid, b, m, s); },
        [&](msg_t* msg) { grid_send_to_nodes(grid, s, msg); });
    array_t<gridnode_t*> nodes;
    array_init(nodes);
    if (s.mode != GRIDSELECTION_None) grid_node_list(grid, s, nodes);
    for (gridnode_t* node : nodes) {
        if (!node->is_local || node != grid.local_node) continue;
        purge_download_folder(grid.options.camera.download_path);
        purge_photo_store(grid.photo_store);
        forget_purged_photos(grid);
    }
    array_term(nodes);
}

}  // namespace zw
