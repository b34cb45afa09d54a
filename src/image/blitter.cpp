// Blitter front end: the per-thread blitter, rectangle checks, and the
// hand-over from the OpenCV back end to the CPU back end.
#include "zw/image/blitter.h"

#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/memory.h"

namespace zw {

struct blitterimpl_t {
    cpublitter_t cpu;
    ocvblitter_t ocv;
};

namespace {

void* blitter_slot_alloc() {
    auto* impl = memory_alloc_t<blitterimpl_t>(memorytag("pix"));
    if (!impl) return nullptr;
    cpublitter_init(impl->cpu);
    ocvblitter_init(impl->ocv);
    return impl;
}

void blitter_slot_free(void* obj) {
    auto* impl = static_cast<blitterimpl_t*>(obj);
    if (!impl) return;
    cpublitter_term(impl->cpu);
    ocvblitter_term(impl->ocv);
    memory_release(impl);
}

// The whole bitmap, or the given rectangle when it lies inside it.
bool resolve_rect(const bitmap_t& bitmap, const rect_t* given, rect_t& out) {
    rect_t whole;
    rect_set_aligned(whole, ALIGNMENT_Top | ALIGNMENT_Left, 0.0f, 0.0f, f32(bitmap.info.width),
                     f32(bitmap.info.height));
    if (!given) {
        out = whole;
        return true;
    }
    if (!rect_contains(whole, *given)) return false;
    out = *given;
    return true;
}

}  // namespace

bool pixelspan_of(const imageinfo_t& info, const rect_t& rect, pixelspan_t& span) {
    if (!rect_has_area(rect)) return false;
    const rect_t whole{0.0f, 0.0f, f32(info.width), f32(info.height)};
    if (!rect_contains(whole, rect)) return false;
    span.x = u32(rect.left);
    span.y = u32(rect.top);
    span.width = u32(rect_width(rect));
    span.height = u32(rect_height(rect));
    // Float rounding must never reach past the bitmap.
    if (span.x >= info.width || span.y >= info.height) return false;
    if (span.width > info.width - span.x) span.width = info.width - span.x;
    if (span.height > info.height - span.y) span.height = info.height - span.y;
    return span.width > 0 && span.height > 0;
}

bool blitspans_lock(const bitmap_t& src, bitmap_t& dst, const rect_t& src_rect, const rect_t& dst_rect,
                    blitspans_t& spans) {
    if (!pixelspan_of(src.info, src_rect, spans.src) || !pixelspan_of(dst.info, dst_rect, spans.dst)) return false;
    spans.src_pixels = bitmap_pixels(src, &src_rect);
    if (!spans.src_pixels) return false;
    spans.dst_stride = 0;
    spans.dst_pixels = nullptr;
    return bitmap_lock(dst, &dst_rect, spans.dst_stride, spans.dst_pixels);
}

void blitter_acquire(blitter_t& h) {
    h.impl =
        static_cast<blitterimpl_t*>(context_get_tlsslot(TLSSLOT_PixelEngine, blitter_slot_alloc, blitter_slot_free));
}

void blitter_release(blitter_t& h) { h.impl = nullptr; }

bool blitter_blit(blitter_t& h, const bitmap_t& src, bitmap_t& dst, u32 filter, const rect_t* src_rect,
                  const rect_t* dst_rect) {
    rect_t s, d;
    if (!resolve_rect(src, src_rect, s) || !resolve_rect(dst, dst_rect, d)) return false;
    // A rectangle without area addresses no pixel (at the right or bottom edge
    // its address is one past the row).
    if (!rect_has_area(s) || !rect_has_area(d)) return false;
    zw_ASSERT(h.impl != nullptr);
    if (!h.impl) return false;
    if (ocvblitter_blit(src, dst, filter, s, d)) return true;
    return cpublitter_blit(src, dst, FILTERMODE_Nearest, s, d);
}

bool blitter_histogram(blitter_t& h, const bitmap_t& bitmap, histogram_t& hist) {
    zw_ASSERT(h.impl != nullptr);
    if (!h.impl) return false;
    return cpublitter_histogram(bitmap, hist);
}

}  // namespace zw
