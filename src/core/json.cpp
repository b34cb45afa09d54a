// JSON documents and the parser.
//
// The text is copied once into the document; strings without escapes are
// terminated in place inside that copy and referenced from the nodes, the
// others are built once and kept in the document's string array. Numbers are
// stored as integer part, fraction and exponent and converted when read.
#include "zw/core/json.h"

#include <cfloat>
#include <cstring>

#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/core/utf8.h"

namespace zw {

namespace {

// Exponents are clamped to this magnitude: far beyond any finite value, small
// enough that adding the fraction's leading zeros cannot overflow.
constexpr s64 JSON_MAX_EXPONENT = 1000000000000000LL;
// Significant fraction digits kept; further digits lie below any precision.
constexpr u32 JSON_MAX_FRACTION_DIGITS = 18;

struct parser_t {
    jsondoc_t* doc;
    char* text;  // the writable copy, NUL-terminated
    u64 cur;
    u32 depth;
    jsonvalue_t blank;  // a new node: no links, no key, no text, zero number
};

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || u8(c) >= 0x80;
}

// Bytes that end the fast scan of a string: the quote, the backslash and NUL.
struct stopchars_t {
    bool table[256];
    constexpr stopchars_t() : table() {
        table[u8('"')] = true;
        table[u8('\\')] = true;
        table[0] = true;
    }
};
constexpr stopchars_t STRING_STOP;

inline void set_reference(string_t& s, const char* ptr, u64 length) {
    s.buffer.ptr = const_cast<char*>(ptr);
    s.buffer.mem = nullptr;
    s.buffer.num_bytes = length + 1;
    s.buffer.max_bytes = 0;
    s.buffer.storage = BUFFERSTORAGE_ConstReference;
}

inline jsonvalue_t* node_ptr(parser_t& ps, s32 index) {
    return static_cast<jsonvalue_t*>(ps.doc->nodes.buffer.ptr) + index;
}

void skip_space(parser_t& ps) {
    const char* t = ps.text;
    u64 cur = ps.cur;
    if (u8(t[cur]) == 0xEF && u8(t[cur + 1]) == 0xBB && u8(t[cur + 2]) == 0xBF) cur += 3;
    for (;;) {
        const char c = t[cur];
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            ++cur;
            continue;
        }
        break;
    }
    ps.cur = cur;
}

// Appends a node of the given kind; its index, or -1 when the array cannot grow.
s32 new_node(parser_t& ps, u32 type) {
    array_t<jsonvalue_t>& nodes = ps.doc->nodes;
    if (nodes.size >= u64(INT32_MAX)) return -1;
    const s32 index = s32(nodes.size);
    if (!array_append(nodes, ps.blank)) return -1;
    node_ptr(ps, index)->type = type;
    return index;
}

