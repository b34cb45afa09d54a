// stringarray_t: strings kept one after another in one text block, with views.
#pragma once

#include "zw/core/inline/array.h"
#include "zw/core/string.h"

namespace zw {

struct stringarray_t {
    buffer_t buffer;          // the texts, each with its NUL, in the order of addition
    array_t<string_t> array;  // views into buffer, in list order
    array_t<u64> offsets;     // start offset of each view in buffer
};

void stringarray_init(stringarray_t& sa);
void stringarray_term(stringarray_t& sa);
void stringarray_clear(stringarray_t& sa);
void stringarray_set_tag(stringarray_t& sa, u32 tag);
void stringarray_set_flags(stringarray_t& sa, u32 flags);
inline u64 stringarray_size(const stringarray_t& sa) { return sa.array.size; }
inline bool stringarray_is_empty(const stringarray_t& sa) { return sa.array.size == 0; }
inline bool stringarray_not_empty(const stringarray_t& sa) { return sa.array.size != 0; }
inline const u8* stringarray_data(const stringarray_t& sa) { return buffer_ptr(sa.buffer); }
inline u64 stringarray_num_bytes(const stringarray_t& sa) { return sa.buffer.num_bytes; }
const string_t& stringarray_get(const stringarray_t& sa, u64 index);
bool stringarray_append(stringarray_t& sa, const string_t& s);
bool stringarray_append_cstr(stringarray_t& sa, const char* cstr);
bool stringarray_insert(stringarray_t& sa, const string_t& s, u64 index);
bool stringarray_insort(stringarray_t& sa, const string_t& s);
bool stringarray_find(const stringarray_t& sa, const string_t& s, u64& index);
bool stringarray_contains(const stringarray_t& sa, const string_t& s);
bool stringarray_lfind(const stringarray_t& sa, const string_t& s, u64& index);
bool stringarray_lcontains(const stringarray_t& sa, const string_t& s);
bool stringarray_copy(stringarray_t& dst, const stringarray_t& src);
void stringarray_set_packed(stringarray_t& sa, const void* ptr, u64 num_bytes);
bool stringarray_split(stringarray_t& sa, const string_t& text, const string_t& delimiters);
bool stringarray_eq(const stringarray_t& a, const stringarray_t& b);
bool stringarray_ne(const stringarray_t& a, const stringarray_t& b);

}  // namespace zw
