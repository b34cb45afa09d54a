// The network service against bare ZeroMQ on the same loopback addresses:
// node messages carrying 64 KiB and 8 MiB of raw bytes received from a peer
// at 127.0.0.3 by the listener bound on 127.0.0.2 and delivered to the grid,
// and sent with network_send_message to a PULL at 127.0.0.3; the reference
// is a PUSH to a PULL of the same bytes between the same addresses. Both
// are measured in MB/s over rounds of a batch of messages sent, then read
// (counter ratio_to_raw: the service beside the reference). Also the
// idle cost of the command-line tick with the service bound (discovery off)
// beside the same tick without it. And the External API's GetCamera round
// trip while the tick runs, quiet and during a flood of refused node messages
// (each claims an address it does not come from) from another socket, in the
// same run (goal: p99 during the flood at most 5x the quiet p99). Standard
// output goes to /dev/null.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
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
#include "zw/core/log.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgnode.h"

using namespace zw;

namespace {

const char* const kListen = "127.0.0.2";
const char* const kPeer = "127.0.0.3";

struct bench_t {
    appcontext_t* ctx = nullptr;
    void* zmq = nullptr;   // the peer's own context
    void* push = nullptr;  // peer -> the service's listener
    // The reference's own side (raw_pull, ref_push) lives on the service's
    // context, the peer's side on the peer's: each way crosses the same two
    // I/O threads as the service's traffic.
    void* raw_pull = nullptr;    // the reference's listener on 127.0.0.2
    void* raw_push = nullptr;    // peer -> raw_pull
    void* peer_pull = nullptr;   // the peer's listener on 127.0.0.3
    void* ref_push = nullptr;    // 127.0.0.2 -> peer_pull, the send reference
    gridnode_t* node = nullptr;  // the peer at the service
};

bench_t& b() {
    static bench_t x;
    return x;
}

void* socket_of(int type, void* context = b().zmq) {
    void* s = zmq_socket(context, type);
    int linger = 0;
    zmq_setsockopt(s, ZMQ_LINGER, &linger, sizeof linger);
    return s;
}

std::string endpoint(const char* address, u32 port) {
    return "tcp://" + std::string(address) + ":" + std::to_string(port);
}
std::string from(const char* source, const std::string& to) {
    return "tcp://" + std::string(source) + ":0;" + to.substr(6);
}

u32 bound_port(void* socket) {
    char last[256] = {};
    size_t size = sizeof last;
    zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, last, &size);
    const char* colon = std::strrchr(last, ':');
    return colon ? u32(std::strtoul(colon + 1, nullptr, 10)) : 0;
}

