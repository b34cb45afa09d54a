// JPEG codec. Each operation that calls the library sets its own return point
// for fatal errors; the handler clears `ok` and jumps back there, and the
// operation aborts the library object, which keeps the codec reusable. No
// object with a destructor lives across a jump.
#include "zw/image/jpegcodec.h"

#include <cstdlib>
#include <cstring>

#include "zw/core/log.h"

namespace zw {

namespace {

// Relies on client_data, which jpegcodec_init points at the codec. The error managers are
// addressed inside the codec too, so an initialised codec must not be copied or moved.
jpegcodec_t& codec_of(j_common_ptr cinfo) { return *static_cast<jpegcodec_t*>(cinfo->client_data); }

}  // namespace

void jpegcodec_error_exit(j_common_ptr cinfo) {
    // The library's own reason first, then the failure.
    (*cinfo->err->output_message)(cinfo);
    jpegcodec_t& codec = codec_of(cinfo);
    codec.ok = false;
    log_print(LOGLEVEL_Error, LOGCATEGORY_Image, "JPEG decoder error");
    // libjpeg requires that error_exit does not return. The jump goes to the latest setjmp on this
    // codec, whose function must still be running; hence each operation sets its own before
    // calling the library.
    std::longjmp(codec.jump, 1);
}

void jpegcodec_output_message(j_common_ptr cinfo) {
    // JMSG_LENGTH_MAX is the buffer size that format_message expects.
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    log_print(LOGLEVEL_Info, LOGCATEGORY_Image, "JPEG: %s", text);
}

void jpegcodec_init(jpegcodec_t& codec) {
    // Zeroed memory lets jpegcodec_term destroy an object whose creation never ran, because the
    // library skips one without a memory manager.
    std::memset(static_cast<void*>(&codec), 0, sizeof(codec));
    codec.ok = true;
    // The error manager and client_data are set before creation, which can already report errors;
    // the library keeps both fields when it clears the rest of the object.
    codec.comp.err = jpeg_std_error(&codec.comp_err);
    codec.comp_err.error_exit = jpegcodec_error_exit;
    codec.comp_err.output_message = jpegcodec_output_message;
    codec.comp.client_data = &codec;
    codec.jdec.err = jpeg_std_error(&codec.jdec_err);
    codec.jdec_err.error_exit = jpegcodec_error_exit;
    codec.jdec_err.output_message = jpegcodec_output_message;
    codec.jdec.client_data = &codec;
    // Creation only allocates the objects' permanent pools; it fails only
    // when memory runs out, which ends the program anyway.
    if (setjmp(codec.jump)) return;
    jpeg_create_compress(&codec.comp);
    jpeg_create_decompress(&codec.jdec);
}

void jpegcodec_term(jpegcodec_t& codec) {
    jpeg_destroy_compress(&codec.comp);
    jpeg_destroy_decompress(&codec.jdec);
}

namespace {

// Steps shared by info and decode up to the header; false on a bad header.
// Must be called after the caller's setjmp.
bool read_header(jpegcodec_t& codec, const buffer_t& buffer) {
    j_decompress_ptr d = &codec.jdec;
    // An empty buffer is the library's own fatal error ("Empty input file").
    jpeg_mem_src(d, buffer_ptr(buffer), static_cast<unsigned long>(buffer_num_bytes(buffer)));
    // With FALSE, a stream that holds only tables is reported by the return code instead of
    // raising a fatal error, so anything but JPEG_HEADER_OK is turned down here.
    const int rc = jpeg_read_header(d, FALSE);
    return rc == JPEG_HEADER_OK && codec.ok;
}

}  // namespace

bool jpegcodec_info(jpegcodec_t& codec, const buffer_t& buffer, u32& codec_type, imageinfo_t& info) {
    // A successful info call returns with the header read and the object still in use, so every
    // decompression starts by aborting what the previous one left.
    jpeg_abort_decompress(&codec.jdec);
    codec.ok = true;
    if (setjmp(codec.jump)) {
        jpeg_abort_decompress(&codec.jdec);
        return false;
    }
    if (!read_header(codec, buffer)) {
        jpeg_abort_decompress(&codec.jdec);
        return false;
    }
    // RGBA is what the decoder below produces, so info and a full-size decode agree. The
    // orientation stays unknown for the caller to fill in from EXIF.
    imageinfo_set(info, codec.jdec.image_width, codec.jdec.image_height, PIXELFORMAT_RGBA_8888, ORIENTATION_Unknown);
    codec_type = CODECTYPE_JPEG;
    return true;
}

bool jpegcodec_decode(jpegcodec_t& codec, const buffer_t& buffer, u32& codec_type, bitmap_t& bitmap) {
    return jpegcodec_decode_scaled(codec, buffer, 1, codec_type, bitmap);
}

bool jpegcodec_decode_scaled(jpegcodec_t& codec, const buffer_t& buffer, u32 scale_denom, u32& codec_type,
                             bitmap_t& bitmap) {
    if (scale_denom != 1 && scale_denom != 2 && scale_denom != 4 && scale_denom != 8) return false;
    j_decompress_ptr d = &codec.jdec;
    jpeg_abort_decompress(d);
    codec.ok = true;
    // These locals change after setjmp and are read after the jump; without volatile their values
    // would be indeterminate there. For rows it is the pointer that is volatile, not the pixels.
    volatile bool locked = false;
    u8* volatile rows = nullptr;
    volatile u32 row_bytes = 0;
    volatile u32 num_rows = 0;
    // The rows not decoded are zeroed: the bitmap's memory was not.
    auto clear_rest = [&]() {
        if (!rows) return;
        // With 100 rows of 400 bytes and a failure after row 60, this clears 40 rows starting at
        // byte 24000. The minimum keeps the subtraction from wrapping.
        const u64 done = d->output_scanline < num_rows ? d->output_scanline : num_rows;
        std::memset(rows + u64(row_bytes) * done, 0, u64(row_bytes) * (num_rows - done));
    };
    if (setjmp(codec.jump)) {
        // An error may strike before the bitmap is locked, in the header for instance, and then
        // there is nothing to clear or unlock.
        if (locked) {
            clear_rest();
            bitmap_unlock(bitmap);
        }
        jpeg_abort_decompress(d);
        return false;
    }
    if (!read_header(codec, buffer)) {
        jpeg_abort_decompress(d);
        return false;
    }
    d->out_color_space = JCS_EXT_RGBA;
    d->scale_num = 1;
    d->scale_denom = scale_denom;
    // The size is needed before decompression starts, to allocate the bitmap. The library rounds
    // up: 1000x750 with a denominator of 8 gives 125x94.
    jpeg_calc_output_dimensions(d);
    const u32 width = d->output_width, height = d->output_height;
    u32 stride = 0;
    u8* pixels = nullptr;
    // Locking comes last in the chain, so this failure path never has a lock to undo.
    if (!bitmap_alloc_uninit(bitmap, width, height, PIXELFORMAT_RGBA_8888, ORIENTATION_Unknown) ||
        !jpeg_start_decompress(d) || !codec.ok || !bitmap_lock(bitmap, nullptr, stride, pixels)) {
        jpeg_abort_decompress(d);
        return false;
    }
    locked = true;
    rows = pixels;
    row_bytes = stride;
    num_rows = height;
    // Starting the decompressor settles the output size again; rows are written only if it still
    // matches the bitmap allocated for them.
    bool ok = d->output_width == width && d->output_height == height;
    while (ok && d->output_scanline < d->output_height) {
        JSAMPROW row = pixels + u64(stride) * d->output_scanline;
        // A return of 0 means no row was delivered; without this exit the loop would never
        // advance.
        if (jpeg_read_scanlines(d, &row, 1) == 0 || !codec.ok) ok = false;
    }
    if (!ok) clear_rest();
    bitmap_unlock(bitmap);
    // jpeg_finish_decompress can still jump, and the handler would then unlock the bitmap a second
    // time.
    locked = false;
    // Finishing before all rows are read is an error in the library, so an incomplete picture goes
    // to the abort below instead.
    if (ok && codec.ok && d->output_scanline == d->output_height)
        ok = jpeg_finish_decompress(d) && codec.ok;
    else
        ok = false;
    if (!ok) {
        jpeg_abort_decompress(d);
        return false;
    }
    codec_type = CODECTYPE_JPEG;
    return true;
}

bool jpegcodec_encode(jpegcodec_t& codec, const bitmap_t& bitmap, buffer_t& out) {
    j_compress_ptr c = &codec.comp;
    jpeg_abort_compress(c);
    codec.ok = true;
    if (setjmp(codec.jump)) {
        jpeg_abort_compress(c);
        std::free(codec.out_mem);
        codec.out_mem = nullptr;
        codec.out_size = 0;
        return false;
    }
    int components = 0;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    // The component count must fit the colour space. RGBA and ABGR pass through without
    // conversion, and the library ignores their alpha.
    switch (bitmap.info.format) {
    case PIXELFORMAT_RGB_888:
        components = 3;
        space = JCS_EXT_RGB;
        break;
    case PIXELFORMAT_RGBA_8888:
        components = 4;
        space = JCS_EXT_RGBA;
        break;
    case PIXELFORMAT_ABGR_8888:
        components = 4;
        space = JCS_EXT_ABGR;
        break;
    case PIXELFORMAT_L_8:
        components = 1;
        space = JCS_GRAYSCALE;
        break;
    default: return false;
    }
    const u8* pixels = bitmap_pixels(bitmap, nullptr);
    if (!pixels || !imageinfo_is_valid(bitmap.info)) return false;
    // Null and zero make jpeg_mem_dest allocate the output itself with malloc, which is why it is
    // paired with std::free and not a buffer function.
    codec.out_mem = nullptr;
    codec.out_size = 0;
    jpeg_mem_dest(c, &codec.out_mem, &codec.out_size);
    c->image_width = bitmap.info.width;
    c->image_height = bitmap.info.height;
    c->input_components = components;
    c->in_color_space = space;
    // The defaults depend on in_color_space, so that is set first. Quality follows, as the
    // defaults would overwrite it.
    jpeg_set_defaults(c);
    jpeg_set_quality(c, JPEGCODEC_QUALITY, TRUE);
    jpeg_start_compress(c, TRUE);
    const u64 stride = bitmap_stride(bitmap);
    bool ok = codec.ok;
    while (ok && c->next_scanline < c->image_height) {
        JSAMPROW row = const_cast<u8*>(pixels) + stride * c->next_scanline;
        if (jpeg_write_scanlines(c, &row, 1) == 0 || !codec.ok) ok = false;
    }
    if (ok) {
        // Finishing flushes the last bytes and settles out_mem and out_size, so they are read only
        // afterwards.
        jpeg_finish_compress(c);
        ok = codec.ok && codec.out_mem && codec.out_size > 0;
    } else {
        jpeg_abort_compress(c);
    }
    if (ok) {
        u8* dst = nullptr;
        ok = buffer_lock(out, codec.out_size, &dst);
        if (ok) {
            std::memcpy(dst, codec.out_mem, codec.out_size);
            buffer_unlock(out, codec.out_size);
        }
    }
    std::free(codec.out_mem);
    codec.out_mem = nullptr;
    codec.out_size = 0;
    return ok;
}

// Walks the marker segments and returns the number of bytes up to and including the end-of-image
// marker, or 0 if the data breaks off or is malformed. Bytes after that marker are ignored.
u64 jpegcodec_length(const buffer_t& buffer) {
    const u8* p = buffer_ptr(buffer);
    const u64 n = buffer_num_bytes(buffer);
    if (!p || n < 4) return 0;
    u64 pos = 2;  // past the start-of-image marker
    for (;;) {
        if (pos >= n || p[pos] != 0xFF) return 0;
        do {
            ++pos;  // the FF and any fill bytes
        } while (pos < n && p[pos] == 0xFF);
        if (pos >= n) return 0;
        const u8 marker = p[pos++];
        if (marker == 0xD9) return pos;
        // These markers stand alone, with no length field to skip.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xDA) {
            // Entropy-coded data: the next FF D9 ends it; stuffed FF 00 pairs
            // and restart markers are passed over.
            for (;;) {
                const void* hit = std::memchr(p + pos, 0xFF, n - pos);
                if (!hit) return 0;
                const u64 at = u64(static_cast<const u8*>(hit) - p);
                if (at + 1 >= n) return 0;
                if (p[at + 1] == 0xD9) {
                    // Steps back to the FF, so the outer loop reads FF D9 as an ordinary marker
                    // and returns the position after it.
                    pos = at;
                    break;
                }
                // Advances by one byte only: in FF FF D9 the second FF must be the next hit, or
                // the end would be missed.
                pos = at + 1;
            }
            continue;
        }
        if (pos + 2 > n) return 0;
        // Big-endian, and counting its own two bytes: 00 10 read at position 4 gives 16 and puts
        // the next marker at 20. A length that runs past the data is caught at the top of the
        // loop.
        const u32 length = (u32(p[pos]) << 8) | p[pos + 1];
        if (length < 2) return 0;
        pos += length;
    }
}

}  // namespace zw
