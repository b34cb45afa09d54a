// The transport manager: its record in the core context, the update pass,
// detection of cameras, the device and object tables and the shutdown.
#include "zw/cameratransport/trmanager.h"

#include <algorithm>
#include <new>

#include "zw/cameratransport/test.h"
#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"
#include "zw/core/msgnames.h"

namespace zw {

namespace {

// The least time between two detection passes started by trmanager_update. Requests that arrive
// sooner are held in detect_pending and merged into one pass.
constexpr i64 DETECT_INTERVAL_S = 2;

// The waiter of the simulated cameras' latched transactions.
bool wait_latch(s32 index) {
    // The callback receives nothing but an index, so it fetches the shared record itself. There is
    // nothing to give back afterwards, since trmanager_term merely clears the pointer.
    trmanager_t* mgr = nullptr;
    trmanager_init(mgr);
    return mgr && trmanager_wait_latch(*mgr, index);
}

// Builds the record for the context slot. What is initialised here is taken down in manager_free,
// so a new member usually needs a line in both. On null the handle stays null, and callers have to
// test for it.
void* manager_alloc() {
    void* mem = memory_alloc(sizeof(trmanager_t), alignof(trmanager_t), memorytag("cam"), MEMORYFLAG_ZeroClear);
    if (!mem) return nullptr;
    auto* mgr = new (mem) trmanager_t;
    trdrivers_init(mgr->drivers);
    mgr->detect_pending = false;
    stopwatch_init(mgr->detect_timer);
    msgnode_init(mgr->node);
    msgbuilder_init(mgr->builder);
    array_init(mgr->device_ids);
    hashtable_init(mgr->objects);
    hashtable_init(mgr->devices);
    array_init(mgr->lost_devices);
    array_init(mgr->pinned_devices);
    array_init(mgr->pending_disconnect);
    array_init(mgr->lendings);
    mgr->num_threadpools = 0;
    for (trthreadpool_t& pool : mgr->threadpools) {
        // The value for a pool not tied to a port; trmanager_queue_download sets the real one when
        // it takes the pool into use.
        pool.port = ~u32(0);
        pool.num_threads = 0;
        pool.next_thread = 0;
        // The workers' nodes are not initialised here but when a worker is first handed out, so
        // nodes at or beyond num_threads must not be touched.
        for (trworker_t& w : pool.workers) thread_init(w.thread);
    }
    mgr->latchpool.num_threads = 0;
    mgr->latchpool.next_thread = 0;
    for (trworker_t& w : mgr->latchpool.workers) thread_init(w.thread);
    for (trlatch_t& latch : mgr->latches) {
        latch.is_active = false;
        signal_create(latch.signal);
    }
    return mgr;
}

// The counterpart of manager_alloc. It expects trmanager_shutdown to have run, which empties the
// tables and lists checked here. Entries left in them would not be released, as the arrays and
// tables are simply taken down.
void manager_free(void* ptr) {
    auto* mgr = static_cast<trmanager_t*>(ptr);
    if (!mgr) return;
    zw_ASSERT_MSG(array_is_empty(mgr->device_ids) && hashtable_size(mgr->objects) == 0 &&
                      hashtable_size(mgr->devices) == 0 && array_is_empty(mgr->lost_devices) &&
                      array_is_empty(mgr->pinned_devices) && array_is_empty(mgr->pending_disconnect),
                  "transport manager emptied before its release");
    zw_ASSERT(mgr->num_threadpools == 0);
    for (const trlatch_t& latch : mgr->latches) zw_ASSERT(!latch.is_active);
    trdrivers_term(mgr->drivers);
    msgnode_term(mgr->node);
    msgbuilder_term(mgr->builder);
    stopwatch_term(mgr->detect_timer);
    // Latch workers are taken down here because trmanager_stop_workers only joins them and keeps
    // their count. Download workers are terminated there, and their pools are already empty.
    for (s32 i = 0; i < mgr->latchpool.num_threads; ++i) {
        trworker_t& w = mgr->latchpool.workers[i];
        thread_join(w.thread, 0, TIMEUNIT_Infinite);
        thread_term(w.thread);
        msgnode_term(w.node);
    }
    for (trlatch_t& latch : mgr->latches) signal_destroy(latch.signal);
    for (pnpid_t& p : mgr->device_ids) pnpid_term(p);
    array_term(mgr->device_ids);
    hashtable_term(mgr->objects);
    hashtable_term(mgr->devices);
    array_term(mgr->lost_devices);
    array_term(mgr->pinned_devices);
    array_term(mgr->pending_disconnect);
    array_term(mgr->lendings);
    // The object was made by placement new in raw memory, so its destructor has to be called by
    // hand before the memory is returned.
    mgr->~trmanager_t();
    memory_release(mgr);
}

// Drops the references without closing anything. It is used for lost devices, which
// close_pending_disconnect has closed before listing them.
void release_all(array_t<trdevice_t>& list) {
    for (trdevice_t& d : list) trdevice_term(d);
    array_clear(list);
}

void term_ids(array_t<pnpid_t>& ids) {
    for (pnpid_t& p : ids) pnpid_term(p);
    array_clear(ids);
}

// For shutdown, where devices may still be open. The release comes last because the other two
// steps work through the reference it drops.
void close_and_release(trdevice_t& device) {
    trdevice_close(device);
    trdevice_drain(device);
    trdevice_term(device);
}

// The objects of a device that is closed: out of the store and orphaned, so
// that handles held elsewhere test invalid.
void orphan_objects(trmanager_t& mgr, trdevice_t& device) {
    for (mtpobject_t* o : trdevice_mtp(device).objects) {
        // An object without a key can't be in the store, since trmanager_track_object refuses it.
        if (string_is_empty(o->photo.key)) continue;
        trobject_t removed;
        if (!hashtable_remove(mgr.objects, o->photo.key, &removed)) continue;  // never reported, or cleaned
        trobject_set_orphan(removed);
        trobject_term(removed);
    }
}

// Closes at most one unplugged device per call and moves it to the lost list. With three of them
// available, it takes three update passes. Lent devices are skipped without holding up those
// behind them.
void close_pending_disconnect(trmanager_t& mgr) {
    for (u64 i = 0; i < array_size(mgr.pending_disconnect); ++i) {
        // A plain copy that takes over the list's reference: the entry is removed below without a
        // release, and the reference then passes to the lost list or is dropped if that fails.
        trdevice_t device = array_get(mgr.pending_disconnect, i);
        if (!trdevice_is_available(device)) continue;  // lent: waits until it is returned
        orphan_objects(mgr, device);
        array_remove(mgr.pending_disconnect, i, 1);
        // Detection leaves a device that was lent at the time unmarked, so the mark is set here,
        // once the worker has returned it.
        trdevice_set_lost(device);
        trdevice_close(device);
        if (!array_append(mgr.lost_devices, device)) trdevice_term(device);
        return;
    }
}

void format_ids(string_t& text, const char* label, const array_t<pnpid_t>& ids) {
    for (const pnpid_t& p : ids)
        string_append_format(text, "\n%s%s port=%d id=%s", label, string_cstr(transporttype_to_str(p.type)),
                             int(p.port), string_cstr(p.id));
}

}  // namespace

// Gives every caller, worker threads included, the same record from the context slot.
// manager_alloc makes it and manager_free takes it down, so a handle does not own it.
void trmanager_init(trmanager_t*& handle) {
    handle = static_cast<trmanager_t*>(context_get_slot(CONTEXTSLOT_Slot1, manager_alloc, manager_free));
}

// Forgets the pointer and nothing more; the record and its devices stay as they are.
void trmanager_term(trmanager_t*& handle) { handle = nullptr; }

void trmanager_start(trmanager_t& mgr) {
    trdrivers_start(mgr.drivers);
    testtransport_set_latch_wait(wait_latch);
    msgnode_set_name(msgnode_id(mgr.node), zw_STR("trmanager"));
    // Replies from the workers arrive through this node, so it has to be attached before devices
    // are lent. Without it they would never be made available again.
    msgnode_attach(mgr.node, trmanager_handle_reply, &mgr);
}

u32 trmanager_update(trmanager_t& mgr) {
    u32 bits = trdrivers_update(mgr.drivers);
    hashtable_foreach(mgr.devices, [&](trdevice_t& d) {
        // The transport of a lent device is in its worker's hands and is left alone until the
        // device is back.
        if (trdevice_is_available(d)) bits |= transport_update(trdevice_transport(d));
    });
    // One of the lowest three bits, from a driver or a transport, asks for a detection: 0xA does,
    // 0x8 does not. The full set of bits still goes back to the caller.
    if (bits & 7) mgr.detect_pending = true;
    // A request made half a second after a detection stays pending until the first update after
    // the interval is over. The timer is started after the pass because trmanager_detect stops it.
    if (mgr.detect_pending && !stopwatch_is_running(mgr.detect_timer)) {
        trmanager_detect(mgr);
        stopwatch_start(mgr.detect_timer, DETECT_INTERVAL_S, TIMEUNIT_Seconds);
    }
    // Comes after the detection, so a device found missing in this pass can be closed in the same
    // pass.
    close_pending_disconnect(mgr);
    return bits;
}

// Counts unplugged devices too, until they have been closed and the lost list has been cleared.
bool trmanager_has_devices(trmanager_t& mgr) {
    return hashtable_size(mgr.devices) != 0 || array_not_empty(mgr.lost_devices) ||
           array_not_empty(mgr.pending_disconnect);
}

i64 trmanager_idle_wait_ms(trmanager_t& mgr) {
    if (!mgr.detect_pending) return TRMANAGER_IDLE_WAIT_MS;
    const i64 us = stopwatch_remaining(mgr.detect_timer, TIMEUNIT_Microseconds);
    // Rounds up to whole milliseconds: 1500 us left gives 2 ms. Rounding down would wake the
    // caller before the timer has run out, and the update would find the detection still held
    // back. With no time left the result is 0, so the detection runs without a wait.
    return us > 0 ? std::min<i64>(TRMANAGER_IDLE_WAIT_MS, (us + 999) / 1000) : 0;
}

// Compares the ids the drivers report now with those of the last pass, retires devices whose id is
// gone, opens the new ones and reopens those whose transport has failed. It can be called directly
// and does not wait for the interval.
bool trmanager_detect(trmanager_t& mgr) {
    mgr.detect_pending = false;
    stopwatch_stop(mgr.detect_timer);

    array_t<pnpid_t> previous = mgr.device_ids;  // takes the entries over
    array_init(mgr.device_ids);
    array_t<pnpid_t> found, fresh;
    array_init(found);
    array_init(fresh);
    const bool ok = trdrivers_detect(mgr.drivers, found);

    // Strikes each id found again from the previous list, so that what remains there is stale.
    // With A and B before and B and C now, B is struck, C becomes fresh and A is left over.
    for (const pnpid_t& p : found) {
        bool known = false;
        for (u64 i = 0; i < array_size(previous); ++i) {
            if (pnpid_equal(array_get(previous, i), p)) {
                pnpid_term(array_lock(previous, i));
                array_remove(previous, i, 1);
                known = true;
                break;
            }
        }
        // An id that no driver accepts still stays in found and is remembered, so the next pass
        // counts it as known and does not ask again.
        if (known || !trdrivers_accepts(mgr.drivers, p)) continue;
        pnpid_t copy;
        pnpid_init(copy);
        pnpid_copy(copy, p);
        if (!array_append(fresh, copy)) pnpid_term(copy);
    }

    string_t text;
    string_init(text);
    string_format(text, "detected devices: %u new, %u stale", unsigned(array_size(fresh)),
                  unsigned(array_size(previous)));
    format_ids(text, "stale: ", previous);
    format_ids(text, "new:   ", fresh);
    log_write_string(LOGLEVEL_Info, LOGCATEGORY_Camera, text);
    if (log_is_enabled(LOGLEVEL_Verbose, LOGCATEGORY_Camera)) {
        string_format(text, "detected devices: %u total", unsigned(array_size(found)));
        format_ids(text, "", found);
        log_write_string(LOGLEVEL_Verbose, LOGCATEGORY_Camera, text);
    }
    string_term(text);

    // Stale entries first, so that a camera plugged in again under a new id
    // finds its camera key free.
    for (const pnpid_t& p : previous) {
        trdevice_t stale;
        trdevice_init(stale);
        // The table is keyed by camera key, not by id, so it has to be searched. The walk has no
        // early end, hence the test that keeps the first match.
        hashtable_foreach(mgr.devices, [&](trdevice_t& d) {
            if (!trdevice_is_valid(stale) && pnpid_equal(trdevice_pnpid(d), p)) trdevice_copy(stale, d);
        });
        // Ids that were remembered without being accepted have no device to retire.
        if (!trdevice_is_valid(stale)) continue;
        // A lent device is marked lost when it is back: its worker is still
        // using the transport, and a download it runs must be saved.
        if (trdevice_is_available(stale)) trdevice_set_lost(stale);
        trdevice_t removed;
        // The table's reference is dropped while stale holds its own, which then passes to the
        // pending list. The device thus outlives its removal, and close_pending_disconnect closes
        // it later.
        if (hashtable_remove(mgr.devices, array_key(stale), &removed))
            trdevice_term(removed);
        else
            zw_ASSERT_MSG(false, "stale device tracked");
        if (!array_append(mgr.pending_disconnect, stale)) {
            zw_ASSERT_MSG(false, "a disconnected device not recorded");
            trdevice_term(stale);
        }
    }

    for (const pnpid_t& p : fresh) {
        trdevice_t device;
        trdevice_init(device);
        bool tracked = false;
        if (trdevice_open(device, p)) {
            const string_t& key = array_key(device);
            zw_ASSERT_MSG(string_not_empty(key), "camera key of an opened device");
            trdevice_t* slot = nullptr;
            // On success the table takes over the reference, so device is not released. The insert
            // fails when the camera key is already tracked, for example by a camera seen under two
            // ids.
            if (string_not_empty(key) && hashtable_insert(mgr.devices, device, slot)) {
                tracked = true;
            } else {
                zw_ASSERT_MSG(false, "camera key tracked once");
                log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to track camera: %s", string_cstr(p.id));
            }
        }
        if (!tracked) {
            trdevice_close(device);
            trdevice_term(device);
            // Forgets the id, so that it counts as new in the next pass and opening is tried
            // again. If it stayed, the camera would be taken for known and remain unopened until
            // unplugged.
            for (u64 i = 0; i < array_size(found); ++i) {
                if (pnpid_equal(array_get(found, i), p)) {
                    pnpid_term(array_lock(found, i));
                    array_remove(found, i, 1);
                    break;
                }
            }
        }
    }

    // The entries now belong to the manager, which is why found is not released along with the
    // other two lists.
    mgr.device_ids = found;
    term_ids(previous);
    array_term(previous);
    term_ids(fresh);
    array_term(fresh);

    hashtable_foreach(mgr.devices, [&](trdevice_t& d) {
        // Covers devices whose id is still present but whose connection broke. A lent one is left
        // for a later detection.
        if (trdevice_is_available(d) && transport_has_failed(trdevice_transport(d))) trdevice_reopen(d);
    });
    // Tells whether the drivers could search; a camera that fails to open does not change it.
    return ok;
}

// Ends the worker threads and takes back what they held. The order matters: latches are cancelled
// first so that no worker stays blocked on one, then the end marks are sent to all workers, and
// only then are they joined, so they wind down side by side.
void trmanager_stop_workers(trmanager_t& mgr) {
    trmanager_cancel_all_latches(mgr);
    // Latch workers keep their count after a stop, so a second call, as when shutdown follows a
    // stop, can meet threads that have already ended. Download pools are set to zero threads and
    // need no such test.
    for (s32 i = 0; i < mgr.latchpool.num_threads; ++i)
        if (thread_is_running(mgr.latchpool.workers[i].thread))
            msgchannel_send_eom(msgnode_id(mgr.latchpool.workers[i].node));
    for (u32 p = 0; p < mgr.num_threadpools; ++p)
        for (s32 i = 0; i < mgr.threadpools[p].num_threads; ++i)
            msgchannel_send_eom(msgnode_id(mgr.threadpools[p].workers[i].node));

    u64 pinned = 0;
    {
        std::lock_guard<std::mutex> lock(mgr.lock);
        for (const trdevice_t& d : mgr.pinned_devices)
            if (trdevice_is_valid(d)) pinned += 1;
    }
    if (pinned > 0)
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "waiting for pending downloads to complete: %llu",
                  (unsigned long long)pinned);

