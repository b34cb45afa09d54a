/*
 * Exercises the JSON writer by composing small documents and comparing the text, refusals and
 * reported misuse with fixed expectations. The fixture locks one writer before a test body runs; a
 * body opens a root block, adds members or elements, and takes the finished text from the
 * jsonwriter_end call that closes the root. Blocks are locals of the caller that the writer links
 * together, so they have to live until they are closed. A test that needs a second document
 * unlocks and locks again, which empties the text. Later tests pass documents through our parser
 * and Python.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "zw/core/json.h"
#include "zw/core/utf8.h"

using namespace zw;
using zwtest::read_file_string;
using zwtest::write_file_string;

namespace {

// Copies by length instead of stopping at a terminator, so a stray zero byte in the writer's
// output would show up in a comparison.
std::string str(const string_t& s) { return std::string(string_cstr(s), string_length(s)); }

// gtest builds a new fixture object for each test, so no text or open block carries over from one
// test to the next.
class JsonWriterTest : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        jsonwriter_init(w);
        jsonwriter_lock(w);
    }
    void TearDown() override {
        // A test may finish with the writer unlocked, as MisuseIsReported does, and unlocking it
        // once more would print a failed check.
        if (w.is_locked) jsonwriter_unlock(w);
        jsonwriter_term(w);
        CoreTest::TearDown();
    }
    std::string text() const { return str(w.text); }
    jsonwriter_t w;
};

// The example layout: {a: 1, b: {c: 2}}, with the inner block's layout chosen apart.
std::string write_example(jsonwriter_t& w, bool pretty, bool inner_pretty) {
    // Both blocks sit in this frame because the writer still refers to root while b is open;
    // neither may go out of scope before its jsonwriter_end.
    jsonblock_t root, b;
    jsonwriter_begin(w, JSONTYPE_Object, root, pretty);
    jsonwriter_set_s64(w, zw_STR("a"), 1);
    jsonwriter_begin_key(w, JSONTYPE_Object, b, zw_STR("b"), inner_pretty);
    jsonwriter_set_s64(w, zw_STR("c"), 2);
    // Closing an inner block gives an empty string; the whole text comes back when the root
    // closes, which is why the two calls are checked differently.
    EXPECT_TRUE(string_is_empty(jsonwriter_end(w)));
    return str(jsonwriter_end(w));
}

TEST_F(JsonWriterTest, Layouts) {
    EXPECT_EQ(write_example(w, true, true), "{\n  \"a\": 1,\n  \"b\": {\n    \"c\": 2\n  }\n}");
    jsonwriter_unlock(w);
    jsonwriter_lock(w);
    EXPECT_EQ(write_example(w, false, false), "{ \"a\": 1, \"b\": { \"c\": 2 } }");
    jsonwriter_unlock(w);
    jsonwriter_lock(w);
    EXPECT_EQ(write_example(w, true, false), "{\n  \"a\": 1,\n  \"b\": { \"c\": 2 }\n}");

    struct Case {
        u32 kind;
        bool pretty;
        const char* text;
    };
    const Case empties[] = {
        {JSONTYPE_Object, true, "{\n}"},
        {JSONTYPE_Object, false, "{ }"},
        {JSONTYPE_Array, true, "[\n]"},
        {JSONTYPE_Array, false, "[ ]"},
    };
    for (const Case& c : empties) {
        jsonwriter_unlock(w);
        jsonwriter_lock(w);
        jsonblock_t root;
        ASSERT_TRUE(jsonwriter_begin(w, c.kind, root, c.pretty));
        EXPECT_EQ(str(jsonwriter_end(w)), c.text);
    }

    // Arrays in arrays, every value kind.
    jsonwriter_unlock(w);
    jsonwriter_lock(w);
    jsonblock_t root, inner;
    jsonwriter_begin(w, JSONTYPE_Array, root, true);
    jsonwriter_add_bool(w, true);
    jsonwriter_begin(w, JSONTYPE_Array, inner, true);
    jsonwriter_add_str(w, zw_STR("x"));
    jsonwriter_add_float(w, 1.5f);
    jsonwriter_end(w);
    jsonwriter_add_bool(w, false);
    // The two bytes 0x68 0x69 are 16 bits: the groups 011010, 000110 and 1001 padded to 100100
    // give a, G and k, and one = fills the quartet, hence "aGk=" below.
    const u8 bytes[] = {'h', 'i'};
    buffer_t data;
    buffer_init_reference(data, bytes, 2);
    jsonwriter_add_base64(w, data);
    EXPECT_EQ(str(jsonwriter_end(w)), "[\n  true,\n  [\n    \"x\",\n    1.500000\n  ],\n  false,\n  \"aGk=\"\n]");
}

TEST_F(JsonWriterTest, RefusedCallsWriteNothing) {
    jsonblock_t root, inner;
    // With no block open nothing is accepted.
    EXPECT_FALSE(jsonwriter_add_s64(w, 1));
    EXPECT_FALSE(jsonwriter_set_str(w, zw_STR("k"), zw_STR("v")));
    EXPECT_FALSE(jsonwriter_begin(w, JSONTYPE_String, root, false));
    EXPECT_EQ(text(), "");

    // The root has no parent to name it in, so the key is accepted and dropped; the text check
    // below finds the brace alone.
    ASSERT_TRUE(jsonwriter_begin_key(w, JSONTYPE_Object, root, zw_STR("ignored at the root"), false));
    // An empty key is refused, so write_value fails on a document with such a member.
    EXPECT_FALSE(jsonwriter_set_str(w, zw_STR(""), zw_STR("v")));
    EXPECT_FALSE(jsonwriter_add_s64(w, 1));
    EXPECT_FALSE(jsonwriter_add_str(w, zw_STR("v")));
    EXPECT_FALSE(jsonwriter_begin(w, JSONTYPE_Array, inner, false));  // no key inside an object
    EXPECT_FALSE(jsonwriter_begin_key(w, JSONTYPE_Number, inner, zw_STR("n"), false));
    // The lone brace shows that the refused calls left no comma, space or half-written key; the
    // space after the brace arrives with the first member.
    EXPECT_EQ(text(), "{");
    ASSERT_TRUE(jsonwriter_set_str(w, zw_STR("k"), zw_STR("v")));  // written as the first member
    ASSERT_TRUE(jsonwriter_begin_key(w, JSONTYPE_Array, inner, zw_STR("a"), false));
    EXPECT_FALSE(jsonwriter_set_s64(w, zw_STR("k"), 1));
    // root is passed again while it is still open. The refusal must leave it untouched, or the
    // last jsonwriter_end could not close the object.
    EXPECT_FALSE(jsonwriter_begin_key(w, JSONTYPE_Object, root, zw_STR("x"), false));  // key inside an array
    EXPECT_TRUE(jsonwriter_add_s64(w, -1));
    jsonwriter_end(w);
    EXPECT_EQ(str(jsonwriter_end(w)), "{ \"k\": \"v\", \"a\": [ -1 ] }");
}

TEST_F(JsonWriterTest, MisuseIsReported) {
    jsonblock_t root;
    jsonwriter_begin(w, JSONTYPE_Array, root, false);
    {
        // The failed check is printed to standard output and the call returns, so the message can
        // be read from the capture.
        zwtest::StdoutCapture out;
        EXPECT_FALSE(jsonwriter_begin(w, JSONTYPE_Array, root, false));  // would link the block to itself
        EXPECT_NE(out.take().find("ASSERT: &block != obj.block"), std::string::npos);
    }
    EXPECT_EQ(str(jsonwriter_end(w)), "[ ]");
    {
        zwtest::StdoutCapture out;
        EXPECT_TRUE(string_is_empty(jsonwriter_end(w)));
        EXPECT_NE(out.take().find("ASSERT: obj.block != nullptr"), std::string::npos);
    }
    EXPECT_EQ(text(), "[ ]");
    {
        zwtest::StdoutCapture out;
        // Locks do not nest. The second lock is reported and takes nothing, so the one unlock
        // below frees the writer and the next is again a misuse.
        jsonwriter_lock(w);
        EXPECT_NE(out.take().find("ASSERT: obj.is_locked == false"), std::string::npos);
    }
    jsonwriter_unlock(w);
    {
        zwtest::StdoutCapture out;
        jsonwriter_unlock(w);
        EXPECT_NE(out.take().find("ASSERT: obj.is_locked"), std::string::npos);
    }
}

TEST_F(JsonWriterTest, ValueTexts) {
    struct Case {
        float value;
        const char* text;
    };
    const Case floats[] = {
        {0.1f, "0.100000"},
        {1.5f, "1.500000"},
        {-0.25f, "-0.250000"},
        {0.0f, "0.000000"},
        {-0.0f, "-0.000000"},
        {1e-7f, "0.000000"},
        {16777216.0f, "16777216.000000"},
        // no JSON form: null keeps the text readable
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    jsonblock_t root;
    jsonwriter_begin(w, JSONTYPE_Array, root, false);
    std::string expected = "[";
    for (const Case& c : floats) {
        jsonwriter_add_float(w, c.value);
        // expected holds one character, the opening bracket, before the first value, so that value
        // gets a space and later ones a comma and a space.
        expected += std::string(expected.size() > 1 ? ", " : " ") + c.text;
    }
    for (s64 v : {s64(-1), s64(0), INT64_MAX, INT64_MIN}) {
        jsonwriter_add_s64(w, v);
        expected += ", " + std::to_string(v);
    }
    jsonwriter_add_bool(w, true);
    jsonwriter_add_bool(w, false);
    expected += ", true, false";
    // tab, quote, backslash, 0x01, the other short escapes; slash, DEL and UTF-8 as they are
    jsonwriter_add_str(w, zw_STR("\t\"\\\x01\b\f\n\r/\x7f\xC3\xA9\x1f"));
    // Control characters with no short escape take the four-digit form in lowercase hex, as 0x01
    // and 0x1f do.
    expected += ", \"\\t\\\"\\\\\\u0001\\b\\f\\n\\r/\x7f\xC3\xA9\\u001f\"";
    buffer_t empty;
    buffer_init(empty);
    jsonwriter_add_base64(w, empty);
    expected += ", \"\"";
    expected += " ]";
    EXPECT_EQ(str(jsonwriter_end(w)), expected);

    // Every float is written exactly as "%f" writes it.
    std::mt19937 rng(7);
    // Raw bit patterns spread the samples over the whole range of exponents, tiny and huge, which
    // a plain range of values would not. The fixed seed repeats the same sequence, so a failure
    // can be run again.
    std::uniform_int_distribution<u32> bits;
    for (int i = 0; i < 20000; ++i) {
        float f;
        const u32 b = bits(rng);
        std::memcpy(&f, &b, 4);
        if (!std::isfinite(f)) continue;
        jsonwriter_unlock(w);
        jsonwriter_lock(w);
        jsonwriter_begin(w, JSONTYPE_Array, root, false);
        jsonwriter_add_float(w, f);
        // Room for the longest case: a sign, 39 digits, the point and six decimals make 47
        // characters, plus four for the brackets and spaces.
        char buf[128];
        std::snprintf(buf, sizeof(buf), "[ %f ]", double(f));
        ASSERT_EQ(str(jsonwriter_end(w)), buf);
    }
}

// Whatever bytes a text holds (a client's raw bytes, a camera's own string),
// the writer's output is UTF-8: a byte that starts no valid sequence becomes
// U+FFFD, in keys and values, short texts and long ones alike.
TEST_F(JsonWriterTest, TextsThatAreNotUtf8AreWrittenRepaired) {
    const std::string R = "\xEF\xBF\xBD";
    // 0xC3 announces a two-byte sequence that '(' does not continue, so it alone is replaced and
    // the '(' is kept; each 0xFF is replaced singly. These 10002 bytes grow to 5000 + 3 + 1 +
    // 15000 = 20004.
    const std::string long_bad = std::string(5000, 'x') + "\xC3\x28" + std::string(5000, '\xFF');
    std::string long_fixed = std::string(5000, 'x') + R + "(";
    for (int i = 0; i < 5000; ++i) long_fixed += R;
    jsonblock_t root;
    jsonwriter_begin(w, JSONTYPE_Object, root, false);
    jsonwriter_set_str(w, zw_STR("name"), zw_STR("bad\xC3\x28 \xC3\xA9\x80"));
    jsonwriter_set_str(w, zw_STR("k\xFF"), zw_STR("v"));
    jsonwriter_set_str(w, zw_STR("long"), string_scope_t(long_bad.c_str()));
    const std::string out = str(jsonwriter_end(w));
    EXPECT_EQ(out, "{ \"name\": \"bad" + R + "( \xC3\xA9" + R + "\", \"k" + R + "\": \"v\", \"long\": \"" + long_fixed +
                       "\" }");
    EXPECT_TRUE(utf8_is_valid(out.data(), out.size()));
}

TEST_F(JsonWriterTest, TheResultSurvivesUnlockWhenCopied) {
    jsonblock_t root;
    jsonwriter_begin(w, JSONTYPE_Object, root, false);
    jsonwriter_set_str(w, zw_STR("k"), zw_STR("v"));
    string_scope_t kept;
    // jsonwriter_end hands out the text the writer holds, and unlocking clears that, so the copy
    // has to be taken first.
    string_copy(kept, jsonwriter_end(w));
    jsonwriter_unlock(w);
    EXPECT_EQ(text(), "");
    jsonwriter_lock(w);
    jsonwriter_begin(w, JSONTYPE_Array, root, false);
    jsonwriter_add_s64(w, 5);
    EXPECT_EQ(str(jsonwriter_end(w)), "[ 5 ]");
    EXPECT_STREQ(kept.c_str(), "{ \"k\": \"v\" }");
}

// Writes a parsed value back: numbers without fraction or negative exponent
// as integers, others as floats; nulls cannot be written.
bool write_value(jsonwriter_t& w, const jsonvalue_t* v, const string_t& key, bool pretty) {
    // Read before the switch because opening a child below makes that child w.block. A null block
    // means the root is about to be written, which takes no key.
    const bool member = w.block && w.block->kind == JSONTYPE_Object;
    switch (jsonvalue_type(v)) {
    case JSONTYPE_String:
        return member ? jsonwriter_set_str(w, key, jsonvalue_str(v)) : jsonwriter_add_str(w, jsonvalue_str(v));
    case JSONTYPE_True:
    case JSONTYPE_False: {
        const bool b = jsonvalue_bool(v);
        return member ? jsonwriter_set_bool(w, key, b) : jsonwriter_add_bool(w, b);
    }
    case JSONTYPE_Number:
        // Large integers must take the integer route: a float keeps 24 significant bits, so 2^63 -
        // 1 would come back as 2^63.
        if (v->fraction == 0 && v->exponent >= 0)
            return member ? jsonwriter_set_s64(w, key, jsonvalue_int(v)) : jsonwriter_add_s64(w, jsonvalue_int(v));
        return member ? jsonwriter_set_float(w, key, jsonvalue_double(v))
                      : jsonwriter_add_float(w, jsonvalue_double(v));
    case JSONTYPE_Object:
    case JSONTYPE_Array: {
        jsonblock_t block;
        // One call serves members, elements and the root, with an empty key for the last two. On
        // failure no block was opened, so there is nothing to close.
        if (!jsonwriter_begin_key(w, jsonvalue_type(v), block, member ? key : string_empty(), pretty)) return false;
        bool ok = true;
        for (const jsonvalue_t* c = jsonvalue_next(v, nullptr); c && ok; c = jsonvalue_next(v, c))
            ok = write_value(w, c, jsonvalue_key(c), pretty);
        // Runs also when a child failed: block is a local of this call, and the writer would go on
        // pointing at it after the return.
        jsonwriter_end(w);
        return ok;
    }
    default: return false;
    }
}

// Runs the script through the shell, so dir may hold no spaces or shell characters, and spaces in
// args separate arguments. The result is the raw status from std::system, to be compared with
// zero: a failed Python assert or an uncaught exception makes it non-zero.
int run_python(const std::string& dir, const std::string& script, const std::string& args) {
    write_file_string(dir + "/check.py", script);
    const std::string cmd = "/usr/bin/python3 " + dir + "/check.py " + args;
    return std::system(cmd.c_str());
}

// Strings that need every kind of care, in UTF-8.
const std::vector<std::string> TRICKY = {
    "plain",
    "",
    "tab\there",
    "quote\"",
    "back\\slash",
    "slash/",
    "\b\f\n\r\t",
    "\x01\x02\x1b\x1f\x7f",
    "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
    "</script>",
};

TEST_F(JsonWriterTest, OurTextReadByPythonAndBack) {
    const std::string dir = zwtest::make_temp_dir("json-py");
    for (bool pretty : {true, false}) {
        jsonwriter_unlock(w);
        jsonwriter_lock(w);
        jsonblock_t root, strings, numbers;
        jsonwriter_begin(w, JSONTYPE_Object, root, pretty);
        jsonwriter_begin_key(w, JSONTYPE_Array, strings, zw_STR("strings"), pretty);
        for (const std::string& s : TRICKY) jsonwriter_add_str(w, string_scope_t(s.c_str()));
        jsonwriter_end(w);
        // The opposite layout to the root's, so both passes mix pretty and compact blocks in one
        // text.
        jsonwriter_begin_key(w, JSONTYPE_Object, numbers, zw_STR("numbers"), !pretty);
        jsonwriter_set_s64(w, zw_STR("max"), INT64_MAX);
        jsonwriter_set_s64(w, zw_STR("min"), INT64_MIN);
        jsonwriter_set_float(w, zw_STR("f"), 2.05f);
        jsonwriter_set_float(w, zw_STR("g"), -0.25f);
        jsonwriter_set_float(w, zw_STR("inf"), INFINITY);
        jsonwriter_end(w);
        jsonwriter_set_bool(w, zw_STR("yes"), true);
        const u8 bytes[] = {0, 1, 2, 250, 255};
        buffer_t data;
        buffer_init_reference(data, bytes, sizeof(bytes));
        jsonwriter_set_base64(w, zw_STR("data"), data);
        write_file_string(dir + "/ours.json", str(jsonwriter_end(w)));

        // Python must read it, and write it back in both of its escaping modes.
        const char* script =
            "import json, sys\n"
            "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
            "assert d['numbers']['max'] == 2**63 - 1 and d['numbers']['min'] == -2**63\n"
            "assert d['numbers']['inf'] is None and d['yes'] is True\n"
            "json.dump(d, open(sys.argv[2], 'w', encoding='utf-8'), ensure_ascii=True)\n"
            "json.dump(d, open(sys.argv[3], 'w', encoding='utf-8'), ensure_ascii=False, indent=2)\n";
        // Stops here on failure, since the two rewritten files would be missing or stale for the
        // reads below.
        ASSERT_EQ(run_python(dir, script, dir + "/ours.json " + dir + "/ascii.json " + dir + "/utf8.json"), 0)
            << read_file_string(dir + "/ours.json");

        for (const char* name : {"/ours.json", "/ascii.json", "/utf8.json"}) {
            jsondoc_t doc;
            json_init(doc);
            string_scope_t t;
            const std::string content = read_file_string(dir + name);
            string_copy_bytes(t, content.data(), content.size());
            ASSERT_TRUE(json_parse(doc, t)) << name << "\n" << content;
            const jsonvalue_t* r = json_root(doc);
            const jsonvalue_t* a = jsonvalue_find(r, zw_STR("strings"));
            ASSERT_EQ(jsonvalue_size(a), TRICKY.size());
            for (size_t i = 0; i < TRICKY.size(); ++i)
                EXPECT_EQ(str(jsonvalue_str(jsonvalue_at(a, i))), TRICKY[i]) << name;
            const jsonvalue_t* n = jsonvalue_find(r, zw_STR("numbers"));
            EXPECT_EQ(jsonvalue_int(jsonvalue_find(n, zw_STR("max"))), INT64_MAX) << name;
            EXPECT_EQ(jsonvalue_int(jsonvalue_find(n, zw_STR("min"))), INT64_MIN) << name;
            EXPECT_FLOAT_EQ(jsonvalue_double(jsonvalue_find(n, zw_STR("f"))), 2.05f) << name;
            EXPECT_FLOAT_EQ(jsonvalue_double(jsonvalue_find(n, zw_STR("g"))), -0.25f) << name;
            EXPECT_EQ(jsonvalue_type(jsonvalue_find(n, zw_STR("inf"))), u32(JSONTYPE_Null)) << name;
            EXPECT_TRUE(jsonvalue_bool(jsonvalue_find(r, zw_STR("yes"))));
            buffer_t decoded;
            buffer_init(decoded);
            jsonvalue_base64(jsonvalue_find(r, zw_STR("data")), decoded);
            ASSERT_EQ(buffer_num_bytes(decoded), sizeof(bytes));
            EXPECT_EQ(std::memcmp(buffer_ptr(decoded), bytes, sizeof(bytes)), 0);
            buffer_term(decoded);
            json_term(doc);
        }
    }
}

TEST_F(JsonWriterTest, PythonTextReadByUsAndBack) {
    // Python writes every code point below 0x800 and some astral ones as \u
    // escapes; we read them, write them back, and Python finds the same document.
    const std::string dir = zwtest::make_temp_dir("json-py2");
    // The data avoids null and empty member names, neither of which write_value can write. In the
    // ASCII file the two code points above U+FFFF arrive as surrogate pairs, which the parser has
    // to join.
    const char* make =
        "import json, sys\n"
        "d = {'chars': [chr(c) for c in range(1, 0x800)] + ['\\U0001F600', '\\U0010FFFF', 'a\\u2028b'],\n"
        "     'nested': {'k': [1, -2, [True, False], {}], 'big': 2**63 - 1, 'neg': -2**63, 'key with \"quote\"': 'v'},\n"
        "     'empty': [], 'text': 'line\\nnext\\ttab'}\n"
        "json.dump(d, open(sys.argv[1], 'w', encoding='utf-8'), ensure_ascii=True)\n"
        "json.dump(d, open(sys.argv[2], 'w', encoding='utf-8'), ensure_ascii=False, indent='\\t')\n";
    ASSERT_EQ(run_python(dir, make, dir + "/ascii.json " + dir + "/utf8.json"), 0);
    // Equality of parsed documents ignores member order and layout, so the pretty and compact
    // texts can both match the source.
    const char* compare =
        "import json, sys\n"
        "a = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "b = json.load(open(sys.argv[2], encoding='utf-8'))\n"
        "sys.exit(0 if a == b else 1)\n";
    int index = 0;
    for (const char* name : {"/ascii.json", "/utf8.json"}) {
        for (bool pretty : {true, false}) {
            jsondoc_t doc;
            json_init(doc);
            string_scope_t t;
            const std::string content = read_file_string(dir + name);
            string_copy_bytes(t, content.data(), content.size());
            ASSERT_TRUE(json_parse(doc, t)) << name;
            // range(1, 0x800) fills indexes 0 to 2046, so index 2047 is U+1F600, four bytes in
            // UTF-8 and a pair of escapes in the ASCII file.
            EXPECT_EQ(str(jsonvalue_str(jsonvalue_at(jsonvalue_find(json_root(doc), zw_STR("chars")), 0x800 - 1))),
                      "\xF0\x9F\x98\x80");
            jsonwriter_unlock(w);
            jsonwriter_lock(w);
            ASSERT_TRUE(write_value(w, json_root(doc), string_empty(), pretty));
            const std::string back = dir + "/back" + std::to_string(index++) + ".json";
            // Taken while the writer is still locked, as the next unlock empties the text.
            write_file_string(back, text());
            json_term(doc);
            EXPECT_EQ(run_python(dir, compare, dir + name + " " + back), 0) << name << " pretty " << pretty;
        }
    }
}

TEST_F(JsonWriterTest, WrittenTextReadsBack) {
    // Six-decimal floats read back as their rounding; everything else exactly.
    const float floats[] = {0.1f, 2.05f, -1234.5f, 3.14159265f, 1e-6f, 123456.789f};
    jsonblock_t root, list;
    jsonwriter_begin(w, JSONTYPE_Object, root, true);
    jsonwriter_begin_key(w, JSONTYPE_Array, list, zw_STR("floats"), false);
    for (float f : floats) jsonwriter_add_float(w, f);
    jsonwriter_end(w);
    jsonwriter_set_str(w, zw_STR("\xC3\xA9 key\t"), zw_STR("\x01 value"));
    jsonwriter_set_s64(w, zw_STR("n"), -42);
    jsonwriter_set_bool(w, zw_STR("f"), false);
    std::string long_text;
    // Three two-byte pieces in turn, 6000 bytes in all: a control character with a quote, an
    // accented letter, and a backslash followed by the letter n. Escaping makes them 8, 2 and 3
    // bytes, so 13000 together, and the last must not come back as a line end.
    for (int i = 0; i < 3000; ++i) long_text += (i % 3 == 0) ? "\x01\"" : ((i % 3 == 1) ? "\xC3\xA9" : "\\n");
    jsonwriter_set_str(w, zw_STR("long"), string_scope_t(long_text.c_str()));
    jsondoc_t doc;
    json_init(doc);
    ASSERT_TRUE(json_parse(doc, jsonwriter_end(w)));
    const jsonvalue_t* r = json_root(doc);
    const jsonvalue_t* list_value = jsonvalue_find(r, zw_STR("floats"));
    for (size_t i = 0; i < std::size(floats); ++i) {
        char buf[64];
        std::snprintf(buf, sizeof(buf), "%f", double(floats[i]));
        EXPECT_FLOAT_EQ(jsonvalue_double(jsonvalue_at(list_value, i)), std::strtof(buf, nullptr)) << buf;
    }
    EXPECT_STREQ(string_cstr(jsonvalue_str(jsonvalue_find(r, zw_STR("\xC3\xA9 key\t")))), "\x01 value");
    EXPECT_EQ(jsonvalue_int(jsonvalue_find(r, zw_STR("n"))), -42);
    EXPECT_EQ(str(jsonvalue_str(jsonvalue_find(r, zw_STR("long")))), long_text);
    EXPECT_EQ(jsonvalue_type(jsonvalue_find(r, zw_STR("f"))), u32(JSONTYPE_False));
    json_term(doc);
}

}  // namespace
