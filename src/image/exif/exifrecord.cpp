// The metadata record, its number formats and filling it from numbers.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <numeric>
#include <string>

#include "zw/core/debug.h"
#include "zw/image/exif.h"

namespace zw {

// Keeps the metadata record: it sets up, empties and frees it, and turns numbers or raw metadata
// text into the short strings it holds. exif_set fills a whole record from numbers, while the
// exif_format functions tidy text that was read from a file. Both kinds of filling rely on
// exif_clear having run first, so a value that is absent or out of range leaves an empty string.
void exifdata_init(exifdata_t& d) {
    d.field = EXIFFIELD_Unknown;
    string_init(d.name);
    string_init(d.value);
}

void exifdata_term(exifdata_t& d) {
    string_term(d.name);
    string_term(d.value);
}

void exif_init(exif_t& exif) {
    exif.has_data = false;
    array_init(exif.data);
    exif.width = 0;
    exif.height = 0;
    exif.orientation = ORIENTATION_Unknown;
    string_init(exif.date_captured);
    string_init(exif.aperture);
    string_init(exif.shutter_speed);
    string_init(exif.iso);
    string_init(exif.focal_length);
    string_init(exif.barcode);
    exif.source_ns = 0;
    exif.source_bytes = 0;
}

// Goes through exif_clear first because the items in data own strings, which must be released
// before the array itself goes.
void exif_term(exif_t& exif) {
    exif_clear(exif);
    array_term(exif.data);
    string_term(exif.date_captured);
    string_term(exif.aperture);
    string_term(exif.shutter_speed);
    string_term(exif.iso);
    string_term(exif.focal_length);
    string_term(exif.barcode);
}

// source_ns and source_bytes are left alone, so they survive a refill through exif_set or
// exif_read, which both begin here.
void exif_clear(exif_t& exif) {
    for (exifdata_t& d : exif.data) exifdata_term(d);
    array_clear(exif.data);
    exif.has_data = false;
    exif.width = 0;
    exif.height = 0;
    exif.orientation = ORIENTATION_Unknown;
    string_clear(exif.date_captured);
    string_clear(exif.aperture);
    string_clear(exif.shutter_speed);
    string_clear(exif.iso);
    string_clear(exif.focal_length);
    string_clear(exif.barcode);
}

u32 exif_orientation_from_tiff(u32 n) {
    switch (n) {
    case 1: return ORIENTATION_None;
    case 2: return ORIENTATION_FlipX;
    case 3: return ORIENTATION_Rotate180;
    case 4: return ORIENTATION_FlipY;
    case 5: return ORIENTATION_Transpose;
    case 6: return ORIENTATION_Rotate90;
    case 7: return ORIENTATION_InverseTranspose;
    case 8: return ORIENTATION_Rotate270;
    default: return ORIENTATION_Unknown;
    }
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Cuts everything before the first and after the last digit, so "f/2.8 mm" becomes "2.8". Null or
// text without a digit gives an empty string.
std::string strip_ends(const char* text) {
    std::string s = text ? text : "";
    size_t b = 0, e = s.size();
    while (b < e && !is_digit(s[b])) ++b;
    while (e > b && !is_digit(s[e - 1])) --e;
    return s.substr(b, e - b);
}

template <typename Keep>
void keep_only(string_t& out, const std::string& s, Keep keep) {
    std::string r;
    for (char c : s)
        if (keep(c)) r += c;
    string_set_std(out, r);
}

// Converting a float outside the u32 range is undefined behaviour, so callers test here before
// formatting. NaN and infinity fail too.
bool in_u32(f64 v) { return std::isfinite(v) && v >= 0.0 && v <= 4294967295.0; }

// Halves away from zero, then "%u", unless the value is more than 0.09 off.
void format_value(string_t& out, f32 value) {
    // 2.8 is 0.2 away from 3 and prints as "2.8"; 7.95 is 0.05 away from 8 and prints as "8".
    const f64 r = std::round(f64(value));
    if (std::fabs(f64(value) - r) > 0.09) {
        string_format(out, "%.1f", f64(value));
    } else {
        string_format(out, "%u", u32(r));
    }
}

void format_shutter(string_t& out, f32 t) {
    if (t >= 1.0f) {
        format_value(out, t);
        return;
    }
    // t is below 1 here, so n stays under 100000000 and fits. For 0.5 n is 50000000, which the
    // divisor reduces to 1/2.
    const u32 n = u32(t * 100000000.0f);
    if (n == 0) {  // shorter than the formula resolves: as if absent
        string_clear(out);
        return;
    }
    const u32 g = std::gcd(n, 100000000u);
    const u32 num = n / g;
    const u32 den = 100000000u / g;
    if (num == 1) {
        string_format(out, "%u/%u", 1u, den);
        return;
    }
    const f64 q = f64(den) / f64(num);
    const f64 rq = std::round(q);
    // Many fractions are inexact as floats: a third gives 16666667/50000000, whose quotient
    // 2.99999994 is close enough to print "1/3". For 0.4 the fraction is 2/5, and 2.5 prints as
    // "1/2.5".
    if (std::fabs(q - rq) < 0.01) {
        string_format(out, "%u/%u", 1u, u32(rq));
    } else {
        string_format(out, "1/%.1f", f64(f32(den) / f32(num)));
    }
}

}  // namespace

void exif_format_number(string_t& out, const char* text) {
    std::string s = strip_ends(text);
    unsigned a = 0, b = 0;
    char tail = 0;
    // A result of 2 means both numbers were read and nothing followed them, since any further
    // character would land in tail and make it 3. "28/10" thus becomes "2.8".
    if (std::sscanf(s.c_str(), "%u/%u%c", &a, &b, &tail) == 2) {
        // In floating point: a zero denominator gives inf or nan, which the
        // filter below turns into an empty text.
        char q[64];
        std::snprintf(q, sizeof(q), "%.1f", f64(a) / f64(b));
        s = q;
    }
    keep_only(out, s, [](char c) { return is_digit(c) || c == '.'; });
}

// Keeps the slash and does no division, so "1/250 s" stays "1/250".
void exif_format_fraction(string_t& out, const char* text) {
    keep_only(out, strip_ends(text), [](char c) { return is_digit(c) || c == ' ' || c == '.' || c == '/'; });
}

void exif_set(exif_t& exif, u32 width, u32 height, u32 orientation, s64 capture_time, f32 aperture, f32 shutter_time,
              f32 iso, f32 focal_length) {
    exif_clear(exif);
    exif.has_data = true;
    exif.width = width;
    exif.height = height;
    exif.orientation = orientation;

    if (capture_time > 0) {
        const std::time_t t = std::time_t(capture_time);
        std::tm tm{};
        if (localtime_r(&t, &tm)) {
            string_format(exif.date_captured, "%04d%02d%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
        }
    }
    // Written as a negation so that NaN passes the assert; the comparison with zero below then
    // leaves the field empty.
    zw_ASSERT(!(aperture < 0.0f));
    if (aperture > 0.0f && in_u32(aperture)) format_value(exif.aperture, aperture);
    zw_ASSERT(!(shutter_time < 0.0f));
    if (shutter_time > 0.0f && in_u32(shutter_time)) format_shutter(exif.shutter_speed, shutter_time);
    // The fraction is cut off, not rounded: 199.9 gives "199".
    if (iso > 0.0f && in_u32(iso)) string_format(exif.iso, "%u", u32(iso));
    if (focal_length > 0.0f && in_u32(focal_length)) string_format(exif.focal_length, "%.1f", f64(focal_length));
}

}  // namespace zw
