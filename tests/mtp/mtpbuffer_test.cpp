// PTP container buffer: header upkeep, reservations, short containers, writer
// and reader round trips against an independent builder, and reader edges.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ptp_builder.h"
#include "test_support.h"
#include "zw/core/context.h"
#include "zw/mtp/mtpvalue.h"
#include "zw/mtp/mtpbuffer.h"

using namespace zw;
using zwtest::payload;
using zwtest::ptp_builder;

namespace {

// Gives each test a buffer that is initialised but holds no container yet. The tests then follow
// one pattern: fill `buf` through a writer after mtpbuffer_reset, or load bytes made by
// ptp_builder, and compare bytes, return values, cursor and output. Since ptp_builder composes the
// expected bytes apart from the writers, a mistake shared by a writer and its reader still shows
// up. A cursor counts payload bytes, so 0 is the first byte behind the 12-byte header.
class MtpBufferTest : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // The base fixture is set up first and torn down last, so the buffer's whole life lies
        // inside it.
        mtpbuffer_init(buf);
    }
    void TearDown() override {
        mtpbuffer_term(buf);
        CoreTest::TearDown();
    }
    // Without a reset it has no header, and a lock on it fails; the misuse test relies on exactly
    // this state.
    mtpbuffer_t buf;
};

// Copies the whole container, header included, whereas `payload` yields what follows the header.
std::vector<uint8_t> bytes_of(const mtpbuffer_t& b) {
    const u8* p = buffer_ptr(b.buffer);
    return std::vector<uint8_t>(p, p + b.buffer.num_bytes);
}

TEST_F(MtpBufferTest, ResetWriteAndHeaderKeepTheContainerLength) {
    mtpbuffer_reset(buf);
    EXPECT_EQ(buf.buffer.num_bytes, 12u);
    EXPECT_EQ(mtpbuffer_header(buf)->num_bytes, 12u);
    // The two lengths differ by the header: the container counts its own 12 bytes, the payload
    // length does not. After one u32 they are 16 and 4.
    EXPECT_EQ(mtpbuffer_num_bytes(buf), 0u);

    ASSERT_TRUE(mtpbuffer_write_uint32(buf, 0x11223344u));
    EXPECT_EQ(buf.buffer.num_bytes, 16u);
    EXPECT_EQ(mtpbuffer_header(buf)->num_bytes, 16u);
    EXPECT_EQ(mtpbuffer_num_bytes(buf), 4u);

    // The header is completed after the payload. The call takes type, code and transaction id but
    // no length, so the 16 kept up to date by the writes has to survive it, as must the payload
    // behind it.
    ASSERT_TRUE(mtpbuffer_write_header(buf, 1, 0x1002, 0xA0B0C0D0u));
    EXPECT_EQ(bytes_of(buf), (ptp_builder{}.u32(16).u16(1).u16(0x1002).u32(0xA0B0C0D0u).u32(0x11223344u).bytes));

    // A new container starts from an empty header again.
    mtpbuffer_reset(buf);
    EXPECT_EQ(bytes_of(buf), (ptp_builder{}.u32(12).u16(0).u16(0).u32(0).bytes));
}

TEST_F(MtpBufferTest, WritesReserveWholeBlocksBeyondTheOffset) {
    mtpbuffer_reset(buf);
    ASSERT_TRUE(mtpbuffer_write_uint32(buf, 1));
    // Four bytes already reserve a block of 512. The checks on capacity are lower bounds, so a
    // larger reservation passes too.
    EXPECT_GE(mtpbuffer_capacity(buf), 512u);

    mtpbuffer_t big;
    mtpbuffer_init(big);
    mtpbuffer_reset(big);
    buffer_t bytes;
    buffer_init(bytes);
    // 600 bytes do not fit one block of 512, so the reservation has to reach two, 1024.
    std::vector<uint8_t> six_hundred(600, 0x5A);
    buffer_set(bytes, six_hundred.data(), six_hundred.size());
    ASSERT_TRUE(mtpbuffer_write_raw(big, bytes));
    EXPECT_GE(mtpbuffer_capacity(big), 1024u);
    EXPECT_EQ(payload(big), six_hundred);
    buffer_term(bytes);
    mtpbuffer_term(big);

    // Completing a 13-byte container keeps its 13 bytes and covers a whole block.
    mtpbuffer_t small;
    mtpbuffer_init(small);
    mtpbuffer_reset(small);
    ASSERT_TRUE(mtpbuffer_write_uint8(small, 7));
    ASSERT_TRUE(mtpbuffer_write_header(small, 2, 0x1009, 3));
    EXPECT_EQ(small.buffer.num_bytes, 13u);
    EXPECT_EQ(mtpbuffer_header(small)->num_bytes, 13u);
    EXPECT_GE(small.buffer.max_bytes, 512u);
    mtpbuffer_term(small);
}

