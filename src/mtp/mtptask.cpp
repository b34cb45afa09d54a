// Device tasks: one task at a time, started on a request and ended by its
// finish function, the poll or the close; and the requests that need no task.
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/mtp/mtpdevice.h"
#include "zw/mtp/mtpobject.h"

namespace zw {

namespace {

// Checks the rule of one task at a time right after a new task has started. Each starter sets its
// own flag only after this check, so a finish function that left one of these flags or the reshoot
// and identify marks set would trip the next task here.
void check_no_task_kind_pending(const mtpdevice_t& device) {
    const camera_t& c = device.camera;
    zw_ASSERT(device.reshoot_object == nullptr);
    zw_ASSERT(device.identify_pending == false);
    zw_ASSERT(c.bulb.is_pending == false);
    zw_ASSERT(c.capture.is_pending == false);
    zw_ASSERT(c.autofocus.is_pending == false);
    zw_ASSERT(c.powerzoom.is_pending == false);
}

// A fired capture whose photo has not come a minute after its exposure ended
// is given up by the poll.
constexpr i64 CAPTURE_TIMEOUT_MS = 60000;

// The exposure time of the current shutter speed, in milliseconds; 0 when it
// is unknown or no time (bulb, flash or time markers).
i64 exposure_ms(mtpdevice_t& device) {
    // The shutter speed can sit under a different property code on each device, so the code is
    // looked up first and later decides how the raw value is read. A missing or invalid
    // description gives 0, which just means no extra waiting time.
    const u32 code = device.properties[CAMERAPROPERTYTYPE_ShutterSpeed].code;
    const mtpdevicepropdesc_t* d = code != MTPPROPERTY_NONE ? mtpdevice_find_propdesc(device, code) : nullptr;
    if (!d || !d->is_valid) return 0;
    const u32 type = d->current_value.type;
    if (type < MTPDATATYPE_INT8 || type > MTPDATATYPE_UINT64) return 0;
    const u32 v = mtpvalue_as_uint(d->current_value);
    // The three highest 32-bit values are markers and not durations. Without this test 0xFFFFFFFF
    // would be read as an exposure of about five days and the capture timeout would hardly ever
    // fire.
    if (v >= 0xFFFFFFFD) return 0;
    // A raw value of 10000 gives 1000 ms; anything below 10 is cut down to 0.
    if (code == MTPPROPERTY_ExposureTime) return i64(v / 10);  // tenths of a millisecond
    if (code == MTPPROPERTY_Nikon_ShutterSpeed) {              // numerator and denominator in seconds
        // The upper 16 bits are the numerator and the lower 16 the denominator: 0x000100FA is
        // 1/250 s, so 1 * 1000 / 250 gives 4 ms. A denominator of 0 gives 0 instead of a division
        // by zero.
        const u32 den = v & 0xFFFF;
        return den ? i64(u64(v >> 16) * 1000 / den) : 0;
    }
    return 0;
}

// The exposure is added because the photo can't arrive before the shutter has closed. A 30 second
// exposure makes the limit 60000 + 30000 = 90000 ms; an unknown exposure passes 0 and leaves the
// plain minute.
void start_capture_timer(mtpdevice_t& device, i64 exposure) {
    stopwatch_start(device.capture_timer, CAPTURE_TIMEOUT_MS + exposure, TIMEUNIT_Milliseconds);
}

// A plain capture is refused while bulb or mirror lockup is enabled. mtpdevice_capture_bulb is the
// counterpart that requires bulb, so the two starters never accept the same camera state.
bool capture_allowed(const mtpdevice_t& device) {
    return device.hooks.capture && !device.camera.bulb.is_enabled && !device.camera.mirrorlockup.is_enabled;
}

// Starts a capture task; `reshoot` and `identify` mark what its photos become.
bool start_capture(mtpdevice_t& device, const string_t* origin, u32 task_id, mtpobject_t* reshoot, bool identify) {
    zw_ASSERT(task_id != 0);
    if (!mtpdevice_start_task(device, task_id, origin)) return false;
    check_no_task_kind_pending(device);
    // The flag and both marks are set before the hook runs, so that whatever the hook calls
    // already sees which kind of task this is.
    device.camera.capture.is_pending = true;
    device.reshoot_object = reshoot;
    device.identify_pending = identify;
    if (capture_allowed(device) && device.hooks.capture(device)) {
        start_capture_timer(device, exposure_ms(device));
        return true;
    }
    // On refusal the flag and marks are taken back before the task is completed, so the device is
    // never left ready with a capture still marked as pending. The caller gets false and the task
    // id is also reported as failed.
    device.camera.capture.is_pending = false;
    device.reshoot_object = nullptr;
    device.identify_pending = 0;
    mtpdevice_complete_task(device, false);
    return false;
}

}  // namespace

// Claims the device for one task and turns it Busy. The caller must then set its kind flag and
// call its hook, and must end the task through mtpdevice_complete_task if the hook refuses. An id
// of 0 means that nobody waits for a result.
bool mtpdevice_start_task(mtpdevice_t& device, u32 task_id, const string_t* origin) {
    if (!mtpdevice_is_ready(device)) {
        if (task_id != 0) {
            // A request that comes while the device isn't ready still gets a completion record,
            // marked as failed. Whoever waits for the id hears about it either way, and the
            // running task's fields stay untouched.
            array_append(device.completed_tasks, mtpdevicetask_t{task_id, 0});
            mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_TaskComplete);
        }
        return false;
    }
    device.fast_poll = 1;
    device.task_id = task_id;
    device.task_pending = 1;
    if (origin)
        string_copy(device.task_origin, *origin);
    else
        string_clear(device.task_origin);
    stopwatch_stop(device.poll_timer);
    mtpdevice_set_status(device, CAMERASTATUS_Busy);
    return true;
}

