// Grid tasks: each command builds its request once and sends it to the nodes
// that may own part of the work, every single send passing the send rules of
// grid_send_request, which also ties it to the request being served.
#include "zw/core/debug.h"
#include "zw/core/file.h"
#include "zw/core/log.h"
#include "zw/grid/gridmsg.h"

namespace zw {

// Send rules

bool grid_send_request(grid_t& grid, gridnode_t* node, msg_t* request) {
    bool send_failed = false;
    return grid_send_request(grid, node, request, send_failed);
}

bool grid_send_request(grid_t& grid, gridnode_t* node, msg_t* request, bool& send_failed) {
    send_failed = false;
    if (!node || !request) return false;
    zw_ASSERT(msg_type(request) == MSGTYPE_Request);
    u16 id = msg_id(request);
    if (node->is_relay) return false;
    if (gridnode_t* served = grid.handler_requestnode) {
        if (node == served) return false;
        // A command from another computer is carried out here only.
        if (served->is_network && node->is_network) return false;
    }
    if (id == GRIDMSG_SetOptions && node->is_network && grid.options.network_mode != GRIDNETWORKMODE_Master)
        return false;
    if (node->is_backup) {
        if (id != GRIDMSG_Backup) return false;
    } else if (node->is_local) {
        switch (id) {
        case GRIDMSG_NetworkPing:
        case GRIDMSG_RenameCamera:
        case GRIDMSG_RenameNode:
        case GRIDMSG_RemoveNode:
        case GRIDMSG_SetCameraGroup:
        case GRIDMSG_SetCameraOrientation:
        case GRIDMSG_SetCameraTriggerIndex:
        case GRIDMSG_SetNetworkMode:
        case GRIDMSG_TransferLog:
        case GRIDMSG_GetCamera: return false;
        default: break;
        }
    }
    if (node->is_network) {
        if (node->status == GRIDNODESTATUS_Pending) {
            if (id != GRIDMSG_NetworkPing) return false;
        } else if (node->status != GRIDNODESTATUS_Ready) {
            return false;
        }
    }
    if (node->dst_id == 0) return false;
    task_t<msg_t>* task = grid.task;
    if (!msgnode_send_request(grid.node_grid, node->dst_id, task ? task->mapping : 0, request)) {
        send_failed = true;
        return false;
    }
    if (task) task_incr(task);
    if (node->is_network && id != GRIDMSG_NetworkPing) {
        gridrequest_t pending;
        pending.header = *request;
        stopwatch_init(pending.reply_timer);
        stopwatch_start(pending.reply_timer, grid.options.camera.node_timeout, TIMEUNIT_Seconds);
        array_append(node->pending_requests, pending);
        node->pending_requests.is_sorted = false;
    }
    return true;
}

void grid_send_to_all(grid_t& grid, msg_t* request) {
    for (u64 i = 0; i < array_size(grid.node_list); ++i) grid_send_request(grid, array_get(grid.node_list, i), request);
}

void grid_send_to_nodes(grid_t& grid, const gridnodeselection_t& s, msg_t* request) {
    switch (s.mode) {
    case GRIDSELECTION_All: grid_send_to_all(grid, request); return;
    case GRIDSELECTION_Multiple:
        for (gridnode_t* node : s.list) grid_send_request(grid, node, request);
        return;
    case GRIDSELECTION_Single: grid_send_request(grid, s.node, request); return;
    default: return;
    }
}

namespace {

template <typename Write>
void send_all(grid_t& grid, Write write) {
    gridmsg_build_and_send(grid, write, [&](msg_t* msg) { grid_send_to_all(grid, msg); });
}

// The command fails: the served request is answered with a refusal.
void fail_command(grid_t& grid) {
    if (grid.task) grid.task->result = false;
}

// Whether the node holds one of the selected cameras that can take a command.
bool holds_working_camera(const gridnode_t* node, const array_t<gridcamera_t*>& cameras) {
    for (gridcamera_t* camera : cameras) {
        const u32 status = camera->camera.status;
        if (camera->node == node && (status == CAMERASTATUS_Ready || status == CAMERASTATUS_Busy)) return true;
    }
    return false;
}

// Recipients of a camera command: the camera's node for Single, every node
// for the other modes, nothing for None. A command that starts on this
// computer none of whose cameras has a node reaches no camera and is
// refused; one that cannot reach a node holding a selected camera that works
// fails for that node, with a line naming it. Nodes the send rules skip stay
// out of it. A command forwarded by another computer is that computer's to
// answer for: cameras this computer sees without a node (a Slave knows the
// Master's peers' cameras but not the peers) are held elsewhere, so it does
// nothing here and its part succeeds.
template <typename Write>
void send_cameras(grid_t& grid, const gridcameraselection_t& s, Write write) {
    if (s.mode != CAMERASELECTION_Single && !cameraselection_is_set(s) && s.mode != CAMERASELECTION_Group) return;
    array_t<gridcamera_t*> cameras;
    array_init(cameras);
    grid_camera_list(grid, s, cameras);
    bool any_node = false;
    for (gridcamera_t* camera : cameras) any_node = any_node || camera->node != nullptr;
    const bool lost = !array_is_empty(cameras) && !any_node;
    const bool forwarded = grid.handler_requestnode && grid.handler_requestnode->is_network;
    if (lost && forwarded) {
        array_term(cameras);
        return;
    }
    auto send = [&](gridnode_t* node, msg_t* msg) {
        bool send_failed = false;
        grid_send_request(grid, node, msg, send_failed);
        if (!send_failed || !holds_working_camera(node, cameras)) return;
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "failed to send %s to node: %s (%s)",
                  string_cstr(gridmsg_to_str(msg_id(msg))), string_cstr(gridnode_key(*node)), string_cstr(node->name));
        fail_command(grid);
    };
    if (lost) {
        gridmsg_build_and_send(grid, write, [&](msg_t* msg) {
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "refusing %s: no node holds the selected cameras",
                      string_cstr(gridmsg_to_str(msg_id(msg))));
            fail_command(grid);
        });
    } else if (s.mode == CAMERASELECTION_Single) {
        if (gridnode_t* node = s.camera ? s.camera->node : nullptr)
            gridmsg_build_and_send(grid, write, [&](msg_t* msg) { send(node, msg); });
    } else {
        gridmsg_build_and_send(grid, write, [&](msg_t* msg) {
            for (u64 i = 0; i < array_size(grid.node_list); ++i) send(array_get(grid.node_list, i), msg);
        });
    }
    array_term(cameras);
}

