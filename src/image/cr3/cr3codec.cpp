// CR3 preview extraction: a bounds-checked walk over BMFF boxes. Sizes come
// from outside bytes, so every end is compared without overflow, a box may
// not be smaller than its own header, and nesting and box count are bounded.
#include "zw/image/cr3codec.h"

#include <cstring>

#include "zw/core/log.h"
#include "zw/image/imagecodec.h"

namespace zw {

namespace {

constexpr u8 UUID_PREVIEW[16] = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                 0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};
constexpr u8 UUID_METADATA[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                  0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

struct reader_t {
    const u8* p;
    u64 n;

    bool has(u64 at, u64 count) const { return at <= n && count <= n - at; }
    bool u32be(u64& at, u32& v) const {
        if (!has(at, 4)) return false;
        v = (u32(p[at]) << 24) | (u32(p[at + 1]) << 16) | (u32(p[at + 2]) << 8) | u32(p[at + 3]);
        at += 4;
        return true;
    }
    bool u64be(u64& at, u64& v) const {
        u32 hi = 0, lo = 0;
        if (!u32be(at, hi) || !u32be(at, lo)) return false;
        v = (u64(hi) << 32) | lo;
        return true;
    }
    bool skip(u64& at, u64 count) const {
        if (!has(at, count)) return false;
        at += count;
        return true;
    }
};

bool is_type(const char* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// Containers whose children start after some fields of their own, as the raw
// decoder reads them; other containers start with their children.
u64 fields_before_children(const bmffbox_t& box) {
    if (is_type(box.type, "stsd")) return 8;   // version, flags, entry count
    if (is_type(box.type, "CRAW")) return 82;  // the visual sample entry
    if (is_type(box.type, "CCTP")) return 12;
    return 0;
}

bool has_children(const bmffbox_t& box) {
    if (is_type(box.type, "uuid"))
        return std::memcmp(box.uuid, UUID_PREVIEW, 16) == 0 || std::memcmp(box.uuid, UUID_METADATA, 16) == 0;
    // Every container the raw decoder descends into, so that a box hidden in
    // one of them is checked too.
    static const char* const containers[] = {"moov", "trak", "mdia", "minf", "dinf", "stbl", "edts", "mvex", "moof",
                                             "traf", "mfra", "skip", "meco", "mere", "strk", "tapt", "fiin", "ipro",
                                             "iprp", "paen", "schi", "sinf", "stsd", "CRAW", "CCTP"};
    for (const char* c : containers)
        if (is_type(box.type, c)) return true;
    return false;
}

bool overflow(cr3codec_t& cr3) {
    cr3.sound = false;
    if (array_not_empty(cr3.boxes)) log_print(LOGLEVEL_Warning, LOGCATEGORY_Image, "BMFF box overflow");
    return false;
}

// Reads the box at the cursor, which must end by the limit (its parent's end
// or the end of the file), and the boxes inside it.
bool read_box(cr3codec_t& cr3, const reader_t& r, u64& cursor, u64 limit, u32 depth) {
    if (depth >= BMFF_MAX_DEPTH || array_size(cr3.boxes) >= BMFF_MAX_BOXES) return overflow(cr3);
    const u64 start = cursor;
    u64 at = start;
    u32 size32 = 0;
    bmffbox_t box{};
    box.depth = depth;
    if (!r.u32be(at, size32) || !r.has(at, 4)) return false;
    std::memcpy(box.type, r.p + at, 4);
    at += 4;
    u64 header = 8;
    if (size32 == 1) {
        if (!r.u64be(at, box.size)) return false;
        header = 16;
    } else if (size32 == 0) {
        box.size = limit - start;
    } else {
        box.size = size32;
    }
    // A size below the header (a 64-bit size of 0 included) would put the
    // next box at or before this one.
    if (box.size < header || box.size > limit - start) return overflow(cr3);
    const u64 end = start + box.size;

    bool is_trak = false;
    if (is_type(box.type, "uuid")) {
        if (!r.has(at, 16)) return false;
        std::memcpy(box.uuid, r.p + at, 16);
        at += 16;
        if (std::memcmp(box.uuid, UUID_PREVIEW, 16) == 0 && !r.skip(at, 8)) return false;
    } else if (is_type(box.type, "trak")) {
        is_trak = true;
    } else if (is_type(box.type, "stsz")) {
        u32 sample_size = 0, count = 0;
        if (!r.skip(at, 4) || !r.u32be(at, sample_size) || !r.u32be(at, count)) return false;
        if (cr3.current_trak >= 0) array_lock(cr3.traks, u64(cr3.current_trak)).size = sample_size;
    } else if (is_type(box.type, "co64")) {
        u32 count = 0;
        if (!r.skip(at, 4) || !r.u32be(at, count)) return false;
        if (cr3.current_trak >= 0 && count > 0 && at <= end) {
            const u64 width = (end - at) / count;
            u64 first = 0;
            if (width == 8) {
                if (!r.u64be(at, first)) return false;
                array_lock(cr3.traks, u64(cr3.current_trak)).offset = first;
            } else if (width == 4) {
                u32 first32 = 0;
                if (!r.u32be(at, first32)) return false;
                array_lock(cr3.traks, u64(cr3.current_trak)).offset = first32;
            }
        }
    } else if (is_type(box.type, "PRVW")) {
        u32 length = 0;
        if (!r.skip(at, 4 + 2 + 2 + 2 + 2) || !r.u32be(at, length)) return false;
        if (!array_append(cr3.traks, bmfftrak_t{at, length})) return false;
    }

    if (is_trak && !array_append(cr3.traks, bmfftrak_t{0, 0})) return false;
    if (!array_append(cr3.boxes, box)) return false;
    const i32 own_trak = i32(array_size(cr3.traks)) - 1;
    if (is_trak) cr3.current_trak = own_trak;

    if (has_children(box)) {
        const u64 fields = fields_before_children(box);
        if (fields > end - at) return overflow(cr3);
        at += fields;
        while (at < end && read_box(cr3, r, at, end, depth + 1)) {}
    }
    if (is_trak) {
        // Its own candidate: a "trak" nested inside has already reset the current one.
        const bmfftrak_t& t = array_get(cr3.traks, u64(own_trak));
        if (t.size > r.n || t.offset > r.n - t.size)
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Image, "BMFF trak overflow");
        cr3.current_trak = -1;
    }
    cursor = end;
    return true;
}

}  // namespace

void cr3codec_init(cr3codec_t& cr3) {
    jpegcodec_init(cr3.jpeg);
    array_init(cr3.boxes);
    array_init(cr3.traks);
    cr3.current_trak = -1;
    cr3.sound = true;
}

void cr3codec_term(cr3codec_t& cr3) {
    jpegcodec_term(cr3.jpeg);
    array_term(cr3.boxes);
    array_term(cr3.traks);
    cr3.current_trak = -1;
}

namespace {

// Walks the whole file; false when it does not start with an "ftyp" box.
bool walk(cr3codec_t& cr3, const reader_t& r) {
    array_clear(cr3.boxes);
    array_clear(cr3.traks);
    cr3.current_trak = -1;
    cr3.sound = true;
    if (!r.p || !r.has(0, 8) || !is_type(reinterpret_cast<const char*>(r.p) + 4, "ftyp")) return false;
    u64 cursor = 0;
    while (read_box(cr3, r, cursor, r.n, 0)) {}
    return true;
}

}  // namespace

bool cr3codec_is_sound(cr3codec_t& cr3, const buffer_t& buffer) {
    const reader_t r{buffer_ptr(buffer), buffer_num_bytes(buffer)};
    return !walk(cr3, r) || cr3.sound;
}

bool cr3codec_find_preview(cr3codec_t& cr3, const buffer_t& buffer, u64& offset, u64& size) {
    const reader_t r{buffer_ptr(buffer), buffer_num_bytes(buffer)};
    if (!walk(cr3, r)) return false;
    for (const bmfftrak_t& t : cr3.traks) {
        if (t.size > r.n || t.offset > r.n - t.size) continue;
        buffer_t candidate;
        buffer_init_reference(candidate, r.p + t.offset, t.size);
        if (imagecodec_detect(candidate) == CODECTYPE_JPEG) {
            offset = t.offset;
            size = t.size;
            return true;
        }
    }
    return false;
}

bool cr3codec_info(cr3codec_t& cr3, const buffer_t& buffer, u32& codec_type, imageinfo_t& info, exif_t&) {
    u64 offset = 0, size = 0;
    if (!cr3codec_find_preview(cr3, buffer, offset, size)) return false;
    buffer_t preview;
    buffer_init_reference(preview, buffer_ptr(buffer) + offset, size);
    u32 type = codec_type;
    if (!jpegcodec_info(cr3.jpeg, preview, type, info)) return false;
    codec_type = CODECTYPE_Raw;
    return true;
}

bool cr3codec_decode(cr3codec_t& cr3, const buffer_t& buffer, u32& codec_type, bitmap_t& bitmap) {
    u64 offset = 0, size = 0;
    if (!cr3codec_find_preview(cr3, buffer, offset, size)) return false;
    buffer_t preview;
    buffer_init_reference(preview, buffer_ptr(buffer) + offset, size);
    u32 type = codec_type;
    if (!jpegcodec_decode(cr3.jpeg, preview, type, bitmap)) return false;
    codec_type = CODECTYPE_Raw;
    return true;
}

}  // namespace zw
