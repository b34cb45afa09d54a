// The Sony Alpha protocol's set-up against a scripted Sony: the handshake and
// the extended device info widening DeviceInfo (also from bad answers), hooks
// by DeviceInfo and model, connect, close and the repeated handshake, the
// descriptor hooks with and without the dataset, battery, and the failures
// that are not counted.
#include <algorithm>

#include "sony_fixture.h"
#include "zw/mtp/generic.h"

using namespace zw;
using namespace zwtest;

namespace {

// Tests that loop over rows call fresh() before setup(), so that no row inherits the device or the
// scripted answers of the row before it.
class SonySetup : public SonyTest {
protected:
    // Exactly one, not at least one: a code that the extended info adds a second time fails the
    // check just like a code that is absent.
    bool lists(const array_t<u16>& list, u16 code) { return std::count(begin(list), end(list), code) == 1; }
    // Every handshake's lines name the camera, the first one too.
    std::string version_line() const {
        return string_cstr(device.camera.serial) + std::string("] Sony protocol version: ");
    }
    // A new camera of this DeviceInfo and a new device for it.
    void fresh(const deviceinfo_fixture& info) {
        // The camera state is reset before the peer is scripted with it. Whatever a test sets in
        // sony, such as info_ex, has to be set after fresh(), because this assignment wipes it.
        sony = ptpsony_t{};
        ptppeer_sony_camera(peer, sony, info);
        // The old device is ended before it is initialised again, so that it gives up what it
        // holds first.
        mtpdevice_term(device);
        mtpdevice_init(device);
    }
};

// Takes the list by value, so the caller's list stays whole and can be the base of several
// variants.
std::vector<uint16_t> without(std::vector<uint16_t> codes, const std::vector<uint16_t>& drop) {
    for (uint16_t c : drop) codes.erase(std::remove(codes.begin(), codes.end(), c), codes.end());
    return codes;
}

}  // namespace

// Codes are sorted by class into the lists of DeviceInfo: 0xC206 to the events, 0xD270 to the
// properties, 0x920A to the operations. 0xF123 and 0x3801 fit no class; they are logged and the
// set-up still succeeds.
TEST_F(SonySetup, HandshakeWidensDeviceInfoWithTheExtendedCodes) {
    // Codes of all three classes, one already listed, and two that are none of them.
    sony.ex_first = {0xC206, 0x5007, 0xF123};
    sony.ex_second = {0xD2C1, 0xD2C2, 0xD2C5, 0xD2D1, 0xD2D4, 0xD2DD, 0xD270, 0x920A, 0x3801};
    // The capture has to begin before setup(), because the version line and the lines on unmapped
    // codes are printed during the handshake.
    StdoutCapture out;
    ASSERT_TRUE(setup());
    const std::string log = out.take();
    EXPECT_EQ(sony.pc_modes, (std::vector<uint32_t>{1, 2, 3}));
    // Index 1 passes over the one call made before the handshake. The extended info, 0x9202, is
    // asked for between mode 2 and mode 3.
    EXPECT_TRUE(ptppeer_sent(peer, 1, {0x9201, 0x9201, 0x9202, 0x9201}));
    EXPECT_EQ(calls(0x9202), (std::vector<std::vector<uint32_t>>{{300}}));
    EXPECT_NE(log.find(version_line() + "300"), std::string::npos);
    EXPECT_EQ(device.sony.protocol_version, 300u);

    const mtpdeviceinfo_t& info = device.deviceinfo;
    EXPECT_TRUE(lists(info.supported_events, 0xC206));
    EXPECT_TRUE(lists(info.supported_properties, 0x5007));  // not added twice
    EXPECT_TRUE(lists(info.supported_properties, 0xD270));
    EXPECT_TRUE(lists(info.supported_operations, 0x920A));
    EXPECT_NE(log.find("unmapped Sony code: f123"), std::string::npos);
    EXPECT_NE(log.find("unmapped Sony code: 3801"), std::string::npos);
    // The added codes have descriptors like every listed property.
    EXPECT_NE(desc(0xD270), nullptr);
    EXPECT_NE(desc(0xD2C1), nullptr);
}

