// Lending devices to worker threads: download worker pools per port, the
// latch worker pool, the pinned-device list and the replies of the workers;
// the body the workers run; and the trigger latches they wait on.
#include <thread>

#include "zw/cameratransport/trmanager.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/msgnames.h"

namespace zw {

namespace {

// Starts a worker's thread when it is not running and waits until the worker
// has attached its node.
void start_worker(trworker_t& worker, const char* name) {
    if (thread_is_running(worker.thread)) return;
    string_t text;
    string_init_cstr(text, name);
    thread_start(worker.thread, text, trthread_main, &worker.node);
    string_term(text);
    // The request that follows is addressed to the worker's node, and trthread_main attaches that
    // node only once its builder and manager handle are ready. The wait therefore covers the whole
    // setup of the thread.
    msgnode_wait_attached(worker.node, 1, TIMEUNIT_Hours);
}

// Pins the device, sends the lending request and records the pin id under
// the request's sequence number. On failure the device is where it was.
bool lend(trmanager_t& mgr, trdevice_t& device, trworker_t& worker, u16 msg_id, s32 latch_index) {
    // Marked as lent before the request goes out: from the send on, the worker may use the
    // transport, and the update pass skips devices that are not available.
    trdevice_set_available(device, false);
    const u64 pin = trmanager_pin_device(mgr, device);
    bool sent = false;
    if (pin != 0) {
        msgbuilder_lock(mgr.builder);
        msg_t* msg = nullptr;
        bool ok = msgbuilder_begin(mgr.builder, msg_id, MSGDATATYPE_Object) &&
                  msgbuilder_add_u64(mgr.builder, u16(CAMERAKEY_InternalPinID), pin);
        // Latch requests need this key as well: trthread_handle refuses one without a latch index.
        // For downloads latch_index is ignored.
        if (ok && msg_id == TRANSPORTMSG_LatchInternal)
            ok = msgbuilder_add_s32(mgr.builder, u16(CAMERAKEY_CameraLatchIndex), latch_index);
        ok = ok && msgbuilder_end(mgr.builder, &msg);
        if (ok && msgnode_send_request(mgr.node, msgnode_id(worker.node), 0, msg)) {
            sent = true;
            u64 at = 0;
            // The entry goes in at the position the search yields instead of at the end, which
            // keeps the list in the order of sequence numbers that the same search in
            // trmanager_handle_reply relies on.
            array_find_key(mgr.lendings, u64(msg_seq_num(msg)), at);
            array_insert(mgr.lendings, trlending_t{msg_seq_num(msg), pin}, at);
        }
        msgbuilder_unlock(mgr.builder);
    }
    if (!sent) {
        // Undoes the steps in reverse. The pin's reference moves into a temporary and is dropped
        // there, and only then is the device offered again. Pin 0 means nothing was pinned, so
        // there is no slot to empty.
        trdevice_t back;
        trdevice_init(back);
        if (pin != 0) trmanager_unpin_device(mgr, pin, back);
        trdevice_term(back);
        trdevice_set_available(device, true);
    }
    return sent;
}

// The reply's user context on a worker thread.
struct trthreadctx_t {
    // One per worker thread, on the stack of trthread_main. The builder belongs to the thread,
    // while mgr points at the record shared with the managing thread.
    msgbuilder_t builder;
    trmanager_t* mgr;
};

// The reply repeats the id of the request, which trmanager_handle_reply uses to recognise a
// lending. The device itself is found by sequence number there, not by the pin sent here. A false
// result makes the caller send a refusal instead.
bool reply_with_pin(msgnode_t& node, const msg_t* msg, trthreadctx_t& ctx, u64 pin) {
    msgbuilder_lock(ctx.builder);
    msg_t* reply = nullptr;
    const bool ok = msgbuilder_begin(ctx.builder, msg_id(msg), MSGDATATYPE_Object) &&
                    msgbuilder_add_u64(ctx.builder, u16(CAMERAKEY_InternalPinID), pin) &&
                    msgbuilder_end(ctx.builder, &reply) && msgnode_send_ack(node, msg, reply);
    msgbuilder_unlock(ctx.builder);
    return ok;
}

bool check_latch_index(s32 index) {
    if (index >= 0 && index < s32(TRMANAGER_NUM_LATCHES)) return true;
    log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "invalid trigger latch: %d", int(index));
    return false;
}

// Differs from a cancel in the value given to the signal, 1 here and 0 there. The yield offers the
// processor to a thread that was waiting, so that it can go on at once.
void release(trlatch_t& latch) {
    latch.is_active = false;
    signal_set(latch.signal, 1);
    std::this_thread::yield();
}

}  // namespace

