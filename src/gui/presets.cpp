// Applying a camera preset through a command object.
#include "zw/gui/actions.h"

namespace zw {

void presets_apply(presets_t&, camerapreset_t* preset, Actions& actions) {
    if (!preset) return;
    for (const presetsetting_t& s : PRESETS_SETTINGS) {
        const string_t& value = camerapreset_setting(*preset, s);
        if (string_is_empty(value)) continue;
        actions.setProperty(s.property, QString::fromUtf8(string_cstr(value), qsizetype(string_length(value))));
    }
}

}  // namespace zw
