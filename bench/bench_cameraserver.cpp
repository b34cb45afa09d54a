// The camera server on its own camera thread, driven from a node on the
// benchmark thread:
// - round trips of a request without device work (SetSequenceNum), beside
//   the core's own request/reply round trip between two threads;
// - LiveviewFPS on "All" of 10 simulated cameras: requests and CameraUpdated
//   events per second;
// - the idle cost of the camera thread with 200 simulated cameras connected:
//   its CPU time per second of wall time (counter cpu_percent_of_core);
// - Shoot All on two simulated cameras whose photos take about 130 ms to
//   download: a burst of Shoot All sent back to back, each when the last was
//   answered, beside one Shoot All with idle cameras (counter
//   burst_per_idle_shoot: the burst's time per Shoot All over the idle one's).
// The log's standard output is silenced.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "bench_support.h"
#include "cameraserver/server_support.h"
#include "option_support.h"
#include "zw/camera/cameracontext.h"
#include "zw/cameratransport/test.h"
#include "zw/cameraserver/cameraserver.h"
#include "zw/core/config.h"
#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgids.h"
#include "zw/core/msgnode.h"

using namespace zw;
using zwtest::set_option;

namespace {

std::string temp_dir() {
    char tmpl[] = "/tmp/zwbench-cameraserver-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    return dir ? dir : "/tmp";
}

// The core's request/reply round trip between two threads, measured the way
// bench_msgroute does, so that both figures come from one run.
struct echo_t {
    msgnode_t node;
    std::thread thread;
};

void echo_handler(msgnode_t& node, msg_t* msg, void*) {
    if (msg_type(msg) == MSGTYPE_Request) msgnode_send_ack(node, msg, nullptr);
}

// The camera server on a thread of its own and a client node on the calling
// thread that counts replies and camera events.
struct rig_t {
    msgnode_t server_node;
    std::thread thread;
    msgnode_t client;
    msgbuilder_t builder;
    u64 replies = 0;
    u64 nacks = 0;
    u64 camera_events = 0;
    std::map<std::string, std::string> status;

    static void on_message(msgnode_t&, msg_t* m, void* ctx) {
        auto* rig = static_cast<rig_t*>(ctx);
        if (msg_type(m) == MSGTYPE_Reply) {
            rig->replies += 1;
            rig->nacks += msg_is_nack(m) ? 1 : 0;
        } else if (msg_type(m) == MSGTYPE_Event && msg_id(m) == GRIDMSG_CameraUpdated) {
            rig->camera_events += 1;
            string_t key, st;
            string_init(key);
            string_init(st);
            if (msgdata_get_str(msg_data(m), nullptr, u16(CAMERAKEY_CameraKey), key) &&
                msgdata_get_str(msg_data(m), nullptr, u16(CAMERAKEY_CameraStatus), st))
                rig->status[string_cstr(key)] = string_cstr(st);
            string_term(key);
            string_term(st);
        }
    }

    void start() {
        msgnode_init(server_node);
        thread = zwtest::start_server_thread(server_node);
        msgnode_wait_attached(server_node, 10, TIMEUNIT_Seconds);
        msgnode_init(client);
        msgnode_attach(client, on_message, this);
        msgnode_subscribe(client, msgnode_id(server_node));
        msgbuilder_init(builder);
    }
    void stop() {
        msgnode_unsubscribe(client, msgnode_id(server_node));
        msgchannel_send_eom(msgnode_id(server_node));
        thread.join();
        msgnode_detach(client);
        msgnode_term(client);
        msgnode_term(server_node);
        msgbuilder_term(builder);
    }
    // Sends a request the function fills and waits for its reply.
    template <typename F>
    bool request(u16 id, F&& fill) {
        msgbuilder_lock(builder);
        msg_t* msg = nullptr;
        const bool built =
            msgbuilder_begin(builder, id, MSGDATATYPE_Object) && fill(builder) && msgbuilder_end(builder, &msg) && msg;
        const bool sent = built && msgnode_send_request(client, msgnode_id(server_node), 1, msg);
        msgbuilder_unlock(builder);
        if (!sent) return false;
        const u64 want = replies + 1;
        while (replies < want) msgchannel_dispatch(0, TIMEUNIT_Infinite);
        return true;
    }
    bool connect(int n, const std::string& download_dir) {
        set_option("zwcamera.num_test_devices", std::to_string(n));
        const bool sent = request(GRIDMSG_SetOptions,
                                  [&](msgbuilder_t& b) { return zwtest::write_camera_options(b, true, download_dir); });
        if (!sent) return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < until) {
            int ready = 0;
            for (const auto& [key, st] : status) ready += st == "Ready";
            if (ready == n) return true;
            msgchannel_dispatch(10, TIMEUNIT_Milliseconds);
        }
        return false;
    }
};

