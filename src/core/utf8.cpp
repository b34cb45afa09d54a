// UTF-8: lenient iterator, strict decoder and encoder, ASCII classes.
#include "zw/core/utf8.h"

#include <cstring>

#include "zw/core/debug.h"

namespace zw {

namespace {

// Decodes the code point that starts at cstr. Returns its size, 0 on failure.
u64 decode_lenient(const char* text, u32& codepoint) {
    const u8* cstr = reinterpret_cast<const u8*>(text);
    // A NUL lead gives 0, the same result as a malformed byte, so callers cannot tell the end of
    // the text from an error.
    u8 lead = cstr[0];
    if (lead == 0) return 0;
    if (lead < 0x80) {
        codepoint = lead;
        return 1;
    }
    if (lead >= 0xF8) {
        zw_ASSERT(!"malformed utf8 string");
        return 0;
    }
    u64 size;
    u32 cp;
    if (lead <= 0xDF) {
        size = 2;
        cp = lead & 0x1F;
    } else if (lead <= 0xEF) {
        size = 3;
        cp = lead & 0x0F;
    } else {
        size = 4;
        cp = lead & 0x07;
    }
    // All continuation bytes are checked for NUL before any is used. The loop stops at the first
    // NUL, so a sequence cut short by the end of the text is never read past its terminator.
    for (u64 i = 1; i < size; ++i) {
        if (cstr[i] == 0) {
            zw_ASSERT(!"malformed utf8 string");
            return 0;
        }
    }
    // A wrong marker is only asserted and does not lead to a 0 result as a NUL does; the low six
    // bits are taken either way. Example: E2 82 AC starts with cp 0x02, becomes 0x82 here and
    // 0x20AC after the third byte.
    zw_ASSERT((cstr[1] & 0xC0) == 0x80);
    cp = (cp << 6) | (cstr[1] & 0x3F);
    if (size >= 3) {
        zw_ASSERT((cstr[2] & 0xC0) == 0x80);
        cp = (cp << 6) | (cstr[2] & 0x3F);
    }
    if (size == 4) {
        zw_ASSERT((cstr[3] & 0xC0) == 0x80);
        cp = (cp << 6) | (cstr[3] & 0x3F);
    }
    codepoint = cp;
    return size;
}

}  // namespace

void utf8iterator_init(utf8iterator_t& it) {
    it.codepoint = 0;
    it.offset = 0;
    it.size = 0;
    it.data = nullptr;
}

void utf8iterator_term(utf8iterator_t& it) { utf8iterator_init(it); }

// An offset at the terminating NUL selects the last code point, which lets a caller walk backwards
// from the end. Empty text gives false, because there is nothing before offset 0.
bool utf8iterator_begin(utf8iterator_t& it, const char* data, u64 offset) {
    utf8iterator_init(it);
    if (!data) return false;
    it.data = data;
    u32 cp = 0;
    u64 size = decode_lenient(data + offset, cp);
    if (size > 0) {
        it.codepoint = cp;
        it.offset = offset;
        it.size = size;
        return true;
    }
    // Nothing readable here (the terminating NUL or a malformed byte): take the code point before.
    it.offset = offset;
    // With size 0 the iterator stands between two code points, and utf8iterator_prev looks only at
    // what ends right before the offset.
    it.size = 0;
    return utf8iterator_prev(it);
}

// At the end of the text the iterator keeps its last code point, so a failed step can still be
// followed by utf8iterator_prev.
bool utf8iterator_next(utf8iterator_t& it) {
    if (!it.data) return false;
    u64 at = it.offset + it.size;
    u32 cp = 0;
    u64 size = decode_lenient(it.data + at, cp);
    if (size == 0) return false;
    it.codepoint = cp;
    it.offset = at;
    it.size = size;
    return true;
}

bool utf8iterator_prev(utf8iterator_t& it) {
    if (!it.data || it.offset == 0) return false;
    const u8* bytes = reinterpret_cast<const u8*>(it.data);
    u64 pos = it.offset - 1;
    if (bytes[pos] >= 0x80) {
        u32 continuation = 0;
        // Walks back over continuation bytes to the lead. In 61 E2 82 AC with offset 4, pos goes
        // 3, 2, 1 and stops at E2. More than three continuation bytes, or one at position 0, is
        // refused before pos could wrap below zero.
        while (bytes[pos] >= 0x80 && bytes[pos] <= 0xBF) {
            ++continuation;
            if (pos == 0 || continuation > 3) {
                zw_ASSERT(!"malformed utf8 string");
                return false;
            }
            --pos;
        }
    }
    u32 cp = 0;
    u64 size = decode_lenient(it.data + pos, cp);
    if (size == 0) return false;
    it.codepoint = cp;
    it.offset = pos;
    it.size = size;
    return true;
}

// The cursor moves past every byte looked at, including the one that makes the sequence invalid. A
// caller that wants to resume at the next byte has to keep its own start position.
u32 utf8_decode_strict(const u8*& cursor, const u8* end) {
    if (cursor >= end) return UTF8_TRUNCATED;
    u8 lead = *cursor++;
    if (lead < 0x80) return lead;
    u32 count;
    u32 cp;
    // The gaps in the lead ranges are deliberate rules of UTF-8: 80 to BF are continuation bytes,
    // C0 and C1 could only spell values below 0x80, and F5 upwards would exceed 0x10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 2;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 3;
        cp = lead & 0x07;
    } else {
        return UTF8_INVALID;
    }
    for (u32 i = 0; i < count; ++i) {
        if (cursor >= end) return UTF8_TRUNCATED;
        u8 c = *cursor++;
        if ((c & 0xC0) != 0x80) return UTF8_INVALID;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Indexed by the number of continuation bytes; entry 0 is not reached, since ASCII has
    // returned already. E0 80 80 decodes to 0, which is below 0x800, and is refused.
    static const u32 min_value[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < min_value[count]) return UTF8_INVALID;                       // overlong
    if (count == 2 && cp >= 0xD800 && cp <= 0xDFFF) return UTF8_INVALID;  // surrogate
    // The lead F4 alone does not keep the value in range: F4 90 80 80 gives 0x110000.
    if (cp > 0x10FFFF) return UTF8_INVALID;
    return cp;
}

// Gives 0 for an empty range as well as for a malformed or cut sequence. Decoding runs on a copy
// of the pointer, so p still marks the start.
u32 utf8_sequence_length(const u8* p, const u8* end) {
    if (p >= end) return 0;
    if (*p < 0x80) return 1;
    const u8* cursor = p;
    const u32 cp = utf8_decode_strict(cursor, end);
    if (cp == UTF8_INVALID || cp == UTF8_TRUNCATED) return 0;
    return u32(cursor - p);
}

// The length alone decides where the text ends: a NUL inside counts as a valid character, and
// empty text is valid.
bool utf8_is_valid(const char* data, u64 length) {
    const u8* p = reinterpret_cast<const u8*>(data);
    const u8* end = p + length;
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const u32 n = utf8_sequence_length(p, end);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

// Must walk the bytes exactly as utf8_repair does, because it tells how much room that function
// needs. One bad byte costs one replacement: E2 82 followed by 'x' counts two replacements and one
// byte.
u64 utf8_repaired_length(const char* data, u64 length) {
    const u8* p = reinterpret_cast<const u8*>(data);
    const u8* end = p + length;
    u64 out = 0;
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            ++out;
            continue;
        }
        const u32 n = utf8_sequence_length(p, end);
        p += n ? n : 1;
        out += n ? n : UTF8_REPLACEMENT_BYTES;
    }
    return out;
}

