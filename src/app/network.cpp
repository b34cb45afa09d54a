// The network service: the node listener, the PUSH sockets of each peer, the
// interface scan, node sessions and the node upkeep.
#include "zw/app/network.h"

#include <zmq.h>

#include <QHostAddress>
#include <QList>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QString>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "zw/app/app_ag.h"
#include "zw/app/options.h"
#include "zw/core/appversion.h"
#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/msg.h"
#include "zw/core/msgblock.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgnames.h"
#include "zw/core/msgnode.h"

#if defined(__SANITIZE_THREAD__)
#define ZW_NETWORK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZW_NETWORK_TSAN 1
#endif
#endif

#if defined(ZW_NETWORK_TSAN)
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
// lost escapes the suppression. The service's hand-offs to and from libzmq
// (allocation, copy, free, the peer address) are therefore made with the
// tool's checks off, and under the tool a received message is handled in a
// copy the service allocated itself. Other builds do nothing of this.
struct zmq_handoff_t {
#if defined(ZW_NETWORK_TSAN)
    zmq_handoff_t() {
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
    ~zmq_handoff_t() {
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    }
#else
    zmq_handoff_t() {}
#endif
};

// The bytes of a received message as this thread's own (see zmq_handoff_t).
void* own_bytes(zmq_msg_t& in, std::unique_ptr<unsigned char[]>& copy) {
#if defined(ZW_NETWORK_TSAN)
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

const char* errno_text(int error) { return zmq_strerror(error); }

// A peer's two PUSH sockets, each a TCP connection of its own to the peer's
// one PULL listener: the replies that carry photo chunks leave on `data`,
// every other message on `control`. A ping, a command, its reply or a
// camera's status therefore never queues behind photo bytes, however slow
// the link has become; and a peer of an older version, which has one
// listener too, takes both. The node's socket_userdata.
struct networkpeer_t {
    void* control;
    void* data;
};

// Whether a message goes on the data connection: a chunk of a photo, which
// nothing sent after it waits for (the collector matches it to its request).
bool is_bulk(const msg_t* msg) { return msg_id(msg) == GRIDMSG_TransferPhoto && msg_type(msg) == MSGTYPE_Reply; }

// Each refusal's count line (networkrefusal_t order): the count, then the source.
const char* const REFUSAL_COUNT_LINES[NETWORKREFUSAL_Count] = {
    "ignored %llu more messages without a node address from %s",
    "ignored %llu more messages claiming another address from %s",
    "ignored %llu more corrupt messages from %s",
    "ignored %llu more discovery datagrams of an incompatible version from %s",
    "ignored %llu more discovery datagrams naming new GRID nodes (from %s)",
    "removed %llu more discovered GRID nodes that never answered (from %s)",
    "ignored %llu more stale messages for another session from %s",
    "established %llu more node sessions with %s",
};

// The source of refusals that concern the sum of all senders.
const char* const ANY_SENDER = "any sender";

// The address a received message came from, empty when unknown.
std::string peer_address(zmq_msg_t& in) {
    zmq_handoff_t handoff;
    const char* peer = zmq_msg_gets(&in, "Peer-Address");
    return peer ? std::string(peer) : std::string();
}

void log_dump(u32 level, const char* head, const msg_t* msg) {
    string_scope_t text;
    string_copy_cstr(text, head);
    msg_dump(msg, text);
    log_write_string(level, LOGCATEGORY_Network, text);
}

// How long a closed peer socket may still deliver what it holds (the notice
// that this node leaves): the context's end waits at most this long for a
// peer that takes nothing.
constexpr int LEAVE_LINGER_MS = 1000;

void set_linger(void* socket, int linger = 0) {
    const int rc = zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
    if (rc != 0)
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Network, "failed to set linger socket option: %d %s", rc,
                  errno_text(zmq_errno()));
}

// The listener: the socket is bound to "tcp://<address>:<port>" (a free port
// for 0) and the endpoint names the port it got.
bool bind_listener(network_t& obj, const string_t& address, u32 port) {
    obj.port = port;
    string_copy(obj.address, address);
    string_format(obj.endpoint, "tcp://%s:%u", string_cstr(address), port);
    obj.status = NETWORKSTATUS_Error;
    obj.last_error = 0;
    if (!obj.context) return false;
    if (obj.socket) {
        zmq_close(obj.socket);
        obj.socket = nullptr;
    }
    void* socket = zmq_socket(obj.context, ZMQ_PULL);
    if (!socket) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Network, "failed to open network router socket: %s - %s",
                  string_cstr(obj.endpoint), errno_text(zmq_errno()));
        return false;
    }
    set_linger(socket);
    const int64_t max_size = NETWORK_MAX_MESSAGE_SIZE;
    const int rc = zmq_setsockopt(socket, ZMQ_MAXMSGSIZE, &max_size, sizeof max_size);
    if (rc != 0)
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Network, "failed to set maximum message size socket option: %d %s", rc,
                  errno_text(zmq_errno()));
    string_scope_t bind;
    if (port)
        string_copy(bind, obj.endpoint);
    else
        string_format(bind, "tcp://%s:*", string_cstr(address));
    if (zmq_bind(socket, string_cstr(bind)) != 0) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Network, "failed to bind network router socket: %s - %s",
                  string_cstr(obj.endpoint), errno_text(zmq_errno()));
        zmq_close(socket);
        return false;
    }
    if (!port) {
        char last[256] = {};
        size_t size = sizeof last;
        zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, last, &size);
        const char* colon = std::strrchr(last, ':');
        obj.port = colon ? u32(std::strtoul(colon + 1, nullptr, 10)) : 0;
        string_format(obj.endpoint, "tcp://%s:%u", string_cstr(address), obj.port);
    }
    obj.socket = socket;
    obj.status = NETWORKSTATUS_Up;
    network_find_interface(obj.address, obj.mac_address, obj.interface_index);
    if (obj.grid) grid_set_local_address(*obj.grid, obj.address, obj.endpoint);
    log_print(LOGLEVEL_Info, LOGCATEGORY_Network, "waiting for GRID client connection on: %s",
              string_cstr(obj.endpoint));
    return true;
}

