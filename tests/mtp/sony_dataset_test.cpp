// The Sony property dataset: one record into its descriptor (the value
// filter, the version adjustments, the current value kept in the list, short
// records), and the whole dataset read through a scripted Sony camera.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ptp_builder.h"
#include "sony_fixture.h"
#include "test_support.h"
#include "zw/mtp/sony.h"

using namespace zw;
using namespace zwtest;

namespace {

// One record of the dataset, in wire order.
struct record_t {
    u16 code = 0;
    // The type sets the width of every number in the record: default, current, range bounds and
    // list values. The default of UINT16 makes each of them two bytes.
    u16 type = MTPDATATYPE_UINT16;
    u8 getset = 1;
    u64 def = 0;
    u64 current = 0;
    u8 form = MTPFORMFLAG_None;
    std::vector<u64> list;   // enumeration
    // Reaches the wire only when the record is laid out for version 300; for 200 it is left out,
    // so one record_t can serve both versions.
    std::vector<u64> list2;  // the second enumeration of version 300
    u64 min = 0, max = 0, step = 0;

    // Lays the record out as the camera would send it. The fixed part is code, type, getset, a
    // zero byte, default, current and form flag, which for UINT16 comes to 2+2+1+1+2+2+1 = 11
    // bytes. What follows depends on the form: three values for a range, a u16 count and the
    // values for an enumeration, nothing otherwise.
    ptp_builder bytes(u32 version) const {
        const int w = int(mtpdatatype_width(type));
        ptp_builder b;
        b.u16(code).u16(type).u8(getset).u8(0).le(def, w).le(current, w).u8(form);
        if (form == MTPFORMFLAG_Range) b.le(min, w).le(max, w).le(step, w);
        if (form == MTPFORMFLAG_Enumeration) {
            b.u16(u16(list.size()));
            for (u64 v : list) b.le(v, w);
            // The second list has its own count and is written even when empty, because a version
            // 300 reader expects that count in each enumeration record.
            if (version == 300) {
                b.u16(u16(list2.size()));
                for (u64 v : list2) b.le(v, w);
            }
        }
        return b;
    }
};

// Builds an enumeration record whose default equals its current value and whose getset stays 1.
// The lists are taken as given: the current value may be missing from them, which some rows need.
record_t enumeration(u16 code, u16 type, u64 current, std::vector<u64> list, std::vector<u64> list2 = {}) {
    record_t r;
    r.code = code;
    r.type = type;
    r.def = current;
    r.current = current;
    r.form = MTPFORMFLAG_Enumeration;
    r.list = std::move(list);
    r.list2 = std::move(list2);
    return r;
}

class SonyRecordTest : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        mtpbuffer_init(buf);
        mtpdevicepropdesc_init(desc);
    }
    // Releases in the reverse order of SetUp, with the core torn down last because the buffer and
    // descriptor were created after it.
    void TearDown() override {
        mtpdevicepropdesc_term(desc);
        mtpbuffer_term(buf);
        CoreTest::TearDown();
    }
    // The same version lays out the bytes and parses them, so a mismatch between the two cannot
    // come from here.
    bool read(const record_t& r, u32 version) { return read_bytes(r.code, r.bytes(version), version); }
    // The descriptor gets its code before the parse, since the reader compares it with the code in
    // the record; passing a code that differs from the bytes tests the refusal. The cursor
    // restarts at 0, so afterwards it tells how many bytes the reader consumed.
    bool read_bytes(u16 code, const ptp_builder& b, u32 version) {
        mtpdevicepropdesc_set_code(desc, MTPPROTOCOL_SonyAlpha, code);
        b.load(buf, 0x9209);
        cursor = 0;
        return sony_devicepropdesc_read(desc, version, buf, cursor);
    }
    // Reads the values as unsigned integers, so signed types show their bit pattern. Text lists
    // are not for this helper; their test looks at the string array directly.
    std::vector<u64> values() {
        std::vector<u64> out;
        for (u64 i = 0; i < mtpvalue_array_size(desc.dataset.values); ++i)
            out.push_back(mtpvalue_array_get_uint(desc.dataset.values, i));
        return out;
    }
    mtpbuffer_t buf;
    mtpdevicepropdesc_t desc;
    u64 cursor = 0;
};

