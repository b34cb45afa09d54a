// The JSON form of messages: writing, reading, refusals, and the round trip
// through our own parser and through Python's json module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "zw/core/msgjson.h"
#include "zw/core/msgnames.h"

using namespace zw;
using zwtest::read_file_string;
using zwtest::write_file_string;

namespace {

// Turns binary messages into JSON text and back, and checks the values, the datatypes and the
// logged reasons for a refusal. Messages are built with the fixture's builder b, written through
// jsonwriter w, and read by parsing into doc and building from it with b again. Since every_type()
// and read() both restart the builder's lock period, a test must finish with one message before it
// asks for the next. The round trips share one checker, which expects numeric types to follow the
// JSON text and not the datatype first written.
std::string str(const string_t& s) { return std::string(string_cstr(s), string_length(s)); }

// The field ids run from 1 to 12 without a gap, because SetUp uses them as indexes into its list
// of names.
enum : u16 {
    GetThing = 2001,
    F_flag = 1,
    F_small,
    F_count,
    F_big,
    F_huge,
    F_ratio,
    F_whole,
    F_name,
    F_tags,
    F_blob,
    F_inner,
    F_list,
};

// A text that needs every kind of care: a quote, a control character, UTF-8
// of two, three and four bytes (Python writes the last as a surrogate pair).
const std::string TRICKY =
    "q\"uote \x01 Gr\xC3\xBC\xC3\x9F"
    "e \xE2\x82\xAC \xF0\x9F\x93\xB7";
// Five bytes leave a group of two at the end, so the Base64 form "AAEC+v8=" needs padding, and 250
// brings in the "+" character.
const u8 BLOB[] = {0, 1, 2, 250, 255};

// The builder stays locked through a test, so that the message it returned can be used until the
// next lock period starts.
class MsgJson : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        msg_register_name(GetThing, zw_STR("GetThing"));
        // Index 0 is only a filler, as id 0 means "no name". The rest must keep the order of the
        // enum.
        const char* names[] = {nullptr, "flag", "small", "count", "big",   "huge", "ratio",
                               "whole", "name", "tags",  "blob",  "inner", "list"};
        for (u16 f = F_flag; f <= F_list; ++f) msg_register_field(f, string_scope_t(names[f]));
        msgbuilder_init(b);
        msgbuilder_lock(b);
        jsonwriter_init(w);
        json_init(doc);
    }
    void TearDown() override {
        json_term(doc);
        jsonwriter_term(w);
        // The helpers leave the builder locked; the check covers a test that ends with it
        // unlocked.
        if (b.is_locked) msgbuilder_unlock(b);
        msgbuilder_term(b);
        CoreTest::TearDown();
    }

    std::string write(const msg_t* m, bool pretty = false) {
        jsonwriter_lock(w);
        // The text is copied into a std::string before the writer is unlocked.
        const std::string text = str(jsonwriter_write_msg(w, m, pretty));
        // This holds for refused messages too: a writer that gives up inside nested blocks still
        // has to close them.
        EXPECT_EQ(w.block, nullptr) << "a block was left open";
        jsonwriter_unlock(w);
        return text;
    }

    // Parses text and builds a message from it with a fresh lock period.
    msg_t* read(const std::string& text) {
        // Starting a new lock period gives up the previous message, so pointers from an earlier
        // read() or every_type() must not be used after this.
        msgbuilder_unlock(b);
        msgbuilder_lock(b);
        string_scope_t t;
        // Copied by length, so the text need not end at a zero byte.
        string_copy_bytes(t, text.data(), text.size());
        // ASSERT cannot be used in a function that returns a value, so a parse failure is recorded
        // and the build is still tried.
        EXPECT_TRUE(json_parse(doc, t)) << text;
        return msg_from_json(b, doc);
    }

    // Searches the fields of the root; nested containers are walked by the tests themselves.
    static const msgdata_t* field(const msg_t* m, u16 id) { return msgdata_find(msg_data(m), nullptr, id); }

    // One message with every datatype, nested containers included.
    msg_t* every_type() {
        msgbuilder_unlock(b);
        msgbuilder_lock(b);
        msgbuilder_begin(b, GetThing, MSGDATATYPE_Object);
        msgbuilder_add_bool(b, F_flag, true);
        msgbuilder_add_s32(b, F_small, -3);
        // Above the signed 32-bit maximum, so treating it as signed anywhere would turn it
        // negative.
        msgbuilder_add_u32(b, F_count, 4000000000u);
        msgbuilder_add_s64(b, F_big, -5000000000ll);
        // 2^63 is one more than an S64 can hold. Its JSON form is the negative number with the
        // same 64 bits.
        msgbuilder_add_u64(b, F_huge, 1ull << 63);
        msgbuilder_add_f32(b, F_ratio, 1.5f);
        // A whole F32 is kept apart from 1.5 because it changes its type on the way: it is written
        // as 2.000000 and read as a U32.
        msgbuilder_add_f32(b, F_whole, 2.0f);
        string_scope_t name;
        string_copy_bytes(name, TRICKY.data(), TRICKY.size());
        msgbuilder_add_str(b, F_name, name);
        stringarray_t tags;
        stringarray_init(tags);
        stringarray_append_cstr(tags, "x");
        // The empty string has to survive as an element of its own.
        stringarray_append_cstr(tags, "");
        msgbuilder_add_astr(b, F_tags, tags);
        stringarray_term(tags);
        buffer_t blob;
        // The buffer only refers to BLOB, so there is nothing to terminate.
        buffer_init_reference(blob, BLOB, sizeof(BLOB));
        msgbuilder_add_raw(b, F_blob, blob);
        msgbuilder_begin(b, F_inner, MSGDATATYPE_Object);
        msgbuilder_add_u32(b, F_count, 1);
        msgbuilder_begin(b, F_list, MSGDATATYPE_Array);
        msgbuilder_add_s32(b, 0, -1);
        msgbuilder_add_str(b, F_name, zw_STR("two"));  // an element keeps no name
        msgbuilder_begin(b, 0, MSGDATATYPE_Object);
        msgbuilder_add_bool(b, F_flag, false);
        // The three ends close the object in the list, then the list, then inner. Only the
        // outermost end below gives out the message.
        msgbuilder_end(b, nullptr);
        msgbuilder_end(b, nullptr);
        msgbuilder_end(b, nullptr);
        msg_t* m = nullptr;
        EXPECT_TRUE(msgbuilder_end(b, &m));
        // The header members are set on the finished message, as the builder calls above take only
        // the id.
        m->msg_type = MSGTYPE_Request;
        m->seq_num = 5;
        m->user_id = 6;
        return m;
    }

    msgbuilder_t b;
    jsonwriter_t w;
    jsondoc_t doc;
};

}  // namespace