// The interface scan of an update: the address to bind, empty when none fits.
void choose_address(const networksettings_t& settings, string_t& chosen) {
    string_scope_t preferred, first, link_local;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_Network, "found %d network interfaces to check", int(interfaces.size()));
    const QPair<QHostAddress, int> link_local_subnet = QHostAddress::parseSubnet(QStringLiteral("169.254.0.0/16"));
    const QString wanted_mac = QString::fromUtf8(string_cstr(settings.mac_address));
    for (const QNetworkInterface& iface : interfaces) {
        const QString mac = iface.hardwareAddress();
        const QByteArray mac_text = mac.toUtf8();
        const QByteArray name = iface.humanReadableName().toUtf8();
        const bool is_up = iface.flags().testFlag(QNetworkInterface::IsUp);
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            const QByteArray text = ip.toString().toUtf8();
            if (ip.isLoopback() || ip.protocol() != QAbstractSocket::IPv4Protocol || text == "127.0.0.1") {
                log_print(LOGLEVEL_Verbose, LOGCATEGORY_Network, "ignoring host address (unusable): %s (%s, %s)",
                          text.constData(), mac_text.constData(), name.constData());
                continue;
            }
            if (!is_up) {
                log_print(LOGLEVEL_Verbose, LOGCATEGORY_Network, "ignoring host address (down):     %s (%s, %s)",
                          text.constData(), mac_text.constData(), name.constData());
                continue;
            }
            bool is_first = false, is_preferred = false;
            if (!ip.isInSubnet(link_local_subnet)) {
                if (string_is_empty(first)) {
                    string_copy_cstr(first, text.constData());
                    is_first = true;
                }
                if (string_is_empty(preferred) && mac == wanted_mac) {
                    string_copy_cstr(preferred, text.constData());
                    is_preferred = true;
                }
            } else if (string_is_empty(link_local)) {
                string_copy_cstr(link_local, text.constData());
            }
            log_print(LOGLEVEL_Info, LOGCATEGORY_Network, "checking host address (up):       %s (%s, %s)%s%s",
                      text.constData(), mac_text.constData(), name.constData(), is_first ? "+" : "",
                      is_preferred ? "*" : "");
        }
    }
    string_clear(chosen);
    if (string_not_empty(preferred)) {
        string_copy(chosen, preferred);
    } else if (string_is_empty(settings.mac_address)) {
        if (string_not_empty(first)) {
            string_copy(chosen, first);
        } else if (string_not_empty(link_local)) {
            string_copy(chosen, link_local);
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Network,
                      "local IP address indicates possible problem with network connectivity: %s",
                      string_cstr(link_local));
        }
    }
}

// Whether an endpoint is "tcp://<address>:<port>" with a port of 1-65535.
bool is_endpoint_of(const string_t& endpoint, const string_t& address) {
    if (!grid_is_tcp_endpoint(endpoint)) return false;
    const char* host = string_cstr(endpoint) + 6;
    const u64 length = string_length(address);
    return std::strncmp(host, string_cstr(address), length) == 0 && host[length] == ':';
}

// A string field at the root of a message whose field tree has not been
// checked yet (the full check comes once the sender is known): found only
// when every node on the way and the string lie inside the message. The
// text refers into the message, as msgdata_get_str does.
bool root_str(const msg_t* msg, u16 field, string_t& out) {
    const u8* bytes = reinterpret_cast<const u8*>(msg);
    const u64 size = msg_num_bytes(msg);
    const msgdata_t* root = msg_data(msg);
    if (!root) return false;
    msgdata_t node;
    u64 at = u64(reinterpret_cast<const u8*>(root) - bytes);
    std::memcpy(&node, bytes + at, sizeof node);
    if (node.datatype != MSGDATATYPE_Object || node.base_offset == 0) return false;
    at += node.base_offset;
    // Each step moves forward by at least a node header: the walk ends.
    while (at + sizeof(msgdata_t) <= size) {
        std::memcpy(&node, bytes + at, sizeof node);
        if (node.field == field) {
            const u64 start = at + node.base_offset;
            if (node.datatype != MSGDATATYPE_Str || node.base_offset < sizeof(msgdata_t) || node.num_bytes == 0 ||
                start + node.num_bytes > size || bytes[start + node.num_bytes - 1] != 0)
                return false;
            const char* text = reinterpret_cast<const char*>(bytes + start);
            string_set_literal(out, text, std::strlen(text));
            return true;
        }
        if (node.next_offset < sizeof(msgdata_t)) return false;
        at += node.next_offset;
    }
    return false;
}

