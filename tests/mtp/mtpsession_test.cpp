// Device session life cycle against the scripted peer: set-up with
// identification, connect and close.
#include <regex>

#include "device_fixture.h"

using namespace zw;
using namespace zwtest;

namespace {

// Adds nothing to DeviceTest; the subclass only gives these tests their own suite name. A test
// that changes the peer's device info or the options does so before setup() or setup_connected(),
// because identification and connect act on what they find at that moment.
class Session : public DeviceTest {};

}  // namespace

TEST_F(Session, SetupOfAStandardCamera) {
    StdoutCapture out;
    ASSERT_TRUE(setup());
    const std::string log = out.take();
    EXPECT_NE(log.find("] identified camera as: Ricoh Theta S (Standard)"), std::string::npos) << log;
    // The identification line must not carry the serial prefix that later log lines of the same
    // device start their text with.
    EXPECT_EQ(log.find("12345] identified"), std::string::npos);
    EXPECT_EQ(count_of(log, "PTP device info: THETA S (type "), 1u);
    EXPECT_EQ(std::string(string_cstr(device.camera.key)), "RICOH IMAGING|THETA S|12345");
    EXPECT_EQ(device.camera.status, CAMERASTATUS_Disconnected);
    // Whole masks are compared here, so one extra flag fails the test just as a missing one does.
    // 0x3FFF has bits 0 to 13 set.
    EXPECT_EQ(device.updates, 0xC3FFE8u);
    EXPECT_EQ(device.pending, 0x201C0u);
    EXPECT_EQ(device.value_mask, 0x3FFFu);
    EXPECT_EQ(device.range_mask, 0x3FFFu);
    // The count and the loop below work together: seven entries, and each of the seven codes
    // found, leave no room for an unexpected descriptor.
    EXPECT_EQ(hashtable_size(device.propdescs), 7u);
    for (u16 code : {0x5001, 0x5005, 0x500E, 0x5011, 0x5013, 0xD406, 0xD407})
        EXPECT_NE(mtpdevice_find_propdesc(device, code), nullptr) << code;
    EXPECT_FALSE(device.is_connected);
    EXPECT_TRUE(ptppeer_sent(peer, 0, {0x1001, 0x9801}));  // DeviceInfo, then object properties of the one format

    // A second body of the same model and firmware: only a reference to the first dump.
    mtpdevice_t second;
    // This device is not the fixture's, so the test has to initialise it and terminate it itself.
    mtpdevice_init(second);
    ptppeer_t peer2;
    ptppeer_standard_camera(peer2);
    deviceinfo_fixture info = ricoh_deviceinfo();
    // The leading zeros matter: the log line expected below shows this serial as 77777.
    info.serial = "00077777";
    ptppeer_set_deviceinfo(peer2, info);
    StdoutCapture out2;
    ASSERT_TRUE(ptppeer_attach(peer2, second));
    const std::string log2 = out2.take();
    // The memory of dumped models outlives a single device: the second device refers to the dump
    // that the first one wrote under type 0. The next check makes sure the full dump is not
    // printed again.
    EXPECT_NE(log2.find("PTP device info: serial number 77777, see previous THETA S (type 0)"), std::string::npos)
        << log2;
    EXPECT_EQ(log2.find("PTP device info: THETA S"), std::string::npos);
    mtpdevice_term(second);
}

