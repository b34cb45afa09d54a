// The scripted UMC-R10C's own behaviour that the protocol tests rely on: the
// byte layout of the property records and its faults, the extended device
// info refused the first k times, the shot the shutter buttons make in
// module memory, the lens moving while a zoom control is held, and the
// widths the controls take.
#include "umc_fixture.h"

using namespace zw;
using namespace zwtest;

namespace {

class UmcPeer : public UmcTest {
protected:
    uint32_t read(uint32_t op, std::vector<uint32_t> params, bytes_t* out = nullptr) {
        return ptppeer_call_read(peer, MTPPROTOCOL_SonyUMC, op, params, out);
    }
    uint32_t send(uint32_t op, uint32_t param, const bytes_t& data) {
        return ptppeer_call_write(peer, MTPPROTOCOL_SonyUMC, op, {param}, data);
    }
    uint8_t zoom() { return uint8_t(peer.properties[0xD6BF].current.items.at(0)); }
};

}  // namespace

TEST_F(UmcPeer, PropertyRecordsAndTheirFaults) {
    const ptpproperty_t fnumber = ptpproperty_enum(0xD6C5, 0x0004, 560, {400, 560});
    ptpproperty_t zoom;
    zoom.code = 0xD6BF;
    zoom.datatype = 0x4002;
    zoom.getset = 0;
    zoom.current.items = {40, 7};
    const bytes_t enumeration = {0xC5, 0xD6, 0x04, 0x00, 0x01, 0x00, 0x90, 0x01, 0x30,
                                 0x02, 0x02, 0x02, 0x00, 0x90, 0x01, 0x30, 0x02};
    // An array: u32 count and elements, default (empty) then current.
    const bytes_t array = {0xBF, 0xD6, 0x02, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0x00, 0x02, 0x00, 0x00, 0x00, 0x28, 0x07, 0x00};
    const bytes_t unknown = umc_record_bytes(ptpproperty_enum(0xD2FF, 0x0004, 1, {1, 2}));
    auto records = [](uint64_t n, std::initializer_list<bytes_t> rs) {
        ptp_builder b;
        b.u64(n);
        for (const bytes_t& r : rs) b.raw(r);
        return b.bytes;
    };
    EXPECT_EQ(umc_record_bytes(fnumber), enumeration);
    EXPECT_EQ(umc_record_bytes(zoom), array);
    EXPECT_EQ(umc_props_bytes({fnumber, zoom}), records(2, {enumeration, array}));

    struct {
        const char* name;
        umcprops_opts_t opts;
        bytes_t expected;
    } cases[] = {
        {"unknown mid-stream",
         {.unknown = 0xD2FF, .unknown_before = 0xD6BF},
         records(3, {enumeration, unknown, array})},
        {"unknown first", {.unknown = 0xD2FF}, records(3, {unknown, enumeration, array})},
        {"unknown last", {.unknown = 0xD2FF, .unknown_before = 0xD001}, records(3, {enumeration, array, unknown})},
        {"cut short",
         {.truncate = 0xD6C5, .truncate_keep = 7},
         records(1, {bytes_t(enumeration.begin(), enumeration.begin() + 7)})},
        {"N past the records", {.extra = 5}, records(7, {enumeration, array})},
        {"N as given", {.count = UINT64_MAX}, records(UINT64_MAX, {enumeration, array})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(umc_props_bytes({fnumber, zoom}, c.opts), c.expected);
    }

    // The live-view object: offset and size first, the image at the offset.
    const bytes_t image = {0xFF, 0xD8, 0xFF, 0xD9};
    const bytes_t lv = umc_liveview_bytes(image, 12);
    EXPECT_EQ(lv, (bytes_t{12, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xD8, 0xFF, 0xD9}));
    EXPECT_EQ(umc_liveview_bytes(image, 12, 0xFFFFFFF8u)[7], 0xFF);
}

TEST_F(UmcPeer, ExtendedDeviceInfoRefusedFirstThenNamesTheTable) {
    umc.ext_fails = 2;
    bytes_t data;
    EXPECT_EQ(read(0x96FD, {200}), 0x2019u);
    EXPECT_EQ(read(0x96FD, {200}), 0x2019u);
    ASSERT_EQ(read(0x96FD, {200}, &data), 0x2001u);
    EXPECT_EQ(umc.ext_params, (std::vector<uint32_t>{200, 200, 200}));
    std::vector<uint16_t> codes;
    for (const auto& [code, prop] : peer.properties) codes.push_back(code);
    EXPECT_EQ(data, ptp_builder{}.u16(200).array(codes).array(std::vector<uint16_t>{0xC204}).bytes);
    umc.ext_fails = UINT32_MAX;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read(0x96FD, {200}), 0x2019u);
}

