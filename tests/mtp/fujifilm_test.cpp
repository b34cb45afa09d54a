// The Fujifilm protocol against a scripted X-T3: set-up and connect, the
// capture in two steps with and without the autofocus wait, the object scan
// and its bad answers, the Priority written back when idle, the Quality and
// Storage slots, the battery, live view and the display texts.
#include <algorithm>

#include "fujifilm_fixture.h"
#include "handoff_fixtures.h"

using namespace zw;
using namespace zwtest;

namespace {

// Adds to the scripted camera fixture a connect that also polls, plus ways to pick operations out
// of the transcript. Tests take a mark, act, and then judge only what was sent after that mark.
class Fujifilm : public FujifilmTest {
protected:
    // Connected, with every slot read once.
    void connect() {
        // A failed ASSERT in this helper returns from the helper alone, not from the test that
        // called it, so after a failed set-up the poll is skipped but the test body still runs on.
        ASSERT_TRUE(setup_connected());
        poll();
    }
    // The operations of `ops` among those sent since `from`, in order.
    std::vector<uint32_t> only(size_t from, std::initializer_list<uint32_t> ops) const {
        std::vector<uint32_t> out;
        // sent() folds a property write and its property into one word, so write_of(0xD208) is
        // matched as 0x1016D208. Passing a plain 0x1016 here would not match a write that names
        // its property.
        for (uint32_t op : sent(from))
            if (std::find(ops.begin(), ops.end(), op) != ops.end()) out.push_back(op);
        return out;
    }
    // Changes the scripted camera alone. The device learns the new mode when it next reads the
    // property, so a test that needs it from the start calls this before connect().
    void set_focus_mode(uint64_t mode) { peer.properties[0x500A].current.i = mode; }
    mtpdevicetask_t last_task() {
        // An ASSERT needs a function returning void, so this is an EXPECT and the next line runs
        // regardless. Call it only once a task has completed, because the index is the size minus
        // one.
        EXPECT_FALSE(array_is_empty(device.completed_tasks));
        return array_get(device.completed_tasks, array_size(device.completed_tasks) - 1);
    }
};

const uint32_t STEPS[] = {write_of(0xD208), 0x100E};

}  // namespace

TEST_F(Fujifilm, SetUpForcesPropertiesAndLeavesOnlyStorageWriteable) {
    StdoutCapture out;
    ASSERT_TRUE(setup_connected());
    const std::string log = out.take();
    // Each search starts where the previous line was found, so a line logged too early is missed.
    // After one miss the position is npos and the remaining names fail too; the first failure is
    // the one to read.
    size_t at = 0;
    for (const char* name : {"FNumber", "ExposureTime", "ExposureBiasCompensation", "Fujifilm_BatteryInfo",
                             "Fujifilm_LiveViewImageSize", "Fujifilm_LiveViewImageQuality", "Fujifilm_FocusArea0"}) {
        const std::string line = std::string("overriding ") + name + " to: supported";
        at = log.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << "\n" << log;  // in this order
    }
    // Three hooks must be these exact Fujifilm functions, while for download_object and
    // read_datetime it is enough that something is installed. With no autofocus hook, the
    // autofocus wait of a capture is carried on by the poll.
    const mtpdevicehooks_t& h = device.hooks;
    EXPECT_EQ(h.read_battery, fujifilm_read_battery);
    EXPECT_EQ(h.enable_liveview, fujifilm_enable_liveview);
    EXPECT_EQ(h.complete_download, fujifilm_complete_download);
    EXPECT_NE(h.download_object, nullptr);
    EXPECT_NE(h.read_datetime, nullptr);
    EXPECT_EQ(h.autofocus, nullptr);
    EXPECT_EQ(h.handle_event, nullptr);
    EXPECT_EQ(h.start_bulb, nullptr);
    // Connect: idle priority, recording to the card off.
    EXPECT_EQ(writes(0xD207), (std::vector<uint64_t>{1}));
    // 4 is the media record that DisplayTexts shows as "Off"; it is also why the Storage slot
    // reads "Disk" further down.
    EXPECT_EQ(writes(0xD20C), (std::vector<uint64_t>{4}));
    EXPECT_EQ(device.fujifilm.priority_mode, 1u);

    poll();
    EXPECT_EQ(device.properties[CAMERAPROPERTYTYPE_DriveMode].code, 0xD201u);
    EXPECT_EQ(device.properties[CAMERAPROPERTYTYPE_ColourTemperature].code, 0xD017u);
    // Slots without a property code or without a text are skipped, so the count is kept to prove
    // that the loop really checked something. With too few bound slots the writeable check would
    // pass while saying little.
    int bound = 0;
    for (u32 type = 0; type < CAMERA_NUM_PROPERTIES; ++type) {
        if (device.properties[type].code == MTPPROPERTY_NONE || value(type).empty()) continue;
        ++bound;
        EXPECT_EQ(slot(type).is_writeable, type == CAMERAPROPERTYTYPE_Storage) << type << " " << value(type);
    }
    EXPECT_GE(bound, 10);
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Storage), "Disk");
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_DriveMode), "S");

    const size_t mark = ptppeer_mark(peer);
    mtpdevice_disconnect(device);
    // The priority was already 1 after connecting, yet disconnecting writes it again. The mark
    // leaves the write made by connect out of the comparison.
    EXPECT_EQ(writes(0xD207, mark), (std::vector<uint64_t>{1}));
}

