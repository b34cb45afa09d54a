// Channel throughput between a writer thread and the reader thread, and a
// plain memcpy of the same bytes for comparison.
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>
#include <vector>

#include "zw/core/channel.h"
#include "zw/core/context.h"

using namespace zw;

namespace {

// Each iteration moves one batch of records of range(0) bytes from a writer
// thread to this thread, which reads them in place.
void BM_ChannelTransfer(benchmark::State& state) {
    const u64 len = u64(state.range(0));
    const u64 batch = len <= 1024 ? 100000 : 64;
    context_scope_t core;
    channel_t ch;
    channel_init(ch);
    channel_open(ch);
    channel_attach(ch);
    std::vector<u8> src(len, 0x5a);
    u64 moved = 0;
    for (auto _ : state) {
        std::thread writer([&] {
            context_init();
            for (u64 i = 0; i < batch; ++i) {
                void* out = nullptr;
                if (!channel_write_begin(ch, 0, &out, len)) break;
                std::memcpy(out, src.data(), len);
                channel_write_end(ch);
            }
            context_term();
        });
        for (u64 i = 0; i < batch; ++i) {
            void* ptr = nullptr;
            u64 n = 0;
            if (!channel_wait_read_begin(ch, &ptr, &n, 0, TIMEUNIT_Infinite)) break;
            benchmark::DoNotOptimize(static_cast<u8*>(ptr)[n - 1]);
            channel_read_end(ch);
            moved += 1;
        }
        writer.join();
    }
    state.SetItemsProcessed(i64(moved));
    state.SetBytesProcessed(i64(moved * len));
    state.counters["ring_MiB"] = double(channel_num_bytes(ch)) / double(1 << 20);
    channel_detach(ch);
    channel_close(ch);
    channel_term(ch);
}
BENCHMARK(BM_ChannelTransfer)->Arg(64)->Arg(1 << 20)->UseRealTime();

// The same bytes copied once with memcpy into a 4 MiB target, as the writer
// copies them into the ring.
void BM_Memcpy(benchmark::State& state) {
    const u64 len = u64(state.range(0));
    std::vector<u8> src(len, 0x5a);
    std::vector<u8> dst(4ull << 20);
    u64 at = 0;
    for (auto _ : state) {
        if (at + len > dst.size()) at = 0;
        std::memcpy(dst.data() + at, src.data(), len);
        benchmark::ClobberMemory();
        at += len;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(i64(state.iterations() * len));
}
BENCHMARK(BM_Memcpy)->Arg(64)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
