// The External API's request round trip against a bare ZeroMQ REQ/REP round
// trip of the same bytes, and the idle cost of the command-line tick loop.
// The logic ticks on the main thread as in command-line mode (16 ms budget);
// the client runs on another thread. Standard output, which every log line
// also reaches, goes to /dev/null.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_app.h"
#include "bench_support.h"
#include "zw/app/appconstants.h"
#include "zw/app/appcontext.h"
#include "zw/app/args.h"
#include "zw/core/context.h"

using namespace zw;

namespace {

constexpr int kBatch = 200;

std::string request_text() { return benchapp::setconfig_request(); }

struct app_t {
    appcontext_t* ctx = nullptr;
    std::string endpoint;
    std::string reply;
    // Round trips a second of the bare echo, once it has run.
    double echo_rate = 0;
    // cpu_percent of the idle loop without cameras, once it has run.
    double idle_reference = 0;
};

app_t& app() {
    static app_t a;
    return a;
}

int free_port_guess() { return benchapp::free_port_guess(); }

std::string round_trip(void* socket, const std::string& text) {
    zmq_send(socket, text.data(), text.size(), 0);
    char buf[4096];
    const int n = zmq_recv(socket, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, size_t(std::min(n, int(sizeof(buf))))) : std::string();
}

// Runs kBatch round trips from a client thread while the main thread ticks;
// each round trip's time in seconds is added to latencies when given.
void client_batch(const std::string& endpoint, const std::string& text, const std::function<void()>& serve,
                  std::string* last_reply = nullptr, std::vector<double>* latencies = nullptr) {
    std::atomic<bool> done{false};
    std::thread client([&] {
        void* context = zmq_ctx_new();
        void* socket = zmq_socket(context, ZMQ_REQ);
        zmq_connect(socket, endpoint.c_str());
        std::string reply;
        for (int i = 0; i < kBatch; ++i) {
            const auto start = std::chrono::steady_clock::now();
            reply = round_trip(socket, text);
            if (latencies)
                latencies->push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        if (last_reply) *last_reply = reply;
        int linger = 0;
        zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_close(socket);
        zmq_ctx_term(context);
        done = true;
    });
    while (!done) serve();
    client.join();
}

// Counters p50_ms and p99_ms: the median and 99th percentile of the round trips.
void add_latency_counters(benchmark::State& state, std::vector<double>& latencies) {
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies.empty() ? 0.0 : latencies[size_t(q * double(latencies.size() - 1))];
    };
    state.counters["p50_ms"] = at(0.5) * 1000.0;
    state.counters["p99_ms"] = at(0.99) * 1000.0;
}

void BM_ZmqRoundTrip(benchmark::State& state) {
    const std::string text = request_text();
    const std::string reply = app().reply;
    const std::string endpoint = "tcp://127.0.0.1:" + std::to_string(free_port_guess() + 1);
    void* context = zmq_ctx_new();
    void* rep = zmq_socket(context, ZMQ_REP);
    zmq_bind(rep, endpoint.c_str());
    std::atomic<bool> stop{false};
    std::thread server([&] {
        char buf[4096];
        zmq_pollitem_t item{rep, 0, ZMQ_POLLIN, 0};
        while (!stop) {
            if (zmq_poll(&item, 1, 10) <= 0) continue;
            if (zmq_recv(rep, buf, sizeof(buf), 0) >= 0) zmq_send(rep, reply.data(), reply.size(), 0);
        }
    });
    std::vector<double> latencies;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        client_batch(
            endpoint, text, [] { std::this_thread::sleep_for(std::chrono::microseconds(50)); }, nullptr, &latencies);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (wall > 0) app().echo_rate = double(state.iterations() * kBatch) / wall;
    add_latency_counters(state, latencies);
    stop = true;
    server.join();
    int linger = 0;
    zmq_setsockopt(rep, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_close(rep);
    zmq_ctx_term(context);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_ApiSetConfig(benchmark::State& state) {
    app_t& a = app();
    const std::string text = request_text();
    quiet_stdout_t quiet;
    for (auto _ : state)
        client_batch(a.endpoint, text, [&] { applogic_tick(a.ctx->logic, 16, TIMEUNIT_Milliseconds); });
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// A request the logic forwards through the grid to the camera server (no
// cameras) and whose reply comes back the same way.
void BM_ApiSetSequenceNum(benchmark::State& state) {
    app_t& a = app();
    const std::string text =
        R"({"msg_type": "Request", "msg_id": "SetSequenceNum", "msg_seq_num": 1, "msg_user_id": 1, "PhotoSequenceNum": 1})";
    std::string reply;
    quiet_stdout_t quiet;
    for (auto _ : state)
        client_batch(
            a.endpoint, text, [&] { applogic_tick(a.ctx->logic, 16, TIMEUNIT_Milliseconds); }, &reply);
    if (reply.find("\"msg_result\": true") == std::string::npos) state.SkipWithError("SetSequenceNum was refused");
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// GetCamera on All with N simulated cameras (the grid answers from its
// records, after the round through the grid's task). Counters: ratio_to_echo
// = requests a second / the bare echo's requests a second in this run (goal
// at least 0.5 with 2 cameras), p50_ms and p99_ms of the round trips (goal for
// p99: below 2 ms).
void BM_ApiGetCamera(benchmark::State& state) {
    app_t& a = app();
    const int cameras = int(state.range(0));
    const std::string text =
        R"({"msg_type": "Request", "msg_id": "GetCamera", "msg_seq_num": 1, "msg_user_id": 1, "CameraSelection": "All"})";
    quiet_stdout_t quiet;
    const auto tick = [&] { applogic_tick(a.ctx->logic, 16, TIMEUNIT_Milliseconds); };
    // The simulated cameras, connected; none again at the end.
    const auto connect = [&](int count) {
        client_batch(a.endpoint,
                     R"({"msg_type": "Request", "msg_id": "SetConfig", "msg_seq_num": 1, "msg_user_id": 1, )"
                     R"("ConfigKey": "zwcamera.num_test_devices", "ConfigValue": ")" +
                         std::to_string(count) + "\"}",
                     tick);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (grid_stats(a.ctx->grid)->cameras_connected != u32(count) && std::chrono::steady_clock::now() < deadline)
            tick();
        return grid_stats(a.ctx->grid)->cameras_connected == u32(count);
    };
    std::string reply;
    if (!connect(cameras)) {
        state.SkipWithError("the simulated cameras did not connect");
        connect(0);
        return;
    }
    std::vector<double> latencies;
    latencies.reserve(size_t(kBatch) * 64);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) client_batch(a.endpoint, text, tick, &reply, &latencies);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    connect(0);
    if (reply.find("\"msg_result\": true") == std::string::npos) state.SkipWithError("GetCamera was refused");
    add_latency_counters(state, latencies);
    if (a.echo_rate > 0 && wall > 0)
        state.counters["ratio_to_echo"] = double(state.iterations() * kBatch) / wall / a.echo_rate;
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// CPU time in nanoseconds of one thread of this process so far, by the
// thread's name; -1 when there is no such thread.
long long thread_cpu_ns(const char* name) {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    long long total = -1;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string comm_name;
        std::getline(comm, comm_name);
        if (comm_name != name) continue;
        std::ifstream schedstat(base + "/schedstat");
        schedstat >> total;
        break;
    }
    closedir(dir);
    return total;
}

// Context switches of one thread of this process so far (its wake-ups), by
// the thread's name; -1 when there is no such thread.
long long thread_switches(const char* name) {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    long long total = -1;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string comm_name;
        std::getline(comm, comm_name);
        if (comm_name != name) continue;
        std::ifstream status(base + "/status");
        std::string line;
        total = 0;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::atoll(line.c_str() + line.find(':') + 1);
        break;
    }
    closedir(dir);
    return total;
}

// The command-line loop over `seconds` without traffic: a tick with the 16 ms
// budget, then a rest until something is due. Counters: cpu_percent of a
// core for the whole process (the sleeper below left out), and wake-ups a second of the camera thread and
// of the main thread; camera_percent, the camera thread's own share of a
// core, beside sleeper_percent, that of a thread in the same run that does
// nothing but wait 16 ms on a condition variable again and again (what a
// pass every 16 ms costs at the least on this machine).
void idle_loop(benchmark::State& state, int seconds) {
    app_t& a = app();
    double percent = 0, camera_rate = 0, main_rate = 0, camera_percent = 0, sleeper_percent = 0;
    const std::string main_name = [] {
        std::ifstream comm("/proc/self/comm");
        std::string n;
        std::getline(comm, n);
        return n;
    }();
    for (auto _ : state) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        std::atomic<bool> stop{false};
        std::thread sleeper([&] {
            pthread_setname_np(pthread_self(), "bench sleeper");
            std::mutex m;
            std::condition_variable cv;
            std::unique_lock<std::mutex> lock(m);
            while (!stop.load()) cv.wait_for(lock, std::chrono::milliseconds(16));
        });
        const long long camera0 = thread_switches("zw camera"), main0 = thread_switches(main_name.c_str());
        const long long camera_cpu0 = thread_cpu_ns("zw camera"), sleeper_cpu0 = thread_cpu_ns("bench sleeper");
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
            applogic_tick(a.ctx->logic, 16, TIMEUNIT_Milliseconds);
            applogic_rest(a.ctx->logic);
        }
        getrusage(RUSAGE_SELF, &after);
        const long long camera1 = thread_switches("zw camera"), main1 = thread_switches(main_name.c_str());
        const long long camera_cpu1 = thread_cpu_ns("zw camera"), sleeper_cpu1 = thread_cpu_ns("bench sleeper");
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stop = true;
        sleeper.join();
        camera_percent = 100.0 * double(camera_cpu1 - camera_cpu0) / 1e9 / wall;
        sleeper_percent = 100.0 * double(sleeper_cpu1 - sleeper_cpu0) / 1e9 / wall;
        auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        const double cpu = secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) - secs(before.ru_stime);
        percent = 100.0 * cpu / wall - sleeper_percent;  // the reference sleeper is no part of the program
        camera_rate = double(camera1 - camera0) / wall;
        main_rate = double(main1 - main0) / wall;
    }
    state.counters["cpu_percent"] = percent;
    state.counters["camera_wakeups_s"] = camera_rate;
    state.counters["main_wakeups_s"] = main_rate;
    state.counters["camera_percent"] = camera_percent;
    state.counters["sleeper_percent"] = sleeper_percent;
}

