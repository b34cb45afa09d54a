/*
 * Carries grid messages between processes over ZeroMQ: received messages come in on one PULL
 * socket, and outgoing ones leave through a PUSH socket held by each connected node.
 * gridlink_receive drains the listener into handle, which ties a message to a node by its claimed
 * address, connects back to that node if needed and passes the message to the node's socket.
 * Sending runs the other way: grid_attach_node is given send_message and close_node, so the grid
 * reaches the PUSH socket through node->socket_userdata. The link must be initialised and opened
 * before use, since outgoing connections bind to the address that gridlink_open stores.
 */
#include "gridlink.h"

#include <zmq.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "zw/core/log.h"
#include "zw/core/memory.h"
#include "zw/core/msgnames.h"

#if defined(__SANITIZE_THREAD__)
#define ZW_GRIDLINK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// GCC announces the sanitizer with a macro, Clang through __has_feature. The test is nested
// because a preprocessor without __has_feature could not parse the call on the same line as the
// defined() check.
#define ZW_GRIDLINK_TSAN 1
#endif
#endif

#if defined(ZW_GRIDLINK_TSAN)
// ThreadSanitizer's own annotations.
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

namespace zw {

namespace {

// libzmq is not built with ThreadSanitizer: a message buffer allocated on one
// side of its I/O thread and read, copied or freed on the other is handed
// over through synchronisation the tool cannot see. Every such access is a
// race report; suppressed, each one still searches every racy address seen
// before, so a node whose messages are read in place slows down without end
// (it soon misses its peers' pings), and a report whose earlier stack is
// lost escapes the suppression. The link's own hand-offs to and from libzmq
// (allocation, copy, free) are therefore made with the tool's checks off,
// and the node works on a copy it allocated itself.
struct zmq_handoff_t {
#if defined(ZW_GRIDLINK_TSAN)
    zmq_handoff_t() {
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
    // The checks come back on at the end of the enclosing scope, in the reverse order of the
    // constructor, so the scope of a handoff object decides which accesses go unchecked.
    ~zmq_handoff_t() {
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    }
#else
    // An empty constructor written out by hand keeps compilers from warning about handoff
    // variables that are otherwise unused.
    zmq_handoff_t() {}
#endif
};

// The per-peer object of a network node: its PUSH socket.
struct gridlinkpeer_t {
    gridlink_t* link;
    void* push;
};

// The send callback given to grid_attach_node. It returns false, with nothing queued, for a null
// node, for a node without a PUSH socket and when ZeroMQ will not take the message at once.
bool send_message(msgsocket_t&, const msg_t* msg, void* userctx) {
    auto* node = static_cast<gridnode_t*>(userctx);
    auto* peer = node ? static_cast<gridlinkpeer_t*>(node->socket_userdata) : nullptr;
    if (!peer || !peer->push) return false;
    u32 size = msg_num_bytes(msg);
    {
        zmq_handoff_t handoff;
        zmq_msg_t out;
        if (zmq_msg_init_size(&out, size) != 0) return false;
        std::memcpy(zmq_msg_data(&out), msg, size);
        if (zmq_msg_send(&out, peer->push, ZMQ_DONTWAIT) < 0) {
            // A successful send hands the buffer to ZeroMQ; after a failed one it still belongs to
            // this function and must be closed here.
            zmq_msg_close(&out);
            return false;  // EAGAIN: the message is dropped
        }
    }
    // The sum is made in 64 bits so that the 32-bit counter stops at its maximum instead of
    // wrapping: 4294967290 plus 100 is stored as 4294967295.
    u64 total = u64(node->bytes_sent) + size;
    node->bytes_sent = total > UINT32_MAX ? UINT32_MAX : u32(total);
    return true;
}

// The disconnect callback given to grid_attach_node. It owns the end of both the PUSH socket and
// the peer object, and does nothing for a node that has no peer.
void close_node(gridnode_t* node) {
    auto* peer = static_cast<gridlinkpeer_t*>(node->socket_userdata);
    if (!peer) return;
    if (peer->push) zmq_close(peer->push);
    memory_release(peer);
}

void log_dump(u32 level, const char* head, const msg_t* msg) {
    string_t text;
    string_init(text);
    string_copy_cstr(text, head);
    msg_dump(msg, text);
    log_write_string(level, LOGCATEGORY_Network, text);
    string_term(text);
}

// The bytes of a received message as this thread's own (see zmq_handoff_t).
void* own_bytes(zmq_msg_t& in, std::unique_ptr<unsigned char[]>& copy) {
#if defined(ZW_GRIDLINK_TSAN)
    const size_t size = zmq_msg_size(&in);
    copy.reset(new unsigned char[size ? size : 1]);
    zmq_handoff_t handoff;
    std::memcpy(copy.get(), zmq_msg_data(&in), size);
    return copy.get();
#else
    (void)copy;
    return zmq_msg_data(&in);
#endif
}

// The message pointer refers either to the local copy or to the ZeroMQ buffer itself, so it is
// valid only until this function returns.
void handle(gridlink_t& link, zmq_msg_t& in) {
    grid_t& grid = *link.grid;
    std::unique_ptr<unsigned char[]> copy;
    msg_t* msg = msg_from_bytes(own_bytes(in, copy), zmq_msg_size(&in));
    if (!msg) return;
    // Whatever ids the sender wrote are dropped; from here on the sender is known by its address
    // and its connection.
    msg->src_id = 0;
    msg->dst_id = 0;
    const msgdata_t* body = msg_data(msg);
    string_scope_t address, endpoint, mode_name;
    bool has_address = msgdata_get_str(body, nullptr, GRIDKEY_NetworkAddress, address);
    bool has_endpoint = msgdata_get_str(body, nullptr, GRIDKEY_NetworkEndpoint, endpoint);
    if (!has_address || !has_endpoint) {
        log_dump(LOGLEVEL_Warning, "incoming message does not contain node address:\n", msg);
        return;
    }
    gridnetworkmode_t mode = GRIDNETWORKMODE_Unknown;
    if (msgdata_get_str(body, nullptr, GRIDKEY_NetworkMode, mode_name)) mode = gridnetworkmode_from_str(mode_name);

    // The claimed address must be the connection's real source.
    std::string source;
    {
        zmq_handoff_t handoff;
        // The property string belongs to the ZeroMQ message, so it is copied out. If there is
        // none, source stays empty and the message is refused below.
        const char* peer = zmq_msg_gets(&in, "Peer-Address");
        if (peer) source = peer;
    }
    if (source.empty() || !string_eq_cstr(address, source.c_str())) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Network, "ignoring message from %s claiming %s",
                  source.empty() ? "?" : source.c_str(), address.c_str());
        return;
    }
    // Node keys and endpoints from outside: IPv4 addresses and tcp endpoints only.
    if (!grid_is_ipv4_address(address) || !grid_is_tcp_endpoint(endpoint)) return;

