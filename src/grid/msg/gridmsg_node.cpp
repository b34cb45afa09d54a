// Node, network and numbering messages: the writers of the numbering and
// node requests, SetOptions with its handler, and NetworkPing with its
// request and reply handlers.
#include <climits>

#include "zw/core/datetime.h"
#include "zw/core/log.h"
#include "zw/grid/gridmsg.h"

namespace zw {

// Numbering and nodes

bool gridmsg_setsequencenum_write(grid_t& grid, msgbuilder_t& b, msg_t** out, u32 n) {
    return grid_msg_begin(grid, b, GRIDMSG_SetSequenceNum) && msgbuilder_add_u32(b, CAMERAKEY_PhotoSequenceNum, n) &&
           grid_msg_end(grid, b, MSGTYPE_Request, out);
}

// Uses the same message id as gridmsg_setsequencenum_write; the RaiseOnly field alone sets the two
// records apart.
bool gridmsg_raisesequencenum_write(grid_t& grid, msgbuilder_t& b, msg_t** out, u32 n) {
    return grid_msg_begin(grid, b, GRIDMSG_SetSequenceNum) && msgbuilder_add_u32(b, CAMERAKEY_PhotoSequenceNum, n) &&
           msgbuilder_add_bool(b, GRIDKEY_RaiseOnly, true) && grid_msg_end(grid, b, MSGTYPE_Request, out);
}

bool gridmsg_setbatchnum_write(grid_t& grid, msgbuilder_t& b, msg_t** out, u32 n) {
    return grid_msg_begin(grid, b, GRIDMSG_SetBatchNum) && msgbuilder_add_u32(b, CAMERAKEY_PhotoBatchNum, n) &&
           grid_msg_end(grid, b, MSGTYPE_Request, out);
}

// A request carrying one required number, stored and sent on by run.
template <typename Run>
void on_number(grid_t& grid, msg_t* msg, task_t<msg_t>* task, u16 field, Run run) {
    // found tells a missing field from a number that is really 0: zero is accepted and run, a
    // missing field fails the request.
    bool found = false;
    s64 n = 0;
    // The limits handed to the reader are those of u32, which is what lets the cast below keep the
    // number whole.
    bool ok = msgdata_read_integer(msg_data(msg), field, 0, UINT32_MAX, found, n) && found;
    if (ok) run(u32(n));
    grid_task_release(grid, task, ok);
}

void gridmsg_setsequencenum_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_number(grid, msg, task, CAMERAKEY_PhotoSequenceNum, [&](u32 n) { grid_task_set_sequence_num(grid, n); });
}

void gridmsg_setbatchnum_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_number(grid, msg, task, CAMERAKEY_PhotoBatchNum, [&](u32 n) { grid_task_set_batch_num(grid, n); });
}

// Carries no fields, so there is nothing to check and the request succeeds once the task has run.
void gridmsg_syncbatchnum_on_request(grid_t& grid, gridnode_t*, msg_t*, task_t<msg_t>* task) {
    grid_task_sync_batch_num(grid);
    grid_task_release(grid, task, true);
}

bool gridmsg_renamenode_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridnode_t* node, const string_t& name) {
    if (!node) return false;
    return grid_msg_begin(grid, b, GRIDMSG_RenameNode) &&
           msgbuilder_add_str(b, GRIDKEY_NodeSelection, gridselection_to_str(GRIDSELECTION_Single)) &&
           msgbuilder_add_str(b, GRIDKEY_NodeKey, gridnode_key(*node)) &&
           msgbuilder_add_str(b, GRIDKEY_NodeName, name) && grid_msg_end(grid, b, MSGTYPE_Request, out);
}

bool gridmsg_removenode_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridnodeselection_t& s) {
    return grid_msg_begin(grid, b, GRIDMSG_RemoveNode) && nodeselection_write_msg(grid, b, s) &&
           grid_msg_end(grid, b, MSGTYPE_Request, out);
}

