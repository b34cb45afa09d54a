/*
 * Checks named options that several handles share: text stored or set through one handle must
 * reach the others bound or opened on the same key. A handle goes through config_init, then
 * config_bind or config_open, then reads and sets, with config_term last. Many checks use two
 * handles on one key, because whether a change is reported depends on which handle made it. The
 * order of the steps inside a test matters, since each expected text follows from the bind or set
 * before it.
 */
#include "zw/core/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "test_support.h"
#include "zw/core/memory.h"
#include "zw/core/string.h"
#include "zw/core/thread.h"

using namespace zw;

namespace {

class Config : public zwtest::CoreTest {};

// Copies the text into a std::string, so that EXPECT_EQ compares contents and not pointers.
std::string value_of(config_t& cfg) { return string_cstr(config_value(cfg)); }

}  // namespace

TEST_F(Config, FirstBinderDefaultWins) {
    config_t a, b;
    config_init(a);
    config_init(b);
    ASSERT_TRUE(config_bind(a, zw_STR("zwimage.max_texture_size"), zw_STR("8192")));
    // An empty default from the second binder neither fails nor clears the stored text: both
    // handles must read 8192.
    ASSERT_TRUE(config_bind(b, zw_STR("zwimage.max_texture_size"), zw_STR("")));
    EXPECT_TRUE(config_is_valid(b));
    EXPECT_EQ(value_of(b), "8192");
    EXPECT_EQ(value_of(a), "8192");
    config_term(a);
    config_term(b);
}

TEST_F(Config, BinderSeesOneChangeThenOnlyOthersChanges) {
    config_t reader, writer;
    config_init(reader);
    config_init(writer);
    ASSERT_TRUE(config_bind(reader, zw_STR("zw.resource_cache"), zw_STR("5")));
    // A fresh bind counts as one unseen change, so a reader can handle the first value and later
    // ones in the same way. After one check and one read the handle is quiet until another handle
    // changes the text.
    EXPECT_TRUE(config_has_changed(reader));
    EXPECT_EQ(value_of(reader), "5");
    EXPECT_FALSE(config_has_changed(reader));

    ASSERT_TRUE(config_bind(writer, zw_STR("zw.resource_cache"), zw_STR("9")));
    // The writer's default 9 lost to the stored 5. The next step relies on that: setting 5 is a
    // no-op only while 5 is the current text.
    EXPECT_EQ(value_of(writer), "5");
    EXPECT_FALSE(config_set_value(writer, zw_STR("5")));  // same text: nobody wakes
    EXPECT_FALSE(config_has_changed(reader));

    EXPECT_TRUE(config_set_value(writer, zw_STR("12")));
    EXPECT_FALSE(config_has_changed(writer));  // the setter does not see its own change
    // Reads the field directly to show that the setter's handle already holds the new text,
    // without a further config_value call.
    EXPECT_EQ(string_cstr(writer.value), std::string("12"));
    EXPECT_TRUE(config_has_changed(reader));
    EXPECT_EQ(value_of(reader), "12");
    EXPECT_FALSE(config_has_changed(reader));
    config_term(reader);
    config_term(writer);
}

TEST_F(Config, OptionOutlivesItsHandlesUntilShutdown) {
    config_t cfg;
    config_init(cfg);
    ASSERT_TRUE(config_bind(cfg, zw_STR("zwcamera.num_test_devices"), zw_STR("0")));
    // The 3 replaces the default 0 before the handle is given up. The second bind offers 0 again
    // and must still read 3, so the text belongs to the option and not to the handle.
    config_set_value(cfg, zw_STR("3"));
    config_term(cfg);

    config_init(cfg);
    ASSERT_TRUE(config_bind(cfg, zw_STR("zwcamera.num_test_devices"), zw_STR("0")));
    EXPECT_EQ(value_of(cfg), "3");
    config_term(cfg);
}

TEST_F(Config, SetConfigOnUnboundKeyThenLaterBindKeepsValue) {
    // The external API's SetConfig: bind with an empty default, then set.
    config_t api;
    config_init(api);
    ASSERT_TRUE(config_bind(api, zw_STR("zwcamera.test_photo_path"), zw_STR("")));
    EXPECT_EQ(value_of(api), "");
    EXPECT_TRUE(config_set_value(api, zw_STR("/photos")));
    config_term(api);

    config_t later;
    config_init(later);
    // The earlier bind with an empty default, followed by a set, is enough to make this default
    // lose.
    ASSERT_TRUE(config_bind(later, zw_STR("zwcamera.test_photo_path"), zw_STR("/default")));
    EXPECT_TRUE(config_has_changed(later));
    EXPECT_EQ(value_of(later), "/photos");
    config_term(later);
}

