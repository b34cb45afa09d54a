// The barcode scanner: reads one barcode from an image with zxing-cpp. The
// image is read as grey-scale (L_8); when nothing is found in a large image it
// is halved and read again, down to about 512 pixels. One scanner per thread.
#pragma once

#include "zw/core/string.h"
#include "zw/core/types.h"
#include "zw/image/bitmap.h"
#include "zw/image/geometry.h"
#include "zw/image/imagecodec.h"

namespace zw {

// Scratch bitmaps, reused from scan to scan: 0 holds the L_8 copy of the
// image, 1 and 2 the halved levels in turn.
struct barcodescanner_t {
    bitmap_t scratch[3];
};

void barcodescanner_init(barcodescanner_t& scanner);
void barcodescanner_term(barcodescanner_t& scanner);

// Reads one barcode from the image's bitmap. restriction: the accepted format
// names ("QRCode, EAN-13"); empty, or naming no known format, accepts every
// format; unknown names are ignored with a warning. On success: the text
// (UTF-8), the library's name of the format and the barcode's bounds in
// fractions of the image (0..1). On false the outputs are untouched.
bool barcodescanner_scan(barcodescanner_t& scanner, const image_t& image, const string_t& restriction, string_t& text,
                         string_t& format_name, rect_t& rect);

}  // namespace zw
