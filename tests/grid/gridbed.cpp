/*
 * Runs a small grid for tests: node 0 lives in the test process, and the other nodes are child
 * processes with their own home directories and, by default, their own loopback addresses.
 * gridbed_init comes first, because the children take their port and default addresses from node
 * 0. Starting a child forks it, waits for its ready line and then hands its output to a drain
 * thread, which ends only when the child does. Node 0 moves only while a test pumps it, and the
 * waits give up on a lack of progress, not on total time. gridbed_start_local adds a camera thread
 * and a relay endpoint, where the answers to requests are collected.
 */
#include "gridbed.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "test_support.h"
#include "zw/cameraserver/cameraserver.h"
#include "zw/core/msgnode.h"

namespace zwtest {

namespace {

using clock_type = std::chrono::steady_clock;

// A file that cannot be opened reads as empty text, which gridbed_show_logs uses to choose between
// two files.
std::string read_all(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Steps back over one newline more than lines, since a log normally ends with one. For "a\nb\nc\n"
// and 1 it stops at the newline before c and returns "\nc\n". Text with too few newlines comes
// back whole.
std::string tail(const std::string& text, size_t lines) {
    size_t pos = text.size();
    for (size_t n = 0; n <= lines && pos > 0; ++n) {
        size_t p = text.rfind('\n', pos - 1);
        if (p == std::string::npos) return text;
        pos = p;
    }
    return text.substr(pos);
}

// A child under a sanitizer, on a machine busy with other tests, can take
// many seconds to start or to stop; it is waited for as long as it runs on
// a processor, and taken for stuck after this long without.
constexpr double k_child_stall_seconds = 60;

// Reads the child's standard output until a "ready " line; false when the
// output ends first or the child stalls.
bool wait_ready(gridbedchild_t& c) {
    std::string line;
    bool ended = false, found = false;
    const bool ok = wait_on_progress(
        [&](std::string& progress) {
            // Either number moving counts as progress, so a slow start is not cut off while the
            // child still computes or writes.
            progress = std::to_string(cpu_ticks_of(c.pid)) + " ticks, " + std::to_string(line.size()) + " bytes";
            return found || ended;
        },
        [&] {
            pollfd p{c.out_fd, POLLIN, 0};
            // The short wait returns control regularly, so the stall check also runs while the
            // child is silent.
            if (poll(&p, 1, 50) <= 0) return;
            char ch;
            // Read byte by byte, so nothing after the ready line is taken from the pipe; the rest
            // belongs to the drain thread.
            if (read(c.out_fd, &ch, 1) <= 0) {
                ended = true;
            } else if (ch != '\n') {
                line += ch;
            } else if (line.rfind("ready ", 0) == 0) {
                found = true;
            } else {
                // Other lines printed before the ready line are dropped.
                line.clear();
            }
        },
        k_child_stall_seconds);
    if (!ok || !found) return false;
    c.endpoint = line.substr(6);
    size_t colon = c.endpoint.rfind(':');
    if (colon != std::string::npos) c.port = unsigned(std::strtoul(c.endpoint.c_str() + colon + 1, nullptr, 10));
    return true;
}

// After the ready line the child's standard output keeps flowing into a
// file, so a child that logs a lot never blocks on a full pipe.
void start_drain(gridbedchild_t& c) {
    // The thread gets copies of the descriptor and the path, not the record itself: starting
    // another child can resize the children vector and move the record.
    int fd = c.out_fd;
    std::string path = c.home + "/stdout.txt";
    c.drain = std::thread([fd, path] {
        // Appending keeps the output of earlier runs when a child is restarted.
        FILE* f = std::fopen(path.c_str(), "a");
        char buf[4096];
        ssize_t n;
        // Reading goes on even when the file could not be opened, since emptying the pipe is what
        // keeps the child from blocking.
        while ((n = read(fd, buf, sizeof buf)) > 0)
            if (f) {
                // Flushed as it comes, so a test can wait on what a live child logs.
                std::fwrite(buf, 1, size_t(n), f);
                std::fflush(f);
            }
        if (f) std::fclose(f);
    });
}

// After the child is gone: the drain ends at the end of its output.
void end_child(gridbedchild_t& c) {
    // Joined before the descriptor is closed, because the thread still reads from it. The join
    // returns once no process holds the write end, so calling this on a live child would wait for
    // that child. A second call does nothing.
    if (c.drain.joinable()) c.drain.join();
    if (c.out_fd >= 0) close(c.out_fd);
    c.out_fd = -1;
}

bool spawn(gridbedchild_t& c) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the program that is started. The copy that dup2
    // puts on descriptor 1 does not carry the flag, so standard output survives the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<std::string> args = {ZW_GRIDNODE_PATH};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.port) {
        args.push_back("--port");
        args.push_back(std::to_string(c.port));
    }
    childexec_t exec;
    // Everything that allocates is built before the fork. The two variables place the child's data
    // under its own home, where k_log expects the log.
    childexec_prepare(exec, std::move(args), {{"HOME", c.home}, {"XDG_DATA_HOME", c.home + "/.local/share"}});
    const char* err_path = c.err_path.c_str();
    // The namespace is opened here: between fork and exec only
    // async-signal-safe calls are made.
    int netns = -1;
    if (!c.netns.empty()) {
        netns = open(("/run/netns/" + c.netns).c_str(), O_RDONLY | O_CLOEXEC);
        if (netns < 0) {
            ADD_FAILURE() << "cannot open network namespace " << c.netns << ": " << std::strerror(errno);
            close(fds[0]);
            close(fds[1]);
            return false;
        }
    }
    pid_t pid = fork();
    if (pid < 0) {
        if (netns >= 0) close(netns);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // Exit codes 126 and 127 mark a failed namespace switch and a failed exec. The parent sees
        // either one as output that ends without a ready line.
        if (netns >= 0 && setns(netns, CLONE_NEWNET) != 0) _exit(126);
        dup2(fds[1], 1);
        // Opened for appending, so the errors of a run before a restart stay in the file.
        int err = open(err_path, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (err >= 0) dup2(err, 2);
        close(fds[0]);
        close(fds[1]);
        execve(exec.argv[0], exec.argv.data(), exec.envp.data());
        _exit(127);
    }
    if (netns >= 0) close(netns);
    // The parent must give up its write end, or the pipe would never report its end and the drain
    // would never finish.
    close(fds[1]);
    c.pid = pid;
    c.out_fd = fds[0];
    return true;
}

const char* const k_log = "/.local/share/Pelloro/pelloro_log.txt";

void camera_thread_run(void* arg) {
    zw::cameraserver_t server;
    zw::cameraserver_init(server);
    zw::cameraserver_run(server, *static_cast<zw::msgnode_t*>(arg));
    zw::cameraserver_term(server);
}

// Requests and events are ignored. on_reply sees the message before its copy joins answers, so
// inside the callback the newest answer is not yet in the list.
void on_endpoint_msg(zw::msgnode_t&, zw::msg_t* msg, void* userctx) {
    if (zw::msg_type(msg) != zw::MSGTYPE_Reply) return;
    gridbedlocal_t& local = *static_cast<gridbedlocal_t*>(userctx);
    if (local.on_reply) local.on_reply(msg);
    local.answers.push_back(gridtest::copy_msg(msg));
}

// One round of node 0's loop: messages, the network for up to 2 ms, the tick.
void pump_once(gridbed_t& bed) {
    zw::msgchannel_dispatch(0, zw::TIMEUNIT_Zero);
    zw::network_receive(bed.network, 2, zw::TIMEUNIT_Milliseconds);
    zw::grid_tick(bed.grid);
}

// Also marks the running test as failed. It reads files only, so it works after the child has
// gone.
void report(const gridbedchild_t& c) {
    std::string log = read_all(c.home + k_log);
    ADD_FAILURE() << "node " << c.endpoint << " standard error:\n"
                  << read_all(c.err_path) << "\nlog tail:\n"
                  << tail(log, 40);
}

}  // namespace

std::string gridbed_address(const gridbed_t& bed, int k) {
    return "127." + std::to_string(bed.a) + "." + std::to_string(bed.b) + "." + std::to_string(k + 1);
}

// An address set through gridbed_set_netns takes the place of the derived one.
zw::gridnode_t* gridbed_add_child(gridbed_t& bed, int k) {
    const gridbedchild_t& c = bed.children[size_t(k)];
    const std::string address = c.address.empty() ? gridbed_address(bed, k) : c.address;
    return zw::network_add_node(bed.network, zw::string_scope_t(address.c_str()));
}

bool gridbed_init(gridbed_t& bed) {
    bed.dir = make_temp_dir("gridbed");
    // Slot 0 stands for node 0 and holds no process, which is why the loops over children begin at
    // 1.
    bed.children.resize(1);
    zw::grid_init(bed.grid);
    zw::grid_start(bed.grid);
    zw::network_init(bed.network, &bed.grid, nullptr);
    std::random_device rd;
    std::mt19937 rng(rd());
    // A random pair keeps beds that run at the same time apart, since all of 127.x.x.x is
    // loopback. A pair whose address cannot be bound is replaced, five tries in all.
    std::uniform_int_distribution<int> pick(1, 254);
    for (int attempt = 0; attempt < 5; ++attempt) {
        bed.a = pick(rng);
        bed.b = pick(rng);
        if (zw::network_bind(bed.network, zw::string_scope_t(gridbed_address(bed, 0).c_str()), 0)) return true;
    }
    return false;
}

// The local parts go first, while the grid can still detach them. The network was given a pointer
// to the grid, so it is ended before grid_term.
void gridbed_term(gridbed_t& bed) {
    gridbed_stop_local(bed);
    for (size_t k = 1; k < bed.children.size(); ++k) {
        gridbedchild_t& c = bed.children[k];
        // Stopped children have pid 0, and a signal sent to 0 would reach the test's own process
        // group. SIGKILL also ends a frozen child.
        if (c.pid > 0) {
            kill(c.pid, SIGKILL);
            waitpid(c.pid, nullptr, 0);
            c.pid = 0;
        }
        end_child(c);
    }
    zw::grid_stop(bed.grid);
    zw::network_close(bed.network);
    zw::network_term(bed.network);
    zw::grid_term(bed.grid);
}

bool gridbed_start_local(gridbed_t& bed) {
    gridbedlocal_t& l = bed.local;
    zw::grid_t& grid = bed.grid;
    zw::msgnode_init(l.camera_node);
    zw::thread_init(l.camera_thread);
    zw::msgnode_init(l.endpoint);
    // Set before the first step that can fail, so gridbed_stop_local also cleans up after a start
    // that got only halfway.
    l.started = true;
    zw::thread_start(l.camera_thread, zw_STR("zw camera"), camera_thread_run, &l.camera_node);
    // The camera thread attaches the node itself, so its id is handed to the grid only after that
    // has happened.
    if (!zw::msgnode_wait_attached(l.camera_node, 10, zw::TIMEUNIT_Seconds)) return false;
    zw::grid_attach_node(grid, zw::grid_local_node(grid), zw_STR("thread"), zw::msgnode_id(l.camera_node), nullptr,
                         nullptr, nullptr);
    zw::msgnode_attach(l.endpoint, on_endpoint_msg, &l);
    l.relay = zw::grid_find_node(grid, zw_STR("relay"), true);
    zw::grid_mark_internal_node(grid, l.relay);
    zw::grid_set_relay_node(grid, l.relay);
    zw::grid_attach_node(grid, l.relay, zw_STR(""), zw::msgnode_id(l.endpoint), nullptr, nullptr, nullptr);
    return true;
}

void gridbed_stop_local(gridbed_t& bed) {
    gridbedlocal_t& l = bed.local;
    // Makes repeated calls harmless: gridbed_term calls this even if the test already has.
    if (!l.started) return;
    zw::grid_t& grid = bed.grid;
    // Stays null when the start failed before the relay was made.
    if (l.relay) {
        zw::grid_detach_node(grid, l.relay);
        zw::msgnode_detach(l.endpoint);
        l.relay = nullptr;
    }
    zw::msgnode_term(l.endpoint);
    if (zw::thread_is_running(l.camera_thread)) {
        zw::grid_detach_node(grid, zw::grid_local_node(grid));
        // The grid has let go of the camera node by now. The end message lets cameraserver_run
        // return, and the join, which has no time limit, relies on that.
        zw::msgchannel_send_eom(zw::msgnode_id(l.camera_node));
        zw::thread_join(l.camera_thread, 0, zw::TIMEUNIT_Infinite);
    }
    zw::thread_term(l.camera_thread);
    zw::msgnode_term(l.camera_node);
    l.started = false;
}

// Sent in the name of the local endpoint, so gridbed_start_local must have run. The answer reaches
// bed.local.answers only while the bed is pumped.
bool gridbed_send_request(gridbed_t& bed, gridtest::Msg& request) {
    return zw::msgnode_send_request(bed.local.endpoint, zw::msgnode_id(bed.grid.node_grid), 0, request.msg());
}

// The clock is looked at between rounds, so the last round may run past the end.
void gridbed_pump_for(gridbed_t& bed, double seconds) {
    auto end = clock_type::now() + std::chrono::duration<double>(seconds);
    while (clock_type::now() < end) pump_once(bed);
}

std::string gridbed_log(const gridbed_t& bed, int k) { return read_all(bed.children[size_t(k)].home + k_log); }

size_t gridbed_count_in_log(const gridbed_t& bed, int k, const std::string& line) {
    const std::string log = gridbed_log(bed, k);
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
}

void gridbed_show_logs(const gridbed_t& bed, size_t lines) {
    for (size_t k = 1; k < bed.children.size(); ++k) {
        // A slot made by a resize but never started has no home and no logs.
        if (bed.children[k].home.empty()) continue;
        // A child whose standard output holds nothing still has its log file.
        std::string text = read_all(bed.children[k].home + "/stdout.txt");
        if (text.empty()) text = read_all(bed.children[k].home + k_log);
        std::vector<std::string> all;
        // Text without a final newline still gives its last line: "a\nb" is split into a and b.
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            all.push_back(text.substr(at, end - at));
        }
        std::printf("node %zu log tail:\n", k);
        // The comparison guards the unsigned subtraction: with 10 lines and a limit of 40 printing
        // starts at 0.
        for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i)
            std::printf("%s\n", all[i].substr(0, 300).c_str());
    }
    std::fflush(stdout);
}

