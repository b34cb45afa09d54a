// Device tasks against the scripted peer: one task at a time, refusals that
// answer at once, reshoots of a RAW plus JPEG pair, video and power-zoom
// finishes, and the trigger-latched capture.
#include <vector>

#include "device_fixture.h"
#include "zw/mtp/mtpobject.h"

using namespace zw;
using namespace zwtest;

namespace {

// Shared between the tests and the hooks below, which are plain functions and receive nothing but
// the device and their arguments. capture_result and stop_finishes_zoom steer the hooks; the other
// fields record what was called. It outlives a single test, so SetUp has to reset it.
struct seen_t {
    int captures = 0;
    bool capture_result = true;
    int zoom_stops = 0;
    bool stop_finishes_zoom = false;
    std::vector<u32> directions;
} seen;

// The comma operator counts the call first and then returns the chosen result. The hook only
// starts a capture; the test ends it with mtpdevice_finish_capture.
bool test_capture(mtpdevice_t&) { return ++seen.captures, seen.capture_result; }
// Fires the shutter the way a protocol does: the latch right before the command.
bool test_latched_capture(mtpdevice_t& device) {
    ++seen.captures;
    mtpdevice_apply_latch(device);
    // Passes on the camera's answer, so a cancelled latch makes the hook return false, just like a
    // hook that refuses.
    return mtpdevice_execute(device, 0x100E, mtpparams_make(0, 0));
}
bool test_set_zoom(mtpdevice_t&, s32) { return true; }
bool test_stop_zoom(mtpdevice_t& device) {
    ++seen.zoom_stops;
    // Ends the zoom task from inside the stop request, so the device is ready again by the time
    // the hook returns. Without this the task runs on until the test finishes it.
    if (seen.stop_finishes_zoom) mtpdevice_finish_powerzoom(device, true);
    return true;
}
bool test_zoom_direction(mtpdevice_t&, u32 direction) { return seen.directions.push_back(direction), true; }
bool test_enable_video(mtpdevice_t&, bool) { return true; }

class Task : public DeviceTest {
protected:
    // Starts each test with a connected, idle camera. The flags are cleared last, so that the
    // tests see only the changes they cause themselves.
    void SetUp() override {
        DeviceTest::SetUp();
        seen = {};
        ASSERT_TRUE(setup_connected());
        device.hooks.capture = test_capture;
        mtpdevice_clear_updates(device);
    }
    void TearDown() override {
        // The device's list holds plain pointers to objects made by add_object. They are freed
        // here, and the list is emptied before the base class tears down the device, so no freed
        // pointer is left in it.
        for (mtpobject_t* o : device.objects) mtpobject_free(o);
        array_clear(device.objects);
        DeviceTest::TearDown();
    }
    // Lists the finished tasks as pairs of id and success, in the order in which they ended. The
    // comparison with zero turns the stored flag into a bool.
    std::vector<std::pair<u32, bool>> completed() {
        std::vector<std::pair<u32, bool>> out;
        for (const mtpdevicetask_t& t : device.completed_tasks) out.push_back({t.task_id, t.success != 0});
        return out;
    }
    // Builds a photo owned by this camera and hands it to the device's list, where it stays until
    // TearDown.
    mtpobject_t* add_object(u64 capture_index) {
        mtpobject_t* o = mtpobject_alloc();
        string_copy(o->photo.owner, device.camera.key);
        // Must be read before the append: the size is then the index the object is about to get, 0
        // for the first and 1 for the second.
        o->owner_index = array_size(device.objects);
        o->capture_index = capture_index;
        o->exists = 1;
        array_append(device.objects, o);
        return o;
    }
    using pairs = std::vector<std::pair<u32, bool>>;
};

}  // namespace

TEST_F(Task, CaptureRunsUntilItsFinish) {
    string_t origin;
    string_init_cstr(origin, "api");
    ASSERT_TRUE(mtpdevice_capture(device, &origin, 5));
    // Freed while the task is still running. The origin is read from the device just below, so the
    // device must hold its own copy.
    string_term(origin);
    EXPECT_EQ(device.camera.status, CAMERASTATUS_Busy);
    EXPECT_TRUE(device.fast_poll);
    EXPECT_EQ(std::string(string_cstr(device.task_origin)), "api");
    EXPECT_TRUE(device.camera.capture.is_pending);
    EXPECT_TRUE(completed().empty());

    // A second Shoot is answered as failed at once; the first keeps running.
    EXPECT_FALSE(mtpdevice_capture(device, nullptr, 6));
    EXPECT_EQ(completed(), (pairs{{6, false}}));
    EXPECT_TRUE(device.camera.capture.is_pending);
    EXPECT_EQ(seen.captures, 1);

    mtpdevice_finish_capture(device, true);
    // Order of completion, not of request: task 6 was refused while task 5 was still running, so
    // it comes first.
    EXPECT_EQ(completed(), (pairs{{6, false}, {5, true}}));
    EXPECT_EQ(device.camera.status, CAMERASTATUS_Ready);
    EXPECT_EQ(device.camera.num_photos_taken, 1u);
    EXPECT_TRUE(string_is_empty(device.task_origin));
    EXPECT_FALSE(device.fast_poll);
    EXPECT_TRUE(device.updates & CAMERAUPDATEFLAG_TaskComplete);
}

