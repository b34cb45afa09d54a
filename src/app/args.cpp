// The command line and the program's entry.
#include "zw/app/args.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstring>

#include "zw/app/appconstants.h"
#include "zw/app/appcontext.h"
#include "zw/core/context.h"
#include "zw/core/log.h"

namespace zw {

namespace {

// Parses the command line into one file-wide record and runs the chosen application mode between
// the start and the end of the context. app_main installs the constants, parses, sets up the
// context, calls the mode function through appcontext_run and then terminates the context. The
// args_ accessors read the shared record, so they give zero, false or null until args_parse has
// filled it.
struct args_t {
    int argc;
    char** argv;
    bool cli;
    bool grid;
    bool api;
    bool lightroom;
    bool minimised;
    bool test;
    const char* run_script;
};

// Holds the caller's pointers, not copies: argv and the script path must outlive every use of the
// accessors.
args_t g_args = {};

// This is a printf format whose single %s takes the application name; a literal percent sign added
// here must be doubled.
constexpr char kUsage[] =
    "Usage: %s [options]\n"
    "Options:\n"
    "  -c, --cli        Run in CLI mode\n"
    "  -g, --grid       Enable GRID networking\n"
    "  -a, --api        Enable External API\n"
    "  -l, --lightroom  Enable Lightroom plugin support\n"
    "  -m, --minimised  Start minimised to System Tray\n"
    "  -r, --run        Specifies a script file to run immediately\n"
    "  -v, --version    Print version number and exit\n"
    "  -h, --help       Show this help message and exit\n";

// Only whole arguments match, so "-cg" or "--run=x" counts as an unknown parameter.
bool is(const char* arg, const char* short_form, const char* long_form) {
    return std::strcmp(arg, short_form) == 0 || std::strcmp(arg, long_form) == 0;
}

}  // namespace

// False means that the program should end now; app_main then returns before the context is
// started.
bool args_parse(int argc, char** argv) {
    // Starting from an empty record keeps options of an earlier parse from surviving into this
    // one.
    g_args = args_t{};
    g_args.argc = argc;
    g_args.argv = argv;
    if (argc <= 1) return true;
    const appconstants_t& constants = appconstants_get();
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (is(arg, "-c", "--cli")) {
            g_args.cli = true;
        } else if (is(arg, "-g", "--grid")) {
            g_args.grid = true;
        } else if (is(arg, "-a", "--api")) {
            g_args.api = true;
        } else if (is(arg, "-l", "--lightroom")) {
            g_args.lightroom = true;
        } else if (is(arg, "-m", "--minimised")) {
            g_args.minimised = true;
        } else if (is(arg, "-t", "--test")) {
            g_args.test = true;
        } else if (is(arg, "-r", "--run")) {
            // For "prog -c -r", argc is 3 and i is 2, so there is no value left to read.
            if (i + 1 >= argc) {
                std::printf("No value specified for parameter: %s\n", arg);
                std::fflush(stdout);
                return false;
            }
            // Stepping i past the value keeps it from being parsed as an option. The value is
            // taken as it stands: "-r -c" names a script "-c" and does not set cli.
            g_args.run_script = argv[++i];
        } else if (is(arg, "-v", "--version")) {
            std::printf("%s (%s) linux-x64 %s\n", string_cstr(constants.application_name),
                        string_cstr(constants.bundle_id), string_cstr(constants.version));
            std::fflush(stdout);
            return false;
        } else if (is(arg, "-h", "--help")) {
            std::printf(kUsage, string_cstr(constants.application_name));
            std::fflush(stdout);
            return false;
        } else {
            std::printf("Ignoring unknown parameter: %s\n", arg);
        }
    }
    std::fflush(stdout);
    return true;
}

// Gives the address of the stored count, which stays valid for the whole run, as the int reference
// taken by Qt's application classes requires.
int* args_argc() { return &g_args.argc; }
char** args_argv() { return g_args.argv; }
bool args_cli() { return g_args.cli; }
bool args_grid() { return g_args.grid; }
bool args_api() { return g_args.api; }
bool args_lightroom() { return g_args.lightroom; }
bool args_minimised() { return g_args.minimised; }
bool args_test() { return g_args.test; }
const char* args_run_script() { return g_args.run_script; }

bool app_is_already_running() { return false; }

void app_log_os() {
    struct utsname name;
    if (uname(&name) != 0) return;
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "identified OS: %s %s", name.sysname, name.release);
}

int app_main(int argc, char** argv, applogic_mode_fn mode, void* userctx) {
    // Must come before args_parse, whose version and help branches print from these constants.
    appconstants_set(&g_appconstants);
    if (!args_parse(argc, argv)) return 0;
    if (app_is_already_running()) {
        std::printf("Pelloro5 already running\n");
        return 0;
    }
    const appconstants_t& constants = appconstants_get();
    context_init();
    context_setup(constants.product_name, constants.version, 1);
    int result = 0;
    {
        // The inner scope destroys the handle before context_term runs.
        appcontexthandle_t handle;
        appcontext_acquire(handle);
        result = appcontext_run(handle, mode, userctx);
    }
    context_term();
    return result;
}

}  // namespace zw