// Moves a built string into the document's string array and points out at its text.
bool keep_string(parser_t& ps, string_t& built, string_t& out) {
    if (!array_append(ps.doc->strings, built)) {
        string_term(built);
        return false;
    }
    set_reference(out, string_cstr(built), string_length(built));
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at p; -1 when any is missing.
s32 read_hex4(const char* p) {
    s32 v = 0;
    for (int i = 0; i < 4; ++i) {
        const int h = hex_value(p[i]);
        if (h < 0) return -1;
        v = (v << 4) | h;
    }
    return v;
}

// The string from the backslash at ps.cur on, with escapes resolved; start is
// the first byte after the opening quote.
bool parse_string_escaped(parser_t& ps, u64 start, string_t& out) {
    const char* t = ps.text;
    // Find the closing quote first: the built text is never longer than the span.
    u64 end = ps.cur;
    for (;;) {
        const char c = t[end];
        if (c == 0) {
            ps.cur = end;
            return false;
        }
        if (c == '"') break;
        if (c == '\\') {
            if (t[end + 1] == 0) {
                ps.cur = end + 1;
                return false;
            }
            end += 2;
        } else {
            end += 1;
        }
    }
    string_t built;
    string_init(built);
    char* dst = nullptr;
    if (!string_lock(built, end - start, &dst)) {
        string_term(built);
        return false;
    }
    u64 n = ps.cur - start;
    std::memcpy(dst, t + start, n);
    u64 cur = ps.cur;
    bool ok = true;
    while (cur < end) {
        const char c = t[cur];
        if (c != '\\') {
            dst[n++] = c;
            ++cur;
            continue;
        }
        const u64 escape_at = cur;
        const char e = t[cur + 1];
        cur += 2;
        switch (e) {
        case '"': dst[n++] = '"'; break;
        case '\\': dst[n++] = '\\'; break;
        case '/': dst[n++] = '/'; break;
        case 'b': dst[n++] = '\b'; break;
        case 'f': dst[n++] = '\f'; break;
        case 'n': dst[n++] = '\n'; break;
        case 'r': dst[n++] = '\r'; break;
        case 't': dst[n++] = '\t'; break;
        case 'u': {
            // \uXXXX, a surrogate pair as two escapes; NUL cannot be held by a string.
            s32 cp = read_hex4(t + cur);
            if (cp < 0) {
                ok = false;
                break;
            }
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
                ok = false;
                break;
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (t[cur + 4] != '\\' || t[cur + 5] != 'u') {
                    ok = false;
                    break;
                }
                const s32 low = read_hex4(t + cur + 6);
                if (low < 0xDC00 || low > 0xDFFF) {
                    ok = false;
                    break;
                }
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                cur += 6;
            }
            if (cp == 0) {
                ok = false;
                break;
            }
            cur += 4;
            n += utf8_encode(u32(cp), dst + n);
            break;
        }
        default: ok = false; break;
        }
        if (!ok) {
            cur = escape_at;  // report the escape's backslash
            break;
        }
    }
    if (!ok) {
        ps.cur = cur;
        string_unlock(built, 0);
        string_term(built);
        return false;
    }
    // A string ends at its first NUL (an escaped \u0000): cut there.
    if (const void* nul = std::memchr(dst, 0, n)) n = u64(static_cast<const char*>(nul) - dst);
    string_unlock(built, n);
    ps.cur = end + 1;
    return keep_string(ps, built, out);
}

bool parse_string(parser_t& ps, string_t& out) {
    skip_space(ps);
    char* t = ps.text;
    if (t[ps.cur] != '"') return false;
    const u64 start = ps.cur + 1;
    u64 cur = start;
    while (!STRING_STOP.table[u8(t[cur])]) ++cur;
    if (t[cur] == '"') {
        t[cur] = 0;
        set_reference(out, t + start, cur - start);
        ps.cur = cur + 1;
        return true;
    }
    ps.cur = cur;
    if (t[cur] == 0) return false;
    return parse_string_escaped(ps, start, out);
}

bool parse_bare_key(parser_t& ps, string_t& out) {
    const char* t = ps.text;
    const u64 start = ps.cur;
    u64 cur = start;
    while (is_bare_key_char(t[cur])) ++cur;
    string_t built;
    string_init(built);
    if (!string_copy_bytes(built, t + start, cur - start)) {
        string_term(built);
        return false;
    }
    ps.cur = cur;
    return keep_string(ps, built, out);
}

// Multiplies by ten; false when the result would leave the 64-bit range.
inline bool times_ten(s64& v) {
    if (v > INT64_MAX / 10 || v < INT64_MIN / 10) return false;
    v *= 10;
    return true;
}

