// A small DNG written at test time: IFD0 holds a JPEG preview (or an
// uncompressed RGB one), a SubIFD holds a 64x64 16-bit CFA image, and the
// EXIF IFD the shooting values 1/250, f/2.8, ISO 400, 50 mm.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "jpeg_fixtures.h"

namespace zwtest {

// Builds a TIFF-structured file in memory, byte by byte. The t_ helpers turn values into directory
// entries, tiffwriter_t lays directories and blobs out one behind the other, and make_dng joins
// both into a complete DNG. The order matters: ifd0 is added first because the fixed header points
// at offset 8, and offsets known only later start as 0 and are patched at the end. Entries are
// written in the order given, so callers list them by ascending tag, as TIFF demands.
struct tiffentry_t {
    uint16_t tag;
    uint16_t type;  // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 13 IFD
    uint32_t count;
    bytes_t data;  // little-endian value bytes
};

// The low byte goes first whatever the host's byte order: 400 (0x0190) becomes 90 01.
inline bytes_t le16(std::initializer_list<uint16_t> v) {
    bytes_t b;
    for (uint16_t x : v) b.push_back(uint8_t(x)), b.push_back(uint8_t(x >> 8));
    return b;
}
inline bytes_t le32(std::initializer_list<uint32_t> v) {
    bytes_t b;
    for (uint32_t x : v)
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(x >> (8 * i)));
    return b;
}
inline tiffentry_t t_short(uint16_t tag, std::initializer_list<uint16_t> v) {
    return {tag, 3, uint32_t(v.size()), le16(v)};
}
inline tiffentry_t t_long(uint16_t tag, std::initializer_list<uint32_t> v) {
    return {tag, 4, uint32_t(v.size()), le32(v)};
}
inline tiffentry_t t_byte(uint16_t tag, std::initializer_list<uint8_t> v) {
    return {tag, 1, uint32_t(v.size()), bytes_t(v)};
}
// The count is 1 although the data takes 8 bytes, since TIFF counts values and not bytes.
inline tiffentry_t t_rational(uint16_t tag, uint32_t num, uint32_t den) { return {tag, 5, 1, le32({num, den})}; }
inline tiffentry_t t_ascii(uint16_t tag, const std::string& s) {
    bytes_t b(s.begin(), s.end());
    // The closing NUL is part of the count, so "Test DNG" is stored with count 9.
    b.push_back(0);
    return {tag, 2, uint32_t(b.size()), b};
}

// Writes IFDs one after another; values that a later step knows (offsets) are
// patched by tag.
class tiffwriter_t {
public:
    tiffwriter_t() : out_{'I', 'I', 0x2A, 0x00, 8, 0, 0, 0} {}
    // Returns the IFD's offset; remembers where each inline value sits.
    uint32_t add_ifd(std::vector<tiffentry_t> entries, const std::string& name) {
        align();
        const uint32_t at = uint32_t(out_.size());
        const size_t n = entries.size();
        put(le16({uint16_t(n)}));
        const size_t table = out_.size();
        // Reserves the whole table, 12 bytes an entry, and the 4-byte offset of the next IFD
        // before any long value is appended behind it. The zero fill ends the IFD chain and pads
        // short values. For ifd0 with its 17 entries this reaches 8 + 2 + 204 + 4 = 218, where its
        // first long value goes.
        out_.resize(out_.size() + 12 * n + 4, 0);
        for (size_t i = 0; i < n; ++i) {
            const tiffentry_t& e = entries[i];
            uint8_t* slot = &out_[table + 12 * i];
            std::memcpy(slot, le16({e.tag, e.type}).data(), 4);
            std::memcpy(slot + 4, le32({e.count}).data(), 4);
            if (e.data.size() <= 4) {
                std::memcpy(slot + 8, e.data.data(), e.data.size());
                // Only values of up to 4 bytes get a slot, under a key such as ifd0:273. The
                // position is an index, so it stays right when the buffer grows.
                slots_[name + ":" + std::to_string(e.tag)] = table + 12 * i + 8;
            } else {
                align();
                const uint32_t data_at = uint32_t(out_.size());
                put(e.data);
                // Appending may have moved the buffer and left slot dangling, so the address is
                // taken anew from the index.
                std::memcpy(&out_[table + 12 * i + 8], le32({data_at}).data(), 4);
            }
        }
        return at;
    }
    uint32_t add_blob(const bytes_t& b) {
        align();
        const uint32_t at = uint32_t(out_.size());
        put(b);
        return at;
    }
    // Overwrites all 4 value bytes, which suits a single LONG. For a name and tag without an
    // inline value, at() throws std::out_of_range.
    void patch(const std::string& name, uint16_t tag, uint32_t value) {
        std::memcpy(&out_[slots_.at(name + ":" + std::to_string(tag))], le32({value}).data(), 4);
    }
    bytes_t& bytes() { return out_; }

private:
    void put(const bytes_t& b) { out_.insert(out_.end(), b.begin(), b.end()); }
    void align() {
        // Keeps offsets even, as TIFF requires: the 9 bytes of "Test DNG" at 232 end at 241, so
        // the next item starts at 242.
        if (out_.size() % 2) out_.push_back(0);
    }
    bytes_t out_;
    std::map<std::string, size_t> slots_;
};

