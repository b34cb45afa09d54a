// ObjectInfo dataset: parsing with and without a capture date, field failures,
// persistent ids, the simulated camera's ObjectInfo, dump and format helpers.
#include <gtest/gtest.h>

#include <string>

#include "ptp_fixtures.h"
#include "test_support.h"
#include "zw/mtp/mtpobjectinfo.h"

using namespace zw;
using zwtest::ptp_builder;

namespace {

// Feeds hand-built ObjectInfo datasets to the parser and checks the fields, the log output and the
// helpers that work on the result. The fixture owns one buffer and one info, and parse() reloads
// the buffer and reads into that same info. Values from an earlier parse are therefore still there
// when the next one starts, which some tests rely on to show what a read clears or keeps. The
// format helpers need neither and are checked from a table.
class ObjectInfoTest : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        mtpbuffer_init(buf);
        mtpobjectinfo_init(info);
    }
    // Releases in the reverse order of SetUp, with the base class last.
    void TearDown() override {
        mtpobjectinfo_term(info);
        mtpbuffer_term(buf);
        CoreTest::TearDown();
    }
    // Reads from the start of a freshly loaded buffer on each call. The handle is not part of the
    // dataset and reaches info only through this argument.
    bool parse(const ptp_builder& b, u32 protocol = MTPPROTOCOL_Canon, u32 handle = 42) {
        b.load(buf, 0x1008);
        u64 cursor = 0;
        return mtpobjectinfo_read(info, protocol, handle, buf, cursor);
    }
    mtpbuffer_t buf;
    mtpobjectinfo_t info;
};

TEST_F(ObjectInfoTest, ParsesTheFieldsAndTheCaptureDate) {
    const ptp_builder b = zwtest::objectinfo(0xB103, "IMG_0001.CR2", "20240131T120000");
    // Fifteen fixed fields fill bytes 0 to 51. The count includes the closing null: 12 characters
    // of IMG_0001.CR2 plus one make 13.
    ASSERT_EQ(b.bytes[52], 13u);  // the file name's count byte
    ASSERT_TRUE(parse(b));
    EXPECT_EQ(info.handle, 42u);
    EXPECT_EQ(info.storage_id, 0x00010001u);
    EXPECT_EQ(info.format, 0xB103u);
    EXPECT_EQ(info.num_bytes, 6000000u);
    EXPECT_EQ(info.thumb_format, 0x3801u);
    EXPECT_EQ(info.thumb_width, 160u);
    EXPECT_EQ(info.width, 6000u);
    EXPECT_EQ(info.height, 4000u);
    EXPECT_EQ(info.depth, 24u);
    EXPECT_EQ(info.seq_num, 7u);
    EXPECT_STREQ(string_cstr(info.filename), "IMG_0001.CR2");
    ASSERT_TRUE(datetime_is_valid(info.capture_date));
    datetime_t expected;
    datetime_init(expected);
    datetime_set(expected, 2024, 1, 31, 12, 0, 0, 0);
    EXPECT_EQ(info.capture_date.unix_us, expected.unix_us);

    // The same moment with tenths and a Z must give the same time as the plain form.
    ASSERT_TRUE(parse(zwtest::objectinfo(0x3801, "A.JPG", "20240131T120000.0Z")));
    EXPECT_EQ(info.capture_date.unix_us, expected.unix_us);

    // A dataset that ends after the file name, or has an unreadable date, parses undated.
    ASSERT_TRUE(parse(zwtest::objectinfo(0x3801, "B.JPG", nullptr)));
    // info held a valid date from the parse before, so this also shows that a missing date clears
    // the old one.
    EXPECT_FALSE(datetime_is_valid(info.capture_date));
    ASSERT_TRUE(parse(zwtest::objectinfo(0x3801, "C.JPG", "yesterday")));
    EXPECT_FALSE(datetime_is_valid(info.capture_date));
    // A missing date doesn't make the whole info invalid.
    EXPECT_TRUE(mtpobjectinfo_is_valid(info));
}

// Cuts a good dataset short inside each field in turn and expects the log to name that field.
TEST_F(ObjectInfoTest, EachFieldFailsWithItsLine) {
    const ptp_builder full = zwtest::objectinfo(0x3801, "IMG.JPG", "20240131T120000");
    const struct {
        // Number of bytes kept. Format takes bytes 4 and 5, so keeping 5 leaves it half there and
        // it is the first to fail.
        size_t cut;
        const char* field;
    } rows[] = {
        {0, "storage_id"},
        {5, "format"},
        {7, "protection"},
        {10, "num_bytes"},
        {13, "thumb_format"},
        {16, "thumb_num_bytes"},
        {21, "thumb_width"},
        {25, "thumb_height"},
        {28, "width"},
        {33, "height"},
        {37, "depth"},
        {40, "parent_object"},
        {43, "association_type"},
        {46, "association_desc"},
        {51, "seq_num"},
        {55, "filename"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.field);
        ptp_builder cut;
        cut.bytes.assign(full.bytes.begin(), full.bytes.begin() + r.cut);
        // Must exist before the parse, because the failure line goes to stdout.
        zwtest::StdoutCapture out;
        EXPECT_FALSE(parse(cut));
        const std::string text = out.take();
        // The newline after the field makes the whole name match, not just its beginning.
        EXPECT_NE(text.find(std::string("failed to extract PTP objectinfo: ") + r.field + "\n"), std::string::npos)
            << text;
    }
    // Fields before the failure keep their values.
    ptp_builder cut;
    // 4 + 2 + 2 + 4 bytes end exactly after num_bytes, so the read fails at thumb_format with the
    // earlier fields complete.
    cut.bytes.assign(full.bytes.begin(), full.bytes.begin() + 12);
    zwtest::StdoutCapture out;
    EXPECT_FALSE(parse(cut));
    out.take();
    EXPECT_EQ(info.format, 0x3801u);
    EXPECT_EQ(info.num_bytes, 6000000u);
}

