// Device polling against the scripted peer: poll periods, events reaching the
// protocol, pending work (storage query, identification, property refresh),
// live-view frame reads and the bulb end.
#include <thread>
#include <vector>

#include "device_fixture.h"

using namespace zw;
using namespace zwtest;

namespace {

// What the test hooks saw; one poll test runs at a time.
struct seen_t {
    int polls = 0;
    int frames = 0;
    // Events in the order in which the protocol's handler received them.
    std::vector<mtpdeviceevent_t> handled;
    // Set by a test and returned by test_stop_bulb; the other members only record.
    bool stop_bulb_result = false;
    int stop_bulbs = 0;
} seen;

// A protocol event poll: moves the transport's events into the device queue.
void test_poll_events(mtpdevice_t& device) {
    ++seen.polls;
    mtpdeviceevent_t e;
    // Empties the transport's queue in one poll, so several waiting events are handled together.
    while (device.pop_event(e, device.user_data)) {
        // The transport keeps one parameter; 0 stands for none here.
        mtpdevice_queue_event(device, e.code, e.param ? mtpparams_make(e.param) : mtpparams_make());
    }
}
void test_handle_event(mtpdevice_t&, u32 code, u32 param) { seen.handled.push_back({code, param}); }
// The comma operator counts the frame first and then reports success.
bool test_read_liveview(mtpdevice_t&) { return ++seen.frames, true; }
bool test_stop_bulb(mtpdevice_t&) { return ++seen.stop_bulbs, seen.stop_bulb_result; }
bool test_start_bulb(mtpdevice_t&) { return true; }

// Starts each test with a connected camera that has no work left over, so requests and updates
// seen later come from the test itself.
class Poll : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The record is global and outlives a test, so it must be emptied here.
        seen = {};
        full_camera(peer);
        ASSERT_TRUE(setup_connected());
        // Has to come after the connect, because identifying the camera installs the protocol's
        // own hooks and would replace this one.
        device.hooks.poll_events = test_poll_events;
        mtpdevice_poll(device);  // the connect's pending work
        mtpdevice_clear_updates(device);
    }
};

}  // namespace

// Checks which poll period follows from power source, battery level and fast_poll, and that only a
// change is logged.
TEST_F(Poll, PeriodFollowsPowerAndTask) {
    struct row_t {
        u32 source;
        s32 level;
        // Milliseconds: idle applies while fast_poll is 0, busy while it is 1.
        i64 idle, busy;
    };
    // Battery at 90 still polls slowly and 91 polls fast, so the limit lies just above 90. AC is
    // fast even at level 0, and an unknown source is slow even at 100.
    const row_t rows[] = {
        {CAMERAPOWERSOURCE_Battery, 90, 1000, 100},
        {CAMERAPOWERSOURCE_Battery, 91, 100, 20},
        {CAMERAPOWERSOURCE_AC, 0, 100, 20},
        {CAMERAPOWERSOURCE_Unknown, 100, 1000, 100},
    };
    device.hooks.read_battery = nullptr;  // keeps the power the test sets
    for (const row_t& r : rows) {
        mtpdevice_set_power(device, r.source, r.level);
        for (u8 fast : {0, 1}) {
            device.fast_poll = fast;
            // A stopped timer makes the next poll due at once, so the test needn't wait out the
            // period.
            stopwatch_stop(device.poll_timer);
            StdoutCapture out;
            mtpdevice_poll(device);
            stopwatch_stop(device.poll_timer);
            mtpdevice_poll(device);  // same period: no second line
            const std::string log = out.take();
            const i64 want = fast ? r.busy : r.idle;
            EXPECT_EQ(device.poll_period, want) << r.source << " " << r.level << " " << int(fast);
            // At most one line and not exactly one: the first row ends on 100 ms and the second
            // starts on 100 ms, which is no change.
            EXPECT_LE(count_of(log, "camera poll timer updated to: " + std::to_string(want)), 1u);
            EXPECT_EQ(count_of(log, "camera poll timer updated to"),
                      count_of(log, "updated to: " + std::to_string(want)));
        }
    }
    // A change of period logs exactly once.
    mtpdevice_set_power(device, CAMERAPOWERSOURCE_Battery, 90);
    // Settles on 1000 ms before the capture starts, so that the switch to AC is a real change to
    // 100 ms.
    device.fast_poll = 0;
    stopwatch_stop(device.poll_timer);
    mtpdevice_poll(device);
    mtpdevice_set_power(device, CAMERAPOWERSOURCE_AC, 0);
    StdoutCapture out;
    stopwatch_stop(device.poll_timer);
    mtpdevice_poll(device);
    stopwatch_stop(device.poll_timer);
    mtpdevice_poll(device);
    EXPECT_EQ(count_of(out.take(), "] camera poll timer updated to: 100"), 1u);
}

