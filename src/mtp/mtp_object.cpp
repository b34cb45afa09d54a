// Camera objects: the record of one camera file, its set-up from an
// ObjectInfo, the hand-off of a file read whole into memory to the photo's
// arrival on this computer, and the two ends of a download that streams into
// a file.
#include "zw/camera/cameracontext.h"
#include "zw/camera/photoarrival.h"
#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"
#include "zw/image/imagecodec.h"
#include "zw/mtp/mtpcontext.h"
#include "zw/mtp/mtpdevice.h"
#include "zw/mtp/mtpobject.h"

namespace zw {

// Returns null when there is no memory. The members set up here are the ones mtpobject_free tears
// down, so a member that needs set-up must be added to both.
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
    // A file held in memory may be dropped only after it was acknowledged; freeing it earlier
    // trips this check.
    zw_ASSERT(object->in_memory == false || object->is_acknowledged);
    photo_term(object->photo);
    mtpobjectinfo_term(object->info);
    filename_term(object->replaced_file);
    memory_release(object);
}

// Fills the record from the camera's info and then names the photo in one of three ways: a reshoot
// keeps its name and takes the new extension, a relinked photo keeps its key but loses its names
// and numbers, and any other photo gets a new key and a freshly computed name. If both flags are
// set, the reshoot wins.
void mtpobject_set_info(mtpobject_t* object, mtpdevice_t& device, const mtpobjectinfo_t& info, bool in_memory,
                        bool replaces_reshoot, bool relink) {
    mtpobject_t& obj = *object;
    photo_t& p = obj.photo;
    // A reshoot target keeps its saved file until the replacement is written.
    if (replaces_reshoot && obj.is_saved && filename_not_empty(p.file)) filename_copy(obj.replaced_file, p.file);
    // The flags are reset only after the test above, which needs the old `is_saved`. In the same
    // way p.file is cleared further down, after its path was copied to `replaced_file`.
    obj.exists = 1;
    obj.in_memory = in_memory;
    obj.is_saved = 0;
    obj.is_acknowledged = 0;
    obj.capture_index = device.photos_since_last_capture;
    // The caller may pass the object's own info, and then there is nothing to copy.
    if (&obj.info != &info) mtpobjectinfo_copy(obj.info, info);

    filename_t camera_file;
    filename_init(camera_file);
    filename_set(camera_file, info.filename);
    p.location = PHOTOLOCATION_Camera;
    string_copy(p.original_name, filename_name(camera_file));
    string_copy(p.original_path, info.filename);
    string_copy(p.extension, filename_extension(camera_file));

    const datetime_t& d = info.capture_date;
    // 5 March 2024, 07:08:09 and 120000 microseconds becomes "20240305 07:08:09.120". An invalid
    // date gives an empty text.
    if (datetime_is_valid(d))
        string_format(p.date_captured, "%04d%02d%02d %02d:%02d:%02d.%03d", d.year, d.month, d.day, d.hour, d.minute,
                      d.second, d.microsecond / 1000);
    else
        string_clear(p.date_captured);
    // An origin that is already there is kept, so a reshoot or relink does not lose it. Otherwise
    // the device's task supplies it, with "external" when that is empty.
    if (string_is_empty(p.origin)) {
        if (string_not_empty(device.task_origin))
            string_copy(p.origin, device.task_origin);
        else
            string_set_cstr(p.origin, "external");
    }
    string_copy(p.persistent_id, info.persistent_id);
    // Hash and barcode describe the content of the earlier file, so they are dropped before the
    // new one arrives.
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
        // Exchanges the extension and keeps the rest: "shot_001.CR2" with a new extension ".JPG"
        // becomes "shot_001.JPG". A name without an extension has nothing to cut off and just gets
        // the new one appended.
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
        // A later photo of one capture is named with reference to the first. Objects of a capture
        // lie next to each other in the device's list, so the first is found by stepping back:
        // with owner_index 7 and capture_index 2 it is at 5.
        if (obj.capture_index > 0) {
            zw_ASSERT(obj.owner_index >= obj.capture_index);
            const u64 at = obj.owner_index - obj.capture_index;
            // If that position is outside the list, `primary` stays null and the photo is named
            // without a reference.
            if (at < array_size(device.objects)) {
                const mtpobject_t* first = array_get(device.objects, at);
                zw_ASSERT(first->capture_index == 0);
                primary = &first->photo;
            }
        }
        cameracontexthandle_t h;
        cameracontext_init(h);
        cameracontext_name_photo(h, device.camera, primary, p);
        cameracontext_term(h);
    }
    photo_clear_local_names(p);
    filename_term(camera_file);
}

