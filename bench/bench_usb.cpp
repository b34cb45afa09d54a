// Reading a 20 MB data container from the emulated USB camera through the
// USB transport (1 MiB chunks), beside a bare libusb_bulk_transfer loop that
// reads the same container from the same device with the same chunk size.
// Goal: the transport reaches at least 0.9 of the bare loop's MB/s. The
// emulation (umockdev answering usbfs ioctls) dominates the absolute figures.
//
// A flood of 60,000 camera events queued on a transport and taken by polls of
// at most TRANSPORT_EVENTS_PER_UPDATE events (the capped queue keeps the
// newest), beside the bare work of a std::vector filled and read by index and
// beside taking each event from the front of a plain array (the cost of a
// queue without a read index).
//
// The program re-executes itself under libumockdev's preload when it is not
// active.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "usbcamera.h"
#include "zw/cameratransport/pnpid.h"
#include "zw/cameratransport/transport.h"
#include "zw/cameratransport/trmanager.h"
#include "zw/core/context.h"
#include "zw/core/log.h"

using namespace zw;
using namespace zwtest;

namespace {

constexpr u64 OBJECT = 20000000;
constexpr int CHUNK = 1 << 20;
constexpr u16 GET_OBJECT = 0x1009;

struct setup_t {
    usbcamera_t cam;
    usbdriver_t* driver = nullptr;  // the transport manager's, through which transports open
    usbtransport_t usb;
    pnpid_t pnpid;
    bool ok = false;
};

setup_t* g_setup = nullptr;

bool setup(setup_t& s) {
    context_init();
    log_set_levels(LOGLEVEL_Info, LOGCATEGORY_Camera, false);
    std::string error;
    if (!usbcamera_create(s.cam, usbcamera_standard_desc(), &error)) {
        std::fprintf(stderr, "umockdev: %s\n", error.c_str());
        return false;
    }
    auto object = std::make_shared<usbbytes_t>(OBJECT);
    for (u64 i = 0; i < OBJECT; ++i) (*object)[i] = usbcamera_object_byte(i);
    usbcamera_set(s.cam, [object](usbcamera_t& c) {
        c.respond = [object](const usbcommand_t& cmd) {
            usbanswer_t a;
            if (cmd.code == GET_OBJECT) {
                a.has_data = true;
                a.data = *object;
            }
            return a;
        };
    });
    trmanager_t* mgr = nullptr;
    trmanager_init(mgr);
    s.driver = &mgr->drivers.usb;
    usbdriver_start(*s.driver);
    pnpid_init(s.pnpid);
    s.pnpid.type = TRANSPORTTYPE_USB;
    string_set_cstr(s.pnpid.id, "20.2.b-1.2-1234.5678");
    usbtransport_init(s.usb);
    if (!usbtransport_open(s.usb, s.pnpid)) {
        std::fprintf(stderr, "the emulated camera did not open\n");
        return false;
    }
    s.driver->transfer_size.store(CHUNK);
    return true;
}

void teardown(setup_t& s) {
    if (s.usb.handle) usbtransport_close(s.usb, false);
    usbtransport_term(s.usb);
    pnpid_term(s.pnpid);
    usbdriver_stop(*s.driver);
    usbcamera_destroy(s.cam);
    context_term();
}

void BM_TransportRead(benchmark::State& state) {
    if (!g_setup || !g_setup->ok) {
        state.SkipWithError("no emulated camera");
        return;
    }
    mtpbuffer_t data;
    mtpbuffer_init(data);
    for (auto _ : state) {
        mtpparams_t params{1, {1}};
        mtpparams_t response{};
        if (usbtransport_execute_read(g_setup->usb, 0, GET_OBJECT, params, response, data) != 0x2001 ||
            mtpbuffer_num_bytes(data) != OBJECT) {
            state.SkipWithError("read failed");
            break;
        }
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(OBJECT + 12));
    mtpbuffer_term(data);
}

// The same transaction by hand: command, first packet, 1 MiB chunks, response.
void BM_BareBulkLoop(benchmark::State& state) {
    if (!g_setup || !g_setup->ok) {
        state.SkipWithError("no emulated camera");
        return;
    }
    libusb_device_handle* h = g_setup->usb.handle;
    const u8 in = g_setup->usb.endpoint_in->bEndpointAddress;
    const u8 out = g_setup->usb.endpoint_out->bEndpointAddress;
    std::vector<u8> buffer(OBJECT + 12 + CHUNK);
    u8 response[512];
    u32 tid = 0x10000;
    for (auto _ : state) {
        const usbbytes_t cmd = usbcamera_container(1, GET_OBJECT, tid++, {1, 0, 0, 0});
        int n = 0;
        libusb_bulk_transfer(h, out, const_cast<u8*>(cmd.data()), int(cmd.size()), &n, 1000);
        int got = 0;
        libusb_bulk_transfer(h, in, buffer.data(), 512, &got, 3000);
        u64 received = u64(got);
        const u64 total = OBJECT + 12;
        while (received < total) {
            const u64 left = total - received;
            int ask = left < u64(CHUNK) ? int((left + 511) / 512 * 512) : CHUNK;
            if (libusb_bulk_transfer(h, in, buffer.data() + received, ask, &got, 3000) != 0 && got == 0) break;
            received += u64(got);
        }
        libusb_bulk_transfer(h, in, response, 512, &got, 3000);
        if (received != total) {
            state.SkipWithError("bare read failed");
            break;
        }
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(OBJECT + 12));
}

BENCHMARK(BM_BareBulkLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransportRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareBulkLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Name("BM_BareBulkLoop/again");

constexpr u32 FLOOD = 60000;

void BM_TransportEventFlood(benchmark::State& state) {
    log_set_levels(LOGLEVEL_Warning, LOGCATEGORY_Camera, false);  // the one Warning per burst
    transport_t t;
    transport_init(t);
    t.is_open = 1;
    t.pnpid.type = TRANSPORTTYPE_WPD;
    u64 taken = 0;
    for (auto _ : state) {
        for (u32 i = 0; i < FLOOD; ++i) transport_queue_event(t, mtpdeviceevent_t{0x4006, i});
        mtpdeviceevent_t e{};
        while (transport_has_event(&t)) {
            while (transport_pop_event(e, &t)) taken += e.param;
            transport_update(t);
        }
    }
    benchmark::DoNotOptimize(taken);
    state.SetItemsProcessed(i64(state.iterations()) * FLOOD);
    transport_term(t);
    log_set_levels(LOGLEVEL_Warning, LOGCATEGORY_Camera, true);
}

void BM_BareEventVector(benchmark::State& state) {
    std::vector<mtpdeviceevent_t> v;
    u64 taken = 0;
    for (auto _ : state) {
        v.clear();
        for (u32 i = 0; i < FLOOD; ++i) v.push_back(mtpdeviceevent_t{0x4006, i});
        for (size_t i = 0; i < v.size(); ++i) taken += v[i].param;
        benchmark::DoNotOptimize(v.data());
    }
    benchmark::DoNotOptimize(taken);
    state.SetItemsProcessed(i64(state.iterations()) * FLOOD);
}

void BM_FrontRemovalEventArray(benchmark::State& state) {
    array_t<mtpdeviceevent_t> a;
    array_init(a);
    u64 taken = 0;
    for (auto _ : state) {
        for (u32 i = 0; i < FLOOD; ++i) array_append(a, mtpdeviceevent_t{0x4006, i});
        while (array_not_empty(a)) {
            taken += array_get(a, 0).param;
            array_remove(a, 0, 1);
        }
    }
    benchmark::DoNotOptimize(taken);
    state.SetItemsProcessed(i64(state.iterations()) * FLOOD);
    array_term(a);
}

BENCHMARK(BM_BareEventVector)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransportEventFlood)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrontRemovalEventArray)->Unit(benchmark::kMillisecond)->Iterations(2);

bool preload_active() {
    const char* p = std::getenv("LD_PRELOAD");
    return p && std::strstr(p, "libumockdev-preload") != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (!preload_active()) {
        setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
        execv("/proc/self/exe", argv);
        std::perror("execv");
        return 1;
    }
    setup_t s;
    s.ok = setup(s);
    g_setup = &s;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_setup = nullptr;
    teardown(s);
    return s.ok ? 0 : 1;
}
