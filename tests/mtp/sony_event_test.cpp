// The Sony Alpha event poll against a scripted Sony: captures by the virtual
// shutter buttons ended by PendingTransfers, ObjectAdded, CaptureComplete,
// RequestObjectTransfer or the time-out, autofocus by FocusResult, and the
// shutter button moved from any state to any other.
#include <algorithm>

#include "sony_fixture.h"

using namespace zw;
using namespace zwtest;

namespace {

constexpr u32 OFF = CAMERASHUTTERBUTTONSTATE_Off;
constexpr u32 HALF = CAMERASHUTTERBUTTONSTATE_Half;
constexpr u32 FULL = CAMERASHUTTERBUTTONSTATE_Full;

// For both button properties 2 presses and 1 releases. 0xD2C1 is the half press and 0xD2C2 the
// step from half to full, as the table of button moves further down shows.
const sonycommand_t S1_PRESS{0xD2C1, sony_u16(2)};
const sonycommand_t S1_RELEASE{0xD2C1, sony_u16(1)};
const sonycommand_t S2_PRESS{0xD2C2, sony_u16(2)};
const sonycommand_t S2_RELEASE{0xD2C2, sony_u16(1)};
using commands_t = std::vector<sonycommand_t>;

class SonyEvent : public SonyTest {
protected:
    // The newest completed task. The expectation does not stop the test, so an empty array is
    // answered with a default task rather than read out of bounds.
    mtpdevicetask_t last_task() {
        EXPECT_FALSE(array_is_empty(device.completed_tasks));
        if (array_is_empty(device.completed_tasks)) return {};
        return array_get(device.completed_tasks, array_size(device.completed_tasks) - 1);
    }
    // Puts the device name and bracket before the text, so a match has to come from this device's
    // log line and start at the beginning of its message.
    std::string line(const std::string& text) const { return std::string(mtpdevice_name(device)) + "] " + text; }
    static bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }
    // A shot through capture: the commands sent and the log of its start.
    bool shoot(u32 task_id, commands_t& sent, std::string& log) {
        // The mark is set before the capture starts, so sent holds the commands of this shot
        // alone. Both out parameters are overwritten on each call, also when the capture fails.
        const size_t from = ptppeer_mark(peer);
        StdoutCapture out;
        const bool ok = mtpdevice_capture(device, nullptr, task_id);
        log = out.take();
        sent = commands(from);
        return ok;
    }
    // The capture sequence lines are looked for with this level on. The level is a global log
    // setting, so TearDown switches it off again before the next test runs.
    void verbose(bool on) { log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Camera, on); }
    void TearDown() override {
        verbose(false);
        SonyTest::TearDown();
    }
};

}  // namespace

// Follows one shot through its whole sequence. Starting it presses both buttons (sequence 2), the
// first poll finds the waiting shot and releases them (3), the download empties the camera, and
// the second poll sees nothing pending and completes the task (0).
TEST_F(SonyEvent, ShotInAutofocusEndsWhenThePendingTransferIsRead) {
    ASSERT_TRUE(setup_connected());
    verbose(true);
    device.latch_index = 3;
    size_t from = ptppeer_mark(peer);
    commands_t sent;
    std::string log;
    ASSERT_TRUE(shoot(7, sent, log));
    EXPECT_EQ(sent, (commands_t{S1_PRESS, S2_PRESS}));
    // The latch is handed over between the half and the full press.
    ASSERT_GE(peer.transcript.size(), from + 3);
    // Counted from the mark, entry 0 is the half press, entry 1 the latch and entry 2 the full
    // press. The latch has to be in place before the full press takes the photo.
    EXPECT_EQ(peer.transcript[from + 1].callback, ptpcallback_t::SetLatch);
    EXPECT_EQ(peer.transcript[from + 1].latch, 3);
    EXPECT_TRUE(has(log, line("Sony capture sequence started: -> 2")));
    EXPECT_EQ(device.sony.capture_sequence, 2u);

    // PendingTransfers 0x8001: the shot is added and the buttons let go.
    from = ptppeer_mark(peer);
    StdoutCapture out;
    poll();
    log = out.take();
    EXPECT_EQ(commands(from), (commands_t{S2_RELEASE, S1_RELEASE}));
    EXPECT_EQ(calls(0x1008, from), (std::vector<std::vector<uint32_t>>{{SONY_SHOT_HANDLE}}));
    EXPECT_TRUE(has(log, line("Sony capture sequence: 2 -> 3")));
    EXPECT_EQ(array_size(device.pending_downloads), 1u);
    // Knowing about the photo is not enough: the capture stays open until the file has been read
    // and the camera reports nothing pending.
    EXPECT_TRUE(device.camera.capture.is_pending);

    // Read, PendingTransfers 0: the capture ends well.
    mtpdevice_run_downloads(device);
    EXPECT_EQ(current(0xD215), 0u);
    from = ptppeer_mark(peer);
    StdoutCapture out2;
    poll();
    log = out2.take();
    // The buttons were let go in the poll before, so ending the capture must not release them a
    // second time.
    EXPECT_TRUE(commands(from).empty());
    EXPECT_TRUE(has(log, line("Sony capture sequence: 3 -> 0")));
    EXPECT_FALSE(device.camera.capture.is_pending);
    EXPECT_EQ(last_task().task_id, 7u);
    EXPECT_TRUE(last_task().success);
    EXPECT_EQ(device.camera.num_photos_taken, 1u);
    EXPECT_EQ(device.sony.capture_sequence, 0u);
}

