// The Nikon protocol against a scripted Nikon: hooks by DeviceInfo and model,
// connect and close, GetEvent polling, shots into camera memory or onto the
// card, a shot that never comes, DeviceReady answers, the storage choice,
// battery, formatting and the display texts.
#include "nikon_fixture.h"
#include "zw/mtp/mtpobject.h"

using namespace zw;
using namespace zwtest;

namespace {

// Runs the Nikon protocol against a scripted camera. Tests put answers, events and property values
// into the peer, let the device act through poll or a direct call, and compare the operations and
// property writes after a transcript mark, the device state and the log. Where a shot goes decides
// which events count: with destination class 1 the camera's own 0xC101 and 0xC102 do, with class 0
// the standard card events. A test that changes a property value on the peer while connected also
// invalidates the device's descriptor of it.
class Nikon : public NikonTest {};

std::string text_of(mtpdevice_t& d, u32 code, u64 v, u32 type = MTPDATATYPE_UINT32) {
    return display_text(nikon_compute_str, d, code, type, v);
}

// Works on its own copy of the list. std::remove moves the kept codes forward in their order and
// erase cuts off the rest; a code that is not in the list changes nothing.
std::vector<uint16_t> without(std::vector<uint16_t> codes, std::initializer_list<uint16_t> drop) {
    for (uint16_t c : drop) codes.erase(std::remove(codes.begin(), codes.end(), c), codes.end());
    return codes;
}

}  // namespace

TEST_F(Nikon, HooksFollowDeviceInfoAndModel) {
    const std::vector<uint16_t> no_liveview = without(nikon_deviceinfo().operations, {0x9201, 0x9202, 0x9203, 0x9204});
    struct Case {
        const char* model;
        bool strip_liveview;
        bool media_capture, liveview;
    };
    // Capture and live view are decided separately. D3x lists the media capture operation but must
    // use nikon_capture, yet it keeps live view. D3999 gets live view by its name alone, while
    // D3999X and a D850 without the operations get none.
    const Case cases[] = {
        {"D850", false, true, true},
        // Listed, but this model must not use it.
        {"D3x", false, false, true},
        // Live view although DeviceInfo lists none of it.
        {"D3300", true, true, true},
        {"D3999", true, true, true},
        {"D3999X", true, true, false},
        {"D850", true, true, false},
    };
    ASSERT_TRUE(setup());
    for (const Case& c : cases) {
        deviceinfo_fixture d = nikon_fixture(c.model);
        if (c.strip_liveview) d.operations = no_liveview;
        use(d);
        // The same device is identified again for each row, so hooks from the previous model must
        // be cleared. The last row expects null live view hooks on a device that had them two rows
        // earlier.
        ASSERT_TRUE(mtpdevice_identify(device)) << c.model;
        const mtpdevicehooks_t& h = device.hooks;
        EXPECT_EQ(h.capture, c.media_capture ? nikon_capture_media : nikon_capture) << c.model;
        EXPECT_EQ(h.enable_liveview != nullptr, c.liveview) << c.model;
        EXPECT_EQ(h.read_liveview != nullptr, c.liveview) << c.model;
        EXPECT_EQ(h.poll_events, nikon_poll_events);
        EXPECT_EQ(h.autofocus, nikon_autofocus);
        EXPECT_EQ(h.read_battery, nikon_read_battery);
    }
    use(nikon_fixture("D850"));
    ASSERT_TRUE(mtpdevice_identify(device));
    // The D850's slots: vendor properties, one of them from the vendor list.
    EXPECT_EQ(device.properties[CAMERAPROPERTYTYPE_Storage].code, 0xD10Bu);
    EXPECT_EQ(device.properties[CAMERAPROPERTYTYPE_ShutterSpeed].code, 0xD100u);
    EXPECT_EQ(device.properties[CAMERAPROPERTYTYPE_FocusMode].code, 0xD161u);
    EXPECT_EQ(device.properties[CAMERAPROPERTYTYPE_ColourTemperature].code, 0xD01Eu);
    // Quality has a second property, 0x5003, beside its main one.
    EXPECT_EQ(device.properties[CAMERAPROPERTYTYPE_Quality].code2, 0x5003u);
    EXPECT_EQ(device.hooks.enable_liveview_zoom, nikon_enable_liveview_zoomarea);

    // Without the vendor list the zoom area is unknown: zoom goes by ratio.
    nikon.vendor_props.clear();
    ASSERT_TRUE(mtpdevice_identify(device));
    EXPECT_EQ(device.hooks.enable_liveview_zoom, nikon_enable_liveview_zoom);
    EXPECT_EQ(device.properties[CAMERAPROPERTYTYPE_FocusMode].code, 0x500Au);  // the Standard one
}

