// Histogram handles over a shared, reference-counted block.
#include "zw/image/histogram.h"

#include "zw/core/debug.h"
#include "zw/core/memory.h"
#include "zw/image/blitter.h"

namespace zw {

void histogram_init(histogram_t& h) {
    h.block = nullptr;
    h.source_ns = 0;
    h.source_bytes = 0;
}
void histogram_term(histogram_t& h) { histogram_clear(h); }

// Drops only this handle's reference; a handle that was assigned from it keeps the block through
// its own.
void histogram_clear(histogram_t& h) {
    memory_release(h.block);
    h.block = nullptr;
}

bool histogram_is_valid(const histogram_t& h) { return h.block != nullptr; }

void histogram_assign(histogram_t& dst, const histogram_t& src) {
    histblock_t* block = src.block;
    memory_retain(block);  // before the old one goes: dst may be src
    memory_release(dst.block);
    dst.block = block;
}

const histblock_t& histogram_bins(const histogram_t& h) {
    zw_ASSERT(histogram_is_valid(h));
    return *h.block;
}

bool histogram_compute(histogram_t& h, const bitmap_t& bitmap) {
    // Whatever h held goes first, so when no blitter can be had (impl is null and the && stops
    // there) h ends up empty instead of keeping the bins of an earlier bitmap.
    histogram_clear(h);
    blitter_t blitter;
    blitter_acquire(blitter);
    const bool ok = blitter.impl && blitter_histogram(blitter, bitmap, h);
    blitter_release(blitter);
    return ok;
}

bool histogram_lock(histogram_t& h, histblock_t*& block) {
    // Allocates for an empty handle only. A block already there is handed back as it is, so what
    // the caller writes also shows in other handles that share it.
    if (!h.block) h.block = memory_alloc_t<histblock_t>(memorytag("hst"));
    block = h.block;
    return block != nullptr;
}

}  // namespace zw