TEST_F(Fujifilm, ManualFocusCaptureSendsBothStepsInOneCall) {
    connect();
    const size_t mark = ptppeer_mark(peer);
    ASSERT_TRUE(mtpdevice_capture(device, nullptr, 7));
    // The filtered list proves the interleaving, write then InitiateCapture, twice over; the next
    // check proves the values in that same order, 0x200 for the first step and 0x304 for the
    // second. Neither check alone would catch swapped steps.
    EXPECT_EQ(only(mark, {write_of(0xD208), 0x100E}),
              (std::vector<uint32_t>{write_of(0xD208), 0x100E, write_of(0xD208), 0x100E}));
    EXPECT_EQ(writes(0xD208, mark), (std::vector<uint64_t>{0x200, 0x304}));
    EXPECT_EQ(writes(0xD207, mark), (std::vector<uint64_t>{2}));
    // Two InitiateCapture operations make one shot: the first step only prepares it. The autofocus
    // cases show the same from the other side, where a lone first step leaves shots at 0.
    EXPECT_EQ(fuji.shots, 1u);
    // Both steps were accepted, but the capture stays pending until a file turns up. Success is
    // decided by the scan in the next poll, not by the answer to the second step.
    EXPECT_TRUE(device.camera.capture.is_pending);

    // The poll finds the file: the capture succeeds.
    const size_t scan = ptppeer_mark(peer);
    poll();
    // The scan asks for the number of objects, then for the handles, then for the info of the
    // object found.
    EXPECT_EQ(only(scan, {0x1006, 0x1007, 0x1008}), (std::vector<uint32_t>{0x1006, 0x1007, 0x1008}));
    EXPECT_FALSE(device.camera.capture.is_pending);
    EXPECT_TRUE(last_task().success);
    EXPECT_EQ(array_size(device.pending_downloads), 1u);
    // Finding the object clears the flag, which is what keeps the two idle polls below from
    // scanning again while the download is still waiting.
    EXPECT_EQ(device.fujifilm.scan_objects, 0u);
    // The idle polls after it give the camera back its idle priority once.
    poll();
    poll();
    // Counted from before the poll that found the file, so three polls together write the idle
    // priority a single time. A second entry here would mean that idle polls repeat the write.
    EXPECT_EQ(writes(0xD207, scan), (std::vector<uint64_t>{1}));
    EXPECT_EQ(calls(0x1006, scan).size(), 1u);  // no scan until the file is released
}

// One way for the autofocus wait to end. The camera focuses at once, is still focusing when the
// timer ends, or gives no status at all; success tells whether the second step goes out and a shot
// is taken.
struct AutofocusCase {
    const char* label;
    int af_reads;      // AFStatus 1 for this many reads
    bool no_afstatus;  // the camera does not answer AFStatus
    bool run_out;      // af_timer runs out before the second poll
    bool success;
};

class FujifilmAutofocus : public Fujifilm, public ::testing::WithParamInterface<AutofocusCase> {};

