// Tagged memory allocator.
#include "zw/core/memory.h"
#include "zw/core/memorydump.h"

#include <malloc.h>
#include <sched.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "zw/core/asan.h"
#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"

namespace zw {

namespace {

inline blockheader_t* header_of(const void* ptr) {
    return reinterpret_cast<blockheader_t*>(static_cast<u8*>(const_cast<void*>(ptr)) - HEADER_SIZE);
}

inline u32* trailing_guard(blockheader_t* hdr) {
    u8* data = reinterpret_cast<u8*>(hdr) + HEADER_SIZE;
    return reinterpret_cast<u32*>(data + zw_ALIGN_UP(hdr->num_bytes, 4));
}

inline memorytracker_t& tracker() { return context_instance().memory; }
inline corecounters_t& counters() { return context_instance().counters; }

void* system_alloc(u64 num_bytes, u64 alignment) {
    zw_ASSERT(zw_IS_POWER_OF_2(alignment));
    zw_ASSERT((num_bytes & (alignment - 1)) == 0);
    void* ptr = nullptr;
    int result = 0;
    if (alignment <= alignof(std::max_align_t)) {
        // malloc already aligns this far, and is the faster path
        ptr = std::malloc(num_bytes);
        result = ptr ? 0 : ENOMEM;
    } else {
        result = posix_memalign(&ptr, alignment, num_bytes);
    }
    zw_ASSERT(result == 0);
    zw_ASSERT(ptr != nullptr);
    return result == 0 ? ptr : nullptr;
}

void store_live_figures(memorytracker_t& t) {
    counters().num_blocks.store(t.num_blocks, std::memory_order_relaxed);
    counters().num_bytes.store(t.num_bytes, std::memory_order_relaxed);
}

void log_block(const char* fmt, blockheader_t* hdr, void* ptr) {
    log_print(LOGLEVEL_Error, LOGCATEGORY_General, fmt, memorytag_text(hdr->tag).text, hdr->seq,
              static_cast<unsigned long long>(hdr->num_bytes), ptr);
}

// Under AddressSanitizer a block in the quarantine is poisoned past its
// header: a use after release is reported as such, while the header stays
// readable for the double-release check.
void quarantine_poison(void* block, u64 size) {
#ifdef ZW_ASAN
    if (size > HEADER_SIZE) ASAN_POISON_MEMORY_REGION(static_cast<u8*>(block) + HEADER_SIZE, size - HEADER_SIZE);
#else
    (void)block;
    (void)size;
#endif
}

void quarantine_free(void* block, u64 size) {
#ifdef ZW_ASAN
    if (size > HEADER_SIZE) ASAN_UNPOISON_MEMORY_REGION(static_cast<u8*>(block) + HEADER_SIZE, size - HEADER_SIZE);
#else
    (void)size;
#endif
    std::free(block);
}

// Puts a freed block aside, returning the oldest blocks to the system when
// the quarantine is full. A block too large to keep is returned at once.
void quarantine_push(memorytracker_t& t, void* block, u64 size) {
    if (size > MEMORY_QUARANTINE_BYTES) {
        quarantine_free(block, size);  // may hold bytes a buffer poisoned
        return;
    }
    while (t.quarantine_count > 0 &&
           (t.quarantine_count == MEMORY_QUARANTINE_BLOCKS || t.quarantine_bytes + size > MEMORY_QUARANTINE_BYTES)) {
        u32 first = t.quarantine_first;
        quarantine_free(t.quarantine[first], t.quarantine_size[first]);
        t.quarantine_bytes -= t.quarantine_size[first];
        t.quarantine_first = (first + 1) % MEMORY_QUARANTINE_BLOCKS;
        t.quarantine_count -= 1;
    }
    u32 slot = (t.quarantine_first + t.quarantine_count) % MEMORY_QUARANTINE_BLOCKS;
    quarantine_poison(block, size);
    t.quarantine[slot] = block;
    t.quarantine_size[slot] = size;
    t.quarantine_count += 1;
    t.quarantine_bytes += size;
}

}  // namespace

void spinlock_t::spinlock_yield() noexcept { sched_yield(); }

void* memory_alloc(u64 num_bytes, u64 alignment, u32 tag, u32 flags) {
    zw_ASSERT(context_instance().ref_count.load(std::memory_order_relaxed) > 0);
    zw_ASSERT(num_bytes > 0);
    zw_ASSERT(alignment <= HEADER_SIZE);
    zw_ASSERT((tag & 0xFF000000) == 0);
    if (alignment == 0) alignment = 1;
    if (alignment > HEADER_SIZE) alignment = HEADER_SIZE;
    if (!zw_IS_POWER_OF_2(alignment)) alignment = u64(1) << (64 - __builtin_clzll(alignment));
    // Both alignments are powers of two: round with masks.
    const u64 sys_align = alignment > 8 ? alignment : 8;
    const u64 span = (HEADER_SIZE + alignment - 1) & ~(alignment - 1);
    const u64 sys_size = (((num_bytes + span + 7) & ~u64(3)) + sys_align - 1) & ~(sys_align - 1);

    void* block = system_alloc(sys_size, sys_align);
    if (!block) {
        if ((flags & MEMORYFLAG_DoNotTrack) == 0) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_General, "FATAL ERROR failed to allocate %llu bytes (tag %s)",
                      static_cast<unsigned long long>(num_bytes), memorytag_text(tag).text);
        }
        return nullptr;
    }
    if (flags & MEMORYFLAG_ZeroClear) std::memset(block, 0, sys_size);

    auto* hdr = new (block) blockheader_t;
    hdr->prev = nullptr;
    hdr->atfree_function = nullptr;
    hdr->atfree_userctx = nullptr;
    hdr->num_bytes = num_bytes;
    hdr->ref_count.store(1, std::memory_order_relaxed);
    hdr->tag = tag & 0x00FFFFFF;
    hdr->flags = flags;
    hdr->free_marker = 0;
    {
        memorytracker_t& t = tracker();
        std::lock_guard<spinlock_t> lock(t.mutex);
        hdr->next = t.head;
        hdr->seq = t.num_allocs;
        if (t.head) t.head->prev = hdr;
        t.head = hdr;
        t.num_allocs += 1;
        t.num_blocks += 1;
        t.num_bytes += num_bytes;
        if (t.num_blocks > t.peak_blocks) t.peak_blocks = t.num_blocks;
        if (t.num_bytes > t.peak_bytes) t.peak_bytes = t.num_bytes;
        store_live_figures(t);
        // every writer holds the tracker lock: plain load and store suffice
        corecounters_t& c = counters();
        c.num_allocs.store(c.num_allocs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        c.alloc_bytes.store(c.alloc_bytes.load(std::memory_order_relaxed) + num_bytes, std::memory_order_relaxed);
    }
    hdr->magic_marker = MAGIC_MARKER;
    *trailing_guard(hdr) = MAGIC_MARKER;
    return static_cast<u8*>(block) + HEADER_SIZE;
}

