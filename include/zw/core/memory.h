// Tagged memory allocator: every block carries a header with tag, sequence
// number, reference count, free callback and guard words.
#pragma once

#include <atomic>
#include <mutex>

#include "zw/core/core_ag.h"
#include "zw/core/types.h"

namespace zw {

constexpr u64 HEADER_SIZE = 64;
constexpr u32 MAGIC_MARKER = 0xABCD0123u;

using atfree_fn = void (*)(void* ptr, void* userctx);

struct blockheader_t {
    blockheader_t* prev;  // newer neighbour in the live list, null for the head
    blockheader_t* next;  // older neighbour
    u64 num_bytes;
    atfree_fn atfree_function;
    void* atfree_userctx;
    std::atomic<u32> ref_count;
    u32 tag;
    u32 flags;
    u32 seq;
    u32 free_marker;
    u32 magic_marker;
};
static_assert(sizeof(blockheader_t) <= HEADER_SIZE);

// Freed blocks are kept aside for a while so that a second release of a
// recently freed block is detected without touching memory the system owns.
constexpr u32 MEMORY_QUARANTINE_BLOCKS = 256;
constexpr u64 MEMORY_QUARANTINE_BYTES = 16ull << 20;

// The tracker's lock: held for a few pointer updates only, so a spinning lock
// (yielding when it waits long) costs far less than a system mutex.
struct spinlock_t {
    std::atomic<bool> locked{false};
    void lock() noexcept {
        for (u32 spins = 0; locked.exchange(true, std::memory_order_acquire); ++spins) {
            while (locked.load(std::memory_order_relaxed)) {
                if (++spins > 64) {
                    spinlock_yield();
                    spins = 0;
                } else {
                    __builtin_ia32_pause();
                }
            }
        }
    }
    void unlock() noexcept { locked.store(false, std::memory_order_release); }
    static void spinlock_yield() noexcept;
};

struct memorytracker_t {
    spinlock_t mutex;
    blockheader_t* head;
    u32 num_allocs;
    u32 num_blocks;
    u32 peak_blocks;
    u64 num_bytes;
    u64 peak_bytes;
    // quarantine ring of freed blocks (system pointers)
    void* quarantine[MEMORY_QUARANTINE_BLOCKS];
    u64 quarantine_size[MEMORY_QUARANTINE_BLOCKS];
    u32 quarantine_first;
    u32 quarantine_count;
    u64 quarantine_bytes;
};

struct corecounters_t {
    std::atomic<u64> num_blocks;
    std::atomic<u64> num_bytes;
    std::atomic<u64> num_allocs;
    std::atomic<u64> num_msgs;
    std::atomic<u64> msg_bytes;
    std::atomic<u64> num_log_lines;
    std::atomic<u64> log_bytes;
    std::atomic<u64> alloc_bytes;
};

void* memory_alloc(u64 num_bytes, u64 alignment, u32 tag, u32 flags);
void memory_retain(void* ptr);
void memory_release(void* ptr);
u32 memory_refcount(const void* ptr);
u64 memory_num_bytes(const void* ptr);
void memory_set_atfree(void* ptr, atfree_fn function, void* userctx);
void memory_report();
void memory_dump_csv(const string_t& path);
void memory_ctx_init();
void memory_ctx_term();

// Typed helpers over memory_alloc for plain records.
template <typename T>
T* memory_alloc_t(u32 tag, u32 flags = MEMORYFLAG_ZeroClear) {
    return static_cast<T*>(memory_alloc(sizeof(T), alignof(T) <= HEADER_SIZE ? alignof(T) : HEADER_SIZE, tag, flags));
}

}  // namespace zw
