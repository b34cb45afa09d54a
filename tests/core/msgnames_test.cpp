// Message, field and endpoint names, and the message dump.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_support.h"
#include "zw/core/log.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgcontext.h"
#include "zw/core/msgnames.h"

using namespace zw;

namespace {

// Each test gets a builder that is locked for its whole run, so the messages handed out by
// msgbuilder_end are read while the lock is held and are not freed by the tests. TearDown undoes
// SetUp in reverse: unlock, then term, and the core last, because the builder was set up on top of
// it.
class MsgNames : public zwtest::CoreTest {
protected:
    void SetUp() override {
        zwtest::CoreTest::SetUp();
        msgbuilder_init(b);
        msgbuilder_lock(b);
    }
    void TearDown() override {
        msgbuilder_unlock(b);
        msgbuilder_term(b);
        zwtest::CoreTest::TearDown();
    }
    std::string dump(const msg_t* m) {
        // The text is copied into a std::string because this scoped string ends with the function,
        // and a pointer into it would dangle.
        string_scope_t out;
        msg_dump(m, out);
        return out.c_str();
    }
    msgbuilder_t b;
};

}  // namespace

TEST_F(MsgNames, RegistryLookUps) {
    // An id without a name gives an empty string, and a name without an id gives 0. That result
    // works because 0 is refused as an id on registration.
    EXPECT_TRUE(string_is_empty(msg_name(3300)));
    EXPECT_EQ(msg_find_id(zw_STR("Nothing")), 0u);

    msg_register_name(3300, zw_STR("ImageRequest"));
    // The table is indexed by id, so registering 3300 makes it 3301 entries long. 3299 is then an
    // unnamed slot inside the table, while 3301 and 65535 lie past its end; all three must read as
    // empty.
    EXPECT_EQ(array_size(msg_context().messages.names), 3301u);
    EXPECT_STREQ(string_cstr(msg_name(3300)), "ImageRequest");
    EXPECT_TRUE(string_is_empty(msg_name(3299)));
    EXPECT_TRUE(string_is_empty(msg_name(3301)));
    EXPECT_TRUE(string_is_empty(msg_name(65535)));
    EXPECT_EQ(msg_find_id(zw_STR("ImageRequest")), 3300u);
    EXPECT_EQ(msg_find_id(zw_STR("imagerequest")), 0u);  // exact comparison

    // Message and field ids are separate spaces.
    msg_register_field(3300, zw_STR("width"));
    EXPECT_STREQ(string_cstr(msg_field_name(3300)), "width");
    EXPECT_STREQ(string_cstr(msg_name(3300)), "ImageRequest");
    EXPECT_EQ(msg_find_field(zw_STR("width")), 3300u);
    EXPECT_EQ(msg_find_field(zw_STR("ImageRequest")), 0u);

    // A name handed out stays in place while the table grows.
    const string_t& held = msg_name(3300);
    // held is a reference, not a copy, and id 40000 lies far beyond the present 3301 entries. If
    // growing the table moved the string objects, the next check would read a dead one.
    msg_register_name(40000, zw_STR("Far"));
    EXPECT_STREQ(string_cstr(held), "ImageRequest");
}

TEST_F(MsgNames, RegistrationMisuseIsReported) {
    zwtest::StdoutCapture cap;
    msg_register_name(2000, zw_STR("Same"));
    // A name shared by two ids is reported on stdout but execution goes on. Both ids carry the
    // name afterwards, while the reverse lookup keeps the first one, 2000.
    msg_register_name(2001, zw_STR("Same"));
    std::string out = cap.take();
    EXPECT_NE(out.find("ASSERT: ok"), std::string::npos) << out;
    EXPECT_EQ(msg_find_id(zw_STR("Same")), 2000u);
    EXPECT_STREQ(string_cstr(msg_name(2000)), "Same");
    EXPECT_STREQ(string_cstr(msg_name(2001)), "Same");

    zwtest::StdoutCapture cap2;
    msg_register_field(5, zw_STR("first"));
    // Renaming a field is reported too, yet the later name wins, so field 5 reads "second".
    // Repeating the same name would satisfy the asserted condition.
    msg_register_field(5, zw_STR("second"));
    msg_register_name(0, zw_STR("zero"));
    msg_register_field(0, zw_STR("zero"));
    out = cap2.take();
    EXPECT_NE(out.find("ASSERT: string_is_empty(name) || string_eq(name, str)"), std::string::npos) << out;
    EXPECT_NE(out.find("ASSERT: id != 0"), std::string::npos) << out;
    EXPECT_NE(out.find("ASSERT: field != 0"), std::string::npos) << out;
    EXPECT_STREQ(string_cstr(msg_field_name(5)), "second");
    EXPECT_EQ(msg_find_field(zw_STR("zero")), 0u);
}

