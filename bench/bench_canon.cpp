// Canon live-view frames, the protocol's per-frame path: canon_read_liveview
// of a frame answer (a JPEG of about 300 KB with the zoom, position,
// autofocus, zoom rectangle and sensor records) through the scripted Canon,
// beside generic_read_object (GetObject) of the same number of bytes through
// the same peer in the same run, and beside the bare GetViewFinderData
// transaction of the same answer.
// Goal: at most 1.3 times the plain read (one copy into the camera's
// live-view buffer and no other).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_photo.h"
#include "ptppeer_canon.h"
#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/mtp/canon.h"
#include "zw/mtp/generic.h"
#include "zw/mtp/mtpcontext.h"
#include "zw/mtp/mtpdevice.h"
#include "zw/mtp/mtpobject.h"

using namespace zw;

namespace {

struct core_t {
    core_t() {
        context_init();
        log_set_levels(LOGLEVEL_Info | LOGLEVEL_Error | LOGLEVEL_Warning, LOGCATEGORY_Camera, false);
    }
    ~core_t() { context_term(); }
};

// A photo-like JPEG of about 300 KB.
const zwtest::bytes_t& frame_jpeg() {
    static const zwtest::bytes_t jpeg = [] {
        std::vector<unsigned char> j = make_photo_jpeg(1280, 720);
        return zwtest::bytes_t(j.begin(), j.end());
    }();
    return jpeg;
}

const zwtest::bytes_t& frame_bytes() {
    static const zwtest::bytes_t frame = [] {
        zwtest::canonframe_t f;
        f.jpeg = frame_jpeg();
        f.zoom = 1;
        f.af = 0;
        return zwtest::canon_liveview_bytes(zwtest::canon_liveview_records(f));
    }();
    return frame;
}

// A connected scripted 5D Mark IV with live view on and one object of the
// frame answer's size.
struct camera_t {
    zwtest::ptppeer_t peer;
    zwtest::ptpcanon_t canon;
    mtpdevice_t device;
    u32 handle = 0;
    bool ready = false;

    camera_t() {
        mtpdevice_init(device);
        zwtest::ptppeer_canon_camera(peer, canon, zwtest::canon_deviceinfo());
        canon.frame = frame_bytes();
        canon.interrupts = false;
        const zwtest::bytes_t& frame = frame_bytes();
        handle = zwtest::ptppeer_add_object(peer, 0x3801, "IMG_0001.JPG", frame.size(), &frame);
        ready =
            zwtest::ptppeer_attach(peer, device) && mtpdevice_connect(device) && canon_enable_liveview(device, true);
        // The camera reports the new output device in the streams it queued.
        for (int i = 0; i < 16 && !canon.streams.empty(); ++i) canon_process_getevent(device);
        canon_poll_liveview(device);
        ready = ready && device.camera.liveview.is_enabled;
    }
    ~camera_t() {
        mtpdevice_disconnect(device);
        mtpdevice_clear_updates(device);
        mtpdevice_term(device);
    }
};

// One camera for both benchmarks: the same peer and device in the same run.
camera_t& shared_camera() {
    static core_t core;
    static camera_t cam;
    return cam;
}

void BM_CanonReadLiveview(benchmark::State& state) {
    camera_t& cam = shared_camera();
    if (!cam.ready) state.SkipWithError("set-up failed");
    const u32 frames = cam.device.camera.liveview.num_frames;
    for (auto _ : state) {
        if (!canon_read_liveview(cam.device)) state.SkipWithError("frame failed");
        cam.peer.transcript.clear();
    }
    if (cam.device.camera.liveview.num_frames - frames != state.iterations() ||
        buffer_num_bytes(cam.device.camera.liveview.image) != frame_jpeg().size())
        state.SkipWithError("frames not shown");
    state.SetBytesProcessed(i64(state.iterations() * frame_bytes().size()));
    state.counters["jpeg_bytes"] = double(frame_jpeg().size());
}

void BM_GenericReadObject(benchmark::State& state) {
    camera_t& cam = shared_camera();
    if (!cam.ready) state.SkipWithError("set-up failed");
    mtpobject_t* object = mtpobject_alloc();
    object->info.handle = cam.handle;
    mtpcontext_t ctx;
    mtpcontext_init(ctx);
    mtpbuffer_t& buf = mtpcontext_buffer(ctx);
    for (auto _ : state) {
        if (!generic_read_object(cam.device, *object, buf) || mtpbuffer_num_bytes(buf) != frame_bytes().size())
            state.SkipWithError("GetObject failed");
        cam.peer.transcript.clear();
        benchmark::DoNotOptimize(mtpbuffer_ptr(buf));
    }
    state.SetBytesProcessed(i64(state.iterations() * frame_bytes().size()));
    mtpcontext_term(ctx);
    mtpobject_free(object);
}

// The bare GetViewFinderData transaction of the same answer into the
// thread's buffer, nothing parsed or shown: what the peer's vendor answer
// costs apart from the protocol (the peer sends the frame from its own bytes,
// as it sends GetObject's, with the one copy into the container).
void BM_ViewFinderDataTransaction(benchmark::State& state) {
    camera_t& cam = shared_camera();
    if (!cam.ready) state.SkipWithError("set-up failed");
    mtpcontext_t ctx;
    mtpcontext_init(ctx);
    mtpbuffer_t& buf = mtpcontext_buffer(ctx);
    for (auto _ : state) {
        if (!mtpdevice_execute_read(cam.device, buf, MTPOPERATION_Canon_GetViewFinderData, mtpparams_make(0x100000)) ||
            mtpbuffer_num_bytes(buf) != frame_bytes().size())
            state.SkipWithError("GetViewFinderData failed");
        cam.peer.transcript.clear();
        benchmark::DoNotOptimize(mtpbuffer_ptr(buf));
    }
    state.SetBytesProcessed(i64(state.iterations() * frame_bytes().size()));
    mtpcontext_term(ctx);
}

}  // namespace

BENCHMARK(BM_GenericReadObject)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ViewFinderDataTransaction)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CanonReadLiveview)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
