// The message wire form: layout facts and the validation rules, each both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "zw/core/msg.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/stringarray.h"

using namespace zw;

namespace {

// A message image in a heap block of exactly its size, so that AddressSanitizer
// sees any read past the received bytes.
struct Wire {
    // The vector owns the image. What msg() and node() return points into it and goes stale when
    // resize() reallocates, so callers fetch these pointers again after a resize.
    std::vector<u8> bytes;
    msg_t* msg() { return reinterpret_cast<msg_t*>(bytes.data()); }
    // The offset counts from the start of the message, not from the parent node: node(136) is the
    // U32 inside Object 3 of the base message.
    msgdata_t* node(u32 offset) { return reinterpret_cast<msgdata_t*>(bytes.data() + offset); }
    // Shrinking a vector keeps its capacity, so an image cut from 156 to 79 bytes would still have
    // its old tail behind it; shrink_to_fit asks for a block of the new size. Bytes added by
    // growing are zero.
    void resize(size_t n) {
        bytes.resize(n);
        bytes.shrink_to_fit();
    }
};

// Both next and base count from the start of the node itself. A next of 0 marks the last sibling
// and a base of 0 a node without payload. The caller must have sized the image to hold the 16
// bytes at `at`.
void put_node(Wire& w, u32 at, u16 field, u32 type, u32 num_bytes, u32 next, u32 base) {
    msgdata_t n{num_bytes, field, u8(type), 0, next, base};
    std::memcpy(w.bytes.data() + at, &n, sizeof(n));
}

// With data_offset left at 0 the message has no root, and then its size must be exactly the 64
// header bytes.
Wire header_only() {
    Wire w;
    w.resize(64);
    msg_t h{};
    h.marker = MSG_MARKER;
    h.num_bytes = 64;
    std::memcpy(w.bytes.data(), &h, sizeof(h));
    return w;
}

// Root Object at 64 with: Bool 1 (true) at 80, Str 2 "hi" at 100, Object 3 at
// 120 holding U32 4 (7) at 136. 156 bytes, laid out as the builder lays it out.
Wire base_message() {
    Wire w;
    w.resize(156);
    // Fields not set below stay zero. The builder test compares the whole image byte by byte, so
    // the builder has to leave them zero as well.
    msg_t h{};
    h.marker = MSG_MARKER;
    h.num_bytes = 156;
    h.data_offset = 64;
    h.msg_id = 2001;
    std::memcpy(w.bytes.data(), &h, sizeof(h));
    // The root's payload runs to the end of the message: 64 + 16 + 76 = 156. Changing the size of
    // a child means changing this number and the header's num_bytes too.
    put_node(w, 64, 0, MSGDATATYPE_Object, 76, 0, 16);
    // The one payload byte sits at 96 and ends at 97. The next node starts at the next multiple of
    // 4, so next is 100 - 80 = 20 and bytes 97 to 99 are zero padding.
    put_node(w, 80, 1, MSGDATATYPE_Bool, 1, 20, 16);
    w.bytes[96] = 1;
    put_node(w, 100, 2, MSGDATATYPE_Str, 3, 20, 16);
    // The three bytes include the NUL, which the node's num_bytes counts too.
    std::memcpy(w.bytes.data() + 116, "hi", 3);
    // Holds one node header and a 4 byte value, 16 + 4 = 20, and so ends where the root ends: 120
    // + 16 + 20 = 156.
    put_node(w, 120, 3, MSGDATATYPE_Object, 20, 0, 16);
    put_node(w, 136, 4, MSGDATATYPE_U32, 4, 0, 16);
    const u32 seven = 7;
    std::memcpy(w.bytes.data() + 152, &seven, 4);
    return w;
}

// Number of refusal lines in captured output.
int refusals(const std::string& out) {
    // Counting the lines, rather than looking for one, lets the tests notice a nested failure that
    // is reported again by each enclosing level.
    int n = 0;
    for (size_t p = out.find("failed msgdata validation"); p != std::string::npos;
         p = out.find("failed msgdata validation", p + 1))
        ++n;
    return n;
}

// Adds nothing to CoreTest; the derived type gives these tests their own suite name.
class Msg : public zwtest::CoreTest {};

}  // namespace

