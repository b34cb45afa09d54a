// The application as the command-line mode runs it, for the benchmarks of the
// application layer: a HOME of its own, the core and the application context,
// the run sequence's start-up and the External API on loopback ports. The
// logic ticks on the calling thread with the command-line mode's 16 ms budget.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "zw/app/appconstants.h"
#include "zw/app/appcontext.h"
#include "zw/app/args.h"
#include "zw/core/context.h"

namespace benchapp {

// A SetConfig request of 143 bytes.
inline std::string setconfig_request() {
    std::string text = R"({"msg_type": "Request", "msg_id": "SetConfig", "msg_seq_num": 1, "msg_user_id": 1, )"
                       R"("ConfigKey": "zwbench.value", "ConfigValue": ")";
    while (text.size() < 141) text += 'x';
    return text + "\"}";
}

inline int free_port_guess() { return 40000 + int(getpid() % 20000); }

struct app_t {
    std::string home;
    zw::appcontexthandle_t handle;
    zw::appcontext_t* ctx = nullptr;
    std::string endpoint;  // the External API's request socket
};

inline void tick(app_t& a) { zw::applogic_tick(a.ctx->logic, 16, zw::TIMEUNIT_Milliseconds); }

// False when no temporary HOME could be made.
inline bool start(app_t& a, const char* program) {
    char tmpl[] = "/tmp/zwbench-app-XXXXXX";
    const char* home = mkdtemp(tmpl);
    if (!home) return false;
    a.home = home;
    setenv("HOME", home, 1);
    setenv("XDG_DATA_HOME", (a.home + "/.local/share").c_str(), 1);
    quiet_stdout_t quiet;
    zw::context_init();
    zw::context_setup(zw_STR("Pelloro 5"), zw_STR("v5.1"), 1);
    zw::appconstants_set(&zw::g_appconstants);
    static std::string name;
    name = program;
    static char* args[] = {name.data(), nullptr};
    zw::args_parse(1, args);
    a.ctx = zw::appcontext_acquire(a.handle);
    zw::applogic_startup(a.ctx->logic);
    a.endpoint = "tcp://127.0.0.1:" + std::to_string(free_port_guess());
    a.ctx->options.enableAPI = true;
    zw::string_copy_cstr(a.ctx->options.apiServerEndpoint, a.endpoint.c_str());
    zw::string_copy_cstr(a.ctx->options.apiPublisherEndpoint,
                         ("tcp://127.0.0.1:" + std::to_string(free_port_guess() + 2)).c_str());
    zw::applogic_tick(a.ctx->logic, 0, zw::TIMEUNIT_Milliseconds);
    return true;
}

// The run sequence's shutdown, the core's end, and the HOME removed.
inline void stop(app_t& a) {
    {
        quiet_stdout_t quiet;
        zw::applogic_shutdown(a.ctx->logic);
        zw::context_term();
    }
    const std::string cleanup = "rm -rf '" + a.home + "'";
    if (system(cleanup.c_str()) != 0) return;
}

}  // namespace benchapp
