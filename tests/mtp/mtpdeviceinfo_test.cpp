// DeviceInfo dataset: realistic fixtures, field failures, trimming, overrides,
// object properties, dump, the logging cache, and camera identification.
#include <gtest/gtest.h>

#include <string>

#include "ptp_fixtures.h"
#include "test_support.h"
#include "zw/mtp/mtp_ag.h"
#include "zw/mtp/mtpdeviceinfo.h"

using namespace zw;
using zwtest::deviceinfo_fixture;
using zwtest::ptp_builder;

namespace {

// The tests parse many datasets into the same record, so a read has to replace the lists and texts
// left by the one before.
class DeviceInfoTest : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        mtpbuffer_init(buf);
        mtpdeviceinfo_init(info);
    }
    void TearDown() override {
        mtpdeviceinfo_term(info);
        mtpbuffer_term(buf);
        CoreTest::TearDown();
    }
    // The bytes are loaded as the answer to operation 0x1001, GetDeviceInfo, and read from the
    // start. A failed read returns false and may leave the record partly filled.
    bool parse(mtpdeviceinfo_t& into, const ptp_builder& b) {
        b.load(buf, 0x1001);
        u64 cursor = 0;
        return mtpdeviceinfo_read(into, buf, cursor);
    }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        // The search moves on by one character after a match, so overlapping matches count as
        // well.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    mtpbuffer_t buf;
    mtpdeviceinfo_t info;
};

// Each row sends a dataset through the reader and then identifies the camera from the result, so
// the fixtures check the parser and the name tables together.
TEST_F(DeviceInfoTest, ReadsRealisticDeviceInfos) {
    const struct {
        deviceinfo_fixture d;
        const char* version;
        const char* serial;
        u32 vendor, model, protocol;
    } rows[] = {
        {zwtest::canon_deviceinfo(), "3-1.1.3", "812345678", MTPVENDOR_Canon, 9, MTPPROTOCOL_Canon},
        {zwtest::nikon_deviceinfo(), "V1.10", "3012345", MTPVENDOR_Nikon, 94, MTPPROTOCOL_Nikon},
        {zwtest::sony_deviceinfo(), "2.00", "123456", MTPVENDOR_Sony, 140, MTPPROTOCOL_SonyAlpha},
        {zwtest::fujifilm_deviceinfo(), "4.10", "3359353031300000", MTPVENDOR_Fujifilm, 62, MTPPROTOCOL_Fujifilm},
        {zwtest::ricoh_deviceinfo(), "01.82", "12345", MTPVENDOR_Ricoh, 124, MTPPROTOCOL_Standard},
        {zwtest::simulated_deviceinfo("TEST_0_0"), "", "TEST_0_0", MTPVENDOR_Nikon, 104, MTPPROTOCOL_Nikon},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.d.model);
        const ptp_builder b = r.d.build();
        ASSERT_TRUE(parse(info, b));
        EXPECT_EQ(info.extension_id, r.d.extension_id);
        EXPECT_EQ(std::vector<u16>(begin(info.supported_operations), end(info.supported_operations)), r.d.operations);
        EXPECT_EQ(std::vector<u16>(begin(info.supported_properties), end(info.supported_properties)), r.d.properties);
        EXPECT_EQ(std::vector<u16>(begin(info.playback_formats), end(info.playback_formats)), r.d.playback_formats);
        EXPECT_STREQ(string_cstr(info.extensions), r.d.extensions.c_str());
        EXPECT_STREQ(string_cstr(info.model), r.d.model.c_str());
        EXPECT_STREQ(string_cstr(info.device_version), r.version);
        EXPECT_STREQ(string_cstr(info.serial_number), r.serial);
        // The record keeps the raw dataset next to the parsed fields, with serial_start and
        // serial_end marking the bytes of the serial number. That is the last field of a
        // DeviceInfo, so its end is the size of the dataset.
        EXPECT_EQ(buffer_num_bytes(info.raw), b.bytes.size());
        EXPECT_LT(info.serial_start, info.serial_end);
        EXPECT_EQ(info.serial_end, b.bytes.size());
        // The order is fixed by what each step needs: the model is looked up for the vendor, and
        // the protocol depends on both.
        const u32 vendor = mtpvendor_identify(info);
        const u32 model = mtpmodel_identify(info, vendor);
        EXPECT_EQ(vendor, r.vendor);
        EXPECT_EQ(model, r.model);
        EXPECT_EQ(mtpprotocol_identify(info, vendor, model), r.protocol);
    }
    // After the loop the record holds the last row, the simulated camera. It lists 0x90C8 but not
    // 0x1001, and its event and property lists contain neither of the codes asked for.
    EXPECT_TRUE(mtpdeviceinfo_supports_operation(info, 0x90C8));
    EXPECT_FALSE(mtpdeviceinfo_supports_operation(info, 0x1001));
    EXPECT_FALSE(mtpdeviceinfo_supports_event(info, 0x4002));
    EXPECT_FALSE(mtpdeviceinfo_supports_property(info, 0x5001));
}

