// Transport objects, pinned devices, worker threads, the lending replies and
// the trigger latches, with devices whose transport never opened: enough to
// hold a record, lend it and look it up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "zw/cameratransport/trmanager.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgnames.h"

using namespace zw;
using namespace zwtest;

namespace {

// A device record behind a WPD pnpid: the open fails, the handle keeps the
// record, which is all pinning and lending need.
trdevice_t unopened_device(const char* id, u32 port) {
    pnpid_t p;
    pnpid_init(p);
    p.type = TRANSPORTTYPE_WPD;
    string_set_cstr(p.id, id);
    p.port = port;
    trdevice_t d;
    trdevice_init(d);
    trdevice_open(d, p);
    pnpid_term(p);
    return d;
}

class Manager : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        trmanager_init(mgr);
        ASSERT_NE(mgr, nullptr);
        trmanager_start(*mgr);
    }
    void TearDown() override {
        trmanager_shutdown(*mgr);
        trmanager_term(mgr);
        CoreTest::TearDown();
    }
    // Handles the camera thread's messages until `done` holds or 5 s passed.
    template <typename F>
    bool dispatch_until(F&& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < until) msgchannel_dispatch(5, TIMEUNIT_Milliseconds);
        return done();
    }
    u64 num_pinned() {
        std::lock_guard<std::mutex> lock(mgr->lock);
        return array_size(mgr->pinned_devices);
    }
    trmanager_t* mgr = nullptr;
};

}  // namespace

// Pin ids are positions in the list; a freed slot is taken again, lowest
// first, so lending and returning for a long while never grows the list past
// the most devices lent at once.
TEST_F(Manager, PinIdsArePositionsAndTheLowestFreeSlotIsTakenAgain) {
    trdevice_t a = unopened_device("a", 0), b = unopened_device("b", 0), c = unopened_device("c", 0);
    EXPECT_EQ(trmanager_pin_device(*mgr, a), 1u);
    EXPECT_EQ(trmanager_pin_device(*mgr, b), 2u);
    EXPECT_EQ(trmanager_pin_device(*mgr, c), 3u);

    trdevice_t out;
    trdevice_init(out);
    ASSERT_TRUE(trmanager_unpin_device(*mgr, 2, out));
    EXPECT_EQ(out.rec, b.rec);
    ASSERT_TRUE(trmanager_unpin_device(*mgr, 1, out));
    EXPECT_EQ(out.rec, a.rec);
    EXPECT_FALSE(trmanager_pinned_device(*mgr, 1, out));
    EXPECT_EQ(num_pinned(), 4u);  // slots 1 and 2 free below slot 3
    EXPECT_EQ(trmanager_pin_device(*mgr, b), 1u);
    EXPECT_EQ(trmanager_pin_device(*mgr, a), 2u);
    EXPECT_EQ(num_pinned(), 4u);
    ASSERT_TRUE(trmanager_pinned_device(*mgr, 1, out));
    EXPECT_EQ(out.rec, b.rec);
    ASSERT_TRUE(trmanager_pinned_device(*mgr, 3, out));
    EXPECT_EQ(out.rec, c.rec);

    // A device lent and given back over and over keeps one slot.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(trmanager_unpin_device(*mgr, 2, out));
        ASSERT_EQ(trmanager_pin_device(*mgr, a), 2u);
    }
    EXPECT_EQ(num_pinned(), 4u);

    for (u64 id : {1u, 2u, 3u}) ASSERT_TRUE(trmanager_unpin_device(*mgr, id, out));
    EXPECT_EQ(num_pinned(), 1u);  // the reserved slot alone
    EXPECT_FALSE(trmanager_pinned_device(*mgr, 0, out));
    EXPECT_FALSE(trmanager_pinned_device(*mgr, 7, out));
    EXPECT_EQ(trmanager_pin_device(*mgr, c), 1u);
    ASSERT_TRUE(trmanager_unpin_device(*mgr, 1, out));
    for (trdevice_t* d : {&a, &b, &c, &out}) trdevice_term(*d);
}

