// Thumbnail chain speed, each figure beside its reference in the same run:
// cachedimage_load of an undecoded 24 MP JPEG at max 8192 (decode, levels
// 1-7 encoded and written) against tjDecompress2 of the same file, and
// cachedimage_create from the decoded photo against image_decode of it.
// Recorded as figures: level 0 at max 4096 (Lanczos and encode on top of the
// chain), and an image resource load that hits beside one that misses.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_photo.h"
#include "zw/core/context.h"
#include "zw/core/resource.h"
#include "zw/image/cachedimage.h"
#include "zw/image/imageresource.h"

using namespace zw;

namespace {

// Every benchmark calls the same one-time setup, which makes one synthetic photo and keeps it both
// as JPEG bytes in memory and as a file in a temporary directory. The decode benchmarks work from
// the bytes, the load benchmarks from the file. Two things carry over between iterations and
// decide what is measured: the cache directory on disk and the photo's modification time.
// Benchmarks that need a cold start reset these with the timer paused.
constexpr int W = 6000, H = 4000;

std::vector<unsigned char> g_jpeg;
std::string g_root;
std::string g_photo;
std::string g_cache;
// Only touch_photo moves this on, one second at a time, so no two touches in a run give the file
// the same time.
time_t g_mtime = 1600000000;

// Runs its body on the first call only, so whichever benchmark a filter selects first prepares the
// input, before its timed loop starts.
void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    context_init();
    g_jpeg = make_photo_jpeg(W, H);
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/bench-cachedimage-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    g_root = dir;
    g_photo = g_root + "/photo.jpg";
    g_cache = g_root + "/cache";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(g_photo, std::ios::binary).write(reinterpret_cast<const char*>(g_jpeg.data()), g_jpeg.size());
    // Goes to standard error so that it does not mix with the benchmark report on standard output.
    std::fprintf(stderr, "input: JPEG %dx%d %.1f MB\n", W, H, g_jpeg.size() / 1e6);
}

// A new modification time, so the next load reads and decodes the file again.
void touch_photo() {
    ++g_mtime;
    timespec t[2] = {{g_mtime, 0}, {g_mtime, 0}};
    ::utimensat(AT_FDCWD, g_photo.c_str(), t, 0);
}

void BM_tjDecompress2(benchmark::State& state) {
    setup();
    tj_decompress_each_iteration(state, g_jpeg, W, H);
}

void BM_cachedimage_load_undecoded(benchmark::State& state) {
    setup();
    directory_t dir;
    directory_init(dir);
    string_scope_t cache(g_cache.c_str());
    directory_set(dir, cache);
    filename_t source;
    filename_init(source);
    string_scope_t photo(g_photo.c_str());
    filename_set(source, photo);
    string_scope_t name("3f2c9a4e-0d1b-11ef-9a3c-0242ac120002");
    for (auto _ : state) {
        state.PauseTiming();
        // The name is the same in each iteration, so levels left by the previous one must go
        // first. On the first pass the directory may not exist yet, which remove_all accepts.
        std::filesystem::remove_all(g_cache);
        touch_photo();
        cachedimage_t c;
        cachedimage_init(c);
        state.ResumeTiming();
        if (!cachedimage_load(c, dir, source, name, 8192)) state.SkipWithError("load failed");
        state.PauseTiming();
        // Level 7 is the last of the chain. Checking and releasing it stay outside the measured
        // time.
        if (!imageresource_is_valid(c.levels[7])) state.SkipWithError("chain incomplete");
        cachedimage_term(c);
        state.ResumeTiming();
    }
    filename_term(source);
    directory_term(dir);
}

void BM_image_decode(benchmark::State& state) {
    setup();
    image_t image;
    image_init(image);
    buffer_t buf;
    buffer_init_reference(buf, g_jpeg.data(), g_jpeg.size());
    for (auto _ : state)
        if (!image_decode(image, buf)) state.SkipWithError("decode failed");
    image_term(image);
}

// Decodes the photo once before the loop, so the timed part is cachedimage_create alone. The cache
// is emptied before each pass, as in the load benchmark.
void create(benchmark::State& state, u32 max_size) {
    setup();
    image_t image;
    image_init(image);
    buffer_t buf;
    buffer_init_reference(buf, g_jpeg.data(), g_jpeg.size());
    if (!image_decode(image, buf)) state.SkipWithError("decode failed");
    directory_t dir;
    directory_init(dir);
    string_scope_t cache(g_cache.c_str());
    directory_set(dir, cache);
    string_scope_t name("0b6a3c1e-6a52-4f0e-9b7d-2f1c3e4d5a6b");
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(g_cache);
        cachedimage_t c;
        cachedimage_init(c);
        state.ResumeTiming();
        cachedimage_create(c, dir, image, name, max_size);
        state.PauseTiming();
        if (!imageresource_is_valid(c.levels[1])) state.SkipWithError("chain incomplete");
        cachedimage_term(c);
        state.ResumeTiming();
    }
    directory_term(dir);
    image_term(image);
}

void BM_cachedimage_create(benchmark::State& state) { create(state, 8192); }
// The photo is 6000 wide, so it fits within 8192 but exceeds 4096; only this variant has to scale
// level 0 down.
void BM_cachedimage_create_level0_4096(benchmark::State& state) { create(state, 4096); }

void BM_imageresource_load_hit(benchmark::State& state) {
    setup();
    string_scope_t photo(g_photo.c_str());
    imageresource_t h;
    imageresource_init(h);
    imageresource_t keep;  // holds the resource open, as a view would
    imageresource_init(keep);
    if (!imageresource_load(keep, photo)) state.SkipWithError("load failed");
    // The file is not touched here, so its modification time still matches what keep loaded.
    for (auto _ : state)
        if (!imageresource_load(h, photo)) state.SkipWithError("load failed");
    imageresource_term(keep);
    imageresource_term(h);
}

void BM_imageresource_load_miss(benchmark::State& state) {
    setup();
    string_scope_t photo(g_photo.c_str());
    imageresource_t h;
    imageresource_init(h);
    for (auto _ : state) {
        state.PauseTiming();
        // Gives up the handle from the previous pass before the file's time changes, so h does not
        // keep the old image open.
        imageresource_reset(h);
        touch_photo();
        state.ResumeTiming();
        if (!imageresource_load(h, photo)) state.SkipWithError("load failed");
    }
    imageresource_term(h);
}

}  // namespace

// The slow benchmarks run for at least two seconds of measured time to average over more
// iterations; the hit, timed in microseconds, keeps the library's default.
BENCHMARK(BM_tjDecompress2)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_cachedimage_load_undecoded)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_image_decode)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_cachedimage_create)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_cachedimage_create_level0_4096)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_imageresource_load_hit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_imageresource_load_miss)->Unit(benchmark::kMillisecond)->MinTime(2);

BENCHMARK_MAIN();
