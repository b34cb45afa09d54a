// Photo names from the file-name expression, and the path a photo is stored
// under.
#include <cctype>
#include <climits>
#include <cstdio>
#include <ctime>

#include "zw/camera/photo.h"
#include "zw/core/datetime.h"
#include "zw/core/file.h"
#include "zw/core/log.h"

namespace zw {

namespace {

// Bounds the padded width in both directions. append_number relies on it: its 64-byte buffer holds
// at most 32 padded characters.
constexpr s32 MAX_WIDTH = 32;

// One bracket of the expression, in the forms "[c]", "[c<width>]", "[c<sep>]"
// and "[c<text>]" (1 to 40 characters other than ']'), tried in that order.
struct code_t {
    // Only 'E' and 'e' differ by case; the other known letters mean the same in both.
    char code;
    // 0 when none. A negative width pads on the right: for the number 7, 4 gives "0007" and -4
    // gives "7" with three spaces after it. Texts are padded on the right for either sign.
    s32 width;
    // Read by the date, time and 'z' codes; elsewhere it is consumed and has no effect.
    char separator;    // 0 when none
    std::string text;  // empty when none
    u64 length;        // characters consumed, brackets included
};

// The integer form of scanf's %20i: optional white space, sign, then
// hexadecimal after 0x, octal after 0, else decimal; at most 20 characters
// after the white space. The value saturates instead of overflowing and is
// then clamped to -32..32.
bool read_width(const char* p, u64& pos, s32& width) {
    // A local cursor, so a failed read leaves pos and width as they were.
    u64 i = pos;
    while (p[i] == ' ' || p[i] == '\t' || p[i] == '\n' || p[i] == '\v' || p[i] == '\f' || p[i] == '\r') ++i;
    const u64 start = i;
    // The limit counts the sign and the 0x prefix as well as the digits.
    auto room = [&]() { return i - start < 20; };
    bool negative = false;
    if ((p[i] == '+' || p[i] == '-') && room()) {
        negative = p[i] == '-';
        ++i;
    }
    int base = 10;
    u64 digits = 0;
    unsigned long long value = 0;
    bool overflow = false;
    auto digit = [&](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 99;
    };
    // The leading 0 counts as a digit, so "0" alone is a valid width. "010" reads as 8 and "0x10"
    // as 16.
    if (p[i] == '0' && room()) {
        ++i;
        digits = 1;
        base = 8;
        // The x is taken only when a hexadecimal digit follows. Otherwise the number ends at the 0
        // and the x is left for the caller, which then finds no ']' there.
        if ((p[i] == 'x' || p[i] == 'X') && room() && digit(p[i + 1]) < 16) {
            ++i;
            base = 16;
            digits = 0;
        }
    }
    // digit() gives 99 for the terminating zero, so the loop cannot run past the end of the
    // expression.
    while (room() && digit(p[i]) < base) {
        const unsigned long long next = value * unsigned(base) + unsigned(digit(p[i]));
        // Dividing back detects a wrapped product. The flag stays set, and further digits are
        // still consumed so that pos ends behind the whole number.
        if (next / unsigned(base) != value || next > (1ull << 62)) overflow = true;
        value = overflow ? (1ull << 62) : next;
        ++digits;
        ++i;
    }
    // A lone sign is no number: this is what lets "[d-]" be read as a separator.
    if (digits == 0) return false;
    if (overflow || value > u64(MAX_WIDTH))
        width = negative ? -MAX_WIDTH : MAX_WIDTH;
    else
        width = negative ? -s32(value) : s32(value);
    pos = i;
    return true;
}

// On false, out may be partly filled and must not be used. Each character is tested for the
// terminating zero before the next one is read.
bool parse_code(const char* p, code_t& out) {
    // p[0] is '['.
    if (p[1] == 0) return false;
    out.code = p[1];
    out.width = 0;
    out.separator = 0;
    out.text.clear();
    if (p[2] == ']') {
        out.length = 3;
        return true;
    }
    u64 pos = 2;
    // Width goes first, so "[d5]" has width 5 and not the separator '5'.
    if (read_width(p, pos, out.width) && p[pos] == ']') {
        out.length = pos + 1;
        return true;
    }
    // read_width may have stored a number that no ']' followed, as in "[t12h]", which is a text.
    out.width = 0;
    if (p[2] != 0 && p[3] == ']') {
        out.separator = p[2];
        out.length = 4;
        return true;
    }
    u64 n = 0;
    while (n < 40 && p[2 + n] != 0 && p[2 + n] != ']') ++n;
    // With 41 or more characters the loop stops at 40 without meeting the ']', and the bracket is
    // rejected.
    if (n >= 1 && p[2 + n] == ']') {
        out.text.assign(p + 2, n);
        out.length = 2 + n + 1;
        return true;
    }
    return false;
}

// A substituted text: a separator inside it must not make a folder.
void append_value(std::string& out, const char* text, s32 width) {
    char* formatted = nullptr;
    // After a failure the pointer is not defined, so it is neither read nor freed, and nothing is
    // appended.
    if (asprintf(&formatted, "%-*s", int(width), text) < 0) return;
    for (char* c = formatted; *c; ++c)
        if (*c == '/' || *c == '\\') *c = '_';
    out += formatted;
    free(formatted);
}

// A number wider than the width is printed whole, never cut.
void append_number(std::string& out, u32 value, s32 width) {
    char buf[64];
    snprintf(buf, sizeof(buf), "%0*u", int(width), value);
    out += buf;
}

// The extension without its dots, in upper or lower case.
void append_extension(std::string& out, const string_t& extension, bool upper) {
    std::string text;
    // The cast to u8 matters: toupper and tolower are undefined for negative char values.
    for (const char* c = string_cstr(extension); *c; ++c)
        if (*c != '.') text += char(upper ? std::toupper(u8(*c)) : std::tolower(u8(*c)));
    append_value(out, text.c_str(), 0);
}

}  // namespace

// Walks the expression once, copying plain characters and expanding brackets into a local string.
// out is written only after the inputs have been read.
void photo_compute_name(string_t& out, const string_t& expression, const string_t& application_name,
                        const string_t& session_name, const string_t& unique_tag, const string_t& barcode,
                        const string_t& camera_name, const string_t& serial, const string_t& group,
                        const string_t& original_name, const string_t& extension, u32 session_num, u32 sequence_num,
                        u32 batch_num, const vcard_t& vcard) {
    // The clock is read once, so that all date and time codes in a name show the same instant.
    datetime_t now;
    datetime_init(now);
    datetime_now(now);
    const time_t seconds = time_t(now.unix_us / 1000000);
    struct tm local {};
    localtime_r(&seconds, &local);

    filename_t original;
    filename_init(original);
    filename_set(original, original_name);

    std::string name;
    // True only while the name ends in an extension code that came right after a dot. "[o].[e]"
    // needs no extension added, but "[o].[e]_x" still gets one at the end.
    bool extension_placed = false;
    const char* p = string_cstr(expression);
    code_t c;
    while (*p) {
        // A '[' that starts no valid code is copied as plain text, and reading goes on with the
        // next character.
        if (*p != '[' || !parse_code(p, c)) {
            name += *p++;
            extension_placed = false;
            continue;
        }
        // Must be taken before the switch appends the value.
        const bool before_dot = !name.empty() && name.back() == '.';
        bool known = true;
        char buf[128];
        switch (c.code) {
        case 'A':
        case 'a': append_value(name, string_cstr(application_name), c.width); break;
        case 'B':
        case 'b': append_number(name, batch_num, c.width); break;
        case 'C':
        case 'c': append_value(name, string_cstr(camera_name), c.width); break;
        case 'D':
        case 'd':
            // The separator bypasses append_value, so a '/' here is not turned into '_'.
            if (c.separator)
                snprintf(buf, sizeof(buf), "%04d%c%02d%c%02d", now.year, c.separator, now.month, c.separator, now.day);
            else
                snprintf(buf, sizeof(buf), "%04d%02d%02d", now.year, now.month, now.day);
            name += buf;
            break;
        case 'E': append_extension(name, extension, true); break;
        case 'e': append_extension(name, extension, false); break;
        case 'G':
        case 'g': append_value(name, string_cstr(group), c.width); break;
        case 'I':
        case 'i': append_number(name, session_num, c.width); break;
        case 'M':
        case 'm':
            // Whole milliseconds, cut and not rounded: 45678 microseconds give "045".
            snprintf(buf, sizeof(buf), "%03d", now.microsecond / 1000);
            name += buf;
            break;
        case 'N':
        case 'n': append_value(name, string_cstr(session_name), c.width); break;
        case 'O':
        case 'o': append_value(name, string_cstr(filename_stem(original)), c.width); break;
        case 'S':
        case 's': append_number(name, sequence_num, c.width); break;
        case 'T':
        case 't':
            if (!c.text.empty()) {
                // The user's own format: a '/' in it makes a folder.
                char tbuf[100];
                // strftime returns 0 when the result does not fit, and the buffer is then
                // undefined, so nothing is appended.
                const size_t n = strftime(tbuf, sizeof(tbuf), c.text.c_str(), &local);
                if (n > 0) name.append(tbuf, n);
            } else if (c.separator) {
                snprintf(buf, sizeof(buf), "%02d%c%02d%c%02d", now.hour, c.separator, now.minute, c.separator,
                         now.second);
                name += buf;
            } else {
                snprintf(buf, sizeof(buf), "%02d%02d%02d", now.hour, now.minute, now.second);
                name += buf;
            }
            break;
        case 'U':
        case 'u': append_value(name, string_cstr(unique_tag), c.width); break;
        case 'X':
        case 'x': append_value(name, string_cstr(serial), c.width); break;
        case 'Z':
        case 'z':
            // A one-character property name was parsed as a separator, so both forms are accepted
            // as the name to look up.
            if (!c.text.empty() || c.separator) {
                string_t property;
                const std::string pname = c.text.empty() ? std::string(1, c.separator) : c.text;
                string_init_literal(property, pname.c_str(), pname.size());
                append_value(name, string_cstr(vcard_get(vcard, property)), c.width);
                string_term(property);
            } else if (vcard_not_empty(vcard)) {
                name += "VCARD";
            } else {
                append_value(name, string_cstr(barcode), c.width);
            }
            break;
        default: known = false; break;
        }
        if (!known) {
            // Only the '[' is copied; the rest is parsed again. With sequence number 7, "[[s]"
            // becomes "[7".
            name += *p++;
            extension_placed = false;
            continue;
        }
        p += c.length;
        extension_placed = (c.code == 'E' || c.code == 'e') && before_dot;
    }
    filename_term(original);

    // Reached when every code expanded to nothing, such as "[n]" with an empty session name. The
    // extension is still added below.
    if (name.empty()) name = "PEP_" + std::to_string(sequence_num);
    if (!extension_placed && string_not_empty(extension)) append_value(name, string_cstr(extension), 0);
    string_set_std(out, name);
    // A name cut here keeps its end (the number, mostly) and its extension,
    // and leaves room for the "_N" a taken name is given.
    bool shortened = false;
    filename_make_safe_within(out, FILENAME_MAX_NAME, shortened);
    if (shortened) {
        string_t shown;
        string_init(shown);
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "photo name too long, shortened to: %s",
                  log_clip(shown, out));
        string_term(shown);
    }
}

