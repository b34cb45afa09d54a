/*
 * Runs worker threads and signals and checks them by what they leave behind in the core: its
 * reference count, its number of memory blocks, freed TLS slots and messages on stdout. A handle
 * is initialised, started and then joined or termed; either way it ends up empty, even if the
 * thread goes on running. Tests that need a thread to stay busy park it on a blocker's signal, and
 * must call finish() before the blocker goes out of scope, because the worker still uses it. The
 * last test is separate and covers the tolerant comparison of floats and doubles.
 */
#include "zw/core/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "test_support.h"
#include "zw/core/context.h"
#include "zw/core/datetime.h"

using namespace zw;

namespace {

class Thread : public zwtest::CoreTest {};

using clock_type = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot disturb the limits checked with it.
double ms_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

struct probe_t {
    // Starts at a value no test expects, so a worker that never ran is not mistaken for thread 1.
    std::atomic<u32> thread_num{~0u};
    std::atomic<bool> entered{false};
    std::atomic<int> slot_frees{0};
};

// slot_free receives only the slot's own pointer, so it finds the counter through this global. It
// must be set before the worker starts, and the probe must live until the worker has left the
// core.
probe_t* g_probe = nullptr;

void* slot_alloc() { return new int(1); }
void slot_free(void* p) {
    delete static_cast<int*>(p);
    g_probe->slot_frees.fetch_add(1);
}

void record_entry(void* arg) {
    auto* p = static_cast<probe_t*>(arg);
    // Two references are the least to expect: one from the test's thread and one from this worker.
    p->entered = context_instance().ref_count.load() >= 2;
    p->thread_num = get_tls()->thread_num;
    // The slot is only created here. Its free function runs when the thread leaves the core, which
    // is what slot_frees counts.
    context_get_tlsslot(TLSSLOT_Slot1, slot_alloc, slot_free);
}

void sleep_ms(void* arg) { std::this_thread::sleep_for(std::chrono::milliseconds(*static_cast<int*>(arg))); }

// Sleeps a little, then says it has finished: a join that returns before
// that did not wait for the thread.
void sleep_then_finish(void* arg) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    static_cast<std::atomic<bool>*>(arg)->store(true);
}