TEST_F(SonyEvent, ButtonSequencesByFocusModeAndRefusedPresses) {
    ASSERT_TRUE(setup_connected());
    struct row_t {
        const char* label;
        uint64_t focus_mode;
        uint32_t refuse;  // the command the camera refuses, 0 none
        bool result;
        commands_t pressed;
        u32 sequence;
        commands_t released;  // when the shot arrives
    };
    // The sequence number equals the count of buttons pressed: 2 for half and full, 1 for full
    // alone, 0 after a failure. When the full press is refused, the half press already made is
    // undone; a refused half press leaves nothing to undo.
    const std::vector<row_t> rows = {
        {"autofocus", 2, 0, true, {S1_PRESS, S2_PRESS}, 2, {S2_RELEASE, S1_RELEASE}},
        {"manual focus", 1, 0, true, {S2_PRESS}, 1, {S2_RELEASE}},
        {"refused half press", 2, 0xD2C1, false, {S1_PRESS}, 0, {}},
        {"refused full press", 2, 0xD2C2, false, {S1_PRESS, S2_PRESS, S1_RELEASE}, 0, {}},
        {"manual focus refused", 1, 0xD2C2, false, {S2_PRESS}, 0, {}},
    };
    u32 task = 10;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.label);
        set(0x500A, row.focus_mode);
        // Lets the device learn the new focus mode before the shot, since the mode decides whether
        // a half press is sent.
        poll();
        sony.refuse.clear();
        if (row.refuse) sony.refuse[row.refuse] = 0x2019;
        commands_t sent;
        std::string log;
        EXPECT_EQ(shoot(++task, sent, log), row.result);
        EXPECT_EQ(sent, row.pressed);
        EXPECT_EQ(device.sony.capture_sequence, row.sequence);
        if (!row.result) {
            EXPECT_FALSE(device.camera.capture.is_pending);
            EXPECT_FALSE(last_task().success);
            // A failed start has already completed its task, so there is no shot to wait for or
            // download.
            continue;
        }
        const size_t from = ptppeer_mark(peer);
        poll();
        EXPECT_EQ(commands(from), row.released);
        mtpdevice_run_downloads(device);
        // The next row needs a device without a running capture, so the row stops the test if this
        // one does not end.
        ASSERT_TRUE(poll_until([&] { return !device.camera.capture.is_pending; }));
        EXPECT_TRUE(last_task().success);
    }
}

