// A generated photo-like 6000 x 4000 JPEG (about 8 MB, 4:2:2, quality 95):
// smooth gradients, edges and grain, so that entropy coding works as on a
// camera file.
#pragma once

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <random>
#include <vector>

inline std::vector<unsigned char> make_photo_jpeg(int w, int h) {
    std::vector<unsigned char> rgb(size_t(w) * h * 3);
    std::mt19937 rng(1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &rgb[(size_t(y) * w + x) * 3];
            const int grain = int(rng() % 12) - 6;
            const int edge = ((x / 97 + y / 61) & 1) * 40;
            for (int c = 0; c < 3; ++c) {
                int v = (x * (c + 1) / 30 + y * (3 - c) / 25) % 200 + edge + grain;
                p[c] = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_422, 95, 0);
    std::vector<unsigned char> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

// The reference decode the image benchmarks stand beside: tjDecompress2 of a
// w x h JPEG into RGBA, once an iteration, into a buffer made before the loop.
inline void tj_decompress_each_iteration(benchmark::State& state, const std::vector<unsigned char>& jpeg, int w,
                                         int h) {
    tjhandle tj = tjInitDecompress();
    std::vector<unsigned char> out(size_t(w) * h * 4);
    for (auto _ : state)
        benchmark::DoNotOptimize(tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), w, 0, h, TJPF_RGBA, 0));
    tjDestroy(tj);
}
