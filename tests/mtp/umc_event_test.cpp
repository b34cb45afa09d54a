// The Sony UMC event poll and requests against a scripted UMC-R10C: captures
// by the virtual shutter buttons ended by ShootingFileInfo or the time-out,
// bulb, autofocus by FocusIndicator, focus steps held for their time, the
// power zoom held over polls or for a short time, direction requests, movie
// recording and live-view frames.
#include <climits>

#include "umc_fixture.h"

using namespace zw;
using namespace zwtest;

namespace {

// S1 is the half press and S2 the full press. A control stays held until its release is sent, so
// the tests compare whole lists of presses and releases, in order.
constexpr u16 S1 = 0xD61D, S2 = 0xD617;
constexpr u16 ZOOM_TELE = 0xD63C, ZOOM_WIDE = 0xD63E, FOCUS_NEAR = 0xD6A3, FOCUS_FAR = 0xD6A4;
using controls_t = std::vector<umccontrol_t>;

// The value 2 presses a control and 1 lets it go, each sent as a 16-bit number.
umccontrol_t press(u16 code) { return {code, sony_u16(2)}; }
umccontrol_t release(u16 code) { return {code, sony_u16(1)}; }

// The seed picks the picture, so the same seed can be used where the same bytes are wanted.
bytes_t jpeg(u32 seed) {
    std::vector<u8> j = camtest::make_jpeg(64, 48, seed);
    return bytes_t(j.begin(), j.end());
}

// Several tests tell the outcome of a capture from its log line, so the fixture switches on
// verbose camera logging for the length of each test.
class UmcEvent : public UmcTest {
protected:
    void SetUp() override {
        UmcTest::SetUp();
        log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Camera, true);
    }
    void TearDown() override {
        // The log levels outlive the fixture, so they are set back here; left on, they would
        // change the output of tests that run later.
        log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Camera, false);
        UmcTest::TearDown();
    }
    mtpdevicetask_t last_task() {
        EXPECT_FALSE(array_is_empty(device.completed_tasks));
        // With no finished task an empty one is returned after the failed expectation, because
        // size minus one would not be a valid index.
        if (array_is_empty(device.completed_tasks)) return {};
        return array_get(device.completed_tasks, array_size(device.completed_tasks) - 1);
    }
    bool has(const std::string& log, const std::string& text) const {
        // The device's name and the bracket are part of the search, so a line logged without this
        // device's name does not count.
        return log.find(std::string(mtpdevice_name(device)) + "] " + text) != std::string::npos;
    }
    // A poll with the controls it sent and its log.
    controls_t poll_controls(std::string* log = nullptr) {
        // The mark is taken just before the poll, so the result holds the controls of this one
        // poll and none from earlier requests.
        const size_t from = ptppeer_mark(peer);
        StdoutCapture out;
        poll();
        if (log) *log = out.take();
        return controls(from);
    }
    // Mode 1 is manual focus and 2 is autofocus in these tests. The poll is needed because a
    // request goes by the mode the device last read, not by the one the camera was just given.
    void focus_mode(uint64_t mode) {
        set(0xD6CB, mode);
        poll();
    }
};

}  // namespace

