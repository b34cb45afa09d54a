// The hand-off of a 24 MP camera JPEG (6000 x 4000 with EXIF and photo-like
// detail, made when the program starts) beside TurboJPEG's own full decode of
// the same bytes to RGBA. The hand-off runs with the barcode written into the
// metadata, scanning off and images cached: image facts and EXIF, naming, the
// metadata rewrite, the save, the thumbnail chain from the saved file and the
// hash. The saved file and its chain are removed outside the timing.
// Goal: at most 1.3 times the decode.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_photo.h"
#include "camera/camera_options.h"
#include "handoff_fixtures.h"
#include "ptppeer.h"
#include "zw/camera/cameracontext.h"
#include "zw/core/config.h"
#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/core/msg.h"
#include "zw/core/msgbuilder.h"
#include "zw/image/cachedimage.h"
#include "zw/mtp/mtpcontext.h"
#include "zw/mtp/mtpdevice.h"
#include "zw/mtp/mtpobject.h"

using namespace zw;

namespace {

std::string work_dir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/bench_handoff_XXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    return dir;
}

const std::vector<unsigned char>& photo_bytes() {
    static const std::vector<unsigned char> jpeg = [] {
        std::vector<unsigned char> j = make_photo_jpeg(6000, 4000);
        zwtest::handoff::write_exif(j, {});
        return j;
    }();
    return jpeg;
}

struct core_t {
    core_t() {
        // The data folder, and with it the cache, inside the work folder.
        setenv("HOME", work_dir().c_str(), 1);
        context_init();
        string_t name, version;
        string_init_cstr(name, "Pelloro Bench");
        string_init_cstr(version, "1.0.0");
        context_setup(name, version, 0);
        string_term(name);
        string_term(version);
        log_set_levels(LOGLEVEL_Warning | LOGLEVEL_Error, LOGCATEGORY_Camera, false);
        log_set_levels(LOGLEVEL_Warning | LOGLEVEL_Error, LOGCATEGORY_Image, false);
        log_set_levels(LOGLEVEL_Warning | LOGLEVEL_Error, LOGCATEGORY_General, false);
    }
    ~core_t() { context_term(); }
};

void set_config(const char* key, const char* value) {
    config_t cfg;
    config_init(cfg);
    string_t k, v;
    string_init_cstr(k, key);
    string_init_cstr(v, value);
    config_open(cfg, k);
    config_set_value(cfg, v);
    string_term(k);
    string_term(v);
    config_term(cfg);
}

void set_options() {
    zwtest::edit_camera_options([](cameraoptions_t& o) {
        string_copy_cstr(o.download_path, (work_dir() + "/dl").c_str());
        string_copy_cstr(o.fallback_path, (work_dir() + "/fb").c_str());
        string_set_cstr(o.filename_expression, "[Z]_[S4]");
        string_set_cstr(o.barcode, "ABC-123");
        o.add_barcode_to_metadata = true;
        o.auto_scan_barcode = false;
    });
}

void remove_chain(const photo_t& p) {
    mtpcontext_t mc;
    mtpcontext_init(mc);
    cachedimage_t c;
    cachedimage_init(c);
    directory_copy(c.directory, mtpcontext_cache_dir(mc));
    string_copy(c.name, p.key);
    filename_t path;
    filename_init(path);
    for (u32 k = 0; k < CACHEDIMAGE_NUM_LEVELS; ++k) {
        cachedimage_level_path(c, k, path);
        filesys_delete_filename(path);
    }
    filename_term(path);
    cachedimage_term(c);
    mtpcontext_term(mc);
}

void BM_Decode24MP(benchmark::State& state) {
    const std::vector<unsigned char>& jpeg = photo_bytes();
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    tjDecompressHeader3(tj, jpeg.data(), (unsigned long)jpeg.size(), &w, &h, &subsamp, &colorspace);
    std::vector<unsigned char> px(size_t(w) * size_t(h) * 4);
    for (auto _ : state) {
        if (tjDecompress2(tj, jpeg.data(), (unsigned long)jpeg.size(), px.data(), w, 0, h, TJPF_RGBA, 0) != 0)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(px.data());
    }
    tjDestroy(tj);
    state.counters["MB"] = double(jpeg.size()) / 1e6;
}

void BM_HandOff24MP(benchmark::State& state) {
    const std::vector<unsigned char>& jpeg = photo_bytes();
    core_t core;
    set_options();

    zwtest::ptppeer_t peer;
    zwtest::ptppeer_standard_camera(peer);
    const std::vector<unsigned char> bytes(jpeg.begin(), jpeg.end());
    const u32 handle = zwtest::ptppeer_add_object(peer, 0x3801, "IMG_0001.JPG", bytes.size(), &bytes);
    mtpdevice_t device;
    mtpdevice_init(device);
    if (!zwtest::ptppeer_attach(peer, device) || !mtpdevice_connect(device)) state.SkipWithError("set-up failed");
    // After the thread's PTP context bound the option to its default.
    set_config("zwcamera.cache_images", "true");
    mtpobjectinfo_t info;
    mtpobjectinfo_init(info);
    if (!mtpdevice_read_objectinfo(device, info, handle, true)) state.SkipWithError("no object info");

    mtpbuffer_t data;
    mtpbuffer_init(data);
    // The data phase of GetObject, as the transport leaves it.
    mtpbuffer_reset(data);
    mtpbuffer_write_header(data, 2, 0x1009, 1);
    buffer_t src;
    buffer_init_reference(src, jpeg.data(), jpeg.size());
    mtpbuffer_write_raw(data, src);
    buffer_term(src);
    if (mtpbuffer_num_bytes(data) != jpeg.size()) state.SkipWithError("buffer set-up failed");

    for (auto _ : state) {
        mtpobject_t* object = mtpobject_alloc();
        mtpobject_set_info(object, device, info, false, false, false);
        if (!mtpobject_save(object, device, data)) state.SkipWithError("hand-off failed");
        state.PauseTiming();
        filesys_delete_filename(object->photo.file);
        remove_chain(object->photo);
        mtpobject_free(object);
        state.ResumeTiming();
    }
    state.counters["MB"] = double(jpeg.size()) / 1e6;
    mtpbuffer_term(data);
    mtpobjectinfo_term(info);
    mtpdevice_disconnect(device);
    mtpdevice_clear_updates(device);
    mtpdevice_term(device);
}

}  // namespace

BENCHMARK(BM_Decode24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_HandOff24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_MAIN();
