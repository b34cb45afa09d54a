/*
 * Checks how long the core lives: context_init and context_term move a process-wide reference
 * count, and thread records and slots are freed along with threads or with the core. A thread
 * begun with thread_start holds a reference of its own while it runs, whereas a plain std::thread
 * gets a record once it logs or uses a scratch string. The tests use no fixture because they count
 * references themselves. Each one must therefore pair its context_init and context_term calls, or
 * a later test starts from a wrong count.
 */
#include <gtest/gtest.h>

#include <thread>

#include "test_support.h"
#include "zw/core/context.h"
#include "zw/core/log.h"

using namespace zw;

TEST(Context, NestedInitOnOneThreadOnlyCounts) {
    context_init();
    context_init();
    EXPECT_EQ(get_context().ref_count.load(), 2u);
    context_term();
    // One reference is left, so the thread must still have its record. The count stays readable
    // through context_instance even after it has dropped to 0.
    EXPECT_EQ(context_instance().ref_count.load(), 1u);
    EXPECT_NE(get_tls(), nullptr);
    context_term();
    EXPECT_EQ(context_instance().ref_count.load(), 0u);
}

#include <atomic>
#include <chrono>
#include <string>

#include "zw/core/thread.h"

namespace {

void sleep_1ms() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// A worker that nests its own references and reports what it saw.
struct nest_t {
    std::atomic<u32> refs_inside{0};
    std::atomic<u32> refs_after_inner_term{0};
    std::atomic<bool> same_record{false};
};

// Runs on a thread that already holds a reference from its start, so the pair in here nests. The
// record is compared before and after it to show that the inner context_term does not free or
// replace it.
void nest_entry(void* arg) {
    auto* n = static_cast<nest_t*>(arg);
    tls_t* before = get_tls();
    context_init();
    n->refs_inside = context_instance().ref_count.load();
    context_term();
    n->refs_after_inner_term = context_instance().ref_count.load();
    n->same_record = get_tls() == before;
}

}  // namespace

TEST(Context, NestedInitOnAnotherThreadOnlyCounts) {
    context_init();
    nest_t n;
    thread_t t;
    thread_init(t);
    thread_start(t, zw_STR("nest"), nest_entry, &n);
    thread_join(t, 0, TIMEUNIT_Infinite);
    EXPECT_EQ(n.refs_inside.load(), 3u);  // this thread, the worker's entry, its nested call
    EXPECT_EQ(n.refs_after_inner_term.load(), 2u);
    EXPECT_TRUE(n.same_record.load());
    // The worker's reference is gone after the join, which leaves the one taken at the top of the
    // test.
    EXPECT_EQ(context_instance().ref_count.load(), 1u);
    context_term();
    EXPECT_EQ(context_instance().ref_count.load(), 0u);
}

namespace {

// Handshake with the worker: it raises entered once it runs inside the core, and the test raises
// release to let it end.
struct linger_t {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
};

void linger_entry(void* arg) {
    auto* l = static_cast<linger_t*>(arg);
    l->entered = true;
    while (!l->release.load()) sleep_1ms();
}

}  // namespace

TEST(Context, CoreEndsWithTheLastReferenceOfTheLastThread) {
    context_init();
    linger_t l;
    thread_t t;
    thread_init(t);
    thread_start(t, zw_STR("linger"), linger_entry, &l);
    // Inside the core (a thread enters it on its own, however late a loaded
    // machine starts it), then let go; it frees its own record.
    while (!l.entered.load()) sleep_1ms();
    // This join has to time out, because the worker cannot end before release is set. The thread
    // then runs on without anyone waiting for it.
    thread_join(t, 20, TIMEUNIT_Milliseconds);
    context_term();
    EXPECT_EQ(context_instance().ref_count.load(), 1u);  // the worker keeps the core up

    // The capture must start before the release, since from then on the worker may print the
    // shutdown report at any moment.
    zwtest::StdoutCapture out;
    l.release = true;
    while (context_instance().ref_count.load() > 0) sleep_1ms();
    const std::string text = out.take();
    EXPECT_NE(text.find("memory usage:"), std::string::npos);  // the worker shut the core down
    EXPECT_NE(text.find(", 0 leaks"), std::string::npos);
    EXPECT_EQ(text.find("memory leak:"), std::string::npos);
}

