// Canon capture against a scripted Canon: the presses of a shot and of a bulb
// exposure with the camera refusing any of them, the shutter button moved
// from every state to every other, and autofocus by DoAf or a held half press
// with the ways it ends.
#include <algorithm>

#include "canon_calls.h"

using namespace zw;
using namespace zwtest;

namespace {

using call_t = canoncall_t;
using calls_t = canoncalls_t;

// Sets the scripted camera's answer to each operation, calls a Canon hook, and compares what was
// sent since a transcript mark with an expected list. In those lists 0x9128 presses and 0x9129
// releases, with 1 for the half and 2 for the full stage as first parameter; the second parameter
// of a press is 1 for shots and bulb and 0 for button moves and autofocus. The device and the
// camera live on through all cases of a test, so answers, button state, timer and queued streams
// are set up or cleared around a case.
constexpr uint16_t REFUSED = 0x2019;  // DeviceBusy
constexpr uint16_t GENERAL_ERROR = 0x2002;

class CanonCapture : public CanonHookTest {
protected:
    // Answers stay set until changed, so a refusal from one case would reach the next without
    // this. The answer to DoAf is not covered and is set by the autofocus cases themselves.
    void accept_all() {
        canon.half_press = canon.full_press = canon.release_full = canon.release_half = 0x2001;
        canon.remote_release = 0x2001;
    }
    // The state the device has on record, which can be set without any command being sent.
    u32 button() const { return device.camera.shutterbutton.state; }
    // Takes RemoteReleaseOn/Off out of the DeviceInfo the device read, or
    // puts them back.
    void list_operations(bool listed) {
        // A reference, so the changes reach the device's own list. Adding does not look for
        // duplicates, so true is meant to follow an earlier false.
        array_t<u16>& ops = device.deviceinfo.supported_operations;
        for (u16 op : {u16(0x9128), u16(0x9129)}) {
            if (listed) {
                array_append(ops, op);
                continue;
            }
            // Goes backwards because a removal moves only entries already visited. The test comes
            // before the decrement, so an empty list ends at once and the unsigned index does not
            // wrap inside the loop.
            for (u64 i = array_size(ops); i-- > 0;)
                if (array_get(ops, i) == op) array_remove(ops, i, 1);
        }
    }
};

}  // namespace

