// The message wire form: header accessors and the checks that every message
// from outside passes before anything in it is read.
#include "zw/core/msg.h"

#include <cstring>

#include "msg_internal.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"

namespace zw {

namespace detail {

// Reads a message in place as a fixed header plus an optional tree of nodes linked by offsets, and
// refuses any whose sizes or offsets do not add up. The header check runs first, because it proves
// that the root node lies inside num_bytes; the recursive node check then relies on that and
// proves the same for each child before reading its payload. msg_from_bytes applies only the
// header rules to raw bytes, while msg_validate walks the tree too. The accessors trust their
// input, so validate before following offsets.
const char* msg_check_header(const msg_t* obj) {
    if (obj == nullptr) return "obj != nullptr";
    if (obj->marker != MSG_MARKER) return "obj->marker == MSG_MARKER";
    const u32 mt = obj->msg_type;
    if (!msgtype_is_valid(mt)) return "msgtype_is_valid(mt)";
    const u64 data_offset = obj->data_offset;
    const u64 num_bytes = obj->num_bytes;
    if (!(data_offset == 0 || data_offset >= sizeof(msg_t)))
        return "obj->data_offset == 0 || obj->data_offset >= sizeof(msg_t)";
    // A message without a root is the bare header, so extra bytes after it are refused too.
    if (data_offset == 0) return num_bytes == sizeof(msg_t) ? nullptr : "obj->num_bytes == sizeof(msg_t)";
    if (num_bytes < sizeof(msg_t) + sizeof(msgdata_t)) return "obj->num_bytes >= sizeof(msg_t) + sizeof(msgdata_t)";
    // The root's header must lie inside the message before it is read.
    static constexpr const char* SIZE_RULE = "obj->num_bytes == obj->data_offset + data->base_offset + data->num_bytes";
    if (data_offset + sizeof(msgdata_t) > num_bytes) return SIZE_RULE;
    const msgdata_t* data = reinterpret_cast<const msgdata_t*>(reinterpret_cast<const u8*>(obj) + data_offset);
    // The root's payload must end exactly where the message ends. With data_offset 64, base_offset
    // 32 and 100 payload bytes, num_bytes must be 196; 195 or 197 fails.
    if (num_bytes != data_offset + u64(data->base_offset) + u64(data->num_bytes)) return SIZE_RULE;
    if (!(data->datatype == MSGDATATYPE_Object || data->datatype == MSGDATATYPE_Array))
        return "data->datatype == MSGDATATYPE_Object || data->datatype == MSGDATATYPE_Array";
    // The walk starts at the root and never follows its next_offset, so a sibling here would go
    // unchecked.
    if (data->next_offset != 0) return "data->next_offset == 0";
    return nullptr;
}

// The caller must already know that the node's header and its payload range are readable, since
// this function sees no buffer end. The header check ensures it for the root and the child loop
// below for every deeper node.
const char* msgdata_check(const msgdata_t* obj, u32 depth, u32* fail_depth) {
    *fail_depth = depth;
    if (obj == nullptr) return "obj != nullptr";
    const u32 dt = obj->datatype;
    if (!msgdatatype_is_valid(dt)) return "msgdatatype_is_valid(dt)";

    u64 min_size = 0;
    u64 max_size = MSGDATA_MAX_SIZE;
    // Fixed-size types get equal bounds, so a U64 of 4 bytes fails the minimum and one of 12 fails
    // the maximum. A Str needs at least its terminator. Other types may be empty.
    switch (dt) {
    case MSGDATATYPE_Bool: min_size = max_size = 1; break;
    case MSGDATATYPE_S32:
    case MSGDATATYPE_U32:
    case MSGDATATYPE_F32: min_size = max_size = 4; break;
    case MSGDATATYPE_S64:
    case MSGDATATYPE_U64: min_size = max_size = 8; break;
    case MSGDATATYPE_Str: min_size = 1; break;
    default: break;
    }
    const bool container = dt == MSGDATATYPE_Object || dt == MSGDATATYPE_Array;
    // All sums below are taken in 64 bits, so no 32-bit field can overflow them.
    const u64 num_bytes = obj->num_bytes;
    const u64 base_offset = obj->base_offset;
    const u64 next_offset = obj->next_offset;
    if (num_bytes < min_size) return "obj->num_bytes >= min_size";
    if (num_bytes > max_size) return "obj->num_bytes <= max_size";
    if (!(base_offset == 0 || base_offset >= sizeof(msgdata_t)))
        return "obj->base_offset == 0 || obj->base_offset >= sizeof(msgdata_t)";
    // An empty container therefore has base_offset 0, and a container with a payload offset has at
    // least one child to walk.
    if (base_offset != 0 && num_bytes == 0) return "obj->num_bytes > 0";
    // A value node without a payload has no bytes to read; readers would
    // otherwise be handed a null payload with a size.
    if (!container && base_offset == 0 && num_bytes != 0) return "obj->base_offset != 0 || obj->num_bytes == 0";
    if (next_offset != 0) {
        if (next_offset < sizeof(msgdata_t)) return "obj->next_offset >= sizeof(msgdata_t)";
        // A sibling may not start inside this node's payload: with base_offset 32 and 10 payload
        // bytes, next_offset must be at least 42.
        if (next_offset < base_offset + num_bytes) return "obj->next_offset >= obj->base_offset + obj->num_bytes";
    }

    const u8* node = reinterpret_cast<const u8*>(obj);
    if (dt == MSGDATATYPE_Str) {
        const char* cstr = reinterpret_cast<const char*>(node + base_offset);
        // Cannot wrap: the minimum size for Str is 1. The earlier rules also force a nonzero
        // base_offset here, so the text is never read from the node's own header.
        const u64 length = num_bytes - 1;
        if (!(cstr[length] == 0 && std::memchr(cstr, 0, length) == nullptr))
            return "cstr[length] == 0 && length == strlen(cstr)";
    }

    // Each string ends in a zero byte, so a field with no more bytes than the limit cannot exceed
    // it and needs no count.
    if (dt == MSGDATATYPE_AStr && num_bytes > MSGDATA_MAX_STRINGS) {
        // Every string costs a record of its own when the field is read: a
        // field of zero bytes alone would cost some 57 times its size.
        const char* p = reinterpret_cast<const char*>(node + base_offset);
        const char* end = p + num_bytes;
        u64 count = 0;
        // Counts terminators: "a", 0, "b", 0 gives two. Bytes after the last zero are not counted,
        // as memchr then returns null and ends the loop.
        while (p < end && (p = static_cast<const char*>(std::memchr(p, 0, u64(end - p)))) != nullptr) {
            if (++count > MSGDATA_MAX_STRINGS) return "num_strings <= MSGDATA_MAX_STRINGS";
            ++p;
        }
    }

    if (container && base_offset != 0) {
        // Nodes below the deepest level would be walked unchecked: refuse them.
        if (depth >= MSGDATA_MAX_DEPTH) return "depth < MSGDATA_MAX_DEPTH";
        const u64 end = base_offset + num_bytes;
        // Offsets are relative to the node that holds them. With base_offset 32, the first child
        // sits at 32; if its next_offset is 48, the second sits at 80.
        u64 ptr = base_offset;
        for (;;) {
            // The child's header must fit before its fields are read. This also catches a step
            // from the previous child that lands too near the end.
            if (ptr + sizeof(msgdata_t) > end) return "ptr + sizeof(msgdata_t) <= end";
            const msgdata_t* next = reinterpret_cast<const msgdata_t*>(node + ptr);
            // Must come before the recursion, which reads the child's payload without knowing
            // where the parent ends.
            if (ptr + u64(next->base_offset) + u64(next->num_bytes) > end)
                return "ptr + next->base_offset + next->num_bytes <= end";
            if (const char* rule = msgdata_check(next, depth + 1, fail_depth)) return rule;
            const u64 step = next->next_offset;
            if (step == 0) break;
            // The subtraction cannot wrap, because this child's header already fitted before end.
            // A nonzero step was also checked to be at least one node header, so ptr always
            // advances and the loop ends.
            if (step > base_offset + num_bytes - sizeof(msgdata_t))
                return "next->next_offset <= obj->base_offset + obj->num_bytes - sizeof(msgdata_t)";
            ptr += step;
        }
    }
    *fail_depth = depth;
    return nullptr;
}

}  // namespace detail

// Where the assert does not stop the program, a null message reads as 0, here and in the accessors
// below; a caller cannot tell that from a stored 0.
u32 msg_num_bytes(const msg_t* obj) {
    zw_ASSERT(obj != nullptr);
    return obj ? obj->num_bytes : 0;
}

u32 msg_type(const msg_t* obj) {
    zw_ASSERT(obj != nullptr);
    return obj ? obj->msg_type : 0;
}

u16 msg_id(const msg_t* obj) {
    zw_ASSERT(obj != nullptr);
    return obj ? obj->msg_id : 0;
}

u32 msg_seq_num(const msg_t* obj) {
    zw_ASSERT(obj != nullptr);
    return obj ? obj->seq_num : 0;
}

u32 msg_user_id(const msg_t* obj) {
    zw_ASSERT(obj != nullptr);
    return obj ? obj->user_id : 0;
}

u32 msg_src(const msg_t* obj) {
    zw_ASSERT(obj != nullptr);
    return obj ? obj->src_id : 0;
}

u32 msg_src_session(const msg_t* obj) {
    zw_ASSERT(obj != nullptr);
    return obj ? obj->src_session : 0;
}

u32 msg_dst(const msg_t* obj) {
    zw_ASSERT(obj != nullptr);
    return obj ? obj->dst_id : 0;
}

u32 msg_dst_session(const msg_t* obj) {
    zw_ASSERT(obj != nullptr);
    return obj ? obj->dst_session : 0;
}

u32 msg_flags(const msg_t* obj) {
    zw_ASSERT(obj != nullptr);
    return obj ? obj->flags : 0;
}

bool msg_is_nack(const msg_t* obj) {
    zw_ASSERT(obj != nullptr);
    return obj ? (obj->flags & MSGFLAG_Nack) != 0 : false;
}

// Returns a pointer into the message itself, valid only as long as its bytes are, or null when
// there is no root. The offset is not checked here.
msgdata_t* msg_data(msg_t* obj) {
    zw_ASSERT(obj != nullptr);
    if (!obj || obj->data_offset == 0) return nullptr;
    return reinterpret_cast<msgdata_t*>(reinterpret_cast<u8*>(obj) + obj->data_offset);
}

const msgdata_t* msg_data(const msg_t* obj) { return msg_data(const_cast<msg_t*>(obj)); }

bool msg_validate(const msg_t* msg) { return msg_validate_ex(msg, true, true); }

bool msg_validate_ex(const msg_t* msg, bool check_tree, bool log) {
    if (const char* rule = detail::msg_check_header(msg)) {
        if (log) log_print(LOGLEVEL_Error, LOGCATEGORY_Message, "failed msgdata validation: %s", rule);
        return false;
    }
    // The root is only reached once the header rules hold. With check_tree false, a true result
    // says nothing about the nodes below the root's header.
    if (!check_tree || msg->data_offset == 0) return true;
    u32 depth = 0;
    if (const char* rule = detail::msgdata_check(msg_data(msg), 0, &depth)) {
        // One line for the whole message, whatever depth the fault lies at.
        log_print(LOGLEVEL_Error, LOGCATEGORY_Message,
                  "failed msgdata validation: msgdata_validate(data, 0): %s (depth %u)", rule, depth);
        return false;
    }
    return true;
}

// Copies nothing: the result points into the caller's bytes, which must outlive it. Bytes beyond
// num_bytes are accepted, and the field tree is not checked.
const msg_t* msg_from_bytes(const void* bytes, u64 len) {
    if (bytes == nullptr || len < sizeof(msg_t)) return nullptr;
    const msg_t* msg = static_cast<const msg_t*>(bytes);
    // Must precede the header check, which trusts num_bytes when it reads the root. With len 100
    // and num_bytes 120, the root could lie past the buffer.
    if (len < msg->num_bytes) return nullptr;
    if (detail::msg_check_header(msg) != nullptr) return nullptr;
    return msg;
}

msg_t* msg_from_bytes(void* bytes, u64 len) {
    return const_cast<msg_t*>(msg_from_bytes(static_cast<const void*>(bytes), len));
}

// depth is the level node is taken to sit at, so it counts towards the nesting limit: starting at
// 2 leaves two levels fewer than starting at 0.
bool msgdata_validate(const msgdata_t* node, u32 depth) {
    u32 fail_depth = depth;
    const char* rule = detail::msgdata_check(node, depth, &fail_depth);
    if (rule == nullptr) return true;
    // The depth is logged only when the fault was recorded at another level than the starting
    // node's.
    if (fail_depth == depth)
        log_print(LOGLEVEL_Error, LOGCATEGORY_Message, "failed msgdata validation: %s", rule);
    else
        log_print(LOGLEVEL_Error, LOGCATEGORY_Message, "failed msgdata validation: %s (depth %u)", rule, fail_depth);
    return false;
}

}  // namespace zw