// Connects `count` simulated cameras through the API (none again with 0);
// false when they did not all connect within two minutes.
bool connect_simulated(int count) {
    app_t& a = app();
    const auto tick = [&] { applogic_tick(a.ctx->logic, 16, TIMEUNIT_Milliseconds); };
    client_batch(a.endpoint,
                 R"({"msg_type": "Request", "msg_id": "SetConfig", "msg_seq_num": 1, "msg_user_id": 1, )"
                 R"("ConfigKey": "zwcamera.num_test_devices", "ConfigValue": ")" +
                     std::to_string(count) + "\"}",
                 tick);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (grid_stats(a.ctx->grid)->cameras_connected != u32(count) && std::chrono::steady_clock::now() < deadline)
        tick();
    return grid_stats(a.ctx->grid)->cameras_connected == u32(count);
}

// CPU time of the command-line loop over 5 s without traffic, in percent of a core.
void idle_cpu(benchmark::State& state, bool api_open) {
    app_t& a = app();
    quiet_stdout_t quiet;
    a.ctx->options.enableAPI = api_open;
    version_increment(a.ctx->options.changeVersion);
    applogic_tick(a.ctx->logic, 0, TIMEUNIT_Milliseconds);
    idle_loop(state, 5);
    a.ctx->options.enableAPI = true;
    version_increment(a.ctx->options.changeVersion);
    applogic_tick(a.ctx->logic, 0, TIMEUNIT_Milliseconds);
}