// Lending

void trmanager_queue_download(trmanager_t& mgr, trdevice_t& device) {
    zw_ASSERT(trdevice_is_available(device));
    if (!trdevice_is_available(device)) return;
    s32 pool_index = -1, index = -1;
    // A device keeps the worker it was first given, so its downloads run on one thread, one after
    // another. The range test matters because trmanager_stop_workers sets num_threads back to 0,
    // after which a remembered index no longer names a worker.
    if (trdevice_download_thread(device, pool_index, index)) {
        zw_ASSERT_MSG(pool_index < s32(mgr.num_threadpools) && index < mgr.threadpools[pool_index].num_threads,
                      "download worker in range");
        if (pool_index >= s32(mgr.num_threadpools) || index >= mgr.threadpools[pool_index].num_threads) return;
    } else {
        const u32 port = pnpid_port(trdevice_pnpid(device));
        pool_index = -1;
        // Ports are unique among the pools, since one is added only when this search finds none,
        // so at most one entry matches.
        for (u32 p = 0; p < mgr.num_threadpools; ++p)
            if (mgr.threadpools[p].port == port) pool_index = s32(p);
        if (pool_index < 0) {
            if (mgr.num_threadpools < TRMANAGER_MAX_POOLS) {
                pool_index = s32(mgr.num_threadpools);
                trthreadpool_t& pool = mgr.threadpools[pool_index];
                pool.port = port;
                pool.num_threads = 0;
                pool.next_thread = 0;
                log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "initialising threadpool[%d] for port: %d",
                          int(pool_index), int(port));
                mgr.num_threadpools += 1;
            } else {
                // With every pool taken, devices on further ports share the first one, whatever
                // its port.
                pool_index = 0;
            }
        }
        trthreadpool_t& pool = mgr.threadpools[pool_index];
        // Hands out workers in turn: with a pool size of 3, successive devices get 0, 1, 2, 0. In
        // the first round index equals num_threads, so raising the count by one is enough to cover
        // the new worker; after the wrap, existing workers are reused.
        index = pool.next_thread;
        pool.next_thread = (pool.next_thread + 1) % s32(TRMANAGER_POOL_THREADS);
        if (index >= pool.num_threads) {
            log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "starting download thread[%d] for port: %d", int(index),
                      int(pool.port));
            msgnode_init(pool.workers[index].node);
            thread_init(pool.workers[index].thread);
            pool.num_threads += 1;
        }
        trdevice_set_download_thread(device, pool_index, index);
    }
    trworker_t& worker = mgr.threadpools[pool_index].workers[index];
    start_worker(worker, "zw transport");
    // The outcome is not reported. If the request can't be sent, lend has already made the device
    // available again and it can be queued anew.
    lend(mgr, device, worker, u16(TRANSPORTMSG_DownloadInternal), 0);
}

