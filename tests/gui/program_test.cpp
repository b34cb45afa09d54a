// The program in GUI mode as a user runs it: offscreen, driven through the
// External API by the example client, stopped by the API or a signal.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "app_support.h"

namespace {

namespace fs = std::filesystem;

void expect_no_failed_check(const apptest::Program& program) {
    const std::string log = zwtest::read_file_string(apptest::log_path(program.home));
    EXPECT_EQ(log.find("ASSERT"), std::string::npos) << log;
    EXPECT_EQ(program.output().find("ASSERT"), std::string::npos);
}

// GUI mode, offscreen, with the API on free loopback ports.
class GuiProgram : public apptest::ApiProgramTest {
protected:
    void start(const std::vector<std::string>& args) {
        program.env = {{"QT_QPA_PLATFORM", "offscreen"}};
        startProgram("guiprogram", args);
    }
};

// The example client saves one photo per simulated camera through the API of
// the GUI program, and the API's Shutdown ends it with 0.
TEST_F(GuiProgram, ExampleClientShootsThenShutdownEndsIt) {
    start({"--api"});
    ASSERT_TRUE(apptest::wait_for_output(program, "opened External API req/rep server on:")) << program.output();
    std::string out;
    std::vector<std::string> saved;
    ASSERT_TRUE(apptest::run_api_client(server, publisher, out, saved)) << out << program.output();
    const std::set<std::string> paths(saved.begin(), saved.end());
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
    ASSERT_TRUE(apptest::wait_for_output(program, "starting camera thread")) << program.output();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(60), 0) << program.output();
    const std::string log = zwtest::read_file_string(apptest::log_path(program.home));
    for (const char* line : {"starting image thread", "exit due to signal interrupt", "options saved to: "})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    expect_no_failed_check(program);
}

}  // namespace
