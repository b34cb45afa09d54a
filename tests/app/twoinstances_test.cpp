// Two instances of the program, each in a network namespace of its own
// joined by a veth pair (A 10.77.0.1, B 10.77.0.2), find each other by
// discovery and work as one grid: B's simulated cameras are listed, fired and
// collected through A's External API, B's restart is seen on A, and both end
// cleanly on SIGTERM. Each instance has its own HOME, and its API on its own
// namespace's 127.0.0.1; a Python client run through "ip netns exec" speaks
// to it. Waits go on while the awaited thing advances.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app_support.h"

namespace {

namespace fs = std::filesystem;
using zwtest::shell_quoted;

const char* const kAddress[2] = {"10.77.0.1", "10.77.0.2"};
// Each namespace has a loopback of its own: both instances use the same.
const char* const kServer = "tcp://127.0.0.1:54544";
const char* const kPublisher = "tcp://127.0.0.1:54543";
constexpr int A = 0, B = 1;

std::string endpoint_of(int k) { return std::string("tcp://") + kAddress[k] + ":54442"; }

std::string request_text(const std::string& id, const std::string& fields = "") {
    return "{\"msg_type\": \"Request\", \"msg_id\": \"" + id + "\", \"msg_seq_num\": 1, \"msg_user_id\": 1" + fields +
           "}";
}

// The discovery mode of both options files, and which instance starts first:
// the first one listens when the other one announces itself, so it finds the
// other by its datagram. A peer-to-peer node stops announcing once it has a
// peer, so the one started second is reached by the first one's connection.
struct mode_case {
    const char* mode;
    int first;
};
void PrintTo(const mode_case& c, std::ostream* os) {
    *os << c.mode << ", "
        << "AB"[c.first] << " first";
}

class TwoInstances : public ::testing::TestWithParam<mode_case> {
protected:
    void SetUp() override {
        std::string why;
        const zwtest::netnsresult_t made = zwtest::netnspair_make(net, "zwinst", kAddress, why);
        if (made == zwtest::netnsresult_t::Refused) GTEST_SKIP() << "network namespaces are refused here: " << why;
        ASSERT_EQ(made, zwtest::netnsresult_t::Made) << why;
        for (int k : {A, B}) {
            apptest::Program& p = program[k];
            p.home = zwtest::make_temp_dir(k == A ? "a" : "b");
            photos[k] = p.home + "/photos";
            fs::create_directories(photos[k]);
            fs::create_directories(p.home + "/.local/share/Pelloro 5");
            zwtest::write_file_string(apptest::options_path(p.home),
                                      std::string("{ \"apiServerEndpoint\": \"") + kServer +
                                          "\", \"apiPublisherEndpoint\": \"" + kPublisher +
                                          "\", \"networkDiscoveryMode\": \"" + GetParam().mode +
                                          "\", \"photoPath\": \"" + photos[k] + "\" }");
        }
        events = program[A].home + "/events.txt";
    }

    void TearDown() override {
        stop_listener();
        for (int k : {A, B}) {
            if (program[k].pid > 0) {
                program[k].signal(SIGTERM);
                exit_code(k);
            }
            if (HasFailure()) {
                std::string out = earlier[k] + program[k].output();
                if (out.size() > 60000) out = out.substr(out.size() - 60000);
                std::fprintf(stderr, "---- instance %c (%s) ----\n%s\n", "AB"[k], kAddress[k], out.c_str());
            }
        }
        if (HasFailure()) std::fprintf(stderr, "---- events at A ----\n%s\n", zwtest::read_file_string(events).c_str());
        // Also after a failure: the namespaces outlive the test otherwise.
        if (net.is_made) zwtest::netnspair_remove(net);
    }

    bool start(int k) { return program[k].start({"--cli", "--grid", "--api"}, {"ip", "netns", "exec", net.ns[k]}); }

    // What the client prints, run inside instance k's namespace.
    std::string client(int k, const std::vector<std::string>& args) {
        std::string command =
            "ip netns exec " + net.ns[k] + " /usr/bin/python3 " + shell_quoted(ZW_TWOINSTANCES_CLIENT);
        for (const std::string& a : args) command += " " + shell_quoted(a);
        std::string out;
        if (!zwtest::run_shell(command, &out)) ADD_FAILURE() << command << " failed:\n" << out;
        return out;
    }
    std::string ask(int k, const std::string& text) { return client(k, {"ask", kServer, text}); }
    std::string cameras(int k) { return client(k, {"cameras", kServer}); }
    std::string digests(int k) { return client(k, {"digests", photos[k]}); }