void gridbed_write_jpeg(const std::string& path) {
    const int w = 1024, h = 683;
    std::vector<unsigned char> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Three bytes for each pixel, row after row: x = 2, y = 1 starts at (1024 + 2) * 3 =
            // 3078. The casts keep the low 8 bits, so the pattern repeats every 256 pixels.
            unsigned char* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = (unsigned char)x, p[1] = (unsigned char)y, p[2] = (unsigned char)(x ^ y);
        }
    tjhandle t = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The pitch of 0 means rows without padding. With a null buffer the library allocates the
    // output, which is why tjFree releases it.
    tjCompress2(t, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char*>(out), std::streamsize(size));
    tjFree(out);
    tjDestroy(t);
}

// The number after the last underscore holds the child in its thousands: 2003 / 1000 - 1 gives
// child 1. A key of another form, or a child the bed does not have, gives 0, which is never a
// child's number.
int gridbed_child_of(const gridbed_t& bed, const zw::gridcamera_t* camera) {
    const std::string key = zw::string_cstr(camera->camera.key);
    const size_t under = key.rfind('_');
    if (key.rfind("Nikon|D5300|TEST_", 0) != 0 || under == std::string::npos) return 0;
    const int k = int(std::strtoul(key.c_str() + under + 1, nullptr, 10) / 1000) - 1;
    return k >= 1 && k < int(bed.children.size()) ? k : 0;
}

