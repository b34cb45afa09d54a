// The message builder and field access.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "zw/core/msg.h"
#include "zw/core/msgblock.h"
#include "zw/core/msgbuilder.h"

using namespace zw;

namespace {

// Gives each test a builder that is already initialised and locked, along with helpers that look
// at the finished message by child index and byte offset.
class MsgBuilder : public zwtest::CoreTest {
protected:
    void SetUp() override {
        zwtest::CoreTest::SetUp();
        msgbuilder_init(b);
        msgbuilder_lock(b);
    }
    void TearDown() override {
        // A test may end, or leave through a failed ASSERT, with the builder in either state, so
        // the unlock depends on it. The builder goes down before CoreTest does, in the reverse
        // order of SetUp.
        if (b.is_locked) msgbuilder_unlock(b);
        msgbuilder_term(b);
        zwtest::CoreTest::TearDown();
    }
    // Closes the root, so nested containers must be closed before. The result points into the
    // builder's block and must not be used after an unlock or a further build. EXPECT is used
    // because ASSERT needs a function that returns void.
    msg_t* finish() {
        msg_t* m = nullptr;
        EXPECT_TRUE(msgbuilder_end(b, &m));
        EXPECT_NE(m, nullptr);
        return m;
    }
    // Counts children from 0 in message order. A null position asks msgdata_next for the first
    // child, and an index past the last one gives null.
    static const msgdata_t* child(const msg_t* m, u32 index) {
        const msgdata_t* n = msgdata_next(msg_data(m), nullptr);
        while (n && index--) n = msgdata_next(msg_data(m), n);
        return n;
    }
    // Turns an address into a position in the message, so the tests can compare it with the
    // offsets of the wire form.
    static u32 offset_of(const msg_t* m, const msgdata_t* n) {
        return u32(reinterpret_cast<const u8*>(n) - reinterpret_cast<const u8*>(m));
    }
    msgbuilder_t b;
};

}  // namespace

TEST_F(MsgBuilder, OneU32Field) {
    ASSERT_TRUE(msgbuilder_begin(b, 2001, MSGDATATYPE_Object));
    ASSERT_TRUE(msgbuilder_add_u32(b, 7, 42));
    msg_t* m = finish();
    // 64 for the header, 16 for the root, 16 for the field's node and 4 for its value.
    EXPECT_EQ(msg_num_bytes(m), 100u);
    EXPECT_EQ(m->data_offset, 64u);
    EXPECT_EQ(m->marker, MSG_MARKER);
    EXPECT_EQ(msg_id(m), 2001u);
    const msgdata_t* root = msg_data(m);
    // A container's size covers its children with their headers but not its own: 16 + 4.
    EXPECT_EQ(msgdata_num_bytes(root), 20u);
    EXPECT_EQ(u32(root->base_offset), 16u);
    const msgdata_t* f = child(m, 0);
    EXPECT_EQ(offset_of(m, f), 80u);
    EXPECT_EQ(reinterpret_cast<const u8*>(msgdata_data(f)) - reinterpret_cast<const u8*>(m), 96);
    u32 v = 0;
    EXPECT_TRUE(msgdata_u32(f, v));
    EXPECT_EQ(v, 42u);
    EXPECT_TRUE(msg_validate(m));
}

TEST_F(MsgBuilder, PayloadAlignmentAndNesting) {
    // The nodes land at 80 (Bool), 100 (S64), 128 (the empty Object), 144 (Str), 164 (the string
    // array) and 180 (Raw).
    msgbuilder_begin(b, 1, MSGDATATYPE_Object);
    msgbuilder_add_bool(b, 1, true);
    // The node at 100 has its header up to 116, which is no multiple of 8, so the payload moves to
    // 120 and base_offset becomes 20 instead of 16.
    msgbuilder_add_s64(b, 2, -3);
    msgbuilder_begin(b, 3, MSGDATATYPE_Object);  // stays empty
    msgbuilder_end(b, nullptr);
    msgbuilder_add_str(b, 4, zw_STR(""));
    stringarray_t sa;
    stringarray_init(sa);
    msgbuilder_add_astr(b, 5, sa);
    buffer_t raw;
    buffer_init(raw);
    msgbuilder_add_raw(b, 6, raw);
    msg_t* m = finish();
    ASSERT_TRUE(msg_validate(m));

    const msgdata_t* bl = child(m, 0);
    const msgdata_t* big = child(m, 1);
    const msgdata_t* obj = child(m, 2);
    EXPECT_EQ(offset_of(m, bl), 80u);
    EXPECT_EQ(offset_of(m, big), 100u);
    EXPECT_EQ(u32(big->base_offset), 20u);  // payload at 120
    EXPECT_EQ(offset_of(m, obj), 128u);
    // An empty container has no payload offset but counts its own 16 byte header as its size,
    // unlike the empty string array and Raw below, whose size is 0.
    EXPECT_EQ(u32(obj->base_offset), 0u);
    EXPECT_EQ(msgdata_num_bytes(obj), 16u);
    // 20 to the payload plus 8 bytes of it: 100 + 28 = 128, where the Object starts.
    EXPECT_EQ(u32(big->next_offset), 28u);
    // The field after the empty Object is its sibling, at the next multiple of 4.
    const msgdata_t* str = child(m, 3);
    EXPECT_EQ(offset_of(m, str), 144u);
    EXPECT_EQ(msgdata_field(str), 4u);
    // An empty text still takes one byte for its NUL and so, unlike an empty Raw, has a payload.
    EXPECT_EQ(msgdata_num_bytes(str), 1u);
    const msgdata_t* astr = child(m, 4);
    const msgdata_t* rawn = child(m, 5);
    EXPECT_EQ(msgdata_num_bytes(astr), 0u);
    EXPECT_EQ(u32(astr->base_offset), 0u);
    EXPECT_EQ(msgdata_num_bytes(rawn), 0u);
    EXPECT_EQ(u32(rawn->base_offset), 0u);
    EXPECT_EQ(msgdata_data(rawn), nullptr);
    EXPECT_EQ(child(m, 6), nullptr);

    s64 v = 0;
    EXPECT_TRUE(msgdata_s64(big, v));
    EXPECT_EQ(v, -3);
    // Starts with other text to show that reading an empty Str replaces the old value and does not
    // merely skip it.
    string_scope_t text("stale");
    EXPECT_TRUE(msgdata_str(str, text));
    EXPECT_TRUE(string_is_empty(text));
    stringarray_term(sa);
    buffer_term(raw);
}

