// The Sony UMC properties against a scripted UMC-R10C: the bulk read of
// every record (ended at the first record it cannot take, whatever the count
// says), bulb mode and the zoom position taken after it, the display texts,
// quality pairs and their write order, stepped properties and the colour
// temperature of the custom white balance.
#include "umc_fixture.h"

using namespace zw;
using namespace zwtest;

namespace {

constexpr u16 ASPECT = 0xD6B3, EXPOSURE = 0xD6C3, FNUMBER = 0xD6C5, ISO = 0xD6F2, SHUTTER = 0xD6EA;
constexpr u16 ZOOM = 0xD6BF, WHITEBALANCE = 0xD6B8, COLOURTEMP = 0xD6F0;

class UmcProperty : public UmcTest {
protected:
    // A missing or invalid descriptor reads as UINT64_MAX, which no expected value here equals, so
    // a comparison fails with a message instead of following a null pointer.
    u64 value_of(u16 code) {
        const mtpdevicepropdesc_t* d = desc(code);
        return d && d->is_valid ? mtpvalue_as_uint(d->current_value) : UINT64_MAX;
    }
    // Swaps the whole property on the peer, data type and form included, where set_zoom only moves
    // the position. The device sees the change at its next read.
    void zoom_property(const ptpproperty_t& p) { peer.properties[ZOOM] = p; }
    // The property writes since `from`, code and value bytes, in order.
    std::vector<std::pair<u16, bytes_t>> writes_since(size_t from) const {
        std::vector<std::pair<u16, bytes_t>> out;
        // `from` is an index into umc.writes, taken from its size before the action. A transcript
        // index from ptppeer_mark, as controls() takes, would not fit here.
        for (size_t i = from; i < umc.writes.size(); ++i) out.emplace_back(umc.writes[i].code, umc.writes[i].data);
        return out;
    }
};

}  // namespace

// Each row first brings the device to known values, then changes aspect, FNumber and ISO on the
// peer and lets one poll read them through a damaged answer. A value that moved was read and one
// that stayed was not. FNumber and ISO share a flag because both lie at or after every point where
// a read breaks off.
TEST_F(UmcProperty, BulkReadEndsAtTheFirstRecordItCannotTake) {
    ASSERT_TRUE(setup_connected());
    // These two records serve only the handmade answer of the last row. Their values, 2 and 800,
    // match what the loop sets on the peer, so the same expectations hold for that row.
    const ptpproperty_t aspect = ptpproperty_enum(ASPECT, 0x0002, 2, {1, 2});
    const ptpproperty_t iso = ptpproperty_enum(ISO, 0x0006, 800, {100, 800});
    struct row_t {
        const char* label;
        umcprops_opts_t opts;
        bytes_t answer;  // replaces the table's data phase when not empty
        bool aspect_read, fnumber_read;
        const char* error;  // the field line logged, null none
    };
    const std::vector<row_t> rows = {
        {"whole", {}, {}, true, true, nullptr},
        {"unknown code before FNumber", {0xD6FF, FNUMBER}, {}, true, false, nullptr},
        {"record cut short", {0, 0, EXPOSURE, 5}, {}, true, false, "default_value (SonyUMC_ExposureCompensation)"},
        {"record cut in its form", {0, 0, EXPOSURE, 12}, {}, true, false, "dataset (SonyUMC_ExposureCompensation)"},
        {"count of all ones", {0, 0, 0, 5, 0, UINT64_MAX}, {}, true, true, nullptr},
        // A type no value reader knows: the record fails and ISO after it waits.
        {"unknown type mid-stream",
         {},
         ptp_builder{}
             .u64(3)
             .raw(umc_record_bytes(aspect))
             .u16(FNUMBER)
             .u16(0x9999)
             .u8(1)
             .u8(0)
             .u16(800)
             .raw(umc_record_bytes(iso))
             .bytes,
         true,
         false,
         "default_value (SonyUMC_FNumber)"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.label);
        set(ASPECT, 1);
        set(FNUMBER, 560);
        set(ISO, 100);
        // This poll must get an undamaged answer, so that aspect 1 and FNumber 560 are in the
        // descriptors before the change. Without it, values left by the previous row could pass
        // for values read in this one.
        poll();
        ASSERT_EQ(value_of(ASPECT), 1u);
        ASSERT_EQ(value_of(FNUMBER), 560u);
        set(ASPECT, 2);
        set(FNUMBER, 800);
        set(ISO, 800);
        // Set only after the baseline poll, which would otherwise meet the damaged answer itself.
        umc.opts = row.opts;
        if (!row.answer.empty()) umc.answers.push_back(row.answer);
        // The lens moved while the poll was elsewhere: the read takes it back.
        mtpdevice_set_powerzoom_position(device, 99, -1);
        StdoutCapture out;
        poll();
        const std::string log = out.take();
        // Back to the defaults for the baseline poll of the next row.
        umc.opts = {};
        EXPECT_EQ(value_of(ASPECT), row.aspect_read ? 2u : 1u);
        // Compares two booleans, so a row that expects no read also fails if 800 did arrive.
        EXPECT_EQ(value_of(FNUMBER) == 800u, row.fnumber_read);
        EXPECT_EQ(value_of(ISO) == 800u, row.fnumber_read);
        if (row.error) {
            EXPECT_NE(log.find(std::string("failed to extract PTP propertyinfo: ") + row.error), std::string::npos);
        }
        // Holds in every row, even the last, whose answer carries no zoom record: the position
        // then comes from the descriptor kept from an earlier read.
        EXPECT_EQ(device.camera.powerzoom.position, 10);
        if (row.aspect_read && row.fnumber_read) {
            EXPECT_NE(log.find("] PTP property value: SonyUMC_FNumber - 8"), std::string::npos);
        }
    }
}