// Writes a node in one of two forms. The short one has selection, key, endpoint and a valid
// network mode; the full one adds name, version and the liveview flag, and for the local node its
// running figures too. It opens no object itself: write_snapshot wraps it in one, while the events
// write it straight into the message.
bool gridnode_write_msg(grid_t& grid, msgbuilder_t& b, gridnode_t* node, bool full) {
    if (!node) return false;
    bool ok = msgbuilder_add_str(b, GRIDKEY_NodeSelection, gridselection_to_str(GRIDSELECTION_Single)) &&
              msgbuilder_add_str(b, GRIDKEY_NodeKey, gridnode_key(*node)) &&
              msgbuilder_add_str(b, GRIDKEY_NodeEndpoint, gridnode_endpoint(*node));
    // A mode that is not valid is left out rather than sent as text. The readers in this module
    // take a missing mode as no objection to creating the node.
    if (ok && gridnetworkmode_is_valid(node->peer_network_mode))
        ok = msgbuilder_add_str(b, GRIDKEY_NodeNetworkMode, gridnetworkmode_to_str(node->peer_network_mode));
    if (!ok || !full) return ok;
    ok = msgbuilder_add_str(b, GRIDKEY_NodeName, node->name) &&
         msgbuilder_add_str(b, GRIDKEY_NodeVersion, node->version) &&
         msgbuilder_add_bool(b, GRIDKEY_NodeIsLiveviewConsumer, node->is_liveview_consumer);
    // Clock, uptime, platform, disk and memory are written for the local node alone; for another
    // node the full form ends here.
    if (!ok || !node->is_local || node != grid.local_node) return ok;
    // Read once, so that date and uptime agree: with a start_time of 1000 and now at 61000, the
    // uptime is 60000 ms, and date minus uptime gives the start again.
    s64 now = datetime_unix_ms();
    return msgbuilder_add_s64(b, GRIDKEY_NodeDateTime, now) &&
           msgbuilder_add_s64(b, GRIDKEY_NodeUpTime, now - node->start_time) &&
           msgbuilder_add_str(b, GRIDKEY_NodePlatform, node->platform) &&
           msgbuilder_add_u64(b, GRIDKEY_NodeDiskSpace, node->disk_space) &&
           msgbuilder_add_u64(b, GRIDKEY_NodeMemoryUsage, node->memory_usage);
}

// SetOptions

bool gridmsg_setoptions_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridoptions_t& options,
                              bool with_paths) {
    return grid_msg_begin(grid, b, GRIDMSG_SetOptions) && cameraoptions_write_msg(options.camera, b, with_paths) &&
           grid_msg_end(grid, b, MSGTYPE_Request, out);
}

void gridmsg_setoptions_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task) {
    const msgdata_t* data = msg_data(msg);
    // The node is needed to decide whether options may be accepted at all and whether paths may be
    // read, so a request without one is refused.
    if (!data || !node) {
        grid_task_release(grid, task, false);
        return;
    }
    // Only a Master sends options to other computers; and the local paths
    // never come from the network.
    if (node->is_network && node->peer_network_mode != GRIDNETWORKMODE_Master) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Network, "refusing options from non-master node: %s",
                  string_cstr(node->key));
        grid_task_release(grid, task, false);
        return;
    }
    // Also decides what the reader may touch: clients of this process can set paths, a Master on
    // another computer can set only the rest.
    bool with_paths = !node->is_network;
    bool changed = false;
    const bool ok = cameraoptions_read_msg(grid.options.camera, data, with_paths, changed);
    // Tested apart from ok, so that a change already made to the options in place is published
    // even when the read as a whole reports failure.
    if (changed) grid_publish_options(grid, true);
    grid_task_release(grid, task, ok);
}

// NetworkPing

u32 gridmsg_networkping_round_trip(s64 now_us, s64 sent_us) {
    // Turns two microsecond times into whole milliseconds, at most UINT32_MAX. A send time at or
    // after now, as when the clock was set back, gives 0, which also keeps the unsigned
    // subtraction below from wrapping.
    if (sent_us >= now_us) return 0;
    // The subtraction is done unsigned because the echoed time can be any s64, and a signed
    // difference could overflow. Division drops the remainder: 1999 us gives 1 ms, 999 us gives 0.
    u64 ms = (u64(now_us) - u64(sent_us)) / 1000;
    return ms > UINT32_MAX ? UINT32_MAX : u32(ms);
}

