// The per-thread PTP context: one per thread, its options and cache folder.
#include <gtest/gtest.h>

#include <thread>

#include "test_support.h"
#include "zw/core/config.h"
#include "zw/core/thread.h"
#include "zw/mtp/mtpcontext.h"

using namespace zw;

namespace {

// The tests change an option while a context is open and expect the next call to show it, so
// option values must not be held from mtpcontext_init on.
class Context : public zwtest::CoreTest {
protected:
    void set_option(const char* key, const char* value) {
        config_t cfg;
        config_init(cfg);
        ASSERT_TRUE(config_open(cfg, string_scope_t(key)));
        config_set_value(cfg, string_scope_t(value));
        config_term(cfg);
    }
};

// These are the buffer addresses that two contexts on the second thread were given.
struct other_thread_t {
    mtpbuffer_t* buffer = nullptr;
    mtpbuffer_t* again = nullptr;
};

// Just the addresses leave this thread. They are for comparing, not for use, since both contexts
// have ended by the time the test looks at them.
void other_thread(void* user) {
    auto* r = static_cast<other_thread_t*>(user);
    mtpcontext_t a, b;
    mtpcontext_init(a);
    mtpcontext_init(b);
    r->buffer = &mtpcontext_buffer(a);
    r->again = &mtpcontext_buffer(b);
    mtpcontext_term(a);
    mtpcontext_term(b);
}

}  // namespace

// The contexts a and b stay open while the other thread runs. If they ended first, its buffer
// could be placed at the same address and the comparison between threads would mean nothing.
TEST_F(Context, OnePerThread) {
    mtpcontext_t a, b;
    mtpcontext_init(a);
    mtpcontext_init(b);
    EXPECT_EQ(&mtpcontext_buffer(a), &mtpcontext_buffer(b));
    EXPECT_EQ(&mtpcontext_barcode_scanner(a), &mtpcontext_barcode_scanner(b));
    other_thread_t r;
    thread_t t;
    thread_init(t);
    thread_start(t, string_scope_t("ptp test"), other_thread, &r);
    thread_join(t, 0, TIMEUNIT_Infinite);
    thread_term(t);
    EXPECT_EQ(r.buffer, r.again);
    EXPECT_NE(r.buffer, &mtpcontext_buffer(a));
    const std::string dir = string_cstr(directory_path(mtpcontext_cache_dir(a)));
    const std::string data = string_cstr(directory_path(context_data_dir()));
    EXPECT_EQ(dir.rfind(data, 0), 0u) << dir;
    EXPECT_NE(dir.find("cache"), std::string::npos);
    // The path has to end in "cache", with or without a slash. For "/d/cache/" the size is 9 and
    // the match is at 3, which is 9 - 5 - 1.
    EXPECT_EQ(dir.find("cache"), dir.size() - 5 - (dir.back() == '/' ? 1 : 0));
    mtpcontext_term(a);
    mtpcontext_term(b);
}

// The option is on for the exact text "true" and off for other spellings, for "1" and for an empty
// text. The second "true" shows that it can come back on.
TEST_F(Context, CacheImagesOption) {
    mtpcontext_t c;
    mtpcontext_init(c);
    EXPECT_FALSE(mtpcontext_cache_images(c));
    struct Case {
        const char* text;
        bool on;
    };
    for (Case k : {Case{"true", true}, Case{"TRUE", false}, Case{"1", false}, Case{"true", true}, Case{"", false}}) {
        set_option("zwcamera.cache_images", k.text);
        EXPECT_EQ(mtpcontext_cache_images(c), k.on) << k.text;
    }
    mtpcontext_term(c);
}

// The default 8192 holds while the option is unset. Once set, leading digits count: "1234abc"
// gives 1234, a text without digits or an empty one gives 0, and a number too large for 32 bits
// stops at 0xFFFFFFFF.
TEST_F(Context, MaxTextureSizeOption) {
    mtpcontext_t c;
    mtpcontext_init(c);
    EXPECT_EQ(mtpcontext_max_texture_size(c), 8192u);
    struct Case {
        const char* text;
        u32 value;
    };
    for (Case k : {Case{"1234abc", 1234}, Case{"abc", 0}, Case{"4096", 4096}, Case{"4294967295", 0xFFFFFFFFu},
                   Case{"99999999999999999999", 0xFFFFFFFFu}, Case{"", 0}}) {
        set_option("zwimage.max_texture_size", k.text);
        EXPECT_EQ(mtpcontext_max_texture_size(c), k.value) << k.text;
    }
    mtpcontext_term(c);
}