TEST_F(Session, SetupFailures) {
    // One way for set-up to fail. arrange alters a working peer, and logs tells whether the failed
    // DeviceInfo query must show up in the log.
    struct Case {
        const char* what;
        std::function<void(ptppeer_t&)> arrange;
        bool logs;
    };
    const Case cases[] = {
        {"short DeviceInfo",
         [](ptppeer_t& p) { ptppeer_add_rule(p, 0x1001, 0, ptpanswer_fault(ptpfault_t::Short, 40)); }, true},
        {"refused DeviceInfo", [](ptppeer_t& p) { ptppeer_add_rule(p, 0x1001, 0, ptpanswer_response(0x2019)); }, true},
        {"empty DeviceInfo",
         [](ptppeer_t& p) { ptppeer_add_rule(p, 0x1001, 0, ptpanswer_fault(ptpfault_t::EmptyData)); }, true},
        {"lost camera", [](ptppeer_t& p) { ptppeer_vanish(p); }, true},
        {"empty model",
         [](ptppeer_t& p) {
             deviceinfo_fixture d = ricoh_deviceinfo();
             // DeviceInfo itself arrives intact in this row, so no query failure is logged. Set-up
             // still has to fail, because a camera without a model cannot be identified.
             d.model = "";
             ptppeer_set_deviceinfo(p, d);
         },
         false},
    };
    for (const Case& c : cases) {
        mtpdevice_t dev;
        mtpdevice_init(dev);
        ptppeer_t p;
        ptppeer_standard_camera(p);
        // Runs after the standard camera is in place and before the attach, so the fault is the
        // only difference from a set-up that works.
        c.arrange(p);
        StdoutCapture out;
        EXPECT_FALSE(ptppeer_attach(p, dev)) << c.what;
        const std::string log = out.take();
        // Comparing the search result with the flag checks both directions: four rows need the
        // line, and the row with the empty model must not have it.
        EXPECT_EQ(log.find("] failed to query PTP device info") != std::string::npos, c.logs) << c.what << log;
        // A failed set-up must not leave a half-identified camera: the key stays empty, and the
        // status does not reach Disconnected, which is where a successful set-up ends.
        EXPECT_TRUE(string_is_empty(dev.camera.key)) << c.what;
        EXPECT_NE(dev.camera.status, CAMERASTATUS_Disconnected) << c.what;
        mtpdevice_term(dev);
    }
}

TEST_F(Session, ObjectPropertiesPerCaptureFormat) {
    deviceinfo_fixture d = ricoh_deviceinfo();
    // The lists in object_properties run parallel to these formats. Index 0 belongs to 0x3801,
    // which gets two codes below. Index 1 belongs to 0x3000, for which the test supplies none, so
    // its list is present but empty.
    d.capture_formats = {0x3801, 0x3000};
    ptppeer_set_deviceinfo(peer, d);
    ptp_builder codes;
    codes.array(std::vector<uint16_t>{0xDC01, 0xDC41});
    peer.object_props[0x3801] = codes.bytes;
    ASSERT_TRUE(setup());
    const auto& lists = device.deviceinfo.object_properties;
    // Stops the test on a wrong size, since the lines below index into both lists.
    ASSERT_EQ(array_size(lists), 2u);
    EXPECT_EQ(array_size(array_get(lists, 0)), 2u);
    EXPECT_EQ(array_get(array_get(lists, 0), 1), 0xDC41);
    EXPECT_EQ(array_size(array_get(lists, 1)), 0u);

    // Without the operation: one empty list per format, nothing asked.
    mtpdevice_t dev;
    mtpdevice_init(dev);
    ptppeer_t p;
    ptppeer_standard_camera(p);
    // This range ends well below 0x9801, so the camera no longer offers the query for object
    // properties. Set-up must then succeed without trying it.
    d.operations = code_range(0x1001, 0x101C);
    ptppeer_set_deviceinfo(p, d);
    ASSERT_TRUE(ptppeer_attach(p, dev));
    EXPECT_EQ(array_size(dev.deviceinfo.object_properties), 2u);
    EXPECT_EQ(ptppeer_count(p, 0x9801), 0u);
    mtpdevice_term(dev);

    // An answer that is no u16 array.
    mtpdevice_t dev2;
    mtpdevice_init(dev2);
    ptppeer_t p2;
    ptppeer_standard_camera(p2);
    // A PTP array starts with a 32-bit little-endian count. These bytes announce 9 elements, which
    // need 18 bytes, but only 2 bytes follow, so the array cannot be read.
    ptppeer_add_rule(p2, 0x9801, 1, ptpanswer_data({9, 0, 0, 0, 1, 0}));
    StdoutCapture out;
    // An unreadable list costs only that list: set-up succeeds, the failure is logged with the
    // name of the format, and the list stays empty.
    ASSERT_TRUE(ptppeer_attach(p2, dev2));
    EXPECT_NE(out.take().find("] failed to query object properties for format: EXIF_JPEG"), std::string::npos);
    EXPECT_EQ(array_size(array_get(dev2.deviceinfo.object_properties, 0)), 0u);
    mtpdevice_term(dev2);
}