// Connecting sends 0x90C2 and 0x90C3 with 0, switches application mode on and sets storage to
// camera memory. Closing switches application mode off again.
TEST_F(Nikon, ConnectAndClose) {
    StdoutCapture out;
    ASSERT_TRUE(setup_connected());
    std::string log = out.take();
    EXPECT_NE(log.find("3012345] Nikon device ApplicationMode: enabled"), std::string::npos) << log;
    EXPECT_NE(log.find("3012345] Nikon USB speed: 1 - High Speed"), std::string::npos) << log;
    EXPECT_EQ(calls(0x90C2), (std::vector<std::vector<uint32_t>>{{0}}));
    EXPECT_EQ(calls(0x90C3), (std::vector<std::vector<uint32_t>>{{0}}));
    EXPECT_EQ(current(0xD1F0), 1u);
    EXPECT_EQ(current(0xD10B), 1u);  // shots stay in camera memory for the computer
    // The next poll reads the media back: the Storage slot shows "Disk".
    poll();
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Storage), "Disk");
    EXPECT_EQ(device.storage_mode, CAMERASTORAGE_Disk);
    // Taken from the storage value 1 in the poll above, not at connect. Tests that shoot into
    // camera memory therefore poll once first.
    EXPECT_EQ(device.nikon.destination_class, 1u);

    StdoutCapture closing;
    // Disconnecting here lets the closing log be captured; TearDown disconnects only a device that
    // is still connected.
    mtpdevice_disconnect(device);
    log = closing.take();
    EXPECT_NE(log.find("3012345] Nikon device ApplicationMode: disabled"), std::string::npos) << log;
    EXPECT_EQ(current(0xD1F0), 0u);
}

// The camera refuses the write with 0x2002, a general error, and the connection still succeeds.
// The refusal is reported by its own message, without the general write error and without raising
// the error counts.
TEST_F(Nikon, ApplicationModeRefusalIsNeitherCountedNorLogged) {
    peer.properties[0xD1F0].write = ptpwrite_t::Refuse;
    peer.properties[0xD1F0].refuse_code = 0x2002;
    StdoutCapture out;
    ASSERT_TRUE(setup_connected());
    const std::string log = out.take();
    EXPECT_NE(log.find("failed to enable Nikon device ApplicationMode"), std::string::npos) << log;
    EXPECT_EQ(log.find("failed to execute PTP write"), std::string::npos) << log;
    EXPECT_EQ(device.num_fatal_errors, 0u);
    EXPECT_EQ(device.num_minor_errors, 0u);
    // The same answer to another property write counts as usual.
    peer.properties[0xD10B].write = ptpwrite_t::Refuse;
    peer.properties[0xD10B].refuse_code = 0x2002;
    // The exception belongs to property 0xD1F0 and not to the code 0x2002: the same answer to the
    // storage write raises the fatal count.
    nikon_write_storage_index(device, 1);
    EXPECT_EQ(device.num_fatal_errors, 1u);
}

