/*
 * Checks how requests, replies and events travel between message nodes, sockets and threads, and
 * what both sides keep open meanwhile. The fixture attaches three nodes on the test thread, so a
 * send to one of them waits until the test calls dispatch and the handlers run. A requester counts
 * a request as outstanding until its reply arrives, while the receiver lists it in
 * outstanding_replies until it answers. Sockets get a callback that stores outgoing bytes, which
 * lets a test play the remote peer. Two tests run a node on a worker thread, which must be
 * attached before it is sent to and is stopped by an end-of-messages marker.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "msgnode_test_support.h"
#include "zw/core/msgcontext.h"
#include "zw/core/msgnames.h"
#include "zw/core/msgnode.h"

using namespace zw;
using namespace zwtest;

namespace {

// Nodes A, B and C attached on the test thread.
class MsgRequestTest : public CoreTest {
protected:
    // The base class sets up first because the nodes need what it prepares. Index i ties nodes[i]
    // to inboxes[i], the context that inbox_handler gets back with each message.
    void SetUp() override {
        CoreTest::SetUp();
        for (int i = 0; i < 3; ++i) {
            msgnode_init(nodes[i]);
            ASSERT_TRUE(msgnode_attach(nodes[i], inbox_handler, &inboxes[i]));
        }
    }
    void TearDown() override {
        // Each node is detached before it is terminated, and both happen before the base class
        // tears down. The loop also covers a node that a test has already detached, as the event
        // test does with B.
        for (msgnode_t& n : nodes) {
            msgnode_detach(n);
            msgnode_term(n);
        }
        CoreTest::TearDown();
    }
    // The counter belongs to the shared context and not to a node, so tests compare it with a
    // value read earlier and not with a fixed number.
    u64 num_msgs() { return get_context().counters.num_msgs.load(); }

    msgnode_t nodes[3];
    inbox_t inboxes[3];
    // These names are references into the arrays above, so a and nodes[0] are one object. The
    // arrays have to stay declared first, because members are initialised in declaration order.
    msgnode_t& a = nodes[0];
    msgnode_t& b = nodes[1];
    msgnode_t& c = nodes[2];
    inbox_t& ia = inboxes[0];
    inbox_t& ib = inboxes[1];
    inbox_t& ic = inboxes[2];
};

// Holds one byte vector per message that left through a socket, in sending order. Two sockets may
// share one wire_t, and then their frames are mixed in one list.
struct wire_t {
    std::vector<std::vector<u8>> frames;
};

// Copies num_bytes bytes, header and data, so that a test can read the frame after the send has
// returned. Returning true tells the socket that the message was accepted.
bool wire_send(msgsocket_t&, const msg_t* msg, void* userctx) {
    const u8* p = reinterpret_cast<const u8*>(msg);
    static_cast<wire_t*>(userctx)->frames.emplace_back(p, p + msg->num_bytes);
    return true;
}

}  // namespace

// Runs one full round trip with an ack and one with a nack, and expects the two replies to differ
// in the Nack flag and the sequence number alone.
TEST_F(MsgRequestTest, EmptyRepliesCarryTheRequestsIdentity) {
    for (bool ack : {true, false}) {
        SCOPED_TRACE(ack ? "ack" : "nack");
        // Clearing the inbox makes ia.msgs[0] the reply of this pass. The node counters are not
        // reset, which is why they stand at 2 after the loop.
        ia.msgs.clear();
        ib.on_msg = [ack](msgnode_t& node, msg_t* msg) { EXPECT_TRUE(msgnode_send_reply(node, msg, nullptr, ack)); };
        builder_t builder;
        msg_t* request = builder.make(TEST_MSG, 1);
        // Read before the send, because the send uses this number and moves the counter on. It is
        // 0 in the first pass and 1 in the second.
        const u32 seq = a.next_request_seq;
        ASSERT_TRUE(msgnode_send_request(a, msgnode_id(b), 7, request));
        EXPECT_EQ(msgnode_num_outstanding(a), 1u);
        EXPECT_TRUE(msgnode_has_outstanding(a));
        // B answers from local channel A; the reply is handled from B in the same call.
        msgchannel_dispatch(0, TIMEUNIT_Zero);
        ASSERT_EQ(ia.msgs.size(), 1u);
        const seen_t& r = ia.msgs[0];
        EXPECT_EQ(r.type, u32(MSGTYPE_Reply));
        // An empty reply is the bare 64-byte header. The answer to a request is matched by the
        // fields checked below, not by data.
        EXPECT_EQ(r.num_bytes, 64u);
        EXPECT_EQ(r.msg_id, TEST_MSG);
        EXPECT_EQ(r.seq, seq);
        EXPECT_EQ(r.user_id, 7u);
        EXPECT_EQ(r.src, msgnode_id(b));
        EXPECT_EQ(r.dst_session, a.session);
        EXPECT_EQ(r.flags, ack ? 0u : u32(MSGFLAG_Nack));
        EXPECT_EQ(r.outstanding, 0u);  // settled before the handler ran
        EXPECT_EQ(array_size(b.outstanding_replies), 0u);
    }
    // One request and one reply per pass give 2 for each counter, and the next request would be
    // number 2.
    EXPECT_EQ(b.num_replies_sent, 2u);
    EXPECT_EQ(b.num_requests_received, 2u);
    EXPECT_EQ(a.num_replies_received, 2u);
    EXPECT_EQ(a.next_request_seq, 2u);
}

// Goes through the ways a send is turned down, then sends the same request successfully to show
// that the refusals used up no sequence number.
TEST_F(MsgRequestTest, RefusedSendsChangeNothing) {
    // A reply stands where msgnode_send_reply expects a request. Acknowledging it is a caller
    // error and prints an assertion, while refusing it with a nack just returns false.
    msg_t reply = header_msg(TEST_MSG, MSGTYPE_Reply);
    reply.src_id = msgnode_id(a);
    const u64 before = num_msgs();
    {
        StdoutCapture out;
        EXPECT_FALSE(msgnode_send_reply(b, &reply, nullptr, true));
        EXPECT_NE(out.take().find("ASSERT: request->msg_type == MSGTYPE_Request || ack == false"), std::string::npos);
    }
    {
        StdoutCapture out;
        EXPECT_FALSE(msgnode_send_reply(b, &reply, nullptr, false));
        // Null messages are turned down quietly as well, so the captured text of this block must
        // hold no assertion at all.
        EXPECT_FALSE(msgnode_send_reply(b, nullptr, nullptr, true));
        EXPECT_FALSE(msgnode_send_request(a, msgnode_id(b), 1, nullptr));
        EXPECT_FALSE(msgnode_send_event(a, nullptr));
        EXPECT_EQ(out.take().find("ASSERT"), std::string::npos);
    }
    {
        StdoutCapture out;
        // Message id 0 is not allowed for requests or events. Both sends return false, and each
        // prints an assertion that names its own parameter.
        msg_t no_id = header_msg(0);
        EXPECT_FALSE(msgnode_send_request(a, msgnode_id(b), 1, &no_id));
        EXPECT_FALSE(msgnode_send_event(a, &no_id));
        const std::string text = out.take();
        EXPECT_NE(text.find("ASSERT: request->msg_id != 0"), std::string::npos);
        EXPECT_NE(text.find("ASSERT: event->msg_id != 0"), std::string::npos);
    }
    msg_t request = header_msg(TEST_MSG);
    // Neither 0 nor 4242 is the id of an attached node, so both sends fail. The request counter,
    // the outstanding count and the message counter must all stay where they were.
    EXPECT_FALSE(msgnode_send_request(a, 0, 1, &request));
    EXPECT_FALSE(msgnode_send_request(a, 4242, 1, &request));
    EXPECT_EQ(a.next_request_seq, 0u);
    EXPECT_EQ(msgnode_num_outstanding(a), 0u);
    EXPECT_EQ(num_msgs(), before);
    ASSERT_TRUE(msgnode_send_request(a, msgnode_id(b), 1, &request));
    // The send writes the sequence number into the caller's own message. That is what allows B to
    // be given this same header as the request to answer further down.
    EXPECT_EQ(msg_seq_num(&request), 0u);
    EXPECT_EQ(a.next_request_seq, 1u);
    // B has to receive the request before it can answer it, so the order is dispatch, ack, and a
    // second dispatch that brings the reply to A.
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    ASSERT_TRUE(msgnode_send_ack(b, &request, nullptr));
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    EXPECT_EQ(msgnode_num_outstanding(a), 0u);
}

// A reply has to match more than the sequence number and the user id. It must also come from the
// node, or through the socket, that the request was sent to.
TEST_F(MsgRequestTest, OnlyTheNodeAskedCanSettleARequest) {
    builder_t builder;
    msg_t* request = builder.make(TEST_MSG, 1);
    ASSERT_TRUE(msgnode_send_request(a, msgnode_id(b), 5, request));
    // Copied after the send, so the header holds the sequence number the send gave it. The
    // builder's buffer is reused for a second request later on.
    msg_t asked = *request;
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    ASSERT_EQ(ib.msgs.size(), 1u);

    // C forges B's answer: same sequence number and user id.
    msg_t forged = header_msg(TEST_MSG, MSGTYPE_Reply);
    forged.seq_num = msg_seq_num(&asked);
    forged.user_id = 5;
    forged.src_id = msgnode_id(c);
    // Uses msg_send and not msgnode_send_reply, so the hand-made header goes out with C as its
    // source without C ever having had a request to answer.
    ASSERT_TRUE(msg_send(msgnode_id(a), &forged));
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    ASSERT_EQ(ia.msgs.size(), 1u);  // still delivered
    EXPECT_EQ(ia.msgs[0].src, msgnode_id(c));
    EXPECT_EQ(msgnode_num_outstanding(a), 1u);  // but settles nothing

    ASSERT_TRUE(msgnode_send_ack(b, &asked, nullptr));
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    EXPECT_EQ(msgnode_num_outstanding(a), 0u);

    // The same across the network: a reply counts only through the socket the request left by.
    msgsocket_t asked_peer, other_peer;
    msgsocket_init(asked_peer);
    msgsocket_init(other_peer);
    wire_t wire;
    ASSERT_TRUE(msgsocket_attach(asked_peer, wire_send, &wire));
    ASSERT_TRUE(msgsocket_attach(other_peer, wire_send, &wire));
    request = builder.make(TEST_MSG, 2);
    // A message to a socket reaches the callback inside the send, so the frame is there without a
    // dispatch.
    ASSERT_TRUE(msgnode_send_request(a, msgsocket_id(asked_peer), 6, request));
    ASSERT_EQ(wire.frames.size(), 1u);
    msg_t answer = header_msg(TEST_MSG, MSGTYPE_Reply);
    answer.seq_num = msg_seq_num(request);
    answer.user_id = 6;
    // Each delivery works on its own copy, so the second one starts from the same header whatever
    // the first did to its buffer.
    msg_t copy = answer;
    ASSERT_TRUE(msgsocket_deliver_bytes(other_peer, msgnode_id(a), &copy, sizeof(copy)));
    EXPECT_EQ(msgnode_num_outstanding(a), 1u);
    copy = answer;
    ASSERT_TRUE(msgsocket_deliver_bytes(asked_peer, msgnode_id(a), &copy, sizeof(copy)));
    EXPECT_EQ(msgnode_num_outstanding(a), 0u);
    // The four messages are the forged reply, B's ack and the two socket replies. Those that
    // settled nothing reached the handler too.
    EXPECT_EQ(ia.msgs.size(), 4u);
    msgsocket_detach(asked_peer);
    msgsocket_detach(other_peer);
    msgsocket_term(asked_peer);
    msgsocket_term(other_peer);
}

// Sequence numbers are counted per requester, so two open requests at B can share one. The
// answering side must therefore tell them apart by sender as well.
TEST_F(MsgRequestTest, EqualNumbersFromTwoRequestersAndRequestsToItselfKeepTheirSidesApart) {
    // The capture lasts for the whole test, so the check at the end covers assertions from every
    // step before it.
    StdoutCapture out;
    // A and C both send their request number 0 to B; B answers A first.
    std::vector<msg_t> held;
    // Keeps copies of the headers and answers nothing, so that the test can choose the order of
    // the answers afterwards.
    ib.on_msg = [&held](msgnode_t&, msg_t* msg) { held.push_back(*msg); };
    msg_t from_a = header_msg(TEST_MSG);
    msg_t from_c = header_msg(TEST_MSG);
    // C sends first, which makes held[0] C's request and held[1] A's. Answering held[1] first
    // would close the wrong entry if B looked at the sequence number alone, since both are 0.
    ASSERT_TRUE(msgnode_send_request(c, msgnode_id(b), 20, &from_c));
    ASSERT_TRUE(msgnode_send_request(a, msgnode_id(b), 10, &from_a));
    EXPECT_EQ(msg_seq_num(&from_a), msg_seq_num(&from_c));
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(msg_src(&held[1]), msgnode_id(a));
    ASSERT_TRUE(msgnode_send_ack(b, &held[1], nullptr));
    std::vector<u32> open_from;  // senders of the requests B has not answered
    for (const msg_t& entry : b.outstanding_replies) {
        // An entry with a zero marker does not stand for an open request and is left out. Once
        // both requests are answered, the array is expected to be empty again.
        if (entry.marker != 0) open_from.push_back(msg_src(&entry));
    }
    EXPECT_EQ(open_from, std::vector<u32>{msgnode_id(c)});
    ASSERT_TRUE(msgnode_send_ack(b, &held[0], nullptr));
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    EXPECT_EQ(array_size(b.outstanding_replies), 0u);
    EXPECT_EQ(msgnode_num_outstanding(a), 0u);
    EXPECT_EQ(msgnode_num_outstanding(c), 0u);
    ASSERT_EQ(ia.msgs.size(), 1u);
    EXPECT_EQ(ia.msgs[0].user_id, 10u);

    // A asks itself and answers.
    ia.on_msg = [](msgnode_t& node, msg_t* msg) {
        // This handler sees A's own reply too. Without the type check it would acknowledge that
        // reply, which is refused with an assertion.
        if (msg_type(msg) == MSGTYPE_Request) {
            EXPECT_TRUE(msgnode_send_ack(node, msg, nullptr));
        }
    };
    msg_t self = header_msg(TEST_MSG);
    ASSERT_TRUE(msgnode_send_request(a, msgnode_id(a), 3, &self));
    EXPECT_EQ(msgnode_num_outstanding(a), 1u);
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    // The inbox still holds the reply from B, so the request to itself is entry 1 and its reply
    // entry 2. One dispatch call handles both.
    ASSERT_EQ(ia.msgs.size(), 3u);
    EXPECT_EQ(ia.msgs[1].type, u32(MSGTYPE_Request));
    EXPECT_EQ(ia.msgs[2].type, u32(MSGTYPE_Reply));
    // A was requester and receiver at once, so both its outstanding count and its list of owed
    // replies have to be empty.
    EXPECT_EQ(msgnode_num_outstanding(a), 0u);
    EXPECT_EQ(array_size(a.outstanding_replies), 0u);
    EXPECT_EQ(out.take().find("ASSERT"), std::string::npos);
}

TEST_F(MsgRequestTest, SubscriptionsAreSortedSetsPerPublisher) {
    msgcontext_t& ctx = msg_context();
    // Reads the event map directly. A publisher without an entry gives an empty list, so the
    // lambda works before the first subscription too.
    auto subscribers_of = [&](u32 publisher) {
        std::vector<u32> ids;
        msgevent_t* entry = nullptr;
        if (hashtable_find(ctx.event_map, u64(publisher), entry))
            for (unsigned int id : entry->subscribers) ids.push_back(id);
        return ids;
    };
    // The first argument is the subscriber and the second the publisher. A repeated pair returns
    // false and leaves the set as it was, and adding 5, 3, 7 gives the order 3, 5, 7.
    EXPECT_TRUE(msg_subscribe(5, 9));
    EXPECT_FALSE(msg_subscribe(5, 9));
    EXPECT_EQ(subscribers_of(9), std::vector<u32>({5}));
    EXPECT_TRUE(msg_subscribe(3, 9));
    EXPECT_TRUE(msg_subscribe(7, 9));
    EXPECT_EQ(subscribers_of(9), std::vector<u32>({3, 5, 7}));
    // Removed in the order 5, 3, 7 and not from one end. When the last subscriber leaves, the
    // publisher's entry goes as well, hence the map size of 0.
    for (u32 id : {5u, 3u, 7u}) EXPECT_TRUE(msg_unsubscribe(id, 9));
    EXPECT_FALSE(msg_unsubscribe(5, 9));
    EXPECT_EQ(hashtable_size(ctx.event_map), 0u);

    // The node calls also keep num_subscriptions. Only a call that returns true changes it, so the
    // duplicate and the unknown publisher 8 leave the count alone.
    EXPECT_TRUE(msgnode_subscribe(a, 9));
    EXPECT_FALSE(msgnode_subscribe(a, 9));
    EXPECT_EQ(a.num_subscriptions, 1u);
    EXPECT_FALSE(msgnode_unsubscribe(a, 8));
    EXPECT_TRUE(msgnode_unsubscribe(a, 9));
    EXPECT_EQ(a.num_subscriptions, 0u);
}

TEST_F(MsgRequestTest, EventsReachEverySubscriberWithThePublishersStamp) {
    // An event without subscribers counts as sent, but takes no sequence number.
    msg_t lonely = header_msg(TEST_MSG, MSGTYPE_Event);
    EXPECT_TRUE(msgnode_send_event(a, &lonely));
    EXPECT_EQ(a.next_event_seq, 0u);

    msgsocket_t peer;
    msgsocket_init(peer);
    wire_t wire;
    ASSERT_TRUE(msgsocket_attach(peer, wire_send, &wire));
    // Subscribed in the order C, socket, B, yet the list starts with B and ends with the socket,
    // because it is kept sorted by id.
    ASSERT_TRUE(msgnode_subscribe(c, msgnode_id(a)));
    ASSERT_TRUE(msgsocket_subscribe(peer, msgnode_id(a)));
    ASSERT_TRUE(msgnode_subscribe(b, msgnode_id(a)));
    EXPECT_EQ(msgnode_num_subscribers(a), 3u);
    EXPECT_EQ(array_get(a.subscribers, 0), msgnode_id(b));
    EXPECT_EQ(array_get(a.subscribers, 2), msgsocket_id(peer));

    builder_t builder;
    msg_t* event = builder.make(TEST_MSG, 11);
    ASSERT_TRUE(msgnode_send_event(a, event));
    EXPECT_EQ(a.next_event_seq, 1u);
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    for (inbox_t* inbox : {&ib, &ic}) {
        ASSERT_EQ(inbox->msgs.size(), 1u);
        EXPECT_EQ(inbox->msgs[0].type, u32(MSGTYPE_Event));
        EXPECT_EQ(inbox->msgs[0].value, 11u);
        EXPECT_EQ(inbox->msgs[0].seq, 0u);
        EXPECT_EQ(inbox->msgs[0].src, msgnode_id(a));
        EXPECT_EQ(inbox->msgs[0].src_session, a.session);
    }
    EXPECT_EQ(ib.msgs[0].dst, msgnode_id(b));
    EXPECT_EQ(b.num_events_received, 1u);
    ASSERT_EQ(wire.frames.size(), 1u);
    // The copy that leaves through the socket carries the socket's session, while the local copies
    // checked above carry A's.
    EXPECT_EQ(msg_src_session(msg_from_bytes(wire.frames[0].data(), wire.frames[0].size())), msgsocket_session(peer));

    // One subscriber gone: the others still get it, the send reports the loss.
    msgnode_detach(b);
    EXPECT_FALSE(msgnode_send_event(a, event));
    // The sequence number moves on although the send returned false, since the remaining
    // subscribers did get event number 1.
    EXPECT_EQ(a.next_event_seq, 2u);
    EXPECT_EQ(wire.frames.size(), 2u);

    // Detaching B did not end its subscription, so it still has to be removed here and the call
    // returns true.
    EXPECT_TRUE(msgnode_unsubscribe(b, msgnode_id(a)));
    EXPECT_TRUE(msgnode_unsubscribe(c, msgnode_id(a)));
    EXPECT_TRUE(msgsocket_unsubscribe(peer, msgnode_id(a)));
    EXPECT_EQ(msgnode_num_subscribers(a), 0u);
    msgsocket_detach(peer);
    msgsocket_term(peer);
}

namespace {

// A worker thread as the program runs them: one node, its builder as the
// handler's context, dispatch until the end-of-messages marker.
struct worker_t {
    // The test thread initialises and terminates the node, and the worker attaches and detaches it
    // in between. The two atomics are written by the worker and read by the test.
    msgnode_t node;
    std::atomic<u32> handled{0};
    std::atomic<bool> left_loop{false};
    std::thread thread;
};

// The handler's context: the worker's builder, and a count for the test.
struct worker_ctx_t {
    // Lives on the worker's stack and is gone when the thread ends. The count is therefore a
    // pointer to the atomic in worker_t, which the test can still read after the join.
    msgbuilder_t builder;
    std::atomic<u32>* handled;
};

// Answers a request carrying value v with a reply of v + 1 and then an event of v * 10. A request
// with 7 yields a reply with 8 and an event with 70.
void worker_handler(msgnode_t& node, msg_t* msg, void* userctx) {
    auto* ctx = static_cast<worker_ctx_t*>(userctx);
    msgbuilder_t* b = &ctx->builder;
    *ctx->handled += 1;
    if (msg_type(msg) != MSGTYPE_Request) return;
    u32 value = 0;
    msgdata_get_u32(msg_data(msg), nullptr, TEST_FIELD, value);
    msg_t* out = nullptr;
    // The builder stays locked until the send has returned, because out refers to the message
    // built inside it. Only then is it unlocked and used again for the event.
    msgbuilder_lock(*b);
    msgbuilder_begin(*b, TEST_MSG, MSGDATATYPE_Object);
    msgbuilder_add_u32(*b, TEST_FIELD, value + 1);
    msgbuilder_end(*b, &out);
    EXPECT_TRUE(msgnode_send_ack(node, msg, out));
    msgbuilder_unlock(*b);

    msgbuilder_lock(*b);
    msgbuilder_begin(*b, TEST_MSG, MSGDATATYPE_Object);
    msgbuilder_add_u32(*b, TEST_FIELD, value * 10);
    msgbuilder_end(*b, &out);
    EXPECT_TRUE(msgnode_send_event(node, out));
    msgbuilder_unlock(*b);
}

// Initialises the thread's context before any other core call and terminates it last. Attaching
// here, and not in the test, ties the node to this thread's channel.
void worker_run(worker_t& w) {
    context_init();
    msgnode_set_name(msgnode_id(w.node), zw_STR("testworker"));
    worker_ctx_t ctx;
    msgbuilder_init(ctx.builder);
    ctx.handled = &w.handled;
    EXPECT_TRUE(msgnode_attach(w.node, worker_handler, &ctx));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The wait is limited to 100 ms so that the deadline is looked at even when nothing arrives.
    while (!msgchannel_is_eom() && std::chrono::steady_clock::now() < deadline) {
        msgchannel_dispatch(100, TIMEUNIT_Milliseconds);
    }
    // Set before the cleanup, so the test must still join the thread before it relies on the node
    // being detached.
    w.left_loop = true;
    msgbuilder_term(ctx.builder);
    msgnode_detach(w.node);
    context_term();
}

}  // namespace

TEST_F(MsgRequestTest, TwoThreadsExchangeRequestsRepliesAndEventsUntilEndOfMessages) {
    worker_t w;
    msgnode_init(w.node);
    const u32 wid = msgnode_id(w.node);
    // Subscribed before the thread starts, so the worker cannot publish an event that A would
    // miss.
    ASSERT_TRUE(msgnode_subscribe(a, wid));
    w.thread = std::thread(worker_run, std::ref(w));
    // Until the worker has attached its node, a request to it would find nobody there.
    ASSERT_TRUE(msgnode_wait_attached(w.node, 10, TIMEUNIT_Seconds));

    constexpr u32 N = 300;
    builder_t builder;
    for (u32 i = 0; i < N; ++i) {
        // Every 100th request carries 3 MiB, more than the worker's ring holds.
        msg_t* request = builder.make(TEST_MSG, i, i % 100 == 50 ? (3u << 20) : 0);
        // A does not dispatch during this loop, so replies and events pile up while it is still
        // sending. Request i has sequence number i and user id 1000 + i.
        ASSERT_TRUE(msgnode_send_request(a, wid, 1000 + i, request)) << i;
    }
    auto count = [&](u32 type) {
        u32 n = 0;
        for (const seen_t& s : ia.msgs) n += s.type == type;
        return n;
    };
    // Waits for both counts, because the worker sends the reply and the event one after the other
    // and the last event may still be on its way.
    ASSERT_TRUE(dispatch_until([&] { return count(MSGTYPE_Reply) == N && count(MSGTYPE_Event) == N; }));
    EXPECT_EQ(msgnode_num_outstanding(a), 0u);
    // Replies and events may interleave, so each kind has its own counter. The third reply must
    // have sequence number 2, user id 1002 and value 3, and the third event value 20.
    u32 replies = 0, events = 0;
    for (const seen_t& s : ia.msgs) {
        EXPECT_EQ(s.src, wid);
        if (s.type == MSGTYPE_Reply) {
            EXPECT_EQ(s.seq, replies);
            EXPECT_EQ(s.user_id, 1000 + replies);
            EXPECT_EQ(s.value, replies + 1);
            replies += 1;
        } else {
            EXPECT_EQ(s.seq, events);
            EXPECT_EQ(s.value, events * 10);
            events += 1;
        }
    }

    ASSERT_TRUE(msgchannel_send_eom(wid));
    msg_t late = header_msg(TEST_MSG);
    StdoutCapture quiet;
    const bool late_sent = msgnode_send_request(a, wid, 1, &late);  // behind the marker, or after the detach
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!w.left_loop.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(w.left_loop.load());
    w.thread.join();
    // The late request is not among the handled ones, since the worker stops at the marker. If its
    // send succeeded, it stays outstanding at A for good.
    EXPECT_EQ(w.handled.load(), N);
    EXPECT_FALSE(msgnode_is_attached(w.node));
    EXPECT_FALSE(msgchannel_send_eom(wid));
    EXPECT_EQ(msgnode_num_outstanding(a), late_sent ? 1u : 0u);

    ASSERT_TRUE(msgnode_unsubscribe(a, wid));
    msgnode_term(w.node);
}

// A requester that sends 30,000 requests before it dispatches, to a worker
// that acknowledges each: both rings fill, and neither thread may wait for
// the other. Every request is answered.
TEST_F(MsgRequestTest, BusyRequesterAndWorkerNeverWaitForEachOther) {
    constexpr u32 REQUESTS = 30000;
    msgnode_t worker;
    msgnode_init(worker);
    std::thread t([&] {
        context_init();
        inbox_t inbox;
        // The reply is sent from inside the handler, so the worker produces one message for each
        // one it consumes.
        inbox.on_msg = [](msgnode_t& node, msg_t* msg) { msgnode_send_ack(node, msg, nullptr); };
        msgnode_attach(worker, inbox_handler, &inbox);
        while (!msgchannel_is_eom()) msgchannel_dispatch(0, TIMEUNIT_Infinite);
        msgnode_detach(worker);
        context_term();
    });
    ASSERT_TRUE(msgnode_wait_attached(worker, 10, TIMEUNIT_Seconds));
    u32 sent = 0;
    for (u32 i = 0; i < REQUESTS; ++i) {
        msg_t request = header_msg(TEST_MSG);
        // A failed send is not retried. The count is compared with REQUESTS afterwards, and also
        // serves as the number of replies to wait for.
        if (msgnode_send_request(a, msgnode_id(worker), 0, &request)) sent += 1;
    }
    EXPECT_EQ(sent, REQUESTS);
    EXPECT_TRUE(dispatch_until([&] { return a.num_replies_received == sent; }));
    EXPECT_EQ(msgnode_num_outstanding(a), 0u);
    // The worker dispatches without a time limit, so the marker is what wakes it and ends its
    // loop. Without it the join would not return.
    EXPECT_TRUE(msgchannel_send_eom(msgnode_id(worker)));
    t.join();
    msgnode_term(worker);
}

// What a peer can make a node keep: the same request sent again is tracked
// once, open requests are bounded (past the bound the peer gets a Nack and
// the handler nothing), and answering settles them without leftovers.
TEST_F(MsgRequestTest, RequestsFromAPeerAreTrackedOnceAndBounded) {
    msgsocket_t peer;
    msgsocket_init(peer);
    wire_t wire;
    ASSERT_TRUE(msgsocket_attach(peer, wire_send, &wire));
    u32 handled = 0;
    ib.on_msg = [&](msgnode_t&, msg_t*) { handled += 1; };
    // Hands B a request as if it had arrived through the socket. The result is false when the
    // request is refused.
    auto deliver = [&](u32 seq) {
        msg_t request = header_msg(TEST_MSG);
        request.seq_num = seq;
        request.src_id = 999;
        return msgsocket_deliver(peer, msgnode_id(b), &request);
    };
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(deliver(5));
    EXPECT_EQ(array_size(b.outstanding_replies), 1u);

    StdoutCapture out;
    // Starts at 1000 so that no number equals the 5 already tracked. Each delivery adds one entry
    // until the list reaches its bound.
    for (u32 seq = 1000; array_size(b.outstanding_replies) < MSGNODE_MAX_OUTSTANDING; ++seq) ASSERT_TRUE(deliver(seq));
    const u32 before = handled;
    wire.frames.clear();
    // Number 7 is not yet tracked, so it would need a new entry and is refused. The frames were
    // cleared just before, which makes the Nack frame 0.
    EXPECT_FALSE(deliver(7));
    EXPECT_EQ(handled, before);
    ASSERT_EQ(wire.frames.size(), 1u);
    const msg_t* nack = reinterpret_cast<const msg_t*>(wire.frames[0].data());
    EXPECT_EQ(msg_type(nack), u32(MSGTYPE_Reply));
    EXPECT_EQ(msg_flags(nack) & MSGFLAG_Nack, u32(MSGFLAG_Nack));
    EXPECT_EQ(msg_seq_num(nack), 7u);
    EXPECT_NE(out.take().find("refused request 7 from"), std::string::npos);

    // Answered one by one, oldest first: nothing stays behind.
    const std::vector<msg_t> open(begin(b.outstanding_replies), end(b.outstanding_replies));
    for (const msg_t& request : open) ASSERT_TRUE(msgnode_send_ack(b, &request, nullptr));
    EXPECT_EQ(array_size(b.outstanding_replies), 0u);
    msgsocket_detach(peer);
    msgsocket_term(peer);
}