// A damaged answer must not stop the set-up: the codes read before the damage count and the rest
// is left out. Without a readable version the device falls back to 200.
TEST_F(SonySetup, ExtendedDeviceInfoIsReadAsFarAsItGoes) {
    struct row_t {
        const char* label;
        bytes_t answer;
        // Response code to the request for the extended info; 0 selects 0x2001, which is OK in
        // PTP.
        uint16_t refused;
        u32 version;
        std::vector<uint16_t> added, missing;
    };
    // In the last short row the second array announces three codes but carries 0xD270 and a lone
    // byte 0xD2, so only the whole code is expected. A count of 0xFFFFFFFF is likewise followed
    // only as far as the bytes go, which gives 0xD270.
    const std::vector<row_t> rows = {
        {"version 200",
         ptp_builder{}.u16(200).array(std::vector<uint16_t>{0xC206}).array(std::vector<uint16_t>{}).bytes,
         0,
         200,
         {0xC206},
         {}},
        // The first array says five codes and holds two: those two stay, the second array is not read.
        {"short first array",
         ptp_builder{}.u16(300).u32(5).u16(0xC206).u16(0xD270).bytes,
         0,
         300,
         {0xC206, 0xD270},
         {}},
        {"count of all ones", ptp_builder{}.u16(300).u32(0xFFFFFFFF).u16(0xD270).bytes, 0, 300, {0xD270}, {}},
        {"second array short",
         ptp_builder{}.u16(300).array(std::vector<uint16_t>{0xC206}).u32(3).u16(0xD270).u8(0xD2).bytes,
         0,
         300,
         {0xC206, 0xD270},
         {}},
        {"no version", bytes_t{0x2C}, 0, 200, {}, {0xC206}},
        {"refused", {}, 0x2005, 200, {}, {0xC206}},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.label);
        fresh(sony_deviceinfo());
        // Scripted after fresh(), which resets sony, and before setup(), which asks for the
        // answer.
        sony.info_ex = row.answer;
        sony.info_ex_answer = row.refused ? row.refused : 0x2001;
        ASSERT_TRUE(setup());
        // The set-up goes on whatever the answer.
        EXPECT_EQ(sony.pc_modes, (std::vector<uint32_t>{1, 2, 3}));
        EXPECT_EQ(device.sony.protocol_version, row.version);
        // The rows do not say which class a code belongs to, so either list will do: 0xC206 turns
        // up among the events, 0xD270 among the properties.
        for (uint16_t c : row.added)
            EXPECT_TRUE(lists(device.deviceinfo.supported_events, c) ||
                        lists(device.deviceinfo.supported_properties, c))
                << std::hex << c;
        // The one code named as missing is 0xC206, an event, so the event list is enough to look
        // at.
        for (uint16_t c : row.missing) EXPECT_FALSE(lists(device.deviceinfo.supported_events, c)) << std::hex << c;
    }
}