// Bulb mode and the zoom position are taken from the stored descriptors after each read, so a read
// that brings no record still restores them.
TEST_F(UmcProperty, EmptyReadChangesNoDescriptorButTakesBulbAndZoom) {
    set(SHUTTER, 0xFFFFFFFE);
    ASSERT_TRUE(setup_connected());
    ASSERT_TRUE(poll_until([&] { return device.camera.bulb.is_enabled; }, 2));
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_ShutterSpeed), "Bulb");

    set(FNUMBER, 800);
    umc.opts.count = 0;
    // Both values are spoiled on purpose, so that only the coming poll can put them right.
    mtpdevice_set_bulb_enabled(device, false);
    mtpdevice_set_powerzoom_position(device, 99, -1);
    poll();
    // The peer already holds 800; the descriptor keeps 560 because the answer had no record for
    // it.
    EXPECT_EQ(value_of(FNUMBER), 560u);
    EXPECT_TRUE(device.camera.bulb.is_enabled);
    EXPECT_EQ(device.camera.powerzoom.position, 10);

    // Back from bulb: the mode goes off with the slot's text.
    umc.opts = {};
    set(SHUTTER, 0x100FA);
    ASSERT_TRUE(poll_until([&] { return !device.camera.bulb.is_enabled; }, 2));
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_ShutterSpeed), "1/250");
}

TEST_F(UmcProperty, ZoomPositionOnlyFromAByteArrayWithAnElement) {
    ASSERT_TRUE(setup_connected());
    // The variants below start from this copy, and it goes back on the peer once they are done.
    const ptpproperty_t original = peer.properties[ZOOM];
    ptpproperty_t scalar = ptpproperty_enum(ZOOM, 0x0002, 50, {});
    ptpproperty_t empty = original;
    empty.current.items.clear();
    ptpproperty_t words = original;
    words.datatype = 0x4004;  // AUINT16
    words.current.items = {50};
    // The scalar and the word array both hold 50 and the empty array holds nothing, so a position
    // other than 10 would show that a wrong form had been accepted.
    for (const ptpproperty_t& p : {scalar, empty, words}) {
        SCOPED_TRACE(p.datatype);
        zoom_property(p);
        poll();
        EXPECT_EQ(device.camera.powerzoom.position, 10);
    }
    // The byte array has to return first, as the word array from the last pass is still in place.
    zoom_property(original);
    set_zoom(60);
    poll();
    EXPECT_EQ(device.camera.powerzoom.position, 60);
    string_t text;
    string_init(text);
    umc_compute_str(device, text, desc(ZOOM)->current_value, ZOOM);
    EXPECT_STREQ(string_cstr(text), "60 %");
    string_term(text);
}