// Hands a file held in memory to photoarrival_save. The object may not be saved yet, and
// `is_saved` is set only on success, so after a failure it can still be tried again.
bool mtpobject_save(mtpobject_t* object, mtpdevice_t& device, const mtpbuffer_t& data) {
    mtpobject_t& obj = *object;
    photo_t& p = obj.photo;
    zw_ASSERT(obj.is_saved == false);
    const u64 received = mtpbuffer_num_bytes(data);
    // The number of bytes that arrived wins over the size the camera announced; a difference is
    // logged but does not stop the save.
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
    // The scanner and the cache directory are borrowed from the context, so `ctx` must live until
    // photoarrival_save has returned. `data` must stay valid as long, since `bytes` starts out
    // pointing into it.
    photoarrival_t with = {};
    with.camera = &device.camera;
    imagecodec_init(with.codec);
    with.scanner = &mtpcontext_barcode_scanner(ctx);
    with.cache_dir = &mtpcontext_cache_dir(ctx);
    with.cache_images = mtpcontext_cache_images(ctx);
    with.max_texture_size = mtpcontext_max_texture_size(ctx);
    with.barcode_as_copyright = device.vendor == MTPVENDOR_Canon;
    const bool saved = photoarrival_save(p, obj.replaced_file, with, bytes);
    if (saved) obj.is_saved = 1;
    imagecodec_term(with.codec);
    mtpcontext_term(ctx);
    buffer_term(bytes);
    return saved;
}

// Opens the file a download streams into, first in the download folder and then in the fallback
// folder. After success the caller must end with mtpobject_cleanup; after failure everything is
// already undone here.
bool mtpobject_open_file(mtpobject_t* object, tempfile_t& file) {
    mtpobject_t& obj = *object;
    photo_t& p = obj.photo;
    zw_ASSERT(obj.is_saved == false);
    string_t dir;
    string_init(dir);
    cameracontexthandle_t h;
    cameracontext_init(h);
    cameracontext_download_path(h, dir);
    // The file of a reshoot is set aside before the new path is worked out. Each way out then has
    // to settle it with photo_finish_replaced: here when no file could be opened, otherwise in
    // mtpobject_cleanup.
    photo_set_replaced_aside(obj.replaced_file);
    // The path is computed first because opening uses the p.file it fills in. If either step
    // fails, both are repeated for the fallback folder, so name and path match the place really
    // used.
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
        // No file was created under these names, so the record must not keep them.
        photo_clear_local_names(p);
        photo_finish_replaced(obj.replaced_file, p.file, true, false);
    }
    return ok;
}

// Ends a download that mtpobject_open_file began: the file is kept under its final name or thrown
// away. The return value is the final word on the download, and it can be false even when
// `success` is true.
bool mtpobject_cleanup(mtpobject_t* object, tempfile_t& file, bool success) {
    mtpobject_t& obj = *object;
    photo_t& p = obj.photo;
    zw_ASSERT(obj.is_saved == false);
    // The tail the stream still held, and the sync, may fail here (a full
    // disk): the download then fails like a failed write.
    const bool closed = tempfile_close(file);
    fileinfo_t info;
    fileinfo_init(info);
    // Asked after the close, so the size includes the last bytes written, and before the commit or
    // discard, while the file is still at its temporary path.
    filesys_query(info, tempfile_path(file));
    zw_ASSERT(info.exists && info.is_dir == false);
    // The order matters: the file gets its final name only if the transfer succeeded and the close
    // did too. Otherwise photo_commit is not called at all.
    const bool kept = success && closed && photo_commit(file, p.computed_name, p.extension, true, p.name, p.file);
    if (kept) {
        obj.is_saved = 1;
        p.location = PHOTOLOCATION_LocalDisk;
        // The hash is taken from the file under its final name, so it has to follow the commit.
        // Videos are not hashed.
        if (p.is_image) photo_hash_file(p.hash, p.file);
        // As in mtpobject_save, the real length replaces the announced one, and a difference alone
        // does not fail the download.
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
        photo_clear_local_names(p);
    }
    // Runs for both outcomes, because a file set aside by mtpobject_open_file has to be settled
    // either way; `kept` says whether the new file took its place.
    photo_finish_replaced(obj.replaced_file, p.file, filename_not_empty(obj.replaced_file), kept);
    fileinfo_term(info);
    return kept;
}

}  // namespace zw
