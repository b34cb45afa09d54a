// Channels: a ring of byte records from writer threads to one reader thread.
//
// Writers are serialised by the write mutex (unless the owner switched it
// off); reservation, commit, growth and the reader's waiting take the state
// mutex, always after the write mutex. The reader reads get, put and the
// markers without a lock: put is published by atomic exchange only after the
// record and its marker are written, get is advanced the same way after the
// reader is done with the record. The ring is replaced only under the state
// mutex and only while no read is in progress.
#include "zw/core/channel.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "zw/core/context.h"
#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"

namespace zw {

// get and red belong to the reader, put to the writers: each pair of fields
// sits on a cache line of its own, so that one side's stores do not keep
// evicting the line the other side polls.
struct channelimpl_t {
    std::atomic<bool> is_attached;
    u32 number;
    std::atomic<u32> attachment_id;
    u8* ring;
    u64 num_bytes;
    alignas(64) std::atomic<u64> red;
    std::atomic<u64> get;
    alignas(64) std::atomic<u64> put;
    alignas(64) std::mutex state_mutex;
    std::mutex write_mutex;
    std::condition_variable cv;
};

namespace {

constexpr u32 CHANNEL_ALLOC_FLAGS = MEMORYFLAG_DoNotTrack | MEMORYFLAG_ZeroClear;
constexpr u64 CHANNEL_MARKER_SIZE = sizeof(channelmarker_t);
constexpr u64 CHANNEL_RING_ALIGN = 16;
constexpr i64 CHANNEL_DEADLOCK_NOTICE_S = 5;
// Waits longer than this (about 35 years) count as waits without limit.
constexpr i64 CHANNEL_WAIT_LIMIT_US = i64(1) << 50;

constexpr u64 pad8(u64 n) { return (n + 7) & ~u64(7); }

// The id of the calling thread's record; never matches a reader when the
// core does not run.
u32 thread_id() {
    tls_t* tls = context_is_running() ? get_tls() : nullptr;
    return tls ? tls->thread_num : ~u32(0);
}

channelmarker_t& marker_at(channelimpl_t& impl, u64 offset) {
    return *reinterpret_cast<channelmarker_t*>(impl.ring + offset);
}

u8* ring_alloc(u32 flags, u64 num_bytes) {
    return static_cast<u8*>(memory_alloc(num_bytes, CHANNEL_RING_ALIGN, memorytag("chn"), flags & CHANNEL_ALLOC_FLAGS));
}

bool logging_enabled(u32 flags) { return (flags & CHANNELFLAG_DisableLogging) == 0; }

// Drops both locks taken by channel_write_begin.
void write_release(channel_t& obj) {
    obj.impl->state_mutex.unlock();
    if ((obj.flags & CHANNELFLAG_DisableWriteLock) == 0) obj.impl->write_mutex.unlock();
}

}  // namespace

void channel_init(channel_t& obj) {
    obj.impl = nullptr;
    obj.flags = 0;
}

void channel_term(channel_t& obj) { zw_ASSERT(obj.impl == nullptr); }

void channel_set_flags(channel_t& obj, u32 flags) { obj.flags = flags; }

bool channel_open(channel_t& obj) {
    if (obj.impl) return true;
    const u32 flags = (obj.flags & CHANNEL_ALLOC_FLAGS) | MEMORYFLAG_ZeroClear;
    void* mem = memory_alloc(sizeof(channelimpl_t), alignof(channelimpl_t), memorytag("chn"), flags);
    if (!mem) return false;
    auto* impl = new (mem) channelimpl_t();
    impl->ring = ring_alloc(flags, CHANNEL_RING_STEP);
    if (!impl->ring) {
        impl->~channelimpl_t();
        memory_release(mem);
        return false;
    }
    impl->number = get_context().channel_counter.fetch_add(1);
    impl->num_bytes = CHANNEL_RING_STEP;
    impl->is_attached = false;
    impl->attachment_id = 0;
    impl->red = 0;
    impl->get = 0;
    impl->put = 0;
    obj.impl = impl;
    return true;
}

void channel_close(channel_t& obj) {
    channelimpl_t* impl = obj.impl;
    if (!impl) return;
    zw_ASSERT(impl->is_attached == false);
    memory_release(impl->ring);
    impl->~channelimpl_t();
    memory_release(impl);
    obj.impl = nullptr;
}

void channel_attach(channel_t& obj) {
    zw_ASSERT(obj.impl != nullptr);
    if (!obj.impl) return;
    channelimpl_t& impl = *obj.impl;
    std::lock_guard<std::mutex> lock(impl.state_mutex);
    impl.attachment_id = thread_id();
    impl.is_attached = true;
}

void channel_detach(channel_t& obj) {
    if (!obj.impl) return;
    channelimpl_t& impl = *obj.impl;
    std::lock_guard<std::mutex> lock(impl.state_mutex);
    impl.is_attached = false;
    impl.attachment_id = 0;
}

bool channel_is_attached(channel_t& obj) {
    if (!obj.impl) return false;
    std::lock_guard<std::mutex> lock(obj.impl->state_mutex);
    return obj.impl->is_attached;
}

u64 channel_num_bytes(channel_t& obj) {
    if (!obj.impl) return 0;
    std::lock_guard<std::mutex> lock(obj.impl->state_mutex);
    return obj.impl->num_bytes;
}

u64 channel_num_pending(channel_t& obj) {
    if (!obj.impl) return 0;
    channelimpl_t& impl = *obj.impl;
    std::lock_guard<std::mutex> lock(impl.state_mutex);
    const u64 get = impl.get.load();
    const u64 put = impl.put.load();
    return (put + impl.num_bytes - get) % impl.num_bytes;
}

bool channel_is_empty(channel_t& obj) {
    if (!obj.impl) return true;
    return obj.impl->get.load() == obj.impl->put.load();
}

bool channel_is_eom(channel_t& obj) {
    if (!obj.impl) return false;
    channelimpl_t& impl = *obj.impl;
    const u64 get = impl.get.load();
    if (get == impl.put.load()) return false;
    return marker_at(impl, get).state == CHANNELSTATE_EOM;
}

bool channel_try_reserve(channel_t& obj, void** out, u64 len) {
    channelimpl_t& impl = *obj.impl;
    zw_ASSERT(impl.is_attached);
    const u64 padded = pad8(len);
    const u64 need = padded + CHANNEL_MARKER_SIZE;
    const u64 putlo = impl.put.load();
    const u64 get = impl.get.load();
    u64 data = putlo + CHANNEL_MARKER_SIZE;
    if (get > putlo) {
        // The free space lies between put and get; the marker after the
        // record must end at get at the latest.
        if (get < data || need > get - data) return false;
    } else if (need > impl.num_bytes - data) {
        // No room up to the end of the ring: the bytes go to the start, the
        // marker stays where it is.
        if (need > get) return false;
        const u64 offset = 0;
        zw_ASSERT(putlo != offset);
        data = offset;
    }

    channelmarker_t& write = marker_at(impl, putlo);
    zw_ASSERT(write.state == CHANNELSTATE_Empty);
    write.num_bytes = len;
    write.offset = data > putlo ? data - putlo : impl.num_bytes - putlo;
    write.next = write.offset + padded;
    write.state = CHANNELSTATE_Pending;
    zw_ASSERT(((putlo + write.next) % impl.num_bytes) + sizeof(channelmarker_t) <= impl.num_bytes);
    std::memset(impl.ring + (putlo + write.next) % impl.num_bytes, 0, offsetof(channelmarker_t, unused));
    *out = impl.ring + data;
    return true;
}

bool channel_resize(channel_t& obj, u64 num_bytes) {
    channelimpl_t& impl = *obj.impl;
    zw_ASSERT(impl.num_bytes < num_bytes);
    zw_ASSERT(impl.red == 0);
    if (impl.red != 0) return false;
    num_bytes = zw_ALIGN_UP(num_bytes, CHANNEL_RING_STEP);
    if (num_bytes <= impl.num_bytes) return false;

    const u64 old_size = impl.num_bytes;
    const bool logging = logging_enabled(obj.flags);
    if (logging) {
        log_print(LOGLEVEL_Verbose, LOGCATEGORY_General, "resizing channel[%u] (%zu to %zu)", impl.number,
                  size_t(old_size), size_t(num_bytes));
    }
    u8* ring = ring_alloc(obj.flags, num_bytes);
    if (!ring) {
        if (logging) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_General, "failed to resize channel[%u] (%zu to %zu)", impl.number,
                      size_t(old_size), size_t(num_bytes));
        }
        return false;
    }

    const u64 get = impl.get.load();
    const u64 put = impl.put.load();
    u64 new_get = get;
    u64 new_put = put;
    if (get == put) {
        // Nothing to keep. get and put stay where they are (the new ring
        // holds an empty marker there too), so that a reader polling without
        // the lock never sees the two offsets apart.
        std::memset(ring, 0, num_bytes);
    } else if (get < put) {
        const u64 used = put - get;
        std::memcpy(ring, impl.ring + get, used);
        std::memset(ring + used, 0, num_bytes - used);
        new_get = 0;
        new_put = used;
    } else {
        // Wrapped: the head block stays at the start, the tail block moves
        // to the end of the new ring.
        const u64 tail = old_size - get;
        std::memcpy(ring, impl.ring, put);
        std::memset(ring + put, 0, num_bytes - tail - put);
        std::memcpy(ring + num_bytes - tail, impl.ring + get, tail);
        new_get = num_bytes - tail;
    }
    memory_release(impl.ring);
    impl.ring = ring;
    impl.num_bytes = num_bytes;
    impl.get.exchange(new_get);
    impl.put.exchange(new_put);
    return true;
}