TEST_F(Msg, HeaderLayoutAndAccessors) {
    EXPECT_EQ(sizeof(msg_t), 64u);
    EXPECT_EQ(sizeof(msgdata_t), 16u);
    const u8 marker[4] = {'z', 'w', 0, 0};
    // Comparing bytes in memory instead of integers pins down the byte order of the marker as well
    // as its value.
    EXPECT_EQ(std::memcmp(&MSG_MARKER, marker, 4), 0);

    Wire w = base_message();
    msg_t* m = w.msg();
    // The numbers 11 to 16 differ from field to field, so two swapped fields show up as wrong
    // values below.
    m->seq_num = 11;
    m->user_id = 12;
    m->msg_type = MSGTYPE_Reply;
    m->flags = MSGFLAG_Nack;
    m->src_id = 13;
    m->src_session = 14;
    m->dst_id = 15;
    m->dst_session = 16;
    // Field offsets of the wire form.
    auto at = [&](size_t off) {
        // Reads the raw bytes by position, past the msg_t declaration, so that reordering the
        // struct's members fails here even if the accessors still agree with it.
        u32 v;
        std::memcpy(&v, w.bytes.data() + off, 4);
        return v;
    };
    EXPECT_EQ(at(4), 156u);
    EXPECT_EQ(at(8), 64u);
    EXPECT_EQ(at(12), 11u);
    EXPECT_EQ(at(16), 12u);
    // The id is expected in the low 16 bits of this word; the mask leaves the upper half out of
    // the comparison.
    EXPECT_EQ(at(20) & 0xFFFF, 2001u);
    EXPECT_EQ(at(24), MSGTYPE_Reply);
    EXPECT_EQ(at(28), MSGFLAG_Nack);
    // The words at 32 and 44 are skipped: nothing was written to them and nothing is claimed about
    // them.
    EXPECT_EQ(at(36), 13u);
    EXPECT_EQ(at(40), 14u);
    EXPECT_EQ(at(48), 15u);
    EXPECT_EQ(at(52), 16u);

    EXPECT_EQ(msg_num_bytes(m), 156u);
    EXPECT_EQ(msg_id(m), 2001u);
    EXPECT_EQ(msg_type(m), MSGTYPE_Reply);
    EXPECT_EQ(msg_seq_num(m), 11u);
    EXPECT_EQ(msg_user_id(m), 12u);
    EXPECT_EQ(msg_src(m), 13u);
    EXPECT_EQ(msg_src_session(m), 14u);
    EXPECT_EQ(msg_dst(m), 15u);
    EXPECT_EQ(msg_dst_session(m), 16u);
    EXPECT_EQ(msg_flags(m), MSGFLAG_Nack);
    EXPECT_TRUE(msg_is_nack(m));
    EXPECT_EQ(reinterpret_cast<u8*>(msg_data(m)), w.bytes.data() + 64);
    EXPECT_TRUE(msg_validate(m));

    Wire h = header_only();
    // A data_offset of 0 must come back as a null pointer, not as a pointer to the header itself.
    EXPECT_EQ(msg_data(h.msg()), nullptr);
}

TEST_F(Msg, BuilderProducesTheDocumentedLayout) {
    msgbuilder_t b;
    msgbuilder_init(b);
    msgbuilder_lock(b);
    msg_t* m = nullptr;
    // The outermost begin takes the message id as its number; the nested begin below takes a field
    // id in the same place.
    ASSERT_TRUE(msgbuilder_begin(b, 2001, MSGDATATYPE_Object));
    msgbuilder_add_bool(b, 1, true);
    msgbuilder_add_str(b, 2, zw_STR("hi"));
    msgbuilder_begin(b, 3, MSGDATATYPE_Object);
    msgbuilder_add_u32(b, 4, 7);
    // Closes Object 3 only. A message comes out of the end that closes the root.
    msgbuilder_end(b, nullptr);
    ASSERT_TRUE(msgbuilder_end(b, &m));
    Wire expected = base_message();
    ASSERT_EQ(msg_num_bytes(m), 156u);
    // The comparison includes the gaps at 97 to 99 and at 119, so the builder must write zeros
    // into its padding.
    EXPECT_EQ(std::memcmp(m, expected.bytes.data(), 156), 0);
    // The message lies in the builder's block, so the unlock has to wait until the comparison is
    // done.
    msgbuilder_unlock(b);
    msgbuilder_term(b);
}

