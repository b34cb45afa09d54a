// Device polling: one pass over the timers and the pending work of a device,
// gathering what changed in its update flags.
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/mtp/mtpdevice.h"

namespace zw {

namespace {

// A timer that never started, ran out or was stopped is due.
bool is_due(stopwatch_t& sw) { return !stopwatch_is_running(sw); }
// A timer that was started and has run out (a stopped one has no start).
bool ran_out(stopwatch_t& sw) { return sw.start != 0 && !stopwatch_is_running(sw); }

// Milliseconds until the next event poll. Mains power or a battery at 91 or more polls every 100
// ms, or 20 ms with fast_poll; a battery at 90 or an unknown source polls every 1000 ms, or 100 ms
// with fast_poll.
i64 choose_poll_period(const mtpdevice_t& device) {
    const camerapower_t& p = device.camera.power;
    const bool fast =
        p.source == CAMERAPOWERSOURCE_AC || (p.source == CAMERAPOWERSOURCE_Battery && p.battery_level >= 91);
    if (fast) return device.fast_poll ? 20 : 100;
    return device.fast_poll ? 100 : 1000;
}

// Runs the protocol's event poll when its timer is due, then restarts the timer, so the period
// counts from the end of the poll.
void poll_events(mtpdevice_t& device) {
    // A transport that reports a waiting event stops the timer. A stopped timer is due, so the
    // poll happens in this pass instead of waiting out the period.
    if (device.has_event && device.has_event(device.user_data)) stopwatch_stop(device.poll_timer);
    if (!device.hooks.poll_events || !is_due(device.poll_timer)) return;
    device.hooks.poll_events(device);
    // Chosen again after each poll because the power source, the battery level or fast_poll may
    // have changed; only a change is logged.
    const i64 period = choose_poll_period(device);
    if (period != device.poll_period) {
        device.poll_period = period;
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] camera poll timer updated to: %lld", mtpdevice_name(device),
                  (long long)period);
    }
    stopwatch_start(device.poll_timer, period, TIMEUNIT_Milliseconds);
}

void handle_queued_events(mtpdevice_t& device) {
    if (array_is_empty(device.queued_events)) return;
    if (device.hooks.handle_event) {
        // The hook may queue further events; those wait for the next poll.
        const u64 n = array_size(device.queued_events);
        for (u64 i = 0; i < n; ++i) {
            // Taken by value: the hook may append to the queue, and a reference into it could
            // dangle once the array grows.
            const mtpdeviceevent_t e = array_get(device.queued_events, i);
            device.hooks.handle_event(device, e.code, e.param);
        }
        // Removes just the events handled above, so those the hook added move to the front for the
        // next pass.
        array_remove(device.queued_events, 0, n);
    } else {
        array_clear(device.queued_events);
    }
}

// Marks the queued properties stale and then updates every property slot. With the pending flag
// set the slots are updated even when nothing is queued.
void refresh_properties(mtpdevice_t& device) {
    if (array_is_empty(device.queued_properties) && !(device.pending & MTPDEVICE_PENDING_PROPERTIES)) return;
    // Cleared before the work, so a request raised during the updates below survives until the
    // next pass.
    device.pending &= ~MTPDEVICE_PENDING_PROPERTIES;
    for (u32 code : device.queued_properties) {
        if (mtpdevicepropdesc_t* d = mtpdevice_find_propdesc(device, code)) {
            d->value_stale = 1;
            d->desc_stale = 1;
        }
    }
    // Emptied before the slots are updated for the same reason: a code queued by an update stays
    // queued.
    array_clear(device.queued_properties);
    for (mtpcameraproperty_t& slot : device.properties) mtpcameraproperty_update(slot, device);
}

