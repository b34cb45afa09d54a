// Image pipeline speed, each figure beside its reference on the same data:
// JPEG decode (TurboJPEG), encode (TurboJPEG), stream length (one memchr
// pass), half-size bilinear blit and grey conversion (OpenCV), histograms
// (cv::calcHist). Input: a generated 6000x4000 JPEG, 4:2:2 at quality 95, and
// its decoded bitmap. OpenCV runs on one thread, like everything here.
#include <benchmark/benchmark.h>

#include <cstdio>

#include <jpeglib.h>
#include <turbojpeg.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

#include "bench_photo.h"
#include "zw/core/context.h"
#include "zw/image/blitter.h"
#include "zw/image/histogram.h"
#include "zw/image/jpegcodec.h"

using namespace zw;

namespace {

// Measures the image operations on one shared set of inputs. Every benchmark calls setup before
// its timed loop, and the first call builds the file and the two bitmaps in globals, so the
// benchmarks can run in any order or be filtered. After that the globals serve as sources, while
// results go to local bitmaps and buffers. Destinations for blits and grey conversion are
// allocated before timing, so those figures leave allocation out.
constexpr int W = 6000, H = 4000;

// Must not be resized after setup: buffers made with buffer_init_reference are given its address
// and size.
std::vector<unsigned char> g_jpeg;  // the 24 MP file
bitmap_t g_bitmap;                  // its pixels, RGBA
bitmap_t g_small;                   // 3000 x 2000 RGBA for the encoder

void make_jpeg() { g_jpeg = make_photo_jpeg(W, H); }

// The flag makes later calls return at once. The work is slow, so it has to stay ahead of the
// timed loops.
void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    context_init();
    cv::setNumThreads(1);
    make_jpeg();
    std::fprintf(stderr, "input: %dx%d JPEG of %.1f MB\n", W, H, g_jpeg.size() / 1e6);
    bitmap_init(g_bitmap);
    bitmap_init(g_small);
    jpegcodec_t codec;
    jpegcodec_init(codec);
    buffer_t buf;
    buffer_init_reference(buf, g_jpeg.data(), g_jpeg.size());
    u32 type = 0;
    // Has to come before the blit below, which reads g_bitmap to fill g_small.
    jpegcodec_decode(codec, buf, type, g_bitmap);
    jpegcodec_term(codec);
    bitmap_alloc(g_small, W / 2, H / 2, PIXELFORMAT_RGBA_8888, ORIENTATION_None);
    blitter_t b;
    blitter_acquire(b);
    blitter_blit(b, g_bitmap, g_small, FILTERMODE_Bilinear, nullptr, nullptr);
    blitter_release(b);
}

