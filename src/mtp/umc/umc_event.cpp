// Sony UMC event poll, capture, autofocus and bulb by the virtual shutter
// buttons, movie recording, live view, focus steps and the held power zoom.
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/image/geometry.h"
#include "zw/mtp/mtpcontext.h"
#include "zw/mtp/sony.h"
#include "zw/mtp/umc.h"

namespace zw {

namespace {

// Works the module by pressing and releasing virtual controls, with most results collected later
// by polling. The functions that start a capture, autofocus, bulb exposure or focus step press a
// control and start a stopwatch or record what is held; umc_poll_events then reads the properties,
// decides whether the action is over, lets go of the control and reports the result. The record of
// what is held lives in device.umc (capture_sequence, focus_control, zoom_direction) and in the
// pending flags of device.camera. It must match the presses really sent, because the polls and
// umc_close release by it.
constexpr u32 SEQUENCE_IDLE = 0;
constexpr u32 SEQUENCE_S1_S2 = 1;  // half and full press held (autofocus capture)
constexpr i64 CAPTURE_SECONDS = 4;
constexpr i64 BULB_CAPTURE_SECONDS = 10;
constexpr i64 AUTOFOCUS_SECONDS = 4;
constexpr u32 FOCUSMODE_MANUAL = 1;
// ShootingFileInfo bit: a new shot waits in the module's memory.
constexpr u32 SHOT_WAITING = 0x8000;
// A zoom within this many position units of its target has arrived.
constexpr s64 ZOOM_NEAR = 5;
// The operating mode the module is left in by close.
constexpr u32 OPERATINGMODE_CLOSED = 2;

bool press(mtpdevice_t& device, u32 control) { return umc_control(device, control, UMC_CONTROL_PRESS); }
bool release(mtpdevice_t& device, u32 control) { return umc_control(device, control, UMC_CONTROL_RELEASE); }

// The low bits of a property's current value; `missing` without the property.
u32 current_value(mtpdevice_t& device, u32 code, bool mark_stale, u32 mask, u32 missing) {
    const mtpdevicepropdesc_t* d = mtpdevice_get_propdesc(device, code, mark_stale);
    return d ? sony_value_u32(d->current_value) & mask : missing;
}

// Without the FocusMode property the answer is false, so umc_capture takes the S1 and S2 path and
// umc_autofocus goes ahead.
bool is_manual_focus(mtpdevice_t& device) {
    const mtpdevicepropdesc_t* d = mtpdevice_get_propdesc(device, MTPPROPERTY_SonyUMC_FocusMode, true);
    return d && sony_value_u32(d->current_value) == FOCUSMODE_MANUAL;
}

bool is_recording(mtpdevice_t& device) {
    return current_value(device, MTPPROPERTY_SonyUMC_MovieRecordingState, false, 0xFF, 0) == 1;
}

void log_finished(const mtpdevice_t& device) {
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "%s] UMC capture finished", mtpdevice_name(device));
}

// The autofocus result of FocusIndicator; false while it is still open.
bool autofocus_result(mtpdevice_t& device, bool& focused) {
    // A missing property reads as 0, which is no result, so the autofocus then stays open until
    // its timer ends.
    const u32 v = current_value(device, MTPPROPERTY_SonyUMC_FocusIndicator, true, 0xFF, 0);
    focused = v == 2 || v == 6;
    // 2 and 6 end it as focused, 3 and 5 as not focused. Any other value, such as 1, keeps it open
    // while the timer runs; after that it ends with `focused` still false.
    return focused || v == 3 || v == 5 || !stopwatch_is_running(device.autofocus_timer);
}

void poll_autofocus(mtpdevice_t& device) {
    bool focused = false;
    if (!autofocus_result(device, focused)) return;
    // umc_autofocus left S1 held, so it is let go here for either result, before the result is
    // reported.
    release(device, MTPPROPERTY_SonyUMC_S1Button);
    mtpdevice_finish_autofocus(device, focused);
}

// A photo takes at least two readings. With 0x8001 the waiting bit is set and the object is added;
// 0x0001 matches neither branch and changes nothing; 0 after a received photo means the capture is
// complete.
void poll_shooting_file_info(mtpdevice_t& device) {
    const mtpdevicepropdesc_t* d = mtpdevice_get_propdesc(device, MTPPROPERTY_SonyUMC_ShootingFileInfo, true);
    if (!d) return;
    const u32 v = sony_value_u32(d->current_value) & 0xFFFF;
    mtpumc_t& u = device.umc;
    if (v & SHOT_WAITING) {
        // The object is added before the pending flag is tested, so a shot that no capture here
        // asked for is still added but does not set capture_received.
        if (mtpdevice_add_object(device, UMC_SHOT_HANDLE, true) && device.camera.capture.is_pending)
            u.capture_received = 1;
    } else if (v == 0 && u.capture_received && device.camera.capture.is_pending) {
        // Stopping the timer early is the signal to poll_capture_end that a held S1 and S2
        // sequence may be let go. With no sequence held there is nothing to release, so the
        // capture is finished here.
        stopwatch_stop(u.capture_timer);
        if (u.capture_sequence == SEQUENCE_IDLE) {
            mtpdevice_finish_capture(device, true);
            log_finished(device);
        }
    }
}

// Ends the capture whose timer stopped (the photo is in) or ran out.
void poll_capture_end(mtpdevice_t& device) {
    mtpumc_t& u = device.umc;
    // While a bulb exposure is open its capture timer has not been started yet, so a timer at rest
    // would be mistaken for the end of the capture.
    if (device.camera.bulb.is_pending || stopwatch_is_running(u.capture_timer)) return;
    if (u.capture_sequence != SEQUENCE_IDLE) {
        const u32 from = u.capture_sequence;
        // The sequence is cleared together with the releases, so the next poll does not send them
        // again. S2 goes up before S1, the reverse of the order in which umc_capture pressed them.
        u.capture_sequence = SEQUENCE_IDLE;
        release(device, MTPPROPERTY_SonyUMC_S2Button);
        release(device, MTPPROPERTY_SonyUMC_S1Button);
        // A photo that was added counts as success even if the timer ran out before
        // ShootingFileInfo returned to 0.
        if (device.camera.capture.is_pending) mtpdevice_finish_capture(device, u.capture_received != 0);
        log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "%s] UMC AF capture sequence: %d -> %d", mtpdevice_name(device),
                  int(from), int(SEQUENCE_IDLE));
    } else if (device.camera.capture.is_pending) {
        // Without a held sequence, success is reported by poll_shooting_file_info, so a capture
        // still pending here has run out of time.
        mtpdevice_finish_capture(device, false);
        log_finished(device);
    }
}

