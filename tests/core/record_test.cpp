/*
 * Exercises records: named, shared objects whose slots each hold a value pointer, its destructor
 * and a version stamp. A handle opens a record by name and slot, then reads or stores between
 * record_lock and record_unlock, and compares its own stamp with the slot's to notice changes.
 * Most tests pass a freelog_t as the destructor's user pointer, so they can check when values are
 * destroyed, which happens once the last handle on the record closes. The last two tests run the
 * same calls from several threads.
 */
#include "zw/core/record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "test_support.h"
#include "value_fixture.h"
#include "zw/core/memory.h"
#include "zw/core/string.h"
#include "zw/core/thread.h"

using namespace zw;
using zwtest::new_value;
using zwtest::value_free_other;
using zwtest::value_t;

namespace {

struct freelog_t {
    // Atomic because the churn test destroys values on several threads.
    std::atomic<int> calls{0};
    // Good only for comparing addresses: the memory behind it is released by the time a test reads
    // it.
    std::atomic<void*> last_data{nullptr};
};

// The destructor given to record_unlock. The log comes in as the user pointer, so it must outlive
// every record that still holds a value stored with it.
void value_free(void* data, void* userctx) {
    auto* log = static_cast<freelog_t*>(userctx);
    log->calls.fetch_add(1);
    log->last_data = data;
    memory_release(data);
}

// Stores a value through the handle.
void store(record_t& h, void* data, freelog_t* log, bool force = false) {
    void* old = nullptr;
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(record_lock(h, &old));
    // The old pointer is dropped here, so a caller that replaces a value with a different one has
    // to release the old one itself.
    record_unlock(h, data, value_free, log, force);
}

// Reads the stamp without locking, so the handle must be open and no other thread may be storing.
version_t slot_stamp(const record_t& h, u32 slot) { return h.impl->slots[slot].version; }

class Record : public zwtest::CoreTest {};

}  // namespace

TEST_F(Record, NewHandleSeesChangeAndWriterDoesNotSeeItsOwn) {
    freelog_t log;
    record_t a, b;
    record_init(a);
    record_init(b);
    ASSERT_TRUE(record_open(a, RECORDSLOT_Slot0, zw_STR("cam-1")));
    ASSERT_TRUE(record_open(b, RECORDSLOT_Slot0, zw_STR("cam-1")));
    EXPECT_EQ(a.impl, b.impl);
    EXPECT_STREQ(string_cstr(record_name(b)), "cam-1");
    // A new handle reports a change even before anything is stored, so a polling reader does its
    // first read without a special case.
    EXPECT_TRUE(record_has_changed(a));
    EXPECT_TRUE(record_has_changed(b));

    store(a, new_value(7), &log);
    // Unlocking after a store also brings the writer's own stamp up to date.
    EXPECT_FALSE(record_has_changed(a));
    EXPECT_TRUE(record_has_changed(b));
    EXPECT_TRUE(record_has_changed(b));  // polling does not consume the change

    void* data = nullptr;
    ASSERT_TRUE(record_lock(b, &data));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(static_cast<value_t*>(data)->n, 7);
    // Same pointer, destructor and user pointer, no force: nothing is stored, but b takes the
    // slot's stamp and its change is cleared.
    record_unlock(b, data, value_free, &log, false);
    EXPECT_FALSE(record_has_changed(b));

    record_term(a);
    EXPECT_EQ(log.calls.load(), 0);
    record_term(b);
    EXPECT_EQ(log.calls.load(), 1);
}