TEST_F(Msg, RefusedReplyWithoutBodyIsAHeader) {
    Wire w = header_only();
    w.msg()->msg_type = MSGTYPE_Reply;
    w.msg()->flags = MSGFLAG_Nack;
    EXPECT_EQ(w.bytes.size(), 64u);
    EXPECT_TRUE(msg_validate(w.msg()));
    EXPECT_TRUE(msg_is_nack(w.msg()));
    // The result is the address passed in: the bytes are checked in place and not copied.
    EXPECT_EQ(msg_from_bytes(w.bytes.data(), 64), w.msg());
}

// Every rule, failing and (by a neighbouring case) holding. The rule text is
// the one the log names.
struct RuleCase {
    const char* name;
    // Called twice for each case, once for the image under test and once for an untouched
    // reference, so it must give the same bytes each time.
    std::function<Wire()> make;
    bool header_ok;  // msg_from_bytes accepts it
    bool valid;      // msg_validate accepts it
    // Null for a valid message. Otherwise this text must appear in the one line that validation
    // logs.
    const char* rule;
};

TEST_F(Msg, ValidationRuleTable) {
    // The first group breaks header and root rules, which msg_from_bytes refuses as well. The node
    // rules after it have header_ok true, because msg_from_bytes does not walk the children.
    const RuleCase cases[] = {
        {"base", base_message, true, true, nullptr},
        {"header only", header_only, true, true, nullptr},
        {"header only with 65 bytes",
         [] {
             Wire w = header_only();
             w.resize(65);
             w.msg()->num_bytes = 65;
             return w;
         },
         false, false, "obj->num_bytes == sizeof(msg_t)"},
        {"marker",
         [] {
             Wire w = base_message();
             w.bytes[1] = 'W';
             return w;
         },
         false, false, "obj->marker == MSG_MARKER"},
        {"type Event",
         [] {
             Wire w = base_message();
             // Together with the next case this marks the upper bound of the type: 2 passes and 3
             // is refused.
             w.msg()->msg_type = 2;
             return w;
         },
         true, true, nullptr},
        {"type 3",
         [] {
             Wire w = base_message();
             w.msg()->msg_type = 3;
             return w;
         },
         false, false, "msgtype_is_valid(mt)"},
        {"data_offset 1",
         [] {
             // Offsets 1 to 63 would put the root inside the header. This case and the next take
             // both ends of that range; 0 and 64 are covered by the two base images.
             Wire w = base_message();
             w.msg()->data_offset = 1;
             return w;
         },
         false, false, "obj->data_offset == 0 || obj->data_offset >= sizeof(msg_t)"},
        {"data_offset 63",
         [] {
             Wire w = base_message();
             w.msg()->data_offset = 63;
             return w;
         },
         false, false, "obj->data_offset == 0 || obj->data_offset >= sizeof(msg_t)"},
        {"empty root object, 80 bytes",
         [] {
             // The smallest message that has a root: 64 + 16 = 80. An empty container has
             // base_offset 0 and a num_bytes of 16, its own header, so the size equation still
             // holds as 64 + 0 + 16.
             Wire w = base_message();
             w.resize(80);
             w.msg()->num_bytes = 80;
             put_node(w, 64, 0, MSGDATATYPE_Object, 16, 0, 0);
             return w;
         },
         true, true, nullptr},
        {"79 bytes",
         [] {
             // One byte too short for the root's header, which therefore must not be read before
             // this rule is checked.
             Wire w = base_message();
             w.resize(79);
             w.msg()->num_bytes = 79;
             return w;
         },
         false, false, "obj->num_bytes >= sizeof(msg_t) + sizeof(msgdata_t)"},
        {"size equation",
         [] {
             Wire w = base_message();
             // 64 + 16 + 75 gives 155, one less than the header's 156.
             w.node(64)->num_bytes = 75;
             return w;
         },
         false, false, "obj->num_bytes == obj->data_offset + data->base_offset + data->num_bytes"},
        {"root header past the end",
         [] {
             // A root header at 150 would reach to 166, past the 156 bytes there are. It is
             // refused under the name of the size equation, without the header being read.
             Wire w = base_message();
             w.msg()->data_offset = 150;
             return w;
         },
         false, false, "obj->num_bytes == obj->data_offset + data->base_offset + data->num_bytes"},
        {"size equation wrapping in 32 bits",
         [] {
             Wire w = base_message();
             // Added in 64 bits the sum is 4294967452, which is not 156. A check done in 32 bits
             // would accept a payload that starts about 4 GB behind the root.
             w.node(64)->base_offset = 0xFFFFFFFFu;
             w.node(64)->num_bytes = 93;  // 64 + 0xFFFFFFFF + 93 == 156 modulo 2^32
             return w;
         },
         false, false, "obj->num_bytes == obj->data_offset + data->base_offset + data->num_bytes"},
        {"root array",
         [] {
             Wire w = base_message();
             // The children keep their field ids 1, 2 and 3, so this also shows that validation
             // does not ask for id 0 inside an Array.
             w.node(64)->datatype = MSGDATATYPE_Array;
             return w;
         },
         true, true, nullptr},
        {"root Str",
         [] {
             Wire w = base_message();
             w.node(64)->datatype = MSGDATATYPE_Str;
             return w;
         },
         false, false, "data->datatype == MSGDATATYPE_Object || data->datatype == MSGDATATYPE_Array"},
        {"root sibling",
         [] {
             Wire w = base_message();
             // The root has to stand alone even though the size equation still holds and there are
             // bytes where the sibling would be.
             w.node(64)->next_offset = 16;
             return w;
         },
         false, false, "data->next_offset == 0"},
        // Node rules, on the children of the base message.
        {"datatype 11",
         [] {
             Wire w = base_message();
             w.node(80)->datatype = 11;
             return w;
         },
         true, false, "msgdatatype_is_valid(dt)"},
        {"Bool of 0 bytes",
         [] {
             Wire w = base_message();
             // base_offset is cleared along with the size, so that the minimum size of a Bool is
             // the one rule broken.
             w.node(80)->num_bytes = 0;
             w.node(80)->base_offset = 0;
             return w;
         },
         true, false, "obj->num_bytes >= min_size"},
        {"S32 of 8 bytes",
         [] {
             Wire w = base_message();
             // Four more payload bytes make each enclosing size grow by 4: Object 3 from 20 to 24,
             // the root from 76 to 80, the message from 156 to 160. The sizes agree again and only
             // the S32 maximum is broken.
             w.node(136)->datatype = MSGDATATYPE_S32;
             w.node(136)->num_bytes = 8;
             w.node(120)->num_bytes = 24;
             w.node(64)->num_bytes = 80;
             w.msg()->num_bytes = 160;
             w.resize(160);
             return w;
         },
         true, false, "obj->num_bytes <= max_size"},
        {"S64 of 8 bytes",
         [] {
             Wire w = base_message();
             // The same sizes as in the case before, now with a type that is 8 bytes wide, so the
             // refusal there came from the type and not from the arithmetic.
             w.node(136)->datatype = MSGDATATYPE_S64;
             w.node(136)->num_bytes = 8;
             w.node(120)->num_bytes = 24;
             w.node(64)->num_bytes = 80;
             w.msg()->num_bytes = 160;
             w.resize(160);
             return w;
         },
         true, true, nullptr},
        {"base_offset 8",
         [] {
             Wire w = base_message();
             // A payload at 8 would overlap the node's own 16 byte header.
             w.node(80)->base_offset = 8;
             return w;
         },
         true, false, "obj->base_offset == 0 || obj->base_offset >= sizeof(msgdata_t)"},
        {"base_offset 16 without payload",
         [] {
             Wire w = base_message();
             // Raw may be empty, so its minimum size does not get in the way; a Bool of 0 bytes
             // would fail that rule first.
             w.node(80)->datatype = MSGDATATYPE_Raw;
             w.node(80)->num_bytes = 0;
             return w;
         },
         true, false, "obj->num_bytes > 0"},
        {"payload size without payload",
         [] {
             Wire w = base_message();
             w.node(80)->datatype = MSGDATATYPE_Raw;
             w.node(80)->base_offset = 0;
             return w;
         },
         true, false, "obj->base_offset != 0 || obj->num_bytes == 0"},
        {"empty Raw",
         [] {
             Wire w = base_message();
             // An empty field has both numbers at 0; the two cases before each clear just one of
             // them.
             w.node(80)->datatype = MSGDATATYPE_Raw;
             w.node(80)->base_offset = 0;
             w.node(80)->num_bytes = 0;
             return w;
         },
         true, true, nullptr},
        {"next_offset 8",
         [] {
             Wire w = base_message();
             w.node(80)->next_offset = 8;
             return w;
         },
         true, false, "obj->next_offset >= sizeof(msgdata_t)"},
        {"next sibling inside the payload",
         [] {
             Wire w = base_message();
             // The payload would end at 16 + 5 = 21, one byte past the sibling at 20.
             w.node(100)->num_bytes = 5;
             return w;
         },
         true, false, "obj->next_offset >= obj->base_offset + obj->num_bytes"},
        {"empty Str",
         [] {
             Wire w = base_message();
             // One byte is the least a Str can have, since its NUL counts. next_offset stays 20,
             // so a gap before the sibling is allowed.
             w.node(100)->num_bytes = 1;
             w.bytes[116] = 0;
             return w;
         },
         true, true, nullptr},
        {"Str without its NUL",
         [] {
             Wire w = base_message();
             // "hi" starts at 116, which puts its terminator at 118.
             w.bytes[118] = '!';
             return w;
         },
         true, false, "cstr[length] == 0 && length == strlen(cstr)"},
        {"Str with an inner NUL",
         [] {
             Wire w = base_message();
             // strlen now gives 1 while num_bytes - 1 is 2. Readers that go by either number must
             // see the same text.
             w.bytes[117] = 0;
             return w;
         },
         true, false, "cstr[length] == 0 && length == strlen(cstr)"},
        {"child next_offset past its parent",
         [] {
             Wire w = base_message();
             // Object 3 spans 16 + 20 = 36 bytes, and a sibling needs 16 of them for its header,
             // which leaves 20 as the largest next_offset.
             w.node(136)->next_offset = 40;
             return w;
         },
         true, false, "next->next_offset <= obj->base_offset + obj->num_bytes - sizeof(msgdata_t)"},
        {"last child of the root pointing past the message",
         [] {
             Wire w = base_message();
             // The rule of the case before allows up to 16 + 76 - 16 = 76 under the root, so 36
             // passes it. The sibling would start at 120 + 36 = 156, the very end, and is caught
             // by the check of its actual position.
             w.node(120)->next_offset = 36;
             return w;
         },
         true, false, "ptr + sizeof(msgdata_t) <= end"},
        {"child payload past its parent",
         [] {
             Wire w = base_message();
             // A base_offset of 20 is legal in itself, but here the value would end at 136 + 20 +
             // 4 = 160, past 156.
             w.node(136)->base_offset = 20;
             return w;
         },
         true, false, "ptr + next->base_offset + next->num_bytes <= end"},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Wire w = c.make();
        const msg_t* m = msg_from_bytes(static_cast<const void*>(w.bytes.data()), w.bytes.size());
        EXPECT_EQ(m != nullptr, c.header_ok);
        zwtest::StdoutCapture cap;
        const bool valid = msg_validate(w.msg());
        const std::string out = cap.take();
        EXPECT_EQ(valid, c.valid);
        if (c.rule) {
            EXPECT_NE(out.find(std::string("failed msgdata validation: ")), std::string::npos) << out;
            EXPECT_NE(out.find(c.rule), std::string::npos) << out;
            // A failure inside nested containers must be logged where it is found and not again on
            // the way out.
            EXPECT_EQ(refusals(out), 1) << out;
        } else {
            EXPECT_EQ(refusals(out), 0) << out;
        }
        // Validation never changes the message.
        Wire again = c.make();
        EXPECT_EQ(w.bytes, again.bytes);
    }
}

