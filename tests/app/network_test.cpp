// The network service in a network namespace of the test process's own:
// main moves the process into a fresh namespace while it has one thread,
// brings lo up and makes one veth pair va (10.77.0.1/24) and vb
// (10.77.0.2/24). CTest runs each case as its own process, so each case has
// a fresh namespace. Without the rights every case is skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sched.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QUdpSocket>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_support.h"
#include "grid/grid_fixture.h"
#include "zw/app/discovery.h"
#include "zw/app/network.h"
#include "zw/app/options.h"
#include "zw/core/context.h"
#include "zw/core/log.h"

using namespace zw;

namespace {

// A quiet period no flood of a test outlasts: the refusals of one flood stay
// one burst on the slowest machine, and the test ends it by setting 0.
constexpr i64 kQuietWhileFlooding = 3600 * 1000;

std::string g_netns_error;  // why there is no namespace of our own; empty when there is

bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string make_namespace() {
    if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    const char* const steps[] = {
        "ip link set lo up",
        // The peer end is made first: va is listed before vb.
        "ip link add vb type veth peer name va",
        "ip addr add 10.77.0.1/24 dev va",
        "ip addr add 10.77.0.2/24 dev vb",
        "ip link set va up",
        "ip link set vb up",
    };
    for (const char* step : steps)
        if (!sh(step)) return std::string("failed: ") + step;
    return "";
}

const char* const kA = "10.77.0.1";  // va: this node's address
const char* const kB = "10.77.0.2";  // vb: the peer's
constexpr u32 kPort = 54442;

std::string endpoint_of(const std::string& address, u32 port = kPort) {
    return "tcp://" + address + ":" + std::to_string(port);
}

// A message of a peer: sender fields (each left out when empty), sessions, more fields.
gridtest::Msg peer_msg(u16 id, u32 type, const std::string& address, const std::string& endpoint,
                       const char* mode = "P2P", u32 src_session = 1, u32 dst_session = 0,
                       const std::function<void(msgbuilder_t&)>& more = nullptr) {
    gridtest::Msg m = gridtest::build(id, type, [&](msgbuilder_t& b) {
        if (!address.empty()) msgbuilder_add_str(b, GRIDKEY_NetworkAddress, string_scope_t(address.c_str()));
        if (!endpoint.empty()) msgbuilder_add_str(b, GRIDKEY_NetworkEndpoint, string_scope_t(endpoint.c_str()));
        if (*mode) msgbuilder_add_str(b, GRIDKEY_NetworkMode, string_scope_t(mode));
        if (more) more(b);
    });
    m.msg()->src_session = src_session;
    m.msg()->dst_session = dst_session;
    return m;
}

gridtest::Msg ping_from(const std::string& address, u32 src_session = 1, u32 dst_session = 0) {
    return peer_msg(GRIDMSG_NetworkPing, MSGTYPE_Request, address, endpoint_of(address), "P2P", src_session,
                    dst_session);
}

// A discovery datagram as a peer sends it; each text is left out when empty.
gridtest::Msg datagram(const std::string& address, const std::string& endpoint, const char* version = "v5.1",
                       const char* mode = "P2P", u16 id = GRIDMSG_NetworkDiscovery) {
    gridtest::Msg m = gridtest::build(id, MSGTYPE_Event, [&](msgbuilder_t& b) {
        msgbuilder_add_s64(b, GRIDKEY_NetworkTimestamp, datetime_unix_us());
        if (!address.empty()) msgbuilder_add_str(b, GRIDKEY_NetworkAddress, string_scope_t(address.c_str()));
        if (!endpoint.empty()) msgbuilder_add_str(b, GRIDKEY_NetworkEndpoint, string_scope_t(endpoint.c_str()));
        if (*version) msgbuilder_add_str(b, GRIDKEY_NetworkVersion, string_scope_t(version));
        if (*mode) msgbuilder_add_str(b, GRIDKEY_NetworkMode, string_scope_t(mode));
    });
    m.msg()->flags = MSGFLAG_TransportLayer;
    return m;
}

// The fuzz target's seeds: the messages a peer at 127.0.0.3 sends, written to
// the folder ZW_NETWORK_SEEDS names (nothing without it).
void write_seed(const std::string& name, gridtest::Msg m) {
    const char* dir = std::getenv("ZW_NETWORK_SEEDS");
    if (!dir) return;
    std::filesystem::create_directories(dir);
    std::ofstream(std::string(dir) + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(m.bytes.data()), std::streamsize(m.bytes.size()));
}

// Raw ZeroMQ sockets of the peers, on a context of their own.
struct RawPeers {
    void* ctx = zmq_ctx_new();
    std::vector<void*> sockets;

    void* add(int type) {
        void* s = zmq_socket(ctx, type);
        int linger = 0;
        zmq_setsockopt(s, ZMQ_LINGER, &linger, sizeof linger);
        sockets.push_back(s);
        return s;
    }
    // A PUSH to this node's listener, leaving from source.
    void* push_from(const std::string& source) {
        void* s = add(ZMQ_PUSH);
        const std::string target = "tcp://" + source + ":0;" + kA + ":" + std::to_string(kPort);
        EXPECT_EQ(zmq_connect(s, target.c_str()), 0) << target;
        return s;
    }
    // The peer's own listener.
    void* pull_on(const std::string& address) {
        void* s = add(ZMQ_PULL);
        EXPECT_EQ(zmq_bind(s, endpoint_of(address).c_str()), 0);
        return s;
    }
    ~RawPeers() {
        for (void* s : sockets) zmq_close(s);
        zmq_ctx_term(ctx);
    }
};

// Descriptors the process holds.
int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += 1;
    return n;
}

// What this process's descriptors lead to ("socket:[…]", "anon_inode:[eventfd]",
// a path), each with its count: two listings taken apart show what stayed open.
std::map<std::string, int> descriptor_kinds() {
    std::map<std::string, int> kinds;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::string to = std::filesystem::read_symlink(entry.path(), error).string();
        if (const size_t bracket = to.find(":["); bracket != std::string::npos) to.resize(bracket);
        kinds[to] += 1;
    }
    return kinds;
}

std::string descriptor_growth(const std::map<std::string, int>& before) {
    std::string out;
    for (const auto& [kind, n] : descriptor_kinds()) {
        const auto was = before.find(kind);
        const int more = n - (was == before.end() ? 0 : was->second);
        if (more > 0) out += " " + std::to_string(more) + "× " + kind;
    }
    return out;
}

// Lines of a captured log (a header line per entry, and the lines of its text).
int lines_of(const std::string& log) { return int(std::count(log.begin(), log.end(), '\n')); }

void send_bytes(void* push, const void* bytes, size_t size) {
    ASSERT_EQ(zmq_send(push, bytes, size, 0), int(size)) << zmq_strerror(zmq_errno());
}
void send_msg(void* push, gridtest::Msg& m) { send_bytes(push, m.bytes.data(), m.bytes.size()); }

// A message the peer's listener got, with the address it came from.
struct Received {
    gridtest::Msg msg;
    std::string peer_address;
};

class NetworkTest : public gridtest::GridTest {
protected:
    void SetUp() override {
        if (!g_netns_error.empty()) GTEST_SKIP() << "no network namespace of our own: " << g_netns_error;
        GridTest::SetUp();
        network_init(net, &grid, nullptr);
        started = true;
    }
    void TearDown() override {
        if (!started) return;
        {
            zwtest::StdoutCapture quiet;
            network_close(net);
        }
        network_term(net);
        GridTest::TearDown();
    }
    void bind() { ASSERT_TRUE(network_bind(net, string_scope_t(kA), kPort)); }

    // Reads until the listener has taken `more` further messages.
    void receive(u64 more = 1) {
        const u64 target = net.num_received + more;
        std::string progress;
        EXPECT_TRUE(zwtest::wait_on_progress(
            [&](std::string& p) {
                p = std::to_string(net.num_received) + " messages read";
                return net.num_received >= target;
            },
            [&] { network_receive(net, 10, TIMEUNIT_Milliseconds); }, 30, &progress))
            << progress;
    }

    // The next message the peer's listener gets.
    Received next_at(void* pull) {
        Received r;
        zmq_pollitem_t item{pull, 0, ZMQ_POLLIN, 0};
        std::string progress;
        bool got = zwtest::wait_on_progress([&](std::string&) { return !r.msg.bytes.empty(); },
                                            [&] {
                                                // The first messages to a new peer are dropped until its
                                                // connection is made (ZMQ_IMMEDIATE): the grid pings again.
                                                network_receive(net, 0, TIMEUNIT_Zero);
                                                grid_tick(grid);
                                                if (zmq_poll(&item, 1, 10) <= 0) return;
                                                zmq_msg_t in;
                                                zmq_msg_init(&in);
                                                if (zmq_msg_recv(&in, pull, ZMQ_DONTWAIT) > 0) {
                                                    const auto* p = static_cast<const u8*>(zmq_msg_data(&in));
                                                    r.msg.bytes.assign(p, p + zmq_msg_size(&in));
                                                    const char* peer = zmq_msg_gets(&in, "Peer-Address");
                                                    r.peer_address = peer ? peer : "";
                                                }
                                                zmq_msg_close(&in);
                                            },
                                            30);
        EXPECT_TRUE(got) << "nothing arrived at the peer's listener";
        return r;
    }

    gridnode_t* node(const char* address) { return grid_find_node(grid, string_scope_t(address), false); }

    network_t net;
    bool started = false;
    RawPeers peers;
};

// Interface choice ---------------------------------------------------------

