// Barcode reading through zxing-cpp, on a grey copy of the image and on
// halved levels of it after a miss.
#include "zw/barcode/barcodescanner.h"

// The ZXing headers look at this macro, so it must be defined before the first of them. With it,
// text() yields a std::string in UTF-8, which is what scanner_read copies out byte for byte.
#define ZX_USE_UTF8 1
#include <ZXing/BarcodeFormat.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <exception>
#include <string>

#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/image/blitter.h"

namespace zw {

namespace {

// Levels are halved after a miss while either side is at least this long.
constexpr u32 BARCODE_MIN_HALVING = 512;

// Maps a bitmap's pixel format to the one the library uses for the same byte order. The alpha
// formats go to the X variants, whose fourth byte is ignored. For other formats the result is
// false and out is left alone.
bool zxing_image_format(u32 format, ZXing::ImageFormat& out) {
    switch (format) {
    case PIXELFORMAT_RGB_888: out = ZXing::ImageFormat::RGB; return true;
    case PIXELFORMAT_RGBA_8888: out = ZXing::ImageFormat::RGBX; return true;
    case PIXELFORMAT_ABGR_8888: out = ZXing::ImageFormat::XBGR; return true;
    case PIXELFORMAT_L_8: out = ZXing::ImageFormat::Lum; return true;
    default: return false;
    }
}

// The accepted formats of a user-typed list. The list is split where the
// library splits it and each name parsed on its own, so an unknown name is
// dropped (with one warning) instead of failing the whole list. No known
// name leaves the set empty, which accepts every format.
ZXing::BarcodeFormats parse_restriction(const string_t& restriction) {
    ZXing::BarcodeFormats formats;
    if (string_is_empty(restriction)) return formats;
    const std::string text(string_cstr(restriction), string_length(restriction));
    std::string unknown;
    size_t pos = 0;
    while (pos < text.size()) {
        // The min turns npos into the text's length, so the last name needs no separator after it.
        // In "QRCode, EAN-13" the first name ends at 6; the space at 7 gives an empty piece, which
        // is skipped; the second name runs from 8 to 14, and pos becomes 15, which ends the loop.
        const size_t end = std::min(text.find_first_of(" ,|", pos), text.size());
        if (end > pos) {
            const std::string name = text.substr(pos, end - pos);
            ZXing::BarcodeFormat format = ZXing::BarcodeFormat::None;
            try {
                format = ZXing::BarcodeFormatFromString(name);
            } catch (const std::exception&) {
                // A throw and a returned None are treated alike, so the name lands in the unknown
                // list whichever way the library reports it.
                format = ZXing::BarcodeFormat::None;
            }
            if (format == ZXing::BarcodeFormat::None) {
                if (!unknown.empty()) unknown += ", ";
                unknown += name;
            } else {
                formats |= format;
            }
        }
        pos = end + 1;
    }
    if (!unknown.empty())
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "unknown barcode format ignored: %s", unknown.c_str());
    return formats;
}

// One read of a bitmap. On success fills the outputs; the rectangle is in
// fractions of the bitmap read.
bool scanner_read(const bitmap_t& bitmap, const ZXing::DecodeHints& hints, string_t& text, string_t& format_name,
                  rect_t& rect) {
    stopwatch_t sw;
    stopwatch_init(sw);
    stopwatch_start(sw, 0, TIMEUNIT_Infinite);
    const imageinfo_t& info = bitmap_info(bitmap);
    // Stays null when there are no pixels to read; the read then counts as a miss, but is still
    // timed and logged.
    const u8* pixels = bitmap_pixels(bitmap, nullptr);
    ZXing::ImageFormat format = ZXing::ImageFormat::None;
    bool found = false;
    if (pixels && imageinfo_is_valid(info)) {
        const bool known = zxing_image_format(info.format, format);
        zw_ASSERT_MSG(known, "unsupported pixel format");
        if (known) {
            try {
                // The view borrows the pixels, so the bitmap must stay unchanged until ReadBarcode
                // returns. The row stride is passed on its own because rows may be longer than
                // width times pixel size.
                const ZXing::ImageView view(pixels, int(info.width), int(info.height), format,
                                            int(bitmap_stride(bitmap)), int(pixelformat_bytes_per_pixel(info.format)));
                const ZXing::Result result = ZXing::ReadBarcode(view, hints);
                if (result.isValid()) {
                    const std::string utf8 = result.text();
                    const char* name = ZXing::ToString(result.format());
                    const ZXing::Position& position = result.position();
                    const ZXing::PointI tl = position.topLeft();
                    const ZXing::PointI br = position.bottomRight();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
                    const u32 status = u32(result.status());
                    const int num_bits = result.numBits();
#pragma GCC diagnostic pop
                    // A barcode counts as found only when both texts were copied. If the second
                    // copy fails, text has already been overwritten, which is why
                    // barcodescanner_scan passes strings of its own.
                    if (string_copy_bytes(text, utf8.data(), utf8.size()) && string_copy_cstr(format_name, name)) {
                        log_print(LOGLEVEL_Info, LOGCATEGORY_App,
                                  "zxing barcode result:\nimage:    %dx%d %s\nstatus:   %u\ntext:     %s\n"
                                  "numBits:  %d\nformat:   %u %s\nlocation: (%d, %d) - (%d, %d)",
                                  int(info.width), int(info.height), string_cstr(pixelformat_to_str(info.format)),
                                  status, string_cstr(text), num_bits, u32(result.format()), name, tl.x, tl.y, br.x,
                                  br.y);
                        const f32 w = f32(info.width);
                        const f32 h = f32(info.height);
                        // The corners belong to the symbol, not to the image, so in a turned
                        // barcode the top left one can lie right of or below the other; min and
                        // max put them in order. In an 800x600 bitmap, corners (600, 450) and
                        // (200, 150) give 0.25, 0.25, 0.75, 0.75. Being fractions, the values hold
                        // for the full image too when a halved level was read.
                        rect_set(rect, f32(std::min(tl.x, br.x)) / w, f32(std::min(tl.y, br.y)) / h,
                                 f32(std::max(tl.x, br.x)) / w, f32(std::max(tl.y, br.y)) / h);
                        found = true;
                    }
                }
            } catch (const std::exception&) {
                // An exception ends as a miss and goes no further, so the stopwatch below is still
                // released and the caller can try the next level.
                found = false;
            }
        }
    }
    const double ms = double(stopwatch_elapsed_f(sw, TIMEUNIT_Milliseconds));
    if (found)
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "scanned zxing barcode in %.2fms: %s", ms, string_cstr(text));
    else
        log_print(LOGLEVEL_Verbose, LOGCATEGORY_App, "no zxing barcode found within %.2fms", ms);
    stopwatch_term(sw);
    return found;
}

