// GetObject of a 25 MB object through the scripted peer with
// mtpdevice_execute_read (the peer's copy into the container stands for the
// transport's), beside memcpy of the same 25 MB. Goal: at least half the
// memcpy rate, so the engine adds at most one pass over the bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ptppeer.h"
#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/mtp/mtpcontext.h"
#include "zw/mtp/mtpdevice.h"

using namespace zw;

namespace {

constexpr u64 OBJECT_SIZE = 25u * 1000u * 1000u;

struct core_t {
    core_t() {
        context_init();
        log_set_levels(LOGLEVEL_Info | LOGLEVEL_Error | LOGLEVEL_Warning, LOGCATEGORY_Camera, false);
    }
    ~core_t() { context_term(); }
};

zwtest::bytes_t object_bytes() {
    zwtest::bytes_t b(OBJECT_SIZE);
    for (u64 i = 0; i < OBJECT_SIZE; ++i) b[i] = zwtest::ptppeer_default_byte(i);
    return b;
}

void BM_Memcpy25MB(benchmark::State& state) {
    const zwtest::bytes_t src = object_bytes();
    std::vector<u8> dst(OBJECT_SIZE);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), OBJECT_SIZE);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(i64(state.iterations() * OBJECT_SIZE));
}

void BM_GetObject25MB(benchmark::State& state) {
    core_t core;
    {
        zwtest::ptppeer_t peer;
        zwtest::ptppeer_standard_camera(peer);
        const zwtest::bytes_t data = object_bytes();
        const u32 handle = zwtest::ptppeer_add_object(peer, 0x3801, "IMG_0001.JPG", data.size(), &data);
        mtpdevice_t device;
        mtpdevice_init(device);
        if (!zwtest::ptppeer_attach(peer, device)) state.SkipWithError("set-up failed");
        mtpcontext_t ctx;
        mtpcontext_init(ctx);
        mtpbuffer_t& buf = mtpcontext_buffer(ctx);
        for (auto _ : state) {
            if (!mtpdevice_execute_read(device, buf, 0x1009, mtpparams_make(handle)) ||
                mtpbuffer_num_bytes(buf) != OBJECT_SIZE)
                state.SkipWithError("GetObject failed");
            peer.transcript.clear();
            benchmark::DoNotOptimize(mtpbuffer_ptr(buf));
        }
        state.SetBytesProcessed(i64(state.iterations() * OBJECT_SIZE));
        mtpcontext_term(ctx);
        mtpdevice_clear_updates(device);
        mtpdevice_term(device);
    }
}

}  // namespace

BENCHMARK(BM_Memcpy25MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetObject25MB)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
