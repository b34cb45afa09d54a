// Files of the multi-node tests: photos of any size for the simulated
// cameras, and what a download folder holds.
#pragma once

#include <turbojpeg.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "zw/core/types.h"

namespace zwtest {

// A small JPEG whose pixels depend on `seed`, padded after its end marker to
// `size` bytes (decoders stop at the marker), so the simulated cameras
// deliver photos of any size that still decode.
inline void write_jpeg(const std::string& path, int seed, zw::u64 size = 0) {
    const int w = 320, h = 240;
    std::vector<zw::u8> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            zw::u8* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = zw::u8(x + seed), p[1] = zw::u8(y * seed), p[2] = zw::u8(x ^ y ^ seed);
        }
    tjhandle t = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long n = 0;
    tjCompress2(t, rgb.data(), w, 0, h, TJPF_RGB, &out, &n, TJSAMP_420, 85, 0);
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<char*>(out), std::streamsize(n));
    tjFree(out);
    tjDestroy(t);
    std::vector<char> pad(1 << 20);
    // No 0xFF in the padding: nothing there looks like a marker.
    for (size_t i = 0; i < pad.size(); ++i) pad[i] = char(((i * 131 + size_t(seed)) >> 3) & 0x7F);
    for (zw::u64 left = size > n ? size - n : 0; left > 0;) {
        zw::u64 step = left < pad.size() ? left : pad.size();
        f.write(pad.data(), std::streamsize(step));
        left -= step;
    }
}

inline bool same_bytes(const std::string& a, const std::string& b) {
    return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

// Files of a folder whose names start with a dot: transfer temporaries.
inline std::vector<std::string> hidden_files(const std::string& dir) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(dir)) return out;
    for (auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind('.', 0) == 0) out.push_back(e.path().string());
    return out;
}

inline std::vector<std::string> visible_files(const std::string& dir) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(dir)) return out;
    for (auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename().string().rfind('.', 0) != 0) out.push_back(e.path().string());
    return out;
}

}  // namespace zwtest