template <typename Write>
void send_photos(grid_t& grid, const gridphotoselection_t& s, Write write) {
    if (s.mode == PHOTOSELECTION_Single) {
        gridnode_t* node = s.photo ? s.photo->node : nullptr;
        if (!node) return;
        gridmsg_build_and_send(grid, write, [&](msg_t* msg) { grid_send_request(grid, node, msg); });
    } else if (photoselection_is_set(s)) {
        send_all(grid, write);
    }
}

// Batch numbers of the cameras brought level before a shot on every camera
// that starts on this computer. Before any shot, this computer's camera
// server is told the sequence number of the highest photo seen from another
// node, so every node continues after it (a restarted node resumes past its
// mark, far ahead of the others). It is told only now, not when the photo
// arrives: its own photos of the same shot may still be on their way, and
// must keep the number they were given with the others.
void prepare_shot(grid_t& grid, const gridcameraselection_t& s) {
    if (s.mode == CAMERASELECTION_All && !grid.handler_requestnode) grid_task_sync_batch_num(grid);
    gridnode_t* local = grid.local_node;
    if (!grid.sequence_num_raised || !local) return;
    const u32 n = grid.sequence_num;
    gridmsg_build_and_send(
        grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_raisesequencenum_write(grid, b, m, n); },
        [&](msg_t* msg) {
            if (grid_send_request(grid, local, msg)) grid.sequence_num_raised = false;
        });
}

}  // namespace

// Camera commands

#define ZW_CAMERA_TASK(name, writer)                                                              \
    void grid_task_##name(grid_t& grid, const gridcameraselection_t& s) {                         \
        send_cameras(grid, s, [&](msgbuilder_t& b, msg_t** m) { return writer(grid, b, m, s); }); \
    }