// The number queued is the smaller of the announced count and the whole records present. A record
// is a two-byte code and a four-byte parameter, so with one record and three trailing bytes an
// announced 2 becomes 1. Any difference between the two numbers is logged, also when the count is
// too small.
TEST_F(Nikon, EventCountsAreClampedToTheData) {
    ASSERT_TRUE(setup_connected());
    struct Case {
        int count;
        size_t records, trailing;
        size_t queued;
        const char* line;
    };
    const Case cases[] = {
        {5, 3, 0, 3, "Nikon event size mismatch: 5 (expected 3)"},
        {1, 3, 0, 1, "Nikon event size mismatch: 1 (expected 3)"},
        {2, 1, 3, 1, "Nikon event size mismatch: 2 (expected 1)"},
        {3, 3, 0, 3, nullptr},
        {0, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<uint16_t, uint32_t>> records;
        for (size_t i = 0; i < c.records; ++i) records.push_back({0xC104, uint32_t(i)});  // changes nothing
        bytes_t data = nikon_event_bytes(records, c.count);
        data.insert(data.end(), c.trailing, 0x77);
        // The old rule and the queued events are removed for each case, so that neither the last
        // answer nor its events are counted again.
        peer.rules.clear();
        ptppeer_add_rule(peer, 0x90C7, 0, ptpanswer_data(data));
        array_clear(device.queued_events);
        StdoutCapture out;
        nikon_poll_events(device);
        const std::string log = out.take();
        EXPECT_EQ(array_size(device.queued_events), c.queued) << c.count;
        if (c.line)
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("size mismatch"), std::string::npos) << log;
    }
    // Data too short for a count queues nothing; unknown events change nothing.
    peer.rules.clear();
    ptppeer_add_rule(peer, 0x90C7, 0, ptpanswer_data({0x01}));
    array_clear(device.queued_events);
    nikon_poll_events(device);
    // One byte cannot hold the two-byte count, so there is not even a number to clamp.
    EXPECT_TRUE(array_is_empty(device.queued_events));
    nikon_handle_event(device, 0xC104, 1);
    EXPECT_TRUE(array_is_empty(device.objects));
}

// The capture ends through 0xC101, which brings the handle, and 0xC102. The object information is
// requested once for that handle, and the object is marked as in memory for its download.
TEST_F(Nikon, ShotInCameraMemoryComesThroughItsOwnEvents) {
    ASSERT_TRUE(setup_connected());
    poll();
    ASSERT_EQ(device.nikon.destination_class, 1u);
    ASSERT_TRUE(mtpdevice_capture(device, nullptr, 7));
    EXPECT_EQ(calls(0x9207), (std::vector<std::vector<uint32_t>>{{0xFFFFFFFF, 1}}));
    // Card events while the camera keeps shots for the computer change nothing.
    nikon.events.clear();
    // 0x4002 and 0x400D are the standard ObjectAdded and CaptureComplete. With destination class 1
    // they must neither fetch an object nor end the capture, or the real shot would come too late
    // to be counted.
    nikon.events.push_back({0x4002, {0x77}});
    nikon.events.push_back({0x400D, {}});
    size_t mark = ptppeer_mark(peer);
    poll();
    EXPECT_TRUE(device.camera.capture.is_pending);
    EXPECT_TRUE(calls(0x1008, mark).empty());

    // The object must exist on the peer before its event is read, because the poll asks for its
    // information at once.
    const uint32_t handle = ptppeer_add_object(peer, 0x3801, "DSC_0002.JPG", 2048);
    nikon.events.push_back({0xC101, {handle}});
    nikon.events.push_back({0xC102, {}});
    mark = ptppeer_mark(peer);
    poll();
    EXPECT_FALSE(device.camera.capture.is_pending);
    EXPECT_EQ(device.camera.num_photos_taken, 1u);
    EXPECT_EQ(calls(0x1008, mark), (std::vector<std::vector<uint32_t>>{{handle}}));
    ASSERT_EQ(array_size(device.pending_downloads), 1u);
    EXPECT_TRUE(array_get(device.pending_downloads, 0).object->in_memory);
    mtpdevice_flush_downloads(device);
}

