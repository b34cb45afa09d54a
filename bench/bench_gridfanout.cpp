// The fan-out of one Shoot on All: from the relay endpoint on node 0 to its
// single answer, with four child nodes of 50 simulated cameras each beside
// one child of 50, in the same run; and the spread of the instants at which
// the cameras were sent InitiateCapture. The children are processes of the
// multi-node test bed; their photo folder holds one small JPEG, so the figure
// is the grid's and the camera stack's, not the simulated wire's.
//
// Also persisting a grid photo (its object file written with a safe save)
// beside a plain write of the same text, in the same run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gridbed.h"
#include "zw/core/context.h"
#include "zw/core/msgjson.h"
#include "zw/grid/grid.h"

using namespace zw;

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int k_cameras = 50;
constexpr double k_deadline = 120;

double g_one_node_ms = 0;  // the mean of one child, for the ratio of four

// The instants, in ms of the day, of the lines of a log that hold `line`
// ("[hh:mm:ss.mmm ...").
std::vector<double> line_instants(const std::string& log, const std::string& line) {
    std::vector<double> out;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
        const size_t start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
        unsigned h = 0, m = 0, sec = 0, ms = 0;
        // a BOM may open the file
        const char* p = log.c_str() + start;
        while (*p && *p != '[') ++p;
        if (std::sscanf(p, "[%u:%u:%u.%u", &h, &m, &sec, &ms) == 4)
            out.push_back(((h * 60.0 + m) * 60.0 + sec) * 1000.0 + ms);
    }
    return out;
}

// The shots' InitiateCapture instants of every child: split where more than
// half a second passes without one; answers each shot's spread in ms.
std::vector<double> capture_spreads(zwtest::gridbed_t& bed, int children) {
    std::vector<double> all;
    for (int k = 1; k <= children; ++k) {
        std::vector<double> t =
            line_instants(zwtest::gridbed_log(bed, k), "sent PTP command to device: InitiateCapture()");
        all.insert(all.end(), t.begin(), t.end());
    }
    std::sort(all.begin(), all.end());
    std::vector<double> spreads;
    size_t first = 0;
    for (size_t i = 1; i <= all.size(); ++i) {
        if (i == all.size() || all[i] - all[i - 1] > 500) {
            spreads.push_back(all[i - 1] - all[first]);
            first = i;
        }
    }
    return spreads;
}

// The photos of child nodes on disk with their hash.
size_t photos_back(grid_t& grid) {
    size_t n = 0;
    for (gridphoto_t* p : grid_photos(grid))
        n += p->info.location == PHOTOLOCATION_LocalDisk && string_not_empty(p->info.hash) && p->node &&
             p->node->is_network;
    return n;
}

void BM_FanOut(benchmark::State& state) {
    const int children = int(state.range(0));
    char tmpl[] = "/tmp/bench-gridfanout-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    const std::string home = tmpl;
    zwtest::set_home(home);
    context_init();
    {
        auto bed = std::make_unique<zwtest::gridbed_t>();
        std::vector<gridnode_t*> nodes;
        const std::string photos = home + "/source";
        std::filesystem::create_directories(photos);
        zwtest::gridbed_write_jpeg(photos + "/photo.jpg");
        if (!zwtest::gridbed_init(*bed) || !zwtest::gridbed_start_cameras(*bed, children, k_cameras, photos, nodes)) {
            state.SkipWithError("the bed did not start");
        } else {
            grid_t& grid = bed->grid;
            clock_type::time_point answered;
            bed->local.on_reply = [&](const msg_t*) { answered = clock_type::now(); };
            gridtest::Msg shoot = gridtest::build(GRIDMSG_Shoot, MSGTYPE_Request, [](msgbuilder_t& b) {
                msgbuilder_add_str(b, CAMERAKEY_CameraSelection, string_scope_t("All"));
            });
            const size_t total = size_t(children * k_cameras);
            size_t shots = 0;
            double sum_ms = 0;
            for (auto _ : state) {
                const size_t before = bed->local.answers.size();
                const auto sent = clock_type::now();
                zwtest::gridbed_send_request(*bed, shoot);
                while (bed->local.answers.size() == before && clock_type::now() - sent < std::chrono::seconds(30)) {
                    msgchannel_dispatch(0, TIMEUNIT_Zero);
                    network_receive(bed->network, 1, TIMEUNIT_Milliseconds);
                    grid_tick(grid);
                }
                if (bed->local.answers.size() == before || msg_is_nack(bed->local.answers.back().msg())) {
                    state.SkipWithError("Shoot was not acknowledged");
                    break;
                }
                const double ms = std::chrono::duration<double, std::milli>(answered - sent).count();
                state.SetIterationTime(ms / 1000.0);
                sum_ms += ms;
                shots += 1;
                // The shot settles: every photo back and the cameras idle again.
                zwtest::gridbed_pump_until(
                    *bed,
                    [&](std::string& missing) {
                        missing = "the shot's photos back";
                        return photos_back(grid) >= shots * total && array_is_empty(grid.tasks.tasks);
                    },
                    k_deadline);
                zwtest::gridbed_pump_for(*bed, 0.5);
            }
            bed->local.on_reply = nullptr;
            for (int k = 1; k <= children; ++k) zwtest::gridbed_stop(*bed, k);
            if (shots > 0) {
                const double mean = sum_ms / double(shots);
                state.counters["cameras"] = double(total);
                state.counters["answer_ms"] = mean;
                if (children == 1)
                    g_one_node_ms = mean;
                else if (g_one_node_ms > 0)
                    state.counters["ratio_to_one_node"] = mean / g_one_node_ms;
                std::vector<double> spreads = capture_spreads(*bed, children);
                if (!spreads.empty()) {
                    double s = 0;
                    for (double x : spreads) s += x;
                    state.counters["capture_spread_ms"] = s / double(spreads.size());
                    state.counters["capture_spread_max_ms"] = *std::max_element(spreads.begin(), spreads.end());
                    state.counters["capture_shots"] = double(spreads.size());
                }
            }
        }
        zwtest::gridbed_term(*bed);
    }
    context_term();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}
