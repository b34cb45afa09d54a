// Paths as values: directory_t (a normalised directory) and filename_t (a file
// path with its directory, name, stem and extension). Forward slashes only,
// lexically normal form, no trailing separator on a directory.
#pragma once

#include <cstdarg>

#include "zw/core/string.h"
#include "zw/core/types.h"

namespace zw {

struct directory_t {
    string_t path;  // empty when there is no directory
};

struct filename_t {
    string_t path;          // the whole path in lexically normal form
    directory_t directory;  // the directory part
    string_t name;          // last element with its extension
    string_t stem;          // name without its extension
    string_t extension;     // with its leading dot, or empty
};

// Directory values

void directory_init(directory_t& d);
void directory_term(directory_t& d);
void directory_clear(directory_t& d);
inline bool directory_not_empty(const directory_t& d) { return string_not_empty(d.path); }
inline const string_t& directory_path(const directory_t& d) { return d.path; }
inline const char* directory_cstr(const directory_t& d) { return string_cstr(d.path); }
void directory_copy(directory_t& d, const directory_t& other);
bool directory_eq(const directory_t& a, const directory_t& b);
bool directory_ne(const directory_t& a, const directory_t& b);

// Sets d from a path text: "." and ".." resolved, trailing separators removed.
void directory_set(directory_t& d, const string_t& text);
// Appends a relative path (an absolute one replaces d); a trailing separator stays.
void directory_join(directory_t& d, const string_t& relative);
void directory_set_join(directory_t& d, const string_t& base, const string_t& relative);
void directory_copy_join(directory_t& d, const directory_t& other, const string_t& relative);

// File name values

void filename_init(filename_t& f);
void filename_term(filename_t& f);
void filename_clear(filename_t& f);
void filename_copy(filename_t& f, const filename_t& other);
inline bool filename_not_empty(const filename_t& f) { return string_not_empty(f.path); }
bool filename_eq(const filename_t& a, const filename_t& b);
bool filename_ne(const filename_t& a, const filename_t& b);

inline const string_t& filename_path(const filename_t& f) { return f.path; }
inline const char* filename_cstr(const filename_t& f) { return string_cstr(f.path); }
inline const directory_t& filename_directory(const filename_t& f) { return f.directory; }
inline const string_t& filename_name(const filename_t& f) { return f.name; }
inline const string_t& filename_stem(const filename_t& f) { return f.stem; }
inline const string_t& filename_extension(const filename_t& f) { return f.extension; }

// Sets all five parts from a path; a path that names no file empties them all.
void filename_set(filename_t& f, const string_t& path);
void filename_set_in(filename_t& f, const string_t& directory, const string_t& name);
void filename_set_in_directory(filename_t& f, const directory_t& directory, const string_t& name);

void filename_format(filename_t& f, const char* format, ...) __attribute__((format(printf, 2, 3)));
void filename_vformat(filename_t& f, const char* format, va_list args);
void filename_format_in(filename_t& f, const string_t& directory, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void filename_vformat_in(filename_t& f, const string_t& directory, const char* format, va_list args);
void filename_format_in_directory(filename_t& f, const directory_t& directory, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void filename_vformat_in_directory(filename_t& f, const directory_t& directory, const char* format, va_list args);

// Moves the file to another directory; name, stem and extension stay.
void filename_set_directory(filename_t& f, const string_t& directory);
void filename_set_directory_of(filename_t& f, const directory_t& directory);
// These three keep the directory part as it is.
void filename_set_name(filename_t& f, const string_t& name);
void filename_set_stem(filename_t& f, const string_t& stem);
// With or without the leading dot; an empty extension removes it.
void filename_set_extension(filename_t& f, const string_t& extension);

// A new time-based UUID name, without extension, in the system temporary directory.
void filename_set_temp(filename_t& f);
// The full path of the running executable.
void filename_set_executable(filename_t& f);

// Longest file or folder name the file systems take, in bytes.
constexpr u64 FILENAME_MAX_COMPONENT = 255;
// Room kept after a cut file stem for a "_N" suffix (N a 32-bit number).
constexpr u64 FILENAME_SUFFIX_ROOM = 11;
// Longest file name, extension included, that a cut name is given and that
// a new photo's computed name may have: a "_N" suffix still fits after it.
constexpr u64 FILENAME_MAX_NAME = FILENAME_MAX_COMPONENT - FILENAME_SUFFIX_ROOM;

// Cleans a relative file name that was built from outside text, in place:
// '/' and '\' are trimmed at both ends; spaces, ':' and ASCII control
// characters become '_'; a component ("/" or "\" separated) that is "." or
// ".." becomes "_". A component that fits (at most FILENAME_MAX_COMPONENT
// bytes) is never cut, so a cleaned name is left as it is when cleaned
// again. A longer one loses bytes from its middle, at UTF-8 character
// boundaries, so that its beginning and its end (where a number usually
// is) stay; the last one also keeps its extension and is cut to
// FILENAME_MAX_NAME. Separators inside the name stay (they make
// sub-folders). True when the result is not empty.
bool filename_make_safe(string_t& name);
// filename_make_safe whose last component is cut when longer than max_last
// bytes (FILENAME_MAX_NAME for the name of a file about to be made, which
// leaves room for a "_N" suffix); shortened tells whether a component was
// cut.
bool filename_make_safe_within(string_t& name, u64 max_last, bool& shortened);
// filename_make_safe for one file name rather than a path: separators at the
// ends go, one inside becomes '_' (no sub-folder is made). True when the
// result has a stem: neither empty nor only an extension (".jpg", a hidden
// file).
bool filename_make_safe_name(string_t& name);
// True when name, taken from outside, is one safe file-name component: not
// empty, no '/' or '\\', and left unchanged by filename_make_safe.
bool filename_is_safe_component(const string_t& name);

// Sets the stem "<base>_<n>" (as filename_set_stem does). When the name
// would pass FILENAME_MAX_COMPONENT bytes, base loses bytes from its middle
// instead, at character boundaries, so that its end and the suffix stay.
void filename_set_numbered_stem(filename_t& f, const string_t& base, u64 n);

// RAII holders for local code and tests.
struct filename_scope_t {
    filename_t f;
    filename_scope_t() { filename_init(f); }
    ~filename_scope_t() { filename_term(f); }
    filename_scope_t(const filename_scope_t&) = delete;
    filename_scope_t& operator=(const filename_scope_t&) = delete;
    operator filename_t&() { return f; }
    operator const filename_t&() const { return f; }
};

struct directory_scope_t {
    directory_t d;
    directory_scope_t() { directory_init(d); }
    ~directory_scope_t() { directory_term(d); }
    directory_scope_t(const directory_scope_t&) = delete;
    directory_scope_t& operator=(const directory_scope_t&) = delete;
    operator directory_t&() { return d; }
    operator const directory_t&() const { return d; }
};

}  // namespace zw
