// OpenCV back end: filtered resizes between bitmaps of one format, written
// straight into the destination. Any OpenCV failure only hands the work on.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "zw/image/blitter.h"

namespace zw {

void ocvblitter_init(ocvblitter_t& b) { b.unused = 0; }
void ocvblitter_term(ocvblitter_t&) {}

namespace {

int mat_type(u32 format) {
    switch (format) {
    case PIXELFORMAT_RGB_888: return CV_8UC3;
    case PIXELFORMAT_RGBA_8888:
    case PIXELFORMAT_ABGR_8888: return CV_8UC4;
    case PIXELFORMAT_L_8: return CV_8UC1;
    default: return -1;
    }
}

int interpolation(u32 filter) {
    switch (filter) {
    case FILTERMODE_Nearest: return cv::INTER_NEAREST;
    case FILTERMODE_Bilinear: return cv::INTER_LINEAR;
    case FILTERMODE_Lanczos: return cv::INTER_LANCZOS4;
    case FILTERMODE_Adaptive: return cv::INTER_AREA;
    default: return -1;
    }
}

}  // namespace

bool ocvblitter_blit(const bitmap_t& src, bitmap_t& dst, u32 filter, const rect_t& src_rect, const rect_t& dst_rect) {
    if (src.info.format != dst.info.format) return false;
    const int type = mat_type(src.info.format);
    const int interp = interpolation(filter);
    if (type < 0 || interp < 0) return false;
    blitspans_t spans;
    if (!blitspans_lock(src, dst, src_rect, dst_rect, spans)) return false;
    const pixelspan_t& s = spans.src;
    const pixelspan_t& d = spans.dst;
    bool ok = false;
    try {
        const cv::Mat in(int(s.height), int(s.width), type, const_cast<u8*>(spans.src_pixels),
                         size_t(bitmap_stride(src)));
        cv::Mat out(int(d.height), int(d.width), type, spans.dst_pixels, size_t(spans.dst_stride));
        cv::resize(in, out, out.size(), 0, 0, interp);
        // resize writes in place when the size and type match; anything else is a failure
        ok = out.data == spans.dst_pixels;
    } catch (const cv::Exception&) {
        ok = false;
    }
    bitmap_unlock(dst);
    return ok;
}

}  // namespace zw