// Common end of every task. It doesn't touch the kind flags, so callers clear theirs first. Lost
// and Disconnected are accepted as well as Busy, because a task also has to end when the camera
// goes away under it.
void mtpdevice_complete_task(mtpdevice_t& device, bool success) {
    const u32 status = device.camera.status;
    zw_ASSERT(status == CAMERASTATUS_Busy || status == CAMERASTATUS_Lost || status == CAMERASTATUS_Disconnected);
    zw_ASSERT(device.task_pending);
    if (device.task_id != 0) {
        array_append(device.completed_tasks, mtpdevicetask_t{device.task_id, u8(success)});
        mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_TaskComplete);
    }
    device.fast_poll = 0;
    device.task_id = 0;
    device.task_pending = 0;
    string_clear(device.task_origin);
    // Only Busy turns into Ready, so a Lost or Disconnected status outlives the task. With
    // downloads still pending the status stays Busy even though no task is left.
    if (status == CAMERASTATUS_Busy && array_is_empty(device.pending_downloads))
        mtpdevice_set_status(device, CAMERASTATUS_Ready);
}

// Task starters

bool mtpdevice_capture(mtpdevice_t& device, const string_t* origin, u32 task_id) {
    return start_capture(device, origin, task_id, nullptr, false);
}

bool mtpdevice_capture_identify(mtpdevice_t& device, u32 task_id) {
    return start_capture(device, nullptr, task_id, nullptr, true);
}

// The timer gets `count` and `unit` as the length of the exposure and starts before the hook is
// called. On success the task stays open until mtpdevice_finish_bulb; on refusal the flag and the
// timer are undone before the task is completed as failed.
bool mtpdevice_capture_bulb(mtpdevice_t& device, const string_t* origin, i64 count, u32 unit, u32 task_id) {
    zw_ASSERT(task_id != 0);
    if (!mtpdevice_start_task(device, task_id, origin)) return false;
    check_no_task_kind_pending(device);
    camera_t& c = device.camera;
    c.bulb.is_pending = true;
    stopwatch_start(device.bulb_timer, count, unit);
    if (device.hooks.start_bulb && c.bulb.is_enabled && !c.mirrorlockup.is_enabled && device.hooks.start_bulb(device))
        return true;
    c.bulb.is_pending = false;
    stopwatch_stop(device.bulb_timer);
    mtpdevice_complete_task(device, false);
    return false;
}