bool gridmsg_networkping_write(grid_t& grid, msgbuilder_t& b, msg_t** out) {
    // Kept in a local first, since the flag below must be set on the finished message even when
    // the caller passes a null out.
    msg_t* msg = nullptr;
    if (!grid_msg_begin(grid, b, GRIDMSG_NetworkPing) ||
        !msgbuilder_add_s64(b, GRIDKEY_NetworkTimestamp, datetime_unix_us()) ||
        !grid_msg_end(grid, b, MSGTYPE_Request, &msg))
        return false;
    msg->flags |= MSGFLAG_TransportLayer;
    if (out) *out = msg;
    return true;
}

void gridmsg_networkping_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task) {
    s64 timestamp = 0;
    bool found = false;
    // The whole s64 range is allowed: the number is only echoed, and its meaning belongs to the
    // node that sent it.
    if (!node || !msgdata_read_integer(msg_data(msg), GRIDKEY_NetworkTimestamp, INT64_MIN, INT64_MAX, found, timestamp) ||
        !found) {
        grid_task_release(grid, task, false);
        return;
    }
    // Gives up this handler's share without grid_task_release, because the answer here has fields
    // of its own. While other shares remain, the handler leaves without replying.
    if (!task_decr(task, false)) return;
    // The last share: the ping is answered here with the echo.
    msgbuilder_t& b = grid.msgbuilder;
    // The builder is shared by the whole grid, so the lock is held from the first field until the
    // reply has been passed to grid_msg_ack. The single path to the unlock covers failure as well.
    msgbuilder_lock(b);
    msg_t* reply = nullptr;
    // sync_count goes out as it stands; only a Synchronise request raises it. The asking node can
    // thus compare it with the version of its last snapshot.
    bool sent = grid_msg_begin(grid, b, GRIDMSG_NetworkPing) &&
                msgbuilder_add_s64(b, GRIDKEY_NetworkTimestamp, timestamp) &&
                msgbuilder_add_u32(b, GRIDKEY_NodeSyncVersion, node->sync_count) &&
                grid_msg_end(grid, b, MSGTYPE_Reply, &reply);
    if (sent) {
        reply->flags |= MSGFLAG_TransportLayer;
        sent = grid_msg_ack(grid, msg, reply);
    }
    msgbuilder_unlock(b);
    // If building or sending the reply failed at any step, the asker still gets a refusal instead
    // of silence.
    if (!sent) grid_msg_nack(grid, msg, nullptr);
}

void gridmsg_networkping_on_reply(grid_t&, gridnode_t* node, msg_t* msg) {
    s64 timestamp = 0;
    const msgdata_t* data = msg_data(msg);
    if (!node || !msgdata_get_s64(data, nullptr, GRIDKEY_NetworkTimestamp, timestamp)) return;
    // The timestamp is this node's own, echoed back, so both times come from one clock and the two
    // computers' clocks need not agree.
    node->latency = gridmsg_networkping_round_trip(datetime_unix_us(), timestamp);
    u32 version = 0;
    // The version is optional: without it the latency is still updated and only the sync check is
    // skipped.
    if (msgdata_get_u32(data, nullptr, GRIDKEY_NodeSyncVersion, version)) gridnode_check_sync(*node, version);
}

}  // namespace zw

namespace zw {

// Node requests

bool gridmsg_setnetworkmode_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridnodeselection_t& s,
                                  gridnetworkmode_t mode) {
    return grid_msg_begin(grid, b, GRIDMSG_SetNetworkMode) && nodeselection_write_msg(grid, b, s) &&
           msgbuilder_add_str(b, GRIDKEY_NodeNetworkMode, gridnetworkmode_to_str(mode)) &&
           grid_msg_end(grid, b, MSGTYPE_Request, out);
}

bool gridmsg_cleannode_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridnodeselection_t& s) {
    return grid_msg_begin(grid, b, GRIDMSG_CleanNode) && nodeselection_write_msg(grid, b, s) &&
           grid_msg_end(grid, b, MSGTYPE_Request, out);
}

