// Channels: a ring of byte records from writer threads to one reader thread.
//
// Writers are serialised by the write mutex (unless the owner switched it
// off). Everything that moves the ring or put, fills or empties the overflow
// list or changes the attachment holds the write mutex and then the state
// mutex, so a writer that finds room reserves and commits under the write
// mutex alone; growth, waiting and the overflow list take the state mutex as
// well (without a write mutex, writers always hold the state mutex). The
// reader reads get, put and the markers without a lock: put is published
// only after the record and its marker are written, get is advanced after
// the reader is done with the record. The ring is replaced only while no
// read is in progress. Waiting writers and an idle reader sleep on condition
// variables.
//
// A writer that is itself the reader of some channel never waits for another
// thread's full ring (two such threads would wait for each other for ever):
// its record goes to the channel's overflow list instead, up to a fixed
// ceiling, and the reader moves the list into its ring once the ring is
// empty. While the list holds records every later record joins it, so the
// order of the records is kept. Other writers wait on a condition variable.
#include "zw/core/channel.h"

#include <sys/eventfd.h>
#include <unistd.h>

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

// A record that did not fit into the ring of a busy reader, waiting in the
// overflow list; its bytes follow the header.
struct channeloverflow_t {
    channeloverflow_t* next;
    u64 num_bytes;
    u32 state;  // CHANNELSTATE_Pending until committed, then Ready or EOM
    u32 unused;
    u64 pad;
};
static_assert(sizeof(channeloverflow_t) % 16 == 0);

// get and red belong to the reader, put to the writers: each pair of fields
// sits on a cache line of its own, so that one side's stores do not keep
// evicting the line the other side polls.
struct channelimpl_t {
    // Read by both sides, seldom written.
    std::atomic<bool> is_attached;
    u32 number;
    std::atomic<u32> attachment_id;
    u8* ring;
    u64 num_bytes;
    std::atomic<bool> has_overflow;  // the overflow list holds records
    std::atomic<bool> has_eom;       // an end-of-messages marker was committed
    // The reader's line: writers only write writers_waiting, and only when
    // they are about to wait.
    alignas(64) std::atomic<u64> red;
    std::atomic<u64> get;
    u64 put_seen;     // the reader's last look at put
    u32 small_reads;  // records read since the last one that needed a grown ring
    std::atomic<u32> writers_waiting;
    bool last_wait_idle;  // the reader's last wait ended without a record
    // The writers' line (under the write mutex, or the state mutex without one).
    alignas(64) std::atomic<u64> put;
    u64 get_seen;     // the writers' last look at get
    bool state_held;  // the writer in hand holds the state mutex too
    alignas(64) std::mutex state_mutex;
    // The reader sleeps on cv (READER_Sleeping) or polls wake_fd
    // (READER_Polling); set under the state mutex.
    std::atomic<u32> reader_waiting;
    int wake_fd;  // eventfd for channel_poll_fd, made on first use; -1 without
    std::mutex write_mutex;
    std::condition_variable cv;        // the reader waits for records
    std::condition_variable space_cv;  // writers wait for space
    // Overflow list (state mutex).
    channeloverflow_t* overflow_head;
    channeloverflow_t* overflow_tail;
    channeloverflow_t* overflow_pending;  // reserved by the writer in hand
    u64 overflow_bytes;                   // ring bytes the list would take
};