TEST_F(Record, UnlockStoresOnlyWhatDiffersOrIsForced) {
    freelog_t log;
    record_t h;
    record_init(h);
    ASSERT_TRUE(record_open(h, RECORDSLOT_Config, zw_STR("opt")));
    value_t* v = new_value(1);
    store(h, v, &log);
    const version_t before = slot_stamp(h, RECORDSLOT_Config);

    store(h, v, &log, false);  // same pointer, destructor and user pointer
    EXPECT_TRUE(version_eq(slot_stamp(h, RECORDSLOT_Config), before));

    v->n = 2;  // changed in place, published with force
    store(h, v, &log, true);
    const version_t after = slot_stamp(h, RECORDSLOT_Config);
    // The id stays with the slot while the revision counts stores, so one forced store moves it by
    // exactly 1.
    EXPECT_EQ(after.id, before.id);
    EXPECT_EQ(after.revision, before.revision + 1);
    EXPECT_TRUE(version_eq(h.version, after));
    EXPECT_EQ(log.calls.load(), 0);  // storing never destroys the old value

    record_term(h);
    EXPECT_EQ(log.calls.load(), 1);
    EXPECT_EQ(log.last_data.load(), v);
}

TEST_F(Record, SlotsAreIndependent) {
    freelog_t log;
    record_t cfg, other;
    record_init(cfg);
    record_init(other);
    ASSERT_TRUE(record_open(cfg, RECORDSLOT_Config, zw_STR("r")));
    ASSERT_TRUE(record_open(other, RECORDSLOT_Slot3, zw_STR("r")));
    version_t stamps[RECORD_NUM_SLOTS];
    for (u32 i = 0; i < RECORD_NUM_SLOTS; ++i) stamps[i] = slot_stamp(cfg, i);
    // Each slot's id is compared with that of slot 0, the Config slot written below.
    for (u32 i = 1; i < RECORD_NUM_SLOTS; ++i) EXPECT_NE(stamps[i].id, stamps[0].id);

    store(cfg, new_value(1), &log);
    EXPECT_EQ(slot_stamp(cfg, 0).revision, stamps[0].revision + 1);
    for (u32 i = 1; i < RECORD_NUM_SLOTS; ++i) EXPECT_TRUE(version_eq(slot_stamp(cfg, i), stamps[i])) << i;

    // The Slot3 handle read nothing yet and saw no change of its own slot.
    void* data = nullptr;
    record_lock(other, &data);
    EXPECT_EQ(data, nullptr);
    record_unlock(other, nullptr, nullptr, nullptr, false);
    EXPECT_FALSE(record_has_changed(other));
    record_term(other);
    record_term(cfg);
}

// Opening an already open handle gives up its old record even when the new open fails, so the
// registry is back at its earlier size before record_term runs.
TEST_F(Record, EmptyNameFailsAndClosesTheHandle) {
    record_t h;
    record_init(h);
    const u64 before = record_registry_size();  // the core's own options
    ASSERT_TRUE(record_open(h, RECORDSLOT_Config, zw_STR("first")));
    EXPECT_FALSE(record_open(h, RECORDSLOT_Config, zw_STR("")));
    EXPECT_FALSE(record_is_valid(h));
    EXPECT_EQ(record_registry_size(), before);  // its only handle let the record go
    record_term(h);
}

TEST_F(Record, LastCloseDestroysValuesAndReopenStartsFresh) {
    freelog_t log0, log4;
    record_t a, b;
    record_init(a);
    record_init(b);
    const u64 before = record_registry_size();  // the core's own options
    ASSERT_TRUE(record_open(a, RECORDSLOT_Config, zw_STR("cam-2")));
    ASSERT_TRUE(record_open(b, RECORDSLOT_Slot0, zw_STR("cam-2")));
    value_t* v0 = new_value(10);
    value_t* v4 = new_value(40);
    store(a, v0, &log0);
    store(b, v4, &log4);
    const u64 old_id = slot_stamp(a, 0).id;
    // Two handles on different slots of one name share a single record, hence one more entry and
    // not two.
    EXPECT_EQ(record_registry_size(), before + 1);

    record_term(a);
    // The value in slot 0 outlives a, the only handle opened on that slot, because b keeps the
    // whole record alive.
    EXPECT_EQ(log0.calls.load() + log4.calls.load(), 0);
    record_term(b);
    EXPECT_EQ(log0.calls.load(), 1);
    EXPECT_EQ(log0.last_data.load(), v0);
    EXPECT_EQ(log4.calls.load(), 1);
    EXPECT_EQ(log4.last_data.load(), v4);
    EXPECT_EQ(record_registry_size(), before);

    ASSERT_TRUE(record_open(a, RECORDSLOT_Config, zw_STR("cam-2")));
    // A larger id means a stamp remembered from the destroyed record cannot match the new one,
    // even if the revisions agree.
    EXPECT_GT(slot_stamp(a, 0).id, old_id);
    // Starts non-null so that the null seen afterwards must have been written by record_lock.
    void* data = reinterpret_cast<void*>(1);
    record_lock(a, &data);
    EXPECT_EQ(data, nullptr);
    record_unlock(a, data, value_free, &log0, false);
    record_term(a);
    EXPECT_EQ(log0.calls.load(), 1);
}