TEST_F(SonyRecordTest, ListsAsTheSlotsOfferThem) {
    // All 24 low bits set. The ISO rows use it as the boundary: 0x1000064 is 100 (0x64) with bit
    // 24 set, so it lies above AUTO and is filtered, while plain 100 lies below and stays.
    const u32 AUTO = 0xFFFFFF;
    struct row_t {
        const char* label;
        record_t record;
        u32 version;
        std::vector<u64> expected;
        u8 getset;
    };
    // The camera says read-only here, yet the row expects getset 1: on version 200 the reader
    // makes this property writeable itself.
    record_t read_only_fnumber = enumeration(0x5007, MTPDATATYPE_UINT16, 400, {280, 400, 560});
    read_only_fnumber.getset = 0;
    // Used by two rows with opposite results. Version 200 gives {2} and getset 1; version 300
    // takes the second list {2, 3} and turns the getset of 1 into 0.
    record_t program = enumeration(0x500E, MTPDATATYPE_UINT32, 2, {1, 2, 3}, {2, 3});
    const std::vector<row_t> rows = {
        // Stepped on version 200: only the current value, writeable.
        {"fnumber 200", read_only_fnumber, 200, {400}, 1},
        {"exposure 200", enumeration(0x5010, MTPDATATYPE_INT16, 0, {u64(-3000) & 0xFFFF, 0, 3000}), 200, {0}, 1},
        {"shutter 200", enumeration(0xD20D, MTPDATATYPE_UINT32, 0x10FA, {0x10FA, 0x1190}), 200, {0x10FA}, 1},
        {"iso 200", enumeration(0xD21E, MTPDATATYPE_UINT32, 100, {100, 200, AUTO}), 200, {100}, 1},
        {"program 200", program, 200, {2}, 1},
        // Version 300: the second list replaces the first; the program mode is read-only.
        {"fnumber 300", enumeration(0x5007, MTPDATATYPE_UINT16, 400, {280}, {400, 560}), 300, {400, 560}, 1},
        {"program 300", program, 300, {2, 3}, 0},
        // A list without the current value gains it last.
        {"current appended", enumeration(0x5005, MTPDATATYPE_UINT16, 4, {2, 6}, {2, 6}), 300, {2, 6, 4}, 1},
        // Drive modes without a text go, whatever the version.
        {"drive modes 300", enumeration(0x5013, MTPDATATYPE_UINT32, 1, {}, {0x1, 0x2, 0x8013}), 300, {0x1, 0x2}, 1},
        {"drive modes 200",
         enumeration(0x5013, MTPDATATYPE_UINT32, 2, {0x8013, 0x1, 0x2, 0x78019}),
         200,
         {0x1, 0x2, 0x78019},
         1},
        // ISO special modes above AUTO go; AUTO stays.
        {"iso 300",
         enumeration(0xD21E, MTPDATATYPE_UINT32, 100, {}, {100, 0x1000064, AUTO, 0x10000C8}),
         300,
         {100, AUTO},
         1},
        // A hidden current value comes back as the last entry.
        {"hidden current",
         enumeration(0xD21E, MTPDATATYPE_UINT32, 0x1000064, {}, {100, 0x1000064}),
         300,
         {100, 0x1000064},
         1},
    };
    // One descriptor serves all rows, so values left over from the row before would show up in the
    // comparison.
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.label);
        ASSERT_TRUE(read(row.record, row.version));
        EXPECT_EQ(values(), row.expected);
        EXPECT_EQ(desc.getset, row.getset);
        EXPECT_TRUE(desc.is_valid);
        // For example, the version 300 FNumber record is 11 fixed bytes, 2+2 for the first list
        // and 2+4 for the second, 21 in all. A reader that stopped early would start the next
        // record of a dataset in the wrong place.
        EXPECT_EQ(cursor, mtpbuffer_num_bytes(buf));  // the whole record, second list included
    }
}

// A range is turned into a list of its values for this property, with both ends included: (9900 -
// 2500) / 100 + 1 = 75 entries. The current value 5500 lies on a step, so it adds no entry.
TEST_F(SonyRecordTest, ColourTemperatureRangesExpandCapped) {
    record_t r;
    r.code = 0xD20F;
    r.current = 5500;
    r.form = MTPFORMFLAG_Range;
    r.min = 2500;
    r.max = 9900;
    r.step = 100;
    for (u32 version : {200u, 300u}) {
        ASSERT_TRUE(read(r, version));
        const std::vector<u64> v = values();
        ASSERT_EQ(v.size(), 75u);
        EXPECT_EQ(v.front(), 2500u);
        EXPECT_EQ(v.back(), 9900u);
    }
    // A step of 1 over the whole type stops at the expansion limit.
    r.min = 0;
    // Unlimited, 0 to 0xFFFF in steps of 1 would give 65536 values.
    r.max = 0xFFFF;
    r.step = 1;
    ASSERT_TRUE(read(r, 300));
    EXPECT_EQ(values().size(), MTPDATASET_MAX_RANGE_VALUES);
    // Other ranges keep no list.
    r.code = 0xD25D;
    // Same bounds and step as before, so the empty list is due to the property code alone.
    ASSERT_TRUE(read(r, 300));
    EXPECT_TRUE(values().empty());
}