// A node message from the peer whose handling at the grid costs nothing but
// its size: a NodeUpdated event carrying the bytes in TransferData.
std::vector<u8> node_message(size_t size, u32 src_session, u32 dst_session) {
    std::vector<u8> payload(size, 0x5a);
    msgbuilder_t mb;
    msgbuilder_init(mb);
    msgbuilder_lock(mb);
    msgbuilder_begin(mb, GRIDMSG_NodeUpdated, MSGDATATYPE_Object);
    msgbuilder_add_str(mb, GRIDKEY_NetworkAddress, string_scope_t(kPeer));
    msgbuilder_add_str(mb, GRIDKEY_NetworkEndpoint,
                       string_scope_t(endpoint(kPeer, network_port(b().ctx->network)).c_str()));
    msgbuilder_add_str(mb, GRIDKEY_NetworkMode, zw_STR("P2P"));
    buffer_t raw;
    buffer_init_reference(raw, payload.data(), payload.size());
    msgbuilder_add_raw(mb, GRIDKEY_TransferData, raw);
    msg_t* msg = nullptr;
    std::vector<u8> out;
    if (msgbuilder_end(mb, &msg) && msg) {
        msg->msg_type = MSGTYPE_Event;
        msg->src_session = src_session;
        msg->dst_session = dst_session;
        const u8* p = reinterpret_cast<const u8*>(msg);
        out.assign(p, p + msg_num_bytes(msg));
    }
    msgbuilder_unlock(mb);
    msgbuilder_term(mb);
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Messages in flight per round: about 16 MiB of them, at least 4 (well below
// ZeroMQ's high-water mark of 1000 messages either way). A round sends them
// all, then reads them all.
i64 batch_of(size_t bytes) { return std::max<i64>(4, i64(16 << 20) / i64(bytes)); }

// Each iteration runs one round of the reference, then one of the service,
// so that both see the same state of the machine; the counters give the MB/s
// of each and the service's ratio to the reference.
template <typename Raw, typename Service>
void alternate(benchmark::State& state, size_t message_bytes, Raw raw_round, Service service_round) {
    const i64 batch = batch_of(message_bytes);
    double raw_secs = 0, service_secs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        raw_round(batch);
        raw_secs += seconds_since(start);
        start = std::chrono::steady_clock::now();
        service_round(batch);
        service_secs += seconds_since(start);
    }
    const double mb = double(state.iterations()) * double(batch) * double(message_bytes) / 1e6;
    state.counters["raw_MB_per_s"] = mb / raw_secs;
    state.counters["MB_per_s"] = mb / service_secs;
    state.counters["ratio_to_raw"] = raw_secs / service_secs;
}

// From the peer to the listener: the reference reads with blocking reads,
// the service waits for input and reads what is there, delivering each
// message to the grid.
void BM_Receive(benchmark::State& state) {
    network_t& net = b().ctx->network;
    const std::vector<u8> bytes = node_message(size_t(state.range(0)), 1, msgsocket_session(b().node->socket));
    const u64 delivered = b().ctx->grid.node_grid.num_events_received;
    zmq_msg_t in;
    zmq_msg_init(&in);
    alternate(
        state, bytes.size(),
        [&](i64 batch) {
            for (i64 i = 0; i < batch; ++i) zmq_send(b().raw_push, bytes.data(), bytes.size(), 0);
            for (i64 i = 0; i < batch; ++i) zmq_msg_recv(&in, b().raw_pull, 0);
        },
        [&](i64 batch) {
            const u64 target = net.num_received + u64(batch);
            for (i64 i = 0; i < batch; ++i) zmq_send(b().push, bytes.data(), bytes.size(), 0);
            // As the tick reads: what the threads sent this thread, then
            // the listener; a message queued for the thread ends the wait
            // at once until it is taken.
            while (net.num_received < target) {
                network_wait_for_input(net, 100);
                msgchannel_dispatch(0, TIMEUNIT_Zero);
                network_receive(net, 0, TIMEUNIT_Zero);
            }
        });
    zmq_msg_close(&in);
    if (b().ctx->grid.node_grid.num_events_received - delivered !=
        u64(state.iterations()) * u64(batch_of(bytes.size())))
        state.SkipWithError("not every message reached the grid");
}

// From this node to the peer's PULL: network_send_message beside a raw PUSH
// from the same address.
void BM_Send(benchmark::State& state) {
    const std::vector<u8> bytes = node_message(size_t(state.range(0)), msgsocket_session(b().node->socket), 0);
    const msg_t* msg = reinterpret_cast<const msg_t*>(bytes.data());
    zmq_msg_t in;
    zmq_msg_init(&in);
    alternate(
        state, bytes.size(),
        [&](i64 batch) {
            for (i64 i = 0; i < batch; ++i) zmq_send(b().ref_push, bytes.data(), bytes.size(), 0);
            for (i64 i = 0; i < batch; ++i) zmq_msg_recv(&in, b().peer_pull, 0);
        },
        [&](i64 batch) {
            for (i64 i = 0; i < batch; ++i) {
                // False only while the peer's queue is full (EAGAIN).
                while (!network_send_message(b().node->socket, msg, b().node)) {
                    if (!b().node->socket_userdata) {
                        state.SkipWithError("the peer's node was detached");
                        return;
                    }
                }
            }
            for (i64 i = 0; i < batch; ++i) zmq_msg_recv(&in, b().peer_pull, 0);
        });
    zmq_msg_close(&in);
}

// CPU time of the command-line tick loop over 5 s without traffic, in percent
// of a core; with the service bound, or closed as in bench_api.
void idle_cpu(benchmark::State& state, bool bound) {
    appcontext_t& ctx = *b().ctx;
    if (!bound) network_close(ctx.network);
    auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    auto cpu_of = [&](const rusage& a, const rusage& z) {
        return secs(z.ru_utime) - secs(a.ru_utime) + secs(z.ru_stime) - secs(a.ru_stime);
    };
    double percent = 0, tick_percent = 0, wall = 0;
    u64 ticks = 0;
    for (auto _ : state) {
        rusage before{}, after{}, thread_before{}, thread_after{};
        getrusage(RUSAGE_SELF, &before);
        getrusage(RUSAGE_THREAD, &thread_before);
        const auto start = std::chrono::steady_clock::now();
        while (seconds_since(start) < 5) {
            applogic_tick(ctx.logic, 16, TIMEUNIT_Milliseconds);
            ++ticks;
        }
        wall = seconds_since(start);
        getrusage(RUSAGE_THREAD, &thread_after);
        getrusage(RUSAGE_SELF, &after);
        percent = 100.0 * cpu_of(before, after) / wall;
        tick_percent = 100.0 * cpu_of(thread_before, thread_after) / wall;
    }
    // The whole process (the worker threads too), and the tick's own thread.
    state.counters["cpu_percent"] = percent;
    state.counters["tick_cpu_percent"] = tick_percent;
    state.counters["ticks_per_s"] = double(ticks) / wall;
}

// GetCamera round trips from a client thread while this thread ticks as the
// command-line mode does (16 ms budget); the round trips' times in seconds
// are added to latencies.
void api_round_trips(int count, std::vector<double>& latencies, bool& answered) {
    const std::string endpoint = string_cstr(b().ctx->options.apiServerEndpoint);
    const std::string text =
        R"({"msg_type": "Request", "msg_id": "GetCamera", "msg_seq_num": 1, "msg_user_id": 1, "CameraSelection": "All"})";
    std::atomic<bool> done{false};
    std::string reply;
    std::thread client([&] {
        void* socket = socket_of(ZMQ_REQ);
        int timeout_ms = 10000;
        zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeout_ms, sizeof timeout_ms);
        zmq_connect(socket, endpoint.c_str());
        char buf[65536];
        for (int i = 0; i < count; ++i) {
            const auto start = std::chrono::steady_clock::now();
            zmq_send(socket, text.data(), text.size(), 0);
            const int n = zmq_recv(socket, buf, sizeof buf, 0);
            if (n <= 0) break;
            latencies.push_back(seconds_since(start));
            reply.assign(buf, size_t(std::min(n, int(sizeof buf))));
        }
        zmq_close(socket);
        done = true;
    });
    while (!done) applogic_tick(b().ctx->logic, 16, TIMEUNIT_Milliseconds);
    client.join();
    answered = reply.find("\"msg_result\": true") != std::string::npos;
}