// The output needs utf8_repaired_length bytes and must not overlap the input, as a replacement can
// be longer than the byte it stands for. Returns the position after the last byte written; no NUL
// is added.
char* utf8_repair(const char* data, u64 length, char* out) {
    const u8* p = reinterpret_cast<const u8*>(data);
    const u8* end = p + length;
    while (p < end) {
        if (*p < 0x80) {
            *out++ = char(*p++);
            continue;
        }
        const u32 n = utf8_sequence_length(p, end);
        if (n == 0) {
            out += utf8_encode(UTF8_REPLACEMENT, out);
            ++p;
            continue;
        }
        std::memcpy(out, p, n);
        out += n;
        p += n;
    }
    return out;
}

// Writes up to four bytes and no terminator. The value is not checked for surrogates or range, so
// that is up to the caller. Example: 0x1F600 becomes F0 9F 98 80.
u32 utf8_encode(u32 cp, char* out) {
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | ((cp >> 18) & 0x07));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

void utf8_append_codepoint(u32 codepoint, std::string& out) {
    char buf[4];
    // The encoder fills buf while the arguments are evaluated, so the bytes are in place when
    // append starts to read them.
    out.append(buf, utf8_encode(codepoint, buf));
}

bool utf8_is_ascii(u32 cp) { return cp < 128; }
bool utf8_is_digit(u32 cp) { return cp >= '0' && cp <= '9'; }
bool utf8_is_space(u32 cp) { return cp == 9 || cp == 10 || cp == 13 || cp == 32; }
u32 utf8_tolower(u32 cp) { return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp; }
u32 utf8_toupper(u32 cp) { return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp; }

}  // namespace zw