    // The joins have no time limit: a download in progress is allowed to finish.
    for (s32 i = 0; i < mgr.latchpool.num_threads; ++i)
        thread_join(mgr.latchpool.workers[i].thread, 0, TIMEUNIT_Infinite);
    for (u32 p = 0; p < mgr.num_threadpools; ++p) {
        trthreadpool_t& pool = mgr.threadpools[p];
        for (s32 i = 0; i < pool.num_threads; ++i) {
            thread_join(pool.workers[i].thread, 0, TIMEUNIT_Infinite);
            thread_term(pool.workers[i].thread);
            msgnode_term(pool.workers[i].node);
        }
        pool.port = ~u32(0);
        pool.num_threads = 0;
        pool.next_thread = 0;
    }

    // The workers are gone: whatever they still held comes back.
    {
        std::lock_guard<std::mutex> lock(mgr.lock);
        // Replies sent by the last jobs may not have been handled yet, so the devices are made
        // available here instead.
        for (trdevice_t& d : mgr.pinned_devices) {
            if (trdevice_is_valid(d) && !trdevice_is_available(d)) trdevice_set_available(d, true);
            trdevice_term(d);
        }
        array_clear(mgr.pinned_devices);
    }
    // A late reply then finds no entry and is ignored by trmanager_handle_reply.
    array_clear(mgr.lendings);
}