namespace {

constexpr u32 CHANNEL_ALLOC_FLAGS = MEMORYFLAG_DoNotTrack | MEMORYFLAG_ZeroClear;
constexpr u64 CHANNEL_MARKER_SIZE = sizeof(channelmarker_t);
constexpr u64 CHANNEL_RING_ALIGN = 16;
constexpr i64 CHANNEL_DEADLOCK_NOTICE_S = 5;
// A reader that finds no record pauses this many times before it sleeps:
// records in a stream arrive faster than a sleep and a wake-up take.
constexpr int CHANNEL_READER_SPINS = 2000;
// While it pauses it looks at put once every so many pauses, well under a
// microsecond. A reader that looks after every pause takes each record as
// soon as it is committed, so every record moves put's cache line and the
// record's own lines between the two cores while the writer is still
// writing them; looking less often lets records gather and be read in a
// run, at a small cost to a request's round trip. A waiting reader that has
// read every record of its last look pauses as long before it looks again:
// looking at once, it would find the one record the writer committed
// meanwhile, and each look would take put's line from the writer before its
// next commit, whose fence then waits for the line to come back.
constexpr int CHANNEL_READER_LOOK_PAUSES = 32;
// Waits longer than this (about 35 years) count as waits without limit.
constexpr i64 CHANNEL_WAIT_LIMIT_US = i64(1) << 50;

constexpr u64 pad8(u64 n) { return (n + 7) & ~u64(7); }

// Ring bytes the overflow list of one channel may hold. A single record is
// always taken when the list is empty, so that no size of record is refused
// outright.
constexpr u64 CHANNEL_OVERFLOW_LIMIT = 64ull << 20;
// An empty ring larger than this shrinks back to one step once its reader
// has read CHANNEL_SHRINK_AFTER records that fit a small ring since the last
// large one, so that one large record does not pin its ring for good while a
// stream of large records keeps it.
constexpr u64 CHANNEL_SHRINK_ABOVE = 4 * CHANNEL_RING_STEP;
constexpr u32 CHANNEL_SHRINK_AFTER = 16;
// Waiting writers look at the clock this often for the deadlock notice.
constexpr auto CHANNEL_WAIT_SLICE = std::chrono::milliseconds(10);

// What the reader does while it waits (channelimpl_t::reader_waiting).
constexpr u32 READER_Running = 0;
constexpr u32 READER_Sleeping = 1;
constexpr u32 READER_Polling = 2;

// Wakes a waiting reader; called with the state mutex held, after a look at
// reader_waiting found it waiting.
void wake_reader(channelimpl_t& impl) {
    impl.cv.notify_one();
    if (impl.reader_waiting.load(std::memory_order_relaxed) == READER_Polling && impl.wake_fd >= 0)
        eventfd_write(impl.wake_fd, 1);
}

// Channels the calling thread is the attached reader of.
thread_local u32 t_num_reading = 0;
// How the calling thread's last write ended.
thread_local u32 t_last_result = CHANNELRESULT_Ok;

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

bool has_write_lock(const channel_t& obj) { return (obj.flags & CHANNELFLAG_DisableWriteLock) == 0; }

// Drops the locks taken by channel_write_begin.
void write_release(channel_t& obj) {
    if (obj.impl->state_held) obj.impl->state_mutex.unlock();
    if (has_write_lock(obj)) obj.impl->write_mutex.unlock();
}

// Holds off every writer: the write mutex (when the channel has one), then
// the state mutex. Whatever moves the ring, put or the overflow list, or
// changes the attachment, holds both, so that a writer holding the write
// mutex alone can reserve and commit without the state mutex.
class exclusive_t {
public:
    explicit exclusive_t(channel_t& obj) : impl_(*obj.impl), write_lock_(has_write_lock(obj)) {
        if (write_lock_) impl_.write_mutex.lock();
        impl_.state_mutex.lock();
    }
    ~exclusive_t() {
        impl_.state_mutex.unlock();
        if (write_lock_) impl_.write_mutex.unlock();
    }
    exclusive_t(const exclusive_t&) = delete;
    exclusive_t& operator=(const exclusive_t&) = delete;

private:
    channelimpl_t& impl_;
    bool write_lock_;
};

u64 record_space(u64 len) { return pad8(len) + CHANNEL_MARKER_SIZE; }

// Asks for the ring's lines a little ahead of put for writing. The reader
// last read them a lap ago and may still hold them; a store that finds its
// line held by the other core waits for it, and the fence of the commit
// waits for every such store, so each record would pay a full transfer
// between the cores. Asked for early, the lines arrive while the writer
// writes the records before them. Only a hint: nothing is read or written.
constexpr u64 CHANNEL_PREFETCH_AHEAD = 1024;
constexpr u64 CHANNEL_PREFETCH_MAX = 256;

inline void prefetch_write(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p, 1);
#endif
}

// The lines of the stretch of need bytes that starts CHANNEL_PREFETCH_AHEAD
// past from, at most CHANNEL_PREFETCH_MAX bytes of it; the stream of writes
// of larger records is found by the hardware.
void prefetch_ahead(const channelimpl_t& impl, u64 from, u64 need) {
    if (impl.num_bytes <= 2 * CHANNEL_PREFETCH_AHEAD) return;
    const u64 len = need < CHANNEL_PREFETCH_MAX ? need : CHANNEL_PREFETCH_MAX;
    u64 at = (from + CHANNEL_PREFETCH_AHEAD) % impl.num_bytes;
    for (u64 done = 0; done < len + 63; done += 64) {
        prefetch_write(impl.ring + at);
        at = (at + 64) % impl.num_bytes;
    }
}

void overflow_free_all(channelimpl_t& impl) {
    channeloverflow_t* entry = impl.overflow_head;
    while (entry) {
        channeloverflow_t* next = entry->next;
        memory_release(entry);
        entry = next;
    }
    impl.overflow_head = impl.overflow_tail = nullptr;
    impl.overflow_bytes = 0;
    impl.has_overflow.store(false);
}

// Wakes writers waiting for space; the reader calls it after it freed some.
// Taking the state mutex orders the wake-up after a writer's last look.
void wake_writers(channelimpl_t& impl) {
    if (impl.writers_waiting.load() == 0) return;
    { std::lock_guard<std::mutex> lock(impl.state_mutex); }
    impl.space_cv.notify_all();
}