// Follows one shot through its states: both buttons pressed, file announced, file read, buttons
// let go. The capture stays pending until the last step, and its task keeps the number 7 it was
// started with.
TEST_F(UmcEvent, AutofocusShotHoldsBothButtonsUntilThePhotoIsRead) {
    ASSERT_TRUE(setup_connected());
    // Gives the capture a latch to hand over, so that the callback shows up in the transcript.
    device.latch_index = 3;
    size_t from = ptppeer_mark(peer);
    StdoutCapture out;
    ASSERT_TRUE(mtpdevice_capture(device, nullptr, 7));
    EXPECT_TRUE(has(out.take(), "UMC AF capture sequence started: -> 1"));
    EXPECT_EQ(controls(from), (controls_t{press(S1), press(S2)}));
    // The latch is handed over between the half and the full press.
    ASSERT_GE(peer.transcript.size(), from + 3);
    // The transcript holds the S1 press at from, the callback at from + 1 and the S2 press at from
    // + 2; the size check above keeps these indexes in range.
    EXPECT_EQ(peer.transcript[from + 1].callback, ptpcallback_t::SetLatch);
    EXPECT_EQ(device.umc.capture_sequence, 1u);

    // ShootingFileInfo bit 15: the shot is added, the buttons stay held.
    from = ptppeer_mark(peer);
    EXPECT_TRUE(poll_controls().empty());
    EXPECT_EQ(calls(0x1008, from), (std::vector<std::vector<uint32_t>>{{UMC_SHOT_HANDLE}}));
    // The file has been announced and added but not read yet, so the capture must not end in this
    // poll.
    EXPECT_EQ(device.umc.capture_received, 1);
    EXPECT_TRUE(device.camera.capture.is_pending);

    // Read, ShootingFileInfo 0: both buttons let go and the capture ends well.
    mtpdevice_run_downloads(device);
    std::string log;
    // Released in the reverse order of the presses, the full press first. Only the reading of the
    // file between the two polls made this possible.
    EXPECT_EQ(poll_controls(&log), (controls_t{release(S2), release(S1)}));
    EXPECT_TRUE(has(log, "UMC AF capture sequence: 1 -> 0"));
    EXPECT_FALSE(device.camera.capture.is_pending);
    EXPECT_EQ(last_task().task_id, 7u);
    EXPECT_TRUE(last_task().success);
    EXPECT_EQ(device.umc.capture_sequence, 0u);
}

// Manual focus needs no half press: S2 is pressed and let go within the request, so no sequence is
// left open. With autofocus a refused S2 still has to release S1, which is held by then, but not
// S2 itself.
TEST_F(UmcEvent, ButtonSequencesByFocusModeAndRefusedPresses) {
    ASSERT_TRUE(setup_connected());
    struct row_t {
        const char* label;
        uint64_t focus_mode;
        uint32_t refuse;  // the control the module refuses, 0 none
        bool result;
        controls_t pressed;
        // Start of the log line to look for; nullptr where the row checks none.
        const char* started;
    };
    const std::vector<row_t> rows = {
        {"manual focus", 1, 0, true, {press(S2), release(S2)}, "UMC MF capture started"},
        {"manual focus refused", 1, S2, false, {press(S2)}, "UMC MF capture started"},
        {"refused half press", 2, S1, false, {press(S1)}, nullptr},
        {"refused full press", 2, S2, false, {press(S1), press(S2), release(S1)}, nullptr},
    };
    u32 task = 10;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.label);
        focus_mode(row.focus_mode);
        umc.refuse.clear();
        // 0x2019 is Device Busy in PTP. The table is cleared first, so a refusal of the row before
        // cannot reach this one.
        if (row.refuse) umc.refuse[row.refuse] = 0x2019;
        const size_t from = ptppeer_mark(peer);
        StdoutCapture out;
        EXPECT_EQ(mtpdevice_capture(device, nullptr, ++task), row.result);
        if (row.started) {
            EXPECT_TRUE(has(out.take(), row.started));
        }
        EXPECT_EQ(controls(from), row.pressed);
        EXPECT_EQ(device.umc.capture_sequence, 0u);
        if (!row.result) {
            EXPECT_FALSE(device.camera.capture.is_pending);
            EXPECT_FALSE(last_task().success);
            // A refused capture has already ended as a failed task, so there is no shot to wait
            // for.
            continue;
        }
        // The manual-focus shot ends by ShootingFileInfo once read.
        std::string log;
        // The first poll adds the shot, the download reads it and the second poll sees that
        // nothing is left and ends the capture. No control is sent, since S2 was let go in the
        // request.
        EXPECT_TRUE(poll_controls().empty());
        mtpdevice_run_downloads(device);
        EXPECT_TRUE(poll_controls(&log).empty());
        EXPECT_TRUE(has(log, "UMC capture finished"));
        EXPECT_FALSE(device.camera.capture.is_pending);
        EXPECT_TRUE(last_task().success);
    }
}