// Leaves the record empty but usable: tables are initialised again after being taken down, both
// for a new trmanager_start and because manager_free terminates them once more. The workers go
// first, since they may still be using the devices released below.
void trmanager_shutdown(trmanager_t& mgr) {
    trmanager_stop_workers(mgr);

    hashtable_foreach(mgr.objects, [](trobject_t& o) { trobject_term(o); });
    hashtable_term(mgr.objects);
    hashtable_init(mgr.objects);
    release_all(mgr.lost_devices);
    for (trdevice_t& d : mgr.pending_disconnect) close_and_release(d);
    array_clear(mgr.pending_disconnect);
    hashtable_foreach(mgr.devices, [](trdevice_t& d) { close_and_release(d); });
    hashtable_term(mgr.devices);
    hashtable_init(mgr.devices);

    term_ids(mgr.device_ids);
    mgr.num_threadpools = 0;
    // Drivers are stopped after the devices have been closed, as the transports of those devices
    // came from them.
    trdrivers_stop(mgr.drivers);
    stopwatch_stop(mgr.detect_timer);
    mgr.detect_pending = false;
    if (msgnode_is_attached(mgr.node)) msgnode_detach(mgr.node);
}

// These accessors return the manager's own tables and not copies, so a detection or an update pass
// changes what the caller sees.
hashtable_t<trdevice_t>& trmanager_devices(trmanager_t& mgr) { return mgr.devices; }
array_t<trdevice_t>& trmanager_lost_devices(trmanager_t& mgr) { return mgr.lost_devices; }
void trmanager_clear_lost_devices(trmanager_t& mgr) { release_all(mgr.lost_devices); }
hashtable_t<trobject_t>& trmanager_objects(trmanager_t& mgr) { return mgr.objects; }
trdrivers_t& trmanager_drivers(trmanager_t& mgr) { return mgr.drivers; }

