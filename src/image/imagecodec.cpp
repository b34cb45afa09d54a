// Codec front end: the per-thread context and the decoder chain.
#include "zw/image/imagecodec.h"

#include "zw/core/context.h"
#include "zw/core/memory.h"

#include <cstring>

namespace zw {

namespace {

// Creator callback for the thread's codec slot. The null it returns on failure is the reason the
// functions below test their handle before they touch a codec.
void* imagecodec_slot_alloc() {
    // Without the metadata library the thread gets no codec context.
    if (!exif_toolkit_start()) return nullptr;
    auto* codec = memory_alloc_t<imagecodec_t>(memorytag("dec"));
    if (!codec) return nullptr;
    jpegcodec_init(codec->jpeg);
    rawcodec_init(codec->raw);
    cr3codec_init(codec->cr3);
    ocvcodec_init(codec->ocv);
    return codec;
}

void imagecodec_slot_free(void* obj) {
    auto* codec = static_cast<imagecodec_t*>(obj);
    if (!codec) return;
    // The four codecs live inside the block, so each is shut down before the memory is released.
    jpegcodec_term(codec->jpeg);
    rawcodec_term(codec->raw);
    cr3codec_term(codec->cr3);
    ocvcodec_term(codec->ocv);
    memory_release(codec);
}

// Reports the orientation of the EXIF record, read afresh from the buffer,
// when the decoder gave none.
void complete_orientation(const buffer_t& buffer, bitmap_t& bitmap) {
    if (bitmap.info.orientation != ORIENTATION_Unknown) return;
    exif_t exif;
    exif_init(exif);
    if (exif_read(exif, buffer)) bitmap.info.orientation = exif.orientation;
    exif_term(exif);
}

}  // namespace

void imagecodec_init(imagecodec_t*& handle) {
    // The context belongs to the thread's slot and the handle only borrows it. That is why
    // imagecodec_term merely forgets the pointer, while the real teardown is left to
    // imagecodec_slot_free.
    handle = static_cast<imagecodec_t*>(
        context_get_tlsslot(TLSSLOT_ImageCodec, imagecodec_slot_alloc, imagecodec_slot_free));
}

void imagecodec_term(imagecodec_t*& handle) { handle = nullptr; }

// Judges by the leading bytes alone, so the answer is a hint and not proof that the data decodes.
u32 imagecodec_detect(const buffer_t& buffer) {
    const u8* p = buffer_ptr(buffer);
    const u64 n = buffer_num_bytes(buffer);
    // Two bytes are enough for the JPEG test, so the longer signatures need length checks of their
    // own: a buffer of just FF D8 is already reported as JPEG.
    if (!p || n < 2) return CODECTYPE_Unknown;
    if (p[0] == 0xFF && p[1] == 0xD8) return CODECTYPE_JPEG;
    if (n >= 8) {
        // The same TIFF signature in both byte orders. Raw formats built on TIFF start with these
        // bytes too.
        if ((p[0] == 'M' && p[1] == 'M' && p[2] == 0x00 && p[3] == 0x2A) ||
            (p[0] == 'I' && p[1] == 'I' && p[2] == 0x2A && p[3] == 0x00))
            return CODECTYPE_TIFF;
        static constexpr u8 png[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
        if (std::memcmp(p, png, 8) == 0) return CODECTYPE_PNG;
    }
    if (n < 4) return CODECTYPE_Unknown;
    if (p[1] == 1) {
        switch (p[2]) {
        case 1:
        case 2:
        case 3:
        case 9:
        case 10:
        case 11: return CODECTYPE_TGA;
        default: break;
        }
    }
    return CODECTYPE_Unknown;
}

bool imagecodec_info(imagecodec_t* handle, const buffer_t& buffer, u32& codec_type, imageinfo_t& info, exif_t& exif) {
    if (!handle) return false;
    exif_clear(exif);
    // The decoders write to a local, so a failed attempt cannot disturb the caller's codec_type;
    // it is copied out once one of them succeeds.
    u32 type = codec_type;
    bool ok = false;
    // The signature only decides whether the JPEG codec gets the first try. If that codec refuses
    // the data, the rest of the chain still runs.
    if (imagecodec_detect(buffer) == CODECTYPE_JPEG) ok = jpegcodec_info(handle->jpeg, buffer, type, info);
    // LibRaw loops forever on some unsound box trees; those go on to the CR3 walker.
    if (!ok && cr3codec_is_sound(handle->cr3, buffer)) ok = rawcodec_info(handle->raw, buffer, type, info, exif);
    // Reached both when LibRaw refused the data and when it was skipped for an unsound box tree.
    if (!ok) ok = cr3codec_info(handle->cr3, buffer, type, info, exif);
    if (!ok) ok = ocvcodec_info(handle->ocv, buffer, type, info);
    if (!ok) return false;
    codec_type = type;
    // The JPEG codec delivers no EXIF, so the record is read from the buffer here if it is still
    // empty. An orientation the decoder did report wins over the one in the record.
    if (!exif_not_empty(exif)) exif_read(exif, buffer);
    if (info.orientation == ORIENTATION_Unknown && exif_not_empty(exif)) info.orientation = exif.orientation;
    return true;
}

bool imagecodec_decode(imagecodec_t* handle, const buffer_t& buffer, u32& codec_type, bitmap_t& bitmap) {
    if (!handle) return false;
    bool ok = false;
    // Same order as imagecodec_info, but codec_type goes straight to the decoders, so its value
    // counts only when the call returns true.
    if (imagecodec_detect(buffer) == CODECTYPE_JPEG) ok = jpegcodec_decode(handle->jpeg, buffer, codec_type, bitmap);
    if (!ok && cr3codec_is_sound(handle->cr3, buffer)) ok = rawcodec_decode(handle->raw, buffer, codec_type, bitmap);
    if (!ok) ok = cr3codec_decode(handle->cr3, buffer, codec_type, bitmap);
    if (!ok) ok = ocvcodec_decode(handle->ocv, buffer, codec_type, bitmap);
    if (!ok) return false;
    complete_orientation(buffer, bitmap);
    return true;
}

bool imagecodec_encode(imagecodec_t* handle, u32 codec_type, const bitmap_t& bitmap, buffer_t& out) {
    // Only JPEG can be written; for a raw image, or one typed as Other by the OpenCV decoder, this
    // returns false.
    if (!handle || codec_type != CODECTYPE_JPEG) return false;
    return jpegcodec_encode(handle->jpeg, bitmap, out);
}

u64 imagecodec_jpeg_length(imagecodec_t* handle, const buffer_t& buffer) {
    // jpegcodec_length steps over the first two bytes without looking at them, so this signature
    // test is its precondition.
    if (!handle || imagecodec_detect(buffer) != CODECTYPE_JPEG) return 0;
    return jpegcodec_length(buffer);
}

u32 codectype_from_extension(const string_t& extension) {
    static const struct {
        const char* ext;
        u32 type;
    } table[] = {
        {".NEF", CODECTYPE_Raw},   {".CR2", CODECTYPE_Raw},  {".CR1", CODECTYPE_Raw},   {".CRW", CODECTYPE_Raw},
        {".RAW", CODECTYPE_Raw},   {".DNG", CODECTYPE_Raw},  {".JPG", CODECTYPE_JPEG},  {".JPEG", CODECTYPE_JPEG},
        {".PNG", CODECTYPE_PNG},   {".TIF", CODECTYPE_TIFF}, {".TIFF", CODECTYPE_TIFF}, {".TGA", CODECTYPE_TGA},
        {".TARGA", CODECTYPE_TGA},
    };
    for (auto& e : table) {
        string_t name;
        // The length includes the terminating zero, so ".NEF" is passed as 5 bytes. Table entries
        // carry the dot, and the extension must too.
        buffer_init_reference(name.buffer, e.ext, std::strlen(e.ext) + 1);
        if (string_ieq(extension, name)) return e.type;
    }
    return CODECTYPE_Unknown;
}

void image_init(image_t& image) {
    image.codec_type = CODECTYPE_Unknown;
    bitmap_init(image.bitmap);
    image.source_ns = 0;
    image.source_bytes = 0;
}

void image_term(image_t& image) {
    bitmap_term(image.bitmap);
    image.codec_type = CODECTYPE_Unknown;
}

// Leaves source_ns and source_bytes alone; the resource loaders set them after a successful
// decode.
void image_clear(image_t& image) {
    image.codec_type = CODECTYPE_Unknown;
    bitmap_clear(image.bitmap);
}

bool image_is_valid(const image_t& image) { return bitmap_is_valid(image.bitmap); }

void image_set(image_t& image, u32 codec_type, const bitmap_t& bitmap) {
    image.codec_type = codec_type;
    bitmap_copy(image.bitmap, bitmap);
}

bool image_decode(image_t& image, const buffer_t& buffer) {
    // Clearing before the codec is fetched means that a thread without a codec context gets an
    // empty image, not the previous one.
    image_clear(image);
    imagecodec_t* codec = nullptr;
    imagecodec_init(codec);
    const bool ok = imagecodec_decode(codec, buffer, image.codec_type, image.bitmap);
    imagecodec_term(codec);
    return ok;
}

bool image_encode(const image_t& image, buffer_t& out) {
    imagecodec_t* codec = nullptr;
    imagecodec_init(codec);
    const bool ok = imagecodec_encode(codec, image.codec_type, image.bitmap, out);
    imagecodec_term(codec);
    return ok;
}

}  // namespace zw