TEST_F(Record, StoringNullEmptiesTheSlotWithoutDestroying) {
    freelog_t log;
    record_t h, reader;
    record_init(h);
    record_init(reader);
    ASSERT_TRUE(record_open(h, RECORDSLOT_Slot1, zw_STR("n")));
    ASSERT_TRUE(record_open(reader, RECORDSLOT_Slot1, zw_STR("n")));
    value_t* v = new_value(3);
    store(h, v, &log);
    const u32 rev = slot_stamp(h, RECORDSLOT_Slot1).revision;
    store(h, nullptr, &log);
    EXPECT_EQ(slot_stamp(h, RECORDSLOT_Slot1).revision, rev + 1);
    // The destructor is cleared along with the value, although store passed value_free.
    EXPECT_EQ(h.impl->slots[RECORDSLOT_Slot1].atfree_function, nullptr);
    EXPECT_EQ(log.calls.load(), 0);
    // The slot no longer owns the value after the null store, so the test has to free it.
    memory_release(v);

    // Readers of the empty slot do not wake each other: only the first read
    // takes the stamp, nothing is stored.
    void* data = nullptr;
    record_lock(reader, &data);
    record_unlock(reader, data, value_free, &log, false);
    EXPECT_EQ(slot_stamp(h, RECORDSLOT_Slot1).revision, rev + 1);
    EXPECT_FALSE(record_has_changed(reader));
    EXPECT_FALSE(record_has_changed(h));

    record_term(reader);
    record_term(h);
    EXPECT_EQ(log.calls.load(), 0);
}

TEST_F(Record, MisuseIsReportedAndHarmless) {
    freelog_t log;
    record_t h;
    record_init(h);
    // Failed checks print a line and let the call return, so the test captures the output and
    // searches it for each report.
    zwtest::StdoutCapture out;
    EXPECT_FALSE(record_has_changed(h));
    void* data = reinterpret_cast<void*>(1);
    EXPECT_FALSE(record_lock(h, &data));
    EXPECT_EQ(data, nullptr);
    EXPECT_STREQ(string_cstr(record_name(h)), "");
    // Slots run from 0 to 7, so 8 is the first invalid one.
    EXPECT_FALSE(record_open(h, 8, zw_STR("x")));

    ASSERT_TRUE(record_open(h, RECORDSLOT_Slot2, zw_STR("x")));
    store(h, new_value(1), &log);
    record_lock(h, &data);
    record_unlock(h, data, value_free_other, &log, true);  // another destructor
    record_lock(h, &data);
    record_unlock(h, data, nullptr, &log, true);  // user pointer without destructor
    // Put the value back under its own destructor so that it is freed.
    record_lock(h, &data);
    record_unlock(h, data, value_free, &log, true);
    const std::string text = out.take();
    EXPECT_NE(text.find("ASSERT: record_is_valid(obj)\n"), std::string::npos);
    EXPECT_NE(text.find("ASSERT: recordslot_is_valid(slot)\n"), std::string::npos);
    EXPECT_NE(text.find("ASSERT: islot.data == nullptr || islot.atfree_function == function\n"), std::string::npos);
    EXPECT_NE(text.find("ASSERT: function != nullptr || userctx == nullptr\n"), std::string::npos);
    record_term(h);
    EXPECT_EQ(log.calls.load(), 1);
}

