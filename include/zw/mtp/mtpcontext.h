// The PTP context of a thread: a scratch container buffer for data phases, a
// barcode scanner, the cache folder and two tunables, made on a thread's
// first use and kept until the thread ends.
#pragma once

#include "zw/barcode/barcodescanner.h"
#include "zw/core/config.h"
#include "zw/core/filename.h"
#include "zw/mtp/mtpbuffer.h"
#include "zw/mtp/mtpdevice.h"

namespace zw {

struct mtpcontextdata_t {
    mtpbuffer_t buffer;
    barcodescanner_t scanner;
    directory_t cache_dir;
    config_t cache_images_option;
    config_t max_texture_size_option;
    bool cache_images;
    u32 max_texture_size;
};

struct mtpcontext_t {
    mtpcontextdata_t* tls;
};

void mtpcontext_init(mtpcontext_t& handle);
void mtpcontext_term(mtpcontext_t& handle);
mtpbuffer_t& mtpcontext_buffer(mtpcontext_t& handle);
barcodescanner_t& mtpcontext_barcode_scanner(mtpcontext_t& handle);
const directory_t& mtpcontext_cache_dir(mtpcontext_t& handle);
bool mtpcontext_cache_images(mtpcontext_t& handle);
u32 mtpcontext_max_texture_size(mtpcontext_t& handle);

// Runs the operation with its data phase read into the thread's scratch
// buffer, then parse(buffer, cursor) from the start of it; false when the
// transaction or the parse fails.
template <typename Parse>
bool mtpcontext_read_dataset(mtpdevice_t& device, u32 operation, const mtpparams_t& params, Parse&& parse) {
    mtpcontext_t ctx;
    mtpcontext_init(ctx);
    mtpbuffer_t& buf = mtpcontext_buffer(ctx);
    bool ok = mtpdevice_execute_read(device, buf, operation, params);
    if (ok) {
        u64 cursor = 0;
        ok = parse(buf, cursor);
    }
    mtpcontext_term(ctx);
    return ok;
}

// Leading decimal digits as a number; none give 0, more than 32 bits saturate.
u32 mtpcontext_parse_unsigned(const string_t& text);

}  // namespace zw