namespace {

struct order_t {
    // Starts at ~0u, a value that none of the expected numbers 1 to 4 can match if the worker
    // failed to run.
    std::atomic<u32> num{~0u};
};

void number_entry(void* arg) { static_cast<order_t*>(arg)->num = get_tls()->thread_num; }

}  // namespace

TEST(Context, ThreadsAreNumberedInEnteringOrder) {
    context_init();
    EXPECT_EQ(get_tls()->thread_num, 0u);
    order_t seen[4];
    for (order_t& o : seen) {
        thread_t t;
        thread_init(t);
        thread_start(t, zw_STR("numbered"), number_entry, &o);
        // Joining inside the loop lets one thread enter at a time, so the numbers follow the loop:
        // 1 to 4, with 0 held by the test's own thread.
        thread_join(t, 0, TIMEUNIT_Infinite);
    }
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(seen[i].num.load(), i + 1);  // numbers are not reused
    context_term();

    context_init();  // a new start counts from 0 again
    EXPECT_EQ(get_tls()->thread_num, 0u);
    context_term();
}

TEST(Context, ForeignThreadThatLogsGetsARecordUntilItEnds) {
    context_init();
    thread_t worker;  // an entered thread takes number 1
    order_t w;
    thread_init(worker);
    thread_start(worker, zw_STR("numbered"), number_entry, &w);
    thread_join(worker, 0, TIMEUNIT_Infinite);

    // Plain variables are enough: the foreign thread writes them and this one reads them only
    // after join, which orders the accesses.
    u32 num = ~0u, num_again = ~0u;
    tls_t* first = nullptr;
    tls_t* second = nullptr;
    zwtest::StdoutCapture out;
    std::thread foreign([&] {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Test, "from a foreign thread");
        first = get_tls();
        num = first->thread_num;
        log_print(LOGLEVEL_Info, LOGCATEGORY_Test, "again");
        second = get_tls();
        num_again = second->thread_num;
    });
    foreign.join();
    const std::string text = out.take();
    // Number 0 belongs to this thread and 1 went to the worker. The worker has ended, but its
    // number is not given out again, so the foreign thread gets 2.
    EXPECT_EQ(num, 2u);
    EXPECT_EQ(num_again, 2u);
    // Only the addresses are compared. The record is freed when its thread ends, so neither
    // pointer may be followed here.
    EXPECT_EQ(first, second);
    EXPECT_NE(text.find(":  2] from a foreign thread"), std::string::npos) << text;
    EXPECT_EQ(array_size(context_instance().foreign_tls), 0u);  // freed when the thread ended
    context_term();
    EXPECT_EQ(context_instance().ref_count.load(), 0u);
}

// Foreign threads that come and go (a library's worker threads) leave no
// records behind.
TEST(Context, ForeignThreadRecordsStayFlatOver10000Threads) {
    context_init();
    u64 bytes_after_first = 0;
    for (int round = 0; round < 10000; ++round) {
        std::thread foreign([] {
            string_t* scratch = tls_push_string();  // makes the thread's record
            if (scratch) string_set_cstr(*scratch, "scratch");
            tls_pop_string();
        });
        foreign.join();
        // The baseline is taken after the first thread, so memory that is allocated once on first
        // use does not count as growth.
        if (round == 0) bytes_after_first = context_instance().memory.num_bytes;
        // ASSERT ends the test at the first record left behind, instead of repeating the failure
        // in thousands of rounds.
        ASSERT_EQ(array_size(context_instance().foreign_tls), 0u);
    }
    EXPECT_EQ(context_instance().memory.num_bytes, bytes_after_first);
    context_term();
}

