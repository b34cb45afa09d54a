// The dispatcher through real endpoints: requests answered exactly once, the
// sender check of network nodes, refusals of departing nodes, unexpected
// replies, NetworkPing and SetOptions.
#include <gtest/gtest.h>

#include "gridops_fixture.h"
#include "zw/core/datetime.h"

using namespace zw;
using gridtest::answer;
using gridtest::build;
using gridtest::Msg;
using gridtest::Peer;
using gridtest::sender;

namespace {

bool has_field(Msg& m, u16 field) { return msgdata_find(m.body(), nullptr, field) != nullptr; }

class DispatchTest : public gridtest::OpsTest {
protected:
    // SetOptions changing AutoConnect, with a download folder when asked.
    Msg set_options(const std::function<void(msgbuilder_t&)>& head = nullptr, const char* download = nullptr) {
        bool flip = !grid.options.camera.auto_connect;
        std::string path = download ? download : "";
        return build(GRIDMSG_SetOptions, MSGTYPE_Request, [=](msgbuilder_t& b) {
            if (head) head(b);
            msgbuilder_add_bool(b, CAMERAKEY_AutoConnect, flip);
            if (!path.empty()) msgbuilder_add_str(b, CAMERAKEY_DownloadPath, string_scope_t(path.c_str()));
        });
    }
    // Master mode, the camera server and a Ready peer: a SetOptions from the
    // relay whose only open share is the peer's.
    Peer& peer_holding_a_share() {
        grid.options.network_mode = GRIDNETWORKMODE_Master;
        start_server();
        attach_relay();
        Peer& peer = add_peer("10.3.0.2");
        relay_request(set_options());
        EXPECT_TRUE(pump_until([&] { return server.count(GRIDMSG_SetOptions) == 2; }));
        pump(30);
        EXPECT_EQ(peer.count(GRIDMSG_SetOptions), 1u);
        EXPECT_TRUE(answers.empty());
        return peer;
    }
    Msg ping_request(const std::string& address, s64 timestamp) {
        return build(GRIDMSG_NetworkPing, MSGTYPE_Request, sender(address, "P2P", [=](msgbuilder_t& b) {
                         msgbuilder_add_s64(b, GRIDKEY_NetworkTimestamp, timestamp);
                     }));
    }
};

TEST_F(DispatchTest, RequestsWithoutHandlerAreRefusedAtOnce) {
    attach_relay();
    for (u16 id : {u16(GRIDMSG_NetworkDiscovery), u16(GRIDMSG_PropertyUpdated), u16(GRIDMSG_Shoot)})
        relay_request(build(id, MSGTYPE_Request, nullptr));
    ASSERT_TRUE(pump_until([&] { return answers.size() == 3; }));
    pump(20);
    EXPECT_EQ(answers.size(), 3u);
    EXPECT_EQ(nacks(), 3);
    EXPECT_EQ(msg_id(answers[0].msg()), GRIDMSG_NetworkDiscovery);
    EXPECT_TRUE(array_is_empty(grid.tasks.tasks));
}

// Master mode, two Ready peers and the camera server: the options go to the
// server twice (with and without paths) and to both peers; one refusal among
// the four sub-replies gives the relay one refusal, after the last.
TEST_F(DispatchTest, OneRefusalAmongSubRepliesAnswersOnceAfterTheLast) {
    grid.options.network_mode = GRIDNETWORKMODE_Master;
    start_server();
    attach_relay();
    Peer& a = add_peer("10.3.0.2");
    Peer& b = add_peer("10.3.0.3");
    relay_request(set_options(nullptr, "/tmp/relay-folder"));
    ASSERT_TRUE(pump_until([&] { return server.count(GRIDMSG_SetOptions) == 2; }));
    pump(30);
    ASSERT_EQ(a.count(GRIDMSG_SetOptions), 1u);
    ASSERT_EQ(b.count(GRIDMSG_SetOptions), 1u);
    EXPECT_TRUE(answers.empty());
    // The peers never see the local folders.
    Msg to_a = a.last(GRIDMSG_SetOptions);
    EXPECT_FALSE(has_field(to_a, CAMERAKEY_DownloadPath));
    EXPECT_STREQ(string_cstr(grid.options.camera.download_path), "/tmp/relay-folder");

    deliver(a.node, answer(to_a, false, a.address));
    EXPECT_TRUE(answers.empty());
    pump(10);
    EXPECT_TRUE(answers.empty());
    deliver(b.node, answer(b.last(GRIDMSG_SetOptions), true, b.address));
    ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
    pump(20);
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(nacks(), 1);
    EXPECT_TRUE(array_is_empty(grid.tasks.tasks));
}

TEST_F(DispatchTest, RepliesTouchOnlyTheirLiveTask) {
    task_t<msg_t>* task = tasktracker_create(grid.tasks);
    ASSERT_NE(task, nullptr);
    task->num_pending = 2;
    gridnode_t* local = grid_local_node(grid);

    Msg zero = build(GRIDMSG_Shoot, MSGTYPE_Reply, nullptr);
    EXPECT_TRUE(grid_dispatch(grid, local, zero.msg()));
    EXPECT_EQ(task->num_pending, 2u);

    Msg late = build(GRIDMSG_Shoot, MSGTYPE_Reply, nullptr);
    late.msg()->user_id = task->mapping + 10;
    zwtest::StdoutCapture out;
    EXPECT_TRUE(grid_dispatch(grid, local, late.msg()));
    std::string text = out.take();
    EXPECT_NE(text.find("reply for a finished GRID task"), std::string::npos) << text;
    EXPECT_EQ(task->num_pending, 2u);

    Msg odd = build(GRIDMSG_Shoot, 7, nullptr);
    EXPECT_FALSE(grid_dispatch(grid, local, odd.msg()));
    task->num_pending = 0;
    tasktracker_discard(grid.tasks, task);
}

TEST_F(DispatchTest, NestedDispatchIsReportedAndRestored) {
    gridnode_t* local = grid_local_node(grid);
    gridnode_t outer{};
    grid.handler_eventnode = &outer;
    Msg event = build(GRIDMSG_PropertyUpdated, MSGTYPE_Event, nullptr);
    zwtest::StdoutCapture out;
    EXPECT_FALSE(grid_dispatch(grid, local, event.msg()));  // no event handler
    std::string text = out.take();
    EXPECT_NE(text.find("ASSERT: saved == nullptr"), std::string::npos) << text;
    EXPECT_EQ(grid.handler_eventnode, &outer);
    grid.handler_eventnode = nullptr;
}

TEST_F(DispatchTest, SenderFieldsOnlyWithALocalAddress) {
    auto build_one = [&] {
        msgbuilder_lock(grid.msgbuilder);
        msg_t* msg = nullptr;
        EXPECT_TRUE(gridmsg_setsequencenum_write(grid, grid.msgbuilder, &msg, 4));
        Msg m = gridtest::copy_msg(msg);
        msgbuilder_unlock(grid.msgbuilder);
        return m;
    };
    Msg bare = build_one();
    for (u16 f : {u16(GRIDKEY_NetworkAddress), u16(GRIDKEY_NetworkEndpoint), u16(GRIDKEY_NetworkMode)})
        EXPECT_FALSE(has_field(bare, f)) << f;
    EXPECT_TRUE(has_field(bare, CAMERAKEY_PhotoSequenceNum));
    grid_set_local_address(grid, zw_STR("10.3.0.1"), zw_STR("tcp://10.3.0.1:5555"));
    Msg full = build_one();
    string_scope_t text;
    ASSERT_TRUE(msgdata_get_str(full.body(), nullptr, GRIDKEY_NetworkAddress, text));
    EXPECT_STREQ(text.c_str(), "10.3.0.1");
    ASSERT_TRUE(msgdata_get_str(full.body(), nullptr, GRIDKEY_NetworkMode, text));
    EXPECT_STREQ(text.c_str(), "P2P");
}

TEST_F(DispatchTest, StopRefusesOutstandingTasks) {
    start_server();
    attach_relay();
    grid.options.network_mode = GRIDNETWORKMODE_Master;
    add_peer("10.3.0.2");  // never answers
    relay_request(set_options());
    ASSERT_TRUE(pump_until([&] { return server.count(GRIDMSG_SetOptions) == 2; }));
    relay_request(set_options());
    ASSERT_TRUE(pump_until([&] { return server.count(GRIDMSG_SetOptions) == 4; }));
    pump(30);
    EXPECT_EQ(array_size(grid.tasks.tasks), 2u);
    zwtest::StdoutCapture out;
    grid_stop(grid);
    std::string text = out.take();
    EXPECT_NE(text.find("discarding 2 GRID tasks"), std::string::npos) << text;
    pump(20);
    EXPECT_EQ(nacks(), 2);
    EXPECT_EQ(answers.size(), 2u);
    grid_start(grid);
}

// The sender check, one row per case.
TEST_F(DispatchTest, SenderCheckOfNetworkNodes) {
    // Pending: a ping is answered, SetOptions is refused with one warning.
    Peer& pending = add_peer("10.3.0.2", false);
    bool before = grid.options.camera.auto_connect;
    zwtest::StdoutCapture out;
    deliver(pending.node, ping_request(pending.address, 1234));
    deliver(pending.node, set_options(sender(pending.address)));
    deliver(pending.node, set_options(sender(pending.address)));
    u32 received = pending.node->bytes_received;
    deliver(pending.node, build(GRIDMSG_CameraUpdated, MSGTYPE_Event, sender(pending.address)));
    EXPECT_EQ(pending.node->bytes_received, received);  // the event never passed
    std::string text = out.take();
    EXPECT_EQ(zwtest::count_of(text, "ignoring SetOptions Request from Pending node: 10.3.0.2"), 1) << text;
    EXPECT_EQ(zwtest::count_of(text, "ignoring "), 1) << text;
    EXPECT_EQ(grid.options.camera.auto_connect, before);
    ASSERT_GE(pending.sent.size(), 4u);
    Msg pong = pending.sent[pending.sent.size() - 3];
    EXPECT_EQ(msg_id(pong.msg()), GRIDMSG_NetworkPing);
    EXPECT_EQ(msg_type(pong.msg()), u32(MSGTYPE_Reply));
    EXPECT_FALSE(msg_is_nack(pong.msg()));
    for (size_t i = pending.sent.size() - 2; i < pending.sent.size(); ++i) {
        EXPECT_EQ(msg_id(pending.sent[i].msg()), GRIDMSG_SetOptions);
        EXPECT_TRUE(msg_is_nack(pending.sent[i].msg()));
    }
    size_t sent_before = pending.sent.size();
    // A ping reply makes it Ready.
    deliver(pending.node, answer(pending.last(GRIDMSG_NetworkPing), true, pending.address));
    EXPECT_EQ(pending.node->status, GRIDNODESTATUS_Ready);
    EXPECT_EQ(pending.sent.size(), sent_before);

    // Ready, but its messages claim an address that is not its key.
    Peer& liar = add_peer("10.3.0.3");
    deliver(liar.node, set_options(sender("10.3.0.9")));
    EXPECT_TRUE(msg_is_nack(liar.sent.back().msg()));
    EXPECT_EQ(grid.options.camera.auto_connect, before);

    // Ready P2P: options refused.
    Peer& p2p = add_peer("10.3.0.4");
    zwtest::StdoutCapture out2;
    deliver(p2p.node, set_options(sender(p2p.address)));
    text = out2.take();
    EXPECT_NE(text.find("refusing options from non-master node: 10.3.0.4"), std::string::npos) << text;
    EXPECT_TRUE(msg_is_nack(p2p.sent.back().msg()));
    EXPECT_EQ(grid.options.camera.auto_connect, before);

    // Ready Master: applied, without the local folder.
    Peer& master = add_peer("10.3.0.5", true, "Master");
    string_copy_cstr(grid.options.camera.download_path, "/tmp/mine");
    deliver(master.node, set_options(sender(master.address, "Master"), "/tmp/theirs"));
    EXPECT_FALSE(msg_is_nack(master.sent.back().msg()));
    EXPECT_NE(grid.options.camera.auto_connect, before);
    EXPECT_STREQ(string_cstr(grid.options.camera.download_path), "/tmp/mine");

    // Ready, claiming Slave to a P2P grid: requests refused, the rest dropped,
    // detached at the next recount.
    Peer& slave = add_peer("10.3.0.6");
    before = grid.options.camera.auto_connect;
    deliver(slave.node, set_options(sender(slave.address, "Slave")));
    EXPECT_TRUE(msg_is_nack(slave.sent.back().msg()));
    EXPECT_EQ(grid.options.camera.auto_connect, before);
    size_t slave_sent = slave.sent.size();
    deliver(slave.node, build(GRIDMSG_CameraUpdated, MSGTYPE_Event, sender(slave.address, "Slave")));
    EXPECT_EQ(slave.sent.size(), slave_sent);
    grid.nodes_changed = 1;
    grid_tick(grid);
    EXPECT_EQ(slave.node->status, GRIDNODESTATUS_Disconnected);

    // In-process nodes always pass: the relay's folder is taken.
    attach_relay();
    relay_request(set_options(nullptr, "/tmp/relay"));
    ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
    EXPECT_STREQ(string_cstr(grid.options.camera.download_path), "/tmp/relay");
}

// Mend: a departing node's share of a served request is settled at once.
TEST_F(DispatchTest, DetachedNodeSettlesItsShare) {
    Peer& peer = peer_holding_a_share();
    ASSERT_FALSE(HasFailure());
    Msg late = answer(peer.last(GRIDMSG_SetOptions), true, peer.address);
    grid_detach_node(grid, peer.node);
    ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
    pump(30);
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(nacks(), 1);
    EXPECT_TRUE(array_is_empty(grid.tasks.tasks));
}

// A peer that answers pings but never a request: once its share has waited
// the node timeout it is settled as refused, as at a detach, and the request
// is answered once; the peer stays Ready, and its late answer is ignored.
TEST_F(DispatchTest, AShareUnansweredForTheNodeTimeoutIsSettledAsRefused) {
    Peer& peer = peer_holding_a_share();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(array_size(peer.node->pending_requests), 1u);
    const Msg late = answer(peer.last(GRIDMSG_SetOptions), true, peer.address);

    // Within the node timeout the share waits, ticks or not.
    grid_tick(grid);
    pump(30);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(array_size(peer.node->pending_requests), 1u);

    // The timeout passes while the peer keeps answering pings.
    stopwatch_stop(array_lock(peer.node->pending_requests, 0).reply_timer);
    deliver(peer.node, answer(peer.last(GRIDMSG_NetworkPing), true, peer.address));
    zwtest::StdoutCapture out;
    grid_tick(grid);
    ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
    pump(30);
    std::string log = out.take();
    EXPECT_EQ(zwtest::count_of(log, "GRID request SetOptions not answered by node 10.3.0.2"), 1) << log;
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(nacks(), 1);
    EXPECT_TRUE(array_is_empty(grid.tasks.tasks));
    EXPECT_TRUE(array_is_empty(peer.node->pending_requests));
    EXPECT_EQ(peer.node->status, GRIDNODESTATUS_Ready);

    // The answer that comes after all changes nothing; the next request is
    // taken and answered.
    log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Network, true);
    zwtest::StdoutCapture out2;
    deliver(peer.node, late);
    pump(30);
    log = out2.take();
    EXPECT_EQ(zwtest::count_of(log, "ignoring unexpected SetOptions reply from: 10.3.0.2"), 1) << log;
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(peer.node->status, GRIDNODESTATUS_Ready);
    relay_request(set_options());
    ASSERT_TRUE(pump_until([&] { return peer.count(GRIDMSG_SetOptions) == 2; }));
    deliver(peer.node, answer(peer.last(GRIDMSG_SetOptions), true, peer.address));
    ASSERT_TRUE(pump_until([&] { return answers.size() == 2; }));
    EXPECT_EQ(acks(), 1);