TEST_F(Task, CapturesThatFailAtOnce) {
    // Each row blocks the capture in one way: by camera state, by a missing hook or by the hook's
    // own answer.
    struct {
        const char* name;
        bool bulb, mirror, hook, result;
    } rows[] = {
        {"bulb mode without a bulb time", true, false, true, true},
        {"mirror lockup", false, true, true, true},
        {"no capture hook", false, false, false, true},
        {"hook refuses", false, false, true, false},
    };
    u32 id = 10;
    for (const auto& r : rows) {
        // Also empties the list of completed tasks, which is why each round expects just its own
        // id.
        mtpdevice_clear_updates(device);
        device.camera.bulb.is_enabled = r.bulb;
        device.camera.mirrorlockup.is_enabled = r.mirror;
        device.hooks.capture = r.hook ? test_capture : nullptr;
        seen.capture_result = r.result;
        StdoutCapture out;
        EXPECT_FALSE(mtpdevice_capture(device, nullptr, ++id)) << r.name;
        EXPECT_EQ(completed(), (pairs{{id, false}})) << r.name;
        EXPECT_FALSE(device.camera.capture.is_pending) << r.name;
        EXPECT_FALSE(device.task_pending) << r.name;
        // Needed for the next round too: a refusal that left the camera busy would make the
        // following rows fail for the wrong reason.
        EXPECT_EQ(device.camera.status, CAMERASTATUS_Ready) << r.name;
    }
    EXPECT_EQ(device.camera.num_photos_failed, 0u);  // never started, never counted
}

TEST_F(Task, TaskIdZeroIsNeverReported) {
    seen.capture_result = false;
    EXPECT_FALSE(mtpdevice_capture_latched(device, 2));
    // A refused capture takes its latch back. Otherwise index 2 would still be waiting and would
    // attach itself to the next shot.
    EXPECT_EQ(device.latch_index, -1);
    seen.capture_result = true;
    ASSERT_TRUE(mtpdevice_capture_latched(device, 3));
    // This capture did start, and it ends as failed. It has no id, though, so neither a completed
    // entry nor the flag may appear.
    mtpdevice_finish_capture(device, false);
    EXPECT_TRUE(completed().empty());
    EXPECT_FALSE(device.updates & CAMERAUPDATEFLAG_TaskComplete);
    // Not ready: a task without id is refused silently.
    device.has_failed = 1;
    EXPECT_FALSE(mtpdevice_start_task(device, 0, nullptr));
    EXPECT_TRUE(completed().empty());
    device.has_failed = 0;
}

TEST_F(Task, LatchedCaptureWhoseLatchIsCancelled) {
    device.hooks.capture = test_latched_capture;
    // The peer accepts the latch but answers the shutter command that follows as cancelled. The
    // index 4 therefore arrives, while the capture itself never counts as started.
    peer.cancel_next_latch = true;
    EXPECT_FALSE(mtpdevice_capture_latched(device, 4));
    EXPECT_EQ(peer.latches, std::vector<int32_t>{4});
    EXPECT_FALSE(device.camera.capture.is_pending);
    EXPECT_FALSE(device.task_pending);
    EXPECT_EQ(device.camera.status, CAMERASTATUS_Ready);
    // A cancelled latch is neither a photo taken nor a photo failed, and the task is cleared so
    // that another can start.
    EXPECT_EQ(device.camera.num_photos_failed, 0u);
    EXPECT_EQ(device.camera.num_photos_taken, 0u);
    EXPECT_EQ(device.latch_index, -1);
}