// The claimed address must be the connection's real source (the connection
// leaves from the sender's bound address), and the claimed endpoint a tcp
// endpoint on that address.
bool passes_sender_check(network_t& obj, const std::string& source, const string_t& address, const string_t& endpoint) {
    if (source.empty() || !string_eq_cstr(address, source.c_str())) {
        const char* shown_source = source.empty() ? "?" : source.c_str();
        if (refusals_note(obj.refusals, shown_source, NETWORKREFUSAL_FalseClaim, LOGLEVEL_Warning)) {
            string_scope_t shown;
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Network, "ignoring message from %s claiming %s", shown_source,
                      log_clip(shown, address));
        }
        return false;
    }
    return grid_is_ipv4_address(address) && is_endpoint_of(endpoint, address);
}

// The session rules of a message from a network node: true when it is delivered.
// Both lines go through the refusal gate under the node's address: a host that
// passes the sender check could otherwise add one per message.
bool passes_sessions(network_t& obj, gridnode_t& node, const msg_t* msg) {
    grid_t& grid = *node.grid;
    const u32 own = msgsocket_session(node.socket);
    const u32 src = msg_src_session(msg);
    const u32 dst = msg_dst_session(msg);
    if (dst == own && src != node.session) {
        grid_discard_node_requests(grid, &node);
        grid_release_node_cameras(grid, &node);
        node.session = src;
        if (refusals_note(obj.refusals, string_cstr(node.key), NETWORKREFUSAL_NewSession, LOGLEVEL_Info))
            log_print(LOGLEVEL_Info, LOGCATEGORY_Network, "established new node session: %u -> %u, %s (%s)", src, own,
                      string_cstr(node.endpoint), string_cstr(node.name));
    }
    const bool is_ping = msg_id(msg) == GRIDMSG_NetworkPing && msg_type(msg) != MSGTYPE_Reply;
    if (is_ping || dst == own) return true;
    if (refusals_note(obj.refusals, string_cstr(node.key), NETWORKREFUSAL_StaleSession, LOGLEVEL_Warning))
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Network,
                  "ignoring stale %s %s for session: %u -> %u (expected %u -> %u), %s (%s)",
                  string_cstr(msg_name(msg_id(msg))), string_cstr(msgtype_name(msg_type(msg))), src, dst, node.session,
                  own, string_cstr(node.endpoint), string_cstr(node.name));
    return false;
}

// Steps of one received ZeroMQ message, from the bytes to the delivery:
// true when it was delivered to a node.
bool handle_message(network_t& obj, zmq_msg_t& in) {
    grid_t& grid = *obj.grid;
    std::unique_ptr<unsigned char[]> copy;
    msg_t* msg = msg_from_bytes(own_bytes(in, copy), zmq_msg_size(&in));
    if (!msg) return false;
    msg->src_id = 0;
    msg->dst_id = 0;
    // The tree is checked in full only once the sender is known: its
    // sender fields are read without trusting it.
    const std::string source = peer_address(in);
    string_scope_t address, endpoint, mode_name;
    const bool has_address = root_str(msg, GRIDKEY_NetworkAddress, address);
    const bool has_endpoint = root_str(msg, GRIDKEY_NetworkEndpoint, endpoint);
    if (!has_address || !has_endpoint) {
        if (refusals_note(obj.refusals, source.empty() ? "?" : source.c_str(), NETWORKREFUSAL_NoAddress,
                          LOGLEVEL_Warning))
            log_dump(LOGLEVEL_Warning, "incoming message does not contain node address:\n", msg);
        return false;
    }
    gridnetworkmode_t mode = GRIDNETWORKMODE_Unknown;
    if (root_str(msg, GRIDKEY_NetworkMode, mode_name)) mode = gridnetworkmode_from_str(mode_name);
    if (!passes_sender_check(obj, source, address, endpoint)) return false;
    // Only a message from where it claims to come from is logged as received.
    if ((msg_flags(msg) & MSGFLAG_TransportLayer) == 0) {
        if (msg_type(msg) == MSGTYPE_Request)
            log_print(LOGLEVEL_Info, LOGCATEGORY_Network, "network request: %s", string_cstr(msg_name(msg_id(msg))));
        // A dump shows the field tree only when it can be read safely.
        if (log_is_enabled(LOGLEVEL_Trace, LOGCATEGORY_Network))
            log_dump(LOGLEVEL_Trace, "received network message:\n", msg);
    }

    gridnode_t* node = grid_find_node(grid, address, grid_accepts_network_mode(grid, mode));
    if (!node) return false;
    if (mode == GRIDNETWORKMODE_Unknown) mode = node->peer_network_mode;
    if (!grid_accepts_network_mode(grid, mode)) return false;
    if (!node->is_local) {
        const bool ready = node->socket_userdata && string_eq(node->endpoint, endpoint);
        if (!ready && !network_connect_node(obj, node, endpoint)) return false;
    }
    if (!msg_validate(msg)) {
        if (refusals_note(obj.refusals, source.c_str(), NETWORKREFUSAL_Corrupt, LOGLEVEL_Error))
            log_print(LOGLEVEL_Error, LOGCATEGORY_Network, "corrupt data detected from node: %s",
                      string_cstr(endpoint));
        // Only a message from this computer claims its address: the local
        // node (the camera server) stays attached.
        if (!node->is_local) grid_detach_node(grid, node);
        return false;
    }
    if (node->is_local) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Network, "ignoring rogue %s %s from %s (%s %s)",
                  string_cstr(msg_name(msg_id(msg))), string_cstr(msgtype_name(msg_type(msg))), string_cstr(address),
                  string_cstr(endpoint), string_cstr(gridnetworkmode_to_str(mode)));
        return false;
    }
    if (!passes_sessions(obj, *node, msg)) return false;
    msgsocket_deliver(node->socket, msgnode_id(grid.node_grid), msg);
    return true;
}