TEST_F(CanonCapture, ShotPressesAndReleasesInOrderAndStopsWhereTheCameraRefuses) {
    ASSERT_TRUE(connect());
    struct Case {
        const char* name;
        bool (*hook)(mtpdevice_t&);
        uint16_t half, full, remote;
        calls_t expect;
        bool result;
    };
    // Only what was pressed is let go: a refused half press leaves nothing to release, a refused
    // full press releases 1 but not 2. The one-shot release is a single 0x910F that has no button
    // to let go.
    const Case cases[] = {
        {"shot",
         canon_capture,
         0x2001,
         0x2001,
         0x2001,
         {{0x9128, {1, 1}}, {0x9128, {2, 1}}, {0x9129, {2}}, {0x9129, {1}}},
         true},
        {"half press refused", canon_capture, REFUSED, 0x2001, 0x2001, {{0x9128, {1, 1}}}, false},
        {"full press refused",
         canon_capture,
         0x2001,
         REFUSED,
         0x2001,
         {{0x9128, {1, 1}}, {0x9128, {2, 1}}, {0x9129, {1}}},
         false},
        {"one-shot release", canon_capture_remoterelease, 0x2001, 0x2001, 0x2001, {{0x910F, {}}}, true},
        {"one-shot release refused", canon_capture_remoterelease, 0x2001, 0x2001, REFUSED, {{0x910F, {}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        canon.half_press = c.half;
        canon.full_press = c.full;
        canon.remote_release = c.remote;
        // Set beforehand so that the 0 expected below proves the hook clears it, on refused shots
        // as well.
        device.canon.transfer_seen = 1;
        const size_t from = ptppeer_mark(peer);
        EXPECT_EQ(c.hook(device), c.result);
        const calls_t got = sent(from);
        EXPECT_EQ(got, c.expect) << describe(got);
        EXPECT_EQ(device.canon.transfer_seen, 0);
        // Every press was let go again.
        EXPECT_EQ(button(), CAMERASHUTTERBUTTONSTATE_Off);
        // The loop does not poll, so events left over from this shot are dropped here and cannot
        // reach the next case.
        canon.streams.clear();
    }
}

TEST_F(CanonCapture, ShootEndsWithTheCamerasFileAndALatchWaitsBeforeTheFullPress) {
    ASSERT_TRUE(connect());
    device.latch_index = 3;
    const size_t from = ptppeer_mark(peer);
    ASSERT_TRUE(mtpdevice_capture(device, nullptr, 7));
    // The latch is handed over between the half and the full press.
    ASSERT_GE(peer.transcript.size(), from + 3);
    EXPECT_EQ(peer.transcript[from].operation, 0x9128u);
    EXPECT_EQ(peer.transcript[from + 1].callback, ptpcallback_t::SetLatch);
    EXPECT_EQ(peer.transcript[from + 1].latch, 3);
    EXPECT_EQ(peer.transcript[from + 2].operation, 0x9128u);
    EXPECT_EQ(peer.transcript[from + 2].params, (std::vector<uint32_t>{2, 1}));
    // The accepted presses do not end the capture; it stays pending until settle() has let the
    // device take in the camera's events.
    EXPECT_TRUE(device.camera.capture.is_pending);

    settle();
    EXPECT_FALSE(device.camera.capture.is_pending);
    const mtpdevicetask_t last = last_task();
    EXPECT_EQ(last.task_id, 7u);
    EXPECT_TRUE(last.success);
    EXPECT_EQ(device.camera.num_photos_taken, 1u);
}

TEST_F(CanonCapture, ShutterButtonMovesStepByStepAndStaysWhereAStepFailed) {
    ASSERT_TRUE(connect());
    constexpr u32 OFF = CAMERASHUTTERBUTTONSTATE_Off, HALF = CAMERASHUTTERBUTTONSTATE_Half,
                  FULL = CAMERASHUTTERBUTTONSTATE_Full;
    struct Case {
        u32 from, to;
        // A pointer to the member of the scripted camera that holds the answer, so one table can
        // refuse any single step.
        uint16_t ptpcanon_t::*refuse;  // the press or release the camera refuses, or none
        calls_t expect;
        bool result;
        u32 after;
    };
    // The recorded state follows each accepted step. From FULL to OFF with release_half refused,
    // release 2 succeeds and gives HALF, then release 1 fails, so the call returns false and HALF
    // remains.
    const Case cases[] = {
        {OFF, OFF, nullptr, {}, true, OFF},
        {HALF, HALF, nullptr, {}, true, HALF},
        {FULL, FULL, nullptr, {}, true, FULL},
        {OFF, HALF, nullptr, {{0x9128, {1, 0}}}, true, HALF},
        {OFF, FULL, nullptr, {{0x9128, {1, 0}}, {0x9128, {2, 0}}}, true, FULL},
        {OFF, FULL, &ptpcanon_t::half_press, {{0x9128, {1, 0}}}, false, OFF},
        {OFF, FULL, &ptpcanon_t::full_press, {{0x9128, {1, 0}}, {0x9128, {2, 0}}}, false, HALF},
        {HALF, OFF, nullptr, {{0x9129, {1}}}, true, OFF},
        {HALF, FULL, nullptr, {{0x9128, {2, 0}}}, true, FULL},
        {FULL, HALF, nullptr, {{0x9129, {2}}}, true, HALF},
        {FULL, OFF, nullptr, {{0x9129, {2}}, {0x9129, {1}}}, true, OFF},
        {FULL, OFF, &ptpcanon_t::release_full, {{0x9129, {2}}}, false, FULL},
        {FULL, OFF, &ptpcanon_t::release_half, {{0x9129, {2}}, {0x9129, {1}}}, false, HALF},
        // No state known yet: taken as Off.
        {CAMERASHUTTERBUTTONSTATE_Unknown, HALF, nullptr, {{0x9128, {1, 0}}}, true, HALF},
    };
    StdoutCapture out;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
        // All answers are accepting again before the one refusal is put in, so a case has at most
        // one failing step.
        accept_all();
        if (c.refuse) canon.*c.refuse = REFUSED;
        // Puts the starting state on record directly. The mark is taken afterwards, so only the
        // commands of the move itself are compared.
        mtpdevice_set_shutterbutton_state(device, true, c.from);
        const size_t from = ptppeer_mark(peer);
        EXPECT_EQ(canon_set_shutterbutton(device, c.to), c.result);
        const calls_t got = sent(from);
        EXPECT_EQ(got, c.expect) << describe(got);
        EXPECT_EQ(button(), c.after);
        canon.streams.clear();
    }

    // A state that is none of the four is refused without a command.
    mtpdevice_set_shutterbutton_state(device, true, 7);
    const size_t from = ptppeer_mark(peer);
    // The target is valid here; the refusal comes from the recorded state 7. The check that
    // follows shows that the hook logs an assertion and returns.
    EXPECT_FALSE(canon_set_shutterbutton(device, CAMERASHUTTERBUTTONSTATE_Off));
    EXPECT_TRUE(ptppeer_sent_nothing(peer, from));
    EXPECT_NE(out.take().find("ASSERT: false"), std::string::npos);
}

TEST_F(CanonCapture, BulbReplacesASelfTimerBeforePressingAndHoldsTheButtons) {
    ASSERT_TRUE(connect());
    struct Case {
        uint32_t drive;
        uint16_t half;
        std::vector<uint32_t> drive_writes;
        calls_t presses;
        bool result;
    };
    // In the last case the timer is replaced although the half press then fails, because the drive
    // mode is written first. No release follows any of these cases, as an accepted exposure keeps
    // both stages held.
    const Case cases[] = {
        {16, 0x2001, {0}, {{0x9128, {1, 1}}, {0x9128, {2, 1}}}, true},  // "10s Timer"
        {1, 0x2001, {}, {{0x9128, {1, 1}}, {0x9128, {2, 1}}}, true},    // continuous shooting stays
        {17, REFUSED, {0}, {{0x9128, {1, 1}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drive);
        accept_all();
        canon.half_press = c.half;
        // -1 means that no drive mode is set aside, so each case starts without one from the case
        // before.
        device.canon.saved_drive_mode = -1;
        // The report is settled before the mark, so the device knows the drive mode when the bulb
        // starts and this traffic is not counted.
        report(0xD106, c.drive);
        mtpdevice_set_shutterbutton_state(device, true, CAMERASHUTTERBUTTONSTATE_Off);
        const size_t from = ptppeer_mark(peer);
        EXPECT_EQ(canon_start_bulb(device), c.result);
        EXPECT_EQ(writes(0xD106, from), c.drive_writes);
        calls_t presses;
        // Starts at the end of the transcript, so without any press the order check below has
        // nothing to walk through; the comparison of presses catches that case.
        size_t first_press = peer.transcript.size();
        for (size_t i = from; i < peer.transcript.size(); ++i) {
            const ptpcall_t& k = peer.transcript[i];
            // Picks out presses and releases only, since the drive mode write stands in the same
            // transcript and is compared separately.
            if (k.operation != 0x9128 && k.operation != 0x9129) continue;
            if (presses.empty()) first_press = i;
            presses.push_back({k.operation, k.params});
        }
        EXPECT_EQ(presses, c.presses) << describe(presses);
        // The drive mode is written before the first press.
        for (size_t i = first_press; i < peer.transcript.size(); ++i) EXPECT_NE(peer.transcript[i].operation, 0x9110u);
        // Lets the device take in what the drive mode write caused before the next case reports
        // its own value.
        settle();
    }

    // The end of the exposure lets go of full, then half; a refused first
    // release stops there.
    const struct {
        uint16_t release_full;
        calls_t expect;
        bool result;
    } stops[] = {
        {0x2001, {{0x9129, {2}}, {0x9129, {1}}}, true},
        {REFUSED, {{0x9129, {2}}}, false},
    };
    for (const auto& s : stops) {
        accept_all();
        canon.release_full = s.release_full;
        // Starts from Full on record, as if an exposure were running, without sending the presses
        // again.
        mtpdevice_set_shutterbutton_state(device, true, CAMERASHUTTERBUTTONSTATE_Full);
        const size_t from = ptppeer_mark(peer);
        EXPECT_EQ(canon_stop_bulb(device), s.result);
        EXPECT_EQ(sent(from), s.expect) << describe(sent(from));
    }
}

TEST_F(CanonCapture, AutofocusOnManualFocusSendsNothing) {
    ASSERT_TRUE(connect());
    report(0xD108, 3);  // MF
    // Both ways of focusing must give up on manual focus, whether they would start with DoAf or
    // with the button.
    for (bool (*hook)(mtpdevice_t&) : {canon_autofocus_doaf, canon_autofocus}) {
        const size_t from = ptppeer_mark(peer);
        EXPECT_FALSE(hook(device));
        EXPECT_TRUE(ptppeer_sent_nothing(peer, from));
    }
}

TEST_F(CanonCapture, AutofocusByDoAfOrByAHeldHalfPress) {
    ASSERT_TRUE(connect());
    struct Case {
        const char* name;
        bool (*hook)(mtpdevice_t&);
        uint16_t doaf;
        bool release_ops;
        calls_t expect;
        bool result;
        u8 by_doaf;
    };
    // The half press steps in for a refused DoAf only if the camera lists the press and release
    // operations. Without them the hook fails and af_by_doaf stays 1; with them it drops to 0.
    const Case cases[] = {
        {"DoAf", canon_autofocus_doaf, 0x2001, true, {{0x9154, {}}}, true, 1},
        // A camera that refuses DoAf focuses on the half press; its refusal is no fault.
        {"DoAf refused", canon_autofocus_doaf, GENERAL_ERROR, true, {{0x9154, {}}, {0x9128, {1, 0}}}, true, 0},
        {"DoAf refused, no buttons", canon_autofocus_doaf, GENERAL_ERROR, false, {{0x9154, {}}}, false, 1},
        {"half press", canon_autofocus, 0x2001, true, {{0x9128, {1, 0}}}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        canon.doaf = c.doaf;
        if (!c.release_ops) list_operations(false);
        // Stopped first, so that a running timer afterwards can only come from the hook. It is
        // expected to run exactly when focusing has started.
        stopwatch_stop(device.autofocus_timer);
        // Taken before the call because the counters go on through all cases; a refused DoAf must
        // raise neither of them.
        const u32 minor = device.num_minor_errors, fatal = device.num_fatal_errors;
        const size_t from = ptppeer_mark(peer);
        StdoutCapture out;
        EXPECT_EQ(c.hook(device), c.result);
        const std::string log = out.take();
        const calls_t got = sent(from);
        EXPECT_EQ(got, c.expect) << describe(got);
        EXPECT_EQ(device.canon.af_by_doaf, c.by_doaf);
        EXPECT_EQ(stopwatch_is_running(device.autofocus_timer), c.result);
        EXPECT_EQ(device.num_minor_errors, minor);
        EXPECT_EQ(device.num_fatal_errors, fatal);
        EXPECT_EQ(log.find("failed to execute PTP command"), std::string::npos) << log;
        if (!c.release_ops) list_operations(true);
        // Focusing by button leaves the half press on record. It is put back to Off without a
        // command, so the next case starts with nothing held.
        mtpdevice_set_shutterbutton_state(device, true, CAMERASHUTTERBUTTONSTATE_Off);
        canon.streams.clear();
    }
}

TEST_F(CanonCapture, AutofocusTimerRunningOutEndsAHalfPressAsFocusedAndADoAfAsFailed) {
    ASSERT_TRUE(connect());
    struct Case {
        uint16_t doaf;
        call_t end;
        bool focused;
    };
    // How focusing was started decides how it ends: an accepted DoAf is cancelled with 0x9160,
    // while the fallback lets go of the half press with 0x9129.
    const Case cases[] = {
        {0x2001, {0x9160, {}}, false}, {GENERAL_ERROR, {0x9129, {1}}, true},  // focused by the half press
    };
    u32 task = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doaf);
        canon.doaf = c.doaf;
        canon.focus_word = -1;  // the camera never reports focus
        // Each case gets its own id, 21 and then 22, so the completed task checked below cannot be
        // the one of the case before.
        ASSERT_TRUE(mtpdevice_autofocus(device, ++task));
        poll();
        EXPECT_TRUE(device.camera.autofocus.is_pending);

        // A stopped timer counts as run out at the next poll, so the test does not have to wait.
        // The poll before this showed that a running timer keeps the autofocus pending.
        stopwatch_stop(device.autofocus_timer);  // the 4 seconds run out
        const size_t from = ptppeer_mark(peer);
        poll();
        const calls_t got = sent(from);
        // Searches the calls instead of comparing the whole list, so other operations sent by the
        // same poll do not matter.
        EXPECT_NE(std::find(got.begin(), got.end(), c.end), got.end()) << describe(got);
        EXPECT_FALSE(device.camera.autofocus.is_pending);
        EXPECT_EQ(device.camera.autofocus.is_focused, c.focused);
        const mtpdevicetask_t last = last_task();
        EXPECT_EQ(last.task_id, task);
        EXPECT_EQ(bool(last.success), c.focused);
        EXPECT_EQ(device.camera.status, CAMERASTATUS_Ready);
    }
}
