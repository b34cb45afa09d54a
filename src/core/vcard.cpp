// vCard: the card's frame, unfolded content lines, names and raw values.
#include "zw/core/vcard.h"

#include <cstring>

#include "zw/core/context.h"
#include "zw/core/debug.h"

namespace zw {

namespace {

// The text ends at its first NUL, so every look-ahead stops there.
struct vreader_t {
    const char* text;
    u64 pos;
};

inline bool is_fold_space(char c) { return c == ' ' || c == '\t'; }

inline bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Removes every fold (a line break followed by one space or tab) at the position.
void skip_folds(vreader_t& r) {
    const char* t = r.text;
    for (;;) {
        // Loops because one fold can directly follow another. The && order keeps each look-ahead
        // from going beyond the NUL.
        if (t[r.pos] == '\n' && is_fold_space(t[r.pos + 1])) {
            r.pos += 2;
        } else if (t[r.pos] == '\r' && t[r.pos + 1] == '\n' && is_fold_space(t[r.pos + 2])) {
            r.pos += 3;
        } else {
            return;
        }
    }
}

// The next character, folds skipped; NUL at the end of the text.
inline char peek(vreader_t& r) {
    // Moves the reader as well as looking: after a call, r.text[r.pos] is the character just
    // returned, which the parser relies on when it appends it.
    skip_folds(r);
    return r.text[r.pos];
}

// A real line end: LF or CR LF.
bool read_line_end(vreader_t& r) {
    const char c = peek(r);
    if (c == '\n') {
        r.pos += 1;
        return true;
    }
    // peek has already removed folds, so a line break seen here is not followed by a space or tab.
    if (c == '\r' && r.text[r.pos + 1] == '\n') {
        r.pos += 2;
        return true;
    }
    return false;
}

// Compares byte for byte and accepts folds inside the word. On a mismatch the reader stays behind
// the part that matched; a caller that wants to go on must restore the position.
bool read_word(vreader_t& r, const char* word) {
    for (const char* w = word; *w; ++w) {
        if (peek(r) != *w) return false;
        r.pos += 1;
    }
    return true;
}

bool parse_content(vcard_t& obj, vreader_t& r, string_t& name, string_t& value) {
    if (!read_word(r, "BEGIN:VCARD") || !read_line_end(r)) return false;
    for (;;) {
        // Kept so that the END line can be read again from its start as the whole word
        // "END:VCARD".
        const u64 line_start = r.pos;
        string_clear(name);
        while (is_name_char(peek(r))) {
            string_append_char(name, r.text[r.pos]);
            r.pos += 1;
        }
        // A blank line, or one that starts with a character outside the name set, makes the whole
        // card fail.
        if (string_is_empty(name)) return false;
        if (string_eq_cstr(name, "END")) {
            r.pos = line_start;
            break;
        }
        // Parameters and anything else up to the colon, line ends included.
        for (;;) {
            // In "TEL;TYPE=cell:123" the name stops at the semicolon, and this loop drops
            // ";TYPE=cell:", so the value is "123".
            const char c = peek(r);
            if (c == 0) return false;
            r.pos += 1;
            if (c == ':') break;
        }
        string_clear(value);
        for (;;) {
            // Since peek skips folds, "Jo", a line break, a space and "hn" come out as "John".
            // Escapes in the value are left as they are.
            const char c = peek(r);
            if (c == 0) return false;
            if (c == '\n' || c == '\r') break;
            string_append_char(value, c);
            r.pos += 1;
        }
        if (!read_line_end(r)) return false;  // a CR without LF
        // Names and values are appended in pairs, so equal indexes belong together. If the second
        // append fails, the lists differ in length until vcard_parse clears both.
        if (string_not_empty(value)) {
            if (!stringarray_append(obj.names, name) || !stringarray_append(obj.values, value)) return false;
        }
    }
    // Whatever follows this word is not looked at.
    return read_word(r, "END:VCARD");
}

}  // namespace

void vcard_init(vcard_t& obj) {
    stringarray_init(obj.names);
    stringarray_init(obj.values);
}

void vcard_term(vcard_t& obj) {
    stringarray_term(obj.names);
    stringarray_term(obj.values);
}

void vcard_copy(vcard_t& dst, const vcard_t& src) {
    if (&dst == &src) return;
    stringarray_copy(dst.names, src.names);
    stringarray_copy(dst.values, src.values);
}

bool vcard_not_empty(const vcard_t& obj) { return stringarray_not_empty(obj.names); }

// The first entry that matches wins. Lines without a value are not stored by the parser, so for a
// parsed card an empty result means that the name is missing. Do not keep the reference across a
// later parse or term of the card.
const string_t& vcard_get(const vcard_t& obj, const string_t& name) {
    zw_ASSERT(stringarray_size(obj.names) == stringarray_size(obj.values));
    const u64 n = stringarray_size(obj.names) < stringarray_size(obj.values) ? stringarray_size(obj.names)
                                                                             : stringarray_size(obj.values);
    for (u64 i = 0; i < n; ++i) {
        if (string_ieq(stringarray_get(obj.names, i), name)) return stringarray_get(obj.values, i);
    }
    return context_empty_string();
}

bool vcard_parse(vcard_t& obj, const string_t& text) {
    stringarray_clear(obj.names);
    stringarray_clear(obj.values);
    // The reader only borrows the characters of text, so text has to stay unchanged during the
    // parse.
    vreader_t r{string_cstr(text), 0};
    string_t name;
    string_t value;
    string_init(name);
    string_init(value);
    // The scratch strings belong to this function, which lets parse_content return from anywhere
    // without freeing them. A failure empties the card, so no half-read card is left.
    const bool ok = parse_content(obj, r, name, value);
    string_term(name);
    string_term(value);
    if (!ok) {
        stringarray_clear(obj.names);
        stringarray_clear(obj.values);
    }
    return ok;
}

}  // namespace zw
