// Fuzzes the PTP container readers. The first byte gives the number of reads,
// each read takes three bytes (kind and a 16-bit count), and the rest is the
// payload of a received data container. Checks: the cursor never passes the
// payload, failures move it only as allowed, and what was read re-writes to
// the same bytes (integers, arrays) or re-reads to the same text (strings).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zw/core/context.h"
#include "zw/mtp/mtpvalue.h"
#include "zw/mtp/mtpbuffer.h"

using namespace zw;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Cursors count from this pointer, which lies after the 12-byte header, so cursor 0 is the first
// payload byte.
const u8* payload(const mtpbuffer_t& b) { return mtpbuffer_ptr(b); }

// The bytes of a fresh container's payload equal [p, p + n).
void check_rewrite(const mtpbuffer_t& out, const u8* p, u64 n) {
    // The size is compared first, so memcmp reads no further than out holds.
    check(mtpbuffer_num_bytes(out) == n);
    check(n == 0 || std::memcmp(mtpbuffer_ptr(out), p, n) == 0);
}

// Reads one integer at the cursor and writes it into the emptied out, whose bytes must match those
// just consumed. A read that fails for lack of bytes must not consume part of the value.
template <typename T>
void fuzz_integer(const mtpbuffer_t& in, u64& cursor, bool (*read)(const mtpbuffer_t&, u64&, T&),
                  bool (*write)(mtpbuffer_t&, T), mtpbuffer_t& out) {
    const u64 before = cursor;
    T v{};
    if (!read(in, cursor, v)) {
        check(cursor == before);
        return;
    }
    check(cursor == before + sizeof(T));
    mtpbuffer_reset(out);
    check(write(out, v));
    check_rewrite(out, payload(in) + before, sizeof(T));
}

// Covers both array forms: read takes a 4-byte element count from the payload, while read_n is
// told the count and finds only elements there.
template <typename T>
void fuzz_array(const mtpbuffer_t& in, u64& cursor, u64 count, bool counted,
                bool (*read)(const mtpbuffer_t&, u64&, array_t<T>&),
                bool (*read_n)(const mtpbuffer_t&, u64&, array_t<T>&, u64),
                bool (*write)(mtpbuffer_t&, const array_t<T>&), mtpbuffer_t& out) {
    array_t<T> a;
    array_init(a);
    const u64 before = cursor;
    const bool ok = counted ? read_n(in, cursor, a, count) : read(in, cursor, a);
    const u64 head = counted ? 0 : 4;
    if (!ok && cursor == before) {
        check(array_size(a) == 0);  // the count itself was missing
    } else {
        // Also holds for an array cut short: the elements that were read stay in it and the cursor
        // stands after the last of them. A u32 array announcing 5 elements with only 2 present
        // gives 4 + 2 * 4 = 12 bytes.
        check(cursor == before + head + array_size(a) * sizeof(T));
        // Capacity stays bounded by the payload.
        check(buffer_max_bytes(a.buffer) <= 64 + 2 * mtpbuffer_num_bytes(in) + 2 * sizeof(T));
    }
    // write puts the count in front of the elements, so only the form that was received with its
    // count can match byte for byte.
    if (ok && !counted) {
        mtpbuffer_reset(out);
        check(write(out, a));
        check_rewrite(out, payload(in) + before, cursor - before);
    }
    array_term(a);
}

// Number of UTF-16 units the UTF-8 text needs: one for each byte that is not a continuation byte,
// and one more for a four-byte lead. The bytes 61 E2 82 AC F0 9F 98 80 give 1 + 1 + 2 = 4.
u64 own_units(const string_t& s) {
    u64 units = 0;
    const u8* p = reinterpret_cast<const u8*>(string_cstr(s));
    for (u64 i = 0; i < string_length(s); ++i) {
        if ((p[i] & 0xC0) != 0x80) units += 1;
        if ((p[i] & 0xF8) == 0xF0) units += 1;  // four-byte sequences take a surrogate pair
    }
    return units;
}