    // The last argument lets an unknown address become a new node only if the grid accepts the
    // mode named in the message.
    gridnode_t* node = grid_find_node(grid, address, grid_accepts_network_mode(grid, mode));
    if (!node) return;
    // A message without a known mode is judged by the mode last recorded for its node.
    if (mode == GRIDNETWORKMODE_Unknown) mode = node->peer_network_mode;
    if (!grid_accepts_network_mode(grid, mode)) return;
    if (!node->is_local) {
        // This is tested before connecting because gridlink_connect_node also returns false for a
        // node already connected to the same endpoint, which would drop every later message of a
        // working peer.
        bool ready = node->socket_userdata && string_eq(node->endpoint, endpoint);
        if (!ready && !gridlink_connect_node(link, node, endpoint)) return;
    }
    if (!msg_validate(msg)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Network, "corrupt data detected from node: %s", endpoint.c_str());
        grid_detach_node(grid, node);
        return;
    }
    if (node->is_local) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Network, "ignoring rogue %s %s from %s (%s %s)",
                  string_cstr(msg_name(msg_id(msg))), string_cstr(msgtype_name(msg_type(msg))), address.c_str(),
                  endpoint.c_str(), string_cstr(gridnetworkmode_to_str(mode)));
        return;
    }
    msgsocket_deliver(node->socket, msgnode_id(grid.node_grid), msg);
}

}  // namespace

