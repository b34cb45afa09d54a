// Application version texts.
//
// A version is the first match of v([0-9]+)\.([0-9]+)-beta-([0-9]+), else of
// v([0-9]+)\.([0-9]+), searched anywhere in the text with letters in either
// case. The two patterns are matched by hand: each group is a whole run of
// digits, so the leftmost place where the pattern fits is the match; this
// costs no recursion, however long a run of digits a peer sends.
#include "zw/core/appversion.h"

#include <climits>

namespace zw {

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// A run of at least one digit at pos, read as a decimal number that saturates.
bool read_number(const char* t, u64& pos, s32& out) {
    if (!is_digit(t[pos])) return false;
    s64 v = 0;
    while (is_digit(t[pos])) {
        if (v <= INT_MAX) v = v * 10 + (t[pos] - '0');
        ++pos;
    }
    out = v > INT_MAX ? INT_MAX : s32(v);
    return true;
}

bool match_at(const char* t, u64 pos, bool beta, appversion_t& v) {
    if (lower(t[pos]) != 'v') return false;
    pos += 1;
    s32 major = 0, minor = 0, number = 0;
    if (!read_number(t, pos, major)) return false;
    if (t[pos] != '.') return false;
    pos += 1;
    if (!read_number(t, pos, minor)) return false;
    if (beta) {
        for (const char* w = "-beta-"; *w; ++w, ++pos) {
            if (lower(t[pos]) != *w) return false;
        }
        if (!read_number(t, pos, number)) return false;
    }
    v.major = major;
    v.minor = minor;
    v.beta = number;
    v.is_beta = beta;
    return true;
}

bool search(const char* t, u64 length, bool beta, appversion_t& v) {
    for (u64 pos = 0; pos < length; ++pos) {
        if (match_at(t, pos, beta, v)) return true;
    }
    return false;
}

}  // namespace

void appversion_init(appversion_t& v) {
    v.major = 0;
    v.minor = 0;
    v.beta = 0;
    v.is_beta = false;
}

void appversion_term(appversion_t& v) { (void)v; }

bool appversion_parse(appversion_t& v, const string_t& text) {
    const char* t = string_cstr(text);
    const u64 length = string_length(text);
    if (search(t, length, true, v)) return true;
    if (search(t, length, false, v)) return true;
    appversion_init(v);
    return false;
}

bool appversion_eq(const appversion_t& a, const appversion_t& b) { return a.major == b.major && a.minor == b.minor; }

bool appversion_ne(const appversion_t& a, const appversion_t& b) { return !appversion_eq(a, b); }

}  // namespace zw
