// Camera objects: the record of one camera file, its set-up from an
// ObjectInfo, the hand-off of a file read whole into memory to the image
// pipeline (image facts, barcode scan, metadata, save, thumbnail chain, hash),
// and the two ends of a download that streams into a file.
#include <exception>

#include "zw/barcode/barcodescanner.h"
#include "zw/camera/cameracontext.h"
#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"
#include "zw/image/cachedimage.h"
#include "zw/image/imagecodec.h"
#include "zw/mtp/mtpcontext.h"
#include "zw/mtp/mtpdevice.h"
#include "zw/mtp/mtpobject.h"

namespace zw {

namespace {

// The old file of a reshoot target leaves its name free for the replacement
// while the replacement is written; `aside` is its temporary path.
void aside_path(const filename_t& file, string_t& aside) {
    string_copy(aside, filename_path(file));
    string_append_cstr(aside, ".replaced");
}

bool move_replaced_aside(mtpobject_t& obj) {
    if (!filename_not_empty(obj.replaced_file) || !filesys_exists(obj.replaced_file)) return false;
    string_t aside;
    string_init(aside);
    aside_path(obj.replaced_file, aside);
    const bool ok = filesys_rename(filename_path(obj.replaced_file), aside);
    string_term(aside);
    return ok;
}

// After the replacement was written the old file goes; after a failure it
// comes back under its own name.
void finish_replaced(mtpobject_t& obj, bool moved, bool saved) {
    if (!filename_not_empty(obj.replaced_file)) return;
    string_t aside;
    string_init(aside);
    aside_path(obj.replaced_file, aside);
    if (saved) {
        if (moved)
            filesys_delete(aside);
        else if (filesys_exists(obj.replaced_file) && filename_ne(obj.replaced_file, obj.photo.file))
            filesys_delete_filename(obj.replaced_file);
        filename_clear(obj.replaced_file);
    } else if (moved) {
        filesys_rename(aside, filename_path(obj.replaced_file));
    }
    string_term(aside);
}

void clear_local_names(photo_t& p) {
    string_clear(p.name);
    filename_clear(p.file);
}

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
bool scan_for_barcode(mtpobject_t& obj, mtpdevice_t& device, mtpcontext_t& ctx, imagecodec_t* codec,
                      const buffer_t& bytes, image_t& image) {
    photo_t& p = obj.photo;
    bool restrict_format = false;
    string_t format;
    string_init(format);
    cameracontexthandle_t h;
    cameracontext_init(h);
    const bool scan = cameracontext_should_scan_barcode(h, device.camera, restrict_format, format);
    bool decoded = false;
    if (scan) {
        zw_ASSERT_MSG(p.is_scanned == false, "obj.photo.is_scanned == false");
        zw_ASSERT_MSG(string_is_empty(p.barcode_info), "string_is_empty(obj.photo.barcode_info)");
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
                found = barcodescanner_scan(mtpcontext_barcode_scanner(ctx), image, format, text, name, rect);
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
                cameracontext_apply_barcode(h, device.camera, p);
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
// comment, and for Canon cameras the copyright as well. A failed write leaves
// the bytes as the camera sent them.
void add_barcode_to_metadata(photo_t& p, const mtpdevice_t& device, cameracontexthandle_t& h, buffer_t& bytes) {
    string_t barcode;
    string_init(barcode);
    cameracontext_barcode(h, barcode);
    bool ok = false;
    try {
        ok = exif_write_photo(bytes, barcode, device.vendor == MTPVENDOR_Canon);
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
void make_thumbnail_chain(const photo_t& p, mtpcontext_t& ctx, imagecodec_t* codec, const buffer_t& bytes,
                          const image_t* decoded) {
    if (!decoded && !mtpcontext_cache_images(ctx)) return;
    const directory_t& dir = mtpcontext_cache_dir(ctx);
    const u32 max_size = mtpcontext_max_texture_size(ctx);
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

mtpobject_t* mtpobject_alloc() {
    auto* object = memory_alloc_t<mtpobject_t>(memorytag("mtp"));
    if (!object) return nullptr;
    photo_init(object->photo);
    mtpobjectinfo_init(object->info);
    filename_init(object->replaced_file);
    return object;
}

void mtpobject_free(mtpobject_t* object) {
    if (!object) return;
    zw_ASSERT_MSG(object->in_memory == false || object->is_acknowledged, "obj.in_memory == false || obj.is_acknowledged");
    photo_term(object->photo);
    mtpobjectinfo_term(object->info);
    filename_term(object->replaced_file);
    memory_release(object);
}

void mtpobject_set_info(mtpobject_t* object, mtpdevice_t& device, const mtpobjectinfo_t& info, bool in_memory,
                        bool replaces_reshoot, bool relink) {
    mtpobject_t& obj = *object;
    photo_t& p = obj.photo;
    // A reshoot target keeps its saved file until the replacement is written.
    if (replaces_reshoot && obj.is_saved && filename_not_empty(p.file)) filename_copy(obj.replaced_file, p.file);
    obj.exists = 1;
    obj.in_memory = in_memory;
    obj.is_saved = 0;
    obj.is_acknowledged = 0;
    obj.capture_index = device.photos_since_last_capture;
    if (&obj.info != &info) mtpobjectinfo_copy(obj.info, info);

    filename_t camera_file;
    filename_init(camera_file);
    filename_set(camera_file, info.filename);
    p.location = PHOTOLOCATION_Camera;
    string_copy(p.original_name, filename_name(camera_file));
    string_copy(p.original_path, info.filename);
    string_copy(p.extension, filename_extension(camera_file));

    const datetime_t& d = info.capture_date;
    if (datetime_is_valid(d))
        string_format(p.date_captured, "%04d%02d%02d %02d:%02d:%02d.%03d", d.year, d.month, d.day, d.hour, d.minute,
                      d.second, d.microsecond / 1000);
    else
        string_clear(p.date_captured);
    if (string_is_empty(p.origin)) {
        if (string_not_empty(device.task_origin))
            string_copy(p.origin, device.task_origin);
        else
            string_set_cstr(p.origin, "external");
    }
    string_copy(p.persistent_id, info.persistent_id);
    string_clear(p.hash);
    string_clear(p.barcode_info);
    string_clear(p.barcode_format);
    p.barcode_location = {};
    filename_clear(p.file);
    p.storage_id = in_memory ? 0 : info.storage_id;
    p.width = info.width;
    p.height = info.height;
    p.filesize = info.num_bytes;
    p.is_image = !mtpobjectinfo_is_video(info);
    p.is_scanned = false;
    p.format = codectype_t(mtpobjectformat_codectype(device.protocol, info.format));
    // The extension is looked up with its dot, as the codec table keeps it.
    if (p.format == CODECTYPE_Unknown) p.format = codectype_t(codectype_from_extension(p.extension));

    if (replaces_reshoot) {
        filename_t computed;
        filename_init(computed);
        filename_set(computed, p.computed_name);
        if (string_not_empty(filename_extension(computed))) {
            string_t text;
            string_init(text);
            string_copy_bytes(text, string_cstr(p.computed_name),
                              string_length(p.computed_name) - string_length(filename_extension(computed)));
            string_copy(p.computed_name, text);
            string_term(text);
        }
        string_append(p.computed_name, p.extension);
        filename_term(computed);
    } else if (relink) {
        string_copy(p.owner, device.camera.key);
        string_clear(p.computed_name);
        string_clear(p.session_name);
        p.session_num = 0;
        p.batch_num = 0;
        p.sequence_num = 0;
    } else {
        string_generate_uuid(p.key);
        string_copy(p.owner, device.camera.key);
        string_clear(p.computed_name);
        p.batch_num = 0;
        p.sequence_num = 0;
        const photo_t* primary = nullptr;
        if (obj.capture_index > 0) {
            zw_ASSERT_MSG(obj.owner_index >= obj.capture_index, "obj.owner_index >= obj.capture_index");
            const u64 at = obj.owner_index - obj.capture_index;
            if (at < array_size(device.objects)) {
                const mtpobject_t* first = array_get(device.objects, at);
                zw_ASSERT_MSG(first->capture_index == 0, "primary->capture_index == 0");
                primary = &first->photo;
            }
        }
        cameracontexthandle_t h;
        cameracontext_init(h);
        cameracontext_name_photo(h, device.camera, primary, p);
        cameracontext_term(h);
    }
    clear_local_names(p);
    filename_term(camera_file);
}

bool mtpobject_save(mtpobject_t* object, mtpdevice_t& device, const mtpbuffer_t& data) {
    mtpobject_t& obj = *object;
    photo_t& p = obj.photo;
    zw_ASSERT_MSG(obj.is_saved == false, "obj.is_saved == false");
    const u64 received = mtpbuffer_num_bytes(data);
    if (p.filesize != received) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "PTP download size mismatch: %llu (expected %llu)",
                  (unsigned long long)received, (unsigned long long)p.filesize);
        p.filesize = received;
    }
    // The camera's bytes are used in place until the metadata write, which
    // gives the buffer a block of its own.
    buffer_t bytes;
    buffer_init_reference(bytes, mtpbuffer_ptr(data), received);

    mtpcontext_t ctx;
    mtpcontext_init(ctx);
    imagecodec_t* codec = nullptr;
    imagecodec_init(codec);
    image_t image;
    image_init(image);

    read_image_facts(p, codec, bytes);
    const bool decoded = scan_for_barcode(obj, device, ctx, codec, bytes, image);

    cameracontexthandle_t h;
    cameracontext_init(h);
    if (cameracontext_add_barcode_to_metadata(h)) add_barcode_to_metadata(p, device, h, bytes);

    string_t download_dir, fallback_dir;
    string_init(download_dir);
    string_init(fallback_dir);
    cameracontext_download_path(h, download_dir);
    cameracontext_fallback_path(h, fallback_dir);
    cameracontext_term(h);
    const bool moved = move_replaced_aside(obj);
    const bool saved = photo_save(download_dir, fallback_dir, p.computed_name, p.extension, true, p.name, p.file, bytes);
    finish_replaced(obj, moved, saved);
    string_term(download_dir);
    string_term(fallback_dir);
    if (saved) {
        make_thumbnail_chain(p, ctx, codec, bytes, decoded ? &image : nullptr);
        obj.is_saved = 1;
        p.location = PHOTOLOCATION_LocalDisk;
        if (p.is_image) photo_hash_buffer(p.hash, p.computed_name, bytes);
    } else {
        clear_local_names(p);
    }
    image_term(image);
    imagecodec_term(codec);
    mtpcontext_term(ctx);
    buffer_term(bytes);
    return saved;
}

bool mtpobject_open_file(mtpobject_t* object, tempfile_t& file) {
    mtpobject_t& obj = *object;
    photo_t& p = obj.photo;
    zw_ASSERT_MSG(obj.is_saved == false, "obj.is_saved == false");
    string_t dir;
    string_init(dir);
    cameracontexthandle_t h;
    cameracontext_init(h);
    cameracontext_download_path(h, dir);
    move_replaced_aside(obj);
    bool ok = photo_compute_path(dir, p.computed_name, p.extension, true, p.name, p.file) &&
              tempfile_open_filename(file, p.file, FILEFLAG_CreateDir);
    if (!ok) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "saving file to fallback location");
        cameracontext_fallback_path(h, dir);
        ok = photo_compute_path(dir, p.computed_name, p.extension, true, p.name, p.file) &&
             tempfile_open_filename(file, p.file, FILEFLAG_CreateDir);
    }
    cameracontext_term(h);
    string_term(dir);
    if (!ok) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to save file: %s", filename_cstr(p.file));
        clear_local_names(p);
        finish_replaced(obj, true, false);
    }
    return ok;
}

bool mtpobject_cleanup(mtpobject_t* object, tempfile_t& file, bool success) {
    mtpobject_t& obj = *object;
    photo_t& p = obj.photo;
    zw_ASSERT_MSG(obj.is_saved == false, "obj.is_saved == false");
    // The tail the stream still held, and the sync, may fail here (a full
    // disk): the download then fails like a failed write.
    const bool closed = tempfile_close(file);
    fileinfo_t info;
    fileinfo_init(info);
    filesys_query(info, tempfile_path(file));
    zw_ASSERT_MSG(info.exists && info.is_dir == false, "info.exists && info.is_dir == false");
    const bool kept = success && closed && photo_commit(file, p.computed_name, p.extension, true, p.name, p.file);
    if (kept) {
        obj.is_saved = 1;
        p.location = PHOTOLOCATION_LocalDisk;
        if (p.is_image) photo_hash_file(p.hash, p.file);
        if (info.num_bytes != p.filesize) {
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "PTP download size mismatch: %llu (expected %llu)",
                      (unsigned long long)info.num_bytes, (unsigned long long)p.filesize);
            p.filesize = info.num_bytes;
        }
    } else {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "PTP download failed, removing partial file (%llu bytes): %s",
                  (unsigned long long)info.num_bytes, string_cstr(tempfile_path(file)));
        tempfile_discard(file);
        // The name was never taken: the record must not point at it.
        clear_local_names(p);
    }
    finish_replaced(obj, filename_not_empty(obj.replaced_file), kept);
    fileinfo_term(info);
    return kept;
}

}  // namespace zw