TEST_F(Manager, OrphanedObjectsTestInvalidAndAssignNothing) {
    trdevice_t d = unopened_device("a", 0);
    mtpobject_t* mtp = mtpobject_alloc();
    string_set_cstr(mtp->photo.key, "photo-1");
    trobject_t o, copy;
    trobject_init(o);
    trobject_init(copy);
    ASSERT_TRUE(trobject_create(o, d, mtp));
    EXPECT_TRUE(trobject_is_valid(o));
    EXPECT_EQ(std::string(string_cstr(array_key(o))), "photo-1");
    trobject_assign(copy, o);
    EXPECT_EQ(copy.rec, o.rec);
    EXPECT_EQ(trobject_device(copy).rec, d.rec);

    trobject_set_orphan(o);
    EXPECT_FALSE(trobject_is_valid(o));
    EXPECT_FALSE(trobject_is_valid(copy));  // the same record, seen by another holder
    trobject_t after;
    trobject_init(after);
    trobject_assign(after, o);
    EXPECT_EQ(after.rec, nullptr);
    trobject_assign(copy, o);  // assigning an orphan empties even a holder of it
    EXPECT_EQ(copy.rec, nullptr);

    trobject_term(o);
    mtpobject_free(mtp);
    trdevice_term(d);
}

TEST_F(Manager, DownloadWorkersPerPortAreSharedRoundRobin) {
    StdoutCapture out;
    std::vector<trdevice_t> devices;
    // Five cameras on port 3, one on port 5: the fifth of port 3 shares worker 0.
    for (int i = 0; i < 5; ++i) devices.push_back(unopened_device(("p3-" + std::to_string(i)).c_str(), 3));
    devices.push_back(unopened_device("p5", 5));
    for (trdevice_t& d : devices) trmanager_queue_download(*mgr, d);
    EXPECT_TRUE(dispatch_until([&] {
        return std::all_of(devices.begin(), devices.end(),
                           [](const trdevice_t& d) { return trdevice_is_available(d); });
    }));
    // A device keeps its worker for every later lending.
    trmanager_queue_download(*mgr, devices[2]);
    EXPECT_TRUE(dispatch_until([&] { return trdevice_is_available(devices[2]); }));
    const std::string log = out.take();

    s32 pool = -1, index = -1;
    std::vector<std::pair<s32, s32>> seen;
    for (trdevice_t& d : devices) {
        ASSERT_TRUE(trdevice_download_thread(d, pool, index));
        seen.emplace_back(pool, index);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<s32, s32>>{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 0}, {1, 0}}));
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("initialising threadpool[0] for port: 3"), 1u);
    EXPECT_EQ(count("initialising threadpool[1] for port: 5"), 1u);
    EXPECT_EQ(count("starting download thread["), 5u);
    EXPECT_EQ(count("for port: 3"), 5u);  // one pool line, four worker lines
    EXPECT_EQ(num_pinned(), 1u);
    for (trdevice_t& d : devices) trdevice_term(d);
}

TEST_F(Manager, SeventeenPortsShareThePoolOfTheFirst) {
    std::vector<trdevice_t> devices;
    for (u32 port = 0; port < 17; ++port)
        devices.push_back(unopened_device(("port" + std::to_string(port)).c_str(), port));
    for (trdevice_t& d : devices) trmanager_queue_download(*mgr, d);
    EXPECT_TRUE(dispatch_until([&] {
        return std::all_of(devices.begin(), devices.end(),
                           [](const trdevice_t& d) { return trdevice_is_available(d); });
    }));
    s32 pool = -1, index = -1;
    ASSERT_TRUE(trdevice_download_thread(devices[16], pool, index));
    EXPECT_EQ(pool, 0);
    EXPECT_EQ(index, 1);  // after the first port's camera on worker 0
    EXPECT_EQ(mgr->num_threadpools, 16u);
    for (trdevice_t& d : devices) trdevice_term(d);
}