TEST_F(Session, ConnectReadsEveryProperty) {
    full_camera(peer);
    // Has to be in place before connect, which picks the storage from this option; the
    // expectations further down rely on it.
    set_options([](cameraoptions_t& o) { string_copy_cstr(o.default_storage, "JPEG"); });
    ASSERT_TRUE(setup());
    StdoutCapture out;
    ASSERT_TRUE(mtpdevice_connect(device));
    const std::string log = out.take();
    EXPECT_EQ(device.camera.status, CAMERASTATUS_Ready);
    EXPECT_TRUE(device.is_connected);

    // The poll refreshes the slots; connect itself queued every property.
    EXPECT_EQ(array_size(device.queued_properties), 15u);
    // No poll runs in this test, so each slot is refreshed by hand before its range and value are
    // read.
    for (mtpcameraproperty_t& s : device.properties) mtpcameraproperty_update(s, device);

    // Vector equality also compares the order. 4 stands before 1/2 here, so the slot must not sort
    // the range by value.
    EXPECT_EQ(range(CAMERAPROPERTYTYPE_ShutterSpeed),
              (std::vector<std::string>{"1/40", "4", "1/2", "1.25", "0", "-1"}));
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_ShutterSpeed), "1/40");
    EXPECT_EQ(range(CAMERAPROPERTYTYPE_Aperture), (std::vector<std::string>{"2.8", "8"}));
    EXPECT_EQ(range(CAMERAPROPERTYTYPE_Exposure), (std::vector<std::string>{"-0.3", "0.0", "0.3"}));
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Exposure), "-0.3");
    EXPECT_EQ(range(CAMERAPROPERTYTYPE_ISO), (std::vector<std::string>{"100", "200", "400"}));
    EXPECT_EQ(range(CAMERAPROPERTYTYPE_Quality), (std::vector<std::string>{"C1", "C2"}));
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Quality), "C2");
    EXPECT_EQ(range(CAMERAPROPERTYTYPE_Storage), (std::vector<std::string>{"Card", "Disk", "Both", "JPEG"}));
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Storage), "JPEG");  // the DefaultStorage option
    EXPECT_EQ(device.storage_mode, CAMERASTORAGE_JPEG);
    EXPECT_TRUE(slot(CAMERAPROPERTYTYPE_ColourTemperature).range.array.size == 0);
    EXPECT_EQ(device.camera.liveview.sensor_width, 6000u);
    EXPECT_EQ(device.camera.liveview.sensor_height, 4000u);
    EXPECT_EQ(device.camera.num_cards, 1u);
    EXPECT_NE(log.find("12345] memory card(s) detected in camera: 1 card(s)"), std::string::npos);
    EXPECT_EQ(device.camera.power.source, CAMERAPOWERSOURCE_AC);
    EXPECT_EQ(device.camera.power.battery_level, 255);
    EXPECT_EQ(device.camera.liveview.fps, 20u);
    EXPECT_NE(device.updates & CAMERAUPDATEFLAG_DateTime, 0u);  // clock read, not written
    // 0x1016 is SetDevicePropValue. A count of zero shows that the clock was not written, and also
    // that the DefaultStorage option took effect without a property write.
    EXPECT_EQ(ptppeer_count(peer, 0x1016), 0u);
    // Connect has already counted the cards, so the request for that information must no longer be
    // pending.
    EXPECT_EQ(device.pending & CAMERAUPDATEFLAG_MemoryCard, 0u);

    // Connecting again does nothing.
    const size_t mark = ptppeer_mark(peer);
    EXPECT_TRUE(mtpdevice_connect(device));
    EXPECT_TRUE(ptppeer_sent_nothing(peer, mark));
}

TEST_F(Session, NoQualityWithoutCompressionSetting) {
    full_camera(peer);
    deviceinfo_fixture d = full_deviceinfo();
    // Relies on 0x5004 being in the full list: std::find would otherwise return end(), which must
    // not be passed to erase.
    d.properties.erase(std::find(d.properties.begin(), d.properties.end(), 0x5004));
    ptppeer_set_deviceinfo(peer, d);
    ASSERT_TRUE(setup_connected());
    // The slot itself remains in the table but is bound to no property, so its update reports
    // false and its range stays empty.
    EXPECT_EQ(device.properties[CAMERAPROPERTYTYPE_Quality].code, MTPPROPERTY_NONE);
    EXPECT_FALSE(mtpcameraproperty_update(device.properties[CAMERAPROPERTYTYPE_Quality], device));
    EXPECT_TRUE(range(CAMERAPROPERTYTYPE_Quality).empty());
}