// Each row takes a shot with the pending-transfer signal switched off and lets the listed events
// decide. The first poll delivers the events, the second one ends the capture if they were enough.
// The outcome depends on the storage mode and on whether the camera lists CaptureComplete among
// its events.
TEST_F(SonyEvent, CaptureEndsByEventsWhenNoTransferIsPending) {
    struct row_t {
        const char* label;
        bool capture_complete_listed;
        u32 storage_mode;
        std::vector<ptpevent_t> events;
        bool ends;  // the capture ends (the poll after the events)
        bool success;
        commands_t released;  // by the events
    };
    const std::vector<row_t> rows = {
        // CaptureComplete stops the timer; no photo came, so it failed.
        {"capture complete", true, CAMERASTORAGE_Disk, {{0x400D, {}}}, true, false, {}},
        // On card the request means the photo is in: with nothing pending the next poll ends the capture.
        {"transfer request on card", true, CAMERASTORAGE_Card, {{0xC206, {1}}}, true, true, {S2_RELEASE, S1_RELEASE}},
        {"transfer request on disk", true, CAMERASTORAGE_Disk, {{0xC206, {1}}}, false, false, {}},
        {"transfer request on both", true, CAMERASTORAGE_Both, {{0xC206, {1}}}, false, false, {}},
        {"object added without capture complete", false, CAMERASTORAGE_Disk, {{0x4002, {}}}, true, true, {}},
        {"object added with capture complete", true, CAMERASTORAGE_Disk, {{0x4002, {}}}, false, false, {}},
    };
    // StorageMode values of the camera.
    auto storage_value = [](u32 mode) -> uint64_t {
        // Both is 17, the sum of the card value 16 and the disk value 1.
        return mode == CAMERASTORAGE_Card ? 16 : mode == CAMERASTORAGE_Both ? 17 : 1;
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.label);
        // Camera and device are rebuilt for each row, because the listed events and the storage
        // mode have to be in place before the device connects.
        deviceinfo_fixture info = sony_deviceinfo();
        if (!row.capture_complete_listed) info.events.erase(std::find(info.events.begin(), info.events.end(), 0x400D));
        sony = ptpsony_t{};
        ptppeer_sony_camera(peer, sony, info);
        sony.pending = false;
        sony.events = row.events;
        const uint32_t handle = ptppeer_add_object(peer, 0x3801, "DSC00100.JPG", 1000);
        // The object's handle is known only after it was added, so the rows leave the ObjectAdded
        // parameter empty and it is filled in here.
        for (ptpevent_t& e : sony.events)
            if (e.code == 0x4002) e.params = {handle};
        set(0xD222, storage_value(row.storage_mode));
        mtpdevice_clear_updates(device);
        mtpdevice_term(device);
        mtpdevice_init(device);
        ASSERT_TRUE(setup_connected());
        poll();
        // Guards the row's premise: with another storage mode the transfer request would be judged
        // by a different rule.
        ASSERT_EQ(device.storage_mode, row.storage_mode);
        commands_t sent;
        std::string log;
        ASSERT_TRUE(shoot(5, sent, log));
        const size_t from = ptppeer_mark(peer);
        poll();  // the events arrive
        EXPECT_EQ(commands(from), row.released);
        // The flag is set by the card transfer request and by ObjectAdded without CaptureComplete.
        // CaptureComplete alone leaves it 0, and that is why its capture ends as failed.
        EXPECT_EQ(device.sony.capture_received != 0, !row.released.empty() || row.success);
        poll();
        EXPECT_EQ(!device.camera.capture.is_pending, row.ends);
        if (row.ends) {
            EXPECT_EQ(last_task().success, row.success);
        }
        mtpdevice_disconnect(device);
    }
}

// With two photos per capture the first ObjectAdded must not end the shot. The RAW file's event
// arrives with the shot, the JPEG's is queued by hand later, so the state between the two can be
// checked.
TEST_F(SonyEvent, RawPlusJpegWithoutCaptureCompleteEndsWithTheSecondFile) {
    deviceinfo_fixture info = sony_deviceinfo();
    info.events.erase(std::find(info.events.begin(), info.events.end(), 0x400D));
    ptppeer_sony_camera(peer, sony, info);
    // No quality properties: the photos per capture stay as set here.
    for (uint16_t code : {0x5004, 0xD203, 0xD253}) peer.properties.erase(code);
    sony.pending = false;
    const uint32_t raw = ptppeer_add_object(peer, 0xB101, "DSC00100.ARW", 2000);
    const uint32_t jpeg = ptppeer_add_object(peer, 0x3801, "DSC00100.JPG", 1000);
    sony.events = {{0x4002, {raw}}};
    ASSERT_TRUE(setup_connected());
    poll();
    // Set after the poll and with the quality properties removed, so that no property read
    // replaces the 2.
    mtpdevice_set_photos_per_capture(device, 2);
    ASSERT_EQ(device.storage_mode, CAMERASTORAGE_Disk);
    commands_t sent;
    std::string log;
    ASSERT_TRUE(shoot(9, sent, log));
    poll();
    // A second poll, because a capture that was satisfied would end here, one poll after its
    // event. It stays pending with its timer running, since one of two files is still missing.
    poll();
    EXPECT_TRUE(device.camera.capture.is_pending);
    EXPECT_TRUE(stopwatch_is_running(device.sony.capture_timer));
    EXPECT_EQ(device.sony.capture_received, 0);

    ptppeer_queue_event(peer, 0x4002, {jpeg});
    poll();
    EXPECT_EQ(device.sony.capture_received, 1);
    poll();
    EXPECT_FALSE(device.camera.capture.is_pending);
    EXPECT_TRUE(last_task().success);
    EXPECT_EQ(array_size(device.pending_downloads), 2u);
    // Neither file was downloaded in this test, so both entries are still queued and are flushed
    // before the fixture is torn down.
    mtpdevice_flush_downloads(device);
}

