// A small CR3 written at test time: "ftyp", a "moov" with the metadata uuid
// (CMT1: a tiny TIFF with Orientation 6) and two tracks whose "co64" point
// into "mdat" (64 bytes of sensor data, then a 48x32 JPEG), a preview uuid
// with a "PRVW" JPEG (24x16), and "mdat".
#pragma once

#include <string>

#include "jpeg_fixtures.h"

namespace zwtest {

inline void put_be32(bytes_t& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void put_be64(bytes_t& b, uint64_t v) {
    put_be32(b, uint32_t(v >> 32));
    put_be32(b, uint32_t(v));
}
inline void append(bytes_t& b, const bytes_t& more) { b.insert(b.end(), more.begin(), more.end()); }

inline bytes_t box(const char* type, const bytes_t& content) {
    bytes_t b;
    put_be32(b, uint32_t(8 + content.size()));
    b.insert(b.end(), type, type + 4);
    append(b, content);
    return b;
}

// The same box with a 64-bit size field.
inline bytes_t box64(const char* type, const bytes_t& content) {
    bytes_t b;
    put_be32(b, 1);
    b.insert(b.end(), type, type + 4);
    put_be64(b, 16 + content.size());
    append(b, content);
    return b;
}

inline bytes_t uuid_box(const uint8_t (&uuid)[16], const bytes_t& content) {
    bytes_t c(uuid, uuid + 16);
    append(c, content);
    return box("uuid", c);
}

inline const uint8_t CR3_UUID_META[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                          0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
inline const uint8_t CR3_UUID_PRVW[16] = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                          0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};

// Little-endian TIFF with IFD0 holding Orientation only.
inline bytes_t tiny_tiff(uint16_t orientation) {
    bytes_t t{'I', 'I', 0x2A, 0x00, 8, 0, 0, 0, 1, 0};  // header, one entry
    const uint8_t entry[12] = {0x12, 0x01, 3, 0, 1, 0, 0, 0, uint8_t(orientation), 0, 0, 0};
    t.insert(t.end(), entry, entry + 12);
    t.insert(t.end(), 4, 0);  // no next IFD
    return t;
}

struct cr3options_t {
    bool ftyp = true;
    bool raw_track = true;    // a track of sensor data before the JPEG track
    uint32_t co64_width = 8;  // 8 or 4
    uint32_t co64_count = 1;
    bool jpeg_track_overflows = false;
    bool use_box64 = false;               // "moov" with a 64-bit size
    const bytes_t* track_jpeg = nullptr;  // instead of the 48x32 JPEG
    const bytes_t* stbl_tail = nullptr;   // more boxes at the end of each "stbl"
};

inline bytes_t trak(uint64_t offset, uint32_t size, const cr3options_t& o) {
    bytes_t stsz{0, 0, 0, 0};
    put_be32(stsz, size);
    put_be32(stsz, 1);
    bytes_t co64{0, 0, 0, 0};
    put_be32(co64, o.co64_count);
    if (o.co64_width == 8)
        put_be64(co64, offset);
    else
        put_be32(co64, uint32_t(offset));
    bytes_t stbl = box("stsz", stsz);
    append(stbl, box("co64", co64));
    if (o.stbl_tail) append(stbl, *o.stbl_tail);
    return box("trak", box("mdia", box("minf", box("stbl", stbl))));
}

inline const bytes_t& cr3_track_jpeg() {
    static const bytes_t j = rgb_jpeg(48, 32);
    return j;
}
inline const bytes_t& cr3_prvw_jpeg() {
    static const bytes_t j = rgb_jpeg(24, 16);
    return j;
}

inline bytes_t make_cr3(const cr3options_t& o = {}) {
    const bytes_t& jpeg = o.track_jpeg ? *o.track_jpeg : cr3_track_jpeg();
    const bytes_t sensor(64, 0x5A);
    auto build = [&](uint64_t mdat_data) {
        bytes_t ftyp{'c', 'r', 'x', ' ', 0, 0, 0, 1, 'c', 'r', 'x', ' ', 'i', 's', 'o', 'm'};
        bytes_t moov = uuid_box(CR3_UUID_META, box("CMT1", tiny_tiff(6)));
        if (o.raw_track) append(moov, trak(mdat_data, uint32_t(sensor.size()), o));
        const uint32_t jpeg_size = o.jpeg_track_overflows ? 0x7FFFFFFFu : uint32_t(jpeg.size());
        append(moov, trak(mdat_data + sensor.size(), jpeg_size, o));
        bytes_t prvw(12, 0);
        put_be32(prvw, uint32_t(cr3_prvw_jpeg().size()));
        append(prvw, cr3_prvw_jpeg());
        bytes_t preview(8, 0);
        append(preview, box("PRVW", prvw));
        bytes_t file;
        if (o.ftyp) append(file, box("ftyp", ftyp));
        append(file, o.use_box64 ? box64("moov", moov) : box("moov", moov));
        append(file, uuid_box(CR3_UUID_PRVW, preview));
        bytes_t mdat = sensor;
        append(mdat, jpeg);
        const uint64_t at = file.size() + 8;
        append(file, box("mdat", mdat));
        return std::make_pair(file, at);
    };
    const uint64_t at = build(0).second;  // sizes do not depend on the offsets
    return build(at).first;
}

}  // namespace zwtest