// Shows which hook or flag depends on which code: 0x9207 decides between the Sony and the generic
// capture, and 0xD218 before 0x5001 decides who reads the battery.
TEST_F(SonySetup, HooksFollowDeviceInfoAndModel) {
    const deviceinfo_fixture full = sony_deviceinfo();
    struct row_t {
        const char* label;
        deviceinfo_fixture info;
        bool commands;  // capture, autofocus, focus steps and power zoom by device commands
        bool liveview;
        bool dataset;
        // The hook expected for the battery; nullptr where the camera lists neither battery
        // property.
        void (*battery)(mtpdevice_t&);
    };
    deviceinfo_fixture no_commands = full;
    no_commands.operations = without(full.operations, {0x9207});
    deviceinfo_fixture standard_battery = full;
    standard_battery.properties = without(full.properties, {0xD218});
    // Built on standard_battery, so both 0xD218 and 0x5001 are gone.
    deviceinfo_fixture no_battery = standard_battery;
    no_battery.properties = without(standard_battery.properties, {0x5001});
    const std::vector<row_t> rows = {
        {"ILCE-7RM4", full, true, true, true, sony_read_battery},
        {"a6000", sony_a6000_deviceinfo(), true, false, true, sony_read_battery},
        {"without the dataset", sony_without_dataset_deviceinfo(), true, true, false, sony_read_battery},
        {"without device commands", no_commands, false, true, true, sony_read_battery},
        {"Standard battery", standard_battery, true, true, true, generic_read_battery},
        {"no battery", no_battery, true, true, true, nullptr},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.label);
        fresh(row.info);
        ASSERT_TRUE(setup());
        const mtpdevicehooks_t& h = device.hooks;
        const camera_t& c = device.camera;
        // Checked from both sides, so that a capture hook that is neither of the two functions
        // fails as well.
        EXPECT_EQ(h.capture == sony_capture, row.commands);
        EXPECT_EQ(h.capture == generic_capture, !row.commands);
        EXPECT_EQ(c.autofocus.is_supported, row.commands);
        EXPECT_EQ(c.liveview.is_focus_supported, row.commands);
        EXPECT_EQ(c.powerzoom.is_supported, row.commands);
        EXPECT_TRUE(c.shutterbutton.is_supported);
        EXPECT_EQ(c.liveview.is_supported, row.liveview);
        EXPECT_EQ(c.liveview.is_zoom_supported, row.liveview);
        EXPECT_EQ(h.read_battery, row.battery);
        EXPECT_EQ(h.read_devicepropdesc, sony_read_devicepropdesc);
        EXPECT_EQ(h.read_devicepropvalue, sony_read_devicepropvalue);
        EXPECT_EQ(h.write_devicepropvalue, sony_write_devicepropvalue);
        EXPECT_EQ(h.download_object, generic_download_object);
        EXPECT_EQ(h.start_bulb, nullptr);
        EXPECT_EQ(h.enable_video, nullptr);

        // With the dataset a property taken stale asks the camera nothing;
        // without it the descriptor, or only its value, is asked for.
        ASSERT_TRUE(mtpdevice_connect(device));
        size_t from = ptppeer_mark(peer);
        // Asked with true as the last argument, a camera without the dataset is sent 0x9203 for
        // the whole descriptor; the call with false further down needs only the value, by 0x9204.
        mtpdevicepropdesc_t* fnumber = mtpdevice_get_propdesc(device, 0x5007, true);
        ASSERT_NE(fnumber, nullptr);
        EXPECT_EQ(mtpvalue_as_uint(fnumber->current_value), 560u);
        if (row.dataset)
            EXPECT_TRUE(ptppeer_sent_nothing(peer, from));
        else
            EXPECT_TRUE(ptppeer_sent(peer, from, {0x9203}));
        set(0x5007, 800);
        // The camera now holds 800 while the descriptor still says 560. The stale mark is what
        // makes the next lookup fetch the value where there is no dataset; with the dataset the
        // old 560 is handed out instead.
        fnumber->value_stale = 1;
        from = ptppeer_mark(peer);
        ASSERT_NE(mtpdevice_get_propdesc(device, 0x5007, false), nullptr);
        if (row.dataset) {
            EXPECT_TRUE(ptppeer_sent_nothing(peer, from));
            EXPECT_EQ(mtpvalue_as_uint(fnumber->current_value), 560u);  // until the next poll
        } else {
            EXPECT_TRUE(ptppeer_sent(peer, from, {0x9204}));
            EXPECT_EQ(mtpvalue_as_uint(fnumber->current_value), 800u);
        }
        // Closed while the peer still plays this row's camera, since fresh() replaces both for the
        // next row.
        mtpdevice_disconnect(device);
    }
}

TEST_F(SonySetup, ConnectReadsTheDatasetAndSetsTheZoomScale) {
    ASSERT_TRUE(setup());
    EXPECT_EQ(device.sony.sensor_width, 9504u);  // the a7R IV
    EXPECT_EQ(device.sony.sensor_height, 6336u);
    // Marked after setup(), so that the operation found at this index is the first one sent by the
    // connect itself.
    const size_t from = ptppeer_mark(peer);
    ASSERT_TRUE(mtpdevice_connect(device));
    EXPECT_EQ(ptppeer_operations(peer)[from], 0x9209u);  // no second handshake on the first connect
    EXPECT_EQ(sony.pc_modes.size(), 3u);
    EXPECT_TRUE(desc(0x5007)->is_valid);
    EXPECT_TRUE(desc(0xD20F)->is_valid);
    EXPECT_EQ(writes(0xD25C, from), (std::vector<uint64_t>{2000}));
    // writes() compares numbers only, so the raw bytes are checked for the width: D0 07 is 0x07D0,
    // or 2000, low byte first and padded to four bytes.
    for (const sonywrite_t& w : sony.writes) {
        if (w.code == 0xD25C) {
            EXPECT_EQ(w.data, (bytes_t{0xD0, 0x07, 0, 0}));  // a UINT32
        }
    }
    EXPECT_EQ(device.camera.shutterbutton.state, CAMERASHUTTERBUTTONSTATE_Off);
    EXPECT_EQ(device.camera.liveview.sensor_width, 9504u);
    EXPECT_EQ(device.camera.liveview.sensor_height, 6336u);
    EXPECT_EQ(device.camera.power.source, CAMERAPOWERSOURCE_Battery);
    EXPECT_EQ(device.camera.power.battery_level, 80);
}