networkinputs_t input_sockets(const network_t& obj);

// Whether an input besides the listener (a request socket) has something to
// read; the core channel is not looked at.
bool other_input_waiting(const network_t& obj) {
    const networkinputs_t inputs = input_sockets(obj);
    for (void* socket : inputs.sockets) {
        int events = 0;
        size_t size = sizeof events;
        if (socket && zmq_getsockopt(socket, ZMQ_EVENTS, &events, &size) == 0 && (events & ZMQ_POLLIN)) return true;
    }
    return false;
}

// Reconnects the nodes whose time has come, and drops those that stopped answering.
void node_upkeep(network_t& obj) {
    grid_t& grid = *obj.grid;
    for (u64 i = 0; i < array_size(grid_nodes(grid)); ++i) {
        gridnode_t* node = array_get(grid_nodes(grid), i);
        // A datagram names its sender without a handshake: a node it made
        // that has not answered within nodeTimeout goes, socket and all, and
        // the next datagram from a real peer makes it anew.
        if (node->is_discovered && !node->is_forgotten && node->num_connections == 0 &&
            node->status != GRIDNODESTATUS_Removed && !stopwatch_is_running(node->discovery_timer)) {
            string_scope_t key;
            string_copy(key, node->key);
            if (grid_forget_node(grid, node) &&
                refusals_note(obj.refusals, ANY_SENDER, NETWORKREFUSAL_NeverReady, LOGLEVEL_Info))
                log_print(LOGLEVEL_Info, LOGCATEGORY_Network, "removing discovered GRID node that never answered: %s",
                          string_cstr(key));
            continue;
        }
        if (grid_should_reconnect_node(grid, node)) {
            if (string_is_empty(node->endpoint))
                string_format(node->endpoint, "tcp://%s:%u", string_cstr(node->key), obj.port);
            if (node->is_reachable)
                log_print(LOGLEVEL_Info, LOGCATEGORY_Network, "reconnecting node: %s (%s)", string_cstr(node->endpoint),
                          string_cstr(node->name));
            string_scope_t endpoint;
            string_copy(endpoint, node->endpoint);
            network_connect_node(obj, node, endpoint);
        } else if (grid_is_node_timed_out(grid, node)) {
            if (node->is_reachable)
                log_print(LOGLEVEL_Warning, LOGCATEGORY_Network, "disconnecting unresponsive node: %s (%s)",
                          string_cstr(node->endpoint), string_cstr(node->name));
            grid_detach_node(grid, node);
        }
    }
}

void copy_settings(network_t& obj) {
    const options_t& options = *obj.options;
    obj.settings.enabled = options.enableNetwork;
    string_copy(obj.settings.address, options.networkAddress);
    string_copy(obj.settings.mac_address, options.networkMACAddress);
    obj.settings.port = options.networkPort > 0 ? u32(options.networkPort) : 0u;
}

}  // namespace

void network_init(network_t& obj, grid_t* grid, options_t* options) {
    obj = network_t{};
    obj.status = NETWORKSTATUS_Down;
    obj.grid = grid;
    obj.options = options;
    string_init(obj.address);
    string_init(obj.endpoint);
    string_init(obj.mac_address);
    string_init(obj.settings.address);
    string_init(obj.settings.mac_address);
    stopwatch_init(obj.update_timer);
    refusals_init(obj.refusals, LOGCATEGORY_Network, REFUSAL_COUNT_LINES, NETWORKREFUSAL_Count);
    obj.context = zmq_ctx_new();
    if (!obj.context)
        log_print(LOGLEVEL_Error, LOGCATEGORY_Network, "failed to open network: %s", std::strerror(errno));
}

void network_term(network_t& obj) {
    zw_ASSERT(obj.status == NETWORKSTATUS_Down);
    if (obj.socket) zmq_close(obj.socket);
    obj.socket = nullptr;
    if (obj.context) zmq_ctx_term(obj.context);
    obj.context = nullptr;
    msgblock_trim(true);  // every message is freed once the context ends
    string_term(obj.address);
    string_term(obj.endpoint);
    string_term(obj.mac_address);
    string_term(obj.settings.address);
    string_term(obj.settings.mac_address);
    stopwatch_term(obj.update_timer);
    refusals_flush(obj.refusals, true);
    refusals_term(obj.refusals);
}

void network_update(network_t& obj) {
    if (obj.is_fixed) return;
    if (obj.options) copy_settings(obj);
    networksettings_t& settings = obj.settings;
    if (obj.is_enabled != settings.enabled) {
        obj.is_enabled = settings.enabled;
        if (!settings.enabled) {
            network_close(obj);
            return;
        }
    } else if (!settings.enabled) {
        return;
    }
    if (obj.status == NETWORKSTATUS_Up && obj.port == settings.port && string_eq(obj.address, settings.address)) {
        obj.is_enabled = network_check_interface(obj.address);
        if (!obj.is_enabled) network_close(obj);
        return;
    }
    string_scope_t chosen;
    choose_address(settings, chosen);
    if (string_is_empty(chosen)) return;
    if (!network_check_interface(settings.address)) {
        string_copy(settings.address, chosen);
        if (obj.options) string_copy(obj.options->networkAddress, chosen);
    }
    string_scope_t address;
    string_copy(address, settings.address);
    bind_listener(obj, address, settings.port);
}

bool network_bind(network_t& obj, const string_t& address, u32 port) {
    obj.is_fixed = true;
    return bind_listener(obj, address, port);
}

