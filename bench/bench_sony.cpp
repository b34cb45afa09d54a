// The Sony property dataset read that runs on every event poll:
// sony_read_all_properties of a 120-record version-300 dataset (UINT16 and
// UINT32 enumerations of 20 to 60 values, ColourTemperature as the range 2500
// to 9900 in steps of 100, the current values unchanged between reads)
// through the scripted Sony, beside mtpdevicepropdesc_read of the same 120
// descriptors in their DevicePropDesc form, each from its own buffer, in the
// same run; and the bare GetDevicePropValues transaction of the dataset.
// Goal: the Sony read at most 3 times the plain parse (it adds the
// transaction, two display texts per record and the version adjustments).
#include <benchmark/benchmark.h>

#include <vector>

#include "ptppeer_sony.h"
#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/mtp/mtpcontext.h"
#include "zw/mtp/mtpdevice.h"
#include "zw/mtp/mtpdevicepropdesc.h"
#include "zw/mtp/sony.h"

using namespace zw;

namespace {

constexpr int NUM_RECORDS = 120;
constexpr u16 COLOUR_TEMPERATURE = 0xD20F;

struct core_t {
    core_t() {
        context_init();
        log_set_levels(LOGLEVEL_Info | LOGLEVEL_Error | LOGLEVEL_Warning, LOGCATEGORY_Camera, false);
    }
    ~core_t() { context_term(); }
};

// 120 of the properties the ILCE-7RM4 lists, as the camera describes them.
const std::vector<zwtest::ptpproperty_t>& properties() {
    static const std::vector<zwtest::ptpproperty_t> props = [] {
        std::vector<u16> codes;
        for (u16 c : zwtest::sony_deviceinfo().properties)
            if (c != 0x5011 && codes.size() < NUM_RECORDS) codes.push_back(c);
        std::vector<zwtest::ptpproperty_t> out;
        for (size_t i = 0; i < codes.size(); ++i) {
            if (codes[i] == COLOUR_TEMPERATURE) {
                out.push_back(zwtest::ptpproperty_range(codes[i], MTPDATATYPE_UINT16, 5500, 2500, 9900, 100));
                continue;
            }
            const size_t n = 20 + (i * 7) % 41;  // 20 to 60 values
            const bool wide = i % 2 == 1;
            std::vector<u64> values;
            for (size_t k = 0; k < n; ++k) values.push_back(wide ? 0x10000 * (k + 1) + k : 10 * (k + 1));
            out.push_back(zwtest::ptpproperty_enum(codes[i], wide ? MTPDATATYPE_UINT32 : MTPDATATYPE_UINT16,
                                                   values[n / 2], values));
        }
        return out;
    }();
    return props;
}

// A connected scripted ILCE-7RM4 answering GetDevicePropValues with the
// dataset of the 120 properties.
struct camera_t {
    zwtest::ptppeer_t peer;
    zwtest::ptpsony_t sony;
    mtpdevice_t device;
    bool ready = false;

    camera_t() {
        mtpdevice_init(device);
        zwtest::ptppeer_sony_camera(peer, sony, zwtest::sony_deviceinfo());
        sony.dataset = zwtest::sony_dataset_bytes(properties(), 300);
        ready =
            zwtest::ptppeer_attach(peer, device) && mtpdevice_connect(device) && device.sony.protocol_version == 300;
        sony_read_all_properties(device);  // the texts settle
        int valid = 0;
        for (const zwtest::ptpproperty_t& p : properties()) {
            const mtpdevicepropdesc_t* d = mtpdevice_find_propdesc(device, p.code);
            valid += d && d->is_valid;
        }
        ready = ready && valid == NUM_RECORDS;
        peer.transcript.clear();
    }
    ~camera_t() {
        mtpdevice_disconnect(device);
        mtpdevice_clear_updates(device);
        mtpdevice_term(device);
    }
};

camera_t& shared_camera() {
    static core_t core;
    static camera_t cam;
    return cam;
}

void BM_SonyReadAllProperties(benchmark::State& state) {
    camera_t& cam = shared_camera();
    if (!cam.ready) state.SkipWithError("set-up failed");
    const mtpdevicepropdesc_t* colour = mtpdevice_find_propdesc(cam.device, COLOUR_TEMPERATURE);
    for (auto _ : state) {
        sony_read_all_properties(cam.device);
        cam.peer.transcript.clear();
    }
    if (!colour || !colour->is_valid) state.SkipWithError("dataset not read");
    state.SetBytesProcessed(i64(state.iterations() * cam.sony.dataset.size()));
    state.counters["records"] = NUM_RECORDS;
}

// The same descriptors in DevicePropDesc form, one buffer each, parsed into
// descriptors that never saw a reply (as the Sony read parses every record on
// every poll); making and freeing the descriptors is not timed.
void BM_DevicePropDescRead(benchmark::State& state) {
    shared_camera();
    std::vector<mtpbuffer_t> buffers(properties().size());
    u64 bytes = 0;
    for (size_t i = 0; i < buffers.size(); ++i) {
        zwtest::ptp_builder b;
        b.bytes = zwtest::ptppeer_propdesc_bytes(properties()[i]);
        mtpbuffer_init(buffers[i]);
        b.load(buffers[i], 0x1014);
        bytes += b.bytes.size();
    }
    std::vector<mtpdevicepropdesc_t> descs(buffers.size());
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < descs.size(); ++i) {
            mtpdevicepropdesc_init(descs[i]);
            mtpdevicepropdesc_set_code(descs[i], MTPPROTOCOL_SonyAlpha, properties()[i].code);
        }
        state.ResumeTiming();
        for (size_t i = 0; i < descs.size(); ++i) {
            u64 cursor = 0;
            if (!mtpdevicepropdesc_read(descs[i], buffers[i], cursor)) state.SkipWithError("parse failed");
        }
        state.PauseTiming();
        for (auto& d : descs) mtpdevicepropdesc_term(d);
        state.ResumeTiming();
    }
    for (auto& b : buffers) mtpbuffer_term(b);
    state.SetBytesProcessed(i64(state.iterations() * bytes));
    state.counters["records"] = NUM_RECORDS;
}

// The bare GetDevicePropValues transaction into the thread's buffer, nothing
// parsed: what the peer's answer costs apart from the protocol.
void BM_DevicePropValuesTransaction(benchmark::State& state) {
    camera_t& cam = shared_camera();
    if (!cam.ready) state.SkipWithError("set-up failed");
    mtpcontext_t ctx;
    mtpcontext_init(ctx);
    mtpbuffer_t& buf = mtpcontext_buffer(ctx);
    for (auto _ : state) {
        if (!mtpdevice_execute_read(cam.device, buf, 0x9209, mtpparams_make()) ||
            mtpbuffer_num_bytes(buf) != cam.sony.dataset.size())
            state.SkipWithError("GetDevicePropValues failed");
        cam.peer.transcript.clear();
        benchmark::DoNotOptimize(mtpbuffer_ptr(buf));
    }
    state.SetBytesProcessed(i64(state.iterations() * cam.sony.dataset.size()));
    mtpcontext_term(ctx);
}

}  // namespace

BENCHMARK(BM_SonyReadAllProperties)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DevicePropDescRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DevicePropValuesTransaction)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
