// CR3 fuzz target: the box walk, then the preview's header and decode
// (previews over 4 MP are not decoded, a harness limit that keeps runs fast).
#include <cstdint>
#include <cstdlib>

#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/image/cr3codec.h"

using namespace zw;

namespace {

cr3codec_t g_cr3;
bitmap_t g_bitmap;
exif_t g_exif;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    log_set_levels(LOGLEVEL_Info | LOGLEVEL_Error | LOGLEVEL_Warning, LOGCATEGORY_Image, false);
    cr3codec_init(g_cr3);
    bitmap_init(g_bitmap);
    exif_init(g_exif);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    buffer_t buf;
    buffer_init_reference(buf, data, size);
    u64 offset = 0, length = 0;
    if (!cr3codec_find_preview(g_cr3, buf, offset, length)) return 0;
    if (length > size || offset > size - length) std::abort();
    if (array_size(g_cr3.boxes) > BMFF_MAX_BOXES) std::abort();
    u32 type = CODECTYPE_Unknown;
    imageinfo_t info;
    imageinfo_init(info);
    if (!cr3codec_info(g_cr3, buf, type, info, g_exif)) return 0;
    if (u64(info.width) * info.height <= 4000000) cr3codec_decode(g_cr3, buf, type, g_bitmap);
    return 0;
}