// The link keeps a pointer to the grid, so the grid must outlive it. If no context can be created,
// gridlink_open returns false.
void gridlink_init(gridlink_t& link, grid_t& grid) {
    link.context = zmq_ctx_new();
    link.listener = nullptr;
    link.grid = &grid;
    string_init(link.address);
    string_init(link.endpoint);
    link.port = 0;
    link.num_received = 0;
}

void gridlink_term(gridlink_t& link) {
    if (link.listener) gridlink_close(link);
    // zmq_ctx_term blocks until the sockets of the context are closed, so closing the link has to
    // come first.
    if (link.context) zmq_ctx_term(link.context);
    link.context = nullptr;
    string_term(link.endpoint);
    string_term(link.address);
}

bool gridlink_open(gridlink_t& link, const string_t& address, u32 port) {
    if (!link.context) return false;
    void* socket = zmq_socket(link.context, ZMQ_PULL);
    if (!socket) return false;
    int linger = 0;
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
    char bind[128];
    if (port)
        std::snprintf(bind, sizeof bind, "tcp://%s:%u", string_cstr(address), port);
    else
        std::snprintf(bind, sizeof bind, "tcp://%s:*", string_cstr(address));
    if (zmq_bind(socket, bind) != 0) {
        // The error text is fetched before zmq_close, which may change the error number.
        log_print(LOGLEVEL_Error, LOGCATEGORY_Network, "failed to bind network router socket: %s - %s", bind,
                  zmq_strerror(zmq_errno()));
        zmq_close(socket);
        return false;
    }
    char last[256] = {};
    size_t size = sizeof last;
    zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, last, &size);
    const char* colon = std::strrchr(last, ':');
    link.listener = socket;
    link.port = colon ? u32(std::strtoul(colon + 1, nullptr, 10)) : 0;
    string_copy(link.address, address);
    string_format(link.endpoint, "tcp://%s:%u", string_cstr(address), link.port);
    grid_set_local_address(*link.grid, link.address, link.endpoint);
    log_print(LOGLEVEL_Info, LOGCATEGORY_Network, "waiting for GRID client connection on: %s", string_cstr(link.endpoint));
    return true;
}

void gridlink_close(gridlink_t& link) {
    for (gridnode_t* node : grid_nodes(*link.grid))
        if (node->socket_userdata && node->disconnect == close_node) grid_detach_node(*link.grid, node);
    if (link.listener) zmq_close(link.listener);
    link.listener = nullptr;
}

bool gridlink_connect_node(gridlink_t& link, gridnode_t* node, const string_t& endpoint) {
    grid_t& grid = *link.grid;
    if (!node || node->is_local) return false;
    if (string_eq(node->key, link.address)) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Network, "GRID node clashes with local address: %s", string_cstr(node->key));
        grid_remove_node(grid, node);
        return false;
    }
    if (node->socket_userdata) {
        if (string_eq(node->endpoint, endpoint)) return false;
        log_print(LOGLEVEL_Info, LOGCATEGORY_Network, "removing stale GRID node endpoint: %s", string_cstr(endpoint));
        grid_detach_node(grid, node);
    }
    if (!grid_is_tcp_endpoint(endpoint)) return false;
    void* push = zmq_socket(link.context, ZMQ_PUSH);
    if (!push) return false;
    // Linger 0 discards unsent messages on close, so an unreachable peer cannot hold up
    // zmq_ctx_term. Immediate 1 queues only on completed connections, so sends to an absent peer
    // fail instead of piling up.
    int linger = 0, immediate = 1;
    zmq_setsockopt(push, ZMQ_LINGER, &linger, sizeof linger);
    zmq_setsockopt(push, ZMQ_IMMEDIATE, &immediate, sizeof immediate);
    // The connection leaves from this node's own address, so the peer sees it as the source.
    char target[160];
    std::snprintf(target, sizeof target, "tcp://%s:0;%s", string_cstr(link.address), string_cstr(endpoint) + 6);
    // zmq_connect works in the background: success means the endpoint was accepted, not that the
    // peer is there.
    if (zmq_connect(push, target) != 0) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Network, "failed to connect GRID node: %s - %s", string_cstr(endpoint),
                  zmq_strerror(zmq_errno()));
        zmq_close(push);
        return false;
    }
    auto* peer = memory_alloc_t<gridlinkpeer_t>(memorytag("lnk"));
    peer->link = &link;
    peer->push = push;
    grid_attach_node(grid, node, endpoint, 0, send_message, close_node, peer);
    return true;
}

