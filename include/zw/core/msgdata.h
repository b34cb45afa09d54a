// Reading the fields of a message.
//
// The get forms refer into the message (which must outlive them), the copy
// forms own their data. Getters leave the output unchanged when the field is
// absent or of another kind, so callers can preset defaults.
#pragma once

#include "zw/core/buffer.h"
#include "zw/core/msg.h"
#include "zw/core/string.h"
#include "zw/core/stringarray.h"

namespace zw {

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
bool msgdata_str(const msgdata_t* obj, string_t& out);        // refers into the message
bool msgdata_astr(const msgdata_t* obj, stringarray_t& out);  // refers into the message
bool msgdata_raw(const msgdata_t* obj, buffer_t& out);        // any node's payload, by reference

// Numeric conversions between S32, U32, S64, U64 and F32; false for anything
// else. Floats truncate toward zero and saturate (NaN gives 0).
bool msgdata_as_s32(const msgdata_t* obj, s32& out);
bool msgdata_as_u32(const msgdata_t* obj, u32& out);
bool msgdata_as_s64(const msgdata_t* obj, s64& out);
bool msgdata_as_u64(const msgdata_t* obj, u64& out);
bool msgdata_as_f32(const msgdata_t* obj, f32& out);

// Getters by field id. pos (optional) is the search position, in and out.
// The integer getters read a number of any kind that holds an integer within
// their type's range; a fraction or a value beyond the range is not read.
// (A negative S64 is read by msgdata_get_u64 as its two's complement, the
// JSON form of large U64 values.)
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

// An integer field of a request, read with the range it may hold. True when
// the field is absent (found false, out unchanged) or holds a whole number
// from min to max, of any number kind (9.0 is 9); false when it is present
// with anything else (a fraction, a number outside the range, a text), with
// one Warning naming the field: such a request is refused, not read as if the
// field were missing.
bool msgdata_read_integer(const msgdata_t* obj, u16 field, s64 min, s64 max, bool& found, s64& out);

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