TEST_P(FujifilmAutofocus, WaitFiresTheSecondStepOrFails) {
    const AutofocusCase& c = GetParam();
    // DisplayTexts shows focus mode 1 as MF, so 0x8001 takes the camera out of manual focus and
    // makes the capture stop after its first step. All three changes to the camera come before
    // connect(), which reads the properties.
    set_focus_mode(0x8001);
    fuji.af_reads = c.af_reads;
    if (c.no_afstatus) peer.properties.erase(0xD209);
    connect();
    const size_t mark = ptppeer_mark(peer);
    ASSERT_TRUE(mtpdevice_capture(device, nullptr, 9));
    // Unlike manual focus, the capture call sends one step and returns true with af_pending set
    // and the timer running. The second step is left to a later poll.
    EXPECT_EQ(writes(0xD208, mark), (std::vector<uint64_t>{0x200}));
    EXPECT_EQ(ptppeer_count(peer, 0x100E), 1u);
    EXPECT_EQ(device.fujifilm.af_pending, 1u);
    EXPECT_TRUE(stopwatch_is_running(device.fujifilm.af_timer));

    poll();
    if (c.run_out) {
        EXPECT_TRUE(device.camera.capture.is_pending);  // still focusing: nothing sent
        EXPECT_EQ(writes(0xD208, mark).size(), 1u);
        // A stopped stopwatch counts as a wait that has run out, so the test need not sit through
        // it. The 1000 reads of this case are far more than two polls use up, so the camera is
        // still focusing when the time ends.
        stopwatch_stop(device.fujifilm.af_timer);
        poll();
    }
    EXPECT_FALSE(device.camera.capture.is_pending);
    EXPECT_EQ(device.fujifilm.af_pending, 0u);
    EXPECT_EQ(last_task().success, c.success);
    // A failed wait must not fire the shutter: the 0x200 write stays the only one, no shot is made
    // and one failed photo is counted. A successful wait adds the 0x304 write.
    EXPECT_EQ(writes(0xD208, mark).size(), c.success ? 2u : 1u);
    EXPECT_EQ(fuji.shots, c.success ? 1u : 0u);
    EXPECT_EQ(device.camera.num_photos_failed, c.success ? 0u : 1u);
}

// The label becomes the last part of the test's name. GoogleTest accepts only letters, digits and
// underscores there, so a new case needs a label without spaces.
INSTANTIATE_TEST_SUITE_P(Cases, FujifilmAutofocus,
                         ::testing::Values(AutofocusCase{"FocusedAtTheFirstPoll", 0, false, false, true},
                                           AutofocusCase{"FocusingUntilTheWaitRunsOut", 1000, false, true, false},
                                           AutofocusCase{"AFStatusMissing", 0, true, false, false}),
                         [](const ::testing::TestParamInfo<AutofocusCase>& i) { return i.param.label; });

TEST_F(Fujifilm, FailedStepFailsTheCaptureAtOnce) {
    connect();
    // The 2 picks the second InitiateCapture, so the first step succeeds and the second is
    // answered with Device Busy. The call itself must then report the failure and leave no capture
    // pending for a poll to finish.
    ptppeer_add_rule(peer, 0x100E, 2, ptpanswer_response(0x2019));
    EXPECT_FALSE(mtpdevice_capture(device, nullptr, 3));
    EXPECT_FALSE(device.camera.capture.is_pending);
    EXPECT_FALSE(last_task().success);
    peer.properties[0xD208].write = ptpwrite_t::Refuse;
    const size_t mark = ptppeer_mark(peer);
    EXPECT_FALSE(mtpdevice_capture(device, nullptr, 4));
    // The count covers the whole transcript, so the 2 are those of the first capture. The second
    // capture stops at its refused write; the check below confirms that this write was at least
    // attempted.
    EXPECT_EQ(ptppeer_count(peer, 0x100E), 2u);  // no InitiateCapture after the refused write
    EXPECT_FALSE(only(mark, {write_of(0xD208)}).empty());
}

