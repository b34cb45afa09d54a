// The scripted Sony's own behaviour that the protocol tests rely on: the
// dataset's byte layout under both protocol versions and its faults, and the
// shot the shutter buttons make in camera memory.
#include "sony_fixture.h"
#include "zw/mtp/mtpbuffer.h"

using namespace zw;
using namespace zwtest;

namespace {

class SonyPeer : public SonyTest {
protected:
    uint32_t read(uint32_t op, std::vector<uint32_t> params, bytes_t* out = nullptr) {
        return ptppeer_call_read(peer, MTPPROTOCOL_SonyAlpha, op, params, out);
    }
    uint32_t send(uint32_t op, uint32_t param, const bytes_t& data) {
        return ptppeer_call_write(peer, MTPPROTOCOL_SonyAlpha, op, {param}, data);
    }
};

}  // namespace

TEST_F(SonyPeer, DatasetLayoutUnderBothVersionsAndItsFaults) {
    const ptpproperty_t fnumber = ptpproperty_enum(0x5007, 0x0004, 560, {400, 560});
    const ptpproperty_t colour = ptpproperty_range(0xD20F, 0x0004, 5500, 2500, 9900, 100);
    const bytes_t enum200 = {0x07, 0x50, 0x04, 0x00, 0x01, 0x00, 0x90, 0x01, 0x30,
                             0x02, 0x02, 0x02, 0x00, 0x90, 0x01, 0x30, 0x02};
    const bytes_t range = {0x0F, 0xD2, 0x04, 0x00, 0x01, 0x00, 0xC4, 0x09, 0x7C,
                           0x15, 0x01, 0xC4, 0x09, 0xAC, 0x26, 0x64, 0x00};
    // Version 300: the first list (280 alone here), then the second.
    bytes_t enum300(enum200.begin(), enum200.begin() + 11);
    const bytes_t lists = {0x01, 0x00, 0x18, 0x01, 0x02, 0x00, 0x90, 0x01, 0x30, 0x02};
    enum300.insert(enum300.end(), lists.begin(), lists.end());
    auto dataset = [](uint32_t n, std::initializer_list<bytes_t> records) {
        ptp_builder b;
        b.u32(n).u32(0);
        for (const bytes_t& r : records) b.raw(r);
        return b.bytes;
    };
    sonydataset_opts_t first;
    first.first[0x5007] = {{280, {}}};
    EXPECT_EQ(sony_dataset_bytes({fnumber, colour}, 200), dataset(2, {enum200, range}));
    EXPECT_EQ(sony_dataset_bytes({fnumber, colour}, 300, first), dataset(2, {enum300, range}));
    // Without a first list of its own version 300 repeats the table's.
    const bytes_t same = sony_dataset_bytes({fnumber}, 300);
    EXPECT_EQ(same.size(), 8 + enum200.size() + 2 + 4);

    sonydataset_opts_t unknown, cut, more;
    unknown.unknown_first = 0xD2FF;
    cut.truncate = 1;
    cut.truncate_keep = 7;
    more.extra = 0xFFFFFFFE;
    const bytes_t u = sony_dataset_bytes({fnumber}, 200, unknown);
    EXPECT_EQ(u[0], 2);
    EXPECT_EQ(bytes_t(u.begin() + 8, u.begin() + 10), (bytes_t{0xFF, 0xD2}));
    EXPECT_EQ(bytes_t(u.end() - long(enum200.size()), u.end()), enum200);
    bytes_t range7(range.begin(), range.begin() + 7);
    EXPECT_EQ(sony_dataset_bytes({fnumber, colour}, 200, cut), dataset(2, {enum200, range7}));
    EXPECT_EQ(sony_dataset_bytes({fnumber}, 200, more), dataset(0xFFFFFFFF, {enum200}));
}

TEST_F(SonyPeer, FullPressMakesAShotThatGetObjectTakesAway) {
    sony.shot = {0xFF, 0xD8, 0xFF, 0xD9};
    sony.empty_infos = 1;
    bytes_t data;
    EXPECT_EQ(read(0x1008, {0xFFFFC001}), 0x2009u);  // nothing to read yet
    EXPECT_EQ(send(0x9207, 0xD2C1, sony_u16(2)), 0x2001u);
    EXPECT_EQ(current(0xD213), 2u);  // focused
    EXPECT_EQ(send(0x9207, 0xD2C2, sony_u16(2)), 0x2001u);
    EXPECT_EQ(current(0xD215), 0x8001u);
    ASSERT_EQ(read(0x9209, {}, &data), 0x2001u);
    EXPECT_EQ(data, sony_table_dataset(peer, sony));

    EXPECT_EQ(read(0x1008, {0xFFFFC001}, &data), 0x2001u);
    EXPECT_TRUE(data.empty());  // the one empty ObjectInfo asked for
    EXPECT_EQ(read(0x1008, {0xFFFFC001}, &data), 0x2001u);
    ASSERT_GE(data.size(), 12u);
    EXPECT_EQ(data[8], 4);  // its size
    EXPECT_EQ(read(0x1009, {0xFFFFC001}, &data), 0x2001u);
    EXPECT_EQ(data, sony.shot);
    EXPECT_EQ(current(0xD215), 0u);
    EXPECT_EQ(sony.commands, (std::vector<sonycommand_t>{{0xD2C1, {2, 0}}, {0xD2C2, {2, 0}}}));

    // The motor moves the lens to the next scripted position at each start.
    sony.zoom_positions = {35, 27};
    EXPECT_EQ(send(0x9207, 0xD2DD, sony_u8(0xFF)), 0x2001u);
    EXPECT_EQ(send(0x9207, 0xD2DD, sony_u8(0)), 0x2001u);
    EXPECT_EQ(current(0xD25D), 35u);
    EXPECT_EQ(sony.zoom, (std::vector<uint8_t>{0xFF, 0}));
    sony.refuse[0xD2DD] = 0x2019;
    EXPECT_EQ(send(0x9207, 0xD2DD, sony_u8(1)), 0x2019u);
    EXPECT_EQ(current(0xD25D), 35u);
}