TEST_F(Nikon, ShotHandlesAndTheCardRoad) {
    // A D80 keeps its in-memory shot under one fixed handle.
    use(nikon_fixture("D80"));
    ASSERT_TRUE(setup_connected());
    EXPECT_EQ(device.nikon.sdram_handle, 0xFFFF0001u);
    ptppeer_add_object(peer, 0x3801, "DSC_0001.JPG", 1024);
    peer.objects[0xFFFF0001] = peer.objects.begin()->second;
    // The object is entered a second time under the fixed handle. Its own handle field has to
    // agree with the key, so that the peer's answer describes the object asked for.
    peer.objects[0xFFFF0001].handle = 0xFFFF0001;
    size_t mark = ptppeer_mark(peer);
    // The 9 in the event is ignored on this model: the request goes to sdram_handle, 0xFFFF0001.
    nikon_handle_event(device, 0xC101, 9);
    EXPECT_EQ(calls(0x1008, mark), (std::vector<std::vector<uint32_t>>{{0xFFFF0001}}));
    mtpdevice_flush_downloads(device);

    // Storage "Card": the shot comes through ObjectAdded and CaptureComplete.
    peer.properties[0xD10B].current.i = 0;
    mtpdevice_invalidate_propdesc(device, 0xD10B);
    poll();
    // Class 0 follows from the storage value 0 read in the poll. From here on the card events
    // deliver the shot.
    ASSERT_EQ(device.nikon.destination_class, 0u);
    ASSERT_TRUE(mtpdevice_capture(device, nullptr, 3));
    mark = ptppeer_mark(peer);
    poll();
    EXPECT_FALSE(device.camera.capture.is_pending);
    EXPECT_EQ(calls(0x1008, mark).size(), 1u);
    mtpdevice_flush_downloads(device);
}

TEST_F(Nikon, ShotNeverDeliveredTimesOutAfterItsExposure) {
    ASSERT_TRUE(setup_connected());
    poll();
    // The shutter command is taken on and no photo comes.
    peer.vendor[{device.protocol, 0x9207}] = [](ptppeer_t&, const std::vector<uint32_t>&, const bytes_t&) {
        // The command is accepted, but no event is queued, so the capture stays pending until the
        // time limit ends it.
        return ptpvendor_result_t{};
    };
    // ShutterSpeed: numerator and denominator in seconds.
    struct Case {
        uint32_t speed;
        // The limit is 60 s plus the exposure. 0x0001000A is 1/10 s and gives 60100 ms, 0x000A0001
        // is 10 s and gives 70000 ms, and 0x00030002 is 3/2 s and gives 61500 ms.
        i64 timeout_ms;
    } cases[] = {{0x0001000A, 60100}, {0x000A0001, 70000}, {0x00030002, 61500}};
    u32 id = 20;
    for (const Case& c : cases) shoot_until_time_out(0xD100, c.speed, ++id, c.timeout_ms, [this] { poll(); });

    // The shot reaches camera memory after all: it still becomes an object to download.
    const uint32_t handle = ptppeer_add_object(peer, 0x3801, "DSC_0009.JPG", 2048);
    nikon.events.push_back({0xC101, {handle}});
    nikon.events.push_back({0xC102, {}});
    poll();
    ASSERT_EQ(array_size(device.pending_downloads), 1u);
    EXPECT_EQ(array_get(device.pending_downloads, 0).object->info.handle, handle);
    // No capture was waiting any more, so the late shot is queued for download without counting as
    // a photo taken.
    EXPECT_EQ(device.camera.num_photos_taken, 0u);
    mtpdevice_flush_downloads(device);
}

