// Record change polling: the cost of record_has_changed when nothing changed
// (the common case of every option reader), and of the poll-and-copy path of
// an option whose value changes on every pass.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "zw/core/config.h"
#include "zw/core/context.h"
#include "zw/core/record.h"
#include "zw/core/string.h"

using namespace zw;

namespace {

// Times change polling at two levels, on a bare record and through config_t. The unchanged cases
// lock and unlock the record, or read the value, once before the loop, so that the loop itself
// only polls. The changed case binds a reader and a writer to one name, and each pass writes
// through one and polls through the other.
void BM_RecordPollUnchanged(benchmark::State& state) {
    record_t h;
    record_init(h);
    record_open(h, RECORDSLOT_Config, zw_STR("bench.poll"));
    void* data = nullptr;
    record_lock(h, &data);
    record_unlock(h, data, nullptr, nullptr, false);
    for (auto _ : state) benchmark::DoNotOptimize(record_has_changed(h));
    state.SetItemsProcessed(state.iterations());
    record_term(h);
}
BENCHMARK(BM_RecordPollUnchanged);

void BM_ConfigPollUnchanged(benchmark::State& state) {
    config_t cfg;
    config_init(cfg);
    config_bind(cfg, zw_STR("bench.cfg_unchanged"), zw_STR("5"));
    config_value(cfg);
    for (auto _ : state) {
        if (config_has_changed(cfg)) benchmark::DoNotOptimize(config_value(cfg));
    }
    state.SetItemsProcessed(state.iterations());
    config_term(cfg);
}
BENCHMARK(BM_ConfigPollUnchanged);

void BM_ConfigPollChanged(benchmark::State& state) {
    config_t reader, writer;
    config_init(reader);
    config_init(writer);
    config_bind(reader, zw_STR("bench.cfg_changed"), zw_STR("0"));
    config_bind(writer, zw_STR("bench.cfg_changed"), zw_STR("0"));
    // The first text already differs from the default "0", and the two then alternate by the low
    // bit of n, so every write brings a new value.
    const string_t* texts[2] = {&zw_STR("1048576"), &zw_STR("65536")};
    u32 n = 0;
    for (auto _ : state) {
        // The write is inside the timed loop, so the figure includes its cost.
        config_set_value(writer, *texts[n++ & 1]);
        if (config_has_changed(reader)) benchmark::DoNotOptimize(config_value(reader));
    }
    state.SetItemsProcessed(state.iterations());
    config_term(reader);
    config_term(writer);
}
BENCHMARK(BM_ConfigPollChanged);

}  // namespace

int main(int argc, char** argv) { return bench_main_in_core(argc, argv); }