bool channel_write_begin(channel_t& obj, u32 flags, void** out, u64 len) {
    *out = nullptr;
    zw_ASSERT(obj.impl != nullptr);
    if (!obj.impl) return false;
    zw_ASSERT((flags & CHANNELFLAG_DisableWriteLock) == 0);
    flags = (flags & ~u32(CHANNELFLAG_DisableWriteLock)) | obj.flags;
    channelimpl_t& impl = *obj.impl;

    if ((obj.flags & CHANNELFLAG_DisableWriteLock) == 0) {
        if (flags & CHANNELFLAG_DoNotCompete) {
            if (!impl.write_mutex.try_lock()) return false;
        } else {
            impl.write_mutex.lock();
        }
    }
    impl.state_mutex.lock();
    auto fail = [&]() {
        *out = nullptr;
        write_release(obj);
        return false;
    };
    if (!impl.is_attached) return fail();
    if (channel_try_reserve(obj, out, len)) return true;

    const bool logging = logging_enabled(flags);
    if (impl.attachment_id == thread_id()) {
        // The reader itself cannot drain the ring while it writes: grow now.
        zw_ASSERT(impl.red == 0);
        if (impl.red != 0) return fail();
        const u64 grow = 2 * len + impl.num_bytes > 4 * len ? 2 * len + impl.num_bytes : 4 * len;
        if (!channel_resize(obj, grow)) return fail();
        if (channel_try_reserve(obj, out, len)) return true;
        if (logging) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_General, "failed to lock channel[%u] after resize (to %zu)",
                      impl.number, size_t(impl.num_bytes));
        }
        const bool ok = false;
        zw_ASSERT(ok);
        return fail();
    }

    if (flags & CHANNELFLAG_DoNotWait) return fail();

    stopwatch_t sw;
    if (4 * len > impl.num_bytes) {
        // A large record for this ring: let the reader empty it, then grow.
        stopwatch_init(sw);
        stopwatch_start(sw, CHANNEL_DEADLOCK_NOTICE_S, TIMEUNIT_Seconds);
        impl.state_mutex.unlock();
        bool warned = false;
        while (impl.get.load() != impl.put.load() && impl.is_attached) {
            sched_yield();
            if (!warned && !stopwatch_is_running(sw)) {
                warned = true;
                if (logging) {
                    log_print(LOGLEVEL_Warning, LOGCATEGORY_General, "possible deadlock during channel[%u] resize",
                              impl.number);
                }
            }
        }
        impl.state_mutex.lock();
        if (!impl.is_attached) return fail();
        if (!channel_resize(obj, 4 * len)) return fail();
        if (channel_try_reserve(obj, out, len)) return true;
        if (logging) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_General, "failed to lock channel[%u] after async resize (to %zu)",
                      impl.number, size_t(impl.num_bytes));
        }
        const bool ok = false;
        zw_ASSERT(ok);
    }

    // Wait for the reader to free space, as long as it stays attached.
    stopwatch_init(sw);
    stopwatch_start(sw, CHANNEL_DEADLOCK_NOTICE_S, TIMEUNIT_Seconds);
    bool warned = false;
    for (;;) {
        impl.state_mutex.unlock();
        sched_yield();
        impl.state_mutex.lock();
        if (!impl.is_attached) return fail();
        if (channel_try_reserve(obj, out, len)) return true;
        if (!warned && !stopwatch_is_running(sw)) {
            warned = true;
            if (logging) {
                log_print(LOGLEVEL_Warning, LOGCATEGORY_General, "possible deadlock during channel[%u] write",
                          impl.number);
            }
        }
    }
}

