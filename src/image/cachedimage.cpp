// Thumbnail chains: level 0 by Lanczos for photos over the max size, then
// halvings by bilinear filtering, each level made from the one before.
#include "zw/image/cachedimage.h"

#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/core/file.h"
#include "zw/core/log.h"
#include "zw/image/blitter.h"
#include "zw/image/exif.h"
#include "zw/image/jpegcodec.h"

namespace zw {

namespace {

// A level is made while either side of the previous one is larger than this.
constexpr u32 CACHEDIMAGE_MIN_SIDE = 65;

void reset_levels(cachedimage_t& c) {
    for (imageresource_t& level : c.levels) imageresource_reset(level);
}

// The chain's name must be one safe component: it may come from another node.
bool set_fields(cachedimage_t& c, const directory_t& directory, const string_t& name, u32 max_size) {
    if (!filename_is_safe_component(name)) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Image, "refused cache name: %s", string_cstr(name));
        return false;
    }
    reset_levels(c);
    directory_copy(c.directory, directory);
    string_copy(c.name, name);
    c.max_size = max_size;
    return true;
}

// The fields of a chain made from an image in memory: no source photo.
bool set_fields_without_source(cachedimage_t& c, const directory_t& directory, const string_t& name, u32 max_size) {
    if (!set_fields(c, directory, name, max_size)) return false;
    filename_clear(c.source);
    imageresource_reset(c.source_image);
    return true;
}

// Whether the chain's level 1 file is on disk.
bool level1_exists(const cachedimage_t& c) {
    filename_t level1;
    filename_init(level1);
    cachedimage_level_path(c, 1, level1);
    const bool exists = filesys_exists(level1);
    filename_term(level1);
    return exists;
}

// Level 0's size for an image over the max size, in single precision.
void level0_size(u32 w, u32 h, u32 m, u32& lw, u32& lh) {
    if (w < h) {
        lw = u32(f32(w) * (f32(m) / f32(h)));
        lh = m;
    } else {
        lw = m;
        lh = u32(f32(h) * (f32(m) / f32(w)));
    }
}

// One level: the image drawn whole at the size (the orientation travels, the
// pixels are not turned), saved as JPEG and published as the level's image.
void make_level(imageresource_t& level, const filename_t& path, const image_t& image, u32 width, u32 height,
                u32 filter) {
    imageresource_reset(level);
    bitmap_t bm;
    bitmap_init(bm);
    const imageinfo_t& info = image_info(image);
    bool ok = bitmap_alloc_uninit(bm, width, height, info.format, info.orientation);  // the blit fills it
    if (ok) {
        blitter_t blitter;
        blitter_acquire(blitter);
        ok = blitter_blit(blitter, image_bitmap(image), bm, filter, nullptr, nullptr);
        blitter_release(blitter);
    }
    if (ok) imageresource_save_filename(level, path, FILEFLAG_CreateDir, CODECTYPE_JPEG, bm);
    bitmap_term(bm);
}

// The source photo in the source handle, decoded when the handle does not
// hold it already.
bool load_source(cachedimage_t& c) {
    if (imageresource_is_valid(c.source_image) &&
        string_eq(imageresource_name(c.source_image), filename_path(c.source)))
        return true;
    return imageresource_load_filename(c.source_image, c.source);
}

}  // namespace

void cachedimage_init(cachedimage_t& c) {
    directory_init(c.directory);
    filename_init(c.source);
    string_init(c.name);
    c.max_size = CACHEDIMAGE_DEFAULT_MAX_SIZE;
    imageresource_init(c.source_image);
    for (imageresource_t& level : c.levels) imageresource_init(level);
}

void cachedimage_term(cachedimage_t& c) {
    for (imageresource_t& level : c.levels) imageresource_term(level);
    imageresource_term(c.source_image);
    string_term(c.name);
    filename_term(c.source);
    directory_term(c.directory);
}

void cachedimage_discard(cachedimage_t& c) {
    for (imageresource_t& level : c.levels) imageresource_discard(level);
    imageresource_discard(c.source_image);
}

void cachedimage_level_path(const cachedimage_t& c, u32 k, filename_t& path) {
    filename_format_in_directory(path, c.directory, "%d/%s_%d.jpeg", int(k), string_cstr(c.name), int(k));
}