TEST_F(Nikon, DeviceReadyAnswers) {
    // 0x920C ends a bulb exposure; it is added to the listed operations because the bulb step
    // below expects it to be sent.
    deviceinfo_fixture d = nikon_fixture("D850", {0x920C});
    use(d);
    ASSERT_TRUE(setup_connected());

    // Busy: nothing; the state line only when the answer changes.
    ASSERT_TRUE(mtpdevice_autofocus(device, 4));
    // The entries in nikon.ready are answered one per check, and after them the peer answers OK.
    // The third check below therefore ends the autofocus without a further entry.
    nikon.ready = {0x2019, 0x2019};
    StdoutCapture out;
    EXPECT_FALSE(nikon_check_device_state(device));
    EXPECT_FALSE(nikon_check_device_state(device));
    EXPECT_TRUE(device.camera.autofocus.is_pending);
    std::string log = out.take();
    // Two checks met the same answer and logged one line, so polling a busy camera does not flood
    // the log.
    EXPECT_EQ(count_of(log, "Nikon device state: Device_Busy"), 1u) << log;
    // The autofocus ends at the next OK.
    StdoutCapture out2;
    EXPECT_TRUE(nikon_check_device_state(device));
    EXPECT_FALSE(device.camera.autofocus.is_pending);
    EXPECT_TRUE(device.camera.autofocus.is_focused);
    EXPECT_NE(out2.take().find("Nikon device state: OK"), std::string::npos);

    // Bulb release busy outside a capture or bulb: the exposure is closed.
    size_t mark = ptppeer_mark(peer);
    nikon.ready = {0xA200};
    StdoutCapture out3;
    EXPECT_FALSE(nikon_check_device_state(device));
    EXPECT_NE(out3.take().find("3012345] inconsitent bulb mode detected"), std::string::npos);
    EXPECT_EQ(calls(0x920C, mark), (std::vector<std::vector<uint32_t>>{{0, 0}}));
    // ... but not during a capture.
    ASSERT_TRUE(mtpdevice_capture(device, nullptr, 5));
    mark = ptppeer_mark(peer);
    nikon.ready = {0xA200};
    StdoutCapture out4;
    EXPECT_FALSE(nikon_check_device_state(device));
    // During a capture, 0xA200 is an expected state: the shot stays pending and no command is sent
    // to end the exposure.
    EXPECT_TRUE(device.camera.capture.is_pending);
    EXPECT_TRUE(calls(0x920C, mark).empty());
    EXPECT_EQ(out4.take().find("inconsitent"), std::string::npos);

    // Any other answer fails what waits: the capture, then an autofocus.
    nikon.ready = {0xA001};
    EXPECT_FALSE(nikon_check_device_state(device));
    EXPECT_FALSE(device.camera.capture.is_pending);
    // The error answer ends the capture as failed, so it does not have to wait for its time limit.
    EXPECT_EQ(device.camera.num_photos_failed, 1u);
    for (uint16_t answer : {0x2002, 0xA200}) {  // an autofocus ends at any answer but busy
        ASSERT_TRUE(mtpdevice_autofocus(device, 6));
        nikon.ready = {answer};
        EXPECT_FALSE(nikon_check_device_state(device));
        EXPECT_FALSE(device.camera.autofocus.is_pending) << answer;
        EXPECT_FALSE(device.camera.autofocus.is_focused);
        // The failed autofocus must leave nothing pending, or the second round of this loop could
        // not start one.
        EXPECT_TRUE(mtpdevice_is_ready(device));
    }
}

TEST_F(Nikon, StorageChoice) {
    ASSERT_TRUE(setup_connected());
    poll();
    EXPECT_EQ(range(CAMERAPROPERTYTYPE_Storage), (std::vector<std::string>{"Card", "Disk", "Both", "JPEG"}));
    string_t text;
    string_init(text);

    // Without a card only "Disk" can be written.
    device.camera.num_cards = 0;
    size_t mark = ptppeer_mark(peer);
    StdoutCapture out;
    string_set_cstr(text, "Both");
    // The write succeeds although the camera gets a different value from the one asked for:
    // without a card, "Both" becomes 1, camera memory, and the log says so.
    EXPECT_TRUE(mtpdevice_write_property_str(device, CAMERAPROPERTYTYPE_Storage, text));
    EXPECT_NE(out.take().find("3012345] no memory card present so unable to set storage mode: Both"),
              std::string::npos);
    EXPECT_EQ(writes(0xD10B, mark), (std::vector<uint64_t>{1}));

    // With a card: "Both" as asked; "JPEG" has no value of its own and
    // writes the card's, keeping the choice shown.
    device.camera.num_cards = 1;
    mark = ptppeer_mark(peer);
    EXPECT_TRUE(mtpdevice_write_property_str(device, CAMERAPROPERTYTYPE_Storage, text));
    string_set_cstr(text, "JPEG");
    EXPECT_TRUE(mtpdevice_write_property_str(device, CAMERAPROPERTYTYPE_Storage, text));
    // "Both" is written as 2 and "JPEG" as 0, the value of "Card".
    EXPECT_EQ(writes(0xD10B, mark), (std::vector<uint64_t>{2, 0}));
    poll();
    // The camera reports 0 here, which by itself would read as "Card". The text stays "JPEG"
    // because the device remembers the choice.
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Storage), "JPEG");
    EXPECT_EQ(device.storage_mode, CAMERASTORAGE_JPEG);
    string_term(text);

    // Values the camera should not have: logged, the last good class kept.
    peer.properties[0xD10B] = ptpproperty_enum(0xD10B, 0x0002, 7, {0, 1, 3});
    mtpdevice_invalidate_propdesc(device, 0xD10B);
    // -1 forgets the remembered "JPEG", so the next poll goes by what the camera reports.
    device.nikon.storage_choice = -1;
    StdoutCapture out2;
    poll();
    const std::string log = out2.take();
    EXPECT_NE(log.find("Nikon storage mode invalid: 3"), std::string::npos) << log;
    EXPECT_NE(log.find("Nikon storage value invalid: 7"), std::string::npos) << log;
    // The current value 7 maps to no class, so the class stays 0 from the card storage written
    // before. The list entry 3 and the current value 7 are reported separately.
    EXPECT_EQ(device.nikon.destination_class, 0u);
}