// Without a file the timer is the only way out. Autofocus still has both buttons held at that
// moment and must release them; manual focus has nothing left to release.
TEST_F(UmcEvent, ShotThatNeverArrivesEndsAsFailedWhenTheTimerRunsOut) {
    ASSERT_TRUE(setup_connected());
    // The module takes the presses but files no picture.
    umc.deliver = false;
    struct row_t {
        uint64_t focus_mode;
        controls_t released;
        const char* line;
    };
    const std::vector<row_t> rows = {{2, {release(S2), release(S1)}, "UMC AF capture sequence: 1 -> 0"},
                                     {1, {}, "UMC capture finished"}};
    u32 task = 20;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.focus_mode);
        focus_mode(row.focus_mode);
        ASSERT_TRUE(mtpdevice_capture(device, nullptr, ++task));
        EXPECT_EQ(device.umc.capture_timer.duration, datetime_to_ticks(4, TIMEUNIT_Seconds));
        EXPECT_TRUE(poll_controls().empty());
        EXPECT_TRUE(device.camera.capture.is_pending);
        // Lets the timer expire at once instead of waiting four seconds; the poll that follows is
        // what notices it.
        run_out_capture();
        std::string log;
        EXPECT_EQ(poll_controls(&log), row.released);
        EXPECT_TRUE(has(log, row.line));
        EXPECT_FALSE(device.camera.capture.is_pending);
        EXPECT_EQ(last_task().task_id, task);
        EXPECT_FALSE(last_task().success);
    }
}

TEST_F(UmcEvent, BulbStopStartsTheTenSecondTimerAndThePollEndsTheCapture) {
    set(0xD6EA, 0xFFFFFFFE);
    ASSERT_TRUE(setup_connected());
    // Bulb mode follows the slot's text, which the poll after a read shows.
    ASSERT_TRUE(poll_until([&] { return device.camera.bulb.is_enabled; }, 2));
    // The module files the exposure once the shutter has closed.
    umc.deliver = false;
    u32 task = 30;
    // Both endings are tried on one connection: the file arrives after the exposure, or it never
    // does and the timer ends the capture.
    for (const bool delivered : {true, false}) {
        SCOPED_TRACE(delivered);
        size_t from = ptppeer_mark(peer);
        // An hour is far longer than the test, so the exposure cannot end by itself; the bulb
        // timer is run out by hand below.
        ASSERT_TRUE(mtpdevice_capture_bulb(device, nullptr, 1, TIMEUNIT_Hours, ++task));
        EXPECT_EQ(controls(from), (controls_t{press(S1), press(S2)}));
        EXPECT_TRUE(poll_controls().empty());  // the exposure goes on
        run_out(device.bulb_timer);
        EXPECT_EQ(poll_controls(), (controls_t{release(S2), release(S1)}));
        EXPECT_FALSE(device.camera.bulb.is_pending);
        // The bulb part is over but the capture is not: it now waits for the file, for ten seconds
        // rather than the four of an ordinary shot.
        EXPECT_TRUE(device.camera.capture.is_pending);
        EXPECT_EQ(device.umc.capture_timer.duration, datetime_to_ticks(10, TIMEUNIT_Seconds));
        if (delivered) {
            // Plays the module filing the picture. The value 0x8001 set next has bit 15 on, which
            // announces a file to the poll.
            umc.waiting.push_back(bytes_t(4096, 7));
            set(0xD6C6, 0x8001);
            poll();
            EXPECT_EQ(device.umc.capture_received, 1);
            mtpdevice_run_downloads(device);
        } else {
            EXPECT_TRUE(poll_controls().empty());
            EXPECT_TRUE(device.camera.capture.is_pending);
            run_out_capture();
        }
        std::string log;
        // Empty, because the buttons were already let go when the exposure ended.
        EXPECT_TRUE(poll_controls(&log).empty());
        EXPECT_TRUE(has(log, "UMC capture finished"));
        EXPECT_FALSE(device.camera.capture.is_pending);
        EXPECT_EQ(last_task().task_id, task);
        EXPECT_EQ(last_task().success, delivered);
    }
}