    // An unanswered snapshot request is asked again, as after a refusal.
    ASSERT_FALSE(peer.node->sync_pending);
    grid_task_synchronise_node(grid, peer.node);
    ASSERT_TRUE(peer.node->sync_pending);
    ASSERT_EQ(array_size(peer.node->pending_requests), 1u);
    stopwatch_stop(array_lock(peer.node->pending_requests, 0).reply_timer);
    grid_tick(grid);
    EXPECT_FALSE(peer.node->sync_pending);
    EXPECT_EQ(peer.node->status, GRIDNODESTATUS_Ready);
}

// Mend: replies count only for requests the node was sent, once each.
TEST_F(DispatchTest, UnexpectedRepliesChangeNothing) {
    grid.options.network_mode = GRIDNETWORKMODE_Master;
    attach_relay();
    Peer& a = add_peer("10.3.0.2");
    Peer& b = add_peer("10.3.0.3");
    Peer& c = add_peer("10.3.0.4", false);
    relay_request(set_options());
    pump(30);
    ASSERT_EQ(array_size(grid.tasks.tasks), 1u);
    task_t<msg_t>* task = array_get(grid.tasks.tasks, 0);
    // No server is attached: the local copies refused to send; a and b hold shares.
    EXPECT_EQ(task->num_pending, 2u);
    Msg reply = answer(a.last(GRIDMSG_SetOptions), true, a.address);
    deliver(a.node, reply);
    deliver(a.node, reply);  // the same answer again
    EXPECT_EQ(task->num_pending, 1u);
    // A node never asked names the live task.
    Msg forged = reply;
    forged.msg()->flags = MSGFLAG_Nack;
    deliver(c.node, forged);
    EXPECT_EQ(c.node->status, GRIDNODESTATUS_Pending);
    EXPECT_EQ(task->num_pending, 1u);
    EXPECT_TRUE(task->result);
    deliver(b.node, answer(b.last(GRIDMSG_SetOptions), true, b.address));
    ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
    EXPECT_EQ(acks(), 1);
    EXPECT_TRUE(array_is_empty(grid.tasks.tasks));
}

