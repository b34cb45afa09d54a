/*
 * Exercises message endpoints from init through attach and detach to term, on one thread and
 * between threads. Attaching ties a node to the channels of the calling thread and starts a new
 * session; messages sent to its id then wait there until that thread dispatches, which passes them
 * to inbox_handler and so into an inbox. Worker threads set up their own context first and tear it
 * down last, and flags or an end-of-messages mark decide when they detach. Ids, channels and
 * endpoint names live in the shared message context, which several tests inspect directly.
 */
#include "zw/core/msgnode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "msgnode_test_support.h"
#include "zw/core/log.h"
#include "zw/core/msgcontext.h"
#include "zw/core/msgnames.h"

using namespace zw;
using namespace zwtest;

namespace {

class MsgNodeTest : public CoreTest {};

// Reads the state of whichever thread calls it, so it must run on the thread whose channels are to
// be checked.
msgtls_t& thread_state() { return *get_tls()->msg; }

}  // namespace

TEST_F(MsgNodeTest, IdsStartAtOneAreSharedBySocketsAndSkipZero) {
    msgnode_t a, b;
    msgsocket_t s;
    msgnode_init(a);
    msgsocket_init(s);
    msgnode_init(b);
    // Nodes and sockets draw from one counter in order of init, so the socket between the two
    // nodes takes 2.
    EXPECT_EQ(msgnode_id(a), 1u);
    EXPECT_EQ(msgsocket_id(s), 2u);
    EXPECT_EQ(msgnode_id(b), 3u);

    // The counter holds the next id to hand out. last takes 0xFFFFFFFF, the counter wraps to 0,
    // and 0 is passed over because it stands for no endpoint, so wrapped gets 1. That equals the
    // id of a, which does not matter here as neither is attached.
    msg_context().endpoint_counter.store(0xFFFFFFFFu);
    msgnode_t last, wrapped;
    msgnode_init(last);
    msgnode_init(wrapped);
    EXPECT_EQ(msgnode_id(last), 0xFFFFFFFFu);
    EXPECT_EQ(msgnode_id(wrapped), 1u);
    for (msgnode_t* n : {&a, &b, &last, &wrapped}) msgnode_term(*n);
    msgsocket_term(s);
}

TEST_F(MsgNodeTest, AttachGivesChannelsAndSessionsAndDetachUndoes) {
    msgnode_t node;
    msgnode_init(node);
    inbox_t inbox;
    EXPECT_FALSE(msgnode_is_attached(node));
    EXPECT_EQ(msgchannel_num_attached(), 0);
    EXPECT_EQ(msgchannel_find(msgnode_id(node), false), nullptr);

    ASSERT_TRUE(msgnode_attach(node, inbox_handler, &inbox));
    msgtls_t& tls = thread_state();
    ASSERT_NE(tls.channel, nullptr);
    EXPECT_TRUE(msgnode_is_attached(node));
    // The session counts the attaches of this node: 1 now, and 2 after the detach and second
    // attach further down.
    EXPECT_EQ(node.session, 1u);
    EXPECT_EQ(node.channel, tls.channel);
    EXPECT_EQ(msgchannel_num_attached(), 1);
    EXPECT_EQ(msgchannel_find(msgnode_id(node), false), tls.channel);
    // With true, the lookup gives a node of the calling thread that thread's local channel instead
    // of its main one. For a node of another thread it gives the other thread's channel, as the
    // next test relies on.
    EXPECT_EQ(msgchannel_find(msgnode_id(node), true), &tls.local_a);
    EXPECT_EQ(msgchannel_find(0, false), nullptr);
    EXPECT_TRUE(channel_is_attached(*tls.channel));

    msgnode_detach(node);
    EXPECT_FALSE(msgnode_is_attached(node));
    EXPECT_EQ(msgchannel_num_attached(), 0);
    EXPECT_EQ(msgchannel_find(msgnode_id(node), false), nullptr);
    // Detaching the last node only marks the channel as detached. The object stays with the
    // thread, so it may still be read here and is the one used by the next attach.
    EXPECT_FALSE(channel_is_attached(*tls.channel));
    msgnode_detach(node);  // not attached: nothing happens

    channel_t* main = tls.channel;
    ASSERT_TRUE(msgnode_attach(node, inbox_handler, &inbox));
    EXPECT_EQ(node.session, 2u);
    EXPECT_EQ(tls.channel, main);  // a thread keeps its channels
    msgnode_detach(node);
    msgnode_term(node);
}