TEST_F(Fujifilm, ObjectScanReadsCountAndHandlesAgainstTheAnswer) {
    connect();
    // The first answer goes to the object count, the second to the handle list. handles_asked
    // tells whether the scan gets as far as asking for handles, added whether an object comes out
    // of it.
    struct Case {
        const char* label;
        ptpanswer_t num_objects;
        ptpanswer_t handles;
        bool handles_asked;
        bool added;
    };
    // A PTP array is a 32-bit count followed by its elements. Five handles would take 4 + 5 * 4 =
    // 24 bytes, but only 8 are there, so the list must be refused as a whole and not read up to
    // its end.
    ptp_builder truncated;
    truncated.u32(5).u32(1);  // five handles announced, one present
    ptp_builder two;
    two.u32(2).u32(1).u32(2);
    // The object count travels as a parameter of the response, not as data. The first case leaves
    // the parameter out, which gives no count, and so the handles are not asked for.
    ptpanswer_t count_of_2 = ptpanswer_response(0x2001);
    count_of_2.params = {2};
    const Case cases[] = {
        {"count without a parameter", ptpanswer_response(0x2001), ptpanswer_t{}, false, false},
        {"handle list shorter than its count", count_of_2, ptpanswer_data(truncated.bytes), true, false},
        {"empty handle list", count_of_2, ptpanswer_data(ptp_builder().u32(0).bytes), true, false},
        {"two handles: the first is taken", count_of_2, ptpanswer_data(two.bytes), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case starts from the same camera. Resetting next_handle gives the two objects the
        // handles 1 and 2, which is what the two-handle list names and what the ObjectInfo check
        // expects.
        peer.rules.clear();
        peer.objects.clear();
        peer.next_handle = 1;
        ptppeer_add_object(peer, 0x3801, "DSCF0001.JPG", 4096);
        ptppeer_add_object(peer, 0x3801, "DSCF0002.JPG", 4096);
        ptppeer_add_rule(peer, 0x1006, 0, c.num_objects);
        // A default answer has no response, so the first case installs no rule for the handle
        // list.
        if (c.handles.has_response) ptppeer_add_rule(peer, 0x1007, 0, c.handles);
        device.fujifilm.scan_objects = 1;
        const size_t mark = ptppeer_mark(peer);
        const u64 before = array_size(device.objects);
        poll();
        EXPECT_EQ(!calls(0x1007, mark).empty(), c.handles_asked);
        EXPECT_EQ(array_size(device.objects), before + (c.added ? 1 : 0));
        // Only a scan that found an object clears the flag. After a bad or empty answer it stays
        // set, so the next poll tries again and the photo is not given up.
        EXPECT_EQ(device.fujifilm.scan_objects, c.added ? 0u : 1u);
        if (c.added) {
            EXPECT_EQ(calls(0x1008, mark), (std::vector<std::vector<uint32_t>>{{1}}));
            mtpdevice_flush_downloads(device);
        }
    }
}

TEST_F(Fujifilm, QualityJoinsImageQualityAndSize) {
    connect();
    // RAW has no image size and stands once, while the two JPEG qualities are joined with each of
    // the three sizes: 1 + 2 * 3 = 7 choices.
    EXPECT_EQ(range(CAMERAPROPERTYTYPE_Quality),
              (std::vector<std::string>{"RAW", "JPEG Fine Large", "RAW + JPEG Fine Large", "JPEG Fine Medium",
                                        "RAW + JPEG Fine Medium", "JPEG Fine Small", "RAW + JPEG Fine Small"}));
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Quality), "JPEG Fine Large");
    EXPECT_EQ(device.camera.photos_per_capture, 1u);

    // Quality 4 with the 3008x2000 size gives the text below. The RAW + JPEG part also doubles
    // photos_per_capture, since one shot then delivers two files.
    peer.properties[0xD018].current.i = 4;
    peer.properties[0x5003].current.s = "3008x2000";
    poll();
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Quality), "RAW + JPEG Fine Small");
    EXPECT_EQ(device.camera.photos_per_capture, 2u);

    // A RAW choice writes the quality first, and both writes are sent even
    // when the first is refused.
    mtpcameraproperty_t& q = device.properties[CAMERAPROPERTYTYPE_Quality];
    peer.properties[0xD018].write = ptpwrite_t::Refuse;
    const size_t mark = ptppeer_mark(peer);
    // One refused write makes the call return false, even though the image size is still sent
    // afterwards.
    EXPECT_FALSE(fujifilm_write_quality(device, q, 1));
    EXPECT_EQ(only(mark, {write_of(0xD018), write_of(0x5003)}),
              (std::vector<uint32_t>{write_of(0xD018), write_of(0x5003)}));

    // A width that does not fit 32 bits is no width: the text stays.
    peer.properties[0x5003].values[0].s = "99999999999x1";
    peer.properties[0x5003].current.s = "4240x2832";
    peer.properties[0xD018].current.i = 2;
    poll();
    // The largest 32-bit number is 4294967295, so this size gets no Large, Medium or Small name
    // and keeps its own text, ahead of RAW. The two sizes left are named Large and Small; there
    // are still seven choices.
    EXPECT_EQ(
        range(CAMERAPROPERTYTYPE_Quality),
        (std::vector<std::string>{"JPEG Fine 99999999999x1", "RAW + JPEG Fine 99999999999x1", "RAW", "JPEG Fine Large",
                                  "RAW + JPEG Fine Large", "JPEG Fine Small", "RAW + JPEG Fine Small"}));
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Quality), "JPEG Fine Large");
}

