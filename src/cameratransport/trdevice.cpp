// Transport devices: the handle and its shared record, opening, closing and
// reopening the transport, the requests the camera server queues on a device
// and the camera thread's update of it.
#include "zw/cameratransport/trdevice.h"

#include <new>

#include "zw/cameratransport/trmanager.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"

namespace zw {

namespace {

// Keeps one reference-counted record per opened camera and divides its use between the camera
// thread and workers through is_available. While the record is lent, requests only collect in its
// lists and pending fields; otherwise they are carried out at once or by the next trdevice_update.
// A round is trdevice_update, reading the flags and task ids, then trdevice_finish_update, which
// empties those results and may queue a download. A communication failure marks the transport
// failed, and queued work then waits for trdevice_reopen.
void record_free(void* ptr, void*) {
    auto* rec = static_cast<trdevicerecord_t*>(ptr);
    // The last reference may only go when no worker holds the device and the lists are empty;
    // trdevice_drain empties them.
    zw_ASSERT_MSG(rec->is_available, "device freed while lent");
    zw_ASSERT_MSG(array_is_empty(rec->completed_tasks) && array_is_empty(rec->failed_tasks) &&
                      array_is_empty(rec->pending_downloads) && array_is_empty(rec->urgent_tasks),
                  "device freed with work left");
    array_term(rec->completed_tasks);
    array_term(rec->failed_tasks);
    array_term(rec->pending_downloads);
    array_term(rec->urgent_tasks);
    // Without a transport the PTP device's tasks are over: their results are
    // of no use to anyone now.
    array_clear(rec->mtp.completed_tasks);
    array_clear(rec->mtp.pending_downloads);
    // Ended before the transport, because its callbacks carry a pointer to that transport.
    mtpdevice_term(rec->mtp);
    transport_term(rec->transport);
}

// A device the camera thread may touch: valid and not lent out.
bool check_available(const trdevice_t& obj) {
    zw_ASSERT(obj.rec != nullptr);
    if (!obj.rec) return false;
    zw_ASSERT(obj.rec->is_available);
    return obj.rec->is_available;
}

// The weaker check, for calls that only queue work or read fields kept outside the PTP device: a
// lent device passes.
bool check_valid(const trdevice_t& obj) {
    zw_ASSERT(obj.rec != nullptr);
    return obj.rec != nullptr;
}

const char* serial_of(const trdevicerecord_t& rec) { return string_cstr(rec.mtp.camera.serial); }

// Marks the PTP device lost or disconnected after the transport, then closes
// the transport.
void close_transport(trdevicerecord_t& rec) {
    if (transport_is_lost(rec.transport))
        mtpdevice_set_lost(rec.mtp);
    else
        mtpdevice_disconnect(rec.mtp);
    // A transport whose camera failed to set up after its variant opened
    // reads as not open, yet holds the device: the variant is closed anyway,
    // so that the next detection can open the camera again.
    if (transporttype_is_valid(rec.transport.pnpid.type)) transport_close(rec.transport);
}

// Runs the tasks in the order they were queued and puts each id in exactly one of the two result
// lists. A disconnect counts as completed; a shutter button task depends on the answer of the PTP
// device.
void process_urgent_tasks(trdevicerecord_t& rec) {
    for (const trurgenttask_t& t : rec.urgent_tasks) {
        if (t.is_disconnect) {
            mtpdevice_disconnect(rec.mtp);
            array_append(rec.completed_tasks, t.task_id);
        } else if (mtpdevice_set_shutterbutton(rec.mtp, t.state)) {
            array_append(rec.completed_tasks, t.task_id);
        } else {
            array_append(rec.failed_tasks, t.task_id);
        }
    }
    array_clear(rec.urgent_tasks);
}

void process_pending_downloads(trdevicerecord_t& rec) {
    for (const mtpdevicedownload_t& d : rec.pending_downloads) {
        // An object already saved needs no transfer and completes at once. A request the PTP
        // device accepts enters neither list here.
        if (d.object->is_saved)
            array_append(rec.completed_tasks, d.task_id);
        else if (!mtpdevice_request_download(rec.mtp, d.object, d.task_id))
            array_append(rec.failed_tasks, d.task_id);
    }
    array_clear(rec.pending_downloads);
}

// Any fatal error or too many empty reads mark the transport failed; the
// manager reopens it at its next detection.
void check_communication(trdevicerecord_t& rec) {
    // The check of the PTP device comes first and so runs even when the transport is already
    // marked.
    if (mtpdevice_check_communication(rec.mtp) && !transport_has_failed(rec.transport))
        transport_set_failed(rec.transport);
}

// Can answer null, which each caller tests for.
trmanager_t* manager() {
    trmanager_t* mgr = nullptr;
    trmanager_init(mgr);
    return mgr;
}

}  // namespace

void trdevice_init(trdevice_t& obj) { obj.rec = nullptr; }

void trdevice_term(trdevice_t& obj) {
    // Drops one reference; record_free runs with the last one.
    if (obj.rec) memory_release(obj.rec);
    obj.rec = nullptr;
}

void trdevice_copy(trdevice_t& obj, const trdevice_t& other) {
    // Needed when both handles share a record: the release below could free it, or clear the
    // source handle itself, before it is retained.
    if (obj.rec == other.rec) return;
    trdevice_term(obj);
    if (other.rec) {
        memory_retain(other.rec);
        obj.rec = other.rec;
    }
}

bool trdevice_open(trdevice_t& obj, const pnpid_t& pnpid) {
    zw_ASSERT(obj.rec == nullptr);
    if (obj.rec) return false;
    void* mem =
        memory_alloc(sizeof(trdevicerecord_t), alignof(trdevicerecord_t), memorytag("cam"), MEMORYFLAG_ZeroClear);
    if (!mem) return false;
    auto* rec = new (mem) trdevicerecord_t;
    rec->is_available = true;
    rec->clean_objects = false;
    // -1 means that no worker is assigned yet, here and for the two indices below.
    rec->download_thread_pool = -1;
    rec->download_thread_index = -1;
    rec->latch_thread_index = -1;
    rec->pending_batch_num = 0;
    rec->pending_failed_photos = 0;
    rec->trigger_index = 0;
    transport_init(rec->transport);
    mtpdevice_init(rec->mtp);
    array_init(rec->completed_tasks);
    array_init(rec->failed_tasks);
    array_init(rec->pending_downloads);
    array_init(rec->urgent_tasks);
    // Registered after all members are initialised, since record_free terminates every one of
    // them.
    memory_set_atfree(rec, record_free, nullptr);
    // Set before the transport is opened, so that after a failed open the handle still owns the
    // record and the caller can close and terminate it.
    obj.rec = rec;
    if (!transport_open(rec->transport, pnpid, rec->mtp)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to open transport: %s", string_cstr(pnpid.id));
        return false;
    }
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] transport opened: %s", serial_of(*rec), string_cstr(pnpid.id));
    return true;
}

