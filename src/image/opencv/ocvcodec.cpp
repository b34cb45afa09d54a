// General decoder: whatever OpenCV's image codecs read, converted to RGB row
// by row so that the bitmap is the only full-size allocation.
//
// The codecs library brings about a hundred shared libraries with it (GDAL
// and its formats among them), which every start of the program would map
// and relocate; it is loaded on the first decode instead.
#include <dlfcn.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "zw/core/log.h"
#include "zw/image/rawcodec.h"

namespace zw {

using imdecode_fn = cv::Mat (*)(cv::InputArray, int);
// The overload looked up below by its mangled name.
static_assert(std::is_same_v<decltype(static_cast<imdecode_fn>(&cv::imdecode)), imdecode_fn>);

static imdecode_fn ocvcodec_imdecode() {
    static const imdecode_fn loaded = []() -> imdecode_fn {
        void* lib = dlopen(ZW_OPENCV_IMGCODECS, RTLD_NOW | RTLD_LOCAL);
        void* fn = lib ? dlsym(lib, "_ZN2cv8imdecodeERKNS_11_InputArrayEi") : nullptr;
        if (!fn) {
            const char* why = dlerror();
            log_print(LOGLEVEL_Error, LOGCATEGORY_Image, "OpenCV image codecs not available: %s",
                      why ? why : ZW_OPENCV_IMGCODECS);
        }
        return reinterpret_cast<imdecode_fn>(fn);
    }();
    return loaded;
}

void ocvcodec_init(ocvcodec_t& ocv) {
    ocv.unused = 0;
    static std::once_flag quiet;
    std::call_once(quiet, [] { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT); });
}

void ocvcodec_term(ocvcodec_t&) {}

bool ocvcodec_info(ocvcodec_t&, const buffer_t&, u32&, imageinfo_t&) { return false; }

bool ocvcodec_decode(ocvcodec_t&, const buffer_t& buffer, u32& codec_type, bitmap_t& bitmap) {
    const u64 n = buffer_num_bytes(buffer);
    // The one-row matrix counts its columns in an int.
    if (n == 0 || n > u64(INT_MAX)) return false;
    const imdecode_fn imdecode = ocvcodec_imdecode();
    if (!imdecode) return false;
    cv::Mat decoded;
    try {
        const cv::Mat bytes(1, int(n), CV_8UC1, buffer_ptr(buffer));
        // The orientation is applied by the views, never to the pixels.
        decoded = imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    } catch (const cv::Exception&) {
        return false;
    }
    if (decoded.empty() || decoded.type() != CV_8UC3) return false;
    if (!bitmap_alloc(bitmap, u32(decoded.cols), u32(decoded.rows), PIXELFORMAT_RGB_888, ORIENTATION_Unknown))
        return false;
    u32 stride = 0;
    u8* out = nullptr;
    if (!bitmap_lock(bitmap, nullptr, stride, out)) {
        codec_type = CODECTYPE_Other;
        return false;
    }
    bool ok = true;
    try {
        cv::Mat row;
        for (int y = 0; y < decoded.rows; ++y, out += stride) {
            cv::cvtColor(decoded.row(y), row, cv::COLOR_BGR2RGB);
            std::memcpy(out, row.data, size_t(decoded.cols) * 3);
        }
    } catch (const cv::Exception&) {
        ok = false;
    }
    bitmap_unlock(bitmap);
    if (!ok) return false;
    codec_type = CODECTYPE_Other;
    return true;
}

}  // namespace zw