void fuzz_string(const mtpbuffer_t& in, u64& cursor, mtpbuffer_t& out) {
    string_t text, again;
    string_init(text);
    string_init(again);
    const u64 before = cursor;
    if (!mtpbuffer_read_string(in, cursor, text)) {
        // The one byte a failed read may consume is the length byte; the characters after it are
        // then missing or refused.
        check(cursor == before || cursor == before + 1);
    } else {
        // The length byte counts 16-bit units, so a length of 5 moves the cursor by 11.
        check(cursor == before + 1 + 2 * u64(payload(in)[before]));
        mtpbuffer_reset(out);
        check(mtpbuffer_write_string(out, text));
        u64 c = 0;
        check(mtpbuffer_read_string(out, c, again));
        check(c == mtpbuffer_num_bytes(out));
        // The length is a single byte and PTP counts the terminating null in it, so 254 units are
        // the most that survive a rewrite. A longer text must still be written and read again, but
        // may differ.
        if (own_units(text) <= 254) check(string_eq(text, again));
    }
    string_term(text);
    string_term(again);
}

const u32 value_types[] = {0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008,
                           0x0009, 0x000A, 0x4001, 0x4002, 0x4003, 0x4004, 0x4005, 0x4006, 0x4007,
                           0x4008, 0x4009, 0x400A, 0x4FFF, 0xFFFF, 0x000B, 0x4000};