// The object must belong to this camera and sit in its list at its own owner_index; the asserts
// check both. It is kept as a bare pointer in reshoot_object until the capture finishes or is
// refused, so it has to stay alive that long.
bool mtpdevice_reshoot(mtpdevice_t& device, mtpobject_t* object, u32 task_id) {
    zw_ASSERT(object != nullptr);
    zw_ASSERT(string_eq(device.camera.key, object->photo.owner));
    zw_ASSERT(object->owner_index < array_size(device.objects));
    zw_ASSERT(object == array_get(device.objects, object->owner_index));
    if (device.camera.photos_per_capture > 1 && object->capture_index != 0) {
        zw_ASSERT(object->owner_index >= object->capture_index);
        // With several photos per capture the first one stands for the whole group. An object at
        // owner_index 7 with capture_index 2 leads back to index 5, whose capture_index must be 0.
        object = array_get(device.objects, object->owner_index - object->capture_index);
        zw_ASSERT(object->capture_index == 0);
    }
    return start_capture(device, nullptr, task_id, object, false);
}

// True means only that the autofocus has begun. Whether it found focus comes later through
// mtpdevice_finish_autofocus, which also uses that answer as the result of the task.
bool mtpdevice_autofocus(mtpdevice_t& device, u32 task_id) {
    zw_ASSERT(task_id != 0);
    if (!mtpdevice_start_task(device, task_id, nullptr)) return false;
    check_no_task_kind_pending(device);
    device.camera.autofocus.is_pending = true;
    if (device.hooks.autofocus && device.camera.autofocus.is_supported && device.hooks.autofocus(device)) return true;
    device.camera.autofocus.is_pending = false;
    mtpdevice_complete_task(device, false);
    return false;
}

bool mtpdevice_enable_video(mtpdevice_t& device, bool on, u32 task_id) {
    zw_ASSERT(task_id != 0 || on == false);
    camera_t& c = device.camera;
    // Without a task id video can only be switched off. The hook's answer is final here, so the
    // state is reset at once and no finish call is awaited; the device never turns Busy for it.
    if (task_id == 0) {
        if (on || !c.video.is_supported || !device.hooks.enable_video || !mtpdevice_is_ready(device)) return false;
        if (!device.hooks.enable_video(device, false)) return false;
        stopwatch_stop(device.video_timer);
        c.video.is_enabled = false;
        c.video.is_pending = false;
        c.video.elapsed_time = 0;
        mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_Video);
        return true;
    }
    if (!mtpdevice_start_task(device, task_id, nullptr)) return false;
    check_no_task_kind_pending(device);
    // With a task id only the pending flag changes here. is_enabled and the video timer wait for
    // mtpdevice_finish_video, which knows whether the camera really records.
    c.video.is_pending = true;
    if (device.hooks.enable_video && c.video.is_supported && device.hooks.enable_video(device, on)) return true;
    c.video.is_pending = false;
    mtpdevice_complete_task(device, false);
    return false;
}

bool mtpdevice_powerzoom_to(mtpdevice_t& device, s32 position, u32 task_id) {
    zw_ASSERT(task_id != 0);
    // A new target replaces a move under way. The result of the stop isn't looked at: if the
    // device isn't ready afterwards, mtpdevice_start_task refuses the request and reports the id
    // as failed.
    if (device.camera.powerzoom.is_pending) mtpdevice_stop_powerzoom(device);
    if (!mtpdevice_start_task(device, task_id, nullptr)) return false;
    check_no_task_kind_pending(device);
    camera_t& c = device.camera;
    c.powerzoom.is_pending = true;
    if (device.hooks.set_powerzoom_position && device.hooks.set_powerzoom_position(device, position)) return true;
    c.powerzoom.is_pending = false;
    mtpdevice_complete_task(device, false);
    return false;
}