TEST_F(MsgBuilder, EndAndUnlock) {
    // A pointer that is neither null nor real, so that the check below proves that a failing end
    // resets its output.
    msg_t* m = reinterpret_cast<msg_t*>(1);
    EXPECT_FALSE(msgbuilder_end(b, &m));  // no block yet
    EXPECT_EQ(m, nullptr);
    msgbuilder_begin(b, 9, MSGDATATYPE_Object);
    m = finish();
    EXPECT_EQ(msg_num_bytes(m), 80u);
    // The root was closed by finish(), so there is no open container left to end, although the
    // message is still in the block.
    EXPECT_FALSE(msgbuilder_end(b, &m));  // nothing open
    EXPECT_EQ(m, nullptr);
    const u8* header = b.block;
    msgbuilder_unlock(b);
    // Unlock wipes the 64 header bytes but keeps the block allocated, which is why it can still be
    // read here. With its marker gone, a message pointer kept too long no longer passes
    // validation.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(header[i], 0) << i;

    // The block is reused for the next message, from offset 0 again.
    msgbuilder_lock(b);
    // The root may be an Array too; its elements are added here with field id 0.
    msgbuilder_begin(b, 10, MSGDATATYPE_Array);
    msgbuilder_add_u32(b, 0, 1);
    m = finish();
    EXPECT_EQ(reinterpret_cast<u8*>(m), b.block);
    EXPECT_TRUE(msg_validate(m));

    // A field with no open container is refused.
    zwtest::StdoutCapture cap;
    // finish() has closed the root, so the depth is back at 0. The call logs the failed condition
    // and returns false.
    EXPECT_FALSE(msgbuilder_add_u32(b, 1, 1));
    EXPECT_NE(cap.take().find("ASSERT: obj.depth > 0"), std::string::npos);
}

TEST_F(MsgBuilder, GrowsAcrossManyFieldsAndReadsInOrder) {
    msgbuilder_begin(b, 1, MSGDATATYPE_Object);
    string_scope_t s;
    const u32 count = 3000;
    for (u32 i = 1; i <= count; ++i) {
        string_format(s, "value %u", i);
        // Text and number share the field id i on purpose. Reading them back then works only if
        // the search goes on from the last position instead of starting at the first child. The
        // builder must also copy the text, since s is overwritten in the next round.
        ASSERT_TRUE(msgbuilder_add_str(b, u16(i), s));
        // The shift puts the value above the low 32 bits, so a getter that cut it to 32 bits would
        // return 0.
        ASSERT_TRUE(msgbuilder_add_u64(b, u16(i), u64(i) << 33));
    }
    msg_t* m = finish();
    // Confirms that the block grew past 60000 bytes. A growing block may move, so the message
    // pointer is taken after the last field was added.
    EXPECT_GT(b.capacity, 60000u);
    ASSERT_TRUE(msg_validate(m));
    const msgdata_t* root = msg_data(m);
    const msgdata_t* pos = nullptr;
    string_scope_t got;
    for (u32 i = 1; i <= count; ++i) {
        u64 v = 0;
        // pos moves to the Str found, and the get_u64 below starts behind it and meets the second
        // field with this id. Starting from null it would meet the Str first.
        ASSERT_TRUE(msgdata_get_str(root, &pos, u16(i), got));
        string_format(s, "value %u", i);
        ASSERT_TRUE(string_eq(got, s)) << i;
        ASSERT_TRUE(msgdata_get_u64(root, &pos, u16(i), v));
        ASSERT_EQ(v, u64(i) << 33);
    }
}

