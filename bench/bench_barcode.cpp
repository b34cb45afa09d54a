// Barcode scanner speed beside its reference in the same run: a scan of a
// 6000 x 4000 RGBA frame without a code (L_8 copy, reads at 6000, 3000, 1500,
// 750 and 375 wide) against one zxing read of the frame's L_8 at full size.
// Recorded as a figure: the same frame with a QR card, found on the first read.
#include <benchmark/benchmark.h>

#define ZX_USE_UTF8 1
#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_photo.h"
#include "zw/barcode/barcodescanner.h"
#include "zw/core/context.h"
#include "zw/image/blitter.h"

using namespace zw;

namespace {

constexpr int W = 6000, H = 4000;

image_t g_frame;  // RGBA photo without a code
image_t g_card;   // the same with a QR card
bitmap_t g_grey;  // the frame as L_8

bool decode_file(const std::string& path, image_t& out) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    buffer_t buf;
    buffer_init_reference(buf, bytes.data(), bytes.size());
    return image_decode(out, buf);
}

void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    context_init();
    image_init(g_frame);
    image_init(g_card);
    bitmap_init(g_grey);
    const std::vector<unsigned char> jpeg = make_photo_jpeg(W, H);
    buffer_t buf;
    buffer_init_reference(buf, jpeg.data(), jpeg.size());
    if (!image_decode(g_frame, buf) || image_info(g_frame).format != PIXELFORMAT_RGBA_8888) std::abort();

    blitter_t blitter;
    blitter_acquire(blitter);
    if (!bitmap_alloc(g_grey, W, H, PIXELFORMAT_L_8, ORIENTATION_None) ||
        !blitter_blit(blitter, image_bitmap(g_frame), g_grey, FILTERMODE_Bilinear, nullptr, nullptr))
        std::abort();
    blitter_release(blitter);

    // A QR card of 29 modules at 30 pixels (870 x 870) in the middle of the frame.
    char dir[] = "/tmp/bench-barcode-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    const std::string png = std::string(dir) + "/card.png";
    if (std::system(("qrencode -s 30 -o " + png + " 'CARD-000123'").c_str()) != 0) std::abort();
    image_t qr;
    image_init(qr);
    if (!decode_file(png, qr)) std::abort();
    std::remove(png.c_str());
    std::remove(dir);
    bitmap_t card;
    bitmap_init(card);
    bitmap_copy(card, image_bitmap(g_frame));
    u32 stride = 0;
    u8* px = nullptr;
    if (!bitmap_lock(card, nullptr, stride, px)) std::abort();
    const imageinfo_t& qi = image_info(qr);
    const u8* q = bitmap_pixels(image_bitmap(qr), nullptr);
    const u32 qbpp = pixelformat_bytes_per_pixel(qi.format);
    const u32 x0 = (W - qi.width) / 2, y0 = (H - qi.height) / 2;
    for (u32 y = 0; y < qi.height; ++y)
        for (u32 x = 0; x < qi.width; ++x) {
            u8* p = px + size_t(y0 + y) * stride + size_t(x0 + x) * 4;
            p[0] = p[1] = p[2] = q[(size_t(y) * qi.width + x) * qbpp];
            p[3] = 255;
        }
    bitmap_unlock(card);
    image_set(g_card, CODECTYPE_Other, card);
    bitmap_term(card);
    image_term(qr);
}

void scan(benchmark::State& state, const image_t& image, bool expected) {
    setup();
    barcodescanner_t scanner;
    barcodescanner_init(scanner);
    string_t text, format;
    string_init(text);
    string_init(format);
    rect_t rect;
    rect_init(rect);
    for (auto _ : state)
        if (barcodescanner_scan(scanner, image, string_empty(), text, format, rect) != expected)
            state.SkipWithError("unexpected scan result");
    string_term(format);
    string_term(text);
    barcodescanner_term(scanner);
}

void BM_barcodescanner_scan_no_code(benchmark::State& state) { scan(state, g_frame, false); }
void BM_barcodescanner_scan_qr_card(benchmark::State& state) { scan(state, g_card, true); }

void BM_zxing_read_grey_full(benchmark::State& state) {
    setup();
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    const ZXing::ImageView view(bitmap_pixels(g_grey, nullptr), W, H, ZXing::ImageFormat::Lum, W, 1);
    for (auto _ : state) benchmark::DoNotOptimize(ZXing::ReadBarcode(view, hints).isValid());
}

}  // namespace

BENCHMARK(BM_zxing_read_grey_full)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_barcodescanner_scan_no_code)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_barcodescanner_scan_qr_card)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