void network_receive(network_t& obj, s64 count, u32 unit) {
    if (!stopwatch_is_running(obj.update_timer)) {
        network_update(obj);
        stopwatch_start(obj.update_timer, 5, TIMEUNIT_Seconds);
    }
    if (obj.status != NETWORKSTATUS_Up) return;
    if (obj.socket) {
        stopwatch_t budget;
        stopwatch_init(budget);
        stopwatch_start(budget, count, unit);
        u32 after_budget = 0;
        u32 refused = 0;  // messages of this call that reached no node
        zmq_msg_t in;
        zmq_msg_init(&in);
        for (;;) {
            int n = 0;
            int error = 0;
            {
                zmq_handoff_t handoff;  // frees the previous message's buffer
                n = zmq_msg_recv(&in, obj.socket, ZMQ_DONTWAIT);
                if (n <= 0) error = n < 0 ? zmq_errno() : 0;
            }
            if (n > 0) {
                obj.num_received += 1;
                // Refused messages give way to a waiting request.
                if (!handle_message(obj, in) && ++refused % NETWORK_REFUSED_READS_PER_CHECK == 0 &&
                    other_input_waiting(obj))
                    break;
                if (!stopwatch_is_running(budget) && ++after_budget >= NETWORK_MAX_READS_AFTER_BUDGET) break;
                continue;
            }
            if (error != 0 && error != EBADF && error != EAGAIN && error != obj.last_error)
                log_print(LOGLEVEL_Warning, LOGCATEGORY_Network, "network read error: %s", errno_text(error));
            obj.last_error = error;
            if (!stopwatch_is_running(budget)) break;
            // Rounded up, so that a wait without input spends the whole
            // budget here: the tick's own last wait then has nothing left to
            // poll for.
            const s64 remaining_us = stopwatch_remaining(budget, TIMEUNIT_Microseconds);
            const long wait = remaining_us > 0 ? long((remaining_us + 999) / 1000) : 0;
            const u32 ready = network_wait_for_input(obj, wait);
            if ((ready & NETWORKINPUT_Listener) == 0) break;
            if (refused > 0 && (ready & ~(NETWORKINPUT_Listener | NETWORKINPUT_Channel)) != 0) break;
        }
        {
            zmq_handoff_t handoff;
            zmq_msg_close(&in);
        }
        stopwatch_term(budget);
    }
    node_upkeep(obj);
    refusals_flush(obj.refusals, false);
}

void network_close(network_t& obj) {
    if (obj.grid) {
        // The peers are told first, so that they take this node as gone
        // instead of waiting for it to stop answering.
        grid_announce_leaving(*obj.grid);
        for (gridnode_t* node : grid_nodes(*obj.grid)) {
            if (!node->is_network || !node->socket_userdata) continue;
            // The notice leaves on the control connection; photo bytes
            // still queued on the data connection are dropped.
            set_linger(static_cast<networkpeer_t*>(node->socket_userdata)->control, LEAVE_LINGER_MS);
            grid_detach_node(*obj.grid, node);
        }
    }
    if (obj.socket) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Network, "closed endpoint for GRID client connections");
        zmq_close(obj.socket);
        obj.socket = nullptr;
    }
    obj.status = NETWORKSTATUS_Down;
    obj.is_fixed = false;
    obj.port = 0;
    obj.interface_index = 0;
    string_clear(obj.address);
    string_clear(obj.endpoint);
    string_clear(obj.mac_address);
}

namespace {

// A socket that failed to open is logged once per errno and node, and tried
// again after the reconnect period, not on every upkeep.
void connect_failed(gridnode_t* node, int error) {
    node->connect_error = error ? error : EINVAL;
    if (node->is_network && node->status == GRIDNODESTATUS_Disconnected)
        stopwatch_start(node->reconnect_timer, 5, TIMEUNIT_Seconds);
}

// A PUSH socket connected to a peer's listener, from the bound address so
// that the peer's sender check sees this node's own address as the
// connection's source; null, with error set (and opened false when no socket
// could be had), when it cannot be made.
void* open_push(network_t& obj, const string_t& endpoint, int& error, bool& opened) {
    void* push = obj.context ? zmq_socket(obj.context, ZMQ_PUSH) : nullptr;
    if (!push) {
        error = zmq_errno();
        opened = false;
        return nullptr;
    }
    set_linger(push);
    int immediate = 1;
    const int rc = zmq_setsockopt(push, ZMQ_IMMEDIATE, &immediate, sizeof immediate);
    if (rc != 0)
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Network, "failed to set immediate socket option: %d %s", rc,
                  errno_text(zmq_errno()));
    error = EINVAL;
    if (grid_is_tcp_endpoint(endpoint)) {
        string_scope_t target;
        string_format(target, "tcp://%s:0;%s", string_cstr(obj.address), string_cstr(endpoint) + 6);
        if (zmq_connect(push, string_cstr(target)) == 0) return push;
        error = zmq_errno();
    }
    zmq_close(push);
    return nullptr;
}

}  // namespace

