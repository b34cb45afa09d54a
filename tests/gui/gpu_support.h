// Images for the GPU tests: pinned as the image thread pins a decoded level,
// and JPEG files made with turbojpeg.
#pragma once

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "zw/core/resource.h"
#include "zw/image/imageresource.h"

namespace gputest {

using bytes_t = std::vector<zw::u8>;

// Sets an image's header and its pixel block, which need not agree.
inline void fill_image(zw::image_t& image, zw::u32 width, zw::u32 height, zw::u32 format, const bytes_t& bytes) {
    zw::imageinfo_set(image.bitmap.info, width, height, format, zw::ORIENTATION_None);
    zw::buffer_clear(image.bitmap.pixels);
    if (!bytes.empty()) {
        ASSERT_TRUE(zw::buffer_append_bytes(image.bitmap.pixels, bytes.data(), bytes.size()));
    }
}

// Publishes the image under the name and pins it, as the image thread does
// with a decoded level; the pin id.
inline zw::u64 pin_image(const std::string& name, zw::u32 width, zw::u32 height, zw::u32 format, const bytes_t& bytes) {
    zw::imageresource_t h;
    zw::imageresource_init(h);
    zw::string_scope_t path(name.c_str());
    zw::u64 id = 0;
    zw::image_t* image = nullptr;
    zw::u64 timestamp = 0;
    zw::version_t version;
    zw::version_init(version);
    if (zw::resource_open(h.resource, path.s) && zw::imageresource_lock(h, image, timestamp, version)) {
        image->codec_type = zw::CODECTYPE_Other;
        fill_image(*image, width, height, format, bytes);
        if (zw::imageresource_unlock(h, image, timestamp, version)) id = zw::imageresource_pin(h);
    }
    zw::imageresource_term(h);
    return id;
}

// A JPEG of width x height whose pixel (x, y) is rgb(x, y); its bytes.
inline bytes_t jpeg_bytes(int width, int height, const std::function<bytes_t(int, int)>& rgb) {
    bytes_t pixels(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bytes_t c = rgb(x, y);
            std::copy(c.begin(), c.begin() + 3, pixels.begin() + (size_t(y) * width + x) * 3);
        }
    tjhandle t = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long n = 0;
    tjCompress2(t, pixels.data(), width, 0, height, TJPF_RGB, &out, &n, TJSAMP_444, 95, 0);
    bytes_t bytes(out, out + n);
    tjFree(out);
    tjDestroy(t);
    return bytes;
}

inline void write_file(const std::string& path, const bytes_t& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace gputest