bool gridbed_start_cameras(gridbed_t& bed, int children, int cameras, const std::string& photo_path,
                           std::vector<zw::gridnode_t*>& nodes, bool mesh) {
    zw::grid_t& grid = bed.grid;
    grid.options.network_mode = zw::GRIDNETWORKMODE_Master;
    grid.options.camera.node_timeout = k_bed_node_timeout;
    if (!bed.local.started && !gridbed_start_local(bed)) return false;
    // Indexed by child number, so nodes[0] stays null.
    nodes.assign(size_t(children) + 1, nullptr);
    for (int k = 1; k <= children; ++k) {
        std::string download = bed.dir + "/download" + std::to_string(k);
        std::filesystem::create_directories(download);
        std::vector<std::string> options = {"--network-mode", "P2P",      "--cameras", std::to_string(cameras),
                                            "--photo-path",   photo_path, "--download", download};
        // In a mesh each child is told of all the others: with three children, child 2 gets 1 and
        // 3 as peers.
        for (int j = 1; mesh && j <= children; ++j)
            if (j != k) options.insert(options.end(), {"--peer", gridbed_address(bed, j)});
        // Node 0 adds the child only after its ready line.
        if (!gridbed_start(bed, k, options)) return false;
        nodes[size_t(k)] = gridbed_add_child(bed, k);
    }
    if (!gridbed_pump_until(bed, [&](std::string& missing) {
            int ready = 0;
            for (int k = 1; k <= children; ++k) ready += nodes[size_t(k)]->status == zw::GRIDNODESTATUS_Ready;
            missing = std::to_string(ready) + " of " + std::to_string(children) + " children Ready";
            return ready == children;
        }))
        return false;
    // Ready was checked on node 0's side so far. Each child reaches that state by itself, so its
    // own log is awaited too before the options go out.
    for (int k = 1; k <= children; ++k)
        if (!gridbed_pump_until_child_holds_ready(bed, k)) return false;

    gridtest::Msg options = gridtest::build(zw::GRIDMSG_SetOptions, zw::MSGTYPE_Request, [&](zw::msgbuilder_t& b) {
        zw::msgbuilder_add_bool(b, zw::CAMERAKEY_AutoConnect, true);
        zw::msgbuilder_add_str(b, zw::CAMERAKEY_DownloadPath, zw::string_scope_t((bed.dir + "/download0").c_str()));
    });
    // Taken before sending, so an answer that was already there is not mistaken for this one.
    const size_t answered = bed.local.answers.size();
    if (!gridbed_send_request(bed, options)) return false;
    const int total = children * cameras;
    auto ready_on_their_child = [&] {
        int n = 0;
        for (zw::gridcamera_t* c : zw::grid_cameras(grid)) {
            const int k = gridbed_child_of(bed, c);
            // k is checked before it indexes nodes, because the bed may hold more children than
            // this call started.
            n += c->camera.status == zw::CAMERASTATUS_Ready && k && k <= children && c->node == nodes[size_t(k)];
        }
        return n;
    };
    return gridbed_pump_until(bed, [&](std::string& missing) {
        missing = std::to_string(ready_on_their_child()) + " of " + std::to_string(total) +
                  " cameras Ready on their child, and the answer to SetOptions";
        // Ready cameras alone are not enough: the request must be answered and node 0's task list
        // empty, so the test begins with no setup work still pending.
        return ready_on_their_child() == total && bed.local.answers.size() > answered &&
               zw::array_is_empty(grid.tasks.tasks);
    });
}