// A fresh ring of one step in place of an empty one; state mutex held, no
// reservation or read in progress. get and put keep their offsets when they
// fit, so that a lock-free look at them never sees them apart.
void ring_shrink(channel_t& obj) {
    channelimpl_t& impl = *obj.impl;
    const u64 get = impl.get.load();
    if (impl.num_bytes <= CHANNEL_RING_STEP || get != impl.put.load() || impl.red.load() != 0) return;
    u8* ring = ring_alloc(obj.flags, CHANNEL_RING_STEP);
    if (!ring) return;
    std::memset(ring, 0, CHANNEL_RING_STEP);
    memory_release(impl.ring);
    impl.ring = ring;
    impl.num_bytes = CHANNEL_RING_STEP;
    const u64 at = get + CHANNEL_MARKER_SIZE <= CHANNEL_RING_STEP ? get : 0;
    impl.get.exchange(at);
    impl.put.exchange(at);
    impl.get_seen = at;
    impl.put_seen = at;
}

// Moves overflow records into the ring, oldest first, while they fit; the
// reader calls it with the state mutex held and no read in progress. An
// empty ring grows to take the oldest record.
void overflow_drain(channel_t& obj) {
    channelimpl_t& impl = *obj.impl;
    bool moved = false;
    while (impl.overflow_head && impl.overflow_head->state != CHANNELSTATE_Pending) {
        channeloverflow_t* entry = impl.overflow_head;
        void* out = nullptr;
        if (!channel_try_reserve(obj, &out, entry->num_bytes)) {
            if (impl.get.load() != impl.put.load()) break;
            const u64 want = 4 * entry->num_bytes > 2 * record_space(entry->num_bytes)
                                 ? 4 * entry->num_bytes
                                 : 2 * record_space(entry->num_bytes);
            if (want <= impl.num_bytes || !channel_resize(obj, want)) break;
            if (!channel_try_reserve(obj, &out, entry->num_bytes)) break;
        }
        if (entry->num_bytes) std::memcpy(out, entry + 1, entry->num_bytes);
        const u64 put = impl.put.load();
        channelmarker_t& write = marker_at(impl, put);
        write.state = entry->state;
        impl.put.exchange((put + write.next) % impl.num_bytes);
        impl.overflow_head = entry->next;
        if (!impl.overflow_head) impl.overflow_tail = nullptr;
        impl.overflow_bytes -= record_space(entry->num_bytes);
        const bool eom = entry->state == CHANNELSTATE_EOM;
        memory_release(entry);
        moved = true;
        if (eom) break;  // nothing after an end-of-messages marker is read
    }
    if (!impl.overflow_head) impl.has_overflow.store(false);
    if (moved && impl.writers_waiting.load() != 0) impl.space_cv.notify_all();
}

// Puts a record that does not fit the ring of a busy reader into the
// overflow list; state mutex held. False past the ceiling.
bool overflow_reserve(channel_t& obj, void** out, u64 len, bool logging) {
    channelimpl_t& impl = *obj.impl;
    const u64 space = record_space(len);
    if (impl.overflow_bytes != 0 && impl.overflow_bytes + space > CHANNEL_OVERFLOW_LIMIT) {
        if (logging) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_General,
                      "channel[%u] full: refused record of %llu bytes (%llu bytes waiting)", impl.number,
                      static_cast<unsigned long long>(len), static_cast<unsigned long long>(impl.overflow_bytes));
        }
        t_last_result = CHANNELRESULT_Full;
        return false;
    }
    auto* entry = static_cast<channeloverflow_t*>(memory_alloc(sizeof(channeloverflow_t) + (len ? len : 1), 16,
                                                               memorytag("chn"), obj.flags & MEMORYFLAG_DoNotTrack));
    if (!entry) {
        t_last_result = CHANNELRESULT_NoMemory;
        return false;
    }
    entry->next = nullptr;
    entry->num_bytes = len;
    entry->state = CHANNELSTATE_Pending;
    if (impl.overflow_tail)
        impl.overflow_tail->next = entry;
    else
        impl.overflow_head = entry;
    impl.overflow_tail = entry;
    impl.overflow_bytes += space;
    impl.overflow_pending = entry;
    impl.has_overflow.store(true);
    *out = entry + 1;
    return true;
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
    impl->get_seen = 0;
    impl->state_held = false;
    impl->put_seen = 0;
    impl->small_reads = 0;
    impl->reader_waiting = READER_Running;
    impl->wake_fd = -1;
    impl->writers_waiting = 0;
    impl->last_wait_idle = false;
    impl->has_overflow = false;
    impl->has_eom = false;
    impl->overflow_head = impl->overflow_tail = impl->overflow_pending = nullptr;
    impl->overflow_bytes = 0;
    obj.impl = impl;
    return true;
}

void channel_close(channel_t& obj) {
    channelimpl_t* impl = obj.impl;
    if (!impl) return;
    zw_ASSERT(impl->is_attached == false);
    overflow_free_all(*impl);
    if (impl->wake_fd >= 0) close(impl->wake_fd);
    memory_release(impl->ring);
    impl->~channelimpl_t();
    memory_release(impl);
    obj.impl = nullptr;
}

