// The arrival of a photo's bytes: image facts, barcode scan, the barcode in
// the metadata, the save beside a replaced reshoot file, the thumbnail chain
// and the hash.
#include "zw/camera/photoarrival.h"

#include <exception>

#include "zw/camera/cameracontext.h"
#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/core/filesys.h"
#include "zw/core/log.h"
#include "zw/image/cachedimage.h"
#include "zw/image/exif.h"

namespace zw {

namespace {

// The old file of a reshoot target leaves its name free for the replacement
// while the replacement is written; `aside` is its temporary path.
void aside_path(const filename_t& file, string_t& aside) {
    string_copy(aside, filename_path(file));
    string_append_cstr(aside, ".replaced");
}

}  // namespace

bool photo_set_replaced_aside(const filename_t& replaced_file) {
    if (!filename_not_empty(replaced_file) || !filesys_exists(replaced_file)) return false;
    string_t aside;
    string_init(aside);
    aside_path(replaced_file, aside);
    const bool ok = filesys_rename(filename_path(replaced_file), aside);
    string_term(aside);
    return ok;
}

// After the replacement was written the old file goes; after a failure it
// comes back under its own name.
void photo_finish_replaced(filename_t& replaced_file, const filename_t& file, bool moved, bool saved) {
    if (!filename_not_empty(replaced_file)) return;
    string_t aside;
    string_init(aside);
    aside_path(replaced_file, aside);
    if (saved) {
        if (moved)
            filesys_delete(aside);
        else if (filesys_exists(replaced_file) && filename_ne(replaced_file, file))
            filesys_delete_filename(replaced_file);
        filename_clear(replaced_file);
    } else if (moved) {
        filesys_rename(aside, filename_path(replaced_file));
    }
    string_term(aside);
}

void photo_clear_local_names(photo_t& photo) {
    string_clear(photo.name);
    filename_clear(photo.file);
}

namespace {

// Size, format, orientation and the EXIF values, read without decoding the
// pixels. Nothing is taken from bytes no decoder accepts.
void read_image_facts(photo_t& p, imagecodec_t* codec, const buffer_t& bytes) {
    u32 type = CODECTYPE_Unknown;
    imageinfo_t info;
    imageinfo_init(info);
    exif_t exif;
    exif_init(exif);
    bool ok = false;
    try {
        ok = imagecodec_info(codec, bytes, type, info, exif);
    } catch (const std::exception& e) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Image, "failed to read image information: %s", e.what());
        ok = false;
    } catch (...) {
        ok = false;
    }
    if (ok) {
        if (p.width == 0 || p.height == 0) {
            p.width = info.width;
            p.height = info.height;
        }
        if (!orientation_is_valid(p.orientation)) p.orientation = orientation_t(info.orientation);
        if (p.format == CODECTYPE_Unknown) p.format = codectype_t(type);
        if (exif_not_empty(exif)) {
            if (string_is_empty(p.date_captured)) string_copy(p.date_captured, exif_date_captured(exif));
            string_copy(p.aperture, exif_aperture(exif));
            string_copy(p.shutter_speed, exif_shutter_speed(exif));
            string_copy(p.iso, exif_iso(exif));
            string_copy(p.focal_length, exif_focal_length(exif));
        }
    }
    exif_term(exif);
    imageinfo_term(info);
}

