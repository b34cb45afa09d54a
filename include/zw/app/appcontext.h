// The application context: every application service of the process, held
// by value in one record in the core's context slot 4. Created on the first
// acquisition, destroyed when the core ends; used on the main thread only.
#pragma once

#include "zw/app/api.h"
#include "zw/app/appbackup.h"
#include "zw/app/appbarcode.h"
#include "zw/app/applogic.h"
#include "zw/app/externalapi.h"
#include "zw/app/lrplugin.h"
#include "zw/app/network.h"
#include "zw/app/options.h"
#include "zw/app/platform.h"
#include "zw/app/presets.h"
#include "zw/app/scriptparameters.h"
#include "zw/core/appversion.h"
#include "zw/grid/grid.h"

namespace zw {

class Discovery;  // zw/app/discovery.h

struct appcontext_t {
    crashreporter_t crashreporter;
    appversion_t version;
    grid_t grid;
    appbarcode_t barcode;
    Discovery* discovery;
    api_t api;
    externalapi_t externalapi;
    applogic_t logic;
    network_t network;
    lrplugin_t lrplugin;
    options_t options;
    presets_t presets;
    scriptparameters_t scriptparameters;
    updater_t updater;
    appbackup_t backup;
};

// A caller's way to the context: the pointer acquisition stores. The context
// lives until the core ends, so a handle is never released.
struct appcontexthandle_t {
    appcontext_t* impl = nullptr;
};

constexpr u32 APPCONTEXT_SLOT = 4;

appcontext_t* appcontext_acquire(appcontexthandle_t& handle);
void* appcontext_create();
void appcontext_destroy(void* context);
// The run sequence over the context's logic, with the program's mode.
int appcontext_run(appcontexthandle_t& handle, applogic_mode_fn mode, void* userctx);

crashreporter_t* appcontext_crashreporter(appcontexthandle_t& handle);
appversion_t* appcontext_version(appcontexthandle_t& handle);
grid_t* appcontext_grid(appcontexthandle_t& handle);
appbarcode_t* appcontext_barcode(appcontexthandle_t& handle);
Discovery** appcontext_discovery(appcontexthandle_t& handle);
api_t* appcontext_api(appcontexthandle_t& handle);
externalapi_t* appcontext_externalapi(appcontexthandle_t& handle);
applogic_t* appcontext_logic(appcontexthandle_t& handle);
network_t* appcontext_network(appcontexthandle_t& handle);
lrplugin_t* appcontext_lrplugin(appcontexthandle_t& handle);
options_t* appcontext_options(appcontexthandle_t& handle);
presets_t* appcontext_presets(appcontexthandle_t& handle);
scriptparameters_t* appcontext_scriptparameters(appcontexthandle_t& handle);
updater_t* appcontext_updater(appcontexthandle_t& handle);
appbackup_t* appcontext_backup(appcontexthandle_t& handle);

// For the tests: the set-up and tear-down steps of the members, in order, as
// the context performs them ("grid", "options", ...). Null to stop recording.
using appcontext_trace_fn = void (*)(const char* step);
void appcontext_set_trace(appcontext_trace_fn fn);

}  // namespace zw