bool network_connect_node(network_t& obj, gridnode_t* node, const string_t& endpoint) {
    if (!node || node->is_local || !obj.grid) return false;
    grid_t& grid = *obj.grid;
    if (string_eq(node->key, obj.address)) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Network, "GRID node clashes with local address: %s",
                  string_cstr(node->key));
        grid_remove_node(grid, node);
        return false;
    }
    if (node->socket_userdata) {
        if (string_eq(node->endpoint, endpoint)) return false;
        log_print(LOGLEVEL_Info, LOGCATEGORY_Network, "removing stale GRID node endpoint: %s", string_cstr(endpoint));
        grid_detach_node(grid, node);
    }
    // Two connections to the peer's one listener (see networkpeer_t).
    int error = 0;
    bool opened = true;
    void* control = open_push(obj, endpoint, error, opened);
    void* data = control ? open_push(obj, endpoint, error, opened) : nullptr;
    if (!data) {
        if (error != node->connect_error) {
            string_scope_t shown;
            log_print(LOGLEVEL_Error, LOGCATEGORY_Network,
                      opened ? "failed to connect network dealer socket: %s - %s"
                             : "failed to open network dealer socket: %s - %s",
                      log_clip(shown, endpoint), errno_text(error));
        }
        if (control) zmq_close(control);
        connect_failed(node, error);
        return false;
    }
    node->connect_error = 0;
    if (node->is_reachable)
        log_print(LOGLEVEL_Info, LOGCATEGORY_Network, "added new GRID node endpoint: %s", string_cstr(endpoint));
    grid_attach_node(grid, node, endpoint, 0, network_send_message, network_close_node,
                     new networkpeer_t{control, data});
    return true;
}

namespace {

// ZeroMQ calls it, on its I/O thread, once a message in a counted block is
// sent or dropped.
void blockmsg_free(void*, void* hint) { msgblock_release(static_cast<msgblock_t*>(hint)); }

// Makes `out` a message of the `size` bytes at msg without copying them,
// when msg is a lent message that goes out as it is; false, with nothing
// made, otherwise. Under ThreadSanitizer every message is copied (see
// zmq_handoff_t): a lent message's bytes were written outside a hand-off,
// and the tool takes ZeroMQ's sending of them for a race.
bool lentmsg_init(zmq_msg_t& out, const msg_t* msg, u32 size) {
#if defined(ZW_NETWORK_TSAN)
    (void)out;
    (void)msg;
    (void)size;
    return false;
#else
    msgblock_t* block = msgblock_retain_lent(msg);
    if (!block) return false;
    if (zmq_msg_init_data(&out, const_cast<msg_t*>(msg), size, blockmsg_free, block) != 0) {
        msgblock_release(block);
        return false;
    }
    return true;
#endif
}

// Makes `out` a message of `size` bytes in a counted block of its own (kept
// blocks are reused: no fresh pages for each large message); false, with
// nothing made, when no block can be had. A kept block still holds the bytes
// of the message it carried before: the caller writes all `size` bytes.
bool blockmsg_init(zmq_msg_t& out, u32 size) {
    msgblock_t* block = msgblock_acquire(size);
    if (!block) return false;
    if (zmq_msg_init_data(&out, msgblock_data(block), size, blockmsg_free, block) != 0) {
        msgblock_release(block);
        return false;
    }
    return true;
}

}  // namespace

bool network_send_message(msgsocket_t& socket, const msg_t* msg, void* userctx) {
    auto* node = static_cast<gridnode_t*>(userctx);
    auto* peer = node ? static_cast<networkpeer_t*>(node->socket_userdata) : nullptr;
    if (!msg || !peer || msg_src_session(msg) != msgsocket_session(socket)) return false;
    const msgdata_t* body = msg_data(msg);
    string_scope_t field;
    if (!msgdata_get_str(body, nullptr, GRIDKEY_NetworkAddress, field) ||
        !msgdata_get_str(body, nullptr, GRIDKEY_NetworkEndpoint, field))
        log_dump(LOGLEVEL_Error, "outgoing message does not contain node address:\n", msg);
    const u32 size = msg_num_bytes(msg);
    msgblock_trim(false);
    {
        zmq_handoff_t handoff;
        zmq_msg_t out;
        // Every message but a reply goes to the peer's current session; a
        // reply keeps the session of the request it answers. A lent message
        // that needs no change goes as it is; any other is copied, a large
        // one into a counted block.
        const bool as_is = msg_type(msg) == MSGTYPE_Reply || msg_dst_session(msg) == node->session;
        const bool lent = size >= MSGBLOCK_MIN_BYTES && as_is && lentmsg_init(out, msg, size);
        const bool mapped = !lent && size >= MSGBLOCK_MIN_BYTES && blockmsg_init(out, size);
        if (!lent && !mapped && zmq_msg_init_size(&out, size) != 0) {
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Network, "failed to create network message: %s",
                      errno_text(zmq_errno()));
            return false;
        }
        if (zmq_msg_size(&out) < size) {
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Network, "failed to allocate network message: %s",
                      errno_text(zmq_errno()));
            zmq_msg_close(&out);
            return false;
        }
        if (!lent) {
            std::memcpy(zmq_msg_data(&out), msg, size);
            if (msg_type(msg) != MSGTYPE_Reply) {
                const u32 session = node->session;
                std::memcpy(static_cast<char*>(zmq_msg_data(&out)) + offsetof(msg_t, dst_session), &session,
                            sizeof session);
            }
        }
        // A chunk the data connection does not take (not made yet, or its
        // queue full) goes on the control connection: late is better than lost.
        int sent = is_bulk(msg) ? zmq_msg_send(&out, peer->data, ZMQ_DONTWAIT) : -1;
        if (sent < 0) sent = zmq_msg_send(&out, peer->control, ZMQ_DONTWAIT);
        if (sent < 0) {
            const int error = zmq_errno();
            zmq_msg_close(&out);
            // EAGAIN: no finished connection to the peer, or its queue is
            // full. Usual while a node is still Pending; from a Ready node it
            // means the connection is gone, said once until a send leaves.
            const bool report = error != EAGAIN || (node->status == GRIDNODESTATUS_Ready && node->send_error != error);
            if (report)
                log_print(LOGLEVEL_Warning, LOGCATEGORY_Network, "failed to send network message to: %s (%s) - %d %s",
                          string_cstr(node->endpoint), string_cstr(node->name), error, errno_text(error));
            if (node->status == GRIDNODESTATUS_Ready) node->send_error = error;
            return false;
        }
    }
    node->send_error = 0;
    const u64 total = u64(node->bytes_sent) + size;
    node->bytes_sent = total > UINT32_MAX ? UINT32_MAX : u32(total);
    if ((msg_flags(msg) & MSGFLAG_TransportLayer) == 0 && log_is_enabled(LOGLEVEL_Trace, LOGCATEGORY_Network)) {
        string_scope_t head;
        string_format(head, "sent network message to: %s (%s)\n", string_cstr(node->endpoint), string_cstr(node->name));
        log_dump(LOGLEVEL_Trace, string_cstr(head), msg);
    }
    return true;
}

