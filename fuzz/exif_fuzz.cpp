// Metadata fuzz target: reading, then writing the user comment. The write
// works on a private copy, so libFuzzer's check for writes into the input
// stays meaningful.
#include <cstdint>
#include <cstdlib>

#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/image/exif.h"

using namespace zw;

namespace {

exif_t g_exif;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    log_set_levels(LOGLEVEL_Info | LOGLEVEL_Error | LOGLEVEL_Warning | LOGLEVEL_Verbose, LOGCATEGORY_Image, false);
    exif_init(g_exif);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    buffer_t buf;
    buffer_init_reference(buf, data, size);
    const bool has = exif_read(g_exif, buf);
    if (has != exif_not_empty(g_exif)) std::abort();
    buffer_t photo;
    buffer_init_reference(photo, data, size);
    if (exif_write_photo(photo, zw_STR("BC-0001"), (size & 1) != 0)) {
        if (buffer_ptr(photo) == data) std::abort();
        exif_read(g_exif, photo);
    } else if (buffer_ptr(photo) != data || buffer_num_bytes(photo) != size) {
        std::abort();
    }
    buffer_term(photo);
    return 0;
}