// The record is put together by hand because record_t holds numbers only. The first list is L and
// S, the second only L, and the current value is M. The result is L, M: S went with the first
// list, and M was appended because the second list lacks it.
TEST_F(SonyRecordTest, TextListsKeepTheirValues) {
    ptp_builder b;
    b.u16(0x5003).u16(MTPDATATYPE_STR).u8(1).u8(0).str("L").str("M").u8(MTPFORMFLAG_Enumeration);
    b.u16(2).str("L").str("S");
    b.u16(1).str("L");
    ASSERT_TRUE(read_bytes(0x5003, b, 300));
    ASSERT_EQ(desc.dataset.values.type, MTPDATATYPE_ASTR);
    ASSERT_EQ(stringarray_size(desc.dataset.values.astr), 2u);  // the second list, and the current value
    EXPECT_STREQ(string_cstr(stringarray_get(desc.dataset.values.astr, 1)), "M");
}

// Cuts one good 23-byte record at different lengths and expects the log to name the field where
// the bytes ran out. Keeping 7 bytes, for example, leaves half of the default value at offsets 6
// and 7. Keeping 13 ends right after the first count, and keeping 20 ends inside the first value
// of the second list; both count as the dataset field.
TEST_F(SonyRecordTest, ShortRecordsFailWithTheFieldNamed) {
    const record_t full = enumeration(0x5007, MTPDATATYPE_UINT16, 400, {280, 400}, {400, 560});
    const std::vector<u8> bytes = full.bytes(300).bytes;
    struct row_t {
        size_t keep;
        const char* field;
    };
    // code 2, type 2, getset 1, reserved 1, default 2, current 2, form 1, list 2+4, list 2+4
    const std::vector<row_t> rows = {{1, "code"},          {3, "datatype"},  {4, "getset"},   {7, "default_value"},
                                     {9, "current_value"}, {10, "formflag"}, {13, "dataset"}, {20, "dataset"}};
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.keep);
        ptp_builder b;
        b.raw(std::vector<u8>(bytes.begin(), bytes.begin() + long(row.keep)));
        zwtest::StdoutCapture out;
        EXPECT_FALSE(read_bytes(0x5007, b, 300));
        const std::string line = std::string("failed to extract PTP propertyinfo: ") + row.field + " (FNumber)";
        EXPECT_NE(out.take().find(line), std::string::npos);
        EXPECT_FALSE(desc.is_valid);
    }
    // A record of another property is refused without being read further.
    zwtest::StdoutCapture out;
    EXPECT_FALSE(read_bytes(0x5008, full.bytes(300), 300));
    EXPECT_NE(out.take().find("PTP propertyinfo code mismatch"), std::string::npos);
    // The five bytes are code, type and getset (2+2+1). The mismatch is reported after these are
    // read and before the default value, whose width depends on the type.
    EXPECT_EQ(cursor, 5u);
}

// Both reads take the same record, so the stamps have to advance even though neither the value nor
// the list changed. They are copied before the second read because that read updates the
// descriptor in place.
TEST_F(SonyRecordTest, StampsAdvanceOnEveryRead) {
    const record_t r = enumeration(0x5007, MTPDATATYPE_UINT16, 400, {400}, {400});
    ASSERT_TRUE(read(r, 300));
    version_t value, descstamp;
    version_init(value);
    version_init(descstamp);
    version_copy(value, desc.value_stamp);
    version_copy(descstamp, desc.desc_stamp);
    ASSERT_TRUE(read(r, 300));
    EXPECT_TRUE(version_ne(value, desc.value_stamp));
    EXPECT_TRUE(version_ne(descstamp, desc.desc_stamp));
    EXPECT_FALSE(desc.value_stale);
    EXPECT_FALSE(desc.desc_stale);
    version_term(value);
    version_term(descstamp);
}