// Indicators 2 and 6 end the autofocus as focused, 3 and 5 as not focused. With 1 nothing is
// decided, so the request stays pending until its timer runs out and then counts as failed.
TEST_F(UmcEvent, AutofocusEndsByFocusIndicatorOrTheTimer) {
    ASSERT_TRUE(setup_connected());
    struct row_t {
        int32_t indicator;  // FocusIndicator after the half press
        bool run_out;
        bool focused;
    };
    const std::vector<row_t> rows = {
        {2, false, true}, {6, false, true}, {3, false, false}, {5, false, false}, {1, true, false}};
    u32 task = 40;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.indicator);
        // Set before the request, because the module shows this indicator once S1 is pressed.
        umc.focus_indicator = row.indicator;
        size_t from = ptppeer_mark(peer);
        ASSERT_TRUE(mtpdevice_autofocus(device, ++task));
        EXPECT_EQ(controls(from), (controls_t{press(S1)}));
        if (row.run_out) {
            EXPECT_TRUE(poll_controls().empty());  // still open: wait
            EXPECT_TRUE(device.camera.autofocus.is_pending);
            run_out_autofocus();
        }
        // S1 is released in each of the cases, focused or not; otherwise the half press would stay
        // on and get in the way of the next row.
        EXPECT_EQ(poll_controls(), (controls_t{release(S1)}));
        EXPECT_FALSE(device.camera.autofocus.is_pending);
        EXPECT_EQ(device.camera.autofocus.is_focused, row.focused);
        EXPECT_EQ(last_task().success, row.focused);
    }
    // Manual focus has no autofocus.
    focus_mode(1);
    const size_t from = ptppeer_mark(peer);
    EXPECT_FALSE(mtpdevice_autofocus(device, ++task));
    EXPECT_TRUE(controls(from).empty());
}

TEST_F(UmcEvent, FocusStepsHoldTheControlForTheirTime) {
    ASSERT_TRUE(setup_connected());
    size_t from = ptppeer_mark(peer);
    ASSERT_TRUE(mtpdevice_step_liveview_focus(device, CAMERALIVEVIEWFOCUSSTEP_Near2));
    ASSERT_TRUE(mtpdevice_step_liveview_focus(device, CAMERALIVEVIEWFOCUSSTEP_Near2));
    // Two steps in the same direction share one press.
    EXPECT_EQ(controls(from), (controls_t{press(FOCUS_NEAR)}));  // the hold extended, not pressed again
    EXPECT_EQ(device.umc.focus_timer.duration, datetime_to_ticks(200, TIMEUNIT_Milliseconds));
    EXPECT_TRUE(poll_controls().empty());

    from = ptppeer_mark(peer);
    ASSERT_TRUE(mtpdevice_step_liveview_focus(device, CAMERALIVEVIEWFOCUSSTEP_Far1));
    // The other direction first lets go of the held control, so that near and far are not pressed
    // together.
    EXPECT_EQ(controls(from), (controls_t{release(FOCUS_NEAR), press(FOCUS_FAR)}));
    EXPECT_EQ(device.umc.focus_control, FOCUS_FAR);
    EXPECT_EQ(device.umc.focus_timer.duration, datetime_to_ticks(50, TIMEUNIT_Milliseconds));

    // The release comes from the poll after the timer has run out, not from the request; until
    // then focus_control names the held control.
    run_out_focus();
    EXPECT_EQ(poll_controls(), (controls_t{release(FOCUS_FAR)}));
    EXPECT_EQ(device.umc.focus_control, 0);
    EXPECT_EQ(umc.focus_held, 0);

    // A refused press holds nothing; a step past Far3 sends nothing.
    umc.refuse[FOCUS_NEAR] = 0x2019;
    EXPECT_FALSE(mtpdevice_step_liveview_focus(device, CAMERALIVEVIEWFOCUSSTEP_Near3));
    EXPECT_EQ(device.umc.focus_control, 0);
    from = ptppeer_mark(peer);
    StdoutCapture out;
    // Called directly with a step number outside the named ones, which has to be turned down
    // before a control is sent.
    EXPECT_FALSE(umc_step_liveview_focus(device, 6));
    EXPECT_TRUE(controls(from).empty());
}