class InterfaceTest : public NetworkTest {
protected:
    // An update as the program runs it: the settings applied, networking on.
    std::string update(const char* address = "", const char* mac = "") {
        net.settings.enabled = true;
        net.settings.port = kPort;
        string_copy_cstr(net.settings.address, address);
        string_copy_cstr(net.settings.mac_address, mac);
        zwtest::StdoutCapture capture;
        stopwatch_stop(net.update_timer);
        network_receive(net, 0, TIMEUNIT_Zero);
        return capture.take();
    }
    std::string bound() const { return string_cstr(net.address); }
};

TEST_F(InterfaceTest, NoUsableAddressBindsNothingAndTheScanRepeats) {
    ASSERT_TRUE(sh("ip link set va down") && sh("ip link set vb down"));
    update();
    EXPECT_EQ(net.status, NETWORKSTATUS_Down);
    EXPECT_EQ(bound(), "");
    // A hardware address that no up interface has: nothing either.
    ASSERT_TRUE(sh("ip link set vb up"));
    update("", "02:00:00:00:00:99");
    EXPECT_EQ(net.status, NETWORKSTATUS_Down);
    // The next upkeep scans again.
    std::string log = update();
    EXPECT_EQ(net.status, NETWORKSTATUS_Up);
    EXPECT_EQ(bound(), kB);
    EXPECT_NE(log.find("waiting for GRID client connection on: tcp://10.77.0.2:54442"), std::string::npos) << log;
}

TEST_F(InterfaceTest, OnlyALinkLocalAddressIsBoundWithAWarning) {
    ASSERT_TRUE(sh("ip addr del 10.77.0.1/24 dev va") && sh("ip addr del 10.77.0.2/24 dev vb") &&
                sh("ip addr add 169.254.10.1/16 dev va"));
    const std::string log = update();
    EXPECT_EQ(bound(), "169.254.10.1");
    EXPECT_EQ(net.status, NETWORKSTATUS_Up);
    EXPECT_NE(log.find("local IP address indicates possible problem with network connectivity: 169.254.10.1"),
              std::string::npos)
        << log;
}

TEST_F(InterfaceTest, TheHardwareAddressChoosesTheInterface) {
    const QByteArray vb_mac = QNetworkInterface::interfaceFromName(QStringLiteral("vb")).hardwareAddress().toUtf8();
    const QByteArray va_mac = QNetworkInterface::interfaceFromName(QStringLiteral("va")).hardwareAddress().toUtf8();
    ASSERT_FALSE(vb_mac.isEmpty());
    std::string log = update("", vb_mac.constData());
    EXPECT_EQ(bound(), kB);
    EXPECT_NE(log.find("checking host address (up):       10.77.0.2 (" + vb_mac.toStdString() + ", vb)*\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("checking host address (up):       10.77.0.1 (" + va_mac.toStdString() + ", va)+\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("MAC address: " + vb_mac.toStdString() + " (10.77.0.2)"), std::string::npos) << log;
    EXPECT_EQ(string_cstr(net.mac_address), vb_mac.toStdString());
    EXPECT_EQ(net.interface_index, QNetworkInterface::interfaceFromName(QStringLiteral("vb")).index());
    EXPECT_STREQ(string_cstr(grid.local_endpoint), "tcp://10.77.0.2:54442");

    // Without it, the first address.
    network_close(net);
    log = update();
    EXPECT_EQ(bound(), kA);
    EXPECT_NE(log.find("waiting for GRID client connection on: tcp://10.77.0.1:54442"), std::string::npos) << log;
}

TEST_F(InterfaceTest, AConfiguredAddressIsKeptWhileItIsHeld) {
    update(kB);
    EXPECT_EQ(bound(), kB);  // not the one the scan chose, but still held
    network_close(net);
    const std::string log = update("10.77.0.9");
    EXPECT_NE(log.find("network interface is down: 10.77.0.9"), std::string::npos) << log;
    EXPECT_EQ(bound(), kA);
    EXPECT_STREQ(string_cstr(net.settings.address), kA);
}

TEST_F(InterfaceTest, TheBoundAddressGoneClosesThenTheNextUpdateBindsAnother) {
    update();
    ASSERT_EQ(bound(), kA);
    ASSERT_TRUE(sh("ip addr del 10.77.0.1/24 dev va"));
    std::string log = update(kA);
    EXPECT_EQ(net.status, NETWORKSTATUS_Down);
    EXPECT_NE(log.find("network interface is down: 10.77.0.1"), std::string::npos) << log;
    EXPECT_NE(log.find("closed endpoint for GRID client connections"), std::string::npos) << log;
    update(kA);
    EXPECT_EQ(net.status, NETWORKSTATUS_Up);
    EXPECT_EQ(bound(), kB);
}

// Receiving ----------------------------------------------------------------

TEST_F(NetworkTest, ReceivedMessagesAreCheckedBeforeAnyNodeIsMade) {
    bind();
    void* from_b = peers.push_from(kB);
    void* from_a = peers.push_from(kA);
    const std::string b_endpoint = endpoint_of(kB);
    gridtest::Msg corrupt = peer_msg(GRIDMSG_NodeUpdated, MSGTYPE_Event, kB, b_endpoint, "P2P", 1, 0,
                                     [](msgbuilder_t& b) { msgbuilder_add_str(b, GRIDKEY_NodeName, zw_STR("abc")); });
    {
        // The string's terminator becomes a letter: a consistent header, a broken tree.
        const std::string text = std::string("abc") + '\0';
        auto at = std::search(corrupt.bytes.begin(), corrupt.bytes.end(), text.begin(), text.end());
        ASSERT_NE(at, corrupt.bytes.end());
        at[3] = 'x';
    }
    const char not_a_message[] = "hello, grid";
    // Events: a request is logged ("network request: %s") only once its sender is checked.
    auto event = [](const std::string& address, const std::string& endpoint, const char* mode = "P2P") {
        return peer_msg(GRIDMSG_NodeUpdated, MSGTYPE_Event, address, endpoint, mode);
    };
    struct Case {
        const char* what;
        void* from;
        gridtest::Msg msg;
        std::string log;       // expected in the log ("" : nothing logged)
        const char* node_key;  // the node looked at afterwards
        bool node_exists;
        bool connected;  // it holds a PUSH socket
    };
    const Case cases[] = {
        {"false claim", from_b, ping_from("10.77.0.9"), "ignoring message from 10.77.0.2 claiming 10.77.0.9",
         "10.77.0.9", false, false},
        {"endpoint with more", from_b, event(kB, b_endpoint + ";x"), "", kB, false, false},
        {"ipc endpoint", from_b, event(kB, "ipc:///tmp/x"), "", kB, false, false},
        {"port 0", from_b, event(kB, "tcp://10.77.0.2:0"), "", kB, false, false},
        {"another host", from_b, event(kB, "tcp://10.77.0.3:54442"), "", kB, false, false},
        {"rogue", from_a, ping_from(kA),
         "ignoring rogue NetworkPing Request from 10.77.0.1 (tcp://10.77.0.1:54442 P2P)", kB, false, false},
        {"no address", from_b, peer_msg(GRIDMSG_NetworkPing, MSGTYPE_Request, "", b_endpoint),
         "incoming message does not contain node address:\nnum_bytes:", kB, false, false},
        {"no endpoint from another source", from_a, peer_msg(GRIDMSG_NetworkPing, MSGTYPE_Request, kA, ""),
         "incoming message does not contain node address:\nnum_bytes:", kB, false, false},
        // The same refusal again from the same source is counted, not logged.
        {"no endpoint", from_b, peer_msg(GRIDMSG_NetworkPing, MSGTYPE_Request, kB, ""), "", kB, false, false},
        {"not a message", from_b, gridtest::Msg{{not_a_message, not_a_message + sizeof not_a_message}}, "", kB, false,
         false},
        {"slave to a P2P node", from_b, event(kB, b_endpoint, "Slave"), "", kB, false, false},
        {"honest", from_b, ping_from(kB), "added new GRID node endpoint: tcp://10.77.0.2:54442", kB, true, true},
        {"fails validation", from_b, corrupt, "corrupt data detected from node: tcp://10.77.0.2:54442", kB, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gridtest::Msg m = c.msg;
        zwtest::StdoutCapture capture;
        send_msg(c.from, m);
        receive();
        const std::string log = capture.take();
        if (c.log.empty())
            EXPECT_EQ(log, "");
        else
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        gridnode_t* n = node(c.node_key);
        EXPECT_EQ(n != nullptr, c.node_exists);
        if (n) {
            EXPECT_EQ(n->socket_userdata != nullptr, c.connected);
        }
    }
    EXPECT_EQ(node(kB)->status, GRIDNODESTATUS_Disconnected);  // detached by the corrupt message
    EXPECT_EQ(array_size(grid_nodes(grid)), 2u);               // the local node and 10.77.0.2
}

// The honest peer: its ping is delivered (answered through a connection that
// leaves from this node's address), its reply sets the session, stale
// messages are dropped, and a restart of the peer discards what it was asked.
TEST_F(NetworkTest, NodeSessions) {
    bind();
    void* from_b = peers.push_from(kB);
    void* at_b = peers.pull_on(kB);
    gridtest::Msg ping = ping_from(kB, 7, 0);
    write_seed("ping", ping_from("127.0.0.3", 7, 0));
    send_msg(from_b, ping);
    receive();
    gridnode_t* b = node(kB);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->status, GRIDNODESTATUS_Pending);
    // This node pings the peer, through a connection from its own address
    // (events of the grid may come first).
    Received our_ping;
    for (int i = 0; i < 20; ++i) {
        our_ping = next_at(at_b);
        ASSERT_FALSE(our_ping.msg.bytes.empty());
        EXPECT_EQ(our_ping.peer_address, kA);
        if (msg_id(our_ping.msg.msg()) == GRIDMSG_NetworkPing && msg_type(our_ping.msg.msg()) == MSGTYPE_Request) break;
    }
    ASSERT_EQ(msg_id(our_ping.msg.msg()), GRIDMSG_NetworkPing);
    ASSERT_EQ(msg_type(our_ping.msg.msg()), MSGTYPE_Request);
    // The connection is made: the peer's next ping is delivered and answered.
    send_msg(from_b, ping);
    Received answer;
    for (int i = 0; i < 20; ++i) {
        answer = next_at(at_b);
        ASSERT_FALSE(answer.msg.bytes.empty());
        if (msg_id(answer.msg.msg()) == GRIDMSG_NetworkPing && msg_type(answer.msg.msg()) == MSGTYPE_Reply) break;
    }
    ASSERT_EQ(msg_type(answer.msg.msg()), MSGTYPE_Reply);
    EXPECT_EQ(msg_id(answer.msg.msg()), GRIDMSG_NetworkPing);
    EXPECT_EQ(msg_dst_session(answer.msg.msg()), 7u);
    const u32 own = msgsocket_session(b->socket);
    EXPECT_EQ(msg_src_session(our_ping.msg.msg()), own);

    {
        zwtest::StdoutCapture capture;
        gridtest::Msg reply = peer_msg(GRIDMSG_NetworkPing, MSGTYPE_Reply, kB, endpoint_of(kB), "P2P", 7, own);
        reply.msg()->seq_num = our_ping.msg.msg()->seq_num;
        reply.msg()->user_id = our_ping.msg.msg()->user_id;
        send_msg(from_b, reply);
        receive();
        const std::string log = capture.take();
        EXPECT_NE(log.find("established new node session: 7 -> " + std::to_string(own) + ", tcp://10.77.0.2:54442"),
                  std::string::npos)
            << log;
        EXPECT_EQ(b->status, GRIDNODESTATUS_Ready);
        EXPECT_EQ(b->session, 7u);
    }
    auto camera_event = [&](const char* address, u32 src, u32 dst) {
        return peer_msg(GRIDMSG_CameraUpdated, MSGTYPE_Event, address, endpoint_of(address), "P2P", src, dst,
                        [address](msgbuilder_t& m) {
                            msgbuilder_add_str(m, GRIDKEY_NodeKey, string_scope_t(address));
                            msgbuilder_add_str(m, CAMERAKEY_CameraSelection, zw_STR("Single"));
                            msgbuilder_add_str(m, CAMERAKEY_CameraKey, zw_STR("Nikon|D5300|NET1"));
                            msgbuilder_add_str(m, CAMERAKEY_CameraStatus, zw_STR("Ready"));
                        });
    };
    write_seed("cameraupdated", camera_event("127.0.0.3", 7, 1));
    {
        // A message for another session of this side is stale; a ping is not.
        zwtest::StdoutCapture capture;
        gridtest::Msg stale = camera_event(kB, 7, own + 5);
        send_msg(from_b, stale);
        receive();
        const std::string log = capture.take();
        EXPECT_NE(log.find("ignoring stale CameraUpdated Event for session: 7 -> " + std::to_string(own + 5) +
                           " (expected 7 -> " + std::to_string(own) + ")"),
                  std::string::npos)
            << log;
        EXPECT_EQ(grid_find_camera(grid, zw_STR("Nikon|D5300|NET1"), false), nullptr);
    }
    gridtest::Msg fresh = camera_event(kB, 7, own);
    send_msg(from_b, fresh);
    receive();
    gridcamera_t* camera = grid_find_camera(grid, zw_STR("Nikon|D5300|NET1"), false);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->node, b);
    EXPECT_EQ(camera->camera.status, CAMERASTATUS_Ready);

    // The peer restarts: its new session discards what it was asked, and its
    // cameras are Lost. A real restart comes long after the session line before.
    net.refusals.quiet_ms = 0;
    gridrequest_t request{};
    request.header.seq_num = 99;
    array_append(b->pending_requests, request);
    zwtest::StdoutCapture capture;
    gridtest::Msg again = ping_from(kB, 9, own);
    send_msg(from_b, again);
    receive();
    const std::string log = capture.take();
    EXPECT_NE(log.find("established new node session: 9 -> " + std::to_string(own)), std::string::npos) << log;
    EXPECT_NE(log.find("discarding 1 pending GRID request(s)"), std::string::npos) << log;
    EXPECT_TRUE(array_is_empty(b->pending_requests));
    EXPECT_EQ(camera->camera.status, CAMERASTATUS_Lost);
    EXPECT_EQ(camera->node, nullptr);
    EXPECT_EQ(b->session, 9u);
}

