// Allocation and release pairs per second: the tagged allocator beside plain malloc/free.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "zw/core/context.h"
#include "zw/core/memory.h"

using namespace zw;

namespace {

// Ties the context to a scope. Each benchmark that allocates with memory_alloc declares it first,
// so context_term runs after the last memory_release.
struct core_t {
    core_t() { context_init(); }
    ~core_t() { context_term(); }
};

void BM_MallocFree(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(size);
        // Keeps the compiler from removing the malloc and free pair as unused.
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MemoryAllocRelease(benchmark::State& state) {
    core_t core;
    const u64 size = u64(state.range(0));
    for (auto _ : state) {
        void* p = memory_alloc(size, 8, memorytag("bmk"), 0);
        benchmark::DoNotOptimize(p);
        memory_release(p);
    }
    state.SetItemsProcessed(state.iterations());
}

// A working set of live blocks, closer to real use than one block at a time.
void BM_MallocFreeMixed(benchmark::State& state) {
    // All slots start null, so the first 64 iterations release null; from then on each iteration
    // frees the block stored 64 iterations earlier.
    void* live[64] = {};
    size_t i = 0;
    for (auto _ : state) {
        std::free(live[i]);
        // Sizes step by 40 from 16 (slot 0) to 1976 (slot 49), then wrap: slot 50 gets 16 again
        // and slot 63 gets 536.
        live[i] = std::malloc(16 + (i * 40) % 2000);
        benchmark::DoNotOptimize(live[i]);
        // The mask wraps 63 to 0 and works only because the array length is a power of two.
        i = (i + 1) & 63;
    }
    for (void* p : live) std::free(p);
    state.SetItemsProcessed(state.iterations());
}

void BM_MemoryMixed(benchmark::State& state) {
    core_t core;
    void* live[64] = {};
    size_t i = 0;
    for (auto _ : state) {
        memory_release(live[i]);
        live[i] = memory_alloc(16 + (i * 40) % 2000, 8, memorytag("bmk"), 0);
        benchmark::DoNotOptimize(live[i]);
        i = (i + 1) & 63;
    }
    // Must empty the slots before core's destructor ends the context.
    for (void* p : live) memory_release(p);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_MallocFree)->Arg(64)->Arg(4096);
BENCHMARK(BM_MemoryAllocRelease)->Arg(64)->Arg(4096);
BENCHMARK(BM_MallocFreeMixed);
BENCHMARK(BM_MemoryMixed);
BENCHMARK_MAIN();