void trdevice_close(trdevice_t& obj) {
    if (!check_available(obj)) return;
    trdevicerecord_t& rec = *obj.rec;
    const bool lost = transport_is_lost(rec.transport);
    // The record outlives this, so a last trdevice_update can still publish the loss.
    close_transport(rec);
    if (string_not_empty(rec.mtp.camera.key))
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] transport closed (%s): %s", serial_of(rec),
                  lost ? "lost" : "disconnected", string_cstr(rec.transport.pnpid.id));
}

bool trdevice_reopen(trdevice_t& obj) {
    if (!check_available(obj)) return false;
    trdevicerecord_t& rec = *obj.rec;
    pnpid_t pnpid;
    pnpid_init(pnpid);
    // A copy of its own, because transport_open writes into the transport's pnpid and would
    // otherwise copy it onto itself.
    pnpid_copy(pnpid, rec.transport.pnpid);
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] attempting to reopen transport: %s", serial_of(rec),
              string_cstr(pnpid.id));
    // Read before close_transport, which disconnects the PTP device or marks it lost.
    const bool was_connected = rec.mtp.is_connected;
    close_transport(rec);
    // The PTP device starts its session afresh: counters of the old
    // transport's failures no longer apply.
    rec.mtp.has_failed = 0;
    rec.mtp.num_fatal_errors = 0;
    rec.mtp.num_minor_errors = 0;
    rec.mtp.num_zero_reads = 0;
    // Also clears the transport's lost and failed flags, without which queued tasks would remain
    // held back.
    const bool ok = transport_open(rec.transport, pnpid, rec.mtp);
    if (ok) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] transport reopened: %s", serial_of(rec),
                  string_cstr(pnpid.id));
        // Only a camera that was connected before is connected again.
        if (was_connected) mtpdevice_connect(rec.mtp);
    } else {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to reopen transport: %s", string_cstr(pnpid.id));
    }
    pnpid_term(pnpid);
    return ok;
}

