// File names and directories as values. Path arithmetic is done with
// std::filesystem's lexical operations; nothing here touches the disk.
#include "zw/core/filename.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "zw/core/context.h"
#include "zw/core/debug.h"

namespace zw {

namespace fs = std::filesystem;

namespace {

// A text as a path: backslashes become slashes and runs of slashes collapse
// to one, except that a text beginning with exactly two keeps them (network root).
std::string path_text(const string_t& s) {
    const char* p = string_cstr(s);
    const u64 n = string_length(s);
    std::string out;
    out.reserve(n);
    u64 lead = 0;
    while (lead < n && (p[lead] == '/' || p[lead] == '\\')) ++lead;
    if (lead == 2)
        out = "//";
    else if (lead > 0)
        out = "/";
    bool prev_slash = lead > 0;
    for (u64 i = lead; i < n; ++i) {
        const char c = p[i] == '\\' ? '/' : p[i];
        if (c == '/' && prev_slash) continue;
        out.push_back(c);
        prev_slash = c == '/';
    }
    return out;
}

inline fs::path to_path(const string_t& s) { return fs::path(path_text(s)); }

inline void set_text(string_t& s, const fs::path& p) { string_set_std(s, p.native()); }

// The directory convention: p / "." in normal form, then its parent.
void set_directory_of(directory_t& d, const fs::path& p) {
    const fs::path r = (p / ".").lexically_normal().parent_path();
    if (r.empty())
        directory_clear(d);
    else
        set_text(d.path, r);
}

void set_name_parts(filename_t& f, const fs::path& p) {
    set_text(f.name, p.filename());
    set_text(f.stem, p.stem());
    set_text(f.extension, p.extension());
}

// Path, directory, name, stem and extension from a path in normal form.
void set_all_parts(filename_t& f, const fs::path& normal) {
    set_text(f.path, normal);
    set_directory_of(f.directory, normal.parent_path());
    set_name_parts(f, normal);
}

void set_from_normal(filename_t& f, const fs::path& normal) {
    if (normal.stem().empty())
        filename_clear(f);
    else
        set_all_parts(f, normal);
}

// The first of the usual variables that holds a text, else /tmp.
std::string temp_directory_text() {
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "/tmp";
}

}  // namespace

// Directory values

void directory_init(directory_t& d) { string_init(d.path); }
void directory_term(directory_t& d) { string_term(d.path); }
void directory_clear(directory_t& d) { string_clear(d.path); }
void directory_copy(directory_t& d, const directory_t& other) {
    if (&d != &other) string_copy(d.path, other.path);
}
bool directory_eq(const directory_t& a, const directory_t& b) { return string_eq(a.path, b.path); }
bool directory_ne(const directory_t& a, const directory_t& b) { return !string_eq(a.path, b.path); }

void directory_set(directory_t& d, const string_t& text) { set_directory_of(d, to_path(text)); }

static void join_into(directory_t& d, const fs::path& base, const fs::path& relative) {
    const fs::path r = (base / relative).lexically_normal();
    if (r == ".")
        directory_clear(d);
    else
        set_text(d.path, r);
}

void directory_join(directory_t& d, const string_t& relative) {
    const fs::path base = to_path(d.path);
    join_into(d, base, to_path(relative));
}

void directory_set_join(directory_t& d, const string_t& base, const string_t& relative) {
    const fs::path rel = to_path(relative);
    directory_set(d, base);
    join_into(d, to_path(d.path), rel);
}

void directory_copy_join(directory_t& d, const directory_t& other, const string_t& relative) {
    const fs::path rel = to_path(relative);
    directory_copy(d, other);
    join_into(d, to_path(d.path), rel);
}

// File name values

void filename_init(filename_t& f) {
    string_init(f.path);
    directory_init(f.directory);
    string_init(f.name);
    string_init(f.stem);
    string_init(f.extension);
}

void filename_term(filename_t& f) {
    string_term(f.path);
    directory_term(f.directory);
    string_term(f.name);
    string_term(f.stem);
    string_term(f.extension);
}

void filename_clear(filename_t& f) {
    string_clear(f.path);
    directory_clear(f.directory);
    string_clear(f.name);
    string_clear(f.stem);
    string_clear(f.extension);
}

void filename_copy(filename_t& f, const filename_t& other) {
    if (&f == &other) return;
    string_copy(f.path, other.path);
    directory_copy(f.directory, other.directory);
    string_copy(f.name, other.name);
    string_copy(f.stem, other.stem);
    string_copy(f.extension, other.extension);
}

bool filename_eq(const filename_t& a, const filename_t& b) { return string_eq(a.path, b.path); }
bool filename_ne(const filename_t& a, const filename_t& b) { return !string_eq(a.path, b.path); }

void filename_set(filename_t& f, const string_t& path) {
    if (string_is_empty(path)) {
        filename_clear(f);
        return;
    }
    set_from_normal(f, to_path(path).lexically_normal());
}

void filename_set_in(filename_t& f, const string_t& directory, const string_t& name) {
    set_all_parts(f, (to_path(directory) / to_path(name)).lexically_normal());
}

void filename_set_in_directory(filename_t& f, const directory_t& directory, const string_t& name) {
    filename_set_in(f, directory.path, name);
}

void filename_vformat(filename_t& f, const char* format, va_list args) {
    string_t* s = tls_push_string();
    if (!s) {
        filename_clear(f);
        return;
    }
    string_vformat(*s, format, args);
    filename_set(f, *s);
    tls_pop_string();
}

void filename_format(filename_t& f, const char* format, ...) {
    va_list args;
    va_start(args, format);
    filename_vformat(f, format, args);
    va_end(args);
}

void filename_vformat_in(filename_t& f, const string_t& directory, const char* format, va_list args) {
    string_t* s = tls_push_string();
    if (!s) {
        filename_clear(f);
        return;
    }
    string_vformat(*s, format, args);
    filename_set_in(f, directory, *s);
    tls_pop_string();
}

void filename_format_in(filename_t& f, const string_t& directory, const char* format, ...) {
    va_list args;
    va_start(args, format);
    filename_vformat_in(f, directory, format, args);
    va_end(args);
}

void filename_vformat_in_directory(filename_t& f, const directory_t& directory, const char* format, va_list args) {
    filename_vformat_in(f, directory.path, format, args);
}

void filename_format_in_directory(filename_t& f, const directory_t& directory, const char* format, ...) {
    va_list args;
    va_start(args, format);
    filename_vformat_in(f, directory.path, format, args);
    va_end(args);
}

void filename_set_directory(filename_t& f, const string_t& directory) {
    const fs::path p = (to_path(directory) / to_path(f.name)).lexically_normal();
    set_text(f.path, p);
    set_directory_of(f.directory, p.parent_path());
}

void filename_set_directory_of(filename_t& f, const directory_t& directory) {
    filename_set_directory(f, directory.path);
}

void filename_set_name(filename_t& f, const string_t& name) {
    const fs::path p = (to_path(f.directory.path) / to_path(name)).lexically_normal();
    set_text(f.path, p);
    set_name_parts(f, p);
}

void filename_set_stem(filename_t& f, const string_t& stem) {
    std::string name = path_text(stem);
    name += path_text(f.extension);
    const fs::path p = (to_path(f.directory.path) / fs::path(name)).lexically_normal();
    set_text(f.path, p);
    set_name_parts(f, p);
}

void filename_set_extension(filename_t& f, const string_t& extension) {
    fs::path p = to_path(f.path);
    p.replace_extension(to_path(extension));
    p = p.lexically_normal();
    set_text(f.path, p);
    set_name_parts(f, p);
}

void filename_set_temp(filename_t& f) {
    string_t* uuid = tls_push_string();
    if (!uuid) {
        filename_clear(f);
        return;
    }
    if (string_generate_uuid(*uuid)) {
        string_t dir;
        string_init(dir);
        string_set_std(dir, temp_directory_text());
        set_from_normal(f, (to_path(dir) / to_path(*uuid)).lexically_normal());
        string_term(dir);
    } else {
        filename_clear(f);
    }
    tls_pop_string();
}

void filename_set_executable(filename_t& f) {
    // The link's length is not known in advance: grow the buffer until it fits.
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) {
            filename_clear(f);
            return;
        }
        if (size_t(n) < buf.size()) {
            string_t text;
            string_init(text);
            string_copy_bytes(text, buf.data(), u64(n));
            filename_set(f, text);
            string_term(text);
            return;
        }
        buf.resize(buf.size() * 2);
    }
}