void channel_attach(channel_t& obj) {
    zw_ASSERT(obj.impl != nullptr);
    if (!obj.impl) return;
    channelimpl_t& impl = *obj.impl;
    exclusive_t lock(obj);
    const u32 me = thread_id();
    if (!impl.is_attached || impl.attachment_id != me) t_num_reading += 1;
    impl.attachment_id = me;
    impl.is_attached = true;
}

void channel_detach(channel_t& obj) {
    if (!obj.impl) return;
    channelimpl_t& impl = *obj.impl;
    {
        exclusive_t lock(obj);
        if (impl.is_attached && impl.attachment_id == thread_id() && t_num_reading > 0) t_num_reading -= 1;
        impl.is_attached = false;
        impl.attachment_id = 0;
    }
    // Waiting writers give up: nobody will read.
    impl.space_cv.notify_all();
}

void channel_clear(channel_t& obj) {
    if (!obj.impl) return;
    channelimpl_t& impl = *obj.impl;
    exclusive_t lock(obj);
    zw_ASSERT(impl.is_attached == false);
    if (impl.is_attached) return;
    overflow_free_all(impl);
    const u64 put = impl.put.load();
    if (impl.num_bytes > CHANNEL_RING_STEP) {
        // Discarded records: the ring reads as empty, then shrinks.
        impl.red = 0;
        impl.get.exchange(put);
        ring_shrink(obj);
    } else {
        // The marker at put is always empty: moving get there drops the rest.
        impl.red = 0;
        impl.get.exchange(put);
    }
    impl.get_seen = impl.get.load();
    impl.put_seen = impl.put.load();
}

u32 channel_last_result() { return t_last_result; }
void channel_set_last_result(u32 result) { t_last_result = result; }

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
    return (put + impl.num_bytes - get) % impl.num_bytes + impl.overflow_bytes;
}

bool channel_is_empty(channel_t& obj) {
    if (!obj.impl) return true;
    return obj.impl->get.load() == obj.impl->put.load() && !obj.impl->has_overflow.load();
}

bool channel_is_eom(channel_t& obj) {
    if (!obj.impl) return false;
    channelimpl_t& impl = *obj.impl;
    const u64 get = impl.get.load();
    if (get == impl.put.load()) {
        if (!impl.has_overflow.load()) return false;
        // The marker may still wait in the overflow list.
        std::lock_guard<std::mutex> lock(impl.state_mutex);
        return impl.get.load() == impl.put.load() && impl.overflow_head &&
               impl.overflow_head->state == CHANNELSTATE_EOM;
    }
    return marker_at(impl, get).state == CHANNELSTATE_EOM;
}

bool channel_has_eom(channel_t& obj) { return obj.impl && obj.impl->has_eom.load(); }

bool channel_try_reserve(channel_t& obj, void** out, u64 len) {
    channelimpl_t& impl = *obj.impl;
    zw_ASSERT(impl.is_attached);
    const u64 padded = pad8(len);
    const u64 need = padded + CHANNEL_MARKER_SIZE;
    const u64 putlo = impl.put.load(std::memory_order_relaxed);
    // Where the data goes with get at the given offset; false when it does
    // not fit. The writers' last look at get is tried first: get only moves
    // on, so an old look can only under-state the room.
    u64 data = 0;
    auto place = [&](u64 get) {
        data = putlo + CHANNEL_MARKER_SIZE;
        if (get > putlo) {
            // The free space lies between put and get; the marker after the
            // record must end at get at the latest.
            return get >= data && need <= get - data;
        }
        if (need <= impl.num_bytes - data) return true;
        // No room up to the end of the ring: the bytes go to the start, the
        // marker stays where it is.
        if (need > get) return false;
        data = 0;
        return true;
    };
    if (!place(impl.get_seen)) {
        impl.get_seen = impl.get.load();
        if (!place(impl.get_seen)) return false;
    }
    zw_ASSERT(data != 0 || putlo != 0);

    channelmarker_t& write = marker_at(impl, putlo);
    zw_ASSERT(write.state == CHANNELSTATE_Empty);
    write.num_bytes = len;
    write.offset = data > putlo ? data - putlo : impl.num_bytes - putlo;
    write.next = write.offset + padded;
    write.state = CHANNELSTATE_Pending;
    zw_ASSERT(((putlo + write.next) % impl.num_bytes) + sizeof(channelmarker_t) <= impl.num_bytes);
    std::memset(impl.ring + (putlo + write.next) % impl.num_bytes, 0, offsetof(channelmarker_t, unused));
    prefetch_ahead(impl, (putlo + write.next) % impl.num_bytes, need);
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
    impl.get_seen = new_get;
    // The reader's look at put belongs to the reader; a writer on another
    // thread grows only an empty ring, whose offsets stay.
    if (impl.attachment_id == thread_id()) impl.put_seen = new_put;
    return true;
}

