// Strings: sharing, formatting, hex dumps, code-point operations, conversions, UUIDs.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "zw/core/memory.h"
#include "zw/core/string.h"
#include "zw/core/utf8.h"

using namespace zw;
using StringTest = zwtest::CoreTest;

TEST_F(StringTest, ClearedStringsHoldNoMemory) {
    string_scope_t s("some text");
    EXPECT_EQ(s.s.buffer.storage, BUFFERSTORAGE_DynamicAllocation);
    // Clearing gives the block back instead of only cutting the length to zero. The string falls
    // back to a constant reference to the shared empty text, so its pointer stays readable while
    // mem is null.
    string_clear(s);
    EXPECT_EQ(string_length(s), 0u);
    EXPECT_TRUE(string_is_empty(s));
    EXPECT_EQ(s.s.buffer.mem, nullptr);
    EXPECT_EQ(s.s.buffer.storage, BUFFERSTORAGE_ConstReference);
    EXPECT_EQ(s.s.buffer.ptr, string_empty().buffer.ptr);

    // No string_init runs on this one: the accessors must take a value-initialised struct as an
    // empty string and still hand out a readable C string.
    string_t zeroed{};
    EXPECT_TRUE(string_is_empty(zeroed));
    EXPECT_EQ(string_length(zeroed), 0u);
    EXPECT_STREQ(string_cstr(zeroed), "");
}

TEST_F(StringTest, LiteralsAreCopiedOrReferenced) {
    const string_t& lit = zw_STR("literal");
    string_scope_t copied, assigned;
    // string_copy takes its own block even for a literal, while string_assign only points at the
    // literal's text. The pointer checks below tell the two apart, since the bytes are equal
    // either way.
    string_copy(copied, lit);
    string_assign(assigned, lit);
    EXPECT_NE(copied.s.buffer.ptr, lit.buffer.ptr);
    EXPECT_EQ(copied.s.buffer.storage, BUFFERSTORAGE_DynamicAllocation);
    EXPECT_EQ(assigned.s.buffer.ptr, lit.buffer.ptr);
    EXPECT_TRUE(string_eq(copied, lit));
    EXPECT_TRUE(string_eq(assigned, lit));

    // an owned text is shared by both, and a write unshares only the writer
    string_scope_t shared;
    string_assign(shared, copied);
    EXPECT_EQ(shared.s.buffer.mem, copied.s.buffer.mem);
    // Both strings use one block at this point, so the append has to move to a private copy first.
    // Writing in place would turn copied into "literal!" as well.
    string_append_cstr(shared, "!");
    EXPECT_STREQ(copied.c_str(), "literal");
    EXPECT_STREQ(shared.c_str(), "literal!");
}

TEST_F(StringTest, FormattingGrowsAsNeeded) {
    string_scope_t s;
    std::string big(600, 'x');
    // Length and text are both compared, so output cut off at some fixed buffer size cannot pass.
    ASSERT_TRUE(string_format(s, "%s", big.c_str()));
    EXPECT_EQ(string_length(s), 600u);
    EXPECT_EQ(std::string(s.c_str()), big);

    string_format(s, "head");
    // The temporary std::string lives until the end of the full expression, so its c_str() is
    // valid throughout the call. The result is 4 + 3000 = 3004 bytes long.
    ASSERT_TRUE(string_append_format(s, "%s", std::string(3000, 'y').c_str()));
    EXPECT_EQ(string_length(s), 3004u);
    EXPECT_EQ(std::string(s.c_str()).substr(0, 5), "heady");

    string_format(s, "keep");
    string_append_format(s, "%s", "");
    EXPECT_STREQ(s.c_str(), "keep");
    string_format(s, "%d-%s", 42, "x");
    EXPECT_STREQ(s.c_str(), "42-x");
    // An empty result must still replace the old "42-x" rather than leave it standing.
    string_format(s, "%s", "");
    EXPECT_TRUE(string_is_empty(s));
}

