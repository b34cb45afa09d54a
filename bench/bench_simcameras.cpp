// Simulated cameras under the transport manager, driven by the loop that
// stands in for the camera server (manager update, device updates, 16 ms of
// message dispatch a pass).
//
// Fire to last photo: N cameras connected and lent to latch workers on one
// latch; the time from the release to the last photo saved. The photo folder
// holds one small real JPEG (1024 x 683), so the figure measures the stack
// rather than the simulated wire speed. Counter ratio_to_one = time(N) /
// time(1), both from this run. Goal: at most 2 at N = 200. The generated
// 6000 x 4000 photo is reported too, and spread_ms, the spread of the
// "latch released" instants, both without a goal.
//
// Idle CPU: 200 connected cameras left idle for 10 s beside the same loop
// with none. Counter cpu_percent_of_core = process CPU time / wall time.
// Goal: below 5.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_photo.h"
#include "cameratransport/camera_loop.h"
#include "option_support.h"
#include "zw/camera/cameracontext.h"
#include "zw/cameratransport/trmanager.h"
#include "zw/core/config.h"
#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/core/msgbuilder.h"

using namespace zw;
using zwtest::camera_loop_pass;
using zwtest::cameras_ready;
using zwtest::edit_camera_options;
using zwtest::pass_until;
using zwtest::set_option;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

std::string base_dir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/zwbench-simcameras-XXXXXX";
        const char* made = mkdtemp(tmpl);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

// The folder with the one small JPEG, made once by libjpeg-turbo.
std::string small_photo_dir() {
    static const std::string dir = [] {
        const std::string d = base_dir() + "/photo";
        fs::create_directories(d);
        const std::vector<unsigned char> jpeg = make_photo_jpeg(1024, 683);
        std::ofstream(d + "/small.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        return d;
    }();
    return dir;
}

// Standard output goes to a file while the cameras run: the log lines are
// kept for the release instants and stay out of the benchmark's report.
struct quiet_t {
    std::string path;
    int saved = -1;
    explicit quiet_t(const std::string& p) : path(p) {
        std::fflush(stdout);
        saved = dup(1);
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (f) {
            dup2(fileno(f), 1);
            std::fclose(f);
        }
    }
    ~quiet_t() {
        std::fflush(stdout);
        if (saved >= 0) {
            dup2(saved, 1);
            close(saved);
        }
    }
};

// The process with its core and camera loop.
struct rig_t {
    trmanager_t* mgr = nullptr;
    std::string download_dir;
    int num_cameras = 0;

    rig_t(int n, const std::string& photo_dir, const std::string& name) : num_cameras(n) {
        context_init();
        log_set_levels(LOGLEVEL_Verbose | LOGLEVEL_Trace, LOGCATEGORY_Camera, false);
        download_dir = base_dir() + "/" + name;
        fs::remove_all(download_dir);
        fs::create_directories(download_dir);
        edit_camera_options([&](cameraoptions_t& o) {
            o.auto_connect = true;
            string_set_cstr(o.download_path, download_dir.c_str());
        });
        set_option("zwcamera.test_photo_path", photo_dir);
        set_option("zwcamera.num_test_devices", std::to_string(n));
        trmanager_init(mgr);
        trmanager_start(*mgr);
    }
    ~rig_t() {
        trmanager_shutdown(*mgr);
        trmanager_term(mgr);
        context_term();
    }
    void pass() { camera_loop_pass(*mgr); }
    template <typename F>
    bool run_until(F&& done, int seconds) {
        return pass_until(done, seconds, [&] { pass(); });
    }
    bool all_ready() { return cameras_ready(*mgr, num_cameras); }
    size_t num_files() {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(download_dir))
            if (e.is_regular_file()) ++n;
        return n;
    }
};

std::vector<long long> released_instants(const std::string& log_path) {
    std::vector<long long> out;
    std::ifstream in(log_path);
    std::string line;
    const std::string mark = "latch released at ";
    while (std::getline(in, line)) {
        const size_t at = line.find(mark);
        if (at != std::string::npos) out.push_back(std::atoll(line.c_str() + at + mark.size()));
    }
    return out;
}

std::map<std::string, double> g_time_of_one;  // mean seconds at N = 1, by photo kind