// Capture for one of several latched devices. The index is set before the hook runs, so that
// mtpdevice_apply_latch can pick it up on the way, and is put back to -1 on every path so that no
// later operation uses it.
bool mtpdevice_capture_latched(mtpdevice_t& device, s32 latch_index) {
    device.latch_index = latch_index;
    bool ok = false;
    if (mtpdevice_is_ready(device)) {
        device.fast_poll = 1;
        // The task has no id, so no completion record is made for it; the caller learns of a
        // refusal from the return value alone.
        device.task_id = 0;
        device.task_pending = 1;
        string_clear(device.task_origin);
        stopwatch_stop(device.poll_timer);
        mtpdevice_set_status(device, CAMERASTATUS_Busy);
        check_no_task_kind_pending(device);
        device.camera.capture.is_pending = true;
        ok = capture_allowed(device) && device.hooks.capture(device);
        if (ok) start_capture_timer(device, exposure_ms(device));
        if (!ok) {
            device.camera.capture.is_pending = false;
            mtpdevice_complete_task(device, false);
        }
    }
    device.latch_index = -1;
    return ok;
}

// Finish functions

void mtpdevice_finish_capture(mtpdevice_t& device, bool success) {
    // Called for a plain capture and also for a bulb exposure that mtpdevice_finish_bulb handed
    // over, since both leave capture.is_pending set. The timer is stopped and the marks are
    // cleared before the task completes, so the next capture starts from a clean state.
    camera_t& c = device.camera;
    zw_ASSERT(c.capture.is_pending);
    if (!success) log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] capture failed", mtpdevice_name(device));
    stopwatch_stop(device.capture_timer);
    device.reshoot_object = nullptr;
    device.identify_pending = 0;
    c.capture.is_pending = false;
    if (success)
        c.num_photos_taken += 1;
    else
        c.num_photos_failed += 1;
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_Status | CAMERAUPDATEFLAG_Capture);
    mtpdevice_complete_task(device, success);
}

// The task succeeds only if focus was found, but num_autofocus counts the attempt in both cases.
void mtpdevice_finish_autofocus(mtpdevice_t& device, bool focused) {
    camera_t& c = device.camera;
    zw_ASSERT(c.autofocus.is_pending);
    c.autofocus.is_pending = false;
    c.autofocus.is_focused = focused;
    c.num_autofocus += 1;
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_Autofocus);
    stopwatch_stop(device.autofocus_timer);
    mtpdevice_complete_task(device, focused);
}

// `recording` is the state the camera ended up in and `success` the result of the task; a failed
// stop can pass true and false. A call with no video task pending changes nothing.
void mtpdevice_finish_video(mtpdevice_t& device, bool recording, bool success) {
    camera_t& c = device.camera;
    if (!c.video.is_pending) return;
    if (recording)
        stopwatch_start(device.video_timer, 0, TIMEUNIT_Infinite);
    else
        stopwatch_stop(device.video_timer);
    c.video.is_pending = false;
    c.video.is_enabled = recording;
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_Video);
    mtpdevice_complete_task(device, success);
}

void mtpdevice_finish_powerzoom(mtpdevice_t& device, bool success) {
    camera_t& c = device.camera;
    zw_ASSERT(c.powerzoom.is_pending);
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] powerzoom finished", mtpdevice_name(device));
    c.powerzoom.is_pending = false;
    // A target of -1 means that no move is under way.
    c.powerzoom.target = -1;
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_PowerZoom);
    mtpdevice_complete_task(device, success);
}