void poll_powerzoom(mtpdevice_t& device) {
    // The step can clear the target on arrival, and the check below then finishes the zoom in the
    // same poll. The pending flag is read again because a refused press makes the step finish the
    // zoom as failed itself.
    if (device.camera.powerzoom.target != -1) umc_step_powerzoom(device);
    if (device.camera.powerzoom.is_pending && device.camera.powerzoom.target == -1)
        mtpdevice_finish_powerzoom(device, true);
}

void poll_focus(mtpdevice_t& device) {
    mtpumc_t& u = device.umc;
    // The hold ends at the first poll after the timer has run out, so the real press lasts
    // somewhat longer than the time asked for.
    if (u.focus_control == 0 || stopwatch_is_running(u.focus_timer)) return;
    release(device, u.focus_control);
    u.focus_control = 0;
}

// Lets go of the held zoom control and clears the target (the position stays).
void release_zoom(mtpdevice_t& device) {
    mtpumc_t& u = device.umc;
    // With no direction held no release is sent, but the target is still cleared, so this can be
    // called at any point of a zoom.
    if (u.zoom_direction == UMC_ZOOM_TELE) release(device, MTPPROPERTY_SonyUMC_ZoomControlTele);
    if (u.zoom_direction == UMC_ZOOM_WIDE) release(device, MTPPROPERTY_SonyUMC_ZoomControlWide);
    u.zoom_direction = UMC_ZOOM_NONE;
    mtpdevice_set_powerzoom_position(device, device.camera.powerzoom.position, -1);
}

// Anything but wide gives the tele control, UMC_ZOOM_NONE included, so callers must rule that out
// first.
u32 zoom_control(u32 direction) {
    return direction == UMC_ZOOM_WIDE ? MTPPROPERTY_SonyUMC_ZoomControlWide : MTPPROPERTY_SonyUMC_ZoomControlTele;
}

