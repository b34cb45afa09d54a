// Sony Alpha event poll and events, capture and autofocus by the virtual
// shutter buttons, and the shutter button itself.
#include <initializer_list>

#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/mtp/sony.h"

namespace zw {

namespace {

// The capture button sequence.
constexpr u32 SEQUENCE_IDLE = 0;
constexpr u32 SEQUENCE_S2 = 1;        // manual focus: the full press alone
constexpr u32 SEQUENCE_S1_S2 = 2;     // half and full press held
constexpr u32 SEQUENCE_RELEASED = 3;  // buttons let go, waiting for the end
// Upper bound on a capture: if nothing stops the timer earlier, poll_capture_end closes the
// capture once this has run out.
constexpr i64 CAPTURE_SECONDS = 4;
constexpr i64 AUTOFOCUS_SECONDS = 4;
// PendingTransfers at or above this: the shot waits in the camera's memory.
constexpr u32 PENDING_SHOT = 0x8000;
constexpr u32 FOCUSMODE_MANUAL = 1;

// A camera without a FocusMode descriptor counts as not manual, so capture then takes the
// half-press path.
bool is_manual_focus(mtpdevice_t& device) {
    const mtpdevicepropdesc_t* d = mtpdevice_get_propdesc(device, MTPPROPERTY_FocusMode, true);
    return d && sony_value_u32(d->current_value) == FOCUSMODE_MANUAL;
}

bool press(mtpdevice_t& device, u32 button) { return sony_send_command(device, button, SONY_BUTTON_PRESS); }
bool release(mtpdevice_t& device, u32 button) { return sony_send_command(device, button, SONY_BUTTON_RELEASE); }

void log_sequence(const mtpdevice_t& device, u32 from, u32 to) {
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "%s] Sony capture sequence: %d -> %d", mtpdevice_name(device),
              int(from), int(to));
}

// The autofocus result of FocusResult; false while it is still open.
bool autofocus_result(mtpdevice_t& device, bool& focused) {
    // A missing descriptor reads as 0, which is no result, so the wait then lasts until the timer
    // stops.
    const mtpdevicepropdesc_t* d = mtpdevice_get_propdesc(device, MTPPROPERTY_SonyAlpha_FocusResult, true);
    const u32 v = d ? sony_value_u32(d->current_value) : 0;
    // Success is tested before the timer, so a 2 or 6 read after the time ran out still counts as
    // focused.
    if (v == 2 || v == 6) {
        focused = true;
        return true;
    }
    focused = false;
    return v == 3 || v == 5 || !stopwatch_is_running(device.autofocus_timer);
}

// Second half of sony_autofocus: S1 stays pressed across polls until a result or the timeout, and
// is let go here before the outcome is reported.
void poll_autofocus(mtpdevice_t& device) {
    bool focused = false;
    if (!autofocus_result(device, focused)) return;
    release(device, SONY_COMMAND_S1);
    mtpdevice_finish_autofocus(device, focused);
}

// Two phases over several polls: a value such as 0x8001 fetches the shot and lets the buttons go,
// and a later 0 stops the timer. A value between, such as 2, changes nothing.
void poll_pending_transfers(mtpdevice_t& device) {
    const mtpdevicepropdesc_t* d = mtpdevice_get_propdesc(device, MTPPROPERTY_SonyAlpha_PendingTransfers, true);
    if (!d) return;
    const u32 v = sony_value_u32(d->current_value);
    mtpsony_t& s = device.sony;
    const bool capturing = device.camera.capture.is_pending;
    if (v >= PENDING_SHOT) {
        // The pending flag is read afresh after the object was added, not taken from the copy
        // above, so a capture that ended meanwhile is not marked as received.
        if (mtpdevice_add_object(device, SONY_SHOT_HANDLE, true) && device.camera.capture.is_pending) {
            s.capture_received = 1;
            sony_release_buttons(device);
        }
    } else if (v == 0 && s.capture_received && capturing) {
        // A 0 counts only once the shot was received; before that it merely means nothing has
        // arrived yet, and stopping here would end the capture too early.
        stopwatch_stop(s.capture_timer);
    }
}

// Ends the capture once its timer stopped (the photo is in) or ran out.
void poll_capture_end(mtpdevice_t& device) {
    mtpsony_t& s = device.sony;
    if (s.capture_sequence == SEQUENCE_IDLE || stopwatch_is_running(s.capture_timer)) return;
    // Must come before the sequence goes idle, because sony_release_buttons sends nothing in the
    // idle state. If the buttons are already released, this does nothing.
    sony_release_buttons(device);
    s.capture_sequence = SEQUENCE_IDLE;
    // The received flag decides the outcome, so a timeout after the shot arrived still finishes as
    // a success.
    if (device.camera.capture.is_pending) mtpdevice_finish_capture(device, s.capture_received != 0);
    log_sequence(device, SEQUENCE_RELEASED, SEQUENCE_IDLE);
}

// The zoom window is written again on every poll while zoom is wanted.
void poll_liveview_zoom(mtpdevice_t& device) {
    const camera_t& c = device.camera;
    if (!c.liveview.is_enabled || c.capture.is_pending || !device.liveview_zoom_wanted ||
        !mtpdeviceinfo_supports_property(device.deviceinfo, MTPPROPERTY_SonyAlpha_LiveviewZoom))
        return;
    mtpvalue_t zoom;
    mtpvalue_init(zoom);
    mtpvalue_set_type(zoom, MTPDATATYPE_UINT64);
    zoom.integer = device.sony.liveview_zoom;
    mtpdevice_write_property(device, MTPPROPERTY_SonyAlpha_LiveviewZoom, zoom);
    mtpvalue_term(zoom);
}

// One button command; shutterbutton_steps returns up to two of them, to be sent in order.
struct button_step_t {
    u32 button;
    u16 value;
};

// The commands from one shutter-button state to another; false for a pair
// the table has no row for.
bool shutterbutton_steps(u32 current, u32 next, button_step_t (&steps)[2], u32& count) {
    const button_step_t s1_press{SONY_COMMAND_S1, SONY_BUTTON_PRESS}, s1_release{SONY_COMMAND_S1, SONY_BUTTON_RELEASE};
    const button_step_t s2_press{SONY_COMMAND_S2, SONY_BUTTON_PRESS}, s2_release{SONY_COMMAND_S2, SONY_BUTTON_RELEASE};
    constexpr u32 OFF = CAMERASHUTTERBUTTONSTATE_Off, HALF = CAMERASHUTTERBUTTONSTATE_Half,
                  FULL = CAMERASHUTTERBUTTONSTATE_Full;
    count = 0;
    // Copies a row into steps and returns true, so that each table row is a single return. Rows
    // must not exceed the two slots of steps.
    auto set = [&](std::initializer_list<button_step_t> list) {
        for (const button_step_t& s : list) steps[count++] = s;
        return true;
    };
    if (current == OFF && next == HALF) return set({s1_press});
    if (current == OFF && next == FULL) return set({s1_press, s2_press});
    if (current == HALF && next == OFF) return set({s1_release});
    if (current == HALF && next == FULL) return set({s2_press});
    if (current == FULL && next == HALF) return set({s2_release});
    // Releases mirror the presses: the full press is let go before the half press it builds on.
    if (current == FULL && next == OFF) return set({s2_release, s1_release});
    return false;
}

}  // namespace

