// The Sony UMC protocol's set-up against a scripted UMC-R10C: the handshake
// and the extended device info (retried, given up, read from bad bytes),
// the hooks with and without the bulk property read, connect, close with the
// operating mode and the repeated handshake, battery and clock.
#include <algorithm>
#include <regex>

#include "umc_fixture.h"
#include "zw/mtp/generic.h"

using namespace zw;
using namespace zwtest;

namespace {

class UmcSetup : public UmcTest {
protected:
    u64 listed(const array_t<u16>& list, u16 code) { return u64(std::count(begin(list), end(list), code)); }
};

// The scripted second array holds 0xC204, which has to end among the events, 0xD6C5, which belongs
// to the properties, and 0x3801, which fits no class and leaves only a printed line.
TEST_F(UmcSetup, HandshakeAddsTheExtendedCodesAndInstallsTheUmcHooks) {
    // Codes of the three classes (one twice), and one of none of them.
    umc.ex_second = {0xC204, 0xD6C5, 0x3801};
    StdoutCapture out;
    ASSERT_TRUE(setup());
    EXPECT_EQ(umc.phases, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(umc.ext_params, (std::vector<uint32_t>{200}));
    // The order counts: two handshake calls (phases 1 and 2), then the read of the extended info
    // (0x96FD), and phase 3 only after that.
    EXPECT_TRUE(ptppeer_sent(peer, 1, {0x96FE, 0x96FE, 0x96FD, 0x96FE}));
    for (const std::vector<uint32_t>& p : calls(0x96FE)) {
        ASSERT_EQ(p.size(), 3u);
        EXPECT_EQ(p[1], 0xDA01u);
        EXPECT_EQ(p[2], 0xDA01u);
    }
    const mtpdeviceinfo_t& info = device.deviceinfo;
    EXPECT_EQ(listed(info.supported_events, 0xC204), 1u);
    EXPECT_EQ(listed(info.supported_properties, 0xD6C5), 2u);  // appended without a duplicate test
    EXPECT_NE(out.take().find("unmapped UMC code: 3801"), std::string::npos);
    EXPECT_NE(desc(0xD6C5), nullptr);
    EXPECT_NE(desc(0xD6EA), nullptr);

    const mtpdevicehooks_t& h = device.hooks;
    EXPECT_EQ(h.capture, umc_capture);
    EXPECT_EQ(h.poll_events, umc_poll_events);
    EXPECT_EQ(h.read_battery, umc_read_battery);
    EXPECT_EQ(h.read_datetime, umc_read_datetime);
    EXPECT_EQ(h.download_object, generic_download_object);
    const camera_t& c = device.camera;
    EXPECT_TRUE(c.autofocus.is_supported);
    EXPECT_TRUE(c.bulb.is_supported);
    EXPECT_TRUE(c.liveview.is_supported);
    EXPECT_TRUE(c.liveview.is_focus_supported);
    EXPECT_TRUE(c.video.is_supported);
    EXPECT_TRUE(c.powerzoom.is_supported);
    EXPECT_FALSE(c.liveview.is_zoom_supported);
    EXPECT_FALSE(c.liveview.is_dof_supported);
    EXPECT_FALSE(c.shutterbutton.is_supported);
}

// The handshake still runs its three phases here. What changes is the choice of hooks: capture and
// polling are the generic functions, and connect is null.
TEST_F(UmcSetup, WithoutTheBulkReadTheModuleRunsOnTheStandardHooks) {
    // The other device info has to be in place before setup(), which picks the hooks by it.
    use(umc_without_bulk_deviceinfo());
    ASSERT_TRUE(setup());
    EXPECT_EQ(umc.phases, (std::vector<uint32_t>{1, 2, 3}));
    const mtpdevicehooks_t& h = device.hooks;
    EXPECT_EQ(h.capture, generic_capture);
    EXPECT_EQ(h.poll_events, generic_poll_events);
    EXPECT_EQ(h.read_devicepropdesc, generic_read_devicepropdesc);
    EXPECT_EQ(h.connect, nullptr);
    EXPECT_EQ(h.compute_str, umc_compute_str);
    EXPECT_FALSE(device.camera.autofocus.is_supported);
    EXPECT_FALSE(device.camera.liveview.is_supported);
    EXPECT_FALSE(device.camera.powerzoom.is_supported);
    // The UMC texts and slot bindings hold all the same.
    const mtpcameraproperty_t& aperture = device.properties[CAMERAPROPERTYTYPE_Aperture];
    EXPECT_EQ(aperture.code, 0xD6C5u);
    EXPECT_EQ(aperture.increment, umc_increment_property);
    EXPECT_EQ(aperture.compute_str, umc_compute_str);
    EXPECT_EQ(device.properties[CAMERAPROPERTYTYPE_Quality].update, umc_update_quality);
}

// The peer fails the first two requests and answers the third, so the parameter 200 is recorded
// three times. A retry does not repeat phases 1 and 2.
TEST_F(UmcSetup, ExtendedDeviceInfoSucceedsAtTheThirdTry) {
    umc.ext_fails = 2;
    ASSERT_TRUE(setup());
    EXPECT_EQ(umc.ext_params, (std::vector<uint32_t>{200, 200, 200}));
    EXPECT_EQ(umc.phases, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_NE(desc(0xD6C5), nullptr);
}

TEST_F(UmcSetup, ExtendedDeviceInfoIsGivenUpAfterFiveSeconds) {
    umc.ext_fails = UINT32_MAX;
    stopwatch_t elapsed;
    stopwatch_init(elapsed);
    stopwatch_start(elapsed, 1, TIMEUNIT_Hours);
    ASSERT_TRUE(setup());  // the set-up goes on
    // Only a lower bound is checked, as a busy machine may take longer than the five seconds.
    EXPECT_GE(stopwatch_elapsed(elapsed, TIMEUNIT_Milliseconds), 5000);
    stopwatch_term(elapsed);
    EXPECT_EQ(umc.phases, (std::vector<uint32_t>{1, 2}));  // phase 3 is never sent
    EXPECT_GE(umc.ext_params.size(), 2u);
    EXPECT_EQ(desc(0xD6C5), nullptr);  // DeviceInfo unchanged
}

// Feeds bytes straight to the reader, without a handshake. A whole dataset is a 16-bit version,
// then two arrays, each a 32-bit count followed by 16-bit codes. When the second array is bad, the
// codes of the first must not be added either.
TEST_F(UmcSetup, ExtendedDeviceInfoAddsCodesOnlyWhenItReadsWhole) {
    struct row_t {
        const char* label;
        ptp_builder bytes;
        bool ok;
    };
    // 0xC8 alone is half of the 16-bit version. The count 5 claims ten bytes of codes where four
    // follow, and 0xFFFFFFFF claims almost 8 GiB where two follow. The last row ends after a
    // complete first array, and still 0xD6C5 must not be listed.
    const std::vector<row_t> rows = {
        {"whole", ptp_builder{}.u16(200).array(std::vector<uint16_t>{0xD6C5}).array(std::vector<uint16_t>{0xC204}),
         true},
        {"no version", ptp_builder{}.u8(0xC8), false},
        {"first array counts more than it holds", ptp_builder{}.u16(200).u32(5).u16(0xD6C5).u16(0xC204), false},
        {"count of all ones", ptp_builder{}.u16(200).u32(0xFFFFFFFF).u16(0xD6C5), false},
        {"no second array", ptp_builder{}.u16(200).array(std::vector<uint16_t>{0xD6C5}), false},
    };
    mtpbuffer_t buf;
    mtpbuffer_init(buf);
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.label);
        // Empties the lists for each row; otherwise the codes added by the first row would still
        // be counted in the failing rows.
        mtpdeviceinfo_term(device.deviceinfo);
        mtpdeviceinfo_init(device.deviceinfo);
        row.bytes.load(buf, 0x96FD);
        EXPECT_EQ(umc_ext_deviceinfo_read(device, buf), row.ok);
        EXPECT_EQ(listed(device.deviceinfo.supported_properties, 0xD6C5), row.ok ? 1u : 0u);
        EXPECT_EQ(listed(device.deviceinfo.supported_events, 0xC204), row.ok ? 1u : 0u);
    }
    mtpbuffer_term(buf);
}

TEST_F(UmcSetup, ConnectReadsEveryPropertyAndSetsTheSensorSize) {
    ASSERT_TRUE(setup());
    // Marked after the set-up, so the operation at this index is the first one that connecting
    // sends.
    const size_t from = ptppeer_mark(peer);
    ASSERT_TRUE(mtpdevice_connect(device));
    EXPECT_EQ(ptppeer_operations(peer)[from], 0x96F6u);  // no second handshake on the first connect
    EXPECT_EQ(umc.phases.size(), 3u);
    EXPECT_TRUE(desc(0xD6C5)->is_valid);
    EXPECT_EQ(device.camera.liveview.sensor_width, 5456u);
    EXPECT_EQ(device.camera.liveview.sensor_height, 3632u);
    EXPECT_EQ(device.camera.powerzoom.position, 10);
}

TEST_F(UmcSetup, BatteryFromRemainingAndLevelIndicator) {
    ASSERT_TRUE(setup_connected());
    struct row_t {
        uint64_t indicator, remaining;
        u32 source;
        s32 level;
    };
    // The source follows the indicator and the level the remaining charge. In the third row 0x101
    // is cut to 1, as in the first row, and 0x132 to 0x32, which is 50. In the last row 0xFF lies
    // above 100 percent, and 100 is expected.
    const std::vector<row_t> rows = {{1, 80, CAMERAPOWERSOURCE_AC, 80},
                                     {14, 80, CAMERAPOWERSOURCE_Battery, 80},
                                     {0x101, 0x132, CAMERAPOWERSOURCE_AC, 50},  // low bytes only
                                     {2, 0xFF, CAMERAPOWERSOURCE_Battery, 100}};
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.remaining);
        set(0xD6F1, row.indicator);
        set(0xD6E7, row.remaining);
        poll();
        umc_read_battery(device);
        EXPECT_EQ(device.camera.power.source, row.source);
        EXPECT_EQ(device.camera.power.battery_level, row.level);
    }
}