// The command-line loop at rest with N simulated cameras connected (API
// open), over 10 s. Run after the reference without cameras (N = 0) in the
// same process: ratio_to_no_cameras is this run's cpu_percent over the
// reference's (goals: with 2 cameras at most 1 % of a core and at most 70
// camera-thread wake-ups a second; with 200 at most 5 %).
void BM_IdleCpuCameras(benchmark::State& state) {
    app_t& a = app();
    const int cameras = int(state.range(0));
    quiet_stdout_t quiet;
    if (!connect_simulated(cameras)) {
        state.SkipWithError("the simulated cameras did not connect");
        connect_simulated(0);
        return;
    }
    // The connection's own traffic (photos listed, properties read) settles.
    const auto settle = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - settle < std::chrono::seconds(3)) {
        applogic_tick(a.ctx->logic, 16, TIMEUNIT_Milliseconds);
        applogic_rest(a.ctx->logic);
    }
    idle_loop(state, 10);
    if (cameras == 0)
        a.idle_reference = state.counters["cpu_percent"];
    else if (a.idle_reference > 0)
        state.counters["ratio_to_no_cameras"] = state.counters["cpu_percent"] / a.idle_reference;
    connect_simulated(0);
}

void BM_IdleCpuApiOpen(benchmark::State& state) { idle_cpu(state, true); }
void BM_IdleCpuApiClosed(benchmark::State& state) { idle_cpu(state, false); }

}  // namespace

BENCHMARK(BM_ZmqRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ApiSetConfig)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ApiSetSequenceNum)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ApiGetCamera)->Arg(2)->Arg(200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IdleCpuApiOpen)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdleCpuApiClosed)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdleCpuCameras)->Arg(0)->Arg(2)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchapp::app_t base;
    if (!benchapp::start(base, "bench_api")) return 2;
    app_t& a = app();
    a.ctx = base.ctx;
    a.endpoint = base.endpoint;
    {
        quiet_stdout_t quiet;
        // The reply bytes the reference answers with.
        client_batch(
            a.endpoint, request_text(), [&] { applogic_tick(a.ctx->logic, 16, TIMEUNIT_Milliseconds); }, &a.reply);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchapp::stop(base);
    benchmark::Shutdown();
    return 0;
}
