// Sony Alpha power zoom: timed pulses of the zoom motor towards a target
// position, checked against the lens position between pulses.
#include "zw/core/log.h"
#include "zw/mtp/sony.h"

namespace zw {

namespace {

constexpr i64 ZOOM_PAUSE_MS = 2000;     // longest wait for a new position after a pulse
constexpr u32 DIRECTION_PULSE_MS = 50;  // a direction request's pulse
constexpr s32 MAX_POSITION = 100;       // the lens position runs from 0 (wide) to 100 (tele)
constexpr u8 ZOOM_TELE = 1;
constexpr u8 ZOOM_WIDE = 0xFF;
constexpr u8 ZOOM_STOP = 0;

// Ends the position request: the target is cleared, the position kept.
void finish(mtpdevice_t& device, bool success) {
    mtpdevice_set_powerzoom_position(device, device.camera.powerzoom.position, -1);
    stopwatch_stop(device.sony.zoom_timer);
    if (device.camera.powerzoom.is_pending) mtpdevice_finish_powerzoom(device, success);
}

// The pulse length for a distance of more than 2 units: longer the further.
u32 pulse_ms(s64 distance) {
    if (distance < 5) return 1;
    if (distance < 10) return 25;
    if (distance < 20) return 50;
    return 100;
}

}  // namespace

bool sony_set_powerzoom_position(mtpdevice_t& device, s32 target) {
    // The lens reports 0 to 100: a target outside can never be reached.
    if (target != -1 && (target < 0 || target > MAX_POSITION)) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "%s] Sony powerzoom target out of range: %d",
                  mtpdevice_name(device), target);
        return false;
    }
    mtpdevice_set_powerzoom_position(device, device.camera.powerzoom.position, target);
    sony_step_powerzoom(device);
    return true;
}

bool sony_set_powerzoom_direction(mtpdevice_t& device, u32 direction) {
    return sony_pulse_powerzoom(device, direction, DIRECTION_PULSE_MS);
}

bool sony_stop_powerzoom(mtpdevice_t& device) {
    finish(device, true);
    return true;
}

void sony_step_powerzoom(mtpdevice_t& device) {
    const s32 position = device.camera.powerzoom.position;
    const s32 target = device.camera.powerzoom.target;
    if (target == -1) {
        finish(device, true);
        return;
    }
    mtpsony_t& s = device.sony;
    // No new position since the last pulse: wait for it until the pause runs out.
    if (u32(position) == s.zoom_last_position && stopwatch_is_running(s.zoom_timer)) return;
    s.zoom_last_position = u32(position);
    const s64 d = s64(target) - s64(position);
    const s64 distance = d < 0 ? -d : d;
    if (distance <= 2) {
        finish(device, true);
        return;
    }
    const u32 direction = d < 0 ? CAMERAPOWERZOOMDIRECTION_Wide1 : CAMERAPOWERZOOMDIRECTION_Tele1;
    if (!sony_pulse_powerzoom(device, direction, pulse_ms(distance))) {
        finish(device, false);
        return;
    }
    stopwatch_start(s.zoom_timer, ZOOM_PAUSE_MS, TIMEUNIT_Milliseconds);
}

bool sony_pulse_powerzoom(mtpdevice_t& device, u32 direction, u32 duration_ms) {
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "%s] Sony powerzoom: %s for %d ms", mtpdevice_name(device),
              string_cstr(camerapowerzoomdirection_to_str(direction)), int(duration_ms));
    // Every Tele direction zooms towards tele, every Wide one towards wide.
    const bool tele = direction <= CAMERAPOWERZOOMDIRECTION_Tele3;
    if (!sony_send_command_u8(device, SONY_COMMAND_POWERZOOM, tele ? ZOOM_TELE : ZOOM_WIDE)) return false;
    datetime_wait_precise(i64(duration_ms), TIMEUNIT_Milliseconds);
    sony_send_command_u8(device, SONY_COMMAND_POWERZOOM, ZOOM_STOP);
    return true;
}

}  // namespace zw