TEST_F(UmcProperty, DisplayTexts) {
    ASSERT_TRUE(setup());
    struct row_t {
        u16 code;
        u32 type;
        u64 value;
        const char* text;
    };
    // FNumber is in hundredths (350 is 3.5) and exposure in thousandths: u16(-300) is 65236 and
    // must be read back as signed to give -0.3, while 123 is no whole tenth and stays a plain
    // number. Shutter speed packs a numerator in the high half and a denominator in the low half:
    // 0x100FA is 1/250, 0xD000A is 13/10 or 1.3, and 0x64000A is 100/10 or 10.
    const std::vector<row_t> rows = {
        {FNUMBER, MTPDATATYPE_UINT16, 350, "3.5"},
        {FNUMBER, MTPDATATYPE_UINT16, 800, "8"},
        {EXPOSURE, MTPDATATYPE_INT16, u16(-300), "-0.3"},
        {EXPOSURE, MTPDATATYPE_INT16, 3000, "3.0"},
        {EXPOSURE, MTPDATATYPE_INT16, 123, "123"},
        {ISO, MTPDATATYPE_UINT32, 0xFFFFFF, "AUTO"},
        {ISO, MTPDATATYPE_UINT32, 400, "400"},
        {SHUTTER, MTPDATATYPE_UINT32, 0xFFFFFFFE, "Bulb"},
        {SHUTTER, MTPDATATYPE_UINT32, 0x100FA, "1/250"},
        {SHUTTER, MTPDATATYPE_UINT32, 0xD000A, "1.3"},
        {SHUTTER, MTPDATATYPE_UINT32, 0x64000A, "10"},
        {COLOURTEMP, MTPDATATYPE_UINT16, 5500, "5500K"},
        {WHITEBALANCE, MTPDATATYPE_UINT16, 0x8003, "Fluorsecent Day White"},
        {WHITEBALANCE, MTPDATATYPE_UINT16, 0x8004, "Fluorsecent Daylight"},
        {0xD6B0, MTPDATATYPE_UINT16, 0x8013, "Continuous"},
        {0xD6B0, MTPDATATYPE_UINT16, 7, "7"},
        {ASPECT, MTPDATATYPE_UINT8, 2, "16:9"},
        {0xD6B7, MTPDATATYPE_UINT8, 3, "Small"},
        {0xD6B9, MTPDATATYPE_UINT8, 19, "RAW + JPEG Normal"},
        {0xD6CB, MTPDATATYPE_UINT16, 1, "MF"},
        {0xD6CC, MTPDATATYPE_UINT16, 0x8054, "Movie Intelligent AUTO"},
        {0xD6CF, MTPDATATYPE_UINT16, 2, "Card"},
        {0xD6F1, MTPDATATYPE_UINT8, 14, "Battery & USB"},
        {0x5005, MTPDATATYPE_UINT16, 4, "Daylight"},  // a Standard code keeps its Standard text
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(display_text(umc_compute_str, device, row.code, row.type, row.value), row.text);
    }
}

// The quality slot joins two properties, size (0xD6B7) and format (0xD6B9), into one list with the
// size as the outer loop, and one choice becomes two writes.
TEST_F(UmcProperty, QualityPairsAndTheirWriteOrder) {
    ASSERT_TRUE(setup_connected());
    poll();
    const std::vector<std::string> sizes = {"Large", "Medium", "Small"};
    std::vector<std::string> expected;
    for (const std::string& size : sizes)
        for (const char* format : {"JPEG Normal", "JPEG Fine", "RAW + JPEG Normal"})
            expected.push_back(std::string(format) + " " + size);
    EXPECT_EQ(range(CAMERAPROPERTYTYPE_Quality), expected);
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Quality), "JPEG Fine Large");
    EXPECT_EQ(device.camera.photos_per_capture, 1u);

    struct row_t {
        const char* choice;
        std::vector<std::pair<u16, bytes_t>> sent;  // in order
        u32 photos;
    };
    // The rows depend on their order, since each starts from the choice before it: the second
    // still starts from a JPEG choice, and the third starts from the RAW one the second left. The
    // second also sends size 2 again although it is already set.
    const std::vector<row_t> rows = {
        // From a JPEG choice the size goes first; both are always sent.
        {"JPEG Fine Medium", {{0xD6B7, {2}}, {0xD6B9, {3}}}, 1},
        {"RAW + JPEG Normal Medium", {{0xD6B7, {2}}, {0xD6B9, {19}}}, 2},
        // From a RAW choice the format goes first.
        {"JPEG Normal Small", {{0xD6B9, {2}}, {0xD6B7, {3}}}, 1},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.choice);
        const size_t from = umc.writes.size();
        string_t text;
        string_init_cstr(text, row.choice);
        EXPECT_TRUE(mtpdevice_write_property_str(device, CAMERAPROPERTYTYPE_Quality, text));
        string_term(text);
        EXPECT_EQ(writes_since(from), row.sent);
        // The new choice must have reached the slot before the next row, because the write order
        // follows the current format.
        ASSERT_TRUE(poll_until([&] { return value(CAMERAPROPERTYTYPE_Quality) == row.choice; }, 3));
        EXPECT_EQ(device.camera.photos_per_capture, row.photos);
    }
    // An index past the range writes nothing.
    const size_t from = umc.writes.size();
    // Three sizes by three formats give indexes 0 to 8, so 9 is the first one outside.
    EXPECT_FALSE(umc_write_quality(device, device.properties[CAMERAPROPERTYTYPE_Quality], 9));
    EXPECT_EQ(umc.writes.size(), from);
}