struct dngoptions_t {
    uint16_t orientation = 6;
    bool jpeg_preview = true;
    // Not owned: make_dng copies the bytes, so they must live only until it returns.
    const bytes_t* preview = nullptr;  // a JPEG of preview_width x preview_height instead
    // Goes into the tags only; a generated preview is 160x120 whatever stands here.
    uint32_t preview_width = 160;
    uint32_t preview_height = 120;
};

inline bytes_t make_dng(const dngoptions_t& o = {}) {
    const bytes_t preview = o.preview ? *o.preview : o.jpeg_preview ? rgb_jpeg(160, 120) : make_pixels(160, 120, 3);
    bytes_t raw(64 * 64 * 2);
    // The high byte stays below 16, so no little-endian sample exceeds the 4095 declared in tag
    // 50717. At i = 30 the bytes are 210 and 15, which is 4050.
    for (size_t i = 0; i < raw.size(); i += 2) raw[i] = uint8_t(i * 7), raw[i + 1] = uint8_t((i / 2) % 16);
    tiffwriter_t w;
    w.add_ifd(
        {
            t_long(254, {1}),
            t_long(256, {o.preview_width}),
            t_long(257, {o.preview_height}),
            t_short(258, {8, 8, 8}),
            t_short(259, {uint16_t(o.jpeg_preview ? 7 : 1)}),
            t_short(262, {uint16_t(o.jpeg_preview ? 6 : 2)}),
            t_ascii(271, "Pelloro"),
            t_ascii(272, "Test DNG"),
            t_long(273, {0}),
            t_short(274, {o.orientation}),
            t_short(277, {3}),
            t_long(278, {o.preview_height}),
            t_long(279, {uint32_t(preview.size())}),
            t_long(330, {0}),
            t_long(34665, {0}),
            t_byte(50706, {1, 4, 0, 0}),
            t_ascii(50708, "Pelloro Test DNG"),
        },
        "ifd0");
    const uint32_t exif = w.add_ifd(
        {
            t_rational(33434, 1, 250),
            t_rational(33437, 28, 10),
            t_short(34855, {400}),
            t_ascii(36867, "2024:01:31 12:00:00"),
            t_rational(37386, 50, 1),
        },
        "exif");
    const uint32_t sub = w.add_ifd(
        {
            t_long(254, {0}),
            t_long(256, {64}),
            t_long(257, {64}),
            t_short(258, {16}),
            t_short(259, {1}),
            t_short(262, {32803}),
            t_long(273, {0}),
            t_short(277, {1}),
            t_long(278, {64}),
            t_long(279, {uint32_t(raw.size())}),
            t_short(284, {1}),
            t_short(33421, {2, 2}),
            t_byte(33422, {0, 1, 1, 2}),
            t_long(50717, {4095}),
        },
        "sub");
    // The three IFDs and their long values fill the first 544 bytes, so the preview starts there
    // and the raw samples follow it.
    const uint32_t preview_at = w.add_blob(preview);
    const uint32_t raw_at = w.add_blob(raw);
    w.patch("ifd0", 273, preview_at);
    w.patch("ifd0", 330, sub);
    w.patch("ifd0", 34665, exif);
    w.patch("sub", 273, raw_at);
    // bytes() gives a reference into w, so this return copies the buffer before w is destroyed.
    return w.bytes();
}

}  // namespace zwtest