// A message above the size limit drops its connection; the service and the
// other peers go on.
TEST_F(NetworkTest, AMessageAboveTheLimitIsRefused) {
    bind();
    void* big_sender = peers.push_from(kB);
    void* other = peers.push_from(kA);
    zmq_msg_t big;
    ASSERT_EQ(zmq_msg_init_size(&big, size_t(NETWORK_MAX_MESSAGE_SIZE) + 1), 0);
    std::memset(zmq_msg_data(&big), 0, 64);
    ASSERT_GT(zmq_msg_send(&big, big_sender, 0), 0);
    gridtest::Msg rogue = ping_from(kA);
    zwtest::StdoutCapture capture;
    send_msg(other, rogue);
    receive();
    EXPECT_NE(capture.take().find("ignoring rogue"), std::string::npos);
    EXPECT_EQ(net.num_received, 1u);  // the large one never came through
    network_receive(net, 100, TIMEUNIT_Milliseconds);
    EXPECT_EQ(net.num_received, 1u);
}

TEST_F(NetworkTest, UpkeepReadErrorsAndClose) {
    bind();
    void* at_b = peers.pull_on(kB);
    gridnode_t* b = nullptr;
    {
        zwtest::StdoutCapture capture;
        b = network_add_node(net, string_scope_t(kB));
        network_add_node(net, string_scope_t(kA));
        const std::string log = capture.take();
        EXPECT_NE(log.find("manually added GRID node: 10.77.0.2"), std::string::npos) << log;
        EXPECT_NE(log.find("manually added GRID node clashes with local address: 10.77.0.1"), std::string::npos) << log;
    }
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->is_manual);
    // The next upkeep connects it on this node's own port, from this node's address.
    Received r = next_at(at_b);
    EXPECT_EQ(r.peer_address, kA);
    EXPECT_STREQ(string_cstr(b->endpoint), "tcp://10.77.0.2:54442");
    EXPECT_EQ(b->status, GRIDNODESTATUS_Pending);

    {
        zwtest::StdoutCapture capture;
        stopwatch_stop(b->response_timer);
        network_receive(net, 0, TIMEUNIT_Zero);
        EXPECT_NE(capture.take().find("disconnecting unresponsive node: tcp://10.77.0.2:54442"), std::string::npos);
        EXPECT_EQ(b->status, GRIDNODESTATUS_Disconnected);
        EXPECT_EQ(b->socket_userdata, nullptr);
    }
    stopwatch_stop(b->reconnect_timer);
    network_receive(net, 0, TIMEUNIT_Zero);
    EXPECT_NE(b->socket_userdata, nullptr);
    {
        zwtest::StdoutCapture capture;
        network_close(net);
        const std::string log = capture.take();
        EXPECT_NE(log.find("closed endpoint for GRID client connections"), std::string::npos) << log;
        EXPECT_EQ(b->socket_userdata, nullptr);
        EXPECT_EQ(b->status, GRIDNODESTATUS_Disconnected);
        EXPECT_EQ(net.status, NETWORKSTATUS_Down);
    }
    {
        // Bound again on the peer's address: the upkeep's reconnect finds
        // the node clashing with this node's own address and removes it.
        ASSERT_TRUE(network_bind(net, string_scope_t(kB), kPort + 2));
        stopwatch_stop(b->reconnect_timer);
        zwtest::StdoutCapture capture;
        network_receive(net, 0, TIMEUNIT_Zero);
        const std::string log = capture.take();
        EXPECT_NE(log.find("GRID node clashes with local address: 10.77.0.2"), std::string::npos) << log;
        EXPECT_EQ(b->status, GRIDNODESTATUS_Removed);
        EXPECT_EQ(b->socket_userdata, nullptr);
        network_close(net);
    }

    // A read error is logged once while it repeats. (The closed listener's
    // port is let go of by ZeroMQ's own thread a little later.)
    ASSERT_TRUE(network_bind(net, string_scope_t(kA), kPort + 1));
    zmq_ctx_shutdown(net.context);
    zwtest::StdoutCapture capture;
    network_receive(net, 0, TIMEUNIT_Zero);
    network_receive(net, 0, TIMEUNIT_Zero);
    const std::string log = capture.take();
    const std::string line = "network read error: " + std::string(zmq_strerror(ETERM));
    const size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
}