TEST_F(Task, ReshootOfTheJpegOfAPairStartsAtTheRaw) {
    // With two files per capture, indices 0 and 1 form one pair. A request for the JPEG at 1 is
    // therefore moved to the RAW at 0, so that the new pair replaces both files.
    mtpdevice_set_photos_per_capture(device, 2);
    mtpobject_t* raw = add_object(0);
    mtpobject_t* jpeg = add_object(1);
    ASSERT_TRUE(mtpdevice_reshoot(device, jpeg, 3));
    EXPECT_EQ(device.reshoot_object, raw);
    mtpdevice_finish_capture(device, true);
    EXPECT_EQ(device.reshoot_object, nullptr);
    // With one file per capture the object itself is the target.
    mtpdevice_set_photos_per_capture(device, 1);
    ASSERT_TRUE(mtpdevice_reshoot(device, jpeg, 4));
    EXPECT_EQ(device.reshoot_object, jpeg);
    // The second reshoot ends as failed, which shows that the outcome is reported for each task
    // separately.
    mtpdevice_finish_capture(device, false);
    EXPECT_EQ(completed(), (pairs{{3, true}, {4, false}}));
}

TEST_F(Task, VideoFinishWithoutPendingSwitchChangesNothing) {
    // No switch was requested, so this late or stray finish must not turn video on, raise a flag
    // or report a task.
    mtpdevice_finish_video(device, true, true);
    EXPECT_FALSE(device.camera.video.is_enabled);
    EXPECT_EQ(device.updates, 0u);
    EXPECT_TRUE(completed().empty());

    device.hooks.enable_video = test_enable_video;
    // Both the hook and the support flag are put in place before video is requested.
    device.camera.video.is_supported = true;
    ASSERT_TRUE(mtpdevice_enable_video(device, true, 9));
    mtpdevice_finish_video(device, true, true);
    EXPECT_TRUE(device.camera.video.is_enabled);
    EXPECT_TRUE(stopwatch_is_running(device.video_timer));
    EXPECT_EQ(completed(), (pairs{{9, true}}));
    // Off without a task: a plain request.
    EXPECT_TRUE(mtpdevice_enable_video(device, false, 0));
    // The switch-off took effect without a call to mtpdevice_finish_video, unlike the request with
    // task id 9 above.
    EXPECT_FALSE(device.camera.video.is_enabled);
}

TEST_F(Task, PowerZoomDirectionStopsARunningZoomFirst) {
    device.hooks.set_powerzoom_position = test_set_zoom;
    device.hooks.stop_powerzoom = test_stop_zoom;
    device.hooks.set_powerzoom_direction = test_zoom_direction;
    ASSERT_TRUE(mtpdevice_powerzoom_to(device, 50, 1));
    // The stop leaves the zoom task running: the device is not ready for a direction.
    EXPECT_FALSE(mtpdevice_powerzoom_direction(device, 1));
    // The stop was requested, but its hook left task 1 running, so the direction was refused
    // before it reached its own hook.
    EXPECT_EQ(seen.zoom_stops, 1);
    EXPECT_TRUE(seen.directions.empty());
    mtpdevice_finish_powerzoom(device, true);
    // -1 means that no target is set; finishing the zoom must clear the 50.
    EXPECT_EQ(device.camera.powerzoom.target, -1);

    // A stop that ends the task lets the direction start.
    seen.stop_finishes_zoom = true;
    ASSERT_TRUE(mtpdevice_powerzoom_to(device, 80, 2));
    EXPECT_TRUE(mtpdevice_powerzoom_direction(device, 2));
    EXPECT_EQ(seen.zoom_stops, 2);
    EXPECT_EQ(seen.directions, std::vector<u32>{2});
    // Each zoom is reported once, although both were interrupted by a direction request. The
    // direction itself adds no entry.
    EXPECT_EQ(completed(), (pairs{{1, true}, {2, true}}));
    EXPECT_TRUE(mtpdevice_stop_powerzoom(device));  // nothing runs
}

TEST_F(Task, RequestsRefusedWhileATaskRuns) {
    ASSERT_TRUE(mtpdevice_capture(device, nullptr, 1));
    // The two clock calls answer only through their return value. The autofocus request carries id
    // 2, so its refusal is also reported as a failed task.
    EXPECT_FALSE(mtpdevice_sync_clock(device, 0, TIMEUNIT_Milliseconds));
    EXPECT_FALSE(mtpdevice_check_clock(device));
    EXPECT_FALSE(mtpdevice_autofocus(device, 2));
    EXPECT_EQ(completed(), (pairs{{2, false}}));
    mtpdevice_finish_capture(device, true);
    // The same call succeeds once the capture has ended, so it was the running task that blocked
    // it.
    EXPECT_TRUE(mtpdevice_check_clock(device));
}
