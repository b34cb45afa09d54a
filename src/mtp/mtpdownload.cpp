// Camera objects of a device: new objects from events, their queue of
// downloads, one download per loan, deletion, clean-up and relinking of
// photos from an earlier session.
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/mtp/mtpcontext.h"
#include "zw/mtp/mtpdevice.h"
#include "zw/mtp/mtpobject.h"

namespace zw {

namespace {

constexpr u32 OBJPROP_PersistentUniqueObjectIdentifier = 0xDC41;
// 200 * 1024 * 1024 bytes. Card images up to and including this size are read whole into memory;
// larger ones are streamed if the device can do so.
constexpr u64 MAX_IN_MEMORY_BYTES = 209715200;

bool is_lost(const mtpdevice_t& device) { return device.camera.status == CAMERASTATUS_Lost; }
// A transfer is worth a second try only while the camera is still there.
bool can_retry(const mtpdevice_t& device) { return !is_lost(device) && !device.has_failed; }

// Tells the camera to let go of a photo it holds in memory. The last argument is the outcome of
// the transfer, here false. A lost camera is not called.
void release_in_memory(mtpdevice_t& device, u32 handle) {
    if (!is_lost(device) && device.hooks.complete_download) device.hooks.complete_download(device, handle, true, false);
}

// An in-memory photo given up is gone from the camera: unless saved, its
// record says so. Card objects stay where they are.
void give_up_object(mtpdevice_t& device, mtpobject_t* object) {
    // The camera is told once at most: an object already acknowledged, or no longer there, is not
    // released a second time.
    if (object->in_memory && object->exists && !object->is_acknowledged) release_in_memory(device, object->info.handle);
    if (object->in_memory) {
        object->exists = 0;
        object->is_acknowledged = 1;
        if (!object->is_saved) object->photo.location = PHOTOLOCATION_Deleted;
    }
}

// A queued download dropped without a transfer: a photo held in the camera's
// memory is lost with it and counts as a failed download.
void give_up_download(mtpdevice_t& device, mtpobject_t* object) {
    // Has to be worked out before give_up_object, which clears exists for in-memory objects and
    // would make every loss look like none.
    const bool lost = object->in_memory && object->exists && !object->is_saved;
    give_up_object(device, object);
    if (!lost) return;
    device.camera.num_downloads_failed += 1;
    log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to download: %s", mtpdevice_name(device),
              string_cstr(object->photo.computed_name));
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_Status);
}

// States the rule that owner_index is the object's position in device.objects. It holds as long as
// that array is only appended to or emptied as a whole; removing one element would shift all those
// after it.
void check_object(const mtpdevice_t& device, const mtpobject_t* object) {
    zw_ASSERT(object != nullptr);
    zw_ASSERT(string_eq(device.camera.key, object->photo.owner));
    zw_ASSERT(object->owner_index < array_size(device.objects));
    zw_ASSERT(object == array_get(device.objects, object->owner_index));
}

// The list holds plain pointers to objects owned by device.objects, and the same object may be
// added more than once. The update flag is raised only if the entry was stored.
void add_updated(mtpdevice_t& device, mtpobject_t* object) {
    if (array_append(device.updated_photos, object)) mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_Photo);
}

// Objects of an identification shot are discarded.
bool discard_object(mtpdevice_t& device, u32 handle, bool in_memory) {
    // An in-memory shot counts as discarded even when there is no camera or hook left to tell. A
    // card object counts only if the hook reports the deletion.
    if (in_memory) {
        if (!is_lost(device) && device.hooks.complete_download)
            device.hooks.complete_download(device, handle, true, false);
        return true;
    }
    return device.hooks.delete_object_handle && device.hooks.delete_object_handle(device, handle);
}

// Compares format, size, file name and capture date with the most recent objects only. With 2
// photos per capture the window is 3, so out of 10 objects those at 7, 8 and 9 are checked. A
// setting of 0 is treated as 1.
bool is_duplicate(const mtpdevice_t& device, const mtpobjectinfo_t& info) {
    const u64 per_capture = device.camera.photos_per_capture ? device.camera.photos_per_capture : 1;
    const u64 window = 2 * per_capture - 1;
    const u64 n = array_size(device.objects);
    // The test before the subtraction keeps the unsigned start index from wrapping when there are
    // fewer objects than the window.
    for (u64 i = n > window ? n - window : 0; i < n; ++i) {
        const mtpobjectinfo_t& a = array_get(device.objects, i)->info;
        if (a.format == info.format && a.num_bytes == info.num_bytes && string_eq(a.filename, info.filename) &&
            datetime_eq(a.capture_date, info.capture_date))
            return true;
    }
    return false;
}

