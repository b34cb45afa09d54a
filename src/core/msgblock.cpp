// Counted mappings for large messages, kept for reuse once let go.
#include "zw/core/msgblock.h"

#include <sys/mman.h>

#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zw {

namespace {

constexpr u64 MSGBLOCK_HUGE_PAGE = 2u << 20;
constexpr size_t MSGBLOCK_KEPT = 8;  // blocks kept for reuse at most
constexpr auto MSGBLOCK_IDLE = std::chrono::seconds(3);
constexpr u64 MSGBLOCK_HEAD = 64;

using blockclock_t = std::chrono::steady_clock;

}  // namespace

// At the start of the mapping's first huge page; the room follows it. Every
// field but the mapping's place is only written and read under the pool's
// lock.
struct msgblock_t {
    void* base;
    u64 len;   // of the whole mapping
    u64 room;  // bytes after the head
    u32 holds;
    const msg_t* lent;  // the lent message, null when none
    u64 lent_bytes;
    blockclock_t::time_point freed;
};
static_assert(sizeof(msgblock_t) <= MSGBLOCK_HEAD);

namespace {

struct blockpool_t {
    std::mutex lock;
    std::vector<msgblock_t*> kept;  // held by nobody
    std::vector<msgblock_t*> lent;  // held, with a lent message
};

blockpool_t& blockpool() {
    static blockpool_t* pool = new blockpool_t;  // never destroyed: a transport may let go after exit begins
    return *pool;
}

void unmap(msgblock_t* block) { munmap(block->base, block->len); }

void drop_lent(blockpool_t& pool, msgblock_t* block) {
    if (!block->lent) return;
    block->lent = nullptr;
    block->lent_bytes = 0;
    for (size_t i = 0; i < pool.lent.size(); ++i)
        if (pool.lent[i] == block) {
            pool.lent[i] = pool.lent.back();
            pool.lent.pop_back();
            break;
        }
}

}  // namespace

msgblock_t* msgblock_acquire(u64 size) {
    blockpool_t& pool = blockpool();
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        size_t best = pool.kept.size();
        for (size_t i = 0; i < pool.kept.size(); ++i)
            if (pool.kept[i]->room >= size && (best == pool.kept.size() || pool.kept[i]->room < pool.kept[best]->room))
                best = i;
        if (best < pool.kept.size()) {
            msgblock_t* block = pool.kept[best];
            pool.kept.erase(pool.kept.begin() + std::ptrdiff_t(best));
            block->holds = 1;
            return block;
        }
    }
    if (size > (u64(1) << 62)) return nullptr;
    // A huge page more than needed, so that the head can start on one, and
    // the length rounded up to a power of two: the chunks of one transfer
    // differ in size (its last chunk is shorter), and a block taken by a
    // short chunk must still fit a full one later, or the next full chunk
    // maps a new block. Only the pages written are ever backed.
    const u64 len = std::bit_ceil(MSGBLOCK_HEAD + size + MSGBLOCK_HUGE_PAGE);
    void* base = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    const uintptr_t start = (uintptr_t(base) + MSGBLOCK_HUGE_PAGE - 1) & ~uintptr_t(MSGBLOCK_HUGE_PAGE - 1);
    const u64 usable = len - (start - uintptr_t(base));
    // Without huge pages (switched off, or none free) the block still works
    // with small ones.
    madvise(reinterpret_cast<void*>(start), usable, MADV_HUGEPAGE);
    auto* block = reinterpret_cast<msgblock_t*>(start);
    std::lock_guard<std::mutex> guard(pool.lock);
    block->base = base;
    block->len = len;
    block->room = usable - MSGBLOCK_HEAD;
    block->holds = 1;
    block->lent = nullptr;
    block->lent_bytes = 0;
    return block;
}

u8* msgblock_data(const msgblock_t* block) {
    return reinterpret_cast<u8*>(const_cast<msgblock_t*>(block)) + MSGBLOCK_HEAD;
}

u64 msgblock_room(const msgblock_t* block) {
    std::lock_guard<std::mutex> guard(blockpool().lock);
    return block->room;
}

void msgblock_release(msgblock_t* block) {
    if (!block) return;
    blockpool_t& pool = blockpool();
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        if (block->holds > 1) {
            block->holds -= 1;
            return;
        }
        block->holds = 0;
        drop_lent(pool, block);
        if (pool.kept.size() < MSGBLOCK_KEPT) {
            block->freed = blockclock_t::now();
            pool.kept.push_back(block);
            return;
        }
    }
    unmap(block);
}

bool msgblock_is_shared(const msgblock_t* block) {
    std::lock_guard<std::mutex> guard(blockpool().lock);
    return block->holds > 1;
}

void msgblock_trim(bool all) {
    std::vector<msgblock_t*> gone;
    {
        blockpool_t& pool = blockpool();
        std::lock_guard<std::mutex> guard(pool.lock);
        const blockclock_t::time_point now = blockclock_t::now();
        for (size_t i = pool.kept.size(); i-- > 0;) {
            msgblock_t* block = pool.kept[i];
            if (!all && now - block->freed < MSGBLOCK_IDLE) continue;
            gone.push_back(block);
            pool.kept.erase(pool.kept.begin() + std::ptrdiff_t(i));
        }
    }
    for (msgblock_t* block : gone) unmap(block);
}

bool msgblock_lend(msgblock_t* block, const msg_t* msg) {
    if (!block || !msg) return false;
    const u8* at = reinterpret_cast<const u8*>(msg);
    const u8* data = msgblock_data(block);
    blockpool_t& pool = blockpool();
    std::lock_guard<std::mutex> guard(pool.lock);
    if (at < data || u64(at - data) + sizeof(msg_t) > block->room) return false;
    const u64 num_bytes = msg_num_bytes(msg);
    if (num_bytes < sizeof(msg_t) || u64(at - data) + num_bytes > block->room) return false;
    if (!block->lent) pool.lent.push_back(block);
    block->lent = msg;
    block->lent_bytes = num_bytes;
    return true;
}

void msgblock_unlend(msgblock_t* block) {
    if (!block) return;
    blockpool_t& pool = blockpool();
    std::lock_guard<std::mutex> guard(pool.lock);
    drop_lent(pool, block);
}

msgblock_t* msgblock_retain_lent(const msg_t* msg) {
    if (!msg) return nullptr;
    blockpool_t& pool = blockpool();
    std::lock_guard<std::mutex> guard(pool.lock);
    for (msgblock_t* block : pool.lent)
        if (block->lent == msg && block->lent_bytes == msg_num_bytes(msg)) {
            block->holds += 1;
            return block;
        }
    return nullptr;
}

}  // namespace zw