TEST_F(MsgJson, WritesHeaderAndEveryFieldType) {
    const msg_t* m = every_type();
    // The header members come first in a fixed order, then the fields in the order they were
    // added. The control character is escaped, while the UTF-8 characters stay as raw bytes. F32
    // values carry six decimals.
    const std::string expected =
        "{ \"msg_type\": \"Request\", \"msg_id\": \"GetThing\", \"msg_seq_num\": 5, \"msg_user_id\": 6, "
        "\"msg_result\": true, \"flag\": true, \"small\": -3, \"count\": 4000000000, \"big\": -5000000000, "
        "\"huge\": -9223372036854775808, \"ratio\": 1.500000, \"whole\": 2.000000, "
        "\"name\": \"q\\\"uote \\u0001 Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x82\xAC \xF0\x9F\x93\xB7\", "
        "\"tags\": [ \"x\", \"\" ], \"blob\": \"AAEC+v8=\", "
        "\"inner\": { \"count\": 1, \"list\": [ -1, \"two\", { \"flag\": false } ] } }";
    EXPECT_EQ(write(m), expected);

    // Nested blocks take their parent's layout.
    msgbuilder_unlock(b);
    msgbuilder_lock(b);
    msgbuilder_begin(b, GetThing, MSGDATATYPE_Object);
    msgbuilder_begin(b, F_inner, MSGDATATYPE_Object);
    msgbuilder_add_u32(b, F_count, 1);
    msgbuilder_end(b, nullptr);
    msg_t* small = nullptr;
    msgbuilder_end(b, &small);
    small->msg_type = MSGTYPE_Event;
    // Each level indents by two more spaces, so count inside inner gets four.
    EXPECT_EQ(write(small, true),
              "{\n  \"msg_type\": \"Event\",\n  \"msg_id\": \"GetThing\",\n  \"msg_seq_num\": 0,\n"
              "  \"msg_user_id\": 0,\n  \"msg_result\": true,\n  \"inner\": {\n    \"count\": 1\n  }\n}");
}