// The whole dataset through a scripted camera.
class SonyDataset : public SonyTest {
protected:
    // Gives all bits set for a missing or invalid descriptor, so a comparison with an expected
    // value fails instead of matching stale data.
    u64 value(uint16_t code) {
        const mtpdevicepropdesc_t* d = desc(code);
        return d && d->is_valid ? mtpvalue_as_uint(d->current_value) : ~u64(0);
    }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    // The value and descriptor stamps of every descriptor.
    std::vector<std::pair<u64, u32>> stamps() {
        // Two entries per descriptor, value stamp first, in the table's iteration order. Two
        // snapshots can be compared as long as no descriptor was added or removed in between.
        std::vector<std::pair<u64, u32>> out;
        hashtable_foreach(device.propdescs, [&](mtpdevicepropdesc_t*& d) {
            out.push_back({d->value_stamp.id, d->value_stamp.revision});
            out.push_back({d->desc_stamp.id, d->desc_stamp.revision});
        });
        return out;
    }
};

}  // namespace

TEST_F(SonyDataset, EmptyDatasetChangesNothingButTheZoomPositionIsStillRead) {
    ASSERT_TRUE(setup_connected());
    poll();
    // Position 7 differs from the 40 that the camera's zoom property holds, so the return to 40
    // below shows the position was taken again although the dataset had no record for it.
    mtpdevice_set_powerzoom_position(device, 7, 55);
    const auto before = stamps();
    const u32 pending = device.pending;
    sony.datasets.push_back(sony_dataset_bytes({}, 300));
    sony_read_all_properties(device);
    EXPECT_EQ(stamps(), before);
    EXPECT_EQ(device.pending, pending);
    EXPECT_EQ(device.camera.powerzoom.position, 40);
    EXPECT_EQ(device.camera.powerzoom.target, 55);  // kept
}

TEST_F(SonyDataset, ARecordThatCannotBeTakenEndsThePass) {
    ASSERT_TRUE(setup_connected());
    poll();
    struct row_t {
        const char* label;
        sonydataset_opts_t opts;
        bool whitebalance;  // the record before FNumber is applied
        std::string line;   // logged for the record that ends the pass
    };
    sonydataset_opts_t unknown;
    unknown.unknown_first = 0xD2FF;
    sonydataset_opts_t cut;
    cut.truncate = 2;  // FNumber, after its code, type and getset
    sonydataset_opts_t cut_list;
    cut_list.truncate = 2;
    // Fourteen bytes cover the 11 fixed bytes, the list count and half of the first value, so this
    // failure falls in the list and not in the default value.
    cut_list.truncate_keep = 14;
    const std::vector<row_t> rows = {
        {"unknown first record", unknown, false, ""},
        {"record cut short", cut, true, "failed to extract PTP propertyinfo: default_value (FNumber)"},
        {"list cut short", cut_list, true, "failed to extract PTP propertyinfo: dataset (FNumber)"},
    };
    uint64_t wb = 0x0002;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.label);
        // Alternates 4, 2, 4 over the rows, so the white balance sent differs from the one the
        // device holds and an applied record can be told from a skipped one.
        wb = wb == 0x0002 ? 0x0004 : 0x0002;
        set(0x5005, wb);
        set(0x5007, 800);
        set(0x500A, 0x8004);
        // Taken before the read: set changes the camera's table, and the device keeps its old
        // value until a record is applied.
        const u64 old_wb = value(0x5005);
        sony.opts = row.opts;
        StdoutCapture out;
        sony_read_all_properties(device);
        const std::string log = out.take();
        EXPECT_EQ(value(0x5005), row.whitebalance ? wb : old_wb);
        EXPECT_EQ(value(0x500A), 2u);  // after the record: waits
        if (!row.line.empty()) {
            EXPECT_EQ(count(log, row.line), 1) << log;
            EXPECT_FALSE(desc(0x5007)->is_valid);
        } else {
            EXPECT_EQ(value(0x5007), 560u);
        }
        // The next poll reads the whole dataset again.
        sony.opts = {};
        poll();
        EXPECT_EQ(value(0x5005), wb);
        EXPECT_EQ(value(0x5007), 800u);
        EXPECT_EQ(value(0x500A), 0x8004u);
        set(0x5007, 560);
        set(0x500A, 2);
        // Brings FNumber and focus mode back to 560 and 2, the values the next row expects to find
        // when its pass ends early.
        poll();
    }
}