// The distance and the poll period decide how the zoom is held: a long way is left to the polls, a
// short one is pressed and released inside the request, because a whole period would carry the
// lens too far.
TEST_F(UmcEvent, ZoomHeldOverPollsOrForAShortTime) {
    ASSERT_TRUE(setup_connected());
    // On USB power the poll period is 20 ms with fast polls, else 100 ms.
    device.fast_poll = 1;
    // The new period takes effect with a poll, so one has to run before it is checked and relied
    // on.
    poll();
    ASSERT_EQ(device.poll_period, 20);

    // 10 -> 80: tele held while the lens moves 10 a poll, let go at 80.
    size_t from = ptppeer_mark(peer);
    ASSERT_TRUE(mtpdevice_powerzoom_to(device, 80, 51));
    EXPECT_EQ(controls(from), (controls_t{press(ZOOM_TELE)}));
    int polls = 0;
    ASSERT_TRUE(poll_until([&] {
        ++polls;
        return !device.camera.powerzoom.is_pending;
    }));
    // From 10 to 80 at 10 a poll takes about seven polls; four is a loose lower bound that still
    // proves the control was held across polls.
    EXPECT_GE(polls, 4);
    EXPECT_EQ(controls(from), (controls_t{press(ZOOM_TELE), release(ZOOM_TELE)}));
    EXPECT_EQ(device.camera.powerzoom.position, 80);
    EXPECT_TRUE(last_task().success);
    EXPECT_EQ(device.umc.zoom_direction, UMC_ZOOM_NONE);

    // 80 -> 83: within 5, nothing pressed; the task ends at the next poll.
    from = ptppeer_mark(peer);
    ASSERT_TRUE(mtpdevice_powerzoom_to(device, 83, 52));
    // Even with nothing to send the task is not finished within the request, so its end is seen in
    // the same place as for a real move.
    EXPECT_TRUE(device.camera.powerzoom.is_pending);
    poll();
    EXPECT_FALSE(device.camera.powerzoom.is_pending);
    EXPECT_TRUE(last_task().success);
    EXPECT_TRUE(controls(from).empty());

    // 50 -> 40 with a 100 ms period: wide pressed for 10 ms, let go at once.
    device.fast_poll = 0;
    set_zoom(50);
    poll();
    ASSERT_EQ(device.poll_period, 100);
    ASSERT_EQ(device.camera.powerzoom.position, 50);
    from = ptppeer_mark(peer);
    stopwatch_t held;
    stopwatch_init(held);
    // The hour is only a length that cannot run out; the watch is there to measure the time spent
    // in the request.
    stopwatch_start(held, 1, TIMEUNIT_Hours);
    ASSERT_TRUE(mtpdevice_powerzoom_to(device, 40, 53));
    // At least 10 ms have passed on return, so the request itself waits between press and release.
    EXPECT_GE(stopwatch_elapsed(held, TIMEUNIT_Milliseconds), 10);
    stopwatch_term(held);
    EXPECT_EQ(controls(from), (controls_t{press(ZOOM_WIDE), release(ZOOM_WIDE)}));
    EXPECT_EQ(device.umc.zoom_direction, UMC_ZOOM_NONE);
    poll();
    EXPECT_FALSE(device.camera.powerzoom.is_pending);
    EXPECT_TRUE(last_task().success);
}