    // Waits until `reached` holds, while it moves on, or the output of an
    // instance in `watched` does (bit k for instance k). An instance whose API
    // the wait asks is left out: it logs each request.
    bool wait_for(const std::string& what, const std::function<bool(std::string& progress)>& reached, int watched = 3) {
        std::string last;
        const bool ok = zwtest::wait_on_progress(
            [&](std::string& progress) {
                const bool done = reached(progress);
                for (int k : {A, B})
                    if (watched & (1 << k)) progress += " | output " + std::to_string(program[k].output().size());
                return done;
            },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); }, 60, &last);
        if (!ok) ADD_FAILURE() << "no progress towards: " << what << "\nlast seen: " << last;
        return ok;
    }
    bool wait_for_line(int k, const std::string& line, size_t from = 0) {
        return wait_for("instance " + std::string(1, "AB"[k]) + " logging \"" + line + "\"",
                        [&](std::string&) { return program[k].output().find(line, from) != std::string::npos; });
    }
    // B's two cameras as A lists them, each with the status.
    bool wait_for_cameras(const std::string& status) {
        return wait_for(
            "B's two cameras " + status + " on A",
            [&](std::string& progress) {
                progress = cameras(A);
                size_t n = 0;
                for (size_t at = progress.find(" " + status + "\n"); at != std::string::npos;
                     at = progress.find(" " + status + "\n", at + 1))
                    ++n;
                return n == 2 && std::count(progress.begin(), progress.end(), '\n') == 2;
            },
            1 << B);
    }
    bool add_cameras(int k) {
        const std::string reply =
            ask(k, request_text("SetConfig", ", \"ConfigKey\": \"zwcamera.num_test_devices\", \"ConfigValue\": \"2\""));
        EXPECT_NE(reply.find("\"msg_result\": true"), std::string::npos) << reply;
        return reply.find("\"msg_result\": true") != std::string::npos;
    }

    // A's event stream, written by the client into `events`.
    void start_listener() {
        zwtest::childexec_t exec;
        zwtest::childexec_prepare(exec,
                                  {"ip", "netns", "exec", net.ns[A], "/usr/bin/python3", ZW_TWOINSTANCES_CLIENT,
                                   "listen", kPublisher, events},
                                  {});
        listener = fork();
        if (listener == 0) {
            execvpe(exec.argv[0], exec.argv.data(), exec.envp.data());
            _exit(127);
        }
    }
    void stop_listener() {
        if (listener <= 0) return;
        kill(listener, SIGTERM);
        waitpid(listener, nullptr, 0);
        listener = -1;
    }

    // The exit code once the instance has ended (after a signal); -1 when it
    // stopped getting on with its ending.
    int exit_code(int k) {
        apptest::Program& p = program[k];
        int code = -1;
        wait_for("instance " + std::string(1, "AB"[k]) + " ending", [&](std::string& progress) {
            int status = 0;
            if (waitpid(p.pid, &status, WNOHANG) == p.pid) {
                p.pid = -1;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            }
            progress = std::to_string(zwtest::cpu_ticks_of(p.pid));
            return false;
        });
        return code;
    }

    zwtest::netnspair_t net;
    apptest::Program program[2];
    std::string photos[2];
    std::string earlier[2];  // the output of an instance's earlier run
    std::string events;
    pid_t listener = -1;
};

