// SetConfig round trips from a running script (send_request, then
// recv_reply, in a loop the script times itself) beside the same request
// from an External API REQ client on 127.0.0.1, measured in the same run.
// The logic ticks on the main thread as in command-line mode (16 ms budget).
// Standard output, which every log line also reaches, goes to /dev/null.
#include <benchmark/benchmark.h>
#include <zmq.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "bench_app.h"
#include "bench_support.h"
#include "zw/app/app_ag.h"
#include "zw/app/appcontext.h"

using namespace zw;

namespace {

constexpr int kBatch = 200;         // External API round trips per iteration
constexpr int kScriptTrips = 2000;  // script round trips per iteration

struct app_t {
    benchapp::app_t base;
    u32 script_node = 0;
    msgnode_t client;
    msgbuilder_t builder;
    int replies = 0;
    bool last_ack = false;
    double api_rate = 0;  // round trips a second of the External API, once measured
};

app_t& app() {
    static app_t a;
    return a;
}

void tick() { benchapp::tick(app().base); }

void on_reply(msgnode_t&, msg_t* msg, void*) {
    if (msg_type(msg) != MSGTYPE_Reply) return;
    app().replies += 1;
    app().last_ack = !msg_is_nack(msg);
}

// The reference: kBatch round trips from a REQ client thread while the main
// thread ticks.
void BM_ApiSetConfig(benchmark::State& state) {
    app_t& a = app();
    const std::string text = benchapp::setconfig_request();
    quiet_stdout_t quiet;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread client([&] {
            void* context = zmq_ctx_new();
            void* socket = zmq_socket(context, ZMQ_REQ);
            zmq_connect(socket, a.base.endpoint.c_str());
            char buf[4096];
            for (int i = 0; i < kBatch; ++i) {
                zmq_send(socket, text.data(), text.size(), 0);
                zmq_recv(socket, buf, sizeof(buf), 0);
            }
            int linger = 0;
            zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger));
            zmq_close(socket);
            zmq_ctx_term(context);
            done = true;
        });
        while (!done) tick();
        client.join();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (wall > 0) a.api_rate = double(state.iterations() * kBatch) / wall;
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// One script run per iteration; the iteration's time is the script's own
// measure of its kScriptTrips round trips. Counter ratio_to_api: round trips
// a second against the External API's in this run (goal at least 1.0).
void BM_ScriptSetConfig(benchmark::State& state) {
    app_t& a = app();
    const std::string script = a.base.home + "/roundtrips.py";
    const std::string timing = a.base.home + "/roundtrips.txt";
    {
        std::ofstream out(script);
        out << "import sys, time, apphooks\n"
               "text = "
            << "'" << benchapp::setconfig_request()
            << "'\n"
               "count = int(sys.argv[1])\n"
               "start = time.perf_counter()\n"
               "for _ in range(count):\n"
               "    apphooks.send_request(text)\n"
               "    reply = apphooks.recv_reply()\n"
               "elapsed = time.perf_counter() - start\n"
               "assert '\"msg_result\": true' in reply, reply\n"
               "open(sys.argv[2], 'w').write(repr(elapsed))\n";
    }
    quiet_stdout_t quiet;
    double total = 0;
    for (auto _ : state) {
        stringarray_t argv;
        stringarray_init(argv);
        stringarray_append_cstr(argv, std::to_string(kScriptTrips).c_str());
        stringarray_append_cstr(argv, timing.c_str());
        msgbuilder_lock(a.builder);
        msg_t* msg = nullptr;
        const bool sent = msgbuilder_begin(a.builder, u16(PYTHONMSG_RunScript), MSGDATATYPE_Object) &&
                          msgbuilder_add_str(a.builder, u16(PYTHONMSGKEY_Script), string_scope_t(script.c_str())) &&
                          msgbuilder_add_astr(a.builder, u16(PYTHONMSGKEY_Argv), argv) &&
                          msgbuilder_end(a.builder, &msg) && msg &&
                          msgnode_send_request(a.client, a.script_node, 1, msg);
        msgbuilder_unlock(a.builder);
        stringarray_term(argv);
        const int before = a.replies;
        while (sent && a.replies == before) tick();
        if (!sent || !a.last_ack) {
            state.SkipWithError("the script failed");
            return;
        }
        double elapsed = 0;
        std::ifstream(timing) >> elapsed;
        total += elapsed;
        state.SetIterationTime(elapsed);
    }
    state.SetItemsProcessed(state.iterations() * kScriptTrips);
    if (a.api_rate > 0 && total > 0)
        state.counters["ratio_to_api"] = double(state.iterations() * kScriptTrips) / total / a.api_rate;
}

}  // namespace

BENCHMARK(BM_ApiSetConfig)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ScriptSetConfig)->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    app_t& a = app();
    if (!benchapp::start(a.base, "bench_script_api")) return 2;
    {
        quiet_stdout_t quiet;
        msgnode_init(a.client);
        msgnode_attach(a.client, on_reply, nullptr);
        msgbuilder_init(a.builder);
        a.script_node = msgnode_id(applogic_start_python_thread(a.base.ctx->logic));
    }
    benchmark::RunSpecifiedBenchmarks();
    msgnode_detach(a.client);
    msgbuilder_term(a.builder);
    msgnode_term(a.client);
    benchapp::stop(a.base);
    benchmark::Shutdown();
    return 0;
}
