// Parsing PTP datasets beside memcpy of the same bytes: 300 Nikon-sized
// property descriptors into fresh descriptors, the same replies again (the
// identical-bytes shortcut), and the Nikon DeviceInfo fixture. Goals, of the
// memcpy speed: 1/100, 1/5 and 1/150.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../tests/mtp/ptp_fixtures.h"
#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/mtp/mtpdeviceinfo.h"
#include "zw/mtp/mtpdevicepropdesc.h"

using namespace zw;
using zwtest::ptp_builder;

namespace {

// Compares the parsing of property descriptors and of a DeviceInfo with memcpy of the same bytes.
// descriptor_replies builds the datasets, and replies_t loads them into buffers with their codes
// and total size, all before timing starts. The fresh benchmark sets up new descriptors for each
// pass with the timer paused, while the repeated one parses once beforehand and then keeps feeding
// the same bytes to the same descriptors. Rates are taken over the dataset bytes, so a parse rate
// divided by its memcpy rate gives the fraction the goals speak of.
constexpr int NUM_DESCRIPTORS = 300;

// Each benchmark declares this first, so it is destroyed last, after the buffers and descriptors
// have been terminated.
struct core_t {
    core_t() {
        context_init();
        log_set_levels(LOGLEVEL_Info | LOGLEVEL_Error, LOGCATEGORY_Camera, false);
    }
    ~core_t() { context_term(); }
};

// Property replies as a Nikon body sends them: UINT16 and UINT32
// enumerations, UINT8 and INT16 ranges and strings.
std::vector<ptp_builder> descriptor_replies() {
    std::vector<ptp_builder> out;
    for (int i = 0; i < NUM_DESCRIPTORS; ++i) {
        const u16 code = u16(0xD010 + i);
        ptp_builder b;
        b.u16(code);
        // The remainder picks one of five shapes, so 300 descriptors give 60 of each. Fields go in
        // PTP order: type, access, default, current value, form flag, then the form's own data.
        switch (i % 5) {
        case 0: {
            b.u16(MTPDATATYPE_UINT16).u8(1).u16(3).u16(5).u8(2).u16(12);
            for (int k = 0; k < 12; ++k) b.u16(u16(k * 3));
            break;
        }
        case 1: {
            b.u16(MTPDATATYPE_UINT32).u8(1).u32(100).u32(6400).u8(2).u16(30);
            // Adding k keeps all 30 values distinct although the shift repeats every seven: k = 0
            // gives 100 and k = 7 gives 107.
            for (int k = 0; k < 30; ++k) b.u32(u32(100 << (k % 7)) + u32(k));
            break;
        }
        case 2: b.u16(MTPDATATYPE_UINT8).u8(1).u8(0).u8(4).u8(1).u8(0).u8(20).u8(1); break;
        // Negative numbers are written as their 16-bit patterns: the current value 0xFFFD is -3,
        // and the range runs from 0xFFE2, which is -30, to 30 in steps of 3.
        case 3: b.u16(MTPDATATYPE_INT16).u8(1).u16(0).u16(0xFFFD).u8(1).u16(0xFFE2).u16(30).u16(3); break;
        default: b.u16(MTPDATATYPE_STR).u8(1).str("Nikon").str("Artist name").u8(0); break;
        }
        out.push_back(b);
    }
    return out;
}

struct replies_t {
    std::vector<mtpbuffer_t> buffers;
    std::vector<u16> codes;
    u64 bytes = 0;
    replies_t() {
        for (const auto& b : descriptor_replies()) {
            mtpbuffer_t buf;
            mtpbuffer_init(buf);
            b.load(buf, 0x1014);
            // The local buf is not terminated; the element in the vector stands for it from here
            // on, and the destructor terminates each element once.
            buffers.push_back(buf);
            // The code is the first field, low byte first: 0x10 and 0xD0 make 0xD010.
            codes.push_back(u16(b.bytes[0] | (b.bytes[1] << 8)));
            bytes += b.bytes.size();
        }
    }
    ~replies_t() {
        for (auto& b : buffers) mtpbuffer_term(b);
    }
};

void BM_MemcpyDescriptors(benchmark::State& state) {
    core_t core;
    replies_t r;
    // Must hold the largest reply, the UINT32 enumeration, which is built as 136 bytes.
    std::vector<u8> dst(4096);
    for (auto _ : state) {
        for (const auto& b : r.buffers) {
            std::memcpy(dst.data(), mtpbuffer_ptr(b), mtpbuffer_num_bytes(b));
            benchmark::DoNotOptimize(dst.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(i64(state.iterations() * r.bytes));
}

void BM_ParseFreshDescriptors(benchmark::State& state) {
    core_t core;
    replies_t r;
    std::vector<mtpdevicepropdesc_t> descs(NUM_DESCRIPTORS);
    // Descriptors are made before and freed after each timed pass: the pass
    // times the parse into descriptors that never saw a reply.
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < NUM_DESCRIPTORS; ++i) {
            mtpdevicepropdesc_init(descs[i]);
            mtpdevicepropdesc_set_code(descs[i], MTPPROTOCOL_Nikon, r.codes[i]);
        }
        state.ResumeTiming();
        for (int i = 0; i < NUM_DESCRIPTORS; ++i) {
            // The cursor is the read position, so it starts at zero again for every buffer.
            u64 cursor = 0;
            if (!mtpdevicepropdesc_read(descs[i], r.buffers[i], cursor)) state.SkipWithError("parse failed");
        }
        state.PauseTiming();
        for (auto& d : descs) mtpdevicepropdesc_term(d);
        // The timer must be running again when the pass ends, because the next pass begins by
        // pausing it.
        state.ResumeTiming();
    }
    state.SetBytesProcessed(i64(state.iterations() * r.bytes));
}

void BM_ParseRepeatedDescriptors(benchmark::State& state) {
    core_t core;
    replies_t r;
    std::vector<mtpdevicepropdesc_t> descs(NUM_DESCRIPTORS);
    for (int i = 0; i < NUM_DESCRIPTORS; ++i) {
        mtpdevicepropdesc_init(descs[i]);
        mtpdevicepropdesc_set_code(descs[i], MTPPROTOCOL_Nikon, r.codes[i]);
        u64 cursor = 0;
        // This untimed read gives each descriptor its reply, so even the first timed pass meets
        // bytes already seen.
        mtpdevicepropdesc_read(descs[i], r.buffers[i], cursor);
    }
    for (auto _ : state) {
        for (int i = 0; i < NUM_DESCRIPTORS; ++i) {
            u64 cursor = 0;
            if (!mtpdevicepropdesc_read(descs[i], r.buffers[i], cursor)) state.SkipWithError("parse failed");
        }
    }
    for (auto& d : descs) mtpdevicepropdesc_term(d);
    state.SetBytesProcessed(i64(state.iterations() * r.bytes));
}

void BM_MemcpyDeviceInfo(benchmark::State& state) {
    core_t core;
    const ptp_builder b = zwtest::nikon_deviceinfo().build();
    std::vector<u8> dst(b.bytes.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), b.bytes.data(), b.bytes.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(i64(state.iterations() * b.bytes.size()));
}

void BM_ParseDeviceInfo(benchmark::State& state) {
    core_t core;
    const ptp_builder b = zwtest::nikon_deviceinfo().build();
    mtpbuffer_t buf;
    mtpbuffer_init(buf);
    b.load(buf);
    mtpdeviceinfo_t info;
    // One info serves all passes, so later parses write over a filled structure, not a new one.
    mtpdeviceinfo_init(info);
    for (auto _ : state) {
        u64 cursor = 0;
        if (!mtpdeviceinfo_read(info, buf, cursor)) state.SkipWithError("parse failed");
    }
    mtpdeviceinfo_term(info);
    mtpbuffer_term(buf);
    state.SetBytesProcessed(i64(state.iterations() * b.bytes.size()));
}

}  // namespace

BENCHMARK(BM_MemcpyDescriptors);
BENCHMARK(BM_ParseFreshDescriptors);
BENCHMARK(BM_ParseRepeatedDescriptors);
BENCHMARK(BM_MemcpyDeviceInfo);
BENCHMARK(BM_ParseDeviceInfo);
BENCHMARK_MAIN();
