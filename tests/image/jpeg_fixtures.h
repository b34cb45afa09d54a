// Test JPEGs made at test time: TurboJPEG encodes (independent of the codec
// under test), a libjpeg encode with restart markers, and exiftool for an
// EXIF thumbnail. TurboJPEG also decodes the reference pixels.
#pragma once

#include <cstdio>

#include <jpeglib.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zw/core/buffer.h"

namespace zwtest {

// From the test support (a fresh folder in the temporary HOME).
std::string make_temp_dir(const char* name);

using bytes_t = std::vector<unsigned char>;

// A smooth pattern with some detail, so every block carries data.
inline bytes_t make_pixels(int w, int h, int channels) {
    bytes_t px(size_t(w) * h * channels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                px[(size_t(y) * w + x) * channels + c] =
                    (unsigned char)(c == 3 ? 255 : (x * (3 + c) + y * (5 - c) + ((x ^ y) & 15) * c) & 255);
    return px;
}

// TJPF_RGB or TJPF_GRAY pixels to JPEG.
inline bytes_t tj_encode(const bytes_t& px, int w, int h, int pf, int subsamp, int quality, bool progressive) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int flags = progressive ? TJFLAG_PROGRESSIVE : 0;
    const int rc = tjCompress2(tj, px.data(), w, 0, h, pf, &out, &size, subsamp, quality, flags);
    bytes_t jpeg;
    if (rc == 0) jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

inline bytes_t rgb_jpeg(int w, int h, bool progressive = false) {
    return tj_encode(make_pixels(w, h, 3), w, h, TJPF_RGB, TJSAMP_420, 90, progressive);
}

inline bytes_t grey_jpeg(int w, int h, bool progressive = false) {
    return tj_encode(make_pixels(w, h, 1), w, h, TJPF_GRAY, TJSAMP_GRAY, 90, progressive);
}

// Restart markers after every MCU row, written through the libjpeg API.
inline bytes_t restart_jpeg(int w, int h) {
    bytes_t px = make_pixels(w, h, 3);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    c.restart_in_rows = 1;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = px.data() + size_t(c.next_scanline) * w * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    bytes_t jpeg(out, out + size);
    std::free(out);
    jpeg_destroy_compress(&c);
    return jpeg;
}

inline void write_file(const std::string& path, const bytes_t& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline bytes_t read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return bytes_t(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A JPEG whose APP1 holds an EXIF thumbnail (a JPEG of its own); empty when
// exiftool fails.
inline bytes_t exif_thumbnail_jpeg(int w, int h) {
    const std::string dir = make_temp_dir("exifthumb");
    write_file(dir + "/small.jpg", rgb_jpeg(32, 24));
    write_file(dir + "/photo.jpg", rgb_jpeg(w, h));
    const std::string cmd =
        "cd '" + dir + "' && exiftool -q -q -overwrite_original '-ThumbnailImage<=small.jpg' photo.jpg";
    if (std::system(cmd.c_str()) != 0) return {};
    return read_file(dir + "/photo.jpg");
}

// Reference decode to RGBA by TurboJPEG; empty on failure.
inline bytes_t tj_decode_rgba(const bytes_t& jpeg, int& w, int& h) {
    tjhandle tj = tjInitDecompress();
    int subsamp = 0, colorspace = 0;
    bytes_t px;
    if (tjDecompressHeader3(tj, jpeg.data(), (unsigned long)jpeg.size(), &w, &h, &subsamp, &colorspace) == 0) {
        px.resize(size_t(w) * h * 4);
        if (tjDecompress2(tj, jpeg.data(), (unsigned long)jpeg.size(), px.data(), w, 0, h, TJPF_RGBA, 0) != 0)
            px.clear();
    }
    tjDestroy(tj);
    return px;
}

// A buffer that references the bytes (no copy).
inline zw::buffer_t as_buffer(const bytes_t& bytes) {
    zw::buffer_t b;
    zw::buffer_init_reference(b, bytes.data(), bytes.size());
    return b;
}

}  // namespace zwtest
