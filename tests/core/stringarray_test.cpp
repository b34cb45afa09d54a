// String arrays: one text block with views that survive its moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "zw/core/stringarray.h"

using namespace zw;
using StringArrayTest = zwtest::CoreTest;

namespace {
// Copies each view into a std::string, so tests compare text and not pointers, and the result
// stays valid after the array changes or is termed.
std::vector<std::string> items(const stringarray_t& sa) {
    std::vector<std::string> out;
    for (u64 i = 0; i < stringarray_size(sa); ++i) out.push_back(string_cstr(stringarray_get(sa, i)));
    return out;
}
}  // namespace

TEST_F(StringArrayTest, Split) {
    // Each delimiter character separates by itself, and empty fields are dropped: "a,,b," gives
    // two items and ",,," none. A split without items still returns true.
    struct {
        const char* text;
        const char* delimiters;
        std::vector<std::string> expected;
    } cases[] = {
        {"a,,b,", ",", {"a", "b"}}, {",,,", ",", {}}, {"a b\tc", " \t", {"a", "b", "c"}},
        {"one", ",", {"one"}},      {"", ",", {}},
    };
    for (auto& c : cases) {
        stringarray_t sa;
        stringarray_init(sa);
        string_scope_t text(c.text), delims(c.delimiters);
        EXPECT_TRUE(stringarray_split(sa, text, delims));
        EXPECT_EQ(items(sa), c.expected) << c.text;
        stringarray_term(sa);
    }
}

TEST_F(StringArrayTest, InsertOrderIsListOrderOnly) {
    stringarray_t sa;
    stringarray_init(sa);
    stringarray_append(sa, zw_STR("a"));
    // Only the list order changes: the text block keeps the order of arrival, "a\0b\0", while the
    // items read b, a.
    stringarray_insert(sa, zw_STR("b"), 0);
    EXPECT_EQ(items(sa), (std::vector<std::string>{"b", "a"}));
    EXPECT_FALSE(sa.array.is_sorted);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stringarray_data(sa)), stringarray_num_bytes(sa)),
              std::string("a\0b\0", 4));
    // 9 is no valid index here, so the check below proves that the search wrote its result.
    u64 index = 9;
    EXPECT_TRUE(stringarray_lfind(sa, zw_STR("a"), index));
    EXPECT_EQ(index, 1u);
    EXPECT_FALSE(stringarray_lcontains(sa, zw_STR("c")));
    stringarray_term(sa);
}

TEST_F(StringArrayTest, ViewsSurviveTheBlockMoving) {
    stringarray_t sa;
    stringarray_init(sa);
    std::vector<std::string> expected;
    for (int i = 0; i < 500; ++i) {
        expected.push_back("item-" + std::to_string(i));
        // s is gone after each round, so the array must hold its own copy of the text. Views have
        // to follow that copy whenever the growing block moves.
        string_scope_t s(expected.back().c_str());
        ASSERT_TRUE(stringarray_append(sa, s));
    }
    // An empty text counts as an item, which brings the size to 501.
    stringarray_append(sa, zw_STR(""));
    expected.push_back("");
    EXPECT_EQ(items(sa), expected);

    stringarray_t copy;
    stringarray_init(copy);
    ASSERT_TRUE(stringarray_copy(copy, sa));
    EXPECT_TRUE(stringarray_eq(copy, sa));
    // Growing the block may move the very text being appended, so the source must stay readable
    // until it is copied. The new item gets index 501, after 0 to 500.
    stringarray_append(copy, stringarray_get(copy, 3));  // a view into its own block
    EXPECT_STREQ(string_cstr(stringarray_get(copy, 501)), "item-3");
    EXPECT_TRUE(stringarray_ne(copy, sa));
    stringarray_term(copy);
    stringarray_term(sa);
}

TEST_F(StringArrayTest, SortedInsertAndSearch) {
    stringarray_t sa;
    stringarray_init(sa);
    stringarray_insort(sa, zw_STR("c"));
    stringarray_insort(sa, zw_STR("a"));
    stringarray_insort(sa, zw_STR("b"));
    EXPECT_EQ(items(sa), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(sa.array.is_sorted);
    u64 index = 0;
    EXPECT_TRUE(stringarray_find(sa, zw_STR("c"), index));
    EXPECT_EQ(index, 2u);
    // "bb" would sort between "b" and "c", so the search ends inside the list without a match.
    EXPECT_FALSE(stringarray_contains(sa, zw_STR("bb")));
    stringarray_term(sa);
}

TEST_F(StringArrayTest, PackedStringsAreWrappedWithoutCopy) {
    // Each NUL ends an item, so two in a row give an empty one. The final 'q' has no NUL and is
    // left out.
    static const char packed[] = {'x', 0, 0, 'y', 'z', 0, 'q'};
    stringarray_t sa;
    stringarray_init(sa);
    stringarray_set_packed(sa, packed, sizeof(packed));
    EXPECT_EQ(items(sa), (std::vector<std::string>{"x", "", "yz"}));
    EXPECT_EQ(static_cast<const void*>(stringarray_data(sa)), static_cast<const void*>(packed));
    // The third item starts at offset 3, after "x\0" and the lone NUL. The array points into
    // packed, which must therefore outlive it.
    EXPECT_EQ(string_cstr(stringarray_get(sa, 2)), packed + 3);
    stringarray_term(sa);
}