// The source drawn whole into the scratch bitmap at the given size and format.
bool scanner_resample(const bitmap_t& source, bitmap_t& scratch, u32 width, u32 height, u32 format) {
    // The scratch takes over the source's orientation along with the new size and format.
    if (!bitmap_alloc(scratch, width, height, format, bitmap_info(source).orientation)) return false;
    blitter_t blitter;
    blitter_acquire(blitter);
    const bool ok = blitter_blit(blitter, source, scratch, FILTERMODE_Bilinear, nullptr, nullptr);
    blitter_release(blitter);
    return ok;
}

// Reads the bitmap itself, then ever smaller copies until one gives a barcode or both sides are
// below the limit. For 2000x1000 the reads are at 2000x1000, 1000x500 and 500x250. A level that
// cannot be drawn ends the scan as a miss.
bool scanner_scan_levels(barcodescanner_t& scanner, const bitmap_t& bitmap, const ZXing::DecodeHints& hints,
                         string_t& text, string_t& format_name, rect_t& rect) {
    if (scanner_read(bitmap, hints, text, format_name, rect)) return true;
    u32 w = bitmap_info(bitmap).width;
    u32 h = bitmap_info(bitmap).height;
    if (w < BARCODE_MIN_HALVING && h < BARCODE_MIN_HALVING) return false;
    const u32 format = bitmap_info(bitmap).format;
    const bitmap_t* from = &bitmap;
    // Levels alternate between scratch 1 and 2, so a level is never drawn onto the one it is drawn
    // from. Scratch 0 is left out because it may hold the grey copy that came in as the bitmap.
    u32 next = 1;
    for (;;) {
        bitmap_t& level = scanner.scratch[next];
        if (!scanner_resample(*from, level, w >> 1, h >> 1, format)) return false;
        if (scanner_read(level, hints, text, format_name, rect)) return true;
        // Here w and h are still the size before this halving, so the limit is doubled: 1023 has
        // just become 511 and stops, while 1024 has become 512 and is halved once more.
        if (w < 2 * BARCODE_MIN_HALVING && h < 2 * BARCODE_MIN_HALVING) return false;
        w >>= 1;
        h >>= 1;
        from = &level;
        next = next == 1 ? 2 : 1;
    }
}

}  // namespace

// The scratch bitmaps stay with the scanner from one scan to the next. They are written without a
// lock, so one scanner must not run two scans at once.
void barcodescanner_init(barcodescanner_t& scanner) {
    for (bitmap_t& b : scanner.scratch) bitmap_init(b);
}

void barcodescanner_term(barcodescanner_t& scanner) {
    for (bitmap_t& b : scanner.scratch) bitmap_term(b);
}

bool barcodescanner_scan(barcodescanner_t& scanner, const image_t& image, const string_t& restriction, string_t& text,
                         string_t& format_name, rect_t& rect) {
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    hints.setFormats(parse_restriction(restriction));

    // The outputs are written only when a barcode is read.
    string_t found_text;
    string_t found_format;
    string_init(found_text);
    string_init(found_format);
    rect_t found_rect;
    rect_init(found_rect);

    const bitmap_t* bitmap = &image_bitmap(image);
    const imageinfo_t& info = bitmap_info(*bitmap);
    // A bitmap that is already grey is read as it is. When the grey copy cannot be drawn, the scan
    // falls back to the original bitmap, and its halved levels then keep the original format.
    if (info.format != PIXELFORMAT_L_8 && imageinfo_is_valid(info) &&
        scanner_resample(*bitmap, scanner.scratch[0], info.width, info.height, PIXELFORMAT_L_8))
        bitmap = &scanner.scratch[0];

    const bool found = scanner_scan_levels(scanner, *bitmap, hints, found_text, found_format, found_rect);
    if (found) {
        string_assign(text, found_text);
        string_assign(format_name, found_format);
        rect_copy(rect, found_rect);
    }
    string_term(found_text);
    string_term(found_format);
    return found;
}

}  // namespace zw
