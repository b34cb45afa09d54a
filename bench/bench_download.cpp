// Downloads through the scripted peer beside the bare work on the same bytes:
// - a 25 MB JPEG read whole into memory (GetObject, size check, save, hash)
//   beside memcpy, a write to a new file, its fsync and FarmHash of the bytes;
// - a 250 MiB video streamed in 30 MiB GetPartialObject chunks beside memcpy,
//   a write to a new file and its fsync.
// Both roads sync what they save, so the bare work does too.
// Goal: at least 0.7 of the bare work's MB/s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_photo.h"
#include "camera/camera_options.h"
#include "ptppeer.h"
#include "zw/camera/cameracontext.h"
#include "zw/core/buffer.h"
#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/core/msg.h"
#include "zw/core/msgbuilder.h"
#include "zw/mtp/mtpdevice.h"
#include "zw/mtp/mtpobject.h"
#include "zw/mtp/generic.h"

using namespace zw;

namespace {

constexpr u64 VIDEO_SIZE = 250ull << 20;

struct core_t {
    core_t() {
        context_init();
        log_set_levels(LOGLEVEL_Info | LOGLEVEL_Warning, LOGCATEGORY_Camera, false);
        log_set_levels(LOGLEVEL_Info | LOGLEVEL_Warning | LOGLEVEL_Verbose, LOGCATEGORY_General, false);
    }
    ~core_t() { context_term(); }
};

const zwtest::bytes_t& photo_bytes() {
    static const zwtest::bytes_t jpeg = [] {
        std::vector<unsigned char> j = make_photo_jpeg(10400, 7000);
        return zwtest::bytes_t(j.begin(), j.end());
    }();
    return jpeg;
}

const zwtest::bytes_t& video_bytes() {
    static const zwtest::bytes_t video = [] {
        zwtest::bytes_t b(VIDEO_SIZE);
        for (u64 i = 0; i < VIDEO_SIZE; ++i) b[i] = u8(i * 31 + (i >> 12));
        return b;
    }();
    return video;
}

// The benchmark's own folder, removed with everything in it when the program ends.
struct work_dir_t {
    std::string path;
    work_dir_t() {
        char tmpl[] = "/tmp/bench_download_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~work_dir_t() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const std::string& work_dir() {
    static work_dir_t dir;
    return dir.path;
}

void write_file(const std::string& path, const void* p, size_t n) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(p, 1, n, f);
    std::fflush(f);
    ::fsync(::fileno(f));
    std::fclose(f);
}

// The bare work: copy, write to a new file and sync it, and (for the photo) hash.
void bare(benchmark::State& state, const zwtest::bytes_t& src, bool hash) {
    core_t core;
    std::vector<u8> dst(src.size());
    const std::string path = work_dir() + "/bare.bin";
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        write_file(path, dst.data(), dst.size());
        if (hash) {
            buffer_t b;
            buffer_init_reference(b, dst.data(), dst.size());
            benchmark::DoNotOptimize(buffer_hash(b));
            buffer_term(b);
        }
        state.PauseTiming();
        ::unlink(path.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(i64(state.iterations() * src.size()));
}

void download(benchmark::State& state, const zwtest::bytes_t& data, u16 format, const char* name) {
    core_t core;
    {
        zwtest::edit_camera_options([](cameraoptions_t& o) {
            string_copy_cstr(o.download_path, (work_dir() + "/dl").c_str());
            string_copy_cstr(o.fallback_path, (work_dir() + "/fb").c_str());
            string_set_cstr(o.filename_expression, "[O]");
        });

        zwtest::ptppeer_t peer;
        zwtest::ptppeer_standard_camera(peer);
        const u32 handle = zwtest::ptppeer_add_object(peer, format, name, data.size(), &data);
        mtpdevice_t device;
        mtpdevice_init(device);
        if (!zwtest::ptppeer_attach(peer, device) || !mtpdevice_connect(device)) state.SkipWithError("set-up failed");
        device.storage_mode = CAMERASTORAGE_Card;
        mtpdevice_add_object(device, handle, false);
        mtpobject_t* object = array_get(device.objects, 0);
        // One download before the timing: the thread's transfer buffer
        // grows to the object's size once, as on a download thread that runs
        // for the whole session.
        mtpdevice_request_download(device, object, 0);
        mtpdevice_run_downloads(device);
        filesys_delete_filename(object->photo.file);
        peer.transcript.clear();
        for (auto _ : state) {
            mtpdevice_request_download(device, object, 0);
            mtpdevice_run_downloads(device);
            if (!object->is_saved) state.SkipWithError("download failed");
            state.PauseTiming();
            filesys_delete_filename(object->photo.file);
            peer.transcript.clear();
            state.ResumeTiming();
        }
        state.SetBytesProcessed(i64(state.iterations() * data.size()));
        mtpdevice_disconnect(device);
        mtpdevice_clear_updates(device);
        mtpdevice_term(device);
    }
}

void BM_BarePhoto25MB(benchmark::State& state) { bare(state, photo_bytes(), true); }
void BM_DownloadPhoto25MB(benchmark::State& state) { download(state, photo_bytes(), 0x3801, "IMG_0001.JPG"); }
void BM_BareVideo250MiB(benchmark::State& state) { bare(state, video_bytes(), false); }
void BM_DownloadVideo250MiB(benchmark::State& state) { download(state, video_bytes(), 0x300B, "MVI_0001.MP4"); }

}  // namespace

BENCHMARK(BM_BarePhoto25MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadPhoto25MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareVideo250MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DownloadVideo250MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_MAIN();