void memory_retain(void* ptr) {
    if (!ptr) return;
    blockheader_t* ref = header_of(ptr);
    zw_ASSERT(ref->magic_marker == MAGIC_MARKER);
    zw_ASSERT((ref->flags & BUFFERFLAG_DoNotShare) == 0);
    u32 ref_count = ref->ref_count.fetch_add(1, std::memory_order_relaxed);
    zw_ASSERT(ref_count != 0);
}

void memory_release(void* ptr) {
    if (!ptr) return;
    blockheader_t* ref = header_of(ptr);
    zw_ASSERT(ref->magic_marker == MAGIC_MARKER);
    // The sole owner needs no read-modify-write: nobody else may retain its block.
    u32 before = ref->ref_count.load(std::memory_order_acquire);
    if (before == 1)
        ref->ref_count.store(0, std::memory_order_relaxed);
    else
        before = ref->ref_count.fetch_sub(1, std::memory_order_acq_rel);
    if (before > 1) return;

    const bool guard_damaged = ref->magic_marker != MAGIC_MARKER;
    const bool already_freed = before == 0 || ref->free_marker == MAGIC_MARKER;
    if (before == 0) ref->ref_count.store(0, std::memory_order_relaxed);
    if (already_freed || guard_damaged) {
        log_block("double free detected: tag=%s seq=%u size=%llu, ptr=%p", ref, ptr);
        if (guard_damaged) log_block("memory trampling detected pre: tag=%s seq=%u size=%llu, ptr=%p", ref, ptr);
    }
    // A block that was freed already is never unlinked or returned again.
    if (already_freed) return;

    if (*trailing_guard(ref) != MAGIC_MARKER) {
        log_block("memory trampling detected post: tag=%s seq=%u size=%llu, ptr=%p", ref, ptr);
    }
    if (ref->atfree_function) ref->atfree_function(ptr, ref->atfree_userctx);

    {
        memorytracker_t& t = tracker();
        std::lock_guard<spinlock_t> lock(t.mutex);
        if (ref->prev)
            ref->prev->next = ref->next;
        else if (t.head == ref)
            t.head = ref->next;
        if (ref->next) ref->next->prev = ref->prev;
        ref->prev = ref->next = nullptr;
        t.num_blocks -= 1;
        t.num_bytes -= ref->num_bytes;
        store_live_figures(t);
        ref->free_marker = MAGIC_MARKER;
        quarantine_push(t, ref, HEADER_SIZE + ref->num_bytes);
    }
}

u32 memory_refcount(const void* ptr) {
    if (!ptr) return 0;
    return header_of(ptr)->ref_count.load(std::memory_order_relaxed);
}

u64 memory_num_bytes(const void* ptr) {
    if (!ptr) return 0;
    return header_of(ptr)->num_bytes;
}