void set_operating_mode(mtpdevice_t& device) {
    const mtpdevicepropdesc_t* desc = mtpdevice_get_propdesc(device, MTPPROPERTY_SonyUMC_OperatingMode, true);
    if (!desc) return;
    const u64 n = mtpvalue_array_size(desc->dataset.values);
    for (u64 i = 0; i < n; ++i) {
        // The write below takes the index of a value in the property's list, not the value. With
        // the list {1, 2, 3} the mode 2 is written as index 1.
        if (mtpvalue_array_get_uint(desc->dataset.values, i) != OPERATINGMODE_CLOSED) continue;
        if (mtpdevice_write_property_index(device, MTPPROPERTY_SonyUMC_OperatingMode, i)) {
            log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] UMC operatong mode set to: %u", mtpdevice_name(device),
                      OPERATINGMODE_CLOSED);
            return;
        }
        // The value was found but the write failed; this ends in the same error as a list without
        // the value.
        break;
    }
    log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to set UMC operating mode", mtpdevice_name(device));
}

}  // namespace

// Session end: lets go of whatever is held, then the operating mode.
void umc_close(mtpdevice_t& device) {
    mtpumc_t& u = device.umc;
    const camera_t& c = device.camera;
    release_zoom(device);
    stopwatch_stop(u.capture_timer);
    stopwatch_stop(u.focus_timer);
    if (u.capture_sequence != 0) {
        u.capture_sequence = 0;
        release(device, MTPPROPERTY_SonyUMC_S2Button);
        release(device, MTPPROPERTY_SonyUMC_S1Button);
    }
    // umc_start_bulb holds both buttons without setting capture_sequence, so the check above does
    // not cover a bulb exposure.
    if (c.bulb.is_pending) {
        release(device, MTPPROPERTY_SonyUMC_S2Button);
        release(device, MTPPROPERTY_SonyUMC_S1Button);
    }
    if (c.autofocus.is_pending) release(device, MTPPROPERTY_SonyUMC_S1Button);
    if (u.focus_control != 0) {
        release(device, u.focus_control);
        u.focus_control = 0;
    }
    u.needs_handshake = 1;
    set_operating_mode(device);
}

// Events, capture, autofocus, bulb and video

void umc_poll_events(mtpdevice_t& device) {
    // The callback is optional. When present it is drained completely, so several waiting events
    // are queued in one poll.
    if (device.pop_event) {
        mtpdeviceevent_t e;
        while (device.pop_event(e, device.user_data)) mtpdevice_queue_event(device, e.code, mtpparams_make(e.param));
    }
    umc_read_all_properties(device);
    if (device.camera.autofocus.is_pending) poll_autofocus(device);
    // Must run before poll_capture_end: it may stop the capture timer, and the held buttons are
    // then released in this same poll.
    poll_shooting_file_info(device);
    poll_capture_end(device);
    if (device.camera.powerzoom.is_pending) poll_powerzoom(device);
    poll_focus(device);
}

bool umc_capture(mtpdevice_t& device) {
    mtpumc_t& u = device.umc;
    u.capture_sequence = SEQUENCE_IDLE;
    u.capture_received = 0;
    // In manual focus S2 is pressed and released at once. Nothing stays held, so the sequence
    // remains idle and the timer alone limits the wait for the photo.
    if (is_manual_focus(device)) {
        log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "%s] UMC MF capture started", mtpdevice_name(device));
        mtpdevice_apply_latch(device);
        if (!press(device, MTPPROPERTY_SonyUMC_S2Button) || !release(device, MTPPROPERTY_SonyUMC_S2Button))
            return false;
        stopwatch_start(u.capture_timer, CAPTURE_SECONDS, TIMEUNIT_Seconds);
        return true;
    }
    if (!press(device, MTPPROPERTY_SonyUMC_S1Button)) return false;
    mtpdevice_apply_latch(device);
    if (!press(device, MTPPROPERTY_SonyUMC_S2Button)) {
        // The sequence is not recorded yet, so no later poll would let go of S1.
        release(device, MTPPROPERTY_SonyUMC_S1Button);
        return false;
    }
    // Set once both presses have succeeded; from here poll_capture_end or umc_close owes the two
    // releases.
    u.capture_sequence = SEQUENCE_S1_S2;
    u.capture_received = 0;
    stopwatch_start(u.capture_timer, CAPTURE_SECONDS, TIMEUNIT_Seconds);
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "%s] UMC AF capture sequence started: -> %d",
              mtpdevice_name(device), int(u.capture_sequence));
    return true;
}

