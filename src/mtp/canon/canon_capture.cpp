// Canon capture by the shutter button: half and full presses through
// RemoteReleaseOn/Off, the one-shot RemoteRelease of older cameras, bulb
// exposures held on the full press, the shutter button driven step by step,
// and autofocus by DoAf or by a held half press.
#include "canon_internal.h"
#include "zw/core/debug.h"
#include "zw/mtp/canon.h"

namespace zw {

namespace {

constexpr u32 BUTTON_HALF = 1;
constexpr u32 BUTTON_FULL = 2;
// Focus mode value of manual focus.
constexpr u32 FOCUSMODE_MANUAL = 3;
constexpr i64 AUTOFOCUS_SECONDS = 4;

bool has_release_ops(const mtpdevice_t& device) {
    return mtpdevice_has_op(device, MTPOPERATION_Canon_RemoteReleaseOn) &&
           mtpdevice_has_op(device, MTPOPERATION_Canon_RemoteReleaseOff);
}

// The camera focuses by hand: its focus mode, read again, is manual. A camera
// without the property is taken to focus by itself.
bool is_manual_focus(mtpdevice_t& device) {
    const mtpdevicepropdesc_t* d = mtpdevice_get_propdesc(device, MTPPROPERTY_Canon_FocusMode, true);
    return d && canon_current(*d) == FOCUSMODE_MANUAL;
}

// Presses half, then full; the full press's result, false when the half press failed.
bool press_half_then_full(mtpdevice_t& device, u32 flag) {
    if (!canon_remote_release_on(device, BUTTON_HALF, flag)) return false;
    return canon_remote_release_on(device, BUTTON_FULL, flag);
}

// Releases full, then half; the second release's result, false when the first failed.
bool release_full_then_half(mtpdevice_t& device) {
    if (!canon_remote_release_off(device, BUTTON_FULL)) return false;
    return canon_remote_release_off(device, BUTTON_HALF);
}

}  // namespace

// Button primitives

bool canon_remote_release_on(mtpdevice_t& device, u32 button, u32 flag) {
    if (button >= 3) {
        zw_ASSERT(false);
        button = 0;
    }
    const bool ok =
        mtpdevice_execute(device, MTPOPERATION_Canon_RemoteReleaseOn, mtpparams_make(button, flag ? 1u : 0u));
    if (ok) mtpdevice_set_shutterbutton_state(device, true, button);
    return ok;
}

bool canon_remote_release_off(mtpdevice_t& device, u32 button) {
    if (button >= 3) {
        zw_ASSERT(false);
        button = 0;
    }
    const bool ok = mtpdevice_execute(device, MTPOPERATION_Canon_RemoteReleaseOff, mtpparams_make(button));
    // A full press let go falls back to the half press.
    if (ok)
        mtpdevice_set_shutterbutton_state(
            device, true, button == BUTTON_FULL ? CAMERASHUTTERBUTTONSTATE_Half : CAMERASHUTTERBUTTONSTATE_Off);
    return ok;
}

// Capture

bool canon_capture(mtpdevice_t& device) {
    device.canon.transfer_seen = 0;
    if (!canon_remote_release_on(device, BUTTON_HALF, 1)) return false;
    // A latched capture waits here, right before the full press.
    mtpdevice_apply_latch(device);
    const bool ok = canon_remote_release_on(device, BUTTON_FULL, 1);
    if (ok) canon_remote_release_off(device, BUTTON_FULL);
    canon_remote_release_off(device, BUTTON_HALF);
    return ok;
}

bool canon_capture_remoterelease(mtpdevice_t& device) {
    device.canon.transfer_seen = 0;
    return mtpdevice_execute(device, MTPOPERATION_Canon_RemoteRelease, mtpparams_make());
}

// Bulb: the buttons stay pressed for the exposure.

bool canon_start_bulb(mtpdevice_t& device) {
    canon_override_drive_timer(device, true);
    return press_half_then_full(device, 1);
}

bool canon_stop_bulb(mtpdevice_t& device) { return release_full_then_half(device); }

// The shutter button

bool canon_set_shutterbutton(mtpdevice_t& device, u32 state) {
    u32 current = device.camera.shutterbutton.state;
    zw_ASSERT(camerashutterbuttonstate_is_valid(current));
    if (current > 3) {
        zw_ASSERT(false);
        return false;
    }
    if (current == 3) current = CAMERASHUTTERBUTTONSTATE_Off;
    if (current == state) return true;
    switch (current) {
    case CAMERASHUTTERBUTTONSTATE_Off:
        if (state == CAMERASHUTTERBUTTONSTATE_Half) return canon_remote_release_on(device, BUTTON_HALF, 0);
        if (state == CAMERASHUTTERBUTTONSTATE_Full) return press_half_then_full(device, 0);
        break;
    case CAMERASHUTTERBUTTONSTATE_Half:
        if (state == CAMERASHUTTERBUTTONSTATE_Off) return canon_remote_release_off(device, BUTTON_HALF);
        if (state == CAMERASHUTTERBUTTONSTATE_Full) return canon_remote_release_on(device, BUTTON_FULL, 0);
        break;
    case CAMERASHUTTERBUTTONSTATE_Full:
        if (state == CAMERASHUTTERBUTTONSTATE_Half) return canon_remote_release_off(device, BUTTON_FULL);
        if (state == CAMERASHUTTERBUTTONSTATE_Off) return release_full_then_half(device);
        break;
    default: break;
    }
    // A target that is no button state.
    return false;
}

// Autofocus: ended by the event stream, a live-view frame, the timer or the close.

bool canon_autofocus_doaf(mtpdevice_t& device) {
    if (is_manual_focus(device)) return false;
    device.canon.af_by_doaf = 1;
    if (!mtpdevice_execute(device, MTPOPERATION_Canon_DoAf, mtpparams_make())) {
        // Cameras that refuse DoAf still focus on a held half press.
        if (!has_release_ops(device) || is_manual_focus(device)) return false;
        device.canon.af_by_doaf = 0;
        if (!canon_remote_release_on(device, BUTTON_HALF, 0)) return false;
    }
    stopwatch_start(device.autofocus_timer, AUTOFOCUS_SECONDS, TIMEUNIT_Seconds);
    return true;
}

bool canon_autofocus(mtpdevice_t& device) {
    if (is_manual_focus(device)) return false;
    device.canon.af_by_doaf = 0;
    if (!canon_remote_release_on(device, BUTTON_HALF, 0)) return false;
    stopwatch_start(device.autofocus_timer, AUTOFOCUS_SECONDS, TIMEUNIT_Seconds);
    return true;
}

void canon_end_autofocus(mtpdevice_t& device, bool success) {
    if (device.canon.af_by_doaf)
        mtpdevice_execute(device, MTPOPERATION_Canon_AfCancel, mtpparams_make());
    else
        canon_remote_release_off(device, CAMERASHUTTERBUTTONSTATE_Half);
    mtpdevice_finish_autofocus(device, success);
}

}  // namespace zw
