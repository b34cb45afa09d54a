// Tagged byte buffers with copy on write, and Base64.
#pragma once

#include "zw/core/core_ag.h"
#include "zw/core/types.h"

namespace zw {

void buffer_init(buffer_t& buf);
buffer_t& buffer_init_reference(buffer_t& buf, const void* ptr, u64 num_bytes);
void buffer_term(buffer_t& buf);
void buffer_clear(buffer_t& buf);
void buffer_set_tag(buffer_t& buf, u32 tag);
void buffer_set_flags(buffer_t& buf, u32 flags);
void buffer_set_reference(buffer_t& buf, const void* ptr, u64 num_bytes);
void buffer_set_static(buffer_t& buf, void* ptr, u64 num_bytes, u64 max_bytes);
bool buffer_lock(buffer_t& buf, u64 num_bytes, u8** out);
void buffer_unlock(buffer_t& buf, u64 num_bytes);
bool buffer_reserve(buffer_t& buf, u64 num_bytes);
// For callers that write every byte they lock before anything reads it: as
// buffer_lock and buffer_reserve, but a new block is not zero-filled past the
// bytes kept from the old one. Under AddressSanitizer those bytes stay
// poisoned until a lock covers them, so that reading spare capacity is caught.
bool buffer_lock_uninit(buffer_t& buf, u64 num_bytes, u8** out);
bool buffer_reserve_uninit(buffer_t& buf, u64 num_bytes);
bool buffer_set(buffer_t& buf, const void* src, u64 len);
bool buffer_append(buffer_t& buf, const buffer_t& other);
bool buffer_append_bytes(buffer_t& buf, const void* src, u64 len);
bool buffer_remove_front(buffer_t& buf, u64 n);
bool buffer_copy(buffer_t& dst, const buffer_t& src);
bool buffer_assign(buffer_t& dst, const buffer_t& src);
// Hands a filled block on without copying it: dst takes src's block and
// shows its bytes [offset, offset + n); src gets dst's former block, empty,
// to write its next bytes into. A copy of dst made before keeps its bytes,
// since a write into a shared block copies first. Each buffer keeps its tag
// and flags. False, and nothing changes, unless src owns its dynamic block
// alone, the range lies inside src's bytes and dst holds a dynamic block or
// nothing.
bool buffer_swap_range(buffer_t& dst, buffer_t& src, u64 offset, u64 n);

inline bool buffer_is_empty(const buffer_t& buf) { return buf.num_bytes == 0; }
inline bool buffer_not_empty(const buffer_t& buf) { return buf.num_bytes != 0; }
inline u64 buffer_num_bytes(const buffer_t& buf) { return buf.num_bytes; }
inline u8* buffer_ptr(const buffer_t& buf) { return static_cast<u8*>(buf.ptr); }
inline u64 buffer_max_bytes(const buffer_t& buf) { return buf.max_bytes; }

u32 buffer_hash(const buffer_t& buf);
bool buffer_eq(const buffer_t& a, const buffer_t& b);
bool buffer_ne(const buffer_t& a, const buffer_t& b);
bool buffer_lt(const buffer_t& a, const buffer_t& b);
int buffer_compare(const buffer_t& a, const buffer_t& b);

bool base64_encode(string_t& out, const buffer_t& in);
bool base64_decode(buffer_t& out, const string_t& in);

}  // namespace zw
