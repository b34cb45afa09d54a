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

bool gridmsg_setbatchnum_write(grid_t& grid, msgbuilder_t& b, msg_t** out, u32 n) {
    return grid_msg_begin(grid, b, GRIDMSG_SetBatchNum) && msgbuilder_add_u32(b, CAMERAKEY_PhotoBatchNum, n) &&
           grid_msg_end(grid, b, MSGTYPE_Request, out);
}

// A request carrying one required number, stored and sent on by run.
template <typename Run>
void on_number(grid_t& grid, msg_t* msg, task_t<msg_t>* task, u16 field, Run run) {
    u32 n = 0;
    bool ok = msgdata_get_u32(msg_data(msg), nullptr, field, n);
    if (ok) run(n);
    grid_task_release(grid, task, ok);
}

void gridmsg_setsequencenum_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_number(grid, msg, task, CAMERAKEY_PhotoSequenceNum, [&](u32 n) { grid_task_set_sequence_num(grid, n); });
}

void gridmsg_setbatchnum_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_number(grid, msg, task, CAMERAKEY_PhotoBatchNum, [&](u32 n) { grid_task_set_batch_num(grid, n); });
}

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

bool gridnode_write_msg(grid_t& grid, msgbuilder_t& b, gridnode_t* node, bool full) {
    if (!node) return false;
    bool ok = msgbuilder_add_str(b, GRIDKEY_NodeSelection, gridselection_to_str(GRIDSELECTION_Single)) &&
              msgbuilder_add_str(b, GRIDKEY_NodeKey, gridnode_key(*node)) &&
              msgbuilder_add_str(b, GRIDKEY_NodeEndpoint, gridnode_endpoint(*node));
    if (ok && gridnetworkmode_is_valid(node->peer_network_mode))
        ok = msgbuilder_add_str(b, GRIDKEY_NodeNetworkMode, gridnetworkmode_to_str(node->peer_network_mode));
    if (!ok || !full) return ok;
    ok = msgbuilder_add_str(b, GRIDKEY_NodeName, node->name) && msgbuilder_add_str(b, GRIDKEY_NodeVersion, node->version) &&
         msgbuilder_add_bool(b, GRIDKEY_NodeIsLiveviewConsumer, node->is_liveview_consumer);
    if (!ok || !node->is_local || node != grid.local_node) return ok;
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
    bool with_paths = !node->is_network;
    if (cameraoptions_read_msg(grid.options.camera, data, with_paths)) grid_publish_options(grid, true);
    grid_task_release(grid, task, true);
}

// NetworkPing

u32 gridmsg_networkping_round_trip(s64 now_us, s64 sent_us) {
    if (sent_us >= now_us) return 0;
    u64 ms = (u64(now_us) - u64(sent_us)) / 1000;
    return ms > UINT32_MAX ? UINT32_MAX : u32(ms);
}

bool gridmsg_networkping_write(grid_t& grid, msgbuilder_t& b, msg_t** out) {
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
    if (!node || !msgdata_get_s64(msg_data(msg), nullptr, GRIDKEY_NetworkTimestamp, timestamp)) {
        grid_task_release(grid, task, false);
        return;
    }
    if (!task_decr(task, false)) return;
    // The last share: the ping is answered here with the echo.
    msgbuilder_t& b = grid.msgbuilder;
    msgbuilder_lock(b);
    msg_t* reply = nullptr;
    bool sent = grid_msg_begin(grid, b, GRIDMSG_NetworkPing) &&
                msgbuilder_add_s64(b, GRIDKEY_NetworkTimestamp, timestamp) &&
                msgbuilder_add_u32(b, GRIDKEY_NodeSyncVersion, node->sync_count) &&
                grid_msg_end(grid, b, MSGTYPE_Reply, &reply);
    if (sent) {
        reply->flags |= MSGFLAG_TransportLayer;
        sent = grid_msg_ack(grid, msg, reply);
    }
    msgbuilder_unlock(b);
    if (!sent) grid_msg_nack(grid, msg, nullptr);
}

void gridmsg_networkping_on_reply(grid_t&, gridnode_t* node, msg_t* msg) {
    s64 timestamp = 0;
    const msgdata_t* data = msg_data(msg);
    if (!node || !msgdata_get_s64(data, nullptr, GRIDKEY_NetworkTimestamp, timestamp)) return;
    node->latency = gridmsg_networkping_round_trip(datetime_unix_us(), timestamp);
    u32 version = 0;
    if (msgdata_get_u32(data, nullptr, GRIDKEY_NodeSyncVersion, version)) gridnode_check_sync(*node, version);
}

}  // namespace zw
