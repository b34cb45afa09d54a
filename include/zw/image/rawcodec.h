// Raw files (through LibRaw: size, orientation, shooting values and the
// embedded JPEG thumbnail) and other image files (through OpenCV, to RGB).
#pragma once

#include "zw/core/buffer.h"
#include "zw/core/types.h"
#include "zw/image/bitmap.h"
#include "zw/image/exif.h"
#include "zw/image/jpegcodec.h"

class LibRaw;

namespace zw {

struct rawcodec_t {
    jpegcodec_t jpeg;   // decodes the embedded thumbnail
    LibRaw* processor;  // null when LibRaw could not create it
};

void rawcodec_init(rawcodec_t& raw);
void rawcodec_term(rawcodec_t& raw);
// The raw image's size (or its inset crop), RGBA_8888 and the orientation;
// fills the EXIF record from LibRaw's shooting values.
bool rawcodec_info(rawcodec_t& raw, const buffer_t& buffer, u32& codec_type, imageinfo_t& info, exif_t& exif);
// The embedded JPEG thumbnail; other thumbnails are refused.
bool rawcodec_decode(rawcodec_t& raw, const buffer_t& buffer, u32& codec_type, bitmap_t& bitmap);
// LibRaw's flip value as an orientation.
u32 rawcodec_orientation(int flip);

struct ocvcodec_t {
    u8 unused;
};

void ocvcodec_init(ocvcodec_t& ocv);
void ocvcodec_term(ocvcodec_t& ocv);
// No header-only path: always false.
bool ocvcodec_info(ocvcodec_t& ocv, const buffer_t& buffer, u32& codec_type, imageinfo_t& info);
// Any file OpenCV reads, as RGB_888.
bool ocvcodec_decode(ocvcodec_t& ocv, const buffer_t& buffer, u32& codec_type, bitmap_t& bitmap);

}  // namespace zw