TEST_P(TwoInstances, DiscoverShootTransferRestartAndStop) {
    const int first = GetParam().first, second = 1 - first;
    const bool multicast = std::string(GetParam().mode) == "Multicast";

    // Found by discovery: the first one listens before the second announces itself.
    ASSERT_TRUE(start(first));
    ASSERT_TRUE(wait_for_line(first, "waiting for GRID node broadcast on port: 54442"));
    if (multicast) {
        ASSERT_TRUE(wait_for_line(first, "listening to multicast group: 239.4.6.8"));
    }
    ASSERT_TRUE(start(second));
    ASSERT_TRUE(wait_for_line(first, "discovered GRID node at: " + endpoint_of(second) + " (version v5.1)\n"));
    ASSERT_TRUE(wait_for_line(first, "added new GRID node endpoint: " + endpoint_of(second) + "\n"));
    ASSERT_TRUE(wait_for_line(second, "added new GRID node endpoint: " + endpoint_of(first) + "\n"));
    if (multicast) {
        EXPECT_NE(program[second].output().find("listening to multicast group: 239.4.6.8"), std::string::npos);
    }
    // A node takes commands from a peer only once it holds the peer Ready:
    // when its ping is answered, and it then synchronises with the peer.
    for (int k : {A, B}) {
        ASSERT_TRUE(wait_for_line(k, std::string("synchronising node: ") + kAddress[1 - k] + "\n"));
        ASSERT_TRUE(wait_for_line(k, "opened External API req/rep server on:"));
    }

    // A's event stream is live once it carries an event: renaming A's own
    // node publishes one, as often as asked (and B logs each rename).
    start_listener();
    ASSERT_TRUE(wait_for(
        "an event at A's listener",
        [&](std::string& progress) {
            progress = zwtest::read_file_string(events);
            if (!progress.empty()) return true;
            ask(A, request_text("RenameNode", std::string(", \"NodeSelection\": \"Single\", \"NodeKey\": \"") +
                                                  kAddress[A] + "\", \"NodeName\": \"A\""));
            return false;
        },
        0));

    // B's simulated cameras are listed Ready through A, and fired through A:
    // A publishes both photos.
    ASSERT_TRUE(add_cameras(B));
    ASSERT_TRUE(wait_for_cameras("Ready"));
    const std::string shoot = ask(A, request_text("Shoot", ", \"CameraSelection\": \"All\""));
    EXPECT_NE(shoot.find("\"msg_result\": true"), std::string::npos) << shoot;
    std::string keys;
    ASSERT_TRUE(wait_for("both PhotoUpdated events at A", [&](std::string& progress) {
        keys = client(A, {"photos", events});
        progress = keys + zwtest::read_file_string(events);
        return std::count(keys.begin(), keys.end(), '\n') == 2;
    }));

    // Transfer "All" through A brings both photos into A's download folder, byte for byte.
    std::string held;
    ASSERT_TRUE(wait_for("both photos saved at B", [&](std::string& progress) {
        held = digests(B);
        progress = held + std::to_string(zwtest::folder_bytes(photos[B]));
        return std::count(held.begin(), held.end(), '\n') == 2;
    }));
    const std::string transfer = ask(A, request_text("Transfer", ", \"PhotoSelection\": \"All\""));
    EXPECT_NE(transfer.find("\"msg_result\": true"), std::string::npos) << transfer;
    ASSERT_TRUE(wait_for("both photos at A as B holds them", [&](std::string& progress) {
        progress = digests(A) + std::to_string(zwtest::folder_bytes(photos[A]));
        return digests(A) == held;
    }));
    EXPECT_EQ(digests(B), held);

    // B restarts: A takes up its new session, which leaves B's cameras Lost
    // on A until B has them again.
    const size_t before_restart = program[A].output().size();
    program[B].signal(SIGTERM);
    EXPECT_EQ(exit_code(B), 0);
    earlier[B] = program[B].output();
    ASSERT_TRUE(start(B));
    // The session line, or its count when another session of B's was logged
    // within the refusal gate's quiet period.
    ASSERT_TRUE(wait_for("instance A taking up B's new session", [&](std::string&) {
        const std::string out = program[A].output();
        return out.find("established new node session: ", before_restart) != std::string::npos ||
               out.find(" more node sessions with " + std::string(kAddress[B]), before_restart) != std::string::npos;
    }));
    ASSERT_TRUE(wait_for_cameras("Lost"));
    ASSERT_TRUE(wait_for_line(B, "opened External API req/rep server on:"));
    ASSERT_TRUE(add_cameras(B));
    ASSERT_TRUE(wait_for_cameras("Ready"));

    stop_listener();
    program[A].signal(SIGTERM);
    program[B].signal(SIGTERM);
    EXPECT_EQ(exit_code(A), 0);
    EXPECT_EQ(exit_code(B), 0);
    for (int k : {A, B}) EXPECT_EQ((earlier[k] + program[k].output()).find("ASSERT"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Discovery, TwoInstances,
                         ::testing::Values(mode_case{"Broadcast", A}, mode_case{"Multicast", B}),
                         [](const ::testing::TestParamInfo<mode_case>& info) { return std::string(info.param.mode); });

}  // namespace