namespace {

// Waits on the space condition variable for at most one slice; state mutex
// held through lock. Logs the deadlock notice once the stopwatch ran out.
// Waits for the reader to free space: woken by the reader (see
// channel_read_end), at the latest after one wait slice.
//
// The write mutex is given up while waiting (and taken again before the state
// mutex): the reader takes it to move records in from the overflow list or to
// shrink its ring, and other writers may go on meanwhile.
template <typename F>
void wait_for_space(channel_t& obj, std::unique_lock<std::mutex>& lock, stopwatch_t& sw, bool& warned, bool logging,
                    const char* notice, F ready) {
    channelimpl_t& impl = *obj.impl;
    impl.writers_waiting.fetch_add(1);
    if (!ready()) {
        const bool write_lock = has_write_lock(obj);
        if (write_lock) impl.write_mutex.unlock();
        impl.space_cv.wait_for(lock, CHANNEL_WAIT_SLICE, ready);
        if (write_lock) {
            lock.unlock();
            impl.write_mutex.lock();
            lock.lock();
            impl.state_held = true;
        }
    }
    impl.writers_waiting.fetch_sub(1);
    if (!warned && !stopwatch_is_running(sw)) {
        warned = true;
        if (logging) log_print(LOGLEVEL_Warning, LOGCATEGORY_General, notice, impl.number);
    }
}

// The common case of a writer holding the write mutex alone: everything that
// moves the ring or put, fills the overflow list or changes the attachment
// holds it too, so a record that fits is reserved without the state mutex.
bool reserve_under_write_lock(channel_t& obj, void** out, u64 len) {
    channelimpl_t& impl = *obj.impl;
    if (!impl.is_attached.load(std::memory_order_relaxed) || impl.overflow_head || !channel_try_reserve(obj, out, len))
        return false;
    impl.state_held = false;
    t_last_result = CHANNELRESULT_Ok;
    return true;
}

bool write_begin(channel_t& obj, u32 flags, void** out, u64 len) {
    *out = nullptr;
    t_last_result = CHANNELRESULT_Refused;
    zw_ASSERT(obj.impl != nullptr);
    if (!obj.impl) return false;
    zw_ASSERT((flags & CHANNELFLAG_DisableWriteLock) == 0);
    flags = (flags & ~u32(CHANNELFLAG_DisableWriteLock)) | obj.flags;
    channelimpl_t& impl = *obj.impl;

    const bool write_lock = has_write_lock(obj);
    if (write_lock) {
        if (flags & CHANNELFLAG_DoNotCompete) {
            if (!impl.write_mutex.try_lock()) {
                t_last_result = CHANNELRESULT_Busy;
                return false;
            }
        } else {
            impl.write_mutex.lock();
        }
        if (reserve_under_write_lock(obj, out, len)) return true;
    }
    std::unique_lock<std::mutex> lock(impl.state_mutex);
    impl.state_held = true;
    auto fail = [&](u32 result) {
        *out = nullptr;
        t_last_result = result;
        lock.release();
        write_release(obj);
        return false;
    };
    auto done = [&]() {
        t_last_result = CHANNELRESULT_Ok;
        lock.release();
        return true;
    };
    if (!impl.is_attached) return fail(CHANNELRESULT_Detached);
    // While the overflow list holds records, later records queue behind them.
    if (!impl.overflow_head && channel_try_reserve(obj, out, len)) return done();

    const bool logging = logging_enabled(flags);
    const u32 me = thread_id();
    if (impl.attachment_id == me) {
        // The reader itself cannot drain the ring while it writes: grow now.
        zw_ASSERT(impl.red == 0);
        if (impl.red != 0) return fail(CHANNELRESULT_Full);
        if (impl.overflow_head) overflow_drain(obj);
        if (channel_try_reserve(obj, out, len)) return done();
        const u64 grow = 2 * len + impl.num_bytes > 4 * len ? 2 * len + impl.num_bytes : 4 * len;
        if (!channel_resize(obj, grow)) return fail(CHANNELRESULT_NoMemory);
        if (channel_try_reserve(obj, out, len)) return done();
        if (logging) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_General, "failed to lock channel[%u] after resize (to %zu)",
                      impl.number, size_t(impl.num_bytes));
        }
        const bool ok = false;
        zw_ASSERT(ok);
        return fail(CHANNELRESULT_Full);
    }

    if (flags & CHANNELFLAG_DoNotWait) return fail(CHANNELRESULT_Full);

    // A thread that reads channels of its own must not wait for this one:
    // its own reader may be waiting for it.
    if (t_num_reading > 0) {
        if (overflow_reserve(obj, out, len, logging)) return done();
        return fail(t_last_result);
    }

    stopwatch_t sw;
    bool warned = false;
    bool large_started = false;
    bool wait_started = false;
    auto drained = [&impl]() {
        return !impl.is_attached || (impl.get.load() == impl.put.load() && !impl.overflow_head);
    };
    // Wakes the writer too when the ring has shrunk below a large record.
    auto has_space = [&impl, len]() {
        if (!impl.is_attached || 4 * len > impl.num_bytes) return true;
        if (impl.overflow_head) return false;
        const u64 get = impl.get.load();
        const u64 put = impl.put.load();
        const u64 need = record_space(len);
        if (get > put) return get >= put + CHANNEL_MARKER_SIZE && need <= get - put - CHANNEL_MARKER_SIZE;
        return need <= impl.num_bytes - put - CHANNEL_MARKER_SIZE || need <= get;
    };
    for (;;) {
        if (4 * len > impl.num_bytes) {
            // A large record for this ring: let the reader empty it, then grow.
            if (!large_started) {
                large_started = true;
                warned = false;
                stopwatch_init(sw);
                stopwatch_start(sw, CHANNEL_DEADLOCK_NOTICE_S, TIMEUNIT_Seconds);
            }
            while (!drained()) {
                wait_for_space(obj, lock, sw, warned, logging, "possible deadlock during channel[%u] resize", drained);
            }
            if (!impl.is_attached) return fail(CHANNELRESULT_Detached);
            if (4 * len > impl.num_bytes && !channel_resize(obj, 4 * len)) return fail(CHANNELRESULT_NoMemory);
            if (channel_try_reserve(obj, out, len)) return done();
            if (logging) {
                log_print(LOGLEVEL_Error, LOGCATEGORY_General, "failed to lock channel[%u] after async resize (to %zu)",
                          impl.number, size_t(impl.num_bytes));
            }
            const bool ok = false;
            zw_ASSERT(ok);
        }
        // Wait for the reader to free space, as long as it stays attached.
        if (!wait_started) {
            wait_started = true;
            warned = false;
            stopwatch_init(sw);
            stopwatch_start(sw, CHANNEL_DEADLOCK_NOTICE_S, TIMEUNIT_Seconds);
        }
        wait_for_space(obj, lock, sw, warned, logging, "possible deadlock during channel[%u] write", has_space);
        if (!impl.is_attached) return fail(CHANNELRESULT_Detached);
        if (!impl.overflow_head && channel_try_reserve(obj, out, len)) return done();
    }
}

}  // namespace