bool umc_autofocus(mtpdevice_t& device) {
    if (is_manual_focus(device)) return false;
    if (!press(device, MTPPROPERTY_SonyUMC_S1Button)) return false;
    // S1 stays held after the return, until poll_autofocus sees a result or these seconds have
    // passed.
    stopwatch_start(device.autofocus_timer, AUTOFOCUS_SECONDS, TIMEUNIT_Seconds);
    return true;
}

bool umc_start_bulb(mtpdevice_t& device) {
    // The photo of an earlier capture must not end this one.
    device.umc.capture_received = 0;
    // Both buttons stay held after the return, and umc_stop_bulb releases them.
    return press(device, MTPPROPERTY_SonyUMC_S1Button) && press(device, MTPPROPERTY_SonyUMC_S2Button);
}

bool umc_stop_bulb(mtpdevice_t& device) {
    const bool ok = release(device, MTPPROPERTY_SonyUMC_S2Button) && release(device, MTPPROPERTY_SonyUMC_S1Button);
    // The poll ends the capture when the photo has arrived, or as failed after
    // this.
    stopwatch_start(device.umc.capture_timer, BULB_CAPTURE_SECONDS, TIMEUNIT_Seconds);
    // The timer was started whatever the releases returned, so a pending capture still comes to an
    // end.
    return ok;
}

bool umc_enable_video(mtpdevice_t& device, bool on) {
    const bool recording = is_recording(device);
    bool state = recording;
    bool success = true;
    // Asking for the state the module is already in sends nothing and counts as success. If a
    // command fails, the old state is reported together with the failure.
    if (on != recording) {
        success = umc_control(device, MTPPROPERTY_SonyUMC_MovieRecording, on ? UMC_CONTROL_PRESS : UMC_CONTROL_RELEASE);
        if (success) state = on;
    }
    mtpdevice_finish_video(device, state, success);
    // True even when the command failed, since the outcome has gone to mtpdevice_finish_video.
    return true;
}

void umc_poll_video(mtpdevice_t& device) {
    mtpdevice_set_video_state(device, device.camera.video.is_supported, is_recording(device));
}

// Live view and focus steps

bool umc_enable_liveview(mtpdevice_t& device, bool on) {
    // Frames are asked for while the flag is on; the module needs no command.
    mtpdevice_set_liveview_enabled(device, on);
    return true;
}

void umc_poll_liveview(mtpdevice_t& device) {
    mtpdevice_set_liveview_state(device, device.camera.liveview.is_enabled, false, false);
}

bool umc_read_liveview(mtpdevice_t& device) {
    if (!device.camera.liveview.is_enabled) return false;
    mtpcontext_t ctx;
    mtpcontext_init(ctx);
    mtpbuffer_t& data = mtpcontext_buffer(ctx);
    // The frame is fetched like an object under a fixed handle. A failed read and an empty object
    // both give 0 bytes and so no frame.
    const u64 n = mtpdevice_execute_read(device, data, MTPOPERATION_GetObject, mtpparams_make(UMC_LIVEVIEW_HANDLE))
                      ? mtpbuffer_num_bytes(data)
                      : 0;
    bool has_frame = false;
    if (n != 0) {
        const mtpumc_t& u = device.umc;
        rect_t region;
        rect_init(region);
        rect_set_aligned(region, ALIGNMENT_Top | ALIGNMENT_Left, 0, 0, f32(u.sensor_width), f32(u.sensor_height));
        mtpdevice_set_liveview_sensor(device, u.sensor_width, u.sensor_height, region, region);
        // The data opens with two u32 values, the offset and the size of the image. With 1000
        // bytes read, offset 16 and size 984 just fit, while size 985 gives no frame.
        u64 cursor = 0;
        u32 offset = 0, size = 0;
        // Both are u32, so their sum cannot overflow in 64 bits.
        if (mtpbuffer_read_uint32(data, cursor, offset) && mtpbuffer_read_uint32(data, cursor, size) &&
            u64(offset) + u64(size) <= n)
            has_frame = mtpdevice_take_liveview_image(device, data, offset, size);
    }
    // Reached with or without a frame, so the context is given back on each path after its init.
    mtpcontext_term(ctx);
    if (has_frame) mtpdevice_add_liveview_frame(device);
    return has_frame;
}

