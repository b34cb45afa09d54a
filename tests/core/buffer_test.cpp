// Buffers: capacity rules, copy on write, sharing and Base64.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_support.h"
#include "zw/core/asan.h"
#include "zw/core/buffer.h"
#include "zw/core/memory.h"
#include "zw/core/string.h"

using namespace zw;
using BufferTest = zwtest::CoreTest;

namespace {
std::string bytes_of(const buffer_t& b) { return std::string(reinterpret_cast<const char*>(b.ptr), b.num_bytes); }
}  // namespace

TEST_F(BufferTest, LockCapacityFollowsTheAutoResizeRule) {
    struct {
        u32 flags;
        u64 request;
        u64 capacity;
    } cases[] = {
        {BUFFERFLAG_AutoResize, 10, 16},
        {BUFFERFLAG_AutoResize, 12, 18},
        {BUFFERFLAG_AutoResize, 100, 150},
        {0, 10, 10},
        {0, 12, 12},
    };
    for (const auto& c : cases) {
        buffer_t b;
        buffer_init(b);
        buffer_set_flags(b, c.flags);
        u8* p = nullptr;
        ASSERT_TRUE(buffer_lock(b, c.request, &p));
        EXPECT_EQ(buffer_max_bytes(b), c.capacity) << c.request;
        EXPECT_EQ(b.storage, BUFFERSTORAGE_DynamicAllocation);
        EXPECT_EQ(b.ptr, b.mem);
        buffer_term(b);
    }
}

TEST_F(BufferTest, CopiesShareUntilOneIsWritten) {
    buffer_t a, b;
    buffer_init(a);
    buffer_init(b);
    ASSERT_TRUE(buffer_set(a, "hello", 5));
    ASSERT_TRUE(buffer_copy(b, a));
    EXPECT_EQ(a.mem, b.mem);
    EXPECT_EQ(memory_refcount(a.mem), 2u);

    ASSERT_TRUE(buffer_append_bytes(b, " world", 6));  // write to the copy: it gets its own block
    EXPECT_NE(a.mem, b.mem);
    EXPECT_EQ(bytes_of(a), "hello");
    EXPECT_EQ(bytes_of(b), "hello world");
    EXPECT_EQ(memory_refcount(a.mem), 1u);

    ASSERT_TRUE(buffer_copy(b, a));
    u8* p = nullptr;
    ASSERT_TRUE(buffer_lock(a, 5, &p));  // write to the original: same rule
    p[0] = 'J';
    buffer_unlock(a, 5);
    EXPECT_EQ(bytes_of(a), "Jello");
    EXPECT_EQ(bytes_of(b), "hello");
    buffer_term(a);
    buffer_term(b);
}

// A swap hands a range of a filled block over without copying; the block the
// source gets back is written again only once no copy shares it, and the
// buffer shown from an offset reads, appends, trims and takes new values
// as any other.
TEST_F(BufferTest, SwapRangeHandsTheBlockOver) {
    buffer_t frame, transfer, reader;
    buffer_init(frame);
    buffer_init(transfer);
    buffer_init(reader);
    ASSERT_TRUE(buffer_set(transfer, "hdr:first", 9));
    void* const first_block = transfer.mem;
    ASSERT_TRUE(buffer_swap_range(frame, transfer, 4, 5));
    EXPECT_EQ(frame.mem, first_block);
    EXPECT_EQ(bytes_of(frame), "first");
    EXPECT_EQ(buffer_num_bytes(transfer), 0u);
    EXPECT_EQ(transfer.mem, nullptr);  // the frame had no block yet

    ASSERT_TRUE(buffer_copy(reader, frame));  // a reader shares the first frame
    ASSERT_TRUE(buffer_set(transfer, "hdr:second", 10));
    ASSERT_TRUE(buffer_swap_range(frame, transfer, 4, 6));
    EXPECT_EQ(transfer.mem, first_block);  // back, but shared
    ASSERT_TRUE(buffer_set(transfer, "hdr:third", 9));
    EXPECT_NE(transfer.mem, first_block);  // written into a block of its own
    EXPECT_EQ(bytes_of(reader), "first");
    EXPECT_EQ(bytes_of(frame), "second");

    // Refused, with nothing changed: a shared source, a range past the bytes,
    // an empty range, a destination that references constant bytes.
    buffer_t shared;
    buffer_init(shared);
    ASSERT_TRUE(buffer_copy(shared, transfer));
    EXPECT_FALSE(buffer_swap_range(frame, transfer, 0, 4));
    buffer_term(shared);
    EXPECT_FALSE(buffer_swap_range(frame, transfer, 5, 5));
    EXPECT_FALSE(buffer_swap_range(frame, transfer, 3, 0));
    buffer_t constant;
    buffer_init_reference(constant, "const", 5);
    EXPECT_FALSE(buffer_swap_range(constant, transfer, 0, 4));
    EXPECT_EQ(bytes_of(frame), "second");
    EXPECT_EQ(bytes_of(transfer), "hdr:third");
    EXPECT_EQ(bytes_of(constant), "const");

    // The frame shown from offset 4 of its block behaves as any buffer.
    buffer_term(reader);
    ASSERT_TRUE(buffer_append_bytes(frame, "!", 1));
    EXPECT_EQ(bytes_of(frame), "second!");
    ASSERT_TRUE(buffer_append_bytes(frame, buffer_ptr(frame), 3));  // its own bytes
    EXPECT_EQ(bytes_of(frame), "second!sec");
    ASSERT_TRUE(buffer_swap_range(frame, transfer, 4, 5));
    ASSERT_TRUE(buffer_remove_front(frame, 2));
    EXPECT_EQ(bytes_of(frame), "ird");
    ASSERT_TRUE(buffer_set(transfer, "hdr:fourth", 10));
    ASSERT_TRUE(buffer_swap_range(frame, transfer, 4, 6));
    ASSERT_TRUE(buffer_set(frame, buffer_ptr(frame) + 2, 3));  // a value from its own bytes
    EXPECT_EQ(bytes_of(frame), "urt");
    ASSERT_TRUE(buffer_set(frame, "fifth", 5));
    EXPECT_EQ(bytes_of(frame), "fifth");
    buffer_term(frame);
    buffer_term(transfer);
}

