// Cuts complete messages out of received bytes, one after another, in place.
//
// Per datagram: msgframer_clear, msgframer_reserve room, receive into it,
// msgframer_commit the bytes received, then msgframer_next until it returns
// null. A message returned lies in the framer's buffer and stays valid until
// the next reserve, clear or term. Only the header and root are checked here;
// validate the field tree (msg_validate) before passing a message on.
#pragma once

#include "zw/core/buffer.h"
#include "zw/core/msg.h"

namespace zw {

struct msgframer_t {
    buffer_t buffer;  // received bytes, tag "mfr"
    u64 offset;       // bytes at the front already handed out as messages
};

void msgframer_init(msgframer_t& obj);
void msgframer_term(msgframer_t& obj);
void msgframer_clear(msgframer_t& obj);
// Drops the bytes handed out, then makes room for n more bytes behind those
// held; *out points at the room (null on failure).
bool msgframer_reserve(msgframer_t& obj, u64 n, u8** out);
// n bytes were written into the reserved room.
void msgframer_commit(msgframer_t& obj, u64 n);
// The next complete message, or null.
msg_t* msgframer_next(msgframer_t& obj);

}  // namespace zw