bool gridbed_pump_until_child_holds_ready(gridbed_t& bed, int k) {
    const std::string line = "synchronising node: " + gridbed_address(bed, 0) + "\n";
    const std::string path = bed.children[size_t(k)].home + "/stdout.txt";
    // The file is read from its beginning, so a line written before this call counts as well.
    std::ifstream out;
    std::string text;  // what the child wrote since the last look, and the line before
    return gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "node " + std::to_string(k) + " holding node 0 Ready (" + line.substr(0, line.size() - 1) + ")";
        if (!out.is_open()) out.open(path);  // made by the drain, perhaps not yet
        out.clear();
        // Keeps as many characters as the line is long, so a line that arrives in two parts is
        // still found. With 100 characters held and a line of 40, the first 60 go.
        text.erase(0, text.size() > line.size() ? text.size() - line.size() : 0);
        text.append(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
        return text.find(line) != std::string::npos;
    });
}

bool gridbed_start(gridbed_t& bed, int k, const std::vector<std::string>& options) {
    // A resize can move the records, so a reference to another child must not be kept across this
    // call.
    if (int(bed.children.size()) <= k) bed.children.resize(size_t(k) + 1);
    gridbedchild_t& c = bed.children[size_t(k)];
    c.home = bed.dir + "/node" + std::to_string(k);
    std::filesystem::create_directories(c.home);
    c.err_path = c.home + "/stderr.txt";
    // Children use the port of node 0 and differ from it by address. The arguments are stored in
    // the record, so gridbed_restart can use them again.
    c.port = zw::network_port(bed.network);
    c.args = {"--address", c.address.empty() ? gridbed_address(bed, k) : c.address};
    c.args.insert(c.args.end(), options.begin(), options.end());
    if (!spawn(c)) return false;
    if (!wait_ready(c)) {
        // Killed before the report, so the files it reads are no longer being written.
        gridbed_kill(bed, k);
        ADD_FAILURE() << "node " << k << " printed no ready line";
        report(c);
        return false;
    }
    start_drain(c);
    return true;
}