bool channel_write_begin(channel_t& obj, u32 flags, void** out, u64 len) {
    // A record of no bytes would read as no record at all and stay at the
    // head for good: only the end-of-messages marker has no bytes.
    if (len == 0) {
        *out = nullptr;
        const bool logging = obj.impl && logging_enabled(obj.flags | flags);
        if (logging) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_General, "refused empty record for channel[%u]", obj.impl->number);
        }
        t_last_result = CHANNELRESULT_Refused;  // after the log line, which writes a channel too
        return false;
    }
    return write_begin(obj, flags, out, len);
}

void channel_commit(channel_t& obj, bool eom) {
    zw_ASSERT(obj.impl != nullptr);
    if (!obj.impl) return;
    channelimpl_t& impl = *obj.impl;
    zw_ASSERT(impl.is_attached);
    if (channeloverflow_t* entry = impl.overflow_pending) {
        impl.overflow_pending = nullptr;
        entry->state = eom ? CHANNELSTATE_EOM : CHANNELSTATE_Ready;
        impl.has_overflow.store(true);
        if (impl.reader_waiting.load()) wake_reader(impl);
        write_release(obj);
        return;
    }
    const u64 put = impl.put.load();
    channelmarker_t& write = marker_at(impl, put);
    zw_ASSERT(write.state == CHANNELSTATE_Pending);
    // Without a reservation nothing is held and nothing may be released.
    if (write.state != CHANNELSTATE_Pending) return;
    zw_ASSERT(((put + write.next) % impl.num_bytes) + sizeof(channelmarker_t) <= impl.num_bytes);
    const u64 next = (put + write.next) % impl.num_bytes;
    write.state = eom ? CHANNELSTATE_EOM : CHANNELSTATE_Ready;
    if (impl.state_held) {
        impl.put.store(next, std::memory_order_release);
        // The reader announces its waiting under the state mutex, held here.
        if (impl.reader_waiting.load(std::memory_order_relaxed)) wake_reader(impl);
        write_release(obj);
        return;
    }
    // Without the state mutex: put is published before the look at the
    // reader's announcement, which the reader makes before its last look at
    // put; one of the two sees the other.
    impl.put.store(next, std::memory_order_seq_cst);
    if (impl.reader_waiting.load(std::memory_order_seq_cst)) {
        std::lock_guard<std::mutex> lock(impl.state_mutex);
        wake_reader(impl);
    }
    impl.write_mutex.unlock();
}

void channel_write_end(channel_t& obj) { channel_commit(obj, false); }