TEST_F(BufferTest, AssignKeepsConstantReferencesAndCopiesDoNotShare) {
    static const char text[] = "constant";
    buffer_t ref, dst, priv, dst2;
    buffer_init_reference(ref, text, 8);
    buffer_init(dst);
    ASSERT_TRUE(buffer_assign(dst, ref));
    EXPECT_EQ(dst.ptr, static_cast<const void*>(text));
    EXPECT_EQ(dst.storage, BUFFERSTORAGE_ConstReference);

    buffer_init(priv);
    buffer_set_flags(priv, BUFFERFLAG_DoNotShare);
    buffer_set(priv, "secret", 6);
    buffer_init(dst2);
    ASSERT_TRUE(buffer_assign(dst2, priv));
    EXPECT_NE(dst2.mem, priv.mem);
    EXPECT_EQ(memory_refcount(priv.mem), 1u);
    EXPECT_EQ(bytes_of(dst2), "secret");

    // a static source is copied, an owned one shared
    char storage[16] = "static";
    buffer_t st;
    buffer_init(st);
    buffer_set_static(st, storage, 6, sizeof(storage));
    ASSERT_TRUE(buffer_assign(dst, st));
    EXPECT_EQ(dst.storage, BUFFERSTORAGE_DynamicAllocation);
    EXPECT_NE(dst.ptr, static_cast<void*>(storage));
    EXPECT_EQ(bytes_of(dst), "static");
    buffer_term(st);
    buffer_term(ref);
    buffer_term(dst);
    buffer_term(priv);
    buffer_term(dst2);
}

TEST_F(BufferTest, ClearKeepsMemoryUnlessFreeOnClear) {
    buffer_t b;
    buffer_init(b);
    buffer_set(b, "0123456789", 10);
    void* mem = b.mem;
    buffer_clear(b);
    EXPECT_TRUE(buffer_is_empty(b));
    EXPECT_EQ(b.ptr, nullptr);
    EXPECT_EQ(buffer_max_bytes(b), 10u);
    u8* p = nullptr;
    ASSERT_TRUE(buffer_lock(b, 4, &p));
    EXPECT_EQ(static_cast<void*>(p), mem);  // reused in place

    buffer_set_flags(b, BUFFERFLAG_FreeOnClear);
    buffer_clear(b);
    EXPECT_EQ(b.mem, nullptr);
    EXPECT_EQ(buffer_max_bytes(b), 0u);
    buffer_term(b);
}

TEST_F(BufferTest, RemoveFrontAndComparisons) {
    buffer_t a, b;
    buffer_init(a);
    buffer_init(b);
    buffer_set(a, "abcdef", 6);
    ASSERT_TRUE(buffer_remove_front(a, 2));
    EXPECT_EQ(bytes_of(a), "cdef");
    ASSERT_TRUE(buffer_remove_front(a, 0));
    EXPECT_EQ(bytes_of(a), "cdef");
    ASSERT_TRUE(buffer_remove_front(a, 10));
    EXPECT_TRUE(buffer_is_empty(a));

    buffer_set(a, "abc", 3);
    buffer_set(b, "abd", 3);
    EXPECT_TRUE(buffer_lt(a, b));
    EXPECT_EQ(buffer_compare(a, b), -1);
    buffer_set(b, "ab", 2);
    EXPECT_EQ(buffer_compare(a, b), 1);  // shorter first
    buffer_t empty;
    buffer_init(empty);
    EXPECT_EQ(buffer_compare(empty, b), -1);
    EXPECT_TRUE(buffer_ne(a, b));
    buffer_set(b, "abc", 3);
    EXPECT_TRUE(buffer_eq(a, b));
    EXPECT_EQ(buffer_hash(a), buffer_hash(b));
    buffer_term(a);
    buffer_term(b);
}