TEST_F(Fujifilm, BatteryByTheLowByte) {
    connect();
    // Only the low byte counts: 0x0C0B is read as 0x0B, which is 11 and means 80 percent on
    // battery. 13 means mains power at 100, and 200 gives level 0 while the source stays Battery.
    const struct {
        uint64_t info;
        u32 source;
        s32 level;
    } cases[] = {
        {13, CAMERAPOWERSOURCE_AC, 100},         {3, CAMERAPOWERSOURCE_Battery, 50},
        {200, CAMERAPOWERSOURCE_Battery, 0},     {255, CAMERAPOWERSOURCE_Battery, 100},
        {0x0C0B, CAMERAPOWERSOURCE_Battery, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info);
        peer.properties[0xD36A].current.i = c.info;
        // Drops the descriptor held for the property, so that the read below asks the camera again
        // and does not see the value of the case before.
        mtpdevice_invalidate_propdesc(device, 0xD36A);
        fujifilm_read_battery(device);
        EXPECT_EQ(device.camera.power.source, c.source);
        EXPECT_EQ(device.camera.power.battery_level, c.level);
    }
    peer.properties.erase(0xD36A);
    mtpdevice_invalidate_propdesc(device, 0xD36A);
    fujifilm_read_battery(device);
    EXPECT_EQ(device.camera.power.source, u32(CAMERAPOWERSOURCE_Unknown));
    EXPECT_EQ(device.camera.power.battery_level, 0);
}

TEST_F(Fujifilm, StorageWithoutCardFallsBackToDisk) {
    // Emptied before connecting, so the device counts no cards from the start.
    peer.storages = {};
    connect();
    EXPECT_EQ(device.camera.num_cards, 0u);
    EXPECT_EQ(range(CAMERAPROPERTYTYPE_Storage), (std::vector<std::string>{"Disk", "Both"}));
    EXPECT_EQ(device.storage_mode, u32(CAMERASTORAGE_Disk));
    const size_t mark = ptppeer_mark(peer);
    StdoutCapture out;
    string_t both;
    string_init_cstr(both, "Both");
    // Asking for "Both" without a card is not an error to the caller: the write returns true, logs
    // the reason and sends 4, the "Off" record, where 1 would have meant "Both".
    EXPECT_TRUE(mtpdevice_write_property_str(device, CAMERAPROPERTYTYPE_Storage, both));
    string_term(both);
    EXPECT_NE(out.take().find(name() + "] no memory card present so unable to set storage mode: Both"),
              std::string::npos);
    EXPECT_EQ(writes(0xD20C, mark), (std::vector<uint64_t>{4}));
}

TEST_F(Fujifilm, StorageFollowsTheMediaRecord) {
    connect();
    const size_t mark = ptppeer_mark(peer);
    // The write puts 1 on the camera. The slot's text and storage_mode are checked after a poll,
    // because they follow the media record read back from the camera.
    EXPECT_TRUE(fujifilm_write_storage(device, device.properties[CAMERAPROPERTYTYPE_Storage], 1));
    EXPECT_EQ(writes(0xD20C, mark), (std::vector<uint64_t>{1}));
    poll();
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Storage), "Both");
    EXPECT_EQ(device.storage_mode, u32(CAMERASTORAGE_Both));

    // A value outside 1-4 is logged and read as "Disk".
    peer.properties[0xD20C].values.push_back({7, {}});
    peer.properties[0xD20C].current.i = 7;
    StdoutCapture out;
    poll();
    EXPECT_NE(out.take().find(name() + "] Fujilfilm media record invalid: 7"), std::string::npos);
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Storage), "Disk");
    EXPECT_EQ(device.storage_mode, u32(CAMERASTORAGE_Disk));
}

TEST_F(Fujifilm, LiveViewRefusedStaysOff) {
    connect();
    fuji.refuse_open_capture = true;
    EXPECT_FALSE(mtpdevice_enable_liveview(device, true));
    EXPECT_FALSE(device.camera.liveview.is_enabled);
    // The refusal comes when the open capture is started, so both live view settings have already
    // been written by then. The device must still end up with live view off.
    EXPECT_EQ(writes(0xD173), (std::vector<uint64_t>{1}));
    EXPECT_EQ(writes(0xD174), (std::vector<uint64_t>{1}));
}

