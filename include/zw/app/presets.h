// Camera presets: named sets of camera settings, kept in the order they were
// created, told to listeners as they change, stored in the presets file and
// applied to the selected cameras through a command object.
#pragma once

#include <array>

#include "zw/camera/cameraproperty.h"
#include "zw/core/inline/array.h"
#include "zw/core/string.h"
#include "zw/core/types.h"
#include "zw/core/version.h"

namespace zw {

// One preset; an empty setting is left out when the preset is applied.
struct camerapreset_t {
    u64 index;  // position in the list, rewritten after every addition and removal
    string_t name;
    // By camera property (camerapropertytype); the presets hold the
    // properties that have a preset key, the rest stay empty.
    string_t settings[CAMERA_NUM_PROPERTIES];
};

// The settings a preset holds, in the preset order (the camera tables' column
// order: White Balance and Colour Temperature before Focus Mode and Drive
// Mode): the key in the presets file, the label the GUI shows for it and the
// camera property it holds (camerapropertytype); made from the camera
// property table.
struct presetsetting_t {
    const char* key;
    const char* label;
    u32 property;
};
constexpr u32 PRESETS_NUM_SETTINGS = cameraproperty_num_preset_keys();

constexpr std::array<presetsetting_t, PRESETS_NUM_SETTINGS> presets_make_settings() {
    std::array<presetsetting_t, PRESETS_NUM_SETTINGS> out{};
    u32 n = 0;
    for (u32 i = 0; i < CAMERA_NUM_PROPERTIES; ++i) {
        const camerapropertydesc_t& d = cameraproperty_desc(cameraproperty_in_column_order(i));
        if (d.preset_key) out[n++] = presetsetting_t{d.preset_key, d.preset_label, u32(d.type)};
    }
    return out;
}
inline constexpr std::array<presetsetting_t, PRESETS_NUM_SETTINGS> PRESETS_SETTINGS = presets_make_settings();

inline string_t& camerapreset_setting(camerapreset_t& preset, const presetsetting_t& setting) {
    return preset.settings[setting.property];
}
inline const string_t& camerapreset_setting(const camerapreset_t& preset, const presetsetting_t& setting) {
    return preset.settings[setting.property];
}

// A listener, owned by the listener; a null callback is skipped.
struct presetsclient_t {
    void* user;
    void (*added)(void* user, camerapreset_t* preset);
    void (*updated)(void* user, camerapreset_t* preset);
    void (*removed)(void* user, camerapreset_t* preset);
};

struct presets_t {
    version_t changeVersion;
    array_t<presetsclient_t*> clients;
    array_t<camerapreset_t*> presets;
};

void presets_init(presets_t& presets);
void presets_term(presets_t& presets);
void presets_load(presets_t& presets, const string_t& path);
void presets_save(presets_t& presets, const string_t& path);
// The preset of that name, created (and told to the listeners) when missing;
// null for an empty name.
camerapreset_t* presets_add(presets_t& presets, const string_t& name);
void presets_notify_updated(presets_t& presets, camerapreset_t* preset);
void presets_remove(presets_t& presets, camerapreset_t* preset);
u64 presets_count(const presets_t& presets);
camerapreset_t* presets_at(const presets_t& presets, u64 index);
bool presets_contains(const presets_t& presets, const string_t& name);
const version_t& presets_change_counter(const presets_t& presets);
void presets_add_client(presets_t& presets, presetsclient_t* client, void* user, void (*added)(void*, camerapreset_t*),
                        void (*updated)(void*, camerapreset_t*), void (*removed)(void*, camerapreset_t*));
void presets_remove_client(presets_t& presets, presetsclient_t* client);
// presets_apply, which sets the cameras through the GUI's command object,
// is in zw/gui/actions.h.

}  // namespace zw