TEST_F(DispatchTest, Ping) {
    // Round trips in whole milliseconds, never wrapped.
    EXPECT_EQ(gridmsg_networkping_round_trip(1'000'000, 1'000'000 - 2'500), 2u);
    EXPECT_EQ(gridmsg_networkping_round_trip(1'000'000, 1'000'000 + 5), 0u);

    Peer& p = add_peer("10.3.0.2", false);
    Msg ping = p.last(GRIDMSG_NetworkPing);
    EXPECT_TRUE(msg_flags(ping.msg()) & MSGFLAG_TransportLayer);
    EXPECT_TRUE(has_field(ping, GRIDKEY_NetworkTimestamp));
    EXPECT_TRUE(array_is_empty(p.node->pending_requests));  // pings are not queued

    // Echo with the sync counter.
    p.node->sync_count = 6;
    deliver(p.node, ping_request(p.address, 4321));
    Msg pong = p.sent.back();
    EXPECT_EQ(msg_type(pong.msg()), u32(MSGTYPE_Reply));
    EXPECT_TRUE(msg_flags(pong.msg()) & MSGFLAG_TransportLayer);
    s64 echoed = 0;
    u32 version = 0;
    EXPECT_TRUE(msgdata_get_s64(pong.body(), nullptr, GRIDKEY_NetworkTimestamp, echoed));
    EXPECT_TRUE(msgdata_get_u32(pong.body(), nullptr, GRIDKEY_NodeSyncVersion, version));
    EXPECT_EQ(echoed, 4321);
    EXPECT_EQ(version, 6u);
    // Without a timestamp: refused.
    deliver(p.node, build(GRIDMSG_NetworkPing, MSGTYPE_Request, sender(p.address)));
    EXPECT_TRUE(msg_is_nack(p.sent.back().msg()));

    // Replies: a timestamp from the future gives 0; none leaves the round trip alone.
    p.node->latency = 77;
    deliver(p.node, answer(ping, true, p.address));  // no timestamp
    EXPECT_EQ(p.node->latency, 77u);
    EXPECT_EQ(p.node->status, GRIDNODESTATUS_Ready);
    deliver(p.node, answer(ping, true, p.address, "P2P", [](msgbuilder_t& b) {
                msgbuilder_add_s64(b, GRIDKEY_NetworkTimestamp, datetime_unix_us() + 60'000'000);
            }));
    EXPECT_EQ(p.node->latency, 0u);
    deliver(p.node, answer(ping, true, p.address, "P2P", [](msgbuilder_t& b) {
                msgbuilder_add_s64(b, GRIDKEY_NetworkTimestamp, datetime_unix_us() - 2'500);
            }));
    EXPECT_GE(p.node->latency, 2u);
    EXPECT_LT(p.node->latency, 1000u);
    EXPECT_TRUE(array_is_empty(grid.tasks.tasks));
}

TEST_F(DispatchTest, OptionsThatChangeNothingAreAcknowledgedQuietly) {
    start_server();
    attach_relay();
    u32 timeout = grid.options.camera.node_timeout;
    relay_request(build(GRIDMSG_SetOptions, MSGTYPE_Request,
                        [=](msgbuilder_t& b) { msgbuilder_add_u32(b, CAMERAKEY_NodeTimeout, timeout); }));
    relay_request(build(GRIDMSG_SetOptions, MSGTYPE_Request, nullptr));  // an empty body changes nothing either
    ASSERT_TRUE(pump_until([&] { return answers.size() == 2; }));
    pump(30);
    EXPECT_EQ(acks(), 2);
    EXPECT_EQ(server.count(GRIDMSG_SetOptions), 0u);
    EXPECT_TRUE(relay_events.empty());
}

}  // namespace