TEST_F(MtpBufferTest, BufferShorterThanAHeaderHasAnEmptyPayload) {
    // Runs through 1 to 11 bytes, the last being one short of a header. The 0xFF filling would
    // read as a huge container length if a header were taken from such a fragment.
    for (size_t n = 1; n < 12; ++n) {
        SCOPED_TRACE(n);
        ptp_builder::load_raw(buf, std::vector<uint8_t>(n, 0xFF));
        EXPECT_EQ(mtpbuffer_num_bytes(buf), 0u);
        EXPECT_EQ(mtpbuffer_capacity(buf), 0u);
        EXPECT_EQ(mtpbuffer_header(buf), nullptr);
        EXPECT_EQ(mtpbuffer_ptr(buf), nullptr);
        // A failed read must leave both the cursor and the output as they were, hence the preset
        // text.
        u64 cursor = 0;
        u8 v = 0;
        string_scope_t text("keep");
        EXPECT_FALSE(mtpbuffer_read_uint8(buf, cursor, v));
        EXPECT_FALSE(mtpbuffer_read_string(buf, cursor, text));
        EXPECT_EQ(cursor, 0u);
        EXPECT_STREQ(text.c_str(), "keep");
    }
}

TEST_F(MtpBufferTest, ReadersUseTheBytesReceivedNotTheHeaderLength) {
    // The header claims 1000 bytes; only 2 payload bytes arrived.
    ptp_builder::load_raw(buf, ptp_builder{}.u32(1000).u16(2).u16(0x1001).u32(1).u16(0xBEEF).bytes);
    // The u32 read needs 4 bytes and finds 2. It must not move the cursor, or the u16 read after
    // it would miss 0xBEEF.
    u64 cursor = 0;
    u32 v32 = 0;
    u16 v16 = 0;
    EXPECT_FALSE(mtpbuffer_read_uint32(buf, cursor, v32));
    EXPECT_TRUE(mtpbuffer_read_uint16(buf, cursor, v16));
    EXPECT_EQ(v16, 0xBEEF);
    // Only a byte-sized output is needed here, so the storage of v16 is borrowed; its value has
    // been checked already. Both payload bytes are used up, so the cursor stays at 2.
    EXPECT_FALSE(mtpbuffer_read_uint8(buf, cursor, *reinterpret_cast<u8*>(&v16)));
    EXPECT_EQ(cursor, 2u);
}

// Checks one integer type in both directions: the written payload against little-endian bytes from
// the builder, then the value read back from that same payload. A fatal assertion leaves only this
// helper, so the calling test still goes on to its next type.
template <typename T>
void integer_round_trip(mtpbuffer_t& buf, bool (*write)(mtpbuffer_t&, T), bool (*read)(const mtpbuffer_t&, u64&, T&)) {
    // For signed types the minimum exercises the sign bit; for unsigned ones it is 0 again.
    for (T v : {std::numeric_limits<T>::min(), T(0), T(1), std::numeric_limits<T>::max()}) {
        SCOPED_TRACE(std::to_string(v));
        mtpbuffer_reset(buf);
        ASSERT_TRUE(write(buf, v));
        // The cast sign-extends negative values and the size cuts them back: -128 as s8 becomes
        // 0xFFFFFFFFFFFFFF80, of which one byte, 0x80, is expected.
        EXPECT_EQ(payload(buf), ptp_builder{}.le(uint64_t(v), sizeof(T)).bytes);
        u64 cursor = 0;
        T back{};
        ASSERT_TRUE(read(buf, cursor, back));
        EXPECT_EQ(back, v);
        EXPECT_EQ(cursor, sizeof(T));
    }
}

