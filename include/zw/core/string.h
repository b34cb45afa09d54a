// The string type: UTF-8 text in a buffer whose byte count includes the NUL.
#pragma once

#include <cstdarg>
#include <string>

#include "zw/core/buffer.h"
#include "zw/core/types.h"

namespace zw {

using codepoint_pred = bool (*)(u32 codepoint);
using codepoint_map = u32 (*)(u32 codepoint);

// The shared empty text (one static NUL byte).
const string_t& string_empty();

void string_init(string_t& s);
void string_init_cstr(string_t& s, const char* cstr);
void string_set_cstr(string_t& s, const char* cstr);
void string_init_literal(string_t& s, const char* text, u64 length);
void string_set_literal(string_t& s, const char* text, u64 length);
void string_term(string_t& s);
void string_clear(string_t& s);
bool string_copy(string_t& dst, const string_t& src);
bool string_assign(string_t& dst, const string_t& src);
bool string_copy_cstr(string_t& s, const char* cstr);
bool string_copy_bytes(string_t& s, const void* src, u64 len);
void string_set_static(string_t& s, void* ptr, u64 num_bytes, u64 max_bytes);
void string_set_tag(string_t& s, u32 tag);
void string_set_flags(string_t& s, u32 flags);
bool string_set_char(string_t& s, char ch);
bool string_generate_uuid(string_t& s);

bool string_reserve(string_t& s, u64 length);
bool string_lock(string_t& s, u64 length, char** out);
void string_unlock(string_t& s, u64 length);
void string_unlock_measured(string_t& s);

// The attribute makes the compiler check the arguments from the third on against fmt, the second
// parameter. A string_t is a struct, so "%s" needs string_cstr(x).
bool string_format(string_t& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// With a va_list there are no arguments to check at compile time. A caller that needs args again
// afterwards must take a va_copy first.
bool string_vformat(string_t& s, const char* fmt, va_list args);
bool string_append_format(string_t& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool string_append_vformat(string_t& s, const char* fmt, va_list args);
bool string_append(string_t& s, const string_t& other);
bool string_append_cstr(string_t& s, const char* cstr);
bool string_append_bytes(string_t& s, const void* src, u64 len);
bool string_append_char(string_t& s, char ch);
bool string_hexdump(string_t& s, const void* ptr, s64 n);
bool string_append_hexdump(string_t& s, const void* ptr, s64 n);

// A zero-filled string_t (all fields 0) reads as the empty string.
inline const char* string_cstr(const string_t& s) { return s.buffer.ptr ? static_cast<const char*>(s.buffer.ptr) : ""; }
// The result counts bytes, not code points: "é" is stored as 3 bytes with its NUL and gives 2. The
// zero test keeps a zero-filled record from wrapping the unsigned subtraction round to the largest
// u64.
inline u64 string_length(const string_t& s) { return s.buffer.num_bytes ? s.buffer.num_bytes - 1 : 0; }
// Two states count as empty: 0 bytes (zero-filled) and 1 byte (only the NUL, as in zw_STR("")).
// Testing for 0 alone would miss the second.
inline bool string_is_empty(const string_t& s) { return s.buffer.num_bytes <= 1; }
inline bool string_not_empty(const string_t& s) { return s.buffer.num_bytes > 1; }
// The num_bytes seen through this reference includes the NUL, so use string_length for the size of
// the text itself.
inline const buffer_t& string_buffer(const string_t& s) { return s.buffer; }
u32 string_hash(const string_t& s);

bool string_eq(const string_t& a, const string_t& b);
bool string_ne(const string_t& a, const string_t& b);
bool string_ieq(const string_t& a, const string_t& b);
bool string_lt(const string_t& a, const string_t& b);
int string_compare(const string_t& a, const string_t& b);
bool string_contains(const string_t& a, const string_t& b);
bool string_icontains(const string_t& a, const string_t& b);
// Convenience: compare with a NUL-terminated text.
bool string_eq_cstr(const string_t& a, const char* cstr);

// The map is a plain function pointer from one code point to one, so utf8_tolower fits, but a
// capturing lambda does not.
bool string_transform(string_t& s, codepoint_map map);
bool string_remove_if(string_t& s, codepoint_pred pred);
// utf8_is_space has the signature needed for pred.
bool string_trim_right(string_t& s, codepoint_pred pred);
bool string_trim_left(string_t& s, codepoint_pred pred);
bool string_trim(string_t& s, codepoint_pred pred);

bool string_set_std(string_t& s, const std::string& text);
bool string_append_std(string_t& s, const std::string& text);
void string_to_std(const string_t& s, std::string& out);
void string_to_wstring(const string_t& s, std::wstring& out);
bool string_copy_wcstr(string_t& s, const wchar_t* wtext);
bool string_copy_wbytes(string_t& s, const wchar_t* wsrc, u64 count);
bool string_append_wcstr(string_t& s, const wchar_t* wtext);
bool string_append_wbytes(string_t& s, const wchar_t* wsrc, u64 count);

// RAII holder for tests and local code: init on construction, term on destruction.
struct string_scope_t {
    string_t s;
    // string_t has no default member values, so its fields are indeterminate until string_init has
    // run.
    string_scope_t() { string_init(s); }
    explicit string_scope_t(const char* cstr) {
        // Must come before the copy, which would otherwise work on indeterminate fields.
        string_init(s);
        string_copy_cstr(s, cstr);
    }
    ~string_scope_t() { string_term(s); }
    // A memberwise copy would duplicate the raw buffer pointers, and both destructors would then
    // terminate the same buffer. Deleting the copy also leaves the type without a move.
    string_scope_t(const string_scope_t&) = delete;
    string_scope_t& operator=(const string_scope_t&) = delete;
    // Lets the holder be passed directly where a string_t& is expected; the reference must not
    // outlive the holder.
    operator string_t&() { return s; }
    operator const string_t&() const { return s; }
    const char* c_str() const { return string_cstr(s); }
};

}  // namespace zw
