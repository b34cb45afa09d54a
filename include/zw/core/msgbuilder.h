// Building messages in one reusable block, and reading their fields.
//
// Building: msgbuilder_lock; msgbuilder_begin(b, msg id, MSGDATATYPE_Object)
// for the root; field functions and nested begin/end pairs; the final
// msgbuilder_end yields the message, which stays valid until the builder
// grows, is unlocked or is freed; send or copy it; msgbuilder_unlock.
//
// Reading: the get forms refer into the message (which must outlive them),
// the copy forms own their data. Getters leave the output unchanged when the
// field is absent or of another kind, so callers can preset defaults.
#pragma once

#include "zw/core/msg.h"
#include "zw/core/string.h"
#include "zw/core/stringarray.h"

namespace zw {

struct jsonvalue_t;

struct msgbuilder_t {
    u8* block;        // tag "msg", 16-byte aligned; null until the first message
    u32 capacity;
    u32 num_bytes;    // bytes used
    u32 msg_offset;   // header of the current message
    u32 parent;       // innermost open container, 0 when none
    u32 prev;         // last node added inside it, 0 when none yet
    u32 depth;        // open containers, the root included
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
// Appends a copy of a whole finished message; *out points at the copy.
bool msgbuilder_copy(msgbuilder_t& obj, const msg_t* msg, msg_t** out);
// Appends a parsed JSON value as a field of the open container (the JSON form
// of messages, msgjson.h); false, with the reason logged, when the value has
// no message form. A failing object or array is closed, holding what was
// appended before the failure.
bool msgbuilder_add_json(msgbuilder_t& obj, u16 field, const jsonvalue_t* value);

// Node access.
u32 msgdata_type(const msgdata_t* obj);
u16 msgdata_field(const msgdata_t* obj);
u32 msgdata_num_bytes(const msgdata_t* obj);
const void* msgdata_data(const msgdata_t* obj);
// First child when prev is null, else the sibling after prev; null at the end.
const msgdata_t* msgdata_next(const msgdata_t* obj, const msgdata_t* prev);
// The first child with the id, searching behind after to the end, then from
// the first child up to after.
const msgdata_t* msgdata_find(const msgdata_t* obj, const msgdata_t* after, u16 field);
// The container's base_offset; *out its first child or null.
u32 msgdata_children(const msgdata_t* obj, const msgdata_t** out);

// Exact-type readers.
bool msgdata_bool(const msgdata_t* obj, bool& out);
bool msgdata_s32(const msgdata_t* obj, s32& out);
bool msgdata_u32(const msgdata_t* obj, u32& out);
bool msgdata_s64(const msgdata_t* obj, s64& out);
bool msgdata_u64(const msgdata_t* obj, u64& out);
bool msgdata_f32(const msgdata_t* obj, f32& out);
bool msgdata_str(const msgdata_t* obj, string_t& out);      // refers into the message
bool msgdata_astr(const msgdata_t* obj, stringarray_t& out);  // refers into the message
bool msgdata_raw(const msgdata_t* obj, buffer_t& out);      // any node's payload, by reference

// Numeric conversions between S32, U32, S64, U64 and F32; false for anything
// else. Floats truncate toward zero and saturate (NaN gives 0).
bool msgdata_as_s32(const msgdata_t* obj, s32& out);
bool msgdata_as_u32(const msgdata_t* obj, u32& out);
bool msgdata_as_s64(const msgdata_t* obj, s64& out);
bool msgdata_as_u64(const msgdata_t* obj, u64& out);
bool msgdata_as_f32(const msgdata_t* obj, f32& out);

// Getters by field id. pos (optional) is the search position, in and out.
bool msgdata_get_bool(const msgdata_t* obj, const msgdata_t** pos, u16 field, bool& out);
bool msgdata_get_s32(const msgdata_t* obj, const msgdata_t** pos, u16 field, s32& out);
bool msgdata_get_u32(const msgdata_t* obj, const msgdata_t** pos, u16 field, u32& out);
bool msgdata_get_s64(const msgdata_t* obj, const msgdata_t** pos, u16 field, s64& out);
bool msgdata_get_u64(const msgdata_t* obj, const msgdata_t** pos, u16 field, u64& out);
bool msgdata_get_f32(const msgdata_t* obj, const msgdata_t** pos, u16 field, f32& out);
bool msgdata_get_str(const msgdata_t* obj, const msgdata_t** pos, u16 field, string_t& out);
bool msgdata_copy_str(const msgdata_t* obj, const msgdata_t** pos, u16 field, string_t& out);
bool msgdata_get_astr(const msgdata_t* obj, const msgdata_t** pos, u16 field, stringarray_t& out);
bool msgdata_copy_astr(const msgdata_t* obj, const msgdata_t** pos, u16 field, stringarray_t& out);
bool msgdata_get_raw(const msgdata_t* obj, const msgdata_t** pos, u16 field, buffer_t& out);
bool msgdata_copy_raw(const msgdata_t* obj, const msgdata_t** pos, u16 field, buffer_t& out);
bool msgdata_get_object(const msgdata_t* obj, const msgdata_t** pos, u16 field, const msgdata_t** out);

// Change-tracking getters: like the getters; a value that differs from
// *value is stored and sets changed (which is never cleared).
bool msgdata_update_bool(const msgdata_t* obj, const msgdata_t** pos, u16 field, bool& changed, bool& value);
bool msgdata_update_s32(const msgdata_t* obj, const msgdata_t** pos, u16 field, bool& changed, s32& value);
bool msgdata_update_u32(const msgdata_t* obj, const msgdata_t** pos, u16 field, bool& changed, u32& value);
bool msgdata_update_s64(const msgdata_t* obj, const msgdata_t** pos, u16 field, bool& changed, s64& value);
bool msgdata_update_u64(const msgdata_t* obj, const msgdata_t** pos, u16 field, bool& changed, u64& value);
bool msgdata_update_f32(const msgdata_t* obj, const msgdata_t** pos, u16 field, bool& changed, f32& value);
bool msgdata_update_str(const msgdata_t* obj, const msgdata_t** pos, u16 field, bool& changed, string_t& value);

}  // namespace zw