void channel_commit(channel_t& obj, bool eom) {
    zw_ASSERT(obj.impl != nullptr);
    if (!obj.impl) return;
    channelimpl_t& impl = *obj.impl;
    zw_ASSERT(impl.is_attached);
    const u64 put = impl.put.load();
    channelmarker_t& write = marker_at(impl, put);
    zw_ASSERT(write.state == CHANNELSTATE_Pending);
    // Without a reservation nothing is held and nothing may be released.
    if (write.state != CHANNELSTATE_Pending) return;
    zw_ASSERT(((put + write.next) % impl.num_bytes) + sizeof(channelmarker_t) <= impl.num_bytes);
    const u64 next = (put + write.next) % impl.num_bytes;
    write.state = eom ? CHANNELSTATE_EOM : CHANNELSTATE_Ready;
    impl.put.exchange(next);
    impl.cv.notify_one();
    write_release(obj);
}

void channel_write_end(channel_t& obj) { channel_commit(obj, false); }

bool channel_write(channel_t& obj, u32 flags, const void* data, u64 len) {
    void* out = nullptr;
    if (!channel_write_begin(obj, flags, &out, len)) return false;
    if (len) std::memcpy(out, data, len);
    channel_write_end(obj);
    return true;
}

bool channel_write_eom(channel_t& obj) {
    void* out = nullptr;
    if (!channel_write_begin(obj, 0, &out, 0)) return false;
    channel_commit(obj, true);
    return true;
}