// A step goes out as one signed byte in a control under the property's own code, not as a property
// write.
TEST_F(UmcProperty, SteppedPropertiesSendTheirStepAsAControl) {
    ASSERT_TRUE(setup_connected());
    const std::vector<std::pair<u32, u16>> rows = {{CAMERAPROPERTYTYPE_Aperture, FNUMBER},
                                                   {CAMERAPROPERTYTYPE_ShutterSpeed, SHUTTER},
                                                   {CAMERAPROPERTYTYPE_ISO, ISO},
                                                   {CAMERAPROPERTYTYPE_Exposure, EXPOSURE}};
    for (const auto& [type, code] : rows) {
        SCOPED_TRACE(code);
        size_t from = ptppeer_mark(peer);
        EXPECT_TRUE(mtpdevice_increment_property(device, type, -1));
        // -1 as a byte in two's complement is 0xFF.
        EXPECT_EQ(controls(from), (std::vector<umccontrol_t>{{code, sony_u8(0xFF)}}));
        from = ptppeer_mark(peer);
        EXPECT_TRUE(mtpdevice_increment_property(device, type, 2));
        EXPECT_EQ(controls(from), (std::vector<umccontrol_t>{{code, sony_u8(2)}}));
        from = ptppeer_mark(peer);
        // A step of zero counts as success but sends nothing at all.
        EXPECT_TRUE(umc_increment_property(device, device.properties[type], 0));
        EXPECT_TRUE(ptppeer_sent_nothing(peer, from));
    }
    poll();
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Aperture), "8");  // 5.6 -> 4 -> 8 along the module's list
}

// The slot shows a text only while the white balance is 0x8012; before and after that it is empty,
// though its range stays filled.
TEST_F(UmcProperty, ColourTemperatureOnlyInTheCustomWhiteBalance) {
    ASSERT_TRUE(setup_connected());
    poll();
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_ColourTemperature), "");
    // Both ends count: (9900 - 2500) / 100 + 1 = 75.
    EXPECT_EQ(range(CAMERAPROPERTYTYPE_ColourTemperature).size(), 75u);  // 2500 to 9900 by 100
    set(WHITEBALANCE, 0x8012);
    ASSERT_TRUE(poll_until([&] { return value(CAMERAPROPERTYTYPE_ColourTemperature) == "5500K"; }, 3));
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_WhiteBalance), "Custom Colour Temp");
    set(WHITEBALANCE, 4);
    ASSERT_TRUE(poll_until([&] { return value(CAMERAPROPERTYTYPE_ColourTemperature).empty(); }, 3));

    // A range of the module's making is cut at 1001 values.
    peer.properties[COLOURTEMP] = ptpproperty_range(COLOURTEMP, 0x0004, 5500, 0, 65000, 1);
    poll();
    // 0 to 65000 by 1 would be 65001 values; the limit keeps a range sent by the module from
    // deciding how large the list grows.
    EXPECT_EQ(mtpvalue_array_size(desc(COLOURTEMP)->dataset.values), 1001u);
}