bool parse_number(parser_t& ps, s32 index) {
    const char* t = ps.text;
    u64 cur = ps.cur;
    const bool negative = t[cur] == '-';
    if (negative) ++cur;
    // Integer part: a single 0, or digits beginning with 1-9. A part too long
    // for 64 bits keeps its first 18 digits, rounded away from zero so that the
    // integer reader still saturates, and counts the others in the exponent.
    s64 integer = 0;
    s64 fraction = 0;
    s64 exponent = 0;
    bool too_long = false;
    if (t[cur] == '0') {
        ++cur;
    } else if (t[cur] >= '1' && t[cur] <= '9') {
        s64 leading = 0;
        s64 num_digits = 0;
        while (is_digit(t[cur])) {
            const s64 d = t[cur] - '0';
            if (num_digits < 18) leading = leading * 10 + d;
            if (!too_long) {
                if (negative ? integer < (INT64_MIN + d) / 10 : integer > (INT64_MAX - d) / 10)
                    too_long = true;
                else
                    integer = negative ? integer * 10 - d : integer * 10 + d;
            }
            if (num_digits < JSON_MAX_EXPONENT) ++num_digits;
            ++cur;
        }
        if (too_long) {
            integer = negative ? -(leading + 1) : leading + 1;
            exponent = num_digits - 18;
        }
    } else {
        ps.cur = cur;
        return false;
    }
    if (t[cur] == '.') {
        ++cur;
        if (!is_digit(t[cur])) {
            ps.cur = cur;
            return false;
        }
        u64 zeros = 0;
        while (t[cur] == '0') {
            ++zeros;
            ++cur;
        }
        u32 digits = 0;
        while (is_digit(t[cur])) {
            if (digits < JSON_MAX_FRACTION_DIGITS) {
                fraction = fraction * 10 + (t[cur] - '0');
                ++digits;
            }
            ++cur;
        }
        if (too_long) fraction = 0;  // below the digits kept
        if (fraction != 0 && zeros > 0) {
            // Shift the leading zeros into the integer part. When that cannot be
            // held, the fraction is too small to change the value and is dropped.
            s64 scaled = integer;
            bool fits = true;
            for (u64 i = 0; i < zeros && scaled != 0; ++i) {
                if (!times_ten(scaled)) {
                    fits = false;
                    break;
                }
            }
            if (fits) {
                integer = scaled;
                exponent -= s64(zeros);
            } else {
                fraction = 0;
            }
        }
        if (negative) fraction = -fraction;
    }
    if (t[cur] == 'e' || t[cur] == 'E') {
        ++cur;
        bool exp_negative = false;
        if (t[cur] == '+' || t[cur] == '-') {
            exp_negative = t[cur] == '-';
            ++cur;
        }
        if (!is_digit(t[cur])) {
            ps.cur = cur;
            return false;
        }
        s64 written = 0;
        while (is_digit(t[cur])) {
            if (written < JSON_MAX_EXPONENT) written = written * 10 + (t[cur] - '0');
            ++cur;
        }
        if (written > JSON_MAX_EXPONENT) written = JSON_MAX_EXPONENT;
        exponent += exp_negative ? -written : written;
    }
    jsonvalue_t* node = node_ptr(ps, index);
    node->integer_part = integer;
    node->fraction = fraction;
    node->exponent = exponent;
    ps.cur = cur;
    return true;
}

s32 parse_value(parser_t& ps);

s32 parse_container(parser_t& ps, bool is_object) {
    const s32 index = new_node(ps, is_object ? JSONTYPE_Object : JSONTYPE_Array);
    if (index < 0) return -1;
    const char* t = ps.text;
    const char open = is_object ? '{' : '[';
    const char close = is_object ? '}' : ']';
    skip_space(ps);
    if (t[ps.cur] != open) return -1;
    if (ps.depth >= JSON_MAX_DEPTH) return -1;
    ps.cur += 1;
    ps.depth += 1;
    skip_space(ps);
    if (t[ps.cur] == close) {
        ps.cur += 1;
        ps.depth -= 1;
        return index;
    }
    s32 previous = -1;
    u64 count = 0;
    for (;;) {
        if (t[ps.cur] == 0) return -1;
        string_t key;
        string_init(key);
        if (is_object) {
            skip_space(ps);
            const char c = t[ps.cur];
            if (c == '"') {
                if (!parse_string(ps, key)) return -1;
            } else if (is_bare_key_char(c)) {
                if (!parse_bare_key(ps, key)) return -1;
            } else {
                return -1;
            }
            skip_space(ps);
            if (t[ps.cur] != ':') return -1;
            ps.cur += 1;
        }
        const s32 child = parse_value(ps);
        if (child < 0) return -1;
        if (is_object) node_ptr(ps, child)->key = key;
        if (previous < 0)
            node_ptr(ps, index)->first_child = child;
        else
            node_ptr(ps, previous)->next = child;
        previous = child;
        count += 1;
        skip_space(ps);
        const char c = t[ps.cur];
        if (c == ',') {
            ps.cur += 1;
            if (t[ps.cur] == 0) return -1;
            continue;
        }
        if (c == close) {
            ps.cur += 1;
            ps.depth -= 1;
            if (!is_object) node_ptr(ps, index)->count = count;
            return index;
        }
        return -1;
    }
}

s32 parse_literal(parser_t& ps, u32 type, const char* word, u64 length) {
    const s32 index = new_node(ps, type);
    if (index < 0) return -1;
    skip_space(ps);
    if (std::strncmp(ps.text + ps.cur, word, length) != 0) return -1;
    ps.cur += length;
    skip_space(ps);
    const char c = ps.text[ps.cur];
    if (c != ',' && c != ']' && c != '}') return -1;
    return index;
}