TEST_F(BufferTest, Base64FollowsRfc4648) {
    const char* vectors[][2] = {
        {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},          {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x00", "//4A"},
    };
    for (auto& v : vectors) {
        u64 len = std::strlen(v[0]);
        if (v[0][0] == '\xff') len = 3;
        buffer_t in;
        buffer_init_reference(in, v[0], len);
        string_scope_t text;
        ASSERT_TRUE(base64_encode(text, in));
        EXPECT_STREQ(text.c_str(), v[1]);

        buffer_t out;
        buffer_init(out);
        ASSERT_TRUE(base64_decode(out, text));
        EXPECT_EQ(bytes_of(out), std::string(v[0], len));
        buffer_term(out);
        buffer_term(in);
    }
}

TEST_F(BufferTest, Base64DecodingIsLenientButNeedsWholeGroups) {
    struct {
        const char* text;
        bool ok;
        u64 num_bytes;
    } cases[] = {
        {"", false, 0},
        {"Zm9vY", false, 0},  // empty, not a multiple of 4
        {"Zm8=", true, 2},
        {"Zg==", true, 1},  // one and two '='
        {"Z===", true, 3},
        {"!!!!", true, 3},  // three '=' drop nothing; outside the alphabet counts 0
        {"\xc3\xa9\xc3\xa9", true, 3},
    };
    for (auto& c : cases) {
        string_scope_t in(c.text);
        buffer_t out;
        buffer_init(out);
        EXPECT_EQ(base64_decode(out, in), c.ok) << c.text;
        EXPECT_EQ(buffer_num_bytes(out), c.num_bytes) << c.text;
        buffer_term(out);
    }
    buffer_t four_bangs;
    buffer_init(four_bangs);
    base64_decode(four_bangs, zw_STR("!!!!"));
    EXPECT_EQ(bytes_of(four_bangs), std::string(3, '\0'));
    buffer_term(four_bangs);

    buffer_t nothing;
    buffer_init(nothing);
    string_scope_t text("stale");
    EXPECT_FALSE(base64_encode(text, nothing));
    EXPECT_TRUE(string_is_empty(text));
}

// The locks without zero-fill keep the old bytes and the capacity rules; what
// nobody wrote yet is poisoned under AddressSanitizer until a lock covers it,
// so that code reading spare capacity before writing it is caught.
TEST_F(BufferTest, UninitLocksKeepDataAndLeaveSpareUnreadable) {
    buffer_t b;
    buffer_init(b);
    buffer_set_flags(b, BUFFERFLAG_AutoResize);
    u8* p = nullptr;
    ASSERT_TRUE(buffer_lock_uninit(b, 10, &p));
    EXPECT_EQ(buffer_max_bytes(b), 16u);
    std::memcpy(p, "0123456789", 10);
    buffer_unlock(b, 10);

    ASSERT_TRUE(buffer_reserve_uninit(b, 64));
    EXPECT_EQ(bytes_of(b), "0123456789");
    EXPECT_EQ(buffer_max_bytes(b), 96u);
    const u8* before = buffer_ptr(b);
    ASSERT_TRUE(buffer_append_bytes(b, "abc", 3));
    EXPECT_EQ(buffer_ptr(b), before) << "appending within the reserve must not move the bytes";
    EXPECT_EQ(bytes_of(b), "0123456789abc");

#ifdef ZW_ASAN
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const volatile u8* spare = buffer_ptr(b);
    EXPECT_DEATH((void)spare[20], "use-after-poison");
    // A lock over the spare bytes hands them out for writing.
    ASSERT_TRUE(buffer_lock(b, 24, &p));
    ASSERT_EQ(p, spare);
    p[20] = 7;
    EXPECT_EQ(spare[20], 7);
    buffer_unlock(b, 13);
#endif

    // A shared block is not written in place: the copy stays as it was.
    buffer_t copy;
    buffer_init(copy);
    buffer_copy(copy, b);
    ASSERT_TRUE(buffer_lock_uninit(b, 13, &p));
    p[0] = 'X';
    buffer_unlock(b, 13);
    EXPECT_EQ(bytes_of(copy), "0123456789abc");
    EXPECT_EQ(bytes_of(b), "X123456789abc");
    buffer_term(copy);
    buffer_term(b);
}