// Works like trmanager_queue_download with a single pool for every port. True means that the
// request was sent, not that the latched work has run; its end shows when the reply makes the
// device available again.
bool trmanager_queue_latch(trmanager_t& mgr, trdevice_t& device, s32 latch_index) {
    zw_ASSERT(trdevice_is_available(device));
    if (!trdevice_is_available(device)) return false;
    s32 index = -1;
    if (trdevice_latch_thread(device, index)) {
        zw_ASSERT_MSG(index < mgr.latchpool.num_threads, "latch worker in range");
        if (index >= mgr.latchpool.num_threads) return false;
    } else {
        trlatchpool_t& pool = mgr.latchpool;
        // Devices beyond TRMANAGER_LATCH_THREADS share workers with earlier ones, and requests for
        // a shared worker are handled one at a time.
        index = pool.next_thread;
        pool.next_thread = (pool.next_thread + 1) % s32(TRMANAGER_LATCH_THREADS);
        if (index >= pool.num_threads) {
            log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "starting latch thread[%d]", int(index));
            msgnode_init(pool.workers[index].node);
            thread_init(pool.workers[index].thread);
            pool.num_threads += 1;
        }
        trdevice_set_latch_thread(device, index);
    }
    trworker_t& worker = mgr.latchpool.workers[index];
    start_worker(worker, "zw latch");
    return lend(mgr, device, worker, u16(TRANSPORTMSG_LatchInternal), latch_index);
}

// Keeps a reference to a lent device and returns its slot number, which is what travels in the
// message instead of a pointer. The lock is needed because workers look pins up while the manager
// adds and removes them. Returns 0 on failure.
u64 trmanager_pin_device(trmanager_t& mgr, const trdevice_t& device) {
    std::lock_guard<std::mutex> lock(mgr.lock);
    // Slot 0 is filled once with an empty device and never handed out, which leaves 0 free to mean
    // failure.
    if (array_is_empty(mgr.pinned_devices)) {
        trdevice_t none;
        trdevice_init(none);
        if (!array_append(mgr.pinned_devices, none)) return 0;
    }
    // The lowest free slot is taken again, so the list stays as long as the
    // most devices lent at once.
    u64 id = 1;
    while (id < array_size(mgr.pinned_devices) && trdevice_is_valid(array_get(mgr.pinned_devices, id))) ++id;
    // With slots empty, A, empty, C the search stops at 2 and that slot is refilled. With no gap
    // it ends at the array's size, which is the index the append below gives the new entry.
    if (id < array_size(mgr.pinned_devices)) {
        trdevice_copy(array_lock(mgr.pinned_devices, id), device);
        return id;
    }
    trdevice_t ref;
    trdevice_init(ref);
    trdevice_copy(ref, device);
    // The array takes over the reference held by ref, so ref is released only when the append
    // fails.
    if (!array_append(mgr.pinned_devices, ref)) {
        trdevice_term(ref);
        return 0;
    }
    return id;
}

// Ends a pin and hands its reference to out. What out held before is released first, so out must
// be initialised by the caller.
bool trmanager_unpin_device(trmanager_t& mgr, u64 pin_id, trdevice_t& out) {
    std::lock_guard<std::mutex> lock(mgr.lock);
    zw_ASSERT_MSG(pin_id < array_size(mgr.pinned_devices), "pin id in range");
    if (pin_id >= array_size(mgr.pinned_devices)) return false;
    trdevice_t& slot = array_lock(mgr.pinned_devices, pin_id);
    zw_ASSERT_MSG(trdevice_is_valid(slot), "pinned slot in use");
    trdevice_term(out);
    out = slot;  // the slot's reference moves to out
    // Empties the slot without dropping the reference, which out now owns.
    slot.rec = nullptr;
    // Trims free slots from the end. With slots empty, A, empty, C, unpinning 3 leaves two
    // entries. Gaps in the middle stay, because moving later entries would change their pin ids,
    // and slot 0 is kept.
    while (array_size(mgr.pinned_devices) > 1 &&
           !trdevice_is_valid(array_get(mgr.pinned_devices, array_size(mgr.pinned_devices) - 1)))
        array_remove(mgr.pinned_devices, array_size(mgr.pinned_devices) - 1, 1);
    return true;
}

// Called by the workers. The copy gives the caller a reference of its own, so the device can be
// used after the lock is released. A free slot, slot 0 included, yields false.
bool trmanager_pinned_device(trmanager_t& mgr, u64 pin_id, trdevice_t& out) {
    std::lock_guard<std::mutex> lock(mgr.lock);
    if (pin_id >= array_size(mgr.pinned_devices)) return false;
    const trdevice_t& slot = array_get(mgr.pinned_devices, pin_id);
    if (!trdevice_is_valid(slot)) return false;
    trdevice_copy(out, slot);
    return true;
}

