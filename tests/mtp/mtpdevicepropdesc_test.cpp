// Device property descriptors: forms, range expansion, failures with their
// lines, repeated replies, stamps, protocol and dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ptp_builder.h"
#include "test_support.h"
#include "zw/mtp/mtpdevicepropdesc.h"

using namespace zw;
using zwtest::ptp_builder;

namespace {

// Feeds hand-built property descriptors to the reader and checks the fields, log lines and change
// stamps that come out. A case sets the expected code with mtpdevicepropdesc_set_code, builds
// bytes with head and the builder, and hands them to parse, which loads them into the shared
// buffer and reads them into the shared descriptor. Both live for a whole case, so later parses
// run on top of what earlier ones left, and several checks depend on that: old values must go,
// repeated errors stay quiet and stamps hold still.
class PropDescTest : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        mtpbuffer_init(buf);
        mtpdevicepropdesc_init(desc);
    }
    void TearDown() override {
        mtpdevicepropdesc_term(desc);
        mtpbuffer_term(buf);
        CoreTest::TearDown();
    }
    // Loads the bytes as a reply to operation 0x1014, GetDevicePropDesc in PTP, and reads from
    // offset 0. The descriptor isn't reset here, so its earlier state takes part in the result.
    bool parse(const ptp_builder& b) {
        b.load(buf, 0x1014);
        u64 cursor = 0;
        return mtpdevicepropdesc_read(desc, buf, cursor);
    }
    // Goes through the unsigned getter and casts, so a UINT64 above INT64_MAX shows up negative:
    // 0xFFFFFFFFFFFFFFFE becomes -2, which is how the rows below write it.
    std::vector<s64> values() {
        std::vector<s64> out;
        for (u64 i = 0; i < mtpvalue_array_size(desc.dataset.values); ++i) {
            u64 v = mtpvalue_array_get_uint(desc.dataset.values, i);
            out.push_back(s64(v));
        }
        return out;
    }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        // Searching on from at + 1 rather than past the match means overlapping matches would be
        // counted too.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    mtpbuffer_t buf;
    mtpdevicepropdesc_t desc;
};

// A descriptor head: code, data type, get/set.
ptp_builder head(u16 code, u16 type, u8 getset = 1) { return std::move(ptp_builder{}.u16(code).u16(type).u8(getset)); }

