// The program in GUI mode as a user runs it: offscreen, driven through the
// External API by the example client, stopped by the API or a signal, and
// refusing cleanly where there is no display.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "app_support.h"

namespace {

namespace fs = std::filesystem;

// Waits for a text in the program's output for as long as the output grows.
bool wait_for_output(const apptest::Program& program, const std::string& text) {
    return zwtest::wait_on_progress(
        [&](std::string& progress) {
            const std::string out = program.output();
            progress = std::to_string(out.size());
            return out.find(text) != std::string::npos;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }, 60);
}

void expect_no_failed_check(const apptest::Program& program) {
    const std::string log = zwtest::read_file_string(apptest::log_path(program.home));
    EXPECT_EQ(log.find("ASSERT"), std::string::npos) << log;
    EXPECT_EQ(program.output().find("ASSERT"), std::string::npos);
}

// GUI mode with the API on free loopback ports.
class GuiProgram : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& args) {
        program.home = zwtest::make_temp_dir("guiprogram");
        program.env = {{"QT_QPA_PLATFORM", "offscreen"}};
        server = "tcp://127.0.0.1:" + std::to_string(apptest::free_port());
        publisher = "tcp://127.0.0.1:" + std::to_string(apptest::free_port());
        fs::create_directories(program.home + "/.local/share/Pelloro 5");
        zwtest::write_file_string(apptest::options_path(program.home),
                                  "{ \"apiServerEndpoint\": \"" + server + "\", \"apiPublisherEndpoint\": \"" +
                                      publisher + "\" }");
        ASSERT_TRUE(program.start(args));
    }
    void TearDown() override {
        if (program.pid > 0) {
            program.signal(SIGTERM);
            program.wait(60);
        }
    }
    apptest::Program program;
    std::string server;
    std::string publisher;
};

// The example client saves one photo per simulated camera through the API of
// the GUI program, and the API's Shutdown ends it with 0.
TEST_F(GuiProgram, ExampleClientShootsThenShutdownEndsIt) {
    start({"--api"});
    ASSERT_TRUE(wait_for_output(program, "opened External API req/rep server on:")) << program.output();
    std::string out;
    const bool ok = zwtest::run_shell("/usr/bin/python3 " + zwtest::shell_quoted(ZW_EXAMPLES_DIR "/api_client.py") +
                                          " " + zwtest::shell_quoted(server) + " " + zwtest::shell_quoted(publisher),
                                      &out);
    ASSERT_TRUE(ok) << out << program.output();
    const size_t saved_at = out.find("saved:\n");
    ASSERT_NE(saved_at, std::string::npos) << out;
    std::set<std::string> paths;
    std::istringstream lines(out.substr(saved_at + 7));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("  ", 0) == 0) paths.insert(line.substr(2));
    EXPECT_EQ(paths.size(), 2u) << out;
    for (const std::string& path : paths) EXPECT_GT(fs::file_size(path), 0u) << path;

    const std::string reply = apptest::request(
        server, "{\"msg_type\": \"Request\", \"msg_id\": \"Shutdown\", \"msg_seq_num\": 4, \"msg_user_id\": 1}");
    EXPECT_NE(reply.find("\"msg_result\": true"), std::string::npos) << reply;
    EXPECT_EQ(program.wait(60), 0) << program.output();
    const std::string log = zwtest::read_file_string(apptest::log_path(program.home));
    EXPECT_NE(log.find("starting image thread"), std::string::npos);
    EXPECT_NE(log.find("options saved to: "), std::string::npos);
    expect_no_failed_check(program);
}

// SIGTERM ends GUI mode through the tick, with the usual shutdown.
TEST_F(GuiProgram, SigtermEndsItCleanly) {
    start({});
    ASSERT_TRUE(wait_for_output(program, "starting camera thread")) << program.output();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(60), 0) << program.output();
    const std::string log = zwtest::read_file_string(apptest::log_path(program.home));
    for (const char* line : {"starting image thread", "exit due to signal interrupt", "options saved to: "})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    expect_no_failed_check(program);
}

// Without any display Qt would abort; the program says so, exits with 1
// (not a signal: no core) and still saves its options.
TEST(GuiProgramNoDisplay, SaysSoAndShutsDown) {
    apptest::Program program;
    program.home = zwtest::make_temp_dir("nodisplay");
    program.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    ASSERT_TRUE(program.start({}));
    EXPECT_EQ(program.wait(60), 1);
    const char* message = "Pelloro5: no display found; start with --cli, or set QT_QPA_PLATFORM=offscreen";
    EXPECT_NE(program.output().find(message), std::string::npos) << program.output();
    const std::string log = zwtest::read_file_string(apptest::log_path(program.home));
    EXPECT_NE(log.find(std::string("Error:  0] ") + message), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(apptest::options_path(program.home)));
    expect_no_failed_check(program);
}

}  // namespace
