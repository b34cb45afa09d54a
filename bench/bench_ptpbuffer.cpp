// Receiving a 30 MiB data phase into a reused PTP buffer in 1 MiB
// lock/fill/unlock steps, as a transport does, beside memcpy of the same bytes
// into a plain block. Goal: at least half the memcpy bandwidth, and no growth
// of the buffer after the first pass (counter "growths").
// The first pass, which grows the buffer from nothing, runs before the
// timing (as the reference's block is filled before its own) and is reported
// apart: its time, its growths and the page faults they cost.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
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

long minor_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// One data phase into the buffer; false when a lock fails.
bool receive_phase(mtpbuffer_t& buf, const std::vector<u8>& src) {
    mtpbuffer_reset_raw(buf, MTPBUFFER_BLOCK_SIZE);
    for (size_t at = 0; at < PHASE; at += STEP) {
        u8* p = nullptr;
        if (!mtpbuffer_lock(buf, STEP, &p)) return false;
        std::memcpy(p, src.data() + at, STEP);
        mtpbuffer_unlock(buf, STEP);
    }
    benchmark::DoNotOptimize(mtpbuffer_ptr(buf));
    return true;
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
    // The first pass, untimed: the buffer grows from nothing to the phase.
    u64 first_growths = 0;
    u64 capacity = 0;
    const long faults = minor_faults();
    const auto begin = std::chrono::steady_clock::now();
    mtpbuffer_reset_raw(buf, MTPBUFFER_BLOCK_SIZE);
    for (size_t at = 0; at < PHASE; at += STEP) {
        u8* p = nullptr;
        if (!mtpbuffer_lock(buf, STEP, &p)) break;
        std::memcpy(p, src.data() + at, STEP);
        mtpbuffer_unlock(buf, STEP);
        if (buf.buffer.max_bytes != capacity) ++first_growths;
        capacity = buf.buffer.max_bytes;
    }
    const double first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    const long first_faults = minor_faults() - faults;
    u64 growths = 0;
    for (auto _ : state) {
        if (!receive_phase(buf, src)) {
            state.SkipWithError("lock failed");
            break;
        }
        if (buf.buffer.max_bytes != capacity) ++growths;
        capacity = buf.buffer.max_bytes;
    }
    state.counters["growths"] = double(growths);
    state.counters["first_pass_ms"] = first_ms;
    state.counters["first_pass_growths"] = double(first_growths);
    state.counters["first_pass_faults"] = double(first_faults);
    state.SetBytesProcessed(i64(state.iterations()) * i64(PHASE));
    mtpbuffer_term(buf);
}

}  // namespace

// At least a second each, so that a figure is many passes, not one.
BENCHMARK(BM_MemcpyDataPhase)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PtpBufferDataPhase)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_MAIN();