double quantile_of(std::vector<double>& latencies, double q) {
    if (latencies.empty()) return 0;
    std::sort(latencies.begin(), latencies.end());
    return latencies[size_t(q * double(latencies.size() - 1))];
}

// Each iteration: 200 round trips quiet, then 200 while a peer at 127.0.0.3
// sends node messages claiming 127.0.0.9 as fast as its socket takes them
// (it waits while its queue is full).
// Counters: quiet_p50_ms, flood_p50_ms, quiet_p99_ms, flood_p99_ms,
// p99_ratio (flood over quiet; goal at most 5) and refused_per_s (refused
// messages the service read a second).
void BM_ApiGetCameraDuringFlood(benchmark::State& state) {
    constexpr int kRoundTrips = 200;
    network_t& net = b().ctx->network;
    std::vector<u8> forged = node_message(16, 1, 0);
    {
        // The same message claiming another address of the same length.
        const std::string peer = kPeer, claimed = "127.0.0.9";
        auto at = std::search(forged.begin(), forged.end(), peer.begin(), peer.end());
        if (at != forged.end()) std::copy(claimed.begin(), claimed.end(), at);
    }
    std::vector<double> quiet, flooded;
    double flood_secs = 0;
    u64 refused = 0;
    bool answered = true;
    for (auto _ : state) {
        bool ok = false;
        api_round_trips(kRoundTrips, quiet, ok);
        answered = answered && ok;
        std::atomic<bool> stop{false};
        std::thread flood([&] {
            // The sender waits while its queue is full, as a host elsewhere
            // would: spinning on a full queue would measure the flooder's
            // own use of the cores this process shares, not the service.
            void* push = socket_of(ZMQ_PUSH);
            int timeout_ms = 100;
            zmq_setsockopt(push, ZMQ_SNDTIMEO, &timeout_ms, sizeof timeout_ms);
            zmq_connect(push, from(kPeer, endpoint(kListen, network_port(net))).c_str());
            while (!stop) zmq_send(push, forged.data(), forged.size(), 0);
            zmq_close(push);
        });
        const u64 before = net.num_received;
        const auto start = std::chrono::steady_clock::now();
        // The flood is under way first.
        while (net.num_received - before < 10000 && seconds_since(start) < 10)
            applogic_tick(b().ctx->logic, 16, TIMEUNIT_Milliseconds);
        api_round_trips(kRoundTrips, flooded, ok);
        answered = answered && ok;
        stop = true;
        flood.join();
        flood_secs += seconds_since(start);
        refused += net.num_received - before;
    }
    if (!answered) state.SkipWithError("a GetCamera round trip got no reply");
    const double quiet_p99 = quantile_of(quiet, 0.99), flood_p99 = quantile_of(flooded, 0.99);
    state.counters["quiet_p50_ms"] = quantile_of(quiet, 0.5) * 1000.0;
    state.counters["flood_p50_ms"] = quantile_of(flooded, 0.5) * 1000.0;
    state.counters["quiet_p99_ms"] = quiet_p99 * 1000.0;
    state.counters["flood_p99_ms"] = flood_p99 * 1000.0;
    state.counters["p99_ratio"] = quiet_p99 > 0 ? flood_p99 / quiet_p99 : 0;
    state.counters["refused_per_s"] = flood_secs > 0 ? double(refused) / flood_secs : 0;
    // Drain what the flood left queued before the next benchmark.
    for (int i = 0; i < 100; ++i) network_receive(net, 1, TIMEUNIT_Milliseconds);
}

