// Grid nodes: attaching and detaching, time-outs and reconnection, messages
// arriving from a node, and node information from messages.
#include <arpa/inet.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/msgnames.h"
#include "zw/grid/gridmsg.h"

namespace zw {

namespace {

// Overflow with a negative b can only go upwards and with a positive b only downwards, so the sign
// of b picks the bound: 5 - INT64_MIN gives INT64_MAX. gridnode_apply_info needs this because b
// there is a number sent by the peer and may be anything.
i64 saturating_sub(i64 a, i64 b) {
    i64 out = 0;
    if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? INT64_MAX : INT64_MIN;
    return out;
}

// Run on attach and on detach, so that a new connection inherits no measurements. The chunk fields
// are the state of gridpacing: a zero window makes the next chunk start from the first window of
// 262144 bytes, and a zero rate keeps the late check from acting before a chunk has been measured.
void reset_traffic(gridnode_t& node) {
    node.receive_rate = 0;
    node.send_rate = 0;
    node.bytes_received = 0;
    node.bytes_sent = 0;
    node.latency = 0;
    node.cameras_connected = 0;
    node.chunk_rate = 0;
    node.chunk_window = 0;
    node.chunk_arrival = 0;
    node.chunk_slowed_at = 0;
}

u32 node_timeout(const gridnode_t& node) { return node.grid->options.camera.node_timeout; }

// The node's cameras become Lost. The API hears of each; the other
// computers learn of the node from their own links to it.
void unlink_cameras(gridnode_t& node) {
    grid_t& grid = *node.grid;
    for (gridcamera_t* camera : node.cameras) {
        zw_ASSERT(camera->node == &node);
        // The link is cleared before the updates go out, so their handlers see a camera without a
        // holder. The list itself is emptied after the loop, so nothing reached from these calls
        // may add to or remove from node.cameras.
        camera->node = nullptr;
        camera->camera.status = CAMERASTATUS_Lost;
        grid_camera_updated(grid, camera, CAMERAUPDATEFLAG_Status, 0, 0, false);
        grid_relay_camera_updated(grid, camera, CAMERAUPDATEFLAG_Status);
    }
    array_clear(node.cameras);
}

}  // namespace

bool grid_is_ipv4_address(const string_t& text) {
    u64 n = string_length(text);
    if (n < 7 || n > 15) return false;
    const char* s = string_cstr(text);
    for (u64 i = 0; i < n; ++i)
        if (!((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) return false;
    in_addr addr;
    return inet_pton(AF_INET, s, &addr) == 1;
}

bool grid_is_tcp_endpoint(const string_t& text) {
    const char* s = string_cstr(text);
    if (std::strncmp(s, "tcp://", 6) != 0) return false;
    const char* host = s + 6;
    const char* colon = std::strrchr(host, ':');
    if (!colon || colon == host || colon[1] == 0) return false;
    u32 port = 0;
    for (const char* p = colon + 1; *p; ++p) {
        // At most five digits are read, so the port is at most 99999 here and cannot overflow; the
        // range check after the loop then refuses a value such as 70000.
        if (*p < '0' || *p > '9' || p - colon > 5) return false;
        port = port * 10 + u32(*p - '0');
    }
    if (port == 0 || port > 65535) return false;
    string_scope_t address;
    string_copy_bytes(address, host, u64(colon - host));
    return grid_is_ipv4_address(address);
}

// Grid-level operations

void grid_mark_internal_node(grid_t&, gridnode_t* node) {
    // An internal node skips the sender check in passes_gate, whatever its status or network mode.
    if (node) node->internal = true;
}
void grid_set_relay_node(grid_t&, gridnode_t* node) {
    if (node) gridnode_make_relay(*node);
}
void grid_set_backup_node(grid_t&, gridnode_t* node) {
    if (node) gridnode_make_backup(*node);
}
void grid_set_manual_node(grid_t&, gridnode_t* node) {
    if (node) node->is_manual = true;
}
void grid_attach_node(grid_t&, gridnode_t* node, const string_t& endpoint, u32 dst_id, msgsocket_send_fn send,
                      gridnode_disconnect_fn disconnect, void* socket_userdata) {
    if (node) gridnode_attach(*node, endpoint, dst_id, send, disconnect, socket_userdata);
}
void grid_detach_node(grid_t&, gridnode_t* node) {
    if (node) gridnode_detach(*node);
}
void grid_reconnect_nodes(grid_t&, const array_t<gridnode_t*>& nodes) {
    for (gridnode_t* node : nodes)
        if (node) gridnode_reconnect(*node);
}
void grid_remove_node(grid_t&, gridnode_t* node) {
    if (node) gridnode_remove(*node);
}
// A null node counts as neither timed out nor due for reconnection, so callers may pass the result
// of a failed lookup.
bool grid_is_node_timed_out(grid_t&, gridnode_t* node) { return node && gridnode_is_timed_out(*node); }
bool grid_should_reconnect_node(grid_t&, gridnode_t* node) { return node && gridnode_should_reconnect(*node); }
void grid_discard_node_requests(grid_t&, gridnode_t* node) {
    if (node) gridnode_discard_requests(*node);
}
void grid_release_node_cameras(grid_t&, gridnode_t* node) {
    if (node) gridnode_release_cameras(*node);
}

void grid_announce_leaving(grid_t& grid) {
    msgbuilder_t& b = grid.msgbuilder;
    msgbuilder_lock(b);
    msg_t* event = nullptr;
    if (gridmsg_nodeleaving_write(grid, b, &event) && event) {
        // The event is written once and only readdressed for each node. The builder stays locked
        // until the last send because the event was made in it. Nodes still Pending are passed
        // over, as they have not yet answered this computer.
        for (gridnode_t* node : grid.node_list) {
            if (!node->is_network || node->status != GRIDNODESTATUS_Ready || node->dst_id == 0) continue;
            event->src_id = msgnode_id(grid.node_networkevent);
            event->dst_session = 0;
            msg_route(node->dst_id, event, false);
        }
    }
    msgbuilder_unlock(b);
}

// Node operations

void gridnode_make_local(gridnode_t& node) {
    zw_ASSERT(node.grid != nullptr);
    // Being local has effects beyond this flag: gridnode_key and gridnode_endpoint then answer
    // from the grid's own address, and gridnode_apply_info ignores information about the node that
    // came over the network.
    node.is_local = true;
    node.is_network = false;
    if (node.grid) string_copy(node.name, node.grid->options.camera.application_name);
    string_copy(node.version, context_app_version());
    string_copy_cstr(node.platform, "linux");
}

void gridnode_make_relay(gridnode_t& node) {
    zw_ASSERT(node.grid != nullptr);
    if (!node.grid) return;
    // The role must be vacant. gridnode_detach vacates it, so a relay is replaced by detaching the
    // old one before naming the new one.
    zw_ASSERT(node.grid->relay_node == nullptr);
    node.is_relay = true;
    node.grid->relay_node = &node;
}

void gridnode_make_backup(gridnode_t& node) {
    zw_ASSERT(node.grid != nullptr);
    if (!node.grid) return;
    zw_ASSERT(node.grid->backup_node == nullptr);
    // A backup node is also a local one, so it has no socket of its own and is never timed out or
    // reconnected, since both checks ask for a network node.
    node.is_local = true;
    node.is_network = false;
    node.is_backup = true;
    string_copy(node.version, context_app_version());
    string_copy_cstr(node.platform, "linux");
    node.grid->backup_node = &node;
}

// Starts a fresh connection for a node that may have had one before. With socket_userdata it is a
// network node: it must come with dst_id 0, takes its id from its socket and stays Pending until a
// reply reaches gridnode_receive. Without it the caller must supply the id, and the node is Ready
// at once.
void gridnode_attach(gridnode_t& node, const string_t& endpoint, u32 dst_id, msgsocket_send_fn send,
                     gridnode_disconnect_fn disconnect, void* socket_userdata) {
    grid_t& grid = *node.grid;
    node.status = GRIDNODESTATUS_Ready;
    node.is_network = socket_userdata != nullptr;
    // Version 0 with nothing pending makes gridnode_check_sync ask for a snapshot as soon as the
    // peer reports any other version, so what was synchronised over the previous connection is not
    // relied on.
    node.sync_pending = false;
    node.sync_version = 0;
    node.sync_count += 1;
    reset_traffic(node);
    string_copy(node.endpoint, endpoint);
    stopwatch_init(node.reconnect_timer);
    stopwatch_init(node.response_timer);
    node.disconnect = disconnect;
    node.socket_userdata = socket_userdata;
    node.dst_id = dst_id;
    node.session = 0;
    node.gate_warned = false;
    zw_ASSERT(node.dst_id != 0 || node.is_network);

    if (node.is_local) {
        if (node.dst_id != 0) msgnode_subscribe(grid.node_grid, node.dst_id);
    } else if (node.is_network) {
        zw_ASSERT(node.dst_id == 0);
        if (msgsocket_is_attached(node.socket)) {  // attached again without a detach
            msgsocket_unsubscribe(node.socket, msgnode_id(grid.node_networkevent));
            msgsocket_unsubscribe(node.socket, msgnode_id(grid.node_lvevent));
            msgsocket_detach(node.socket);
        }
        msgnode_set_name(msgsocket_id(node.socket), endpoint);
        msgsocket_attach(node.socket, send, &node);
        msgsocket_subscribe(node.socket, msgnode_id(grid.node_networkevent));
        if (node.is_liveview_consumer) msgsocket_subscribe(node.socket, msgnode_id(grid.node_lvevent));
        // passes_gate compares this id with the source of each message from the node, so it must
        // be the id of the socket attached just above.
        node.dst_id = msgsocket_id(node.socket);
        zw_ASSERT(node.dst_id != 0);
        node.status = GRIDNODESTATUS_Pending;
        stopwatch_start(node.reconnect_timer, 5, TIMEUNIT_Seconds);
        // The timer runs from now, before any reply, so a node that never answers times out as
        // well. The ping asked for below is what gives it something to answer.
        stopwatch_start(node.response_timer, node_timeout(node), TIMEUNIT_Seconds);
        grid_task_ping_nodes(grid);
    }
    grid_node_updated(grid, &node, false);
}

// The one way out of a connection, shared by reconnect, remove, a changed endpoint and a node that
// has gone. Callers choose the outcome through the status they set beforehand: Removed is kept,
// anything else becomes Disconnected. is_network stays set, so a dropped network node can be tried
// again later.
void gridnode_detach(gridnode_t& node) {
    grid_t& grid = *node.grid;
    // This comes before the socket is let go, because settle_refused can make up its refusals only
    // while the socket is attached.
    gridnode_discard_requests(node);
    // The callback still finds socket_userdata, dst_id and the old status in place. The pointer is
    // cleared further down, so a callback that detached the node again would be called a second
    // time.
    if (node.disconnect) node.disconnect(&node);
    if (node.is_local) {
        if (node.dst_id != 0) msgnode_unsubscribe(grid.node_grid, node.dst_id);
    } else if (node.is_network && msgsocket_is_attached(node.socket)) {
        msgsocket_unsubscribe(node.socket, msgnode_id(grid.node_networkevent));
        if (node.is_liveview_consumer) msgsocket_unsubscribe(node.socket, msgnode_id(grid.node_lvevent));
        msgsocket_detach(node.socket);
    }
    if (node.status != GRIDNODESTATUS_Removed) {
        // A detach while Pending is an attempt that got no answer. The third in a row finds before
        // == 2 and marks the node unreachable; a reply to a Pending node sets the count back to 0.
        // Losing a Ready node is not counted.
        if (node.status == GRIDNODESTATUS_Pending) {
            u32 before = node.num_failed_attempts;
            node.num_failed_attempts += 1;
            if (before >= 2) node.is_reachable = false;
        }
        node.status = GRIDNODESTATUS_Disconnected;
    }
    reset_traffic(node);
    node.disconnect = nullptr;
    node.socket_userdata = nullptr;
    node.dst_id = 0;
    node.session = 0;
    if (grid.relay_node == &node) grid.relay_node = nullptr;
    if (grid.backup_node == &node) {
        // The role is vacated first, so that grid_backup_node_lost finds no backup node.
        grid.backup_node = nullptr;
        grid_backup_node_lost(grid);
    }
    if (node.is_network) {
        // The pause keeps a node that drops at once from being retried without rest. With a mode
        // the grid does not accept the timer is left stopped, which alone would read as due;
        // gridnode_should_reconnect therefore checks the mode too.
        if (grid_accepts_network_mode(grid, node.peer_network_mode))
            stopwatch_start(node.reconnect_timer, 5, TIMEUNIT_Seconds);
        else
            stopwatch_init(node.reconnect_timer);
    }
    unlink_cameras(node);
    grid_node_updated(grid, &node, false);
}

void gridnode_reconnect(gridnode_t& node) {
    if (!node.is_network || node.is_forgotten) return;
    // gridnode_detach would keep Removed, and gridnode_should_reconnect wants Disconnected.
    // Nothing connects here: the node becomes due once the five-second pause started by the detach
    // is over.
    if (node.status == GRIDNODESTATUS_Removed) node.status = GRIDNODESTATUS_Disconnected;
    gridnode_detach(node);
}

void gridnode_remove(gridnode_t& node) {
    if (!node.is_network) return;
    // Set before the detach, which leaves this status alone; otherwise the node would end as
    // Disconnected and be tried again.
    node.status = GRIDNODESTATUS_Removed;
    gridnode_detach(node);
}

bool gridnode_is_timed_out(gridnode_t& node) {
    return node.is_network && node.status != GRIDNODESTATUS_Disconnected && node.status != GRIDNODESTATUS_Removed &&
           !stopwatch_is_running(node.response_timer);
}

bool gridnode_should_reconnect(gridnode_t& node) {
    return node.is_network && !node.is_forgotten && node.status == GRIDNODESTATUS_Disconnected &&
           !stopwatch_is_running(node.reconnect_timer) && grid_accepts_network_mode(*node.grid, node.peer_network_mode);
}

namespace {

// A request the node will not answer: the served request that waited for it
// loses that share (answered once its last share is settled), and a refusal
// is made up for it. That refusal finds the request no longer pending and is
// ignored, as a late reply from the node would be.
void settle_refused(grid_t& grid, gridnode_t& node, const msg_t& request) {
    // The user id of a request is the key of the task that waits for it. A task may wait for
    // several nodes, so it loses one share here and is completed when task_decr reports the last.
    // grid.task is not discarded even with no share left.
    task_t<msg_t>* task = tasktracker_lookup(grid.tasks, msg_user_id(&request));
    if (task && task->num_pending > 0) {
        if (task_decr(task, true)) grid_task_complete(grid, task);
        if (task->num_pending == 0 && task != grid.task) tasktracker_discard(grid.tasks, task);
    }
    if (msgsocket_is_attached(node.socket)) msgsocket_send_nack(node.socket, &request);
}

}  // namespace

void gridnode_discard_requests(gridnode_t& node) {
    grid_t& grid = *node.grid;
    u64 count = array_size(node.pending_requests);
    if (count > 0) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "discarding %zu pending GRID request(s)", size_t(count));
        // The refusals arrive after the detach, from no node.
        for (u64 i = 0; i < count; ++i) {
            // The entries stay in the list until the last is settled, and the count was taken
            // beforehand, so nothing reached from settle_refused may shorten the list. Once it is
            // cleared, a late reply from the node matches nothing in take_reply.
            const msg_t request = array_get(node.pending_requests, i).header;
            settle_refused(grid, node, request);
        }
        array_clear(node.pending_requests);
    }
    // Done even when no request was pending, as a photo transfer can be waiting between two
    // chunks.
    grid_transfer_reset_node(grid, &node);
}

void gridnode_expire_requests(gridnode_t& node) {
    if (!node.is_network) return;
    grid_t& grid = *node.grid;
    // A node that answers pings but not a request stays as it is; only the
    // request is given up.
    for (u64 i = 0; i < array_size(node.pending_requests);) {
        gridrequest_t& pending = array_lock(node.pending_requests, i);
        // Photo transfers are left out because they keep a reply timer of their own, whose wait
        // comes from gridpacing_chunk_wait_ms and may be longer than the node timeout.
        if (msg_id(&pending.header) == GRIDMSG_TransferPhoto || stopwatch_is_running(pending.reply_timer)) {
            i += 1;
            continue;
        }
        // Copied before the removal, since pending refers to the entry inside the array. The index
        // is not advanced afterwards: the next entry has moved into this place.
        const msg_t request = pending.header;
        array_remove(node.pending_requests, i, 1);
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "GRID request %s not answered by node %s within %u s",
                  string_cstr(gridmsg_to_str(msg_id(&request))), string_cstr(node.key), node_timeout(node));
        // As after a refused snapshot, the next ping reply asks again.
        if (msg_id(&request) == GRIDMSG_Synchronise) node.sync_pending = false;
        settle_refused(grid, node, request);
    }
}