// The level comes from 0x5001 and the source from 0xD101, where 1 means external power. Without a
// level the source is Unknown and the level 0, even though 0xD101 still says 1.
TEST_F(Nikon, BatteryFromExternalPower) {
    ASSERT_TRUE(setup_connected());
    nikon_read_battery(device);
    EXPECT_EQ(device.camera.power.source, CAMERAPOWERSOURCE_Battery);
    EXPECT_EQ(device.camera.power.battery_level, 80);
    peer.properties[0xD101].current.i = 1;
    mtpdevice_invalidate_propdesc(device, 0xD101);
    nikon_read_battery(device);
    EXPECT_EQ(device.camera.power.source, CAMERAPOWERSOURCE_AC);
    peer.properties.erase(0x5001);
    mtpdevice_invalidate_propdesc(device, 0x5001);
    nikon_read_battery(device);
    EXPECT_EQ(device.camera.power.source, CAMERAPOWERSOURCE_Unknown);
    EXPECT_EQ(device.camera.power.battery_level, 0);
}

// The low half of a storage ID is 0 when the slot has no card. If all slots are empty there is
// nothing to do and the result is true. Otherwise the IDs are taken in order, and the first empty
// slot ends the run with false: 00010001 is formatted before 00020000 stops it, but 00020001 after
// 00010000 is not formatted.
TEST_F(Nikon, FormatCards) {
    ASSERT_TRUE(setup_connected());
    struct Case {
        std::vector<uint32_t> ids;
        bool result;
        std::vector<std::vector<uint32_t>> formatted;
        const char* line;
    };
    const Case cases[] = {
        {{0x00010001, 0x00020000}, false, {{0x00010001}}, "ignoring format request for memory card: 00020000"},
        {{0x00010000, 0x00020000}, true, {}, "skipping formatting, no cards detected"},
        {{0x00010000, 0x00020001}, false, {}, "ignoring format request for memory card: 00010000"},
    };
    for (const Case& c : cases) {
        peer.storages = c.ids;
        const size_t mark = ptppeer_mark(peer);
        StdoutCapture out;
        EXPECT_EQ(nikon_format_cards(device), c.result);
        EXPECT_EQ(calls(0x100F, mark), c.formatted);
        EXPECT_NE(out.take().find(c.line), std::string::npos) << c.line;
    }
    // Formatting leaves the camera as it found it: application mode on again.
    EXPECT_EQ(current(0xD1F0), 1u);
}

TEST_F(Nikon, InMemoryShotIsReleasedOnlyWhenItsDownloadFailed) {
    ASSERT_TRUE(setup_connected());
    struct Case {
        bool in_memory, success, sent;
    };
    for (Case c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
        // Connecting has already sent one 0x90C3 with 0, so the calls are counted from a mark.
        const size_t mark = ptppeer_mark(peer);
        nikon_complete_download(device, 0x42, c.in_memory, c.success);
        EXPECT_EQ(calls(0x90C3, mark).size(), c.sent ? 1u : 0u);
    }
    // The whole transcript is searched here. The last two cases sent nothing, so the last call is
    // still the first case's, with its own handle.
    EXPECT_EQ(calls(0x90C3).back(), (std::vector<uint32_t>{0x42}));
}

