// The string type.
#include "zw/core/string.h"

#include <farmhash.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/random.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "zw/core/debug.h"
#include "zw/core/memory.h"
#include "zw/core/utf8.h"

namespace zw {

namespace {

// Implements a NUL-terminated text value on top of a general buffer whose byte count includes the
// terminator. Writers ask string_lock for room, fill the pointer it gives back, then call
// string_unlock with the final length, which puts the terminator in place; copying, appending,
// formatting and trimming go through that pair. Setting from a C string or literal stores a
// reference instead, so a string must be locked before its text may be written. Empty strings
// share one static text. Code-point functions walk the text with a UTF-8 iterator, and conversions
// build cleaned UTF-8 first and pass it to the byte functions. UUIDs combine a shared timestamp
// with state drawn once per process.
const char g_empty_text[1] = {0};
// Cleared strings point at this record's text, so string_cstr has a real NUL to return without an
// allocation. It is constant and shared, hence the ConstReference storage given to strings that
// use it.
constexpr string_t g_empty = zw_STR_RECORD(g_empty_text);

constexpr u32 STRING_TAG = memorytag("str");

inline char* text_ptr(string_t& s) { return static_cast<char*>(s.buffer.ptr); }

// Folds A to Z only, for example 'Q' (81) to 'q' (113). Bytes of 128 and above pass through, so
// multi-byte UTF-8 sequences are left intact.
inline u8 ascii_lower(u8 c) { return (c >= 'A' && c <= 'Z') ? u8(c + 32) : c; }

}  // namespace

const string_t& string_empty() { return g_empty; }

void string_init(string_t& s) {
    buffer_init(s.buffer);
    s.buffer.ptr = g_empty.buffer.ptr;
    // The count includes the terminator, so the empty text is 1 byte, not 0. The same rule
    // explains the length + 1 passed to the buffer functions below.
    s.buffer.num_bytes = 1;
    s.buffer.storage = BUFFERSTORAGE_ConstReference;
    s.buffer.tag = STRING_TAG;
    // Set so that the buffer may grow under string_lock; string_assign and string_set_flags put
    // the flag back for the same reason.
    s.buffer.flags = BUFFERFLAG_AutoResize;
}

void string_init_cstr(string_t& s, const char* cstr) {
    string_init(s);
    string_set_cstr(s, cstr);
}

// Refers to cstr rather than copying it, so the caller must keep that memory alive and unchanged
// while s uses it. Use string_copy_cstr when the text is short-lived. Null and "" both end up as
// the shared empty text.
void string_set_cstr(string_t& s, const char* cstr) {
    if (!cstr || !cstr[0]) {
        string_clear(s);
        return;
    }
    buffer_set_reference(s.buffer, cstr, std::strlen(cstr) + 1);
}

void string_init_literal(string_t& s, const char* text, u64 length) {
    string_init(s);
    string_set_literal(s, text, length);
}

// Takes the length from the caller instead of measuring it, and keeps a reference as
// string_set_cstr does. The byte at text[length] must be readable and zero, because it becomes the
// terminator counted by length + 1.
void string_set_literal(string_t& s, const char* text, u64 length) {
    if (!text || length == 0 || text[0] == 0) {
        string_clear(s);
        return;
    }
    const char* cstr = text;
    zw_ASSERT(cstr[length] == 0);
    buffer_set_reference(s.buffer, text, length + 1);
}

void string_term(string_t& obj) {
    if (!buffer_is_empty(obj.buffer)) {
        zw_ASSERT(buffer_num_bytes(obj.buffer) > 0);
        // The second half checks that strlen agrees with the stored length, which catches both a
        // lost terminator and a NUL written into the middle of the text.
        zw_ASSERT(buffer_is_empty(obj.buffer) ||
                  (string_cstr(obj)[string_length(obj)] == 0 && string_length(obj) == strlen(string_cstr(obj))));
    }
    buffer_term(obj.buffer);
}

void string_clear(string_t& s) {
    // Memory is released only for a dynamic allocation; referenced or static storage belongs to
    // someone else. The tag and flags are left alone, so a cleared string keeps its settings and
    // can be filled again.
    if (s.buffer.storage == BUFFERSTORAGE_DynamicAllocation) memory_release(s.buffer.mem);
    s.buffer.ptr = g_empty.buffer.ptr;
    s.buffer.mem = nullptr;
    s.buffer.num_bytes = 1;
    s.buffer.max_bytes = 0;
    s.buffer.storage = BUFFERSTORAGE_ConstReference;
}

bool string_copy(string_t& dst, const string_t& src) {
    // Self-copy has to leave early, as clearing or refilling dst would otherwise work on its own
    // source.
    if (&dst == &src) return true;
    if (string_is_empty(src)) {
        string_clear(dst);
        return true;
    }
    return buffer_copy(dst.buffer, src.buffer);
}

bool string_assign(string_t& dst, const string_t& src) {
    if (&dst == &src) return true;
    if (string_is_empty(src)) {
        string_clear(dst);
        return true;
    }
    bool ok = buffer_assign(dst.buffer, src.buffer);
    // Keeps the rule that a string can grow, whatever flags the buffer holds after the assignment.
    dst.buffer.flags |= BUFFERFLAG_AutoResize;
    return ok;
}

// Text ends at its first NUL: bytes from there on are not taken, so that a
// string never holds a NUL before its terminator.
inline u64 text_bytes(const void* src, u64 len) {
    const void* nul = src ? std::memchr(src, 0, len) : nullptr;
    return nul ? u64(static_cast<const char*>(nul) - static_cast<const char*>(src)) : len;
}

bool string_copy_bytes(string_t& s, const void* src, u64 len) {
    // Cutting first means the lock below asks for the bytes that are really kept: the 3 bytes 'a',
    // 0, 'b' give a length of 1. Input that starts with a NUL gives 0 and clears the string.
    len = text_bytes(src, len);
    if (!src || len == 0) {
        string_clear(s);
        return true;
    }
    // src may lie inside this string's own text, which the lock may move
    const char* base = string_cstr(s);
    const char* p = static_cast<const char*>(src);
    // The position is remembered as an offset, since a pointer into the old text is worthless once
    // the lock has moved it. With base at 1000 and src at 1004, offset is 4 and the copy reads
    // from dst + 4.
    const bool inside = p >= base && p < base + string_length(s);
    const u64 offset = inside ? u64(p - base) : 0;
    char* dst = nullptr;
    if (!string_lock(s, len, &dst)) return false;
    // memmove is needed because source and destination overlap when a string is set to a part of
    // itself.
    std::memmove(dst, inside ? dst + offset : p, len);
    string_unlock(s, len);
    return true;
}

bool string_copy_cstr(string_t& s, const char* cstr) {
    return string_copy_bytes(s, cstr, cstr ? std::strlen(cstr) : 0);
}

// Lets s work in memory supplied by the caller. num_bytes counts the terminator, so an empty text
// is passed as 1; a zero in either size clears the string instead.
void string_set_static(string_t& s, void* ptr, u64 num_bytes, u64 max_bytes) {
    if (!ptr || num_bytes == 0 || max_bytes == 0) {
        string_clear(s);
        return;
    }
    buffer_set_static(s.buffer, ptr, num_bytes, max_bytes);
}

void string_set_tag(string_t& s, u32 tag) { s.buffer.tag = tag; }
// AutoResize cannot be switched off here; it is added to whatever the caller passes.
void string_set_flags(string_t& s, u32 flags) { s.buffer.flags = flags | BUFFERFLAG_AutoResize; }

// A ch of 0 is cut by text_bytes and leaves the string empty rather than holding a NUL.
bool string_set_char(string_t& s, char ch) { return string_copy_bytes(s, &ch, 1); }

bool string_reserve(string_t& s, u64 length) { return buffer_reserve(s.buffer, length + 1); }

// First half of a write. Ask for the longest length that may be written, without the terminator,
// and finish with string_unlock. Pointers into the text taken before the call must be worked out
// again from out, because the text may have moved.
bool string_lock(string_t& s, u64 length, char** out) {
    u8* p = nullptr;
    bool ok = buffer_lock(s.buffer, length + 1, &p);
    if (out) *out = reinterpret_cast<char*>(p);
    return ok;
}

void string_unlock(string_t& s, u64 length) {
    // The terminator goes in at the new length, so length must not exceed what was locked;
    // string_lock asked for one byte more to hold it.
    text_ptr(s)[length] = 0;
    buffer_unlock(s.buffer, length + 1);
}

// For callers that let other code fill the locked text and do not know how much was written: the
// length is found from the first NUL.
void string_unlock_measured(string_t& s) {
    u64 length = strnlen(text_ptr(s), s.buffer.max_bytes);
    // With no NUL found, the last byte is given up for the terminator: 16 full bytes give a length
    // of 15.
    if (length >= s.buffer.max_bytes && s.buffer.max_bytes > 0) length = s.buffer.max_bytes - 1;
    string_unlock(s, length);
}

// Formatting

static u64 capacity_less_one(const string_t& s) { return s.buffer.max_bytes > 0 ? s.buffer.max_bytes - 1 : 0; }

// Formats at pos, keeping what stands before it, starting with room bytes
// and growing as vsnprintf asks.
static bool format_at(string_t& s, u64 pos, u64 room, const char* format, va_list args) {
    for (;;) {
        char* dst = nullptr;
        if (!string_lock(s, room, &dst)) return false;
        va_list copy;
        // vsnprintf uses up its argument list, and a second pass may be needed, so each pass works
        // on a fresh copy.
        va_copy(copy, args);
        int count = std::vsnprintf(dst + pos, room - pos, format, copy);
        va_end(copy);
        // A negative count is a formatting error and zero means nothing was produced. Both cut the
        // text back to pos, but only the error returns false.
        if (count <= 0) {
            string_unlock(s, pos);
            return count == 0;
        }
        // vsnprintf reports the length it wanted, not what it wrote. The count must be strictly
        // smaller than the space given, as one byte of that space went to the terminator.
        if (u64(count) < room - pos) {
            string_unlock(s, pos + u64(count));
            return true;
        }
        // Drops the partial output so that the text before pos is what remains when the buffer
        // grows for the next pass.
        string_unlock(s, pos);
        room = capacity_less_one(s);
        // Twice the wanted size is enough for the next pass if the output is the same. With pos
        // 10, room 300 and a count of 500, only 290 bytes were free, so room becomes 2 * 510 + 2 =
        // 1022.
        if (2 * (pos + u64(count)) + 2 > room) room = 2 * (pos + u64(count)) + 2;
    }
}

bool string_vformat(string_t& s, const char* format, va_list args) {
    zw_ASSERT(format != nullptr);
    if (!format) return false;
    u64 room = capacity_less_one(s);
    // A first guess that spares a second pass for short output: "%d" asks for 202 bytes, or more
    // if the string already has a larger capacity.
    u64 need = std::strlen(format) + 200;
    if (need > room) room = need;
    return format_at(s, 0, room, format, args);
}

bool string_format(string_t& s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    bool ok = string_vformat(s, format, args);
    va_end(args);
    return ok;
}

bool string_append_vformat(string_t& s, const char* format, va_list args) {
    zw_ASSERT(format != nullptr);
    if (!format) return false;
    u64 room = capacity_less_one(s);
    // num_bytes covers the text already there, so room is larger than pos and format_at's room -
    // pos cannot wrap below zero. A 5-character text and a 4-character format give 6 + 4 + 999 =
    // 1009.
    u64 need = s.buffer.num_bytes + std::strlen(format) + 999;
    if (need > room) room = need;
    return format_at(s, string_length(s), room, format, args);
}

bool string_append_format(string_t& s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    bool ok = string_append_vformat(s, format, args);
    va_end(args);
    return ok;
}

bool string_append_bytes(string_t& s, const void* src, u64 len) {
    len = text_bytes(src, len);
    // Nothing to add counts as success and leaves s as it is, unlike string_copy_bytes, which
    // clears it.
    if (!src || len == 0) return true;
    const u64 pos = string_length(s);
    // src may lie inside this string's own text
    const char* base = string_cstr(s);
    const char* p = static_cast<const char*>(src);
    // Allows a string to be appended to itself. For "ab", pos is 2 and offset 0, so after the lock
    // two bytes go from dst to dst + 2 and give "abab".
    bool inside = p >= base && p < base + pos;
    u64 offset = inside ? u64(p - base) : 0;
    char* dst = nullptr;
    if (!string_lock(s, pos + len, &dst)) return false;
    std::memmove(dst + pos, inside ? dst + offset : p, len);
    string_unlock(s, pos + len);
    return true;
}

bool string_append(string_t& s, const string_t& other) {
    return string_append_bytes(s, string_cstr(other), string_length(other));
}

bool string_append_cstr(string_t& s, const char* cstr) {
    return string_append_bytes(s, cstr, cstr ? std::strlen(cstr) : 0);
}

bool string_append_char(string_t& s, char ch) { return string_append_bytes(s, &ch, 1); }

bool string_hexdump(string_t& s, const void* ptr, s64 n) {
    string_clear(s);
    return string_append_hexdump(s, ptr, n);
}

// Writes 16 bytes per line: offset, hex digits in two groups of eight, then the printable ASCII
// between bars with dots for the rest. A size of zero or less, or a null ptr, adds nothing and
// succeeds.
bool string_append_hexdump(string_t& s, const void* ptr, s64 n) {
    if (n <= 0 || !ptr) return true;
    static const char HEX[] = "0123456789ABCDEF";
    const u8* bytes = static_cast<const u8*>(ptr);
    // Rounds up so that a short last line is counted: 20 bytes give (20 + 15) / 16 = 2 lines, the
    // second with a count of 4.
    const u64 num_lines = (u64(n) + 15) / 16;
    // 8 offset + 1 + 48 + 1 + 3 + 16 + 2 per line
    const u64 line_max = 80;
    const u64 pos = string_length(s);
    char* dst = nullptr;
    // Locks for the upper bound once, so the loop can write through out without checks; the unlock
    // then sets the length really used.
    if (!string_lock(s, pos + num_lines * line_max, &dst)) return false;
    char* out = dst + pos;
    for (u64 line = 0; line < num_lines; ++line) {
        const u64 start = line * 16;
        const u64 count = (u64(n) - start) < 16 ? (u64(n) - start) : 16;
        // The limit of 17 fits the 16 digits of a full 64-bit offset and a NUL. The NUL lands
        // where the next space is written, so it does not stay in the text.
        out += std::snprintf(out, 17, "%08llx", static_cast<unsigned long long>(start));
        *out++ = ' ';
        for (u64 i = 0; i < 16; ++i) {
            if (i == 8) *out++ = ' ';
            // Missing bytes on a short last line are filled with three spaces each, which keeps
            // the bar column aligned with the lines above.
            if (i < count) {
                u8 b = bytes[start + i];
                *out++ = ' ';
                *out++ = HEX[b >> 4];
                *out++ = HEX[b & 15];
            } else {
                *out++ = ' ';
                *out++ = ' ';
                *out++ = ' ';
            }
        }
        *out++ = ' ';
        *out++ = ' ';
        *out++ = '|';
        for (u64 i = 0; i < count; ++i) {
            u8 b = bytes[start + i];
            *out++ = (b >= 32 && b <= 126) ? char(b) : '.';
        }
        *out++ = '|';
        *out++ = '\n';
    }
    string_unlock(s, u64(out - dst));
    return true;
}

// Reading and comparing

u32 string_hash(const string_t& s) { return util::Hash32(string_cstr(s), string_length(s)); }

bool string_eq(const string_t& a, const string_t& b) {
    // Strings that share their text, such as two cleared ones, are settled without reading a byte.
    if (a.buffer.ptr == b.buffer.ptr) return true;
    if (a.buffer.num_bytes != b.buffer.num_bytes) {
        // the zero-filled form and the empty text are both empty
        return string_is_empty(a) && string_is_empty(b);
    }
    // The byte counts are equal here, so a's length holds for both sides.
    return std::memcmp(string_cstr(a), string_cstr(b), string_length(a)) == 0;
}

bool string_ne(const string_t& a, const string_t& b) { return !string_eq(a, b); }

bool string_eq_cstr(const string_t& a, const char* cstr) {
    // Null is treated as the empty text, matching string_set_cstr.
    if (!cstr) cstr = "";
    u64 len = std::strlen(cstr);
    return string_length(a) == len && std::memcmp(string_cstr(a), cstr, len) == 0;
}

// Ignores case for ASCII letters only; other bytes must match exactly, so accented letters in
// different case are unequal.
bool string_ieq(const string_t& a, const string_t& b) {
    if (a.buffer.ptr == b.buffer.ptr) return true;
    u64 len = string_length(a);
    if (len != string_length(b)) return false;
    const u8* x = reinterpret_cast<const u8*>(string_cstr(a));
    const u8* y = reinterpret_cast<const u8*>(string_cstr(b));
    for (u64 i = 0; i < len; ++i)
        if (ascii_lower(x[i]) != ascii_lower(y[i])) return false;
    return true;
}

int string_compare(const string_t& a, const string_t& b) {
    if (a.buffer.ptr == b.buffer.ptr) return 0;
    int c = std::strcmp(string_cstr(a), string_cstr(b));
    // strcmp promises just the sign, so the result is reduced to -1, 0 or 1. It compares bytes as
    // unsigned, which for valid UTF-8 is also code-point order.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool string_lt(const string_t& a, const string_t& b) {
    return a.buffer.ptr != b.buffer.ptr && std::strcmp(string_cstr(a), string_cstr(b)) < 0;
}

// An empty b is found in every a, because strstr matches an empty needle at the start;
// string_icontains keeps the same rule with its own test.
bool string_contains(const string_t& a, const string_t& b) {
    return std::strstr(string_cstr(a), string_cstr(b)) != nullptr;
}

bool string_icontains(const string_t& a, const string_t& b) {
    const u64 n = string_length(a);
    const u64 m = string_length(b);
    if (m == 0) return true;
    if (m > n) return false;
    const u8* x = reinterpret_cast<const u8*>(string_cstr(a));
    const u8* y = reinterpret_cast<const u8*>(string_cstr(b));
    // Tries each start where b still fits. With n = 5 and m = 2 the last one is i = 3, so x[i + j]
    // stays inside the text.
    for (u64 i = 0; i + m <= n; ++i) {
        u64 j = 0;
        while (j < m && ascii_lower(x[i + j]) == ascii_lower(y[j])) ++j;
        if (j == m) return true;
    }
    return false;
}

// Code-point operations

// Sets it on the code point of s at offset; false when s holds no code point there.
static bool codepoints_begin(const string_t& s, utf8iterator_t& it, u64 offset) {
    if (string_is_empty(s)) return false;
    utf8iterator_init(it);
    return utf8iterator_begin(it, string_cstr(s), offset);
}

// Applies map in place, but takes over a change only when old and new code points are both ASCII.
// One byte then replaces one byte, so the length and the iterator's offsets stay valid. Other
// results of map are ignored and the code point is kept.
bool string_transform(string_t& s, codepoint_map map) {
    utf8iterator_t it;
    if (!codepoints_begin(s, it, 0)) return true;
    char* dst = nullptr;
    do {
        const u32 cp = utf8iterator_codepoint(it);
        const u32 mapped = map(cp);
        if (mapped != cp && cp < 128 && mapped < 128) {
            // The lock waits for the first real change, so a text that needs none is not unshared.
            if (!dst) {
                const u64 offset = utf8iterator_offset(it);
                const u64 size = utf8iterator_size(it);
                if (!string_lock(s, string_length(s), &dst)) return false;
                // The length does not change, so the lock can be closed at once; later writes go
                // on through dst.
                string_unlock(s, string_length(s));
                it.data = dst;  // the text may have moved
                it.offset = offset;
                it.size = size;
            }
            dst[utf8iterator_offset(it)] = char(mapped);
        }
    } while (utf8iterator_next(it));
    return true;
}

bool string_remove_if(string_t& s, codepoint_pred pred) {
    utf8iterator_t it;
    if (!codepoints_begin(s, it, 0)) return true;
    // Find the first code point to remove before unsharing anything.
    bool found = false;
    do {
        // pred is asked about this code point again in the second loop, so it should give the same
        // answer for the same input.
        if (pred(utf8iterator_codepoint(it))) {
            found = true;
            break;
        }
    } while (utf8iterator_next(it));
    if (!found) return true;

    const u64 length = string_length(s);
    const u64 first = utf8iterator_offset(it);
    char* dst = nullptr;
    if (!string_lock(s, length, &dst)) return false;
    // Restarts the iterator on the locked text, since the old position refers to memory that may
    // have been left behind.
    utf8iterator_begin(it, dst, first);
    u64 write = first;
    u64 read_end = first;
    do {
        const u64 off = utf8iterator_offset(it);
        const u64 size = utf8iterator_size(it);
        if (!pred(utf8iterator_codepoint(it))) {
            // Closes the gaps while reading. For "a-b-c" without '-', b moves from 2 to 1 and c
            // from 4 to 2, and write ends at 3. write does not pass off, so unread bytes are not
            // overwritten.
            std::memmove(dst + write, dst + off, size);
            write += size;
        }
        read_end = off + size;
    } while (utf8iterator_next(it));
    // A malformed tail is left as it was.
    if (read_end < length) {
        std::memmove(dst + write, dst + read_end, length - read_end);
        write += length - read_end;
    }
    string_unlock(s, write);
    return true;
}

bool string_trim_right(string_t& s, codepoint_pred pred) {
    const u64 length = string_length(s);
    utf8iterator_t it;
    if (!codepoints_begin(s, it, length)) return true;
    u64 end = length;
    for (;;) {
        if (!pred(utf8iterator_codepoint(it))) break;
        // end moves to the first byte of a code point that matched, so the cut cannot split a
        // multi-byte sequence. The first one that pred rejects stops the walk and stays in the
        // text.
        end = utf8iterator_offset(it);
        if (!utf8iterator_prev(it)) break;
    }
    if (end == length) return true;
    zw_ASSERT(end <= length);
    char* dst = nullptr;
    // Locking at the old length gives writable text; the unlock then shortens it by writing the
    // terminator at end.
    if (!string_lock(s, length, &dst)) return false;
    string_unlock(s, end);
    return true;
}

bool string_trim_left(string_t& s, codepoint_pred pred) {
    const u64 length = string_length(s);
    utf8iterator_t it;
    if (!codepoints_begin(s, it, 0)) return true;
    u64 offset = 0;
    do {
        if (!pred(utf8iterator_codepoint(it))) break;
        // Points just past the last match. For "  ab" with a space test it reaches 2, and the
        // remaining 4 - 2 = 2 bytes move to the front.
        offset = utf8iterator_offset(it) + utf8iterator_size(it);
    } while (utf8iterator_next(it));
    if (offset == 0) return true;
    zw_ASSERT(offset <= length);
    if (offset >= length) {
        string_clear(s);
        return true;
    }
    char* dst = nullptr;
    if (!string_lock(s, length, &dst)) return false;
    std::memmove(dst, dst + offset, length - offset);
    string_unlock(s, length - offset);
    return true;
}

bool string_trim(string_t& s, codepoint_pred pred) {
    bool ok = string_trim_right(s, pred);
    // The left side is trimmed even if the right side failed, and either failure is reported.
    // Going right first leaves fewer bytes for the left trim to move.
    return string_trim_left(s, pred) && ok;
}

// Conversions

static void decode_std(const char* text, u64 len, std::string& out) {
    const u8* cur = reinterpret_cast<const u8*>(text);
    const u8* end = cur + len;
    out.reserve(out.size() + len);
    while (cur < end) {
        // The loop relies on this call moving cur forward, for malformed input too. A bad or
        // cut-off sequence becomes a replacement character instead of ending the conversion.
        u32 cp = utf8_decode_strict(cur, end);
        if (cp == UTF8_INVALID || cp == UTF8_TRUNCATED) cp = UTF8_REPLACEMENT;
        utf8_append_codepoint(cp, out);
    }
}

bool string_set_std(string_t& s, const std::string& text) {
    std::string clean;
    // A std::string may hold NULs, so the input is cut at the first one: 'a', 'b', 0, 'c' passes
    // on 2 bytes. Decoding into a separate string also means that s receives checked UTF-8.
    decode_std(text.data(), strnlen(text.data(), text.size()), clean);
    return string_copy_bytes(s, clean.data(), clean.size());
}

bool string_append_std(string_t& s, const std::string& text) {
    std::string clean;
    decode_std(text.data(), strnlen(text.data(), text.size()), clean);
    return string_append_bytes(s, clean.data(), clean.size());
}

void string_to_std(const string_t& s, std::string& out) { out.assign(string_cstr(s), string_length(s)); }

void string_to_wstring(const string_t& s, std::wstring& out) {
    out.clear();
    const u8* cur = reinterpret_cast<const u8*>(string_cstr(s));
    const u8* end = cur + string_length(s);
    while (cur < end) {
        u32 cp = utf8_decode_strict(cur, end);
        if (cp == UTF8_INVALID || cp == UTF8_TRUNCATED) cp = UTF8_REPLACEMENT;
        // One wchar_t per code point, with no surrogate pairs; this fits the 32-bit wchar_t of
        // Linux.
        out.push_back(wchar_t(cp));
    }
}

static void encode_wide(const wchar_t* wsrc, u64 count, std::string& out) {
    out.reserve(count);
    for (u64 i = 0; i < count; ++i) {
        u32 cp = u32(wsrc[i]);
        // Surrogates and values from 0x110000 up have no valid UTF-8 form. A negative wchar_t
        // turns into a huge u32 and is caught by the same test.
        if (cp >= 0x110000 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = UTF8_REPLACEMENT;
        utf8_append_codepoint(cp, out);
    }
}

bool string_copy_wbytes(string_t& s, const wchar_t* wsrc, u64 count) {
    if (!wsrc || count == 0) {
        string_clear(s);
        return true;
    }
    std::string text;
    encode_wide(wsrc, count, text);
    return string_copy_bytes(s, text.data(), text.size());
}

bool string_copy_wcstr(string_t& s, const wchar_t* wtext) {
    return string_copy_wbytes(s, wtext, wtext ? std::wcslen(wtext) : 0);
}

bool string_append_wbytes(string_t& s, const wchar_t* wsrc, u64 count) {
    if (!wsrc || count == 0) return true;
    std::string text;
    encode_wide(wsrc, count, text);
    return string_append_bytes(s, text.data(), text.size());
}

bool string_append_wcstr(string_t& s, const wchar_t* wtext) {
    return string_append_wbytes(s, wtext, wtext ? std::wcslen(wtext) : 0);
}

// Time-based UUIDs (RFC 4122 version 1)

static u64 uuid_node() {
    u64 node = 0;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    for (struct ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        // ifa_addr can be null for an interface without an address, so that is tested before the
        // family is read.
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(ifa->ifa_addr);
        if (ll->sll_halen != 6) continue;
        u64 value = 0;
        for (int i = 0; i < 6; ++i) value = (value << 8) | ll->sll_addr[i];
        // The first non-zero hardware address wins; an all-zero one, as the loopback interface
        // has, is passed over. If none is found, or the list cannot be read, the node stays 0.
        if (value != 0) {
            node = value;
            break;
        }
    }
    freeifaddrs(list);
    return node;
}

// The last timestamp handed out, shared by all threads: two threads asking in
// the same clock tick still get different UUIDs (the clock sequence and node
// alone cannot tell them apart).
static std::atomic<u64> g_uuid_last{0};

// What tells this process's UUIDs from those another process on the same
// computer makes in the same tick (same node): a clock sequence drawn at
// random once per process, as RFC 4122 asks when no state is kept. The node
// is read once per process too. A forked child draws again.
struct uuidprocess_t {
    // Guards node and clock_seq: they are written under the mutex before ready is set with release
    // order, so a thread that reads true with acquire order sees both.
    std::atomic<bool> ready{false};
    std::mutex mutex;
    u64 node = 0;
    u32 clock_seq = 0;
};
static uuidprocess_t g_uuid_process;

// Runs in the child after a fork. Clearing the flag is enough, as the next uuid_process call then
// draws a new clock sequence.
static void uuid_after_fork() { g_uuid_process.ready.store(false); }

static const uuidprocess_t& uuid_process() {
    uuidprocess_t& p = g_uuid_process;
    if (p.ready.load(std::memory_order_acquire)) return p;
    std::lock_guard<std::mutex> lock(p.mutex);
    // Checked again under the mutex, because another thread may have finished the setup while this
    // one waited.
    if (!p.ready.load(std::memory_order_relaxed)) {
        static std::once_flag hooked;
        // Setup can run again after a fork, but the handler must be registered once, and a child
        // inherits it.
        std::call_once(hooked, [] { pthread_atfork(nullptr, nullptr, uuid_after_fork); });
        u16 random = 0;
        // If the kernel gives no random bytes, the clock's nanoseconds mixed with the process id
        // stand in for them, so the setup still completes.
        if (getrandom(&random, sizeof(random), 0) != ssize_t(sizeof(random))) {
            struct timespec t;
            clock_gettime(CLOCK_MONOTONIC, &t);
            random = u16(u64(t.tv_nsec) ^ u64(getpid()));
        }
        // Keeps 14 bits, leaving the top two free for the variant set in string_generate_uuid:
        // 0xFFFF becomes 0x3FFF, and later 0xBFFF.
        p.clock_seq = random & 0x3FFF;
        p.node = uuid_node();
        p.ready.store(true, std::memory_order_release);
    }
    return p;
}

bool string_generate_uuid(string_t& s) {
    struct timeval tv;
    u64 now = 0;
    // Counts in 100 ns ticks, so one microsecond is 10 ticks. If the clock cannot be read, now
    // stays 0 and the loop below simply counts on from the last value.
    if (gettimeofday(&tv, nullptr) == 0) now = u64(tv.tv_sec) * 10000000ull + u64(tv.tv_usec) * 10ull;
    u64 last = g_uuid_last.load(std::memory_order_relaxed);
    u64 next;
    do {
        // Keeps timestamps rising even if the clock stands still or goes back: with last at 1000,
        // a now of 1000 or 990 gives 1001. A failed exchange reloads last, and next is worked out
        // again.
        next = last < now ? now : last + 1;
    } while (!g_uuid_last.compare_exchange_weak(last, next, std::memory_order_relaxed));
    // Moves the count from the Unix epoch to the earlier one that version 1 UUIDs use.
    const u64 ts = next + 0x01B21DD213814000ull;
    const uuidprocess_t& process = uuid_process();
    const u64 node = process.node;
    const u32 time_low = u32(ts);
    const u32 time_mid = u32((ts >> 32) & 0xFFFF);
    // Only 12 bits of the timestamp fit here; the top four bits carry the version, 1.
    const u32 time_hi = u32((ts >> 48) & 0x0FFF) | 0x1000;
    const u32 clock_seq = process.clock_seq | 0x8000;
    // The fields are padded with zeros to fixed widths, giving 36 characters with the four dashes.
    // The node has 48 bits, so it fits its 12 digits.
    return string_format(s, "%08x-%04x-%04x-%04x-%012llx", time_low, time_mid, time_hi, clock_seq,
                         static_cast<unsigned long long>(node));
}

}  // namespace zw