TEST_F(Session, DefaultFocusModeIsWrittenThroughItsSlot) {
    full_camera(peer);
    string_t text;
    string_init(text);
    mtpvalue_t v;
    mtpvalue_init(v);
    mtpvalue_set_type(v, MTPDATATYPE_UINT16);
    v.integer = 3;
    // Lets the device code produce the text for value 3, so the test does not depend on the exact
    // wording of the focus mode name.
    generic_compute_str(device, text, v, 0x500A);
    const std::string wanted = string_cstr(text);
    set_options([&](cameraoptions_t& o) { string_copy_cstr(o.default_focus_mode, wanted.c_str()); });
    StdoutCapture out;
    ASSERT_TRUE(setup_connected());
    EXPECT_NE(out.take().find("12345] sent PTP property to device: FocusMode"), std::string::npos);
    // The option holds only text, so a 3 at the peer proves that connect translated the name back
    // into the numeric value before writing it.
    EXPECT_EQ(peer.properties[0x500A].current.i, 3u);
    // The read-back at the next refresh shows what the camera took.
    mtpcameraproperty_update(device.properties[CAMERAPROPERTYTYPE_FocusMode], device);
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_FocusMode), wanted);
    mtpvalue_term(v);
    string_term(text);
}

TEST_F(Session, ClockIsSetToTheNextWholeSecond) {
    set_options([](cameraoptions_t& o) { o.auto_synchronise_time = true; });
    ASSERT_TRUE(setup());
    // Taken before connect, so it is a lower bound for the moment at which the clock is written.
    const i64 before = datetime_unix_ms();
    StdoutCapture out;
    ASSERT_TRUE(mtpdevice_connect(device));
    const std::string log = out.take();
    EXPECT_TRUE(std::regex_search(log, std::regex("12345\\] sent clock command at: \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d")))
        << log;
    const std::string sent = peer.properties[0x5011].current.s;
    // The positions used by substr below hold only for this layout of eight digits, a T and six
    // digits, so the test stops here if it differs.
    ASSERT_TRUE(std::regex_match(sent, std::regex("\\d{8}T\\d{6}"))) << sent;
    // The written text is local time of the next whole second.
    datetime_t now;
    datetime_init(now);
    datetime_set_unix(now, before, TIMEUNIT_Milliseconds);
    char expect_min[32];
    // Drops the milliseconds. A start at 12:34:56.789 gives a text ending in T123456, and the
    // camera must receive a later second.
    std::snprintf(expect_min, sizeof expect_min, "%04d%02d%02dT%02d%02d%02d", now.year, now.month, now.day, now.hour,
                  now.minute, now.second);
    // Comparing text is enough: both strings are zero-padded, equally long and run from year to
    // second, so alphabetical order is order in time.
    EXPECT_GT(sent, std::string(expect_min));
    // The clock is written shortly before the second it names.
    std::smatch m;
    // The match keeps iterators into log, which therefore has to be a named string that outlives
    // m.
    ASSERT_TRUE(
        std::regex_search(log, m, std::regex("sent clock command at: (\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d\\d\\d)")));
    // Seconds since midnight, for example 12:34:56 gives 45296. The comparison below takes the
    // next second modulo 86400, so a note at 23:59:59, which is 86399, is followed by 0.
    const int noted = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
    // Hour, minute and second start at positions 9, 11 and 13: 20240102T030405 gives 3, 4 and 5,
    // which is 11045.
    const int written =
        std::stoi(sent.substr(9, 2)) * 3600 + std::stoi(sent.substr(11, 2)) * 60 + std::stoi(sent.substr(13, 2));
    // (On a loaded machine the note may slip past the second it waited for.)
    EXPECT_TRUE(written == (noted + 1) % 86400 || written == noted) << sent << " " << m[0];
    EXPECT_TRUE(device.updates & CAMERAUPDATEFLAG_DateTime);
    // The offset is in milliseconds, so the camera and the host may differ by less than three
    // seconds after the write.
    EXPECT_LT(std::llabs(device.camera.datetime_offset), 3000);
}