// A flood of refused input from one source: thousands of messages claiming
// another address and of datagrams of another major version add a line each
// for the first, none for the rest, and once the source is quiet one line
// each with the count. None of the refused requests is logged as received.
TEST_F(NetworkTest, RepeatedRefusalsAreLoggedOnceThenCounted) {
    bind();
    // The flood is one burst however slow the machine; quiet once it ends.
    net.refusals.quiet_ms = kQuietWhileFlooding;
    void* from_b = peers.push_from(kB);
    constexpr int kMessages = 3000;
    const std::vector<u8> old_version = datagram(kB, endpoint_of(kB), "v4.0").bytes;
    zwtest::StdoutCapture capture;
    gridtest::Msg forged = ping_from("10.77.0.9");
    for (int i = 0; i < kMessages; ++i) {
        send_msg(from_b, forged);
        network_handle_discovery_message(net, old_version.data(), old_version.size(), string_scope_t(kB));
    }
    receive(kMessages);
    net.refusals.quiet_ms = 0;
    EXPECT_TRUE(zwtest::wait_on_progress(
        [&](std::string& progress) {
            progress = std::to_string(refusals_pending(net.refusals)) + " refusals not yet counted in the log";
            return refusals_pending(net.refusals) == 0;
        },
        [&] { network_receive(net, 10, TIMEUNIT_Milliseconds); }, 30));
    const std::string log = capture.take();
    EXPECT_EQ(zwtest::count_of(log, "ignoring message from 10.77.0.2 claiming 10.77.0.9"), 1) << log;
    EXPECT_EQ(zwtest::count_of(log, "ignored 2999 more messages claiming another address from 10.77.0.2"), 1) << log;
    EXPECT_EQ(zwtest::count_of(log, "ignoring 4 GRID node at: tcp://10.77.0.2:54442 (incompatible version v4.0)"), 1)
        << log;
    EXPECT_EQ(zwtest::count_of(log, "ignored 2999 more discovery datagrams of an incompatible version from 10.77.0.2"),
              1)
        << log;
    EXPECT_EQ(zwtest::count_of(log, "network request:"), 0) << log;
    EXPECT_LE(lines_of(log), 12) << log;
    std::printf("log growth of %d refused messages and %d refused datagrams: %d lines, %zu bytes\n", kMessages,
                kMessages, lines_of(log), log.size());
    EXPECT_EQ(node("10.77.0.9"), nullptr);

    // The next burst from the source is logged again.
    zwtest::StdoutCapture again;
    send_msg(from_b, forged);
    receive();
    EXPECT_EQ(zwtest::count_of(again.take(), "ignoring message from 10.77.0.2 claiming 10.77.0.9"), 1);
}

// A peer that passes the sender check (a host claiming its own real address)
// floods messages for another session of this side and changes its own
// session with every other message: one line of each kind, then their counts
// once it is quiet. Its next stale message after a quiet spell (an honest
// peer's restart) is logged again.
TEST_F(NetworkTest, SessionFloodsAreLoggedOnceThenCounted) {
    bind();
    grid.options.camera.node_timeout = 3600;  // the node stays attached however slow the flood
    void* from_b = peers.push_from(kB);
    gridtest::Msg hello = ping_from(kB, 1, 0);
    send_msg(from_b, hello);
    receive();
    gridnode_t* b = node(kB);
    ASSERT_NE(b, nullptr);
    const u32 own = msgsocket_session(b->socket);
    net.refusals.quiet_ms = kQuietWhileFlooding;
    auto stale = [&](u32 src) {
        return peer_msg(GRIDMSG_CameraUpdated, MSGTYPE_Event, kB, endpoint_of(kB), "P2P", src, own + 5);
    };
    auto new_session = [&](u32 src) {
        return peer_msg(GRIDMSG_NetworkPing, MSGTYPE_Event, kB, endpoint_of(kB), "P2P", src, own);
    };
    constexpr u32 kMessages = 3000, kChunk = 250;
    zwtest::StdoutCapture capture;
    for (u32 i = 0; i < kMessages; i += kChunk) {
        // In chunks the listener takes before the next: a peer's queue is bounded.
        for (u32 k = i; k < i + kChunk; ++k) {
            gridtest::Msg a = stale(100 + k), b_msg = new_session(100 + k);
            send_msg(from_b, a);
            send_msg(from_b, b_msg);
        }
        receive(2 * kChunk);
    }
    EXPECT_EQ(b->session, 100 + kMessages - 1);
    net.refusals.quiet_ms = 0;
    EXPECT_TRUE(zwtest::wait_on_progress(
        [&](std::string& progress) {
            progress = std::to_string(refusals_pending(net.refusals)) + " refusals not yet counted in the log";
            return refusals_pending(net.refusals) == 0;
        },
        [&] { network_receive(net, 10, TIMEUNIT_Milliseconds); }, 30));
    const std::string log = capture.take();
    const std::string sessions = std::to_string(own);
    EXPECT_EQ(zwtest::count_of(log, "ignoring stale CameraUpdated Event for session: 100 -> " +
                                        std::to_string(own + 5) + " (expected 0 -> " + sessions + ")"),
              1)
        << log;
    EXPECT_EQ(zwtest::count_of(log, "ignoring stale"), 1) << log;
    EXPECT_EQ(zwtest::count_of(log, "ignored 2999 more stale messages for another session from 10.77.0.2"), 1) << log;
    EXPECT_EQ(zwtest::count_of(log, "established new node session: 100 -> " + sessions + ", tcp://10.77.0.2:54442"), 1)
        << log;
    EXPECT_EQ(zwtest::count_of(log, "established new node session"), 1) << log;
    EXPECT_EQ(zwtest::count_of(log, "established 2999 more node sessions with 10.77.0.2"), 1) << log;
    EXPECT_LE(lines_of(log), 8) << log;
    std::printf("log growth of %u stale-session messages and %u session changes: %d lines, %zu bytes\n", kMessages,
                kMessages, lines_of(log), log.size());

    // After a quiet spell the next stale message is logged again.
    zwtest::StdoutCapture again;
    gridtest::Msg late = stale(7);
    send_msg(from_b, late);
    receive();
    EXPECT_EQ(zwtest::count_of(again.take(), "ignoring stale CameraUpdated Event for session: 7 -> "), 1);
}

// A socket that cannot be opened (here: the context's socket limit, as when
// forged nodes took the descriptors) is logged once per errno and node, and
// tried again after the reconnect period, not on every upkeep.
TEST_F(NetworkTest, AFailedSocketOpenIsLoggedOncePerErrnoAndNode) {
    ASSERT_EQ(zmq_ctx_set(net.context, ZMQ_MAX_SOCKETS, 3), 0);  // the listener and one peer's two
    bind();
    zwtest::StdoutCapture capture;
    for (const char* address : {"10.77.0.2", "10.77.0.3"}) {
        const std::vector<u8> bytes = datagram(address, endpoint_of(address), string_cstr(context_app_version())).bytes;
        network_handle_discovery_message(net, bytes.data(), bytes.size(), string_scope_t(address));
    }
    ASSERT_NE(node("10.77.0.2"), nullptr);
    ASSERT_NE(node("10.77.0.3"), nullptr);
    EXPECT_NE(node("10.77.0.2")->socket_userdata, nullptr);
    gridnode_t* c = node("10.77.0.3");
    EXPECT_EQ(c->socket_userdata, nullptr);
    for (int i = 0; i < 20; ++i) {
        stopwatch_stop(c->reconnect_timer);  // each upkeep tries again
        network_receive(net, 0, TIMEUNIT_Zero);
    }
    // The try after a failure waits for the reconnect period.
    EXPECT_TRUE(stopwatch_is_running(c->reconnect_timer));
    const std::string log = capture.take();
    EXPECT_EQ(zwtest::count_of(log, "failed to open network dealer socket: tcp://10.77.0.3:54442"), 1) << log;
    EXPECT_EQ(zwtest::count_of(log, "failed to open network dealer socket"), 1) << log;
}

// With the application ------------------------------------------------------

class NetworkLogicTest : public apptest::LogicTest {
protected:
    void SetUp() override {
        if (!g_netns_error.empty()) GTEST_SKIP() << "no network namespace of our own: " << g_netns_error;
        LogicTest::SetUp();
        ctx->options.enableNetwork = true;
        zwtest::StdoutCapture quiet;
        tick();
        tick();
    }
    network_t& net() { return ctx->network; }
};

// The first tick binds the first address (the options are copied into the
// service). The network reading's wait ends on the API's socket too: a
// request that comes meanwhile ends it long before its budget of 30 s, and
// the tick answers it; node messages that come first are read as they come.
TEST_F(NetworkLogicTest, AnApiRequestEndsTheNetworkWait) {
    ASSERT_EQ(net().status, NETWORKSTATUS_Up);
    EXPECT_STREQ(string_cstr(net().endpoint), "tcp://10.77.0.1:54442");
    EXPECT_STREQ(string_cstr(ctx->options.networkAddress), kA);
    RawPeers peers;
    void* from_b = peers.push_from(kB);
    zwtest::StdoutCapture quiet;
    const u64 received = net().num_received;
    const u32 in = ctx->externalapi.request_in;
    auto reply = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gridtest::Msg ping = ping_from(kB);
        send_msg(from_b, ping);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return apptest::request(
            server, R"({"msg_type": "Request", "msg_id": "SetConfig", "ConfigKey": "a.b", "ConfigValue": "1"})", 60000);
    });
    // Another input (a message of the worker threads) may end a wait before
    // the request comes: the reading then starts again, until the request
    // waits on the API's socket.
    auto request_waits = [&] {
        zmq_pollitem_t item{externalapi_input_socket(ctx->externalapi), 0, ZMQ_POLLIN, 0};
        return item.socket && zmq_poll(&item, 1, 0) > 0;
    };
    const std::chrono::seconds budget(30);
    std::chrono::steady_clock::duration last{};
    for (int i = 0; i < 1000 && !request_waits(); ++i) {
        msgchannel_dispatch(0, TIMEUNIT_Zero);  // as the tick does first
        const auto start = std::chrono::steady_clock::now();
        network_receive(net(), budget.count(), TIMEUNIT_Seconds);
        last = std::chrono::steady_clock::now() - start;
    }
    ASSERT_TRUE(request_waits());
    EXPECT_LT(last, budget);
    EXPECT_EQ(ctx->externalapi.request_in, in);  // left for the tick to read
    tick();
    EXPECT_EQ(ctx->externalapi.request_in, in + 1);
    EXPECT_EQ(ctx->externalapi.reply_out, in + 1);
    EXPECT_NE(reply.get().find("\"msg_result\": true"), std::string::npos);
    EXPECT_GT(net().num_received, received);
}