TEST_F(MtpBufferTest, IntegersRoundTripAtTheirExtremes) {
    integer_round_trip<s8>(buf, mtpbuffer_write_int8, mtpbuffer_read_int8);
    integer_round_trip<u8>(buf, mtpbuffer_write_uint8, mtpbuffer_read_uint8);
    integer_round_trip<s16>(buf, mtpbuffer_write_int16, mtpbuffer_read_int16);
    integer_round_trip<u16>(buf, mtpbuffer_write_uint16, mtpbuffer_read_uint16);
    integer_round_trip<s32>(buf, mtpbuffer_write_int32, mtpbuffer_read_int32);
    integer_round_trip<u32>(buf, mtpbuffer_write_uint32, mtpbuffer_read_uint32);
    integer_round_trip<s64>(buf, mtpbuffer_write_int64, mtpbuffer_read_int64);
    integer_round_trip<u64>(buf, mtpbuffer_write_uint64, mtpbuffer_read_uint64);

    // 128-bit values are copied as their 16 bytes.
    std::vector<uint8_t> sixteen;
    for (int i = 0; i < 16; ++i) sixteen.push_back(uint8_t(0xF0 + i));
    ptp_builder{}.raw(sixteen).load(buf);
    u64 cursor = 0;
    mtpint128_t v{};
    ASSERT_TRUE(mtpbuffer_read_uint128(buf, cursor, v));
    EXPECT_EQ(std::vector<uint8_t>(v.bytes, v.bytes + 16), sixteen);
    // The first read consumed all 16 bytes, so the signed reader finds nothing left and the cursor
    // stays put.
    EXPECT_FALSE(mtpbuffer_read_int128(buf, cursor, v));
    EXPECT_EQ(cursor, 16u);
}

// Checks the writer of one array type and its two readers: the plain one takes the element count
// from the wire, the counted one gets it as an argument. Rows of 0, 1 and 5 elements cover the
// empty array, which is a count field alone, and the type's limits.
template <typename T>
void array_round_trip(mtpbuffer_t& buf, bool (*write)(mtpbuffer_t&, const array_t<T>&),
                      bool (*read)(const mtpbuffer_t&, u64&, array_t<T>&),
                      bool (*read_n)(const mtpbuffer_t&, u64&, array_t<T>&, u64)) {
    const std::vector<std::vector<T>> rows = {
        {},
        {std::numeric_limits<T>::min()},
        {T(1), std::numeric_limits<T>::max(), T(0), T(42), std::numeric_limits<T>::min()}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size());
        array_t<T> a, back;
        array_init(a);
        array_init(back);
        for (T e : row) array_append(a, e);
        mtpbuffer_reset(buf);
        ASSERT_TRUE(write(buf, a));
        const auto expected = ptp_builder{}.array(row).bytes;
        EXPECT_EQ(payload(buf), expected);

        u64 cursor = 0;
        ASSERT_TRUE(read(buf, cursor, back));
        // The cursor ends behind the last element. Five u16 values take 4 + 5 * 2 = 14 bytes.
        EXPECT_EQ(cursor, expected.size());
        EXPECT_EQ(std::vector<T>(begin(back), end(back)), row);

        // The counted form reads the same elements behind the count field.
        array_append(back, T(9));  // emptied by the reader
        // Skips the u32 count, which the counted reader does not expect.
        cursor = 4;
        ASSERT_TRUE(read_n(buf, cursor, back, row.size()));
        EXPECT_EQ(std::vector<T>(begin(back), end(back)), row);
        EXPECT_EQ(cursor, expected.size());
        array_term(a);
        array_term(back);
    }
}

TEST_F(MtpBufferTest, EveryArrayTypeRoundTrips) {
    array_round_trip<s8>(buf, mtpbuffer_write_aint8, mtpbuffer_read_aint8, mtpbuffer_read_aint8_n);
    array_round_trip<u8>(buf, mtpbuffer_write_auint8, mtpbuffer_read_auint8, mtpbuffer_read_auint8_n);
    array_round_trip<s16>(buf, mtpbuffer_write_aint16, mtpbuffer_read_aint16, mtpbuffer_read_aint16_n);
    array_round_trip<u16>(buf, mtpbuffer_write_auint16, mtpbuffer_read_auint16, mtpbuffer_read_auint16_n);
    array_round_trip<s32>(buf, mtpbuffer_write_aint32, mtpbuffer_read_aint32, mtpbuffer_read_aint32_n);
    array_round_trip<u32>(buf, mtpbuffer_write_auint32, mtpbuffer_read_auint32, mtpbuffer_read_auint32_n);
    array_round_trip<s64>(buf, mtpbuffer_write_aint64, mtpbuffer_read_aint64, mtpbuffer_read_aint64_n);
    array_round_trip<u64>(buf, mtpbuffer_write_auint64, mtpbuffer_read_auint64, mtpbuffer_read_auint64_n);
}