TEST_F(MsgJson, WritesHeaderCases) {
    // Covers a nack, which turns msg_result false, an unregistered id, which is written as an
    // empty name, a type outside the known ones, which is written as "Unknown", and a message
    // without a root.
    struct Case {
        u16 id;
        u32 type;
        u32 flags;
        bool header_only;
        const char* expected;
    } cases[] = {
        {GetThing, MSGTYPE_Reply, MSGFLAG_Nack, false,
         "{ \"msg_type\": \"Reply\", \"msg_id\": \"GetThing\", \"msg_seq_num\": 0, \"msg_user_id\": 0, "
         "\"msg_result\": false }"},
        {999, MSGTYPE_Event, 0, false,
         "{ \"msg_type\": \"Event\", \"msg_id\": \"\", \"msg_seq_num\": 0, \"msg_user_id\": 0, \"msg_result\": true }"},
        {GetThing, 7, MSGFLAG_TransportLayer, true,
         "{ \"msg_type\": \"Unknown\", \"msg_id\": \"GetThing\", \"msg_seq_num\": 0, \"msg_user_id\": 0, "
         "\"msg_result\": true }"},
    };
    for (const Case& c : cases) {
        msg_t header{};
        // Stays on the local header for the header-only case; otherwise msgbuilder_end() points it
        // at the built message.
        msg_t* m = &header;
        if (c.header_only) {
            header.marker = MSG_MARKER;
            // The size stops at the header, so the writer must not look for a root behind it.
            header.num_bytes = sizeof(msg_t);
            header.msg_id = c.id;
        } else {
            msgbuilder_unlock(b);
            msgbuilder_lock(b);
            msgbuilder_begin(b, c.id, MSGDATATYPE_Object);
            msgbuilder_end(b, &m);
        }
        m->msg_type = c.type;
        m->flags = c.flags;
        EXPECT_EQ(write(m), c.expected);
    }
}