void trmanager_handle_reply(msgnode_t&, msg_t* msg, void* userctx) {
    auto* mgr = static_cast<trmanager_t*>(userctx);
    zw_ASSERT_MSG(mgr != nullptr && msg != nullptr, "reply and manager");
    if (!mgr || !msg) return;
    const u16 id = msg_id(msg);
    const bool lending = id == TRANSPORTMSG_DownloadInternal || id == TRANSPORTMSG_LatchInternal;
    zw_ASSERT_MSG(msg_type(msg) == MSGTYPE_Reply && lending, "reply to a lending request");
    if (msg_type(msg) != MSGTYPE_Reply || !lending) return;

    // Every reply, positive or not, ends the lending it answers: the device
    // comes back by the pin id recorded for the request.
    u64 at = 0;
    // A reply without an entry is ignored, such as one that arrives after trmanager_stop_workers
    // cleared the list. Removing the entry below also means that a second reply to the same
    // request can't empty a slot that was lent again.
    if (!array_find_key(mgr->lendings, u64(msg_seq_num(msg)), at)) return;
    const u64 pin = array_get(mgr->lendings, at).pin_id;
    array_remove(mgr->lendings, at, 1);
    if (msg_is_nack(msg))
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "%s refused for pin id %llu; device made available again",
                  string_cstr(transportmsg_to_str(id)), (unsigned long long)pin);
    trdevice_t device;
    trdevice_init(device);
    // For a device unplugged while it was lent, this is the moment close_pending_disconnect has
    // been waiting for: the next pass finds it available and closes it.
    if (trmanager_unpin_device(*mgr, pin, device) && trdevice_is_valid(device) && !trdevice_is_available(device))
        trdevice_set_available(device, true);
    trdevice_term(device);
}

// Worker threads

void trthread_main(void* arg) {
    auto* node = static_cast<msgnode_t*>(arg);
    zw_ASSERT_MSG(node != nullptr, "worker node");
    if (!node) return;
    trthreadctx_t ctx;
    msgbuilder_init(ctx.builder);
    ctx.mgr = nullptr;
    // Fetches the record the managing thread uses, through the core context. The handle may come
    // back null, which trthread_handle tests before it looks up a pin.
    trmanager_init(ctx.mgr);
    msgnode_set_name(msgnode_id(*node), zw_STR("trthread"));
    // Attaching comes last in the setup, because it ends the wait in start_worker and requests can
    // arrive from then on. The handler needs both the builder and the manager handle.
    msgnode_attach(*node, trthread_handle, &ctx);
    while (!msgchannel_is_eom()) msgchannel_dispatch(0, TIMEUNIT_Infinite);
    // The loop ends on the end mark that trmanager_stop_workers sends to the node.
    msgbuilder_term(ctx.builder);
    trmanager_term(ctx.mgr);
    msgnode_detach(*node);
}