void gridnode_release_cameras(gridnode_t& node) {
    unlink_cameras(node);
    grid_node_updated(*node.grid, &node, false);
}

void gridnode_mark_gone(gridnode_t& node) {
    // Nothing is done for a node already let go, as a second detach would start its reconnection
    // pause again.
    if (!node.is_network || node.status == GRIDNODESTATUS_Disconnected || node.status == GRIDNODESTATUS_Removed) return;
    log_print(LOGLEVEL_Info, LOGCATEGORY_Network, "disconnecting node that has gone: %s (%s)",
              string_cstr(node.endpoint), string_cstr(node.name));
    // Tried again as a dropped node is, quietly: it is not expected back
    // until it starts again, and its first answer makes it logged again.
    node.is_reachable = false;
    gridnode_detach(node);
}

namespace {

// A reply from a network node is taken only for a request it was sent: the
// first pending entry with the same sequence number and user id is removed.
// Pings are not queued and are taken from the attached node.
bool take_reply(gridnode_t& node, const msg_t* msg) {
    u32 seq = msg_seq_num(msg);
    u32 user = msg_user_id(msg);
    for (u64 i = 0; i < array_size(node.pending_requests); ++i) {
        const msg_t& request = array_get(node.pending_requests, i).header;
        // The sequence number finds the request and the user id confirms it. On a mismatch the
        // entry is kept, so the true reply can still claim it.
        if (request.seq_num != seq) continue;
        if (msg_user_id(&request) != user) {
            zw_ASSERT_MSG(false, "a reply whose user id is not its request's");
            continue;
        }
        array_remove(node.pending_requests, i, 1);
        return true;
    }
    // Just network nodes are held to the list; a reply from any other node is taken even when
    // nothing matched.
    if (!node.is_network) return true;
    return msg_id(msg) == GRIDMSG_NetworkPing;
}

// The sender check of a message from a node: whether it may reach the dispatch.
bool passes_gate(grid_t& grid, gridnode_t& node, const msg_t* msg) {
    // Nodes of this computer and those with a special role are not checked. A network node must
    // speak from its current socket, in an accepted mode and under the address it is known by.
    // After a detach dst_id is 0, so messages left over from the old connection stop at the next
    // line.
    if (node.is_local || node.internal || node.is_relay || node.is_backup || !node.is_network) return true;
    if (node.dst_id == 0 || node.dst_id != msg_src(msg)) return false;
    if (!grid_accepts_network_mode(grid, node.peer_network_mode)) return false;
    string_scope_t address;
    if (!msgdata_get_str(msg_data(msg), nullptr, GRIDKEY_NetworkAddress, address) || !string_eq(address, node.key))
        return false;
    if (node.status == GRIDNODESTATUS_Ready) return true;
    u32 type = msg_type(msg);
    // A Pending node may exchange pings and nothing else. A reply has normally turned it Ready
    // before this check, so what passes here is mainly the peer's own ping request, which must be
    // answered for the peer to see this computer as Ready.
    return node.status == GRIDNODESTATUS_Pending && msg_id(msg) == GRIDMSG_NetworkPing &&
           (type == MSGTYPE_Request || type == MSGTYPE_Reply);
}

void refuse_at_gate(grid_t& grid, gridnode_t& node, const msg_t* msg) {
    // One warning is logged per status: ten messages refused while Pending give one line, and the
    // first refused after the node becomes Disconnected gives another. Attaching allows a new
    // warning too.
    if (node.status != node.gate_status) {
        node.gate_status = node.status;
        node.gate_warned = false;
    }
    if (!node.gate_warned) {
        node.gate_warned = true;
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Network, "ignoring %s %s from %s node: %s",
                  string_cstr(gridmsg_to_str(msg_id(msg))), string_cstr(msgtype_name(msg_type(msg))),
                  string_cstr(gridnodestatus_to_str(node.status)), string_cstr(node.key));
    }
    // A request is refused aloud so that its sender need not wait out its timeout; events and
    // replies are dropped in silence.
    if (msg_type(msg) == MSGTYPE_Request) grid_msg_nack(grid, msg, nullptr);
}

}  // namespace