void register_names() {
    camerakey_register();
    gridmsg_register();
    gridkey_register();
}

// The rig started with that many simulated cameras connected; false, with
// the rig stopped again and the benchmark skipped, when they do not connect.
bool start_connected(benchmark::State& state, rig_t& rig, int cameras) {
    register_names();
    set_option("zwcamera.num_test_devices", "0");
    rig.start();
    if (rig.connect(cameras, temp_dir())) return true;
    state.SkipWithError("cameras did not connect");
    rig.stop();
    return false;
}

void BM_CoreRoundTrip(benchmark::State& state) {
    context_scope_t core;
    echo_t echo;
    msgnode_init(echo.node);
    echo.thread = std::thread([&echo] {
        context_init();
        msgnode_attach(echo.node, echo_handler, nullptr);
        while (!msgchannel_is_eom()) msgchannel_dispatch(0, TIMEUNIT_Infinite);
        msgnode_detach(echo.node);
        context_term();
    });
    msgnode_wait_attached(echo.node, 10, TIMEUNIT_Seconds);
    msgnode_t node;
    msgnode_init(node);
    u64 replies = 0;
    msgnode_attach(
        node, [](msgnode_t&, msg_t*, void* ctx) { *static_cast<u64*>(ctx) += 1; }, &replies);
    msgbuilder_t b;
    msgbuilder_init(b);
    msgbuilder_lock(b);
    msg_t* msg = nullptr;
    msgbuilder_begin(b, GRIDMSG_SetSequenceNum, MSGDATATYPE_Object);
    msgbuilder_add_u32(b, u16(CAMERAKEY_PhotoSequenceNum), 7);
    msgbuilder_end(b, &msg);
    u64 n = 0;
    for (auto _ : state) {
        if (!msgnode_send_request(node, msgnode_id(echo.node), 1, msg)) {
            state.SkipWithError("request failed");
            break;
        }
        n += 1;
        while (replies < n) msgchannel_dispatch(0, TIMEUNIT_Infinite);
    }
    state.counters["round_trips_per_s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
    msgbuilder_unlock(b);
    msgbuilder_term(b);
    msgnode_detach(node);
    msgnode_term(node);
    msgchannel_send_eom(msgnode_id(echo.node));
    echo.thread.join();
    msgnode_term(echo.node);
}

// range(0) 1: as the program runs, with the server's "camera request" and
// "camera response" lines; 0: with the Camera category's Info lines off, to
// show what those two lines cost.
void BM_CameraServerRoundTrip(benchmark::State& state) {
    quiet_stdout_t quiet;
    context_scope_t core;
    register_names();
    const bool info = state.range(0) != 0;
    if (!info) log_set_levels(LOGLEVEL_Info, LOGCATEGORY_Camera, false);
    set_option("zwcamera.num_test_devices", "0");
    rig_t rig;
    rig.start();
    u64 n = 0;
    for (auto _ : state) {
        if (!rig.request(GRIDMSG_SetSequenceNum,
                         [](msgbuilder_t& b) { return msgbuilder_add_u32(b, u16(CAMERAKEY_PhotoSequenceNum), 7); })) {
            state.SkipWithError("request failed");
            break;
        }
        n += 1;
    }
    state.counters["round_trips_per_s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
    rig.stop();
    if (!info) log_set_levels(LOGLEVEL_Info, LOGCATEGORY_Camera, true);
}

void BM_LiveviewFPSAll(benchmark::State& state) {
    const int cameras = int(state.range(0));
    quiet_stdout_t quiet;
    context_scope_t core;
    rig_t rig;
    if (!start_connected(state, rig, cameras)) return;
    const u64 events0 = rig.camera_events;
    u64 n = 0;
    s32 fps = 1;
    for (auto _ : state) {
        fps = fps % 30 + 1;  // a new rate every time, so every camera publishes
        if (!rig.request(GRIDMSG_LiveviewFPS, [&](msgbuilder_t& b) {
                string_t all;
                string_init(all);
                string_set_cstr(all, "All");
                const bool ok = msgbuilder_add_str(b, u16(CAMERAKEY_CameraSelection), all) &&
                                msgbuilder_add_s32(b, u16(CAMERAKEY_CameraLiveviewFPS), fps);
                string_term(all);
                return ok;
            })) {
            state.SkipWithError("request failed");
            break;
        }
        n += 1;
    }
    state.counters["requests_per_s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
    state.counters["camera_events_per_s"] =
        benchmark::Counter(double(rig.camera_events - events0), benchmark::Counter::kIsRate);
    rig.stop();
}

double thread_cpu_seconds(std::thread& t) {
    clockid_t clock;
    if (pthread_getcpuclockid(t.native_handle(), &clock) != 0) return 0;
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_IdleCameraThread(benchmark::State& state) {
    const int cameras = int(state.range(0));
    quiet_stdout_t quiet;
    context_scope_t core;
    rig_t rig;
    if (!start_connected(state, rig, cameras)) return;
    double percent = 0;
    for (auto _ : state) {
        const double cpu0 = thread_cpu_seconds(rig.thread);
        const auto t0 = std::chrono::steady_clock::now();
        // The client keeps taking the events the idle cameras publish.
        while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
            msgchannel_dispatch(50, TIMEUNIT_Milliseconds);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        percent = 100.0 * (thread_cpu_seconds(rig.thread) - cpu0) / wall;
        state.SetIterationTime(wall);
    }
    state.counters["cpu_percent_of_core"] = percent;
    rig.stop();
}

// Photos saved in the folder: regular files but the hidden temporaries of
// saves in progress.
size_t count_photos(const std::string& dir) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_regular_file(type_ec) && it->path().filename().string().rfind('.', 0) != 0) n += 1;
    }
    return n;
}

template <typename F>
bool dispatch_until(F&& done, int seconds = 120) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        msgchannel_dispatch(5, TIMEUNIT_Milliseconds);
    }
    return true;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// range(0): Shoot All requests in the burst.