TEST_F(MsgBuilder, FindWrapsAroundAndSkipsAfter) {
    msgbuilder_begin(b, 1, MSGDATATYPE_Object);
    msgbuilder_add_u32(b, 1, 10);
    msgbuilder_add_u32(b, 2, 20);
    msgbuilder_add_u32(b, 3, 30);
    msg_t* m = finish();
    const msgdata_t* root = msg_data(m);
    const msgdata_t* second = child(m, 1);
    EXPECT_EQ(msgdata_find(root, nullptr, 2), second);
    EXPECT_EQ(msgdata_find(root, second, 2), nullptr);  // the only one is `after` itself
    // The search starts behind `after`, runs to the last child and goes on from the first: from
    // field 2 it looks at 3 and then at 1. `after` itself is not a candidate, hence the null
    // above.
    EXPECT_EQ(msgdata_find(root, second, 1), child(m, 0));
    EXPECT_EQ(msgdata_find(root, second, 3), child(m, 2));
    EXPECT_EQ(msgdata_find(root, nullptr, 4), nullptr);

    // pos follows the child found; an absent field leaves out unchanged.
    const msgdata_t* pos = second;
    u32 v = 99;
    EXPECT_TRUE(msgdata_get_u32(root, &pos, 1, v));
    EXPECT_EQ(v, 10u);
    EXPECT_EQ(pos, child(m, 0));
    v = 99;
    // A failed lookup changes neither the value nor the position, so a caller can preset a default
    // and keep reading from where it was.
    EXPECT_FALSE(msgdata_get_u32(root, &pos, 4, v));
    EXPECT_EQ(v, 99u);
    EXPECT_EQ(pos, child(m, 0));
}