namespace {

// Reads the node selection into the grid's working selection, creating nothing.
bool read_nodes(grid_t& grid, const msgdata_t* data) {
    return data && nodeselection_read_msg(grid, data, grid.node_selection, false);
}

}  // namespace

void gridmsg_renamenode_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    const msgdata_t* data = msg_data(msg);
    string_scope_t name;
    // A rename needs exactly one existing node and a name that is not empty. A selection of
    // several nodes or an unknown key fails the request and renames nothing.
    bool ok = read_nodes(grid, data) && grid.node_selection.mode == GRIDSELECTION_Single && grid.node_selection.node &&
              msgdata_get_str(data, nullptr, GRIDKEY_NodeName, name) && string_not_empty(name);
    if (ok) grid_task_rename_node(grid, grid.node_selection.node, name);
    grid_task_release(grid, task, ok);
}

void gridmsg_removenode_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    bool ok = read_nodes(grid, msg_data(msg));
    if (ok) grid_task_remove_nodes(grid, grid.node_selection);
    grid_task_release(grid, task, ok);
}

void gridmsg_setnetworkmode_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    const msgdata_t* data = msg_data(msg);
    string_scope_t name;
    // Only the field's presence counts towards success; whether its text names a mode is settled
    // below.
    bool ok = read_nodes(grid, data) && msgdata_get_str(data, nullptr, GRIDKEY_NodeNetworkMode, name);
    if (ok) {
        // A name that is no mode is acknowledged without effect.
        gridnetworkmode_t mode = gridnetworkmode_from_str(name);
        if (gridnetworkmode_is_valid(mode)) grid_task_set_network_mode(grid, grid.node_selection, mode);
    }
    grid_task_release(grid, task, ok);
}

void gridmsg_cleannode_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    bool ok = read_nodes(grid, msg_data(msg));
    if (ok) grid_task_clean_nodes(grid, grid.node_selection);
    grid_task_release(grid, task, ok);
}

// Synchronise

bool gridmsg_synchronise_write(grid_t& grid, msgbuilder_t& b, msg_t** out) {
    // Asks for the local form, so that each node reports what it owns itself.
    return grid_msg_begin(grid, b, GRIDMSG_Synchronise) && msgbuilder_add_bool(b, GRIDKEY_NodeSyncLocal, true) &&
           grid_msg_end(grid, b, MSGTYPE_Request, out);
}