TEST_F(Config, EmptyKeyFailsAndUnboundHandleStaysQuiet) {
    config_t cfg;
    config_init(cfg);
    // The refused bind leaves the handle invalid. Asking for changes, reading and config_term must
    // still work on it, with no change reported and an empty text.
    EXPECT_FALSE(config_bind(cfg, zw_STR(""), zw_STR("1")));
    EXPECT_FALSE(config_is_valid(cfg));
    EXPECT_FALSE(config_has_changed(cfg));
    EXPECT_EQ(value_of(cfg), "");
    config_term(cfg);
}

TEST_F(Config, LockGivesTheSharedValue) {
    config_t a, b;
    config_init(a);
    config_init(b);
    ASSERT_TRUE(config_open(a, zw_STR("zwcamera.cache_images")));  // opened, never bound: empty slot
    ASSERT_TRUE(config_open(b, zw_STR("zwcamera.cache_images")));
    string_t* shared = nullptr;
    // The pointer leads to the shared text itself: what is written through it by way of a is what
    // b reads below.
    ASSERT_TRUE(config_lock(a, &shared));
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(string_is_empty(*shared));
    string_copy_cstr(*shared, "true");
    // The last argument is true after a write, and b then reports a change. The other two unlocks
    // in this test wrote nothing and pass false.
    config_unlock(a, shared, true);
    EXPECT_TRUE(config_has_changed(b));
    EXPECT_EQ(value_of(b), "true");

    zwtest::StdoutCapture out;
    ASSERT_TRUE(config_lock(a, &shared));
    config_unlock(a, nullptr, false);
    EXPECT_NE(out.take().find("ASSERT: ptr != nullptr\n"), std::string::npos);
    ASSERT_TRUE(config_lock(a, &shared));  // the slot was unlocked anyway
    config_unlock(a, shared, false);
    config_term(a);
    config_term(b);
}

namespace {

// State shared by the four binder threads. The signal holds them back so that their binds overlap;
// it has no initial value and must be created before the first thread starts.
struct race_t {
    std::atomic<int> binds_ok{0};
    signal_t* go;
};

void bind_and_set(void* arg) {
    auto* r = static_cast<race_t*>(arg);
    signal_wait(r->go, 0, TIMEUNIT_Infinite);
    config_t cfg;
    config_init(cfg);
    if (config_bind(cfg, zw_STR("zwcamera.usb_transfer_size"), zw_STR("1048576"))) r->binds_ok.fetch_add(1);
    config_value(cfg);
    // All four threads set the same text, so the final value does not depend on which one runs
    // last.
    config_set_value(cfg, zw_STR("65536"));
    config_term(cfg);
}

}  // namespace

TEST_F(Config, ConcurrentBindersCreateOneOption) {
    race_t r;
    // Taken before any thread can bind, so the later difference counts only this test's key.
    const u64 before = record_registry_size();  // the core's own options
    signal_create(r.go);
    thread_t threads[4];
    for (auto& t : threads) {
        thread_init(t);
        thread_start(t, zw_STR("binder"), bind_and_set, &r);
    }
    config_t watcher;
    config_init(watcher);
    signal_set(r.go, 1);
    for (auto& t : threads) thread_join(t, 0, TIMEUNIT_Infinite);
    // Destroyed only after the joins, because until then a thread may still be waiting on it.
    signal_destroy(r.go);
    EXPECT_EQ(r.binds_ok.load(), 4);
    // The binders' handles are gone by now, yet their 65536 must win over the default 1. The
    // registry is counted after this bind, so five binds in total may add just one record.
    ASSERT_TRUE(config_bind(watcher, zw_STR("zwcamera.usb_transfer_size"), zw_STR("1")));
    EXPECT_EQ(value_of(watcher), "65536");
    EXPECT_EQ(record_registry_size(), before + 1);
    config_term(watcher);
}

// A plain open of the key on another thread, before or during the first
// bind, does not make the bind take the option for an existing one: the
// default is stored.
TEST_F(Config, FirstBindStoresItsDefaultWhileOthersHoldTheRecord) {
    config_t opener;
    config_init(opener);
    ASSERT_TRUE(config_open(opener, zw_STR("zwcamera.num_test_devices")));
    config_t binder;
    config_init(binder);
    ASSERT_TRUE(config_bind(binder, zw_STR("zwcamera.num_test_devices"), zw_STR("3")));
    EXPECT_EQ(value_of(binder), "3");
    // The opener held the record while it had no default yet, so the default stored by the binder
    // must reach it as a change.
    EXPECT_TRUE(config_has_changed(opener));
    EXPECT_EQ(value_of(opener), "3");
    config_t second;
    config_init(second);
    ASSERT_TRUE(config_bind(second, zw_STR("zwcamera.num_test_devices"), zw_STR("9")));
    EXPECT_EQ(value_of(second), "3");  // bound before: the first default stays
    config_term(second);
    config_term(binder);
    config_term(opener);
}