ZW_CAMERA_TASK(connect, gridmsg_connect_write)
ZW_CAMERA_TASK(disconnect, gridmsg_disconnect_write)
ZW_CAMERA_TASK(power_zoom_stop, gridmsg_powerzoomstop_write)
ZW_CAMERA_TASK(autofocus, gridmsg_autofocus_write)
ZW_CAMERA_TASK(identify, gridmsg_identify_write)
ZW_CAMERA_TASK(format, gridmsg_format_write)
ZW_CAMERA_TASK(check_clocks, gridmsg_checkclocks_write)
#undef ZW_CAMERA_TASK

#define ZW_CAMERA_TASK_1(name, writer, type)                                                             \
    void grid_task_##name(grid_t& grid, const gridcameraselection_t& s, type value) {                    \
        send_cameras(grid, s, [&](msgbuilder_t& b, msg_t** m) { return writer(grid, b, m, s, value); }); \
    }
ZW_CAMERA_TASK_1(set_shutter_button, gridmsg_setshutterbutton_write, u32)
ZW_CAMERA_TASK_1(power_zoom_position, gridmsg_powerzoomposition_write, s32)
ZW_CAMERA_TASK_1(power_zoom_direction, gridmsg_powerzoomdirection_write, u32)
ZW_CAMERA_TASK_1(liveview_focus, gridmsg_liveviewfocus_write, u32)
ZW_CAMERA_TASK_1(enable_liveview, gridmsg_enableliveview_write, bool)
ZW_CAMERA_TASK_1(enable_liveview_zoom, gridmsg_enableliveviewzoom_write, bool)
ZW_CAMERA_TASK_1(enable_liveview_dof, gridmsg_enableliveviewdof_write, bool)
ZW_CAMERA_TASK_1(enable_video, gridmsg_enablevideo_write, bool)
ZW_CAMERA_TASK_1(sync_clocks, gridmsg_syncclocks_write, s64)
#undef ZW_CAMERA_TASK_1

void grid_task_shoot(grid_t& grid, const gridcameraselection_t& s, s64 bulb_time, const string_t& origin) {
    prepare_shot(grid, s);
    send_cameras(grid, s,
                 [&](msgbuilder_t& b, msg_t** m) { return gridmsg_shoot_write(grid, b, m, s, bulb_time, origin); });
}

void grid_task_engage_latch(grid_t& grid, const gridcameraselection_t& s, s32 latch_index) {
    prepare_shot(grid, s);
    send_cameras(grid, s,
                 [&](msgbuilder_t& b, msg_t** m) { return gridmsg_engagelatch_write(grid, b, m, s, latch_index); });
}

void grid_task_engage_trigger(grid_t& grid, const gridcameraselection_t& s) {
    prepare_shot(grid, s);
    send_cameras(grid, s, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_engagetrigger_write(grid, b, m, s); });
}

void grid_task_liveview_position(grid_t& grid, const gridcameraselection_t& s, s32 x, s32 y) {
    send_cameras(grid, s,
                 [&](msgbuilder_t& b, msg_t** m) { return gridmsg_liveviewposition_write(grid, b, m, s, x, y); });
}

void grid_task_liveview_fps(grid_t& grid, const gridcameraselection_t& s, s32 fps, s32 video_fps) {
    send_cameras(grid, s,
                 [&](msgbuilder_t& b, msg_t** m) { return gridmsg_liveviewfps_write(grid, b, m, s, fps, video_fps); });
}

void grid_task_set_property(grid_t& grid, const gridcameraselection_t& s, u32 type, const string_t& value) {
    send_cameras(grid, s,
                 [&](msgbuilder_t& b, msg_t** m) { return gridmsg_setproperty_write(grid, b, m, s, type, value); });
}

void grid_task_increment_property(grid_t& grid, const gridcameraselection_t& s, u32 type, s32 step) {
    send_cameras(grid, s, [&](msgbuilder_t& b, msg_t** m) {
        return gridmsg_incrementproperty_write(grid, b, m, s, type, step);
    });
}

// Photo requests

void grid_task_download(grid_t& grid, const gridphotoselection_t& s) {
    send_photos(grid, s, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_download_write(grid, b, m, s); });
}