// Runs on the worker thread. A lending request is answered once its work is over, with an
// acknowledgement or a refusal; both make the manager take the device back, whereas an unanswered
// one would stay lent until the workers are stopped.
void trthread_handle(msgnode_t& node, msg_t* msg, void* userctx) {
    auto* ctx = static_cast<trthreadctx_t*>(userctx);
    zw_ASSERT_MSG(msg != nullptr && ctx != nullptr, "message and worker context");
    if (!msg || !ctx) return;
    if (msg_type(msg) != MSGTYPE_Request) {
        zw_ASSERT_MSG(false, "worker messages are requests");
        return;
    }
    const u16 id = msg_id(msg);
    const msgdata_t* body = msg_data(msg);
    u64 pin = 0;
    s32 latch = -1;
    bool ok = false;
    if (id == TRANSPORTMSG_LatchInternal || id == TRANSPORTMSG_DownloadInternal) {
        // The pin is required for both kinds of request, the latch index for latch requests alone.
        const bool has_keys = body && msgdata_get_u64(body, nullptr, u16(CAMERAKEY_InternalPinID), pin) &&
                              (id == TRANSPORTMSG_DownloadInternal ||
                               msgdata_get_s32(body, nullptr, u16(CAMERAKEY_CameraLatchIndex), latch));
        trdevice_t device;
        trdevice_init(device);
        if (has_keys && ctx->mgr && trmanager_pinned_device(*ctx->mgr, pin, device)) {
            if (id == TRANSPORTMSG_LatchInternal)
                trdevice_run_latch(device, latch);
            else
                trdevice_run_download(device);
            // The worker lets go of its reference before it replies, so by the time the manager
            // handles the answer this thread no longer holds the device.
            trdevice_term(device);
            // Acknowledges that the run is over. The reply carries nothing but the pin, so it does
            // not tell how the run went.
            ok = reply_with_pin(node, msg, *ctx, pin);
        }
    } else {
        zw_ASSERT_MSG(false, "unknown transport message");
    }
    // Also reached when the acknowledgement could not be built or sent, as a second try at
    // returning the device.
    if (!ok) msgnode_send_nack(node, msg, nullptr);
}

// Trigger latches

bool trmanager_engage_latch(trmanager_t& mgr, s32 index) {
    if (!check_latch_index(index)) return false;
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "engaging trigger latch: %d", int(index));
    mgr.latches[index].is_active = true;
    // Clears what an earlier release or cancel left in the signal; otherwise the next wait on this
    // latch would end at once. Engage a latch before lending a device that waits on it.
    signal_reset(mgr.latches[index].signal);
    return true;
}

bool trmanager_release_latch(trmanager_t& mgr, s32 index) {
    if (!check_latch_index(index)) return false;
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "releasing trigger latch: %d", int(index));
    release(mgr.latches[index]);
    return true;
}

// Ends the wait on a latch with the value 0 instead of 1, and leaves the latch inactive, so
// trmanager_release_all_latches passes over it.
bool trmanager_cancel_latch(trmanager_t& mgr, s32 index) {
    if (!check_latch_index(index)) return false;
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "cancelling trigger latch: %d", int(index));
    mgr.latches[index].is_active = false;
    signal_set(mgr.latches[index].signal, 0);
    return true;
}

// Releases the active latches in index order, each at its index times the interval after the
// start, and blocks the caller meanwhile. Inactive latches keep their share of the time, so the
// spacing does not depend on which ones are engaged.
void trmanager_release_all_latches(trmanager_t& mgr, s64 interval_ms) {
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "releasing all trigger latches with interval: %lld ms",
              (long long)interval_ms);
    // Counts the places passed since the last wait. With latches 0 and 3 active and an interval of
    // 100 ms, latch 0 goes at once, the count reaches 3 at latch 3, and a single wait of 300 ms
    // precedes its release.
    s64 gap = 0;
    for (trlatch_t& latch : mgr.latches) {
        if (latch.is_active) {
            if (gap > 0) {
                datetime_wait_precise(gap * interval_ms, TIMEUNIT_Milliseconds);
                gap = 0;
            }
            release(latch);
        }
        gap += 1;
    }
}

void trmanager_cancel_all_latches(trmanager_t& mgr) {
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "cancelling all trigger latches");
    // Inactive latches are signalled too, so a thread waiting on a latch that was never engaged is
    // woken as well. trmanager_stop_workers needs this before it joins the workers.
    for (trlatch_t& latch : mgr.latches) {
        latch.is_active = false;
        signal_set(latch.signal, 0);
    }
}

// Blocks the calling thread until the latch is released or cancelled, for at most an hour, and
// passes on what the signal reports. It takes no lock, so the managing thread is free to release
// the latch meanwhile.
bool trmanager_wait_latch(trmanager_t& mgr, s32 index) {
    zw_ASSERT(index >= 0);
    if (index < 0 || index >= s32(TRMANAGER_NUM_LATCHES)) return false;
    return signal_wait(mgr.latches[index].signal, 1, TIMEUNIT_Hours);
}

}  // namespace zw