TEST_F(Msg, NullMessageAndLoggingSwitch) {
    zwtest::StdoutCapture cap;
    EXPECT_FALSE(msg_validate(nullptr));
    std::string out = cap.take();
    EXPECT_NE(out.find("failed msgdata validation: obj != nullptr"), std::string::npos);

    Wire w = base_message();
    w.msg()->marker = 0;
    zwtest::StdoutCapture quiet;
    // The second argument turns the walk through the tree on, the third the logging. The result
    // does not depend on the logging.
    EXPECT_FALSE(msg_validate_ex(w.msg(), true, false));
    EXPECT_EQ(refusals(quiet.take()), 0);

    // Without check_tree only the header and root are looked at.
    Wire bad_tree = base_message();
    bad_tree.node(80)->datatype = 42;
    zwtest::StdoutCapture cap2;
    EXPECT_TRUE(msg_validate_ex(bad_tree.msg(), false, true));
    EXPECT_FALSE(msg_validate_ex(bad_tree.msg(), true, true));
    EXPECT_EQ(refusals(cap2.take()), 1);
}

TEST_F(Msg, FromBytesChecksLengthsWithoutLogging) {
    Wire w = base_message();
    zwtest::StdoutCapture cap;
    // With 63 bytes there is no complete header to read; with 155 the header is complete but
    // claims 156.
    EXPECT_EQ(msg_from_bytes(w.bytes.data(), 63), nullptr);
    EXPECT_EQ(msg_from_bytes(w.bytes.data(), 155), nullptr);
    EXPECT_EQ(msg_from_bytes(static_cast<const void*>(nullptr), 200), nullptr);
    // Bytes behind the message are not part of it.
    w.resize(300);
    // More bytes than the header claims are accepted, so a caller can pass a buffer that has
    // further data behind the message.
    EXPECT_EQ(msg_from_bytes(w.bytes.data(), 300), w.msg());
    const std::vector<u8>& ro = w.bytes;
    const msg_t* cm = msg_from_bytes(static_cast<const void*>(ro.data()), ro.size());
    EXPECT_EQ(cm, w.msg());
    // The tree is not checked here.
    w.node(80)->datatype = 42;
    EXPECT_NE(msg_from_bytes(w.bytes.data(), 300), nullptr);
    EXPECT_EQ(refusals(cap.take()), 0);
}