TEST_F(MsgNames, EndpointNamesAreLoggedWhenTheyChange) {
    log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Message, true);
    zwtest::StdoutCapture cap;
    msgnode_set_name(5, zw_STR("cameraserver"));
    // Setting the name it already has must log nothing; only the first name and the change to
    // trmanager may appear.
    msgnode_set_name(5, zw_STR("cameraserver"));
    msgnode_set_name(5, zw_STR("trmanager"));
    const std::string out = cap.take();
    log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Message, false);
    EXPECT_NE(out.find("msgnode id 5: cameraserver"), std::string::npos) << out;
    EXPECT_NE(out.find("msgnode id 5: trmanager"), std::string::npos) << out;
    // First and last occurrence are at the same position, so the name was logged exactly once.
    EXPECT_EQ(out.find("cameraserver"), out.rfind("cameraserver")) << out;
}

TEST_F(MsgNames, HeaderOnlyDumpHasTenLines) {
    // The header is zeroed and carries no data, so whatever is not set below prints as 0. Neither
    // message 77 nor endpoint 3 has a name here, so both show as plain numbers, while the type is
    // a word and the flags are eight hex digits.
    msg_t h{};
    h.marker = MSG_MARKER;
    h.num_bytes = 64;
    h.msg_id = 77;
    h.msg_type = MSGTYPE_Reply;
    h.flags = MSGFLAG_Nack;
    h.src_id = 3;
    const std::string expected =
        "num_bytes:   64\n"
        "seq_num:     0\n"
        "user_id:     0\n"
        "src_id:      3\n"
        "dst_id:      0\n"
        "src_session: 0\n"
        "dst_session: 0\n"
        "msg_id:      77\n"
        "type:        Reply\n"
        "flags:       0x00000001\n";
    EXPECT_EQ(dump(&h), expected);
}

TEST_F(MsgNames, DumpNamesMessagesFieldsAndEndpoints) {
    // Fields 2 and 5 stay unnamed and must fall back to field[2] and field[5]. Endpoint 5 does get
    // a name, which must not leak into field 5.
    msg_register_name(2001, zw_STR("DoThing"));
    msg_register_field(1, zw_STR("enabled"));
    msg_register_field(3, zw_STR("count"));
    msg_register_field(4, zw_STR("big"));
    msg_register_field(6, zw_STR("ratio"));
    msg_register_field(7, zw_STR("name"));
    msg_register_field(8, zw_STR("list"));
    msg_register_field(9, zw_STR("sub"));
    msgnode_set_name(5, zw_STR("cameraserver"));

    stringarray_t sa;
    stringarray_init(sa);
    stringarray_append_cstr(sa, "x");
    stringarray_append_cstr(sa, "");
    stringarray_append_cstr(sa, "y");
    msgbuilder_begin(b, 2001, MSGDATATYPE_Object);
    msgbuilder_add_bool(b, 1, true);
    msgbuilder_add_s32(b, 2, -5);
    msgbuilder_add_u32(b, 3, 7);
    msgbuilder_add_s64(b, 4, -9);
    msgbuilder_add_u64(b, 5, 10);
    msgbuilder_add_f32(b, 6, 0.5f);
    msgbuilder_add_str(b, 7, zw_STR("a b"));
    msgbuilder_add_astr(b, 8, sa);
    // This opens an object inside the message. The first msgbuilder_end closes only that object
    // and passes nullptr; the second closes the message itself and yields the pointer. Field 1 is
    // looked up in the same name table at both levels.
    msgbuilder_begin(b, 9, MSGDATATYPE_Object);
    msgbuilder_add_bool(b, 1, false);
    msgbuilder_end(b, nullptr);
    msg_t* m = nullptr;
    msgbuilder_end(b, &m);
    // The list is released before the dump, which must still print its elements, so the message
    // cannot depend on the array.
    stringarray_term(sa);
    m->seq_num = 3;
    m->user_id = 4;
    m->src_id = 5;
    m->dst_id = 6;
    m->src_session = 1;
    m->dst_session = 2;

    // The size is taken from the message rather than written out, as it depends on the encoding.
    // Field lines follow the order of the add calls, and the empty list element is kept as "".
    const std::string expected = "num_bytes:   " + std::to_string(msg_num_bytes(m)) +
                                 "\n"
                                 "seq_num:     3\n"
                                 "user_id:     4\n"
                                 "src_id:      cameraserver\n"
                                 "dst_id:      6\n"
                                 "src_session: 1\n"
                                 "dst_session: 2\n"
                                 "msg_id:      DoThing\n"
                                 "type:        Request\n"
                                 "flags:       0x00000000\n"
                                 "enabled: true\n"
                                 "field[2]: -5\n"
                                 "count: 7\n"
                                 "big: -9\n"
                                 "field[5]: 10\n"
                                 "ratio: 0.500000\n"
                                 "name: \"a b\"\n"
                                 "list: [\"x\",\"\",\"y\"]\n"
                                 "sub:\n"
                                 "  enabled: false\n";
    EXPECT_EQ(dump(m), expected);
}

