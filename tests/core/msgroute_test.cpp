/*
 * Follows single messages from the routing call to the handler or the socket callback, and checks
 * what is refused, counted and logged on the way. Two nodes share the test thread, so messages
 * between them use its local channels A and B, while messages from other threads come in through
 * its main channel. Tests read the channel state of the thread directly to see where a message
 * waits. Dispatch is called step by step, since which call handles a message is itself part of
 * what is checked. Socket tests work on raw frames in both directions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgnode_test_support.h"
#include "zw/core/log.h"
#include "zw/core/msgnode.h"

using namespace zw;
using namespace zwtest;

namespace {

// The state is per thread, so called on the test thread this gives the channels of X and Y. Inside
// on_other_thread it would give those of that thread.
msgtls_t& thread_state() { return *get_tls()->msg; }

// Two nodes, X and Y, attached on the test thread.
class MsgRouteTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        msgnode_init(x);
        msgnode_init(y);
        ASSERT_TRUE(msgnode_attach(x, inbox_handler, &ix));
        ASSERT_TRUE(msgnode_attach(y, inbox_handler, &iy));
    }
    // Detaches both nodes even when a test has done so already, as the ones about dropped records
    // and the last node do.
    void TearDown() override {
        msgnode_detach(x);
        msgnode_detach(y);
        msgnode_term(x);
        msgnode_term(y);
        CoreTest::TearDown();
    }
    u64 num_msgs() { return get_context().counters.num_msgs.load(); }
    u64 msg_bytes() { return get_context().counters.msg_bytes.load(); }

    msgnode_t x, y;
    inbox_t ix, iy;
};

// A socket whose send callback keeps a copy of every message that leaves.
struct wire_t {
    std::vector<std::vector<u8>> frames;
    // Set to false to play a socket that cannot take a message. The send must then fail and not be
    // counted.
    bool accept = true;
};

// A refused message is not stored, so the number of frames equals the number of accepted sends.
bool wire_send(msgsocket_t&, const msg_t* msg, void* userctx) {
    auto* wire = static_cast<wire_t*>(userctx);
    if (!wire->accept) return false;
    const u8* p = reinterpret_cast<const u8*>(msg);
    wire->frames.emplace_back(p, p + msg->num_bytes);
    return true;
}

// Checks the bytes as a receiver would. The result may be null, so tests compare it with nullptr
// before they read from it.
const msg_t* frame_msg(const std::vector<u8>& frame) { return msg_from_bytes(frame.data(), frame.size()); }

}  // namespace

// Covers a target of 0, an unknown id, a null message and a header with a wrong size. The last
// result of the channel tells a missing receiver from a message that was refused.
TEST_F(MsgRouteTest, RouteToNobodyFailsAndCountsNothing) {
    msg_t m = header_msg(TEST_MSG, MSGTYPE_Event);
    const u64 before = num_msgs();
    EXPECT_FALSE(msg_route(0, &m, false));
    EXPECT_FALSE(msg_route(0, &m, true));
    EXPECT_FALSE(msg_route(12345, &m, false));
    EXPECT_EQ(channel_last_result(), CHANNELRESULT_Detached);  // nobody there, not a full channel
    EXPECT_FALSE(msg_route(msgnode_id(x), nullptr, false));
    EXPECT_EQ(channel_last_result(), CHANNELRESULT_Refused);
    msg_t short_header = m;
    // A message cannot be shorter than its own 64-byte header, so a size of 10 is refused before
    // anything is written.
    short_header.num_bytes = 10;
    EXPECT_FALSE(msg_route(msgnode_id(x), &short_header, false));
    EXPECT_EQ(num_msgs(), before);
    // The unchanged message goes through to the same node, which shows that the refusals above
    // were due to the arguments and not to X.
    EXPECT_TRUE(msg_route(msgnode_id(x), &m, false));
    EXPECT_EQ(channel_last_result(), CHANNELRESULT_Ok);
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    ix.msgs.clear();
    // The second dispatch finds nothing, so the delivered message was released and the refused
    // ones left no record behind.
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    EXPECT_TRUE(ix.msgs.empty());
}

TEST_F(MsgRouteTest, DirectIsHandledInsideTheCallOtherwiseAtTheNextDispatch) {
    builder_t b;
    msg_t* m = b.make(TEST_MSG, 42);
    // The type decides which counter of the node goes up, so setting it to Event is what makes
    // num_events_received the one to check.
    m->msg_type = MSGTYPE_Event;
    const u64 msgs = num_msgs();
    const u64 bytes = msg_bytes();

    // With direct set to true the handler has run when the call returns, without a dispatch in
    // between.
    ASSERT_TRUE(msg_route(msgnode_id(x), m, true));
    ASSERT_EQ(ix.msgs.size(), 1u);
    EXPECT_EQ(ix.msgs[0].value, 42u);
    EXPECT_EQ(ix.msgs[0].dst, msgnode_id(x));
    EXPECT_EQ(x.num_events_received, 1u);

    ASSERT_TRUE(msg_send(msgnode_id(x), m));
    // The inbox still holds one message, because msg_send only placed the second in local channel
    // A.
    EXPECT_EQ(ix.msgs.size(), 1u);
    EXPECT_FALSE(channel_is_empty(thread_state().local_a));
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    ASSERT_EQ(ix.msgs.size(), 2u);
    EXPECT_EQ(ix.msgs[1].value, 42u);
    EXPECT_EQ(x.num_events_received, 2u);

    // Both ways count alike, one message and num_bytes bytes per call, and handling the queued
    // message later adds nothing.
    EXPECT_EQ(num_msgs(), msgs + 2);
    EXPECT_EQ(msg_bytes(), bytes + 2 * m->num_bytes);
}

TEST_F(MsgRouteTest, OwnThreadTrafficFromLocalChannelAIsHandledInTheSameDispatch) {
    // X forwards everything to Y through the local channels.
    channel_t* seen_channel = nullptr;
    ix.on_msg = [&](msgnode_t&, msg_t*) {
        // Asks inside the handler which channel a message to Y would be written to at that moment.
        // The answer depends on the channel that is being read.
        seen_channel = msgchannel_find(msgnode_id(y), true);
        msg_t fwd = header_msg(TEST_MSG, MSGTYPE_Event);
        EXPECT_TRUE(msg_send(msgnode_id(y), &fwd));
    };
    msg_t m = header_msg(TEST_MSG, MSGTYPE_Event);
    ASSERT_TRUE(msg_send(msgnode_id(x), &m));  // local A
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    // While A is being read, new local messages go to B. B is read after A in the same dispatch,
    // so Y has its message when the call returns.
    EXPECT_EQ(seen_channel, &thread_state().local_b);
    EXPECT_EQ(ix.msgs.size(), 1u);
    EXPECT_EQ(iy.msgs.size(), 1u);  // from B, in the same call

    // From a main-channel handler the message waits in A for the next call.
    const u32 xid = msgnode_id(x);
    // A sender on another thread cannot use the local channels of this one, so the message for X
    // arrives in the main channel.
    on_other_thread([&] {
        msg_t e = header_msg(TEST_MSG, MSGTYPE_Event);
        EXPECT_TRUE(msg_send(xid, &e));
    });
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    EXPECT_EQ(seen_channel, &thread_state().local_a);
    EXPECT_EQ(ix.msgs.size(), 2u);
    // Y still has just the message from before. The new one lies in A and is handled by the next
    // dispatch.
    EXPECT_EQ(iy.msgs.size(), 1u);
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    EXPECT_EQ(iy.msgs.size(), 2u);
}

TEST_F(MsgRouteTest, DroppedRecordsEndTheTurnAndTheNextCallGoesOn) {
    // Records for a node that detached in the meantime, and records that are
    // not messages, are released without a handler; each ends the call.
    std::vector<std::vector<u8>> bad;
    // Ten bytes are too few for a header, so this record cannot be read as a message at all.
    bad.push_back(std::vector<u8>(10, 0x7f));
    msg_t h = header_msg(TEST_MSG, MSGTYPE_Event);
    h.dst_id = msgnode_id(y);
    // Each of the next four headers has one wrong field: an unknown marker, an undefined type, a
    // size of 200 in a 64-byte record, or a data offset of 8 that points into the header.
    msg_t bad_marker = h;
    bad_marker.marker = 0x12345678;
    msg_t bad_type = h;
    bad_type.msg_type = 3;
    msg_t too_long = h;
    too_long.num_bytes = 200;
    msg_t bad_offset = h;
    bad_offset.data_offset = 8;
    for (const msg_t* m : {&bad_marker, &bad_type, &too_long, &bad_offset}) {
        const u8* p = reinterpret_cast<const u8*>(m);
        bad.emplace_back(p, p + sizeof(msg_t));
    }
    const u32 xid = msgnode_id(x);
    const u32 yid = msgnode_id(y);
    channel_t* main = msgchannel_find(yid, false);
    on_other_thread([&] {
        for (const auto& rec : bad) {
            // Writes the raw record to the channel, because msg_send would refuse such messages.
            // Each bad record is followed by a good one.
            EXPECT_TRUE(channel_write(*main, 0, rec.data(), rec.size()));
            msg_t good = header_msg(TEST_MSG, MSGTYPE_Event);
            EXPECT_TRUE(msg_send(yid, &good));
        }
        msg_t for_x = header_msg(TEST_MSG, MSGTYPE_Event);
        EXPECT_TRUE(msg_send(xid, &for_x));
        msg_t good = header_msg(TEST_MSG, MSGTYPE_Event);
        EXPECT_TRUE(msg_send(yid, &good));
    });
    // X goes away after its message was queued, so that record has no receiver left when dispatch
    // reaches it.
    msgnode_detach(x);

    // Each call handles one good record and stops at the bad one behind it.
    StdoutCapture out;
    // The first record is a bad one and ends this call before any handler runs, hence the count of
    // 0.
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    EXPECT_EQ(iy.msgs.size(), 0u);
    // There are five bad records, so the loop runs six times. Calls 1 to 4 handle a good record
    // and stop at the next bad one, call 5 stops at the message for X, and call 6 handles the last
    // good record.
    for (size_t i = 1; i <= bad.size() + 1; ++i) {
        msgchannel_dispatch(0, TIMEUNIT_Zero);
        EXPECT_EQ(iy.msgs.size(), i) << "call " << i;
    }
    EXPECT_TRUE(ix.msgs.empty());
    EXPECT_TRUE(channel_is_empty(*main));
    EXPECT_EQ(out.take().find("ASSERT"), std::string::npos);  // dropped silently
}

TEST_F(MsgRouteTest, TransportLayerMessagesAreCountedButNeverLogged) {
    // Messages are logged only while this level and category are on, so it is turned off again
    // before the test goes on.
    log_set_levels(LOGLEVEL_Trace, LOGCATEGORY_Message, true);
    msg_t internal = header_msg(1000, MSGTYPE_Event);
    internal.flags = MSGFLAG_TransportLayer;
    // The two sequence numbers are unusual on purpose, so that finding one in the text can only
    // mean its message was logged.
    internal.seq_num = 424242;
    msg_t plain = header_msg(TEST_MSG, MSGTYPE_Request);
    plain.seq_num = 535353;
    const u64 before = num_msgs();
    StdoutCapture out;
    ASSERT_TRUE(msg_send(msgnode_id(x), &internal));
    ASSERT_TRUE(msg_send(msgnode_id(x), &plain));
    const std::string text = out.take();
    log_set_levels(LOGLEVEL_Trace, LOGCATEGORY_Message, false);
    EXPECT_EQ(num_msgs(), before + 2);
    EXPECT_EQ(text.find("424242"), std::string::npos);
    EXPECT_NE(text.find("sent request:"), std::string::npos);
    EXPECT_NE(text.find("seq_num:     535353"), std::string::npos);
    // Keeps the output of the dispatch away from the test log. Both messages must reach X, logged
    // or not.
    StdoutCapture quiet;
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    EXPECT_EQ(ix.msgs.size(), 2u);
}

TEST_F(MsgRouteTest, NextAndConsumeReadWithoutHandlers) {
    msg_t m = header_msg(TEST_MSG, MSGTYPE_Event);
    ASSERT_TRUE(msg_send(msgnode_id(y), &m));
    msgnode_t* node = nullptr;
    msg_t* msg = nullptr;
    // Hands out the node and the message without calling the handler. The message stays in its
    // channel, which is marked as active until it is consumed.
    ASSERT_TRUE(msgchannel_next(&node, &msg, 0, TIMEUNIT_Zero));
    EXPECT_EQ(node, &y);
    EXPECT_EQ(msg_dst(msg), msgnode_id(y));
    EXPECT_EQ(thread_state().channel_active, &thread_state().local_a);
    msgchannel_consume();
    EXPECT_EQ(thread_state().channel_active, nullptr);
    EXPECT_FALSE(msgchannel_next(&node, &msg, 0, TIMEUNIT_Zero));
    // When nothing is waiting, the node pointer is reset to null, so the value from the first call
    // does not linger.
    EXPECT_EQ(node, nullptr);
    EXPECT_TRUE(iy.msgs.empty());
}

TEST_F(MsgRouteTest, HandlerMayDetachTheLastNodeOfItsThread) {
    // With Y gone, X is the last node of the thread, and detaching it also detaches the thread's
    // channel.
    msgnode_detach(y);
    ix.on_msg = [](msgnode_t& node, msg_t*) { msgnode_detach(node); };
    const u32 xid = msgnode_id(x);
    on_other_thread([&] {
        // Two messages are sent so that one is still pending when the handler detaches X during
        // the first.
        for (int i = 0; i < 2; ++i) {
            msg_t m = header_msg(TEST_MSG, MSGTYPE_Event);
            EXPECT_TRUE(msg_send(xid, &m));
        }
    });
    StdoutCapture out;
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    EXPECT_EQ(ix.msgs.size(), 1u);
    EXPECT_FALSE(msgnode_is_attached(x));
    EXPECT_FALSE(channel_is_attached(*thread_state().channel));
    // An infinite wait would hang the test if the call did not notice that the thread has no node
    // left.
    msgchannel_dispatch(0, TIMEUNIT_Infinite);  // no node left: returns at once
    const std::string text = out.take();
    EXPECT_EQ(text.find("ASSERT"), std::string::npos) << text;
    EXPECT_NE(text.find("channel detached with pending messages"), std::string::npos);
}

TEST_F(MsgRouteTest, SocketCarriesMessagesOutWithItsSession) {
    msgsocket_t socket;
    msgsocket_init(socket);
    wire_t wire;
    ASSERT_TRUE(msgsocket_attach(socket, wire_send, &wire));
    builder_t b;
    msg_t* m = b.make(TEST_MSG, 9);
    m->msg_type = MSGTYPE_Event;
    // The value 55 must not leave the process. The socket puts its own session in its place, as
    // the check on the frame shows.
    m->src_session = 55;
    const u64 before = num_msgs();
    ASSERT_TRUE(msg_send(msgsocket_id(socket), m));
    ASSERT_EQ(wire.frames.size(), 1u);
    const msg_t* out = frame_msg(wire.frames[0]);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(msg_src_session(out), msgsocket_session(socket));
    EXPECT_EQ(msg_dst(out), msgsocket_id(socket));
    EXPECT_EQ(seen_of(out).value, 9u);
    EXPECT_EQ(num_msgs(), before + 1);

    wire.accept = false;
    // The callback returns false, so the send does too, and the message counter stays as it was.
    EXPECT_FALSE(msg_send(msgsocket_id(socket), m));
    EXPECT_EQ(num_msgs(), before + 1);

    // Another thread cannot reach a socket of this one.
    bool sent = true;
    const u32 sid = msgsocket_id(socket);
    wire.accept = true;
    on_other_thread([&] {
        msg_t e = header_msg(TEST_MSG, MSGTYPE_Event);
        sent = msg_send(sid, &e);
    });
    // The helper has joined its thread by now, so the flag can be read here without further
    // locking.
    EXPECT_FALSE(sent);
    EXPECT_EQ(wire.frames.size(), 1u);
    msgsocket_detach(socket);
    msgsocket_term(socket);
}

// Sends damaged frames first and then a good one through the same socket, so that a frame that got
// past the checks would show up in the inbox or on the wire.
TEST_F(MsgRouteTest, ReceivedFramesAreValidatedBeforeAnyHandlerAndRepliesLeaveThroughTheSocket) {
    msgsocket_t socket;
    msgsocket_init(socket);
    wire_t wire;
    ASSERT_TRUE(msgsocket_attach(socket, wire_send, &wire));
    ix.on_msg = [&](msgnode_t& node, msg_t* msg) {
        if (msg_type(msg) == MSGTYPE_Request) {
            EXPECT_TRUE(msgnode_send_ack(node, msg, nullptr));
        }
    };

    // A request from the peer, as its bytes arrive.
    builder_t b;
    msg_t* built = b.make(TEST_MSG, 5);
    built->seq_num = 31;
    built->user_id = 8;
    built->src_id = 999;     // ids of the other process mean nothing here
    built->src_session = 3;  // the peer's socket session
    std::vector<u8> frame(reinterpret_cast<u8*>(built), reinterpret_cast<u8*>(built) + built->num_bytes);

    // Damaged copies of the frame: none may reach the handler.
    struct bad_t {
        const char* name;
        std::vector<u8> bytes;
    };
    std::vector<bad_t> bad;
    // One byte is missing at the end, so the size in the header no longer agrees with the number
    // of bytes received.
    bad.push_back({"truncated", std::vector<u8>(frame.begin(), frame.end() - 1)});
    bad.push_back({"short", std::vector<u8>(frame.begin(), frame.begin() + 40)});
    bad.push_back({"empty", {}});
    std::vector<u8> bad_child = frame;
    // The header takes 64 bytes and the field starts 16 bytes after it, at byte 80, which puts its
    // datatype at byte 86.
    bad_child[64 + 16 + 6] = 200;  // the U32 field's datatype
    bad.push_back({"bad child type", bad_child});
    std::vector<u8> huge_child = frame;
    // A size this close to the 32-bit limit also tests for overflow. Adding it to the offset 80 in
    // 32 bits wraps to 64, an end that would seem to lie inside the frame.
    const u32 huge = 0xFFFFFFF0u;
    std::memcpy(huge_child.data() + 64 + 16, &huge, 4);  // the field's num_bytes
    bad.push_back({"child past the end", huge_child});
    StdoutCapture log;
    for (bad_t& row : bad) {
        EXPECT_FALSE(msgsocket_deliver_bytes(socket, msgnode_id(x), row.bytes.data(), row.bytes.size())) << row.name;
    }
    EXPECT_TRUE(ix.msgs.empty());
    EXPECT_TRUE(wire.frames.empty());
    EXPECT_NE(log.take().find("failed msgdata validation"), std::string::npos);

    ASSERT_TRUE(msgsocket_deliver_bytes(socket, msgnode_id(x), frame.data(), frame.size()));
    ASSERT_EQ(ix.msgs.size(), 1u);  // handled inside the call
    // The frame said 999, but the handler sees the id of the socket as the source. That is why the
    // ack finds its way back through this socket.
    EXPECT_EQ(ix.msgs[0].src, msgsocket_id(socket));
    EXPECT_EQ(ix.msgs[0].value, 5u);
    EXPECT_EQ(x.num_requests_received, 1u);
    EXPECT_EQ(array_size(x.outstanding_replies), 0u);  // answered
    ASSERT_EQ(wire.frames.size(), 1u);
    const msg_t* reply = frame_msg(wire.frames[0]);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(msg_type(reply), u32(MSGTYPE_Reply));
    EXPECT_EQ(msg_seq_num(reply), 31u);
    EXPECT_EQ(msg_user_id(reply), 8u);
    // The request's source session, 3, comes back as the destination session, so the peer can tell
    // that the reply is meant for its current socket.
    EXPECT_EQ(msg_dst_session(reply), 3u);
    EXPECT_EQ(msg_src_session(reply), msgsocket_session(socket));
    EXPECT_FALSE(msg_is_nack(reply));

    // A request the node never answers is refused through the socket.
    ix.on_msg = nullptr;
    // Byte 12 is the low byte of the number, so 31 becomes 32 and the frame counts as a new
    // request.
    frame[12] = 32;  // seq_num
    ASSERT_TRUE(msgsocket_deliver_bytes(socket, msgnode_id(x), frame.data(), frame.size()));
    msg_t request;
    // The header is enough here, since the Nack takes only the identity of the request and carries
    // no data.
    std::memcpy(&request, frame.data(), sizeof(request));
    // The socket answers by itself and the node is not involved, so X keeps the request in its
    // list of owed replies.
    ASSERT_TRUE(msgsocket_send_nack(socket, &request));
    ASSERT_EQ(wire.frames.size(), 2u);
    const msg_t* nack = frame_msg(wire.frames[1]);
    ASSERT_NE(nack, nullptr);
    EXPECT_EQ(msg_num_bytes(nack), 64u);
    EXPECT_EQ(msg_flags(nack), u32(MSGFLAG_Nack));
    EXPECT_EQ(msg_seq_num(nack), 32u);
    EXPECT_EQ(msg_id(nack), TEST_MSG);
    EXPECT_EQ(msg_src(nack), msgsocket_id(socket));

    {
        StdoutCapture quiet;
        msgnode_detach(x);  // still owes the refused request its own reply
    }
    msgsocket_detach(socket);
    msgsocket_term(socket);
}
