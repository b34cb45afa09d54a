// Codec front end fuzz target: detection, header read and decode through the
// whole decoder chain (JPEG, raw, general). Headers over 4 MP are not decoded,
// a harness limit that keeps runs fast.
#include <cstdint>
#include <cstdlib>

#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/image/imagecodec.h"

using namespace zw;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    log_set_levels(LOGLEVEL_Info | LOGLEVEL_Error | LOGLEVEL_Warning, LOGCATEGORY_Image, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    imagecodec_t* codec = nullptr;
    imagecodec_init(codec);
    if (!codec) std::abort();
    buffer_t buf;
    buffer_init_reference(buf, data, size);
    const u32 detected = imagecodec_detect(buf);
    if (detected == CODECTYPE_Raw || detected == CODECTYPE_Other) std::abort();
    if (imagecodec_jpeg_length(codec, buf) > size) std::abort();

    exif_t exif;
    exif_init(exif);
    imageinfo_t info;
    imageinfo_init(info);
    u32 type = CODECTYPE_Unknown;
    const bool has_info = imagecodec_info(codec, buf, type, info, exif);
    if (!has_info || u64(info.width) * info.height <= 4000000) {
        bitmap_t bm;
        bitmap_init(bm);
        type = CODECTYPE_Unknown;
        if (imagecodec_decode(codec, buf, type, bm) && !bitmap_is_valid(bm)) std::abort();
        bitmap_term(bm);
    }
    exif_term(exif);
    imagecodec_term(codec);
    return 0;
}