// With make_unique the name is free only at the moment of the check; nothing reserves it. The
// writers in photosave.cpp therefore retry when it has been taken since. On failure both outputs
// are cleared.
bool photo_compute_path(const string_t& directory, const string_t& name, const string_t& extension, bool make_unique,
                        string_t& out_name, filename_t& out_file) {
    filename_t file;
    filename_init(file);
    directory_t dir;
    directory_init(dir);
    directory_set(dir, directory);
    const u64 dir_length = string_length(directory_path(dir));
    bool inside = false;
    if (dir_length > 0 && string_not_empty(name)) {
        filename_format(file, "%s/%s", directory_cstr(dir), string_cstr(name));
        if (string_not_empty(extension) && filename_not_empty(file)) filename_set_extension(file, extension);
        // Strictly inside: the directory, a separator, and at least one more character.
        const string_t& path = filename_path(file);
        const char* p = string_cstr(path);
        const char* d = directory_cstr(dir);
        // The root already ends in its separator, so no second '/' is expected after it.
        const bool root = dir_length == 1 && d[0] == '/';
        // The length test comes first and keeps the later reads in range. The '/' test stops
        // "/photos2/a.jpg" from passing as inside "/photos".
        inside = string_length(path) > dir_length + 1 && std::string_view(p, dir_length) == d &&
                 (root || p[dir_length] == '/');
    }
    if (!inside) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "photo name leads outside its folder: %s - %s",
                  string_cstr(directory), string_cstr(name));
        string_clear(out_name);
        filename_clear(out_file);
        filename_term(file);
        directory_term(dir);
        return false;
    }
    if (make_unique && filesys_exists(file)) {
        string_t stem;
        string_init(stem);
        // Copied because renumbering changes the file's own stem. Each try starts from the plain
        // stem, giving "a_1", "a_2" and not "a_1_2".
        string_copy(stem, filename_stem(file));
        for (u64 n = 1;; ++n) {
            filename_set_numbered_stem(file, stem, n);
            if (!filesys_exists(file)) break;
        }
        string_term(stem);
    }
    // out_name is the exact tail of out_file, folders included: "/photos/a/b.jpg" in "/photos"
    // skips 8 characters and gives "a/b.jpg". dir_skip_of in photosave.cpp recovers the folder
    // length by subtracting the two, so they must stay in step.
    const u64 skip = dir_length == 1 ? 1 : dir_length + 1;
    string_copy_bytes(out_name, string_cstr(filename_path(file)) + skip, string_length(filename_path(file)) - skip);
    filename_copy(out_file, file);
    filename_term(file);
    directory_term(dir);
    return true;
}

}  // namespace zw