// Decides what is downloaded in the JPEG storage mode. An object with another format code still
// gets a record there, but is not queued.
bool is_jpeg_format(u32 format) { return format == 0x3801 || format == 0x3808 || format == 0x380F; }

// The transfer of one object: streamed into its file, or whole into memory
// and handed off. A failed transfer is tried once more while the camera is
// still there.
bool transfer(mtpdevice_t& device, mtpobject_t& object) {
    const photo_t& p = object.photo;
    // In-memory objects are never streamed. Of the card objects, a video of any size is streamed
    // and so is a 300 MB image, while a 30 MB image is read into memory. Without a streaming hook
    // everything goes through memory.
    const bool stream = device.hooks.download_object && !object.in_memory &&
                        !(p.is_image && object.info.num_bytes <= MAX_IN_MEMORY_BYTES);
    if (stream) return device.hooks.download_object(device, object);
    if (!device.hooks.read_object) return false;
    mtpcontext_t ctx;
    mtpcontext_init(ctx);
    mtpbuffer_t& buf = mtpcontext_buffer(ctx);
    bool ok = device.hooks.read_object(device, object, buf);
    if (!ok && can_retry(device)) ok = device.hooks.read_object(device, object, buf);
    // The camera hears the outcome of the read, before the file is saved, since the bytes are in
    // the buffer by then. After this call the object can't be fetched again, so it is marked as
    // gone whether or not the read worked.
    if (object.in_memory) {
        if (!is_lost(device) && device.hooks.complete_download)
            device.hooks.complete_download(device, object.info.handle, true, ok);
        object.exists = 0;
        object.is_acknowledged = 1;
    }
    if (ok) ok = mtpobject_save(&object, device, buf);
    // The buffer belongs to the context, so the context has to live until the save is done.
    mtpcontext_term(ctx);
    return ok;
}

}  // namespace

// Makes up to two requests: the object info, which decides the result, and the persistent
// identifier, which is an extra. If the second fails, the info simply goes without an identifier.
bool mtpdevice_read_objectinfo(mtpdevice_t& device, mtpobjectinfo_t& info, u32 handle, bool in_memory) {
    mtpcontext_t ctx;
    mtpcontext_init(ctx);
    mtpbuffer_t& buf = mtpcontext_buffer(ctx);
    bool ok = mtpdevice_execute_read(device, buf, MTPOPERATION_GetObjectInfo, mtpparams_make(handle));
    if (ok) {
        u64 cursor = 0;
        ok = mtpobjectinfo_read(info, device.protocol, handle, buf, cursor);
    }
    // Asked only for card objects, and only if the device lists the property for this format. The
    // buffer can be reused because the first reply has already been parsed into info.
    if (ok && !in_memory &&
        mtpdeviceinfo_supports_object_property(device.deviceinfo, info.format,
                                               OBJPROP_PersistentUniqueObjectIdentifier) &&
        mtpdevice_execute_read(device, buf, MTPOPERATION_GetObjectPropValue,
                               mtpparams_make(handle, OBJPROP_PersistentUniqueObjectIdentifier))) {
        u64 cursor = 0;
        mtpobjectinfo_read_persistent_id(info, buf, cursor);
    }
    mtpcontext_term(ctx);
    return ok;
}

// Entry point when only a handle is known. The result says whether the object info could be read,
// not whether a record was made or a download queued.
bool mtpdevice_add_object(mtpdevice_t& device, u32 handle, bool in_memory) {
    mtpobjectinfo_t info;
    mtpobjectinfo_init(info);
    bool ok = mtpdevice_read_objectinfo(device, info, handle, in_memory);
    // An in-memory photo is given up once the camera is told so: one more try first.
    if (!ok && in_memory && can_retry(device)) ok = mtpdevice_read_objectinfo(device, info, handle, in_memory);
    // Without its info an in-memory photo can't be downloaded, so the camera is told to drop it. A
    // card object needs no such step, as it remains on the card.
    if (!ok) {
        if (in_memory) release_in_memory(device, handle);
    } else if (device.identify_pending) {
        discard_object(device, handle, in_memory);
    } else {
        mtpdevice_add_objectinfo(device, info, in_memory);
    }
    mtpobjectinfo_term(info);
    return ok;
}