TEST_F(UmcSetup, ClockIsReadAndWrittenAsDateTimeText) {
    ASSERT_TRUE(setup_connected());
    // With the flags cleared first, the DateTime flag seen below can only come from this read; the
    // write below gets the same treatment.
    mtpdevice_clear_updates(device);
    ASSERT_TRUE(umc_read_datetime(device));
    EXPECT_TRUE(device.updates & CAMERAUPDATEFLAG_DateTime);
    EXPECT_LT(device.camera.datetime_offset, 0);  // the module's 2024 clock is behind

    mtpdevice_clear_updates(device);
    StdoutCapture out;
    ASSERT_TRUE(umc_write_datetime(device, 0, TIMEUNIT_Milliseconds));
    EXPECT_TRUE(device.updates & CAMERAUPDATEFLAG_DateTime);
    EXPECT_NE(out.take().find("] sent clock command at: "), std::string::npos);
    ASSERT_FALSE(umc.writes.empty());
    const umcwrite_t& w = umc.writes.back();
    EXPECT_EQ(w.code, 0xD6B1);
    // A PTP string: count of UTF-16 units with the terminator, then the units.
    ASSERT_EQ(w.data.size(), 1u + 2u * 16u);
    EXPECT_EQ(w.data[0], 16);
    std::string text;
    // Takes the low byte of each unit, which is enough for digits and the T. In the 33 bytes i
    // runs over 1, 3 and so on to 29 and stops before the terminator at 31, giving 15 characters.
    for (size_t i = 1; i + 2 < w.data.size(); i += 2) text.push_back(char(w.data[i]));
    EXPECT_TRUE(std::regex_match(text, std::regex("20[0-9]{6}T[0-9]{6}"))) << text;

    // A text that is no date-time gives no offset.
    peer.properties[0xD6B1] = ptpproperty_text(0xD6B1, "soon");
    poll();
    EXPECT_FALSE(umc_read_datetime(device));
}