void BM_IdleCpuNetworkBound(benchmark::State& state) { idle_cpu(state, true); }
void BM_IdleCpuNetworkClosed(benchmark::State& state) { idle_cpu(state, false); }

bool prepare() {
    bench_t& x = b();
    network_t& net = x.ctx->network;
    if (!network_bind(net, string_scope_t(kListen), 0)) return false;
    x.zmq = zmq_ctx_new();
    x.peer_pull = socket_of(ZMQ_PULL);
    if (zmq_bind(x.peer_pull, endpoint(kPeer, network_port(net)).c_str()) != 0) return false;
    x.raw_pull = socket_of(ZMQ_PULL, network_zmq_context(net));
    if (zmq_bind(x.raw_pull, (std::string("tcp://") + kListen + ":*").c_str()) != 0) return false;
    x.push = socket_of(ZMQ_PUSH);
    x.raw_push = socket_of(ZMQ_PUSH);
    x.ref_push = socket_of(ZMQ_PUSH, network_zmq_context(net));
    if (zmq_connect(x.push, from(kPeer, endpoint(kListen, network_port(net))).c_str()) != 0 ||
        zmq_connect(x.raw_push, from(kPeer, endpoint(kListen, bound_port(x.raw_pull))).c_str()) != 0 ||
        zmq_connect(x.ref_push, from(kListen, endpoint(kPeer, network_port(net))).c_str()) != 0)
        return false;
    // The peer becomes a node of the service: its first message connects it.
    // It answers no ping: the node must outlast the run without being timed out.
    x.ctx->grid.options.camera.node_timeout = 3600;
    const std::vector<u8> hello = node_message(16, 1, 0);
    zmq_send(x.push, hello.data(), hello.size(), 0);
    const auto start = std::chrono::steady_clock::now();
    while (net.num_received == 0 && seconds_since(start) < 10) network_receive(net, 10, TIMEUNIT_Milliseconds);
    x.node = grid_find_node(x.ctx->grid, string_scope_t(kPeer), false);
    if (!x.node || !x.node->socket_userdata) return false;
    // Its connection is made once a message gets through.
    zmq_msg_t in;
    zmq_msg_init(&in);
    while (seconds_since(start) < 10) {
        grid_tick(x.ctx->grid);
        network_receive(net, 10, TIMEUNIT_Milliseconds);
        if (zmq_msg_recv(&in, x.peer_pull, ZMQ_DONTWAIT) > 0) break;
    }
    zmq_msg_close(&in);
    return true;
}

}  // namespace

