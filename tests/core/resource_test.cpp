#include "zw/core/resource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "option_support.h"
#include "test_support.h"
#include "value_fixture.h"
#include "zw/core/config.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"
#include "zw/core/string.h"
#include "zw/core/thread.h"

using namespace zw;
using zwtest::new_value;
using zwtest::value_free_other;
using zwtest::value_t;

namespace {

// Counts destroyed values; the destructor's user pointer.
struct freelog_t {
    std::atomic<int> calls{0};
    std::atomic<int> last_n{-1};
};

void value_free(void* data, void* userctx) {
    auto* log = static_cast<freelog_t*>(userctx);
    log->last_n = static_cast<value_t*>(data)->n;
    log->calls.fetch_add(1);
    memory_release(data);
}

version_t make_version(u64 id, u32 revision) { return version_t{id, revision}; }

// Locks the slot and stores a new value (the slot must be empty).
void store(resource_t& h, u32 slot, int n, freelog_t* log, u64 size = 0, version_t version = {7, 1}) {
    void* data = nullptr;
    u64 old_size = 0;
    version_t old_version;
    ASSERT_TRUE(resource_lock(h, slot, data, old_size, old_version));
    ASSERT_EQ(data, nullptr);
    resource_unlock(h, slot, new_value(n), size, version, value_free, log);
}

// The value of the slot as a reader sees it, or -1 when empty.
int read_value(resource_t& h, u32 slot) {
    void* data = nullptr;
    u64 size = 0;
    version_t version;
    if (!resource_acquire(h, slot, data, size, version)) return -2;
    const int n = data ? static_cast<value_t*>(data)->n : -1;
    resource_release(h, slot);
    return n;
}

void set_cache_option(const char* text) { ASSERT_TRUE(zwtest::set_resource_cache_option(text)); }

class Resource : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_General, true);
    }
    // Every value and resource is gone when the core ends.
    void TearDown() override {
        zwtest::StdoutCapture out;
        CoreTest::TearDown();
        const std::string text = out.take();
        EXPECT_NE(text.find("memory usage:"), std::string::npos);
        EXPECT_EQ(text.find("memory leak"), std::string::npos) << text;
        EXPECT_EQ(text.find("pinned resources"), std::string::npos) << text;
    }
};

// The resource's name for index i of a test.
std::string res_name(int i) { return "res-" + std::to_string(i); }

}  // namespace

TEST_F(Resource, HandlesShareByNameAndReopenFindsCachedValue) {
    freelog_t log;
    resource_t a, b;
    resource_init(a);
    resource_init(b);
    EXPECT_FALSE(resource_open(a, zw_STR("")));
    EXPECT_FALSE(resource_is_valid(a));
    EXPECT_EQ(string_length(resource_name(a)), 0u);

    ASSERT_TRUE(resource_open(a, zw_STR("photo.jpg")));
    ASSERT_TRUE(resource_open(b, zw_STR("photo.jpg")));
    EXPECT_EQ(a.impl, b.impl);
    EXPECT_EQ(a.mask, 0u);
    EXPECT_STREQ(string_cstr(resource_name(b)), "photo.jpg");

    store(a, RESOURCESLOT_Image, 42, &log, 1234, make_version(99, 3));
    EXPECT_EQ(a.mask, 1u << RESOURCESLOT_Image);

    void* data = nullptr;
    u64 size = 0;
    version_t version{};
    ASSERT_TRUE(resource_acquire(b, RESOURCESLOT_Image, data, size, version));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(static_cast<value_t*>(data)->n, 42);
    EXPECT_EQ(size, 1234u);
    EXPECT_EQ(version.id, 99u);
    EXPECT_EQ(version.revision, 3u);
    resource_release(b, RESOURCESLOT_Image);
    EXPECT_EQ(read_value(b, RESOURCESLOT_EXIF), -1);  // other slots stay empty

    resource_close(a);
    resource_close(b);
    EXPECT_EQ(log.calls.load(), 0);  // cached, not destroyed
    EXPECT_EQ(resource_cache_size(RESOURCESLOT_Image), 1u);
    EXPECT_EQ(resource_cache_size(RESOURCESLOT_EXIF), 0u);  // an empty slot is not cached

    // Reopened by name: the value is there without the writer running again.
    ASSERT_TRUE(resource_open(a, zw_STR("photo.jpg")));
    ASSERT_TRUE(resource_acquire(a, RESOURCESLOT_Image, data, size, version));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(static_cast<value_t*>(data)->n, 42);
    EXPECT_EQ(version.id, 99u);
    resource_release(a, RESOURCESLOT_Image);
    resource_term(a);

    resource_purge_cache();
    EXPECT_EQ(log.calls.load(), 1);
    EXPECT_EQ(resource_registry_size(), 0u);
}