bool channel_read_begin(channel_t& obj, void** out, u64* len) {
    *out = nullptr;
    *len = 0;
    zw_ASSERT(obj.impl != nullptr);
    if (!obj.impl) return false;
    channelimpl_t& impl = *obj.impl;
    zw_ASSERT(impl.is_attached);
    zw_ASSERT_MSG(impl.attachment_id == thread_id(), "impl.attachment_id == get_tls().id");
    zw_ASSERT(impl.red == 0);
    const u64 get = impl.get.load();
    const u64 put = impl.put.load();
    if (get == put) return false;
    const channelmarker_t& read = marker_at(impl, get);
    const u32 state = read.state;
    zw_ASSERT(state == CHANNELSTATE_Ready || state == CHANNELSTATE_EOM);
    // An end-of-messages marker stays at the head for good.
    if (state != CHANNELSTATE_Ready) return false;
    *out = impl.ring + (get + read.offset) % impl.num_bytes;
    *len = read.num_bytes;
    impl.red = read.num_bytes;
    return read.num_bytes != 0;
}

bool channel_wait_read_begin(channel_t& obj, void** out, u64* len, i64 count, u32 unit) {
    if (channel_read_begin(obj, out, len)) return true;
    if (!obj.impl) return false;
    const i64 us = datetime_convert(count, unit, TIMEUNIT_Microseconds);
    if (us <= 0) return false;
    channelimpl_t& impl = *obj.impl;
    std::unique_lock<std::mutex> lock(impl.state_mutex);
    zw_ASSERT(impl.is_attached);
    auto has_record = [&impl]() { return impl.get.load() != impl.put.load(); };
    if (unit == TIMEUNIT_Infinite || us >= CHANNEL_WAIT_LIMIT_US) {
        impl.cv.wait(lock, has_record);
    } else {
        impl.cv.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::microseconds(us), has_record);
    }
    return channel_read_begin(obj, out, len);
}

void channel_read_end(channel_t& obj) {
    zw_ASSERT(obj.impl != nullptr);
    if (!obj.impl) return;
    channelimpl_t& impl = *obj.impl;
    zw_ASSERT_MSG(impl.attachment_id == thread_id(), "impl.attachment_id == get_tls().id");
    zw_ASSERT(impl.red != 0);
    if (impl.red == 0) return;
    const u64 get = impl.get.load();
    const u64 put = impl.put.load();
    zw_ASSERT(get != put);
    if (get == put) return;
    const channelmarker_t& read = marker_at(impl, get);
    zw_ASSERT(read.state == CHANNELSTATE_Ready);
    zw_ASSERT(((get + read.next) % impl.num_bytes) + sizeof(channelmarker_t) <= impl.num_bytes);
    impl.red = 0;
    impl.get.exchange((get + read.next) % impl.num_bytes);
}

}  // namespace zw