bool gridbed_restart(gridbed_t& bed, int k) {
    // The old process must have ended, as end_child waits for its output to finish. Home,
    // arguments and port are those of the earlier run.
    gridbedchild_t& c = bed.children[size_t(k)];
    end_child(c);
    if (!spawn(c)) return false;
    if (!wait_ready(c)) {
        gridbed_kill(bed, k);
        ADD_FAILURE() << "node " << k << " printed no ready line after its restart";
        report(c);
        return false;
    }
    start_drain(c);
    return true;
}

// The predicate describes in missing what it still waits for. A change in that text counts as
// progress, so a wait may last longer than stall_seconds as long as something moves.
bool gridbed_pump_until(gridbed_t& bed, const std::function<bool(std::string& missing)>& predicate,
                        double stall_seconds) {
    std::string missing;
    if (wait_on_progress(
            predicate, [&] { pump_once(bed); }, stall_seconds, &missing))
        return true;
    ADD_FAILURE() << "no progress for " << stall_seconds << " s towards: " << missing;
    return false;
}

bool gridbed_stop(gridbed_t& bed, int k) {
    gridbedchild_t& c = bed.children[size_t(k)];
    if (c.pid <= 0) return false;
    // A frozen child could not act on SIGTERM, so it is woken first.
    kill(c.pid, SIGCONT);
    kill(c.pid, SIGTERM);
    int status = 0;
    pid_t done = 0;
    wait_on_progress(
        [&](std::string& progress) {
            progress = std::to_string(cpu_ticks_of(c.pid));
            // waitpid gives 0 while the child runs, so done is still 0 afterwards only when the
            // wait gave up.
            return (done = waitpid(c.pid, &status, WNOHANG)) != 0;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }, k_child_stall_seconds);
    bool ok = true;
    if (done == 0) {
        // Where each of its threads waits, before it is killed.
        const std::string stacks = c.home + "/stacks.txt";
        // The time limit keeps a debugger that hangs from holding up the test. Without a debugger
        // the kill still follows.
        const std::string gdb =
            "timeout 60 gdb -p " + std::to_string(c.pid) + " -batch -ex 'thread apply all bt' > " + stacks + " 2>&1";
        if (std::system(gdb.c_str()) != 0) std::fprintf(stderr, "no thread stacks of node %d\n", k);
        kill(c.pid, SIGKILL);
        waitpid(c.pid, &status, 0);
        ADD_FAILURE() << "node " << k << " did not stop after SIGTERM, idle for " << k_child_stall_seconds
                      << " s; its threads:\n"
                      << read_all(stacks);
        ok = false;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // Only a normal exit with code 0 passes; a child that dies of the signal itself fails the
        // test.
        ADD_FAILURE() << "node " << k << " ended with status " << status;
        ok = false;
    }
    // Cleared once the child has been waited for, because the system may give the number to
    // another process.
    c.pid = 0;
    end_child(c);
    if (!ok) report(c);
    return ok;
}

// The exit status is not looked at, since the end is forced. Output already in the pipe still
// reaches stdout.txt, because end_child waits for the drain.
void gridbed_kill(gridbed_t& bed, int k) {
    gridbedchild_t& c = bed.children[size_t(k)];
    if (c.pid <= 0) return;
    kill(c.pid, SIGKILL);
    waitpid(c.pid, nullptr, 0);
    c.pid = 0;
    end_child(c);
}

// Has to come before gridbed_start, which passes the address to the child and opens the namespace
// by name under /run/netns.
void gridbed_set_netns(gridbed_t& bed, int k, const std::string& netns, const std::string& address) {
    if (int(bed.children.size()) <= k) bed.children.resize(size_t(k) + 1);
    bed.children[size_t(k)].netns = netns;
    bed.children[size_t(k)].address = address;
}

// A frozen child keeps its sockets open but answers nothing until it is thawed. Both calls need a
// child that is running.
void gridbed_freeze(gridbed_t& bed, int k) { kill(bed.children[size_t(k)].pid, SIGSTOP); }
void gridbed_thaw(gridbed_t& bed, int k) { kill(bed.children[size_t(k)].pid, SIGCONT); }

}  // namespace zwtest