// A refused zoom control holds nothing: the task fails at once, for a target
// held over polls and for one within a poll period alike, and no release is
// sent for the control that was never pressed.
TEST_F(UmcEvent, RefusedZoomControlFailsTheTask) {
    ASSERT_TRUE(setup_connected());
    device.fast_poll = 1;
    poll();
    ASSERT_EQ(device.poll_period, 20);
    struct row_t {
        const char* name;
        s32 from, to;
        u16 control;
    };
    // With a period of 20 ms the way from 10 to 80 is held over polls, while 50 to 40 needs 10 ms
    // and fits into one period.
    const row_t rows[] = {{"far, tele", 10, 80, ZOOM_TELE}, {"near, wide", 50, 40, ZOOM_WIDE}};
    u32 task = 70;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        set_zoom(uint8_t(row.from));
        poll();
        ASSERT_EQ(device.camera.powerzoom.position, row.from);
        umc.refuse.clear();
        umc.refuse[row.control] = 0x2019;
        const size_t from = ptppeer_mark(peer);
        mtpdevice_powerzoom_to(device, row.to, ++task);
        EXPECT_FALSE(device.camera.powerzoom.is_pending);
        EXPECT_EQ(device.camera.powerzoom.target, -1);
        EXPECT_EQ(last_task().task_id, task);
        EXPECT_FALSE(last_task().success);
        EXPECT_EQ(device.umc.zoom_direction, UMC_ZOOM_NONE);
        // One more poll runs before the controls are compared, so that a late release would show
        // up too.
        poll();
        EXPECT_EQ(controls(from), (controls_t{press(row.control)}));
        EXPECT_EQ(device.camera.powerzoom.position, row.from);
    }
}

TEST_F(UmcEvent, StopLetsGoOfTheZoomAndEndsTheTask) {
    ASSERT_TRUE(setup_connected());
    device.fast_poll = 1;
    poll();
    ASSERT_TRUE(mtpdevice_powerzoom_to(device, 90, 61));
    // The stop comes while the control is held over polls, which is the case where a release is
    // owed.
    poll();
    const size_t from = ptppeer_mark(peer);
    ASSERT_TRUE(mtpdevice_stop_powerzoom(device));
    EXPECT_EQ(controls(from), (controls_t{release(ZOOM_TELE)}));
    EXPECT_FALSE(device.camera.powerzoom.is_pending);
    EXPECT_EQ(device.camera.powerzoom.target, -1);
    // A stopped zoom counts as a success, unlike a refused one.
    EXPECT_TRUE(last_task().success);
}

// The numbers 1 to 3 make no difference here: each direction has one control, pressed and let go
// within the request, so nothing is left for a poll to release.
TEST_F(UmcEvent, EveryDirectionZoomsTowardsItsOwnSide) {
    ASSERT_TRUE(setup_connected());
    constexpr u16 TELE_ONESHOT = 0xD614, WIDE_ONESHOT = 0xD613;
    const std::vector<std::pair<u32, u16>> rows = {
        {CAMERAPOWERZOOMDIRECTION_Tele1, TELE_ONESHOT}, {CAMERAPOWERZOOMDIRECTION_Tele2, TELE_ONESHOT},
        {CAMERAPOWERZOOMDIRECTION_Tele3, TELE_ONESHOT}, {CAMERAPOWERZOOMDIRECTION_Wide1, WIDE_ONESHOT},
        {CAMERAPOWERZOOMDIRECTION_Wide2, WIDE_ONESHOT}, {CAMERAPOWERZOOMDIRECTION_Wide3, WIDE_ONESHOT}};
    for (const auto& [direction, control] : rows) {
        SCOPED_TRACE(direction);
        const size_t from = ptppeer_mark(peer);
        EXPECT_TRUE(mtpdevice_powerzoom_direction(device, direction));
        EXPECT_EQ(controls(from), (controls_t{press(control), release(control)}));
    }
    // A refused press is not followed by a release.
    umc.refuse[TELE_ONESHOT] = 0x2019;
    const size_t from = ptppeer_mark(peer);
    EXPECT_FALSE(mtpdevice_powerzoom_direction(device, CAMERAPOWERZOOMDIRECTION_Tele2));
    EXPECT_EQ(controls(from), (controls_t{press(TELE_ONESHOT)}));
}

