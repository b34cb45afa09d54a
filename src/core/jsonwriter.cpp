// The streaming JSON writer: appends to one text, blocks owned by the caller.
#include "zw/core/jsonwriter.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/json.h"
#include "zw/core/memory.h"
#include "zw/core/utf8.h"

namespace zw {

namespace {

// Room at the end of the text for up to extra more bytes: the pointer to the
// first free byte, null when the text cannot grow. commit() sets the length.
inline char* reserve(jsonwriter_t& obj, u64 extra) {
    const u64 length = string_length(obj.text);
    char* dst = nullptr;
    if (!string_lock(obj.text, length + extra, &dst)) return nullptr;
    return dst + length;
}

inline void commit(jsonwriter_t& obj, const char* end) {
    const char* base = string_cstr(obj.text);
    string_unlock(obj.text, u64(end - base));
}

// Bytes a value may take at most.
constexpr u64 MAX_NUMBER = 64;
inline u64 max_separator(const jsonblock_t* block) { return block ? 2 + block->indent : 0; }

// The short escape of a byte, 'u' for the other control characters, 0 for none.
struct escapes_t {
    char table[256];
    constexpr escapes_t() : table() {
        for (int c = 0; c < 0x20; ++c) table[c] = 'u';
        table[8] = 'b';
        table[9] = 't';
        table[10] = 'n';
        table[12] = 'f';
        table[13] = 'r';
        table[u8('"')] = '"';
        table[u8('\\')] = '\\';
    }
};
constexpr escapes_t ESCAPES;

// Bytes of a quoted text: for short texts a bound (every byte escaped as
// \u00XX, or replaced by the three bytes of U+FFFD), for long ones counted,
// so that no large text reserves six times its size.
u64 max_quoted(const string_t& text) {
    const u64 len = string_length(text);
    if (len < 4096) return 2 + 6 * len;
    const u8* src = reinterpret_cast<const u8*>(string_cstr(text));
    const u8* end = src + len;
    u64 n = 2 + len;
    for (u64 i = 0; i < len;) {
        const u8 c = src[i];
        if (c >= 0x80) {
            const u32 k = utf8_sequence_length(src + i, end);
            if (k == 0) n += UTF8_REPLACEMENT_BYTES - 1;
            i += k ? k : 1;
            continue;
        }
        const char e = ESCAPES.table[c];
        if (e) n += e == 'u' ? 5 : 1;
        ++i;
    }
    return n;
}

// The writers below put their text at dst and return the end.

char* put_separator(jsonblock_t* block, char* dst) {
    if (!block) return dst;
    if (block->pretty) {
        if (!block->first) *dst++ = ',';
        *dst++ = '\n';
        std::memset(dst, ' ', block->indent);
        dst += block->indent;
    } else {
        if (!block->first) *dst++ = ',';
        *dst++ = ' ';
    }
    block->first = false;
    return dst;
}

char* put_quoted(const string_t& text, char* dst) {
    static const char HEX[] = "0123456789abcdef";
    const u8* src = reinterpret_cast<const u8*>(string_cstr(text));
    const u64 len = string_length(text);
    const u8* end = src + len;
    *dst++ = '"';
    for (u64 i = 0; i < len; ++i) {
        const u8 c = src[i];
        if (c >= 0x80) {
            // Readers take JSON as UTF-8: a byte that starts no valid
            // sequence (a name sent as raw bytes, a camera's own string)
            // becomes U+FFFD, and the bytes after it are kept.
            const u32 k = utf8_sequence_length(src + i, end);
            if (k == 0) {
                dst += utf8_encode(UTF8_REPLACEMENT, dst);
            } else {
                std::memcpy(dst, src + i, k);
                dst += k;
                i += k - 1;
            }
            continue;
        }
        const char e = ESCAPES.table[c];
        if (e == 0) {
            *dst++ = char(c);
        } else if (e == 'u') {
            // control characters without a short escape: \u00XX
            std::memcpy(dst, "\\u00", 4);
            dst[4] = HEX[c >> 4];
            dst[5] = HEX[c & 15];
            dst += 6;
        } else {
            dst[0] = '\\';
            dst[1] = e;
            dst += 2;
        }
    }
    *dst++ = '"';
    return dst;
}

inline char* put_bytes(const char* src, u64 len, char* dst) {
    std::memcpy(dst, src, len);
    return dst + len;
}

inline char* put_bool(bool value, char* dst) { return value ? put_bytes("true", 4, dst) : put_bytes("false", 5, dst); }

inline char* put_s64(s64 value, char* dst) { return std::to_chars(dst, dst + MAX_NUMBER, value).ptr; }

// "%f" of the value widened to double (at most 48 bytes for a float). Values
// that are not finite have no JSON form and are written as null, so that the
// text stays readable.
char* put_float(float value, char* dst) {
    const double v = double(value);
    if (!std::isfinite(v)) return put_bytes("null", 4, dst);
    const auto r = std::to_chars(dst, dst + MAX_NUMBER, v, std::chars_format::fixed, 6);
    if (r.ec != std::errc()) return dst + std::snprintf(dst, MAX_NUMBER, "%f", v);
    return r.ptr;
}

// Empties the text; its memory is kept unless a caller still shares it.
void reset_text(string_t& text) {
    if (text.buffer.storage == BUFFERSTORAGE_DynamicAllocation && memory_refcount(text.buffer.mem) == 1) {
        char* dst = nullptr;
        if (string_lock(text, 0, &dst)) {
            string_unlock(text, 0);
            return;
        }
    }
    string_clear(text);
}

// Room for the separator, the quoted key and ": " of a member of the open
// object, and for extra bytes of value; written up to the value. Null when
// refused (no open object, empty key) or when the text cannot grow.
char* begin_member(jsonwriter_t& obj, const string_t& key, u64 extra) {
    jsonblock_t* block = obj.block;
    if (!block || block->kind != JSONTYPE_Object || string_is_empty(key)) return nullptr;
    char* dst = reserve(obj, max_separator(block) + max_quoted(key) + 2 + extra);
    if (!dst) return nullptr;
    dst = put_separator(block, dst);
    dst = put_quoted(key, dst);
    *dst++ = ':';
    *dst++ = ' ';
    return dst;
}

// The same for an element of the open array.
char* begin_element(jsonwriter_t& obj, u64 extra) {
    jsonblock_t* block = obj.block;
    if (!block || block->kind != JSONTYPE_Array) return nullptr;
    char* dst = reserve(obj, max_separator(block) + extra);
    if (!dst) return nullptr;
    return put_separator(block, dst);
}

// Whether a member (or an element) cannot be written at all.
inline bool refused(jsonwriter_t& obj, bool is_member, const string_t& key) {
    if (!obj.block) return true;
    if (is_member) return obj.block->kind != JSONTYPE_Object || string_is_empty(key);
    return obj.block->kind != JSONTYPE_Array;
}

bool write_base64(jsonwriter_t& obj, bool is_member, const string_t& key, const buffer_t& data) {
    if (refused(obj, is_member, key)) return false;
    string_t encoded;
    string_init(encoded);
    base64_encode(encoded, data);
    const u64 extra = string_length(encoded) + 2;
    char* dst = is_member ? begin_member(obj, key, extra) : begin_element(obj, extra);
    if (dst) {
        *dst++ = '"';
        dst = put_bytes(string_cstr(encoded), string_length(encoded), dst);
        *dst++ = '"';
        commit(obj, dst);
    }
    string_term(encoded);
    return dst != nullptr;
}

}  // namespace

void jsonwriter_init(jsonwriter_t& obj) {
    string_init(obj.text);
    obj.block = nullptr;
    obj.is_locked = false;
}

void jsonwriter_term(jsonwriter_t& obj) {
    string_term(obj.text);
    obj.block = nullptr;
    obj.is_locked = false;
}

void jsonwriter_lock(jsonwriter_t& obj) {
    zw_ASSERT(obj.is_locked == false);
    reset_text(obj.text);
    obj.block = nullptr;
    obj.is_locked = true;
}

void jsonwriter_unlock(jsonwriter_t& obj) {
    zw_ASSERT(obj.is_locked);
    reset_text(obj.text);
    obj.block = nullptr;
    obj.is_locked = false;
}

void jsonwriter_separator(jsonwriter_t& obj) {
    if (!obj.block) return;
    char* dst = reserve(obj, max_separator(obj.block));
    if (dst) commit(obj, put_separator(obj.block, dst));
}

void jsonwriter_write_quoted(jsonwriter_t& obj, const string_t& text) {
    char* dst = reserve(obj, max_quoted(text));
    if (dst) commit(obj, put_quoted(text, dst));
}

bool jsonwriter_printf(jsonwriter_t& obj, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const bool ok = string_append_vformat(obj.text, fmt, args);
    va_end(args);
    return ok;
}

bool jsonwriter_begin(jsonwriter_t& obj, u32 kind, jsonblock_t& block, bool pretty) {
    return jsonwriter_begin_key(obj, kind, block, context_empty_string(), pretty);
}

bool jsonwriter_begin_key(jsonwriter_t& obj, u32 kind, jsonblock_t& block, const string_t& key, bool pretty) {
    zw_ASSERT(obj.is_locked);
    zw_ASSERT(&block != obj.block);
    // Opening the innermost block again would link it to itself.
    if (&block == obj.block) return false;
    if (kind != JSONTYPE_Object && kind != JSONTYPE_Array) return false;
    jsonblock_t* parent = obj.block;
    const char open = kind == JSONTYPE_Object ? '{' : '[';
    char* dst = nullptr;
    if (!parent) {
        dst = reserve(obj, 1);
    } else if (parent->kind == JSONTYPE_Object) {
        if (string_is_empty(key)) return false;
        dst = begin_member(obj, key, 1);
    } else {
        if (string_not_empty(key)) return false;
        dst = begin_element(obj, 1);
    }
    if (!dst) return false;  // a refused member or element, or no memory
    *dst++ = open;
    commit(obj, dst);
    block.parent = parent;
    block.kind = kind;
    block.indent = parent ? parent->indent + 2 : 2;
    block.pretty = pretty;
    block.first = true;
    block.open_char = open;
    block.close_char = kind == JSONTYPE_Object ? '}' : ']';
    obj.block = &block;
    return true;
}

const string_t& jsonwriter_end(jsonwriter_t& obj) {
    zw_ASSERT(obj.is_locked);
    zw_ASSERT(obj.block != nullptr);
    jsonblock_t* block = obj.block;
    if (!block) return context_empty_string();
    const u32 indent = block->parent ? block->parent->indent : 0;
    char* dst = reserve(obj, 2 + indent);
    if (dst) {
        if (block->pretty) {
            // the closing bracket lines up with the line that opened the block
            *dst++ = '\n';
            std::memset(dst, ' ', indent);
            dst += indent;
        } else {
            *dst++ = ' ';
        }
        *dst++ = block->close_char;
        commit(obj, dst);
    }
    obj.block = block->parent;
    return obj.block ? context_empty_string() : obj.text;
}

bool jsonwriter_set_str(jsonwriter_t& obj, const string_t& key, const string_t& text) {
    char* dst = begin_member(obj, key, max_quoted(text));
    if (!dst) return false;
    commit(obj, put_quoted(text, dst));
    return true;
}

bool jsonwriter_set_bool(jsonwriter_t& obj, const string_t& key, bool value) {
    char* dst = begin_member(obj, key, 5);
    if (!dst) return false;
    commit(obj, put_bool(value, dst));
    return true;
}

bool jsonwriter_set_s64(jsonwriter_t& obj, const string_t& key, s64 value) {
    char* dst = begin_member(obj, key, MAX_NUMBER);
    if (!dst) return false;
    commit(obj, put_s64(value, dst));
    return true;
}

bool jsonwriter_set_float(jsonwriter_t& obj, const string_t& key, float value) {
    char* dst = begin_member(obj, key, MAX_NUMBER);
    if (!dst) return false;
    commit(obj, put_float(value, dst));
    return true;
}

bool jsonwriter_set_base64(jsonwriter_t& obj, const string_t& key, const buffer_t& data) {
    return write_base64(obj, true, key, data);
}

bool jsonwriter_add_str(jsonwriter_t& obj, const string_t& text) {
    char* dst = begin_element(obj, max_quoted(text));
    if (!dst) return false;
    commit(obj, put_quoted(text, dst));
    return true;
}

bool jsonwriter_add_bool(jsonwriter_t& obj, bool value) {
    char* dst = begin_element(obj, 5);
    if (!dst) return false;
    commit(obj, put_bool(value, dst));
    return true;
}

bool jsonwriter_add_s64(jsonwriter_t& obj, s64 value) {
    char* dst = begin_element(obj, MAX_NUMBER);
    if (!dst) return false;
    commit(obj, put_s64(value, dst));
    return true;
}

bool jsonwriter_add_float(jsonwriter_t& obj, float value) {
    char* dst = begin_element(obj, MAX_NUMBER);
    if (!dst) return false;
    commit(obj, put_float(value, dst));
    return true;
}

bool jsonwriter_add_base64(jsonwriter_t& obj, const buffer_t& data) {
    return write_base64(obj, false, string_empty(), data);
}

}  // namespace zw