TEST_F(Nikon, DisplayTexts) {
    struct Case {
        u32 model, code;
        u64 value;
        const char* text;
    };
    // Exposure times are reduced or turned into decimals: 0x0002000A is 2/10 and shows "1/5",
    // 0x000D000A is 13/10 and shows "1.3". With a denominator of 0 the whole number is printed, so
    // 0x00050000 gives 5 * 65536 = 327680. For a value outside the list, quality and focus mode
    // say "unknown", while AF area and live view size print the number.
    const Case cases[] = {
        // Exposure times: numerator high, denominator low.
        {MTPMODEL_D850, 0xD100, 0x0001000A, "1/10"},
        {MTPMODEL_D850, 0xD100, 0x000A0001, "10"},
        {MTPMODEL_D850, 0xD100, 0x000D000A, "1.3"},
        {MTPMODEL_D850, 0xD100, 0x0002000A, "1/5"},
        {MTPMODEL_D850, 0xD100, 0x00030002, "1.5"},
        {MTPMODEL_D850, 0xD100, 0xFFFFFFFF, "Bulb"},
        {MTPMODEL_D850, 0xD100, 0xFFFFFFFE, "Flash"},
        {MTPMODEL_D850, 0xD100, 0xFFFFFFFD, "Time"},
        // No fraction: the number itself, never "inf" or "nan".
        {MTPMODEL_D850, 0xD100, 0x00050000, "327680"},
        {MTPMODEL_D850, 0xD100, 0x00000000, "0"},
        {MTPMODEL_D850, 0xD100, 0x00000004, "4"},
        // Quality lists by model group, "unknown" past their end.
        {MTPMODEL_D80, 0x5004, 3, "RAW"},
        {MTPMODEL_D80, 0x5004, 7, "unknown"},
        {MTPMODEL_D750, 0x5004, 3, "TIFF"},
        {MTPMODEL_D3400, 0x5004, 7, "RAW + JPEG Fine"},
        {MTPMODEL_D3400, 0x5004, 8, "unknown"},
        {MTPMODEL_D850, 0x5004, 1, "JPEG Basic *"},
        {MTPMODEL_D850, 0x5004, 13, "RAW + JPEG Fine *"},
        {MTPMODEL_D850, 0x5004, 14, "unknown"},
        {MTPMODEL_D850, 0x5013, 0x813C, "High Speed Frame Capture (C60)"},
        {MTPMODEL_D850, 0xD01E, 5600, "5600K"},
        {MTPMODEL_D850, 0xD05D, 3, "Target Tracking AF"},
        {MTPMODEL_D850, 0xD05D, 9, "9"},
        {MTPMODEL_D850, 0xD101, 1, "Connected"},
        {MTPMODEL_D850, 0xD10C, 2, "Super Speed"},
        {MTPMODEL_D850, 0xD161, 3, "MF (fixed)"},
        {MTPMODEL_D850, 0xD161, 5, "unknown"},
        {MTPMODEL_D850, 0xD1B8, 1, "enabled"},
        {MTPMODEL_D850, 0xD1F0, 0, "disabled"},
        {MTPMODEL_D850, 0xD1BD, 1024, "1024"},
        {MTPMODEL_D850, 0xD1AC, 3, "XGA"},
        {MTPMODEL_D850, 0xD1AC, 4, "4"},
        {MTPMODEL_D850, 0xD10B, 2, "Both"},
    };
    // No camera is identified in this test, so the protocol and the model are set by hand.
    device.protocol = MTPPROTOCOL_Nikon;
    for (const Case& c : cases) {
        // The model selects the quality list: 3 is "RAW" on a D80 but "TIFF" on a D750, and 7 is
        // past the end on the D80 but the last entry on a D3400.
        device.model = c.model;
        EXPECT_EQ(text_of(device, c.code, c.value), c.text) << std::hex << c.code << " " << c.value;
    }
}
