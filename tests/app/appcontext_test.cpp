// The application context: one per process, set up and torn down in order.
#include "app_support.h"
#include "zw/app/appconstants.h"
#include "zw/core/context.h"

namespace {

// Checks that handles acquired in one process share one context, and that its parts come up and go
// down in a fixed order. The trace callback is a plain function without a user pointer, so
// record() reaches the test's list through g_steps, which must be set before tracing starts.
std::vector<std::string>* g_steps = nullptr;
void record(const char* step) { g_steps->push_back(step); }

TEST(AppContext, CreatedOnceAndTornDownInDeclarationOrder) {
    std::vector<std::string> steps;
    g_steps = &steps;
    zw::appcontext_set_trace(record);
    zwtest::StdoutCapture quiet;
    zw::context_init();
    zw::context_setup(zw_STR("Pelloro 5"), zw_STR("v5.1"), 1);
    zw::appconstants_set(&zw::g_appconstants);
    zw::appcontexthandle_t first, second;
    zw::appcontext_t* a = zw::appcontext_acquire(first);
    zw::appcontext_t* b = zw::appcontext_acquire(second);
    EXPECT_EQ(a, b);
    EXPECT_EQ(zw::appcontext_grid(second), &a->grid);
    // Both handles are still in scope, so it is this call that destroys the context. Tracing stays
    // on until it returns, to catch the destroy steps.
    zw::context_term();
    zw::appcontext_set_trace(nullptr);
    quiet.take();

    const char* const members[] = {"version", "grid",    "barcode",  "discovery", "api",     "externalapi",
                                   "logic",   "network", "lrplugin", "options",   "presets", "scriptparameters",
                                   "updater", "backup"};
    std::vector<std::string> expected = {"create crashreporter"};
    for (const char* m : members) expected.push_back(std::string("create ") + m);
    // The same order as creation, not the reverse; only the crash reporter encloses the rest,
    // first up and last down.
    for (const char* m : members) expected.push_back(std::string("destroy ") + m);
    expected.push_back("destroy crashreporter");
    EXPECT_EQ(steps, expected);
}

TEST(AppContext, AnEmptyHandleIsAFailedCheck) {
    zw::context_scope_t core;
    zwtest::StdoutCapture capture;
    zw::appcontexthandle_t empty;
    EXPECT_EQ(zw::appcontext_options(empty), nullptr);
    EXPECT_NE(capture.take().find("ASSERT: handle.impl != nullptr"), std::string::npos);
}

}  // namespace