namespace {

void compute_from_half(cachedimage_t& c, const image_t& half);

// The chain of a JPEG photo within the max size with even sides, whose level
// 1 is the photo at half size: decoded at that size straight away, which
// costs far less than a full decode and a halving. False, with nothing made,
// for any other photo.
bool load_from_half(cachedimage_t& c) {
    buffer_t bytes;
    buffer_init(bytes);
    u64 timestamp = 0;
    bool ok = filesys_load(filename_path(c.source), bytes, timestamp) && imagecodec_detect(bytes) == CODECTYPE_JPEG;
    jpegcodec_t codec;
    jpegcodec_init(codec);
    u32 type = CODECTYPE_Unknown;
    imageinfo_t info;
    imageinfo_init(info);
    ok = ok && jpegcodec_info(codec, bytes, type, info);
    const u32 w = info.width, h = info.height;
    ok = ok && w % 2 == 0 && h % 2 == 0 && w <= c.max_size && h <= c.max_size;
    image_t half;
    image_init(half);
    ok = ok && jpegcodec_decode_scaled(codec, bytes, 2, half.codec_type, half.bitmap) &&
         image_info(half).width * 2 == w && image_info(half).height * 2 == h;
    if (ok) {
        // As a full decode does: the orientation of the EXIF record.
        exif_t exif;
        exif_init(exif);
        if (exif_read(exif, bytes)) half.bitmap.info.orientation = exif.orientation;
        exif_term(exif);
        compute_from_half(c, half);
    }
    image_term(half);
    jpegcodec_term(codec);
    buffer_term(bytes);
    return ok;
}

}  // namespace

bool cachedimage_load(cachedimage_t& c, const directory_t& directory, const filename_t& source, const string_t& name,
                      u32 max_size) {
    if (!set_fields(c, directory, name, max_size)) return false;
    filename_copy(c.source, source);
    if (level1_exists(c)) return true;
    const bool held = imageresource_is_valid(c.source_image) &&
                      string_eq(imageresource_name(c.source_image), filename_path(c.source));
    if (!held && load_from_half(c)) return true;
    if (!load_source(c)) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Image, "failed to decode image: %s", filename_cstr(c.source));
        return false;
    }
    cachedimage_compute(c, *imageresource_ptr(c.source_image));
    return true;
}

bool cachedimage_create(cachedimage_t& c, const directory_t& directory, const image_t& image, const string_t& name,
                        u32 max_size) {
    if (!set_fields_without_source(c, directory, name, max_size)) return false;
    zw_ASSERT(level1_exists(c) == false);
    cachedimage_compute(c, image);
    return true;
}

namespace {

// Levels from first on, each half the one before, starting from an image of
// w x h (the previous level, or the photo itself when prev holds nothing).
void compute_levels(cachedimage_t& c, const image_t& image, imageresource_t* prev, u32 first, u32 w, u32 h,
                    filename_t& path) {
    for (u32 k = first; k < CACHEDIMAGE_NUM_LEVELS; ++k) {
        if (k >= 2 && !imageresource_is_valid(*prev)) break;  // a failed level ends the chain
        const image_t& from = imageresource_is_valid(*prev) ? *imageresource_ptr(*prev) : image;
        if (w <= CACHEDIMAGE_MIN_SIDE && h <= CACHEDIMAGE_MIN_SIDE) break;
        cachedimage_level_path(c, k, path);
        make_level(c.levels[k], path, from, w >> 1, h >> 1, FILTERMODE_Bilinear);
        w >>= 1;
        h >>= 1;
        prev = &c.levels[k];
    }
}

}  // namespace

void cachedimage_compute(cachedimage_t& c, const image_t& image) {
    stopwatch_t sw;
    stopwatch_init(sw);
    stopwatch_start(sw, 0, TIMEUNIT_Infinite);
    filename_t path;
    filename_init(path);
    u32 w = image_info(image).width;
    u32 h = image_info(image).height;
    const u32 m = c.max_size;
    imageresource_t* prev = &c.source_image;
    if (w > m || h > m) {
        u32 lw = 0, lh = 0;
        level0_size(w, h, m, lw, lh);
        cachedimage_level_path(c, 0, path);
        make_level(c.levels[0], path, image, lw, lh, FILTERMODE_Lanczos);
        w = lw;
        h = lh;
        prev = &c.levels[0];
    }
    compute_levels(c, image, prev, 1, w, h, path);
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_Image, "computed %ux%u image thumbnails in: %.2f ms",
              image_info(image).width, image_info(image).height,
              double(stopwatch_elapsed_f(sw, TIMEUNIT_Milliseconds)));
    filename_term(path);
    stopwatch_term(sw);
}

