// Per-thread PTP context in thread slot Slot0.
#include "zw/mtp/mtpcontext.h"

#include <new>

#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/memory.h"

namespace zw {

namespace {

// Builds the record the first time a thread needs it. mtpcontext_init hands this function to the
// thread slot together with mtpcontext_free, which must undo each init done here.
void* mtpcontext_alloc() {
    void* mem =
        memory_alloc(sizeof(mtpcontextdata_t), alignof(mtpcontextdata_t), memorytag("mtp"), MEMORYFLAG_ZeroClear);
    if (!mem) return nullptr;
    auto* data = static_cast<mtpcontextdata_t*>(mem);
    mtpbuffer_init(data->buffer);
    barcodescanner_init(data->scanner);
    directory_init(data->cache_dir);
    string_t cache;
    string_init_cstr(cache, "cache");
    directory_copy_join(data->cache_dir, context_data_dir(), cache);
    string_term(cache);
    // Both options are initialised before they are bound, and each is bound with a default text:
    // "false" and "8192".
    config_init(data->cache_images_option);
    config_init(data->max_texture_size_option);
    string_t key, def;
    string_init_cstr(key, "zwcamera.cache_images");
    string_init_cstr(def, "false");
    config_bind(data->cache_images_option, key, def);
    string_set_cstr(key, "zwimage.max_texture_size");
    string_set_cstr(def, "8192");
    config_bind(data->max_texture_size_option, key, def);
    string_term(key);
    string_term(def);
    // The parsed values are cached here, so the accessors parse again only after
    // config_has_changed reports a change.
    data->cache_images = string_eq_cstr(config_value(data->cache_images_option), "true");
    data->max_texture_size = mtpcontext_parse_unsigned(config_value(data->max_texture_size_option));
    return data;
}

// Releases the members first and the block that holds them last. A null slot value is accepted.
void mtpcontext_free(void* obj) {
    auto* data = static_cast<mtpcontextdata_t*>(obj);
    if (!data) return;
    barcodescanner_term(data->scanner);
    mtpbuffer_term(data->buffer);
    directory_term(data->cache_dir);
    config_term(data->cache_images_option);
    config_term(data->max_texture_size_option);
    memory_release(data);
}

}  // namespace

// Reads leading decimal digits and stops at the first other character: "8192px" gives 8192, while
// "" and "-1" give 0. Larger values saturate, so "4294967296" gives 4294967295.
u32 mtpcontext_parse_unsigned(const string_t& text) {
    u64 n = 0;
    for (const char* p = string_cstr(text); *p >= '0' && *p <= '9'; ++p) {
        // n is at most 0xFFFFFFFF before this step, so the product and the added digit fit in 64
        // bits.
        n = n * 10 + u64(*p - '0');
        if (n > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
    return u32(n);
}

// The handle only borrows the record. The slot owns it, which is why mtpcontext_term has nothing
// to free.
void mtpcontext_init(mtpcontext_t& handle) {
    handle.tls = static_cast<mtpcontextdata_t*>(context_get_tlsslot(TLSSLOT_Slot0, mtpcontext_alloc, mtpcontext_free));
}

void mtpcontext_term(mtpcontext_t& handle) { (void)handle; }

mtpbuffer_t& mtpcontext_buffer(mtpcontext_t& handle) {
    zw_ASSERT(handle.tls != nullptr);
    return handle.tls->buffer;
}

barcodescanner_t& mtpcontext_barcode_scanner(mtpcontext_t& handle) {
    zw_ASSERT(handle.tls != nullptr);
    return handle.tls->scanner;
}

const directory_t& mtpcontext_cache_dir(mtpcontext_t& handle) {
    zw_ASSERT(handle.tls != nullptr);
    return handle.tls->cache_dir;
}

// Only the text "true" turns this on; a value such as "1" reads as false.
bool mtpcontext_cache_images(mtpcontext_t& handle) {
    zw_ASSERT(handle.tls != nullptr);
    mtpcontextdata_t& d = *handle.tls;
    if (config_has_changed(d.cache_images_option))
        d.cache_images = string_eq_cstr(config_value(d.cache_images_option), "true");
    return d.cache_images;
}

// An option text that does not start with a digit yields 0 here, not the default.
u32 mtpcontext_max_texture_size(mtpcontext_t& handle) {
    zw_ASSERT(handle.tls != nullptr);
    mtpcontextdata_t& d = *handle.tls;
    if (config_has_changed(d.max_texture_size_option))
        d.max_texture_size = mtpcontext_parse_unsigned(config_value(d.max_texture_size_option));
    return d.max_texture_size;
}

}  // namespace zw
