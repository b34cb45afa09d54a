// Node, network and numbering requests served by the grid: the camera
// server's stand-in as the local node, the relay endpoint for the API, and
// recording sockets for the other computers.
#include <gtest/gtest.h>

#include "gridops_fixture.h"

using namespace zw;
using gridtest::answer;
using gridtest::build;
using gridtest::Msg;
using gridtest::Peer;
using gridtest::sender;

namespace {

std::function<void(msgbuilder_t&)> with_u32(u16 field, u32 n, std::function<void(msgbuilder_t&)> first = nullptr) {
    return [=](msgbuilder_t& b) {
        if (first) first(b);
        msgbuilder_add_u32(b, field, n);
    };
}

u32 number(Msg m, u16 field) {
    u32 n = 0;
    EXPECT_TRUE(msgdata_get_u32(m.body(), nullptr, field, n));
    return n;
}

class NodeMsgTest : public gridtest::OpsTest {};

// Sequence and batch numbers are stored and sent on, never back to the
// sender; a request without its number is refused and stores nothing.
TEST_F(NodeMsgTest, NumbersAreStoredAndForwardedNeverBackToTheSender) {
    start_server();
    attach_relay();
    Peer& a = add_peer("10.5.0.2");
    Peer& b = add_peer("10.5.0.3");
    struct case_t {
        u16 id;
        u16 field;
        u32* stored;
    };
    const case_t cases[] = {{GRIDMSG_SetSequenceNum, CAMERAKEY_PhotoSequenceNum, &grid.sequence_num},
                            {GRIDMSG_SetBatchNum, CAMERAKEY_PhotoBatchNum, &grid.batch_num}};
    for (const case_t& c : cases) {
        // From the API: the camera server and both peers; one answer after the last.
        answers.clear();
        for (Peer* p : {&a, &b}) p->sent.clear();
        size_t at_server = server.count(c.id);
        relay_request(build(c.id, MSGTYPE_Request, with_u32(c.field, 7)));
        ASSERT_TRUE(pump_until([&] { return a.count(c.id) == 1 && server.count(c.id) == at_server + 1; }));
        EXPECT_EQ(*c.stored, 7u);
        for (Peer* p : {&a, &b}) {
            ASSERT_EQ(p->count(c.id), 1u) << p->address;
            EXPECT_EQ(number(p->last(c.id), c.field), 7u);
        }
        pump(20);
        EXPECT_TRUE(answers.empty());
        for (Peer* p : {&a, &b}) deliver(p->node, answer(p->last(c.id), true, p->address));
        ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
        EXPECT_EQ(acks(), 1);

        // From peer a: carried out here only, never back to a, and a is answered.
        for (Peer* p : {&a, &b}) p->sent.clear();
        deliver(a.node, build(c.id, MSGTYPE_Request, with_u32(c.field, 9, sender(a.address)), 77));
        ASSERT_TRUE(pump_until([&] { return server.count(c.id) == at_server + 2 && !a.sent.empty(); }));
        EXPECT_EQ(*c.stored, 9u);
        EXPECT_EQ(b.count(c.id), 0u);
        ASSERT_EQ(a.sent.size(), 1u);
        EXPECT_EQ(msg_type(a.sent[0].msg()), u32(MSGTYPE_Reply));
        EXPECT_FALSE(msg_is_nack(a.sent[0].msg()));

        // Without the number, or with it as text: refused, nothing stored or sent.
        for (auto fill : {sender(a.address), sender(a.address, "P2P", [&](msgbuilder_t& mb) {
                              msgbuilder_add_str(mb, c.field, zw_STR("11"));
                          })}) {
            a.sent.clear();
            deliver(a.node, build(c.id, MSGTYPE_Request, fill, 78));
            ASSERT_EQ(a.sent.size(), 1u);
            EXPECT_TRUE(msg_is_nack(a.sent[0].msg()));
            EXPECT_EQ(*c.stored, 9u);
        }
        pump(20);
        EXPECT_EQ(server.count(c.id), at_server + 2);
    }
}

// SyncBatchNum levels the Ready cameras' batch numbers at the highest; with
// one Ready camera nothing is sent.
TEST_F(NodeMsgTest, SyncBatchNumLevelsReadyCamerasOnly) {
    attach_relay();
    Peer& a = add_peer("10.5.0.2");
    auto camera = [&](const char* key, u32 status, u32 batch) {
        gridcamera_t* c = grid_find_camera(grid, zwtest_str(key), true);
        c->camera.status = status;
        c->camera.batch_num = batch;
        gridnode_add_camera(*a.node, c);
        return c;
    };
    camera("c|1|1", CAMERASTATUS_Ready, 4);
    gridcamera_t* other = camera("c|1|2", CAMERASTATUS_Busy, 8);
    a.sent.clear();
    relay_request(build(GRIDMSG_SyncBatchNum, MSGTYPE_Request, nullptr));
    ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
    EXPECT_EQ(acks(), 1);
    EXPECT_TRUE(a.sent.empty());

    other->camera.status = CAMERASTATUS_Ready;
    answers.clear();
    relay_request(build(GRIDMSG_SyncBatchNum, MSGTYPE_Request, nullptr));
    ASSERT_TRUE(pump_until([&] { return a.count(GRIDMSG_SetBatchNum) == 1; }));
    EXPECT_EQ(number(a.last(GRIDMSG_SetBatchNum), CAMERAKEY_PhotoBatchNum), 8u);
    EXPECT_EQ(grid.batch_num, 8u);
    deliver(a.node, answer(a.last(GRIDMSG_SetBatchNum), true, a.address));
    ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
    EXPECT_EQ(acks(), 1);
}

}  // namespace