// Empties a closed device so that its record can be freed: one more poll, after which updates and
// all task lists are discarded unread.
void trdevice_drain(trdevice_t& obj) {
    if (!check_available(obj)) return;
    trdevicerecord_t& rec = *obj.rec;
    zw_ASSERT(!rec.mtp.is_connected);
    mtpdevice_poll(rec.mtp);
    mtpdevice_clear_updates(rec.mtp);
    array_clear(rec.completed_tasks);
    array_clear(rec.failed_tasks);
    array_clear(rec.pending_downloads);
    array_clear(rec.urgent_tasks);
}

bool trdevice_is_available(const trdevice_t& obj) { return check_valid(obj) && obj.rec->is_available; }

void trdevice_set_available(trdevice_t& obj, bool available) {
    if (!check_valid(obj)) return;
    // Lending and returning must alternate; lending twice or returning twice trips this.
    zw_ASSERT_MSG(obj.rec->is_available != available, "availability changes");
    obj.rec->is_available = available;
}

const string_t& array_key(const trdevice_t& obj) {
    // Static because a reference is returned.
    static const string_t empty{};
    if (!obj.rec) return empty;  // the reserved slot of the pinned list
    return obj.rec->mtp.camera.key;
}

// The handle must hold a record that is not lent. The reference is valid no longer than the
// record.
mtpdevice_t& trdevice_mtp(trdevice_t& obj) {
    check_available(obj);
    return obj.rec->mtp;
}

camera_t& trdevice_camera(trdevice_t& obj) {
    check_available(obj);
    return obj.rec->mtp.camera;
}

// Kept in the record outside the PTP device, so it can be read while a worker has the device.
s32& trdevice_trigger_index(trdevice_t& obj) {
    check_valid(obj);
    return obj.rec->trigger_index;
}

// Copies the camera's cached value only while the device is available; during a loan the last copy
// stands.
void trdevice_update_trigger_index(trdevice_t& obj) {
    if (!check_valid(obj) || !obj.rec->is_available) return;
    obj.rec->trigger_index = obj.rec->mtp.camera.metadata.cache.trigger_index;
}

const pnpid_t& trdevice_pnpid(const trdevice_t& obj) {
    check_valid(obj);
    return obj.rec->transport.pnpid;
}

transport_t& trdevice_transport(trdevice_t& obj) {
    check_valid(obj);
    return obj.rec->transport;
}

// Holds ids until trdevice_finish_update clears it, so it has to be read before that.
const array_t<u32>& trdevice_completed_tasks(const trdevice_t& obj) {
    check_valid(obj);
    return obj.rec->completed_tasks;
}

const array_t<u32>& trdevice_failed_tasks(const trdevice_t& obj) {
    check_valid(obj);
    return obj.rec->failed_tasks;
}

// Answers true only when both numbers are assigned. On a false from a lent or empty handle both
// are -1.
bool trdevice_download_thread(const trdevice_t& obj, s32& pool, s32& index) {
    pool = -1;
    index = -1;
    if (!check_available(obj)) return false;
    pool = obj.rec->download_thread_pool;
    index = obj.rec->download_thread_index;
    return pool != -1 && index != -1;
}