// The dataset is cut inside or right before one field at a time, and the log has to name that
// field. One-entry lists and a one-letter extension text keep the offsets easy to work out: a list
// takes 4 bytes of count and 2 for its entry.
TEST_F(DeviceInfoTest, EachFieldFailsWithItsLine) {
    deviceinfo_fixture d = zwtest::canon_deviceinfo();
    d.operations = {0x1001};
    d.events = {0x4002};
    d.properties = {0x5001};
    d.capture_formats = {0x3801};
    d.playback_formats = {0x3801};
    d.extensions = "x";
    const ptp_builder full = d.build();
    // Offsets: 0 std 2 ext id 6 version 8 extensions(5) 13 mode 15 ops(6) 21 events(6) 27 props(6)
    // 33 capture(6) 39 playback(6) 45 manufacturer...
    const u64 manufacturer_at = 45;
    // A PTP string is one count byte followed by 16-bit units including the closing zero, so five
    // characters take 1 + 2 * 6 = 13 bytes. The sum holds for texts that are not empty, since an
    // empty one is sent as a single zero byte.
    const u64 model_at = manufacturer_at + 1 + 2 * (d.manufacturer.size() + 1);
    const u64 version_at = model_at + 1 + 2 * (d.model.size() + 1);
    const u64 serial_at = version_at + 1 + 2 * (d.version.size() + 1);
    const struct {
        // This is the number of bytes kept. With 19 the operations list still has its whole count,
        // in bytes 15 to 18, but no entry; with 5 the extension id has three of its four bytes.
        u64 cut;
        const char* field;
    } rows[] = {
        {1, "standard_version"},
        {5, "extension_id"},
        {7, "mtp_version"},
        {10, "extensions"},
        {14, "functional_mode"},
        {19, "supported_operations"},
        {25, "supported_events"},
        {30, "supported_properties"},
        {36, "capture_formats"},
        {43, "playback_formats"},
        {manufacturer_at + 3, "manufacturer"},
        {model_at + 1, "model"},
        {version_at, "device_version"},
        {serial_at + 2, "serial_number"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.field);
        ptp_builder cut;
        cut.bytes.assign(full.bytes.begin(), full.bytes.begin() + r.cut);
        zwtest::StdoutCapture out;
        EXPECT_FALSE(parse(info, cut));
        const std::string text = out.take();
        // The newline after the field name makes the match exact at its end, so a longer name that
        // begins the same way does not pass.
        EXPECT_NE(text.find(std::string("failed to extract PTP DeviceInfo: ") + r.field + "\n"), std::string::npos)
            << text;
        if (std::string(r.field) == "playback_formats") {
            // The rows go from short cuts to long ones, so no earlier row has reached the
            // manufacturer. A new row has to keep that order or this check may see text from
            // another row.
            EXPECT_TRUE(string_is_empty(info.manufacturer));
        }
        if (std::string(r.field) == "serial_number") {
            EXPECT_STREQ(string_cstr(info.model), d.model.c_str());  // fields read before stay
        }
    }
    // After all the failures the same record still takes a complete dataset.
    ASSERT_TRUE(parse(info, full));
}

