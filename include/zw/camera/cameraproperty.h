// The camera properties, listed once: what each of the 14 property slots is
// called where a user sees it, whether its value steps, the presets file's key
// for it, and where it stands in the camera controls and the camera tables.
// The controls rows, the tables' property columns, the preset settings and the
// select shortcuts are all made from this table; a new property is one row
// here (and one name in camera.names).
#pragma once

#include "zw/camera/camera.h"

namespace zw {

struct camerapropertydesc_t {
    camerapropertytype_t type;
    // Stem of the controls row's object names (comboShutterSpeed, labelISO).
    const char* stem;
    // The controls row's label, without its colon.
    const char* label;
    // The camera tables' column header.
    const char* column;
    // The presets file's key, and the label the presets show; a null key for
    // a property that presets do not hold.
    const char* preset_key;
    const char* preset_label;
    // The command that puts the keyboard focus on the controls row, and its
    // shortcut; null text for a property that has none.
    const char* select_name;  // the action's object name after "actionSelect"
    const char* select_text;
    const char* select_shortcut;
    // The value has a previous and a next (the row's - and + buttons).
    bool steps;
    // Position among the camera tables' property columns (also the presets'
    // order), and among the camera controls' rows.
    u32 column_order;
    u32 controls_order;
};

// Indexed by camerapropertytype_t.
// clang-format off
inline constexpr camerapropertydesc_t CAMERA_PROPERTIES[CAMERA_NUM_PROPERTIES] = {
    // type                                stem                 label            column         preset key       preset label     select name       select text               key  steps col ctl
    {CAMERAPROPERTYTYPE_Aperture,          "Aperture",          "Aperture",      "Aperture",    "aperture",      "Aperture",      "Aperture",       "Select Aperture",        "A", true,   0,  1},
    {CAMERAPROPERTYTYPE_ShutterSpeed,      "ShutterSpeed",      "Shutter Speed", "Shutter",     "shutter_speed", "Shutter Speed", "ShutterSpeed",   "Select Shutter Speed",   "S", true,   1,  2},
    {CAMERAPROPERTYTYPE_ISO,               "ISO",               "ISO",           "ISO",         "iso",           "ISO",           "Iso",            "Select Iso",             "I", true,   2,  3},
    {CAMERAPROPERTYTYPE_Exposure,          "Exposure",          "Exposure ±",    "Exp +/-",     "exposure",      "Exposure +/-",  "Exposure",       "Select Exposure",        "E", true,   3,  4},
    {CAMERAPROPERTYTYPE_Quality,           "Quality",           "Quality",       "Quality",     "quality",       "Quality",       "Quality",        "Select Quality",         "Q", false,  4,  5},
    {CAMERAPROPERTYTYPE_ProgramMode,       "ProgramMode",       "Program Mode",  "Program",     nullptr,         nullptr,         nullptr,          nullptr,                  nullptr, false, 5, 6},
    {CAMERAPROPERTYTYPE_MeteringMode,      "MeteringMode",      "Metering Mode", "Metering",    "metering_mode", "Metering Mode", "MeteringMode",   "Select Metering Mode",   "M", false,  6,  7},
    {CAMERAPROPERTYTYPE_FocusMode,         "FocusMode",         "Focus Mode",    "Focus",       "focus_mode",    "Focus Mode",    nullptr,          nullptr,                  nullptr, false, 9, 10},
    {CAMERAPROPERTYTYPE_DriveMode,         "DriveMode",         "Drive Mode",    "Drive",       "drives_mode",   "Drive Mode",    nullptr,          nullptr,                  nullptr, false, 10, 11},
    {CAMERAPROPERTYTYPE_WhiteBalance,      "WhiteBalance",      "White Balance", "WB",          "white_balance", "White Balance", "WhiteBalance",   "Select White Balance",   "W", false,  7,  8},
    {CAMERAPROPERTYTYPE_ColourTemperature, "ColourTemperature", "Colour Temp",   "Colour Temp", "colour_temp",   "Colour Temp",   nullptr,          nullptr,                  nullptr, false, 8, 9},
    {CAMERAPROPERTYTYPE_Storage,           "Storage",           "Storage",       "Storage",     "storage",       "Storage",       nullptr,          nullptr,                  nullptr, false, 11, 0},
    {CAMERAPROPERTYTYPE_MirrorLockup,      "MirrorLockup",      "Mirror Lockup", "MLU",         "mirror_lockup", "Mirror Lockup", nullptr,          nullptr,                  nullptr, false, 12, 12},
    {CAMERAPROPERTYTYPE_PixelShiftMode,    "PixelShiftMode",    "Pixel Shift",   "Pixel Shift", "pixel_shift",   "Pixel Shift",   nullptr,          nullptr,                  nullptr, false, 13, 13},
};
// clang-format on

constexpr const camerapropertydesc_t& cameraproperty_desc(u32 type) { return CAMERA_PROPERTIES[type]; }

// The property at a position of the tables' columns (the presets' order).
constexpr camerapropertytype_t cameraproperty_in_column_order(u32 position) {
    for (const camerapropertydesc_t& d : CAMERA_PROPERTIES)
        if (d.column_order == position) return d.type;
    return CAMERAPROPERTYTYPE_Unknown;
}

// The property of a row of the camera controls.
constexpr camerapropertytype_t cameraproperty_in_controls_order(u32 row) {
    for (const camerapropertydesc_t& d : CAMERA_PROPERTIES)
        if (d.controls_order == row) return d.type;
    return CAMERAPROPERTYTYPE_Unknown;
}

// The properties the presets hold.
constexpr u32 cameraproperty_num_preset_keys() {
    u32 n = 0;
    for (const camerapropertydesc_t& d : CAMERA_PROPERTIES) n += d.preset_key != nullptr;
    return n;
}

namespace cameraproperty_checks {
constexpr bool table_is_sound() {
    for (u32 i = 0; i < CAMERA_NUM_PROPERTIES; ++i) {
        if (CAMERA_PROPERTIES[i].type != camerapropertytype_t(i)) return false;
        if (cameraproperty_in_column_order(i) == CAMERAPROPERTYTYPE_Unknown) return false;
        if (cameraproperty_in_controls_order(i) == CAMERAPROPERTYTYPE_Unknown) return false;
    }
    return true;
}
static_assert(table_is_sound(), "one row a property, in type order, each order a permutation");
}  // namespace cameraproperty_checks

}  // namespace zw