TEST_F(Session, ClockOffsetIsReadWithoutSynchronising) {
    // The offset is negative when the camera's clock is behind the host's. The limit of -86400000
    // used below is one day in milliseconds.
    ASSERT_TRUE(setup_connected());
    EXPECT_EQ(ptppeer_count(peer, 0x1016), 0u);
    // The peer's clock says 2024-01-02 03:04:05, far in the past.
    EXPECT_LT(device.camera.datetime_offset, -86400000LL);
    EXPECT_TRUE(device.updates & CAMERAUPDATEFLAG_DateTime);
}

TEST_F(Session, AutoConnectConnectsAtSetup) {
    // With this option setup() goes on to connect by itself; the test never calls
    // mtpdevice_connect.
    set_options([](cameraoptions_t& o) { o.auto_connect = true; });
    ASSERT_TRUE(setup());
    EXPECT_TRUE(device.is_connected);
    EXPECT_EQ(device.camera.status, CAMERASTATUS_Ready);
}

TEST_F(Session, FailedConnectLeavesTheCameraDisconnected) {
    ASSERT_TRUE(setup());
    // Makes the protocol's own connect step refuse, while the peer stays healthy.
    device.hooks.connect = [](mtpdevice_t&) { return false; };
    StdoutCapture out;
    EXPECT_FALSE(mtpdevice_connect(device));
    EXPECT_NE(out.take().find("12345] failed to connect PTP device"), std::string::npos);
    EXPECT_FALSE(device.is_connected);
    EXPECT_EQ(device.camera.status, CAMERASTATUS_Disconnected);

    device.hooks.connect = [](mtpdevice_t&) { return true; };
    // is_connected stayed false after the refusal, so this call must not take the early way out
    // that a connected device takes. Commands after the mark prove it.
    const size_t mark = ptppeer_mark(peer);
    EXPECT_TRUE(mtpdevice_connect(device));
    EXPECT_FALSE(ptppeer_sent_nothing(peer, mark));  // the steps ran again
    EXPECT_EQ(device.camera.status, CAMERASTATUS_Ready);
}

TEST_F(Session, DisconnectOfANeverConnectedDevice) {
    ASSERT_TRUE(setup());
    // Gives disconnect something to reset. With the flags cleared on the next line, the exact
    // comparison at the end shows that only the power state changed; the status was Disconnected
    // already.
    device.camera.power.source = CAMERAPOWERSOURCE_Battery;
    mtpdevice_clear_updates(device);
    const size_t mark = ptppeer_mark(peer);
    // Would send a command if it ran. The silent peer shows that the close hook is skipped for a
    // device that never connected.
    device.hooks.close = [](mtpdevice_t& d) { mtpdevice_execute(d, 0x1003, mtpparams_make()); };
    mtpdevice_disconnect(device);
    EXPECT_TRUE(ptppeer_sent_nothing(peer, mark));
    EXPECT_EQ(device.camera.status, CAMERASTATUS_Disconnected);
    EXPECT_EQ(device.camera.power.source, CAMERAPOWERSOURCE_Unknown);
    EXPECT_EQ(device.updates, u32(CAMERAUPDATEFLAG_Power));
}

TEST_F(Session, LostDeviceSendsNothingAndFailsItsCapture) {
    ASSERT_TRUE(setup_connected());
    // Both hooks would send a command if they were called, so the empty transcript after the mark
    // shows that losing the device calls neither to any effect.
    device.hooks.close = [](mtpdevice_t& d) { mtpdevice_execute(d, 0x1003, mtpparams_make()); };
    device.hooks.enable_liveview = [](mtpdevice_t& d, bool) { return mtpdevice_execute(d, 0x9999, mtpparams_make()); };
    // Sets up a running capture with task 42 by hand, without going through mtpdevice_capture.
    // Losing the device must end it: the task is reported as failed and the photo is counted as
    // failed.
    device.camera.capture.is_pending = true;
    device.task_pending = 1;
    device.task_id = 42;
    ptppeer_vanish(peer);
    const size_t mark = ptppeer_mark(peer);
    StdoutCapture out;
    mtpdevice_set_lost(device);
    const std::string log = out.take();
    EXPECT_TRUE(ptppeer_sent_nothing(peer, mark));
    EXPECT_NE(log.find("12345] capture failed"), std::string::npos);
    EXPECT_EQ(device.camera.status, CAMERASTATUS_Lost);
    // The next two lines read entry 0, so the test must stop if the list is empty.
    ASSERT_EQ(array_size(device.completed_tasks), 1u);
    EXPECT_EQ(array_get(device.completed_tasks, 0).task_id, 42u);
    EXPECT_FALSE(array_get(device.completed_tasks, 0).success);
    EXPECT_EQ(device.camera.num_photos_failed, 1u);
    EXPECT_FALSE(device.is_connected);
}