// Reads a value whose type is chosen at run time. The counted form exists for arrays only; other
// types ignore the flag and the count.
void fuzz_value(const mtpbuffer_t& in, u64& cursor, u32 type, bool counted, u64 count, mtpbuffer_t& out) {
    mtpvalue_t v;
    mtpvalue_init(v);
    mtpvalue_set_type(v, type);
    const u64 before = cursor;
    bool ok;
    if (counted && mtpdatatype_is_array(type)) {
        ok = mtpbuffer_read_value_count(in, cursor, v, count);
    } else {
        ok = mtpbuffer_read_value(in, cursor, v);
    }
    if (ok && type != MTPDATATYPE_STR && type != MTPDATATYPE_ASTR) {
        // The wire size includes an array's 4-byte count, which a counted read never consumed.
        // Three 16-bit elements move the cursor by 6, and 6 + 4 = 10 is the wire size.
        const u64 head = counted && mtpdatatype_is_array(type) ? 4 : 0;
        check(cursor - before + head == mtpvalue_wire_size(v));
    }
    if (ok && type >= MTPDATATYPE_INT8 && type <= MTPDATATYPE_UINT64) {
        mtpbuffer_reset(out);
        check(mtpbuffer_write_value(out, v));
        check_rewrite(out, payload(in) + before, cursor - before);
        string_t text;
        string_init(text);
        mtpvalue_to_str(v, text);
        string_term(text);
    }
    // For these types a failed read must consume nothing. Arrays and strings are not listed, since
    // they may fail part way, as fuzz_array and fuzz_string allow.
    if (!ok &&
        (type == 0 || type == 9 || type == 10 || type == 0x4009 || type == 0x400A || type == 0x000B || type == 0x4000))
        check(cursor == before);
    mtpvalue_term(v);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // A first byte of 18 gives 1 + 18 % 16 = 3 reads, so the payload starts at offset 10 and may
    // be empty; a shorter input is skipped.
    const size_t num_ops = 1 + data[0] % 16;
    if (size < 1 + 3 * num_ops) return 0;
    const uint8_t* ops = data + 1;
    const uint8_t* body = ops + 3 * num_ops;
    const size_t body_size = size - 1 - 3 * num_ops;

    mtpbuffer_t in, out;
    mtpbuffer_init(in);
    mtpbuffer_init(out);
    // Received as a transport does: header and payload in raw writes.
    mtpbuffer_reset_raw(in, MTPBUFFER_BLOCK_SIZE);
    u8* p = nullptr;
    check(mtpbuffer_lock(in, 12 + body_size, &p));
    const u32 length = u32(12 + body_size);
    std::memcpy(p, &length, 4);
    std::memset(p + 4, 0, 8);
    if (body_size) std::memcpy(p + 12, body, body_size);
    mtpbuffer_unlock(in, 12 + body_size);
    check(mtpbuffer_num_bytes(in) == body_size);

    // The cursor carries over from one read to the next, so a read can start in the middle of what
    // an earlier one left.
    u64 cursor = 0;
    for (size_t i = 0; i < num_ops; ++i) {
        // The low four bits choose the reader, 0x80 the counted form and 0x40 a jump. The bytes C5
        // 10 00 move the cursor to 16, if the payload is that long, and read 16 u8 elements there.
        const u8 kind = ops[3 * i];
        const u64 count = u64(ops[3 * i + 1]) | (u64(ops[3 * i + 2]) << 8);
        const bool counted = (kind & 0x80) != 0;
        if ((kind & 0x40) && count <= body_size) cursor = count;  // jump somewhere
        switch (kind % 16) {
        case 0: fuzz_integer<s8>(in, cursor, mtpbuffer_read_int8, mtpbuffer_write_int8, out); break;
        case 1: fuzz_integer<u16>(in, cursor, mtpbuffer_read_uint16, mtpbuffer_write_uint16, out); break;
        case 2: fuzz_integer<s32>(in, cursor, mtpbuffer_read_int32, mtpbuffer_write_int32, out); break;
        case 3: fuzz_integer<u64>(in, cursor, mtpbuffer_read_uint64, mtpbuffer_write_uint64, out); break;
        case 4: {
            const u64 before = cursor;
            mtpint128_t v;
            if (mtpbuffer_read_uint128(in, cursor, v))
                check(cursor == before + 16 && std::memcmp(v.bytes, payload(in) + before, 16) == 0);
            else
                check(cursor == before);
            break;
        }
        case 5:
            fuzz_array<u8>(in, cursor, count, counted, mtpbuffer_read_auint8, mtpbuffer_read_auint8_n,
                           mtpbuffer_write_auint8, out);
            break;
        case 6:
            fuzz_array<s16>(in, cursor, count, counted, mtpbuffer_read_aint16, mtpbuffer_read_aint16_n,
                            mtpbuffer_write_aint16, out);
            break;
        case 7:
            fuzz_array<u32>(in, cursor, count, counted, mtpbuffer_read_auint32, mtpbuffer_read_auint32_n,
                            mtpbuffer_write_auint32, out);
            break;
        case 8:
            fuzz_array<s64>(in, cursor, count, counted, mtpbuffer_read_aint64, mtpbuffer_read_aint64_n,
                            mtpbuffer_write_aint64, out);
            break;
        case 9:
        case 10: fuzz_string(in, cursor, out); break;
        case 11: {
            stringarray_t sa;
            stringarray_init(sa);
            const u64 before = cursor;
            if (counted)
                mtpbuffer_read_astring_n(in, cursor, sa, count);
            else
                mtpbuffer_read_astring(in, cursor, sa);
            // Only the direction is checked here; the check after the switch bounds the other
            // side.
            check(cursor >= before);
            stringarray_term(sa);
            break;
        }
        case 12: {
            datetime_t dt;
            datetime_init(dt);
            mtpbuffer_read_datetime(in, cursor, dt);
            break;
        }
        default:
            // The count serves twice: 291 picks entry 291 % 25 = 16, type 0x4006, and asks for 291
            // >> 5 = 9 elements in the counted form.
            fuzz_value(in, cursor, value_types[count % (sizeof(value_types) / sizeof(value_types[0]))], counted,
                       count >> 5, out);
            break;
        }
        // Standing exactly at the end is allowed; the next read then finds no bytes left.
        check(cursor <= mtpbuffer_num_bytes(in));
    }
    mtpbuffer_term(in);
    mtpbuffer_term(out);
    return 0;
}