void memory_set_atfree(void* ptr, atfree_fn function, void* userctx) {
    zw_ASSERT(ptr != nullptr);
    if (!ptr) return;
    blockheader_t* ref = header_of(ptr);
    zw_ASSERT(ref->magic_marker == MAGIC_MARKER);
    zw_ASSERT(ref->atfree_function == nullptr || function == nullptr);
    ref->atfree_function = function;
    ref->atfree_userctx = userctx;
}

void memory_report() {
    memorytracker_t& t = tracker();
    u32 leaks = 0;
    for (blockheader_t* hdr = t.head; hdr; hdr = hdr->next) {
        if (hdr->flags & MEMORYFLAG_DoNotTrack) continue;
        log_block("memory leak: tag=%s seq=%u size=%llu, ptr=%p", hdr, reinterpret_cast<u8*>(hdr) + HEADER_SIZE);
        leaks += 1;
    }
    if (leaks > 0) log_print(LOGLEVEL_Error, LOGCATEGORY_General, "%u unfreed memory allocations", leaks);
    const float peak_mb = float(t.peak_bytes) / 1048576.0f;
    log_print(LOGLEVEL_Info, LOGCATEGORY_General, "memory usage: %.02f MB peak (%u blocks), %u allocs, %u leaks",
              double(peak_mb), t.peak_blocks, t.num_allocs, leaks);
}

bool memory_save_csv(const string_t& path) {
    // Written beside the target and renamed over it: a failed dump leaves
    // the previous one whole.
    char temp[4096];
    const int n = std::snprintf(temp, sizeof(temp), "%s.tmp", string_cstr(path));
    if (n <= 0 || size_t(n) >= sizeof(temp) || string_is_empty(path)) return false;
    FILE* f = std::fopen(temp, "wb");
    if (!f) return false;
    bool ok = true;
    {
        memorytracker_t& t = tracker();
        std::lock_guard<spinlock_t> lock(t.mutex);
        ok = std::fputs("seq, tag, size, ptr\n", f) >= 0;
        for (blockheader_t* hdr = t.head; ok && hdr; hdr = hdr->next) {
            ok = std::fprintf(f, "%u, %s, %llu, %p\n", hdr->seq, memorytag_text(hdr->tag).text,
                              static_cast<unsigned long long>(hdr->num_bytes),
                              static_cast<void*>(reinterpret_cast<u8*>(hdr) + HEADER_SIZE)) >= 0;
        }
    }
    ok = std::fclose(f) == 0 && ok;
    if (ok) ok = std::rename(temp, string_cstr(path)) == 0;
    if (!ok) std::remove(temp);
    return ok;
}

void memory_dump_csv(const string_t& path) { memory_save_csv(path); }

static void tracker_zero(memorytracker_t& t) {
    t.head = nullptr;
    t.num_allocs = 0;
    t.num_blocks = 0;
    t.peak_blocks = 0;
    t.num_bytes = 0;
    t.peak_bytes = 0;
    t.quarantine_first = 0;
    t.quarantine_count = 0;
    t.quarantine_bytes = 0;
}

static void counters_zero(corecounters_t& c) {
    c.num_blocks = 0;
    c.num_bytes = 0;
    c.num_allocs = 0;
    c.num_msgs = 0;
    c.msg_bytes = 0;
    c.num_log_lines = 0;
    c.log_bytes = 0;
    c.alloc_bytes = 0;
}

// The C heap's policy for large blocks, set once per process. A transfer
// moves photos of tens of megabytes through blocks allocated and freed for
// every chunk: by ZeroMQ's I/O thread for each message it receives, and by
// the transfer for the bytes it reads and writes. With the C library's
// defaults such a block is a fresh mapping, or comes from a heap of the
// allocating thread's own that goes back to the system once it is empty;
// either way its pages fault in again (a 24 MiB chunk is 6,144 faults, each
// costing more than copying the page's bytes), and how many do depends on
// the order in which the threads free their blocks. Here the threads share
// one heap, blocks below 64 MiB (a whole transfer chunk) come from it, and
// it keeps up to 256 MiB free at its top for the next chunk instead of
// returning it. The first context_init of a process sets it.
static void configure_heap() {
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_ARENA_MAX, 1);
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
    });
}

void memory_ctx_init() {
    configure_heap();
    memorytracker_t& t = tracker();
    std::lock_guard<spinlock_t> lock(t.mutex);
    tracker_zero(t);
    counters_zero(counters());
}

void memory_ctx_term() {
    memorytracker_t& t = tracker();
    std::lock_guard<spinlock_t> lock(t.mutex);
    for (u32 i = 0; i < t.quarantine_count; ++i) {
        const u32 slot = (t.quarantine_first + i) % MEMORY_QUARANTINE_BLOCKS;
        quarantine_free(t.quarantine[slot], t.quarantine_size[slot]);
    }
    tracker_zero(t);
    counters_zero(counters());
}

}  // namespace zw
