// The network service: joins this computer to the other nodes of the grid
// over TCP with ZeroMQ. One PULL listener on the chosen IPv4 address and
// port, two PUSH sockets per peer (photo chunks on one, the rest on the other),
// one binary message per ZeroMQ message. It also owns the ZeroMQ context, which
// the External API and the Lightroom link use for their own sockets.
//
// The service runs on the logic thread without the application context: it
// holds the grid it serves and the settings it applies. In the program,
// network_update copies the settings from the options record first; test
// nodes, benchmarks and fuzz targets bind with network_bind instead.
#pragma once

#include "zw/app/app_ag.h"
#include "zw/app/refusals.h"
#include "zw/core/datetime.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/string.h"
#include "zw/core/types.h"
#include "zw/grid/grid.h"

namespace zw {

struct options_t;

// The settings the service applies (the options enableNetwork,
// networkAddress, networkMACAddress and networkPort).
struct networksettings_t {
    bool enabled;
    string_t address;
    string_t mac_address;
    u32 port;
};

// The logic thread's other ZeroMQ inputs: sockets the tick reads, each given
// only while it waits for input (null otherwise). network_receive's wait ends
// on them, and the tick's last wait ends on the node listener.
constexpr u32 NETWORK_MAX_INPUTS = 4;
struct networkinputs_t {
    void* sockets[NETWORK_MAX_INPUTS];
};
using network_inputs_fn = void (*)(void* userctx, networkinputs_t& inputs);

// What network_wait_for_input saw: the node listener, the core channel of the
// calling thread, and input socket i as NETWORKINPUT_Socket << i.
constexpr u32 NETWORKINPUT_Listener = 1u;
constexpr u32 NETWORKINPUT_Channel = 2u;
constexpr u32 NETWORKINPUT_Socket = 4u;

// The most messages read after the budget is spent (ZeroMQ's default receive
// high-water mark): a peer that never pauses cannot hold the tick.
constexpr u32 NETWORK_MAX_READS_AFTER_BUDGET = 1000;
// Node messages that reach no node (refused, or of no session) read between
// two looks at the other inputs. Once a tick has read such messages, its
// node reading ends as soon as an input besides the listener has a request
// waiting (at the wait, and after each this many of them), so that a flood of
// refused messages does not hold an External API or Lightroom request for
// the tick's whole budget. Honest traffic alone is read as before.
constexpr u32 NETWORK_REFUSED_READS_PER_CHECK = 64;
// The largest ZeroMQ message the listener takes: a header, a root node and
// the largest payload the core accepts. A larger one drops that connection.
constexpr i64 NETWORK_MAX_MESSAGE_SIZE = 64 + 16 + i64(99999999);

// The most network nodes that have never been Ready. A discovery datagram
// names its sender without any handshake, so past this many a datagram that
// names a new address is ignored: forged announcements cannot take in nodes,
// and their sockets, without end. It also keeps the service's sockets well
// below the ZeroMQ context's limit (1,023), which the External API and the
// Lightroom link share.
constexpr u64 NETWORK_MAX_UNREADY_NODES = 64;

// Why input from the network was refused: each logged once per source, then counted.
enum networkrefusal_t : u32 {
    NETWORKREFUSAL_NoAddress,     // a message without its sender fields
    NETWORKREFUSAL_FalseClaim,    // a message claiming another address
    NETWORKREFUSAL_Corrupt,       // a message whose field tree fails the check
    NETWORKREFUSAL_Version,       // a datagram of an incompatible version
    NETWORKREFUSAL_TooManyNodes,  // a datagram naming a new address past NETWORK_MAX_UNREADY_NODES
    NETWORKREFUSAL_NeverReady,    // a discovered node removed unanswered
    NETWORKREFUSAL_StaleSession,  // a message for another session of this side
    NETWORKREFUSAL_NewSession,    // a node's change of session (logged, not refused)
    NETWORKREFUSAL_Count
};

struct network_t {
    u32 status;  // networkstatus: NETWORKSTATUS_Down, _Up, _Error
    bool is_enabled;
    bool is_fixed;  // bound by network_bind: the update neither scans nor re-checks
    int last_error;
    void* context;  // ZeroMQ context
    void* socket;   // the PULL listener, null when closed
    s32 interface_index;
    u32 port;
    string_t address;
    string_t endpoint;
    string_t mac_address;
    stopwatch_t update_timer;
    grid_t* grid;
    options_t* options;  // copied into settings by network_update; null without the application
    networksettings_t settings;
    network_inputs_fn inputs;
    void* inputs_userctx;
    u64 num_received;  // messages taken from the listener
    refusals_t refusals;
};

void network_init(network_t& obj, grid_t* grid, options_t* options);
void network_term(network_t& obj);
// Applies the settings (after copying them from the options when there are
// options): opens, re-binds, re-checks or closes the listener.
void network_update(network_t& obj);
// Binds the listener to address and port (0: a free port), sets the grid's
// local address and endpoint; a binding that network_update leaves alone.
bool network_bind(network_t& obj, const string_t& address, u32 port);
// Per tick: the periodic update, node messages within the budget (and at most
// NETWORK_MAX_READS_AFTER_BUDGET more once it is spent; less when refused
// messages meet a waiting request, see NETWORK_REFUSED_READS_PER_CHECK), then the node upkeep
// (which also removes the discovered nodes not Ready within nodeTimeout) and
// the count lines of refusals whose sources went quiet.
void network_receive(network_t& obj, s64 count, u32 unit);
void network_close(network_t& obj);
bool network_connect_node(network_t& obj, gridnode_t* node, const string_t& endpoint);
// The send callback of every network node's message socket (userctx: the node).
bool network_send_message(msgsocket_t& socket, const msg_t* msg, void* userctx);
// The disconnect callback of every network node: closes its PUSH sockets.
void network_close_node(gridnode_t* node);
// A node added by hand; connected by the next node upkeep. Null when the
// address is this node's own or empty.
gridnode_t* network_add_node(network_t& obj, const string_t& address);
bool network_find_interface(const string_t& address, string_t& mac_address, s32& interface_index);
bool network_check_interface(const string_t& address);

// The inputs besides the listener that network_receive's wait also ends on.
void network_set_inputs(network_t& obj, network_inputs_fn inputs, void* userctx);
// Whether there is any ZeroMQ socket to wait on: the listener or an input.
bool network_has_inputs(const network_t& obj);
// Waits up to timeout_ms for the first input of the calling thread: the
// listener, the input sockets and the core channel's descriptor. Returns what
// has input (NETWORKINPUT_ bits), 0 when nothing came or on a signal.
u32 network_wait_for_input(network_t& obj, long timeout_ms);

void* network_zmq_context(const network_t& obj);
u32 network_status(const network_t& obj);
u32 network_port(const network_t& obj);
const string_t& network_address(const network_t& obj);
s32 network_interface_index(const network_t& obj);

// Discovery datagrams. The message of this node's datagram, built in a locked
// builder (its sequence number, type and flags are the sender's to set); null
// when it could not be built.
msg_t* network_build_discovery_message(network_t& obj, msgbuilder_t& builder);
// Acts on one received datagram: the first consistent message at its start,
// from the sender address given (dotted IPv4 text). It counts only when its
// NetworkAddress is the sender's and its NetworkEndpoint a tcp endpoint on
// that address; then the version and the network modes are checked, the node
// is found or made (a new one only while fewer than NETWORK_MAX_UNREADY_NODES
// were never Ready), and connected to that endpoint. Nothing else is logged
// for a datagram that does not count.
void network_handle_discovery_message(network_t& obj, const void* bytes, u64 size, const string_t& sender);

}  // namespace zw
