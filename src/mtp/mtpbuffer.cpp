// PTP container buffer: container header upkeep, writers and bounds-checked readers.
#include "zw/mtp/mtpbuffer.h"

#include <cstdio>
#include <cstring>

#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/utf8.h"
#include "zw/mtp/mtpvalue.h"

namespace zw {

namespace {

// The count on the wire is a single byte that includes the terminating zero unit, so 254 units of
// text are the largest that fit.
constexpr u64 MAX_STRING_UNITS = 254;  // plus the terminator: count 255

// Rounds n up to a whole number of blocks; false when that overflows.
bool round_up(u64 n, u64 block, u64& out) {
    // A block of 0 means no rounding, and testing it first also keeps the modulo from dividing by
    // zero. With n 1000 and block 512 the remainder is 488, so 24 bytes are added and out becomes
    // 1024.
    if (block == 0 || n % block == 0) {
        out = n;
        return true;
    }
    u64 extra = block - n % block;
    // Compared by subtraction, since n + extra itself would wrap round and look small.
    if (n > ~u64(0) - extra) return false;
    out = n + extra;
    return true;
}

// The payload bytes [cursor, cursor + width), or null when they are not all there.
const u8* payload_span(const mtpbuffer_t& obj, u64 cursor, u64 width) {
    const u64 length = mtpbuffer_num_bytes(obj);
    // Testing the cursor first keeps length - cursor from wrapping, and comparing width with the
    // difference avoids a sum cursor + width that could overflow. A width of 0 at the very end of
    // the payload passes.
    if (cursor > length || width > length - cursor) return nullptr;
    return buffer_ptr(obj.buffer) + MTPBUFFER_HEADER_SIZE + cursor;
}

// Stores v least significant byte first whatever the host's byte order, so u16 0x1234 becomes 34
// 12. Widening a signed value to u64 only extends its sign, so the low bytes taken here are its
// two's complement form.
template <typename T>
bool write_le(mtpbuffer_t& obj, T v) {
    u8* p = nullptr;
    if (!mtpbuffer_lock(obj, sizeof(T), &p)) return false;
    for (u64 i = 0; i < sizeof(T); ++i) p[i] = u8(u64(v) >> (8 * i));
    mtpbuffer_unlock(obj, sizeof(T));
    return true;
}

// Assembles the value from little-endian bytes. The cursor and out change only on success, so a
// failed read can be retried or reported at the same position.
template <typename T>
bool read_le(const mtpbuffer_t& obj, u64& cursor, T& out) {
    const u8* p = payload_span(obj, cursor, sizeof(T));
    if (!p) return false;
    u64 v = 0;
    for (u64 i = 0; i < sizeof(T); ++i) v |= u64(p[i]) << (8 * i);
    out = T(v);
    cursor += sizeof(T);
    return true;
}

// Writes a 32-bit element count and then the elements, each with its own lock and unlock. If one
// of them fails, the count and the elements before it are already in the buffer, so the caller has
// to discard the container.
template <typename T>
bool write_array(mtpbuffer_t& obj, const array_t<T>& a) {
    // A larger size would be cut when narrowed to the 32-bit count.
    if (a.size > 0xFFFFFFFFu) return false;
    if (!write_le<u32>(obj, u32(a.size))) return false;
    for (const T& e : a)
        if (!write_le<T>(obj, e)) return false;
    return true;
}

// Reads count elements. The reservation is bounded by what the rest of the
// payload can hold, so a camera's count cannot make us allocate more. The
// elements present are decoded in one pass; an oversized count then fails
// with them in the array and the cursor after the last one.
template <typename T>
bool read_array_n(const mtpbuffer_t& obj, u64& cursor, array_t<T>& out, u64 count) {
    const u64 length = mtpbuffer_num_bytes(obj);
    // Whole elements only: with 22 bytes left and 4-byte elements room is 5. A count of 8 then
    // decodes 5 elements, moves the cursor by 20 and returns false.
    const u64 room = cursor < length ? (length - cursor) / sizeof(T) : 0;
    const u64 n = count < room ? count : room;
    // Nothing to decode: a count of 0 succeeds with an empty array, while a larger count with less
    // than one element left fails. The cursor stays where it is in both cases.
    if (n == 0) {
        array_clear(out);
        return count == 0;
    }
    u8* mem = nullptr;
    if (!buffer_lock(out.buffer, n * sizeof(T), &mem)) {  // the array stays as it was
        log_print(LOGLEVEL_Error, LOGCATEGORY_General, "ARRAY OPERATION FAILED");
        return false;
    }
    // n was limited by room, so the loop needs no bounds check for each element.
    const u8* p = buffer_ptr(obj.buffer) + MTPBUFFER_HEADER_SIZE + cursor;
    T* dst = reinterpret_cast<T*>(mem);
    bool sorted = true;
    for (u64 i = 0; i < n; ++i, p += sizeof(T)) {
        u64 v = 0;
        for (u64 k = 0; k < sizeof(T); ++k) v |= u64(p[k]) << (8 * k);
        dst[i] = T(v);
        if constexpr (array_keyed<T>) {
            // Comparing each key with the one before is enough to prove the order of the whole
            // array. Equal neighbours still count as sorted.
            if (i && array_key_compare(array_key(dst[i]), array_key(dst[i - 1])) < 0) sorted = false;
        }
    }
    buffer_unlock(out.buffer, n * sizeof(T));
    // The buffer counts bytes and the array counts elements, so both sizes have to be set for the
    // same n.
    out.size = n;
    // Keyed elements keep the flag as appends would; unkeyed ones have no order.
    if constexpr (array_keyed<T>) {
        out.is_sorted = sorted;
    } else {
        out.is_sorted = false;
    }
    cursor += n * sizeof(T);
    return n == count;
}

// Takes the count from the payload. If the count itself is missing, out is left alone; if the
// elements are short, the cursor has already moved past the count.
template <typename T>
bool read_array(const mtpbuffer_t& obj, u64& cursor, array_t<T>& out) {
    u32 count = 0;
    if (!mtpbuffer_read_uint32(obj, cursor, count)) return false;
    return read_array_n(obj, cursor, out, count);
}

// Decodes the next code point of UTF-8 text; an invalid byte gives U+FFFD and
// moves on by one byte.
u32 next_codepoint(const u8*& p, const u8* end) {
    // Kept because the decoder may move p before it reports a bad sequence. Restarting one byte
    // after the start lets a valid character that follows a broken one still be decoded.
    const u8* start = p;
    u32 cp = utf8_decode_strict(p, end);
    if (cp == UTF8_INVALID || cp == UTF8_TRUNCATED) {
        p = start + 1;
        return UTF8_REPLACEMENT;
    }
    return cp;
}

}  // namespace

// The object starts in container mode but has no header yet, and mtpbuffer_lock refuses a
// container without one. Call mtpbuffer_reset before the first write, or mtpbuffer_reset_raw to
// work without a header.
void mtpbuffer_init(mtpbuffer_t& obj) {
    buffer_init(obj.buffer);
    obj.buffer.tag = memorytag("mtp");
    obj.buffer.flags = BUFFERFLAG_AutoResize;
    obj.ptr = nullptr;
    obj.container = true;
    obj.offset = 0;
    obj.block_size = MTPBUFFER_BLOCK_SIZE;
}

// Must not be called between mtpbuffer_lock and mtpbuffer_unlock, because the pointer handed out
// would then refer to released storage.
void mtpbuffer_term(mtpbuffer_t& obj) {
    zw_ASSERT(obj.ptr == nullptr);
    buffer_term(obj.buffer);
    obj.ptr = nullptr;
    obj.offset = 0;
}

// Starts an empty container: a zeroed header whose length field already counts the header itself.
// The write position is set just after it, so the first payload byte follows the header. The block
// size in use is kept.
void mtpbuffer_reset(mtpbuffer_t& obj) {
    zw_ASSERT(obj.ptr == nullptr);
    obj.ptr = nullptr;
    obj.container = true;
    u8* p = nullptr;
    if (!buffer_lock(obj.buffer, MTPBUFFER_HEADER_SIZE, &p)) {
        // With no bytes left mtpbuffer_header returns null, so later container writes fail instead
        // of running without a header.
        buffer_clear(obj.buffer);
        obj.offset = 0;
        return;
    }
    std::memset(p, 0, MTPBUFFER_HEADER_SIZE);
    // This is the low byte of the little-endian length field at the start of the header; the other
    // bytes were just zeroed.
    p[0] = u8(MTPBUFFER_HEADER_SIZE);
    buffer_unlock(obj.buffer, MTPBUFFER_HEADER_SIZE);
    obj.offset = MTPBUFFER_HEADER_SIZE;
}

// Switches to plain bytes written from offset 0, with no header kept up to date. The underlying
// buffer is not touched here. The readers skip a header's worth of bytes in either mode, so a
// complete container stored this way reads like one built by the writers. A block size of 0 turns
// rounding off.
void mtpbuffer_reset_raw(mtpbuffer_t& obj, u64 block_size) {
    zw_ASSERT(obj.ptr == nullptr);
    obj.ptr = nullptr;
    obj.block_size = block_size;
    obj.container = false;
    obj.offset = 0;
}

// Fills in the header once the payload is written. The length is only checked, since
// mtpbuffer_unlock has kept it in step with every write. Returns false with the fields untouched
// when there is no header or the reservation fails.
bool mtpbuffer_write_header(mtpbuffer_t& obj, u16 type, u16 code, u32 transaction_id) {
    zw_ASSERT(obj.container);
    mtpheader_t* header = mtpbuffer_header(obj);
    zw_ASSERT(header != nullptr);
    if (!header) return false;
    const u64 length = obj.buffer.num_bytes;
    u64 capacity = 0;
    // Capacity is raised to a whole number of blocks, but the number of bytes stays the same.
    if (!round_up(length, obj.block_size, capacity) || !buffer_reserve(obj.buffer, capacity)) return false;
    // Fetched again because the reservation may have moved the storage, which would leave the
    // earlier pointer dangling.
    header = mtpbuffer_header(obj);
    zw_ASSERT(header->num_bytes == length);
    header->type = type;
    header->code = code;
    header->transaction_id = transaction_id;
    return true;
}

// The result points into the buffer's own storage, so it must not be kept across a call that can
// grow the buffer.
mtpheader_t* mtpbuffer_header(const mtpbuffer_t& obj) {
    if (obj.buffer.num_bytes < MTPBUFFER_HEADER_SIZE) return nullptr;
    return reinterpret_cast<mtpheader_t*>(buffer_ptr(obj.buffer));
}

// Null when even the header is incomplete. With a bare header the result is not null, but
// mtpbuffer_num_bytes is 0 and nothing may be read through it.
u8* mtpbuffer_ptr(const mtpbuffer_t& obj) {
    if (obj.buffer.num_bytes < MTPBUFFER_HEADER_SIZE) return nullptr;
    return buffer_ptr(obj.buffer) + MTPBUFFER_HEADER_SIZE;
}

u64 mtpbuffer_num_bytes(const mtpbuffer_t& obj) {
    // A buffer of 1 to 11 bytes (a truncated container) has an empty payload.
    return obj.buffer.num_bytes < MTPBUFFER_HEADER_SIZE ? 0 : obj.buffer.num_bytes - MTPBUFFER_HEADER_SIZE;
}

// An empty buffer still reports the payload room it has, while a truncated container reports none.
// With max_bytes 512 and a 12-byte header, 0 stored bytes give 500 and 5 stored bytes give 0.
u64 mtpbuffer_capacity(const mtpbuffer_t& obj) {
    if (obj.buffer.num_bytes > 0 && obj.buffer.num_bytes < MTPBUFFER_HEADER_SIZE) return 0;
    return obj.buffer.max_bytes < MTPBUFFER_HEADER_SIZE ? 0 : obj.buffer.max_bytes - MTPBUFFER_HEADER_SIZE;
}

// Opens a window of at least n bytes at the write position. Nothing counts as written until
// mtpbuffer_unlock, and only one lock may be open at a time. On failure out is null and no lock is
// held, so there is nothing to unlock.
bool mtpbuffer_lock(mtpbuffer_t& obj, u64 n, u8** out) {
    *out = nullptr;
    zw_ASSERT(obj.ptr == nullptr);
    if (obj.container) {
        mtpheader_t* header = mtpbuffer_header(obj);
        zw_ASSERT(header != nullptr);
        if (!header) return false;
    }
    u64 reserve = 0;
    // Only n is rounded, then the offset is added: offset 12, n 4 and block 512 reserve 524 bytes.
    // Both the rounding and the sum are checked for overflow.
    if (!round_up(n, obj.block_size, reserve) || reserve > ~u64(0) - obj.offset) return false;
    reserve += obj.offset;
    if (reserve > 0 && !buffer_reserve(obj.buffer, reserve)) return false;
    // A pointer that is not null also serves as the mark that a lock is open.
    obj.ptr = buffer_ptr(obj.buffer);
    *out = obj.ptr + obj.offset;
    return true;
}

// Commits n bytes, which may be fewer than were locked. It moves the write position, sets the
// buffer's size to it and adds n to the header's length. A 4-byte write after mtpbuffer_reset
// takes both the offset and the length from 12 to 16.
void mtpbuffer_unlock(mtpbuffer_t& obj, u64 n) {
    zw_ASSERT(obj.ptr != nullptr);
    if (!obj.ptr) return;
    obj.ptr = nullptr;
    obj.offset += n;
    buffer_unlock(obj.buffer, obj.offset);
    if (obj.container) {
        mtpheader_t* header = mtpbuffer_header(obj);
        if (header) header->num_bytes += u32(n);
    }
}

bool mtpbuffer_write_int8(mtpbuffer_t& obj, s8 v) { return write_le(obj, v); }
bool mtpbuffer_write_uint8(mtpbuffer_t& obj, u8 v) { return write_le(obj, v); }
bool mtpbuffer_write_int16(mtpbuffer_t& obj, s16 v) { return write_le(obj, v); }
bool mtpbuffer_write_uint16(mtpbuffer_t& obj, u16 v) { return write_le(obj, v); }
bool mtpbuffer_write_int32(mtpbuffer_t& obj, s32 v) { return write_le(obj, v); }
bool mtpbuffer_write_uint32(mtpbuffer_t& obj, u32 v) { return write_le(obj, v); }
bool mtpbuffer_write_int64(mtpbuffer_t& obj, s64 v) { return write_le(obj, v); }
bool mtpbuffer_write_uint64(mtpbuffer_t& obj, u64 v) { return write_le(obj, v); }
bool mtpbuffer_write_aint8(mtpbuffer_t& obj, const array_t<s8>& a) { return write_array(obj, a); }
bool mtpbuffer_write_auint8(mtpbuffer_t& obj, const array_t<u8>& a) { return write_array(obj, a); }
bool mtpbuffer_write_aint16(mtpbuffer_t& obj, const array_t<s16>& a) { return write_array(obj, a); }
bool mtpbuffer_write_auint16(mtpbuffer_t& obj, const array_t<u16>& a) { return write_array(obj, a); }
bool mtpbuffer_write_aint32(mtpbuffer_t& obj, const array_t<s32>& a) { return write_array(obj, a); }
bool mtpbuffer_write_auint32(mtpbuffer_t& obj, const array_t<u32>& a) { return write_array(obj, a); }
bool mtpbuffer_write_aint64(mtpbuffer_t& obj, const array_t<s64>& a) { return write_array(obj, a); }
bool mtpbuffer_write_auint64(mtpbuffer_t& obj, const array_t<u64>& a) { return write_array(obj, a); }

// Counts the UTF-16 units that will be written, without the terminator. Longer text is cut at a
// whole code point.
u64 mtpbuffer_string_units(const string_t& text) {
    const u8* p = reinterpret_cast<const u8*>(string_cstr(text));
    const u8* end = p + string_length(text);
    u64 units = 0;
    while (p < end) {
        // A code point above 0xFFFF needs a surrogate pair. If 253 units are taken and the next
        // needs 2, the sum of 255 is over the limit and the count stays at 253, so a pair is not
        // split.
        u64 w = next_codepoint(p, end) > 0xFFFF ? 2 : 1;
        if (units + w > MAX_STRING_UNITS) break;
        units += w;
    }
    return units;
}

// Writes a count byte, little-endian UTF-16 units and a zero unit. For "ab" units is 2 and size is
// 1 + 2 * 3 = 7: 03 61 00 62 00 00 00.
bool mtpbuffer_write_string(mtpbuffer_t& obj, const string_t& text) {
    const u64 units = mtpbuffer_string_units(text);
    const u64 size = 1 + 2 * (units + 1);
    u8* out = nullptr;
    if (!mtpbuffer_lock(obj, size, &out)) return false;
    u8* q = out;
    *q++ = u8(units + 1);
    auto put = [&q](u32 unit) {
        *q++ = u8(unit);
        *q++ = u8(unit >> 8);
    };
    const u8* p = reinterpret_cast<const u8*>(string_cstr(text));
    const u8* end = p + string_length(text);
    // This decodes exactly as mtpbuffer_string_units does, so written lands on units and the
    // output fills the locked size. Changing how one of them decodes without the other would break
    // that.
    for (u64 written = 0; written < units;) {
        u32 cp = next_codepoint(p, end);
        if (cp > 0xFFFF) {
            // U+1F600 leaves 0xF600 here: its top bits 0x3D give D83D and its low ten bits 0x200
            // give DE00.
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
            written += 2;
        } else {
            put(cp);
            written += 1;
        }
    }
    put(0);
    mtpbuffer_unlock(obj, size);
    return true;
}

// Appends the bytes as they are, with no count in front. Empty input succeeds without taking a
// lock.
bool mtpbuffer_write_raw(mtpbuffer_t& obj, const buffer_t& bytes) {
    const u64 n = buffer_num_bytes(bytes);
    if (n == 0) return true;
    u8* out = nullptr;
    if (!mtpbuffer_lock(obj, n, &out)) return false;
    std::memcpy(out, buffer_ptr(bytes), n);
    mtpbuffer_unlock(obj, n);
    return true;
}

// Goes through a temporary string value: 5 March 2024, 07:08:09 becomes 20240305T070809. Its 15
// units take 1 + 2 * 16 = 33 bytes.
bool mtpbuffer_write_datetime(mtpbuffer_t& obj, const datetime_t& dt) {
    mtpvalue_t value;
    mtpvalue_init(value);
    mtpvalue_set_type(value, MTPDATATYPE_STR);
    string_format(value.str, "%4u%02u%02uT%02u%02u%02u", unsigned(dt.year), unsigned(dt.month), unsigned(dt.day),
                  unsigned(dt.hour), unsigned(dt.minute), unsigned(dt.second));
    bool ok = mtpbuffer_write_value(obj, value);
    mtpvalue_term(value);
    return ok;
}

// Signed and unsigned types share a case because only the low bytes of the integer are stored, and
// these are the same for both. A type not listed writes nothing and returns false.
bool mtpbuffer_write_value(mtpbuffer_t& obj, const mtpvalue_t& value) {
    zw_ASSERT(!mtpdatatype_is_array(value.type));
    switch (value.type) {
    case MTPDATATYPE_INT8:
    case MTPDATATYPE_UINT8: return write_le<u8>(obj, u8(value.integer));
    case MTPDATATYPE_INT16:
    case MTPDATATYPE_UINT16: return write_le<u16>(obj, u16(value.integer));
    case MTPDATATYPE_INT32:
    case MTPDATATYPE_UINT32: return write_le<u32>(obj, u32(value.integer));
    case MTPDATATYPE_INT64:
    case MTPDATATYPE_UINT64: return write_le<u64>(obj, value.integer);
    case MTPDATATYPE_STR: return mtpbuffer_write_string(obj, value.str);
    default: return false;
    }
}

bool mtpbuffer_read_int8(const mtpbuffer_t& obj, u64& cursor, s8& out) { return read_le(obj, cursor, out); }
bool mtpbuffer_read_uint8(const mtpbuffer_t& obj, u64& cursor, u8& out) { return read_le(obj, cursor, out); }
bool mtpbuffer_read_int16(const mtpbuffer_t& obj, u64& cursor, s16& out) { return read_le(obj, cursor, out); }
bool mtpbuffer_read_uint16(const mtpbuffer_t& obj, u64& cursor, u16& out) { return read_le(obj, cursor, out); }
bool mtpbuffer_read_int32(const mtpbuffer_t& obj, u64& cursor, s32& out) { return read_le(obj, cursor, out); }
bool mtpbuffer_read_uint32(const mtpbuffer_t& obj, u64& cursor, u32& out) { return read_le(obj, cursor, out); }
bool mtpbuffer_read_int64(const mtpbuffer_t& obj, u64& cursor, s64& out) { return read_le(obj, cursor, out); }
bool mtpbuffer_read_uint64(const mtpbuffer_t& obj, u64& cursor, u64& out) { return read_le(obj, cursor, out); }

bool mtpbuffer_read_int128(const mtpbuffer_t& obj, u64& cursor, mtpint128_t& out) {
    return mtpbuffer_read_uint128(obj, cursor, out);
}

// The bytes are copied in payload order without being put together into a number, which is why the
// signed reader can share this code.
bool mtpbuffer_read_uint128(const mtpbuffer_t& obj, u64& cursor, mtpint128_t& out) {
    const u8* p = payload_span(obj, cursor, sizeof(out.bytes));
    if (!p) return false;
    std::memcpy(out.bytes, p, sizeof(out.bytes));
    cursor += sizeof(out.bytes);
    return true;
}

bool mtpbuffer_read_aint8(const mtpbuffer_t& obj, u64& cursor, array_t<s8>& out) {
    return read_array(obj, cursor, out);
}
bool mtpbuffer_read_auint8(const mtpbuffer_t& obj, u64& cursor, array_t<u8>& out) {
    return read_array(obj, cursor, out);
}
bool mtpbuffer_read_aint16(const mtpbuffer_t& obj, u64& cursor, array_t<s16>& out) {
    return read_array(obj, cursor, out);
}
bool mtpbuffer_read_auint16(const mtpbuffer_t& obj, u64& cursor, array_t<u16>& out) {
    return read_array(obj, cursor, out);
}
bool mtpbuffer_read_aint32(const mtpbuffer_t& obj, u64& cursor, array_t<s32>& out) {
    return read_array(obj, cursor, out);
}
bool mtpbuffer_read_auint32(const mtpbuffer_t& obj, u64& cursor, array_t<u32>& out) {
    return read_array(obj, cursor, out);
}
bool mtpbuffer_read_aint64(const mtpbuffer_t& obj, u64& cursor, array_t<s64>& out) {
    return read_array(obj, cursor, out);
}
bool mtpbuffer_read_auint64(const mtpbuffer_t& obj, u64& cursor, array_t<u64>& out) {
    return read_array(obj, cursor, out);
}

// The readers ending in _n take the count from the caller and expect the first element right at
// the cursor, with no count in the payload.
bool mtpbuffer_read_aint8_n(const mtpbuffer_t& obj, u64& cursor, array_t<s8>& out, u64 count) {
    return read_array_n(obj, cursor, out, count);
}
bool mtpbuffer_read_auint8_n(const mtpbuffer_t& obj, u64& cursor, array_t<u8>& out, u64 count) {
    return read_array_n(obj, cursor, out, count);
}
bool mtpbuffer_read_aint16_n(const mtpbuffer_t& obj, u64& cursor, array_t<s16>& out, u64 count) {
    return read_array_n(obj, cursor, out, count);
}
bool mtpbuffer_read_auint16_n(const mtpbuffer_t& obj, u64& cursor, array_t<u16>& out, u64 count) {
    return read_array_n(obj, cursor, out, count);
}
bool mtpbuffer_read_aint32_n(const mtpbuffer_t& obj, u64& cursor, array_t<s32>& out, u64 count) {
    return read_array_n(obj, cursor, out, count);
}
bool mtpbuffer_read_auint32_n(const mtpbuffer_t& obj, u64& cursor, array_t<u32>& out, u64 count) {
    return read_array_n(obj, cursor, out, count);
}
bool mtpbuffer_read_aint64_n(const mtpbuffer_t& obj, u64& cursor, array_t<s64>& out, u64 count) {
    return read_array_n(obj, cursor, out, count);
}
bool mtpbuffer_read_auint64_n(const mtpbuffer_t& obj, u64& cursor, array_t<u64>& out, u64 count) {
    return read_array_n(obj, cursor, out, count);
}

// Reads a count byte and that many UTF-16 units, and converts them to UTF-8. A count of 0 gives an
// empty text and moves the cursor by one byte.
bool mtpbuffer_read_string(const mtpbuffer_t& obj, u64& cursor, string_t& text) {
    u8 n = 0;
    if (!mtpbuffer_read_uint8(obj, cursor, n)) return false;
    const u8* p = payload_span(obj, cursor, 2 * u64(n));
    if (!p) return false;  // the cursor stays after the count byte
    // Large enough for the largest count: one unit gives at most 3 bytes of UTF-8 and a pair of
    // units gives 4, so 4 bytes for each unit cannot be exceeded.
    char utf8[4 * 255 + 1];
    u64 len = 0;
    for (u32 i = 0; i < n; ++i) {
        u32 cp = u32(p[2 * i]) | (u32(p[2 * i + 1]) << 8);
        // The test on i + 1 keeps the look-ahead inside the string when a high surrogate is its
        // last unit.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n) {
            u32 lo = u32(p[2 * i + 2]) | (u32(p[2 * i + 3]) << 8);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i
                // skips the low half, which would otherwise be read as a lone surrogate.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = UTF8_REPLACEMENT;  // a lone surrogate
        if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) continue;   // terminator and control characters
        len += utf8_encode(cp, utf8 + len);
    }
    if (!string_copy_bytes(text, utf8, len)) return false;
    cursor += 2 * u64(n);
    return true;
}