// Takes the pixels of one iteration. kIsRate divides the total by the measured time: 24 million
// pixels over 100 iterations in 2 s gives 1200 MP/s. Call it after the loop, when
// state.iterations() holds the final count.
void pixel_rate(benchmark::State& state, u64 pixels) {
    state.counters["MP/s"] = benchmark::Counter(double(pixels) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_decode_jpegcodec(benchmark::State& state) {
    setup();
    jpegcodec_t codec;
    jpegcodec_init(codec);
    bitmap_t bm;
    bitmap_init(bm);
    buffer_t buf;
    buffer_init_reference(buf, g_jpeg.data(), g_jpeg.size());
    u32 type = 0;
    // Into a bitmap that already holds its pixels, as the reference writes
    // into a buffer allocated before the loop.
    jpegcodec_decode(codec, buf, type, bm);
    for (auto _ : state) benchmark::DoNotOptimize(jpegcodec_decode(codec, buf, type, bm));
    pixel_rate(state, u64(W) * H);
    bitmap_term(bm);
    jpegcodec_term(codec);
}

void BM_decode_tjDecompress2(benchmark::State& state) {
    setup();
    tj_decompress_each_iteration(state, g_jpeg, W, H);
    pixel_rate(state, u64(W) * H);
}

// Reference rows without a goal: DCT-scaled decodes through the same API.
void BM_decode_scaled_libjpeg(benchmark::State& state) {
    setup();
    const unsigned denom = unsigned(state.range(0));
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    // Set before jpeg_create_decompress, which may already report errors through it. The standard
    // handler ends the process on a fatal error, so no return codes are checked below.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    // Sized for the unscaled picture, 96,000,000 bytes, so that any reduced size fits. At 1/2 the
    // output takes 3000 * 2000 * 4 = 24,000,000.
    std::vector<unsigned char> out(size_t(W) * H * 4);
    for (auto _ : state) {
        // The previous pass consumed the source, so it is set again for each decode while the
        // decompress object is reused.
        jpeg_mem_src(&d, g_jpeg.data(), g_jpeg.size());
        jpeg_read_header(&d, TRUE);
        // Output settings go between jpeg_read_header, which fills in defaults, and
        // jpeg_start_decompress, which fixes the output size from them.
        d.out_color_space = JCS_EXT_RGBA;
        d.scale_num = 1;
        // With a denominator of 8, the 6000x4000 picture comes out as 750x500.
        d.scale_denom = denom;
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height) {
            // jpeg_read_scanlines advances output_scanline, which therefore gives both the loop
            // condition and the row offset. At 1/8, row 10 starts at 10 * 750 * 4 = 30000.
            JSAMPROW row = out.data() + size_t(d.output_scanline) * d.output_width * 4;
            jpeg_read_scanlines(&d, &row, 1);
        }
        // Needs all scanlines to have been read. It leaves the object ready for another image.
        jpeg_finish_decompress(&d);
    }
    jpeg_destroy_decompress(&d);
}

void BM_encode_jpegcodec(benchmark::State& state) {
    setup();
    jpegcodec_t codec;
    jpegcodec_init(codec);
    buffer_t out;
    buffer_init(out);
    // One encode before timing, so out has already held a stream of this size when the loop
    // starts.
    jpegcodec_encode(codec, g_small, out);
    for (auto _ : state) benchmark::DoNotOptimize(jpegcodec_encode(codec, g_small, out));
    // Reported by both encoders, so that speed can be judged together with the size of the result.
    state.counters["bytes"] = double(buffer_num_bytes(out));
    pixel_rate(state, u64(W / 2) * (H / 2));
    buffer_term(out);
    jpegcodec_term(codec);
}

void BM_encode_tjCompress2(benchmark::State& state) {
    setup();
    tjhandle tj = tjInitCompress();
    unsigned long size = 0;
    for (auto _ : state) {
        // A null pointer without the no-realloc flag makes tjCompress2 allocate the output. It is
        // freed in the same iteration, so allocation counts towards the time.
        unsigned char* out = nullptr;
        // The pitch of 0 means tightly packed rows, here 3000 * 4 = 12000 bytes. It is valid only
        // while g_small has no row padding.
        tjCompress2(tj, bitmap_pixels(g_small, nullptr), W / 2, 0, H / 2, TJPF_RGBA, &out, &size, TJSAMP_420, 92, 0);
        tjFree(out);
    }
    state.counters["bytes"] = double(size);
    pixel_rate(state, u64(W / 2) * (H / 2));
    tjDestroy(tj);
}

void BM_length_jpegcodec(benchmark::State& state) {
    setup();
    buffer_t buf;
    buffer_init_reference(buf, g_jpeg.data(), g_jpeg.size());
    for (auto _ : state) benchmark::DoNotOptimize(jpegcodec_length(buf));
    state.SetBytesProcessed(i64(g_jpeg.size()) * state.iterations());
}

void BM_length_memchr(benchmark::State& state) {
    setup();
    for (auto _ : state) {
        const unsigned char* p = g_jpeg.data();
        const unsigned char* end = p + g_jpeg.size();
        u64 count = 0;
        // Counts the 0xFF bytes. For FF D8 FF the hits are at 0 and 2; p then equals end, the
        // remaining length is 0, memchr returns null and the loop stops with a count of 2.
        while (const void* hit = std::memchr(p, 0xFF, size_t(end - p))) {
            ++count;
            p = static_cast<const unsigned char*>(hit) + 1;
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(i64(g_jpeg.size()) * state.iterations());
}

void BM_blit_half_bilinear(benchmark::State& state) {
    setup();
    bitmap_t dst;
    bitmap_init(dst);
    bitmap_alloc(dst, W / 2, H / 2, PIXELFORMAT_RGBA_8888, ORIENTATION_None);
    blitter_t b;
    blitter_acquire(b);
    for (auto _ : state)
        benchmark::DoNotOptimize(blitter_blit(b, g_bitmap, dst, FILTERMODE_Bilinear, nullptr, nullptr));
    blitter_release(b);
    bitmap_term(dst);
}

// The same buffers: the source bitmap and a destination bitmap allocated
// like the blitter's.
void BM_blit_half_cv_resize(benchmark::State& state) {
    setup();
    bitmap_t dst;
    bitmap_init(dst);
    bitmap_alloc(dst, W / 2, H / 2, PIXELFORMAT_RGBA_8888, ORIENTATION_None);
    u32 stride = 0;
    u8* p = nullptr;
    // dst stays locked through the loop because out wraps this pointer and stride directly.
    bitmap_lock(dst, nullptr, stride, p);
    // No step is given, so OpenCV assumes packed rows of 24000 bytes. The const_cast only
    // satisfies the constructor; cv::resize reads this image.
    const cv::Mat in(H, W, CV_8UC4, const_cast<u8*>(bitmap_pixels(g_bitmap, nullptr)));
    // Size and type already match the result, so cv::resize keeps this memory instead of
    // allocating its own.
    cv::Mat out(H / 2, W / 2, CV_8UC4, p, stride);
    for (auto _ : state) cv::resize(in, out, out.size(), 0, 0, cv::INTER_LINEAR);
    bitmap_unlock(dst);
    bitmap_term(dst);
}

void BM_grey_cpublitter(benchmark::State& state) {
    setup();
    bitmap_t dst;
    bitmap_init(dst);
    bitmap_alloc(dst, W, H, PIXELFORMAT_L_8, ORIENTATION_None);
    // Serves as both source and destination rectangle, so pixels map one to one and nothing is
    // scaled.
    const rect_t s = rect_make(0, 0, W, H);
    for (auto _ : state) benchmark::DoNotOptimize(cpublitter_blit(g_bitmap, dst, FILTERMODE_Nearest, s, s));
    pixel_rate(state, u64(W) * H);
    bitmap_term(dst);
}

void BM_grey_cv_cvtColor(benchmark::State& state) {
    setup();
    bitmap_t dst;
    bitmap_init(dst);
    bitmap_alloc(dst, W, H, PIXELFORMAT_L_8, ORIENTATION_None);
    u32 stride = 0;
    u8* p = nullptr;
    bitmap_lock(dst, nullptr, stride, p);
    const cv::Mat in(H, W, CV_8UC4, const_cast<u8*>(bitmap_pixels(g_bitmap, nullptr)));
    // One 8-bit channel, matching what COLOR_RGBA2GRAY produces, so cvtColor writes into dst and
    // does not reallocate.
    cv::Mat out(H, W, CV_8UC1, p, stride);
    for (auto _ : state) cv::cvtColor(in, out, cv::COLOR_RGBA2GRAY);
    pixel_rate(state, u64(W) * H);
    bitmap_unlock(dst);
    bitmap_term(dst);
}

void BM_histogram_compute(benchmark::State& state) {
    setup();
    histogram_t h;
    histogram_init(h);
    for (auto _ : state) benchmark::DoNotOptimize(histogram_compute(h, g_bitmap));
    histogram_term(h);
}

void BM_histogram_cv_calcHist(benchmark::State& state) {
    setup();
    const cv::Mat in(H, W, CV_8UC4, const_cast<u8*>(bitmap_pixels(g_bitmap, nullptr)));
    const int size = 256;
    // The upper bound is exclusive: 256 bins over 0 to 256 give one bin per byte value, with 255
    // in the last.
    const float range[] = {0, 256};
    const float* ranges[] = {range};
    cv::Mat hist[3];
    for (auto _ : state) {
        // Channels 0 to 2 are red, green and blue; alpha is left out. Each hist[c] is kept across
        // iterations.
        for (int c = 0; c < 3; ++c) cv::calcHist(&in, 1, &c, cv::Mat(), hist[c], 1, &size, ranges);
    }
}

}  // namespace

BENCHMARK(BM_decode_jpegcodec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode_tjDecompress2)->Unit(benchmark::kMillisecond);
// The arguments are scale denominators, giving 3000x2000 and 750x500 output.
BENCHMARK(BM_decode_scaled_libjpeg)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_jpegcodec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_tjCompress2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_length_jpegcodec)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_length_memchr)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_blit_half_bilinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_blit_half_cv_resize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_grey_cpublitter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_grey_cv_cvtColor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_histogram_compute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_histogram_cv_calcHist)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
