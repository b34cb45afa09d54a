// The streaming JSON writer: appends to one text, blocks owned by the caller.
#include <charconv>
#include <cmath>
#include <cstring>

#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/json.h"
#include "zw/core/memory.h"

namespace zw {

namespace {

// Room at the end of the text for up to extra more bytes; the pointer to the
// first free byte. The text's length is set again by commit().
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

inline void append(jsonwriter_t& obj, const char* src, u64 len) {
    char* dst = reserve(obj, len);
    if (!dst) return;
    std::memcpy(dst, src, len);
    commit(obj, dst + len);
}

// A line feed and indent spaces, after an optional comma.
void newline(jsonwriter_t& obj, bool comma, u32 indent, char close) {
    char* dst = reserve(obj, 3 + indent);
    if (!dst) return;
    if (comma) *dst++ = ',';
    *dst++ = '\n';
    std::memset(dst, ' ', indent);
    dst += indent;
    if (close) *dst++ = close;
    commit(obj, dst);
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

void write_s64(jsonwriter_t& obj, s64 value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof(buf), value);
    append(obj, buf, u64(r.ptr - buf));
}

// "%f" of the value widened to double. Values that are not finite have no
// JSON form and are written as null, so that the text stays readable.
void write_float(jsonwriter_t& obj, float value) {
    const double v = double(value);
    if (!std::isfinite(v)) {
        append(obj, "null", 4);
        return;
    }
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed, 6);
    if (r.ec != std::errc()) {
        jsonwriter_printf(obj, "%f", v);
        return;
    }
    append(obj, buf, u64(r.ptr - buf));
}

void write_base64(jsonwriter_t& obj, const buffer_t& data) {
    string_t encoded;
    string_init(encoded);
    base64_encode(encoded, data);
    const u64 len = string_length(encoded);
    char* dst = reserve(obj, len + 2);
    if (dst) {
        *dst++ = '"';
        std::memcpy(dst, string_cstr(encoded), len);
        dst += len;
        *dst++ = '"';
        commit(obj, dst);
    }
    string_term(encoded);
}

// Separator, quoted key and ": " of a member of the open object.
bool begin_member(jsonwriter_t& obj, const string_t& key) {
    if (!obj.block || obj.block->kind != JSONTYPE_Object || string_is_empty(key)) return false;
    jsonwriter_separator(obj);
    jsonwriter_write_quoted(obj, key);
    append(obj, ": ", 2);
    return true;
}

// Separator of an element of the open array.
bool begin_element(jsonwriter_t& obj) {
    if (!obj.block || obj.block->kind != JSONTYPE_Array) return false;
    jsonwriter_separator(obj);
    return true;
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
    jsonblock_t* block = obj.block;
    if (!block) return;
    if (block->pretty)
        newline(obj, !block->first, block->indent, 0);
    else if (block->first)
        append(obj, " ", 1);
    else
        append(obj, ", ", 2);
    block->first = false;
}

void jsonwriter_write_quoted(jsonwriter_t& obj, const string_t& text) {
    const u8* src = reinterpret_cast<const u8*>(string_cstr(text));
    const u64 len = string_length(text);
    static const char HEX[] = "0123456789abcdef";
    char* dst = reserve(obj, 2 + 6 * len);
    if (!dst) return;
    *dst++ = '"';
    for (u64 i = 0; i < len; ++i) {
        const u8 c = src[i];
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
    commit(obj, dst);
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
    if (!parent) {
        block.parent = nullptr;
        block.indent = 2;
    } else {
        const bool in_object = parent->kind == JSONTYPE_Object;
        if (in_object && string_is_empty(key)) return false;
        if (!in_object && string_not_empty(key)) return false;
        jsonwriter_separator(obj);
        if (in_object) {
            jsonwriter_write_quoted(obj, key);
            append(obj, ": ", 2);
        }
        block.parent = parent;
        block.indent = parent->indent + 2;
    }
    block.kind = kind;
    block.pretty = pretty;
    block.first = true;
    block.open_char = kind == JSONTYPE_Object ? '{' : '[';
    block.close_char = kind == JSONTYPE_Object ? '}' : ']';
    obj.block = &block;
    append(obj, &block.open_char, 1);
    return true;
}

const string_t& jsonwriter_end(jsonwriter_t& obj) {
    zw_ASSERT(obj.is_locked);
    zw_ASSERT(obj.block != nullptr);
    jsonblock_t* block = obj.block;
    if (!block) return context_empty_string();
    if (block->pretty) {
        newline(obj, false, block->parent ? block->parent->indent : 0, block->close_char);
    } else {
        const char close[2] = {' ', block->close_char};
        append(obj, close, 2);
    }
    obj.block = block->parent;
    return obj.block ? context_empty_string() : obj.text;
}

bool jsonwriter_set_str(jsonwriter_t& obj, const string_t& key, const string_t& text) {
    if (!begin_member(obj, key)) return false;
    jsonwriter_write_quoted(obj, text);
    return true;
}

bool jsonwriter_set_bool(jsonwriter_t& obj, const string_t& key, bool value) {
    if (!begin_member(obj, key)) return false;
    append(obj, value ? "true" : "false", value ? 4 : 5);
    return true;
}

bool jsonwriter_set_s64(jsonwriter_t& obj, const string_t& key, s64 value) {
    if (!begin_member(obj, key)) return false;
    write_s64(obj, value);
    return true;
}

bool jsonwriter_set_float(jsonwriter_t& obj, const string_t& key, float value) {
    if (!begin_member(obj, key)) return false;
    write_float(obj, value);
    return true;
}

bool jsonwriter_set_base64(jsonwriter_t& obj, const string_t& key, const buffer_t& data) {
    if (!begin_member(obj, key)) return false;
    write_base64(obj, data);
    return true;
}

bool jsonwriter_add_str(jsonwriter_t& obj, const string_t& text) {
    if (!begin_element(obj)) return false;
    jsonwriter_write_quoted(obj, text);
    return true;
}

bool jsonwriter_add_bool(jsonwriter_t& obj, bool value) {
    if (!begin_element(obj)) return false;
    append(obj, value ? "true" : "false", value ? 4 : 5);
    return true;
}

bool jsonwriter_add_s64(jsonwriter_t& obj, s64 value) {
    if (!begin_element(obj)) return false;
    write_s64(obj, value);
    return true;
}

bool jsonwriter_add_float(jsonwriter_t& obj, float value) {
    if (!begin_element(obj)) return false;
    write_float(obj, value);
    return true;
}

bool jsonwriter_add_base64(jsonwriter_t& obj, const buffer_t& data) {
    if (!begin_element(obj)) return false;
    write_base64(obj, data);
    return true;
}

}  // namespace zw