// A photo can be waiting although the program started no capture, for instance one taken on the
// camera itself. It is queued for download like any other, but no button is held, so no release
// may be sent and the capture state stays untouched.
TEST_F(SonyEvent, PendingShotWithoutCaptureIsAddedAndTheButtonsLeftAlone) {
    ASSERT_TRUE(setup_connected());
    sony.waiting.push_back(bytes_t(256, 9));
    set(0xD215, 0x8001);
    const size_t from = ptppeer_mark(peer);
    poll();
    EXPECT_EQ(calls(0x1008, from), (std::vector<std::vector<uint32_t>>{{SONY_SHOT_HANDLE}}));
    EXPECT_EQ(array_size(device.pending_downloads), 1u);
    EXPECT_TRUE(commands(from).empty());
    EXPECT_EQ(device.sony.capture_received, 0);
    mtpdevice_run_downloads(device);
    EXPECT_TRUE(sony.waiting.empty());
}

TEST_F(SonyEvent, CaptureWhosePhotoNeverComesFailsWhenItsTimerRunsOut) {
    ASSERT_TRUE(setup_connected());
    verbose(true);
    // The camera accepts the button presses but produces no shot, so nothing but the timer can end
    // this capture.
    sony.deliver = false;
    commands_t sent;
    std::string log;
    ASSERT_TRUE(shoot(4, sent, log));
    poll();
    poll();
    EXPECT_TRUE(device.camera.capture.is_pending);
    run_out_capture();
    const size_t from = ptppeer_mark(peer);
    StdoutCapture out;
    // One poll does both steps here: it releases the buttons (2 to 3) and, with no photo pending,
    // closes the capture as failed (3 to 0). In a good shot the download lies between these steps.
    poll();
    log = out.take();
    EXPECT_EQ(commands(from), (commands_t{S2_RELEASE, S1_RELEASE}));
    EXPECT_TRUE(has(log, line("Sony capture sequence: 2 -> 3")));
    EXPECT_TRUE(has(log, line("Sony capture sequence: 3 -> 0")));
    EXPECT_FALSE(device.camera.capture.is_pending);
    EXPECT_FALSE(last_task().success);
    EXPECT_EQ(device.camera.num_photos_failed, 1u);
}

TEST_F(SonyEvent, AutofocusEndsByFocusResultOrItsTimer) {
    ASSERT_TRUE(setup_connected());
    struct row_t {
        int32_t result;  // FocusResult after the half press
        bool timer_out;  // the timer runs out before the poll
        bool ends;
        bool focused;
    };
    // Results 2 and 6 end the autofocus as focused, 3 and 5 as not focused. Result 1 decides
    // nothing, so the half press is held until the timer runs out, which counts as not focused.
    const std::vector<row_t> rows = {
        {2, false, true, true},  {6, false, true, true},   {3, false, true, false},
        {5, false, true, false}, {1, false, false, false}, {1, true, true, false},
    };
    u32 task = 20;
    for (const row_t& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.result << (row.timer_out ? " timer out" : ""));
        sony.focus_result = row.result;
        size_t from = ptppeer_mark(peer);
        ASSERT_TRUE(mtpdevice_autofocus(device, ++task));
        EXPECT_EQ(commands(from), (commands_t{S1_PRESS}));
        from = ptppeer_mark(peer);
        if (row.timer_out) run_out_autofocus();
        poll();
        EXPECT_EQ(!device.camera.autofocus.is_pending, row.ends);
        // For the undecided row the button must still be held after the first poll. The timer is
        // then run out, so the checks below hold for this row too; the mark was set before both
        // polls and covers the release.
        if (!row.ends) {
            EXPECT_TRUE(commands(from).empty());
            run_out_autofocus();
            poll();
            ASSERT_FALSE(device.camera.autofocus.is_pending);
        }
        EXPECT_EQ(commands(from), (commands_t{S1_RELEASE}));
        EXPECT_EQ(device.camera.autofocus.is_focused, row.focused);
        EXPECT_EQ(last_task().task_id, task);
        EXPECT_EQ(last_task().success, row.focused);
    }
    // Manual focus: no autofocus, nothing sent.
    set(0x500A, 1);
    // The device has to read the new focus mode first, or it would still start an autofocus.
    poll();
    const size_t from = ptppeer_mark(peer);
    EXPECT_FALSE(mtpdevice_autofocus(device, ++task));
    EXPECT_TRUE(commands(from).empty());
}