TEST_F(MsgNodeTest, IdAttachedOnAnotherThreadCannotAttachHere) {
    msgnode_t node;
    msgnode_init(node);
    std::atomic<int> stage{0};
    // stage orders the two threads: the worker sets 1 once its attach has returned and stays
    // attached until it reads 2, so the checks between run against an attached node.
    std::thread worker([&] {
        context_init();
        inbox_t inbox;
        msgnode_attach(node, inbox_handler, &inbox);
        stage = 1;
        while (stage.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        msgnode_detach(node);
        context_term();
    });
    ASSERT_TRUE(msgnode_wait_attached(node, 10, TIMEUNIT_Seconds));
    while (stage.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Remembered to show later that the refused attach did not redirect the id.
    channel_t* worker_channel = msgchannel_find(msgnode_id(node), true);

    // A second record with the same id stands for the attached node here.
    msgnode_t twin;
    msgnode_init(twin);
    twin.id = node.id;
    inbox_t inbox;
    // A refused attach must leave no trace: no channel, no session used up, nothing counted, and
    // the id still leading to the worker. The count is 0 although node is attached, because it
    // covers the calling thread only.
    EXPECT_FALSE(msgnode_attach(twin, inbox_handler, &inbox));
    EXPECT_EQ(twin.channel, nullptr);
    EXPECT_EQ(twin.session, 0u);
    EXPECT_EQ(msgchannel_num_attached(), 0);
    EXPECT_EQ(msgchannel_find(msgnode_id(node), true), worker_channel);
    EXPECT_TRUE(msgnode_is_attached(node));

    stage = 2;
    worker.join();
    // The join guarantees that the worker's detach has run.
    EXPECT_FALSE(msgnode_is_attached(node));
    msgnode_term(twin);
    msgnode_term(node);
}

TEST_F(MsgNodeTest, SocketIsKnownOnlyToItsThread) {
    msgsocket_t socket;
    msgsocket_init(socket);
    // The starting session is read rather than assumed; only the step of one per attach is
    // checked.
    const u32 base = msgsocket_session(socket);
    auto send = [](msgsocket_t&, const msg_t*, void*) { return true; };
    ASSERT_TRUE(msgsocket_attach(socket, send, nullptr));
    EXPECT_EQ(msgsocket_session(socket), base + 1);
    EXPECT_TRUE(msgsocket_is_attached(socket));
    // Attached sockets are not entered where channels are looked up by id, so this finds nothing
    // even on the socket's own thread.
    EXPECT_EQ(msgchannel_find(msgsocket_id(socket), false), nullptr);
    EXPECT_EQ(msgchannel_num_attached(), 0);  // sockets do not count

    // Starts as true so that the check fails if the lambda never runs.
    bool seen_elsewhere = true;
    on_other_thread([&] { seen_elsewhere = msg_endpoint_is_attached(msgsocket_id(socket)); });
    EXPECT_FALSE(seen_elsewhere);

    {
        StdoutCapture out;
        EXPECT_FALSE(msgsocket_attach(socket, send, nullptr));  // attached already
        EXPECT_NE(out.take().find("ASSERT: obj.socket == nullptr"), std::string::npos);
    }
    msgsocket_detach(socket);
    EXPECT_FALSE(msgsocket_is_attached(socket));
    ASSERT_TRUE(msgsocket_attach(socket, send, nullptr));
    // base + 2, not base + 3: the attach refused above did not use up a session.
    EXPECT_EQ(msgsocket_session(socket), base + 2);
    msgsocket_detach(socket);
    msgsocket_term(socket);
}

TEST_F(MsgNodeTest, WaitAttachedReturnsAtOnceOrWhenAnotherThreadAttaches) {
    msgnode_t node;
    msgnode_init(node);
    // A zero timeout only polls, while the next call really waits and runs out.
    EXPECT_FALSE(msgnode_wait_attached(node, 0, TIMEUNIT_Zero));
    EXPECT_FALSE(msgnode_wait_attached(node, 10, TIMEUNIT_Milliseconds));

    std::atomic<bool> release{false};
    std::thread worker([&] {
        context_init();
        // The delay makes it likely that the main thread is already waiting when the attach
        // happens, so the wake-up is tested and not just the early return.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        inbox_t inbox;
        msgnode_attach(node, inbox_handler, &inbox);
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        msgnode_detach(node);
        context_term();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(msgnode_wait_attached(node, 60, TIMEUNIT_Seconds));
    // 30 seconds is well under the 60 second timeout, so passing means that the attach ended the
    // wait and not the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(msgnode_wait_attached(node, 0, TIMEUNIT_Zero));
    release = true;
    worker.join();
    msgnode_term(node);
}

TEST_F(MsgNodeTest, DetachingTheLastNodeWarnsAboutPendingMessagesButNotAboutEom) {
    struct row_t {
        const char* name;
        bool message_first;
        bool eom;
        bool message_behind_eom;
        bool warns;
    };
    // A warning is due exactly when a real message is still queued, whether alone or behind an
    // end-of-messages mark; the mark alone does not count.
    const row_t rows[] = {
        {"empty", false, false, false, false},
        {"only eom", false, true, false, false},
        {"message", true, false, false, true},
        {"message behind eom", false, true, true, true},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        msgnode_t node;
        msgnode_init(node);
        inbox_t inbox;
        ASSERT_TRUE(msgnode_attach(node, inbox_handler, &inbox));
        const u32 id = msgnode_id(node);
        // The messages must be queued by the time this returns, since the checks below do not wait
        // for them.
        on_other_thread([&] {
            msg_t m = header_msg(TEST_MSG, MSGTYPE_Event);
            if (row.message_first) {
                EXPECT_TRUE(msg_send(id, &m));
            }
            if (row.eom) {
                EXPECT_TRUE(msgchannel_send_eom(id));
            }
            if (row.message_behind_eom) {
                EXPECT_TRUE(msg_send(id, &m));
            }
        });
        if (row.eom) {
            EXPECT_TRUE(msgchannel_is_eom());
            // The infinite wait ends because the mark is at the front. Dispatch does not go past
            // it, so in the last row the message behind it stays queued and causes the warning.
            msgchannel_dispatch(0, TIMEUNIT_Infinite);  // returns at once
            EXPECT_TRUE(inbox.msgs.empty());
        }
        StdoutCapture out;
        msgnode_detach(node);
        const bool warned = out.take().find("channel detached with pending messages") != std::string::npos;
        EXPECT_EQ(warned, row.warns);
        msgnode_term(node);
        // The next row starts with a fresh core and fresh channels.
        context_term();
        context_init();
    }
}

TEST_F(MsgNodeTest, DetachReportsAndForgetsOpenRequestsOnBothSides) {
    msgnode_t a, b;
    msgnode_init(a);
    msgnode_init(b);
    inbox_t ia, ib;
    ASSERT_TRUE(msgnode_attach(a, inbox_handler, &ia));
    ASSERT_TRUE(msgnode_attach(b, inbox_handler, &ib));
    msg_t m = header_msg(TEST_MSG);
    ASSERT_TRUE(msgnode_send_request(a, msgnode_id(b), 77, &m));
    // Delivery is what opens the reply on b's side; the request was already recorded on a's side
    // when it was sent. As b never answers, both stay open until the detaches.
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    ASSERT_EQ(ib.msgs.size(), 1u);
    EXPECT_EQ(array_size(b.outstanding_replies), 1u);

    StdoutCapture out;
    msgnode_detach(a);
    msgnode_detach(b);
    const std::string text = out.take();
    EXPECT_NE(text.find("msgnode detached with outstanding requests: " + std::to_string(a.id) + " (1 messages)"),
              std::string::npos);
    EXPECT_NE(text.find("msgnode detached with outstanding replies: " + std::to_string(b.id) + " (1 messages)"),
              std::string::npos);
    // The report includes a dump of the open message, recognised here by the user id given to
    // msgnode_send_request.
    EXPECT_NE(text.find("user_id:     77"), std::string::npos);
    EXPECT_EQ(msgnode_num_outstanding(a), 0u);
    EXPECT_EQ(array_size(b.outstanding_replies), 0u);
    msgnode_term(a);
    msgnode_term(b);
}

TEST_F(MsgNodeTest, ReplyCarriesTheSessionItsRequestWasSentWith) {
    msgnode_t a, b;
    msgnode_init(a);
    msgnode_init(b);
    inbox_t ia, ib;
    ASSERT_TRUE(msgnode_attach(a, inbox_handler, &ia));
    ASSERT_TRUE(msgnode_attach(b, inbox_handler, &ib));
    msg_t m = header_msg(TEST_MSG);
    ASSERT_TRUE(msgnode_send_request(a, msgnode_id(b), 1, &m));
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    ASSERT_EQ(ib.msgs.size(), 1u);

    {
        // Swallows the report about the open request, which is expected here and checked in the
        // test before.
        StdoutCapture quiet;
        msgnode_detach(a);  // forgets its open request
    }
    ASSERT_TRUE(msgnode_attach(a, inbox_handler, &ia));
    EXPECT_EQ(a.session, 2u);
    msg_t request = m;
    ASSERT_TRUE(msgnode_send_ack(b, &request, nullptr));
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    ASSERT_EQ(ia.msgs.size(), 1u);
    // The ack still reaches a by its id, but a is in session 2 by now. The 1 it carries lets a
    // receiver tell that it answers a request from before the detach.
    EXPECT_EQ(ia.msgs[0].dst_session, 1u);  // stale: sent by the earlier session
    msgnode_detach(a);
    msgnode_detach(b);
    msgnode_term(a);
    msgnode_term(b);
}

// Worker threads that come and go, each with a named node that receives a
// message: their main channels, names and rings do not pile up.
TEST_F(MsgNodeTest, ThreadsThatComeAndGoLeaveNothingBehind) {
    msgnode_t sender;
    msgnode_init(sender);
    inbox_t sender_inbox;
    ASSERT_TRUE(msgnode_attach(sender, inbox_handler, &sender_inbox));
    u64 bytes_after_first = 0;
    u64 names_after_first = 0;
    for (int round = 0; round < 2000; ++round) {
        msgnode_t worker;
        msgnode_init(worker);
        // Each round has a new id, so names that were not dropped with their node would add up to
        // 2000 entries.
        msgnode_set_name(msgnode_id(worker), zw_STR("worker"));
        std::thread t([&] {
            context_init();
            inbox_t inbox;
            msgnode_attach(worker, inbox_handler, &inbox);
            while (!msgchannel_is_eom()) msgchannel_dispatch(0, TIMEUNIT_Infinite);
            // The request is sent before the mark, so the loop above delivers exactly one message
            // before it ends.
            EXPECT_EQ(inbox.msgs.size(), 1u);
            msgnode_detach(worker);
            context_term();
        });
        // The id leads to no channel until the worker has attached, so sending has to wait for
        // that.
        ASSERT_TRUE(msgnode_wait_attached(worker, 10, TIMEUNIT_Seconds));
        // Every 1000th round a large message grows the worker's ring.
        builder_t b;
        // Rounds 0 and 1000 pass 3 << 20 = 3145728, the others 0. Round 0 is large so that the
        // baseline taken after it already includes whatever one such message leaves behind.
        msg_t* m = b.make(TEST_MSG, u32(round), round % 1000 == 0 ? 3u << 20 : 0);
        ASSERT_TRUE(msgnode_send_request(sender, msgnode_id(worker), 0, m));
        ASSERT_TRUE(msgchannel_send_eom(msgnode_id(worker)));
        // The worker uses the node until its detach, so the thread must end before the node is
        // terminated.
        t.join();
        msgnode_term(worker);
        // Without this the list would gain one entry a round and distort the memory comparison,
        // and the final detach would report them all.
        sender.outstanding_requests.size = 0;  // never answered: forget them
        if (round == 0) {
            bytes_after_first = context_instance().memory.num_bytes;
            names_after_first = hashtable_size(msg_context().endpoint_names);
        }
    }
    // One worker lives at a time beside this thread, so two entries are enough if a finished
    // worker's place is used again.
    EXPECT_LE(array_size(msg_context().channels), 2u);
    EXPECT_EQ(hashtable_size(msg_context().endpoint_names), names_after_first);
    // The allowance of 65536 bytes over 1999 further rounds is about 32 bytes a round, so even a
    // small steady leak fails, as does one ring kept at its grown size.
    EXPECT_LE(context_instance().memory.num_bytes, bytes_after_first + 64 * 1024);
    msgnode_detach(sender);
    msgnode_term(sender);
}