// A peer that never pauses: every tick with a budget of 0 returns after at
// most its bounded number of reads, and an API request sent meanwhile is
// answered.
TEST_F(NetworkLogicTest, AFloodDoesNotHoldTheTick) {
    ASSERT_EQ(net().status, NETWORKSTATUS_Up);
    RawPeers peers;
    void* from_b = peers.push_from(kB);
    constexpr int kPings = 10000;
    auto flood = std::async(std::launch::async, [&] {
        gridtest::Msg ping = ping_from(kB);
        for (int i = 0; i < kPings; ++i) send_msg(from_b, ping);
    });
    zwtest::StdoutCapture quiet;
    const u64 start = net().num_received;
    // Ticks while the flood goes on, each one bounded, until `done`; false
    // after a minute without a message read.
    auto tick_until = [&](const std::function<bool()>& done) {
        auto last = std::chrono::steady_clock::now();
        while (!done()) {
            const u64 before = net().num_received;
            tick(0);
            EXPECT_LE(net().num_received - before, NETWORK_MAX_READS_AFTER_BUDGET);
            if (net().num_received != before) last = std::chrono::steady_clock::now();
            if (std::chrono::steady_clock::now() - last > std::chrono::seconds(60)) return false;
        }
        return true;
    };
    // The flood is under way before the request is sent.
    ASSERT_TRUE(tick_until([&] { return net().num_received - start >= 2 * NETWORK_MAX_READS_AFTER_BUDGET; }));
    const u32 replies = ctx->externalapi.reply_out;
    auto reply = std::async(std::launch::async, [&] {
        return apptest::request(server, R"({"msg_type": "Request", "msg_id": "GetCamera", "msg_seq_num": 1,
                                            "CameraSelection": "All"})",
                                60000);
    });
    bool answered_during_flood = false;
    ASSERT_TRUE(tick_until([&] {
        if (ctx->externalapi.reply_out == replies) return false;
        answered_during_flood = net().num_received - start < u64(kPings);
        return true;
    }));
    EXPECT_NE(reply.get().find("\"msg_result\": true"), std::string::npos);
    flood.get();
    EXPECT_TRUE(answered_during_flood);
}

// A flood of refused messages gives way to a request: with the listener and
// the API's socket both holding input, a network reading with a budget of
// 30 s ends after at most NETWORK_REFUSED_READS_PER_CHECK of them, the tick
// answers the request, and the following ticks read the rest, none lost.
TEST_F(NetworkLogicTest, ARefusedFloodGivesWayToAWaitingRequest) {
    ASSERT_EQ(net().status, NETWORKSTATUS_Up);
    net().refusals.quiet_ms = kQuietWhileFlooding;
    RawPeers peers;
    void* from_b = peers.push_from(kB);
    constexpr int kForged = 3000;
    const gridtest::Msg forged = ping_from("10.77.0.9");
    std::atomic<bool> stop{false};
    auto flood = std::async(std::launch::async, [&] {
        int sent = 0;
        while (sent < kForged && !stop) {
            if (zmq_send(from_b, forged.bytes.data(), forged.bytes.size(), ZMQ_DONTWAIT) >= 0)
                ++sent;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return sent;
    });
    struct Stop {
        std::atomic<bool>& stop;
        ~Stop() { stop = true; }
    } stop_flood{stop};
    zwtest::StdoutCapture quiet;
    const u64 start = net().num_received;
    const u32 in = ctx->externalapi.request_in;
    auto reply = std::async(std::launch::async, [&] {
        return apptest::request(server, R"({"msg_type": "Request", "msg_id": "GetCamera", "msg_seq_num": 1,
                                            "CameraSelection": "All"})",
                                60000);
    });
    auto waits = [](void* socket) {
        zmq_pollitem_t item{socket, 0, ZMQ_POLLIN, 0};
        return socket && zmq_poll(&item, 1, 0) > 0;
    };
    ASSERT_TRUE(zwtest::wait_on_progress(
        [&](std::string& progress) {
            const bool request = waits(externalapi_input_socket(ctx->externalapi)), node = waits(net().socket);
            progress = std::string("request ") + (request ? "waits" : "not there") + ", node messages " +
                       (node ? "wait" : "not there");
            return request && node;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }, 30));
    msgchannel_dispatch(0, TIMEUNIT_Zero);  // as the tick does first
    network_receive(net(), 30, TIMEUNIT_Seconds);
    EXPECT_GT(net().num_received, start);
    EXPECT_LE(net().num_received - start, u64(NETWORK_REFUSED_READS_PER_CHECK));
    EXPECT_EQ(ctx->externalapi.request_in, in);  // left for the tick to read
    tick();
    EXPECT_EQ(ctx->externalapi.reply_out, in + 1);
    EXPECT_NE(reply.get().find("\"msg_result\": true"), std::string::npos);
    EXPECT_TRUE(zwtest::wait_on_progress(
        [&](std::string& progress) {
            progress = std::to_string(net().num_received - start) + " of the flood read";
            return net().num_received - start == u64(kForged);
        },
        [&] { tick(); }, 30));
    EXPECT_EQ(flood.get(), kForged);
}

// The fuzz target's seeds that no case above sends (run with ZW_NETWORK_SEEDS set).
TEST_F(NetworkTest, FuzzSeeds) {
    if (!std::getenv("ZW_NETWORK_SEEDS")) GTEST_SKIP() << "ZW_NETWORK_SEEDS names no folder";
    const char* peer = "127.0.0.3";
    write_seed("nodeupdated", peer_msg(GRIDMSG_NodeUpdated, MSGTYPE_Event, peer, endpoint_of(peer), "P2P", 7, 1,
                                       [](msgbuilder_t& b) { msgbuilder_add_str(b, GRIDKEY_NodeName, zw_STR("n")); }));
    write_seed("setoptions", peer_msg(GRIDMSG_SetOptions, MSGTYPE_Request, peer, endpoint_of(peer), "Master", 7, 1,
                                      [](msgbuilder_t& b) { msgbuilder_add_bool(b, CAMERAKEY_AutoConnect, true); }));
    write_seed(
        "transferphoto",
        peer_msg(GRIDMSG_TransferPhoto, MSGTYPE_Reply, peer, endpoint_of(peer), "P2P", 7, 1, [](msgbuilder_t& b) {
            msgbuilder_add_str(b, CAMERAKEY_PhotoSelection, zw_STR("Single"));
            msgbuilder_add_str(b, CAMERAKEY_PhotoKey, zw_STR("5e0c0000-0000-4000-8000-000000000001"));
            msgbuilder_add_u32(b, GRIDKEY_TransferOffset, 0);
            const u8 chunk[16] = {0xff, 0xd8, 0xff, 0xe0};
            buffer_t raw;
            buffer_init_reference(raw, chunk, sizeof chunk);
            msgbuilder_add_raw(b, GRIDKEY_TransferData, raw);
        }));
}

// Discovery ------------------------------------------------------------------

// The discovery fuzz target's seeds (written to the folder ZW_DISCOVERY_SEEDS
// names): a datagram of the table as it comes from 127.0.0.3, the target's
// peer. The sender's address becomes 127.0.0.3, any other of the link
// 127.0.0.4 (texts of the same length: the message's layout is kept).
void write_discovery_seed(const std::string& name, std::vector<u8> bytes, const std::string& sender) {
    const char* dir = std::getenv("ZW_DISCOVERY_SEEDS");
    if (!dir) return;
    const std::string prefix = "10.77.0.";
    for (size_t at = 0; at + prefix.size() < bytes.size(); ++at) {
        if (std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) != 0) continue;
        const std::string address(reinterpret_cast<const char*>(bytes.data() + at), prefix.size() + 1);
        const char* to = address == sender ? "127.0.0.3" : "127.0.0.4";
        std::memcpy(bytes.data() + at, to, address.size());
    }
    std::filesystem::create_directories(dir);
    std::ofstream(std::string(dir) + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// UDP datagrams to this node's discovery port from any source address, as a
// host on the link can send them: through a raw socket, IP header and all.
struct Spoofer {
    int fd = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    ~Spoofer() {
        if (fd >= 0) close(fd);
    }
    bool send(const std::string& source, const std::vector<u8>& payload) {
        std::vector<u8> packet(sizeof(iphdr) + sizeof(udphdr) + payload.size());
        auto* ip = reinterpret_cast<iphdr*>(packet.data());
        auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(iphdr));
        ip->version = 4;
        ip->ihl = 5;
        ip->ttl = 64;
        ip->protocol = IPPROTO_UDP;
        ip->tot_len = htons(u16(packet.size()));
        inet_pton(AF_INET, source.c_str(), &ip->saddr);
        inet_pton(AF_INET, kA, &ip->daddr);
        udp->source = htons(40000);
        udp->dest = htons(u16(kPort));
        udp->len = htons(u16(sizeof(udphdr) + payload.size()));
        std::memcpy(packet.data() + sizeof(iphdr) + sizeof(udphdr), payload.data(), payload.size());
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = ip->daddr;
        return sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               ssize_t(packet.size());
    }
};