BENCHMARK(BM_Receive)->Arg(64 << 10)->Arg(8 << 20)->UseRealTime();
BENCHMARK(BM_Send)->Arg(64 << 10)->Arg(8 << 20)->UseRealTime();
BENCHMARK(BM_ApiGetCameraDuringFlood)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleCpuNetworkBound)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdleCpuNetworkClosed)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
    // Freed message buffers stay with the allocator: otherwise each round
    // takes its megabytes afresh from the kernel, and the page faults (the
    // same on both sides) hide what the service itself costs.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    char tmpl[] = "/tmp/zwbench-network-XXXXXX";
    const char* home = mkdtemp(tmpl);
    if (!home) return 2;
    setenv("HOME", home, 1);
    setenv("XDG_DATA_HOME", (std::string(home) + "/.local/share").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    bool ready = false;
    {
        quiet_stdout_t quiet;
        context_init();
        context_setup(zw_STR("Pelloro 5"), zw_STR("v5.1"), 1);
        appconstants_set(&g_appconstants);
        static char name[] = "bench_network";
        static char* args[] = {name, nullptr};
        args_parse(1, args);
        appcontexthandle_t handle;
        b().ctx = appcontext_acquire(handle);
        applogic_startup(b().ctx->logic);
        // The External API, for the round trips.
        b().ctx->options.enableAPI = true;
        const int port = benchapp::free_port_guess();
        string_copy_cstr(b().ctx->options.apiServerEndpoint, ("tcp://127.0.0.1:" + std::to_string(port)).c_str());
        string_copy_cstr(b().ctx->options.apiPublisherEndpoint,
                         ("tcp://127.0.0.1:" + std::to_string(port + 2)).c_str());
        applogic_tick(b().ctx->logic, 0, TIMEUNIT_Milliseconds);
        ready = prepare();
    }
    if (ready) {
        for (u32 c = 0; c < LOGCATEGORY_Unknown; ++c) log_set_levels(0xFFFFFFFFu, c, false);
        benchmark::RunSpecifiedBenchmarks();
    } else {
        std::fprintf(stderr, "bench_network: cannot set up the peer on %s and %s\n", kListen, kPeer);
    }
    {
        quiet_stdout_t quiet;
        for (void* s : {b().push, b().raw_pull, b().raw_push, b().peer_pull, b().ref_push})
            if (s) zmq_close(s);
        if (b().zmq) zmq_ctx_term(b().zmq);
        applogic_shutdown(b().ctx->logic);
        context_term();
    }
    benchmark::Shutdown();
    const std::string cleanup = std::string("rm -rf '") + home + "'";
    return std::system(cleanup.c_str()) == 0 && ready ? 0 : 1;
}