TEST_F(MsgBuilder, NumericConversions) {
    // These special values have no integer counterpart, and in C++ a plain cast of them is
    // undefined, so the conversion has to choose a result for each.
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 inf = std::numeric_limits<f32>::infinity();
    msgbuilder_begin(b, 1, MSGDATATYPE_Object);
    msgbuilder_add_s32(b, 1, -1);
    msgbuilder_add_u32(b, 2, 0xFFFFFFFFu);
    msgbuilder_add_s64(b, 3, -5);
    msgbuilder_add_u64(b, 4, 0x100000005ull);
    msgbuilder_add_f32(b, 5, -2.7f);
    msgbuilder_add_f32(b, 6, nan);
    msgbuilder_add_f32(b, 7, inf);
    msgbuilder_add_f32(b, 8, -inf);
    // 3e9 and 5e9 are exact in an f32, being multiples of 256 and 512, so the integers expected
    // below are exact too.
    msgbuilder_add_f32(b, 9, 3e9f);
    msgbuilder_add_f32(b, 10, 1e30f);
    msgbuilder_add_f32(b, 13, 5e9f);
    msgbuilder_add_f32(b, 14, -5e9f);
    msgbuilder_add_f32(b, 15, 2.0f);
    msgbuilder_add_bool(b, 11, true);
    msgbuilder_add_str(b, 12, zw_STR("12"));
    msg_t* m = finish();
    const msgdata_t* root = msg_data(m);

    // Expected results of the msgdata_as_ functions, which convert whatever number they find:
    // integers keep their low bits, floats are truncated toward zero and held to the range of the
    // target.
    struct Row {
        u16 field;
        s32 as_s32;
        u32 as_u32;
        s64 as_s64;
        u64 as_u64;
    };
    constexpr s64 S64_MAX = std::numeric_limits<s64>::max();
    constexpr s64 S64_MIN = std::numeric_limits<s64>::min();
    constexpr s32 S32_MAX = std::numeric_limits<s32>::max();
    constexpr s32 S32_MIN = std::numeric_limits<s32>::min();
    const Row rows[] = {
        {1, -1, 0xFFFFFFFFu, -1, 0xFFFFFFFFFFFFFFFFull},    // sign extension
        {2, -1, 0xFFFFFFFFu, 0xFFFFFFFFll, 0xFFFFFFFFull},  // zero extension
        {3, -5, 0xFFFFFFFBu, -5, u64(-5)},
        {4, 5, 5u, 0x100000005ll, 0x100000005ull},                // low bits kept
        {5, -2, 0xFFFFFFFEu, -2, 0},                              // truncation toward zero
        {6, 0, 0, 0, 0},                                          // NaN
        {7, S32_MAX, 0xFFFFFFFFu, S64_MAX, ~0ull},                // +inf saturates
        {8, S32_MIN, 0, S64_MIN, 0},                              // -inf saturates
        {9, S32_MAX, 3000000000u, 3000000000ll, 3000000000ull},   // out of s32 range
        {10, S32_MAX, 0xFFFFFFFFu, S64_MAX, ~0ull},               // out of every range
        {13, S32_MAX, 0xFFFFFFFFu, 5000000000ll, 5000000000ull},  // out of 32-bit range
        {14, S32_MIN, 0, -5000000000ll, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.field);
        const msgdata_t* node = msgdata_find(root, nullptr, r.field);
        // None of the expected results is 1, so a conversion that returned true without writing
        // its output would be noticed.
        s32 a = 1;
        u32 c = 1;
        s64 d = 1;
        u64 e = 1;
        EXPECT_TRUE(msgdata_as_s32(node, a));
        EXPECT_TRUE(msgdata_as_u32(node, c));
        EXPECT_TRUE(msgdata_as_s64(node, d));
        EXPECT_TRUE(msgdata_as_u64(node, e));
        EXPECT_EQ(a, r.as_s32);
        EXPECT_EQ(c, r.as_u32);
        EXPECT_EQ(d, r.as_s64);
        EXPECT_EQ(e, r.as_u64);
    }

    // The getters by field id read only a value the type holds: no fraction,
    // nothing beyond the range (a request's -5 is no sequence number). A
    // negative S64 is the JSON form of a U64 from 2^63 up.
    struct Exact {
        // An empty optional means that the getter must return false and leave its output alone.
        u16 field;
        std::optional<s32> s32v;
        std::optional<u32> u32v;
        std::optional<s64> s64v;
        std::optional<u64> u64v;
    };
    // Reading a negative number as u64 works for the S64 in field 3 but not for the S32 in field 1
    // or the F32 in field 14. The allowance belongs to the S64 type and not to negative values in
    // general.
    const Exact exact[] = {
        {1, -1, {}, -1, {}},
        {2, {}, 0xFFFFFFFFu, 0xFFFFFFFFll, 0xFFFFFFFFull},
        {3, -5, {}, -5, u64(-5)},
        {4, {}, {}, 0x100000005ll, 0x100000005ull},
        {5, {}, {}, {}, {}},  // -2.7
        {6, {}, {}, {}, {}},  // NaN
        {7, {}, {}, {}, {}},  // +inf
        {8, {}, {}, {}, {}},  // -inf
        {9, {}, 3000000000u, 3000000000ll, 3000000000ull},
        {10, {}, {}, {}, {}},  // 1e30
        {13, {}, {}, 5000000000ll, 5000000000ull},
        {14, {}, {}, -5000000000ll, {}},
        {15, 2, 2u, 2, 2u},  // 2.0
    };
    for (const Exact& r : exact) {
        SCOPED_TRACE(r.field);
        // 7 does not occur among the expected values, so finding it again after a refusal shows
        // that the output was not written.
        s32 a = 7;
        u32 c = 7;
        s64 d = 7;
        u64 e = 7;
        EXPECT_EQ(msgdata_get_s32(root, nullptr, r.field, a), r.s32v.has_value());
        EXPECT_EQ(msgdata_get_u32(root, nullptr, r.field, c), r.u32v.has_value());
        EXPECT_EQ(msgdata_get_s64(root, nullptr, r.field, d), r.s64v.has_value());
        EXPECT_EQ(msgdata_get_u64(root, nullptr, r.field, e), r.u64v.has_value());
        EXPECT_EQ(a, r.s32v.value_or(7));
        EXPECT_EQ(c, r.u32v.value_or(7));
        EXPECT_EQ(d, r.s64v.value_or(7));
        EXPECT_EQ(e, r.u64v.value_or(7));
    }
    f32 f = 0;
    EXPECT_TRUE(msgdata_get_f32(root, nullptr, 2, f));
    // 4294967295 needs 32 significant bits and an f32 has 24, so it rounds up to 2^32. The f32
    // getter accepts this loss, while the integer getters refuse inexact values.
    EXPECT_EQ(f, 4294967296.0f);
    EXPECT_TRUE(msgdata_get_f32(root, nullptr, 1, f));
    EXPECT_EQ(f, -1.0f);
    EXPECT_TRUE(msgdata_get_f32(root, nullptr, 5, f));
    EXPECT_EQ(f, -2.7f);

    // Bool and text are not numbers, and numbers are not Bool.
    u32 u = 77;
    bool flag = false;
    // Field 12 holds the text "12": even text that looks like a number is not parsed.
    EXPECT_FALSE(msgdata_get_u32(root, nullptr, 11, u));
    EXPECT_FALSE(msgdata_get_u32(root, nullptr, 12, u));
    EXPECT_EQ(u, 77u);
    EXPECT_FALSE(msgdata_get_bool(root, nullptr, 2, flag));
    EXPECT_TRUE(msgdata_get_bool(root, nullptr, 11, flag));
    EXPECT_TRUE(flag);
}