TEST_F(MtpBufferTest, StringsRoundTripAsUtf16) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair
    struct row_t {
        const char* label;
        std::string text;     // written
        std::string written;  // what the wire holds (cut texts)
        std::string read;     // what comes back
    };
    // The count byte includes the terminator, so 255 leaves room for 254 units of text. In the
    // last row 253 letters and a surrogate pair make 255 units; a cut at 254 would split the pair,
    // so the whole pair goes and 253 remain. The tab shows that writing keeps a control character
    // which reading drops.
    const std::vector<row_t> rows = {
        {"empty", "", "", ""},
        {"ascii", "abc", "abc", "abc"},
        {"tab", "a\tb", "a\tb", "ab"},
        {"latin", "Jos\xC3\xA9", "Jos\xC3\xA9", "Jos\xC3\xA9"},
        {"above U+FFFF", "x" + emoji, "x" + emoji, "x" + emoji},
        {"254 units", std::string(254, 'a'), std::string(254, 'a'), std::string(254, 'a')},
        {"255 units", std::string(255, 'b'), std::string(254, 'b'), std::string(254, 'b')},
        {"300 units", std::string(300, 'c'), std::string(254, 'c'), std::string(254, 'c')},
        {"pair at the cut", std::string(253, 'd') + emoji, std::string(253, 'd'), std::string(253, 'd')},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        mtpbuffer_reset(buf);
        string_scope_t text;
        string_set_std(text, r.text);
        ASSERT_TRUE(mtpbuffer_write_string(buf, text));
        const auto expected = ptp_builder{}.str(r.written).bytes;  // units from iconv
        EXPECT_EQ(payload(buf), expected);
        EXPECT_LE(expected[0], 255u);

        mtpvalue_t v;
        mtpvalue_init(v);
        mtpvalue_set_type(v, MTPDATATYPE_STR);
        string_copy(v.str, text);
        // The size is computed from the uncut text and still has to match the cut form: 300
        // letters give 1 + 255 * 2 = 511 bytes.
        EXPECT_EQ(mtpvalue_wire_size(v), expected.size());
        mtpvalue_term(v);

        u64 cursor = 0;
        string_scope_t back("old");
        ASSERT_TRUE(mtpbuffer_read_string(buf, cursor, back));
        EXPECT_EQ(cursor, expected.size());
        EXPECT_EQ(std::string(back.c_str()), r.read);
    }
    // ASCII gives exactly the classic bytes.
    mtpbuffer_reset(buf);
    ASSERT_TRUE(mtpbuffer_write_string(buf, zw_STR("abc")));
    EXPECT_EQ(payload(buf), (std::vector<uint8_t>{0x04, 0x61, 0x00, 0x62, 0x00, 0x63, 0x00, 0x00, 0x00}));
}