void grid_task_reshoot(grid_t& grid, const gridphotoselection_t& s) {
    send_photos(grid, s, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_reshoot_write(grid, b, m, s); });
}

void grid_task_delete(grid_t& grid, const gridphotoselection_t& s) {
    grid.disk_space_changed = 1;
    send_all(grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_delete_write(grid, b, m, s); });
    array_t<gridphoto_t*> photos;
    array_init(photos);
    if (s.mode != PHOTOSELECTION_None) grid_photo_list(grid, s, photos);
    for (gridphoto_t* photo : photos) {
        gridphoto_delete_files(photo);
        grid_photo_updated(grid, photo, false);
    }
    array_term(photos);
}

void grid_task_rollback(grid_t& grid, const gridphotoselection_t& s) {
    zw_ASSERT(s.mode == PHOTOSELECTION_Single);
    zw_ASSERT(s.photo != nullptr);
    if (s.mode != PHOTOSELECTION_Single || !s.photo) return;
    gridphoto_t* first = s.photo;
    u32 sequence_num = first->info.sequence_num;
    u32 batch_num = first->info.batch_num;
    gridphotoselection_t later;
    photoselection_init(later);
    later.mode = PHOTOSELECTION_Multiple;
    bool found = false;
    for (gridphoto_t* photo : grid.photo_list) {
        found = found || photo == first;
        if (found && (photo == first || photo->info.location != PHOTOLOCATION_Deleted)) array_append(later.list, photo);
    }
    later.list.is_sorted = false;
    grid_task_delete(grid, later);
    photoselection_term(later);
    grid_task_set_sequence_num(grid, sequence_num);
    grid_task_set_batch_num(grid, batch_num);
}

void grid_task_relink_photo(grid_t& grid, gridphoto_t* photo) {
    if (!photo || !photo->node || photo->info.storage_id == 0 || !photo->camera) return;
    gridnode_t* node = photo->node;
    gridmsg_build_and_send(
        grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_relinkphoto_write(grid, b, m, photo); },
        [&](msg_t* msg) { grid_send_request(grid, node, msg); });
}

bool grid_task_rename_photo(grid_t& grid, gridphoto_t* photo, const string_t& name_in) {
    if (!photo) return false;
    // The name reaches a file path: it is cleaned as the camera server cleans
    // its names, and the cleaned name is what every node stores. It is one
    // file name, not a path (unlike a name expression, it makes no folders):
    // separators at its ends go, as in every cleaned name, and one inside it
    // is replaced as the other characters a name cannot hold.
    string_scope_t name;
    string_copy(name, name_in);
    if (!filename_make_safe_name(name)) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "refusing to rename photo %s to an empty name",
                  string_cstr(photo->info.key));
        if (grid.task) grid.task->result = false;
        return false;
    }
    string_copy(photo->info.computed_name, name);
    if (photo->is_saved) {
        string_scope_t out_name;
        filename_scope_t out_file;
        if (photo_rename(grid.options.camera.download_path, name, photo->info.extension, true, photo->info.file,
                         out_name, out_file.f)) {
            string_copy(photo->info.name, out_name);
            filename_copy(photo->info.file, out_file.f);
        }
    }
    send_all(grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_renamephoto_write(grid, b, m, photo, name); });
    grid_photo_updated(grid, photo, true);
    return true;
}

// Every node

void grid_task_detect_cameras(grid_t& grid) {
    send_all(grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_detectcameras_write(grid, b, m); });
}

void grid_task_release_latch(grid_t& grid, s32 latch_index) {
    send_all(grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_releaselatch_write(grid, b, m, latch_index); });
}

void grid_task_cancel_latch(grid_t& grid, s32 latch_index) {
    send_all(grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_cancellatch_write(grid, b, m, latch_index); });
}

void grid_task_release_trigger(grid_t& grid, s32 interval) {
    send_all(grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_releasetrigger_write(grid, b, m, interval); });
}

void grid_task_cancel_trigger(grid_t& grid) {
    send_all(grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_canceltrigger_write(grid, b, m); });
}

