// The command line, in-process and through the built program.
#include <filesystem>

#include "app_support.h"
#include "zw/app/appconstants.h"
#include "zw/app/args.h"

namespace {

// Checks the command line against one table of exit cases twice: in-process through parse(), which
// builds argc and argv and captures the output, and through the built program, where the exit code
// counts too. args_parse() returns false when the program is to end at once; otherwise the args
// getters report what the latest parse found. The remaining tests run the program in a temporary
// home and read its output, log and options file.
const char* const kVersion = "Pelloro5 (example.zellwin.Pelloro5) linux-x64 v5.1\n";
const char* const kUsage =
    "Usage: Pelloro5 [options]\n"
    "Options:\n"
    "  -c, --cli        Run in CLI mode\n"
    "  -g, --grid       Enable GRID networking\n"
    "  -a, --api        Enable External API\n"
    "  -l, --lightroom  Enable Lightroom plugin support\n"
    "  -m, --minimised  Start minimised to System Tray\n"
    "  -r, --run        Specifies a script file to run immediately\n"
    "  -v, --version    Print version number and exit\n"
    "  -h, --help       Show this help message and exit\n";

struct exit_case {
    std::vector<std::string> args;
    std::string output;
};

// Arguments are taken from left to right. "--Cli" is unknown because case matters, and its line
// comes before the version text; "bogus" after "--version" is not reported, because parsing has
// stopped by then.
std::vector<exit_case> exit_cases() {
    return {
        {{"--version"}, kVersion},
        {{"--help"}, kUsage},
        {{"-r"}, "No value specified for parameter: -r\n"},
        {{"--cli", "--run"}, "No value specified for parameter: --run\n"},
        {{"--Cli", "--version"}, std::string("Ignoring unknown parameter: --Cli\n") + kVersion},
        {{"--cli", "--version", "bogus"}, kVersion},
    };
}

bool parse(std::vector<std::string> args, std::string* out = nullptr) {
    // Static so that the argument strings are still alive when a test calls args_run_script()
    // after parse() has returned. The next call replaces them.
    static std::vector<std::string> storage;
    static std::vector<char*> pointers;
    storage = std::move(args);
    // Has to come before the pointers are taken, since inserting at the front moves the strings.
    storage.insert(storage.begin(), "pelloro");
    pointers.clear();
    for (std::string& s : storage) pointers.push_back(s.data());
    // argv ends with a null pointer that argc does not count, hence storage.size() below.
    pointers.push_back(nullptr);
    zwtest::StdoutCapture capture;
    bool go_on = zw::args_parse(int(storage.size()), pointers.data());
    if (out) *out = capture.take();
    return go_on;
}

TEST(Args, ExitingArgumentsPrintTheirTextInProcess) {
    zw::appconstants_set(&zw::g_appconstants);
    for (const exit_case& c : exit_cases()) {
        std::string out;
        EXPECT_FALSE(parse(c.args, &out)) << c.args[0];
        EXPECT_EQ(out, c.output) << c.args[0];
    }
}

TEST(Args, FlagsAndScript) {
    zw::appconstants_set(&zw::g_appconstants);
    std::string out;
    // The later script wins, so b.py replaces a.py, and the unknown -x is reported without
    // stopping the parse before -c.
    ASSERT_TRUE(parse({"-r", "a.py", "--run", "b.py", "-x", "-c"}, &out));
    EXPECT_STREQ(zw::args_run_script(), "b.py");
    EXPECT_EQ(out, "Ignoring unknown parameter: -x\n");
    EXPECT_TRUE(zw::args_cli());
    EXPECT_FALSE(zw::args_test());

    ASSERT_TRUE(parse({"-t", "-c", "-g", "-a", "-l", "-m"}));
    EXPECT_TRUE(zw::args_test() && zw::args_cli() && zw::args_grid() && zw::args_api() && zw::args_lightroom() &&
                zw::args_minimised());
    // Every parse starts afresh: the b.py of the one before is gone.
    EXPECT_EQ(zw::args_run_script(), nullptr);

    ASSERT_TRUE(parse({}));
    EXPECT_FALSE(zw::args_cli() || zw::args_grid() || zw::args_api() || zw::args_lightroom() || zw::args_test());
    // The program's name alone.
    EXPECT_EQ(*zw::args_argc(), 1);
}

// Through the program: the same texts and exit codes, and nothing is written
// into the user's folders.
TEST(Args, ExitingArgumentsThroughTheProgram) {
    for (const exit_case& c : exit_cases()) {
        apptest::Program program;
        // A new home for each case, so the folder check below cannot see what another case left.
        program.home = zwtest::make_temp_dir("args");
        ASSERT_TRUE(program.start(c.args));
        // Even a missing value for --run ends with 0.
        EXPECT_EQ(program.wait(30), 0) << c.args[0];
        EXPECT_EQ(program.output(), c.output) << c.args[0];
        EXPECT_FALSE(std::filesystem::exists(program.home + "/.local/share/Pelloro 5")) << c.args[0];
    }
}

TEST(Args, SelfTestWinsOverCommandLineMode) {
    apptest::Program program;
    program.home = zwtest::make_temp_dir("selftest");
    ASSERT_TRUE(program.start({"-t", "-c"}));
    EXPECT_EQ(program.wait(60), 0);
    EXPECT_NE(program.output().find("passed: SceneSurfaceRect\n"), std::string::npos) << program.output();
}

TEST(Args, WithoutModeOrDisplayTheProgramSaysSo) {
    apptest::Program program;
    program.home = zwtest::make_temp_dir("guimode");
    // Removed so that the result does not depend on the desktop the tests run in.
    program.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    ASSERT_TRUE(program.start({}));
    // 1 is an exit of its own: Qt's abort would give 134 and no shutdown.
    EXPECT_EQ(program.wait(60), 1);
    const std::string out = program.output();
    const char* message = "Pelloro5: no display found; start with --cli, or set QT_QPA_PLATFORM=offscreen";
    // Said once on the terminal, as the log's Error line.
    const size_t at = out.find(message);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(out.find(message, at + 1), std::string::npos) << out;
    // This line and the options file checked below show that the exit went through the shutdown
    // that saves the options.
    EXPECT_NE(out.find("options saved to: "), std::string::npos);
    const std::string log = zwtest::read_file_string(apptest::log_path(program.home));
    EXPECT_NE(log.find(std::string("Error:  0] ") + message), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::exists(apptest::options_path(program.home)));
    EXPECT_EQ(out.find("ASSERT"), std::string::npos);
}

}  // namespace