s32 parse_value(parser_t& ps) {
    skip_space(ps);
    const char c = ps.text[ps.cur];
    switch (c) {
    case '"': {
        const s32 index = new_node(ps, JSONTYPE_String);
        if (index < 0) return -1;
        string_t text;
        string_init(text);
        if (!parse_string(ps, text)) return -1;
        node_ptr(ps, index)->text = text;
        return index;
    }
    case '{': return parse_container(ps, true);
    case '[': return parse_container(ps, false);
    case 't': return parse_literal(ps, JSONTYPE_True, "true", 4);
    case 'f': return parse_literal(ps, JSONTYPE_False, "false", 5);
    case 'n': return parse_literal(ps, JSONTYPE_Null, "null", 4);
    default: break;
    }
    if (c == '-' || is_digit(c)) {
        const s32 index = new_node(ps, JSONTYPE_Number);
        if (index < 0) return -1;
        if (!parse_number(ps, index)) return -1;
        return index;
    }
    return -1;
}

void free_strings(jsondoc_t& doc) {
    for (string_t& s : doc.strings) string_term(s);
    array_clear(doc.strings);
}

// v times ten to the power e, truncated toward zero, saturating at the 64-bit limits.
s64 scale(s64 v, s64 e) {
    for (; e > 0 && v != 0; --e) {
        if (!times_ten(v)) return v > 0 ? INT64_MAX : INT64_MIN;
    }
    for (; e < 0 && v != 0; ++e) v /= 10;
    return v;
}

inline const jsonvalue_t* node_at(const jsondoc_t* doc, s32 index) {
    if (!doc || index < 0 || u64(index) >= doc->nodes.size) return nullptr;
    return static_cast<const jsonvalue_t*>(doc->nodes.buffer.ptr) + index;
}

}  // namespace

void json_init(jsondoc_t& doc) {
    doc.root = 0;
    doc.cursor = 0;
    doc.end = 0;
    doc.text_ptr = nullptr;
    buffer_init(doc.text);
    array_init(doc.nodes);
    array_init(doc.strings);
}

void json_term(jsondoc_t& doc) {
    free_strings(doc);
    buffer_term(doc.text);
    array_term(doc.nodes);
    array_term(doc.strings);
    doc.root = 0;
    doc.cursor = 0;
    doc.text_ptr = nullptr;
}

bool json_parse(jsondoc_t& doc, const string_t& text, u32 fail_level) {
    free_strings(doc);
    doc.root = 0;
    doc.cursor = 0;
    doc.end = 0;
    doc.text_ptr = nullptr;
    buffer_clear(doc.text);
    array_clear(doc.nodes);

    const u64 length = string_length(text);
    if (length == 0) return false;
    // Texts are UTF-8: a stored file written with other bytes in its strings
    // is read with each such byte replaced by U+FFFD, so that nothing the
    // program writes from it later is unreadable.
    const bool valid = utf8_is_valid(string_cstr(text), length);
    const u64 size = valid ? length : utf8_repaired_length(string_cstr(text), length);
    u8* copy = nullptr;
    if (!buffer_lock(doc.text, size + 1, &copy)) return false;
    if (valid)
        std::memcpy(copy, string_cstr(text), size);
    else
        utf8_repair(string_cstr(text), length, reinterpret_cast<char*>(copy));
    copy[size] = 0;
    doc.text_ptr = reinterpret_cast<char*>(copy);

    parser_t ps;
    ps.doc = &doc;
    ps.text = doc.text_ptr;
    ps.cur = 0;
    ps.depth = 0;
    ps.blank.type = JSONTYPE_Null;
    string_init(ps.blank.key);
    string_init(ps.blank.text);
    ps.blank.document = &doc;
    ps.blank.next = -1;
    ps.blank.first_child = -1;
    ps.blank.count = 0;
    ps.blank.integer_part = 0;
    ps.blank.fraction = 0;
    ps.blank.exponent = 0;
    skip_space(ps);
    bool ok = false;
    const char c = ps.text[ps.cur];
    if (c == '[' || c == '{') {
        const s32 root = parse_container(ps, c == '{');
        ok = root >= 0;
        if (ok) doc.root = u64(root);
    }
    if (ok) {
        skip_space(ps);
        doc.end = ps.cur;
    }
    doc.cursor = ps.cur;
    if (!ok) {
        log_print(fail_level, LOGCATEGORY_General, "JSON parse failed at character %llu:\n%.80s",
                  static_cast<unsigned long long>(doc.cursor), doc.text_ptr + doc.cursor);
    }
    buffer_unlock(doc.text, size + 1);
    doc.root = 0;
    doc.cursor = 0;
    doc.text_ptr = nullptr;
    return ok;
}

