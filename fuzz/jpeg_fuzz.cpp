// JPEG fuzz target: the length walk, the header read and, for headers of at
// most 4 MP, a full decode, then all again with a half-size decode on the same
// codec, so that every call after a failure runs on a reused codec.
#include <cstdint>
#include <cstdlib>

#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/image/jpegcodec.h"

using namespace zw;

namespace {

jpegcodec_t g_codec;
bitmap_t g_bitmap;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    // Damaged data logs on every input; keep the output quiet.
    log_set_levels(LOGLEVEL_Info | LOGLEVEL_Error | LOGLEVEL_Warning, LOGCATEGORY_Image, false);
    jpegcodec_init(g_codec);
    bitmap_init(g_bitmap);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    buffer_t buf;
    buffer_init_reference(buf, data, size);
    for (int pass = 0; pass < 2; ++pass) {
        const u64 length = jpegcodec_length(buf);
        if (length > size) std::abort();
        u32 type = CODECTYPE_Unknown;
        imageinfo_t info;
        imageinfo_init(info);
        if (!jpegcodec_info(g_codec, buf, type, info)) continue;
        if (type != CODECTYPE_JPEG || info.format != PIXELFORMAT_RGBA_8888) std::abort();
        if (u64(info.width) * info.height > 4000000) continue;
        const u32 denom = pass == 0 ? 1 : 2;
        if (jpegcodec_decode_scaled(g_codec, buf, denom, type, g_bitmap)) {
            imageinfo_t scaled;
            imageinfo_init(scaled);
            imageinfo_set(scaled, (info.width + denom - 1) / denom, (info.height + denom - 1) / denom, info.format,
                          info.orientation);
            if (!imageinfo_eq(bitmap_info(g_bitmap), scaled) ||
                bitmap_num_bytes(g_bitmap) != imageinfo_num_bytes(scaled))
                std::abort();
        }
    }
    return 0;
}
