// JPEG codec over the libjpeg API: full-size or reduced decodes to RGBA, header reads,
// encode at quality 92, and the length of a JPEG stream.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "zw/core/buffer.h"
#include "zw/core/types.h"
#include "zw/image/bitmap.h"

namespace zw {

constexpr int JPEGCODEC_QUALITY = 92;

// One per thread's codec context, reused for every call on that thread.
struct jpegcodec_t {
    bool ok;  // set at the start of an operation, cleared by a fatal library error
    jpeg_compress_struct comp;
    jpeg_decompress_struct jdec;
    jpeg_error_mgr comp_err;
    jpeg_error_mgr jdec_err;
    std::jmp_buf jump;       // where a fatal library error returns to
    unsigned char* out_mem;  // the library's output of the running encode
    unsigned long out_size;
};

void jpegcodec_init(jpegcodec_t& codec);
void jpegcodec_term(jpegcodec_t& codec);
// Header only: (width, height, RGBA_8888, Unknown) and codec type JPEG.
bool jpegcodec_info(jpegcodec_t& codec, const buffer_t& buffer, u32& codec_type, imageinfo_t& info);
// Full-size decode into an RGBA_8888 bitmap. After a failure the bitmap keeps
// its new size and the rows decoded so far.
bool jpegcodec_decode(jpegcodec_t& codec, const buffer_t& buffer, u32& codec_type, bitmap_t& bitmap);
// The same, reduced by 1/scale_denom (1, 2, 4 or 8) while decoding: each side
// is the full side divided by scale_denom, rounded up.
bool jpegcodec_decode_scaled(jpegcodec_t& codec, const buffer_t& buffer, u32 scale_denom, u32& codec_type,
                             bitmap_t& bitmap);
// The whole bitmap at quality 92; the output is untouched on failure.
bool jpegcodec_encode(jpegcodec_t& codec, const bitmap_t& bitmap, buffer_t& out);
// Length of the JPEG stream at the start of the buffer up to and including its
// end-of-image marker; 0 when no end is reached inside the buffer.
u64 jpegcodec_length(const buffer_t& buffer);

// The library's handlers: fatal errors and messages.
void jpegcodec_error_exit(j_common_ptr cinfo);
void jpegcodec_output_message(j_common_ptr cinfo);

}  // namespace zw