jsonvalue_t* json_root(jsondoc_t& doc) { return const_cast<jsonvalue_t*>(node_at(&doc, s32(doc.root))); }

u32 jsonvalue_type(const jsonvalue_t* value) { return value ? value->type : u32(JSONTYPE_None); }

const string_t& jsonvalue_key(const jsonvalue_t* value) { return value ? value->key : context_empty_string(); }

const string_t& jsonvalue_str(const jsonvalue_t* value) {
    return (value && value->type == JSONTYPE_String) ? value->text : context_empty_string();
}

s64 jsonvalue_int(const jsonvalue_t* value) {
    if (!value || value->type != JSONTYPE_Number) return 0;
    // Multiplies stop once the value is 0 or saturated, so any exponent is cheap.
    s64 v = scale(value->integer_part, value->exponent);
    if (value->exponent > 0 && value->fraction != 0) {
        // A positive exponent moves fraction digits before the point (1.5e3 is 1500).
        s64 digits = 0;
        for (s64 f = value->fraction; f != 0; f /= 10) ++digits;
        const s64 part = scale(value->fraction, value->exponent - digits);
        if (part > 0 && v > INT64_MAX - part) return INT64_MAX;
        if (part < 0 && v < INT64_MIN - part) return INT64_MIN;
        v += part;
    }
    return v;
}

double jsonvalue_number_f64(const jsonvalue_t* value) {
    if (!value || value->type != JSONTYPE_Number) return 0.0;
    double f = double(value->fraction);
    while (f >= 1.0 || f <= -1.0) f /= 10.0;
    double v = double(value->integer_part) + f;
    s64 e = value->exponent;
    for (; e > 0 && v != 0.0 && v <= DBL_MAX && v >= -DBL_MAX; --e) v *= 10.0;
    for (; e < 0 && v != 0.0; ++e) v /= 10.0;
    return v;
}

float jsonvalue_double(const jsonvalue_t* value) {
    if (!value || value->type != JSONTYPE_Number) return 0.0f;
    const double v = jsonvalue_number_f64(value);
    // Narrowing saturates at the float range.
    if (v > double(FLT_MAX)) return FLT_MAX;
    if (v < -double(FLT_MAX)) return -FLT_MAX;
    return float(v);
}

bool jsonvalue_bool(const jsonvalue_t* value) { return value && value->type == JSONTYPE_True; }

void jsonvalue_base64(const jsonvalue_t* value, buffer_t& out) {
    buffer_clear(out);
    if (!value || value->type != JSONTYPE_String || string_is_empty(value->text)) return;
    base64_decode(out, value->text);
}

u64 jsonvalue_size(const jsonvalue_t* value) { return (value && value->type == JSONTYPE_Array) ? value->count : 0; }

jsonvalue_t* jsonvalue_at(const jsonvalue_t* value, u64 n) {
    if (!value || value->type != JSONTYPE_Array || n >= value->count) return nullptr;
    const jsonvalue_t* node = node_at(value->document, value->first_child);
    for (u64 i = 0; i < n && node; ++i) node = node_at(value->document, node->next);
    return const_cast<jsonvalue_t*>(node);
}

jsonvalue_t* jsonvalue_next(const jsonvalue_t* value, const jsonvalue_t* previous) {
    if (!value) return nullptr;
    const s32 index = previous ? previous->next : value->first_child;
    return const_cast<jsonvalue_t*>(node_at(value->document, index));
}

jsonvalue_t* jsonvalue_find(const jsonvalue_t* value, const string_t& key) {
    if (!value) return nullptr;
    const jsonvalue_t* node = node_at(value->document, value->first_child);
    for (; node; node = node_at(value->document, node->next)) {
        if (string_eq(node->key, key)) return const_cast<jsonvalue_t*>(node);
    }
    return nullptr;
}

bool jsonvalue_has(const jsonvalue_t* value, const string_t& key) { return jsonvalue_find(value, key) != nullptr; }

}  // namespace zw
