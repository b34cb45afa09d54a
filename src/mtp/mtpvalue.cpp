// PTP typed values: storage, reading, sizes, texts, comparison and date-time helpers.
#include "zw/mtp/mtpvalue.h"

#include <cstdio>
#include <cstring>

#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/mtp/mtpbuffer.h"

namespace zw {

namespace {

// The shape of a value's storage, worked out from its type code. Clearing, copying, sizes, texts
// and comparison switch on it rather than on single codes. None covers type 0 and codes outside
// the known ranges, which own no storage.
enum class storage_kind { None, Integer, Array, StringArray, String };

// The range tests count on the integer codes forming one run and the array codes another. The
// 128-bit codes of the PTP standard lie past UINT64 and so give None.
storage_kind kind_of(u32 type) {
    if (type >= MTPDATATYPE_INT8 && type <= MTPDATATYPE_UINT64) return storage_kind::Integer;
    if (type >= MTPDATATYPE_AINT8 && type <= MTPDATATYPE_AUINT64) return storage_kind::Array;
    if (type == MTPDATATYPE_ASTR) return storage_kind::StringArray;
    if (type == MTPDATATYPE_STR) return storage_kind::String;
    return storage_kind::None;
}

// PTP numbers signed integers odd and unsigned ones even (INT8 is 1, UINT8 is 2). The array bit
// 0x4000 leaves the low bit alone, so array codes may be passed too. For strings the answer means
// nothing.
bool is_signed(u32 type) { return (type & 1u) != 0; }

// Width 8 is answered apart because shifting a 64-bit number by 64 is undefined. Width 2 gives
// 0xFFFF.
u64 width_mask(u32 width) { return width >= 8 ? ~u64(0) : (u64(1) << (8 * width)) - 1; }

// The bits of an integer of a width, extended to 64 bits by the type's signedness.
u64 extend(u64 bits, u32 width, bool sign) {
    bits &= width_mask(width);
    // With width 1 and a sign, 0xFF has bit 7 set and becomes 64 one bits, which is -1; unsigned
    // it stays 255. A signed width must be at least 1, or the shift count would wrap.
    if (sign && width < 8 && (bits >> (8 * width - 1)) & 1) bits |= ~width_mask(width);
    return bits;
}

// Element arrays share one layout; this picks the live member by type.
struct elements_t {
    // Counted in elements, not bytes.
    u64 size;
    // Borrowed from the value's own buffer, so it must not be used after that value is changed or
    // released.
    const u8* data;
    u32 width;
};

// Each row holds the type code, the member that stores it and the element type. The switches built
// from this list follow a new row by themselves; mtpvalue_read and mtpvalue_read_count name their
// types by hand and need their own case.
#define ZW_MTP_ARRAYS(X)              \
    X(MTPDATATYPE_AINT8, ai8, s8)     \
    X(MTPDATATYPE_AUINT8, au8, u8)    \
    X(MTPDATATYPE_AINT16, ai16, s16)  \
    X(MTPDATATYPE_AUINT16, au16, u16) \
    X(MTPDATATYPE_AINT32, ai32, s32)  \
    X(MTPDATATYPE_AUINT32, au32, u32) \
    X(MTPDATATYPE_AINT64, ai64, s64)  \
    X(MTPDATATYPE_AUINT64, au64, u64)

// Types without an element array give size 0, so loops over the result do not run and the null
// pointer is not touched.
elements_t elements(const mtpvalue_t& obj) {
    switch (obj.type) {
#define X(code, member, T) \
    case code: return elements_t{obj.member.size, buffer_ptr(obj.member.buffer), sizeof(T)};
        ZW_MTP_ARRAYS(X)
#undef X
    default: return elements_t{0, nullptr, 0};
    }
}

// Puts the element together lowest byte first: the bytes 34 12 give 0x1234. The result has zeros
// above the width, and callers that need a sign pass it through extend. The index is not checked
// here.
u64 element_bits(const elements_t& e, u64 index) {
    u64 v = 0;
    for (u32 i = 0; i < e.width; ++i) v |= u64(e.data[index * e.width + i]) << (8 * i);
    return v;
}

// The type must already be set, since it picks the member to start. Whatever storage was there
// before must have been released.
void storage_init(mtpvalue_t& obj) {
    switch (obj.type) {
#define X(code, member, T) \
    case code: array_init(obj.member); break;
        ZW_MTP_ARRAYS(X)
#undef X
    case MTPDATATYPE_ASTR: stringarray_init(obj.astr); break;
    case MTPDATATYPE_STR: string_init(obj.str); break;
    default: obj.integer = 0; break;
    }
}

// Releases the member that the current type names, so it has to run before the type changes.
// Integers own nothing.
void storage_term(mtpvalue_t& obj) {
    switch (obj.type) {
#define X(code, member, T) \
    case code: array_term(obj.member); break;
        ZW_MTP_ARRAYS(X)
#undef X
    case MTPDATATYPE_ASTR: stringarray_term(obj.astr); break;
    case MTPDATATYPE_STR: string_term(obj.str); break;
    default: break;
    }
}

// A PTP string is one count byte followed by 16-bit units and a closing null unit. A text of 2
// units takes 1 + 2 * 3 = 7 bytes.
u64 string_wire_size(const string_t& s) { return 1 + 2 * (mtpbuffer_string_units(s) + 1); }

}  // namespace

// The PTP string code 0xFFFF has the 0x4000 bit as well, so it must be excluded by name.
bool mtpdatatype_is_array(u32 code) { return (code & 0x4000u) != 0 && code != MTPDATATYPE_STR; }

u32 mtpdatatype_to_array(u32 code) {
    // Type 0 has no array form; without this test it would turn into the bare array bit 0x4000.
    if (code == 0) return 0;
    if (code == MTPDATATYPE_STR) return MTPDATATYPE_ASTR;
    return code | 0x4000u;
}

u32 mtpdatatype_to_scalar(u32 code) {
    // Tested first because clearing the array bit does not lead from the string array code to the
    // string code.
    if (code == MTPDATATYPE_ASTR) return MTPDATATYPE_STR;
    return code & ~0x4000u;
}

// The array bit is stripped, so an array code gives the width of one element: AUINT32 gives 4.
// Strings and unknown codes give 0.
u32 mtpdatatype_width(u32 code) {
    switch (code & ~0x4000u) {
    case MTPDATATYPE_INT8:
    case MTPDATATYPE_UINT8: return 1;
    case MTPDATATYPE_INT16:
    case MTPDATATYPE_UINT16: return 2;
    case MTPDATATYPE_INT32:
    case MTPDATATYPE_UINT32: return 4;
    case MTPDATATYPE_INT64:
    case MTPDATATYPE_UINT64: return 8;
    default: return 0;
    }
}

// Needed before any other call on raw memory: mtpvalue_set_type releases the storage that the old
// type names, and type 0 names none.
void mtpvalue_init(mtpvalue_t& obj) {
    obj.type = 0;
    obj.integer = 0;
}

void mtpvalue_term(mtpvalue_t& obj) {
    // The type stays, with empty storage that a reader can fill again.
    storage_term(obj);
    storage_init(obj);
}

void mtpvalue_set_type(mtpvalue_t& obj, u32 type) {
    // With an unchanged type the contents stay; a caller that wants an empty value uses
    // mtpvalue_clear.
    if (obj.type == type) return;
    // The release still needs the old type, and the new storage needs the new one, so these three
    // steps cannot change places.
    storage_term(obj);
    obj.type = type;
    storage_init(obj);
}

void mtpvalue_clear(mtpvalue_t& obj) {
    switch (kind_of(obj.type)) {
    case storage_kind::Array:
        switch (obj.type) {
#define X(code, member, T) \
    case code: array_clear(obj.member); break;
            ZW_MTP_ARRAYS(X)
#undef X
        default: break;
        }
        break;
    case storage_kind::StringArray: stringarray_clear(obj.astr); break;
    case storage_kind::String: string_clear(obj.str); break;
    default: obj.integer = 0; break;
    }
}

void mtpvalue_copy(mtpvalue_t& dst, const mtpvalue_t& src) {
    // The array case empties dst before it reads src, so copying a value onto itself would lose
    // its elements.
    if (&dst == &src) return;
    mtpvalue_set_type(dst, src.type);
    switch (kind_of(src.type)) {
    case storage_kind::Integer: dst.integer = src.integer; break;
    case storage_kind::Array:
        switch (src.type) {
// The size is set only once the bytes are in place, so it does not run ahead of the buffer. If the
// bytes cannot be stored, dst keeps its new type with an empty array; the caller sees no result,
// only the log tells.
#define X(code, member, T)                                                                                    \
    case code:                                                                                                \
        array_clear(dst.member);                                                                              \
        if (src.member.size) {                                                                                \
            if (!buffer_set(dst.member.buffer, buffer_ptr(src.member.buffer), src.member.size * sizeof(T))) { \
                log_print(LOGLEVEL_Error, LOGCATEGORY_General, "ARRAY OPERATION FAILED");                     \
                array_clear(dst.member);                                                                      \
                break;                                                                                        \
            }                                                                                                 \
            dst.member.size = src.member.size;                                                                \
            dst.member.is_sorted = src.member.is_sorted;                                                      \
        }                                                                                                     \
        break;
            ZW_MTP_ARRAYS(X)
#undef X
        default: break;
        }
        break;
    case storage_kind::StringArray: stringarray_copy(dst.astr, src.astr); break;
    case storage_kind::String: string_copy(dst.str, src.str); break;
    default: break;
    }
}

// The caller sets the type first, as it alone decides how the bytes are read. A type without
// storage fails and leaves the cursor where it was.
bool mtpvalue_read(mtpvalue_t& obj, const mtpbuffer_t& data, u64& cursor) {
    switch (obj.type) {
    case MTPDATATYPE_INT8:
    case MTPDATATYPE_UINT8: {
        u8 v;
        if (!mtpbuffer_read_uint8(data, cursor, v)) return false;
        // Narrow integers are kept with zeros above their width: an INT8 byte 0xFF is stored as
        // 255 and becomes -1 only when mtpvalue_as_int extends it. Reading through a local leaves
        // the old value in place if the data runs out.
        obj.integer = v;
        return true;
    }
    case MTPDATATYPE_INT16:
    case MTPDATATYPE_UINT16: {
        u16 v;
        if (!mtpbuffer_read_uint16(data, cursor, v)) return false;
        obj.integer = v;
        return true;
    }
    case MTPDATATYPE_INT32:
    case MTPDATATYPE_UINT32: {
        u32 v;
        if (!mtpbuffer_read_uint32(data, cursor, v)) return false;
        obj.integer = v;
        return true;
    }
    case MTPDATATYPE_INT64:
    case MTPDATATYPE_UINT64: return mtpbuffer_read_uint64(data, cursor, obj.integer);
    case MTPDATATYPE_AINT8: return mtpbuffer_read_aint8(data, cursor, obj.ai8);
    case MTPDATATYPE_AUINT8: return mtpbuffer_read_auint8(data, cursor, obj.au8);
    case MTPDATATYPE_AINT16: return mtpbuffer_read_aint16(data, cursor, obj.ai16);
    case MTPDATATYPE_AUINT16: return mtpbuffer_read_auint16(data, cursor, obj.au16);
    case MTPDATATYPE_AINT32: return mtpbuffer_read_aint32(data, cursor, obj.ai32);
    case MTPDATATYPE_AUINT32: return mtpbuffer_read_auint32(data, cursor, obj.au32);
    case MTPDATATYPE_AINT64: return mtpbuffer_read_aint64(data, cursor, obj.ai64);
    case MTPDATATYPE_AUINT64: return mtpbuffer_read_auint64(data, cursor, obj.au64);
    case MTPDATATYPE_ASTR: return mtpbuffer_read_astring(data, cursor, obj.astr);
    case MTPDATATYPE_STR: return mtpbuffer_read_string(data, cursor, obj.str);
    default: return false;
    }
}

// Here the caller supplies the number of elements. Only array types have a case; any other type
// ends in false.
bool mtpvalue_read_count(mtpvalue_t& obj, const mtpbuffer_t& data, u64& cursor, u64 count) {
    zw_ASSERT(mtpdatatype_is_array(obj.type));
    switch (obj.type) {
    case MTPDATATYPE_AINT8: return mtpbuffer_read_aint8_n(data, cursor, obj.ai8, count);
    case MTPDATATYPE_AUINT8: return mtpbuffer_read_auint8_n(data, cursor, obj.au8, count);
    case MTPDATATYPE_AINT16: return mtpbuffer_read_aint16_n(data, cursor, obj.ai16, count);
    case MTPDATATYPE_AUINT16: return mtpbuffer_read_auint16_n(data, cursor, obj.au16, count);
    case MTPDATATYPE_AINT32: return mtpbuffer_read_aint32_n(data, cursor, obj.ai32, count);
    case MTPDATATYPE_AUINT32: return mtpbuffer_read_auint32_n(data, cursor, obj.au32, count);
    case MTPDATATYPE_AINT64: return mtpbuffer_read_aint64_n(data, cursor, obj.ai64, count);
    case MTPDATATYPE_AUINT64: return mtpbuffer_read_auint64_n(data, cursor, obj.au64, count);
    case MTPDATATYPE_ASTR: return mtpbuffer_read_astring_n(data, cursor, obj.astr, count);
    default: return false;
    }
}

u64 mtpvalue_wire_size(const mtpvalue_t& obj) {
    switch (kind_of(obj.type)) {
    case storage_kind::Integer: return mtpdatatype_width(obj.type);
    case storage_kind::Array: {
        elements_t e = elements(obj);
        // The 4 bytes are the 32-bit count in front of a PTP array: three UINT16 elements take 4 +
        // 3 * 2 = 10 bytes.
        return 4 + e.size * e.width;
    }
    case storage_kind::StringArray: {
        u64 size = 4;
        for (u64 i = 0; i < stringarray_size(obj.astr); ++i) size += string_wire_size(stringarray_get(obj.astr, i));
        return size;
    }
    case storage_kind::String: return string_wire_size(obj.str);
    default: return 0;
    }
}

namespace {

void append_integer(string_t& text, u64 bits, u32 width, bool sign, const char* sep) {
    // Stored bits carry no sign above their width, so they are extended before printing: 0xFF
    // prints as -1 for INT8 and as 255 for UINT8.
    u64 v = extend(bits, width, sign);
    if (width == 8) {
        if (sign)
            string_append_format(text, "%lld%s", static_cast<long long>(v), sep);
        else
            string_append_format(text, "%llu%s", static_cast<unsigned long long>(v), sep);
    } else if (sign) {
        string_append_format(text, "%d%s", int(s64(v)), sep);
    } else {
        string_append_format(text, "%u%s", unsigned(v), sep);
    }
}

}  // namespace

// Appends to the text and does not clear it first. In arrays the separator follows the last
// element too, so 1 and 2 give "1, 2, ".
void mtpvalue_to_str(const mtpvalue_t& obj, string_t& text) {
    switch (kind_of(obj.type)) {
    case storage_kind::Integer:
        append_integer(text, obj.integer, mtpdatatype_width(obj.type), is_signed(obj.type), "");
        break;
    case storage_kind::Array: {
        elements_t e = elements(obj);
        for (u64 i = 0; i < e.size; ++i) append_integer(text, element_bits(e, i), e.width, is_signed(obj.type), ", ");
        break;
    }
    case storage_kind::StringArray:
        for (u64 i = 0; i < stringarray_size(obj.astr); ++i)
            string_append_format(text, "%s, ", string_cstr(stringarray_get(obj.astr, i)));
        break;
    case storage_kind::String: string_append(text, obj.str); break;
    default: break;
    }
}

u64 mtpvalue_array_size(const mtpvalue_t& obj) {
    zw_ASSERT(mtpdatatype_is_array(obj.type));
    // String arrays live in a container of their own, for which elements() would report 0.
    if (obj.type == MTPDATATYPE_ASTR) return stringarray_size(obj.astr);
    return elements(obj).size;
}

mtpvalue_t& mtpvalue_array_get(mtpvalue_t& out, const mtpvalue_t& obj, u64 index) {
    // Zeroing the type makes mtpvalue_set_type release nothing. So out may arrive uninitialised,
    // but it must not own storage.
    out.type = 0;
    mtpvalue_set_type(out, mtpdatatype_to_scalar(obj.type));
    // Past the end the element is a zero of the element type.
    zw_ASSERT(index < mtpvalue_array_size(obj));
    if (obj.type == MTPDATATYPE_ASTR) {
        if (index < stringarray_size(obj.astr)) string_copy(out.str, stringarray_get(obj.astr, index));
    } else {
        elements_t e = elements(obj);
        if (index < e.size) out.integer = element_bits(e, index);
    }
    return out;
}

// The element is extended to 64 bits and then cut to 32: INT8 0xFE gives -2. Of 64-bit elements
// only the low half is left.
i32 mtpvalue_array_get_int(const mtpvalue_t& obj, u64 index) { return i32(u32(mtpvalue_array_get_uint(obj, index))); }

// A signed element comes back sign-extended over all 64 bits, so INT16 0xFFFF is 64 one bits. To
// compare it with a 32-bit value, cast it to u32 first, as nikon_find_allowed does.
u64 mtpvalue_array_get_uint(const mtpvalue_t& obj, u64 index) {
    zw_ASSERT(mtpdatatype_is_array(obj.type));
    zw_ASSERT(obj.type != MTPDATATYPE_ASTR);
    elements_t e = elements(obj);
    zw_ASSERT(index < e.size);
    if (index >= e.size) return 0;
    return extend(element_bits(e, index), e.width, is_signed(obj.type));
}

bool mtpvalue_array_find(const mtpvalue_t& obj, const mtpvalue_t& scalar, u64& index) {
    zw_ASSERT(mtpdatatype_is_array(obj.type));
    // The types must pair exactly: a UINT16 is looked up only in an AUINT16, even if the number
    // would fit elsewhere. On every false return index is left as it was.
    if (!mtpdatatype_is_array(obj.type) || scalar.type == 0 || mtpdatatype_is_array(scalar.type) ||
        obj.type != mtpdatatype_to_array(scalar.type))
        return false;
    if (obj.type == MTPDATATYPE_ASTR) {
        for (u64 i = 0; i < stringarray_size(obj.astr); ++i) {
            if (string_eq(stringarray_get(obj.astr, i), scalar.str)) {
                index = i;
                return true;
            }
        }
        return false;
    }
    elements_t e = elements(obj);
    // element_bits returns zeros above the width, while the scalar may hold a sign-extended
    // number. The mask makes an INT8 -1 match either as 0xFF or as 64 one bits.
    const u64 want = scalar.integer & width_mask(e.width);
    for (u64 i = 0; i < e.size; ++i) {
        if (element_bits(e, i) == want) {
            index = i;
            return true;
        }
    }
    return false;
}

bool mtpvalue_array_contains(const mtpvalue_t& obj, const mtpvalue_t& scalar) {
    u64 index = 0;
    return mtpvalue_array_find(obj, scalar, index);
}

i32 mtpvalue_as_int(const mtpvalue_t& obj) { return i32(mtpvalue_as_uint(obj)); }

// Narrow signed values are extended before the cut to 32 bits, so INT8 0xFF gives 0xFFFFFFFF and
// mtpvalue_as_int turns that into -1. Types other than integers give 0.
u32 mtpvalue_as_uint(const mtpvalue_t& obj) {
    zw_ASSERT(mtpdatatype_is_array(obj.type) == false);
    zw_ASSERT(obj.type != MTPDATATYPE_STR);
    if (kind_of(obj.type) != storage_kind::Integer) return 0;
    return u32(extend(obj.integer, mtpdatatype_width(obj.type), is_signed(obj.type)));
}

bool mtpvalue_eq(const mtpvalue_t& a, const mtpvalue_t& b) {
    if (a.type != b.type) return false;
    switch (kind_of(a.type)) {
    case storage_kind::Integer: {
        // Bits above the width do not count, so the same number compares equal whether or not it
        // was stored sign-extended.
        const u64 mask = width_mask(mtpdatatype_width(a.type));
        return (a.integer & mask) == (b.integer & mask);
    }
    case storage_kind::Array: {
        elements_t x = elements(a), y = elements(b);
        // Size 0 is settled before memcmp, because an empty array may have no buffer to point to.
        // The sorted flag takes no part.
        return x.size == y.size && (x.size == 0 || std::memcmp(x.data, y.data, x.size * x.width) == 0);
    }
    case storage_kind::StringArray: return stringarray_eq(a.astr, b.astr);
    case storage_kind::String: return string_eq(a.str, b.str);
    default: return false;  // a type without storage equals nothing
    }
}

// Two values of type 0 are unequal, since mtpvalue_eq is false for them.
bool mtpvalue_ne(const mtpvalue_t& a, const mtpvalue_t& b) { return !mtpvalue_eq(a, b); }

bool mtpvalue_parse_datetime(const mtpvalue_t& obj, datetime_t& dt) {
    if (obj.type != MTPDATATYPE_STR) return false;
    int year, month, day, hour, minute, second;
    // The text has the PTP form YYYYMMDDThhmmss. The field widths are needed because a plain %d
    // would swallow all eight date digits. Anything after the seconds, such as a fraction or a
    // zone, is not looked at. With fewer than six fields dt stays untouched.
    if (std::sscanf(string_cstr(obj.str), "%4d%2d%2dT%2d%2d%2d", &year, &month, &day, &hour, &minute, &second) != 6)
        return false;
    datetime_set(dt, year, month, day, hour, minute, second, 0);
    return true;
}

// Leaves in dt the next whole second plus count units. Called at .970 it returns at once with the
// second that starts 30 ms later.
void mtpdatetime_next_second(datetime_t& dt, i64 count, u32 unit) {
    // A busy wait without sleeping: the caller sends the time at once, so that
    // the camera clock is set 20 to 40 ms before the second it is given.
    constexpr i32 EARLIEST = 960000;
    constexpr i32 LATEST = 980000;
    datetime_now(dt);
    if (dt.microsecond < EARLIEST || dt.microsecond > LATEST) {
        // Too late in this second: at .985 the first loop runs into the next second. The
        // microseconds are then small again, and the second loop goes on to .960.
        if (dt.microsecond > LATEST) {
            const i64 second = dt.unix_us / 1000000;
            while (datetime_now(dt), dt.unix_us / 1000000 == second) {}
        }
        if (dt.microsecond < EARLIEST) {
            const i64 second = dt.unix_us / 1000000;
            // The test on the second ends the wait if the thread was held up past the end of it;
            // looking at the microseconds alone would then spin through another second.
            while (datetime_now(dt), dt.microsecond < EARLIEST && dt.unix_us / 1000000 == second) {}
        }
    }
    // The fraction goes first, so that adding one second lands exactly on a second boundary.
    datetime_add(dt, -dt.microsecond, TIMEUNIT_Microseconds);
    datetime_add(dt, 1, TIMEUNIT_Seconds);
    datetime_add(dt, count, unit);
}

}  // namespace zw
