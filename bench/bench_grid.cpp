// Grid look-ups among 100,000 photos beside std::unordered_map with the same
// keys, and the tick of a grid where nothing changed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "zw/core/context.h"
#include "zw/grid/grid.h"

using namespace zw;

namespace {

// Each benchmark builds its own keys between context_init and context_term, fills its container
// before the timed loop, and then times one look-up or one tick per iteration. Both look-up
// benchmarks use this count, so their containers hold equally many entries.
constexpr size_t NUM_PHOTOS = 100000;

// UUID keys, and the order in which they are looked up.
struct keys_t {
    // text[i] and strings[i] hold the same UUID, one for each container's key type.
    std::vector<std::string> text;
    std::vector<string_t> strings;
    std::vector<size_t> order;
    keys_t() {
        strings.resize(NUM_PHOTOS);
        for (size_t i = 0; i < NUM_PHOTOS; ++i) {
            string_init(strings[i]);
            string_generate_uuid(strings[i]);
            text.push_back(string_cstr(strings[i]));
        }
        order.resize(NUM_PHOTOS);
        for (size_t i = 0; i < NUM_PHOTOS; ++i) order[i] = i;
        // The fixed seed repeats the same permutation in every run, though the UUIDs differ;
        // shuffling keeps look-ups from following insertion order.
        std::shuffle(order.begin(), order.end(), std::mt19937(42));
    }
    ~keys_t() {
        for (string_t& s : strings) string_term(s);
    }
};

void BM_GridFindPhoto(benchmark::State& state) {
    context_init();
    {
        // The inner scope ends before context_term, so the destructor of keys terminates its
        // strings while the context still exists.
        keys_t keys;
        static grid_t grid;
        grid_init(grid);
        // Passing true creates the photo; the timed loop passes false and so only finds existing
        // ones.
        for (const string_t& k : keys.strings) grid_find_photo(grid, k, true);
        size_t i = 0;
        for (auto _ : state) {
            gridphoto_t* p = grid_find_photo(grid, keys.strings[keys.order[i]], false);
            benchmark::DoNotOptimize(p);
            // Wraps after index 99,999 back to 0, so any iteration count stays within order.
            if (++i == NUM_PHOTOS) i = 0;
        }
        grid_term(grid);
    }
    context_term();
}
BENCHMARK(BM_GridFindPhoto);

void BM_UnorderedMapFind(benchmark::State& state) {
    context_init();
    {
        keys_t keys;
        std::unordered_map<std::string, void*> map;
        // The values point into keys.strings, which is not resized after construction, so they
        // stay valid.
        for (size_t i = 0; i < NUM_PHOTOS; ++i) map[keys.text[i]] = &keys.strings[i];
        size_t i = 0;
        for (auto _ : state) {
            auto it = map.find(keys.text[keys.order[i]]);
            benchmark::DoNotOptimize(it);
            if (++i == NUM_PHOTOS) i = 0;
        }
    }
    context_term();
}
BENCHMARK(BM_UnorderedMapFind);

void BM_GridIdleTick(benchmark::State& state) {
    context_init();
    {
        keys_t keys;
        static grid_t grid;
        grid_init(grid);
        gridnode_t* nodes[5];
        nodes[0] = grid_local_node(grid);
        for (int n = 1; n < 5; ++n)
            nodes[n] = grid_find_node(grid, string_scope_t(("10.0.0." + std::to_string(n + 1)).c_str()), true);
        for (int c = 0; c < 200; ++c) {
            gridcamera_t* camera =
                grid_find_camera(grid, string_scope_t(("Make|Model|" + std::to_string(c)).c_str()), true);
            camera->camera.status = CAMERASTATUS_Ready;
            string_copy_cstr(camera->camera.properties[CAMERAPROPERTYTYPE_ISO].value, "100");
            // The remainder spreads the 200 cameras evenly, 40 to a node.
            gridnode_add_camera(*nodes[c % 5], camera);
        }
        for (size_t i = 0; i < NUM_PHOTOS; ++i) {
            gridphoto_t* photo = grid_find_photo(grid, keys.strings[i], true);
            gridnode_add_photo(*nodes[i % 5], photo);
        }
        grid_tick(grid);  // the recounts and the periodic steps run once here
        u64 recounts = 0;
        for (auto _ : state) {
            grid_tick(grid);
            // Read after each tick, so a nonzero total means some tick left a change pending.
            recounts += grid.nodes_changed + grid.cameras_changed;
        }
        state.counters["pending_recounts"] = double(recounts);
        grid_term(grid);
    }
    context_term();
}
BENCHMARK(BM_GridIdleTick);

}  // namespace

BENCHMARK_MAIN();
