// Camera photos for the hand-off tests: a photo-like JPEG made by TurboJPEG,
// optionally with a QR code pasted into the picture (zxing-cpp's writer) and
// EXIF fields written by Exiv2; exiftool reads saved files back.
#pragma once

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <exiv2/exiv2.hpp>
#include <turbojpeg.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zw/image/exif.h"

namespace zwtest {

namespace handoff {

using bytes_t = std::vector<unsigned char>;

// The EXIF fields a camera writes, as Exiv2 takes them; an empty text leaves
// the field out.
struct exif_fields {
    std::string fnumber = "28/10";
    std::string exposure_time = "1/125";
    std::string iso = "200";
    std::string focal_length = "50/1";
    std::string date_original = "2026:03:14 09:26:53";
    std::string orientation = "1";
};

struct photo_recipe {
    int width = 1200;
    int height = 800;
    std::string qr;     // the QR code's text; empty for none
    int qr_module = 8;  // pixels per module
    int quality = 92;
    bool with_exif = true;
    exif_fields exif;
};

// Smooth gradients with fine texture, so every block carries data like a
// photo's does.
inline bytes_t photo_pixels(int w, int h) {
    bytes_t px(size_t(w) * size_t(h) * 3);
    unsigned state = 2463534242u;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int noise = int(state & 15) - 8;
            unsigned char* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 3];
            const int r = 60 + (x * 120) / w + noise;
            const int g = 80 + (y * 100) / h + noise;
            const int b = 140 - ((x + y) * 60) / (w + h) + noise;
            p[0] = (unsigned char)(r < 0 ? 0 : r > 255 ? 255 : r);
            p[1] = (unsigned char)(g < 0 ? 0 : g > 255 ? 255 : g);
            p[2] = (unsigned char)(b < 0 ? 0 : b > 255 ? 255 : b);
        }
    return px;
}

// Pastes the QR code of text, on a white quiet zone of 4 modules, with its
// top-left corner at (x, y). False when it does not fit.
inline bool paste_qr(bytes_t& px, int w, int h, const std::string& text, int module, int x, int y) {
    const ZXing::BitMatrix m = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(0).encode(text, 0, 0);
    const int n = m.width(), quiet = 4;
    const int side = (n + 2 * quiet) * module;
    if (x < 0 || y < 0 || x + side > w || y + side > h) return false;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const int mx = i / module - quiet, my = j / module - quiet;
            const bool dark = mx >= 0 && my >= 0 && mx < n && my < n && m.get(mx, my);
            unsigned char* p = &px[(size_t(y + j) * size_t(w) + size_t(x + i)) * 3];
            p[0] = p[1] = p[2] = dark ? 0 : 255;
        }
    return true;
}

inline bytes_t encode_jpeg(const bytes_t& rgb, int w, int h, int quality) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    bytes_t jpeg;
    if (tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, quality, 0) == 0)
        jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

// Writes the fields into the JPEG's EXIF segment; the bytes stay as they were
// when Exiv2 fails.
inline bool write_exif(bytes_t& jpeg, const exif_fields& f) {
    zw::exif_toolkit_start();  // the XMP parser's lock
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(jpeg.data(), long(jpeg.size()));
        if (!image.get()) return false;
        image->readMetadata();
        Exiv2::ExifData& ed = image->exifData();
        ed["Exif.Image.Make"] = "Maker";
        auto set = [&](const char* key, const std::string& value) {
            if (!value.empty()) ed[key] = value;
        };
        if (!f.fnumber.empty()) ed["Exif.Photo.FNumber"].setValue(f.fnumber);
        if (!f.exposure_time.empty()) ed["Exif.Photo.ExposureTime"].setValue(f.exposure_time);
        if (!f.iso.empty()) ed["Exif.Photo.ISOSpeedRatings"] = uint16_t(std::stoi(f.iso));
        if (!f.focal_length.empty()) ed["Exif.Photo.FocalLength"].setValue(f.focal_length);
        set("Exif.Photo.DateTimeOriginal", f.date_original);
        if (!f.orientation.empty()) ed["Exif.Image.Orientation"] = uint16_t(std::stoi(f.orientation));
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        if (io.open() != 0) return false;
        Exiv2::DataBuf buf = io.read(long(io.size()));
        io.close();
        if (buf.size_ <= 0) return false;
        jpeg.assign(buf.pData_, buf.pData_ + buf.size_);
        return true;
    } catch (const Exiv2::AnyError&) {
        return false;
    }
}

// The camera's JPEG: the QR code (when asked) in the left half, centred
// vertically, and the EXIF fields.
inline bytes_t camera_jpeg(const photo_recipe& recipe = {}) {
    bytes_t px = photo_pixels(recipe.width, recipe.height);
    if (!recipe.qr.empty()) {
        const ZXing::BitMatrix m =
            ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(0).encode(recipe.qr, 0, 0);
        const int side = (m.width() + 8) * recipe.qr_module;
        if (!paste_qr(px, recipe.width, recipe.height, recipe.qr, recipe.qr_module, recipe.width / 8,
                      (recipe.height - side) / 2))
            return {};
    }
    bytes_t jpeg = encode_jpeg(px, recipe.width, recipe.height, recipe.quality);
    if (recipe.with_exif && !write_exif(jpeg, recipe.exif)) return {};
    return jpeg;
}

// TurboJPEG's decode to RGB; empty on failure.
inline bytes_t decode_rgb(const bytes_t& jpeg, int& w, int& h) {
    tjhandle tj = tjInitDecompress();
    int subsamp = 0, colorspace = 0;
    bytes_t px;
    if (tjDecompressHeader3(tj, jpeg.data(), (unsigned long)jpeg.size(), &w, &h, &subsamp, &colorspace) == 0) {
        px.resize(size_t(w) * size_t(h) * 3);
        if (tjDecompress2(tj, jpeg.data(), (unsigned long)jpeg.size(), px.data(), w, 0, h, TJPF_RGB, 0) != 0)
            px.clear();
    }
    tjDestroy(tj);
    return px;
}

inline bytes_t read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return bytes_t(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// One tag of a file as exiftool prints its value ("-s3"), without the line
// end; empty when the tag is absent.
inline std::string exiftool_tag(const std::string& path, const std::string& tag) {
    const std::string cmd = "exiftool -s3 '-" + tag + "' '" + path + "' 2>/dev/null";
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        ::pclose(f);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// exiftool's JSON listing of the tags, grouped ("-G1"): empty values are
// listed too.
inline std::string exiftool_json(const std::string& path, const std::string& tags) {
    const std::string cmd = "exiftool -j -G1 " + tags + " '" + path + "' 2>/dev/null";
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

}  // namespace handoff

}  // namespace zwtest
