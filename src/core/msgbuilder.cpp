// The message builder: one message at a time, built in place in a reusable
// block. Open containers keep the builder's stack inside the message itself:
// while a container is open its num_bytes holds the parent offset and its
// next_offset the prev offset to restore when it closes.
#include "zw/core/msgbuilder.h"

#include <cstring>

#include "zw/core/debug.h"
#include "zw/core/memory.h"

namespace zw {

namespace {

constexpr u32 MSGBUILDER_TAG = memorytag("msg");
// Offsets inside the block are 32-bit.
constexpr u64 MSGBUILDER_MAX_BYTES = 0xFFFFFFF0ull;

// a is a power of two.
inline u64 align_up(u64 n, u64 a) { return (n + a - 1) & ~(a - 1); }

inline msgdata_t* node_at(msgbuilder_t& obj, u64 offset) { return reinterpret_cast<msgdata_t*>(obj.block + offset); }

// Lets go of the builder's block: a heap block is freed, a counted one
// released (its holders keep it).
void drop_block(msgbuilder_t& obj) {
    if (obj.mapped) {
        msgblock_unlend(obj.mapped);
        msgblock_release(obj.mapped);
    } else if (obj.block) {
        memory_release(obj.block);
    }
    obj.block = nullptr;
    obj.mapped = nullptr;
    obj.capacity = 0;
}

// Makes room for the used size to become `needed`, for a piece of `piece` bytes.
// A block of MSGBLOCK_MIN_BYTES or more is a counted one, whose room is
// used whole.
bool ensure(msgbuilder_t& obj, u64 needed, u64 piece) {
    if (needed < obj.capacity) return true;
    u64 capacity = align_up(2 * u64(obj.capacity) + 1024 + piece, 16);
    if (capacity > MSGBUILDER_MAX_BYTES) capacity = MSGBUILDER_MAX_BYTES;
    if (needed >= capacity) return false;
    u8* block = nullptr;
    msgblock_t* mapped = nullptr;
    if (capacity >= MSGBLOCK_MIN_BYTES && (mapped = msgblock_acquire(capacity)) != nullptr) {
        block = msgblock_data(mapped);
        const u64 room = msgblock_room(mapped);
        capacity = room < MSGBUILDER_MAX_BYTES ? room & ~u64(15) : MSGBUILDER_MAX_BYTES;
    } else {
        block = static_cast<u8*>(memory_alloc(capacity, 16, MSGBUILDER_TAG, 0));
    }
    if (!block) return false;
    if (obj.block) std::memcpy(block, obj.block, obj.num_bytes);
    drop_block(obj);
    obj.block = block;
    obj.mapped = mapped;
    obj.capacity = u32(capacity);
    return true;
}

// Moves the used size up to `to`, clearing the gap, so that no stale bytes of
// an earlier message travel in the alignment gaps.
inline void pad_to(msgbuilder_t& obj, u64 to) {
    if (to > obj.num_bytes) std::memset(obj.block + obj.num_bytes, 0, to - obj.num_bytes);
    obj.num_bytes = u32(to);
}

// Appends a node header and room for its payload, links it into the open
// container and makes it the previous sibling. *payload is 0 without payload.
// Fails where the message would stop being valid: a payload or a container
// larger than MSGDATA_MAX_SIZE, or children below the deepest level; a
// refused node leaves the builder as it was. Every field goes through here,
// so it is kept inline: the sizes and alignments of fixed-size fields fold.
[[gnu::always_inline]] inline bool add_node(msgbuilder_t& obj, u16 field, u32 type, u64 size, u64 align, u32* offset,
                                            u32* payload) {
    zw_ASSERT((align & (align - 1)) == 0);
    if (size > MSGDATA_MAX_SIZE) return false;
    // The open containers lie at levels 0 .. depth - 1; a child of the
    // innermost one would lie at level depth.
    if (obj.depth > MSGDATA_MAX_DEPTH) return false;
    const u64 used = obj.num_bytes;
    const u64 h = align_up(used, 4);
    const u64 after = h + sizeof(msgdata_t);
    const u64 p = size > 0 ? align_up(after, align) : 0;
    const u64 end = size > 0 ? p + size : after;
    // The root container holds everything: it is the first to grow too large.
    if (obj.depth > 0 && end - (u64(obj.msg_offset) + sizeof(msg_t) + sizeof(msgdata_t)) > MSGDATA_MAX_SIZE) {
        return false;
    }
    if (end > MSGBUILDER_MAX_BYTES) return false;
    if (end >= obj.capacity && !ensure(obj, end, end - used)) return false;
    u8* block = obj.block;
    // The gap before the header (under four bytes): four zero bytes from the
    // old end, the rest of them lie in the header written below.
    const u32 zero = 0;
    std::memcpy(block + used, &zero, sizeof(zero));
    if (p > after) std::memset(block + after, 0, p - after);
    obj.num_bytes = u32(end);

    msgdata_t node;
    node.num_bytes = u32(size);
    node.field = field;
    node.datatype = u8(type);
    node.reserved = 0;
    node.next_offset = 0;
    node.base_offset = size > 0 ? u32(p - h) : 0;
    std::memcpy(block + h, &node, sizeof(node));

    if (obj.prev != 0) {
        msgdata_t* prev = node_at(obj, obj.prev);
        zw_ASSERT(prev->next_offset == 0);
        prev->next_offset = u32(h - obj.prev);
    } else if (obj.parent != 0) {
        msgdata_t* parent = node_at(obj, obj.parent);
        zw_ASSERT(parent->base_offset == 0);
        parent->base_offset = u32(h - obj.parent);
    }
    obj.prev = u32(h);
    *offset = u32(h);
    *payload = u32(p);
    return true;
}

// Room for a value of size bytes inside the open object; null when refused.
[[gnu::always_inline]] inline u8* add_space(msgbuilder_t& obj, u16 field, u32 type, u64 size, u64 align) {
    zw_ASSERT(obj.is_locked);
    zw_ASSERT(obj.depth > 0);
    if (!obj.is_locked || obj.depth == 0) return nullptr;
    u32 h = 0, p = 0;
    if (!add_node(obj, field, type, size, align, &h, &p)) return nullptr;
    return obj.block + p;
}

[[gnu::always_inline]] inline bool add_value(msgbuilder_t& obj, u16 field, u32 type, const void* src, u64 size,
                                             u64 align) {
    u8* room = add_space(obj, field, type, size, align);
    if (!room) return false;
    if (size > 0) std::memcpy(room, src, size);
    return true;
}

}  // namespace

void msgbuilder_init(msgbuilder_t& obj) {
    obj.block = nullptr;
    obj.mapped = nullptr;
    obj.capacity = 0;
    obj.num_bytes = 0;
    obj.msg_offset = 0;
    obj.parent = 0;
    obj.prev = 0;
    obj.depth = 0;
    obj.is_locked = false;
}

void msgbuilder_term(msgbuilder_t& obj) {
    drop_block(obj);
    msgbuilder_init(obj);
}

void msgbuilder_lock(msgbuilder_t& obj) {
    zw_ASSERT(obj.is_locked == false);
    obj.num_bytes = 0;
    obj.msg_offset = 0;
    obj.parent = 0;
    obj.prev = 0;
    obj.depth = 0;
    obj.is_locked = true;
}

void msgbuilder_unlock(msgbuilder_t& obj) {
    zw_ASSERT(obj.is_locked);
    // The last message's header is cleared, so that a pointer kept past the
    // unlock finds no message, unless others still hold the counted block it
    // lies in: they send it as it is. A counted block is given back at every
    // unlock, kept for the next large message or returned to the system.
    if (obj.mapped) msgblock_unlend(obj.mapped);
    const bool shared = obj.mapped && msgblock_is_shared(obj.mapped);
    if (!shared && obj.block && u64(obj.msg_offset) + sizeof(msg_t) <= obj.capacity)
        std::memset(obj.block + obj.msg_offset, 0, sizeof(msg_t));
    if (obj.mapped) drop_block(obj);
    obj.is_locked = false;
}

bool msgbuilder_begin(msgbuilder_t& obj, u16 id, u32 type) {
    zw_ASSERT(obj.is_locked);
    zw_ASSERT(type == MSGDATATYPE_Object || type == MSGDATATYPE_Array);
    if (!obj.is_locked || !(type == MSGDATATYPE_Object || type == MSGDATATYPE_Array)) return false;
    const bool root = obj.depth == 0;
    if (root) {
        const u64 m = align_up(obj.num_bytes, 4);
        if (!ensure(obj, m + sizeof(msg_t), sizeof(msg_t))) return false;
        pad_to(obj, m);
        std::memset(obj.block + m, 0, sizeof(msg_t));
        obj.num_bytes = u32(m + sizeof(msg_t));
        obj.msg_offset = u32(m);
        // The root is linked to nothing.
        obj.parent = 0;
        obj.prev = 0;
    }
    u32 h = 0, p = 0;
    if (!add_node(obj, root ? 0 : id, type, 0, 1, &h, &p)) return false;
    if (root) {
        msg_t* msg = reinterpret_cast<msg_t*>(obj.block + obj.msg_offset);
        msg->marker = MSG_MARKER;
        msg->data_offset = h - obj.msg_offset;
        msg->msg_id = id;
    }
    msgdata_t* node = node_at(obj, h);
    node->num_bytes = obj.parent;
    node->next_offset = obj.prev;
    obj.depth += 1;
    obj.parent = h;
    obj.prev = 0;
    return true;
}

bool msgbuilder_end(msgbuilder_t& obj, msg_t** msg) {
    if (msg) *msg = nullptr;
    if (!obj.block || obj.depth == 0 || obj.parent == 0) return false;
    const u32 c = obj.parent;
    msgdata_t* node = node_at(obj, c);
    const u32 parent = node->num_bytes;
    const u32 prev = node->next_offset;
    node->num_bytes = obj.num_bytes - c - node->base_offset;
    node->next_offset = 0;
    obj.depth -= 1;
    obj.parent = parent;
    obj.prev = prev;
    if (obj.depth == 0) {
        msg_t* out = reinterpret_cast<msg_t*>(obj.block + obj.msg_offset);
        out->num_bytes = obj.num_bytes - obj.msg_offset;
        zw_ASSERT(msg != nullptr);
        if (msg) *msg = out;
    }
    return true;
}

bool msgbuilder_add_bool(msgbuilder_t& obj, u16 field, bool value) {
    const u8 byte = value ? 1 : 0;
    return add_value(obj, field, MSGDATATYPE_Bool, &byte, 1, 1);
}

bool msgbuilder_add_s32(msgbuilder_t& obj, u16 field, s32 value) {
    return add_value(obj, field, MSGDATATYPE_S32, &value, 4, 4);
}

bool msgbuilder_add_u32(msgbuilder_t& obj, u16 field, u32 value) {
    return add_value(obj, field, MSGDATATYPE_U32, &value, 4, 4);
}

bool msgbuilder_add_s64(msgbuilder_t& obj, u16 field, s64 value) {
    return add_value(obj, field, MSGDATATYPE_S64, &value, 8, 8);
}

bool msgbuilder_add_u64(msgbuilder_t& obj, u16 field, u64 value) {
    return add_value(obj, field, MSGDATATYPE_U64, &value, 8, 8);
}

bool msgbuilder_add_f32(msgbuilder_t& obj, u16 field, f32 value) {
    return add_value(obj, field, MSGDATATYPE_F32, &value, 4, 4);
}

bool msgbuilder_add_str(msgbuilder_t& obj, u16 field, const string_t& value) {
    // The text and its NUL; a string without storage is the empty text. A
    // NUL inside the text would make the field invalid: refused.
    const u64 length = string_length(value);
    if (std::memchr(string_cstr(value), 0, length) != nullptr) return false;
    return add_value(obj, field, MSGDATATYPE_Str, string_cstr(value), length + 1, 1);
}

bool msgbuilder_add_astr(msgbuilder_t& obj, u16 field, const stringarray_t& value) {
    if (stringarray_size(value) > MSGDATA_MAX_STRINGS) return false;
    return add_value(obj, field, MSGDATATYPE_AStr, stringarray_data(value), stringarray_num_bytes(value), 1);
}

bool msgbuilder_add_raw(msgbuilder_t& obj, u16 field, const buffer_t& value) {
    return add_value(obj, field, MSGDATATYPE_Raw, buffer_ptr(value), buffer_num_bytes(value), 1);
}

bool msgbuilder_add_raw_space(msgbuilder_t& obj, u16 field, u64 size, u8** out) {
    *out = add_space(obj, field, MSGDATATYPE_Raw, size, 1);
    return *out != nullptr;
}

bool msgbuilder_lend(msgbuilder_t& obj, const msg_t* msg) {
    zw_ASSERT(obj.is_locked);
    return obj.is_locked && obj.mapped && msgblock_lend(obj.mapped, msg);
}

bool msgbuilder_copy(msgbuilder_t& obj, const msg_t* msg, msg_t** out) {
    if (out) *out = nullptr;
    if (msg == nullptr) return false;
    const u64 num_bytes = msg->num_bytes;
    zw_ASSERT(num_bytes > 0);
    if (num_bytes == 0) return false;
    const u64 m = align_up(obj.num_bytes, 4);
    if (m + num_bytes > MSGBUILDER_MAX_BYTES) return false;
    // The message may lie in this builder's block, which growing replaces.
    const u8* src = reinterpret_cast<const u8*>(msg);
    const bool inside = obj.block && src >= obj.block && src < obj.block + obj.capacity;
    const u64 src_offset = inside ? u64(src - obj.block) : 0;
    if (inside && src_offset + num_bytes > obj.capacity) return false;
    if (!ensure(obj, m + num_bytes, num_bytes)) return false;
    if (inside) src = obj.block + src_offset;
    pad_to(obj, m);
    std::memmove(obj.block + m, src, num_bytes);
    obj.num_bytes = u32(m + num_bytes);
    obj.msg_offset = u32(m);
    if (out) *out = reinterpret_cast<msg_t*>(obj.block + m);
    return true;
}

}  // namespace zw
