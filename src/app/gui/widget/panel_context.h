// The application context for the length of one panel slot, with its grid
// and options record. Panels run on the GUI thread, as the logic tick does.
#pragma once

#include "zw/app/appcontext.h"
#include "zw/app/options.h"

namespace zw {

struct PanelContext {
    appcontexthandle_t handle;
    PanelContext() { appcontext_acquire(handle); }
    ~PanelContext() { appcontext_release(handle); }
    PanelContext(const PanelContext&) = delete;
    PanelContext& operator=(const PanelContext&) = delete;
    grid_t& grid() { return *appcontext_grid(handle); }
    options_t& options() { return *appcontext_options(handle); }
};

}  // namespace zw