// Names built from outside text

namespace {

inline bool is_separator(char c) { return c == '/' || c == '\\'; }

// The longest prefix of text[begin, begin + limit) that ends on a UTF-8
// character boundary.
u64 utf8_cut(const std::string& text, u64 begin, u64 limit) {
    u64 end = begin + limit;
    while (end > begin && end < text.size() && (u8(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

// The first character boundary at or after pos.
u64 utf8_next(const std::string& text, u64 pos) {
    while (pos < text.size() && (u8(text[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
}

// text with bytes taken out of its middle so that at most room remain: its
// beginning and its end stay, about half each, both cut at character
// boundaries. Text that fits is returned as it is.
std::string cut_middle(const std::string& text, u64 room) {
    if (text.size() <= room) return text;
    const u64 head = utf8_cut(text, 0, room - room / 2);
    const u64 tail = utf8_next(text, text.size() - (room - head));
    return text.substr(0, head) + text.substr(tail);
}

// One path component: "." and ".." become "_"; a component longer than its
// limit (max_last for the last one) loses its middle, the last one keeping
// its extension and room for a "_N" suffix after its stem.
void clean_component(std::string& out, const std::string& part, bool last, u64 max_last, bool& shortened) {
    if (part == "." || part == "..") {
        out += '_';
        return;
    }
    if (part.size() <= (last ? max_last : FILENAME_MAX_COMPONENT)) {
        out += part;
        return;
    }
    shortened = true;
    u64 ext = part.size();
    if (last) {
        const u64 dot = part.rfind('.');
        if (dot != std::string::npos && dot > 0 && part.size() - dot < FILENAME_MAX_COMPONENT / 2) ext = dot;
    }
    const u64 room = last ? std::min(max_last, FILENAME_MAX_NAME) - (part.size() - ext) : FILENAME_MAX_COMPONENT;
    out += cut_middle(part.substr(0, ext), room);
    out.append(part, ext, std::string::npos);
}

}  // namespace

bool filename_is_safe_component(const string_t& name) {
    if (string_is_empty(name)) return false;
    const char* p = string_cstr(name);
    const u64 n = string_length(name);
    for (u64 i = 0; i < n; ++i)
        if (p[i] == '/' || p[i] == '\\' || p[i] == '\0') return false;
    string_t cleaned;
    string_init(cleaned);
    const bool same = string_copy_bytes(cleaned, p, n) && filename_make_safe(cleaned) && string_eq(cleaned, name);
    string_term(cleaned);
    return same;
}

bool filename_make_safe_within(string_t& name, u64 max_last, bool& shortened) {
    shortened = false;
    const char* p = string_cstr(name);
    u64 begin = 0;
    u64 end = string_length(name);
    while (begin < end && is_separator(p[begin])) ++begin;
    while (end > begin && is_separator(p[end - 1])) --end;
    std::string text(p + begin, end - begin);
    for (char& c : text)
        if (c == ' ' || c == ':' || u8(c) < 0x20 || u8(c) == 0x7F) c = '_';
    std::string out;
    out.reserve(text.size());
    u64 start = 0;
    for (;;) {
        u64 stop = start;
        while (stop < text.size() && !is_separator(text[stop])) ++stop;
        clean_component(out, text.substr(start, stop - start), stop == text.size(), max_last, shortened);
        if (stop == text.size()) break;
        out += text[stop];
        start = stop + 1;
    }
    string_set_std(name, out);
    return !out.empty();
}

bool filename_make_safe(string_t& name) {
    bool shortened = false;
    return filename_make_safe_within(name, FILENAME_MAX_COMPONENT, shortened);
}

bool filename_make_safe_name(string_t& name) {
    const char* p = string_cstr(name);
    u64 begin = 0;
    u64 end = string_length(name);
    while (begin < end && is_separator(p[begin])) ++begin;
    while (end > begin && is_separator(p[end - 1])) --end;
    std::string text(p + begin, end - begin);
    for (char& c : text)
        if (is_separator(c)) c = '_';
    string_set_std(name, text);
    if (!filename_make_safe(name)) return false;
    const std::string safe = string_cstr(name);
    return safe[0] != '.' || safe.find('.', safe.find_first_not_of('.')) != std::string::npos;
}

void filename_set_numbered_stem(filename_t& f, const string_t& base, u64 n) {
    const std::string suffix = "_" + std::to_string(n);
    std::string stem = string_cstr(base);
    const u64 length = stem.size() + suffix.size() + string_length(filename_extension(f));
    if (length > FILENAME_MAX_COMPONENT && stem.size() > length - FILENAME_MAX_COMPONENT)
        stem = cut_middle(stem, stem.size() - (length - FILENAME_MAX_COMPONENT));
    stem += suffix;
    string_t text;
    string_init(text);
    string_set_std(text, stem);
    filename_set_stem(f, text);
    string_term(text);
}

}  // namespace zw
