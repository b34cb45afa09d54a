// The application context's services for GUI code that is handed no
// dependencies of its own (the scene, the GPU tracker, dialogs, the
// application itself). Panels and the command object use what they are
// given when made. The GUI runs on the main thread, as the logic tick does.
#pragma once

#include "zw/app/appcontext.h"

namespace zw {

struct appscope_t {
    appcontexthandle_t handle;
    appcontext_t* context;

    appscope_t() : context(appcontext_acquire(handle)) {}
    appscope_t(const appscope_t&) = delete;
    appscope_t& operator=(const appscope_t&) = delete;

    grid_t& grid() { return *appcontext_grid(handle); }
    options_t& options() { return *appcontext_options(handle); }
    presets_t& presets() { return *appcontext_presets(handle); }
    scriptparameters_t& scriptparameters() { return *appcontext_scriptparameters(handle); }
    applogic_t& logic() { return *appcontext_logic(handle); }
};

}  // namespace zw