// A worker that waits on a signal, set by the test after the handle let go.
struct blocker_t {
    signal_t* release = nullptr;
    std::atomic<bool> entered{false};
    blocker_t() { signal_create(release); }
    // The worker must be past its wait by now, since the signal it waits on goes away here.
    // finish() makes sure of that.
    ~blocker_t() { signal_destroy(release); }
    // Until the worker runs inside the core.
    void wait_entered() {
        while (!entered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Releases the worker and waits until it has left the core.
    void finish() {
        // The wait after this ends when the count is back to 1, the test's own reference. It has
        // no time limit, so any other thread that stays in the core would hang the test.
        signal_set(release, 1);
        while (context_instance().ref_count.load() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

void wait_signal(void* arg) {
    auto* b = static_cast<blocker_t*>(arg);
    // Set from inside the thread function, so once wait_entered() returns, the worker is known to
    // be running in the core.
    b->entered = true;
    signal_wait(b->release, 0, TIMEUNIT_Infinite);
}

}  // namespace

TEST_F(Thread, RunsInsideTheCoreAndLeavesIt) {
    probe_t p;
    g_probe = &p;
    thread_t t;
    thread_init(t);
    EXPECT_FALSE(thread_is_running(t));
    thread_start(t, zw_STR("zw worker"), record_entry, &p);
    thread_join(t, 0, TIMEUNIT_Infinite);
    EXPECT_EQ(t.impl, nullptr);
    EXPECT_TRUE(p.entered.load());
    EXPECT_EQ(p.thread_num.load(), 1u);  // this thread started the core as 0
    EXPECT_EQ(p.slot_frees.load(), 1);   // its TLS slot was freed when it left
    EXPECT_EQ(context_instance().ref_count.load(), 1u);
    thread_term(t);  // an empty handle
}

TEST_F(Thread, FinishedThreadJoinsAtOnce) {
    int ms = 0;
    thread_t t;
    thread_init(t);
    thread_start(t, zw_STR("quick"), sleep_ms, &ms);
    while (thread_is_running(t)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_NE(t.impl, nullptr);  // finished, record still held
    // The clock starts only after the thread has finished, so what is measured is the join alone.
    const auto t0 = clock_type::now();
    thread_join(t, 0, TIMEUNIT_Infinite);
    EXPECT_LT(ms_since(t0), 50.0);
    EXPECT_EQ(t.impl, nullptr);
}

TEST_F(Thread, JoinWaitsForTheThreadWithZeroOrInfinite) {
    struct row_t {
        s64 count;
        u32 unit;
    };
    // A count of 0 means no limit in any unit, and the units Infinite and Zero ignore the count.
    // The worker sleeps for 60 ms, so a join that took the 5 as a short time-out would return
    // while finished is still false.
    for (const row_t row : {row_t{0, TIMEUNIT_Infinite}, row_t{5, TIMEUNIT_Infinite}, row_t{0, TIMEUNIT_Zero},
                            row_t{5, TIMEUNIT_Zero}, row_t{0, TIMEUNIT_Milliseconds}}) {
        std::atomic<bool> finished{false};
        thread_t t;
        thread_init(t);
        thread_start(t, zw_STR("sleeper"), sleep_then_finish, &finished);
        thread_join(t, row.count, row.unit);
        EXPECT_TRUE(finished.load()) << row.count << " " << row.unit;
        EXPECT_EQ(t.impl, nullptr);
    }
}

TEST_F(Thread, TimedJoinDetachesARunningThreadWhichFreesItsRecord) {
    blocker_t b;
    // Read after the blocker has created its signal, which outlives both readings and so cannot
    // change the difference.
    const u64 blocks_before = get_context().counters.num_blocks.load();

    thread_t t;
    thread_init(t);
    thread_start(t, zw_STR("stuck"), wait_signal, &b);
    // Without this the thread might not have entered the core yet, and the reference count of 2
    // checked below would depend on timing.
    b.wait_entered();
    const auto t0 = clock_type::now();
    thread_join(t, 100, TIMEUNIT_Milliseconds);
    const double waited = ms_since(t0);
    // The thread stays blocked until finish() below: the join returned by
    // its time-out, however late a loaded machine let it look again.
    EXPECT_GE(waited, 95.0);
    EXPECT_EQ(t.impl, nullptr);
    EXPECT_EQ(context_instance().ref_count.load(), 2u);  // the detached thread is still inside

    // finish() returns as soon as the count drops, so the block count after it matches only if the
    // thread frees its record before it gives up its core reference.
    b.finish();
    // The record went with the thread.
    EXPECT_EQ(get_context().counters.num_blocks.load(), blocks_before);
}

TEST_F(Thread, TermOfARunningThreadIsReportedAndLetsItFinish) {
    blocker_t b;
    thread_t t;
    thread_init(t);
    thread_start(t, zw_STR("busy"), wait_signal, &b);
    b.wait_entered();
    {
        zwtest::StdoutCapture out;
        thread_term(t);
        // The failed check is reported and the call carries on: the handle is emptied and the
        // thread left to end by itself.
        EXPECT_NE(out.take().find("ASSERT: thread_is_running(obj) == false\n"), std::string::npos);
    }
    EXPECT_EQ(t.impl, nullptr);
    b.finish();
}

TEST_F(Thread, StartOnAnOccupiedHandleIsReportedAndTheOldThreadLetGo) {
    blocker_t b;
    thread_t t;
    thread_init(t);
    thread_start(t, zw_STR("first"), wait_signal, &b);
    b.wait_entered();
    int ms = 0;
    {
        zwtest::StdoutCapture out;
        // Both reports are expected from one call: the old thread is running, and the handle still
        // has its record. The call then lets the old thread go and starts the new one in the same
        // handle.
        thread_start(t, zw_STR("second"), sleep_ms, &ms);
        const std::string text = out.take();
        EXPECT_NE(text.find("ASSERT: thread_is_running(obj) == false\n"), std::string::npos);
        EXPECT_NE(text.find("ASSERT: obj.impl == nullptr\n"), std::string::npos);
    }
    // Joins the second thread, which also keeps ms alive while it is in use. The first has no
    // handle any more and is ended through its signal.
    thread_join(t, 0, TIMEUNIT_Infinite);
    b.finish();
}

namespace {

struct waiter_t {
    signal_t* sig;
    std::atomic<int> woke_true{0};
    std::atomic<int> woke_false{0};
};

void wait_forever(void* arg) {
    auto* w = static_cast<waiter_t*>(arg);
    if (signal_wait(w->sig, 0, TIMEUNIT_Milliseconds))  // 0 in any unit: no limit
        w->woke_true.fetch_add(1);
    else
        w->woke_false.fetch_add(1);
}

}  // namespace

TEST_F(Thread, SignalWakesAllWaitersWithItsValue) {
    for (const u8 value : {u8(1), u8(0)}) {
        waiter_t w;
        signal_create(w.sig);
        thread_t threads[3];
        for (auto& t : threads) {
            thread_init(t);
            thread_start(t, zw_STR("waiter"), wait_forever, &w);
        }
        // Gives the waiters time to reach their wait, so a wait that returned early would show in
        // the counts. A waiter that comes later still passes, because a signal stays set.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(w.woke_true.load() + w.woke_false.load(), 0);
        signal_set(w.sig, value);
        for (auto& t : threads) thread_join(t, 0, TIMEUNIT_Infinite);
        // Each wait returns the value that was set: 1 gives three true results, 0 wakes all three
        // as well but gives false.
        EXPECT_EQ(w.woke_true.load(), value ? 3 : 0);
        EXPECT_EQ(w.woke_false.load(), value ? 0 : 3);
        signal_destroy(w.sig);
        EXPECT_EQ(w.sig, nullptr);
    }
}

TEST_F(Thread, SignalWaitTimesOutStaysSetAndResets) {
    signal_t* sig = nullptr;
    signal_create(sig);
    auto t0 = clock_type::now();
    EXPECT_FALSE(signal_wait(sig, 50, TIMEUNIT_Milliseconds));
    EXPECT_GE(ms_since(t0), 49.0);  // nothing sets it: it returned by its time-out

    t0 = clock_type::now();
    EXPECT_FALSE(signal_wait(sig, -5, TIMEUNIT_Seconds));  // a negative time-out does not wait
    EXPECT_LT(ms_since(t0), 50.0);

    signal_set(sig, 1);
    EXPECT_TRUE(signal_wait(sig, 10, TIMEUNIT_Milliseconds));
    EXPECT_TRUE(signal_wait(sig, 0, TIMEUNIT_Infinite));  // waiting does not clear it
    signal_reset(sig);
    EXPECT_FALSE(signal_wait(sig, 1, TIMEUNIT_Milliseconds));
    // Setting 0 also ends a wait, so the unlimited wait below returns at once, with false as the
    // signal's value and not as a time-out.
    signal_set(sig, 0);
    EXPECT_FALSE(signal_wait(sig, 0, TIMEUNIT_Infinite));
    signal_destroy(sig);
    signal_destroy(sig);  // null: nothing
    // Without a signal nothing could ever end the wait, so it must return false even with no time
    // limit.
    EXPECT_FALSE(signal_wait(nullptr, 0, TIMEUNIT_Infinite));
}

TEST(FloatEq, ToleranceScalesWithTheSmallerValue) {
    struct row_t {
        f32 a, b;
        bool eq;
    };
    // Ten float epsilons are about 1.19e-6. Near zero that is the whole tolerance, so 1e-6 passes
    // and 1e-5 fails; scaled by 1e6 it is about 1.19, so a difference of 1 passes and 2 fails.
    const row_t rows[] = {
        {1000.0f, 1000.0001f, true},
        {1.0f, 1.00001f, false},
        {-5.0f, -5.000001f, true},  // absolute tolerance of 10 epsilon
        {-5.0f, -5.00001f, false},
        {0.0f, 1e-6f, true},
        {0.0f, 1e-5f, false},
        {1e6f, 1e6f + 1.0f, true},
        {1e6f, 1e6f + 2.0f, false},
        // negative values scale like their magnitudes; opposite signs never meet
        {-1e6f, -1e6f - 1.0f, true},
        {-1e6f, -1e6f - 2.0f, false},
        {-1e6f, 1e6f, false},
    };
    for (const row_t& r : rows) {
        EXPECT_EQ(float_eq(r.a, r.b), r.eq) << r.a << " " << r.b;
        // Swapping the arguments must not change the answer, since the scale comes from the
        // smaller magnitude and not from the first argument.
        EXPECT_EQ(float_eq(r.b, r.a), r.eq) << r.b << " " << r.a;
        EXPECT_EQ(float_ne(r.a, r.b), !r.eq);
    }
    // Ten double epsilons are about 2.2e-15, which lies between the two differences tried at 1.0.
    // At 1e9 the tolerance grows to about 2.2e-6, so 1e-7 passes there.
    EXPECT_TRUE(double_eq(1.0, 1.0 + 1e-15));
    EXPECT_FALSE(double_eq(1.0, 1.0 + 1e-14));
    EXPECT_TRUE(double_eq(1e9, 1e9 + 1e-7));
    EXPECT_TRUE(double_eq(-1e9, -1e9 - 1e-7));
    EXPECT_TRUE(double_ne(-3.0, -3.0 + 1e-14));
}