// Decides what becomes of a new object whose info is known: discarded, ignored, only recorded, or
// recorded and queued. Card objects follow the storage mode, in-memory objects do not.
bool mtpdevice_add_objectinfo(mtpdevice_t& device, const mtpobjectinfo_t& info, bool in_memory) {
    if (device.identify_pending) return discard_object(device, info.handle, in_memory);
    if (info.format == MTPOBJECTFORMAT_Association) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] ignoring PTP object (folder): %s", mtpdevice_name(device),
                  string_cstr(info.filename));
        return false;
    }
    // The duplicate check covers card objects only and runs before a record is made, so a repeated
    // report neither adds an object nor counts towards the capture.
    if (!in_memory) {
        if (is_duplicate(device, info)) {
            log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "%s] ignoring duplcate PTP pbject: %s",
                      mtpdevice_name(device), string_cstr(info.filename));
            return false;
        }
        mtpobject_t* object = mtpdevice_create_object(device, info, false, false);
        if (!object) return false;
        // Card mode only records the object. Disk mode downloads it and then deletes it from the
        // card. JPEG mode queues JPEG formats and returns false for others, though their record
        // stays. Other modes download and keep the original. Task 0 means that no task waits for
        // the result.
        switch (device.storage_mode) {
        case CAMERASTORAGE_Card: return true;
        case CAMERASTORAGE_Disk: return mtpdevice_queue_download(device, object, 0, true);
        case CAMERASTORAGE_JPEG:
            return is_jpeg_format(info.format) && mtpdevice_queue_download(device, object, 0, false);
        default: return mtpdevice_queue_download(device, object, 0, false);
        }
    }
    // The storage mode is not consulted here: the photo is held in the camera's memory and not on
    // its card, so it is queued in every mode.
    mtpobject_t* object = mtpdevice_create_object(device, info, true, false);
    if (object && mtpdevice_queue_download(device, object, 0, false)) return true;
    // A photo that can't be recorded or queued will not be fetched, so the camera is told at once.
    // The flags below then keep a later give-up from telling it again.
    release_in_memory(device, info.handle);
    if (object) {
        object->exists = 0;
        object->is_acknowledged = 1;
    }
    return false;
}

// Makes the record for an object, or reuses one when a photo is being reshot, and keeps count of
// the photos in the current capture. New records are owned by device.objects. Null is returned if
// memory runs out.
mtpobject_t* mtpdevice_create_object(mtpdevice_t& device, const mtpobjectinfo_t& info, bool in_memory, bool relink) {
    if (log_is_enabled(LOGLEVEL_Info, LOGCATEGORY_Camera)) {
        string_t text;
        string_init(text);
        string_format(text, "PTP object info (%s):", in_memory ? "memory" : "card");
        mtpobjectinfo_dump(info, text, 0);
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] %s", mtpdevice_name(device), string_cstr(text));
        string_term(text);
    }
    mtpobject_t* object = nullptr;
    // A reshoot fills the existing record again, so it keeps its place and owner_index. Relinking
    // always makes a new record, even during a reshoot.
    const bool replaces = !relink && device.reshoot_object != nullptr;
    if (replaces) {
        object = device.reshoot_object;
    } else {
        object = mtpobject_alloc();
        if (!object) return nullptr;
        // Taken before the append, the size equals the position the object is about to get.
        object->owner_index = array_size(device.objects);
        // Ownership passes to the array only if the append works; otherwise the object has to be
        // freed here.
        if (!array_append(device.objects, object)) {
            mtpobject_free(object);
            return nullptr;
        }
    }
    add_updated(device, object);
    mtpobject_set_info(object, device, info, in_memory, replaces, relink);
    // A relinked photo belongs to an earlier session and must not advance the capture count or the
    // batch number.
    if (relink) return object;
    // Only images count. With 2 photos per capture the first raises the count to 1; the second
    // reaches 2, which resets it to 0 and moves on to the next batch. A reshoot resets the count
    // too but leaves the batch number alone.
    if (object->photo.is_image) {
        device.photos_since_last_capture += 1;
        if (device.photos_since_last_capture >= device.camera.photos_per_capture) {
            device.photos_since_last_capture = 0;
            if (!replaces) mtpdevice_set_batch_num(device, device.camera.batch_num + 1);
        }
    }
    // While a reshot capture is incomplete, its next photo replaces the next record in the array.
    // After the first of 2 photos the count is 1, and the following record is expected to have
    // capture_index 1.
    if (replaces && device.photos_since_last_capture != 0) {
        const u64 index = object->owner_index + 1;
        zw_ASSERT(index < array_size(device.objects));
        mtpobject_t* next = index < array_size(device.objects) ? array_get(device.objects, index) : nullptr;
        if (next) zw_ASSERT(next->capture_index == device.photos_since_last_capture);
        device.reshoot_object = next;
    }
    return object;
}