// A foreign thread that keeps logging while the core ends never uses its
// record after the end freed it (the sanitizers see every freed block).
TEST(Context, ForeignThreadLoggingThroughTheLastTerm) {
    // The term can fall at any point of a log call, so several rounds give different timings a
    // chance to occur.
    for (int round = 0; round < 20; ++round) {
        context_init();
        std::atomic<bool> stop{false};
        std::atomic<int> lines{0};
        zwtest::StdoutCapture out;
        std::thread foreign([&] {
            while (!stop) {
                log_print(LOGLEVEL_Info, LOGCATEGORY_Test, "foreign line %d", lines.load());
                lines.fetch_add(1);
            }
        });
        while (lines.load() < 3) std::this_thread::yield();
        // At least three lines have been logged by now, so the foreign thread is in full swing
        // when the last reference goes. Setting stop only afterwards keeps it logging through the
        // shutdown.
        context_term();
        stop = true;
        foreign.join();
        EXPECT_EQ(context_instance().ref_count.load(), 0u);
    }
}

namespace {

// Global because the slot callbacks are plain functions that receive no test state, and atomic
// because several threads may run them.
std::atomic<int> g_slot_allocs{0};
std::atomic<int> g_slot_frees{0};
std::atomic<int> g_tls_frees{0};

void* counted_alloc() {
    g_slot_allocs.fetch_add(1);
    return memory_alloc(16, 8, memorytag("tst"), 0);
}
void counted_free(void* obj) {
    g_slot_frees.fetch_add(1);
    memory_release(obj);
}
// Separate from the counted pair, so that frees of per-thread objects are not mixed up with the
// free of the process slot.
void* tls_alloc() { return memory_alloc(16, 8, memorytag("tst"), 0); }
void tls_free(void* obj) {
    g_tls_frees.fetch_add(1);
    memory_release(obj);
}

struct slotuser_t {
    std::atomic<void*> obj{nullptr};
};

// Keeps the process slot's address for comparison. The result of the TLS call is dropped, as the
// test only counts how often such an object is freed.
void slot_entry(void* arg) {
    static_cast<slotuser_t*>(arg)->obj = context_get_slot(CONTEXTSLOT_Slot2, counted_alloc, counted_free);
    context_get_tlsslot(TLSSLOT_Slot0, tls_alloc, tls_free);
}

}  // namespace

TEST(Context, ProcessSlotIsMadeOnceAndFreedOnceAtShutdown) {
    // The counters outlive a test run, so a repeated run would otherwise start with the old
    // numbers.
    g_slot_allocs = 0;
    g_slot_frees = 0;
    g_tls_frees = 0;
    context_init();
    slotuser_t users[3];
    thread_t threads[3];
    for (u32 i = 0; i < 3; ++i) {
        thread_init(threads[i]);
        thread_start(threads[i], zw_STR("slots"), slot_entry, &users[i]);
    }
    // Runs alongside the workers, so any of the four threads may be the first to ask. Whoever it
    // is, counted_alloc must run once and all must get the same address.
    void* mine = context_get_slot(CONTEXTSLOT_Slot2, counted_alloc, counted_free);
    for (auto& t : threads) thread_join(t, 0, TIMEUNIT_Infinite);
    for (auto& u : users) EXPECT_EQ(u.obj.load(), mine);
    EXPECT_EQ(g_slot_allocs.load(), 1);
    EXPECT_EQ(g_slot_frees.load(), 0);
    EXPECT_EQ(g_tls_frees.load(), 3);  // each worker's TLS slot went with it

    zwtest::StdoutCapture out;
    // A different alloc function only triggers the assertion: the existing object still comes
    // back, and the allocation count is still 1 at the end.
    EXPECT_EQ(context_get_slot(CONTEXTSLOT_Slot2, nullptr, counted_free), mine);
    EXPECT_NE(out.take().find("ASSERT: userctx.alloc == alloc\n"), std::string::npos);
    context_term();
    EXPECT_EQ(g_slot_frees.load(), 1);
    EXPECT_EQ(g_slot_allocs.load(), 1);
}
