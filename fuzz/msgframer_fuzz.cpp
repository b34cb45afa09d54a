// Fuzzes the framer with received bytes cut into datagrams of varying sizes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zw/core/context.h"
#include "zw/core/msg.h"
#include "zw/core/msgframer.h"
#include "zw/core/msgnames.h"

using namespace zw;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    // Warm up the thread's log line, so that the block count below is steady.
    msg_validate(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const u64 blocks = context_instance().counters.num_blocks.load();
    msgframer_t f;
    msgframer_init(f);
    u32 state = u32(size) * 2654435761u + 1;
    size_t at = 0;
    while (at < size) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        size_t n = 1 + state % 200;
        if (n > size - at) n = size - at;
        // Sometimes fewer bytes arrive than were reserved.
        const size_t received = (state & 0x300) == 0 ? n / 2 : n;
        u8* room = nullptr;
        if (!msgframer_reserve(f, n, &room)) std::abort();
        std::memcpy(room, data + at, received);
        msgframer_commit(f, received);
        at += received ? received : n;
        while (msg_t* m = msgframer_next(f)) {
            const u8* lo = buffer_ptr(f.buffer);
            const u8* p = reinterpret_cast<const u8*>(m);
            if (p < lo || p + msg_num_bytes(m) > lo + buffer_num_bytes(f.buffer)) std::abort();
            if (f.offset > buffer_num_bytes(f.buffer)) std::abort();
            string_t text;
            string_init(text);
            msg_dump(m, text);
            string_term(text);
            msg_validate_ex(m, true, false);
        }
        if ((state & 0xF000) == 0) msgframer_clear(f);
    }
    msgframer_term(f);
    // Every block taken for this input is given back.
    if (context_instance().counters.num_blocks.load() != blocks) std::abort();
    return 0;
}