// The order matters: properties are refreshed first so that the steps after them judge current
// values, and pending transfers come before the capture end so that a timer stopped there ends the
// capture in the same poll.
void sony_poll_events(mtpdevice_t& device) {
    if (device.pop_event) {
        mtpdeviceevent_t e;
        while (device.pop_event(e, device.user_data)) mtpdevice_queue_event(device, e.code, mtpparams_make(e.param));
    }
    if (mtpdeviceinfo_supports_operation(device.deviceinfo, MTPOPERATION_SonyAlpha_GetDevicePropValues))
        sony_read_all_properties(device);
    if (device.camera.autofocus.is_pending) poll_autofocus(device);
    poll_pending_transfers(device);
    poll_capture_end(device);
    if (device.camera.powerzoom.is_pending) sony_step_powerzoom(device);
    poll_liveview_zoom(device);
}

void sony_handle_event(mtpdevice_t& device, u32 code, u32 param) {
    mtpsony_t& s = device.sony;
    const bool capturing = device.camera.capture.is_pending;
    switch (code) {
    case MTPEVENT_ObjectAdded:
        // The capture flag is tested again after this call instead of using the copy taken above,
        // since adding an object may change the capture's state.
        mtpdevice_add_object(device, param, param == SONY_SHOT_HANDLE);
        // Without CaptureComplete the capture's last file ends it.
        if (device.camera.capture.is_pending &&
            !mtpdeviceinfo_supports_event(device.deviceinfo, MTPEVENT_CaptureComplete) &&
            device.photos_since_last_capture == 0) {
            s.capture_received = 1;
            stopwatch_stop(s.capture_timer);
        }
        return;
    case MTPEVENT_CaptureComplete:
        if (capturing) stopwatch_stop(s.capture_timer);
        return;
    case MTPEVENT_SonyAlpha_DevicePropChanged:
        array_append(device.queued_properties, param);
        // The new code goes to the end whatever its value, so the list can no longer be assumed
        // sorted.
        device.queued_properties.is_sorted = false;
        return;
    case MTPEVENT_SonyAlpha_RequestObjectTransfer:
        // With card storage this request marks the shot as received. The timer runs on, and
        // poll_pending_transfers stops it when the pending count reads 0.
        if (device.storage_mode == CAMERASTORAGE_Card && capturing) {
            s.capture_received = 1;
            sony_release_buttons(device);
        }
        return;
    default: return;
    }
}