void fire_to_last_photo(benchmark::State& state, bool generated) {
    const int n = int(state.range(0));
    const std::string kind = generated ? "generated" : "small";
    const std::string log_path = base_dir() + "/log-" + kind + "-" + std::to_string(n) + ".txt";
    double total = 0;
    double spread = 0;
    {
        quiet_t quiet(log_path);
        rig_t rig(n, generated ? std::string() : small_photo_dir(), "dl-" + kind + "-" + std::to_string(n));
        if (!rig.run_until([&] { return rig.all_ready(); }, 120)) {
            state.SkipWithError("cameras did not connect");
            return;
        }
        size_t expected = 0;
        // One round: the seconds from the release to the last photo, or a
        // negative value when photos are missing.
        auto round = [&]() {
            trmanager_engage_latch(*rig.mgr, 0);
            hashtable_foreach(trmanager_devices(*rig.mgr), [](trdevice_t& d) { trdevice_latch(d, 0); });
            const auto settle = clock_type::now() + std::chrono::milliseconds(300);
            while (clock_type::now() < settle) rig.pass();  // every worker into its latch wait
            expected += size_t(n);

            const auto start = clock_type::now();
            trmanager_release_latch(*rig.mgr, 0);
            const bool done = rig.run_until([&] { return rig.num_files() >= expected; }, 120);
            const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
            if (!done) return -1.0;
            // Back with the camera thread before the next round.
            rig.run_until([&] { return rig.all_ready(); }, 60);
            return seconds;
        };
        // A first round, not counted, carries the first-call costs (the
        // workers' first photos, the codecs, the folders).
        if (round() < 0) {
            state.SkipWithError("photos missing");
            return;
        }
        for (auto _ : state) {
            const double seconds = round();
            if (seconds < 0) {
                state.SkipWithError("photos missing");
                break;
            }
            state.SetIterationTime(seconds);
            total += seconds;
        }
    }
    // Each round's n instants: the rounds are apart by the settling time.
    std::vector<long long> instants = released_instants(log_path);
    std::sort(instants.begin(), instants.end());
    size_t rounds = 0;
    for (size_t at = 0; at + size_t(n) <= instants.size(); at += size_t(n), ++rounds)
        spread += double(instants[at + size_t(n) - 1] - instants[at]) / 1000.0;
    if (rounds) spread /= double(rounds);
    const double mean = state.iterations() ? total / double(state.iterations()) : 0;
    if (n == 1) g_time_of_one[kind] = mean;
    const double one = g_time_of_one.count(kind) ? g_time_of_one[kind] : 0;
    state.counters["ratio_to_one"] = one > 0 ? mean / one : 0;
    state.counters["spread_ms"] = spread;
}

void BM_FireToLastPhoto(benchmark::State& state) { fire_to_last_photo(state, false); }
void BM_FireToLastPhotoGenerated(benchmark::State& state) { fire_to_last_photo(state, true); }

double cpu_seconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void BM_IdleCpu(benchmark::State& state) {
    const int n = int(state.range(0));
    double percent = 0;
    {
        quiet_t quiet(base_dir() + "/log-idle-" + std::to_string(n) + ".txt");
        rig_t rig(n, small_photo_dir(), "dl-idle-" + std::to_string(n));
        if (!rig.run_until([&] { return rig.all_ready(); }, 120)) {
            state.SkipWithError("cameras did not connect");
            return;
        }
        for (auto _ : state) {
            const double cpu0 = cpu_seconds();
            const auto t0 = clock_type::now();
            while (clock_type::now() - t0 < std::chrono::seconds(10)) rig.pass();
            const double wall = std::chrono::duration<double>(clock_type::now() - t0).count();
            percent = 100.0 * (cpu_seconds() - cpu0) / wall;
            state.SetIterationTime(wall);
        }
    }
    state.counters["cpu_percent_of_core"] = percent;
}

}  // namespace

BENCHMARK(BM_FireToLastPhoto)->Arg(1)->Arg(16)->Arg(200)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_FireToLastPhotoGenerated)->Arg(1)->Arg(200)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_IdleCpu)->Arg(0)->Arg(200)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_MAIN();