TEST_F(MsgBuilder, TextArraysAndBytesByReferenceAndByCopy) {
    stringarray_t sa;
    stringarray_init(sa);
    stringarray_append_cstr(sa, "one");
    // An empty string in the middle must survive as an element of its own; the count of 3 below
    // would show it being dropped.
    stringarray_append_cstr(sa, "");
    stringarray_append_cstr(sa, "three");
    buffer_t raw;
    buffer_init(raw);
    // Contains a 0 at the front and a 255, since Raw bytes are bounded by their size and not by a
    // terminator.
    const u8 bytes[5] = {0, 1, 2, 3, 255};
    buffer_set(raw, bytes, 5);

    msgbuilder_begin(b, 1, MSGDATATYPE_Object);
    msgbuilder_add_str(b, 1, zw_STR("hello"));
    msgbuilder_add_astr(b, 2, sa);
    msgbuilder_add_raw(b, 3, raw);
    msgbuilder_begin(b, 4, MSGDATATYPE_Array);
    msgbuilder_add_u32(b, 0, 1);
    msgbuilder_end(b, nullptr);
    msg_t* m = finish();
    ASSERT_TRUE(msg_validate(m));
    const msgdata_t* root = msg_data(m);

    string_scope_t ref, own;
    stringarray_t aref, aown;
    stringarray_init(aref);
    stringarray_init(aown);
    buffer_t bref, bown;
    buffer_init(bref);
    buffer_init(bown);
    const msgdata_t* arr = nullptr;

    // The get forms make their output refer to bytes in the message, which is cheap but ties it to
    // the life of the block; the copy forms allocate their own. Both read the same fields here, so
    // the addresses can be compared.
    ASSERT_TRUE(msgdata_get_str(root, nullptr, 1, ref));
    ASSERT_TRUE(msgdata_copy_str(root, nullptr, 1, own));
    ASSERT_TRUE(msgdata_get_astr(root, nullptr, 2, aref));
    ASSERT_TRUE(msgdata_copy_astr(root, nullptr, 2, aown));
    ASSERT_TRUE(msgdata_get_raw(root, nullptr, 3, bref));
    ASSERT_TRUE(msgdata_copy_raw(root, nullptr, 3, bown));
    // Fetches containers of either kind: field 4 is an Array, and the caller tells them apart by
    // the node's type.
    ASSERT_TRUE(msgdata_get_object(root, nullptr, 4, &arr));
    EXPECT_EQ(msgdata_type(arr), MSGDATATYPE_Array);

    // The get forms point into the message, the copy forms do not.
    const u8* lo = reinterpret_cast<const u8*>(m);
    const u8* hi = lo + msg_num_bytes(m);
    auto inside = [&](const void* p) { return p >= static_cast<const void*>(lo) && p < static_cast<const void*>(hi); };
    EXPECT_TRUE(inside(string_cstr(ref)));
    EXPECT_FALSE(inside(string_cstr(own)));
    EXPECT_TRUE(inside(buffer_ptr(bref)));
    EXPECT_FALSE(inside(buffer_ptr(bown)));
    EXPECT_TRUE(inside(stringarray_data(aref)));

    // Wipe the message: the copies keep their values. (The references must
    // not outlive it.)
    string_clear(ref);
    stringarray_clear(aref);
    std::memset(m, 0xEE, msg_num_bytes(m));
    EXPECT_STREQ(own.c_str(), "hello");
    ASSERT_EQ(stringarray_size(aown), 3u);
    EXPECT_STREQ(string_cstr(stringarray_get(aown, 0)), "one");
    EXPECT_STREQ(string_cstr(stringarray_get(aown, 1)), "");
    EXPECT_STREQ(string_cstr(stringarray_get(aown, 2)), "three");
    ASSERT_EQ(buffer_num_bytes(bown), 5u);
    EXPECT_EQ(std::memcmp(buffer_ptr(bown), bytes, 5), 0);

    // A getter of the wrong kind leaves its output alone.
    string_scope_t untouched("keep");
    // The memset destroyed the old message, header included, so a new one is built from the start
    // of the block.
    msgbuilder_unlock(b);
    msgbuilder_lock(b);
    msgbuilder_begin(b, 1, MSGDATATYPE_Object);
    msgbuilder_add_u32(b, 1, 5);
    m = finish();
    const msgdata_t* pos = nullptr;
    EXPECT_FALSE(msgdata_get_str(msg_data(m), &pos, 1, untouched));
    EXPECT_EQ(pos, nullptr);  // text getters move pos only on a match
    EXPECT_STREQ(untouched.c_str(), "keep");
    // The field exists but holds a U32, so the refusal comes from its type and not from a missing
    // id.
    EXPECT_FALSE(msgdata_get_raw(msg_data(m), nullptr, 1, bref));
    EXPECT_FALSE(msgdata_get_object(msg_data(m), nullptr, 1, &arr));

    stringarray_term(aref);
    stringarray_term(aown);
    stringarray_term(sa);
    buffer_term(bref);
    buffer_term(bown);
    buffer_term(raw);
}