// Builds a message whose root holds a chain of `levels` nested Objects, the
// innermost holding one U32.
// The root, `levels` objects inside each other, and a U32 in the innermost,
// written by hand: the builder refuses to nest deeper than a peer accepts.
static Wire nested(u32 levels) {
    // Counts the header, the root, the `levels` objects, the U32 node and its 4 byte value. For 9
    // levels that is 64 + 16 * 11 + 4 = 244.
    const u32 total = u32(sizeof(msg_t) + sizeof(msgdata_t) * (levels + 2) + 4);
    Wire w;
    w.resize(total);
    u8* base = w.bytes.data();
    msg_t h{};
    h.marker = MSG_MARKER;
    h.num_bytes = total;
    h.data_offset = sizeof(msg_t);
    h.msg_id = 1;
    std::memcpy(base, &h, sizeof(h));
    for (u32 i = 0; i <= levels; ++i) {
        const u32 at = u32(sizeof(msg_t) + sizeof(msgdata_t) * i);
        // Each container's payload starts right behind its header and runs to the end of the
        // message. For 9 levels the root gets 244 - 64 - 16 = 164, and each level below it 16
        // less.
        const msgdata_t node{total - at - u32(sizeof(msgdata_t)),
                             u16(i == 0 ? 0 : 9 + i),
                             MSGDATATYPE_Object,
                             0,
                             0,
                             u32(sizeof(msgdata_t))};
        std::memcpy(base + at, &node, sizeof(node));
    }
    // Follows the innermost object directly: for 9 levels at 64 + 16 * 10 = 224, with the value at
    // 240 to 243.
    const u32 at = u32(sizeof(msg_t) + sizeof(msgdata_t) * (levels + 1));
    const msgdata_t value{4, 5, MSGDATATYPE_U32, 0, 0, u32(sizeof(msgdata_t))};
    std::memcpy(base + at, &value, sizeof(value));
    const u32 five = 5;
    std::memcpy(base + at + sizeof(msgdata_t), &five, 4);
    return w;
}