// The forged address number i: outside the link, so that no connection to it is ever made.
std::string forged(const char* net16, int i) {
    return std::string(net16) + "." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

// The program's discovery with the application: its options, its tick and
// Qt's event loop, on 10.77.0.1 in P2P mode with version v5.1.
class DiscoveryTest : public apptest::LogicTest {
protected:
    void SetUp() override {
        if (!g_netns_error.empty()) GTEST_SKIP() << "no network namespace of our own: " << g_netns_error;
        LogicTest::SetUp();
        started = true;
    }
    void TearDown() override {
        if (started) LogicTest::TearDown();
    }
    // Networking on: the first tick binds the service, opens the listener and announces.
    void start() {
        ctx->options.enableNetwork = true;
        zwtest::StdoutCapture quiet;
        tick();
        tick();
        ASSERT_EQ(net().status, NETWORKSTATUS_Up);
        ASSERT_STREQ(string_cstr(net().endpoint), "tcp://10.77.0.1:54442");
    }
    // An options change as the program makes one, and the tick that applies it.
    std::string change(const std::function<void(options_t&)>& edit) {
        zwtest::StdoutCapture capture;
        edit(ctx->options);
        options_notify_changed(ctx->options);
        tick();
        return capture.take();
    }
    // A tick after the 5-second period has run out.
    std::string send_now() {
        zwtest::StdoutCapture capture;
        stopwatch_stop(disc().send_timer);
        tick();
        return capture.take();
    }
    // Ticks and runs Qt's event loop (the discovery socket's slot) until
    // done; false when nothing moved for 30 s.
    bool run_until(const std::function<bool(std::string&)>& done) {
        std::string progress;
        const bool reached = zwtest::wait_on_progress(
            done,
            [&] {
                QCoreApplication::processEvents();
                tick(5);
            },
            30, &progress);
        EXPECT_TRUE(reached) << progress;
        return reached;
    }
    // What the handling logged in the Network category (the program's other
    // threads may log meanwhile), with the lines that follow a header.
    std::string handle(const std::vector<u8>& bytes, const std::string& sender) {
        zwtest::StdoutCapture capture;
        network_handle_discovery_message(net(), bytes.data(), bytes.size(), string_scope_t(sender.c_str()));
        std::istringstream in(capture.take());
        std::string out, line;
        bool network = false;
        while (std::getline(in, line)) {
            const size_t open = line.find('['), close = line.find(']');
            if (open < 4 && close != std::string::npos && open < close)  // a header (after a BOM, if any)
                network = line.substr(open, close - open).find(" Network ") != std::string::npos;
            if (network) out += line + "\n";
        }
        return out;
    }
    gridnode_t* node(const std::string& address) {
        return grid_find_node(ctx->grid, string_scope_t(address.c_str()), false);
    }
    network_t& net() { return ctx->network; }
    Discovery& disc() { return *ctx->discovery; }

    bool started = false;
};

// Each datagram through the service's handling, as the socket's slot hands it
// over: the bytes and the address they came from.
TEST_F(DiscoveryTest, TheDatagramTable) {
    start();
    gridtest::Msg own;
    {
        msgbuilder_t b;
        msgbuilder_init(b);
        msgbuilder_lock(b);
        msg_t* m = network_build_discovery_message(net(), b);
        ASSERT_NE(m, nullptr);
        m->msg_type = MSGTYPE_Event;
        m->flags = MSGFLAG_TransportLayer;
        own.bytes.assign(reinterpret_cast<u8*>(m), reinterpret_cast<u8*>(m) + msg_num_bytes(m));
        msgbuilder_unlock(b);
        msgbuilder_term(b);
    }
    const std::string b_endpoint = endpoint_of(kB);
    auto concat = [](gridtest::Msg a, const gridtest::Msg& b) {
        a.bytes.insert(a.bytes.end(), b.bytes.begin(), b.bytes.end());
        return a.bytes;
    };
    const char not_a_message[] = "hello, grid";
    std::vector<u8> cut = datagram("10.77.0.8", endpoint_of("10.77.0.8")).bytes;
    cut.resize(cut.size() - 8);
    struct Case {
        const char* what;
        std::string sender;
        std::vector<u8> bytes;
        std::vector<std::string> log;  // expected in the log; none: nothing is logged
        std::string node_key;          // the node looked at afterwards
        bool node_exists;
        bool connected;  // it holds a PUSH socket
    };
    const Case cases[] = {
        {"honest",
         kB,
         datagram(kB, b_endpoint).bytes,
         {"discovered GRID node at: tcp://10.77.0.2:54442 (version v5.1)",
          "added new GRID node endpoint: tcp://10.77.0.2:54442"},
         kB,
         true,
         true},
        {"honest again", kB, datagram(kB, b_endpoint).bytes, {}, kB, true, true},
        {"major version 4",
         "10.77.0.3",
         datagram("10.77.0.3", endpoint_of("10.77.0.3"), "v4.0").bytes,
         {"ignoring 4 GRID node at: tcp://10.77.0.3:54442 (incompatible version v4.0)"},
         "10.77.0.3",
         false,
         false},
        {"no version",
         "10.77.0.4",
         datagram("10.77.0.4", endpoint_of("10.77.0.4"), "").bytes,
         {"ignoring 0 GRID node at: tcp://10.77.0.4:54442 (incompatible version unknown)"},
         "10.77.0.4",
         false,
         false},
        {"minor version 0",
         "10.77.0.5",
         datagram("10.77.0.5", endpoint_of("10.77.0.5"), "v5.0").bytes,
         {"discovered GRID node at: tcp://10.77.0.5:54442 (version v5.0)",
          "GRID node version mismatch for: tcp://10.77.0.5:54442 - v5.0 (expected v5.1)"},
         "10.77.0.5",
         true,
         true},
        {"minor version 0 again",
         "10.77.0.5",
         datagram("10.77.0.5", endpoint_of("10.77.0.5"), "v5.0").bytes,
         {},
         "10.77.0.5",
         true,
         true},
        {"slave to a P2P node",
         "10.77.0.6",
         datagram("10.77.0.6", endpoint_of("10.77.0.6"), "v5.1", "Slave").bytes,
         {},
         "10.77.0.6",
         false,
         false},
        {"claim is not the sender",
         kB,
         datagram("10.77.0.7", endpoint_of("10.77.0.7")).bytes,
         {},
         "10.77.0.7",
         false,
         false},
        {"endpoint on another host",
         "10.77.0.8",
         datagram("10.77.0.8", endpoint_of("10.77.0.9")).bytes,
         {},
         "10.77.0.8",
         false,
         false},
        {"endpoint with more",
         "10.77.0.8",
         datagram("10.77.0.8", endpoint_of("10.77.0.8") + ";x").bytes,
         {},
         "10.77.0.8",
         false,
         false},
        {"no endpoint", "10.77.0.8", datagram("10.77.0.8", "").bytes, {}, "10.77.0.8", false, false},
        {"another message id",
         "10.77.0.8",
         datagram("10.77.0.8", endpoint_of("10.77.0.8"), "v5.1", "P2P", GRIDMSG_NetworkPing).bytes,
         {},
         "10.77.0.8",
         false,
         false},
        {"not a message",
         "10.77.0.8",
         std::vector<u8>(not_a_message, not_a_message + sizeof not_a_message),
         {},
         "10.77.0.8",
         false,
         false},
        {"cut short", "10.77.0.8", cut, {}, "10.77.0.8", false, false},
        {"two messages",
         "10.77.0.8",
         concat(datagram("10.77.0.8", endpoint_of("10.77.0.8")), datagram("10.77.0.8", endpoint_of("10.77.0.8", 4444))),
         {"discovered GRID node at: tcp://10.77.0.8:54442 (version v5.1)"},
         "10.77.0.8",
         true,
         true},
        {"own datagram",
         kA,
         own.bytes,
         {"discovered GRID node at: tcp://10.77.0.1:54442 (version v5.1)"},
         kA,
         true,
         false},
        {"own datagram again", kA, own.bytes, {}, kA, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string seed = c.what;
        std::replace(seed.begin(), seed.end(), ' ', '_');
        if (seed.find("_again") == std::string::npos) write_discovery_seed(seed, c.bytes, c.sender);
        const std::string log = handle(c.bytes, c.sender);
        if (c.log.empty()) {
            EXPECT_EQ(log, "");
        }
        for (const std::string& line : c.log) EXPECT_EQ(zwtest::count_of(log, line), 1) << log;
        gridnode_t* n = node(c.node_key);
        EXPECT_EQ(n != nullptr, c.node_exists);
        if (n) {
            EXPECT_EQ(n->socket_userdata != nullptr, c.connected);
        }
    }
    // Only the first message of the two was acted on; the own datagram found the local node.
    EXPECT_STREQ(string_cstr(node("10.77.0.8")->endpoint), "tcp://10.77.0.8:54442");
    EXPECT_EQ(node(kA), grid_local_node(ctx->grid));

    // At Trace a message without TransportLayer is shown with its fields;
    // this program's datagrams always carry it.
    log_set_levels(LOGLEVEL_Trace, LOGCATEGORY_Network, true);
    EXPECT_EQ(handle(datagram(kB, b_endpoint).bytes, kB), "");
    gridtest::Msg plain = datagram(kB, b_endpoint);
    plain.msg()->flags = 0;
    const std::string log = handle(plain.bytes, kB);
    log_set_levels(LOGLEVEL_Trace, LOGCATEGORY_Network, false);
    EXPECT_NE(log.find("received discovery message:\n"), std::string::npos) << log;
    EXPECT_NE(log.find("tcp://10.77.0.2:54442"), std::string::npos) << log;
}

// A real datagram reaches the slot through Qt's event loop: a false claim from
// vb is ignored, the honest one connects, and this node's own broadcast, which
// comes back to it, finds the local node once.
TEST_F(DiscoveryTest, DatagramsThroughTheSocket) {
    start();
    ASSERT_NE(disc().socket, nullptr);
    QUdpSocket peer;
    peer.setProxy(QNetworkProxy::NoProxy);
    ASSERT_TRUE(peer.bind(QHostAddress(QString::fromLatin1(kB)), 0));
    for (gridtest::Msg m : {datagram("10.77.0.9", endpoint_of("10.77.0.9")), datagram(kB, endpoint_of(kB))})
        ASSERT_EQ(peer.writeDatagram(reinterpret_cast<const char*>(m.bytes.data()), qint64(m.bytes.size()),
                                     QHostAddress(QString::fromLatin1(kA)), quint16(kPort)),
                  qint64(m.bytes.size()));
    zwtest::StdoutCapture capture;
    run_until([&](std::string& progress) {
        gridnode_t* b = node(kB);
        progress = std::to_string(grid_local_node(ctx->grid)->num_discoveries) + " own datagrams, peer " +
                   (b ? std::to_string(b->num_discoveries) : "unknown");
        return b && b->socket_userdata && grid_local_node(ctx->grid)->num_discoveries > 0;
    });
    const std::string log = capture.take();
    EXPECT_EQ(zwtest::count_of(log, "discovered GRID node at: tcp://10.77.0.2:54442 (version v5.1)"), 1) << log;
    EXPECT_EQ(zwtest::count_of(log, "discovered GRID node at: tcp://10.77.0.1:54442 (version v5.1)"), 1) << log;
    EXPECT_EQ(node("10.77.0.9"), nullptr);
    EXPECT_EQ(zwtest::count_of(log, "10.77.0.9"), 0) << log;
}

// "Manual" makes no socket and sends nothing; a mode name that is none of the
// three listens and sends as "Broadcast" does; networking off closes the listener.
TEST_F(DiscoveryTest, TheModeDecidesTheListener) {
    start();
    EXPECT_NE(disc().socket, nullptr);  // "Broadcast", the default
    EXPECT_EQ(disc().destination, QHostAddress(QHostAddress::Broadcast));
    std::string log = change([](options_t& o) { string_copy_cstr(o.networkDiscoveryMode, "Manual"); });
    EXPECT_NE(log.find("stopped listener for GRID node broadcast"), std::string::npos) << log;
    EXPECT_EQ(disc().socket, nullptr);
    const u32 seq = disc().next_seq;
    send_now();
    EXPECT_EQ(disc().socket, nullptr);
    EXPECT_EQ(disc().next_seq, seq);

    log = change([](options_t& o) { string_copy_cstr(o.networkDiscoveryMode, "Sideways"); });
    EXPECT_NE(log.find("waiting for GRID node broadcast on port: 54442"), std::string::npos) << log;
    EXPECT_NE(disc().socket, nullptr);
    EXPECT_EQ(disc().mode, NETWORKDISCOVERYMODE_Unknown);
    EXPECT_EQ(disc().destination, QHostAddress(QHostAddress::Broadcast));
    send_now();
    EXPECT_EQ(disc().next_seq, seq + 1);

    log = change([](options_t& o) { o.enableNetwork = false; });
    EXPECT_NE(log.find("stopped listener for GRID node broadcast"), std::string::npos) << log;
    EXPECT_EQ(disc().socket, nullptr);
}

// The multicast group matters in Multicast mode only; there the listener is
// made again for a new group, and this node's datagram to the group comes
// back to it.
TEST_F(DiscoveryTest, TheGroupMattersInMulticastModeOnly) {
    start();
    QUdpSocket* broadcast = disc().socket;
    ASSERT_NE(broadcast, nullptr);
    std::string log = change([](options_t& o) { string_copy_cstr(o.networkMulticastGroup, "239.4.6.1"); });
    EXPECT_EQ(log.find("stopped listener for GRID node broadcast"), std::string::npos) << log;
    EXPECT_EQ(log.find("waiting for GRID node broadcast"), std::string::npos) << log;
    EXPECT_EQ(disc().socket, broadcast);

    log = change([](options_t& o) { string_copy_cstr(o.networkDiscoveryMode, "Multicast"); });
    EXPECT_NE(log.find("stopped listener for GRID node broadcast"), std::string::npos) << log;
    EXPECT_NE(log.find("listening to multicast group: 239.4.6.1"), std::string::npos) << log;
    log = change([](options_t& o) { string_copy_cstr(o.networkMulticastGroup, "239.4.6.8"); });
    EXPECT_NE(log.find("stopped listener for GRID node broadcast"), std::string::npos) << log;
    EXPECT_NE(log.find("waiting for GRID node broadcast on port: 54442"), std::string::npos) << log;
    EXPECT_NE(log.find("listening to multicast group: 239.4.6.8"), std::string::npos) << log;
    ASSERT_NE(disc().socket, nullptr);
    EXPECT_EQ(disc().destination, QHostAddress(QStringLiteral("239.4.6.8")));

    // The datagrams sent before went to sockets closed since.
    gridnode_t* local = grid_local_node(ctx->grid);
    EXPECT_EQ(local->num_discoveries, 0u);
    send_now();
    run_until([&](std::string& progress) {
        progress = std::to_string(local->num_discoveries);
        return local->num_discoveries > 0;
    });
}

// The service binds anew on another interface after its address is gone,
// with no options change: the next period's datagram leaves from there.
TEST_F(DiscoveryTest, TheListenerFollowsTheServiceToAnotherInterface) {
    start();
    const int va = QNetworkInterface::interfaceFromName(QStringLiteral("va")).index();
    const int vb = QNetworkInterface::interfaceFromName(QStringLiteral("vb")).index();
    EXPECT_EQ(disc().interface_index, va);
    ASSERT_TRUE(sh("ip addr del 10.77.0.1/24 dev va"));
    {
        zwtest::StdoutCapture quiet;
        stopwatch_stop(net().update_timer);
        tick();  // the address is gone: the service closes, and the listener with it
        EXPECT_EQ(disc().socket, nullptr);
        stopwatch_stop(net().update_timer);
        tick();  // bound on vb's address
    }
    ASSERT_EQ(net().status, NETWORKSTATUS_Up);
    ASSERT_STREQ(string_cstr(net().address), kB);
    send_now();
    EXPECT_EQ(disc().interface_index, vb);
    ASSERT_NE(disc().socket, nullptr);
    zwtest::StdoutCapture capture;
    run_until([&](std::string& progress) {
        progress = std::to_string(grid_local_node(ctx->grid)->num_discoveries);
        return grid_local_node(ctx->grid)->num_discoveries > 0;
    });
    const std::string log = capture.take();
    EXPECT_NE(log.find("discovered GRID node at: tcp://10.77.0.2:54442 (version v5.1)"), std::string::npos) << log;
}

// A P2P node announces itself until a peer is connected; a Master always does.
TEST_F(DiscoveryTest, AP2PNodeStopsAnnouncingOnceAPeerIsConnectedAMasterGoesOn) {
    start();
    RawPeers peers;
    void* at_b = peers.pull_on(kB);
    void* from_b = peers.push_from(kB);
    u32 seq = disc().next_seq;
    send_now();
    EXPECT_EQ(disc().next_seq, ++seq);

    // The peer is discovered, and answers this node's ping: it is connected.
    handle(datagram(kB, endpoint_of(kB)).bytes, kB);
    gridnode_t* b = node(kB);
    ASSERT_NE(b, nullptr);
    zwtest::StdoutCapture quiet;
    run_until([&](std::string& progress) {
        progress = string_cstr(gridnodestatus_to_str(b->status));
        zmq_msg_t in;
        zmq_msg_init(&in);
        if (zmq_msg_recv(&in, at_b, ZMQ_DONTWAIT) > 0) {
            gridtest::Msg ping;
            const auto* p = static_cast<const u8*>(zmq_msg_data(&in));
            ping.bytes.assign(p, p + zmq_msg_size(&in));
            if (msg_id(ping.msg()) == GRIDMSG_NetworkPing && msg_type(ping.msg()) == MSGTYPE_Request) {
                gridtest::Msg reply = peer_msg(GRIDMSG_NetworkPing, MSGTYPE_Reply, kB, endpoint_of(kB), "P2P", 7,
                                               msg_src_session(ping.msg()));
                reply.msg()->seq_num = ping.msg()->seq_num;
                reply.msg()->user_id = ping.msg()->user_id;
                send_msg(from_b, reply);
            }
        }
        zmq_msg_close(&in);
        // The local node (the camera server) counts as connected too.
        return b->status == GRIDNODESTATUS_Ready && grid_stats(ctx->grid)->nodes_connected == 2;
    });
    quiet.take();
    send_now();
    EXPECT_EQ(disc().next_seq, seq);

    change([](options_t& o) { o.networkMode = GRIDNETWORKMODE_Master; });
    ASSERT_EQ(ctx->grid.options.network_mode, GRIDNETWORKMODE_Master);
    send_now();
    EXPECT_EQ(disc().next_seq, seq + 1);
}

// Thousands of announcements from forged addresses, first through the real
// listener (spoofed datagrams), then through the receiving function: at most
// NETWORK_MAX_UNREADY_NODES nodes and their sockets are taken in, one Warning
// tells of the rest, the nodes that never answer go within nodeTimeout with
// their sockets, their records serve the next new nodes, and an honest peer
// announcing afterwards is connected and becomes Ready.
TEST_F(DiscoveryTest, ForgedAnnouncementsLeaveNodesAndSocketsBounded) {
    start();
    net().refusals.quiet_ms = kQuietWhileFlooding;
    grid_t& grid = ctx->grid;
    grid.options.camera.node_timeout = 1;
    const u64 base_nodes = array_size(grid_nodes(grid));
    // The descriptors before the flood, with the raw socket and the log's
    // capture (a descriptor of its own) already open.
    Spoofer spoofer;
    ASSERT_GE(spoofer.fd, 0) << std::strerror(errno);
    auto capture = std::make_unique<zwtest::StdoutCapture>();
    const int base_fds = open_descriptors();
    const std::map<std::string, int> base_kinds = descriptor_kinds();
    constexpr int kForged = 3000;
    auto bounded = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_LE(grid_count_unready_nodes(grid), NETWORK_MAX_UNREADY_NODES);
        EXPECT_LE(array_size(grid_nodes(grid)), base_nodes + NETWORK_MAX_UNREADY_NODES);
        // A PUSH socket holds its mailbox and at most one connection attempt.
        EXPECT_LE(open_descriptors(), base_fds + 2 * int(NETWORK_MAX_UNREADY_NODES) + 8);
    };
    auto all_gone = [&](std::string& progress) {
        progress = std::to_string(grid_count_unready_nodes(grid)) + " nodes not Ready, " +
                   std::to_string(open_descriptors() - base_fds) +
                   " descriptors more than before:" + descriptor_growth(base_kinds);
        // A few stay with ZeroMQ's threads and the runtime (a loaded machine
        // under ThreadSanitizer has shown 5), whatever the number of nodes
        // that came and went: against two for each node during the flood.
        return grid_count_unready_nodes(grid) == 0 && open_descriptors() <= base_fds + 8;
    };
    // Then the burst ends, and its count lines are written.
    auto all_counted = [&] {
        net().refusals.quiet_ms = 0;
        run_until([&](std::string& progress) {
            progress = std::to_string(refusals_pending(net().refusals)) + " refusals not yet counted in the log";
            return refusals_pending(net().refusals) == 0;
        });
    };

    // Through the socket.
    int peak_fds = 0;
    u64 peak_nodes = 0;
    for (int i = 0; i < kForged; ++i) {
        const std::string from = forged("10.78", i);
        ASSERT_TRUE(spoofer.send(from, datagram(from, endpoint_of(from)).bytes)) << std::strerror(errno);
        if (i % 50 == 49) {
            QCoreApplication::processEvents();
            peak_fds = std::max(peak_fds, open_descriptors());
            peak_nodes = std::max(peak_nodes, array_size(grid_nodes(grid)));
        }
    }
    // Until the listener has taken every datagram that reached it.
    run_until([&](std::string& progress) {
        progress = std::to_string(grid_count_unready_nodes(grid)) + " nodes not Ready";
        peak_nodes = std::max(peak_nodes, array_size(grid_nodes(grid)));
        return !disc().socket->hasPendingDatagrams();
    });
    bounded("spoofed datagrams");
    const int flood_fds = std::max(peak_fds, open_descriptors()) - base_fds;
    peak_nodes = std::max(peak_nodes, array_size(grid_nodes(grid)));
    run_until(all_gone);
    all_counted();
    std::string log = capture->take();
    EXPECT_EQ(zwtest::count_of(log, "discovered nodes have not answered yet)"), 1) << log;
    EXPECT_EQ(zwtest::count_of(log, "discovery datagrams naming new GRID nodes (from any sender)"), 1) << log;
    EXPECT_EQ(zwtest::count_of(log, "removing discovered GRID node that never answered:"), 1) << log;
    EXPECT_EQ(zwtest::count_of(log, "failed to"), 0) << log;
    std::printf("%d spoofed datagrams: at most %llu nodes, at most %d descriptors more, %d log lines (%zu bytes)\n",
                kForged, (unsigned long long)(peak_nodes - base_nodes), flood_fds, lines_of(log), log.size());

    // Through the receiving function, from other addresses: the records of
    // the nodes that went are taken again.
    const u64 records = array_size(grid_nodes(grid));
    net().refusals.quiet_ms = kQuietWhileFlooding;
    capture = std::make_unique<zwtest::StdoutCapture>();
    for (int i = 0; i < kForged; ++i) {
        const std::string from = forged("10.79", i);
        const std::vector<u8> bytes = datagram(from, endpoint_of(from)).bytes;
        network_handle_discovery_message(net(), bytes.data(), bytes.size(), string_scope_t(from.c_str()));
    }
    // The records of the first flood (it filled the limit) served this one.
    bounded("datagrams handed over");
    EXPECT_LE(array_size(grid_nodes(grid)), records);
    EXPECT_EQ(node(forged("10.78", 0)), nullptr);
    run_until(all_gone);
    all_counted();
    log = capture->take();
    std::printf("%d forged datagrams handed over: %d log lines (%zu bytes)\n", kForged, lines_of(log), log.size());

    // An honest peer afterwards.
    grid.options.camera.node_timeout = 20;
    zwtest::StdoutCapture quiet;
    RawPeers peers;
    void* at_b = peers.pull_on(kB);
    void* from_b = peers.push_from(kB);
    QUdpSocket peer;
    peer.setProxy(QNetworkProxy::NoProxy);
    ASSERT_TRUE(peer.bind(QHostAddress(QString::fromLatin1(kB)), 0));
    gridtest::Msg honest = datagram(kB, endpoint_of(kB));
    ASSERT_EQ(peer.writeDatagram(reinterpret_cast<const char*>(honest.bytes.data()), qint64(honest.bytes.size()),
                                 QHostAddress(QString::fromLatin1(kA)), quint16(kPort)),
              qint64(honest.bytes.size()));
    run_until([&](std::string& progress) {
        gridnode_t* b = node(kB);
        progress = b ? string_cstr(gridnodestatus_to_str(b->status)) : "not discovered";
        zmq_msg_t in;
        zmq_msg_init(&in);
        if (zmq_msg_recv(&in, at_b, ZMQ_DONTWAIT) > 0) {
            gridtest::Msg ping;
            const auto* p = static_cast<const u8*>(zmq_msg_data(&in));
            ping.bytes.assign(p, p + zmq_msg_size(&in));
            if (msg_id(ping.msg()) == GRIDMSG_NetworkPing && msg_type(ping.msg()) == MSGTYPE_Request) {
                gridtest::Msg reply = peer_msg(GRIDMSG_NetworkPing, MSGTYPE_Reply, kB, endpoint_of(kB), "P2P", 7,
                                               msg_src_session(ping.msg()));
                reply.msg()->seq_num = ping.msg()->seq_num;
                reply.msg()->user_id = ping.msg()->user_id;
                send_msg(from_b, reply);
            }
        }
        zmq_msg_close(&in);
        return b && b->status == GRIDNODESTATUS_Ready;
    });
}

// The datagrams as an independent reader (Python, on the same port) sees
// them: a 64-byte header, id NetworkDiscovery, type Event, flags
// TransportLayer, sequence numbers 0, 1, 2, one period apart.
TEST_F(DiscoveryTest, AnIndependentReaderSeesOneDatagramEachPeriod) {
    int from_child[2];
    ASSERT_EQ(pipe2(from_child, O_CLOEXEC), 0);
    zwtest::childexec_t exec;
    zwtest::childexec_prepare(exec, {"/usr/bin/python3", ZW_DISCOVERY_LISTENER, std::to_string(kPort), "3"}, {});
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(from_child[1], 1);
        execve(exec.argv[0], exec.argv.data(), exec.envp.data());
        _exit(127);
    }
    close(from_child[1]);
    ASSERT_GT(pid, 0);
    fcntl(from_child[0], F_SETFL, O_NONBLOCK);
    std::string output;
    auto lines_of = [&](const char* head) {
        char buf[4096];
        ssize_t n;
        while ((n = read(from_child[0], buf, sizeof buf)) > 0) output.append(buf, size_t(n));
        std::vector<std::string> lines;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(head, 0) == 0) lines.push_back(line);
        return lines;
    };
    EXPECT_TRUE(zwtest::wait_on_progress([&](std::string&) { return !lines_of("ready").empty(); },
                                         [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }, 30))
        << output;
    struct Datagram {
        size_t size = 0;
        std::string marker;
        u32 num_bytes = 0, seq = 0, id = 0, type = 0, flags = 0;
        double t = 0;
        std::string host;
    };
    auto datagrams = [&] {
        std::vector<Datagram> all;
        for (const std::string& line : lines_of("datagram ")) {
            std::istringstream in(line);
            std::string word;
            Datagram d;
            in >> word >> d.size >> d.marker >> d.num_bytes >> d.seq >> d.id >> d.type >> d.flags >> d.t >> d.host;
            all.push_back(d);
        }
        return all;
    };
    // The first arrival of each sequence number (a broadcast may arrive twice:
    // looped back, and through the other end of the pair).
    std::map<u32, double> arrival;
    start();
    run_until([&](std::string& progress) {
        for (const Datagram& d : datagrams())
            if (!arrival.count(d.seq)) arrival[d.seq] = d.t;
        progress = std::to_string(arrival.size()) + " datagrams";
        return arrival.size() >= 3;
    });
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(from_child[0]);
    for (const Datagram& d : datagrams()) {
        EXPECT_EQ(d.marker, "0x777a");
        EXPECT_EQ(d.size, d.num_bytes);
        EXPECT_GT(d.size, 64u);
        EXPECT_EQ(d.id, GRIDMSG_NetworkDiscovery);
        EXPECT_EQ(d.type, MSGTYPE_Event);
        EXPECT_EQ(d.flags, MSGFLAG_TransportLayer);
        EXPECT_EQ(d.host, kA);
    }
    ASSERT_EQ(arrival.size(), 3u) << output;
    EXPECT_EQ(arrival.begin()->first, 0u);
    EXPECT_EQ(arrival.rbegin()->first, 2u);
    EXPECT_GE(arrival[1] - arrival[0], 4.5) << output;
    EXPECT_GE(arrival[2] - arrival[1], 4.5) << output;
}

// The discovery fuzz target's seeds that the table does not hold (run with
// ZW_DISCOVERY_SEEDS set).
TEST_F(DiscoveryTest, FuzzSeeds) {
    if (!std::getenv("ZW_DISCOVERY_SEEDS")) GTEST_SKIP() << "ZW_DISCOVERY_SEEDS names no folder";
    write_discovery_seed("master", datagram("10.77.0.3", endpoint_of("10.77.0.3"), "v5.1-beta-2", "Master").bytes,
                         "10.77.0.3");
    write_discovery_seed("nomode", datagram("10.77.0.3", endpoint_of("10.77.0.3"), "v5.1", "").bytes, "10.77.0.3");
}

}  // namespace

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing |= std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    // Before anything starts a thread: a namespace belongs to a thread.
    g_netns_error = listing ? "listing only" : make_namespace();
    // Qt's event loop delivers the discovery socket's datagrams.
    QCoreApplication app(argc, argv);
    return zwtest::run_tests(argc, argv);
}