TEST_F(MsgBuilder, UpdateGettersTrackChanges) {
    msgbuilder_begin(b, 1, MSGDATATYPE_Object);
    msgbuilder_add_f32(b, 1, 1.5f);
    msgbuilder_add_s32(b, 2, 4);
    msgbuilder_add_str(b, 3, zw_STR("abc"));
    msgbuilder_add_f32(b, 4, std::numeric_limits<f32>::quiet_NaN());
    msgbuilder_add_bool(b, 5, false);
    msg_t* m = finish();
    const msgdata_t* root = msg_data(m);

    bool changed = false;
    // Equal to the stored value, so the getter finds the field and returns true but has no change
    // to report.
    f32 f = 1.5f;
    EXPECT_TRUE(msgdata_update_f32(root, nullptr, 1, changed, f));
    EXPECT_FALSE(changed);
    // Differs from the stored 4, so the value is replaced and the flag set.
    s32 i = 3;
    EXPECT_TRUE(msgdata_update_s32(root, nullptr, 2, changed, i));
    EXPECT_TRUE(changed);
    EXPECT_EQ(i, 4);
    // changed is never cleared.
    EXPECT_TRUE(msgdata_update_f32(root, nullptr, 1, changed, f));
    EXPECT_TRUE(changed);

    changed = false;
    string_scope_t s("abc");
    EXPECT_TRUE(msgdata_update_str(root, nullptr, 3, changed, s));
    EXPECT_FALSE(changed);
    // The stored text is put out of step with the message, to make the next update copy it.
    string_copy_cstr(s, "xyz");
    EXPECT_TRUE(msgdata_update_str(root, nullptr, 3, changed, s));
    EXPECT_TRUE(changed);
    std::memset(m, 0, msg_num_bytes(m));  // the stored text is an owned copy
    EXPECT_STREQ(s.c_str(), "abc");

    msgbuilder_unlock(b);
    msgbuilder_lock(b);
    // The first message was zeroed above, so the remaining fields are built again in a new one.
    msgbuilder_begin(b, 1, MSGDATATYPE_Object);
    msgbuilder_add_f32(b, 4, std::numeric_limits<f32>::quiet_NaN());
    msgbuilder_add_bool(b, 5, false);
    m = finish();
    root = msg_data(m);
    changed = false;
    // Both sides are NaN, and NaN compares unequal even to itself, so such a field reports a
    // change on each update.
    f = std::numeric_limits<f32>::quiet_NaN();
    EXPECT_TRUE(msgdata_update_f32(root, nullptr, 4, changed, f));
    EXPECT_TRUE(changed);  // NaN counts as different
    changed = false;
    bool flag = false;
    EXPECT_TRUE(msgdata_update_bool(root, nullptr, 5, changed, flag));
    EXPECT_FALSE(changed);
    // The return value says whether the field was there; for a missing one, value and flag both
    // keep what they had.
    u64 absent = 8;
    EXPECT_FALSE(msgdata_update_u64(root, nullptr, 9, changed, absent));
    EXPECT_EQ(absent, 8u);
    EXPECT_FALSE(changed);
}

TEST_F(MsgBuilder, CopyOfAFinishedMessage) {
    msgbuilder_t other;
    msgbuilder_init(other);
    msgbuilder_lock(other);
    msgbuilder_begin(other, 5, MSGDATATYPE_Object);
    msgbuilder_add_str(other, 1, zw_STR("copied"));
    msg_t* src = nullptr;
    msgbuilder_end(other, &src);

    msg_t* copy = nullptr;
    // The source belongs to another builder, so the copy has to be complete by itself: it is
    // checked against the source here and used again after that builder is gone.
    ASSERT_TRUE(msgbuilder_copy(b, src, &copy));
    ASSERT_NE(copy, src);
    EXPECT_EQ(std::memcmp(copy, src, msg_num_bytes(src)), 0);
    EXPECT_TRUE(msg_validate(copy));
    msgbuilder_unlock(other);
    msgbuilder_term(other);

    // A copy of a message held in the builder's own block survives its growth.
    for (int i = 0; i < 20; ++i) {
        msg_t* again = nullptr;
        // The source lies in the very block the copy is written to. If the block moves while
        // growing, the source moves with it, and the builder must not go on reading from the old
        // address.
        ASSERT_TRUE(msgbuilder_copy(b, copy, &again));
        // The next round continues from the newest copy, since a pointer obtained before a growth
        // may no longer be valid.
        copy = again;
    }
    string_scope_t s;
    EXPECT_TRUE(msg_validate(copy));
    EXPECT_TRUE(msgdata_get_str(msg_data(copy), nullptr, 1, s));
    EXPECT_STREQ(s.c_str(), "copied");
    // A missing source is refused, and the output is set to null instead of keeping the earlier
    // copy.
    EXPECT_FALSE(msgbuilder_copy(b, nullptr, &copy));
    EXPECT_EQ(copy, nullptr);
}

