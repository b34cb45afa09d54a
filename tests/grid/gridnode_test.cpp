// Grid nodes through a recording socket: attach and detach, replies and the
// response timer, reconnection, cameras, node information from messages.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>

#include "grid_fixture.h"

using namespace zw;
using gridtest::build;
using gridtest::Msg;

namespace {

std::string str(const string_t& s) { return string_cstr(s); }

// The disconnect callback receives only the node, so it has no per-test object to count in. The
// count is therefore a global, and SetUp sets it back to 0 before each test.
int g_disconnects = 0;
void count_disconnect(gridnode_t*) { g_disconnects += 1; }

// The base fixture supplies what the tests use unqualified: the grid, the recorder rec, the list
// sent, attach_peer and deliver. A peer made by attach_peer starts Pending, so a test that needs a
// Ready node must deliver a reply first.
class GridNodeTest : public gridtest::GridTest {
protected:
    void SetUp() override {
        GridTest::SetUp();
        g_disconnects = 0;
    }
    // With the default seq of 0 this serves tests that only need the node to become Ready. A test
    // that checks request matching passes the number of the request it put in pending_requests.
    Msg reply(u32 seq = 0) { return build(GRIDMSG_NetworkPing, MSGTYPE_Reply, gridtest::from("10.2.0.2"), seq); }
    // Builds the message only. The tests hand its body to gridnode_apply_info themselves, so that
    // they can choose the last argument: true for information from another computer, false for
    // information from this process.
    Msg node_info(const std::function<void(msgbuilder_t&)>& fill) {
        return build(GRIDMSG_NodeUpdated, MSGTYPE_Event, fill);
    }
};

TEST_F(GridNodeTest, ReplyMakesPendingNodeReady) {
    gridnode_t* node = attach_peer("10.2.0.2");
    EXPECT_EQ(node->status, GRIDNODESTATUS_Pending);
    EXPECT_TRUE(node->is_network);
    // dst_id is nonzero only while the node is attached; a detach sets it back to 0.
    EXPECT_NE(node->dst_id, 0u);
    EXPECT_EQ(node->sync_count, 1u);
    EXPECT_FALSE(gridnode_is_timed_out(*node));

    // Requests, events and pings do not restart the response timer.
    stopwatch_stop(node->response_timer);
    // The timer was stopped by hand, so the node counts as timed out at once, without a wait. If
    // one of these three messages restarted it, the time-out check after them would turn false.
    deliver(node, build(GRIDMSG_NetworkPing, MSGTYPE_Request, nullptr));
    deliver(node, build(GRIDMSG_Shoot, MSGTYPE_Request, nullptr));
    deliver(node, build(GRIDMSG_CameraUpdated, MSGTYPE_Event, nullptr));
    EXPECT_EQ(node->status, GRIDNODESTATUS_Pending);
    EXPECT_TRUE(gridnode_is_timed_out(*node));

    // A reply answers the matching pending request and makes the node Ready.
    gridrequest_t request{};
    // The sequence number is the only field set, because it is what ties the reply to this entry:
    // the reply built with 7 removes it and leaves the list empty.
    request.header.seq_num = 7;
    array_append(node->pending_requests, request);
    deliver(node, reply(7));
    EXPECT_EQ(node->status, GRIDNODESTATUS_Ready);
    EXPECT_TRUE(node->is_reachable);
    EXPECT_EQ(node->num_connections, 1u);
    EXPECT_FALSE(gridnode_is_timed_out(*node));
    EXPECT_TRUE(array_is_empty(node->pending_requests));
    EXPECT_GT(node->bytes_received, 0u);
}

// A detach of a node that is still Pending counts as a failed attempt. The count alone decides
// reachability here: the node is given up at the third failure, and one reply clears both the
// count and the verdict.
TEST_F(GridNodeTest, UnreachableAfterThreePendingDetaches) {
    gridnode_t* node = grid_find_node(grid, zwtest_str("10.2.0.2"), true);
    string_scope_t endpoint("tcp://10.2.0.2:5555");
    for (int i = 1; i <= 3; ++i) {
        // No reply is delivered between attach and detach, so the node is still Pending when it is
        // detached. keep_sent gets &sent as its user data and stands in for a real socket.
        grid_attach_node(grid, node, endpoint, 0, keep_sent, count_disconnect, &sent);
        grid_detach_node(grid, node);
        EXPECT_EQ(node->status, GRIDNODESTATUS_Disconnected);
        EXPECT_EQ(node->num_failed_attempts, u32(i));
        // After detach 1 and 2 the node still counts as reachable; after detach 3 it does not.
        EXPECT_EQ(node->is_reachable, i < 3) << i;
    }
    // Each detach of an attached node runs the callback once, whether or not the node ever
    // answered.
    EXPECT_EQ(g_disconnects, 3);
    EXPECT_EQ(node->dst_id, 0u);
    grid_attach_node(grid, node, endpoint, 0, keep_sent, count_disconnect, &sent);
    deliver(node, reply());
    EXPECT_TRUE(node->is_reachable);
    EXPECT_EQ(node->num_failed_attempts, 0u);
    // A detach of a Ready node is no failed attempt.
    grid_detach_node(grid, node);
    EXPECT_EQ(node->num_failed_attempts, 0u);
    EXPECT_TRUE(node->is_reachable);
}

// Removed and Disconnected differ in what may follow. A Removed node is not reconnected even when
// its timer has run out, while a Disconnected one is due as soon as the timer stops.
TEST_F(GridNodeTest, RemovedNodesAndReconnection) {
    gridnode_t* node = attach_peer("10.2.0.2");
    grid_remove_node(grid, node);
    EXPECT_EQ(node->status, GRIDNODESTATUS_Removed);
    // The node was still Pending, yet a removal is not counted as a failed attempt, as a plain
    // detach would be.
    EXPECT_EQ(node->num_failed_attempts, 0u);
    // With the timer out of the way, the false result below can only come from the Removed status.
    stopwatch_stop(node->reconnect_timer);
    EXPECT_FALSE(gridnode_should_reconnect(*node));
    EXPECT_FALSE(gridnode_is_timed_out(*node));
    array_t<gridnode_t*> list;
    array_init(list);
    array_append(list, node);
    // An explicit reconnect lifts the removal: the status goes from Removed to Disconnected and
    // the reconnect timer runs again, so the node is not due at once.
    grid_reconnect_nodes(grid, list);
    array_term(list);
    EXPECT_EQ(node->status, GRIDNODESTATUS_Disconnected);
    EXPECT_FALSE(gridnode_should_reconnect(*node));  // 5 s first
    stopwatch_stop(node->reconnect_timer);
    EXPECT_TRUE(gridnode_should_reconnect(*node));
    // The local node is never reconnected or removed.
    gridnode_t* local = grid_local_node(grid);
    grid_remove_node(grid, local);
    EXPECT_NE(local->status, GRIDNODESTATUS_Removed);
    EXPECT_FALSE(gridnode_should_reconnect(*local));
}

// A node that never answered can be forgotten: it is removed, its key finds
// it no more, nothing reconnects it, and its record is the next new node's.
// A node that was Ready once, a manual node and the local node are kept.
TEST_F(GridNodeTest, ForgottenNodesLeaveTheTableAndTheirRecordServesTheNextNode) {
    gridnode_t* never = attach_peer("10.2.0.3");
    // Set by hand so that the reused record has something to clear; the check on
    // next->is_discovered below would otherwise prove nothing.
    never->is_discovered = true;
    gridnode_t* ready = attach_peer("10.2.0.2");
    deliver(ready, reply());
    ASSERT_EQ(ready->status, GRIDNODESTATUS_Ready);
    gridnode_t* manual = grid_find_node(grid, zw_STR("10.2.0.4"), true);
    grid_set_manual_node(grid, manual);
    // Counted after the last new node is added, so that reuse shows as the same count and a fresh
    // record as one more.
    const u64 records = array_size(grid_nodes(grid));
    EXPECT_EQ(grid_count_unready_nodes(grid), 2u);  // never, manual

    for (gridnode_t* kept : {ready, manual, grid_local_node(grid)}) EXPECT_FALSE(grid_forget_node(grid, kept));
    ASSERT_TRUE(grid_forget_node(grid, never));
    EXPECT_EQ(never->status, GRIDNODESTATUS_Removed);
    // The socket's user data points at the fixture's list, and a forgotten node must not hold on
    // to it.
    EXPECT_EQ(never->socket_userdata, nullptr);
    EXPECT_EQ(grid_find_node(grid, zw_STR("10.2.0.3"), false), nullptr);
    EXPECT_EQ(grid_count_unready_nodes(grid), 1u);
    array_t<gridnode_t*> list;
    array_init(list);
    array_append(list, never);
    // For a node taken out by grid_remove_node this call would bring it back to Disconnected. A
    // forgotten node must stay out, even once its timer is stopped.
    grid_reconnect_nodes(grid, list);
    array_term(list);
    stopwatch_stop(never->reconnect_timer);
    EXPECT_FALSE(gridnode_should_reconnect(*never));
    EXPECT_FALSE(grid_forget_node(grid, never));

    gridnode_t* next = grid_find_node(grid, zw_STR("10.2.0.9"), true);
    // The same pointer now stands for another node. Code that keeps a gridnode_t* across a forget
    // may therefore find a different key behind it later.
    EXPECT_EQ(next, never);
    EXPECT_EQ(array_size(grid_nodes(grid)), records);
    EXPECT_EQ(str(next->key), "10.2.0.9");
    EXPECT_EQ(next->status, GRIDNODESTATUS_Disconnected);
    EXPECT_FALSE(next->is_discovered);
    EXPECT_EQ(next->num_discoveries, 0u);
    EXPECT_EQ(grid_find_node(grid, zw_STR("10.2.0.9"), false), next);
    EXPECT_EQ(grid_find_node(grid, zw_STR("10.2.0.3"), false), nullptr);
    // Without a forgotten record a new node takes a new one.
    EXPECT_NE(grid_find_node(grid, zw_STR("10.2.0.10"), true), nullptr);
    EXPECT_EQ(array_size(grid_nodes(grid)), records + 1);
}

TEST_F(GridNodeTest, DetachDiscardsRequestsAndLosesCameras) {
    gridnode_t* node = attach_peer("10.2.0.2");
    gridcamera_t* camera = grid_find_camera(grid, zwtest_str("a|b|1"), true);
    camera->camera.status = CAMERASTATUS_Ready;
    EXPECT_TRUE(gridnode_add_camera(*node, camera));
    // One zeroed request is appended twice: the log line must count both entries, though they are
    // equal.
    gridrequest_t request{};
    array_append(node->pending_requests, request);
    array_append(node->pending_requests, request);
    // The capture has to begin before the detach, because the message about discarded requests is
    // printed during that call.
    zwtest::StdoutCapture out;
    grid_detach_node(grid, node);
    std::string text = out.take();
    EXPECT_NE(text.find("discarding 2 pending GRID request(s)"), std::string::npos) << text;
    EXPECT_TRUE(array_is_empty(node->pending_requests));
    // The camera object outlives the link to its node: it stays in the grid as Lost with no node,
    // and the node's own list is emptied.
    EXPECT_EQ(camera->camera.status, CAMERASTATUS_Lost);
    EXPECT_EQ(camera->node, nullptr);
    EXPECT_TRUE(array_is_empty(node->cameras));
}

// A camera belongs to one node at most, and camera->node and the node's list must agree. Adding it
// to a second node takes it off the first, so no caller has to remove it beforehand.
TEST_F(GridNodeTest, CamerasMoveBetweenNodes) {
    gridnode_t* a = attach_peer("10.2.0.2");
    gridnode_t* b = attach_peer("10.2.0.3");
    gridcamera_t* camera = grid_find_camera(grid, zwtest_str("a|b|1"), true);
    // The return value tells whether the list changed: a null camera and one the node already
    // holds both give false.
    EXPECT_FALSE(gridnode_add_camera(*a, nullptr));
    EXPECT_TRUE(gridnode_add_camera(*a, camera));
    EXPECT_FALSE(gridnode_add_camera(*a, camera));
    EXPECT_EQ(array_size(a->cameras), 1u);
    EXPECT_TRUE(gridnode_add_camera(*b, camera));
    EXPECT_EQ(camera->node, b);
    EXPECT_TRUE(array_is_empty(a->cameras));
    EXPECT_EQ(array_size(b->cameras), 1u);
    // The move to b already took the camera off a, so there is nothing left to remove here.
    EXPECT_FALSE(gridnode_remove_camera(*a, camera));

    camera->camera.status = CAMERASTATUS_Ready;
    // The setup above may have recorded events of its own, and the comparison below is with the
    // whole list.
    rec.events.clear();
    grid_release_node_cameras(grid, b);
    EXPECT_EQ(camera->camera.status, CAMERASTATUS_Lost);
    EXPECT_EQ(camera->node, nullptr);
    EXPECT_TRUE(array_is_empty(b->cameras));
    // The order is part of the check: the camera's update comes first, then a single update for
    // the node that lost it.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"camera updated a|b|1", "node updated 10.2.0.3"}));
}

// Setting a second relay or backup without clearing the first logs a failed assertion but does not
// stop the program, and the newer node takes the place. The test pins both the message and the
// replacement.
TEST_F(GridNodeTest, SecondRelayOrBackupReplacesTheFirst) {
    gridnode_t* r1 = grid_find_node(grid, zwtest_str("relay1"), true);
    gridnode_t* r2 = grid_find_node(grid, zwtest_str("relay2"), true);
    gridnode_t* b1 = grid_find_node(grid, zwtest_str("backup1"), true);
    gridnode_t* b2 = grid_find_node(grid, zwtest_str("backup2"), true);
    zwtest::StdoutCapture out;
    grid_set_relay_node(grid, r1);
    grid_set_backup_node(grid, b1);
    grid_set_relay_node(grid, r2);
    grid_set_backup_node(grid, b2);
    std::string text = out.take();
    EXPECT_NE(text.find("ASSERT: node.grid->relay_node == nullptr"), std::string::npos) << text;
    EXPECT_NE(text.find("ASSERT: node.grid->backup_node == nullptr"), std::string::npos) << text;
    EXPECT_EQ(grid.relay_node, r2);
    EXPECT_EQ(grid.backup_node, b2);
    // A backup node counts as local and not as a network node, although its key is not the local
    // node's.
    EXPECT_TRUE(b2->is_local);
    EXPECT_FALSE(b2->is_network);
    EXPECT_EQ(str(b2->platform), "linux");
}

// The sender's mode is read from the NetworkMode key even of a camera event, not just from node
// information. Names match without regard to case. An unknown name overwrites the earlier value:
// "Boss" follows "p2p" and yields Unknown, not P2P.
TEST_F(GridNodeTest, NetworkModeFromMessages) {
    gridnode_t* node = attach_peer("10.2.0.2");
    struct Case {
        const char* name;
        u32 mode;
    } cases[] = {{"master", GRIDNETWORKMODE_Master},
                 {"SLAVE", GRIDNETWORKMODE_Slave},
                 {"p2p", GRIDNETWORKMODE_P2P},
                 {"Boss", GRIDNETWORKMODE_Unknown}};
    for (const Case& c : cases) {
        deliver(node, build(GRIDMSG_CameraUpdated, MSGTYPE_Event, [&](msgbuilder_t& b) {
                    msgbuilder_add_str(b, GRIDKEY_NetworkMode, string_scope_t(c.name));
                }));
        EXPECT_EQ(node->peer_network_mode, c.mode) << c.name;
    }
}

TEST_F(GridNodeTest, ApplyInfoFields) {
    gridnode_t* node = attach_peer("10.2.0.2");
    // Makes the node Ready first, so that the last check can show that node information leaves the
    // status alone.
    deliver(node, reply());
    // The time rows are computed against this machine's clock. clock_offset is local time minus
    // the node's time: a time 5000 ms in the past gives 5000 or a little more, and the limit of
    // 6000 leaves a second for delay. start_time is now minus the up time. Subtracting the 64-bit
    // minimum would overflow, so the result is held at INT64_MAX, while subtracting the maximum
    // fits and is merely negative.
    struct Row {
        // Also steers the loop below: a row with "Time" in its name skips the repeat, because its
        // result moves with the clock and a second run may be a real change.
        const char* what;
        std::function<void(msgbuilder_t&)> fill;
        std::function<bool()> applied;
    } rows[] = {
        {"NodeName", [](msgbuilder_t& b) { msgbuilder_add_str(b, GRIDKEY_NodeName, string_scope_t("Left rig")); },
         [&] { return str(node->name) == "Left rig"; }},
        {"NodeVersion", [](msgbuilder_t& b) { msgbuilder_add_str(b, GRIDKEY_NodeVersion, string_scope_t("v5.3")); },
         [&] { return str(node->version) == "v5.3"; }},
        {"NodePlatform", [](msgbuilder_t& b) { msgbuilder_add_str(b, GRIDKEY_NodePlatform, string_scope_t("macos")); },
         [&] { return str(node->platform) == "macos"; }},
        {"NodeNetworkMode",
         [](msgbuilder_t& b) { msgbuilder_add_str(b, GRIDKEY_NodeNetworkMode, string_scope_t("master")); },
         [&] { return node->peer_network_mode == GRIDNETWORKMODE_Master; }},
        {"NodeIsLiveviewConsumer",
         [](msgbuilder_t& b) { msgbuilder_add_bool(b, GRIDKEY_NodeIsLiveviewConsumer, true); },
         [&] { return node->is_liveview_consumer; }},
        {"NodeDiskSpace", [](msgbuilder_t& b) { msgbuilder_add_u64(b, GRIDKEY_NodeDiskSpace, 123456789012ull); },
         [&] { return node->disk_space == 123456789012ull; }},
        {"NodeMemoryUsage", [](msgbuilder_t& b) { msgbuilder_add_u64(b, GRIDKEY_NodeMemoryUsage, 4242); },
         [&] { return node->memory_usage == 4242; }},
        {"NodeDateTime",
         [](msgbuilder_t& b) { msgbuilder_add_s64(b, GRIDKEY_NodeDateTime, datetime_unix_ms() - 5000); },
         [&] { return node->clock_offset >= 5000 && node->clock_offset < 6000; }},
        {"NodeUpTime", [](msgbuilder_t& b) { msgbuilder_add_s64(b, GRIDKEY_NodeUpTime, 60000); },
         [&] { return datetime_unix_ms() - node->start_time >= 60000; }},
        {"NodeDateTime at the 64-bit minimum",
         [](msgbuilder_t& b) { msgbuilder_add_s64(b, GRIDKEY_NodeDateTime, INT64_MIN); },
         [&] { return node->clock_offset == INT64_MAX; }},
        {"NodeUpTime at the 64-bit minimum",
         [](msgbuilder_t& b) { msgbuilder_add_s64(b, GRIDKEY_NodeUpTime, INT64_MIN); },
         [&] { return node->start_time == INT64_MAX; }},
        {"NodeUpTime at the 64-bit maximum",
         [](msgbuilder_t& b) { msgbuilder_add_s64(b, GRIDKEY_NodeUpTime, INT64_MAX); },
         [&] { return node->start_time < 0; }},
        {"NodeDateTime as a U32", [](msgbuilder_t& b) { msgbuilder_add_u32(b, GRIDKEY_NodeDateTime, 1000); },
         [&] { return node->clock_offset > 1000; }},
    };
    for (const Row& row : rows) {
        // Cleared for each row, so that the count of 1 belongs to this row alone. The node itself
        // is shared, and keeps the fields set by earlier rows.
        rec.events.clear();
        Msg m = node_info(row.fill);
        gridnode_apply_info(*node, m.body(), true);
        EXPECT_TRUE(row.applied()) << row.what;
        EXPECT_EQ(rec.count("node updated 10.2.0.2"), 1) << row.what;
        // The same data again changes nothing.
        if (std::string(row.what).find("Time") == std::string::npos) {
            // The count stays at 1 because an update is announced only when a field takes a new
            // value.
            gridnode_apply_info(*node, m.body(), true);
            EXPECT_EQ(rec.count("node updated 10.2.0.2"), 1) << row.what;
        }
    }
    EXPECT_EQ(node->status, GRIDNODESTATUS_Ready);
}

TEST_F(GridNodeTest, EndpointChangeDetachesOnce) {
    gridnode_t* node = grid_find_node(grid, zwtest_str("10.2.0.2"), true);
    grid_attach_node(grid, node, zwtest_str("tcp://10.2.0.2:5555"), 0, keep_sent, count_disconnect, &sent);
    // Endpoints that are not tcp://<IPv4>:<port> change nothing.
    for (const char* bad : {"ipc:///tmp/x", "tcp://example.com:5555", "tcp://10.2.0.2", "tcp://10.2.0.2:0",
                            "tcp://10.2.0.2:70000", "tcp://10.2.0.2:55x", "inproc://grid"}) {
        Msg m = node_info([&](msgbuilder_t& b) { msgbuilder_add_str(b, GRIDKEY_NodeEndpoint, string_scope_t(bad)); });
        gridnode_apply_info(*node, m.body(), true);
        // A refused endpoint leaves the old one in place and the connection up, which the
        // disconnect count of 0 after the loop confirms.
        EXPECT_EQ(str(node->endpoint), "tcp://10.2.0.2:5555") << bad;
    }
    EXPECT_EQ(g_disconnects, 0);
    Msg m = node_info(
        [](msgbuilder_t& b) { msgbuilder_add_str(b, GRIDKEY_NodeEndpoint, string_scope_t("tcp://10.2.0.2:6000")); });
    // A valid new endpoint is stored and the node is detached, since its connection still leads to
    // the old address. It ends up Disconnected, to be attached again at port 6000.
    gridnode_apply_info(*node, m.body(), true);
    EXPECT_EQ(str(node->endpoint), "tcp://10.2.0.2:6000");
    EXPECT_EQ(g_disconnects, 1);
    EXPECT_EQ(node->status, GRIDNODESTATUS_Disconnected);
    // The stored endpoint already equals the one in the message, so this is no change and the
    // callback does not run again.
    gridnode_apply_info(*node, m.body(), true);
    EXPECT_EQ(g_disconnects, 1);
}

// One message is applied twice and only the last argument differs. The remote pass must come
// first, because its checks rely on a name and options that the local pass then overwrites.
TEST_F(GridNodeTest, LocalNodeInformation) {
    gridnode_t* local = grid_local_node(grid);
    Msg m = node_info([](msgbuilder_t& b) {
        msgbuilder_add_str(b, GRIDKEY_NodeName, string_scope_t("Studio B"));
        msgbuilder_add_str(b, GRIDKEY_NodeNetworkMode, string_scope_t("Slave"));
        msgbuilder_add_str(b, GRIDKEY_NodeEndpoint, string_scope_t("tcp://10.9.9.9:1"));
    });
    // From another computer: the local node is not rewritten.
    gridnode_apply_info(*local, m.body(), true);
    EXPECT_NE(str(local->name), "Studio B");
    EXPECT_EQ(grid.options.network_mode, GRIDNETWORKMODE_P2P);
    EXPECT_TRUE(string_is_empty(grid.options.camera.application_name));
    // From this process: name and mode go into the options; the endpoint is not read.
    gridnode_apply_info(*local, m.body(), false);
    EXPECT_EQ(str(local->name), "Studio B");
    EXPECT_EQ(str(grid.options.camera.application_name), "Studio B");
    EXPECT_EQ(grid.options.network_mode, GRIDNETWORKMODE_Slave);
    EXPECT_TRUE(string_is_empty(local->endpoint));
}

// The two checks exclude each other: a bare address is no endpoint, and an endpoint is no address.
// An octet above 255 fails, port 65535 is the last one accepted, and the wildcard port "*", which
// a bind could use, is refused as a peer's endpoint.
TEST_F(GridNodeTest, KeysAndEndpointsFromOutside) {
    struct Case {
        const char* text;
        bool address;
        bool endpoint;
    } cases[] = {
        {"10.0.0.1", true, false},
        {"255.255.255.255", true, false},
        {"256.1.1.1", false, false},
        {"10.0.0", false, false},
        {"host.local", false, false},
        {"", false, false},
        {"tcp://10.0.0.1:1", false, true},
        {"tcp://10.0.0.1:65535", false, true},
        {"tcp://10.0.0.1:65536", false, false},
        {"tcp://[::1]:5", false, false},
        {"ipc:///tmp/x", false, false},
        {"tcp://10.0.0.1:*", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(grid_is_ipv4_address(string_scope_t(c.text)), c.address) << c.text;
        EXPECT_EQ(grid_is_tcp_endpoint(string_scope_t(c.text)), c.endpoint) << c.text;
    }
}

TEST_F(GridNodeTest, MessageFromNoAttachedNodeIsDropped) {
    gridnode_t* node = attach_peer("10.2.0.2");
    // This socket is attached, but no grid node owns it.
    msgsocket_t stranger;
    msgsocket_init(stranger);
    msgsocket_attach(stranger, keep_sent, nullptr);
    Msg m = reply();
    // The reply is the same one that makes a Pending node Ready elsewhere in these tests. The
    // delivery itself succeeds, yet node stays Pending with no bytes counted: the sender is told
    // by the socket the bytes came through, not by what the message says.
    EXPECT_TRUE(msgsocket_deliver_bytes(stranger, msgnode_id(grid.node_grid), m.bytes.data(), m.bytes.size()));
    EXPECT_EQ(node->status, GRIDNODESTATUS_Pending);
    EXPECT_EQ(node->bytes_received, 0u);
    msgsocket_detach(stranger);
    msgsocket_term(stranger);
}

// A test endpoint on a thread of its own stands for the camera server: it
// acknowledges each request and publishes an event with 1000 bytes.
void endpoint_handler(msgnode_t& node, msg_t* msg, void*) {
    // Anything but a request is ignored, so each request yields exactly one acknowledgement and
    // one event.
    if (msg_type(msg) != MSGTYPE_Request) return;
    msgnode_send_ack(node, msg, nullptr);
    Msg event = build(GRIDMSG_CameraUpdated, MSGTYPE_Event, [](msgbuilder_t& b) {
        // The buffer below only refers to these bytes, so the string has to be alive while
        // msgbuilder_add_raw reads them.
        std::string payload(1000, 'x');
        buffer_t raw;
        buffer_init_reference(raw, payload.data(), payload.size());
        msgbuilder_add_raw(b, GRIDKEY_TransferData, raw);
    });
    msgnode_send_event(node, event.msg());
}

TEST_F(GridNodeTest, LocalNodeHearsItsEndpoint) {
    msgnode_t endpoint;
    msgnode_init(endpoint);
    // The thread uses endpoint by reference, so it must be joined before endpoint is terminated.
    // It sets up and ends a context of its own around its use of the message channel.
    std::thread server([&] {
        context_init();
        msgnode_attach(endpoint, endpoint_handler, nullptr);
        while (!msgchannel_is_eom()) msgchannel_dispatch(10, TIMEUNIT_Milliseconds);
        msgnode_detach(endpoint);
        context_term();
    });
    // The thread attaches endpoint at a time of its own choosing. Waiting here ensures that it can
    // receive before its id is used as a destination.
    ASSERT_TRUE(msgnode_wait_attached(endpoint, 10, TIMEUNIT_Seconds));
    gridnode_t* local = grid_local_node(grid);
    // The local node is attached by message node id, with an empty endpoint and no socket
    // callbacks. It is Ready at once, where a network node would stay Pending until a reply.
    grid_attach_node(grid, local, zw_STR(""), msgnode_id(endpoint), nullptr, nullptr, nullptr);
    EXPECT_EQ(local->status, GRIDNODESTATUS_Ready);
    EXPECT_FALSE(local->is_network);

    Msg request = build(GRIDMSG_DetectCameras, MSGTYPE_Request, nullptr);
    ASSERT_TRUE(msgnode_send_request(grid.node_grid, msgnode_id(endpoint), 0, request.msg()));
    auto start = std::chrono::steady_clock::now();
    // Messages reach the grid only while this thread dispatches its channel. The loop ends once
    // more than 1000 bytes are in, which the event's payload plus its framing ensures, or after 10
    // seconds, so a lost message fails the test instead of hanging it.
    while (local->bytes_received <= 1000 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        msgchannel_dispatch(10, TIMEUNIT_Milliseconds);
    EXPECT_GT(local->bytes_received, 1000u);  // the reply and the subscribed event

    grid_detach_node(grid, local);
    EXPECT_EQ(local->status, GRIDNODESTATUS_Disconnected);
    EXPECT_EQ(local->dst_id, 0u);
    // Shutdown goes in order: the grid lets go of the endpoint, the end message makes the server
    // loop return, the join waits for its detach, and only then is endpoint terminated.
    msgchannel_send_eom(msgnode_id(endpoint));
    server.join();
    msgnode_term(endpoint);
}

}  // namespace
