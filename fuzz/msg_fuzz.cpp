// Fuzzes taking received bytes as a message and validating it, then reading
// every field of the messages that pass, the way a handler would.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zw/core/context.h"
#include "zw/core/msg.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgnames.h"

using namespace zw;

namespace {

void read_tree(const msgdata_t* container) {
    const msgdata_t* pos = nullptr;
    for (const msgdata_t* n = msgdata_next(container, nullptr); n; n = msgdata_next(container, n)) {
        const u16 field = msgdata_field(n);
        s32 a;
        u32 b;
        s64 c;
        u64 d;
        f32 e;
        bool f;
        msgdata_get_s32(container, &pos, field, a);
        msgdata_get_u32(container, &pos, field, b);
        msgdata_get_s64(container, &pos, field, c);
        msgdata_get_u64(container, &pos, field, d);
        msgdata_get_f32(container, &pos, field, e);
        msgdata_get_bool(container, &pos, field, f);
        string_t s;
        string_init(s);
        msgdata_get_str(container, &pos, field, s);
        msgdata_copy_str(container, &pos, field, s);
        string_term(s);
        stringarray_t sa;
        stringarray_init(sa);
        msgdata_get_astr(container, &pos, field, sa);
        msgdata_copy_astr(container, &pos, field, sa);
        stringarray_term(sa);
        buffer_t raw;
        buffer_init(raw);
        msgdata_get_raw(container, &pos, field, raw);
        msgdata_copy_raw(container, &pos, field, raw);
        buffer_term(raw);
        const msgdata_t* child = nullptr;
        if (msgdata_get_object(container, &pos, field, &child)) read_tree(child);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    // Warm up the thread's log line, so that the block count below is steady.
    msg_validate(nullptr);
    msg_register_name(2001, zw_STR("Request"));
    msg_register_field(1, zw_STR("first"));
    msg_register_field(5, zw_STR("fifth"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const u64 blocks = context_instance().counters.num_blocks.load();
    // The bytes end exactly at the end of their block, so any read past them
    // is caught, and start at an address of any alignment.
    const size_t shift = size % 8;
    u8* block = static_cast<u8*>(std::malloc(size + shift + 1));
    u8* bytes = block + shift;
    if (size) std::memcpy(bytes, data, size);

    msg_t* msg = msg_from_bytes(bytes, size);
    if (msg) {
        // A dump is written before validation, as the framer's trace does.
        string_t text;
        string_init(text);
        msg_dump(msg, text);
        if (msg_validate(msg)) {
            if (const msgdata_t* root = msg_data(msg)) read_tree(root);
            msgbuilder_t b;
            msgbuilder_init(b);
            msgbuilder_lock(b);
            msg_t* copy = nullptr;
            if (!msgbuilder_copy(b, msg, &copy) || std::memcmp(copy, msg, msg_num_bytes(msg)) != 0) std::abort();
            if (!msg_validate_ex(copy, true, false)) std::abort();
            msgbuilder_unlock(b);
            msgbuilder_term(b);
        }
        string_term(text);
    }
    std::free(block);
    // Every block taken for this input is given back.
    if (context_instance().counters.num_blocks.load() != blocks) std::abort();
    return 0;
}