// Disposes of an object by its handle alone, without touching a record or the queue: an in-memory
// photo is released as not transferred, a card object is deleted.
void mtpdevice_complete_download(mtpdevice_t& device, u32 handle, bool in_memory) {
    if (in_memory) {
        if (device.hooks.complete_download) device.hooks.complete_download(device, handle, true, false);
    } else if (device.hooks.delete_object_handle) {
        device.hooks.delete_object_handle(device, handle);
    }
}

// For downloads asked for by a task. They share the queue with automatic ones, and the original is
// kept on the card.
bool mtpdevice_request_download(mtpdevice_t& device, mtpobject_t* object, u32 task_id) {
    return mtpdevice_queue_download(device, object, task_id, false);
}

// In-memory photos go ahead of card objects but stay in order among themselves. If M1, C1, C2 are
// waiting, with the C entries on the card, a new M2 is inserted at position 1 and the queue
// becomes M1, M2, C1, C2.
bool mtpdevice_queue_download(mtpdevice_t& device, mtpobject_t* object, u32 task_id, bool delete_after) {
    check_object(device, object);
    // Nothing is queued for a device that is not connected or for an object already gone from the
    // camera.
    if (!device.is_connected || !object->exists) return false;
    mtpdevicedownload_t entry{task_id, object, u8(delete_after)};
    u64 at = array_size(device.pending_downloads);
    if (object->in_memory) {
        for (u64 i = 0; i < array_size(device.pending_downloads); ++i)
            if (!array_get(device.pending_downloads, i).object->in_memory) {
                at = i;
                break;
            }
    }
    // Status and flag change only after the entry is stored. mtpdevice_run_downloads relies on
    // this order, as it expects a busy camera whenever the queue holds something.
    if (!array_insert(device.pending_downloads, entry, at)) return false;
    mtpdevice_set_status(device, CAMERASTATUS_Busy);
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_PendingDownload);
    return true;
}

// A device that is not ready may still work through the queue, but only if no entry belongs to a
// task. One entry with a task holds back the whole queue, wherever it stands.
bool mtpdevice_can_download(const mtpdevice_t& device) {
    if (array_is_empty(device.pending_downloads)) return false;
    if (mtpdevice_is_ready(device)) return true;
    for (const mtpdevicedownload_t& d : device.pending_downloads)
        if (d.task_id != 0) return false;
    return true;
}

// Handles the entry at the front and returns, leaving the rest for later calls. Three queued
// photos therefore take three calls, each raising the flag that asks for the next one.
void mtpdevice_run_downloads(mtpdevice_t& device) {
    if (array_is_empty(device.pending_downloads)) return;
    zw_ASSERT(device.camera.status == CAMERASTATUS_Busy);
    // A copy, so the entry doesn't depend on the storage of the queue while the download runs.
    const mtpdevicedownload_t entry = array_get(device.pending_downloads, 0);
    zw_ASSERT(entry.object != nullptr);
    if (entry.task_id == 0) {
        mtpdevice_download(device, entry);
    } else if (mtpdevice_start_task(device, entry.task_id, nullptr)) {
        const bool ok = mtpdevice_download(device, entry);
        mtpdevice_complete_task(device, ok);
    } else {
        give_up_download(device, entry.object);
    }
    add_updated(device, entry.object);
    // The entry is removed whatever the outcome, so a failed download is not queued again.
    array_remove(device.pending_downloads, 0, 1);
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_Photo);
    // The camera becomes ready only when the queue is empty, no task is pending and the status is
    // still busy. The last test keeps a status such as lost, set during the transfer, from being
    // overwritten.
    if (array_not_empty(device.pending_downloads))
        mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_PendingDownload);
    else if (!device.task_pending && device.camera.status == CAMERASTATUS_Busy)
        mtpdevice_set_status(device, CAMERASTATUS_Ready);
}