// Does three things in order: polls the live view state, switches live view on when it is wanted
// but off, and reads a frame when one is due. A pending capture holds back the last two.
void poll_liveview(mtpdevice_t& device) {
    camera_t& c = device.camera;
    if (device.hooks.poll_liveview && is_due(device.liveview_poll_timer)) {
        device.hooks.poll_liveview(device);
        // The state is checked every 2 seconds while live view runs and every 5 seconds while it
        // is off.
        stopwatch_start(device.liveview_poll_timer, c.liveview.is_enabled ? 2 : 5, TIMEUNIT_Seconds);
    }
    if (device.liveview_wanted && !c.liveview.is_enabled && !c.capture.is_pending && mtpdevice_is_ready(device) &&
        device.hooks.enable_liveview)
        device.hooks.enable_liveview(device, true);

    if (!device.hooks.read_liveview || !c.liveview.is_enabled || c.capture.is_pending ||
        !is_due(device.liveview_read_timer))
        return;
    if (c.video.is_enabled) {
        // A rate of 0 turns frame reading off and also avoids dividing by zero below.
        if (c.liveview.video_fps != 0) {
            device.hooks.read_liveview(device);
            // Whole milliseconds, rounded down: 30 frames per second give 33 ms.
            stopwatch_start(device.liveview_read_timer, 1000 / c.liveview.video_fps, TIMEUNIT_Milliseconds);
        }
    } else if (c.liveview.fps != 0) {
        device.hooks.read_liveview(device);
        if (!c.liveview.is_zoom_enabled && device.liveview_zoom_wanted && mtpdevice_is_ready(device) &&
            device.hooks.enable_liveview_zoom)
            device.hooks.enable_liveview_zoom(device, true);
        stopwatch_start(device.liveview_read_timer, 1000 / c.liveview.fps, TIMEUNIT_Milliseconds);
    }
}

}  // namespace

// The order matters: events come first because their handlers may queue properties or set pending
// flags, which the later steps then serve in the same pass. The update flags are returned as they
// stand and are not cleared here.
u32 mtpdevice_poll(mtpdevice_t& device) {
    camera_t& c = device.camera;
    if (c.status == CAMERASTATUS_Busy)
        zw_ASSERT(device.task_pending || array_not_empty(device.pending_downloads));
    else
        zw_ASSERT(device.task_pending == false && array_is_empty(device.pending_downloads));
    if (!device.is_connected || device.has_failed) return device.updates;

    poll_events(device);
    handle_queued_events(device);
    // A successful identification sets the pending flags for storage, properties and power, and
    // the checks for them follow below, so all three are served in this same pass.
    if (device.pending & CAMERAUPDATEFLAG_DeviceInfo) {
        device.pending &= ~u32(CAMERAUPDATEFLAG_DeviceInfo);
        mtpdevice_identify(device);
    }
    if (device.pending & CAMERAUPDATEFLAG_MemoryCard) {
        device.pending &= ~u32(CAMERAUPDATEFLAG_MemoryCard);
        mtpdevice_query_storage(device);
    }
    refresh_properties(device);
    if (device.hooks.read_battery && ((device.pending & CAMERAUPDATEFLAG_Power) || is_due(device.battery_timer))) {
        device.pending &= ~u32(CAMERAUPDATEFLAG_Power);
        device.hooks.read_battery(device);
        stopwatch_start(device.battery_timer, 60, TIMEUNIT_Seconds);
    }
    poll_liveview(device);
    if (device.hooks.poll_video && is_due(device.video_poll_timer)) {
        device.hooks.poll_video(device);
        if (c.video.is_enabled)
            stopwatch_start(device.video_poll_timer, i64(device.video_poll_period), TIMEUNIT_Milliseconds);
        else
            stopwatch_start(device.video_poll_timer, 5, TIMEUNIT_Seconds);
    }
    // A bulb exposure ends by itself once its timer is no longer running.
    if (c.bulb.is_pending && is_due(device.bulb_timer)) mtpdevice_finish_bulb(device, true);
    // A capture the camera took on but never delivered; its photo, should it
    // come later, still becomes an object of its own.
    if (c.capture.is_pending && ran_out(device.capture_timer)) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "%s] capture timed out", mtpdevice_name(device));
        mtpdevice_finish_capture(device, false);
    }
    return device.updates;
}

}  // namespace zw