void BM_ShootAllBurst(benchmark::State& state) {
    constexpr int cameras = 2;
    constexpr int idle_shots = 5;
    constexpr size_t photo_bytes = 4u << 20;
    const int burst = int(state.range(0));
    quiet_stdout_t quiet;
    context_scope_t core;
    register_names();
    // The generated photo made 4 MiB long, as a photo folder of one file.
    const std::string photos = temp_dir();
    u64 n = 0;
    const u8* jpeg = testphoto_bytes(n);
    if (!jpeg) {
        state.SkipWithError("no simulated photo");
        return;
    }
    std::string bytes(reinterpret_cast<const char*>(jpeg), size_t(n));
    if (bytes.size() < photo_bytes) bytes.resize(photo_bytes, '\0');
    std::ofstream(photos + "/photo.jpg", std::ios::binary) << bytes;
    set_option("zwcamera.test_photo_path", photos);
    set_option("zwcamera.num_test_devices", "0");
    const std::string downloads = temp_dir();
    rig_t rig;
    rig.start();
    if (!rig.connect(cameras, downloads)) {
        state.SkipWithError("cameras did not connect");
        rig.stop();
        return;
    }
    auto all = [](msgbuilder_t& b) {
        string_t text;
        string_init(text);
        string_set_cstr(text, "All");
        const bool ok = msgbuilder_add_str(b, u16(CAMERAKEY_CameraSelection), text);
        string_term(text);
        return ok;
    };
    // Every photo so far saved and every camera back to Ready.
    auto idle = [&](size_t files) {
        if (count_photos(downloads) < files) return false;
        int ready = 0;
        for (const auto& [key, st] : rig.status) ready += st == "Ready";
        return ready == cameras;
    };
    double idle_ms = 0, burst_ms = 0, saved_ms = 0;
    size_t saved = 0;
    u64 refused = 0;
    for (auto _ : state) {
        size_t files = count_photos(downloads);
        double sum = 0;
        for (int i = 0; i < idle_shots; ++i) {
            if (!dispatch_until([&] { return idle(files); })) break;
            const auto t0 = std::chrono::steady_clock::now();
            rig.request(GRIDMSG_Shoot, all);
            sum += ms_since(t0);
            files += cameras;
        }
        idle_ms = sum / idle_shots;
        if (!dispatch_until([&] { return idle(files); })) {
            state.SkipWithError("the cameras did not settle");
            break;
        }
        const u64 nacks0 = rig.nacks;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < burst; ++i) rig.request(GRIDMSG_Shoot, all);
        burst_ms = ms_since(t0);
        refused = rig.nacks - nacks0;
        dispatch_until([&] { return count_photos(downloads) >= files + size_t(burst * cameras); }, 60);
        saved_ms = ms_since(t0);
        saved = count_photos(downloads) - files;
        state.SetIterationTime(burst_ms / 1000.0);
    }
    state.counters["idle_shoot_ms"] = idle_ms;
    state.counters["burst_ms_per_shoot"] = burst_ms / burst;
    state.counters["burst_per_idle_shoot"] = idle_ms > 0 ? burst_ms / burst / idle_ms : 0;
    state.counters["burst_saved_ms_per_shoot"] = saved_ms / burst;
    state.counters["photos_saved"] = double(saved);
    state.counters["refused"] = double(refused);
    rig.stop();
    std::error_code ec;
    std::filesystem::remove_all(downloads, ec);
    std::filesystem::remove_all(photos, ec);
}

}  // namespace

BENCHMARK(BM_CoreRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CameraServerRoundTrip)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveviewFPSAll)->Arg(10)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleCameraThread)->Arg(200)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShootAllBurst)->Arg(25)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