namespace {

// Sets every bit up to and including PowerZoom: were that flag 8, the result would be 16 - 1 = 15.
// This relies on PowerZoom being the highest flag; one added above it would be missing from full
// records.
constexpr u32 k_all_camera_flags = (CAMERAUPDATEFLAG_PowerZoom << 1) - 1;
// One bit for each property type below Unknown: were Unknown 5, the mask would be 31. Unknown must
// stay the last type and below 32, or the shift is undefined.
constexpr u32 k_all_properties = (1u << CAMERAPROPERTYTYPE_Unknown) - 1;

bool add_owner_key(grid_t& grid, msgbuilder_t& b, const gridnode_t* owner) {
    if (!owner || !owner->is_local || owner != grid.local_node) return true;
    return msgbuilder_add_str(b, GRIDKEY_NodeKey, grid.local_address);
}

// The reduced form carries metadata with empty property masks; the full form asks for all flags
// and all properties, as values and as ranges.
bool write_camera(grid_t& grid, msgbuilder_t& b, gridcamera_t* camera, bool full) {
    u32 flags = full ? k_all_camera_flags : u32(CAMERAUPDATEFLAG_Metadata);
    u32 mask = full ? k_all_properties : 0;
    return msgbuilder_begin(b, CAMERAKEY_CameraInfo, MSGDATATYPE_Object) &&
           camera_write_msg(camera->camera, b, flags, mask, mask) && add_owner_key(grid, b, camera->node) &&
           msgbuilder_end(b, nullptr);
}

// Writes an array of photo objects. A failure returns with the array or object still open, which
// is fine only because the callers then give up the whole message.
bool write_photos(grid_t& grid, msgbuilder_t& b, const array_t<gridphoto_t*>& photos) {
    if (!msgbuilder_begin(b, CAMERAKEY_PhotoInfo, MSGDATATYPE_Array)) return false;
    for (gridphoto_t* photo : photos) {
        // Deleted photos may still be in the list but are not announced, so a list of nothing else
        // yields an empty array.
        if (photo->info.location == PHOTOLOCATION_Deleted) continue;
        if (!msgbuilder_begin(b, CAMERAKEY_PhotoInfo, MSGDATATYPE_Object) || !photo_write_msg(photo->info, b) ||
            !add_owner_key(grid, b, photo->node) || !msgbuilder_end(b, nullptr))
            return false;
    }
    return msgbuilder_end(b, nullptr);
}

// The snapshot after the sender fields. The local form holds what this node
// owns (its own cameras in full, the others' metadata, its own photos); the
// complete form every camera, every photo and the options with their paths.
bool write_snapshot(grid_t& grid, msgbuilder_t& b, u32 version, bool local) {
    if (!msgbuilder_add_u32(b, GRIDKEY_NodeSyncVersion, version)) return false;
    if (!msgbuilder_begin(b, GRIDKEY_NodeInfo, MSGDATATYPE_Array)) return false;
    for (gridnode_t* node : grid.node_list) {
        // Internal and removed nodes stay out of the snapshot. Of those listed, only the local
        // node is written in full.
        if (node->internal || node->status == GRIDNODESTATUS_Removed) continue;
        if (!msgbuilder_begin(b, GRIDKEY_NodeInfo, MSGDATATYPE_Object) ||
            !gridnode_write_msg(grid, b, node, node == grid.local_node) || !msgbuilder_end(b, nullptr))
            return false;
    }
    if (!msgbuilder_end(b, nullptr)) return false;
    // In the local form, options are included only by a Master and without paths, which matches
    // the receiving side: it refuses options from a network node that is not one.
    if (!local || grid.options.network_mode == GRIDNETWORKMODE_Master) {
        if (!msgbuilder_begin(b, CAMERAKEY_OptionsInfo, MSGDATATYPE_Object) ||
            !cameraoptions_write_msg(grid.options.camera, b, !local) || !msgbuilder_end(b, nullptr))
            return false;
    }
    if (!msgbuilder_begin(b, CAMERAKEY_CameraInfo, MSGDATATYPE_Array)) return false;
    for (gridcamera_t* camera : grid.camera_list) {
        bool own = camera->node && camera->node == grid.local_node;
        // Absent cameras are skipped in the complete form only; the local form still lists them.
        if (!local && camera->camera.status == CAMERASTATUS_Absent) continue;
        if (!write_camera(grid, b, camera, !local || own)) return false;
    }
    if (!msgbuilder_end(b, nullptr)) return false;
    if (!local) return write_photos(grid, b, grid.photo_list);
    // Without a local node there are no own photos, and the snapshot ends validly without a photo
    // array.
    if (!grid.local_node) return true;
    return write_photos(grid, b, grid.local_node->photos);
}

}  // namespace

void gridmsg_synchronise_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task) {
    if (!node) {
        grid_task_release(grid, task, false);
        return;
    }
    // Another computer always gets the local form: paths and what this node
    // learned from others go only to this process's own clients.
    bool local = false;
    // A request without the field leaves local false and so asks for the complete form; the next
    // line overrides that for another computer.
    msgdata_get_bool(msg_data(msg), nullptr, GRIDKEY_NodeSyncLocal, local);
    if (node->is_network) local = true;
    // Raised before the snapshot is written, so the snapshot carries the new number: from 4 it
    // becomes 5, the reply says 5, and ping replies to that node repeat 5 until its next
    // Synchronise.
    node->sync_count += 1;
    if (!task_decr(task, false)) return;
    msgbuilder_t& b = grid.msgbuilder;
    msgbuilder_lock(b);
    msg_t* reply = nullptr;
    bool sent = grid_msg_begin(grid, b, GRIDMSG_Synchronise) && write_snapshot(grid, b, node->sync_count, local) &&
                grid_msg_end(grid, b, MSGTYPE_Reply, &reply) && grid_msg_ack(grid, msg, reply);
    msgbuilder_unlock(b);
    if (!sent) grid_msg_nack(grid, msg, nullptr);
}