TEST_F(MsgJson, WriteRefusesWhatHasNoJsonForm) {
    // The first three faults are well-formed messages that JSON cannot express; the last two
    // damage the sizes after the build.
    enum Fault { UnnamedTop, UnnamedNested, NoIdInObject, Malformed, BadSubtree };
    struct Case {
        Fault fault;
        const char* log;
    } cases[] = {
        {UnnamedTop, "msg to json: field 77 has no registered name"},
        {UnnamedNested, "msg to json: field 78 has no registered name"},
        {NoIdInObject, "msg to json: a field without id stands inside an object"},
        {Malformed, "msg to json: refused a malformed message"},
        {BadSubtree, "failed msgdata validation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        msgbuilder_unlock(b);
        msgbuilder_lock(b);
        msgbuilder_begin(b, GetThing, MSGDATATYPE_Object);
        msgbuilder_add_u32(b, F_count, 1);
        if (c.fault == UnnamedTop) msgbuilder_add_u32(b, 77, 1);
        if (c.fault == UnnamedNested || c.fault == BadSubtree) {
            // inner: { list: [ 2, { <field>: 3 } ] }
            msgbuilder_begin(b, F_inner, MSGDATATYPE_Object);
            msgbuilder_begin(b, F_list, MSGDATATYPE_Array);
            msgbuilder_add_u32(b, 0, 2);
            msgbuilder_begin(b, 0, MSGDATATYPE_Object);
            // UnnamedNested uses the unregistered id 78. BadSubtree uses a registered id, so that
            // only the size damaged further down can cause the refusal.
            msgbuilder_add_u32(b, c.fault == UnnamedNested ? 78 : F_count, 3);
            msgbuilder_end(b, nullptr);
            msgbuilder_end(b, nullptr);
            msgbuilder_end(b, nullptr);
        }
        // Id 0 is fine for an array element, but a member of an object needs a name.
        if (c.fault == NoIdInObject) msgbuilder_add_u32(b, 0, 1);
        msg_t* m = nullptr;
        msgbuilder_end(b, &m);
        // One byte more than the content really takes.
        if (c.fault == Malformed) m->num_bytes += 1;
        if (c.fault == BadSubtree) {
            // the deepest U32 claims 8 bytes
            const msgdata_t* list = msgdata_next(field(m, F_inner), nullptr);
            const msgdata_t* obj = msgdata_next(list, msgdata_next(list, nullptr));
            const_cast<msgdata_t*>(msgdata_next(obj, nullptr))->num_bytes = 8;
        }
        zwtest::StdoutCapture cap;
        // An empty text is how the writer reports a refusal.
        EXPECT_EQ(write(m), "");
        const std::string out = cap.take();
        EXPECT_NE(out.find(c.log), std::string::npos) << out;
    }

    // A null message is refused quietly, and the writer serves the next message.
    jsonwriter_lock(w);
    EXPECT_EQ(str(jsonwriter_write_msg(w, nullptr, false)), "");
    jsonwriter_unlock(w);
    // Proves that no state from the refusals is left behind in the writer.
    EXPECT_NE(write(every_type()), "");
}

TEST_F(MsgJson, ReadsEachJsonValueAsItsDatatype) {
    // A whole number from 0 to 4294967295 becomes a U32, and one that is negative or larger
    // becomes an S64. A number with a real fraction becomes an F32. The spelling matters too: 1e2
    // and 7.0 count as whole, but 1.5e3 is an F32 although its value is 1500.
    struct Case {
        const char* json;
        u32 datatype;
        double value;  // numbers and Bool
    } cases[] = {
        {"7", MSGDATATYPE_U32, 7},
        {"7.0", MSGDATATYPE_U32, 7},
        {"0", MSGDATATYPE_U32, 0},
        {"-7", MSGDATATYPE_S64, -7},
        {"7.5", MSGDATATYPE_F32, 7.5},
        {"-0.25", MSGDATATYPE_F32, -0.25},
        {"4294967295", MSGDATATYPE_U32, 4294967295.0},
        {"4294967296", MSGDATATYPE_S64, 4294967296.0},
        {"9223372036854775807", MSGDATATYPE_S64, 9223372036854775807.0},
        {"-9223372036854775808", MSGDATATYPE_S64, -9223372036854775808.0},
        {"1e2", MSGDATATYPE_U32, 100},
        {"20e-1", MSGDATATYPE_U32, 2},
        {"1.5e3", MSGDATATYPE_F32, 1500},
        // whole-looking exponent forms of fractions (Python writes 1e-05)
        {"15e-1", MSGDATATYPE_F32, 1.5},
        {"1e-05", MSGDATATYPE_F32, 1e-5},
        {"true", MSGDATATYPE_Bool, 1},
        {"false", MSGDATATYPE_Bool, 0},
        {"\"x\\ty\"", MSGDATATYPE_Str, 0},
        {"\"\"", MSGDATATYPE_Str, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const msg_t* m =
            read(std::string("{\"msg_type\": \"request\", \"msg_id\": \"GetThing\", \"count\": ") + c.json + "}");
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(msg_validate(m));
        // The type was given in lower case, as its name is matched without regard to case.
        EXPECT_EQ(msg_type(m), u32(MSGTYPE_Request));
        EXPECT_EQ(msg_id(m), GetThing);
        const msgdata_t* n = field(m, F_count);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(msgdata_type(n), c.datatype);
        if (c.datatype == MSGDATATYPE_Bool) {
            // Starts as the opposite of the expected value, so a getter that leaves it untouched
            // fails.
            bool v = !c.value;
            EXPECT_TRUE(msgdata_bool(n, v));
            EXPECT_EQ(v, c.value != 0);
        } else if (c.datatype == MSGDATATYPE_Str) {
            string_t s;
            string_init(s);
            msgdata_str(n, s);
            // A quote as the second character means that the JSON text is just two quotes, the
            // empty string.
            EXPECT_EQ(str(s), c.json[1] == '"' ? "" : "x\ty");
            string_term(s);
        } else if (c.datatype == MSGDATATYPE_F32) {
            f32 v = 0;
            EXPECT_TRUE(msgdata_f32(n, v));
            // The expected value is narrowed to f32 first, since 1e-5 has no exact form in either
            // width.
            EXPECT_FLOAT_EQ(v, f32(c.value));
        } else {
            s64 v = 0;
            // Reads U32 and S64 alike, so one branch serves both.
            EXPECT_TRUE(msgdata_as_s64(n, v));
            // Compared as doubles: for 9223372036854775807 both sides round to 2^63. The datatype
            // check above is what pins down the integer form.
            EXPECT_EQ(double(v), c.value);
        }
    }
}

TEST_F(MsgJson, ReadsArraysObjectsAndSkipsUnknownTopLevelKeys) {
    zwtest::StdoutCapture cap;
    // The value of "extra" holds a null, which is refused in a known field; here it is skipped
    // together with its key.
    const msg_t* m = read(
        "{\"msg_type\": \"Event\", \"tags\": [\"a\", \"b\"], \"list\": [], \"extra\": {\"nope\": null},"
        " \"inner\": {\"count\": 1, \"list\": [\"s\", 1, [\"t\"], {}]}, \"msg_seq_num\": 3}");
    const std::string out = cap.take();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(msg_validate(m));
    EXPECT_NE(out.find("msg from json: skipped unknown field \"extra\""), std::string::npos) << out;
    EXPECT_EQ(out.find("msg_seq_num"), std::string::npos) << "header keys are no unknown fields\n" << out;

    stringarray_t sa;
    stringarray_init(sa);
    EXPECT_TRUE(msgdata_get_astr(msg_data(m), nullptr, F_tags, sa));
    ASSERT_EQ(stringarray_size(sa), 2u);
    EXPECT_EQ(str(stringarray_get(sa, 1)), "b");
    const msgdata_t* empty = field(m, F_list);
    // An empty array holds nothing but strings, so it becomes an AStr of zero bytes and not an
    // Array.
    EXPECT_EQ(msgdata_type(empty), u32(MSGDATATYPE_AStr));
    EXPECT_EQ(msgdata_num_bytes(empty), 0u);
    stringarray_term(sa);

    const msgdata_t* inner = nullptr;
    ASSERT_TRUE(msgdata_get_object(msg_data(m), nullptr, F_inner, &inner));
    u32 count = 0;
    EXPECT_TRUE(msgdata_get_u32(inner, nullptr, F_count, count));
    EXPECT_EQ(count, 1u);
    const msgdata_t* list = msgdata_find(inner, nullptr, F_list);
    ASSERT_EQ(msgdata_type(list), u32(MSGDATATYPE_Array));
    // The outer list mixes kinds and so becomes an Array, while its element ["t"] holds only
    // strings and becomes an AStr.
    const u32 expected[] = {MSGDATATYPE_Str, MSGDATATYPE_U32, MSGDATATYPE_AStr, MSGDATATYPE_Object};
    u32 i = 0;
    for (const msgdata_t* e = msgdata_next(list, nullptr); e; e = msgdata_next(list, e), ++i) {
        // Keeps a surplus element from reading past the end of expected.
        ASSERT_LT(i, 4u);
        EXPECT_EQ(msgdata_type(e), expected[i]);
        EXPECT_EQ(msgdata_field(e), 0u);
    }
    // Catches a list that ends too early, which the loop alone would accept.
    EXPECT_EQ(i, 4u);
}

TEST_F(MsgJson, ReadsHeaderMembers) {
    // Only a literal true avoids a nack when msg_result is present: the string "true" gives one,
    // and a missing member gives none. Ids need the exact case, so "getthing" yields 0. Numbers
    // keep their low 32 bits: 4294967297 is 2^32 + 1 and becomes 1, and -1 becomes 0xFFFFFFFF. A
    // type that is missing or not a string gives 3.
    struct Case {
        const char* json;
        u32 type;
        u16 id;
        u32 seq_num;
        u32 user_id;
        bool nack;
    } cases[] = {
        {"{\"msg_type\": \"request\", \"msg_id\": \"GetThing\", \"msg_seq_num\": 12, \"msg_user_id\": 34}",
         MSGTYPE_Request, GetThing, 12, 34, false},
        {"{\"msg_type\": \"REPLY\", \"msg_result\": true}", MSGTYPE_Reply, 0, 0, 0, false},
        {"{\"msg_type\": \"Reply\", \"msg_result\": false}", MSGTYPE_Reply, 0, 0, 0, true},
        {"{\"msg_type\": \"Reply\", \"msg_result\": \"true\"}", MSGTYPE_Reply, 0, 0, 0, true},
        {"{\"msg_type\": \"Event\", \"msg_id\": \"getthing\", \"msg_seq_num\": 4294967297, \"msg_user_id\": -1}",
         MSGTYPE_Event, 0, 1, 0xFFFFFFFFu, false},
        {"{\"msg_id\": \"GetThing\"}", 3, GetThing, 0, 0, false},
        {"{\"msg_type\": 0}", 3, 0, 0, 0, false},
        {"[1, \"two\"]", 3, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const msg_t* m = read(c.json);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(msg_type(m), c.type);
        EXPECT_EQ(msg_id(m), c.id);
        EXPECT_EQ(msg_seq_num(m), c.seq_num);
        EXPECT_EQ(msg_user_id(m), c.user_id);
        EXPECT_EQ(msg_is_nack(m), c.nack);
        // The four addresses are not taken from JSON, and joined with OR they can be checked in
        // one go.
        EXPECT_EQ(msg_src(m) | msg_dst(m) | msg_src_session(m) | msg_dst_session(m), 0u);
        // A type the receiver does not know makes the message invalid there.
        zwtest::StdoutCapture quiet;
        EXPECT_EQ(msg_validate(m), c.type < 3);
        // Holds for the array too: its elements are not carried into the message, only its kind
        // is.
        EXPECT_EQ(msgdata_next(msg_data(m), nullptr), nullptr);
        EXPECT_EQ(msgdata_type(msg_data(m)), u32(c.json[0] == '[' ? MSGDATATYPE_Array : MSGDATATYPE_Object));
    }
}

TEST_F(MsgJson, ReadRefusesWhatHasNoMessageForm) {
    std::string deep;
    // The leading 0 makes each level a real Array; strings alone would give an AStr, which is no
    // container. The parser takes all 500 levels, so the refusal comes from building the message.
    for (int i = 0; i < 500; ++i) deep += "[0,";
    deep += "0";
    for (int i = 0; i < 500; ++i) deep += "]";
    // Each value is placed in the field count. An unknown key is skipped at the top level but
    // refused inside a nested object. The numbers lie just past the S64 range on both sides, far
    // beyond it, or above the largest f32, which is about 3.4e38, as 1.5e39 is.
    struct Case {
        std::string value;
        const char* log;
    } cases[] = {
        {"null", "msg from json: count has no value"},
        {"[1, null]", "msg from json: array element has no value"},
        {"{\"count\": 1, \"nope\": 2}", "msg from json: unknown field \"nope\" in count"},
        {"9223372036854775808", "msg from json: the number of count is out of range"},
        {"-9223372036854775809", "out of range"},
        {"123456789012345678901234567890", "out of range"},
        {"1e19", "out of range"},
        {"1e400", "out of range"},
        {"1.5e39", "out of range"},
        {"-1.5e39", "out of range"},
        {deep, "nests deeper than 10 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.substr(0, 40));
        zwtest::StdoutCapture cap;
        // The flag before it is valid, so the refusal comes when the message is already partly
        // built.
        EXPECT_EQ(read("{\"msg_type\": \"Request\", \"flag\": true, \"count\": " + c.value + "}"), nullptr);
        const std::string out = cap.take();
        EXPECT_NE(out.find(c.log), std::string::npos) << out;
    }
    // The builder serves the next message.
    EXPECT_NE(read("{\"msg_type\": \"Request\", \"count\": 1}"), nullptr);
}

TEST_F(MsgJson, NestingStopsWhereReceiversStop) {
    // The value of "inner" lies at depth 1; wrap it n more times.
    auto nest = [](int n, const std::string& leaf) {
        std::string s = leaf;
        // Wraps from the inside out, so the leaf ends at depth n + 1: 8 wraps put it at depth 9.
        for (int i = 0; i < n; ++i) s = "{\"inner\": " + s + "}";
        return "{\"msg_type\": \"Event\", \"inner\": " + s + "}";
    };
    // What counts is whether a container at depth 10 has children. An empty object there is
    // accepted, and so is an array of strings, because it becomes a single AStr value.
    struct Case {
        int wraps;
        const char* leaf;
        bool accepted;
    } cases[] = {
        {8, "{\"count\": 1}", true},   // the deepest container with children at depth 9
        {9, "{\"count\": 1}", false},  // ... at depth 10
        {9, "{}", true},               // an empty object at depth 10
        {9, "[\"a\"]", true},          // strings only: an AStr, no container
        {9, "[1]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wraps << " " << c.leaf);
        zwtest::StdoutCapture cap;
        const msg_t* m = read(nest(c.wraps, c.leaf));
        cap.take();
        EXPECT_EQ(m != nullptr, c.accepted);
        if (m) {
            // Whatever the reader accepts must also pass validation, so the two depth limits have
            // to agree.
            EXPECT_TRUE(msg_validate(m));
        }
    }
}

namespace {

// Checks a message read back from the JSON form of every_type(): the values
// survive, the numeric types follow the JSON form.
void expect_every_type(const msg_t* m) {
    // Ends only this helper, but that is enough to keep the lookups below off a null message.
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(msg_validate(m));
    EXPECT_EQ(msg_type(m), u32(MSGTYPE_Request));
    EXPECT_EQ(msg_id(m), GetThing);
    EXPECT_EQ(msg_seq_num(m), 5u);
    EXPECT_EQ(msg_user_id(m), 6u);
    EXPECT_FALSE(msg_is_nack(m));
    const msgdata_t* root = msg_data(m);
    // Gives the stored datatype, which the typed getters would hide because they convert between
    // number types.
    auto type_of = [&](u16 f) { return msgdata_type(msgdata_find(root, nullptr, f)); };
    bool flag = false;
    EXPECT_TRUE(msgdata_get_bool(root, nullptr, F_flag, flag));
    EXPECT_TRUE(flag);
    s64 small = 0, big = 0, huge = 0;
    u32 count = 0;
    u64 huge_u = 0;
    f32 ratio = 0, whole = 0;
    EXPECT_TRUE(msgdata_get_s64(root, nullptr, F_small, small));
    EXPECT_EQ(small, -3);
    // Built as an S32, but a negative whole number in JSON is read as an S64.
    EXPECT_EQ(type_of(F_small), u32(MSGDATATYPE_S64));
    EXPECT_TRUE(msgdata_get_u32(root, nullptr, F_count, count));
    EXPECT_EQ(count, 4000000000u);
    EXPECT_EQ(type_of(F_count), u32(MSGDATATYPE_U32));
    EXPECT_TRUE(msgdata_get_s64(root, nullptr, F_big, big));
    EXPECT_EQ(big, -5000000000ll);
    EXPECT_TRUE(msgdata_get_s64(root, nullptr, F_huge, huge));
    EXPECT_EQ(huge, INT64_MIN);
    // The text held the negative number, and reading the same 64 bits as unsigned gives 2^63 back.
    EXPECT_TRUE(msgdata_get_u64(root, nullptr, F_huge, huge_u));
    EXPECT_EQ(huge_u, 1ull << 63);
    EXPECT_TRUE(msgdata_get_f32(root, nullptr, F_ratio, ratio));
    EXPECT_EQ(ratio, 1.5f);
    EXPECT_EQ(type_of(F_ratio), u32(MSGDATATYPE_F32));
    // 2.0 is written 2.000000 and comes back as the integer 2
    EXPECT_TRUE(msgdata_get_f32(root, nullptr, F_whole, whole));
    EXPECT_EQ(whole, 2.0f);
    EXPECT_EQ(type_of(F_whole), u32(MSGDATATYPE_U32));

    string_t s;
    string_init(s);
    EXPECT_TRUE(msgdata_get_str(root, nullptr, F_name, s));
    EXPECT_EQ(str(s), TRICKY);
    // Raw bytes come back as their Base64 text
    EXPECT_TRUE(msgdata_get_str(root, nullptr, F_blob, s));
    buffer_t decoded;
    buffer_init(decoded);
    EXPECT_TRUE(base64_decode(decoded, s));
    // The sizes must match before memcmp may read that many bytes from both sides.
    ASSERT_EQ(buffer_num_bytes(decoded), sizeof(BLOB));
    EXPECT_EQ(std::memcmp(buffer_ptr(decoded), BLOB, sizeof(BLOB)), 0);
    buffer_term(decoded);
    string_term(s);

    stringarray_t tags;
    stringarray_init(tags);
    EXPECT_TRUE(msgdata_get_astr(root, nullptr, F_tags, tags));
    ASSERT_EQ(stringarray_size(tags), 2u);
    EXPECT_EQ(str(stringarray_get(tags, 0)), "x");
    EXPECT_EQ(str(stringarray_get(tags, 1)), "");
    stringarray_term(tags);

    const msgdata_t* inner = nullptr;
    ASSERT_TRUE(msgdata_get_object(root, nullptr, F_inner, &inner));
    const msgdata_t* list = msgdata_find(inner, nullptr, F_list);
    ASSERT_EQ(msgdata_type(list), u32(MSGDATATYPE_Array));
    const msgdata_t* e0 = msgdata_next(list, nullptr);
    const msgdata_t* e1 = msgdata_next(list, e0);
    const msgdata_t* e2 = msgdata_next(list, e1);
    // The list must have three elements, since e2 is searched below.
    ASSERT_NE(e2, nullptr);
    s64 minus_one = 0;
    EXPECT_TRUE(msgdata_as_s64(e0, minus_one));
    EXPECT_EQ(minus_one, -1);
    EXPECT_EQ(msgdata_type(e1), u32(MSGDATATYPE_Str));
    // It was added under F_name, but array elements have no names in JSON, so the id is 0 now.
    EXPECT_EQ(msgdata_field(e1), 0u);
    bool inner_flag = true;
    EXPECT_TRUE(msgdata_get_bool(e2, nullptr, F_flag, inner_flag));
    EXPECT_FALSE(inner_flag);
}

}  // namespace

TEST_F(MsgJson, RoundTripThroughOwnParser) {
    for (bool pretty : {false, true}) {
        SCOPED_TRACE(pretty);
        const std::string text = write(every_type(), pretty);
        // read() restarts the builder, which is fine here because text is already a separate copy.
        expect_every_type(read(text));
        // Written again, the text is stable from here on.
        const std::string again = write(read(text), pretty);
        EXPECT_EQ(write(read(again), pretty), again);
    }
}

TEST_F(MsgJson, RoundTripThroughPython) {
    // Without a working interpreter the test is skipped, not failed.
    if (std::system("/usr/bin/python3 -c pass") != 0) GTEST_SKIP() << "no /usr/bin/python3";
    const std::string dir = zwtest::make_temp_dir("msgjson-py");
    write_file_string(dir + "/ours.json", write(every_type(), true));
    // Python reads our text and writes it back the way clients do: every
    // non-ASCII character as a \u escape, compact separators.
    write_file_string(dir + "/check.py",
                      "import json, sys\n"
                      "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                      "assert d['huge'] == -2**63 and d['count'] == 4000000000, d\n"
                      "assert d['name'].endswith('\\u20ac \\U0001f4f7'), d['name']\n"
                      "assert d['inner']['list'][2] == {'flag': False}, d\n"
                      "json.dump(d, open(sys.argv[2], 'w'), separators=(',', ':'))\n");
    const std::string cmd = "/usr/bin/python3 " + dir + "/check.py " + dir + "/ours.json " + dir + "/back.json";
    // A failed assert in the script or text that Python cannot parse gives a non-zero exit status.
    // The test stops here then, as back.json may not exist.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file_string(dir + "/ours.json");
    const std::string back = read_file_string(dir + "/back.json");
    // U+1F4F7 lies above 0xFFFF, so Python splits it into the pair d83d and dcf7. This makes sure
    // that the text really holds the pair, which the parser has to join again for the name to
    // match.
    EXPECT_NE(back.find("\\ud83d\\udcf7"), std::string::npos) << back;
    expect_every_type(read(back));
}
