// Photo metadata: nine properties read from a file's EXIF/XMP, or set from
// numbers for raw files, and the barcode written back as the user comment.
#pragma once

#include "zw/core/buffer.h"
#include "zw/core/inline/array.h"
#include "zw/core/string.h"
#include "zw/core/types.h"
#include "zw/image/image_ag.h"

namespace zw {

struct exifdata_t {
    u32 field;       // exiffield
    string_t name;   // the XMP property path it came from
    string_t value;  // the text as stored after formatting
};

void exifdata_init(exifdata_t& d);
void exifdata_term(exifdata_t& d);
inline u32 exifdata_field(const exifdata_t& d) { return d.field; }
inline const string_t& exifdata_name(const exifdata_t& d) { return d.name; }
inline const string_t& exifdata_value(const exifdata_t& d) { return d.value; }

struct exif_t {
    bool has_data;
    array_t<exifdata_t> data;  // one entry per stored property, in the order met
    u32 width;
    u32 height;
    u32 orientation;  // Unknown when absent
    string_t date_captured;
    string_t aperture;
    string_t shutter_speed;
    string_t iso;
    string_t focal_length;
    string_t barcode;
    u64 source_ns;     // modification time in nanoseconds of the file it was read from (0: none)
    u64 source_bytes;  // that file's size
};

void exif_init(exif_t& exif);
void exif_term(exif_t& exif);
void exif_clear(exif_t& exif);
inline bool exif_not_empty(const exif_t& exif) { return exif.has_data; }
inline const array_t<exifdata_t>& exif_data(const exif_t& exif) { return exif.data; }
inline u32 exif_width(const exif_t& exif) { return exif.width; }
inline u32 exif_height(const exif_t& exif) { return exif.height; }
inline u32 exif_orientation(const exif_t& exif) { return exif.orientation; }
inline const string_t& exif_date_captured(const exif_t& exif) { return exif.date_captured; }
inline const string_t& exif_aperture(const exif_t& exif) { return exif.aperture; }
inline const string_t& exif_shutter_speed(const exif_t& exif) { return exif.shutter_speed; }
inline const string_t& exif_iso(const exif_t& exif) { return exif.iso; }
inline const string_t& exif_focal_length(const exif_t& exif) { return exif.focal_length; }
inline const string_t& exif_barcode(const exif_t& exif) { return exif.barcode; }

// EXIF orientation 1..8 to an orientation; Unknown otherwise.
u32 exif_orientation_from_tiff(u32 n);
// Number texts (28/10 -> 2.8, 50/1 -> 50.0); "0/0" and "x/0" give "".
void exif_format_number(string_t& out, const char* text);
// Fraction texts: ends stripped, only digits, spaces, '.' and '/' kept.
void exif_format_fraction(string_t& out, const char* text);

// Starts the metadata library once per process; false when it cannot start.
bool exif_toolkit_start();
// True when metadata was found; the record is cleared first and has data
// equals the result.
bool exif_read(exif_t& exif, const buffer_t& buffer);
// Fills the record from numbers (raw files). Values a file does not hold
// (0, negative, not finite, beyond 32 bits) give empty texts.
void exif_set(exif_t& exif, u32 width, u32 height, u32 orientation, s64 capture_time, f32 aperture, f32 shutter_time,
              f32 iso, f32 focal_length);
// Writes the text as the user comment (and copyright); on success the buffer
// holds the rewritten file, on failure it is unchanged.
bool exif_write_photo(buffer_t& buffer, const string_t& text, bool also_copyright);

}  // namespace zw