// White space goes from both ends of a text, while spaces inside it stay. The serial number then
// loses its leading zeros but keeps at least one digit: " 0042\r\n" becomes "0042" and then "42",
// "0000" becomes "0", and an empty serial is stored as "0" too.
TEST_F(DeviceInfoTest, TrimsTextsAndNormalisesTheSerial) {
    const struct {
        const char* serial;
        const char* stored;
    } rows[] = {{"000123", "123"}, {"0000", "0"}, {"", "0"}, {" 0042\r\n", "42"}};
    for (const auto& r : rows) {
        deviceinfo_fixture d = zwtest::canon_deviceinfo();
        d.manufacturer = "  Canon Inc.\r\n";
        d.model = "\tCanon EOS R5 ";
        d.serial = r.serial;
        ASSERT_TRUE(parse(info, d.build()));
        EXPECT_STREQ(string_cstr(info.manufacturer), "Canon Inc.");
        EXPECT_STREQ(string_cstr(info.model), "Canon EOS R5");
        EXPECT_STREQ(string_cstr(info.serial_number), r.stored);
    }
}

TEST_F(DeviceInfoTest, OverridesAndObjectProperties) {
    deviceinfo_fixture d = zwtest::nikon_deviceinfo();
    // The code 0xD101 is listed twice to show how many entries one override takes out.
    d.properties = {0x5001, 0xD101, 0x5003, 0xD101};
    ASSERT_TRUE(parse(info, d.build()));
    zwtest::StdoutCapture out;
    const u64 ops = info.supported_operations.size;
    // Nikon_GetEvent is listed already, so the list does not grow, but the override is logged all
    // the same. The next call is the reverse case: 0x5005 is not listed, nothing is removed and
    // the line still appears.
    mtpdeviceinfo_override_operation(info, MTPPROTOCOL_Nikon, 0x90C7, true);
    EXPECT_EQ(info.supported_operations.size, ops);
    mtpdeviceinfo_override_property(info, MTPPROTOCOL_Nikon, 0x5005, false);
    EXPECT_EQ(info.supported_properties.size, 4u);
    // One call removes the first match and closes the gap, so the second 0xD101 stays at the end
    // and the property still counts as supported.
    mtpdeviceinfo_override_property(info, MTPPROTOCOL_Nikon, 0xD101, false);
    EXPECT_EQ(std::vector<u16>(begin(info.supported_properties), end(info.supported_properties)),
              (std::vector<u16>{0x5001, 0x5003, 0xD101}));
    // The mark is set by hand to see that adding a code takes it away. A code is added without
    // regard to order, and a search that relied on the mark could then miss entries.
    info.supported_properties.is_sorted = true;
    mtpdeviceinfo_override_property(info, MTPPROTOCOL_Nikon, 0xD1A0, true);
    EXPECT_TRUE(mtpdeviceinfo_supports_property(info, 0xD1A0));
    EXPECT_FALSE(info.supported_properties.is_sorted);
    const std::string text = out.take();
    EXPECT_NE(text.find("overriding Nikon_GetEvent to: supported"), std::string::npos) << text;
    EXPECT_NE(text.find("overriding WhiteBalance to: unsupported"), std::string::npos);

    // Capture formats 0x3801, 0x3000; only the first has a list.
    array_t<u16> list;
    array_init(list);
    array_append(list, u16(0xDC41));
    // Object property lists go by position: the list at index 0 belongs to the capture format at
    // index 0, here 0x3801. 0x3000 is a capture format without a list and 0xB101 is no capture
    // format, and both answer false.
    array_append(info.object_properties, list);
    EXPECT_TRUE(mtpdeviceinfo_supports_object_property(info, 0x3801, 0xDC41));
    EXPECT_FALSE(mtpdeviceinfo_supports_object_property(info, 0x3801, 0xDC44));
    EXPECT_FALSE(mtpdeviceinfo_supports_object_property(info, 0x3000, 0xDC41));
    EXPECT_FALSE(mtpdeviceinfo_supports_object_property(info, 0xB101, 0xDC41));
}