// Can be called repeatedly: only the two pressed states send commands, and S1 is released only if
// the sequence pressed it.
void sony_release_buttons(mtpdevice_t& device) {
    mtpsony_t& s = device.sony;
    const u32 from = s.capture_sequence;
    if (from == SEQUENCE_IDLE || from == SEQUENCE_RELEASED) return;
    release(device, SONY_COMMAND_S2);
    if (from == SEQUENCE_S1_S2) release(device, SONY_COMMAND_S1);
    s.capture_sequence = SEQUENCE_RELEASED;
    log_sequence(device, from, SEQUENCE_RELEASED);
}

bool sony_capture(mtpdevice_t& device) {
    mtpsony_t& s = device.sony;
    // Stays idle until every press has succeeded, so after a failed start poll_capture_end has
    // nothing to finish.
    s.capture_sequence = SEQUENCE_IDLE;
    s.capture_received = 0;
    if (is_manual_focus(device)) {
        mtpdevice_apply_latch(device);
        if (!press(device, SONY_COMMAND_S2)) return false;
        s.capture_sequence = SEQUENCE_S2;
    } else {
        if (!press(device, SONY_COMMAND_S1)) return false;
        mtpdevice_apply_latch(device);
        if (!press(device, SONY_COMMAND_S2)) {
            // Released directly, because the sequence is still idle and sony_release_buttons would
            // leave S1 held.
            release(device, SONY_COMMAND_S1);
            return false;
        }
        s.capture_sequence = SEQUENCE_S1_S2;
    }
    stopwatch_start(s.capture_timer, CAPTURE_SECONDS, TIMEUNIT_Seconds);
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "%s] Sony capture sequence started: -> %d", mtpdevice_name(device),
              int(s.capture_sequence));
    return true;
}

// Only starts the focusing and returns with S1 held; poll_autofocus releases it on a later poll,
// while autofocus is marked pending.
bool sony_autofocus(mtpdevice_t& device) {
    if (is_manual_focus(device)) return false;
    if (!press(device, SONY_COMMAND_S1)) return false;
    stopwatch_start(device.autofocus_timer, AUTOFOCUS_SECONDS, TIMEUNIT_Seconds);
    return true;
}

bool sony_set_shutterbutton(mtpdevice_t& device, u32 state) {
    u32 current = device.camera.shutterbutton.state;
    zw_ASSERT(camerashutterbuttonstate_is_valid(current));
    if (current > 3) {
        zw_ASSERT(false);
        return false;
    }
    // 3 is the state the device reset leaves: no button held.
    if (current == 3) current = CAMERASHUTTERBUTTONSTATE_Off;
    // Needed before the table lookup, which has no row for equal states and would report a
    // failure.
    if (current == state) return true;
    button_step_t steps[2];
    u32 count = 0;
    if (!shutterbutton_steps(current, state, steps, count)) return false;
    for (u32 i = 0; i < count; ++i)
        if (!sony_send_command(device, steps[i].button, steps[i].value)) return false;
    // The new state is recorded only after every command went through. From state 3 to Full, for
    // example, S1 and then S2 are pressed before Full is stored.
    mtpdevice_set_shutterbutton_state(device, true, state);
    return true;
}

}  // namespace zw