TEST_F(Resource, ClosedHandlesAndCreate) {
    resource_t h, other;
    resource_init(h);
    resource_init(other);
    void* data = reinterpret_cast<void*>(1);
    u64 size = 0;
    version_t version{};
    EXPECT_FALSE(resource_lock(h, RESOURCESLOT_File, data, size, version));
    EXPECT_EQ(data, nullptr);
    data = reinterpret_cast<void*>(1);
    EXPECT_FALSE(resource_acquire(h, RESOURCESLOT_File, data, size, version));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(resource_pin(h), 0u);

    // Closing a closed handle does nothing, not even trimming.
    resource_close(h);

    ASSERT_TRUE(resource_create(h));
    ASSERT_TRUE(resource_create(other));
    EXPECT_NE(h.impl, other.impl);
    EXPECT_EQ(string_length(resource_name(h)), 36u);
    EXPECT_FALSE(string_eq(resource_name(h), resource_name(other)));

    // A copy shares the resource and holds none of its slots.
    freelog_t log;
    store(h, RESOURCESLOT_Slot0, 5, &log);
    resource_copy(other, h);
    EXPECT_EQ(other.impl, h.impl);
    EXPECT_EQ(other.mask, 0u);
    EXPECT_EQ(read_value(other, RESOURCESLOT_Slot0), 5);
    resource_close(h);
    resource_close(other);
    EXPECT_EQ(log.calls.load(), 0);
    resource_disable_cache();
    EXPECT_EQ(log.calls.load(), 1);
}

// Six resources, each with an Image value, close their only handle in turn.
TEST_F(Resource, CacheKeepsTheLastReleasedUpToTheLimit) {
    struct case_t {
        const char* limit;
        size_t cached_lines;
        size_t purged_lines;
        int destroyed;  // values destroyed after the six closes
    };
    const case_t cases[] = {{"5", 6, 1, 1}, {"2", 6, 4, 4}, {"0", 0, 0, 6}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.limit);
        set_cache_option(c.limit);
        freelog_t log;
        zwtest::StdoutCapture out;
        for (int i = 0; i < 6; ++i) {
            resource_t h;
            resource_init(h);
            ASSERT_TRUE(resource_open(h, string_scope_t(res_name(i).c_str())));
            store(h, RESOURCESLOT_Image, i, &log);
            resource_close(h);
        }
        const std::string text = out.take();
        EXPECT_EQ(zwtest::count_of(text, "Image cached: res-"), c.cached_lines) << text;
        EXPECT_EQ(zwtest::count_of(text, "Image purged: res-"), c.purged_lines) << text;
        EXPECT_EQ(log.calls.load(), c.destroyed);
        if (c.purged_lines > 0) {
            // First in, first out: the first resource closed went first.
            EXPECT_NE(text.find("Image purged: res-0\n"), std::string::npos);
            EXPECT_EQ(log.last_n.load(), int(c.purged_lines) - 1);
        }
        EXPECT_EQ(resource_registry_size(), 6u - c.destroyed);
        resource_purge_cache();
        EXPECT_EQ(log.calls.load(), 6);
        EXPECT_EQ(resource_registry_size(), 0u);
    }
}

