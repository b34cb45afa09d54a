// Channel throughput between a writer thread and the reader thread, two
// threads sending to each other at full speed, and a plain memcpy of the same
// bytes and a malloc/free pair for comparison.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <time.h>

#include "zw/core/channel.h"
#include "zw/core/context.h"

using namespace zw;

namespace {

// The channel handle on a cache line of its own: on the reader's stack
// beside the reader's own variables, every write of theirs would take the
// line from the writer, which reads the handle in every call.
struct alignas(64) channelbox_t {
    channel_t ch;
};

double thread_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// Each iteration moves one batch of records of range(0) bytes from a writer
// thread to this thread, which reads them in place. With `run` the writer
// hands them over with channel_write_next, as a writer with more records at
// hand does, else one channel_write_begin/end pair each. The writer takes
// what it needs by value, for the same reason as the handle's box.
// Counter writer_ns: the writer thread's processor time a record, which a
// busy machine inflates far less than the wall time (the reader spins while
// it waits, so its own time says little).
void channel_transfer(benchmark::State& state, bool run) {
    const u64 len = u64(state.range(0));
    const u64 batch = len <= 1024 ? 100000 : 64;
    context_scope_t core;
    auto box = std::make_unique<channelbox_t>();
    channel_t& ch = box->ch;
    channel_init(ch);
    channel_open(ch);
    channel_attach(ch);
    std::vector<u8> src(len, 0x5a);
    u64 moved = 0;
    double writer_ns = 0;
    for (auto _ : state) {
        double ns = 0;
        std::thread writer([&ch, &ns, len, batch, run, data = src.data()] {
            context_init();
            const double from = thread_cpu_ns();
            void* out = nullptr;
            if (run) {
                bool held = channel_write_begin(ch, 0, &out, len);
                for (u64 i = 0; held; ++i) {
                    std::memcpy(out, data, len);
                    if (i + 1 == batch) break;
                    held = channel_write_next(ch, 0, &out, len);
                }
                if (held) channel_write_end(ch);
            } else {
                for (u64 i = 0; i < batch; ++i) {
                    if (!channel_write_begin(ch, 0, &out, len)) break;
                    std::memcpy(out, data, len);
                    channel_write_end(ch);
                }
            }
            ns = thread_cpu_ns() - from;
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
        writer_ns += ns;
    }
    state.SetItemsProcessed(i64(moved));
    state.SetBytesProcessed(i64(moved * len));
    state.counters["writer_ns"] = moved ? writer_ns / double(moved) : 0;
    state.counters["ring_MiB"] = double(channel_num_bytes(ch)) / double(1 << 20);
    channel_detach(ch);
    channel_close(ch);
    channel_term(ch);
}

void BM_ChannelTransfer(benchmark::State& state) { channel_transfer(state, false); }
void BM_ChannelTransferRun(benchmark::State& state) { channel_transfer(state, true); }
BENCHMARK(BM_ChannelTransfer)->Arg(64)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_ChannelTransferRun)->Arg(64)->UseRealTime();

// Two threads, each the reader of its own channel, each sending 64-byte
// records to the other as fast as it can and reading what arrives between
// its writes. Items are the records received, both ways together.
void BM_ChannelBothWays(benchmark::State& state) {
    constexpr u64 LEN = 64;
    constexpr u64 BATCH = 200000;
    context_scope_t core;
    channel_t ch[2];
    for (channel_t& c : ch) {
        channel_init(c);
        channel_open(c);
    }
    u64 moved = 0;
    for (auto _ : state) {
        std::atomic<int> ready{0};
        auto side = [&](int me) {
            context_init();
            channel_t& mine = ch[me];
            channel_t& other = ch[1 - me];
            channel_attach(mine);
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            u8 record[LEN];
            std::memset(record, me, LEN);
            u64 sent = 0, received = 0;
            while (received < BATCH || sent < BATCH) {
                if (sent < BATCH && channel_write(other, 0, record, LEN)) sent += 1;
                void* ptr = nullptr;
                u64 n = 0;
                for (int i = 0; i < 8 && channel_read_begin(mine, &ptr, &n); ++i) {
                    benchmark::DoNotOptimize(static_cast<u8*>(ptr)[n - 1]);
                    channel_read_end(mine);
                    received += 1;
                }
            }
            // Both sides are done before either stops reading.
            ready.fetch_add(1);
            while (ready.load() < 4) std::this_thread::yield();
            channel_detach(mine);
            context_term();
        };
        std::thread a(side, 0);
        std::thread b(side, 1);
        a.join();
        b.join();
        moved += 2 * BATCH;
    }
    state.SetItemsProcessed(i64(moved));
    state.SetBytesProcessed(i64(moved * LEN));
    for (channel_t& c : ch) {
        channel_close(c);
        channel_term(c);
    }
}
BENCHMARK(BM_ChannelBothWays)->UseRealTime();

// A malloc/free pair of the record size: the cost of one small allocation.
void BM_MallocFree(benchmark::State& state) {
    const size_t len = size_t(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(len);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MallocFree)->Arg(64)->UseRealTime();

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
// Wall time, as the channel figures it stands beside.
BENCHMARK(BM_Memcpy)->Arg(64)->Arg(1 << 20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