TEST_F(PropDescTest, RangesExpandInTheArithmeticOfTheirType) {
    struct row_t {
        const char* label;
        u16 type;
        // Size of one value in bytes; it must agree with type, because it decides how many bytes
        // the builder writes for each number.
        int width;
        s64 min, max, step;
        std::vector<s64> expected;  // empty: check the count only
        u64 count;
    };
    std::vector<s64> thousand;
    // Runs to 1000 inclusive, giving 1001 values, the point at which the expansion of 0..65535 is
    // expected to stop.
    for (int i = 0; i <= 1000; ++i) thousand.push_back(i);
    // The edge rows expect a step that can't advance within the type to end the list. 250 + 10 is
    // 260, which would wrap to 4 in UINT8, so just 250 remains; INT32 stops at 2147483647 instead
    // of overflowing; and -2 as UINT64 plus 5 would wrap to 3. A zero or negative step, or a
    // minimum above the maximum, yields the minimum alone.
    const row_t rows[] = {
        {"UINT8 0..10 step 3", MTPDATATYPE_UINT8, 1, 0, 10, 3, {0, 3, 6, 9}, 4},
        {"UINT8 250..255 step 10", MTPDATATYPE_UINT8, 1, 250, 255, 10, {250}, 1},
        {"step 0", MTPDATATYPE_UINT16, 2, 7, 100, 0, {7}, 1},
        {"minimum above maximum", MTPDATATYPE_UINT32, 4, 50, 10, 1, {50}, 1},
        {"INT8 -10..10 step 5", MTPDATATYPE_INT8, 1, -10, 10, 5, {-10, -5, 0, 5, 10}, 5},
        {"INT8 negative step", MTPDATATYPE_INT8, 1, 0, 100, -1, {0}, 1},
        {"UINT16 0..65535 step 1", MTPDATATYPE_UINT16, 2, 0, 65535, 1, thousand, 1001},
        {"INT32 at its top", MTPDATATYPE_INT32, 4, 2147483646, 2147483647, 1, {2147483646, 2147483647}, 2},
        {"INT64 at its top", MTPDATATYPE_INT64, 8, INT64_MAX - 1, INT64_MAX, 1, {INT64_MAX - 1, INT64_MAX}, 2},
        {"UINT64 wraps", MTPDATATYPE_UINT64, 8, -2, -1, 5, {-2}, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        // The code set here has to match the one in the bytes, or the read is refused as a
        // mismatch.
        mtpdevicepropdesc_set_code(desc, MTPPROTOCOL_Standard, 0x5001);
        ptp_builder b = head(0x5001, r.type);
        // Default and current value are both the minimum, cut to the type's width: -10 as INT8 is
        // written as the single byte 0xF6. Form flag 1 announces a range.
        b.le(u64(r.min), r.width).le(u64(r.min), r.width).u8(1);
        // A range form is minimum, maximum and step in that order, each as wide as the data type.
        b.le(u64(r.min), r.width).le(u64(r.max), r.width).le(u64(r.step), r.width);
        ASSERT_TRUE(parse(b));
        EXPECT_EQ(desc.dataset.values.type, mtpdatatype_to_array(r.type));
        EXPECT_EQ(mtpvalue_array_size(desc.dataset.values), r.count);
        std::vector<s64> got = values();
        // PTP gives signed integer types odd codes and unsigned ones even codes, so this picks the
        // unsigned types and keeps just their own bits, 0xFF for one byte. Width 8 is left out
        // because shifting a 64-bit value by 64 is undefined.
        if (r.width < 8 && !(r.type & 1))
            for (auto& v : got) v &= (s64(1) << (8 * r.width)) - 1;
        EXPECT_EQ(got, r.expected);
        EXPECT_FALSE(desc.dataset.values.au8.is_sorted);
    }
}

TEST_F(PropDescTest, FormsAndTypes) {
    mtpdevicepropdesc_set_code(desc, MTPPROTOCOL_Canon, 0xD101);
    // Collects the messages of the whole case; the failures below are looked up together at the
    // end.
    zwtest::StdoutCapture out;
    // An enumeration of UINT16 values in the camera's order.
    EXPECT_TRUE(parse(head(0xD101, MTPDATATYPE_UINT16).u16(0x30).u16(0x28).u8(2).u16(3).u16(0x30).u16(0x20).u16(0x28)));
    // The order must survive as sent, since 0x20 after 0x30 would move if the reader sorted the
    // list.
    EXPECT_EQ(values(), (std::vector<s64>{0x30, 0x20, 0x28}));
    EXPECT_EQ(desc.getset, 1u);
    // The default comes first on the wire and the current value second, so 0x28 and not 0x30 is
    // expected.
    EXPECT_EQ(mtpvalue_as_uint(desc.current_value), 0x28u);
    // Count 0 succeeds empty; form None reads nothing.
    EXPECT_TRUE(parse(head(0xD101, MTPDATATYPE_UINT16).u16(1).u16(1).u8(2).u16(0)));
    // The three values of the previous parse must be gone, not merely left uncounted.
    EXPECT_EQ(mtpvalue_array_size(desc.dataset.values), 0u);
    EXPECT_TRUE(parse(head(0xD101, MTPDATATYPE_UINT8).u8(1).u8(2).u8(0)));
    EXPECT_EQ(desc.formflag, 0u);
    // A string enumeration.
    EXPECT_TRUE(parse(head(0xD101, MTPDATATYPE_STR).str("a").str("b").u8(2).u16(2).str("a").str("b")));
    EXPECT_EQ(mtpvalue_array_size(desc.dataset.values), 2u);
    // Failures.
    EXPECT_FALSE(parse(head(0xD101, MTPDATATYPE_UINT8).u8(1).u8(1).u8(3).str("x")));
    EXPECT_FALSE(desc.is_valid);
    // A failed read must not leave the two strings of the last good descriptor behind.
    EXPECT_EQ(mtpvalue_array_size(desc.dataset.values), 0u);
    // 40 bytes are more than the two 16-byte values need, so the read fails over the 128-bit type
    // and not for want of data.
    EXPECT_FALSE(parse(head(0xD101, MTPDATATYPE_INT128).raw(std::vector<uint8_t>(40, 0)).u8(0)));
    // Strings can be enumerated, as above, but have no arithmetic to step through, so a range of
    // them is refused.
    EXPECT_FALSE(parse(head(0xD101, MTPDATATYPE_STR).str("a").str("b").u8(1).str("a").str("z").str("b")));
    // Well formed apart from its code, 0xD102 where 0xD101 was set, so the mismatch alone must
    // fail it.
    EXPECT_FALSE(parse(head(0xD102, MTPDATATYPE_UINT8).u8(1).u8(1).u8(0)));
    const std::string text = out.take();
    EXPECT_NE(text.find("failed to extract PTP propertyinfo: dataset (Canon_Aperture)"), std::string::npos) << text;
    EXPECT_NE(text.find("failed to extract PTP propertyinfo: default_value (Canon_Aperture)"), std::string::npos);
    EXPECT_NE(text.find("invalid type for dataset range: STR"), std::string::npos);
    EXPECT_NE(text.find("PTP propertyinfo code mismatch"), std::string::npos);
}

TEST_F(PropDescTest, EachFieldFailsWithItsLine) {
    mtpdevicepropdesc_set_code(desc, MTPPROTOCOL_Nikon, 0xD101);
    // The fields end at these offsets: code 2, data type 4, get/set 5, default 7, current 9, form
    // flag 10, range 16. Each cut below falls inside one field or just before it; 12 leaves the
    // range its minimum but no maximum or step.
    const ptp_builder full = head(0xD101, MTPDATATYPE_UINT16).u16(5).u16(6).u8(1).u16(1).u16(9).u16(2);
    struct row_t {
        size_t cut;
        const char* line;
    };
    const row_t rows[] = {
        {1, "code"},          {3, "datatype"}, {4, "getset"},   {6, "default_value"},
        {8, "current_value"}, {9, "formflag"}, {12, "dataset"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        ptp_builder cut;
        cut.bytes.assign(full.bytes.begin(), full.bytes.begin() + r.cut);
        zwtest::StdoutCapture out;
        EXPECT_FALSE(parse(cut));
        const std::string text = out.take();
        EXPECT_NE(text.find(std::string("failed to extract PTP propertyinfo: ") + r.line + " (Nikon_ExternalDCIN)"),
                  std::string::npos)
            << text;
        EXPECT_FALSE(desc.is_valid);
        // One byte can't hold the code, and the field then reads 0x5000 instead of the 0xD101 set
        // earlier. From three bytes on, the code was read before the failure.
        EXPECT_EQ(desc.code, r.cut < 2 ? 0x5000u : 0xD101u);  // fields read before the failure stay
    }
    // The same descriptor must recover after seven failures; 1..9 in steps of 2 gives five values.
    EXPECT_TRUE(parse(full));
    EXPECT_EQ(values(), (std::vector<s64>{1, 3, 5, 7, 9}));
}

TEST_F(PropDescTest, RepeatedRepliesAndStamps) {
    mtpdevicepropdesc_set_code(desc, MTPPROTOCOL_Standard, 0x5005);
    // Stops after the default value, so the current value is the first field that can't be read.
    const ptp_builder bad = head(0x5005, MTPDATATYPE_UINT16).u16(2);
    zwtest::StdoutCapture out;
    EXPECT_FALSE(parse(bad));
    EXPECT_FALSE(parse(bad));
    // Both reads fail but the second, with identical bytes, must not log again; a camera that is
    // polled would otherwise fill the log.
    EXPECT_EQ(count(out.take(), "failed to extract PTP propertyinfo: current_value (WhiteBalance)"), 1);

    // Default 2, current 4, then an enumeration of 2 and 4. The current value 4 is what the value
    // reads below are compared with.
    const ptp_builder good = head(0x5005, MTPDATATYPE_UINT16).u16(2).u16(4).u8(2).u16(2).u16(2).u16(4);
    ASSERT_TRUE(parse(good));
    EXPECT_FALSE(desc.value_stale);
    EXPECT_FALSE(desc.desc_stale);
    // Copies, so that later movement of the descriptor's own stamps can be seen against them.
    const version_t value = desc.value_stamp, d = desc.desc_stamp;
    ASSERT_TRUE(parse(good));  // identical: nothing moves
    EXPECT_TRUE(version_eq(value, desc.value_stamp));
    EXPECT_TRUE(version_eq(d, desc.desc_stamp));

    // A value read moves the value stamp only when the value changed.
    ptp_builder{}.u16(4).load(buf);
    u64 cursor = 0;
    // The two bytes carry no type of their own; the descriptor read before supplies it, so a
    // descriptor has to come first.
    ASSERT_TRUE(mtpdevicepropdesc_read_value(desc, buf, cursor));
    EXPECT_TRUE(version_eq(value, desc.value_stamp));
    ptp_builder{}.u16(2).load(buf);
    cursor = 0;
    // 4 becomes 2, so the value stamp moves while the descriptor stamp holds, as the range of
    // choices is unchanged.
    ASSERT_TRUE(mtpdevicepropdesc_read_value(desc, buf, cursor));
    EXPECT_TRUE(version_ne(value, desc.value_stamp));
    EXPECT_TRUE(version_eq(d, desc.desc_stamp));
    // From offset 1 a single byte is left, too few for a UINT16.
    cursor = 1;
    EXPECT_FALSE(mtpdevicepropdesc_read_value(desc, buf, cursor));

    // Taken again because the value stamp has moved since the first copy; otherwise the check
    // after the invalidation would pass without it.
    const version_t v2 = desc.value_stamp;
    mtpdevicepropdesc_invalidate(desc);
    EXPECT_TRUE(desc.value_stale && desc.desc_stale);
    EXPECT_TRUE(version_ne(v2, desc.value_stamp));
    EXPECT_TRUE(version_ne(d, desc.desc_stamp));
}

TEST_F(PropDescTest, ProtocolAndDump) {
    mtpdevicepropdesc_set_code(desc, MTPPROTOCOL_Canon, 0xD101);
    EXPECT_EQ(desc.protocol, MTPPROTOCOL_Canon);
    mtpdevicepropdesc_set_code(desc, MTPPROTOCOL_Fujifilm, 0xD101);
    // Code 0xD101 is accepted for Canon above but not for Fujifilm, where the protocol falls back
    // to 0.
    EXPECT_EQ(desc.protocol, 0u);
    // Back to Canon, since the dump prints the property by its Canon name.
    mtpdevicepropdesc_set_code(desc, MTPPROTOCOL_Canon, 0xD101);
    ASSERT_TRUE(parse(head(0xD101, MTPDATATYPE_UINT16).u16(0x30).u16(0x28).u8(2).u16(2).u16(0x30).u16(0x28)));
    string_scope_t text;
    mtpdevicepropdesc_dump(desc, text, 2);
    // Numbers print in decimal, 0x30 as 48 and 0x28 as 40. The indent of 2 applies to each line,
    // and the list ends in a comma and a space.
    EXPECT_STREQ(text.c_str(),
                 "\n  Property:  Canon_Aperture\n  Data type: UINT16\n  Get/Set:   1\n  Default:   48\n  Current:   40"
                 "\n  Form flag: Enumeration\n  Data set:  48, 40, ");
    // As INT8 the bytes 0xFF and 0xFE are -1 and -2, so the dump must follow the sign of the type.
    ASSERT_TRUE(parse(head(0xD101, MTPDATATYPE_INT8).u8(0xFF).u8(0xFE).u8(0)));
    string_scope_t none;
    mtpdevicepropdesc_dump(desc, none, 0);
    // With form None there is no data set line at all, rather than an empty one.
    EXPECT_STREQ(none.c_str(),
                 "\nProperty:  Canon_Aperture\nData type: INT8\nGet/Set:   1\nDefault:   -1\nCurrent:   -2"
                 "\nForm flag: None");
}

}  // namespace