// The order of steps matters. An unexpected reply leaves before it can change the mode, the status
// or the timer. The mode and status are then brought up to date, and only after that does the gate
// judge the message, so the first reply of a Pending node passes as one from a Ready node.
void gridnode_receive(gridnode_t& node, msg_t* msg) {
    grid_t& grid = *node.grid;
    u32 type = msg_type(msg);
    if (type == MSGTYPE_Reply && !take_reply(node, msg)) {
        log_print(LOGLEVEL_Verbose, LOGCATEGORY_Network, "ignoring unexpected %s reply from: %s",
                  string_cstr(gridmsg_to_str(msg_id(msg))), string_cstr(node.key));
        return;
    }
    if (node.is_network) {
        bool changed = false;
        string_t mode_name;
        string_init(mode_name);
        // Learnt even from a message that the gate goes on to refuse. Otherwise a node refused for
        // its mode could never report that it has changed to an accepted one.
        if (msgdata_get_str(msg_data(msg), nullptr, GRIDKEY_NetworkMode, mode_name)) {
            gridnetworkmode_t mode = gridnetworkmode_from_str(mode_name);
            if (mode != node.peer_network_mode) {
                node.peer_network_mode = mode;
                changed = true;
            }
        }
        string_term(mode_name);
        if (type == MSGTYPE_Reply) {
            if (node.status == GRIDNODESTATUS_Pending) {
                node.status = GRIDNODESTATUS_Ready;
                node.is_reachable = true;
                node.num_connections += 1;
                node.num_failed_attempts = 0;
                changed = true;
            }
            // Replies alone extend the time-out. A node that keeps sending requests or events but
            // answers nothing still runs out of time.
            stopwatch_start(node.response_timer, node_timeout(node), TIMEUNIT_Seconds);
        }
        if (changed) grid_node_updated(grid, &node, false);
    }
    if (!passes_gate(grid, node, msg)) {
        refuse_at_gate(grid, node, msg);
        return;
    }
    // Added in 64 bits and held at UINT32_MAX, so the counter stops at its top instead of wrapping
    // to a small number. Refused messages are not counted.
    u64 total = u64(node.bytes_received) + msg_num_bytes(msg);
    node.bytes_received = total > UINT32_MAX ? UINT32_MAX : u32(total);
    grid_dispatch(grid, &node, msg);
}