TEST_F(UmcPeer, ShutterButtonsZoomAndControlWidths) {
    umc.shot = {0xFF, 0xD8, 0xFF, 0xD9};
    bytes_t data;
    EXPECT_EQ(read(0x1008, {0xFFFFC001}), 0x2009u);  // nothing to read yet
    EXPECT_EQ(send(0x96F8, 0xD61D, sony_u16(2)), 0x2001u);
    EXPECT_EQ(current(0xD6EC), 2u);  // focused
    EXPECT_EQ(send(0x96F8, 0xD617, sony_u16(2)), 0x2001u);
    EXPECT_EQ(current(0xD6C6), 0x8001u);
    EXPECT_EQ(read(0x1008, {0xFFFFC001}, &data), 0x2001u);
    ASSERT_GE(data.size(), 12u);
    EXPECT_EQ(data[8], 4);  // its size
    EXPECT_EQ(read(0x1009, {0xFFFFC001}, &data), 0x2001u);
    EXPECT_EQ(data, umc.shot);
    EXPECT_EQ(current(0xD6C6), 0u);
    EXPECT_EQ(send(0x96F8, 0xD617, sony_u16(1)), 0x2001u);
    EXPECT_EQ(send(0x96F8, 0xD61D, sony_u16(1)), 0x2001u);
    EXPECT_EQ(current(0xD6EC), 1u);

    // The lens moves one step per property read while tele is held, none after.
    umc_set_zoom(peer, 10);
    EXPECT_EQ(send(0x96F8, 0xD63C, sony_u16(2)), 0x2001u);
    ASSERT_EQ(read(0x96F6, {}, &data), 0x2001u);
    ASSERT_EQ(read(0x96F6, {}, &data), 0x2001u);
    EXPECT_EQ(zoom(), 30);
    EXPECT_EQ(data, umc_table_props(peer, umc));
    EXPECT_EQ(send(0x96F8, 0xD63C, sony_u16(1)), 0x2001u);
    ASSERT_EQ(read(0x96F6, {}, &data), 0x2001u);
    EXPECT_EQ(zoom(), 30);

    // Stepped properties take int8 data and move along their list; the
    // buttons take u16 data; a wrong width is refused.
    EXPECT_EQ(send(0x96F8, 0xD6C5, sony_u8(0xFF)), 0x2001u);
    EXPECT_EQ(current(0xD6C5), 400u);
    EXPECT_EQ(send(0x96F8, 0xD6C5, sony_u16(1)), 0x201Du);
    EXPECT_EQ(send(0x96F8, 0xD617, sony_u8(2)), 0x201Du);
    EXPECT_EQ(current(0xD6C6), 0u);
    // Writes land in the table, texts included.
    EXPECT_EQ(send(0x96FA, 0xD6B1, ptp_builder{}.str("20250607T080910").bytes), 0x2001u);
    EXPECT_EQ(peer.properties[0xD6B1].current.s, "20250607T080910");
    EXPECT_EQ(send(0x96FA, 0xD6E2, sony_u8(2)), 0x2001u);
    EXPECT_EQ(current(0xD6E2), 2u);
}
