// Building messages in one reusable block (the field readers are in
// msgdata.h, included here).
//
// Building: msgbuilder_lock; msgbuilder_begin(b, msg id, MSGDATATYPE_Object)
// for the root; field functions and nested begin/end pairs; the final
// msgbuilder_end yields the message, which stays valid until the builder
// grows, is unlocked or is freed; send or copy it; msgbuilder_unlock. A step
// that would make the message invalid (as a peer's validation sees it) fails
// and adds nothing. From MSGBLOCK_MIN_BYTES on the builder builds in a
// counted block (msgblock.h), given back at unlock.
#pragma once

#include "zw/core/msg.h"
#include "zw/core/msgblock.h"
#include "zw/core/msgdata.h"
#include "zw/core/string.h"
#include "zw/core/stringarray.h"

namespace zw {

struct msgbuilder_t {
    u8* block;           // tag "msg", 16-byte aligned; null until the first message
    msgblock_t* mapped;  // the counted block that block lies in; null for a heap block
    u32 capacity;
    u32 num_bytes;   // bytes used
    u32 msg_offset;  // header of the current message
    u32 parent;      // innermost open container, 0 when none
    u32 prev;        // last node added inside it, 0 when none yet
    u32 depth;       // open containers, the root included
    bool is_locked;
};

void msgbuilder_init(msgbuilder_t& obj);
void msgbuilder_term(msgbuilder_t& obj);
void msgbuilder_lock(msgbuilder_t& obj);
void msgbuilder_unlock(msgbuilder_t& obj);
// Opens an Object or Array: at depth 0 the message itself (id is the message
// id), deeper a container field (id is its field id).
bool msgbuilder_begin(msgbuilder_t& obj, u16 id, u32 type);
// Closes the innermost container; closing the root sets *msg to the message.
bool msgbuilder_end(msgbuilder_t& obj, msg_t** msg);
bool msgbuilder_add_bool(msgbuilder_t& obj, u16 field, bool value);
bool msgbuilder_add_s32(msgbuilder_t& obj, u16 field, s32 value);
bool msgbuilder_add_u32(msgbuilder_t& obj, u16 field, u32 value);
bool msgbuilder_add_s64(msgbuilder_t& obj, u16 field, s64 value);
bool msgbuilder_add_u64(msgbuilder_t& obj, u16 field, u64 value);
bool msgbuilder_add_f32(msgbuilder_t& obj, u16 field, f32 value);
bool msgbuilder_add_str(msgbuilder_t& obj, u16 field, const string_t& value);
bool msgbuilder_add_astr(msgbuilder_t& obj, u16 field, const stringarray_t& value);
bool msgbuilder_add_raw(msgbuilder_t& obj, u16 field, const buffer_t& value);
// A Raw field of size bytes whose contents the caller writes at *out (every
// byte, before the message is ended): for bytes read straight from a file
// into the message. *out stays valid until the builder grows or is unlocked.
bool msgbuilder_add_raw_space(msgbuilder_t& obj, u16 field, u64 size, u8** out);
// Appends a copy of a whole finished message; *out points at the copy.
bool msgbuilder_copy(msgbuilder_t& obj, const msg_t* msg, msg_t** out);
// Lends msg, a finished message of this builder that will not change from
// its first send on, to the transports it is sent through: each may hold its
// block and send the bytes in place (msgblock_retain_lent) instead of copying
// them. The loan ends at unlock; a block still held then is left to its
// holders and the next message is built in another. False, with nothing
// lent, for a message outside a counted block (a small one): it is copied.
bool msgbuilder_lend(msgbuilder_t& obj, const msg_t* msg);

}  // namespace zw