TEST_F(UmcSetup, CloseLetsGoOfWhatIsHeldAndTheNextConnectRepeatsTheHandshake) {
    ASSERT_TRUE(setup_connected());
    device.poll_period = 20;
    ASSERT_TRUE(mtpdevice_step_liveview_focus(device, CAMERALIVEVIEWFOCUSSTEP_Near1));
    ASSERT_TRUE(umc_set_powerzoom_position(device, 80));  // tele held
    EXPECT_EQ(device.umc.zoom_direction, UMC_ZOOM_TELE);

    // The mark is set after the focus and zoom calls, so that only what the disconnect sends is
    // compared.
    size_t from = ptppeer_mark(peer);
    StdoutCapture out;
    mtpdevice_disconnect(device);
    EXPECT_NE(out.take().find("] UMC operatong mode set to: 2"), std::string::npos);
    EXPECT_EQ(controls(from), (std::vector<umccontrol_t>{{0xD63C, sony_u16(1)}, {0xD6A3, sony_u16(1)}}));
    EXPECT_EQ(writes(0xD6E2, from), (std::vector<uint64_t>{2}));
    EXPECT_EQ(device.camera.powerzoom.target, -1);
    EXPECT_EQ(device.camera.powerzoom.position, 10);
    EXPECT_EQ(device.umc.zoom_direction, UMC_ZOOM_NONE);
    EXPECT_EQ(device.umc.focus_control, 0);

    ASSERT_TRUE(mtpdevice_connect(device));
    // Unlike the first connect, this one sends the three phases again, so the recorded list
    // doubles.
    EXPECT_EQ(umc.phases, (std::vector<uint32_t>{1, 2, 3, 1, 2, 3}));

    // Without the value 2 the mode is not written; a refused phase fails the next connect.
    peer.properties[0xD6E2] = ptpproperty_enum(0xD6E2, 0x0002, 1, {1, 3});
    poll();
    from = ptppeer_mark(peer);
    StdoutCapture out2;
    mtpdevice_disconnect(device);
    EXPECT_NE(out2.take().find("] failed to set UMC operating mode"), std::string::npos);
    EXPECT_TRUE(writes(0xD6E2, from).empty());
    umc.connect_answer = 0x2002;
    // Zeroed so that the 5456 checked at the end must have been written by this failing connect.
    device.camera.liveview.sensor_width = 0;
    EXPECT_FALSE(mtpdevice_connect(device));
    // One more 1 and nothing after it: the refused first phase ends the handshake.
    EXPECT_EQ(umc.phases, (std::vector<uint32_t>{1, 2, 3, 1, 2, 3, 1}));
    EXPECT_EQ(device.camera.liveview.sensor_width, 5456u);
}

}  // namespace
