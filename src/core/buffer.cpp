// Tagged byte buffers with copy on write, and Base64.
#include "zw/core/buffer.h"

#include <farmhash.h>

#include <cstring>

#include "zw/core/asan.h"
#include "zw/core/debug.h"
#include "zw/core/memory.h"
#include "zw/core/string.h"

namespace zw {

namespace {

constexpr u32 NO_STORAGE = BUFFERSTORAGE_Unknown;

// Only a dynamically allocated block carries a reference count that this buffer holds; static and
// referenced memory belongs to somebody else and is left alone. The fields still name the old
// block afterwards, so each caller must overwrite or reset them.
void release_owned(buffer_t& obj) {
    if (obj.storage == BUFFERSTORAGE_DynamicAllocation) memory_release(obj.mem);
}

// dst drops its own block and takes src's memory and flags; it keeps its tag.
void take_over(buffer_t& dst, const buffer_t& src) {
    // No count is added for src's block here. A caller that shares an owned block must retain it
    // first, as buffer_copy does.
    release_owned(dst);
    dst.ptr = src.ptr;
    dst.mem = src.mem;
    dst.num_bytes = src.num_bytes;
    dst.max_bytes = src.max_bytes;
    dst.flags = src.flags;
    dst.storage = src.storage;
}

}  // namespace

// Overwrites the fields without releasing anything, so it is meant for an object that owns no
// block yet.
void buffer_init(buffer_t& obj) {
    obj.ptr = nullptr;
    obj.mem = nullptr;
    obj.num_bytes = 0;
    obj.max_bytes = 0;
    obj.tag = memorytag("buf");
    obj.flags = 0;
    obj.storage = NO_STORAGE;
}

buffer_t& buffer_init_reference(buffer_t& obj, const void* ptr, u64 num_bytes) {
    buffer_init(obj);
    // The const_cast is only for storage in the field: with max_bytes at 0 and this storage kind,
    // lock never writes in place and copies the bytes to a new block first.
    obj.ptr = const_cast<void*>(ptr);
    obj.num_bytes = num_bytes;
    obj.storage = BUFFERSTORAGE_ConstReference;
    return obj;
}

void buffer_term(buffer_t& obj) {
    release_owned(obj);
    obj.ptr = nullptr;
    obj.mem = nullptr;
    obj.num_bytes = 0;
    obj.max_bytes = 0;
    obj.tag = 0;
    obj.flags = 0;
    // Resetting the storage kind makes a second call harmless, because release_owned then finds
    // nothing to release.
    obj.storage = NO_STORAGE;
}

// Without BUFFERFLAG_FreeOnClear an owned or static block stays attached through mem and max_bytes
// while ptr becomes null, so the next lock can reuse it without allocating.
void buffer_clear(buffer_t& obj) {
    obj.ptr = nullptr;
    obj.num_bytes = 0;
    if (obj.storage == BUFFERSTORAGE_ConstReference) {
        obj.mem = nullptr;
        obj.max_bytes = 0;
        obj.storage = NO_STORAGE;
    } else if (obj.flags & BUFFERFLAG_FreeOnClear) {
        release_owned(obj);
        obj.mem = nullptr;
        obj.max_bytes = 0;
        obj.storage = NO_STORAGE;
    }
}

// The tag is read when lock allocates, so a change affects later blocks and not the present one.
void buffer_set_tag(buffer_t& obj, u32 tag) { obj.tag = tag; }
void buffer_set_flags(buffer_t& obj, u32 flags) { obj.flags = flags; }

// The memory must outlive the reference. The old block is released first, so ptr must not point
// into a block that only this buffer holds.
void buffer_set_reference(buffer_t& obj, const void* ptr, u64 num_bytes) {
    release_owned(obj);
    obj.ptr = const_cast<void*>(ptr);
    obj.mem = nullptr;
    obj.num_bytes = num_bytes;
    obj.max_bytes = 0;
    obj.storage = BUFFERSTORAGE_ConstReference;
}

// Locks write straight into the caller's memory while the request fits max_bytes; a larger one
// moves the contents to an allocated block and leaves the caller's memory behind.
void buffer_set_static(buffer_t& obj, void* ptr, u64 num_bytes, u64 max_bytes) {
    release_owned(obj);
    obj.ptr = ptr;
    obj.mem = ptr;
    obj.num_bytes = num_bytes;
    obj.max_bytes = max_bytes;
    obj.storage = BUFFERSTORAGE_StaticData;
}

namespace {

// Bytes [from, to) of an owned block that nobody wrote yet: poisoned under
// AddressSanitizer, so that a read before a write is reported.
void poison_unwritten(const buffer_t& obj, u64 from, u64 to) {
#ifdef ZW_ASAN
    if (obj.storage == BUFFERSTORAGE_DynamicAllocation && from < to)
        ASAN_POISON_MEMORY_REGION(static_cast<u8*>(obj.mem) + from, to - from);
#else
    (void)obj;
    (void)from;
    (void)to;
#endif
}

// A lock hands out [0, num_bytes) for writing.
void unpoison_locked(const buffer_t& obj, u64 num_bytes) {
#ifdef ZW_ASAN
    // A reused block may still have a poisoned tail from an earlier lock or reserve, and writing
    // there would be reported.
    if (obj.storage == BUFFERSTORAGE_DynamicAllocation) ASAN_UNPOISON_MEMORY_REGION(obj.mem, num_bytes);
#else
    (void)obj;
    (void)num_bytes;
#endif
}

// Makes the first num_bytes writable and keeps the old contents. The block is used in place when
// it is large enough and either static or held by this buffer alone; otherwise the contents go to
// a fresh block, which is the copy on write. The length stays unchanged until buffer_unlock sets
// it. zero_fill acts on fresh blocks only, so a reused block keeps its old bytes.
bool lock(buffer_t& obj, u64 num_bytes, u8** out, bool zero_fill) {
    zw_ASSERT(num_bytes > 0);
    if (obj.max_bytes >= num_bytes &&
        (obj.storage == BUFFERSTORAGE_StaticData ||
         (obj.storage == BUFFERSTORAGE_DynamicAllocation && memory_refcount(obj.mem) == 1))) {
        // A block shown from an offset (buffer_swap_range): the bytes kept
        // move to its front, where the lock hands them out.
        if (obj.ptr && obj.ptr != obj.mem && obj.num_bytes) std::memmove(obj.mem, obj.ptr, obj.num_bytes);
        // Also restores ptr after buffer_clear, which nulls it but keeps mem.
        obj.ptr = obj.mem;
        unpoison_locked(obj, num_bytes);
        if (out) *out = static_cast<u8*>(obj.mem);
        return true;
    }
    u64 capacity = num_bytes;
    if ((obj.flags & BUFFERFLAG_AutoResize) && obj.max_bytes < num_bytes) {
        // Grows by half to save reallocations, with a floor of 16: a request for 100 bytes
        // allocates 150, and one for 4 gives 6, raised to 16.
        capacity = num_bytes * 3 / 2;
        if (capacity < 16) capacity = 16;
    }
    void* block = memory_alloc(capacity, 4, obj.tag, obj.flags);
    // Nothing has been released yet, so a failed allocation leaves the buffer as it was.
    if (!block) {
        if (out) *out = nullptr;
        return false;
    }
    u64 keep = obj.num_bytes < capacity ? obj.num_bytes : capacity;
    if (keep && obj.ptr) std::memcpy(block, obj.ptr, keep);
    if (zero_fill) std::memset(static_cast<u8*>(block) + keep, 0, capacity - keep);
    // Must come after the copy, since ptr may point into the block that is released here.
    release_owned(obj);
    obj.ptr = block;
    obj.mem = block;
    obj.max_bytes = capacity;
    obj.storage = BUFFERSTORAGE_DynamicAllocation;
    if (!zero_fill) poison_unwritten(obj, num_bytes, capacity);
    if (out) *out = static_cast<u8*>(block);
    return true;
}

bool reserve(buffer_t& obj, u64 num_bytes, bool zero_fill) {
    if (num_bytes == 0) return true;
    u64 keep = obj.num_bytes;
    if (!lock(obj, num_bytes, nullptr, zero_fill)) return false;
    // lock does not change the length, but the new capacity may be smaller than it, so it is
    // capped to stay within the block.
    obj.num_bytes = keep < obj.max_bytes ? keep : obj.max_bytes;
    // lock unpoisoned the whole reserved range, yet reserve hands out no pointer, so everything
    // past the contents is poisoned again.
    if (!zero_fill) poison_unwritten(obj, obj.num_bytes, obj.max_bytes);
    return true;
}

}  // namespace

bool buffer_lock(buffer_t& obj, u64 num_bytes, u8** out) { return lock(obj, num_bytes, out, true); }

bool buffer_lock_uninit(buffer_t& obj, u64 num_bytes, u8** out) { return lock(obj, num_bytes, out, false); }

void buffer_unlock(buffer_t& obj, u64 num_bytes) {
    zw_ASSERT(obj.max_bytes >= num_bytes);
    // The block must not become shared between lock and unlock, or the writes would show in the
    // other buffer too.
    zw_ASSERT(obj.storage != BUFFERSTORAGE_DynamicAllocation || memory_refcount(obj.mem) == 1);
    obj.num_bytes = num_bytes;
}

bool buffer_reserve(buffer_t& obj, u64 num_bytes) { return reserve(obj, num_bytes, true); }

bool buffer_reserve_uninit(buffer_t& obj, u64 num_bytes) { return reserve(obj, num_bytes, false); }

bool buffer_set(buffer_t& obj, const void* src, u64 len) {
    if (len == 0) {
        buffer_clear(obj);
        return true;
    }
    // A value from elsewhere replaces bytes shown from an offset of the
    // block without the lock moving them to its front first; a value from
    // the buffer's own bytes is read where the lock left them.
    const u8* s = static_cast<const u8*>(src);
    const u8* p = buffer_ptr(obj);
    const bool inside = p && s >= p && s < p + obj.num_bytes;
    const void* old_mem = obj.mem;
    // A length of 0 makes lock skip its move to the front, as these bytes are about to be
    // replaced.
    if (obj.storage == BUFFERSTORAGE_DynamicAllocation && p != obj.mem && !inside) obj.num_bytes = 0;
    u8* dst = nullptr;
    if (!buffer_lock(obj, len, &dst)) return false;
    // If the block was reused, the source now lies at the same offset from dst. If an inside
    // source ended up in a new block, the old bytes were shared or only referenced, so s can still
    // be read.
    std::memmove(dst, inside && dst == old_mem ? dst + (s - p) : s, len);
    buffer_unlock(obj, len);
    return true;
}

bool buffer_append_bytes(buffer_t& obj, const void* src, u64 len) {
    if (len == 0) return true;
    u64 old = obj.num_bytes;
    // src may point into this buffer: keep its offset across a reallocation
    const u8* base = buffer_ptr(obj);
    const u8* s = static_cast<const u8*>(src);
    bool inside = base && s >= base && s < base + old;
    u64 offset = inside ? u64(s - base) : 0;
    u8* dst = nullptr;
    if (!buffer_lock(obj, old + len, &dst)) return false;
    // lock keeps the old contents at the start of dst whether or not it reallocated, so the offset
    // holds in both cases. With "abcdef", appending 3 bytes from offset 2 gives "abcdefcde".
    std::memmove(dst + old, inside ? dst + offset : s, len);
    buffer_unlock(obj, old + len);
    return true;
}

bool buffer_append(buffer_t& obj, const buffer_t& other) {
    return buffer_append_bytes(obj, other.ptr, other.num_bytes);
}

bool buffer_remove_front(buffer_t& obj, u64 n) {
    if (n == 0 || obj.num_bytes == 0) return true;
    if (n >= obj.num_bytes) {
        buffer_clear(obj);
        return true;
    }
    u64 old = obj.num_bytes;
    u8* dst = nullptr;
    // Locks the full old length, so that a shared block is copied with its tail before the bytes
    // shift. Removing 3 of 10 bytes moves 7 to the front.
    if (!buffer_lock(obj, old, &dst)) return false;
    std::memmove(dst, dst + n, old - n);
    buffer_unlock(obj, old - n);
    return true;
}

bool buffer_copy(buffer_t& dst, const buffer_t& src) {
    if (&dst == &src) return true;
    if (src.num_bytes == 0) {
        buffer_clear(dst);
        return true;
    }
    if ((src.flags & BUFFERFLAG_DoNotShare) || src.storage != BUFFERSTORAGE_DynamicAllocation) {
        u8* out = nullptr;
        if (!buffer_lock(dst, src.num_bytes, &out)) return false;
        std::memmove(out, src.ptr, src.num_bytes);
        buffer_unlock(dst, src.num_bytes);
        return true;
    }
    // Both already hold a count on this block, so none is added; only the visible range can
    // differ, for instance after buffer_swap_range.
    if (dst.mem == src.mem && dst.storage == BUFFERSTORAGE_DynamicAllocation) {
        dst.ptr = src.ptr;
        dst.num_bytes = src.num_bytes;
        return true;
    }
    // dst becomes one more holder, and the next lock on either buffer sees the higher count and
    // copies.
    memory_retain(src.mem);
    take_over(dst, src);
    return true;
}

// Differs from buffer_copy only for a shareable const reference: dst then points at the same
// outside memory without copying, and is valid only as long as that memory.
bool buffer_assign(buffer_t& dst, const buffer_t& src) {
    if (&dst == &src) return true;
    if (src.num_bytes == 0) {
        buffer_clear(dst);
        return true;
    }
    if ((src.flags & BUFFERFLAG_DoNotShare) || src.storage != BUFFERSTORAGE_ConstReference) {
        return buffer_copy(dst, src);
    }
    take_over(dst, src);
    return true;
}

// Hands src's whole block to dst, showing n bytes from offset, and gives src dst's old block,
// emptied, for reuse. Nothing is allocated or copied, and tags and flags stay put. With offset 20
// and n 50, dst shows bytes 20 to 69. A refusal changes neither buffer.
bool buffer_swap_range(buffer_t& dst, buffer_t& src, u64 offset, u64 n) {
    // Subtracting instead of adding offset and n avoids a wrapped sum passing the check.
    if (&dst == &src || n == 0 || offset > src.num_bytes || n > src.num_bytes - offset) return false;
    if (src.storage != BUFFERSTORAGE_DynamicAllocation || src.ptr != src.mem || memory_refcount(src.mem) != 1)
        return false;
    // dst must own its block or hold nothing, since src would otherwise inherit memory that
    // belongs to somebody else.
    if (dst.storage != BUFFERSTORAGE_DynamicAllocation && !(dst.storage == NO_STORAGE && dst.mem == nullptr))
        return false;
    void* const mem = dst.mem;
    const u64 max_bytes = dst.max_bytes;
    const u32 storage = dst.storage;
    dst.mem = src.mem;
    dst.ptr = static_cast<u8*>(src.mem) + offset;
    dst.num_bytes = n;
    dst.max_bytes = src.max_bytes;
    dst.storage = src.storage;
    src.mem = mem;
    src.ptr = mem;
    src.num_bytes = 0;
    src.max_bytes = max_bytes;
    src.storage = storage;
    return true;
}

u32 buffer_hash(const buffer_t& obj) { return util::Hash32(static_cast<const char*>(obj.ptr), obj.num_bytes); }

bool buffer_eq(const buffer_t& a, const buffer_t& b) {
    if (a.ptr == b.ptr) return true;
    if (a.num_bytes != b.num_bytes || !a.ptr || !b.ptr) return false;
    return std::memcmp(a.ptr, b.ptr, a.num_bytes) == 0;
}

bool buffer_ne(const buffer_t& a, const buffer_t& b) { return !buffer_eq(a, b); }

// Null sorts first, then shorter before longer, and bytes decide only between equal lengths. This
// is not dictionary order: "b" comes before "aa".
int buffer_compare(const buffer_t& a, const buffer_t& b) {
    if (a.ptr == b.ptr) return 0;
    if (!a.ptr) return -1;
    if (!b.ptr) return 1;
    if (a.num_bytes != b.num_bytes) return a.num_bytes < b.num_bytes ? -1 : 1;
    int c = std::memcmp(a.ptr, b.ptr, a.num_bytes);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool buffer_lt(const buffer_t& a, const buffer_t& b) { return buffer_compare(a, b) < 0; }

// Base64 (RFC 4648, standard alphabet, no line breaks).
static const char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool base64_encode(string_t& out, const buffer_t& in) {
    string_clear(out);
    if (in.num_bytes == 0) return false;
    const u8* src = buffer_ptr(in);
    const u64 n = in.num_bytes;
    // Every started group of 3 bytes yields 4 characters: 4 bytes make 2 groups, so 8 characters.
    const u64 num_chars = 4 * ((n + 2) / 3);
    char* dst = nullptr;
    if (!string_lock(out, num_chars, &dst)) return false;
    u64 i = 0;
    u64 j = 0;
    for (; j + 3 <= n; j += 3) {
        // Packs 24 bits and cuts them into four 6-bit indexes: bytes 1, 2, 3 give 0, 16, 8, 3,
        // which is "AQID".
        u32 v = (u32(src[j]) << 16) | (u32(src[j + 1]) << 8) | src[j + 2];
        dst[i++] = BASE64_ALPHABET[(v >> 18) & 63];
        dst[i++] = BASE64_ALPHABET[(v >> 12) & 63];
        dst[i++] = BASE64_ALPHABET[(v >> 6) & 63];
        dst[i++] = BASE64_ALPHABET[v & 63];
    }
    if (n - j == 1) {
        // One byte fills two characters, the second padded with zero bits: 0xFF gives indexes 63
        // and 48, so "/w==".
        u32 v = u32(src[j]) << 16;
        dst[i++] = BASE64_ALPHABET[(v >> 18) & 63];
        dst[i++] = BASE64_ALPHABET[(v >> 12) & 63];
        dst[i++] = '=';
        dst[i++] = '=';
    } else if (n - j == 2) {
        u32 v = (u32(src[j]) << 16) | (u32(src[j + 1]) << 8);
        dst[i++] = BASE64_ALPHABET[(v >> 18) & 63];
        dst[i++] = BASE64_ALPHABET[(v >> 12) & 63];
        dst[i++] = BASE64_ALPHABET[(v >> 6) & 63];
        dst[i++] = '=';
    }
    zw_ASSERT(i == num_chars);
    string_unlock(out, num_chars);
    return true;
}

static u32 base64_value(u8 c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;  // everything else, '=' included, counts as 0
}

bool base64_decode(buffer_t& out, const string_t& in) {
    buffer_clear(out);
    const u64 len = string_length(in);
    // Only the length is checked; characters outside the alphabet decode as 0 bits. out is already
    // cleared, so a failure leaves it empty.
    if (len == 0 || len % 4 != 0) return false;
    const u8* src = reinterpret_cast<const u8*>(string_cstr(in));
    const u64 num_bytes = len / 4 * 3;
    u8* dst = nullptr;
    if (!buffer_lock(out, num_bytes, &dst)) return false;
    u64 o = 0;
    for (u64 i = 0; i < len; i += 4) {
        u32 v = (base64_value(src[i]) << 18) | (base64_value(src[i + 1]) << 12) | (base64_value(src[i + 2]) << 6) |
                base64_value(src[i + 3]);
        dst[o++] = u8(v >> 16);
        dst[o++] = u8(v >> 8);
        dst[o++] = u8(v);
    }
    u64 pad = 0;
    while (pad < len && src[len - 1 - pad] == '=') ++pad;
    // Each padding sign stands for one byte that was not in the input: "AQ==" decodes to 3 bytes,
    // and dropping 2 leaves the single byte 1.
    u64 drop = (pad == 1 || pad == 2) ? pad : 0;
    buffer_unlock(out, num_bytes - drop);
    return true;
}

}  // namespace zw