bool umc_step_liveview_focus(mtpdevice_t& device, u32 step) {
    // Near1..Near3, Far1..Far3: how long the control stays pressed.
    static constexpr i64 hold_ms[] = {50, 200, 1000, 50, 200, 1000};
    if (step >= sizeof(hold_ms) / sizeof(hold_ms[0])) {
        zw_ASSERT(false);
        return false;
    }
    mtpumc_t& u = device.umc;
    const u16 control = step <= CAMERALIVEVIEWFOCUSSTEP_Near3 ? MTPPROPERTY_SonyUMC_FocusNearContinuous
                                                              : MTPPROPERTY_SonyUMC_FocusFarContinuous;
    // A repeat in the same direction sends no new press and just restarts the timer: Near1 during
    // a Near3 hold leaves 50 ms from now, whatever remained of the 1000.
    if (control != u.focus_control) {
        if (u.focus_control != 0) release(device, u.focus_control);
        // Cleared before the new press, so that a refused press leaves nothing recorded as held
        // and poll_focus has nothing to release.
        u.focus_control = 0;
        stopwatch_stop(u.focus_timer);
        if (!press(device, control)) return false;
        u.focus_control = control;
    }
    stopwatch_start(u.focus_timer, hold_ms[step], TIMEUNIT_Milliseconds);
    return true;
}

// Power zoom

bool umc_set_powerzoom_position(mtpdevice_t& device, s32 target) {
    // The target has to be stored first, because the step reads it from the device. A target of -1
    // stands for none and would trip the assert there.
    mtpdevice_set_powerzoom_position(device, device.camera.powerzoom.position, target);
    umc_step_powerzoom(device);
    return true;
}

bool umc_set_powerzoom_direction(mtpdevice_t& device, u32 direction) {
    // Every Tele direction zooms towards tele, every Wide one towards wide.
    const u32 control = direction <= CAMERAPOWERZOOMDIRECTION_Tele3 ? MTPPROPERTY_SonyUMC_ZoomControlTeleOneShot
                                                                    : MTPPROPERTY_SonyUMC_ZoomControlWideOneShot;
    // The one-shot controls are released at once and leave zoom_direction alone, so no poll has to
    // follow them up.
    if (!press(device, control)) return false;
    return release(device, control);
}

bool umc_stop_powerzoom(mtpdevice_t& device) {
    release_zoom(device);
    // A stop on request counts as a successful end, wherever the lens is.
    if (device.camera.powerzoom.is_pending) mtpdevice_finish_powerzoom(device, true);
    return true;
}

void umc_step_powerzoom(mtpdevice_t& device) {
    const s32 target = device.camera.powerzoom.target;
    zw_ASSERT(target != -1);
    if (target == -1) return;
    // Widened to 64 bits so that the difference of two far apart s32 values cannot overflow.
    const s64 d = s64(target) - s64(device.camera.powerzoom.position);
    const s64 distance = d < 0 ? -d : d;
    // With target 50 and position 46 the distance is 4, which counts as arrived.
    if (distance <= ZOOM_NEAR) {
        release_zoom(device);
        return;
    }
    mtpumc_t& u = device.umc;
    const u32 want = d < 0 ? UMC_ZOOM_WIDE : UMC_ZOOM_TELE;
    // The right control is already held, so it is left down and later polls watch the position.
    // The short timed wait below therefore follows a new press only.
    if (u.zoom_direction == want) return;
    // The lens must turn round, for example at position 60 with target 50 while tele is held; the
    // old control goes up before the other is pressed.
    if (u.zoom_direction != UMC_ZOOM_NONE) release(device, zoom_control(u.zoom_direction));
    u.zoom_direction = UMC_ZOOM_NONE;
    if (!press(device, zoom_control(want))) {
        // Refused: nothing is held and the lens stays where it is.
        mtpdevice_set_powerzoom_position(device, device.camera.powerzoom.position, -1);
        if (device.camera.powerzoom.is_pending) mtpdevice_finish_powerzoom(device, false);
        return;
    }
    u.zoom_direction = want;
    // A distance of a poll period or more is held over the following polls.
    if (distance >= device.poll_period) return;
    // The distance in position units taken as milliseconds.
    datetime_wait_precise(distance, TIMEUNIT_Milliseconds);
    // Clears the target as well, so a short move counts as done without reading the position
    // again. With a poll_period of 100, a distance of 20 is held for 20 ms here, while 150 has
    // already returned with the control held.
    release_zoom(device);
}

}  // namespace zw