// Shows that an event waiting in the transport makes a poll run before its period is over.
TEST_F(Poll, WaitingEventCutsThePeriodShort) {
    device.hooks.read_battery = nullptr;
    mtpdevice_set_power(device, CAMERAPOWERSOURCE_Battery, 50);
    // This poll starts a fresh period of 1000 ms, which makes the next one too early.
    stopwatch_stop(device.poll_timer);
    mtpdevice_poll(device);
    const int polls = seen.polls;
    mtpdevice_poll(device);  // 1000 ms period: not due
    EXPECT_EQ(seen.polls, polls);
    // Nothing else changes before the next poll, so the event alone must be what lets it through.
    ptppeer_queue_event(peer, 0x400C);  // StoreFull
    mtpdevice_poll(device);
    EXPECT_EQ(seen.polls, polls + 1);
}

// Four events in one poll must arrive in the order sent, and must leave the queue whether or not a
// handler is there.
TEST_F(Poll, QueuedEventsReachTheProtocolInOrderOrAreDropped) {
    device.hooks.handle_event = test_handle_event;
    for (u32 i = 1; i <= 3; ++i) ptppeer_queue_event(peer, 0x4002, {i});  // ObjectAdded
    ptppeer_queue_event(peer, 0x400D);                                    // CaptureComplete
    StdoutCapture out;
    mtpdevice_poll(device);
    const std::string log = out.take();
    ASSERT_EQ(seen.handled.size(), 4u);
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(seen.handled[i].param, i + 1);
    EXPECT_EQ(seen.handled[3].code, 0x400Du);
    // An event without parameters reaches the handler with 0.
    EXPECT_EQ(seen.handled[3].param, 0u);
    EXPECT_TRUE(array_is_empty(device.queued_events));
    EXPECT_NE(log.find("] PTP event: ObjectAdded - 0001"), std::string::npos) << log;
    EXPECT_NE(log.find("] PTP event: CaptureComplete\n"), std::string::npos) << log;

    // Without a handler the event is taken off the queue and dropped, so the queue can't grow; the
    // record stays at four.
    device.hooks.handle_event = nullptr;
    ptppeer_queue_event(peer, 0x4002, {9});
    mtpdevice_poll(device);
    EXPECT_EQ(seen.handled.size(), 4u);
    EXPECT_TRUE(array_is_empty(device.queued_events));
}

// Operations sent since transcript position `from` with the given code.
size_t sent_since(const ptppeer_t& peer, size_t from, uint32_t op, uint32_t param0 = 0xFFFFFFFF) {
    // With param0 left at its default, any parameters match. Otherwise a request counts only if it
    // has a first parameter and that one is equal.
    size_t n = 0;
    for (size_t i = from; i < peer.transcript.size(); ++i)
        if (peer.transcript[i].operation == op &&
            (param0 == 0xFFFFFFFF || (!peer.transcript[i].params.empty() && peer.transcript[i].params[0] == param0)))
            ++n;
    return n;
}

// Follows three kinds of event to the requests they cause, reading these from the peer's
// transcript.
TEST_F(Poll, EventsThatSchedulePendingWork) {
    // Three store events in one poll: one storage query, and the new card counted.
    peer.storages = {0x00010001, 0x00020001};
    // Marks the end of the transcript, so requests sent by the connect aren't counted.
    size_t from = peer.transcript.size();
    ptppeer_queue_event(peer, 0x4004, {0x00020001});
    ptppeer_queue_event(peer, 0x4005, {0x00020001});
    ptppeer_queue_event(peer, 0x4004, {0x00020001});
    StdoutCapture out;
    mtpdevice_poll(device);
    // 0x1004 is PTP's GetStorageIDs. Three store events must merge into one query rather than send
    // three.
    EXPECT_EQ(sent_since(peer, from, 0x1004), 1u);
    EXPECT_EQ(device.camera.num_cards, 2u);
    EXPECT_TRUE(device.updates & CAMERAUPDATEFLAG_MemoryCard);
    EXPECT_NE(out.take().find("] memory card(s) detected in camera: 2 card(s)"), std::string::npos);

    // DeviceInfoChanged: identified again at the next poll.
    from = peer.transcript.size();
    ptppeer_queue_event(peer, 0x4008);
    mtpdevice_poll(device);
    EXPECT_EQ(sent_since(peer, from, 0x1001), 1u);
    EXPECT_EQ(device.hooks.poll_events, generic_poll_events);  // the protocol was installed again
    // Identification replaced the test's hook, so it is put back for the events that follow.
    device.hooks.poll_events = test_poll_events;

    // DevicePropChanged re-reads that descriptor and updates the slot; a
    // property the camera never listed changes nothing.
    mtpdevice_poll(device);
    // Clears what the new identification raised, so that the ISO flag checked below comes from the
    // property event.
    mtpdevice_clear_updates(device);
    // Changes the value on the peer only; the device can learn of it only by asking again.
    peer.properties[0x500F].current.i = 400;
    from = peer.transcript.size();
    ptppeer_queue_event(peer, 0x4006, {0x500F});
    ptppeer_queue_event(peer, 0x4006, {0xD999});
    mtpdevice_poll(device);
    // 0x1014 asks for a property's descriptor and 0x1015 for its value. Neither may be sent for
    // 0xD999, which the camera doesn't list.
    EXPECT_EQ(sent_since(peer, from, 0x1014, 0x500F), 1u);
    EXPECT_EQ(sent_since(peer, from, 0x1014, 0xD999), 0u);
    EXPECT_EQ(sent_since(peer, from, 0x1015, 0xD999), 0u);
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_ISO), "400");
    EXPECT_TRUE(device.value_mask & (1u << CAMERAPROPERTYTYPE_ISO));
    // The unlisted property must leave the queue too, or it would be looked at again.
    EXPECT_TRUE(array_is_empty(device.queued_properties));
}

