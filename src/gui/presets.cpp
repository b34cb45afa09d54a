// Applying a camera preset through a command object.
#include "zw/gui/actions.h"

namespace zw {

namespace {

// The property slot of each setting, in the order of PRESETS_SETTINGS.
using setter_t = void (Actions::*)(const QString&);
constexpr setter_t SETTERS[PRESETS_NUM_SETTINGS] = {
    &Actions::cameraSetAperture,       &Actions::cameraSetShutterSpeed,      &Actions::cameraSetISO,
    &Actions::cameraSetExposure,       &Actions::cameraSetQuality,           &Actions::cameraSetMeteringMode,
    &Actions::cameraSetWhiteBalance,   &Actions::cameraSetColourTemperature, &Actions::cameraSetFocusMode,
    &Actions::cameraSetDriveMode,      &Actions::cameraSetStorage,           &Actions::cameraSetMirrorLockup,
    &Actions::cameraSetPixelShiftMode,
};

}  // namespace

void presets_apply(presets_t&, camerapreset_t* preset, Actions& actions) {
    if (!preset) return;
    for (u32 i = 0; i < PRESETS_NUM_SETTINGS; ++i) {
        const string_t& value = preset->*PRESETS_SETTINGS[i].field;
        if (string_is_empty(value)) continue;
        const setter_t slot = SETTERS[i];
        (actions.*slot)(QString::fromUtf8(string_cstr(value), qsizetype(string_length(value))));
    }
}

}  // namespace zw