// One child first: the four children's counter is their ratio to it.
BENCHMARK(BM_FanOut)->Arg(1)->Arg(4)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

struct store_t {
    std::string root;
    store_t() {
        char tmpl[] = "/tmp/bench-gridstore-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        root = tmpl;
    }
    ~store_t() { std::system(("rm -rf " + root).c_str()); }
};

// A photo as a 200-camera shot leaves it: on disk, scanned, with its hash.
gridphoto_t* make_photo(grid_t& grid) {
    string_scope_t key;
    string_generate_uuid(key);
    gridphoto_t* p = grid_find_photo(grid, key, true);
    gridnode_add_photo(*grid_local_node(grid), p);
    photo_t& info = p->info;
    info.location = PHOTOLOCATION_LocalDisk;
    info.format = CODECTYPE_JPEG;
    info.sequence_num = 1234;
    info.batch_num = 12;
    info.is_scanned = true;
    string_copy_cstr(info.original_name, "IMG_0001.JPG");
    string_copy_cstr(info.original_path, "/store_00010001/DCIM/100CANON/IMG_0001.JPG");
    string_copy_cstr(info.computed_name, "session_north_1234");
    string_copy_cstr(info.barcode_info, "BEGIN:VCARD\nFN:Someone\nEND:VCARD");
    string_copy_cstr(info.hash, "d41d8cd98f00b204e9800998ecf8427e");
    return p;
}

// The grid set up on the store's photo folder, holding one photo.
gridphoto_t* start_with_photo(grid_t& grid, const store_t& store) {
    grid_init(grid);
    grid_set_local_address(grid, zw_STR("10.0.0.1"), zw_STR("tcp://10.0.0.1:5555"));
    directory_set(grid.photo_store, string_scope_t((store.root + "/photos").c_str()));
    return make_photo(grid);
}

void BM_PersistPhoto(benchmark::State& state) {
    context_init();
    {
        store_t store;
        static grid_t grid;
        gridphoto_t* p = start_with_photo(grid, store);
        for (auto _ : state) gridphoto_persist(grid, p);
        grid_term(grid);
    }
    context_term();
}
BENCHMARK(BM_PersistPhoto)->Unit(benchmark::kMicrosecond);

// The reference: the same object text written with a plain fopen/fwrite.
void BM_PlainWrite(benchmark::State& state) {
    context_init();
    {
        store_t store;
        static grid_t grid;
        gridphoto_t* p = start_with_photo(grid, store);
        gridphoto_persist(grid, p);
        std::string path = filename_cstr(p->object_file), text;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
            std::fclose(f);
        }
        state.counters["bytes"] = double(text.size());
        std::string plain = store.root + "/plain.json";
        for (auto _ : state) {
            FILE* f = std::fopen(plain.c_str(), "wb");
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        grid_term(grid);
    }
    context_term();
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
