/*
 * Feeds JSON texts to json_parse and checks either the resulting tree or the report printed on
 * refusal. Tests share the path through JsonTest::parse(), which hands over the raw bytes and
 * fills the fixture's document; dump() then flattens a tree into one string for comparison, and
 * other tests walk it with the accessors. Each successful parse replaces the previous tree, so
 * value pointers have to be fetched again from json_root() afterwards.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "test_support.h"
#include "zw/core/json.h"

using namespace zw;

namespace {

// A compact, unambiguous form of a parsed tree: keys and strings quoted as
// they are, numbers as "integer-read/float-read".
std::string dump(const jsonvalue_t* v) {
    switch (jsonvalue_type(v)) {
    case JSONTYPE_String: return "\"" + std::string(string_cstr(jsonvalue_str(v))) + "\"";
    case JSONTYPE_Number: {
        char buf[64];
        // Both readers are printed, so one entry checks the two conversions: 0.5 becomes "0/0.5",
        // and -1 becomes "-1/-1".
        std::snprintf(buf, sizeof(buf), "%lld/%g", static_cast<long long>(jsonvalue_int(v)),
                      double(jsonvalue_double(v)));
        return buf;
    }
    case JSONTYPE_True: return "true";
    case JSONTYPE_False: return "false";
    case JSONTYPE_Null: return "null";
    case JSONTYPE_Object:
    case JSONTYPE_Array: {
        const bool obj = jsonvalue_type(v) == JSONTYPE_Object;
        std::string out = obj ? "{" : "[";
        bool first = true;
        // Passing null asks for the first child, passing a child asks for the one after it, and
        // null comes back at the end. Arrays and objects are walked alike.
        for (const jsonvalue_t* c = jsonvalue_next(v, nullptr); c; c = jsonvalue_next(v, c)) {
            if (!first) out += ",";
            first = false;
            if (obj) out += "\"" + std::string(string_cstr(jsonvalue_key(c))) + "\":";
            out += dump(c);
        }
        return out + (obj ? "}" : "]");
    }
    default: return "<none>";
    }
}

class JsonTest : public zwtest::CoreTest {
protected:
    // The document is set up after the base fixture and, in TearDown, released before it, so it
    // lives entirely within what the base provides.
    void SetUp() override {
        CoreTest::SetUp();
        json_init(doc);
    }
    void TearDown() override {
        json_term(doc);
        CoreTest::TearDown();
    }
    bool parse(const std::string& text) {
        // a reference to the bytes as they are, NULs included
        string_t s;
        string_init(s);
        // The length counts the terminator that c_str() guarantees, so "{}" is passed as 3 bytes.
        // The string only borrows the bytes, hence nothing is released here. An empty text skips
        // this and leaves s as string_init made it.
        if (!text.empty()) buffer_set_reference(s.buffer, text.c_str(), text.size() + 1);
        return json_parse(doc, s);
    }
    jsondoc_t doc;
};

TEST_F(JsonTest, AcceptedTexts) {
    struct Case {
        std::string text;
        std::string tree;
    };
    // Parsing ends with the bracket that closes the root, so whatever follows is ignored. Byte
    // order marks are skipped between tokens as well as at the start, and a bare key may begin
    // with a digit. For the surrogate pair, d83d and de00 combine to 0x10000 + (0x3d << 10) +
    // 0x200 = U+1F600, four bytes in UTF-8. In "bad\xC3\x28" only the byte C3 is replaced, because
    // 28 is no continuation byte and stays as "(".
    const std::vector<Case> cases = {
        {"{}", "{}"},
        {"[]", "[]"},
        {" \t\r\n[ 1 ]", "[1/1]"},
        {"\xEF\xBB\xBF{}", "{}"},
        {"{\"a\":\xEF\xBB\xBF 1,\xEF\xBB\xBF\"b\":2}", "{\"a\":1/1,\"b\":2/2}"},
        {"{a:1, b_2:true}", "{\"a\":1/1,\"b_2\":true}"},
        {"{\xC3\xA9t\xC3\xA9:1, 9x : null}", "{\"\xC3\xA9t\xC3\xA9\":1/1,\"9x\":null}"},
        {"[true ]", "[true]"},
        {"[true,false , null]", "[true,false,null]"},
        {"{} anything at all [", "{}"},
        {"[1] }", "[1/1]"},
        {"[\"\", \"a\\/b\", \"q\\\"\\\\\", \"\\b\\f\\n\\r\\t\"]", "[\"\",\"a/b\",\"q\"\\\",\"\b\f\n\r\t\"]"},
        {"[\"raw\ttab\x01\"]", "[\"raw\ttab\x01\"]"},
        {"{\"k\":1,\"k\":2}", "{\"k\":1/1,\"k\":2/2}"},
        {"{\"a\":{\"b\":[[],{}]},\"c\":[-1,0.5]}", "{\"a\":{\"b\":[[],{}]},\"c\":[-1/-1,0/0.5]}"},
        // \u escapes become UTF-8, surrogate pairs included; any case of hex digits
        {"[\"\\u00e9\\u20AC\"]", "[\"\xC3\xA9\xE2\x82\xAC\"]"},
        {"[\"\\ud83d\\ude00!\"]", "[\"\xF0\x9F\x98\x80!\"]"},
        {"{\"\\u0041\":\"\\u007f\"}", "{\"A\":\"\x7f\"}"},
        // bytes that are not UTF-8 (a file written by hand) are read as U+FFFD,
        // in plain and escaped strings and in bare keys alike
        {"[\"bad\xC3\x28\"]", "[\"bad\xEF\xBF\xBD(\"]"},
        {"{k\xFF:\"a\\n\x80\"}", "{\"k\xEF\xBF\xBD\":\"a\n\xEF\xBF\xBD\"}"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(parse(c.text)) << c.text;
        EXPECT_EQ(dump(json_root(doc)), c.tree) << c.text;
    }
}

TEST_F(JsonTest, RefusedTextsLogWhereParsingStopped) {
    struct Case {
        std::string text;
        int offset;
    };
    // Offsets count bytes from 0. A surplus character is reported where it stands: in "[01]" the 0
    // is a complete number, so the 1 at offset 2 is the error. A misspelt literal is reported at
    // its first letter, a bad escape at its backslash, and a text that breaks off at its end.
    // Texts with an embedded NUL pass their length explicitly, since building a std::string from a
    // plain literal stops at the first NUL.
    const std::vector<Case> cases = {
        {"1", 0},
        {"\"x\"", 0},
        {"  true", 2},
        {"{\"a\":1,}", 7},
        {"[1,]", 3},
        {"[1 2]", 3},
        {"{\"a\" 1}", 5},
        {"[truex]", 5},
        {"[tru]", 1},
        {"[01]", 2},
        {"[1.]", 3},
        {"[1e]", 3},
        {"[1e+]", 4},
        {"[-]", 2},
        {"[+1]", 1},
        {"[.5]", 1},
        {"[\"abc", 5},
        {"[\"a\\x\"]", 3},
        {"{\"a\":1", 6},
        {"{\"a\":}", 5},
        {"{,}", 1},
        {"{-a:1}", 1},
        {"[1,", 3},
        {"[", 1},
        {"{", 1},
        {std::string("[\"a\0b\"]", 7), 3},
        {std::string("[1,\0]", 5), 3},
        // \u escapes that cannot be read: short, an unpaired half, NUL
        {"[\"\\u12\"]", 2},
        {"[\"x\\ud83d\"]", 3},
        {"[\"\\ud83d\\u0041\"]", 2},
        {"[\"\\ude00\"]", 2},
        {"[\"\\u0000\"]", 2},
    };
    for (const Case& c : cases) {
        // A fresh capture per case keeps the report of an earlier text from satisfying the search.
        zwtest::StdoutCapture out;
        EXPECT_FALSE(parse(c.text)) << c.text;
        const std::string log = out.take();
        // The colon and newline belong to the search text, so that offset 3 does not match a
        // report of 35.
        const std::string expected = "JSON parse failed at character " + std::to_string(c.offset) + ":\n";
        EXPECT_NE(log.find(expected), std::string::npos) << c.text << "\n" << log;
        // Bad input is an ordinary result for the caller to handle and must not trip an assertion.
        EXPECT_EQ(log.find("ASSERT"), std::string::npos) << log;
    }
    // The report shows at most 80 bytes from where parsing stopped.
    zwtest::StdoutCapture out;
    // "[1 " takes offsets 0 to 2, so parsing stops at the first x. The newline expected right
    // after 80 of the 200 x's proves the cut.
    EXPECT_FALSE(parse("[1 " + std::string(200, 'x') + "]"));
    EXPECT_NE(out.take().find("character 3:\n" + std::string(80, 'x') + "\n"), std::string::npos);
}

// Unlike the other refused texts, an empty one has no position to report, so only the return value
// tells of the failure.
TEST_F(JsonTest, EmptyTextFailsWithoutLogLine) {
    zwtest::StdoutCapture out;
    EXPECT_FALSE(parse(""));
    EXPECT_EQ(out.take(), "");
}

TEST_F(JsonTest, NestingIsBounded) {
    const u32 limit = JSON_MAX_DEPTH;
    // The limit itself is still allowed; one level more is refused.
    EXPECT_TRUE(parse(std::string(limit, '[') + std::string(limit, ']')));
    zwtest::StdoutCapture out;
    EXPECT_FALSE(parse(std::string(limit + 1, '[') + std::string(limit + 1, ']')));
    EXPECT_FALSE(parse(std::string(1000000, '[')));  // no stack overflow
    std::string objects;
    // The loop includes i == limit and so opens limit + 1 objects, one too many, which shows that
    // objects count towards the depth just as arrays do.
    for (u32 i = 0; i <= limit; ++i) objects += "{\"a\":";
    EXPECT_FALSE(parse(objects + "1" + std::string(limit + 1, '}')));
}

TEST_F(JsonTest, NumberReaders) {
    struct Case {
        const char* text;
        s64 integer;
        float value;
    };
    // The integer reader applies the exponent first and then cuts towards zero: "1.5e3" gives
    // 1500, "15e-1" gives 1 and "-1.0625e3" gives -1062. Values out of range stop at the INT64
    // limits, and the float reader stops at FLT_MAX where infinity might be expected. Digits that
    // do not fit into 64 bits still count for the magnitude: "12345678901234567890123e-10" has 23
    // of them and reads as 1234567890123.
    const Case cases[] = {
        {"-0.5", 0, -0.5f},
        {"1.05", 1, 1.05f},
        {"1e1", 10, 10.0f},
        {"2.050000", 2, 2.05f},
        {"2.05", 2, 2.05f},
        {"15e-1", 1, 1.5f},
        {"1e2", 100, 100.0f},
        {"1E+2", 100, 100.0f},
        {"-2.5", -2, -2.5f},
        {"-1.5", -1, -1.5f},
        {"1.5e3", 1500, 1500.0f},
        {"1.25e1", 12, 12.5f},
        {"-1.0625e3", -1062, -1062.5f},
        {"1.05e1", 10, 10.5f},
        {"9.5e18", INT64_MAX, 9.5e18f},
        {"1.50", 1, 1.5f},
        {"-0", 0, 0.0f},
        {"0.000001", 0, 1e-6f},
        {"-0.05", 0, -0.05f},
        {"123456789", 123456789, 123456789.0f},
        {"9223372036854775807", INT64_MAX, 9223372036854775807.0f},
        {"-9223372036854775808", INT64_MIN, -9223372036854775808.0f},
        // saturation instead of overflow, and no loop over a huge exponent
        {"99999999999999999999", INT64_MAX, 1e20f},
        {"-99999999999999999999", INT64_MIN, -1e20f},
        {"9223372036854775808", INT64_MAX, 9223372036854775808.0f},
        {"-9223372036854775809.5", INT64_MIN, -9223372036854775808.0f},
        {"18446744073709551616", INT64_MAX, 18446744073709551616.0f},
        {"340282346638528859811704183484516925440.000000", INT64_MAX, FLT_MAX},
        {"12345678901234567890123e-10", 1234567890123, 1234567890123.4567f},
        {"1e999999999", INT64_MAX, FLT_MAX},
        {"-1e99999999999999999999999", INT64_MIN, -FLT_MAX},
        {"1e-999999999", 0, 0.0f},
        {"0e999999999999", 0, 0.0f},
        {"1e40", INT64_MAX, FLT_MAX},
        {"0.1e-999999999999999999999999", 0, 0.0f},
        // fraction digits beyond what 64 bits hold, and fractions too small to matter
        {"3.14159265358979323846264338327950288", 3, 3.14159265f},
        {"0.000000000000000000000000000000000000012", 0, 1.2e-38f},
        {"5.000000000000000000000000001", 5, 5.0f},
        {"-5.000000000000000000000000001", -5, -5.0f},
    };
    for (const Case& c : cases) {
        // The number is wrapped in an array because a bare number is refused as the root.
        ASSERT_TRUE(parse(std::string("[") + c.text + "]")) << c.text;
        const jsonvalue_t* v = jsonvalue_at(json_root(doc), 0);
        ASSERT_EQ(jsonvalue_type(v), JSONTYPE_Number) << c.text;
        EXPECT_EQ(jsonvalue_int(v), c.integer) << c.text;
        // EXPECT_FLOAT_EQ accepts a difference of up to 4 units in the last place, so the last bit
        // of the conversion is not pinned down.
        EXPECT_FLOAT_EQ(jsonvalue_double(v), c.value) << c.text;
    }
    // The stored form: 1.05 is integer part 10, fraction 5, exponent -1.
    ASSERT_TRUE(parse("[1.05, -0.5]"));
    const jsonvalue_t* a = jsonvalue_at(json_root(doc), 0);
    // Read back, this is (10 + 0.5) * 10^-1 = 1.05. A fraction stored as the integer 5 cannot tell
    // .5 from .05, so the zero after the point is moved into the integer part and the exponent
    // makes up for it.
    EXPECT_EQ(a->integer_part, 10);
    EXPECT_EQ(a->fraction, 5);
    EXPECT_EQ(a->exponent, -1);
    const jsonvalue_t* b = jsonvalue_at(json_root(doc), 1);
    EXPECT_EQ(b->integer_part, 0);
    // An integer part of 0 cannot carry a sign, so the fraction carries it; otherwise -0.5 would
    // read back as 0.5.
    EXPECT_EQ(b->fraction, -5);
}

TEST_F(JsonTest, AccessorsAnswerNeutrallyForMissingOrWrongKinds) {
    ASSERT_TRUE(
        parse("{\"n\":5,\"s\":\"5\",\"a\":[1,2,3],\"o\":{},\"t\":true,\"f\":false,\"z\":null,"
              "\"b\":\"aGVsbG8=\"}"));
    const jsonvalue_t* root = json_root(doc);
    const jsonvalue_t* n = jsonvalue_find(root, zw_STR("n"));
    const jsonvalue_t* s = jsonvalue_find(root, zw_STR("s"));
    const jsonvalue_t* a = jsonvalue_find(root, zw_STR("a"));
    EXPECT_TRUE(string_is_empty(jsonvalue_str(n)));
    // The string "5" is not converted: the number readers answer 0 for any other kind of value
    // tried here.
    EXPECT_EQ(jsonvalue_int(s), 0);
    EXPECT_EQ(jsonvalue_double(s), 0.0f);
    EXPECT_EQ(jsonvalue_size(a), 3u);
    EXPECT_EQ(jsonvalue_int(jsonvalue_at(a, 2)), 3);
    EXPECT_EQ(jsonvalue_at(a, 3), nullptr);
    EXPECT_EQ(jsonvalue_at(root, 0), nullptr);  // an object is no array
    // Only array elements are counted, so the object answers 0 despite its eight members. Use
    // jsonvalue_next to walk an object.
    EXPECT_EQ(jsonvalue_size(root), 0u);
    EXPECT_TRUE(jsonvalue_bool(jsonvalue_find(root, zw_STR("t"))));
    // Only the literal true reads as true. The number 5 and the string "5" do not, and neither
    // does an absent key.
    for (const char* k : {"f", "z", "n", "s", "missing"})
        EXPECT_FALSE(jsonvalue_bool(jsonvalue_find(root, string_scope_t(k))));
    // Presence is what counts, so a key holding an empty object is found.
    EXPECT_TRUE(jsonvalue_has(root, zw_STR("o")));
    EXPECT_FALSE(jsonvalue_has(root, zw_STR("N")));  // keys are case-sensitive

    // A chain through missing values needs no checks in between.
    const jsonvalue_t* missing = jsonvalue_find(jsonvalue_find(root, zw_STR("x")), zw_STR("y"));
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(jsonvalue_type(missing), u32(JSONTYPE_None));
    EXPECT_TRUE(string_is_empty(jsonvalue_key(missing)));
    EXPECT_TRUE(string_is_empty(jsonvalue_str(missing)));
    EXPECT_EQ(jsonvalue_int(missing), 0);
    EXPECT_EQ(jsonvalue_size(missing), 0u);
    EXPECT_EQ(jsonvalue_next(missing, nullptr), nullptr);
    EXPECT_EQ(jsonvalue_at(missing, 0), nullptr);

    buffer_t bytes;
    buffer_init(bytes);
    jsonvalue_base64(jsonvalue_find(root, zw_STR("b")), bytes);
    // The decoded bytes are taken by length, as binary data need not end in a NUL.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer_ptr(bytes)), buffer_num_bytes(bytes)), "hello");
    // The buffer still holds "hello" here. A value of the wrong kind empties it, so a caller never
    // mistakes old bytes for a new result.
    jsonvalue_base64(n, bytes);
    EXPECT_TRUE(buffer_is_empty(bytes));
    buffer_term(bytes);
}

TEST_F(JsonTest, DuplicateKeysFindTheFirstAndEnumerateBoth) {
    ASSERT_TRUE(parse("{\"k\":1,\"k\":2}"));
    const jsonvalue_t* root = json_root(doc);
    // A lookup stops at the first match in text order; the second value can be reached only by
    // enumeration.
    EXPECT_EQ(jsonvalue_int(jsonvalue_find(root, zw_STR("k"))), 1);
    const jsonvalue_t* first = jsonvalue_next(root, nullptr);
    const jsonvalue_t* second = jsonvalue_next(root, first);
    EXPECT_EQ(jsonvalue_int(second), 2);
    EXPECT_EQ(jsonvalue_next(root, second), nullptr);
}

TEST_F(JsonTest, ParsingAgainReplacesTheTree) {
    ASSERT_TRUE(parse("{\"a\":\"x\\ny\",\"b\":[1,2]}"));
    ASSERT_TRUE(parse("[\"only\"]"));
    const jsonvalue_t* root = json_root(doc);
    EXPECT_EQ(dump(root), "[\"only\"]");
    // One node for the array and one for its string: nothing of the first tree remains. That text
    // also held an escaped string, and the 0 below shows that its decoded copy went too.
    EXPECT_EQ(array_size(doc.nodes), 2u);
    EXPECT_EQ(array_size(doc.strings), 0u);
    // The source text may go away: the document holds its own copy.
    {
        string_scope_t text("{\"key\":\"value\",bare:1}");
        // The text is destroyed at the end of this block, before the lookups, so a document that
        // merely pointed into it would read freed memory. Both a quoted and a bare key are
        // covered.
        ASSERT_TRUE(json_parse(doc, text));
    }
    EXPECT_STREQ(string_cstr(jsonvalue_str(jsonvalue_find(json_root(doc), zw_STR("key")))), "value");
    EXPECT_TRUE(jsonvalue_has(json_root(doc), zw_STR("bare")));
}

TEST_F(JsonTest, LargeArrayKeepsLinksAcrossGrowth) {
    // Each element is an object with a number and a string, which makes 60,001 values with the
    // root, enough to force the node storage to grow many times. The \t escape in each string
    // makes the decoded strings pile up as well. Links between values and references to strings
    // have to survive all of that.
    std::string text = "[";
    for (int i = 0; i < 20000; ++i)
        text +=
            (i ? "," : "") + std::string("{\"i\":") + std::to_string(i) + ",\"s\":\"v\\t" + std::to_string(i) + "\"}";
    text += "]";
    ASSERT_TRUE(parse(text));
    const jsonvalue_t* root = json_root(doc);
    ASSERT_EQ(jsonvalue_size(root), 20000u);
    int i = 0;
    for (const jsonvalue_t* e = jsonvalue_next(root, nullptr); e; e = jsonvalue_next(root, e), ++i) {
        // Every element is checked against its position, so a link that skips, repeats or crosses
        // into a neighbour fails at once.
        ASSERT_EQ(jsonvalue_int(jsonvalue_find(e, zw_STR("i"))), i);
        ASSERT_EQ(std::string(string_cstr(jsonvalue_str(jsonvalue_find(e, zw_STR("s"))))), "v\t" + std::to_string(i));
    }
    // The walk must also end after exactly as many elements as jsonvalue_size reported.
    EXPECT_EQ(i, 20000);
}

}  // namespace
