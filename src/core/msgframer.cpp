// The message framer.
#include "zw/core/msgframer.h"

#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/msgnames.h"
#include "zw/core/string.h"

namespace zw {

// Cuts a stream of received bytes into messages. The caller asks msgframer_reserve for room,
// writes bytes there, reports their count to msgframer_commit, then calls msgframer_next until it
// returns null. The offset marks how far the buffer has been handed out, and must not exceed the
// bytes held. Handed-out bytes are dropped by the next reserve, not by msgframer_next.
void msgframer_init(msgframer_t& obj) {
    buffer_init(obj.buffer);
    buffer_set_tag(obj.buffer, memorytag("mfr"));
    buffer_set_flags(obj.buffer, BUFFERFLAG_AutoResize);
    obj.offset = 0;
}

void msgframer_term(msgframer_t& obj) {
    buffer_term(obj.buffer);
    obj.offset = 0;
}

void msgframer_clear(msgframer_t& obj) {
    buffer_clear(obj.buffer);
    obj.offset = 0;
}

bool msgframer_reserve(msgframer_t& obj, u64 n, u8** out) {
    if (out) *out = nullptr;
    const u64 consumed = obj.offset <= buffer_num_bytes(obj.buffer) ? obj.offset : buffer_num_bytes(obj.buffer);
    // With 100 bytes held and offset 60, the front 60 go and the 40 unread bytes move to the
    // start, so asking for 200 reserves 240 and returns the address 40 bytes in.
    if (!buffer_remove_front(obj.buffer, consumed)) return false;
    obj.offset = 0;
    const u64 held = buffer_num_bytes(obj.buffer);
    // Without this check held + n could wrap and reserve too little.
    if (n > ~u64(0) - held) return false;
    if (!buffer_reserve(obj.buffer, held + n)) return false;
    u8* room = buffer_ptr(obj.buffer) ? buffer_ptr(obj.buffer) + held : nullptr;
    if (n > 0 && room == nullptr) return false;
    if (out) *out = room;
    return true;
}

void msgframer_commit(msgframer_t& obj, u64 n) {
    const u64 held = buffer_num_bytes(obj.buffer);
    // Room exists only behind bytes in memory that msgframer_reserve set up.
    const u64 room = buffer_ptr(obj.buffer) ? buffer_max_bytes(obj.buffer) - held : 0;
    // Never count bytes that were not reserved: they were not received.
    zw_ASSERT(n <= room);
    if (n > room) n = room;
    if (n == 0) return;
    buffer_unlock(obj.buffer, held + n);
}

msg_t* msgframer_next(msgframer_t& obj) {
    const u64 held = buffer_num_bytes(obj.buffer);
    zw_ASSERT(obj.offset <= buffer_num_bytes(obj.buffer));
    // An offset past the end would make held - offset wrap to a huge length.
    if (obj.offset > held || buffer_ptr(obj.buffer) == nullptr) return nullptr;
    msg_t* msg = msg_from_bytes(buffer_ptr(obj.buffer) + obj.offset, held - obj.offset);
    if (!msg) return nullptr;
    if ((msg->flags & MSGFLAG_TransportLayer) == 0 && log_is_enabled(LOGLEVEL_Trace, LOGCATEGORY_Message)) {
        string_t* text = tls_push_string();
        if (text) {
            string_clear(*text);
            msg_dump(msg, *text);
            log_print(LOGLEVEL_Trace, LOGCATEGORY_Message, "new message framed:\n%s", string_cstr(*text));
            tls_pop_string();
        }
    }
    // Reached only with a message; on null the offset stays, so the same bytes are tried again
    // after the next commit.
    obj.offset += msg->num_bytes;
    return msg;
}

}  // namespace zw
