/*
 * Supplies the fixtures and helpers that the application tests share. In-process fixtures build in
 * layers: the core comes up first, then the application logic with its API on loopback ports, and
 * teardown runs in reverse. The logic advances only while a test ticks it, so a request to its API
 * needs a second thread. Other tests run the built program as a child process, with a HOME of its
 * own, an options file written before launch and its output collected in a file that can be
 * polled.
 */
#include "app_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "zw/app/appconstants.h"
#include "zw/app/args.h"
#include "zw/camera/camera_ag.h"
#include "zw/core/config.h"
#include "zw/core/context.h"
#include "zw/core/msgbuilder.h"

namespace apptest {

void AppTest::SetUp() {
    zw::context_init();
    zw::context_setup(zw_STR("Pelloro 5"), zw_STR("v5.1"), 1);
    zw::appconstants_set(&zw::g_appconstants);
    parse_args({"pelloro"});
    ctx = zw::appcontext_acquire(handle);
}

void AppTest::TearDown() { zw::context_term(); }

// The pointers lead into the strings held by arg_storage, so both are members and outlive the
// call. The closing null follows the argv convention and is not counted in the size passed on.
void AppTest::parse_args(std::vector<std::string> args) {
    arg_storage = std::move(args);
    arg_pointers.clear();
    for (std::string& s : arg_storage) arg_pointers.push_back(s.data());
    arg_pointers.push_back(nullptr);
    zw::args_parse(int(arg_storage.size()), arg_pointers.data());
}

// Binding to port 0 makes the kernel choose a port, which getsockname then reads back. The socket
// is closed before returning, so the port is not reserved and should be used soon.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::string options_path(const std::string& home) { return home + "/.local/share/Pelloro 5/pelloro5_options.json"; }
std::string log_path(const std::string& home) { return home + "/.local/share/Pelloro 5/pelloro5_log.txt"; }

bool Program::start(const std::vector<std::string>& args, const std::vector<std::string>& prefix,
                    const std::string& path_prefix) {
    output_path = home + "/program-output.txt";
    std::vector<std::pair<std::string, std::string>> set = {{"HOME", home},
                                                            {"XDG_DATA_HOME", home + "/.local/share"},
                                                            {"XDG_CONFIG_HOME", home + "/.config"},
                                                            {"XDG_CACHE_HOME", home + "/.cache"}};
    const char* path = getenv("PATH");
    if (!path_prefix.empty()) set.emplace_back("PATH", path_prefix + ":" + (path ? path : ""));
    set.insert(set.end(), env.begin(), env.end());
    std::vector<std::string> all = prefix;
    all.push_back(ZW_PELLORO_PATH);
    all.insert(all.end(), args.begin(), args.end());
    zwtest::childexec_t exec;
    zwtest::childexec_prepare(exec, std::move(all), set);
    if (!unset.empty()) {
        // Matching on the name plus "=" keeps longer names: "DISPLAY" removes "DISPLAY=:0" but not
        // "DISPLAY_X=1".
        std::erase_if(exec.env, [&](const std::string& entry) {
            for (const std::string& name : unset)
                if (entry.rfind(name + "=", 0) == 0) return true;
            return false;
        });
        // Erasing moves or destroys strings in exec.env, which leaves the old pointers stale, so
        // the whole null-terminated array is built again.
        exec.envp.clear();
        for (std::string& e : exec.env) exec.envp.push_back(e.data());
        exec.envp.push_back(nullptr);
    }
    // The path and both vectors are ready before the fork, so the child needs no allocation of its
    // own; another thread might have held the heap lock at that moment.
    const char* out_path = output_path.c_str();
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            // Both descriptors share one open file and its offset, so stdout and stderr append
            // after each other instead of overwriting.
            dup2(out, 1);
            dup2(out, 2);
        }
        // The command search uses this process's PATH, not the one in exec.envp; path_prefix
        // therefore affects only what the started program looks up itself.
        execvpe(exec.argv[0], exec.argv.data(), exec.envp.data());
        // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process; start() has still returned true, and wait() reports 127.
        _exit(127);
    }
    return true;
}

// Polls 20 times per second of the limit. Death by a signal gives 128 plus its number, so SIGTERM
// (15) gives 143. After a timeout pid is kept, so the program can still be signalled or waited
// for.
int Program::wait(int seconds) {
    if (pid <= 0) return -1;
    for (int i = 0; i < seconds * 20; ++i) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            // A reaped pid may be reused by the system; clearing it keeps signal() and the
            // destructor from hitting a stranger.
            pid = -1;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

void Program::signal(int sig) {
    if (pid > 0) kill(pid, sig);
}

std::string Program::output() const { return zwtest::read_file_string(output_path); }

// SIGKILL cannot be caught, so the blocking waitpid that reaps the child ends soon.
Program::~Program() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

bool wait_for_output(const Program& program, const std::string& text) {
    return zwtest::wait_on_progress(
        [&](std::string& progress) {
            const std::string out = program.output();
            progress = std::to_string(out.size());
            return out.find(text) != std::string::npos;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }, 60);
}

void write_api_options(const std::string& home, std::string& server, std::string& publisher) {
    server = "tcp://127.0.0.1:" + std::to_string(free_port());
    publisher = "tcp://127.0.0.1:" + std::to_string(free_port());
    std::filesystem::create_directories(home + "/.local/share/Pelloro 5");
    zwtest::write_file_string(options_path(home), "{ \"apiServerEndpoint\": \"" + server +
                                                      "\", \"apiPublisherEndpoint\": \"" + publisher + "\" }");
}

void ApiProgramTest::startProgram(const std::string& home_name, const std::vector<std::string>& args) {
    program.home = zwtest::make_temp_dir(home_name.c_str());
    write_api_options(program.home, server, publisher);
    ASSERT_TRUE(program.start(args));
}

void ApiProgramTest::TearDown() {
    if (program.pid > 0) {
        program.signal(SIGTERM);
        // If this times out, pid stays set and the destructor of program kills the child.
        program.wait(60);
    }
}

bool run_api_client(const std::string& server, const std::string& publisher, std::string& out,
                    std::vector<std::string>& saved) {
    const bool ok = zwtest::run_shell("/usr/bin/python3 " + zwtest::shell_quoted(ZW_EXAMPLES_DIR "/api_client.py") +
                                          " " + zwtest::shell_quoted(server) + " " + zwtest::shell_quoted(publisher),
                                      &out);
    saved.clear();
    const size_t at = out.find("saved:\n");
    if (at == std::string::npos) return ok;
    // Skips the 7 characters of "saved:\n". From then on a line "  /a/b.jpg" yields "/a/b.jpg",
    // and lines without the two-space indent are passed over.
    std::istringstream lines(out.substr(at + 7));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("  ", 0) == 0) saved.push_back(line.substr(2));
    return ok;
}