namespace {

// Threads open and close the same record while values are stored; every
// value made is destroyed exactly once, and no thread finds a record that is
// being destroyed.
struct churn_t {
    freelog_t log;
    std::atomic<int> made{0};
};

void churn(void* arg) {
    auto* c = static_cast<churn_t*>(arg);
    for (int i = 0; i < 500; ++i) {
        record_t h;
        record_init(h);
        if (!record_open(h, RECORDSLOT_Slot0, zw_STR("churn"))) continue;
        void* data = nullptr;
        // The lock is held from this look until the unlock, so two threads cannot both find the
        // slot empty and both store a new value, losing one.
        record_lock(h, &data);
        if (data) {
            static_cast<value_t*>(data)->n += 1;
            // The pointer is unchanged after the edit in place, so only force publishes it.
            record_unlock(h, data, value_free, &c->log, true);
        } else {
            c->made.fetch_add(1);
            record_unlock(h, new_value(0), value_free, &c->log, false);
        }
        // The result does not matter; the call is here to run alongside stores from other threads.
        record_has_changed(h);
        record_term(h);
    }
}

}  // namespace

TEST_F(Record, ConcurrentOpenCloseAndStore) {
    churn_t c;
    const u64 before = record_registry_size();  // the core's own options
    zwtest::run_on_four_threads(zw_STR("churn"), churn, &c);
    EXPECT_GT(c.made.load(), 0);
    // How many values are made depends on timing, so the test compares the two counts instead of
    // expecting a fixed number.
    EXPECT_EQ(c.log.calls.load(), c.made.load());
    EXPECT_EQ(record_registry_size(), before);
}

namespace {

struct counter_t {
    record_t h;
    std::atomic<bool> done{false};
};

void count_up(void* arg) {
    auto* c = static_cast<counter_t*>(arg);
    record_t w;
    record_init(w);
    // The writer uses a handle of its own and takes only the name from c->h, which must therefore
    // be open before the thread starts.
    record_open(w, RECORDSLOT_Slot0, record_name(c->h));
    for (int i = 1; i <= 2000; ++i) {
        void* data = nullptr;
        record_lock(w, &data);
        // Relies on the slot already holding a value; the test stores 0 before starting the
        // thread.
        static_cast<value_t*>(data)->n = i;
        record_unlock(w, data, value_free_other, nullptr, true);
    }
    record_term(w);
    // Set after the last store, so a reader that sees it knows no further change will come.
    c->done.store(true);
}

}  // namespace

TEST_F(Record, ReaderOnAnotherThreadSeesEveryChangeInOrder) {
    counter_t c;
    record_init(c.h);
    ASSERT_TRUE(record_open(c.h, RECORDSLOT_Slot0, zw_STR("counter")));
    void* data = nullptr;
    record_lock(c.h, &data);
    record_unlock(c.h, new_value(0), value_free_other, nullptr, false);

    thread_t t;
    thread_init(t);
    thread_start(t, zw_STR("writer"), count_up, &c);
    int last = 0;
    for (;;) {
        // Must be read before polling. In the other order the writer could store 2000 and set done
        // between the two checks, and the loop would end with an older value.
        const bool finished = c.done.load();
        if (record_has_changed(c.h)) {
            record_lock(c.h, &data);
            const int n = static_cast<value_t*>(data)->n;
            record_unlock(c.h, data, value_free_other, nullptr, false);
            // Several stores can fall between two polls, so values may be skipped, say from 5 to
            // 9, but must not go backwards.
            EXPECT_GE(n, last);
            last = n;
        } else if (finished) {
            break;
        }
    }
    thread_join(t, 0, TIMEUNIT_Infinite);
    EXPECT_EQ(last, 2000);
    record_term(c.h);
}