// Decodes the photo and reads a barcode from it when this camera's photos are
// scanned. True when the image was decoded (it then also feeds the chain).
bool scan_for_barcode(photo_t& p, camera_t& camera, barcodescanner_t& scanner, imagecodec_t* codec,
                      const buffer_t& bytes, image_t& image) {
    bool restrict_format = false;
    string_t format;
    string_init(format);
    cameracontexthandle_t h;
    cameracontext_init(h);
    const bool scan = cameracontext_should_scan_barcode(h, camera, restrict_format, format);
    bool decoded = false;
    if (scan) {
        zw_ASSERT(p.is_scanned == false);
        zw_ASSERT(string_is_empty(p.barcode_info));
        p.is_scanned = true;
        stopwatch_t sw;
        stopwatch_init(sw);
        stopwatch_start(sw, 0, TIMEUNIT_Infinite);
        try {
            image_clear(image);
            decoded = imagecodec_decode(codec, bytes, image.codec_type, image.bitmap);
            if (!decoded) image_clear(image);
        } catch (const std::exception& e) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_Image, "failed to decode image: %s", e.what());
            image_clear(image);
            decoded = false;
        } catch (...) {
            image_clear(image);
            decoded = false;
        }
        if (decoded) {
            log_print(LOGLEVEL_Verbose, LOGCATEGORY_Image, "decoded %ux%u %s in %.2f ms: %s", image_info(image).width,
                      image_info(image).height, string_cstr(codectype_to_str(image_codec_type(image))),
                      double(stopwatch_elapsed_f(sw, TIMEUNIT_Milliseconds)), string_cstr(p.computed_name));
            if (!restrict_format) string_clear(format);
            string_t text, name;
            string_init(text);
            string_init(name);
            rect_t rect;
            rect_init(rect);
            bool found = false;
            try {
                found = barcodescanner_scan(scanner, image, format, text, name, rect);
            } catch (const std::exception& e) {
                log_print(LOGLEVEL_Error, LOGCATEGORY_Image, "failed to scan image for barcode: %s", e.what());
                found = false;
            } catch (...) {
                found = false;
            }
            // A barcode with no text has nothing to name the photo with.
            if (found && string_not_empty(text)) {
                string_copy(p.barcode_info, text);
                string_copy(p.barcode_format, name);
                rect_copy(p.barcode_location, rect);
                cameracontext_apply_barcode(h, camera, p);
            }
            string_term(text);
            string_term(name);
        }
        stopwatch_term(sw);
    }
    cameracontext_term(h);
    string_term(format);
    return decoded;
}

// The current barcode (empty too) into the file held in memory: the user
// comment, and when asked (Canon cameras) the copyright as well. A failed
// write leaves the bytes as the camera sent them.
void add_barcode_to_metadata(photo_t& p, bool as_copyright, cameracontexthandle_t& h, buffer_t& bytes) {
    string_t barcode;
    string_init(barcode);
    cameracontext_barcode(h, barcode);
    bool ok = false;
    try {
        ok = exif_write_photo(bytes, barcode, as_copyright);
    } catch (const std::exception& e) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Image, "failed to write photo metadata: %s", e.what());
        ok = false;
    } catch (...) {
        ok = false;
    }
    if (ok) {
        p.filesize = buffer_num_bytes(bytes);
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "added barcode to photo metadata: %s", string_cstr(barcode));
    }
    string_term(barcode);
}

// A reshoot keeps its photo key, so the chain of the photo it replaces goes
// first: the new chain must show the new picture. The name was checked to be
// one safe file-name component.
void remove_old_chain(const directory_t& dir, const string_t& name) {
    cachedimage_t old;
    cachedimage_init(old);
    directory_copy(old.directory, dir);
    string_copy(old.name, name);
    filename_t path;
    filename_init(path);
    for (u32 k = 0; k < CACHEDIMAGE_NUM_LEVELS; ++k) {
        cachedimage_level_path(old, k, path);
        if (filesys_exists(path)) filesys_delete_filename(path);
    }
    filename_term(path);
    cachedimage_term(old);
}