void trdevice_set_download_thread(trdevice_t& obj, s32 pool, s32 index) {
    if (!check_available(obj)) return;
    // A worker stays with the device for the life of the record.
    zw_ASSERT_MSG(obj.rec->download_thread_pool == -1 && obj.rec->download_thread_index == -1,
                  "download worker assigned once");
    obj.rec->download_thread_pool = pool;
    obj.rec->download_thread_index = index;
}

bool trdevice_latch_thread(const trdevice_t& obj, s32& index) {
    index = -1;
    if (!check_available(obj)) return false;
    index = obj.rec->latch_thread_index;
    return index != -1;
}

void trdevice_set_latch_thread(trdevice_t& obj, s32 index) {
    if (!check_available(obj)) return;
    zw_ASSERT_MSG(obj.rec->latch_thread_index == -1, "latch worker assigned once");
    obj.rec->latch_thread_index = index;
}

// Only notes the wish, which makes it usable during a loan; trdevice_finish_update carries it out.
void trdevice_request_clean_objects(trdevice_t& obj) {
    if (check_valid(obj)) obj.rec->clean_objects = true;
}

void trdevice_set_lost(trdevice_t& obj) {
    // Tested first because transport_set_lost asserts that it is the first report.
    if (check_valid(obj) && !transport_is_lost(obj.rec->transport)) transport_set_lost(obj.rec->transport);
}

void trdevice_download(trdevice_t& obj, const trobject_t& object, u32 task_id) {
    if (!check_valid(obj)) return;
    zw_ASSERT(trobject_is_valid(object));
    if (!trobject_is_valid(object)) return;
    trdevicerecord_t& rec = *obj.rec;
    mtpobject_t* mtp = trobject_mtp(object);
    // is_saved is read only while the device is available, since a worker could be changing it
    // during a loan.
    if (rec.is_available && mtp->is_saved) {
        array_append(rec.completed_tasks, task_id);
        return;
    }
    array_append(rec.pending_downloads, mtpdevicedownload_t{task_id, mtp, 0});
    // Takes all waiting downloads, not just this one, in their order.
    if (rec.is_available) process_pending_downloads(rec);
}

void trdevice_queue_disconnect(trdevice_t& obj, u32 task_id) {
    if (!check_valid(obj)) return;
    // The state is not read for a disconnect.
    array_append(obj.rec->urgent_tasks, trurgenttask_t{true, task_id, 3});
    if (obj.rec->is_available) process_urgent_tasks(*obj.rec);
}

void trdevice_queue_shutterbutton(trdevice_t& obj, u32 task_id, u32 state) {
    if (!check_valid(obj)) return;
    array_append(obj.rec->urgent_tasks, trurgenttask_t{false, task_id, state});
    // Otherwise the task waits for the first trdevice_update after the device is returned.
    if (obj.rec->is_available) process_urgent_tasks(*obj.rec);
}

void trdevice_set_batch_num(trdevice_t& obj, u32 batch_num) {
    if (!check_valid(obj)) return;
    trdevicerecord_t& rec = *obj.rec;
    // A single value, not a queue: during a loan 5 followed by 7 applies only 7. As 0 means
    // nothing is pending, a following 0 withdraws the number.
    rec.pending_batch_num = batch_num;
    if (rec.is_available && batch_num != 0) {
        mtpdevice_set_batch_num(rec.mtp, batch_num);
        rec.pending_batch_num = 0;
    }
}

// True says the failure is already in the camera's count. During a loan it is only noted and false
// is answered; trdevice_update adds it later.
bool trdevice_add_failed_photo(trdevice_t& obj) {
    if (!check_valid(obj)) return false;
    trdevicerecord_t& rec = *obj.rec;
    if (!rec.is_available) {
        rec.pending_failed_photos += 1;
        return false;
    }
    rec.mtp.camera.num_photos_failed += 1;
    return true;
}