std::string python_json(const std::string& path, const std::string& expression) {
    std::string quoted;
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds a
    // double-quoted quote and reopens it. The path gets no such treatment and must not contain
    // one. The result keeps the newline that print adds.
    for (char ch : expression) quoted += ch == '\'' ? std::string("'\"'\"'") : std::string(1, ch);
    std::string command =
        "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(" + quoted + ")' '" + path + "'";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::string request(const std::string& endpoint, const std::string& text, int timeout_ms) {
    void* context = zmq_ctx_new();
    void* socket = zmq_socket(context, ZMQ_REQ);
    // Without a zero linger, zmq_ctx_term would block on a request that no server ever took.
    int linger = 0;
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeout_ms, sizeof(timeout_ms));
    std::string reply;
    // A ZeroMQ connect succeeds even with nobody listening and the send is queued, so an absent
    // server shows up as a receive timeout and an empty reply.
    if (zmq_connect(socket, endpoint.c_str()) == 0 && zmq_send(socket, text.data(), text.size(), 0) >= 0) {
        zmq_msg_t msg;
        zmq_msg_init(&msg);
        if (zmq_msg_recv(&msg, socket, 0) >= 0)
            reply.assign(static_cast<const char*>(zmq_msg_data(&msg)), zmq_msg_size(&msg));
        zmq_msg_close(&msg);
    }
    zmq_close(socket);
    zmq_ctx_term(context);
    return reply;
}

std::string config_value(const char* key) {
    zw::config_t cfg;
    zw::config_init(cfg);
    zw::config_bind(cfg, zw::string_scope_t(key), zw_STR(""));
    // Copied into a std::string before config_term ends the entry it was read from.
    std::string value = zw::string_cstr(zw::config_value(cfg));
    zw::config_term(cfg);
    return value;
}

void relay_event(zw::grid_t& grid, zw::u32 id) {
    zw::msgbuilder_t builder;
    zw::msgbuilder_init(builder);
    zw::msgbuilder_lock(builder);
    zw::msg_t* event = nullptr;
    zw::msgbuilder_begin(builder, zw::u16(id), zw::MSGDATATYPE_Object);
    zw::msgbuilder_add_str(builder, zw::u16(zw::CAMERAKEY_CameraKey), zw_STR("CAM1"));
    zw::msgbuilder_end(builder, &event);
    // Sent while the builder is still locked, before it is terminated.
    zw::msgnode_send_event(grid.node_relayevent, event);
    zw::msgbuilder_unlock(builder);
    zw::msgbuilder_term(builder);
}

}  // namespace apptest

#include <future>

#include "zw/core/datetime.h"

namespace apptest {

void LogicTest::SetUp() {
    AppTest::SetUp();
    beforeStartup();
    zwtest::StdoutCapture quiet;
    zw::applogic_startup(ctx->logic);
    server = "tcp://127.0.0.1:" + std::to_string(free_port());
    publisher = "tcp://127.0.0.1:" + std::to_string(free_port());
    // Set after the start-up, which loads the settings files, so that loaded values do not replace
    // these endpoints.
    zw::options_t& o = ctx->options;
    o.enableAPI = true;
    zw::string_copy_cstr(o.apiServerEndpoint, server.c_str());
    zw::string_copy_cstr(o.apiPublisherEndpoint, publisher.c_str());
}

// The flag makes a second call do nothing, so a test may shut down early and TearDown can still
// call this.
void LogicTest::shutdown() {
    if (is_shut_down) return;
    is_shut_down = true;
    zw::applogic_shutdown(ctx->logic);
}

// The inner block ends the output capture before the core is terminated; the logic is shut down
// while the core still exists.
void LogicTest::TearDown() {
    {
        zwtest::StdoutCapture quiet;
        shutdown();
        zw::applogic_clear_exit();
    }
    AppTest::TearDown();
}

zw::u32 LogicTest::tick(zw::s64 budget_ms) {
    return zw::applogic_tick(ctx->logic, budget_ms, zw::TIMEUNIT_Milliseconds);
}

std::string LogicTest::ask(const std::string& text) {
    // The request blocks until answered, and the answer comes from ticks on this thread, hence the
    // separate one. A deferred launch would never report ready and the loop would not end. With no
    // answer, the request's own 30-second timeout ends it with "".
    auto reply = std::async(std::launch::async, [&] { return request(server, text); });
    while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) tick(5);
    return reply.get();
}

}  // namespace apptest