// Ends the exposure, but not always the task. If the stop worked and a photo is expected, the same
// task goes on as a capture and mtpdevice_finish_capture completes it later. In all other cases it
// ends here as failed, and a Lost camera isn't asked to stop at all.
void mtpdevice_finish_bulb(mtpdevice_t& device, bool capture_expected) {
    camera_t& c = device.camera;
    zw_ASSERT(c.bulb.is_pending);
    c.bulb.is_pending = false;
    stopwatch_stop(device.bulb_timer);
    bool stopped = false;
    if (c.status != CAMERASTATUS_Lost && device.hooks.stop_bulb) stopped = device.hooks.stop_bulb(device);
    if (stopped && capture_expected) {
        c.capture.is_pending = true;
        start_capture_timer(device, 0);  // the exposure has ended
        return;
    }
    mtpdevice_complete_task(device, false);
}

// Requests without a task

bool mtpdevice_enable_liveview(mtpdevice_t& device, bool on) {
    if (!device.hooks.enable_liveview || !mtpdevice_is_ready(device)) return false;
    if (!device.hooks.enable_liveview(device, on)) return false;
    // The wish is stored only once the hook has accepted it, so a refused request leaves the
    // earlier one in force. The zoom request below works the same way.
    device.liveview_wanted = on;
    return true;
}

bool mtpdevice_enable_liveview_zoom(mtpdevice_t& device, bool on) {
    if (!device.hooks.enable_liveview_zoom || !mtpdevice_is_ready(device)) return false;
    if (!device.hooks.enable_liveview_zoom(device, on)) return false;
    device.liveview_zoom_wanted = on;
    return true;
}

bool mtpdevice_enable_liveview_dof(mtpdevice_t& device, bool on) {
    return device.hooks.enable_liveview_dof && mtpdevice_is_ready(device) &&
           device.hooks.enable_liveview_dof(device, on);
}

bool mtpdevice_set_liveview_position(mtpdevice_t& device, s32 x, s32 y) {
    return device.hooks.set_liveview_position && mtpdevice_is_ready(device) &&
           device.hooks.set_liveview_position(device, x, y);
}

bool mtpdevice_step_liveview_focus(mtpdevice_t& device, u32 step) {
    return device.hooks.step_liveview_focus && mtpdevice_is_ready(device) &&
           device.hooks.step_liveview_focus(device, step);
}

bool mtpdevice_set_shutterbutton(mtpdevice_t& device, u32 state) {
    return device.hooks.set_shutterbutton && mtpdevice_is_ready(device) &&
           device.hooks.set_shutterbutton(device, state);
}

bool mtpdevice_powerzoom_direction(mtpdevice_t& device, u32 direction) {
    // A move to a position is asked to stop first. If the device isn't ready after that, the
    // direction request returns false.
    if (device.camera.powerzoom.is_pending) mtpdevice_stop_powerzoom(device);
    return device.hooks.set_powerzoom_direction && mtpdevice_is_ready(device) &&
           device.hooks.set_powerzoom_direction(device, direction);
}

// Returns true when no move is pending, as there is nothing to stop. It doesn't ask for a ready
// device, because a pending move keeps the device Busy. The flag stays set until
// mtpdevice_finish_powerzoom clears it.
bool mtpdevice_stop_powerzoom(mtpdevice_t& device) {
    if (!device.camera.powerzoom.is_pending) return true;
    return device.hooks.stop_powerzoom && device.hooks.stop_powerzoom(device);
}

bool mtpdevice_format_cards(mtpdevice_t& device) {
    return device.hooks.format_cards && device.hooks.format_cards(device);
}

bool mtpdevice_sync_clock(mtpdevice_t& device, i64 count, u32 unit) {
    if (!device.hooks.write_datetime || !mtpdevice_is_ready(device)) return false;
    if (!device.hooks.write_datetime(device, count, unit)) return false;
    // The clock is read back after the write. Readiness is tested again because the write itself
    // may have changed the status; a failed read doesn't alter the result, which tells only
    // whether the write worked.
    if (mtpdevice_is_ready(device) && device.hooks.read_datetime) device.hooks.read_datetime(device);
    return true;
}

bool mtpdevice_check_clock(mtpdevice_t& device) {
    return device.hooks.read_datetime && mtpdevice_is_ready(device) && device.hooks.read_datetime(device);
}

}  // namespace zw