TEST_F(Resource, NewLimitTakesEffectAtTheNextCachingClose) {
    freelog_t log;
    for (int i = 0; i < 5; ++i) {
        resource_t h;
        resource_init(h);
        ASSERT_TRUE(resource_open(h, string_scope_t(res_name(i).c_str())));
        store(h, RESOURCESLOT_Image, i, &log);
        resource_close(h);
    }
    EXPECT_EQ(resource_cache_size(RESOURCESLOT_Image), 5u);

    set_cache_option("2");
    // A close that caches nothing neither reads the option nor trims below 5.
    resource_t h;
    resource_init(h);
    ASSERT_TRUE(resource_open(h, zw_STR("empty")));
    resource_close(h);
    EXPECT_EQ(resource_cache_size(RESOURCESLOT_Image), 5u);
    EXPECT_EQ(log.calls.load(), 0);

    ASSERT_TRUE(resource_open(h, zw_STR("sixth")));
    store(h, RESOURCESLOT_Image, 6, &log);
    resource_close(h);
    EXPECT_EQ(resource_cache_size(RESOURCESLOT_Image), 2u);
    EXPECT_EQ(log.calls.load(), 4);
    resource_purge_cache();
    EXPECT_EQ(log.calls.load(), 6);
}

TEST_F(Resource, TrimmedWhileHeldValueSurvivesAndIsCachedAgain) {
    set_cache_option("1");
    freelog_t log;
    resource_t a, b;
    resource_init(a);
    resource_init(b);
    ASSERT_TRUE(resource_open(a, zw_STR("held")));
    store(a, RESOURCESLOT_Histogram, 1, &log);
    resource_close(a);  // cached

    ASSERT_TRUE(resource_open(a, zw_STR("held")));
    EXPECT_EQ(read_value(a, RESOURCESLOT_Histogram), 1);  // a holds the slot now

    ASSERT_TRUE(resource_open(b, zw_STR("other")));
    store(b, RESOURCESLOT_Histogram, 2, &log);
    resource_close(b);  // "held" is trimmed from the list but a still holds it
    EXPECT_EQ(log.calls.load(), 0);
    EXPECT_EQ(resource_cache_size(RESOURCESLOT_Histogram), 1u);

    zwtest::StdoutCapture out;
    resource_close(a);  // back into the list at the end; "other" goes
    const std::string text = out.take();
    EXPECT_NE(text.find("Histogram cached: held\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Histogram purged: other\n"), std::string::npos) << text;
    EXPECT_EQ(log.calls.load(), 1);
    EXPECT_EQ(log.last_n.load(), 2);

    ASSERT_TRUE(resource_open(a, zw_STR("held")));
    EXPECT_EQ(read_value(a, RESOURCESLOT_Histogram), 1);
    resource_close(a);
    resource_disable_cache();
    EXPECT_EQ(log.calls.load(), 2);
}

TEST_F(Resource, DisabledCacheDestroysAtClose) {
    freelog_t log;
    resource_t h;
    resource_init(h);
    ASSERT_TRUE(resource_open(h, zw_STR("a")));
    store(h, RESOURCESLOT_File, 1, &log);
    store(h, RESOURCESLOT_Reserved0, 2, &log);
    {
        zwtest::StdoutCapture out;
        resource_close(h);
        resource_disable_cache();
        const std::string text = out.take();
        EXPECT_NE(text.find("File cached: a\n"), std::string::npos);
        EXPECT_NE(text.find("File purged: a\n"), std::string::npos);
        EXPECT_EQ(text.find("Reserved0"), std::string::npos);  // this slot is never named
    }
    EXPECT_EQ(log.calls.load(), 2);

    ASSERT_TRUE(resource_open(h, zw_STR("b")));
    store(h, RESOURCESLOT_File, 3, &log);
    resource_close(h);
    EXPECT_EQ(log.calls.load(), 3);
    EXPECT_EQ(resource_cache_size(RESOURCESLOT_File), 0u);
}