void network_close_node(gridnode_t* node) {
    if (!node || !node->socket_userdata) return;
    if (node->is_reachable)
        log_print(LOGLEVEL_Info, LOGCATEGORY_Network, "disconnecting GRID node: %s (%s)", string_cstr(node->endpoint),
                  string_cstr(node->name));
    auto* peer = static_cast<networkpeer_t*>(node->socket_userdata);
    zmq_close(peer->control);
    zmq_close(peer->data);
    delete peer;
    node->socket_userdata = nullptr;
}

gridnode_t* network_add_node(network_t& obj, const string_t& address) {
    if (!obj.grid) return nullptr;
    string_scope_t shown;
    if (string_eq(address, obj.address)) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Network, "manually added GRID node clashes with local address: %s",
                  log_clip(shown, address));
        return nullptr;
    }
    grid_t& grid = *obj.grid;
    gridnode_t* node = grid_find_node(grid, address, true);
    if (!node) return nullptr;
    grid_set_manual_node(grid, node);
    if (node->status == GRIDNODESTATUS_Removed) {
        array_t<gridnode_t*> list;
        array_init(list);
        array_append(list, node);
        grid_reconnect_nodes(grid, list);
        array_term(list);
    }
    log_print(LOGLEVEL_Info, LOGCATEGORY_Network, "manually added GRID node: %s", log_clip(shown, node->key));
    return node;
}

bool network_find_interface(const string_t& address, string_t& mac_address, s32& interface_index) {
    const QString wanted = QString::fromUtf8(string_cstr(address));
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            if (entry.ip().toString() != wanted) continue;
            const QByteArray mac = iface.hardwareAddress().toUtf8();
            string_copy_cstr(mac_address, mac.constData());
            interface_index = s32(iface.index());
            log_print(LOGLEVEL_Info, LOGCATEGORY_App, "MAC address: %s (%s)", mac.constData(), string_cstr(address));
            return true;
        }
    }
    return false;
}

bool network_check_interface(const string_t& address) {
    if (string_is_empty(address)) return false;
    const QString wanted = QString::fromUtf8(string_cstr(address));
    for (const QHostAddress& held : QNetworkInterface::allAddresses())
        if (held.toString() == wanted) return true;
    string_scope_t shown;
    log_print(LOGLEVEL_Error, LOGCATEGORY_Network, "network interface is down: %s", log_clip(shown, address));
    return false;
}

void network_set_inputs(network_t& obj, network_inputs_fn inputs, void* userctx) {
    obj.inputs = inputs;
    obj.inputs_userctx = userctx;
}

namespace {

networkinputs_t input_sockets(const network_t& obj) {
    networkinputs_t inputs{};
    if (obj.inputs) obj.inputs(obj.inputs_userctx, inputs);
    return inputs;
}

}  // namespace

bool network_has_inputs(const network_t& obj) {
    if (obj.socket) return true;
    const networkinputs_t inputs = input_sockets(obj);
    for (void* socket : inputs.sockets)
        if (socket) return true;
    return false;
}

u32 network_wait_for_input(network_t& obj, long timeout_ms) {
    zmq_pollitem_t items[NETWORK_MAX_INPUTS + 2];
    u32 bits[NETWORK_MAX_INPUTS + 2];
    int count = 0;
    if (obj.socket) {
        items[count] = {obj.socket, 0, ZMQ_POLLIN, 0};
        bits[count++] = NETWORKINPUT_Listener;
    }
    const networkinputs_t inputs = input_sockets(obj);
    for (u32 i = 0; i < NETWORK_MAX_INPUTS; ++i) {
        if (!inputs.sockets[i]) continue;
        items[count] = {inputs.sockets[i], 0, ZMQ_POLLIN, 0};
        bits[count++] = NETWORKINPUT_Socket << i;
    }
    // Without an attached node the channel brings nothing: it is not polled.
    const int channel_fd = msgchannel_poll_fd();
    const bool channel_polled = channel_fd >= 0 && msgchannel_poll_begin();
    if (channel_fd >= 0 && !channel_polled) return NETWORKINPUT_Channel;  // a message is already there
    if (channel_polled) {
        items[count] = {nullptr, channel_fd, ZMQ_POLLIN, 0};
        bits[count++] = NETWORKINPUT_Channel;
    }
    const int n = zmq_poll(items, count, timeout_ms);
    if (channel_polled) msgchannel_poll_end();
    u32 ready = 0;
    if (n > 0)
        for (int i = 0; i < count; ++i)
            if (items[i].revents & ZMQ_POLLIN) ready |= bits[i];
    return ready;
}