TEST_F(Msg, NestingLimitRefusesWithOneLine) {
    // Objects at depths 1..9 with the U32 at depth 10: the deepest accepted.
    Wire ok = nested(9);
    zwtest::StdoutCapture cap;
    EXPECT_TRUE(msg_validate(ok.msg()));
    // One level more puts a node at depth 11.
    Wire deep = nested(10);
    EXPECT_FALSE(msg_validate(deep.msg()));
    Wire deeper = nested(200);
    EXPECT_FALSE(msg_validate(deeper.msg()));
    const std::string out = cap.take();
    // The accepted message logs nothing and the two refused ones a line each, even the one with
    // 200 levels.
    EXPECT_EQ(refusals(out), 2) << out;
    EXPECT_NE(out.find("depth < MSGDATA_MAX_DEPTH"), std::string::npos) << out;

    // A failure deep down is one line too, naming the rule.
    Wire bad = nested(8);
    // Corrupt the innermost U32's size.
    msgdata_t* n = msg_data(bad.msg());
    while (msgdata_type(n) == MSGDATATYPE_Object) n = const_cast<msgdata_t*>(msgdata_next(n, nullptr));
    // The loop above takes the first child until it meets something other than an Object, which
    // here is the U32. The sizes of the containers around it still agree, so its own minimum size
    // is what fails.
    n->num_bytes = 3;
    zwtest::StdoutCapture cap2;
    EXPECT_FALSE(msg_validate(bad.msg()));
    const std::string out2 = cap2.take();
    EXPECT_EQ(refusals(out2), 1) << out2;
    EXPECT_NE(out2.find("obj->num_bytes >= min_size"), std::string::npos) << out2;
}