TEST_F(StringTest, HexDumpLinesUpShortLines) {
    u8 bytes[17];
    for (int i = 0; i < 17; ++i) bytes[i] = u8(0x41 + i);
    // A zero byte in the middle shows that the dump goes by the given length, and that unprintable
    // bytes appear as a dot in the text column.
    bytes[1] = 0x00;
    string_scope_t s;
    string_hexdump(s, bytes, 17);
    // The second line holds one byte, 0x51. The 15 missing bytes take three columns each, and one
    // more space stands for the gap between the two groups of eight, so the bars line up with the
    // full line.
    const std::string expected =
        "00000000  41 00 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50  |A.CDEFGHIJKLMNOP|\n"
        "00000010  51" +
        std::string(15 * 3, ' ') + " " + "  |Q|\n";
    EXPECT_EQ(std::string(s.c_str()), expected);
    string_hexdump(s, bytes, 0);
    EXPECT_TRUE(string_is_empty(s));
}

TEST_F(StringTest, CodePointOperations) {
    // The literal is split because a hex escape takes every hex digit that follows: "\x9fd" would
    // be read as one escape.
    string_scope_t s(
        "abc\xc3\x9f"
        "d");
    // The sharp s (C3 9F) has no single upper-case code point in the simple mapping, so its two
    // bytes must come through unchanged between the changed letters.
    string_transform(s, utf8_toupper);
    EXPECT_STREQ(s.c_str(),
                 "ABC\xc3\x9f"
                 "D");

    string_scope_t spaces("   \t ");
    string_trim(spaces, utf8_is_space);
    EXPECT_TRUE(string_is_empty(spaces));

    string_scope_t padded("  h\xc3\xa9llo \r\n");
    string_trim(padded, utf8_is_space);
    EXPECT_STREQ(padded.c_str(), "h\xc3\xa9llo");

    string_scope_t ident("Pelloro 5-\xc3\xa9_x");
    // The test cp < 128 comes first because isalnum is defined only for unsigned char values and
    // EOF. The predicate sees whole code points, so both bytes of C3 A9 go together, along with
    // the space and the hyphen.
    string_remove_if(ident, [](u32 cp) { return !(cp < 128 && (isalnum(int(cp)) || cp == '_')); });
    EXPECT_STREQ(ident.c_str(), "Pelloro5_x");

    // a constant text is never written in place
    string_scope_t lit;
    string_assign(lit, zw_STR("lower"));
    string_transform(lit, utf8_toupper);
    EXPECT_STREQ(lit.c_str(), "LOWER");
    EXPECT_STREQ(string_cstr(zw_STR("lower")), "lower");
}

TEST_F(StringTest, ConversionsReplaceInvalidText) {
    string_scope_t s;
    // This needs a 32-bit wchar_t. 0xD800 is a lone surrogate and 0x110000 lies past the last code
    // point, so each becomes U+FFFD (EF BF BD); 0x1F600 is valid and takes four bytes.
    const wchar_t wide[] = {L'a', wchar_t(0xD800), wchar_t(0x110000), wchar_t(0x1F600), 0};
    string_copy_wcstr(s, wide);
    EXPECT_STREQ(s.c_str(), "a\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80");

    // C0 can never start a sequence and 80 then stands alone, which gives two replacements. E2 82
    // is the start of a three-byte sequence that breaks off, and counts as one.
    string_set_std(s, std::string("x\xC0\x80y\xE2\x82"));
    EXPECT_STREQ(s.c_str(), "x\xEF\xBF\xBD\xEF\xBF\xBDy\xEF\xBF\xBD");

    std::wstring back;
    string_copy_cstr(s, "\xC3\xA9\xFF");
    string_to_wstring(s, back);
    EXPECT_EQ(back, std::wstring(L"\u00e9\ufffd"));
}

TEST_F(StringTest, ComparisonsByPointerAndBytes) {
    string_scope_t a("Alpha"), b("Alpha"), c("alpha"), d("Alp");
    // Separate buffers make sure that string_eq has to compare bytes here.
    EXPECT_NE(a.s.buffer.ptr, b.s.buffer.ptr);
    EXPECT_TRUE(string_eq(a, b));
    EXPECT_FALSE(string_eq(a, c));
    EXPECT_TRUE(string_ieq(a, c));
    EXPECT_FALSE(string_ieq(a, d));
    EXPECT_TRUE(string_lt(d, a));
    // The order goes by byte value: 'A' (0x41) comes before 'a' (0x61).
    EXPECT_LT(string_compare(a, c), 0);
    EXPECT_TRUE(string_contains(a, d));
    EXPECT_TRUE(string_icontains(c, zw_STR("LPH")));
    EXPECT_FALSE(string_icontains(d, a));
    // same text pointer: equal without looking at the bytes
    string_t view = a.s;
    view.buffer.num_bytes = 3;
    EXPECT_TRUE(string_eq(a, view));
    EXPECT_EQ(string_hash(a), string_hash(b));
}

