// UTF-8: the lenient iterator and the strict decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "zw/core/utf8.h"

using namespace zw;
using Utf8Test = zwtest::CoreTest;

TEST_F(Utf8Test, IteratorWalksBothWays) {
    const char text[] =
        "A\xC3\xA9"
        "B";
    utf8iterator_t it;
    ASSERT_TRUE(utf8iterator_begin(it, text, 0));
    std::vector<std::pair<u32, u64>> forward;
    do forward.push_back({utf8iterator_codepoint(it), utf8iterator_size(it)});
    while (utf8iterator_next(it));
    EXPECT_EQ(forward, (std::vector<std::pair<u32, u64>>{{0x41, 1}, {0xE9, 2}, {0x42, 1}}));

    // beginning at the terminating NUL positions on the last code point
    ASSERT_TRUE(utf8iterator_begin(it, text, 4));
    EXPECT_EQ(utf8iterator_offset(it), 3u);
    std::vector<u32> backward;
    do backward.push_back(utf8iterator_codepoint(it));
    while (utf8iterator_prev(it));
    EXPECT_EQ(backward, (std::vector<u32>{0x42, 0xE9, 0x41}));
    EXPECT_FALSE(utf8iterator_begin(it, nullptr, 0));
}

TEST_F(Utf8Test, MalformedTextEndsTheWalkWithAReport) {
    const char text[] =
        "ab\xFF"
        "cd";
    utf8iterator_t it;
    zwtest::StdoutCapture out;
    ASSERT_TRUE(utf8iterator_begin(it, text, 0));
    int steps = 1;
    while (utf8iterator_next(it)) ++steps;
    EXPECT_EQ(steps, 2);
    EXPECT_NE(out.take().find("malformed utf8 string"), std::string::npos);
}

TEST_F(Utf8Test, StrictDecoding) {
    struct {
        std::vector<u8> bytes;
        std::vector<u32> results;
    } cases[] = {
        {{0x41}, {0x41}},
        {{0xC3, 0xA9}, {0xE9}},
        {{0xF0, 0x9F, 0x98, 0x80}, {0x1F600}},
        {{0xE2, 0x82}, {UTF8_TRUNCATED}},
        {{0xED, 0xA0, 0x80}, {UTF8_INVALID}},          // surrogate
        {{0xC0, 0x80}, {UTF8_INVALID, UTF8_INVALID}},  // overlong lead, then a stray continuation
        {{0xE0, 0x80, 0x80}, {UTF8_INVALID}},          // overlong three-byte form
        {{0xF4, 0x90, 0x80, 0x80}, {UTF8_INVALID}},    // above U+10FFFF
        {{0x61, 0xE2, 0x62}, {0x61, UTF8_INVALID}},    // the bad byte is consumed with the lead
        {{0xFF}, {UTF8_INVALID}},
    };
    for (auto& c : cases) {
        const u8* cur = c.bytes.data();
        const u8* end = cur + c.bytes.size();
        std::vector<u32> got;
        while (cur < end) got.push_back(utf8_decode_strict(cur, end));
        EXPECT_EQ(got, c.results) << std::hex << int(c.bytes[0]);
    }
    const u8* at_end = nullptr;
    EXPECT_EQ(utf8_decode_strict(at_end, at_end), UTF8_TRUNCATED);
}

TEST_F(Utf8Test, EncodingAndClasses) {
    std::string out;
    for (u32 cp : {0x24u, 0xA2u, 0x20ACu, 0x10348u}) utf8_append_codepoint(cp, out);
    EXPECT_EQ(out, "\x24\xC2\xA2\xE2\x82\xAC\xF0\x90\x8D\x88");
    EXPECT_FALSE(utf8_is_space(11));
    EXPECT_FALSE(utf8_is_space(12));
    EXPECT_TRUE(utf8_is_space('\t'));
    EXPECT_EQ(utf8_toupper(0xE9), 0xE9u);
    EXPECT_EQ(utf8_tolower('Q'), u32('q'));
    EXPECT_TRUE(utf8_is_digit('7'));
    EXPECT_FALSE(utf8_is_ascii(128));
}

// Text from outside is checked and repaired: each byte that starts no valid
// sequence becomes U+FFFD on its own, and what follows it is kept.
TEST_F(Utf8Test, ValidityAndRepair) {
    const std::string R = "\xEF\xBF\xBD";
    struct {
        std::string in;
        std::string repaired;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"bad\xC3\x28", "bad" + R + "("},                // a lead whose next byte is no continuation
        {"\x80x", R + "x"},                              // a stray continuation byte
        {"end\xE2\x82", "end" + R + R},                  // cut off at the end
        {"\xC0\x80", R + R},                             // overlong NUL
        {"\xED\xA0\x80", R + R + R},                     // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},             // above U+10FFFF
        {"\xFF\xFE", R + R},
        {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is a character here
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(utf8_is_valid(c.in.data(), c.in.size()), c.in == c.repaired);
        ASSERT_EQ(utf8_repaired_length(c.in.data(), c.in.size()), c.repaired.size());
        std::string out(c.repaired.size(), '?');
        char* end = utf8_repair(c.in.data(), c.in.size(), out.data());
        EXPECT_EQ(u64(end - out.data()), c.repaired.size());
        EXPECT_EQ(out, c.repaired);
        EXPECT_TRUE(utf8_is_valid(out.data(), out.size()));
    }
}