TEST_F(Msg, NodeValidationOnItsOwn) {
    // A node claiming an oversized payload is refused by its size alone,
    // before anything behind it is read.
    msgdata_t raw{100000000u, 7, MSGDATATYPE_Raw, 0, 0, 16};
    zwtest::StdoutCapture cap;
    // The node is a lone 16 byte variable, so reading any of the payload it claims would leave the
    // object.
    EXPECT_FALSE(msgdata_validate(&raw, 1));
    EXPECT_FALSE(msgdata_validate(nullptr, 0));
    const std::string out = cap.take();
    EXPECT_NE(out.find("obj->num_bytes <= max_size"), std::string::npos);
    EXPECT_NE(out.find("failed msgdata validation: obj != nullptr"), std::string::npos);

    msgdata_t empty{16, 3, MSGDATATYPE_Array, 0, 0, 0};
    // The second argument is the node's depth. At 10, the deepest level, a container is still
    // accepted as long as it is empty.
    EXPECT_TRUE(msgdata_validate(&empty, 10));
}

// A string-array field costs a record per string when read: validation
// refuses a field of more strings than MSGDATA_MAX_STRINGS, however few
// bytes they take.
TEST_F(Msg, StringArrayFieldsAreBoundedInStrings) {
    // Takes the limit itself, one more, and a large count. The expected result is worked out from
    // the limit below, so the test follows a change of the constant.
    for (const u64 zeros : {u64(MSGDATA_MAX_STRINGS), u64(MSGDATA_MAX_STRINGS) + 1, u64(1) << 20}) {
        SCOPED_TRACE(zeros);
        msgbuilder_t b;
        msgbuilder_init(b);
        msgbuilder_lock(b);
        buffer_t raw;
        buffer_init(raw);
        u8* p = nullptr;
        buffer_lock(raw, zeros, &p);
        std::memset(p, 0, zeros);
        buffer_unlock(raw, zeros);
        msgbuilder_begin(b, 1, MSGDATATYPE_Object);
        // Added as Raw because msgbuilder_add_astr refuses too many strings itself, and such a
        // message would never reach validation.
        ASSERT_TRUE(msgbuilder_add_raw(b, 2, raw));
        msg_t* m = nullptr;
        ASSERT_TRUE(msgbuilder_end(b, &m));
        // The same bytes as a string array: one empty string per zero byte.
        auto* field = const_cast<msgdata_t*>(msgdata_next(msg_data(m), nullptr));
        // Only the type changes; sizes and offsets stay as built, so the number of strings is the
        // one thing left to refuse.
        field->datatype = MSGDATATYPE_AStr;
        zwtest::StdoutCapture cap;
        const bool valid = msg_validate(m);
        const std::string out = cap.take();
        EXPECT_EQ(valid, zeros <= MSGDATA_MAX_STRINGS) << out;
        if (valid) {
            stringarray_t sa;
            stringarray_init(sa);
            EXPECT_TRUE(msgdata_get_astr(msg_data(m), nullptr, 2, sa));
            EXPECT_EQ(stringarray_size(sa), zeros);
            // The array refers to bytes in the message, so it is released before the builder that
            // holds them.
            stringarray_term(sa);
        } else {
            EXPECT_NE(out.find("num_strings <= MSGDATA_MAX_STRINGS"), std::string::npos) << out;
        }
        buffer_term(raw);
        msgbuilder_unlock(b);
        msgbuilder_term(b);
    }
}