// The chain of a JPEG within the max size with even sides, whose level 1 is
// the photo at half size: decoded at that size straight away, which costs far
// less than a full decode and a halving. False when the bytes are no such
// photo or the decode fails.
bool make_chain_from_half(const photo_t& p, imagecodec_t* codec, const buffer_t& bytes, const directory_t& dir,
                          u32 max_size, cachedimage_t& chain) {
    if (!codec || imagecodec_detect(bytes) != CODECTYPE_JPEG) return false;
    u32 type = CODECTYPE_Unknown;
    imageinfo_t info;
    imageinfo_init(info);
    if (!jpegcodec_info(codec->jpeg, bytes, type, info)) return false;
    const u32 w = info.width, h = info.height;
    if (w % 2 || h % 2 || w > max_size || h > max_size) return false;
    stopwatch_t sw;
    stopwatch_init(sw);
    stopwatch_start(sw, 0, TIMEUNIT_Infinite);
    image_t half;
    image_init(half);
    bool ok = jpegcodec_decode_scaled(codec->jpeg, bytes, 2, half.codec_type, half.bitmap) &&
              image_info(half).width * 2 == w && image_info(half).height * 2 == h;
    if (ok) {
        half.bitmap.info.orientation = orientation_is_valid(p.orientation) ? u32(p.orientation) : ORIENTATION_Unknown;
        log_print(LOGLEVEL_Verbose, LOGCATEGORY_Image, "decoded %ux%u %s in %.2f ms: %s", image_info(half).width,
                  image_info(half).height, string_cstr(codectype_to_str(image_codec_type(half))),
                  double(stopwatch_elapsed_f(sw, TIMEUNIT_Milliseconds)), filename_cstr(p.file));
        ok = cachedimage_create_from_half(chain, dir, half, p.key, max_size);
    }
    image_term(half);
    stopwatch_term(sw);
    return ok;
}

// The thumbnail chain: from the image decoded for scanning, else, when
// images are cached, from the saved file (whose bytes are those in memory).
void make_thumbnail_chain(const photo_t& p, const photoarrival_t& with, const buffer_t& bytes, const image_t* decoded) {
    if (!decoded && !with.cache_images) return;
    const directory_t& dir = *with.cache_dir;
    const u32 max_size = with.max_texture_size;
    imagecodec_t* codec = with.codec;
    cachedimage_t chain;
    cachedimage_init(chain);
    try {
        if (filename_is_safe_component(p.key)) remove_old_chain(dir, p.key);
        if (decoded)
            cachedimage_create(chain, dir, *decoded, p.key, max_size);
        else if (!make_chain_from_half(p, codec, bytes, dir, max_size, chain))
            cachedimage_load(chain, dir, p.file, p.key, max_size);
    } catch (const std::exception& e) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Image, "failed to make thumbnails: %s", e.what());
    } catch (...) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Image, "failed to make thumbnails: %s", filename_cstr(p.file));
    }
    cachedimage_term(chain);
}

}  // namespace

bool photoarrival_save(photo_t& photo, filename_t& replaced_file, const photoarrival_t& with, buffer_t& bytes) {
    photo_t& p = photo;
    image_t image;
    image_init(image);

    read_image_facts(p, with.codec, bytes);
    const bool decoded = scan_for_barcode(p, *with.camera, *with.scanner, with.codec, bytes, image);

    cameracontexthandle_t h;
    cameracontext_init(h);
    if (cameracontext_add_barcode_to_metadata(h)) add_barcode_to_metadata(p, with.barcode_as_copyright, h, bytes);

    string_t download_dir, fallback_dir;
    string_init(download_dir);
    string_init(fallback_dir);
    cameracontext_download_path(h, download_dir);
    cameracontext_fallback_path(h, fallback_dir);
    cameracontext_term(h);
    const bool moved = photo_set_replaced_aside(replaced_file);
    const bool saved =
        photo_save(download_dir, fallback_dir, p.computed_name, p.extension, true, p.name, p.file, bytes);
    photo_finish_replaced(replaced_file, p.file, moved, saved);
    string_term(download_dir);
    string_term(fallback_dir);
    if (saved) {
        make_thumbnail_chain(p, with, bytes, decoded ? &image : nullptr);
        p.location = PHOTOLOCATION_LocalDisk;
        if (p.is_image) photo_hash_buffer(p.hash, p.computed_name, bytes);
    } else {
        photo_clear_local_names(p);
    }
    image_term(image);
    return saved;
}

}  // namespace zw