// The log line is written when an event is queued, so no poll is needed to see it.
TEST_F(Poll, EventLogLines) {
    const struct {
        u32 code;
        std::vector<u32> params;
        const char* line;
    } rows[] = {
        {0x400D, {}, "] PTP event: CaptureComplete\n"},
        {0x4006, {0x5001}, "] PTP event: DevicePropChanged - 5001 - BatteryLevel\n"},
        {0x4002, {0x2A, 7}, "] PTP event: ObjectAdded - 002a\n"},
    };
    for (const auto& r : rows) {
        // The count comes first, and the values start as zeros before the loop fills the ones in
        // use.
        mtpparams_t p{u32(r.params.size()), {}};
        for (size_t i = 0; i < r.params.size(); ++i) p.values[i] = r.params[i];
        StdoutCapture out;
        mtpdevice_queue_event(device, r.code, p);
        const std::string log = out.take();
        EXPECT_NE(log.find(r.line), std::string::npos) << log;
    }
    mtpdevice_poll(device);
}

TEST_F(Poll, LiveviewFrameRateZeroReadsNoFrame) {
    device.hooks.read_liveview = test_read_liveview;
    mtpdevice_set_liveview_enabled(device, true);
    // A rate of 0 must mean no frames at all, even with live view on and a working read hook.
    mtpdevice_set_fps(device, 0, 0);
    for (int i = 0; i < 3; ++i) mtpdevice_poll(device);
    EXPECT_EQ(seen.frames, 0);
    mtpdevice_set_fps(device, 1000, -1);
    mtpdevice_poll(device);
    EXPECT_EQ(seen.frames, 1);
}

// Runs two bulb exposures, one whose stop fails and one whose stop works, and follows their tasks
// to the end.
TEST_F(Poll, BulbWhoseStopFailsEndsItsTaskAsFailed) {
    device.hooks.start_bulb = test_start_bulb;
    device.hooks.stop_bulb = test_stop_bulb;
    mtpdevice_set_bulb_enabled(device, true);
    // A 30 ms exposure under task id 7, which must come back in completed_tasks.
    ASSERT_TRUE(mtpdevice_capture_bulb(device, nullptr, 30, TIMEUNIT_Milliseconds, 7));
    mtpdevice_poll(device);
    EXPECT_EQ(seen.stop_bulbs, 0);  // the exposure still runs
    EXPECT_TRUE(array_is_empty(device.completed_tasks));
    // Waits 10 ms longer than the exposure, so the next poll finds it over.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    mtpdevice_poll(device);
    EXPECT_EQ(seen.stop_bulbs, 1);
    // With no photo to expect after a failed stop, the task ends at once. Both pending marks must
    // clear and the status return to Ready, or the next capture would find the camera still busy.
    ASSERT_EQ(array_size(device.completed_tasks), 1u);
    EXPECT_EQ(array_get(device.completed_tasks, 0).task_id, 7u);
    EXPECT_FALSE(array_get(device.completed_tasks, 0).success);
    EXPECT_FALSE(device.camera.bulb.is_pending);
    EXPECT_FALSE(device.camera.capture.is_pending);
    EXPECT_EQ(device.camera.status, CAMERASTATUS_Ready);

    // A stop that works expects the photo through the capture end.
    seen.stop_bulb_result = true;
    // An exposure of 0 ms is already over at the next poll, so no sleep is needed.
    ASSERT_TRUE(mtpdevice_capture_bulb(device, nullptr, 0, TIMEUNIT_Milliseconds, 8));
    mtpdevice_poll(device);
    // Stopping the bulb doesn't complete the task; the capture stays pending until
    // mtpdevice_finish_capture ends it.
    EXPECT_TRUE(device.camera.capture.is_pending);
    mtpdevice_finish_capture(device, true);
    // Index 1, because the failed task 7 is still at index 0.
    EXPECT_EQ(array_get(device.completed_tasks, 1).task_id, 8u);
    EXPECT_TRUE(array_get(device.completed_tasks, 1).success);
}

TEST_F(Poll, NothingBeforeConnectOrAfterFailure) {
    // The waiting event and the stopped timer would each make a poll due, so only this flag can
    // hold it back.
    device.has_failed = 1;
    ptppeer_queue_event(peer, 0x4008);
    const int polls = seen.polls;
    stopwatch_stop(device.poll_timer);
    mtpdevice_poll(device);
    EXPECT_EQ(seen.polls, polls);
    // Set back so that the teardown meets a device that isn't marked as failed.
    device.has_failed = 0;
}