bool trdevice_latch(trdevice_t& obj, s32 latch_index) {
    if (!check_valid(obj) || !obj.rec->is_available) return false;
    // A latched capture of a camera that is not ready would give up at once
    // on the worker, and the latch would fire without it.
    if (!mtpdevice_is_ready(obj.rec->mtp)) return false;
    trmanager_t* mgr = manager();
    // False when there is no manager or it doesn't take the latch.
    return mgr && trmanager_queue_latch(*mgr, obj, latch_index);
}

void trdevice_run_download(trdevice_t& obj) {
    if (!check_valid(obj)) return;
    // The reverse of the usual check: the worker may use the PTP device only while it is lent.
    zw_ASSERT(!obj.rec->is_available);
    mtpdevice_run_downloads(obj.rec->mtp);
}

void trdevice_run_latch(trdevice_t& obj, s32 latch_index) {
    if (!check_valid(obj)) return;
    zw_ASSERT(!obj.rec->is_available);
    // Runs on the same terms as a download, with the device lent for its duration.
    mtpdevice_capture_latched(obj.rec->mtp, latch_index);
}

// Applies what collected during a loan, then the tasks, then polls the camera. A lent or empty
// handle answers 0 and keeps its pending work.
u32 trdevice_update(trdevice_t& obj) {
    if (!check_valid(obj) || !obj.rec->is_available) return 0;
    trdevicerecord_t& rec = *obj.rec;
    if (rec.pending_batch_num != 0) {
        mtpdevice_set_batch_num(rec.mtp, rec.pending_batch_num);
        rec.pending_batch_num = 0;
    }
    if (rec.pending_failed_photos != 0) {
        // Two failures during a loan turn a count of 3 into 5.
        rec.mtp.camera.num_photos_failed += rec.pending_failed_photos;
        rec.pending_failed_photos = 0;
        // The count changed without the camera reporting anything, so the flag is added by hand,
        // ahead of the poll.
        mtpdevice_add_update_flags(rec.mtp, CAMERAUPDATEFLAG_Status);
    }
    // Before the tasks, so that on a failed transport they stay queued instead of being used up.
    check_communication(rec);
    if (!transport_has_failed(rec.transport)) {
        // Shutter and disconnect go ahead of downloads.
        process_urgent_tasks(rec);
        process_pending_downloads(rec);
    }
    const u32 flags = mtpdevice_poll(rec.mtp);
    // A closed device's last update publishes its loss; its photos do not
    // go back into the store it was taken out of.
    if ((flags & CAMERAUPDATEFLAG_Photo) && transport_is_open(rec.transport) && !transport_is_lost(rec.transport)) {
        trmanager_t* mgr = manager();
        if (mgr)
            for (mtpobject_t* o : rec.mtp.updated_photos) trmanager_track_object(*mgr, obj, o);
    }
    return flags;
}

void trdevice_finish_update(trdevice_t& obj) {
    if (!check_valid(obj)) return;
    trdevicerecord_t& rec = *obj.rec;
    // Cleared even for a lent device, because these lists belong to the round and not to the
    // worker.
    array_clear(rec.completed_tasks);
    array_clear(rec.failed_tasks);
    if (!rec.is_available) return;
    mtpdevice_clear_updates(rec.mtp);
    // Checked again, as the poll in trdevice_update may have met new errors; a failed transport
    // gets no download.
    check_communication(rec);
    if (transport_has_failed(rec.transport)) return;
    if (mtpdevice_can_download(rec.mtp)) {
        zw_ASSERT(rec.mtp.is_connected);
        trmanager_t* mgr = manager();
        if (mgr) trmanager_queue_download(*mgr, obj);
        // The device may now go to a worker, so cleaning objects waits for a round without
        // downloads.
        return;
    }
    // Holds because trdevice_update has emptied the list on a transport that works.
    zw_ASSERT(array_is_empty(rec.pending_downloads));
    // If the PTP device refuses, the request stays set and is tried again next round.
    if (rec.clean_objects && mtpdevice_clear_objects(rec.mtp)) rec.clean_objects = false;
}

}  // namespace zw
