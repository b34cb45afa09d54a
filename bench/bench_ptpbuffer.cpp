// Receiving a 30 MiB data phase into a reused PTP buffer in 1 MiB
// lock/fill/unlock steps, as a transport does, beside memcpy of the same bytes
// into a plain block. Goal: at least half the memcpy bandwidth, and no growth
// of the buffer after the first pass (counter "growths").
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "zw/core/context.h"
#include "zw/mtp/mtpbuffer.h"

using namespace zw;

namespace {

constexpr size_t PHASE = 30u << 20;
constexpr size_t STEP = 1u << 20;

struct core_t {
    core_t() { context_init(); }
    ~core_t() { context_term(); }
};

const std::vector<u8>& source() {
    static std::vector<u8> bytes = [] {
        std::vector<u8> b(PHASE);
        for (size_t i = 0; i < b.size(); ++i) b[i] = u8(i * 131);
        return b;
    }();
    return bytes;
}

void BM_MemcpyDataPhase(benchmark::State& state) {
    const std::vector<u8>& src = source();
    u8* dst = static_cast<u8*>(std::malloc(PHASE));
    std::memset(dst, 0, PHASE);
    for (auto _ : state) {
        for (size_t at = 0; at < PHASE; at += STEP) std::memcpy(dst + at, src.data() + at, STEP);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    std::free(dst);
    state.SetBytesProcessed(i64(state.iterations()) * i64(PHASE));
}

void BM_PtpBufferDataPhase(benchmark::State& state) {
    core_t core;
    const std::vector<u8>& src = source();
    mtpbuffer_t buf;
    mtpbuffer_init(buf);
    u64 growths = 0;
    u64 capacity = 0;
    bool first = true;
    for (auto _ : state) {
        mtpbuffer_reset_raw(buf, MTPBUFFER_BLOCK_SIZE);
        for (size_t at = 0; at < PHASE; at += STEP) {
            u8* p = nullptr;
            if (!mtpbuffer_lock(buf, STEP, &p)) {
                state.SkipWithError("lock failed");
                break;
            }
            std::memcpy(p, src.data() + at, STEP);
            mtpbuffer_unlock(buf, STEP);
        }
        benchmark::DoNotOptimize(mtpbuffer_ptr(buf));
        if (!first && buf.buffer.max_bytes != capacity) ++growths;
        capacity = buf.buffer.max_bytes;
        first = false;
    }
    state.counters["growths"] = double(growths);
    state.SetBytesProcessed(i64(state.iterations()) * i64(PHASE));
    mtpbuffer_term(buf);
}

}  // namespace

BENCHMARK(BM_MemcpyDataPhase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PtpBufferDataPhase)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