TEST_F(MtpBufferTest, StringReaderEdges) {
    struct row_t {
        const char* label;
        std::vector<uint8_t> bytes;
        bool ok;
        std::string text;
        u64 cursor;
    };
    // On success the cursor advances by 1 + 2 * count, so a count of 4 ends at 9. NUL and control
    // characters are dropped without ending the text, and each lone surrogate becomes U+FFFD. When
    // the units are too few, the count byte is consumed (cursor 1) but the old text stays; with no
    // count byte at all nothing moves.
    const std::vector<row_t> rows = {
        {"count 0", {0x00}, true, "", 1},
        {"no terminator", ptp_builder{}.u8(2).u16('o').u16('k').bytes, true, "ok", 5},
        {"NUL in the middle", ptp_builder{}.u8(4).u16('a').u16(0).u16('b').u16(0).bytes, true, "ab", 9},
        {"C1 controls and DEL", ptp_builder{}.u8(4).u16(0x7F).u16(0x85).u16(0x9F).u16('z').bytes, true, "z", 9},
        {"lone surrogates", ptp_builder{}.u8(3).u16(0xDC00).u16(0xD800).u16('q').bytes, true,
         "\xEF\xBF\xBD\xEF\xBF\xBDq", 7},
        {"count 255", ptp_builder{}.units(std::vector<uint16_t>(254, 'A')).bytes, true, std::string(254, 'A'), 511},
        {"too few bytes", ptp_builder{}.u8(3).u16('a').u16('b').bytes, false, "old", 1},
        {"nothing", {}, false, "old", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        ptp_builder{}.raw(r.bytes).load(buf);
        u64 cursor = 0;
        string_scope_t text("old");
        EXPECT_EQ(mtpbuffer_read_string(buf, cursor, text), r.ok);
        EXPECT_EQ(std::string(text.c_str()), r.text);
        EXPECT_EQ(cursor, r.cursor);
    }
}

TEST_F(MtpBufferTest, StringArraysReadEachString) {
    ptp_builder b;
    // The literal is split because a hex escape takes in every hex digit that follows: in one
    // piece, the "e" would become part of \xA9.
    b.u32(3).str("one").str("").str(
        "thr\xC3\xA9"
        "e");
    b.load(buf);
    stringarray_t sa;
    stringarray_init(sa);
    // The reader has to replace earlier content; if it appended, the size below would be 4.
    stringarray_append_cstr(sa, "stale");
    u64 cursor = 0;
    ASSERT_TRUE(mtpbuffer_read_astring(buf, cursor, sa));
    ASSERT_EQ(stringarray_size(sa), 3u);
    EXPECT_STREQ(string_cstr(stringarray_get(sa, 0)), "one");
    EXPECT_STREQ(string_cstr(stringarray_get(sa, 1)), "");
    EXPECT_STREQ(string_cstr(stringarray_get(sa, 2)),
                 "thr\xC3\xA9"
                 "e");
    EXPECT_EQ(cursor, b.bytes.size());

    // An oversized count fails after the strings present.
    cursor = 4;
    EXPECT_FALSE(mtpbuffer_read_astring_n(buf, cursor, sa, 1000000));
    // Still 3 and not 6: the counted reader empties the array too, and it keeps what it read
    // before running out of bytes.
    EXPECT_EQ(stringarray_size(sa), 3u);
    stringarray_term(sa);
}

TEST_F(MtpBufferTest, ReaderBoundsAndOversizedCounts) {
    ptp_builder{}.raw({1, 2, 3, 4, 5, 6}).load(buf);
    // Three of the six bytes remain, one fewer than a u32 needs.
    u64 cursor = 3;
    u32 v = 0xDEAD;
    EXPECT_FALSE(mtpbuffer_read_uint32(buf, cursor, v));
    EXPECT_EQ(cursor, 3u);
    EXPECT_EQ(v, 0xDEADu);
    // The cursor is 2^64 - 2. Adding 4 would wrap around to 2, which looks like a position inside
    // the payload, so a check on the plain sum would let this read through.
    cursor = ~u64(0) - 1;  // no overflow in the bounds check
    EXPECT_FALSE(mtpbuffer_read_uint32(buf, cursor, v));

    // 0xFFFFFFFF elements announced over a 10-byte payload.
    ptp_builder{}.u32(0xFFFFFFFFu).raw({9, 8, 7, 6, 5, 4}).load(buf);
    array_t<u8> a8;
    array_init(a8);
    // The allocation counter shows whether the announced count was believed: reserving for it
    // would take about 4 GiB, while the limit below is 4096 bytes.
    const u64 before = get_context().counters.alloc_bytes.load();
    cursor = 0;
    EXPECT_FALSE(mtpbuffer_read_auint8(buf, cursor, a8));
    const u64 allocated = get_context().counters.alloc_bytes.load() - before;
    // Although the read reports failure, the six elements that arrived are kept and the cursor
    // stands behind them, at 4 + 6 = 10.
    EXPECT_EQ(std::vector<u8>(begin(a8), end(a8)), (std::vector<u8>{9, 8, 7, 6, 5, 4}));
    EXPECT_EQ(cursor, 10u);
    EXPECT_LT(allocated, 4096u);
    array_term(a8);

    array_t<u64> a64;
    array_init(a64);
    cursor = 0;
    const u64 before64 = get_context().counters.alloc_bytes.load();
    // This count times 8 bytes exceeds 64 bits. The 10-byte payload is read from its start here,
    // so one u64 fits and 2 bytes are left over.
    EXPECT_FALSE(mtpbuffer_read_auint64_n(buf, cursor, a64, ~u64(0)));
    EXPECT_EQ(array_size(a64), 1u);
    EXPECT_LT(get_context().counters.alloc_bytes.load() - before64, 4096u);
    array_term(a64);
}

TEST_F(MtpBufferTest, DateTimesRoundTrip) {
    datetime_t dt, back;
    datetime_init(dt);
    datetime_init(back);
    // The microseconds are set to show that they get lost: the wire text ends at the seconds, and
    // they come back as 0.
    datetime_set(dt, 2024, 1, 31, 23, 59, 58, 123456);
    mtpbuffer_reset(buf);
    ASSERT_TRUE(mtpbuffer_write_datetime(buf, dt));
    EXPECT_EQ(payload(buf), ptp_builder{}.str("20240131T235958").bytes);
    u64 cursor = 0;
    ASSERT_TRUE(mtpbuffer_read_datetime(buf, cursor, back));
    EXPECT_EQ(back.year, 2024);
    EXPECT_EQ(back.month, 1);
    EXPECT_EQ(back.day, 31);
    EXPECT_EQ(back.hour, 23);
    EXPECT_EQ(back.minute, 59);
    EXPECT_EQ(back.second, 58);
    EXPECT_EQ(back.microsecond, 0);

    // The reader wants the compact form, so a date with dashes is refused even though it reads
    // properly as a string.
    ptp_builder{}.str("2024-01-31").load(buf);
    cursor = 0;
    EXPECT_FALSE(mtpbuffer_read_datetime(buf, cursor, back));
}

TEST_F(MtpBufferTest, ValuesRoundTripThroughTheValueWriterAndReader) {
    struct row_t {
        u32 type;
        u64 bits;
        std::vector<uint8_t> bytes;
    };
    // `bits` is the value widened to 64 bits, with sign extension for signed types. The type
    // decides how many low bytes go out: -3 as INT8 is the single byte 0xFD.
    const std::vector<row_t> rows = {
        {MTPDATATYPE_INT8, u64(-3), {0xFD}},
        {MTPDATATYPE_UINT8, 0xFE, {0xFE}},
        {MTPDATATYPE_INT16, u64(-2), {0xFE, 0xFF}},
        {MTPDATATYPE_UINT16, 0xFFFF, {0xFF, 0xFF}},
        {MTPDATATYPE_INT32, u64(s64(std::numeric_limits<s32>::min())), {0, 0, 0, 0x80}},
        {MTPDATATYPE_UINT32, 0x01020304, {4, 3, 2, 1}},
        {MTPDATATYPE_INT64, u64(-1), std::vector<uint8_t>(8, 0xFF)},
        {MTPDATATYPE_UINT64, 0x0102030405060708ull, {8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        mtpvalue_t v, back;
        mtpvalue_init(v);
        mtpvalue_init(back);
        mtpvalue_set_type(v, r.type);
        v.integer = r.bits;
        mtpbuffer_reset(buf);
        ASSERT_TRUE(mtpbuffer_write_value(buf, v));
        EXPECT_EQ(payload(buf), r.bytes);
        EXPECT_EQ(mtpvalue_wire_size(v), r.bytes.size());
        // The wire carries no type, so the destination must have its type set before the read; it
        // tells the reader how many bytes to take and how to interpret them.
        mtpvalue_set_type(back, r.type);
        u64 cursor = 0;
        ASSERT_TRUE(mtpbuffer_read_value(buf, cursor, back));
        EXPECT_TRUE(mtpvalue_eq(v, back));
        EXPECT_EQ(cursor, r.bytes.size());
        mtpvalue_term(v);
        mtpvalue_term(back);
    }
    mtpvalue_t s, back;
    mtpvalue_init(s);
    mtpvalue_init(back);
    mtpvalue_set_type(s, MTPDATATYPE_STR);
    string_copy_cstr(s.str, "Jos\xC3\xA9");
    mtpbuffer_reset(buf);
    ASSERT_TRUE(mtpbuffer_write_value(buf, s));
    EXPECT_EQ(payload(buf), ptp_builder{}.str("Jos\xC3\xA9").bytes);
    mtpvalue_set_type(back, MTPDATATYPE_STR);
    u64 cursor = 0;
    ASSERT_TRUE(mtpbuffer_read_value(buf, cursor, back));
    EXPECT_TRUE(mtpvalue_eq(s, back));
    mtpvalue_term(s);
    mtpvalue_term(back);

    // Types without a writer write nothing.
    for (u32 type : {0u, u32(MTPDATATYPE_INT128), u32(MTPDATATYPE_UINT128)}) {
        mtpvalue_t v;
        mtpvalue_init(v);
        mtpvalue_set_type(v, type);
        mtpbuffer_reset(buf);
        EXPECT_FALSE(mtpbuffer_write_value(buf, v));
        EXPECT_EQ(mtpbuffer_num_bytes(buf), 0u);
        mtpvalue_term(v);
    }
}

TEST_F(MtpBufferTest, MisuseIsReportedAndSurvived) {
    // Failed assertions print to stdout and execution continues, so the capture must begin before
    // the first misuse.
    zwtest::StdoutCapture out;
    // Starts as some non-null address, so that the null afterwards proves the failed lock cleared
    // it.
    u8* p = reinterpret_cast<u8*>(&buf);
    EXPECT_FALSE(mtpbuffer_lock(buf, 4, &p));  // no header yet
    EXPECT_EQ(p, nullptr);
    mtpbuffer_unlock(buf, 4);  // no lock held
    EXPECT_EQ(buf.offset, 0u);

    mtpvalue_t v;
    mtpvalue_init(v);
    // An array type is not accepted by the single-value writer: it asserts, returns false and
    // leaves the payload empty.
    mtpvalue_set_type(v, MTPDATATYPE_AUINT16);
    mtpbuffer_reset(buf);
    EXPECT_FALSE(mtpbuffer_write_value(buf, v));
    EXPECT_EQ(mtpbuffer_num_bytes(buf), 0u);
    mtpvalue_term(v);
    const std::string text = out.take();
    // The messages are matched literally, so rewording an asserted condition fails this test even
    // when the behaviour stays the same.
    EXPECT_NE(text.find("ASSERT: header != nullptr"), std::string::npos) << text;
    EXPECT_NE(text.find("ASSERT: obj.ptr != nullptr"), std::string::npos) << text;
    EXPECT_NE(text.find("ASSERT: !mtpdatatype_is_array(value.type)"), std::string::npos) << text;
}

// Receives the same data three times as a transport would: lock room for a chunk, copy into it,
// unlock with the number of bytes that arrived. The first pass may grow the storage; the later
// ones must reuse it.
TEST_F(MtpBufferTest, RawModeReceivesADataPhaseWithoutRegrowing) {
    std::vector<uint8_t> chunk(4096);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t(i * 7);
    u64 capacity = 0;
    for (int pass = 0; pass < 3; ++pass) {
        mtpbuffer_reset_raw(buf, MTPBUFFER_BLOCK_SIZE);
        for (int i = 0; i < 8; ++i) {
            u8* p = nullptr;
            ASSERT_TRUE(mtpbuffer_lock(buf, chunk.size(), &p));
            std::memcpy(p, chunk.data(), chunk.size());
            // Unlocking is what adds the bytes to the buffer's length, so eight chunks make 8 *
            // 4096 = 32768.
            mtpbuffer_unlock(buf, chunk.size());
        }
        EXPECT_EQ(buf.buffer.num_bytes, 8 * chunk.size());
        // Growth is finished after the first pass, so its capacity is the reference for the other
        // two.
        if (pass == 0) capacity = buf.buffer.max_bytes;
        EXPECT_EQ(buf.buffer.max_bytes, capacity);
    }
    // In raw mode no header is put in front. The first 12 received bytes count as the header,
    // which leaves 32768 - 12 = 32756 for the payload.
    EXPECT_EQ(mtpbuffer_num_bytes(buf), 8 * chunk.size() - 12);
}

}  // namespace