// Downloads one object and updates the counters. The object must still exist and must not have
// been acknowledged, since an acknowledged one can no longer be fetched.
bool mtpdevice_download(mtpdevice_t& device, const mtpdevicedownload_t& download) {
    mtpobject_t* object = download.object;
    zw_ASSERT(object != nullptr);
    zw_ASSERT(object->exists);
    zw_ASSERT(object->is_acknowledged == false);
    photo_t& p = object->photo;
    // If the file is still on disk, the request succeeds at once: no counter moves and the
    // original is not deleted, even with delete_after set.
    if (object->is_saved) {
        if (filename_not_empty(p.file) && filesys_exists(p.file)) {
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "%s] photo already downloaded: %s", mtpdevice_name(device),
                      string_cstr(p.name));
            return true;
        }
        // The file has disappeared, so the mark is cleared. Otherwise the check after the transfer
        // would pass on the old mark.
        object->is_saved = 0;
    }
    // A transfer reported as good is not enough; the object must also be marked as saved. This
    // matters most for delete_after, which removes the original from the card.
    bool ok = transfer(device, *object) && object->is_saved;
    camera_t& c = device.camera;
    if (ok) {
        c.num_downloads_complete += 1;
        // The result of the deletion is ignored: the photo is on disk, so the download stays a
        // success even if the original remains on the card.
        if (download.delete_after) mtpdevice_delete_object(device, object);
    } else {
        c.num_downloads_failed += 1;
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to download: %s", mtpdevice_name(device),
                  string_cstr(p.computed_name));
    }
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_Status);
    return ok;
}

// Empties the queue without transferring anything. Photos held only in the camera's memory count
// as failed downloads; card objects merely lose their place in the queue.
void mtpdevice_flush_downloads(mtpdevice_t& device) {
    for (u64 i = 0; i < array_size(device.pending_downloads); ++i) {
        const mtpdevicedownload_t entry = array_get(device.pending_downloads, i);
        // A waiting task is started only to be completed as failed, so that it comes to an end
        // instead of waiting for a download that won't happen.
        if (entry.task_id != 0 && mtpdevice_start_task(device, entry.task_id, nullptr))
            mtpdevice_complete_task(device, false);
        give_up_download(device, entry.object);
        add_updated(device, entry.object);
    }
    array_clear(device.pending_downloads);
    if (device.camera.status == CAMERASTATUS_Busy && !device.task_pending)
        mtpdevice_set_status(device, CAMERASTATUS_Ready);
}

// Deleting an object that no longer exists succeeds without contacting the camera. In-memory
// objects are released and need no ready device, while card objects need both a ready device and a
// delete hook.
bool mtpdevice_delete_object(mtpdevice_t& device, mtpobject_t* object) {
    check_object(device, object);
    if (!object->exists) return true;
    if (object->in_memory) {
        give_up_object(device, object);
        add_updated(device, object);
        return true;
    }
    // The hook comes last in the chain, so it is called only on a ready device. On any failure the
    // record stays unchanged and the object still counts as existing.
    if (!mtpdevice_is_ready(device) || !device.hooks.delete_object || !device.hooks.delete_object(device, *object))
        return false;
    object->exists = 0;
    // A photo saved to disk keeps its location, because only the camera's copy is gone.
    if (!object->is_saved) object->photo.location = PHOTOLOCATION_Deleted;
    add_updated(device, object);
    return true;
}

// Frees every record of the device. The reshoot pointer and the queue refer to these records, so
// both must be empty beforehand.
bool mtpdevice_clear_objects(mtpdevice_t& device) {
    if (!mtpdevice_is_ready(device)) return false;
    zw_ASSERT(device.reshoot_object == nullptr);
    zw_ASSERT(array_is_empty(device.pending_downloads));
    for (mtpobject_t* o : device.objects) mtpobject_free(o);
    array_clear(device.objects);
    // This list points at the freed objects too and has to be emptied along with them.
    array_clear(device.updated_photos);
    return true;
}