// A negative reply carries no pin id; the manager still knows which device
// the request lent and makes it available again, with a warning. The
// worker's reply is turned negative on its way in.
TEST_F(Manager, NegativeReplyReturnsTheLentDevice) {
    mgr->node.handler = [](msgnode_t& node, msg_t* msg, void* user) {
        msg_t nack = *msg;
        nack.flags |= MSGFLAG_Nack;
        nack.data_offset = 0;
        nack.num_bytes = sizeof(msg_t);
        trmanager_handle_reply(node, &nack, user);
    };
    trdevice_t d = unopened_device("a", 0);
    StdoutCapture out;
    ASSERT_TRUE(trmanager_queue_latch(*mgr, d, 4));
    EXPECT_FALSE(trdevice_is_available(d));
    EXPECT_EQ(array_size(mgr->lendings), 1u);
    EXPECT_TRUE(dispatch_until([&] { return trdevice_is_available(d); }));
    EXPECT_NE(out.take().find("LatchInternal refused for pin id 1"), std::string::npos);
    EXPECT_EQ(num_pinned(), 1u);
    EXPECT_TRUE(array_is_empty(mgr->lendings));
    trdevice_term(d);
}

// The worker answers negatively whatever it cannot act on.
TEST_F(Manager, WorkerRefusesRequestsItCannotServe) {
    trworker_t worker;
    msgnode_init(worker.node);
    thread_init(worker.thread);
    thread_start(worker.thread, zw_STR("zw transport"), trthread_main, &worker.node);
    ASSERT_TRUE(msgnode_wait_attached(worker.node, 5, TIMEUNIT_Seconds));

    struct replies_t {
        std::vector<bool> nack;
        std::vector<u64> pin;
    } replies;
    msgnode_t node;
    msgnode_init(node);
    msgnode_attach(
        node,
        [](msgnode_t&, msg_t* msg, void* user) {
            auto& r = *static_cast<replies_t*>(user);
            r.nack.push_back(msg_is_nack(msg));
            u64 pin = 0;
            msgdata_get_u64(msg_data(msg), nullptr, u16(CAMERAKEY_InternalPinID), pin);
            r.pin.push_back(pin);
        },
        &replies);

    trdevice_t d = unopened_device("a", 0);
    const u64 pin = trmanager_pin_device(*mgr, d);
    trdevice_set_available(d, false);
    msgbuilder_t b;
    msgbuilder_init(b);
    auto send = [&](u16 id, bool with_pin, u64 pin_id, bool with_latch) {
        msgbuilder_lock(b);
        msg_t* msg = nullptr;
        msgbuilder_begin(b, id, MSGDATATYPE_Object);
        if (with_pin) msgbuilder_add_u64(b, u16(CAMERAKEY_InternalPinID), pin_id);
        if (with_latch) msgbuilder_add_s32(b, u16(CAMERAKEY_CameraLatchIndex), 99);
        msgbuilder_end(b, &msg);
        EXPECT_TRUE(msgnode_send_request(node, msgnode_id(worker.node), 0, msg));
        msgbuilder_unlock(b);
    };
    send(u16(TRANSPORTMSG_DownloadInternal), true, 42, false);  // nothing pinned there
    send(u16(TRANSPORTMSG_LatchInternal), true, pin, false);    // no latch index
    send(u16(TRANSPORTMSG_DownloadInternal), false, 0, false);  // no pin id
    send(u16(TRANSPORTMSG_LatchInternal), true, pin, true);     // served
    EXPECT_TRUE(dispatch_until([&] { return replies.nack.size() == 4; }));
    EXPECT_EQ(replies.nack, (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(replies.pin.back(), pin);

    // After end of messages the worker detaches and ends.
    msgchannel_send_eom(msgnode_id(worker.node));
    thread_join(worker.thread, 0, TIMEUNIT_Infinite);
    EXPECT_FALSE(msg_endpoint_is_attached(msgnode_id(worker.node)));

    trdevice_t back;
    trdevice_init(back);
    trmanager_unpin_device(*mgr, pin, back);
    trdevice_set_available(back, true);
    trdevice_term(back);
    trdevice_term(d);
    msgbuilder_term(b);
    msgnode_detach(node);
    msgnode_term(node);
    msgnode_term(worker.node);
    thread_term(worker.thread);
}

TEST_F(Manager, LatchIndexesOutOfRangeAreRefused) {
    for (s32 index : {-1, 100}) {
        StdoutCapture out;
        EXPECT_FALSE(trmanager_engage_latch(*mgr, index));
        EXPECT_FALSE(trmanager_release_latch(*mgr, index));
        EXPECT_FALSE(trmanager_cancel_latch(*mgr, index));
        const std::string log = out.take();
        EXPECT_NE(log.find("invalid trigger latch: " + std::to_string(index)), std::string::npos);
    }
    EXPECT_FALSE(trmanager_wait_latch(*mgr, 100));  // at once
}

// Waiters on worker threads: each records when its wait returned and how.
struct waiters_t {
    std::vector<std::thread> threads;
    std::vector<int> result;  // -1 still waiting, 0 cancelled, 1 released
    std::vector<std::chrono::steady_clock::time_point> at;
    std::atomic<int> started{0};

    void start(trmanager_t& mgr, const std::vector<s32>& indexes) {
        result.assign(indexes.size(), -1);
        at.resize(indexes.size());
        for (size_t i = 0; i < indexes.size(); ++i)
            threads.emplace_back([this, &mgr, i, index = indexes[i]] {
                started += 1;
                const bool released = trmanager_wait_latch(mgr, index);
                at[i] = std::chrono::steady_clock::now();
                result[i] = released ? 1 : 0;
            });
        while (started.load() < int(indexes.size())) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // into their waits
    }
    void join() {
        for (std::thread& t : threads) t.join();
        threads.clear();
    }
};

TEST_F(Manager, LatchesReleaseCancelAndAnswerLateWaitersAtOnce) {
    // Released before anyone waits: a later waiter goes at once.
    ASSERT_TRUE(trmanager_engage_latch(*mgr, 3));
    ASSERT_TRUE(trmanager_release_latch(*mgr, 3));
    EXPECT_TRUE(trmanager_wait_latch(*mgr, 3));
    // Cancelled before: gives up at once, until engaged again.
    ASSERT_TRUE(trmanager_engage_latch(*mgr, 4));
    ASSERT_TRUE(trmanager_cancel_latch(*mgr, 4));
    EXPECT_FALSE(trmanager_wait_latch(*mgr, 4));

    // Cancel-all wakes every waiter with false.
    for (s32 i : {1, 2, 4}) trmanager_engage_latch(*mgr, i);
    waiters_t w;
    w.start(*mgr, {1, 1, 2, 4});
    EXPECT_EQ(w.result, (std::vector<int>{-1, -1, -1, -1}));
    trmanager_cancel_all_latches(*mgr);
    w.join();
    EXPECT_EQ(w.result, (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(Manager, ReleaseAllWaitsIndexStepsTimesTheInterval) {
    trmanager_engage_latch(*mgr, 2);
    trmanager_engage_latch(*mgr, 5);
    waiters_t w;
    w.start(*mgr, {2, 5});
    const auto call = std::chrono::steady_clock::now();
    trmanager_release_all_latches(*mgr, 50);
    w.join();
    using ms = std::chrono::milliseconds;
    EXPECT_EQ(w.result, (std::vector<int>{1, 1}));
    EXPECT_GE(std::chrono::duration_cast<ms>(w.at[0] - call).count(), 100);
    // The second goes 150 ms after the first was released (waking up adds to
    // the first instant, so the robust bound is from the call).
    EXPECT_GE(std::chrono::duration_cast<ms>(w.at[1] - call).count(), 250);
    EXPECT_FALSE(mgr->latches[2].is_active);

    // Nothing engaged: nothing is released and nothing waited for.
    const auto before = std::chrono::steady_clock::now();
    trmanager_release_all_latches(*mgr, 1000);
    EXPECT_LT(std::chrono::duration_cast<ms>(std::chrono::steady_clock::now() - before).count(), 500);
}