// On success out holds a reference of its own and stays usable after the device leaves the table.
// On failure out is unchanged.
bool trmanager_find_device(trmanager_t& mgr, const string_t& camera_key, trdevice_t& out) {
    trdevice_t* found = nullptr;
    if (!hashtable_find(mgr.devices, camera_key, found)) return false;
    trdevice_copy(out, *found);
    return true;
}

bool trmanager_find_object(trmanager_t& mgr, const string_t& photo_key, trobject_t& out) {
    trobject_t* found = nullptr;
    if (!hashtable_find(mgr.objects, photo_key, found)) return false;
    trobject_assign(out, *found);
    return true;
}

void trmanager_track_object(trmanager_t& mgr, const trdevice_t& device, mtpobject_t* object) {
    zw_ASSERT(object != nullptr);
    if (!object) return;
    const string_t& key = object->photo.key;
    zw_ASSERT_MSG(string_not_empty(key), "photo key of a tracked object");
    if (string_is_empty(key)) return;
    trobject_t* found = nullptr;
    // The first entry for a photo key wins; reporting the same object again changes nothing.
    if (hashtable_find(mgr.objects, key, found)) return;
    trobject_t o;
    trobject_init(o);
    if (!trobject_create(o, device, object)) return;
    trobject_t* slot = nullptr;
    // On success the store takes over the reference in o, so it is released only when the insert
    // fails.
    if (!hashtable_insert(mgr.objects, o, slot)) {
        zw_ASSERT_MSG(false, "an object not recorded");
        trobject_term(o);
    }
}

// Empties the store without marking the objects as orphans, in contrast to orphan_objects. The
// devices, lent ones included, are then asked to clean their own objects.
void trmanager_clean_objects(trmanager_t& mgr) {
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "cleaning %zu photo objects from store",
              size_t(hashtable_size(mgr.objects)));
    hashtable_foreach(mgr.objects, [](trobject_t& o) { trobject_term(o); });
    hashtable_term(mgr.objects);
    hashtable_init(mgr.objects);
    hashtable_foreach(mgr.devices, [](trdevice_t& d) { trdevice_request_clean_objects(d); });
}

}  // namespace zw