bool channel_write_next(channel_t& obj, u32 flags, void** out, u64 len) {
    *out = nullptr;
    zw_ASSERT(obj.impl != nullptr);
    if (!obj.impl) return false;
    channelimpl_t& impl = *obj.impl;
    // Only a writer holding the write mutex alone keeps the channel between
    // records; every other one commits and starts afresh.
    if (len == 0 || !has_write_lock(obj) || impl.state_held || impl.overflow_pending) {
        channel_commit(obj, false);
        return channel_write_begin(obj, flags, out, len);
    }
    const u64 put = impl.put.load(std::memory_order_relaxed);
    channelmarker_t& write = marker_at(impl, put);
    zw_ASSERT(write.state == CHANNELSTATE_Pending);
    if (write.state != CHANNELSTATE_Pending) return false;
    zw_ASSERT(((put + write.next) % impl.num_bytes) + sizeof(channelmarker_t) <= impl.num_bytes);
    write.state = CHANNELSTATE_Ready;
    // Published for the reader at once, without the fence of a last commit:
    // the look at a sleeping reader here may miss one that is just going to
    // sleep, and the fenced look when the writer lets go of the channel
    // catches it, as put then covers every record of the run.
    impl.put.store((put + write.next) % impl.num_bytes, std::memory_order_release);
    if (impl.reader_waiting.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> lock(impl.state_mutex);
        wake_reader(impl);
    }
    if (reserve_under_write_lock(obj, out, len)) return true;
    // No room at once: let go of the channel and write as any writer does.
    // put is stored once more, as a last commit stores it, before the
    // fenced look (ThreadSanitizer does not take a bare fence).
    impl.put.store(impl.put.load(std::memory_order_relaxed), std::memory_order_seq_cst);
    if (impl.reader_waiting.load(std::memory_order_seq_cst)) {
        std::lock_guard<std::mutex> lock(impl.state_mutex);
        wake_reader(impl);
    }
    impl.write_mutex.unlock();
    return channel_write_begin(obj, flags, out, len);
}

bool channel_write(channel_t& obj, u32 flags, const void* data, u64 len) {
    void* out = nullptr;
    if (!channel_write_begin(obj, flags, &out, len)) return false;
    if (len) std::memcpy(out, data, len);
    channel_write_end(obj);
    return true;
}

bool channel_write_eom(channel_t& obj) {
    void* out = nullptr;
    if (!write_begin(obj, 0, &out, 0)) return false;
    // Marked before the commit: once the marker is committed its reader may
    // end and close the channel.
    obj.impl->has_eom.store(true);
    channel_commit(obj, true);
    return true;
}

namespace {

// The next record, moving records in from the overflow list when the ring is
// empty.
bool read_begin(channel_t& obj, void** out, u64* len) {
    *out = nullptr;
    *len = 0;
    zw_ASSERT(obj.impl != nullptr);
    if (!obj.impl) return false;
    channelimpl_t& impl = *obj.impl;
    zw_ASSERT(impl.is_attached);
    zw_ASSERT(impl.attachment_id == thread_id());
    zw_ASSERT(impl.red == 0);
    const u64 get = impl.get.load(std::memory_order_relaxed);
    if (get == impl.put_seen) {
        impl.put_seen = impl.put.load(std::memory_order_acquire);
        if (get == impl.put_seen) {
            if (!impl.has_overflow.load()) return false;
            // The ring is empty: records that waited in the overflow list
            // come in now.
            {
                exclusive_t lock(obj);
                overflow_drain(obj);
            }
            impl.put_seen = impl.put.load(std::memory_order_acquire);
            if (get == impl.put_seen) return false;
        }
    }
    const channelmarker_t& read = marker_at(impl, get);
    const u32 state = read.state;
    zw_ASSERT(state == CHANNELSTATE_Ready || state == CHANNELSTATE_EOM);
    // An end-of-messages marker stays at the head for good.
    if (state != CHANNELSTATE_Ready) return false;
    *out = impl.ring + (get + read.offset) % impl.num_bytes;
    *len = read.num_bytes;
    impl.red.store(read.num_bytes, std::memory_order_relaxed);
    return read.num_bytes != 0;
}

}  // namespace

bool channel_read_begin(channel_t& obj, void** out, u64* len) { return read_begin(obj, out, len); }