// Stops at the first string that cannot be read or appended, so an oversized count ends with the
// payload. The strings read before the failure stay in out.
bool mtpbuffer_read_astring_n(const mtpbuffer_t& obj, u64& cursor, stringarray_t& out, u64 count) {
    // Strings are appended one by one; nothing is reserved for the count.
    stringarray_clear(out);
    string_t text;
    string_init(text);
    bool ok = true;
    for (u64 i = 0; i < count && ok; ++i)
        ok = mtpbuffer_read_string(obj, cursor, text) && stringarray_append(out, text);
    string_term(text);
    return ok;
}

bool mtpbuffer_read_astring(const mtpbuffer_t& obj, u64& cursor, stringarray_t& out) {
    u32 count = 0;
    if (!mtpbuffer_read_uint32(obj, cursor, count)) return false;
    return mtpbuffer_read_astring_n(obj, cursor, out, count);
}

// The cursor is already past the string when parsing fails, so a malformed date does not hold up
// the fields after it.
bool mtpbuffer_read_datetime(const mtpbuffer_t& obj, u64& cursor, datetime_t& dt) {
    mtpvalue_t value;
    mtpvalue_init(value);
    mtpvalue_set_type(value, MTPDATATYPE_STR);
    bool ok = mtpbuffer_read_string(obj, cursor, value.str) && mtpvalue_parse_datetime(value, dt);
    mtpvalue_term(value);
    return ok;
}

bool mtpbuffer_read_value(const mtpbuffer_t& obj, u64& cursor, mtpvalue_t& value) {
    return mtpvalue_read(value, obj, cursor);
}

bool mtpbuffer_read_value_count(const mtpbuffer_t& obj, u64& cursor, mtpvalue_t& value, u64 count) {
    return mtpvalue_read_count(value, obj, cursor, count);
}

}  // namespace zw