void* network_zmq_context(const network_t& obj) { return obj.context; }
u32 network_status(const network_t& obj) { return obj.status; }
u32 network_port(const network_t& obj) { return obj.port; }
const string_t& network_address(const network_t& obj) { return obj.address; }
s32 network_interface_index(const network_t& obj) { return obj.interface_index; }

// Discovery datagrams -------------------------------------------------------

msg_t* network_build_discovery_message(network_t& obj, msgbuilder_t& builder) {
    if (!obj.grid) return nullptr;
    msg_t* msg = nullptr;
    const bool built =
        msgbuilder_begin(builder, GRIDMSG_NetworkDiscovery, MSGDATATYPE_Object) &&
        msgbuilder_add_s64(builder, GRIDKEY_NetworkTimestamp, datetime_unix_us()) &&
        msgbuilder_add_str(builder, GRIDKEY_NetworkAddress, obj.address) &&
        msgbuilder_add_str(builder, GRIDKEY_NetworkEndpoint, obj.endpoint) &&
        msgbuilder_add_str(builder, GRIDKEY_NetworkVersion, context_app_version()) &&
        msgbuilder_add_str(builder, GRIDKEY_NetworkMode, gridnetworkmode_to_str(obj.grid->options.network_mode)) &&
        msgbuilder_end(builder, &msg);
    return built ? msg : nullptr;
}

void network_handle_discovery_message(network_t& obj, const void* bytes, u64 size, const string_t& sender) {
    // Only the first consistent message at the start of the datagram counts.
    const msg_t* msg = msg_from_bytes(bytes, size);
    if (!msg) return;
    if ((msg_flags(msg) & MSGFLAG_TransportLayer) == 0 && log_is_enabled(LOGLEVEL_Trace, LOGCATEGORY_Network))
        log_dump(LOGLEVEL_Trace, "received discovery message:\n", msg);
    if (obj.status != NETWORKSTATUS_Up || !obj.grid || msg_id(msg) != GRIDMSG_NetworkDiscovery) return;
    grid_t& grid = *obj.grid;
    string_scope_t address, endpoint, version, mode_name;
    if (!root_str(msg, GRIDKEY_NetworkAddress, address) || !root_str(msg, GRIDKEY_NetworkEndpoint, endpoint)) return;
    // A datagram counts only from where it claims to come from, and names a
    // tcp endpoint on that address: no other endpoint is connected.
    if (!string_eq(address, sender) || !is_endpoint_of(endpoint, address)) return;
    if (!root_str(msg, GRIDKEY_NetworkVersion, version)) string_copy_cstr(version, "unknown");
    appversion_t theirs, ours;
    appversion_init(theirs);
    appversion_init(ours);
    appversion_parse(theirs, version);
    appversion_parse(ours, context_app_version());
    string_scope_t shown;
    if (theirs.major != ours.major) {
        if (refusals_note(obj.refusals, string_cstr(sender), NETWORKREFUSAL_Version, LOGLEVEL_Info))
            log_print(LOGLEVEL_Info, LOGCATEGORY_Network, "ignoring %d GRID node at: %s (incompatible version %s)",
                      int(theirs.major), string_cstr(endpoint), log_clip(shown, version));
        return;
    }
    gridnetworkmode_t mode = GRIDNETWORKMODE_Unknown;
    if (root_str(msg, GRIDKEY_NetworkMode, mode_name)) {
        mode = gridnetworkmode_from_str(mode_name);
        if (!grid_accepts_network_mode(grid, mode)) return;
    }
    gridnode_t* node = grid_find_node(grid, address, false);
    if (!node) {
        // A new address: taken only while few nodes wait for their first answer.
        if (grid_count_unready_nodes(grid) >= NETWORK_MAX_UNREADY_NODES) {
            if (refusals_note(obj.refusals, ANY_SENDER, NETWORKREFUSAL_TooManyNodes, LOGLEVEL_Warning))
                log_print(LOGLEVEL_Warning, LOGCATEGORY_Network,
                          "ignoring GRID node at: %s (%u discovered nodes have not answered yet)",
                          string_cstr(endpoint), unsigned(NETWORK_MAX_UNREADY_NODES));
            return;
        }
        node = grid_find_node(grid, address, true);
        if (!node) return;
        node->is_discovered = true;
        stopwatch_start(node->discovery_timer, grid.options.camera.node_timeout, TIMEUNIT_Seconds);
    }
    if (mode == GRIDNETWORKMODE_Unknown) mode = node->peer_network_mode;
    if (node->num_discoveries < UINT32_MAX) node->num_discoveries += 1;
    if (node->num_discoveries == 1) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Network, "discovered GRID node at: %s (version %s)", string_cstr(endpoint),
                  log_clip(shown, version));
        if (!string_eq(version, context_app_version()) && appversion_ne(theirs, ours))
            log_print(LOGLEVEL_Error, LOGCATEGORY_Network, "GRID node version mismatch for: %s - %s (expected %s)",
                      string_cstr(endpoint), log_clip(shown, version), string_cstr(context_app_version()));
    }
    if (grid_accepts_network_mode(grid, mode) && !node->is_local) network_connect_node(obj, node, endpoint);
}

}  // namespace zw