// The builder fails at the step where the message would stop being valid;
// everything it accepted passes validation, as a peer would check it.
TEST_F(MsgBuilder, RefusesWhatValidationRefuses) {
    static u8 some_bytes[16];
    buffer_t too_big;  // a payload the size check refuses before reading it
    buffer_init(too_big);
    // The buffer refers to 16 real bytes but claims more than the limit. Copying before checking
    // the size would run far past the array.
    buffer_set_reference(too_big, some_bytes, u64(MSGDATA_MAX_SIZE) + 1);
    stringarray_t many;
    stringarray_init(many);
    // The loop includes the limit itself, so it appends one string more than a field may hold.
    for (u64 i = 0; i <= MSGDATA_MAX_STRINGS; ++i) stringarray_append_cstr(many, "");
    string_t with_nul;
    string_init(with_nul);
    // Four bytes, a, NUL, b and NUL. strlen would stop after the first, so the text breaks the
    // rule that length and strlen agree.
    string_set_static(with_nul, const_cast<char*>("a\0b"), 4, 4);

    struct case_t {
        const char* name;
        // Runs with the root already open and returns what the builder returned: true means that
        // the step was wrongly accepted.
        std::function<bool(msgbuilder_t&)> step;  // the step that must fail
    };
    const std::vector<case_t> cases = {
        {"payload over the size limit", [&](msgbuilder_t& mb) { return msgbuilder_add_raw(mb, 1, too_big); }},
        {"room for a payload over the size limit",
         [&](msgbuilder_t& mb) {
             // Starts out non-null to show that a refused request resets the pointer, so that a
             // caller has nowhere to write.
             u8* at = some_bytes;
             const bool ok = msgbuilder_add_raw_space(mb, 1, u64(MSGDATA_MAX_SIZE) + 1, &at);
             EXPECT_EQ(at, nullptr);
             return ok;
         }},
        {"more strings than a field may hold", [&](msgbuilder_t& mb) { return msgbuilder_add_astr(mb, 1, many); }},
        {"text with a NUL inside", [&](msgbuilder_t& mb) { return msgbuilder_add_str(mb, 1, with_nul); }},
        {"children below the deepest level",
         [&](msgbuilder_t& mb) {
             // Containers at levels 1..10 are fine; the tenth may not hold anything.
             for (int i = 0; i < 10; ++i) {
                 // The ten containers themselves must be accepted. Returning true here makes the
                 // EXPECT_FALSE on the step fail, so that an early refusal does not pass for the
                 // expected one.
                 if (!msgbuilder_begin(mb, u16(10 + i), MSGDATATYPE_Object)) return true;
             }
             // Tries a value and then a container. The result is false only if both are refused.
             return msgbuilder_add_u32(mb, 1, 1) || msgbuilder_begin(mb, 9, MSGDATATYPE_Array);
         }},
        {"root grown over the size limit",
         [&](msgbuilder_t& mb) {
             buffer_t half;
             buffer_init(half);
             u8* p = nullptr;
             // Two halves together fill the limit by payload alone, and their node headers push
             // the root over it. Each field by itself is well within the limit, so the check has
             // to look at the enclosing container as well.
             buffer_lock(half, MSGDATA_MAX_SIZE / 2, &p);
             std::memset(p, 1, MSGDATA_MAX_SIZE / 2);
             buffer_unlock(half, MSGDATA_MAX_SIZE / 2);
             EXPECT_TRUE(msgbuilder_add_raw(mb, 1, half));
             // Taken before the second field, to show that a refused field leaves no partly
             // written node behind.
             const u32 used = mb.num_bytes;
             const bool second = msgbuilder_add_raw(mb, 2, half);  // the root would pass the limit
             EXPECT_EQ(mb.num_bytes, used);                        // and nothing of it was added
             buffer_term(half);
             return second;
         }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with an empty builder, whatever the last one left in it. The first
        // round may unlock too, because SetUp has locked the builder.
        msgbuilder_unlock(b);
        msgbuilder_lock(b);
        ASSERT_TRUE(msgbuilder_begin(b, 2001, MSGDATATYPE_Object));
        EXPECT_FALSE(c.step(b));
        // What was accepted before the refusal still makes a valid message.
        while (b.depth > 1) ASSERT_TRUE(msgbuilder_end(b, nullptr));
        msg_t* m = finish();
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(msg_validate(m));
    }
    stringarray_term(many);
    string_term(with_nul);
    buffer_term(too_big);
}

// Room for a Raw field filled in place, in a block that still holds an
// earlier, longer message: the field reads back exactly what was written
// there, and fields after it follow as usual.
TEST_F(MsgBuilder, RawFieldFilledInPlace) {
    ASSERT_TRUE(msgbuilder_begin(b, 2001, MSGDATATYPE_Object));
    // A distinct fill value for the longer first message, so that its leftovers would stand out if
    // they showed up in the field built over them.
    std::vector<u8> old(4096, 0xee);
    buffer_t big;
    buffer_init(big);
    buffer_set_reference(big, old.data(), old.size());
    // More than 4096 bytes get used, so the whole second message lies in space that was written
    // before.
    ASSERT_TRUE(msgbuilder_add_raw(b, 9, big));
    finish();
    msgbuilder_unlock(b);
    msgbuilder_lock(b);

    ASSERT_TRUE(msgbuilder_begin(b, 2001, MSGDATATYPE_Object));
    ASSERT_TRUE(msgbuilder_add_u32(b, 1, 7));
    u8* at = nullptr;
    // Adds the node with its full size at once and hands out the address of its payload. The
    // caller has to fill all 1000 bytes, and to do so before the next add, which may grow and move
    // the block.
    ASSERT_TRUE(msgbuilder_add_raw_space(b, 2, 1000, &at));
    ASSERT_NE(at, nullptr);
    // A pattern that changes from byte to byte, so a payload shifted by a few bytes would not
    // compare equal.
    for (u32 i = 0; i < 1000; ++i) at[i] = u8(i * 7);
    ASSERT_TRUE(msgbuilder_add_u32(b, 3, 9));
    msg_t* m = finish();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(msg_validate(m));
    buffer_t raw;
    buffer_init(raw);
    ASSERT_TRUE(msgdata_get_raw(msg_data(m), nullptr, 2, raw));
    ASSERT_EQ(buffer_num_bytes(raw), 1000u);
    for (u32 i = 0; i < 1000; ++i) ASSERT_EQ(buffer_ptr(raw)[i], u8(i * 7)) << i;
    u32 after = 0;
    // Finding this field shows that the 1000 bytes stayed within their node and did not run into
    // the next one.
    EXPECT_TRUE(msgdata_get_u32(msg_data(m), nullptr, 3, after));
    EXPECT_EQ(after, 9u);
    buffer_term(raw);
    buffer_term(big);
}

// A large message lent to a transport is read in place from the block the
// transport holds: the builder's unlock leaves a held block alone (header
// and all), and the next large message is built in another block, so the
// held bytes stay those of the lent message until it is let go. A message
// outside a counted block is never lent, nor one whose loan ended.
TEST_F(MsgBuilder, LentMessageStaysIntactWhileHeld) {
    // A little over 3 MiB, large enough for the message to be built in a counted block. The small
    // message at the end of the test is not, and cannot be lent.
    const u64 k_bytes = (3u << 20) + 5;
    // Each message carries its fill value in both fields, so the two messages differ throughout
    // and a write into the wrong block shows.
    auto build = [&](u8 fill) -> msg_t* {
        EXPECT_TRUE(msgbuilder_begin(b, 2001, MSGDATATYPE_Object));
        EXPECT_TRUE(msgbuilder_add_u32(b, 1, fill));
        u8* at = nullptr;
        EXPECT_TRUE(msgbuilder_add_raw_space(b, 2, k_bytes, &at));
        // The EXPECT above does not stop the lambda, so a refused request must not lead to a write
        // through null.
        if (at) std::memset(at, fill, k_bytes);
        return finish();
    };
    msg_t* first = build(0x11);
    ASSERT_NE(first, nullptr);
    // Lending has to come before retaining: msgblock_retain_lent finds the block through the loan
    // and gives null for a message that is not on loan.
    ASSERT_TRUE(msgbuilder_lend(b, first));
    // Takes a hold on the block that outlasts the loan. It has to be given back with
    // msgblock_release.
    msgblock_t* held = msgblock_retain_lent(first);
    ASSERT_NE(held, nullptr);
    // A separate copy of the bytes, taken while the builder is still locked, to compare with once
    // the block has been through an unlock and another build.
    const std::string sent(reinterpret_cast<const char*>(first), msg_num_bytes(first));
    msgbuilder_unlock(b);
    EXPECT_EQ(msgblock_retain_lent(first), nullptr);  // the loan ended with the unlock

    msgbuilder_lock(b);
    msg_t* second = build(0x22);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(msg_validate(second));
    // Covers the header too, which an unlock wipes in a block that nobody holds.
    ASSERT_EQ(std::memcmp(first, sent.data(), sent.size()), 0);
    EXPECT_TRUE(msg_validate(first));
    // The last use of `first` is above: once the hold is gone, nothing keeps its bytes in place.
    msgblock_release(held);
    msgbuilder_unlock(b);

    msgbuilder_lock(b);
    // Built after the large messages and their unlocks, so it also shows that the builder does not
    // go on lending because of an earlier loan.
    ASSERT_TRUE(msgbuilder_begin(b, 2002, MSGDATATYPE_Object));
    ASSERT_TRUE(msgbuilder_add_u32(b, 1, 1));
    msg_t* small = finish();
    EXPECT_FALSE(msgbuilder_lend(b, small));
    EXPECT_EQ(msgblock_retain_lent(small), nullptr);
}