TEST_F(Session, DisconnectRunsTheCloseHook) {
    ASSERT_TRUE(setup_connected());
    device.hooks.close = [](mtpdevice_t& d) { mtpdevice_execute(d, 0x1003, mtpparams_make()); };
    const size_t mark = ptppeer_mark(peer);
    mtpdevice_disconnect(device);
    // The counterpart of the never connected device: here the session is open, so the hook's
    // command has to reach the peer.
    EXPECT_TRUE(ptppeer_sent(peer, mark, {0x1003}));
    EXPECT_EQ(device.camera.status, CAMERASTATUS_Disconnected);
}

TEST_F(Session, LiveviewResetLogsOnlyWhenSomethingWasOn) {
    // The three switches before the disconnect, the number of log lines expected, and whether the
    // liveview status must be flagged as changed.
    struct Case {
        bool lv, zoom, dof;
        size_t lines;
        bool flagged;
    };
    // Zoom alone raises the flag but writes no line, because the line reports liveview itself
    // going off. With all three on there is still just one line.
    for (Case c : {Case{false, false, false, 0, false}, Case{true, false, false, 1, true},
                   Case{false, true, false, 0, true}, Case{true, true, true, 1, true}}) {
        device.camera.liveview.is_enabled = c.lv;
        device.camera.liveview.is_zoom_enabled = c.zoom;
        device.camera.liveview.is_dof_enabled = c.dof;
        // Any count other than zero would do. It is reset only when liveview was on, so rows
        // without liveview must still show 9.
        device.camera.liveview.num_frames = 9;
        mtpdevice_clear_updates(device);
        StdoutCapture out;
        mtpdevice_disconnect(device);
        EXPECT_EQ(count_of(out.take(), "liveview status changed: disabled"), c.lines);
        EXPECT_EQ((device.updates & CAMERAUPDATEFLAG_LiveviewStatus) != 0, c.flagged);
        EXPECT_FALSE(device.camera.liveview.is_enabled || device.camera.liveview.is_zoom_enabled ||
                     device.camera.liveview.is_dof_enabled);
        EXPECT_EQ(device.camera.liveview.num_frames, c.lv ? 0u : 9u);
    }
}

TEST_F(Session, IdentificationSetsEveryCapability) {
    ASSERT_TRUE(setup());
    // The peer's camera has none of these four. Setting them to true first shows that
    // identification writes false instead of leaving an old value standing.
    device.camera.autofocus.is_supported = true;
    device.camera.liveview.is_supported = true;
    device.camera.bulb.is_supported = true;
    device.camera.powerzoom.is_supported = true;
    ASSERT_TRUE(mtpdevice_identify(device));
    EXPECT_FALSE(device.camera.autofocus.is_supported);
    EXPECT_FALSE(device.camera.liveview.is_supported);
    EXPECT_FALSE(device.camera.bulb.is_supported);
    EXPECT_FALSE(device.camera.powerzoom.is_supported);
}

TEST_F(Session, PropertyListedTwiceGetsOneDescriptor) {
    deviceinfo_fixture d = ricoh_deviceinfo();
    // Five entries but only two different codes, so the table must end up with two descriptors.
    d.properties = {0x5001, 0x5005, 0x5001, 0x5005, 0x5001};
    ptppeer_set_deviceinfo(peer, d);
    ASSERT_TRUE(setup());
    EXPECT_EQ(hashtable_size(device.propdescs), 2u);
    // Identified again: the table is rebuilt, not grown.
    ASSERT_TRUE(mtpdevice_identify(device));
    EXPECT_EQ(hashtable_size(device.propdescs), 2u);
}