// The rows build on one another, so their order matters: the second finds the movie running, the
// refused stop leaves it running and the last one ends it. Asking for the state already reached
// sends nothing and succeeds.
TEST_F(UmcEvent, MovieRecordingFollowsMovieRecordingState) {
    ASSERT_TRUE(setup_connected());
    struct row_t {
        const char* label;
        bool on;
        bool refused;
        controls_t sent;
        bool success;
        bool recording;
    };
    const std::vector<row_t> rows = {
        {"start", true, false, {press(0xD60F)}, true, true},
        {"already recording", true, false, {}, true, true},
        {"refused stop", false, true, {release(0xD60F)}, false, true},
        {"stop", false, false, {release(0xD60F)}, true, false},
    };
    u32 task = 70;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.label);
        umc.refuse.clear();
        if (row.refused) umc.refuse[0xD60F] = 0x2019;
        const size_t from = ptppeer_mark(peer);
        // The request returns true even when the module refuses the stop; the refusal shows only
        // in the task's success.
        ASSERT_TRUE(mtpdevice_enable_video(device, row.on, ++task));
        EXPECT_EQ(controls(from), row.sent);
        EXPECT_EQ(last_task().success, row.success);
        EXPECT_EQ(device.camera.video.is_enabled, row.recording);
        // The movie poll shows the module's state as the next read gives it.
        device.camera.video.is_enabled = !row.recording;
        // The flag was just turned to the wrong value, so only a state really read from the module
        // can put it right: the poll reads it and umc_poll_video copies it to the camera.
        poll();
        umc_poll_video(device);
        EXPECT_EQ(device.camera.video.is_enabled, row.recording);
    }
}

TEST_F(UmcEvent, LiveViewFrameIsTheBytesAtOffsetAndSize) {
    ASSERT_TRUE(setup_connected());
    // Tried before live view is enabled, because the later calls could not show this refusal.
    EXPECT_FALSE(umc_read_liveview(device));  // not while live view is off
    ASSERT_TRUE(umc_enable_liveview(device, true));
    const bytes_t picture = jpeg(1);
    const u32 n = u32(picture.size());
    struct row_t {
        const char* label;
        bytes_t payload;
        bool frame;
    };
    // A payload starts with two 32-bit numbers, offset and size, low byte first, so 8 is the first
    // offset behind them. In the row with the sum, 8 + 0xFFFFFFFF wraps round to 7 in 32 bits and
    // would seem to fit; it must be rejected all the same. The last row ends after one byte of the
    // size.
    const std::vector<row_t> rows = {
        {"at offset 16", umc_liveview_bytes(picture, 16), true},
        {"at offset 8", umc_liveview_bytes(picture, 8), true},
        {"size past the end", umc_liveview_bytes(picture, 16, n + 1), false},
        {"offset past the end", ptp_builder{}.u32(UINT_MAX).u32(2).raw(picture).bytes, false},
        {"sum past 32 bits", ptp_builder{}.u32(8).u32(UINT_MAX).raw(picture).bytes, false},
        {"no size", bytes_t{8, 0, 0, 0, 1}, false},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.label);
        // Emptied for each row, so that the picture of a good row cannot pass for the result of a
        // bad one.
        buffer_clear(device.camera.liveview.image);
        const u32 frames = device.camera.liveview.num_frames;
        umc.frames = {row.payload};
        EXPECT_EQ(umc_read_liveview(device), row.frame);
        // Only accepted frames are counted; a rejected one leaves both the counter and the empty
        // image as they were.
        EXPECT_EQ(device.camera.liveview.num_frames, frames + (row.frame ? 1 : 0));
        const buffer_t& image = device.camera.liveview.image;
        EXPECT_EQ(bytes_t(buffer_ptr(image), buffer_ptr(image) + image.num_bytes), row.frame ? picture : bytes_t{});
        EXPECT_EQ(device.camera.liveview.sensor_width, 5456u);
        EXPECT_EQ(device.camera.liveview.sensor_height, 3632u);
    }
    // An empty answer gives nothing.
    const u32 frames = device.camera.liveview.num_frames;
    umc.frames.clear();
    EXPECT_FALSE(umc_read_liveview(device));
    EXPECT_EQ(device.camera.liveview.num_frames, frames);
}
