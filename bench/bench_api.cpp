// The External API's request round trip against a bare ZeroMQ REQ/REP round
// trip of the same bytes, and the idle cost of the command-line tick loop.
// The logic ticks on the main thread as in command-line mode (16 ms budget);
// the client runs on another thread. Standard output, which every log line
// also reaches, goes to /dev/null.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
    const auto at = [&](double q) { return latencies.empty() ? 0.0 : latencies[size_t(q * double(latencies.size() - 1))]; };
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
        client_batch(endpoint, text, [] { std::this_thread::sleep_for(std::chrono::microseconds(50)); }, nullptr,
                     &latencies);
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
        client_batch(a.endpoint, text, [&] { applogic_tick(a.ctx->logic, 16, TIMEUNIT_Milliseconds); }, &reply);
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

// CPU time of the tick loop over 5 s without traffic, in percent of a core.
void idle_cpu(benchmark::State& state, bool api_open) {
    app_t& a = app();
    quiet_stdout_t quiet;
    a.ctx->options.enableAPI = api_open;
    version_increment(a.ctx->options.changeVersion);
    applogic_tick(a.ctx->logic, 0, TIMEUNIT_Milliseconds);
    double percent = 0;
    for (auto _ : state) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
            applogic_tick(a.ctx->logic, 16, TIMEUNIT_Milliseconds);
        getrusage(RUSAGE_SELF, &after);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        const double cpu = secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) - secs(before.ru_stime);
        percent = 100.0 * cpu / wall;
    }
    state.counters["cpu_percent"] = percent;
    a.ctx->options.enableAPI = true;
    version_increment(a.ctx->options.changeVersion);
    applogic_tick(a.ctx->logic, 0, TIMEUNIT_Milliseconds);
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
        client_batch(a.endpoint, request_text(),
                     [&] { applogic_tick(a.ctx->logic, 16, TIMEUNIT_Milliseconds); }, &a.reply);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchapp::stop(base);
    benchmark::Shutdown();
    return 0;
}
