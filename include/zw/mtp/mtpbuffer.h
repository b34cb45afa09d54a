// The PTP container buffer: a growable byte buffer that, in container mode,
// begins with the 12-byte container header and keeps its length equal to the
// bytes written, with little-endian writers and bounds-checked readers of the
// PTP data types.
#pragma once

#include "zw/core/buffer.h"
#include "zw/core/datetime.h"
#include "zw/core/inline/array.h"
#include "zw/core/string.h"
#include "zw/core/stringarray.h"
#include "zw/mtp/mtp_ag.h"

namespace zw {

struct mtpvalue_t;
struct mtpdataset_t;

// The generic container header, little-endian, at offset 0 of every container.
struct mtpheader_t {
    u32 num_bytes;  // whole container, header included
    u16 type;       // 1 command, 2 data, 3 response, 4 event
    u16 code;       // operation, response or event code
    u32 transaction_id;
};
static_assert(sizeof(mtpheader_t) == 12);

constexpr u64 MTPBUFFER_HEADER_SIZE = 12;
constexpr u64 MTPBUFFER_BLOCK_SIZE = 512;

struct mtpbuffer_t {
    buffer_t buffer;  // tag "mtp", AutoResize
    u8* ptr;          // write lock: start of the bytes while a write is in progress
    bool container;   // the bytes hold a container whose header is kept
    u64 offset;       // write position from the start of the bytes
    u64 block_size;   // granularity of reservations (0: none)
};

// A 128-bit integer as its 16 little-endian bytes.
struct mtpint128_t {
    u8 bytes[16];
};

void mtpbuffer_init(mtpbuffer_t& obj);
void mtpbuffer_term(mtpbuffer_t& obj);
void mtpbuffer_reset(mtpbuffer_t& obj);
void mtpbuffer_reset_raw(mtpbuffer_t& obj, u64 block_size);
bool mtpbuffer_write_header(mtpbuffer_t& obj, u16 type, u16 code, u32 transaction_id);
// Header and payload: null unless the buffer holds at least a header.
mtpheader_t* mtpbuffer_header(const mtpbuffer_t& obj);
u8* mtpbuffer_ptr(const mtpbuffer_t& obj);
// Payload length and capacity; 0 for a buffer shorter than a header.
u64 mtpbuffer_num_bytes(const mtpbuffer_t& obj);
u64 mtpbuffer_capacity(const mtpbuffer_t& obj);
bool mtpbuffer_lock(mtpbuffer_t& obj, u64 n, u8** out);
void mtpbuffer_unlock(mtpbuffer_t& obj, u64 n);

bool mtpbuffer_write_int8(mtpbuffer_t& obj, s8 v);
bool mtpbuffer_write_uint8(mtpbuffer_t& obj, u8 v);
bool mtpbuffer_write_int16(mtpbuffer_t& obj, s16 v);
bool mtpbuffer_write_uint16(mtpbuffer_t& obj, u16 v);
bool mtpbuffer_write_int32(mtpbuffer_t& obj, s32 v);
bool mtpbuffer_write_uint32(mtpbuffer_t& obj, u32 v);
bool mtpbuffer_write_int64(mtpbuffer_t& obj, s64 v);
bool mtpbuffer_write_uint64(mtpbuffer_t& obj, u64 v);
bool mtpbuffer_write_aint8(mtpbuffer_t& obj, const array_t<s8>& a);
bool mtpbuffer_write_auint8(mtpbuffer_t& obj, const array_t<u8>& a);
bool mtpbuffer_write_aint16(mtpbuffer_t& obj, const array_t<s16>& a);
bool mtpbuffer_write_auint16(mtpbuffer_t& obj, const array_t<u16>& a);
bool mtpbuffer_write_aint32(mtpbuffer_t& obj, const array_t<s32>& a);
bool mtpbuffer_write_auint32(mtpbuffer_t& obj, const array_t<u32>& a);
bool mtpbuffer_write_aint64(mtpbuffer_t& obj, const array_t<s64>& a);
bool mtpbuffer_write_auint64(mtpbuffer_t& obj, const array_t<u64>& a);
// UTF-8 text as a PTP string: u8 count of UTF-16 units with the terminator.
// Texts longer than 254 units are cut (never inside a surrogate pair).
bool mtpbuffer_write_string(mtpbuffer_t& obj, const string_t& text);
bool mtpbuffer_write_raw(mtpbuffer_t& obj, const buffer_t& bytes);
bool mtpbuffer_write_datetime(mtpbuffer_t& obj, const datetime_t& dt);
bool mtpbuffer_write_value(mtpbuffer_t& obj, const mtpvalue_t& value);

// Readers: cursor is a payload offset; on failure cursor and output stay as
// they were, except where noted in the source.
bool mtpbuffer_read_int8(const mtpbuffer_t& obj, u64& cursor, s8& out);
bool mtpbuffer_read_uint8(const mtpbuffer_t& obj, u64& cursor, u8& out);
bool mtpbuffer_read_int16(const mtpbuffer_t& obj, u64& cursor, s16& out);
bool mtpbuffer_read_uint16(const mtpbuffer_t& obj, u64& cursor, u16& out);
bool mtpbuffer_read_int32(const mtpbuffer_t& obj, u64& cursor, s32& out);
bool mtpbuffer_read_uint32(const mtpbuffer_t& obj, u64& cursor, u32& out);
bool mtpbuffer_read_int64(const mtpbuffer_t& obj, u64& cursor, s64& out);
bool mtpbuffer_read_uint64(const mtpbuffer_t& obj, u64& cursor, u64& out);
bool mtpbuffer_read_int128(const mtpbuffer_t& obj, u64& cursor, mtpint128_t& out);
bool mtpbuffer_read_uint128(const mtpbuffer_t& obj, u64& cursor, mtpint128_t& out);
bool mtpbuffer_read_aint8(const mtpbuffer_t& obj, u64& cursor, array_t<s8>& out);
bool mtpbuffer_read_auint8(const mtpbuffer_t& obj, u64& cursor, array_t<u8>& out);
bool mtpbuffer_read_aint16(const mtpbuffer_t& obj, u64& cursor, array_t<s16>& out);
bool mtpbuffer_read_auint16(const mtpbuffer_t& obj, u64& cursor, array_t<u16>& out);
bool mtpbuffer_read_aint32(const mtpbuffer_t& obj, u64& cursor, array_t<s32>& out);
bool mtpbuffer_read_auint32(const mtpbuffer_t& obj, u64& cursor, array_t<u32>& out);
bool mtpbuffer_read_aint64(const mtpbuffer_t& obj, u64& cursor, array_t<s64>& out);
bool mtpbuffer_read_auint64(const mtpbuffer_t& obj, u64& cursor, array_t<u64>& out);
bool mtpbuffer_read_aint8_n(const mtpbuffer_t& obj, u64& cursor, array_t<s8>& out, u64 count);
bool mtpbuffer_read_auint8_n(const mtpbuffer_t& obj, u64& cursor, array_t<u8>& out, u64 count);
bool mtpbuffer_read_aint16_n(const mtpbuffer_t& obj, u64& cursor, array_t<s16>& out, u64 count);
bool mtpbuffer_read_auint16_n(const mtpbuffer_t& obj, u64& cursor, array_t<u16>& out, u64 count);
bool mtpbuffer_read_aint32_n(const mtpbuffer_t& obj, u64& cursor, array_t<s32>& out, u64 count);
bool mtpbuffer_read_auint32_n(const mtpbuffer_t& obj, u64& cursor, array_t<u32>& out, u64 count);
bool mtpbuffer_read_aint64_n(const mtpbuffer_t& obj, u64& cursor, array_t<s64>& out, u64 count);
bool mtpbuffer_read_auint64_n(const mtpbuffer_t& obj, u64& cursor, array_t<u64>& out, u64 count);
bool mtpbuffer_read_string(const mtpbuffer_t& obj, u64& cursor, string_t& text);
bool mtpbuffer_read_astring(const mtpbuffer_t& obj, u64& cursor, stringarray_t& out);
bool mtpbuffer_read_astring_n(const mtpbuffer_t& obj, u64& cursor, stringarray_t& out, u64 count);
bool mtpbuffer_read_datetime(const mtpbuffer_t& obj, u64& cursor, datetime_t& dt);
bool mtpbuffer_read_value(const mtpbuffer_t& obj, u64& cursor, mtpvalue_t& value);
bool mtpbuffer_read_value_count(const mtpbuffer_t& obj, u64& cursor, mtpvalue_t& value, u64 count);
bool mtpbuffer_read_dataset(const mtpbuffer_t& obj, u64& cursor, mtpdataset_t& dataset);

// UTF-16 units that mtpbuffer_write_string writes for a text, terminator excluded.
u64 mtpbuffer_string_units(const string_t& text);

}  // namespace zw
