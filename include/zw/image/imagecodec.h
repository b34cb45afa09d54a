// The image codec front end: format detection, header reads and decodes
// through a fixed chain of decoders, JPEG encoding and stream length, and the
// decoded image record. Each thread owns its codec context.
#pragma once

#include "zw/core/buffer.h"
#include "zw/core/string.h"
#include "zw/core/types.h"
#include "zw/image/bitmap.h"
#include "zw/image/cr3codec.h"
#include "zw/image/exif.h"
#include "zw/image/jpegcodec.h"
#include "zw/image/rawcodec.h"

namespace zw {

// The codec context of one thread (tag "dec"), in its ImageCodec slot.
struct imagecodec_t {
    jpegcodec_t jpeg;
    rawcodec_t raw;
    cr3codec_t cr3;
    ocvcodec_t ocv;  // the general decoder, last in the chain
};

// Sets the handle to the calling thread's context, created on first use;
// null when it cannot be created.
void imagecodec_init(imagecodec_t*& handle);
// Forgets the handle; the context lives until its thread ends.
void imagecodec_term(imagecodec_t*& handle);

// From the first bytes only; never Raw or Other.
u32 imagecodec_detect(const buffer_t& buffer);
// Size, format and orientation without decoding pixels; fills the EXIF record.
bool imagecodec_info(imagecodec_t* handle, const buffer_t& buffer, u32& codec_type, imageinfo_t& info, exif_t& exif);
bool imagecodec_decode(imagecodec_t* handle, const buffer_t& buffer, u32& codec_type, bitmap_t& bitmap);
// JPEG only (quality 92); any other type is refused and the output untouched.
bool imagecodec_encode(imagecodec_t* handle, u32 codec_type, const bitmap_t& bitmap, buffer_t& out);
// 0 unless the buffer is a JPEG whose end marker lies inside it.
u64 imagecodec_jpeg_length(imagecodec_t* handle, const buffer_t& buffer);
// The extension with its dot (".jpeg"), any case.
u32 codectype_from_extension(const string_t& extension);

struct image_t {
    u32 codec_type;  // Unknown while nothing is decoded
    bitmap_t bitmap;
    u64 source_ns;     // modification time in nanoseconds of the file it was decoded from (0: none)
    u64 source_bytes;  // that file's size
};

void image_init(image_t& image);
void image_term(image_t& image);
void image_clear(image_t& image);
bool image_is_valid(const image_t& image);
inline u32 image_codec_type(const image_t& image) { return image.codec_type; }
inline const imageinfo_t& image_info(const image_t& image) { return image.bitmap.info; }
inline const bitmap_t& image_bitmap(const image_t& image) { return image.bitmap; }
void image_set(image_t& image, u32 codec_type, const bitmap_t& bitmap);
bool image_decode(image_t& image, const buffer_t& buffer);
bool image_encode(const image_t& image, buffer_t& out);

}  // namespace zw