void gridmsg_synchronise_on_reply(grid_t& grid, gridnode_t* node, msg_t* msg) {
    const msgdata_t* data = msg_data(msg);
    if (!node) return;
    // A refusal carries no snapshot. Two nodes that meet each take the other
    // as Ready at their own pace, so the first Synchronise is often refused
    // by a peer that still holds this node Pending: the next ping reply asks
    // again, as the version has not been recorded.
    if (msg_is_nack(msg)) {
        node->sync_pending = false;
        return;
    }
    u32 version = 0;
    if (!data || !msgdata_get_u32(data, nullptr, GRIDKEY_NodeSyncVersion, version)) return;
    grid.nodes_changed = 1;
    grid.database_dirty = 1;
    // The version is recorded before the children are applied, so later ping replies are compared
    // with this snapshot.
    node->sync_pending = false;
    node->sync_version = version;
    // Visits the fields in the order they were written, plain ones such as the version included.
    // From write_snapshot, nodes come first, then options if present, cameras and photos.
    for (const msgdata_t* child = msgdata_next(data, nullptr); child; child = msgdata_next(data, child))
        grid_apply_sync_info(grid, node, child);
}

// Record appliers of a snapshot: each as the matching event would apply it.

bool gridmsg_camerainfo_read(grid_t& grid, gridnode_t* node, const msgdata_t* data) {
    gridcameraselection_t& s = grid.camera_selection;
    // Stricter than the event handler: anything but one resolved camera makes the record fail. The
    // selection may create the camera, so a snapshot can introduce cameras.
    if (!data || !cameraselection_read_msg(grid, data, s, true) || s.mode != CAMERASELECTION_Single || !s.camera)
        return false;
    grid_update_camera_from_msg(grid, s.camera, node, data);
    return true;
}

bool gridmsg_optionsinfo_read(grid_t& grid, gridnode_t* node, const msgdata_t* data) {
    if (!data || !node) return false;
    bool from_network = node->is_network;
    // The same rule as in gridmsg_setoptions_on_request, repeated because options inside a
    // snapshot do not pass through that handler.
    if (from_network && node->peer_network_mode != GRIDNETWORKMODE_Master) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Network, "refusing options from non-master node: %s",
                  string_cstr(node->key));
        return false;
    }
    bool changed = false;
    if (!cameraoptions_read_msg(grid.options.camera, data, !from_network, changed)) return false;
    if (changed) grid_publish_options(grid, true);
    return true;
}

bool gridmsg_photoinfo_read(grid_t& grid, gridnode_t* node, const msgdata_t* data) {
    gridphotoselection_t& s = grid.photo_selection;
    if (!data || !photoselection_read_msg(grid, data, s, true) || s.mode != PHOTOSELECTION_Single || !s.photo)
        return false;
    gridphoto_update(grid, s.photo, node, data);
    return true;
}

bool gridmsg_nodeinfo_read_record(grid_t& grid, gridnode_t* node, const msgdata_t* data) {
    if (!data) return false;
    string_scope_t text;
    // Endpoints from other computers are taken in TCP form only.
    if (msgdata_get_str(data, nullptr, GRIDKEY_NodeEndpoint, text) && string_not_empty(text) &&
        !grid_is_tcp_endpoint(text))
        return false;
    bool create = true;
    // The text scope is reused, so the endpoint read above is gone from here on;
    // gridnode_apply_info takes its values from data itself.
    if (msgdata_get_str(data, nullptr, GRIDKEY_NodeNetworkMode, text))
        create = grid_accepts_network_mode(grid, gridnetworkmode_from_str(text));
    gridnodeselection_t& s = grid.node_selection;
    if (!nodeselection_read_msg(grid, data, s, create) || s.mode != GRIDSELECTION_Single || !s.node) return false;
    // Only this process describes the local node.
    if (s.node->is_local || s.node->internal) return false;
    gridnode_apply_info(*s.node, data, node && node->is_network);
    return true;
}

}  // namespace zw