// Takes over the fields that are present and differ from what is known; a missing or unreadable
// field leaves its value as it was. The changes are gathered in flags so that the node is
// announced after the last field, not once per field.
void gridnode_apply_info(gridnode_t& node, const msgdata_t* data, bool from_network) {
    if (!data || !node.grid) return;
    if (from_network && node.is_local) return;
    grid_t& grid = *node.grid;
    bool changed = false;
    bool endpoint_changed = false;
    bool options_changed = false;
    string_t text;
    string_init(text);

    if (msgdata_get_str(data, nullptr, GRIDKEY_NodeName, text) && !string_eq(text, node.name)) {
        string_copy(node.name, text);
        changed = true;
        if (node.is_local) {
            // The local name lives in the grid options as well, from which gridnode_make_local
            // copies it, so both are changed together.
            string_copy(grid.options.camera.application_name, text);
            options_changed = true;
        }
    }
    // An endpoint that is not a numeric tcp address is passed over without failing the rest. It
    // must be checked before it is stored, as a change here drops the connection below.
    if (!node.is_local && msgdata_get_str(data, nullptr, GRIDKEY_NodeEndpoint, text) && grid_is_tcp_endpoint(text) &&
        !string_eq(text, node.endpoint)) {
        string_copy(node.endpoint, text);
        endpoint_changed = true;
    }
    msgdata_update_str(data, nullptr, GRIDKEY_NodeVersion, changed, node.version);
    msgdata_update_str(data, nullptr, GRIDKEY_NodePlatform, changed, node.platform);
    if (msgdata_get_str(data, nullptr, GRIDKEY_NodeNetworkMode, text)) {
        gridnetworkmode_t mode = gridnetworkmode_from_str(text);
        if (mode != node.peer_network_mode) {
            node.peer_network_mode = mode;
            changed = true;
            if (node.is_local) {
                grid.options.network_mode = mode;
                options_changed = true;
            }
        }
    }
    bool consumer = node.is_liveview_consumer;
    if (msgdata_get_bool(data, nullptr, GRIDKEY_NodeIsLiveviewConsumer, consumer) &&
        consumer != node.is_liveview_consumer) {
        node.is_liveview_consumer = consumer;
        changed = true;
        // The subscription has to follow the flag at once, because gridnode_detach looks at the
        // flag to decide whether there is one to end.
        if (node.is_network && msgsocket_is_attached(node.socket)) {
            if (consumer)
                msgsocket_subscribe(node.socket, msgnode_id(grid.node_lvevent));
            else
                msgsocket_unsubscribe(node.socket, msgnode_id(grid.node_lvevent));
        }
    }
    u64 value64 = 0;
    if (msgdata_get_u64(data, nullptr, GRIDKEY_NodeDiskSpace, value64) && value64 != node.disk_space) {
        node.disk_space = value64;
        changed = true;
    }
    if (msgdata_get_u64(data, nullptr, GRIDKEY_NodeMemoryUsage, value64) && value64 != node.memory_usage) {
        node.memory_usage = value64;
        changed = true;
    }
    const msgdata_t* field = msgdata_find(data, nullptr, GRIDKEY_NodeDateTime);
    s64 peer = 0;
    if (field && msgdata_as_s64(field, peer)) {
        // Local time minus peer time in milliseconds, so positive when the peer's clock is behind:
        // 10000 here and 9500 there give 500. The time the message took to arrive is part of it.
        i64 offset = saturating_sub(datetime_unix_ms(), peer);
        if (offset != node.clock_offset) {
            node.clock_offset = offset;
            changed = true;
        }
    }
    field = msgdata_find(data, nullptr, GRIDKEY_NodeUpTime);
    if (field && msgdata_as_s64(field, peer)) {
        // The peer sends how long it has been up, and the start is reckoned on the local clock:
        // 1000000 now less 60000 up gives 940000. The peer's own clock therefore does not matter.
        i64 start = saturating_sub(datetime_unix_ms(), peer);
        if (start != node.start_time) {
            node.start_time = start;
            changed = true;
        }
    }
    string_term(text);

    if (endpoint_changed) {
        zw_ASSERT(node.is_network);
        zw_ASSERT(node.is_local == false);
        // The connection still leads to the old endpoint. Detaching makes the node due for
        // reconnection after the usual pause, by then with the new endpoint. The update that
        // follows also covers any other field that changed.
        gridnode_detach(node);
        grid_node_updated(grid, &node, true);
    } else if (changed) {
        grid_node_updated(grid, &node, true);
    }
    if (options_changed) grid_publish_options(grid, true);
}

