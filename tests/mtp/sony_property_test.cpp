// Sony property slots and display texts against a scripted Sony: the texts
// of Sony values, Quality joined from a format and ImageSize (both variants,
// their ranges and their writes), Storage with and without StorageMode, the
// colour temperature outside the custom white balance, pixel shift, and the
// exposure values stepped by device commands below protocol version 300.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sony_fixture.h"

using namespace zw;
using namespace zwtest;

namespace {

constexpr u16 COMPRESSION = 0x5004;
constexpr u16 WHITE_BALANCE = 0x5005;
constexpr u16 IMAGE_SIZE = 0xD203;
constexpr u16 STORAGE_MODE = 0xD222;
constexpr u16 PX_STATUS = 0xD239;
constexpr u16 PX_PHOTOS = 0xD23A;
constexpr u16 FILE_FORMAT = 0xD253;

deviceinfo_fixture without_properties(std::vector<u16> codes) {
    deviceinfo_fixture d = sony_deviceinfo();
    std::erase_if(d.properties, [&](auto p) { return std::find(codes.begin(), codes.end(), p) != codes.end(); });
    return d;
}

class SonyPropertyTest : public SonyTest {
protected:
    // Connects and runs the poll that brings the slots up to date.
    void connect() {
        ASSERT_TRUE(setup_connected());
        poll();
    }
    void refresh() { poll(); }
    std::vector<u32> values(u32 type) {
        std::vector<u32> out;
        for (u32 v : device.properties[type].values) out.push_back(v);
        return out;
    }
    bool write(u32 type, const char* text) {
        string_t s;
        string_init_cstr(s, text);
        const bool ok = mtpdevice_write_property_str(device, type, s);
        string_term(s);
        return ok;
    }
    // The property writes since transcript index `from`, in order, as (code, value).
    std::vector<std::pair<u16, u64>> all_writes(size_t from) {
        std::vector<std::pair<u16, u64>> out;
        for (size_t i = from; i < peer.transcript.size(); ++i) {
            const ptpcall_t& c = peer.transcript[i];
            if (c.operation != 0x9205 || c.params.empty()) continue;
            u64 v = 0;
            for (size_t k = 0; k < c.data_out.size() && k < 8; ++k) v |= u64(c.data_out[k]) << (8 * k);
            out.emplace_back(u16(c.params[0]), v);
        }
        return out;
    }
};

TEST_F(SonyPropertyTest, DisplayTexts) {
    ASSERT_TRUE(setup());
    const struct {
        u32 protocol;
        u32 code;
        u32 type;
        u64 value;
        const char* text;
    } rows[] = {
        {MTPPROTOCOL_SonyAlpha, 0xD20D, MTPDATATYPE_UINT32, 0x100FA, "1/250"},  // n 1: d is the denominator
        {MTPPROTOCOL_SonyAlpha, 0xD20D, MTPDATATYPE_UINT32, 0xD000A, "1.3"},
        {MTPPROTOCOL_SonyAlpha, 0xD20D, MTPDATATYPE_UINT32, 0x64000A, "10"},
        {MTPPROTOCOL_SonyAlpha, 0x500E, MTPDATATYPE_UINT32, 0x78501, "Aperture Priority"},
        {MTPPROTOCOL_SonyAlpha, 0x500E, MTPDATATYPE_UINT32, 0x9850A, "Aperture Priority"},
        {MTPPROTOCOL_SonyAlpha, 0x500E, MTPDATATYPE_UINT32, 0x78051, "491601"},  // not Sony's: the number
        // Sony's drive-mode texts win over the standard ones; a value Sony
        // does not name keeps its standard text.
        {MTPPROTOCOL_SonyAlpha, 0x5013, MTPDATATYPE_UINT32, 0x8012, "Continuous Low Speed"},
        {MTPPROTOCOL_SonyAlpha, 0x5013, MTPDATATYPE_UINT32, 0x8011, "Self Timer"},
        {MTPPROTOCOL_SonyAlpha, 0x5004, MTPDATATYPE_UINT8, 19, "RAW + JPEG Normal"},
        {MTPPROTOCOL_SonyAlpha, 0x5004, MTPDATATYPE_UINT8, 5, "C5"},
        {MTPPROTOCOL_SonyAlpha, 0xD203, MTPDATATYPE_UINT8, 3, "Small"},
        {MTPPROTOCOL_SonyAlpha, 0xD20F, MTPDATATYPE_UINT16, 5600, "5600K"},
        {MTPPROTOCOL_SonyAlpha, 0xD21E, MTPDATATYPE_UINT32, 0xFFFFFF, "AUTO"},
        {MTPPROTOCOL_SonyAlpha, 0xD21E, MTPDATATYPE_UINT32, 400, "400"},
        {MTPPROTOCOL_SonyAlpha, 0xD222, MTPDATATYPE_UINT16, 1, "Disk"},
        {MTPPROTOCOL_SonyAlpha, 0xD222, MTPDATATYPE_UINT16, 16, "Card"},
        {MTPPROTOCOL_SonyAlpha, 0xD222, MTPDATATYPE_UINT16, 17, "Both"},
        {MTPPROTOCOL_SonyAlpha, 0xD239, MTPDATATYPE_UINT8, 1, "On"},
        {MTPPROTOCOL_SonyAlpha, 0xD23A, MTPDATATYPE_UINT8, 4, "4 photos"},
        {MTPPROTOCOL_SonyAlpha, 0xD23B, MTPDATATYPE_UINT16, 0xFFFF, "Shortest"},
        {MTPPROTOCOL_SonyAlpha, 0xD23B, MTPDATATYPE_UINT16, 0, "0.5s"},
        {MTPPROTOCOL_SonyAlpha, 0xD23B, MTPDATATYPE_UINT16, 3, "3s"},
        {MTPPROTOCOL_SonyAlpha, 0xD252, MTPDATATYPE_UINT8, 1, "Extra Fine"},
        {MTPPROTOCOL_SonyAlpha, 0xD253, MTPDATATYPE_UINT8, 2, "RAW + JPEG"},
        {MTPPROTOCOL_SonyAlpha, 0xD25C, MTPDATATYPE_UINT32, 2000, "2.0"},
        {MTPPROTOCOL_SonyAlpha, 0xD25D, MTPDATATYPE_UINT32, 0x1002A, "0001002A"},
        // Under another protocol only the texts of the standard codes are Sony's.
        {MTPPROTOCOL_Standard, 0x5013, MTPDATATYPE_UINT32, 0x8012, "Continuous Low Speed"},
        {MTPPROTOCOL_Standard, 0x5004, MTPDATATYPE_UINT8, 19, "RAW + JPEG Normal"},
        {MTPPROTOCOL_Standard, 0x500A, MTPDATATYPE_UINT16, 0x8006, "AF DMF"},
        {MTPPROTOCOL_Standard, 0x500B, MTPDATATYPE_UINT16, 0x8005, "Spot Large"},
        {MTPPROTOCOL_Standard, 0x500E, MTPDATATYPE_UINT32, 0x68041, "Panorama"},
        {MTPPROTOCOL_Standard, 0xD222, MTPDATATYPE_UINT16, 1, "1"},
        {MTPPROTOCOL_Standard, 0xD20F, MTPDATATYPE_UINT16, 5600, "5600"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " " + std::to_string(r.code));
        device.protocol = r.protocol;
        EXPECT_EQ(display_text(sony_compute_str, device, r.code, r.type, r.value), r.text);
    }
    device.protocol = MTPPROTOCOL_SonyAlpha;
    // The standard protocol keeps its own text for the same value.
    EXPECT_EQ(display_text(generic_compute_str, device, 0x5013, MTPDATATYPE_UINT32, 0x8012), "Continuous Low Speed");
    device.protocol = MTPPROTOCOL_Standard;
    EXPECT_EQ(display_text(generic_compute_str, device, 0x5013, MTPDATATYPE_UINT32, 0x8012), "Mirror Up");
}

TEST_F(SonyPropertyTest, QualityFromCompressionSettingAndImageSize) {
    use(without_properties({FILE_FORMAT}));
    ptppeer_add_property(peer, ptpproperty_enum(COMPRESSION, 0x0002, 4, {16, 4}));  // RAW, JPEG Fine
    connect();
    const u32 q = CAMERAPROPERTYTYPE_Quality;
    EXPECT_EQ(range(q), (std::vector<std::string>{"RAW", "JPEG Fine Large", "JPEG Fine Medium", "JPEG Fine Small"}));
    EXPECT_EQ(values(q), (std::vector<u32>{0x0, 0x1, 0x10001, 0x20001}));
    EXPECT_EQ(value(q), "JPEG Fine Large");
    EXPECT_TRUE(slot(q).is_writeable);

    // RAW with the small size: shown as the one RAW entry.
    set(COMPRESSION, 16);
    set(IMAGE_SIZE, 3);
    refresh();
    EXPECT_EQ(value(q), "RAW");
    EXPECT_EQ(device.camera.photos_per_capture, 1u);

    // RAW + JPEG is two files per shot.
    peer.properties[COMPRESSION] = ptpproperty_enum(COMPRESSION, 0x0002, 19, {16, 19});
    set(IMAGE_SIZE, 2);
    refresh();
    EXPECT_EQ(value(q), "RAW + JPEG Normal Medium");
    EXPECT_EQ(device.camera.photos_per_capture, 2u);

    // Size and format both change: the size first, then the format.
    size_t mark = ptppeer_mark(peer);
    EXPECT_TRUE(write(q, "RAW"));
    EXPECT_EQ(all_writes(mark), (std::vector<std::pair<u16, u64>>{{IMAGE_SIZE, 1}, {COMPRESSION, 16}}));
    refresh();
    EXPECT_EQ(value(q), "RAW");
    EXPECT_EQ(device.camera.photos_per_capture, 1u);
    // Only the size changes: one write; the current entry again: none.
    mark = ptppeer_mark(peer);
    EXPECT_TRUE(write(q, "RAW + JPEG Normal Small"));
    refresh();
    EXPECT_TRUE(write(q, "RAW + JPEG Normal Small"));
    EXPECT_TRUE(write(q, "RAW + JPEG Normal Large"));
    EXPECT_EQ(all_writes(mark),
              (std::vector<std::pair<u16, u64>>{{IMAGE_SIZE, 3}, {COMPRESSION, 19}, {IMAGE_SIZE, 1}}));

    // Sizes listed small first: RAW goes with the last "Large".
    peer.properties[IMAGE_SIZE] = ptpproperty_enum(IMAGE_SIZE, 0x0002, 3, {3, 2, 1});
    set(COMPRESSION, 16);
    refresh();
    EXPECT_EQ(range(q), (std::vector<std::string>{"RAW + JPEG Normal Small", "RAW + JPEG Normal Medium", "RAW",
                                                  "RAW + JPEG Normal Large"}));
    EXPECT_EQ(values(q), (std::vector<u32>{0x1, 0x10001, 0x20000, 0x20001}));
    EXPECT_EQ(value(q), "RAW");
}

TEST_F(SonyPropertyTest, QualityFromFileFormatWritesFormatThenSize) {
    connect();  // the ILCE-7RM4 lists FileFormat: JPEG, size Large
    const u32 q = CAMERAPROPERTYTYPE_Quality;
    EXPECT_EQ(device.properties[q].code, u32(COMPRESSION));  // the slot keeps CompressionSetting's code
    EXPECT_EQ(range(q), (std::vector<std::string>{"RAW", "RAW + JPEG Large", "JPEG Large", "RAW + JPEG Medium",
                                                  "JPEG Medium", "RAW + JPEG Small", "JPEG Small"}));
    EXPECT_EQ(value(q), "JPEG Large");
    EXPECT_EQ(device.camera.photos_per_capture, 1u);

    // Both properties are written, format first, whatever changed.
    size_t mark = ptppeer_mark(peer);
    EXPECT_TRUE(write(q, "RAW + JPEG Small"));
    EXPECT_EQ(all_writes(mark), (std::vector<std::pair<u16, u64>>{{FILE_FORMAT, 2}, {IMAGE_SIZE, 3}}));
    refresh();
    EXPECT_EQ(value(q), "RAW + JPEG Small");
    EXPECT_EQ(device.camera.photos_per_capture, 2u);
    mark = ptppeer_mark(peer);
    EXPECT_TRUE(write(q, "RAW + JPEG Small"));
    EXPECT_EQ(all_writes(mark), (std::vector<std::pair<u16, u64>>{{FILE_FORMAT, 2}, {IMAGE_SIZE, 3}}));

    // A refused write fails the whole write, the other is still sent.
    peer.properties[FILE_FORMAT].write = ptpwrite_t::Refuse;
    mark = ptppeer_mark(peer);
    EXPECT_FALSE(write(q, "JPEG Medium"));
    EXPECT_EQ(all_writes(mark), (std::vector<std::pair<u16, u64>>{{FILE_FORMAT, 3}, {IMAGE_SIZE, 2}}));
}

TEST_F(SonyPropertyTest, StorageWithoutStorageModeIsDiskOnly) {
    use(without_properties({STORAGE_MODE}));
    device.storage_mode = CAMERASTORAGE_Unknown;
    connect();
    const u32 s = CAMERAPROPERTYTYPE_Storage;
    EXPECT_EQ(range(s), (std::vector<std::string>{"Disk"}));
    EXPECT_EQ(value(s), "Disk");
    EXPECT_FALSE(slot(s).is_writeable);
    EXPECT_EQ(device.storage_mode, CAMERASTORAGE_Disk);
    EXPECT_FALSE(write(s, "Disk"));
}

TEST_F(SonyPropertyTest, StorageFromStorageMode) {
    device.storage_mode = CAMERASTORAGE_Unknown;
    connect();
    const u32 s = CAMERAPROPERTYTYPE_Storage;
    EXPECT_EQ(range(s), (std::vector<std::string>{"Disk", "Card", "Both"}));
    EXPECT_EQ(value(s), "Disk");
    EXPECT_TRUE(slot(s).is_writeable);
    EXPECT_EQ(device.storage_mode, CAMERASTORAGE_Disk);
    EXPECT_TRUE(write(s, "Card"));
    EXPECT_EQ(writes(STORAGE_MODE), (std::vector<uint64_t>{16}));
    refresh();
    EXPECT_EQ(value(s), "Card");
    EXPECT_EQ(device.storage_mode, CAMERASTORAGE_Card);
}

TEST_F(SonyPropertyTest, ColourTemperatureOnlyInCustomWhiteBalance) {
    connect();  // white balance AUTO
    const u32 ct = CAMERAPROPERTYTYPE_ColourTemperature;
    const std::vector<std::string> r = range(ct);
    ASSERT_EQ(r.size(), 75u);  // 2500K to 9900K in steps of 100
    EXPECT_EQ(r.front(), "2500K");
    EXPECT_EQ(r.back(), "9900K");
    EXPECT_EQ(value(ct), "");
    EXPECT_FALSE(slot(ct).is_writeable);

    set(WHITE_BALANCE, 0x8012);
    refresh();
    EXPECT_EQ(value(ct), "5500K");
    EXPECT_TRUE(slot(ct).is_writeable);
    EXPECT_TRUE(write(ct, "3200K"));
    EXPECT_EQ(writes(0xD20F), (std::vector<uint64_t>{3200}));

    set(WHITE_BALANCE, 0x0004);
    refresh();
    EXPECT_EQ(range(ct), r);
    EXPECT_EQ(value(ct), "");
    EXPECT_FALSE(slot(ct).is_writeable);
}

TEST_F(SonyPropertyTest, PixelShift) {
    connect();  // PXPhotos 1 of 1, 4, 16; PXShootStatus Off
    const u32 px = CAMERAPROPERTYTYPE_PixelShiftMode;
    EXPECT_EQ(range(px), (std::vector<std::string>{"Off", "4 photos", "16 photos"}));
    EXPECT_EQ(values(px), (std::vector<u32>{0xFFFFFFFF, 1, 2}));
    EXPECT_EQ(value(px), "Off");

    // On: the command with 2, then PXPhotos' value of the entry.
    size_t mark = ptppeer_mark(peer);
    EXPECT_TRUE(write(px, "16 photos"));
    EXPECT_EQ(commands(mark), (std::vector<sonycommand_t>{{SONY_COMMAND_PIXEL_SHIFT, sony_u16(2)}}));
    EXPECT_EQ(all_writes(mark), (std::vector<std::pair<u16, u64>>{{PX_PHOTOS, 16}}));
    set(PX_STATUS, 1);
    refresh();
    EXPECT_EQ(value(px), "16 photos");

    // Off: the command with 1 and nothing written.
    mark = ptppeer_mark(peer);
    EXPECT_TRUE(write(px, "Off"));
    EXPECT_EQ(commands(mark), (std::vector<sonycommand_t>{{SONY_COMMAND_PIXEL_SHIFT, sony_u16(1)}}));
    EXPECT_TRUE(all_writes(mark).empty());

    // Shooting with a photo count the list does not hold.
    set(PX_PHOTOS, 1);
    StdoutCapture out;
    refresh();
    EXPECT_NE(out.take().find("] pixel shift mode out of sync"), std::string::npos);
    EXPECT_EQ(value(px), "");

    // The camera drops 1 from its list: the same texts now stand for other
    // positions, and a write takes the value the entry stands for now.
    peer.properties[PX_PHOTOS] = ptpproperty_enum(PX_PHOTOS, 0x0002, 4, {4, 16});
    refresh();
    EXPECT_EQ(range(px), (std::vector<std::string>{"Off", "4 photos", "16 photos"}));
    EXPECT_EQ(values(px), (std::vector<u32>{0xFFFFFFFF, 0, 1}));
    EXPECT_EQ(value(px), "4 photos");
    mark = ptppeer_mark(peer);
    EXPECT_TRUE(write(px, "16 photos"));
    EXPECT_EQ(all_writes(mark), (std::vector<std::pair<u16, u64>>{{PX_PHOTOS, 16}}));
}

TEST_F(SonyPropertyTest, ExposureValuesAreSteppedBelowVersion300) {
    sony.version = 200;
    connect();
    const u32 a = CAMERAPROPERTYTYPE_Aperture;
    EXPECT_EQ(range(a), (std::vector<std::string>{"5.6"}));
    EXPECT_TRUE(slot(a).is_writeable);
    size_t mark = ptppeer_mark(peer);
    EXPECT_TRUE(mtpdevice_increment_property(device, a, -1));
    EXPECT_TRUE(mtpdevice_increment_property(device, a, 0));  // nothing to send
    EXPECT_TRUE(mtpdevice_increment_property(device, CAMERAPROPERTYTYPE_ShutterSpeed, 2));
    EXPECT_EQ(commands(mark), (std::vector<sonycommand_t>{{0x5007, sony_u16(0xFFFF)}, {0xD20D, sony_u16(2)}}));
    EXPECT_TRUE(all_writes(mark).empty());
}

TEST_F(SonyPropertyTest, ExposureValuesAreChosenOnVersion300) {
    connect();
    const u32 a = CAMERAPROPERTYTYPE_Aperture;
    EXPECT_EQ(range(a), (std::vector<std::string>{"2.8", "4", "5.6", "8", "11"}));
    const size_t mark = ptppeer_mark(peer);
    EXPECT_TRUE(mtpdevice_increment_property(device, a, -1));
    EXPECT_TRUE(commands(mark).empty());
    EXPECT_EQ(all_writes(mark), (std::vector<std::pair<u16, u64>>{{0x5007, 400}}));
}

}  // namespace