// Discarding: the value goes with its last holder instead of into the cache,
// whichever handle closes last; a cache entry of it goes at once; a value
// stored later is cached again.
TEST_F(Resource, DiscardedValueIsNotCached) {
    freelog_t log;
    resource_t a, b;
    resource_init(a);
    resource_init(b);

    // Held by b as well: destroyed at b's plain close, not cached.
    ASSERT_TRUE(resource_open(a, zw_STR("upload")));
    ASSERT_TRUE(resource_open(b, zw_STR("upload")));
    store(a, RESOURCESLOT_Image, 1, &log);
    EXPECT_EQ(read_value(b, RESOURCESLOT_Image), 1);
    resource_discard(a);
    EXPECT_FALSE(resource_is_valid(a));
    EXPECT_EQ(log.calls.load(), 0);
    EXPECT_EQ(read_value(b, RESOURCESLOT_Image), 1);  // still there for its other holder
    resource_close(b);
    EXPECT_EQ(log.calls.load(), 1);
    EXPECT_EQ(resource_cache_size(RESOURCESLOT_Image), 0u);
    EXPECT_EQ(resource_registry_size(), 0u);

    // Cached first, then opened and discarded: the cache entry goes too.
    ASSERT_TRUE(resource_open(a, zw_STR("cached")));
    store(a, RESOURCESLOT_Image, 2, &log);
    store(a, RESOURCESLOT_Histogram, 3, &log);
    resource_close(a);
    ASSERT_EQ(resource_cache_size(RESOURCESLOT_Image), 1u);
    ASSERT_TRUE(resource_open(a, zw_STR("cached")));
    EXPECT_EQ(read_value(a, RESOURCESLOT_Image), 2);
    resource_discard(a);
    EXPECT_EQ(log.calls.load(), 2);
    EXPECT_EQ(log.last_n.load(), 2);
    EXPECT_EQ(resource_cache_size(RESOURCESLOT_Image), 0u);
    EXPECT_EQ(resource_cache_size(RESOURCESLOT_Histogram), 1u);  // a slot the handle never took stays

    // A new value stored into a discarded slot is cached as usual.
    ASSERT_TRUE(resource_open(a, zw_STR("again")));
    ASSERT_TRUE(resource_open(b, zw_STR("again")));
    store(a, RESOURCESLOT_Image, 4, &log);
    EXPECT_EQ(read_value(b, RESOURCESLOT_Image), 4);
    resource_discard(a);
    void* data = nullptr;
    u64 size = 0;
    version_t version{};
    ASSERT_TRUE(resource_lock(b, RESOURCESLOT_Image, data, size, version));
    ASSERT_NE(data, nullptr);
    value_free(data, &log);
    resource_unlock(b, RESOURCESLOT_Image, new_value(5), 0, version, value_free, &log);
    resource_close(b);
    EXPECT_EQ(resource_cache_size(RESOURCESLOT_Image), 1u);
    resource_purge_cache();
    EXPECT_EQ(log.calls.load(), 5);
    resource_discard(a);  // a closed handle: nothing
    EXPECT_EQ(resource_registry_size(), 0u);
}

