// Raw decoder: LibRaw opens the file for its facts and its embedded JPEG
// thumbnail; sensor data is never unpacked.
#include "zw/image/rawcodec.h"

#include <libraw/libraw.h>

#include <new>

namespace zw {

namespace {

// LibRaw reports damaged data here; the decoder only reports false.
void ignore_data_error(void*, const char*, const int) {}

bool open(rawcodec_t& raw, const buffer_t& buffer) {
    if (!raw.processor || buffer_is_empty(buffer)) return false;
    // LibRaw 0.20 forgets to free the previous file's stream when a new one
    // is opened over it; recycling first frees it.
    raw.processor->recycle();
    // LibRaw only reads the bytes.
    return raw.processor->open_buffer(buffer_ptr(buffer), size_t(buffer_num_bytes(buffer))) == LIBRAW_SUCCESS;
}

}  // namespace

u32 rawcodec_orientation(int flip) {
    switch (flip) {
    case 3: return ORIENTATION_Rotate180;
    case 5: return ORIENTATION_Rotate270;
    case 6: return ORIENTATION_Rotate90;
    default: return ORIENTATION_None;
    }
}

void rawcodec_init(rawcodec_t& raw) {
    jpegcodec_init(raw.jpeg);
    raw.processor = new (std::nothrow) LibRaw(LIBRAW_OPTIONS_NONE);
    if (raw.processor) raw.processor->set_dataerror_handler(ignore_data_error, nullptr);
}

void rawcodec_term(rawcodec_t& raw) {
    jpegcodec_term(raw.jpeg);
    delete raw.processor;
    raw.processor = nullptr;
}

bool rawcodec_info(rawcodec_t& raw, const buffer_t& buffer, u32& codec_type, imageinfo_t& info, exif_t& exif) {
    if (!open(raw, buffer)) return false;
    const libraw_data_t& d = raw.processor->imgdata;
    u32 width = d.sizes.width;
    u32 height = d.sizes.height;
    if (d.sizes.raw_inset_crop.cwidth != 0 && d.sizes.raw_inset_crop.cheight != 0) {
        width = d.sizes.raw_inset_crop.cwidth;
        height = d.sizes.raw_inset_crop.cheight;
    }
    const u32 orientation = rawcodec_orientation(d.sizes.flip);
    imageinfo_set(info, width, height, PIXELFORMAT_RGBA_8888, orientation);
    codec_type = CODECTYPE_Raw;
    exif_set(exif, width, height, orientation, s64(d.other.timestamp), d.other.aperture, d.other.shutter,
             d.other.iso_speed, d.other.focal_len);
    return true;
}

bool rawcodec_decode(rawcodec_t& raw, const buffer_t& buffer, u32& codec_type, bitmap_t& bitmap) {
    if (!open(raw, buffer)) return false;
    // thumbOK refuses a thumbnail that runs past the end of the data. Only a
    // JPEG thumbnail is used, and only one is unpacked: LibRaw sizes the
    // buffer of a bitmap thumbnail from its stated width and height but
    // reads its stated length into it.
    if (!raw.processor->thumbOK() || !raw.processor->is_jpeg_thumb() || raw.processor->unpack_thumb() != LIBRAW_SUCCESS)
        return false;
    const libraw_thumbnail_t& thumb = raw.processor->imgdata.thumbnail;
    if (thumb.tformat != LIBRAW_THUMBNAIL_JPEG || !thumb.thumb || thumb.tlength == 0) return false;
    buffer_t jpeg;
    buffer_init_reference(jpeg, thumb.thumb, thumb.tlength);
    u32 type = codec_type;
    if (!jpegcodec_decode(raw.jpeg, jpeg, type, bitmap)) return false;
    bitmap.info.orientation = rawcodec_orientation(raw.processor->imgdata.sizes.flip);
    codec_type = CODECTYPE_Raw;
    return true;
}

}  // namespace zw