void grid_task_set_sequence_num(grid_t& grid, u32 n) {
    grid.sequence_num = n;
    grid.sequence_num_raised = false;
    send_all(grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_setsequencenum_write(grid, b, m, n); });
}

void grid_task_set_batch_num(grid_t& grid, u32 n) {
    grid.batch_num = n;
    send_all(grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_setbatchnum_write(grid, b, m, n); });
}

void grid_task_sync_batch_num(grid_t& grid) {
    bool any = false;
    u32 low = 0, high = 0;
    for (gridcamera_t* camera : grid.camera_list) {
        if (camera->camera.status != CAMERASTATUS_Ready) continue;
        u32 n = camera->camera.batch_num;
        low = any ? (n < low ? n : low) : n;
        high = any ? (n > high ? n : high) : n;
        any = true;
    }
    if (any && low != high) grid_task_set_batch_num(grid, high);
}

void grid_task_ping_nodes(grid_t& grid) {
    send_all(grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_networkping_write(grid, b, m); });
}

void grid_task_rename_camera(grid_t& grid, gridcamera_t* camera, const string_t& name) {
    if (!camera) return;
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "renaming camera \"%s\" to: %s", string_cstr(camera->camera.key),
              string_cstr(name));
    camerametadatarecord_set_name(camera->camera.metadata, name);
    send_all(grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_renamecamera_write(grid, b, m, camera, name); });
    grid_camera_updated(grid, camera, CAMERAUPDATEFLAG_Metadata, 0, 0, true);
}

namespace {

template <typename Set, typename Write>
void set_camera_metadata(grid_t& grid, const gridcameraselection_t& s, Set set, Write write) {
    array_t<gridcamera_t*> cameras;
    array_init(cameras);
    if (s.mode != CAMERASELECTION_None) grid_camera_list(grid, s, cameras);
    for (gridcamera_t* camera : cameras) set(camera->camera.metadata);
    send_all(grid, write);
    for (gridcamera_t* camera : cameras) grid_camera_updated(grid, camera, CAMERAUPDATEFLAG_Metadata, 0, 0, true);
    array_term(cameras);
}

}  // namespace

void grid_task_set_camera_group(grid_t& grid, const gridcameraselection_t& s, const string_t& group) {
    set_camera_metadata(
        grid, s, [&](camerametadatarecord_t& m) { camerametadatarecord_set_group(m, group); },
        [&](msgbuilder_t& b, msg_t** m) { return gridmsg_setcameragroup_write(grid, b, m, s, group); });
    grid_notify_camera_groups(grid);
}

void grid_task_set_camera_orientation(grid_t& grid, const gridcameraselection_t& s, u32 orientation) {
    set_camera_metadata(
        grid, s, [&](camerametadatarecord_t& m) { camerametadatarecord_set_orientation(m, orientation); },
        [&](msgbuilder_t& b, msg_t** m) { return gridmsg_setcameraorientation_write(grid, b, m, s, orientation); });
}

void grid_task_set_camera_trigger_index(grid_t& grid, const gridcameraselection_t& s, s32 index) {
    set_camera_metadata(
        grid, s, [&](camerametadatarecord_t& m) { camerametadatarecord_set_trigger_index(m, index); },
        [&](msgbuilder_t& b, msg_t** m) { return gridmsg_setcameratriggerindex_write(grid, b, m, s, index); });
}

void grid_task_rename_node(grid_t& grid, gridnode_t* node, const string_t& name) {
    if (!node) return;
    string_copy(node->name, name);
    if (node->is_local && !node->is_backup) {
        string_copy(grid.options.camera.application_name, name);
        grid_publish_options(grid, true);
    }
    if (!node->internal)
        send_all(grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_renamenode_write(grid, b, m, node, name); });
    grid_node_updated(grid, node, true);
}

void grid_task_remove_nodes(grid_t& grid, const gridnodeselection_t& s) {
    send_all(grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_removenode_write(grid, b, m, s); });
    array_t<gridnode_t*> nodes;
    array_init(nodes);
    if (s.mode != GRIDSELECTION_None) grid_node_list(grid, s, nodes);
    for (gridnode_t* node : nodes)
        if (node->is_network) gridnode_remove(*node);
    array_term(nodes);
}

}  // namespace zw