namespace {

// Level 1 is the half-size image as given (the photo's own sides were twice
// its), the levels after it halvings.
void compute_from_half(cachedimage_t& c, const image_t& half) {
    const u32 w = image_info(half).width, h = image_info(half).height;
    stopwatch_t sw;
    stopwatch_init(sw);
    stopwatch_start(sw, 0, TIMEUNIT_Infinite);
    filename_t path;
    filename_init(path);
    cachedimage_level_path(c, 1, path);
    zw_ASSERT(filesys_exists(path) == false);
    if (w * 2 > CACHEDIMAGE_MIN_SIDE || h * 2 > CACHEDIMAGE_MIN_SIDE) {
        imageresource_save_filename(c.levels[1], path, FILEFLAG_CreateDir, CODECTYPE_JPEG, image_bitmap(half));
        compute_levels(c, half, &c.levels[1], 2, w, h, path);
    }
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_Image, "computed %ux%u image thumbnails in: %.2f ms", w * 2, h * 2,
              double(stopwatch_elapsed_f(sw, TIMEUNIT_Milliseconds)));
    filename_term(path);
    stopwatch_term(sw);
}

}  // namespace

bool cachedimage_create_from_half(cachedimage_t& c, const directory_t& directory, const image_t& half,
                                  const string_t& name, u32 max_size) {
    const u32 w = image_info(half).width, h = image_info(half).height;
    if (!image_is_valid(half) || w * 2 > max_size || h * 2 > max_size) return false;
    if (!set_fields_without_source(c, directory, name, max_size)) return false;
    compute_from_half(c, half);
    return true;
}

u64 cachedimage_load_level(cachedimage_t& c, u32 k) {
    if (k >= CACHEDIMAGE_NUM_LEVELS) return 0;
    imageresource_t& level = c.levels[k];
    if (!imageresource_is_valid(level)) {
        filename_t path;
        filename_init(path);
        cachedimage_level_path(c, k, path);
        imageresource_load_filename(level, path);
        filename_term(path);
    }
    if (imageresource_is_valid(level)) return imageresource_pin(level);
    if (k != 0) return 0;

    // No level 0 file: the full photo, unless it is larger than the max size
    // (views pass their texture limit), when level 0 is made now.
    if (!load_source(c)) return 0;
    const imageinfo_t& info = image_info(*imageresource_ptr(c.source_image));
    if (info.width <= c.max_size && info.height <= c.max_size) return imageresource_pin(c.source_image);
    u32 lw = 0, lh = 0;
    level0_size(info.width, info.height, c.max_size, lw, lh);
    filename_t path;
    filename_init(path);
    cachedimage_level_path(c, 0, path);
    make_level(level, path, *imageresource_ptr(c.source_image), lw, lh, FILTERMODE_Lanczos);
    filename_term(path);
    if (imageresource_is_valid(level)) return imageresource_pin(level);
    log_print(LOGLEVEL_Warning, LOGCATEGORY_Image, "image %ux%u exceeds the texture size %u: %s", info.width,
              info.height, c.max_size, filename_cstr(c.source));
    return 0;
}

u64 cachedimage_histogram(cachedimage_t& c) {
    stopwatch_t sw;
    stopwatch_init(sw);
    stopwatch_start(sw, 0, TIMEUNIT_Infinite);
    filename_t path;
    filename_init(path);
    cachedimage_level_path(c, 1, path);
    // The level counted is held by the chain, like the levels it hands out.
    if (!imageresource_is_valid(c.levels[1])) imageresource_load_filename(c.levels[1], path);
    histogramresource_t hist;
    histogramresource_init(hist);
    u64 id = 0;
    if (histogramresource_load_filename(hist, path)) id = histogramresource_pin(hist);
    if (id != 0)
        log_print(LOGLEVEL_Verbose, LOGCATEGORY_Image, "computed image histogram in: %.2f ms",
                  double(stopwatch_elapsed_f(sw, TIMEUNIT_Milliseconds)));
    else
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Image, "failed to compute image histogram: %s",
                  filename_cstr(c.source));
    histogramresource_term(hist);
    filename_term(path);
    stopwatch_term(sw);
    return id;
}

}  // namespace zw