namespace {

// A thread that takes a slot for reading or writing and holds it until told.
struct taker_t {
    resource_t h;
    u32 slot = RESOURCESLOT_Image;
    bool writer = false;
    std::atomic<bool> taken{false};
    std::atomic<bool> let_go{false};
    int seen = -2;
};

void take_slot(void* arg) {
    auto* t = static_cast<taker_t*>(arg);
    void* data = nullptr;
    u64 size = 0;
    version_t version{};
    if (t->writer)
        resource_lock(t->h, t->slot, data, size, version);
    else
        resource_acquire(t->h, t->slot, data, size, version);
    t->seen = data ? static_cast<value_t*>(data)->n : -1;
    t->taken = true;
    while (!t->let_go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (t->writer)
        resource_unlock(t->h, t->slot, data, size, version, value_free_other, nullptr);
    else
        resource_release(t->h, t->slot);
    resource_close(t->h);
}

// Waits up to 10 s for the taker to hold the slot.
bool wait_taken(taker_t& t) {
    for (int i = 0; i < 10000 && !t.taken.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return t.taken.load();
}

void start_taker(thread_t& th, taker_t& t, bool writer) {
    resource_init(t.h);
    ASSERT_TRUE(resource_open(t.h, zw_STR("rw")));
    t.writer = writer;
    thread_init(th);
    thread_start(th, zw_STR("taker"), take_slot, &t);
}

}  // namespace

TEST_F(Resource, ReaderWaitsForWriterAndWriterForAllReaders) {
    resource_t w;
    resource_init(w);
    ASSERT_TRUE(resource_open(w, zw_STR("rw")));
    void* data = nullptr;
    u64 size = 0;
    version_t version{};

    // A writer holds the slot: a reader waits until it unlocks.
    ASSERT_TRUE(resource_lock(w, RESOURCESLOT_Image, data, size, version));
    thread_t th1;
    taker_t r1;
    start_taker(th1, r1, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(r1.taken.load());
    resource_unlock(w, RESOURCESLOT_Image, new_value(8), 0, version, value_free_other, nullptr);
    ASSERT_TRUE(wait_taken(r1));
    EXPECT_EQ(r1.seen, 8);

    // Two readers hold it (the second never waits): a writer waits for both.
    thread_t th2, th3;
    taker_t r2, w2;
    start_taker(th2, r2, false);
    ASSERT_TRUE(wait_taken(r2));
    start_taker(th3, w2, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(w2.taken.load());
    r1.let_go = true;
    thread_join(th1, 0, TIMEUNIT_Infinite);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(w2.taken.load());
    r2.let_go = true;
    thread_join(th2, 0, TIMEUNIT_Infinite);
    EXPECT_TRUE(wait_taken(w2));
    EXPECT_EQ(w2.seen, 8);
    w2.let_go = true;
    thread_join(th3, 0, TIMEUNIT_Infinite);
    resource_close(w);
}

TEST_F(Resource, ReadersWaitingForAWriterAllGoOnAtItsUnlock) {
    // Two readers queued behind a writer: the first must not have to let go
    // before the second gets the slot.
    resource_t w;
    resource_init(w);
    ASSERT_TRUE(resource_open(w, zw_STR("rw")));
    void* data = nullptr;
    u64 size = 0;
    version_t version{};
    ASSERT_TRUE(resource_lock(w, RESOURCESLOT_Image, data, size, version));
    thread_t th1, th2;
    taker_t r1, r2;
    start_taker(th1, r1, false);
    start_taker(th2, r2, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    resource_unlock(w, RESOURCESLOT_Image, new_value(3), 0, version, value_free_other, nullptr);
    EXPECT_TRUE(wait_taken(r1));
    EXPECT_TRUE(wait_taken(r2));
    r1.let_go = true;
    r2.let_go = true;
    thread_join(th1, 0, TIMEUNIT_Infinite);
    thread_join(th2, 0, TIMEUNIT_Infinite);
    resource_close(w);
}

namespace {

struct unpinner_t {
    u64 id = 0;
    u32 mask = 0;
    int image = -2;
    int histogram = -2;
    bool ok = false;
};

void unpin_elsewhere(void* arg) {
    auto* u = static_cast<unpinner_t*>(arg);
    resource_t h;
    resource_init(h);
    u->ok = resource_unpin(h, u->id);
    u->mask = h.mask;
    u->image = read_value(h, RESOURCESLOT_Image);
    u->histogram = read_value(h, RESOURCESLOT_Histogram);
    resource_close(h);
}

}  // namespace

TEST_F(Resource, PinHandsTheResourceToAnotherThread) {
    set_cache_option("0");
    freelog_t log;
    resource_t h;
    resource_init(h);
    ASSERT_TRUE(resource_open(h, zw_STR("pinned")));
    store(h, RESOURCESLOT_Image, 10, &log);
    store(h, RESOURCESLOT_Histogram, 30, &log);
    const u64 id = resource_pin(h);
    EXPECT_EQ(id & 0xFFFFFFFFu, 1u);  // the first pin of an empty table
    EXPECT_EQ(id >> 32, (1u << 1) | (1u << 3));
    resource_close(h);
    EXPECT_EQ(log.calls.load(), 0);  // the pin keeps the values alive

    unpinner_t u;
    u.id = id;
    thread_t th;
    thread_init(th);
    thread_start(th, zw_STR("unpinner"), unpin_elsewhere, &u);
    thread_join(th, 0, TIMEUNIT_Infinite);
    EXPECT_TRUE(u.ok);
    EXPECT_EQ(u.mask, (1u << 1) | (1u << 3));
    EXPECT_EQ(u.image, 10);
    EXPECT_EQ(u.histogram, 30);
    EXPECT_EQ(log.calls.load(), 2);  // its close gave up the last references
    EXPECT_EQ(resource_pinned_size(), 1u);
    EXPECT_EQ(resource_registry_size(), 0u);
}

TEST_F(Resource, PinTableShrinksOnlyFromItsEnd) {
    resource_t h[3];
    u64 ids[3];
    for (int i = 0; i < 3; ++i) {
        resource_init(h[i]);
        ASSERT_TRUE(resource_open(h[i], string_scope_t(res_name(i).c_str())));
        ids[i] = resource_pin(h[i]);
        EXPECT_EQ(ids[i], u64(i + 1));  // empty mask: the index alone
    }
    EXPECT_EQ(resource_pinned_size(), 4u);

    resource_t u;
    resource_init(u);
    ASSERT_TRUE(resource_unpin(u, ids[0]));
    EXPECT_EQ(resource_pinned_size(), 4u);
    ASSERT_TRUE(resource_unpin(u, ids[2]));
    EXPECT_STREQ(string_cstr(resource_name(u)), "res-2");
    EXPECT_EQ(resource_pinned_size(), 3u);
    ASSERT_TRUE(resource_unpin(u, ids[1]));
    EXPECT_EQ(resource_pinned_size(), 1u);  // entry 1 was freed already

    EXPECT_FALSE(resource_unpin(u, 0));
    EXPECT_FALSE(resource_is_valid(u));
    {
        zwtest::StdoutCapture out;
        EXPECT_FALSE(resource_unpin(u, 7));
        ASSERT_TRUE(resource_pin(h[0]) != 0);
        EXPECT_TRUE(resource_unpin(u, 1));
        EXPECT_FALSE(resource_unpin(u, 1 | (u64(1) << 32)));  // index 1 again: gone now
        const std::string text = out.take();
        EXPECT_NE(text.find("ASSERT: id < array_size(ctx.pinned)\n"), std::string::npos) << text;
    }
    resource_close(u);
    for (auto& r : h) resource_close(r);
    EXPECT_EQ(resource_registry_size(), 0u);
}

TEST_F(Resource, MisuseIsReportedAndLeavesTheSlotSound) {
    freelog_t log;
    resource_t h;
    resource_init(h);
    ASSERT_TRUE(resource_open(h, zw_STR("misuse")));
    store(h, RESOURCESLOT_EXIF, 1, &log);
    void* data = nullptr;
    u64 size = 0;
    version_t version{};
    zwtest::StdoutCapture out;
    EXPECT_FALSE(resource_lock(h, RESOURCESLOT_Unknown, data, size, version));
    resource_unlock(h, RESOURCESLOT_EXIF, nullptr, 0, version, nullptr, nullptr);  // not locked
    resource_release(h, RESOURCESLOT_EXIF);                                        // no reader
    ASSERT_TRUE(resource_lock(h, RESOURCESLOT_EXIF, data, size, version));
    resource_unlock(h, RESOURCESLOT_EXIF, data, size, version, value_free_other, nullptr);  // other destructor
    ASSERT_TRUE(resource_lock(h, RESOURCESLOT_EXIF, data, size, version));
    resource_unlock(h, RESOURCESLOT_EXIF, data, size, version, nullptr, &log);
    // Put the value back under its own destructor so that it is freed.
    ASSERT_TRUE(resource_lock(h, RESOURCESLOT_EXIF, data, size, version));
    resource_unlock(h, RESOURCESLOT_EXIF, data, size, version, value_free, &log);
    const std::string text = out.take();
    for (const char* report :
         {"ASSERT: resourceslot_is_valid(slot)\n", "ASSERT: islot.is_locked\n", "ASSERT: islot.num_acquired > 0\n",
          "ASSERT: islot.data == nullptr || islot.atfree_function == function\n",
          "ASSERT: islot.data == nullptr || islot.atfree_userctx == userctx\n",
          "ASSERT: function != nullptr || userctx == nullptr\n"}) {
        EXPECT_NE(text.find(report), std::string::npos) << report;
    }
    EXPECT_EQ(read_value(h, RESOURCESLOT_EXIF), 1);
    resource_close(h);
    resource_purge_cache();
    EXPECT_EQ(log.calls.load(), 1);
}

namespace {

// Threads open a few shared names, write or read their slots, pin and unpin,
// with a small cache churning beneath them.
struct churn_t {
    freelog_t log;
    std::atomic<int> made{0};
};

void churn(void* arg) {
    auto* c = static_cast<churn_t*>(arg);
    for (int i = 0; i < 400; ++i) {
        resource_t h;
        resource_init(h);
        string_scope_t name(res_name(i % 4).c_str());
        if (!resource_open(h, name)) continue;
        const u32 slot = u32(i % 3);
        void* data = nullptr;
        u64 size = 0;
        version_t version{};
        if (i % 2 == 0) {
            resource_lock(h, slot, data, size, version);
            if (data) {
                static_cast<value_t*>(data)->n += 1;
                resource_unlock(h, slot, data, size + 1, version, value_free, &c->log);
            } else {
                c->made.fetch_add(1);
                version_new(version);
                resource_unlock(h, slot, new_value(0), 1, version, value_free, &c->log);
            }
        } else {
            resource_acquire(h, slot, data, size, version);
            if (data) {
                EXPECT_GE(static_cast<value_t*>(data)->n, 0);
            }
            resource_release(h, slot);
        }
        if (i % 5 == 0) {
            const u64 id = resource_pin(h);
            resource_close(h);
            EXPECT_TRUE(resource_unpin(h, id));
        }
        resource_close(h);
    }
}

}  // namespace

TEST_F(Resource, ConcurrentUseDestroysEveryValueOnce) {
    log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_General, false);
    set_cache_option("2");
    churn_t c;
    zwtest::run_on_four_threads(zw_STR("churn"), churn, &c);
    resource_purge_cache();
    EXPECT_GT(c.made.load(), 0);
    EXPECT_EQ(c.log.calls.load(), c.made.load());
    EXPECT_EQ(resource_registry_size(), 0u);
    EXPECT_EQ(resource_pinned_size(), 1u);
}

// A value whose free callback closes another resource (a decoded image that
// holds its source file): destroying it from the cache, at close or when the
// cache is emptied must not deadlock on the cache's own locks.
TEST_F(Resource, FreeCallbackMayCloseAnotherResource) {
    struct image_t {
        resource_t file;
        freelog_t* log;
    };
    static freelog_t file_log;
    auto image_free = [](void* data, void* userctx) {
        auto* image = static_cast<image_t*>(data);
        resource_close(image->file);  // caches the file's value, trims, takes the same locks
        resource_term(image->file);
        static_cast<freelog_t*>(userctx)->calls.fetch_add(1);
        memory_release(data);
    };
    freelog_t image_log;
    set_cache_option("1");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 3; ++i) {
            resource_t file;
            resource_init(file);
            ASSERT_TRUE(resource_open(file, string_scope_t(("file-" + std::to_string(i)).c_str())));
            if (read_value(file, RESOURCESLOT_File) == -1) store(file, RESOURCESLOT_File, i, &file_log);

            resource_t image;
            resource_init(image);
            ASSERT_TRUE(resource_open(image, string_scope_t(("image-" + std::to_string(i)).c_str())));
            void* data = nullptr;
            u64 size = 0;
            version_t version;
            ASSERT_TRUE(resource_lock(image, RESOURCESLOT_Image, data, size, version));
            auto* value = memory_alloc_t<image_t>(memorytag("tst"));
            resource_init(value->file);
            resource_copy(value->file, file);
            read_value(value->file, RESOURCESLOT_File);  // the image holds the file's slot
            resource_unlock(image, RESOURCESLOT_Image, value, 1, version_t{1, 1}, image_free, &image_log);
            resource_close(file);
            resource_close(image);  // caching trims the older image: its callback runs
        }
        switch (round) {
        case 0: resource_purge_cache(); break;
        case 1:
            set_cache_option("0");
            resource_purge_cache();
            set_cache_option("1");
            break;
        default: break;  // the core's end empties the cache
        }
    }
    resource_purge_cache();
    EXPECT_EQ(image_log.calls.load(), 9);
}

// Pins handed over one after another reuse freed entries: the table stays
// as small as the pins alive at once.
TEST_F(Resource, PinTableReusesFreedEntries) {
    resource_t h, u;
    resource_init(h);
    resource_init(u);
    ASSERT_TRUE(resource_open(h, zw_STR("pinned")));
    u64 previous = resource_pin(h);
    for (int round = 0; round < 10000; ++round) {
        const u64 next = resource_pin(h);
        ASSERT_NE(next, 0u);
        ASSERT_TRUE(resource_unpin(u, previous));
        previous = next;
    }
    EXPECT_LE(resource_pinned_size(), 3u);
    ASSERT_TRUE(resource_unpin(u, previous));
    EXPECT_EQ(resource_pinned_size(), 1u);
    resource_close(u);
    resource_close(h);
}