// The whole text is compared, so any change to the layout shows up here. The last argument is the
// indent: 1 gives one space before a heading and three before an entry.
TEST_F(DeviceInfoTest, Dump) {
    deviceinfo_fixture d = zwtest::simulated_deviceinfo("TEST_1_1");
    d.events = {0x4002};
    d.properties = {0xD10B};
    d.capture_formats = {0x3801};
    ASSERT_TRUE(parse(info, d.build()));
    array_t<u16> list;
    array_init(list);
    array_append(list, u16(0xDC07));
    array_append(info.object_properties, list);
    string_scope_t text;
    mtpdeviceinfo_dump(info, MTPPROTOCOL_Nikon, text, 1);
    // Line breaks come before the lines and not after them, so the text starts with one and ends
    // without. An empty list such as the playback formats still prints its heading.
    EXPECT_STREQ(
        text.c_str(),
        "\n Standard Version:        0\n PTP Vendor Extension ID: 0\n PTP Version:             0"
        "\n PTP Extensions:          \n Functional Mode:         0"
        "\n Operations Supported:\n   90C7 - Nikon_GetEvent\n   90C8 - Nikon_DeviceReady\n   90C1 - Nikon_AfDrive"
        "\n Events Supported:\n   4002 - ObjectAdded"
        "\n Device Properties Supported:\n   D10B - Nikon_RecordingMedia"
        "\n Capture Formats:\n   3801 - EXIF_JPEG\n Playback Formats:"
        "\n Manufacturer:            Nikon\n Model:                   D5300"
        "\n Device Version:          \n Serial Number:           TEST_1_1"
        "\n Object Properties Supported for: EXIF_JPEG\n   DC07 - ObjectFileName");
}

// The first camera of a type is logged in full, and a later one of the same type gets a single
// line with its serial number that points back to it. The cameras a and b differ in the serial
// alone and share type 0, while c has another model and becomes type 1.
TEST_F(DeviceInfoTest, CacheLogsEachCameraTypeOnce) {
    mtpdeviceinfo_t second, other;
    mtpdeviceinfo_init(second);
    mtpdeviceinfo_init(other);
    deviceinfo_fixture a = zwtest::sony_deviceinfo();
    deviceinfo_fixture b = a;
    b.serial = "00000000999999";
    deviceinfo_fixture c = zwtest::sony_deviceinfo();
    c.model = "ILCE-7M3";
    ASSERT_TRUE(parse(info, a.build()));
    ASSERT_TRUE(parse(second, b.build()));
    ASSERT_TRUE(parse(other, c.build()));
    zwtest::StdoutCapture out;
    mtpdeviceinfo_cache_add(info, MTPPROTOCOL_SonyAlpha);
    mtpdeviceinfo_cache_add(second, MTPPROTOCOL_SonyAlpha);
    mtpdeviceinfo_cache_add(other, MTPPROTOCOL_SonyAlpha);
    // Adding the first record again gives the short line as well, so a camera that reconnects does
    // not repeat its dump.
    mtpdeviceinfo_cache_add(info, MTPPROTOCOL_SonyAlpha);
    const std::string text = out.take();
    EXPECT_EQ(count(text, "PTP device info: ILCE-7RM4 (type 0)\nStandard Version:"), 1) << text;
    EXPECT_EQ(count(text, "PTP device info: serial number 999999, see previous ILCE-7RM4 (type 0)"), 1);
    EXPECT_EQ(count(text, "PTP device info: serial number 123456, see previous ILCE-7RM4 (type 0)"), 1);
    EXPECT_EQ(count(text, "PTP device info: ILCE-7M3 (type 1)"), 1);
    // The capitals matter: this counts the field in the full dumps, one for each type, and not the
    // lower-case words of the short lines.
    EXPECT_EQ(count(text, "Serial Number:"), 2);
    // Four calls have left two entries, one for each camera type.
    EXPECT_EQ(mtpdeviceinfo_cache_size(), 2u);
    mtpdeviceinfo_term(second);
    mtpdeviceinfo_term(other);
    // The fixture's own record ends here too, because the cache is emptied when the last record
    // goes and info is still one of them.
    mtpdeviceinfo_term(info);
    EXPECT_EQ(mtpdeviceinfo_cache_size(), 0u);  // emptied with the last record
    // TearDown ends info once more, so it has to be initialised again.
    mtpdeviceinfo_init(info);
}

