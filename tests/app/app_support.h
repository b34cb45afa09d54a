// Helpers of the application tests: a started core with the application
// context, the built program as a child process, free loopback ports and a
// ZeroMQ request client.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "zw/app/appcontext.h"

namespace apptest {

// The core set up as the program sets it up, with the command line given.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Parses argv (the program name first) into the process-wide flags.
    void parse_args(std::vector<std::string> args);

    zw::appcontexthandle_t handle;
    zw::appcontext_t* ctx = nullptr;
    std::vector<std::string> arg_storage;
    std::vector<char*> arg_pointers;
};

// A TCP port on 127.0.0.1 that nothing listens on right now.
int free_port();
// The options file of the program in a given HOME.
std::string options_path(const std::string& home);
std::string log_path(const std::string& home);

// The built program, started with its own HOME and its output in a file.
struct Program {
    pid_t pid = -1;
    std::string home;
    std::string output_path;
    // Variables the program gets besides HOME and the XDG folders, and
    // variables of this process it does not get (DISPLAY, QT_QPA_PLATFORM).
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset;

    // prefix: commands put in front of the program (unshare ...).
    bool start(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {},
               const std::string& path_prefix = "");
    // Exit code, or -1 when the program did not end within the time.
    int wait(int seconds);
    void signal(int sig);
    std::string output() const;
    ~Program();
};

// Waits for a text in the program's output (its log lines, unbuffered), for
// as long as the program keeps writing it.
bool wait_for_output(const Program& program, const std::string& text);
// Writes the options file in home that puts the External API on two free
// loopback ports: the request endpoint in server, the event one in publisher.
void write_api_options(const std::string& home, std::string& server, std::string& publisher);
// Runs examples/api_client.py against the API: true when it exited with 0;
// out gets what it printed, saved the paths it lists as saved.
bool run_api_client(const std::string& server, const std::string& publisher, std::string& out,
                    std::vector<std::string>& saved);

// The built program with the External API's endpoints on free loopback
// ports in its options file; a program still running at the end of the test
// is ended with SIGTERM.
class ApiProgramTest : public ::testing::Test {
protected:
    // Starts the program in a new HOME named after home_name with args
    // (program.env and program.unset as set before).
    void startProgram(const std::string& home_name, const std::vector<std::string>& args);
    void TearDown() override;

    Program program;
    std::string server;
    std::string publisher;
};

// What /usr/bin/python3 prints for an expression over the JSON file loaded
// as d (Python's own reader).
std::string python_json(const std::string& path, const std::string& expression);

// One request on a fresh REQ socket; "" when no reply came in time. The
// default wait is long: a sanitizer build of the program on a loaded machine
// may take seconds to answer, and a reply ends the wait at once.
std::string request(const std::string& endpoint, const std::string& text, int timeout_ms = 30000);

// The value of an entry of the option registry ("" when unset).
std::string config_value(const char* key);
// An event with CameraKey "CAM1" that the grid relays to its listeners.
void relay_event(zw::grid_t& grid, zw::u32 id);

}  // namespace apptest

namespace apptest {

// The run sequence's start-up done, the API on free loopback ports; the
// shutdown runs at the end unless the test ran it.
class LogicTest : public AppTest {
protected:
    void SetUp() override;
    // Runs after the core is set up and before the start-up loads the
    // settings files.
    virtual void beforeStartup() {}
    void TearDown() override;
    zw::u32 tick(zw::s64 budget_ms = 0);
    // Sends text from a client thread and ticks until its reply is there.
    std::string ask(const std::string& text);
    void shutdown();

    std::string server;
    std::string publisher;
    bool is_shut_down = false;
};

}  // namespace apptest
