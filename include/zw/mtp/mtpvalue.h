// PTP typed values: the value record whose type is the PTP data type code of
// the wire, its storage rules, reading, wire size, text, comparison and
// search, and the date-time helpers.
#pragma once

#include "zw/core/datetime.h"
#include "zw/core/inline/array.h"
#include "zw/core/string.h"
#include "zw/core/stringarray.h"
#include "zw/mtp/mtp_ag.h"

namespace zw {

struct mtpbuffer_t;

// Only the member matching `type` is live. Integers keep their value in the
// low bytes of their width.
struct mtpvalue_t {
    u32 type;
    union {
        u64 integer;
        array_t<s8> ai8;
        array_t<u8> au8;
        array_t<s16> ai16;
        array_t<u16> au16;
        array_t<s32> ai32;
        array_t<u32> au32;
        array_t<s64> ai64;
        array_t<u64> au64;
        stringarray_t astr;
        string_t str;
    };
};

bool mtpdatatype_is_array(u32 code);
u32 mtpdatatype_to_array(u32 code);
u32 mtpdatatype_to_scalar(u32 code);
// Width in bytes of an integer code or of an integer array code's elements (0 for others).
u32 mtpdatatype_width(u32 code);

void mtpvalue_init(mtpvalue_t& obj);
void mtpvalue_term(mtpvalue_t& obj);
void mtpvalue_set_type(mtpvalue_t& obj, u32 type);
void mtpvalue_clear(mtpvalue_t& obj);
void mtpvalue_copy(mtpvalue_t& dst, const mtpvalue_t& src);

bool mtpvalue_read(mtpvalue_t& obj, const mtpbuffer_t& data, u64& cursor);
bool mtpvalue_read_count(mtpvalue_t& obj, const mtpbuffer_t& data, u64& cursor, u64 count);

u64 mtpvalue_wire_size(const mtpvalue_t& obj);
void mtpvalue_to_str(const mtpvalue_t& obj, string_t& text);

u64 mtpvalue_array_size(const mtpvalue_t& obj);
// out is taken as a fresh value (its type is reset without freeing anything).
mtpvalue_t& mtpvalue_array_get(mtpvalue_t& out, const mtpvalue_t& obj, u64 index);
i32 mtpvalue_array_get_int(const mtpvalue_t& obj, u64 index);
u64 mtpvalue_array_get_uint(const mtpvalue_t& obj, u64 index);
bool mtpvalue_array_find(const mtpvalue_t& obj, const mtpvalue_t& scalar, u64& index);
bool mtpvalue_array_contains(const mtpvalue_t& obj, const mtpvalue_t& scalar);

i32 mtpvalue_as_int(const mtpvalue_t& obj);
u32 mtpvalue_as_uint(const mtpvalue_t& obj);
bool mtpvalue_eq(const mtpvalue_t& a, const mtpvalue_t& b);
bool mtpvalue_ne(const mtpvalue_t& a, const mtpvalue_t& b);

bool mtpvalue_parse_datetime(const mtpvalue_t& obj, datetime_t& dt);
// Waits until shortly before the next whole second of local time and gives
// that second plus count units.
void mtpdatetime_next_second(datetime_t& dt, i64 count, u32 unit);

// The display text of a property value under a protocol (never fails).
void mtpproperty_value_to_str(u32 protocol, u32 code, const mtpvalue_t& value, string_t& out);

}  // namespace zw