TEST_F(ObjectInfoTest, PersistentIds) {
    std::vector<uint8_t> bytes;
    // Distinct bytes make the order visible: the id is written as hex from the last byte to the
    // first, so 16 comes out in front as "10".
    for (int i = 1; i <= 16; ++i) bytes.push_back(uint8_t(i));
    ptp_builder{}.raw(bytes).load(buf);
    u64 cursor = 0;
    ASSERT_TRUE(mtpobjectinfo_read_persistent_id(info, buf, cursor));
    EXPECT_STREQ(string_cstr(info.persistent_id), "100f0e0d0c0b0a090807060504030201");

    // Three bytes are too few for the 16 of an id. The read must fail and leave the id from the
    // first read untouched.
    ptp_builder{}.raw({1, 2, 3}).load(buf);
    cursor = 0;
    zwtest::StdoutCapture out;
    EXPECT_FALSE(mtpobjectinfo_read_persistent_id(info, buf, cursor));
    EXPECT_NE(out.take().find("failed to extract PUOID for objectinfo"), std::string::npos);
    EXPECT_STREQ(string_cstr(info.persistent_id), "100f0e0d0c0b0a090807060504030201");
}

TEST_F(ObjectInfoTest, SimulatedCameraObjectAndDump) {
    ASSERT_TRUE(parse(zwtest::simulated_objectinfo(17, "20240229T081530"), MTPPROTOCOL_Nikon, 17));
    EXPECT_STREQ(string_cstr(info.filename), "TEST_17.jpg");
    EXPECT_EQ(info.depth, 1u);
    string_scope_t text;
    // The 2 is the indent of every line, and each line starts with its newline. Persistent ID
    // stays empty because no id was read into this info.
    mtpobjectinfo_dump(info, text, 2);
    EXPECT_STREQ(text.c_str(),
                 "\n  Handle:        17\n  Storage ID:    0\n  Format:        Undefined\n  Protection:    0"
                 "\n  Num bytes:     6000000\n  Width:         0\n  Height:        0\n  Filename:      TEST_17.jpg"
                 "\n  Date created:  20240229 08:15:30.000\n  Persistent ID: ");

    // The copy needs its own init before and its own term after, apart from the fixture's info.
    mtpobjectinfo_t copy;
    mtpobjectinfo_init(copy);
    mtpobjectinfo_copy(copy, info);
    EXPECT_STREQ(string_cstr(copy.filename), "TEST_17.jpg");
    EXPECT_EQ(copy.capture_date.unix_us, info.capture_date.unix_us);
    mtpobjectinfo_term(copy);
}

// The same format code can differ by protocol: 0xB103 is CR2 and raw for Canon but "Unknown" for
// Nikon. Where there is no short extension the format's name is returned, as with SonyAlpha_ARW,
// and the codec is still found. Video rows carry no image codec.
TEST_F(ObjectInfoTest, FormatHelpers) {
    const struct {
        u32 protocol;
        u32 format;
        const char* extension;
        u32 codec;
        bool video;
    } rows[] = {
        {MTPPROTOCOL_Canon, 0xB103, "CR2", CODECTYPE_Raw, false},
        {MTPPROTOCOL_Nikon, 0xB103, "Unknown", CODECTYPE_Unknown, false},
        {MTPPROTOCOL_Canon, 0xB108, "CR3", CODECTYPE_Raw, false},
        {MTPPROTOCOL_SonyAlpha, 0xB101, "SonyAlpha_ARW", CODECTYPE_Raw, false},
        {MTPPROTOCOL_Standard, 0x3808, "JFIF", CODECTYPE_JPEG, false},
        {MTPPROTOCOL_Standard, 0x3801, "JPG", CODECTYPE_JPEG, false},
        {MTPPROTOCOL_Standard, 0x380D, "TIFF", CODECTYPE_TIFF, false},
        {MTPPROTOCOL_Standard, 0x380B, "PNG", CODECTYPE_PNG, false},
        {MTPPROTOCOL_Canon, 0xB104, "MOV", CODECTYPE_Unknown, true},
        {MTPPROTOCOL_SonyAlpha, 0xB104, "Unknown", CODECTYPE_Unknown, false},
        {MTPPROTOCOL_Nikon, 0x300D, "MOV", CODECTYPE_Unknown, true},
        {MTPPROTOCOL_Nikon, 0xB982, "MP4Container", CODECTYPE_Unknown, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.extension);
        EXPECT_STREQ(string_cstr(mtpobjectformat_extension(r.protocol, r.format)), r.extension);
        EXPECT_EQ(mtpobjectformat_codectype(r.protocol, r.format), r.codec);
        EXPECT_EQ(mtpobjectformat_is_video(r.protocol, r.format), r.video);
    }
}

}  // namespace