TEST_F(MsgNames, RawDumpShowsAtMost64Bytes) {
    u8 bytes[100];
    for (int i = 0; i < 100; ++i) bytes[i] = u8(i);
    buffer_t raw;
    buffer_init(raw);
    buffer_set(raw, bytes, 100);
    msgbuilder_begin(b, 1, MSGDATATYPE_Object);
    msgbuilder_add_raw(b, 2, raw);
    msg_t* m = nullptr;
    msgbuilder_end(b, &m);
    buffer_term(raw);

    const std::string out = dump(m);
    const size_t at = out.find("field[2]: 100 bytes (showing max 64)\n");
    // This has to stop the test: with npos the offset computed next would wrap around and cut the
    // text at a wrong place.
    ASSERT_NE(at, std::string::npos) << out;
    std::string rest = out.substr(at + std::strlen("field[2]: 100 bytes (showing max 64)\n"));
    int lines = 0;
    // Stepping p past each hit keeps find from returning the same line feed again.
    for (size_t p = 0; (p = rest.find('\n', p)) != std::string::npos; ++p) ++lines;
    EXPECT_EQ(lines, 5) << rest;  // four hex lines and the closing line feed
    EXPECT_EQ(rest.rfind("\n\n"), rest.size() - 2);
    // Offsets are in hex with 16 bytes a line: 0x30 = 48 starts the fourth line, bytes 48 to 63. A
    // line at 0x40 = 64 would be the first past the limit, although the value holds 100 bytes.
    EXPECT_NE(rest.find("00000030"), std::string::npos);
    EXPECT_EQ(rest.find("00000040"), std::string::npos);
}

TEST_F(MsgNames, NestedIndentStopsAt16) {
    msgbuilder_begin(b, 1, MSGDATATYPE_Object);
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(msgbuilder_begin(b, u16(100 + i), MSGDATATYPE_Object));
    ASSERT_TRUE(msgbuilder_add_u32(b, 42, 1));
    // These nine calls close field[108] back to field[100]; a tenth is needed to close the
    // message.
    for (int i = 0; i < 9; ++i) msgbuilder_end(b, nullptr);
    msg_t* m = nullptr;
    msgbuilder_end(b, &m);
    // Dumped from the first level: field[108] lies eight levels deeper, the
    // value nine, and the indent stops at 16 spaces.
    string_scope_t s;
    // Passing nullptr asks for the first child of the root, field[100], which prints at indent 0.
    // Each level adds two spaces, so field[108] gets 8 * 2 = 16 and the value would get 18 without
    // the limit.
    msgdata_dump(msgdata_next(msg_data(m), nullptr), s, 0);
    const std::string out = s.c_str();
    EXPECT_NE(out.find("\n        field[104]:\n"), std::string::npos) << out;  // four levels deep: 8 spaces
    EXPECT_NE(out.find("\n                field[108]:\n"), std::string::npos) << out;
    // The leading line feed pins the indent exactly, so 18 spaces would not match.
    EXPECT_NE(out.find("\n                field[42]: 1\n"), std::string::npos) << out;
}

TEST_F(MsgNames, DumpOfAnUnreadableTreeShowsTheHeaderOnly) {
    msgbuilder_begin(b, 1, MSGDATATYPE_Object);
    msgbuilder_add_str(b, 2, zw_STR("text"));
    msg_t* m = nullptr;
    msgbuilder_end(b, &m);
    // A string node claiming more bytes than the message holds.
    msgdata_t* n = const_cast<msgdata_t*>(msgdata_next(msg_data(m), nullptr));
    // The const is cast away to damage the size in place, after the builder has finished the
    // message. The dump must then leave out the fields rather than follow the size past the end,
    // but still print the header.
    n->num_bytes = 5000;
    const std::string out = dump(m);
    EXPECT_NE(out.find("flags:       0x00000000\n"), std::string::npos);
    EXPECT_EQ(out.find("field[2]"), std::string::npos);
}