// Leaves a full press and a zoom target open on purpose, so that the disconnect has something to
// let go of.
TEST_F(SonySetup, CloseLetsGoOfTheButtonsAndTheNextConnectRepeatsTheHandshake) {
    ASSERT_TRUE(setup_connected());
    mtpdevice_set_shutterbutton_state(device, true, CAMERASHUTTERBUTTONSTATE_Full);
    mtpdevice_set_powerzoom_position(device, 40, 60);
    size_t from = ptppeer_mark(peer);
    mtpdevice_disconnect(device);
    EXPECT_EQ(commands(from),
              (std::vector<sonycommand_t>{{0xD2C2, sony_u16(1)}, {0xD2C1, sony_u16(1)}, {0xD2C5, sony_u16(2)}}));
    EXPECT_EQ(device.camera.shutterbutton.state, CAMERASHUTTERBUTTONSTATE_Off);
    // -1 means that no target is set. The last position is kept, as the lens stays where it is.
    EXPECT_EQ(device.camera.powerzoom.target, -1);
    EXPECT_EQ(device.camera.powerzoom.position, 40);
    // Still three: closing sends no mode call. The handshake is repeated by the next connect.
    EXPECT_EQ(sony.pc_modes.size(), 3u);

    from = ptppeer_mark(peer);
    StdoutCapture out;
    ASSERT_TRUE(mtpdevice_connect(device));
    EXPECT_EQ(sony.pc_modes, (std::vector<uint32_t>{1, 2, 3, 1, 2, 3}));
    const std::vector<uint32_t> ops = ptppeer_operations(peer);
    // Counted from the mark, because the transcript still holds the first handshake. The dataset,
    // 0x9209, is read only after all four handshake calls.
    EXPECT_EQ(std::vector<uint32_t>(ops.begin() + long(from), ops.begin() + long(from) + 5),
              (std::vector<uint32_t>{0x9201, 0x9201, 0x9202, 0x9201, 0x9209}));
    EXPECT_NE(out.take().find(version_line() + "300"), std::string::npos);
}

// The limit lies between 100 and 101. The level is passed on as it came, so 0xFF gives 255 and is
// not cut to 100.
TEST_F(SonySetup, BatteryLevelAboveAHundredMeansMainsPower) {
    ASSERT_TRUE(setup_connected());
    struct row_t {
        uint64_t value;
        u32 source;
        s32 level;
    };
    const std::vector<row_t> rows = {{0, CAMERAPOWERSOURCE_Battery, 0},
                                     {100, CAMERAPOWERSOURCE_Battery, 100},
                                     {101, CAMERAPOWERSOURCE_AC, 101},
                                     {0xFF, CAMERAPOWERSOURCE_AC, 255}};
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.value);
        set(0xD218, row.value);
        // The poll brings the new value into the descriptor; sony_read_battery is then called
        // directly, so the result does not depend on when the device would read the battery
        // itself.
        poll();
        sony_read_battery(device);
        EXPECT_EQ(device.camera.power.source, row.source);
        EXPECT_EQ(device.camera.power.battery_level, row.level);
    }
    // A level sent as text is no number: level 0 on battery.
    peer.properties[0xD218] = ptpproperty_text(0xD218, "80");
    poll();
    sony_read_battery(device);
    EXPECT_EQ(device.camera.power.battery_level, 0);
}

// The mode calls are all answered with 0x2002, yet set-up and connect succeed and neither error
// counter moves.
TEST_F(SonySetup, RefusedPcModeAndEmptyObjectInfoAreNotCounted) {
    sony.pc_mode_answer = 0x2002;
    StdoutCapture out;
    ASSERT_TRUE(setup_connected());
    std::string log = out.take();
    EXPECT_EQ(device.num_minor_errors, 0u);
    EXPECT_EQ(device.num_fatal_errors, 0u);
    EXPECT_EQ(log.find("failed to execute"), std::string::npos);
    EXPECT_FALSE(mtpdevice_check_communication(device));

    // An empty ObjectInfo of the shot, then the real one.
    sony.waiting.push_back(bytes_t(64, 7));
    // One empty answer only. The add still succeeds because the request is made again, and the
    // empty read leaves num_zero_reads at 0.
    sony.empty_infos = 1;
    StdoutCapture out2;
    EXPECT_TRUE(mtpdevice_add_object(device, SONY_SHOT_HANDLE, true));
    log = out2.take();
    EXPECT_EQ(device.num_zero_reads, 0u);
    EXPECT_EQ(log.find("zero sized PTP read"), std::string::npos);
    // Other operations count as the Standard protocol counts them.
    EXPECT_TRUE(sony_record_zero_read(device, 0x1009));
    EXPECT_EQ(device.num_zero_reads, 1u);
    // The same answer 0x2002 that goes uncounted for the mode call is a fatal error for 0x9207:
    // the exception hangs on the operation, not on the answer.
    EXPECT_TRUE(sony_record_error(device, 0x9207, 0x2002));
    EXPECT_EQ(device.num_fatal_errors, 1u);
}