TEST_F(Fujifilm, LiveViewFramesAreReadShownAndDeleted) {
    connect();
    const handoff::bytes_t jpeg = handoff::camera_jpeg({320, 240});
    fuji.frame = jpeg;
    ASSERT_TRUE(mtpdevice_enable_liveview(device, true));
    EXPECT_TRUE(device.camera.liveview.is_enabled);
    EXPECT_EQ(device.fujifilm.priority_mode, 2u);

    size_t mark = ptppeer_mark(peer);
    fujifilm_read_liveview(device);
    EXPECT_EQ(device.camera.liveview.num_frames, 1u);
    const buffer_t& image = device.camera.liveview.image;
    EXPECT_EQ(handoff::bytes_t(buffer_ptr(image), buffer_ptr(image) + buffer_num_bytes(image)), jpeg);
    ASSERT_EQ(calls(0x100B, mark).size(), 1u);
    // The frame deleted must be the frame that was read: both calls carry the same handle.
    EXPECT_EQ(calls(0x100B, mark)[0], calls(0x1009, mark)[0]);
    // The region reaches the full sensor width and height, so the frame is taken to show the whole
    // sensor.
    const rect_t& r = device.camera.liveview.sensor_region;
    EXPECT_EQ(r.right, f32(device.camera.liveview.sensor_width));
    EXPECT_EQ(r.bottom, f32(device.camera.liveview.sensor_height));

    // A frame whose ObjectInfo does not parse is not read, but still deleted.
    fuji.frame_info = {1, 2, 3};
    mark = ptppeer_mark(peer);
    fujifilm_read_liveview(device);
    EXPECT_EQ(device.camera.liveview.num_frames, 1u);
    EXPECT_TRUE(calls(0x1009, mark).empty());
    EXPECT_EQ(calls(0x100B, mark).size(), 1u);

    // A capture switches live view off first.
    mark = ptppeer_mark(peer);
    ASSERT_TRUE(mtpdevice_capture(device, nullptr, 5));
    ASSERT_FALSE(sent(mark).empty());
    // 0x1018 is TerminateOpenCapture. It has to be the very first operation, ahead of the priority
    // and shutter writes; the ASSERT above keeps the index valid when nothing was sent.
    EXPECT_EQ(sent(mark)[0], 0x1018u);
    EXPECT_FALSE(device.camera.liveview.is_enabled);
    EXPECT_EQ(fuji.shots, 1u);
}

TEST_F(Fujifilm, DisplayTexts) {
    ASSERT_TRUE(setup());
    // The type matters as much as the value: 0xFFFFFFFE as INT32 is -2 and shows "AUTO 2", while
    // 400 as UINT32 is a plain number. A media record without a text, 9, falls back to its digits,
    // and the aperture 280 is shown in hundredths as 2.8.
    const struct {
        u32 code;
        u32 type;
        u64 value;
        const char* text;
    } cases[] = {
        {0x5005, MTPDATATYPE_UINT16, 0x8001, "FL1"},
        {0x5005, MTPDATATYPE_UINT16, 0x8022, "Custom 6"},
        {0x5005, MTPDATATYPE_UINT16, 2, "AUTO"},  // the Standard text
        {0x500A, MTPDATATYPE_UINT16, 0x8002, "AF Continuous"},
        {0x500A, MTPDATATYPE_UINT16, 1, "MF"},
        {0x500F, MTPDATATYPE_UINT16, 0x8003, "AUTO (1600)"},
        {0x500F, MTPDATATYPE_INT32, 0xFFFFFFFE, "AUTO 2"},
        {0x500F, MTPDATATYPE_UINT32, 400, "400"},
        {0xD018, MTPDATATYPE_UINT16, 7, "RAW + JPEG Super Fine"},
        {0xD201, MTPDATATYPE_UINT16, 5, "Multiple Exposure"},
        {0xD20C, MTPDATATYPE_UINT16, 4, "Off"},
        {0xD20C, MTPDATATYPE_UINT16, 9, "9"},
        {0x5007, MTPDATATYPE_UINT16, 280, "2.8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_text(fujifilm_compute_str, device, c.code, c.type, c.value), c.text)
            << std::hex << c.code << " " << c.value;
    // The Fujifilm texts stay with Fujifilm cameras.
    EXPECT_STREQ(string_cstr(*mtpproperty_value_text(MTPPROTOCOL_Standard, 0x5005, 0x8001)), "Warm White");
    EXPECT_STREQ(string_cstr(*mtpproperty_value_text(MTPPROTOCOL_Nikon, 0x5005, 0x8001)), "Warm White");
}