TEST_F(StringTest, UuidsAreVersionOneAndUnique) {
    // The third group must begin with 1, the version, and the fourth with 8, 9, a or b, which are
    // the digits whose top two bits are 10, the variant.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    string_scope_t s;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(string_generate_uuid(s));
        ASSERT_TRUE(std::regex_match(std::string(s.c_str()), form)) << s.c_str();
        seen.insert(s.c_str());
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST_F(StringTest, UuidsFromSeveralThreadsNeverCollide) {
    std::mutex mutex;
    std::set<std::string> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            context_init();
            std::vector<std::string> mine;
            {
                // The inner scope makes s release its memory before context_term takes the thread
                // out of the core.
                string_scope_t s;
                for (int i = 0; i < 500; ++i) {
                    string_generate_uuid(s);
                    mine.push_back(s.c_str());
                }
            }
            context_term();
            // The lock covers only the merge, so the threads generate their UUIDs in parallel. One
            // duplicate would bring the total below 4 * 500 = 2000.
            std::lock_guard<std::mutex> lock(mutex);
            seen.insert(mine.begin(), mine.end());
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(seen.size(), 2000u);
}

// Two processes on one computer (two grid nodes, a node and a tool) that make
// UUIDs at the same time share none: each draws its own clock sequence.
TEST_F(StringTest, UuidsFromTwoProcessesNeverCollide) {
    constexpr int COUNT = 50000;
    const std::string dir = zwtest::make_temp_dir("uuids");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            char byte = 0;
            // The child must close its own copy of the write end. While any copy is open, read
            // would block instead of returning 0.
            close(go[1]);
            if (read(go[0], &byte, 1) != 0) _exit(2);  // both start together, when the pipe closes
            FILE* f = std::fopen((dir + "/" + std::to_string(c)).c_str(), "w");
            if (!f) _exit(3);
            string_t s;
            string_init(s);
            for (int i = 0; i < COUNT; ++i) {
                string_generate_uuid(s);
                std::fprintf(f, "%s\n", string_cstr(s));
            }
            string_term(s);
            std::fclose(f);
            // _exit runs no exit handlers and flushes no stdio buffers, so the fclose before it is
            // what gets the last lines into the file.
            _exit(0);
        }
    }
    close(go[0]);
    // This closes the parent's write end, which lets both children go once they have closed
    // theirs.
    close(go[1]);
    std::set<std::string> seen;
    for (int c = 0; c < 2; ++c) {
        int status = 0;
        ASSERT_EQ(waitpid(children[c], &status, 0), children[c]);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::ifstream in(dir + "/" + std::to_string(c));
        int lines = 0;
        for (std::string line; std::getline(in, line); ++lines) seen.insert(line);
        // Lines are counted apart from the set, so a short file is not mistaken for colliding
        // UUIDs.
        EXPECT_EQ(lines, COUNT);
    }
    EXPECT_EQ(seen.size(), size_t(2 * COUNT));
}

// Bytes with a NUL inside (a peer's text, a file read as text) make a string
// that ends at the NUL: nothing later trips the string's own checks.
TEST_F(StringTest, TextEndsAtItsFirstNul) {
    // The core prints failed checks to stdout, so the capture has to begin before the first string
    // call.
    zwtest::StdoutCapture out;
    string_t s;
    string_init(s);
    ASSERT_TRUE(string_copy_bytes(s, "ab\0cd", 5));
    EXPECT_EQ(string_length(s), 2u);
    EXPECT_STREQ(string_cstr(s), "ab");
    // Of the three bytes only "x" is appended, and it lands directly after "ab".
    ASSERT_TRUE(string_append_bytes(s, "x\0y", 3));
    EXPECT_STREQ(string_cstr(s), "abx");
    ASSERT_TRUE(string_copy_bytes(s, "\0tail", 5));
    EXPECT_TRUE(string_is_empty(s));
    string_term(s);
    EXPECT_EQ(out.take().find("ASSERT"), std::string::npos);
}