bool channel_wait_read_begin(channel_t& obj, void** out, u64* len, i64 count, u32 unit) {
    const i64 us = datetime_convert(count, unit, TIMEUNIT_Microseconds);
    // A reader in a stream (its last wait did not run out) that has read
    // every record it saw lets the next ones gather before it looks.
    if (obj.impl && us > 0 && !obj.impl->last_wait_idle &&
        obj.impl->get.load(std::memory_order_relaxed) == obj.impl->put_seen) {
        for (int pause = 0; pause < CHANNEL_READER_LOOK_PAUSES; ++pause) __builtin_ia32_pause();
    }
    if (read_begin(obj, out, len)) return true;
    if (!obj.impl) return false;
    if (us <= 0) return false;
    channelimpl_t& impl = *obj.impl;
    if (channel_is_eom(obj)) return false;
    // An idle reader, whose last wait ran out without a record, sleeps at
    // once: spinning pays only while records keep coming.
    const int spins = impl.last_wait_idle ? 0 : CHANNEL_READER_SPINS;
    for (int spin = 0; spin < spins; spin += CHANNEL_READER_LOOK_PAUSES) {
        for (int pause = 0; pause < CHANNEL_READER_LOOK_PAUSES; ++pause) __builtin_ia32_pause();
        if (impl.get.load(std::memory_order_relaxed) != impl.put.load(std::memory_order_relaxed) ||
            impl.has_overflow.load(std::memory_order_relaxed)) {
            if (read_begin(obj, out, len)) return true;
            break;
        }
    }
    std::unique_lock<std::mutex> lock(impl.state_mutex);
    zw_ASSERT(impl.is_attached);
    auto has_record = [&impl]() { return impl.get.load() != impl.put.load() || impl.has_overflow.load(); };
    // Writers still waiting for space are woken before the reader sleeps.
    if (impl.writers_waiting.load() != 0) impl.space_cv.notify_all();
    impl.reader_waiting.store(READER_Sleeping);
    bool woken = true;
    if (unit == TIMEUNIT_Infinite || us >= CHANNEL_WAIT_LIMIT_US) {
        impl.cv.wait(lock, has_record);
    } else {
        woken = impl.cv.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::microseconds(us), has_record);
    }
    impl.reader_waiting.store(READER_Running);
    impl.last_wait_idle = !woken;
    lock.unlock();
    return read_begin(obj, out, len);
}

int channel_poll_fd(channel_t& obj) {
    if (!obj.impl) return -1;
    channelimpl_t& impl = *obj.impl;
    zw_ASSERT(impl.attachment_id == thread_id());
    std::lock_guard<std::mutex> lock(impl.state_mutex);
    if (impl.wake_fd < 0) impl.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return impl.wake_fd;
}

bool channel_poll_begin(channel_t& obj) {
    if (!obj.impl) return false;
    channelimpl_t& impl = *obj.impl;
    std::lock_guard<std::mutex> lock(impl.state_mutex);
    if (impl.wake_fd < 0) return false;
    if (impl.writers_waiting.load() != 0) impl.space_cv.notify_all();
    // Announced before the last look, as a sleeping reader does: a writer
    // either sees the announcement or its record is seen here.
    impl.reader_waiting.store(READER_Polling);
    if (impl.get.load() != impl.put.load() || impl.has_overflow.load()) {
        impl.reader_waiting.store(READER_Running);
        return false;
    }
    return true;
}

void channel_poll_end(channel_t& obj) {
    if (!obj.impl) return;
    channelimpl_t& impl = *obj.impl;
    std::lock_guard<std::mutex> lock(impl.state_mutex);
    impl.reader_waiting.store(READER_Running);
    eventfd_t drained = 0;
    if (impl.wake_fd >= 0) eventfd_read(impl.wake_fd, &drained);
}

void channel_read_end(channel_t& obj) {
    zw_ASSERT(obj.impl != nullptr);
    if (!obj.impl) return;
    channelimpl_t& impl = *obj.impl;
    zw_ASSERT(impl.attachment_id == thread_id());
    zw_ASSERT(impl.red != 0);
    if (impl.red == 0) return;
    const u64 get = impl.get.load(std::memory_order_relaxed);
    zw_ASSERT(get != impl.put_seen);
    if (get == impl.put_seen) return;
    const channelmarker_t& read = marker_at(impl, get);
    zw_ASSERT(read.state == CHANNELSTATE_Ready);
    zw_ASSERT(((get + read.next) % impl.num_bytes) + sizeof(channelmarker_t) <= impl.num_bytes);
    // Once get moves on, a writer waiting for an empty ring may replace it:
    // the size is taken before, and what follows only decides whether to
    // wake writers or shrink, which each look again under the state mutex.
    const u64 num_bytes = impl.num_bytes;
    const u64 next = (get + read.next) % num_bytes;
    if (4 * read.num_bytes > CHANNEL_SHRINK_ABOVE)
        impl.small_reads = 0;
    else if (impl.small_reads < CHANNEL_SHRINK_AFTER)
        impl.small_reads += 1;
    impl.red.store(0, std::memory_order_relaxed);
    impl.get.store(next, std::memory_order_release);
    // Waiting writers are woken once a quarter of the ring is left in use (a
    // waiting writer's record takes at most a quarter), not for every record.
    // A writer that starts to wait just now may be missed here: the reader
    // wakes every waiting writer before it sleeps, and writers look again
    // after each wait slice.
    if (impl.writers_waiting.load(std::memory_order_relaxed) != 0) {
        const u64 used = (impl.put.load() + num_bytes - next) % num_bytes;
        if (used <= num_bytes / 4) wake_writers(impl);
    }
    // A ring grown for a large record shrinks once it is empty again.
    if (num_bytes > CHANNEL_SHRINK_ABOVE && impl.small_reads >= CHANNEL_SHRINK_AFTER && next == impl.put.load() &&
        !impl.has_overflow.load() && impl.writers_waiting.load(std::memory_order_relaxed) == 0) {
        exclusive_t lock(obj);
        ring_shrink(obj);
    }
}

}  // namespace zw
