// The application context in the core's context slot 4.
#include "zw/app/appcontext.h"

#include <new>

#include "zw/app/appconstants.h"
#include "zw/app/discovery.h"
#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/memory.h"

namespace zw {

namespace {

// Builds, hands out and tears down the single block that holds the application's subsystems.
// appcontext_acquire asks the core for the slot's object, passing the create and destroy functions
// as callbacks, and stores the result in the caller's handle. The accessors then turn that handle
// into pointers to the members, so a handle must be acquired before it is used. An optional trace
// function is told of each finished step of creation and destruction.
appcontext_trace_fn g_trace = nullptr;

void trace(const char* step) {
    if (g_trace) g_trace(step);
}

// An accessor's check of its handle.
appcontext_t* impl_of(appcontexthandle_t& handle) {
    zw_ASSERT(handle.impl != nullptr);
    return handle.impl;
}

}  // namespace

// Must be set before the context is created for the creation steps to be reported; null turns
// tracing off.
void appcontext_set_trace(appcontext_trace_fn fn) { g_trace = fn; }

// Sets up the members in place inside one zeroed block. Returns null, with nothing set up, when
// the memory cannot be had.
void* appcontext_create() {
    auto* ctx =
        static_cast<appcontext_t*>(memory_alloc(sizeof(appcontext_t), 8, memorytag("app"), MEMORYFLAG_ZeroClear));
    if (!ctx) return nullptr;
    // Started before the other members are set up, and ended after them in appcontext_destroy, so
    // it spans their whole life.
    crashreporter_init(ctx->crashreporter);
    crashreporter_start(ctx->crashreporter);
    trace("create crashreporter");
    appversion_init(ctx->version);
    trace("create version");
    grid_init(ctx->grid);
    trace("create grid");
    appbarcode_init(ctx->barcode);
    trace("create barcode");
    // Network and options are not initialised until further down. Only their addresses are valid
    // here, so discovery_create must not use their contents.
    ctx->discovery = discovery_create(&ctx->network, &ctx->options);
    trace("create discovery");
    api_init(ctx->api);
    trace("create api");
    externalapi_init(ctx->externalapi);
    trace("create externalapi");
    applogic_init(ctx->logic);
    trace("create logic");
    // The grid is ready at this point but the options are not, so network_init may keep the
    // options pointer but not read through it.
    network_init(ctx->network, &ctx->grid, &ctx->options);
    trace("create network");
    lrplugin_init(ctx->lrplugin);
    trace("create lrplugin");
    options_init(ctx->options);
    trace("create options");
    presets_init(ctx->presets);
    trace("create presets");
    scriptparameters_init(ctx->scriptparameters);
    trace("create scriptparameters");
    updater_init(ctx->updater);
    trace("create updater");
    appbackup_init(ctx->backup);
    trace("create backup");
    return ctx;
}

// Ends the members in the order they were created, except the crash reporter, which goes last.
// Discovery thus ends before the network and options whose addresses it was given.
void appcontext_destroy(void* context) {
    if (!context) return;
    auto* ctx = static_cast<appcontext_t*>(context);
    appversion_term(ctx->version);
    trace("destroy version");
    grid_term(ctx->grid);
    trace("destroy grid");
    appbarcode_term(ctx->barcode);
    trace("destroy barcode");
    discovery_destroy(ctx->discovery);
    trace("destroy discovery");
    api_term(ctx->api);
    trace("destroy api");
    externalapi_term(ctx->externalapi);
    trace("destroy externalapi");
    applogic_term(ctx->logic);
    trace("destroy logic");
    network_term(ctx->network);
    trace("destroy network");
    lrplugin_term(ctx->lrplugin);
    trace("destroy lrplugin");
    options_term(ctx->options);
    trace("destroy options");
    presets_term(ctx->presets);
    trace("destroy presets");
    scriptparameters_term(ctx->scriptparameters);
    trace("destroy scriptparameters");
    updater_term(ctx->updater);
    trace("destroy updater");
    appbackup_term(ctx->backup);
    trace("destroy backup");
    crashreporter_term(ctx->crashreporter);
    trace("destroy crashreporter");
    memory_release(ctx);
}

// When no context can be had, the handle holds null, and the accessors then assert and return
// null.
appcontext_t* appcontext_acquire(appcontexthandle_t& handle) {
    handle.impl = static_cast<appcontext_t*>(context_get_slot(APPCONTEXT_SLOT, appcontext_create, appcontext_destroy));
    return handle.impl;
}

// Returns 1 when the handle has no context, otherwise whatever applogic_run returns.
int appcontext_run(appcontexthandle_t& handle, applogic_mode_fn mode, void* userctx) {
    appcontext_t* ctx = impl_of(handle);
    if (!ctx) return 1;
    return applogic_run(ctx->logic, mode, userctx);
}

// Each use defines one accessor: the grid line yields appcontext_grid, which returns the address
// of ctx->grid. Since discovery is itself held as a pointer, its accessor returns a pointer to
// that pointer. The null test keeps an empty handle from yielding a bogus member address.
#define ZW_ACCESSOR(type, name, member)                   \
    type* appcontext_##name(appcontexthandle_t& handle) { \
        appcontext_t* ctx = impl_of(handle);              \
        return ctx ? &ctx->member : nullptr;              \
    }
ZW_ACCESSOR(crashreporter_t, crashreporter, crashreporter)
ZW_ACCESSOR(appversion_t, version, version)
ZW_ACCESSOR(grid_t, grid, grid)
ZW_ACCESSOR(appbarcode_t, barcode, barcode)
ZW_ACCESSOR(Discovery*, discovery, discovery)
ZW_ACCESSOR(api_t, api, api)
ZW_ACCESSOR(externalapi_t, externalapi, externalapi)
ZW_ACCESSOR(applogic_t, logic, logic)
ZW_ACCESSOR(network_t, network, network)
ZW_ACCESSOR(lrplugin_t, lrplugin, lrplugin)
ZW_ACCESSOR(options_t, options, options)
ZW_ACCESSOR(presets_t, presets, presets)
ZW_ACCESSOR(scriptparameters_t, scriptparameters, scriptparameters)
ZW_ACCESSOR(updater_t, updater, updater)
ZW_ACCESSOR(appbackup_t, backup, backup)
#undef ZW_ACCESSOR

}  // namespace zw