// Finds the camera object of a photo from an earlier session and gives it a record carrying the
// photo's old key, names and numbers. Handles and object infos are cached on the device, so
// relinking many photos doesn't query the camera afresh for each.
bool mtpdevice_relink_object(mtpdevice_t& device, const string_t& photo_key, const string_t& camera_filename,
                             const string_t& persistent_id, u32 storage_id, const string_t& computed_name,
                             const string_t& session_name, u32 session_num, u32 batch_num, u32 sequence_num) {
    (void)storage_id;
    if (!mtpdevice_is_ready(device)) return false;
    auto fail = [&] {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] failed to relink camera object: %s", mtpdevice_name(device),
                  string_cstr(camera_filename));
        return false;
    };
    // The handle list is fetched once and reused while it has entries. If it is still empty after
    // the request, relinking fails and the next call asks again.
    if (array_is_empty(device.object_handles)) {
        mtpcontext_t ctx;
        mtpcontext_init(ctx);
        mtpbuffer_t& buf = mtpcontext_buffer(ctx);
        if (mtpdevice_execute_read(device, buf, MTPOPERATION_GetObjectHandles, mtpparams_make(0xFFFFFFFF, 0, 0))) {
            u64 cursor = 0;
            // A list that fails to parse is dropped whole, so that a partial one isn't taken for
            // the full contents.
            if (!mtpbuffer_read_auint32(buf, cursor, device.object_handles)) array_clear(device.object_handles);
        }
        mtpcontext_term(ctx);
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] existing objects on camera storage: %zu",
                  mtpdevice_name(device), size_t(array_size(device.object_handles)));
        if (array_is_empty(device.object_handles)) return fail();
    }
    // Without an identifier or a file name nothing could match, so the object infos are not read
    // at all.
    if (string_is_empty(persistent_id) && string_is_empty(camera_filename)) return fail();
    // The loop ends at the first match. That saves requests, and it also means the info array
    // doesn't grow while match points into it.
    const mtpobjectinfo_t* match = nullptr;
    for (u64 i = 0; i < array_size(device.object_handles) && !match; ++i) {
        const u32 handle = array_get(device.object_handles, i);
        // The cache runs parallel to the handles: the info at position i belongs to the handle at
        // position i. It is extended one entry at a time as the search advances.
        if (i >= array_size(device.object_infos)) {
            mtpobjectinfo_t empty;
            mtpobjectinfo_init(empty);
            if (!array_append(device.object_infos, empty)) {
                mtpobjectinfo_term(empty);
                break;
            }
        }
        mtpobjectinfo_t& info = array_lock(device.object_infos, i);
        // A differing handle shows that the slot has not been filled for this object yet. A match
        // at the third handle costs at most three info reads, and a later search reuses them.
        if (handle != 0 && handle != info.handle) {
            // Reading into a separate value leaves the cached slot untouched on failure. The
            // handle is then passed over and tried again in a later search.
            mtpobjectinfo_t fresh;
            mtpobjectinfo_init(fresh);
            const bool ok = mtpdevice_read_objectinfo(device, fresh, handle, false);
            if (ok) mtpobjectinfo_copy(info, fresh);
            mtpobjectinfo_term(fresh);
            if (!ok) continue;
        }
        if (handle == 0 || info.handle != handle || info.format == MTPOBJECTFORMAT_Association) continue;
        // Either test is enough, and the first object in handle order to pass one is taken. Empty
        // search values are excluded, as they would match objects that lack the field.
        if ((string_not_empty(persistent_id) && string_eq(persistent_id, info.persistent_id)) ||
            (string_not_empty(camera_filename) && string_eq(camera_filename, info.filename)))
            match = &info;
    }
    if (!match) return fail();
    mtpobject_t* object = mtpdevice_create_object(device, *match, false, true);
    if (!object) return fail();
    // These fields have to be set after the record is created, because mtpobject_set_info fills it
    // in there. The photo thus gets back the identity it had in its earlier session.
    photo_t& p = object->photo;
    string_copy(p.key, photo_key);
    string_copy(p.computed_name, computed_name);
    string_copy(p.session_name, session_name);
    p.session_num = session_num;
    p.batch_num = batch_num;
    p.sequence_num = sequence_num;
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] relinked camera object: %s", mtpdevice_name(device),
              string_cstr(camera_filename));
    return true;
}

}  // namespace zw
