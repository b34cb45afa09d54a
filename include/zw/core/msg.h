// The binary message form shared by all threads and computers: a 64-byte
// header followed, in the same block, by a tree of typed field nodes. Every
// offset is relative, so a message moves and travels as one block of bytes.
//
// Both records are byte-aligned (packed): messages that arrive from other
// computers, or lie back to back in a receive buffer, can start at any
// address. Read header fields by value (the msg_* accessors), never by
// reference; payloads are read with memcpy by the msgdata_* readers.
#pragma once

#include <bit>

#include "zw/core/core_ag.h"
#include "zw/core/types.h"

namespace zw {

static_assert(std::endian::native == std::endian::little, "the message form is little-endian");

// 'z', 'w', 0, 0 read as one little-endian word.
constexpr u32 MSG_MARKER = u32('z') | (u32('w') << 8);

struct __attribute__((packed)) msg_t {
    u32 marker;       // MSG_MARKER
    u32 num_bytes;    // the whole message, header included
    u32 data_offset;  // root node from the start of the message; 0 without a field tree
    u32 seq_num;
    u32 user_id;
    u16 msg_id;
    u16 reserved0;  // copied along with msg_id, otherwise ignored
    u32 msg_type;   // msgtype
    u32 flags;      // msgflag bits
    u32 reserved1;
    u32 src_id;
    u32 src_session;
    u32 reserved2;
    u32 dst_id;
    u32 dst_session;
    u64 reserved3;
};
static_assert(sizeof(msg_t) == 64);

struct __attribute__((packed)) msgdata_t {
    u32 num_bytes;  // payload bytes; for a container: from its first child to the end of its subtree
    u16 field;      // field id; 0 for the root and for elements of an Array
    u8 datatype;    // msgdatatype
    u8 reserved;
    u32 next_offset;  // from this node to its next sibling; 0 for the last one
    u32 base_offset;  // from this node to its payload or first child; 0 without one
};
static_assert(sizeof(msgdata_t) == 16);

// Largest payload of any node.
constexpr u32 MSGDATA_MAX_SIZE = 99999999u;
// Deepest nesting accepted from outside; the root is at depth 0.
constexpr u32 MSGDATA_MAX_DEPTH = 10u;
// Strings one string-array field may hold: each costs a record when read.
constexpr u64 MSGDATA_MAX_STRINGS = 65536u;

// Header accessors; a null message is a failed check and gives 0.
u32 msg_num_bytes(const msg_t* obj);
u32 msg_type(const msg_t* obj);
u16 msg_id(const msg_t* obj);
u32 msg_seq_num(const msg_t* obj);
u32 msg_user_id(const msg_t* obj);
u32 msg_src(const msg_t* obj);
u32 msg_src_session(const msg_t* obj);
u32 msg_dst(const msg_t* obj);
u32 msg_dst_session(const msg_t* obj);
u32 msg_flags(const msg_t* obj);
bool msg_is_nack(const msg_t* obj);
// The root node, null when the message has no field tree.
msgdata_t* msg_data(msg_t* obj);
const msgdata_t* msg_data(const msg_t* obj);

// The full check, with logging.
bool msg_validate(const msg_t* msg);
// Header and root rules; with check_tree the whole field tree too. With log
// the failed header rule is logged; a refused field tree is always logged,
// as one line per message.
bool msg_validate_ex(const msg_t* msg, bool check_tree, bool log);
// Bytes from outside taken as a message: the pointer when len covers the
// header and the header's num_bytes and the header and root rules hold,
// else null. Logs nothing and does not check the field tree.
msg_t* msg_from_bytes(void* bytes, u64 len);
const msg_t* msg_from_bytes(const void* bytes, u64 len);
// One node and its subtree; depth 0 for the root. The caller vouches that the
// node's header and payload lie inside the message. Logs one line on failure.
bool msgdata_validate(const msgdata_t* node, u32 depth);

}  // namespace zw