gridnode_t* gridlink_add_node(gridlink_t& link, const string_t& endpoint) {
    if (!grid_is_tcp_endpoint(endpoint)) return nullptr;
    const char* host = string_cstr(endpoint) + 6;
    string_t address;
    string_init(address);
    string_copy_bytes(address, host, u64(std::strrchr(host, ':') - host));
    gridnode_t* node = grid_find_node(*link.grid, address, true);
    string_term(address);
    if (!node) return nullptr;
    grid_set_manual_node(*link.grid, node);
    string_copy(node->endpoint, endpoint);
    gridlink_connect_node(link, node, endpoint);
    return node;
}

void gridlink_receive(gridlink_t& link, s64 budget_ms) {
    if (!link.listener) return;
    stopwatch_t budget;
    stopwatch_init(budget);
    stopwatch_start(budget, budget_ms, TIMEUNIT_Milliseconds);
    zmq_msg_t in;
    // One message object serves the whole loop. Each receive releases the previous content, so
    // handle must be done with the bytes before the next round.
    zmq_msg_init(&in);
    for (;;) {
        int n = 0;
        {
            zmq_handoff_t handoff;  // frees the previous message's buffer
            n = zmq_msg_recv(&in, link.listener, ZMQ_DONTWAIT);
        }
        if (n > 0) {
            link.num_received += 1;
            handle(link, in);
            continue;
        }
        if (!stopwatch_is_running(budget)) break;
        zmq_pollitem_t item{link.listener, 0, ZMQ_POLLIN, 0};
        long wait = long(stopwatch_remaining(budget, TIMEUNIT_Milliseconds));
        // Sleeps until a message arrives or the rest of the budget is gone. A time-out or an error
        // ends the reading; otherwise the loop goes back to receive.
        if (zmq_poll(&item, 1, wait > 0 ? wait : 0) <= 0) break;
    }
    {
        zmq_handoff_t handoff;
        zmq_msg_close(&in);
    }
    stopwatch_term(budget);

    grid_t& grid = *link.grid;
    // The size is read again on each pass because gridlink_connect_node can remove a node from the
    // grid.
    for (u64 i = 0; i < array_size(grid_nodes(grid)); ++i) {
        gridnode_t* node = array_get(grid_nodes(grid), i);
        if (grid_should_reconnect_node(grid, node)) {
            if (string_is_empty(node->endpoint))
                string_format(node->endpoint, "tcp://%s:%u", string_cstr(node->key), link.port);
            // Reachability decides only whether the attempt is logged; the connection is tried
            // either way.
            if (node->is_reachable)
                log_print(LOGLEVEL_Info, LOGCATEGORY_Network, "reconnecting node: %s (%s)", string_cstr(node->endpoint),
                          string_cstr(node->name));
            // A separate copy is passed because gridlink_connect_node may detach or remove the
            // node, and reattaches it, while still using its endpoint argument.
            string_t endpoint;
            string_init(endpoint);
            string_copy(endpoint, node->endpoint);
            gridlink_connect_node(link, node, endpoint);
            string_term(endpoint);
        } else if (grid_is_node_timed_out(grid, node)) {
            if (node->is_reachable)
                log_print(LOGLEVEL_Warning, LOGCATEGORY_Network, "disconnecting unresponsive node: %s (%s)",
                          string_cstr(node->endpoint), string_cstr(node->name));
            grid_detach_node(grid, node);
        }
    }
}

}  // namespace zw
