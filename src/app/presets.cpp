// Camera presets.
#include "zw/app/presets.h"

namespace zw {

void presets_init(presets_t& presets) {
    version_init(presets.changeVersion);
    version_new(presets.changeVersion);
    array_init(presets.clients);
    array_init(presets.presets);
}
void presets_term(presets_t& presets) {
    array_term(presets.clients);
    array_term(presets.presets);
    version_term(presets.changeVersion);
}
void presets_load(presets_t&, const string_t&) {}
void presets_save(presets_t&, const string_t&) {}
camerapreset_t* presets_add(presets_t&, const string_t&) { return nullptr; }
void presets_notify_updated(presets_t&, camerapreset_t*) {}
void presets_remove(presets_t&, camerapreset_t*) {}
u64 presets_count(const presets_t& presets) { return array_size(presets.presets); }
camerapreset_t* presets_at(const presets_t& presets, u64 index) {
    return index < array_size(presets.presets) ? array_get(presets.presets, index) : nullptr;
}
bool presets_contains(const presets_t&, const string_t&) { return false; }
const version_t& presets_change_counter(const presets_t& presets) { return presets.changeVersion; }
void presets_add_client(presets_t&, presetsclient_t*, void*, void (*)(void*, camerapreset_t*),
                        void (*)(void*, camerapreset_t*), void (*)(void*, camerapreset_t*)) {}
void presets_remove_client(presets_t&, presetsclient_t*) {}

}  // namespace zw
