// Codec front end speed, each figure beside its reference in the same run:
// image_decode of a 24 MP JPEG, of a DNG holding it as its preview and of a
// CR3 holding it in a track (all against tjDecompress2 of the JPEG), and
// exif_write_photo on the JPEG against one full decode of it. exif_read is
// recorded as a figure only.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_photo.h"
#include "cr3_fixtures.h"
#include "raw_fixtures.h"
#include "zw/core/context.h"
#include "zw/image/imagecodec.h"

using namespace zw;

namespace {

constexpr int W = 6000, H = 4000;

zwtest::bytes_t g_jpeg;    // the 24 MP photo
zwtest::bytes_t g_dng;     // a DNG whose preview is that photo
zwtest::bytes_t g_cr3;     // a CR3 with the photo in a track
zwtest::bytes_t g_tagged;  // the photo with EXIF written by exiftool

void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    context_init();
    g_jpeg = make_photo_jpeg(W, H);
    zwtest::dngoptions_t d;
    d.preview = &g_jpeg;
    d.preview_width = W;
    d.preview_height = H;
    g_dng = zwtest::make_dng(d);
    zwtest::cr3options_t c;
    c.track_jpeg = &g_jpeg;
    g_cr3 = zwtest::make_cr3(c);
    char dir[] = "/tmp/bench-imagecodec-XXXXXX";
    if (mkdtemp(dir)) {
        const std::string path = std::string(dir) + "/p.jpg";
        zwtest::write_file(path, g_jpeg);
        const std::string cmd =
            "exiftool -q -q -overwrite_original -FNumber=2.8 -ExposureTime=1/250 -ISO=400 "
            "-FocalLength=50 -Orientation#=6 '" +
            path + "'";
        if (std::system(cmd.c_str()) == 0) g_tagged = zwtest::read_file(path);
        std::remove(path.c_str());
        std::remove(dir);
    }
    std::fprintf(stderr, "inputs: JPEG %.1f MB, DNG %.1f MB, CR3 %.1f MB, tagged JPEG %.1f MB\n", g_jpeg.size() / 1e6,
                 g_dng.size() / 1e6, g_cr3.size() / 1e6, g_tagged.size() / 1e6);
}

void decode(benchmark::State& state, const zwtest::bytes_t& file, u32 expected_type) {
    setup();
    image_t image;
    image_init(image);
    const buffer_t buf = zwtest::as_buffer(file);
    // Into a bitmap that already holds its pixels, as the reference writes
    // into a buffer allocated before the loop.
    image_decode(image, buf);
    for (auto _ : state) {
        if (!image_decode(image, buf) || image_codec_type(image) != expected_type) state.SkipWithError("decode failed");
    }
    image_term(image);
}

void BM_image_decode_jpeg(benchmark::State& state) {
    setup();
    decode(state, g_jpeg, CODECTYPE_JPEG);
}
void BM_image_decode_dng(benchmark::State& state) {
    setup();
    decode(state, g_dng, CODECTYPE_Raw);
}
void BM_image_decode_cr3(benchmark::State& state) {
    setup();
    decode(state, g_cr3, CODECTYPE_Raw);
}

void BM_tjDecompress2(benchmark::State& state) {
    setup();
    tj_decompress_each_iteration(state, g_jpeg, W, H);
}

void BM_exif_write_photo(benchmark::State& state) {
    setup();
    buffer_t photo;
    buffer_init(photo);
    for (auto _ : state) {
        state.PauseTiming();
        buffer_set(photo, g_tagged.data(), g_tagged.size());
        state.ResumeTiming();
        if (!exif_write_photo(photo, zw_STR("BC-000123"), true)) state.SkipWithError("write failed");
    }
    buffer_term(photo);
}

void BM_image_decode_tagged(benchmark::State& state) {
    setup();
    decode(state, g_tagged, CODECTYPE_JPEG);
}

void BM_exif_read(benchmark::State& state) {
    setup();
    exif_t exif;
    exif_init(exif);
    const buffer_t buf = zwtest::as_buffer(g_tagged);
    for (auto _ : state) benchmark::DoNotOptimize(exif_read(exif, buf));
    exif_term(exif);
}

}  // namespace

BENCHMARK(BM_image_decode_jpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_image_decode_dng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_image_decode_cr3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tjDecompress2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_exif_write_photo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_image_decode_tagged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_exif_read)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