bool gridnode_add_camera(gridnode_t& node, gridcamera_t* camera) {
    if (!camera || camera->node == &node) return false;
    // A camera has one holder at a time, so it leaves the old list before joining this one. The
    // removal clears camera->node, which is why the new link is set after it.
    if (camera->node) gridnode_remove_camera(*camera->node, camera);
    camera->node = &node;
    array_append(node.cameras, camera);
    // The append puts the camera at the end whatever its place in the order, so the list must no
    // longer be taken for sorted.
    node.cameras.is_sorted = false;
    return true;
}

bool gridnode_remove_camera(gridnode_t& node, gridcamera_t* camera) {
    zw_ASSERT(camera != nullptr);
    if (!camera) return false;
    zw_ASSERT(camera->node == &node);
    if (camera->node != &node) return false;
    for (u64 i = 0; i < array_size(node.cameras); ++i) {
        if (array_get(node.cameras, i) == camera) {
            array_remove(node.cameras, i, 1);
            break;
        }
    }
    // Unlike unlink_cameras, this leaves the camera's status alone and announces nothing; that is
    // up to the caller.
    camera->node = nullptr;
    return true;
}

bool gridnode_add_photo(gridnode_t& node, gridphoto_t* photo) {
    if (!photo || photo->node == &node) return false;
    if (gridnode_t* old = photo->node) {
        for (u64 i = 0; i < array_size(old->photos); ++i) {
            if (array_get(old->photos, i) == photo) {
                array_remove(old->photos, i, 1);
                break;
            }
        }
    }
    // gridpacing counts the bytes asked of a node through this pointer, so a transfer under way
    // weighs on the new holder's window from here on.
    photo->node = &node;
    array_append(node.photos, photo);
    node.photos.is_sorted = false;
    return true;
}

void gridnode_check_sync(gridnode_t& node, u32 peer_sync_version) {
    // Any difference counts, not just a higher version, so a peer whose count has started again is
    // noticed too. A pending synchronisation holds back further ones until it is cleared, as
    // gridnode_expire_requests does when no answer comes.
    if (node.sync_pending || peer_sync_version == node.sync_version) return;
    grid_task_synchronise_node(*node.grid, &node);
}

const string_t& gridnode_key(const gridnode_t& node) {
    // The result refers to a string of the grid or of the node, not to a copy, so it lasts no
    // longer than its owner and changes with it.
    return node.is_local && node.grid ? node.grid->local_address : node.key;
}

const string_t& gridnode_endpoint(const gridnode_t& node) {
    return node.is_local && node.grid ? node.grid->local_endpoint : node.endpoint;
}

}  // namespace zw
