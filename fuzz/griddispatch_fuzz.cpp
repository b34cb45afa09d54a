// Fuzzes what other computers send the grid. Each input is a sequence of
// records (u8 node: bit 0 picks the Pending peer, else the Ready one; u16
// length, little-endian; the message bytes), each delivered through its
// peer's socket. Before the input the grid has sent its Ready peer one
// Synchronise, one TransferLog and one TransferPhoto request; a reply of the
// input with one of those ids is stamped as the answer to it, so the reply
// handlers see the bytes. The local node is an endpoint of this thread that
// acknowledges every request at once. After each input both peers are
// detached; then no request may have been answered twice and no task may be
// left waiting.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/core/msgnode.h"
#include "zw/grid/gridmsg.h"

using namespace zw;

namespace {

struct peer_t {
    const char* address;
    gridnode_t* node;
    std::map<u32, int> requests;  // sequence number -> requests delivered
    std::map<u32, int> answers;   // sequence number -> replies sent back
    u32 last_ping_seq;
    bool has_ping;
    std::map<u16, std::pair<u32, u32>> asked;  // request id -> sequence number, user id
};

grid_t g_grid;
msgnode_t g_local;
peer_t g_peers[2] = {{"10.9.0.2", nullptr, {}, {}, 0, false, {}}, {"10.9.0.3", nullptr, {}, {}, 0, false, {}}};

void local_handler(msgnode_t& node, msg_t* msg, void*) {
    if (msg_type(msg) == MSGTYPE_Request) msgnode_send_ack(node, msg, nullptr);
}

bool record_sent(msgsocket_t&, const msg_t* msg, void* userctx) {
    auto* node = static_cast<gridnode_t*>(userctx);
    auto* peer = static_cast<peer_t*>(node->socket_userdata);
    if (!peer) return true;
    if (msg_type(msg) == MSGTYPE_Reply) peer->answers[msg_seq_num(msg)] += 1;
    if (msg_type(msg) == MSGTYPE_Request && msg_id(msg) == GRIDMSG_NetworkPing) {
        peer->last_ping_seq = msg_seq_num(msg);
        peer->has_ping = true;
    } else if (msg_type(msg) == MSGTYPE_Request) {
        peer->asked[msg_id(msg)] = {msg_seq_num(msg), msg_user_id(msg)};
    }
    return true;
}

void pump() {
    for (int i = 0; i < 8; ++i) msgchannel_dispatch(0, TIMEUNIT_Milliseconds);
}

// The peer's answer to the grid's ping, which makes the node Ready.
void make_ready(peer_t& peer) {
    if (!peer.has_ping) return;
    msgbuilder_t b;
    msgbuilder_init(b);
    msgbuilder_lock(b);
    msgbuilder_begin(b, GRIDMSG_NetworkPing, MSGDATATYPE_Object);
    string_scope_t address(peer.address);
    msgbuilder_add_str(b, GRIDKEY_NetworkAddress, address);
    msg_t* msg = nullptr;
    if (msgbuilder_end(b, &msg) && msg) {
        msg->msg_type = MSGTYPE_Reply;
        msg->seq_num = peer.last_ping_seq;
        msgsocket_deliver(peer.node->socket, msgnode_id(g_grid.node_grid), msg);
    }
    msgbuilder_unlock(b);
    msgbuilder_term(b);
}

// The requests whose replies the input may carry: built here with their ids,
// so the harness does not depend on who writes them.
void ask(peer_t& peer) {
    grid_task_synchronise_node(g_grid, peer.node);
    msgbuilder_t& b = g_grid.msgbuilder;
    msgbuilder_lock(b);
    msg_t* msg = nullptr;
    if (grid_msg_begin(g_grid, b, GRIDMSG_TransferLog) &&
        msgbuilder_add_str(b, GRIDKEY_NodeSelection, zw_STR("Single")) &&
        msgbuilder_add_str(b, GRIDKEY_NodeKey, peer.node->key) && grid_msg_end(g_grid, b, MSGTYPE_Request, &msg))
        grid_send_request(g_grid, peer.node, msg);
    msgbuilder_unlock(b);
    msgbuilder_lock(b);
    msg = nullptr;
    if (grid_msg_begin(g_grid, b, GRIDMSG_TransferPhoto) &&
        msgbuilder_add_str(b, CAMERAKEY_PhotoSelection, zw_STR("Single")) &&
        msgbuilder_add_str(b, CAMERAKEY_PhotoKey, zw_STR("7d1f0e1c-0000-4000-8000-000000000001")) &&
        msgbuilder_add_u32(b, GRIDKEY_TransferOffset, 0) && msgbuilder_add_u32(b, GRIDKEY_TransferSize, 65536) &&
        grid_msg_end(g_grid, b, MSGTYPE_Request, &msg))
        grid_send_request(g_grid, peer.node, msg);
    msgbuilder_unlock(b);
}

void attach(peer_t& peer, bool ready) {
    string_scope_t key(peer.address);
    peer.node = grid_find_node(g_grid, key, true);
    peer.requests.clear();
    peer.answers.clear();
    peer.has_ping = false;
    peer.asked.clear();
    string_scope_t endpoint;
    string_format(endpoint, "tcp://%s:5555", peer.address);
    grid_attach_node(g_grid, peer.node, endpoint, 0, record_sent, nullptr, &peer);
    if (ready) {
        make_ready(peer);
        ask(peer);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    for (u32 c = 0; c < LOGCATEGORY_Unknown; ++c) log_set_levels(0xFFFFFFFFu, c, false);
    grid_init(g_grid);
    grid_start(g_grid);
    msgnode_init(g_local);
    msgnode_attach(g_local, local_handler, nullptr);
    grid_attach_node(g_grid, grid_local_node(g_grid), zw_STR(""), msgnode_id(g_local), nullptr, nullptr, nullptr);
    // Options go out to the network, and updates are published.
    g_grid.options.network_mode = GRIDNETWORKMODE_Master;
    // CleanNode purges the download folder: there is none here.
    string_clear(g_grid.options.camera.download_path);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An input may have switched the network mode: each starts from the same one.
    g_grid.options.network_mode = GRIDNETWORKMODE_Master;
    grid_local_node(g_grid)->peer_network_mode = GRIDNETWORKMODE_Master;
    attach(g_peers[0], true);
    attach(g_peers[1], false);
    g_grid.num_network_nodes = 2;
    pump();

    size_t at = 0;
    while (at + 3 <= size) {
        peer_t& peer = g_peers[data[at] & 1];
        size_t len = size_t(data[at + 1]) | (size_t(data[at + 2]) << 8);
        at += 3;
        if (len > size - at) len = size - at;
        // The bytes end exactly at the end of their block, so any read past them is caught.
        u8* bytes = static_cast<u8*>(std::malloc(len ? len : 1));
        if (len) std::memcpy(bytes, data + at, len);
        at += len;
        msg_t* msg = msg_from_bytes(bytes, len);
        if (msg && msg_type(msg) == MSGTYPE_Request) peer.requests[msg_seq_num(msg)] += 1;
        if (msg && msg_type(msg) == MSGTYPE_Reply) {
            auto asked = peer.asked.find(msg_id(msg));
            if (asked != peer.asked.end()) {
                msg->seq_num = asked->second.first;
                msg->user_id = asked->second.second;
            }
        }
        if (peer.node->dst_id != 0)
            msgsocket_deliver_bytes(peer.node->socket, msgnode_id(g_grid.node_grid), bytes, len);
        std::free(bytes);
        pump();
    }

    for (peer_t& peer : g_peers)
        if (peer.node->dst_id != 0) grid_detach_node(g_grid, peer.node);
    pump();
    for (peer_t& peer : g_peers)
        for (const auto& [seq, n] : peer.answers)
            if (n > peer.requests[seq]) std::abort();       // a request answered twice
    if (!array_is_empty(g_grid.tasks.tasks)) std::abort();  // a served request never answered
    if (g_grid.task || g_grid.handler_requestnode || g_grid.handler_replynode || g_grid.handler_eventnode) std::abort();
    return 0;
}