TEST_F(SonyEvent, ShutterButtonMovesByTheTableAndStaysWhereACommandFailed) {
    ASSERT_TRUE(setup_connected());
    struct row_t {
        u32 from, to;
        uint32_t refuse;
        commands_t sent;
        bool result;
        u32 after;
    };
    // Moves between Off and Full go through Half, so they take two commands, pressing S1 first and
    // releasing S2 first. A move to the state already held sends nothing, and Unknown to Off
    // leaves even the stored state as it was.
    const std::vector<row_t> rows = {
        {OFF, OFF, 0, {}, true, OFF},
        {FULL, FULL, 0, {}, true, FULL},
        {OFF, HALF, 0, {S1_PRESS}, true, HALF},
        {OFF, FULL, 0, {S1_PRESS, S2_PRESS}, true, FULL},
        {HALF, OFF, 0, {S1_RELEASE}, true, OFF},
        {HALF, FULL, 0, {S2_PRESS}, true, FULL},
        {FULL, HALF, 0, {S2_RELEASE}, true, HALF},
        {FULL, OFF, 0, {S2_RELEASE, S1_RELEASE}, true, OFF},
        // The state the device reset leaves counts as Off.
        {CAMERASHUTTERBUTTONSTATE_Unknown, HALF, 0, {S1_PRESS}, true, HALF},
        {CAMERASHUTTERBUTTONSTATE_Unknown, OFF, 0, {}, true, CAMERASHUTTERBUTTONSTATE_Unknown},
        // The first failing command ends the move; the state stays.
        {OFF, FULL, 0xD2C1, {S1_PRESS}, false, OFF},
        {OFF, FULL, 0xD2C2, {S1_PRESS, S2_PRESS}, false, OFF},
        {FULL, OFF, 0xD2C2, {S2_RELEASE}, false, FULL},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.from << " -> " << row.to);
        sony.refuse.clear();
        if (row.refuse) sony.refuse[row.refuse] = 0x2019;
        // Plants the starting state directly; the mark is set afterwards, so the commands compared
        // below belong to the move alone.
        mtpdevice_set_shutterbutton_state(device, true, row.from);
        const size_t from = ptppeer_mark(peer);
        EXPECT_EQ(sony_set_shutterbutton(device, row.to), row.result);
        EXPECT_EQ(commands(from), row.sent);
        // After a refused second command the stored state is still Off although the half press
        // went through. The move itself sends no release, so a caller that gives up has to let go
        // of S1, as a capture with a refused full press does.
        EXPECT_EQ(device.camera.shutterbutton.state, row.after);
    }
}

TEST_F(SonyEvent, PropertyChangedEventsQueueTheirProperty) {
    ASSERT_TRUE(setup_connected());
    poll();
    // The queue has to be empty here, so that the two entries counted below come from the two
    // events. They are kept in order of arrival, which puts 0xD21E at index 1.
    ASSERT_TRUE(array_is_empty(device.queued_properties));
    sony_handle_event(device, 0xC203, 0x5007);
    sony_handle_event(device, 0xC203, 0xD21E);
    ASSERT_EQ(array_size(device.queued_properties), 2u);
    EXPECT_EQ(array_get(device.queued_properties, 1), 0xD21Eu);
    // Events the protocol does not act on change nothing.
    const size_t from = ptppeer_mark(peer);
    for (u32 code : {0xC201u, 0xC202u, 0x4003u}) sony_handle_event(device, code, 5);
    EXPECT_TRUE(ptppeer_sent_nothing(peer, from));
    EXPECT_EQ(array_size(device.objects), 0u);
}
