// PTP typed values: type helpers, conversions, texts, equality, search, wire
// sizes, misuse reports and the date-time helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ptp_builder.h"
#include "test_support.h"
#include "zw/mtp/mtpvalue.h"
#include "zw/mtp/mtpbuffer.h"

using namespace zw;
using zwtest::ptp_builder;

namespace {

// Exercises mtpvalue_t through its free functions. Tests build values with make or make_array,
// which set the type, fill the storage that belongs to it and enter the pointer in values;
// TearDown then terminates and deletes them, so the references stay usable for the whole test.
// Values and buffers that a test declares on its own stack are not in that list and are terminated
// by the test itself. Several tests run a table of rows, where SCOPED_TRACE names the failing row.
class MtpValueTest : public zwtest::CoreTest {
protected:
    // Clears the values before the base class is torn down, the reverse of construction. Both
    // steps are needed: mtpvalue_term releases what a value holds, and delete frees the mtpvalue_t
    // that make allocated.
    void TearDown() override {
        for (auto& v : values) {
            mtpvalue_term(*v);
            delete v;
        }
        CoreTest::TearDown();
    }
    mtpvalue_t& make(u32 type, u64 bits = 0) {
        auto* v = new mtpvalue_t;
        mtpvalue_init(*v);
        mtpvalue_set_type(*v, type);
        // Integer codes lie below 0x4000, while PTP array codes have that bit set and the PTP
        // string code is 0xFFFF. For arrays and strings bits is therefore ignored, and the caller
        // fills the storage afterwards.
        if (type < 0x4000) v->integer = bits;
        values.push_back(v);
        return *v;
    }
    // The member must be the array that belongs to type, such as au8 for AUINT8. The compiler
    // checks member against T, but nothing here ties type to either.
    template <typename T>
    mtpvalue_t& make_array(u32 type, array_t<T> mtpvalue_t::*member, std::vector<T> elems) {
        mtpvalue_t& v = make(type);
        for (T e : elems) array_append(v.*member, e);
        return v;
    }
    // Holds pointers rather than objects, so growing the vector does not move a value. Rows that
    // call make several times depend on this.
    std::vector<mtpvalue_t*> values;
};

// Type 0 has no array form and stays 0, and an array code such as AINT32 converts to itself.
TEST_F(MtpValueTest, TypeHelpers) {
    struct row_t {
        u32 code;
        bool is_array;
        u32 to_array;
        u32 to_scalar;
    };
    const row_t rows[] = {
        {0, false, 0, 0},
        {MTPDATATYPE_UINT16, false, MTPDATATYPE_AUINT16, MTPDATATYPE_UINT16},
        {MTPDATATYPE_AINT32, true, MTPDATATYPE_AINT32, MTPDATATYPE_INT32},
        {MTPDATATYPE_STR, false, MTPDATATYPE_ASTR, ~0u},  // no scalar of a scalar
        {MTPDATATYPE_ASTR, true, MTPDATATYPE_ASTR | 0x4000, MTPDATATYPE_STR},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(mtpdatatype_is_array(r.code), r.is_array);
        EXPECT_EQ(mtpdatatype_to_array(r.code), r.to_array);
        // ~0u marks a row whose scalar form is not checked; the STR row is the one that uses it.
        if (r.to_scalar != ~0u) {
            EXPECT_EQ(mtpdatatype_to_scalar(r.code), r.to_scalar);
        }
    }
}

// The bits are read at the width and sign of the type, then cut to 32 bits for as_int, while the
// text keeps the full 64-bit number. UINT64 0x100000005 thus gives 5 as an int but "4294967301" as
// text, and 0xFFFF is 65535 as UINT16 but -1 as INT16.
TEST_F(MtpValueTest, IntegerConversionsAndTexts) {
    struct row_t {
        u32 type;
        u64 bits;
        i32 as_int;
        const char* text;
    };
    const row_t rows[] = {
        {MTPDATATYPE_UINT16, 0xFFFF, 65535, "65535"},
        {MTPDATATYPE_INT16, 0xFFFF, -1, "-1"},
        {MTPDATATYPE_INT8, u64(-3), -3, "-3"},
        {MTPDATATYPE_UINT8, 0xFD, 253, "253"},
        {MTPDATATYPE_UINT32, 0xFFFFFFFF, -1, "4294967295"},
        {MTPDATATYPE_UINT64, 0x100000005ull, 5, "4294967301"},
        {MTPDATATYPE_INT64, u64(-2), -2, "-2"},
        {MTPDATATYPE_INT128, 0, 0, ""},
        {0, 0, 0, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        mtpvalue_t& v = make(r.type, r.bits);
        EXPECT_EQ(mtpvalue_as_int(v), r.as_int);
        // The unsigned result is the same 32 bits, sign extension included: INT16 0xFFFF gives
        // 0xFFFFFFFF, not 65535.
        EXPECT_EQ(mtpvalue_as_uint(v), u32(r.as_int));
        // The prefix shows that the text is appended. Types without a text, INT128 and 0, must
        // leave exactly "x=".
        string_scope_t text("x=");
        mtpvalue_to_str(v, text);
        EXPECT_EQ(std::string(text.c_str()), std::string("x=") + r.text);
    }
}

// Each element is followed by ", ", the last one too, so the expected text ends in a separator and
// consecutive arrays run together.
TEST_F(MtpValueTest, ArrayTextsAreAppended) {
    string_scope_t text("[");
    mtpvalue_to_str(make_array<u8>(MTPDATATYPE_AUINT8, &mtpvalue_t::au8, {1, 2}), text);
    mtpvalue_to_str(make(MTPDATATYPE_AUINT16), text);  // empty: nothing
    mtpvalue_to_str(make_array<s16>(MTPDATATYPE_AINT16, &mtpvalue_t::ai16, {-1}), text);
    mtpvalue_to_str(make_array<u64>(MTPDATATYPE_AUINT64, &mtpvalue_t::au64, {~0ull}), text);
    EXPECT_STREQ(text.c_str(), "[1, 2, -1, 18446744073709551615, ");
}

TEST_F(MtpValueTest, Equality) {
    struct row_t {
        const char* label;
        mtpvalue_t* a;
        mtpvalue_t* b;
        bool eq;
    };
    mtpvalue_t& untyped = make(0);
    mtpvalue_t& s1 = make(MTPDATATYPE_STR);
    string_copy_cstr(s1.str, "5");
    mtpvalue_t& s2 = make(MTPDATATYPE_STR);
    string_copy_cstr(s2.str, "5");
    // The types must match before contents count, so INT32 5 differs from UINT32 5. Integers are
    // compared at the width of their type: u64(-3) and 0xFD share the low byte 0xFD and are equal
    // as INT8. Untyped and INT128 values equal nothing, not even themselves.
    const row_t rows[] = {
        {"two untyped values", &make(0), &make(0), false},
        {"untyped with itself", &untyped, &untyped, false},
        {"INT128 values", &make(MTPDATATYPE_INT128), &make(MTPDATATYPE_INT128), false},
        {"empty AUINT16 arrays", &make(MTPDATATYPE_AUINT16), &make(MTPDATATYPE_AUINT16), true},
        {"INT32 5 and UINT32 5", &make(MTPDATATYPE_INT32, 5), &make(MTPDATATYPE_UINT32, 5), false},
        {"INT8 bits of its width", &make(MTPDATATYPE_INT8, u64(-3)), &make(MTPDATATYPE_INT8, 0xFD), true},
        {"arrays differing in one element", &make_array<u32>(MTPDATATYPE_AUINT32, &mtpvalue_t::au32, {1, 2}),
         &make_array<u32>(MTPDATATYPE_AUINT32, &mtpvalue_t::au32, {1, 3}), false},
        {"arrays of different length", &make_array<u32>(MTPDATATYPE_AUINT32, &mtpvalue_t::au32, {1}),
         &make_array<u32>(MTPDATATYPE_AUINT32, &mtpvalue_t::au32, {1, 1}), false},
        {"equal strings", &s1, &s2, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(mtpvalue_eq(*r.a, *r.b), r.eq);
        EXPECT_EQ(mtpvalue_ne(*r.a, *r.b), !r.eq);
    }
}

// A string takes one count byte and two bytes per character, terminator included: "abc" is 1 + 4 *
// 2 = 9 and the empty string 1 + 2 = 3. An array adds a four-byte count, so three UINT16 take 4 +
// 6 = 10.
TEST_F(MtpValueTest, WireSizes) {
    mtpvalue_t& abc = make(MTPDATATYPE_STR);
    string_copy_cstr(abc.str, "abc");
    mtpvalue_t& astr = make(MTPDATATYPE_ASTR);
    stringarray_append_cstr(astr.astr, "ab");
    stringarray_append_cstr(astr.astr, "");
    EXPECT_EQ(mtpvalue_wire_size(make(MTPDATATYPE_STR)), 3u);
    EXPECT_EQ(mtpvalue_wire_size(abc), 9u);
    EXPECT_EQ(mtpvalue_wire_size(make_array<u16>(MTPDATATYPE_AUINT16, &mtpvalue_t::au16, {1, 2, 3})), 10u);
    EXPECT_EQ(mtpvalue_wire_size(astr), 4u + 7u + 3u);
    EXPECT_EQ(mtpvalue_wire_size(make(MTPDATATYPE_INT128)), 0u);
    EXPECT_EQ(mtpvalue_wire_size(make(MTPDATATYPE_INT64)), 8u);
}

TEST_F(MtpValueTest, ReadingByType) {
    mtpbuffer_t buf;
    mtpbuffer_init(buf);
    ptp_builder b;
    // The UINT16 fills bytes 0-1, and the counted UINT32 array bytes 2-13. After them come the
    // string array with its count of 2 and two UINT16 that have no count before them.
    b.u16(0xABCD).array<u32>({7, 8}).u32(2).str("x").str("yz").u16(1).u16(2);
    b.load(buf);
    u64 cursor = 0;
    mtpvalue_t& wide = make(MTPDATATYPE_INT128);
    EXPECT_FALSE(mtpvalue_read(wide, buf, cursor));  // no storage: nothing consumed
    EXPECT_EQ(cursor, 0u);
    mtpvalue_t& u16v = make(MTPDATATYPE_UINT16);
    ASSERT_TRUE(mtpvalue_read(u16v, buf, cursor));
    EXPECT_EQ(mtpvalue_as_uint(u16v), 0xABCDu);
    mtpvalue_t& arr = make(MTPDATATYPE_AUINT32);
    ASSERT_TRUE(mtpvalue_read(arr, buf, cursor));
    EXPECT_EQ(mtpvalue_array_size(arr), 2u);
    mtpvalue_t& strs = make(MTPDATATYPE_ASTR);
    ASSERT_TRUE(mtpvalue_read(strs, buf, cursor));
    EXPECT_EQ(mtpvalue_array_size(strs), 2u);
    mtpvalue_t& counted = make(MTPDATATYPE_AUINT16);
    // Here the element count comes from the caller, because the buffer has none for these two
    // numbers; mtpvalue_read would take them for a count.
    ASSERT_TRUE(mtpvalue_read_count(counted, buf, cursor, 2));
    EXPECT_EQ(mtpvalue_array_get_uint(counted, 1), 2u);
    // Reaching the end exactly shows that the reads together consumed neither too much nor too
    // little.
    EXPECT_EQ(cursor, b.bytes.size());

    // A term keeps the type and empty storage that a reader fills again.
    mtpvalue_term(arr);
    EXPECT_EQ(arr.type, MTPDATATYPE_AUINT32);
    // Offset 2 is the start of the UINT32 array, just past the first UINT16.
    cursor = 2;
    ASSERT_TRUE(mtpbuffer_read_value(buf, cursor, arr));
    EXPECT_EQ(mtpvalue_array_get_int(arr, 0), 7);
    mtpbuffer_term(buf);
}

TEST_F(MtpValueTest, ArrayAccessAndSearch) {
    mtpvalue_t& a = make_array<s8>(MTPDATATYPE_AINT8, &mtpvalue_t::ai8, {-1, 5, 5});
    EXPECT_EQ(mtpvalue_array_get_int(a, 0), -1);
    // The element is sign-extended to 64 bits before it is returned unsigned, so an INT8 -1
    // becomes all ones rather than 255.
    EXPECT_EQ(mtpvalue_array_get_uint(a, 0), ~0ull);
    mtpvalue_t& five = make(MTPDATATYPE_INT8, 5);
    // 99 is no valid index, so the 1 below must have been written by the search. With 5 at
    // positions 1 and 2, the first match is reported.
    u64 index = 99;
    EXPECT_TRUE(mtpvalue_array_find(a, five, index));
    EXPECT_EQ(index, 1u);
    EXPECT_TRUE(mtpvalue_array_contains(a, make(MTPDATATYPE_INT8, u64(-1))));
    EXPECT_FALSE(mtpvalue_array_contains(a, make(MTPDATATYPE_INT8, 6)));

    mtpvalue_t& a32 = make_array<u32>(MTPDATATYPE_AUINT32, &mtpvalue_t::au32, {3, 4});
    EXPECT_FALSE(mtpvalue_array_contains(a32, make(MTPDATATYPE_UINT16, 4)));  // types differ
    EXPECT_FALSE(mtpvalue_array_contains(a32, make(0)));

    mtpvalue_t& names = make(MTPDATATYPE_ASTR);
    stringarray_append_cstr(names.astr, "Disk");
    stringarray_append_cstr(names.astr, "Card");
    mtpvalue_t& card = make(MTPDATATYPE_STR);
    string_copy_cstr(card.str, "Card");
    EXPECT_TRUE(mtpvalue_array_find(names, card, index));
    EXPECT_EQ(index, 1u);

    mtpvalue_t element;
    mtpvalue_init(element);
    mtpvalue_array_get(element, names, 0);
    EXPECT_EQ(element.type, MTPDATATYPE_STR);
    EXPECT_STREQ(string_cstr(element.str), "Disk");
    mtpvalue_term(element);

    // Copies are equal and own their storage.
    mtpvalue_t& copy = make(0);
    mtpvalue_copy(copy, a);
    EXPECT_TRUE(mtpvalue_eq(copy, a));
    // Writing into the copy must not reach the source, which still reads -1 at index 0.
    array_lock(copy.ai8, 0) = 9;
    EXPECT_EQ(mtpvalue_array_get_int(a, 0), -1);
    // The target still holds an INT8 array here, so copying must also replace its type and
    // storage.
    mtpvalue_copy(copy, names);
    EXPECT_TRUE(mtpvalue_eq(copy, names));
}

// A failed assertion prints its expression and the call goes on to return a zero or false result.
// The expressions are matched as text, so rewording an assertion in the implementation fails this
// test too.
TEST_F(MtpValueTest, MisuseIsReportedWithItsExpression) {
    zwtest::StdoutCapture out;
    mtpvalue_t& a = make_array<u16>(MTPDATATYPE_AUINT16, &mtpvalue_t::au16, {0x1234});
    mtpvalue_t element;
    mtpvalue_init(element);
    mtpvalue_array_get(element, a, 1);  // past the end: a zero element
    EXPECT_EQ(element.type, MTPDATATYPE_UINT16);
    EXPECT_EQ(mtpvalue_as_uint(element), 0u);
    mtpvalue_term(element);

    mtpvalue_t& s = make(MTPDATATYPE_STR);
    EXPECT_EQ(mtpvalue_as_int(s), 0);
    EXPECT_EQ(mtpvalue_as_int(a), 0);
    mtpbuffer_t buf;
    mtpbuffer_init(buf);
    u64 cursor = 0;
    EXPECT_FALSE(mtpvalue_read_count(make(MTPDATATYPE_UINT8), buf, cursor, 1));
    EXPECT_EQ(mtpvalue_array_size(make(MTPDATATYPE_UINT8)), 0u);
    mtpvalue_t& astr = make(MTPDATATYPE_ASTR);
    EXPECT_EQ(mtpvalue_array_get_int(astr, 0), 0);
    mtpbuffer_term(buf);

    const std::string text = out.take();
    // The newline after the fourth expression matters: without it the text would also match the
    // longer assertion that ends in "== false".
    for (const char* expr : {"ASSERT: index < mtpvalue_array_size(obj)", "ASSERT: obj.type != MTPDATATYPE_STR",
                             "ASSERT: mtpdatatype_is_array(obj.type) == false",
                             "ASSERT: mtpdatatype_is_array(obj.type)\n", "ASSERT: obj.type != MTPDATATYPE_ASTR"})
        EXPECT_NE(text.find(expr), std::string::npos) << expr;
    EXPECT_NE(text.find("src/mtp/mtpvalue"), std::string::npos);
}

// The text needs date, "T" and time. A fraction or zone after the seconds is accepted and dropped:
// with "+0100" the hour stays 23, and with ".5" the microseconds stay 0.
TEST_F(MtpValueTest, ParsingDateTimes) {
    struct row_t {
        const char* text;
        bool ok;
        int y, mo, d, h, mi, s;
    };
    const row_t rows[] = {
        {"20240131T235959.5", true, 2024, 1, 31, 23, 59, 59},
        {"20240131T235959+0100", true, 2024, 1, 31, 23, 59, 59},
        {"2024-01-31", false, 0, 0, 0, 0, 0, 0},
        {"20240131", false, 0, 0, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        mtpvalue_t& v = make(MTPDATATYPE_STR);
        string_copy_cstr(v.str, r.text);
        datetime_t dt;
        datetime_init(dt);
        // Year 1 is a marker that shows whether a failed parse wrote to dt.
        dt.year = 1;
        ASSERT_EQ(mtpvalue_parse_datetime(v, dt), r.ok);
        if (!r.ok) {
            EXPECT_EQ(dt.year, 1);  // untouched
            continue;
        }
        EXPECT_EQ(dt.year, r.y);
        EXPECT_EQ(dt.month, r.mo);
        EXPECT_EQ(dt.day, r.d);
        EXPECT_EQ(dt.hour, r.h);
        EXPECT_EQ(dt.minute, r.mi);
        EXPECT_EQ(dt.second, r.s);
        EXPECT_EQ(dt.microsecond, 0);
    }
    datetime_t dt;
    datetime_init(dt);
    EXPECT_FALSE(mtpvalue_parse_datetime(make(MTPDATATYPE_UINT32, 20240131), dt));
}

// The result is a whole second after the call began and at most two seconds ahead. From 10.3 s, 11
// s or 12 s would pass and 13 s would not.
TEST_F(MtpValueTest, NextSecondIsAWholeSecondNotYetBegun) {
    for (int i = 0; i < 3; ++i) {
        const i64 before = datetime_unix_us();
        datetime_t dt;
        datetime_init(dt);
        mtpdatetime_next_second(dt, 0, TIMEUNIT_Zero);
        const i64 after = datetime_unix_us();
        EXPECT_EQ(dt.microsecond, 0);
        EXPECT_EQ(dt.unix_us % 1000000, 0);
        EXPECT_GT(dt.unix_us, before);
        // Returned before its second begins, with slack for scheduling.
        EXPECT_GT(dt.unix_us + 200000, after);
        EXPECT_LE(dt.unix_us - before, 2000000);
    }
    datetime_t a;
    datetime_init(a);
    // Five minutes are 300 s; the bound of 299 s leaves one second for the time that passes before
    // the clock is read again.
    mtpdatetime_next_second(a, 5, TIMEUNIT_Minutes);
    EXPECT_EQ(a.microsecond, 0);
    EXPECT_GT(a.unix_us - datetime_unix_us(), 299 * 1000000ll);
}

}  // namespace