TEST_F(SonyDataset, BytesOfARecordThatFailedAreNotReadAsTheNextRecord) {
    ASSERT_TRUE(setup_connected());
    poll();
    // WhiteBalance of a type without a reader, whose value bytes look like an
    // FNumber record; then a real FocusMode record.
    ptp_builder b;
    // The header announces two records. The first one stops at the reserved byte, so the bytes
    // that follow stand where its 128-bit default value would be.
    b.u32(2).u32(0).u16(0x5005).u16(MTPDATATYPE_INT128).u8(1).u8(0);
    b.raw(sony_record_bytes(ptpproperty_enum(0x5007, MTPDATATYPE_UINT16, 1100, {1100}), 300));
    b.raw(sony_record_bytes(ptpproperty_enum(0x500A, MTPDATATYPE_UINT16, 0x8004, {2, 0x8004}), 300));
    sony.datasets.push_back(b.bytes);
    StdoutCapture out;
    sony_read_all_properties(device);
    EXPECT_EQ(count(out.take(), "failed to extract PTP propertyinfo: default_value (WhiteBalance)"), 1);
    EXPECT_FALSE(desc(0x5005)->is_valid);
    // The lookalike carried 1100 and the real FocusMode record 0x8004. Both properties keep their
    // old values, so the pass ended at the failed record and did not resume at a guessed position.
    EXPECT_EQ(value(0x5007), 560u);
    EXPECT_EQ(value(0x500A), 2u);
}

TEST_F(SonyDataset, ACountPastTheRecordsEndsWithTheBytes) {
    ASSERT_TRUE(setup_connected());
    set(0x5007, 800);
    // Read as a signed 32-bit number, 0xFFFFFFFF would be -1, and 0x7FFFFFFF is the largest
    // positive one. Either way the records present must all be applied and the loop must end when
    // the bytes do.
    for (int64_t n : {int64_t(0xFFFFFFFF), int64_t(0x7FFFFFFF)}) {
        sony.opts.count = n;
        sony_read_all_properties(device);
        EXPECT_EQ(value(0x5007), 800u);
        EXPECT_EQ(value(0xD25D), 40u);  // the last record
    }
    // Every record, and nothing after the last (N one larger).
    sony.opts = {};
    sony.opts.extra = 1;
    set(0x5007, 400);
    StdoutCapture out;
    sony_read_all_properties(device);
    EXPECT_EQ(value(0x5007), 400u);
    // With one record too many announced, running out of bytes exactly between records is a normal
    // end and logs no failure, unlike a record cut in the middle.
    EXPECT_EQ(out.take().find("failed to extract"), std::string::npos);
}

TEST_F(SonyDataset, ValueLineOnlyWhenItsTextChanged) {
    ASSERT_TRUE(setup_connected());
    poll();
    const std::string prefix = std::string(mtpdevice_name(device)) + "] PTP property value: ";
    StdoutCapture quiet;
    // The first poll, before the capture of output, has already logged the initial values, so
    // these two see nothing new.
    poll();
    poll();
    EXPECT_EQ(count(quiet.take(), prefix), 0);

    set(0x5007, 800);
    set(0xD20F, 6000);
    StdoutCapture out;
    poll();
    const std::string log = out.take();
    // Two properties changed, so two lines in total; the unchanged ones in the same dataset stay
    // silent.
    EXPECT_EQ(count(log, prefix), 2) << log;
    EXPECT_EQ(count(log, prefix + "FNumber - "), 1);
    const size_t at = log.find(prefix + "SonyAlpha_ColourTemperature - ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(log.find(" (min 2500, max 9900, step 100)", at), std::string::npos);
}

TEST_F(SonyDataset, ZoomInfoIsAPercentageInItsLow24Bits) {
    ASSERT_TRUE(setup_connected());
    // Traced: 0xAB000032 loses its top byte and leaves 0x32 = 50. 0xFF0000FA leaves 0xFA = 250,
    // which is capped at 100, as are 101 and 0xFFFFFF.
    const std::vector<std::pair<uint64_t, s32>> rows = {{0x32, 50}, {0xFA, 100}, {0xAB000032, 50}, {0xFF0000FA, 100},
                                                        {100, 100}, {101, 100},  {0, 0},           {0xFFFFFF, 100}};
    for (const auto& [info, position] : rows) {
        SCOPED_TRACE(info);
        set(0xD25D, info);
        poll();
        EXPECT_EQ(device.camera.powerzoom.position, position);
    }
}