// Identification works from the manufacturer and model texts, so the rows set those two fields
// without parsing a dataset. The longer name wins where several fit: "ILCE-7RM4" gives 140 and not
// the 132 of "ILCE-7", and a doubled hyphen does not disturb it. "Canon EOS R8" has no entry of
// its own and falls to the 46 of "Canon EOS R", while names that match nothing give 150.
TEST_F(DeviceInfoTest, Identification) {
    const struct {
        const char* manufacturer;
        const char* model;
        u32 vendor, model_id, protocol;
    } rows[] = {
        {"Canon Inc.", "Canon EOS 5D Mark III", 0, 8, 1},
        {"Canon Inc.", "Canon EOS 5DS R", 0, 11, 1},
        {"Canon Inc.", "Canon EOS Kiss X7i", 0, 34, 1},
        {"Canon Inc.", "Canon EOS REBEL T7", 0, 43, 1},
        {"Canon Inc.", "Canon EOS Ra", 0, 53, 1},
        {"Canon Inc.", "Canon EOS R", 0, 46, 1},
        // A one-letter name counts only where a token begins with it.
        {"Canon Inc.", "Canon PowerShot G7 X", 0, 150, 1},
        {"Canon Inc.", "Canon EOS M50 Mark II", 0, 150, 1},
        {"Canon Inc.", "Canon EOS R8", 0, 46, 1},
        {"Canon Inc.", "Canon EOS M50", 0, 150, 1},
        {"Nikon Corporation", "NIKON Z 6_2", 2, 118, 3},
        {"Nikon Corporation", "NIKON Z 6", 2, 117, 3},
        {"Sony Corporation", "ILCE-7RM4", 4, 140, 4},
        {"Sony Corporation", "ILCE-7M3", 4, 134, 4},
        {"Sony Corporation", "ILCE-7", 4, 132, 4},
        {"Sony Corporation", "ILCE--7RM4", 4, 140, 4},
        {"Sony Corporation", "UMC-R10C", 4, 148, 5},
        {"Olympus", "E-M1", 5, 150, 0},
        {"RICOH IMAGING", "RICOH THETA S", 3, 124, 0},
        {"Nikon", "D5300", 2, 104, 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.model);
        string_copy_cstr(info.manufacturer, r.manufacturer);
        string_copy_cstr(info.model, r.model);
        const u32 vendor = mtpvendor_identify(info);
        const u32 model = mtpmodel_identify(info, vendor);
        EXPECT_EQ(vendor, r.vendor);
        EXPECT_EQ(model, r.model_id);
        // The protocol does not follow from the vendor alone: both ILCE and UMC-R10C models are
        // vendor 4, but the first give protocol 4 and the second gives 5.
        EXPECT_EQ(mtpprotocol_identify(info, vendor, model), r.protocol);
    }
}

}  // namespace
