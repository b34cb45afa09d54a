// Reading the field tree of a message: node access, typed readers, getters by
// field id and numeric conversions. Payloads may sit at any address, so
// values are copied out byte-wise.
#include "zw/core/msgdata.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgnames.h"

namespace zw {

namespace {

// A base_offset of 0 means no payload. The offset counts from the node itself, so a message can be
// copied elsewhere as one block without fixing up its nodes.
inline const u8* payload_of(const msgdata_t* obj) {
    return obj->base_offset ? reinterpret_cast<const u8*>(obj) + obj->base_offset : nullptr;
}

inline bool is_container(const msgdata_t* obj) {
    return obj->datatype == MSGDATATYPE_Object || obj->datatype == MSGDATATYPE_Array;
}

// Copies a fixed-size payload; false when the node has none of that size.
template <typename T>
bool load(const msgdata_t* obj, T& out) {
    const u8* p = payload_of(obj);
    // The size must match exactly: a U64 node with 4 bytes is refused, not half read, and out
    // stays as it was.
    if (!p || obj->num_bytes != sizeof(T)) return false;
    std::memcpy(&out, p, sizeof(T));
    return true;
}

// A Str payload ends with its NUL; anything else is not read as text.
inline const char* text_of(const msgdata_t* obj) {
    const u8* p = payload_of(obj);
    // num_bytes counts the NUL, so "hi" has 3 and p[2] must be 0. The test for 0 comes first
    // because num_bytes - 1 would wrap.
    if (!p || obj->num_bytes == 0 || p[obj->num_bytes - 1] != 0) return nullptr;
    return reinterpret_cast<const char*>(p);
}

// A number read from a node, before conversion.
struct number_t {
    enum kind_t { Signed, Unsigned, Float } kind;
    s64 s;
    u64 u;
    f32 f;
};

// Widens five datatypes to three kinds, so that the conversions below need no case per datatype. A
// null node, another datatype (Bool too) or a payload of the wrong size gives false and leaves n
// untouched.
bool read_number(const msgdata_t* obj, number_t& n) {
    if (!obj) return false;
    switch (obj->datatype) {
    case MSGDATATYPE_S32: {
        s32 v;
        if (!load(obj, v)) return false;
        n = {number_t::Signed, v, 0, 0};
        return true;
    }
    case MSGDATATYPE_U32: {
        u32 v;
        if (!load(obj, v)) return false;
        n = {number_t::Unsigned, 0, v, 0};
        return true;
    }
    case MSGDATATYPE_S64: {
        s64 v;
        if (!load(obj, v)) return false;
        n = {number_t::Signed, v, 0, 0};
        return true;
    }
    case MSGDATATYPE_U64: {
        u64 v;
        if (!load(obj, v)) return false;
        n = {number_t::Unsigned, 0, v, 0};
        return true;
    }
    case MSGDATATYPE_F32: {
        f32 v;
        if (!load(obj, v)) return false;
        n = {number_t::Float, 0, 0, v};
        return true;
    }
    default: return false;
    }
}

// Float to integer: truncation toward zero, saturating at the type's limits;
// NaN gives 0. Values from other computers may be anything.
s32 float_to_s32(f32 f) {
    if (std::isnan(f)) return 0;
    // 2^31 is exact as f32, while the largest s32, 2147483647, is not and would round up to it.
    // Hence >= here but < below, as -2^31 itself still fits. Casting a value out of range is
    // undefined.
    if (f >= 2147483648.0f) return std::numeric_limits<s32>::max();
    if (f < -2147483648.0f) return std::numeric_limits<s32>::min();
    return s32(f);
}

s64 float_to_s64(f32 f) {
    if (std::isnan(f)) return 0;
    if (f >= 9223372036854775808.0f) return std::numeric_limits<s64>::max();
    if (f < -9223372036854775808.0f) return std::numeric_limits<s64>::min();
    return s64(f);
}

// To unsigned 32 bits through a signed 64-bit value, so that -1.0 gives
// 0xFFFFFFFF as -1 does; beyond the range of either 32-bit type it saturates.
u32 float_to_u32(f32 f) {
    if (std::isnan(f) || f < -2147483648.0f) return 0;
    if (f >= 4294967296.0f) return std::numeric_limits<u32>::max();
    // The s64 step keeps negative values defined: -1.5 becomes -1, then 0xFFFFFFFF. Casting -1.5
    // straight to unsigned would be undefined.
    return u32(s64(f));
}

u64 float_to_u64(f32 f) {
    // Negative values give 0 here, unlike in float_to_u32: s64 cannot hold the upper half of the
    // u64 range, so there is no detour through it.
    if (std::isnan(f) || f < 1.0f) return 0;
    if (f >= 18446744073709551616.0f) return std::numeric_limits<u64>::max();
    return u64(f);
}

// A field read by id holds the value its reader asked for: a number of
// another kind is read when it has that very value. A fraction, or a value
// outside the type's range, is not read (-5 is no sequence number, 2^40 no
// 32-bit one, 9.9 no count). The one exception is the JSON form of U64, which
// writes values from 2^63 up as negative: a negative S64 read as U64 is taken
// as its two's complement.
template <typename T>
bool exact_integer(const msgdata_t* obj, T& out) {
    number_t n;
    if (!read_number(obj, n)) return false;
    using limits = std::numeric_limits<T>;
    switch (n.kind) {
    case number_t::Signed:
        if (n.s < 0) {
            if (!limits::is_signed) {
                // An S32 of -1 is refused even for U64. From an S64 node, -1 gives 2^64 - 1 and
                // -2^63 gives 2^63.
                if (sizeof(T) != sizeof(u64) || obj->datatype != MSGDATATYPE_S64) return false;
                out = T(u64(n.s));
                return true;
            }
            if (n.s < s64(limits::min())) return false;
        } else if (u64(n.s) > u64(limits::max())) {
            return false;
        }
        out = T(n.s);
        return true;
    case number_t::Unsigned:
        // With both sides widened to u64, one comparison serves each T: 3000000000 passes for u32
        // and fails for s32.
        if (n.u > u64(limits::max())) return false;
        out = T(n.u);
        return true;
    case number_t::Float: {
        const double d = double(n.f);
        // The limits as doubles: 2^31, 2^32, 2^63 and 2^64 are exact.
        const double below = limits::is_signed ? -std::ldexp(1.0, limits::digits) : 0.0;
        // digits leaves out the sign bit: 31 for s32, 64 for u64. above is the first value too
        // large, hence the >= below; max() would not do, as the 64-bit maxima have no exact
        // double.
        const double above = std::ldexp(1.0, limits::digits);
        if (!std::isfinite(d) || std::trunc(d) != d || d < below || d >= above) return false;
        out = T(d);
        return true;
    }
    }
    return false;
}

// Getter by field id for the numeric kinds; pos follows the child found.
template <typename T>
bool get_number(const msgdata_t* obj, const msgdata_t** pos, u16 field, T& out, bool (*convert)(const msgdata_t*, T&)) {
    // The search starts after *pos, so a reader asking for fields in the order they were written
    // finds each one at the next node. Without pos it starts at the first child.
    const msgdata_t* node = msgdata_find(obj, pos ? *pos : nullptr, field);
    if (!node) return false;
    // pos moves before the conversion: a child whose value is refused is still where the next
    // search starts. out, however, is written only on success.
    if (pos) *pos = node;
    T value;
    if (!convert(node, value)) return false;
    out = value;
    return true;
}

// Finds a child of one datatype (or of either container type); pos follows it.
const msgdata_t* find_typed(const msgdata_t* obj, const msgdata_t** pos, u16 field, u32 type) {
    const msgdata_t* node = msgdata_find(obj, pos ? *pos : nullptr, field);
    if (!node) return nullptr;
    // Asking for Object accepts an Array too; other types must match exactly. pos moves only for a
    // child that fits.
    const bool fits = type == MSGDATATYPE_Object ? is_container(node) : node->datatype == type;
    if (!fits) return nullptr;
    if (pos) *pos = node;
    return node;
}

// Stores a value that a getter read and notes whether it differed. changed is set but not cleared
// here, so one flag can gather several updates; the caller starts it at false. A failed read
// touches neither changed nor value, and an equal value still returns true.
template <typename T>
bool update(bool ok, const T& read, bool& changed, T& value) {
    if (!ok) return false;
    if (read != value) {
        value = read;
        changed = true;
    }
    return true;
}

}  // namespace

u32 msgdata_type(const msgdata_t* obj) {
    zw_ASSERT(obj != nullptr);
    return obj ? obj->datatype : MSGDATATYPE_Unknown;
}

u16 msgdata_field(const msgdata_t* obj) {
    zw_ASSERT(obj != nullptr);
    return obj ? obj->field : 0;
}

u32 msgdata_num_bytes(const msgdata_t* obj) {
    zw_ASSERT(obj != nullptr);
    return obj ? obj->num_bytes : 0;
}

const void* msgdata_data(const msgdata_t* obj) {
    zw_ASSERT(obj != nullptr);
    return obj ? payload_of(obj) : nullptr;
}

// Steps through a container's children: the first one when prev is null, else the sibling after
// prev, which must be a child of obj. The first offset counts from obj, the later ones from prev;
// 0 ends the walk.
const msgdata_t* msgdata_next(const msgdata_t* obj, const msgdata_t* prev) {
    if (!obj) return nullptr;
    zw_ASSERT(msgdata_type(obj) == MSGDATATYPE_Object || msgdata_type(obj) == MSGDATATYPE_Array);
    if (!is_container(obj)) return nullptr;
    if (!prev) {
        if (obj->base_offset == 0) return nullptr;
        zw_ASSERT(msgdata_num_bytes(obj) >= sizeof(msgdata_t));
        if (obj->num_bytes < sizeof(msgdata_t)) return nullptr;
        return reinterpret_cast<const msgdata_t*>(reinterpret_cast<const u8*>(obj) + obj->base_offset);
    }
    if (prev->next_offset == 0) return nullptr;
    return reinterpret_cast<const msgdata_t*>(reinterpret_cast<const u8*>(prev) + prev->next_offset);
}

// Searches from the child after `after` to the end, then from the first child up to `after`, so
// fields are found in any order. With ids 1, 2, 3 and after on 3, id 1 turns up on the second
// walk. after itself is not compared: if no other child has the id, the result is null. If two
// children share the id, a search from the second leads back to the first.
const msgdata_t* msgdata_find(const msgdata_t* obj, const msgdata_t* after, u16 field) {
    if (!obj) return nullptr;
    for (const msgdata_t* n = msgdata_next(obj, after); n; n = msgdata_next(obj, n))
        if (n->field == field) return n;
    if (!after) return nullptr;
    for (const msgdata_t* n = msgdata_next(obj, nullptr); n && n != after; n = msgdata_next(obj, n))
        if (n->field == field) return n;
    return nullptr;
}

u32 msgdata_children(const msgdata_t* obj, const msgdata_t** out) {
    if (out) *out = nullptr;
    zw_ASSERT(obj != nullptr);
    if (!obj) return 0;
    if (out) *out = msgdata_next(obj, nullptr);
    return obj->base_offset;
}

bool msgdata_bool(const msgdata_t* obj, bool& out) {
    zw_ASSERT(obj != nullptr);
    if (!obj) return false;
    zw_ASSERT(msgdata_type(obj) == MSGDATATYPE_Bool);
    zw_ASSERT(msgdata_num_bytes(obj) == sizeof(bool));
    // Read as a byte, since a message may hold a value other than 0 or 1, which would be no valid
    // bool. Any nonzero byte counts as true.
    u8 v;
    if (obj->datatype != MSGDATATYPE_Bool || !load(obj, v)) return false;
    out = v != 0;
    return true;
}

// Strict reader, as are its siblings for the other numeric types: the datatype must be this very
// one. msgdata_as_s32 and msgdata_get_s32 accept other numeric datatypes.
bool msgdata_s32(const msgdata_t* obj, s32& out) {
    zw_ASSERT(obj != nullptr);
    if (!obj) return false;
    zw_ASSERT(msgdata_type(obj) == MSGDATATYPE_S32);
    zw_ASSERT(msgdata_num_bytes(obj) == sizeof(int32_t));
    return obj->datatype == MSGDATATYPE_S32 && load(obj, out);
}

bool msgdata_u32(const msgdata_t* obj, u32& out) {
    zw_ASSERT(obj != nullptr);
    if (!obj) return false;
    zw_ASSERT(msgdata_type(obj) == MSGDATATYPE_U32);
    zw_ASSERT(msgdata_num_bytes(obj) == sizeof(uint32_t));
    return obj->datatype == MSGDATATYPE_U32 && load(obj, out);
}

bool msgdata_s64(const msgdata_t* obj, s64& out) {
    zw_ASSERT(obj != nullptr);
    if (!obj) return false;
    zw_ASSERT(msgdata_type(obj) == MSGDATATYPE_S64);
    zw_ASSERT(msgdata_num_bytes(obj) == sizeof(int64_t));
    return obj->datatype == MSGDATATYPE_S64 && load(obj, out);
}

bool msgdata_u64(const msgdata_t* obj, u64& out) {
    zw_ASSERT(obj != nullptr);
    if (!obj) return false;
    zw_ASSERT(msgdata_type(obj) == MSGDATATYPE_U64);
    zw_ASSERT(msgdata_num_bytes(obj) == sizeof(uint64_t));
    return obj->datatype == MSGDATATYPE_U64 && load(obj, out);
}

bool msgdata_f32(const msgdata_t* obj, f32& out) {
    zw_ASSERT(obj != nullptr);
    if (!obj) return false;
    zw_ASSERT(msgdata_type(obj) == MSGDATATYPE_F32);
    zw_ASSERT(msgdata_num_bytes(obj) == sizeof(float));
    return obj->datatype == MSGDATATYPE_F32 && load(obj, out);
}

bool msgdata_str(const msgdata_t* obj, string_t& out) {
    zw_ASSERT(obj != nullptr);
    if (!obj) return false;
    zw_ASSERT(msgdata_type(obj) == MSGDATATYPE_Str);
    zw_ASSERT(msgdata_num_bytes(obj) > 0);
    const char* text = obj->datatype == MSGDATATYPE_Str ? text_of(obj) : nullptr;
    if (!text) return false;
    // The length leaves out the NUL that text_of has checked: num_bytes 3 gives a text of 2.
    string_set_literal(out, text, obj->num_bytes - 1);
    return true;
}

bool msgdata_astr(const msgdata_t* obj, stringarray_t& out) {
    zw_ASSERT(obj != nullptr);
    if (!obj) return false;
    zw_ASSERT(msgdata_type(obj) == MSGDATATYPE_AStr);
    if (obj->datatype != MSGDATATYPE_AStr) return false;
    const u8* p = payload_of(obj);
    // A node without payload is read as an empty list, not refused, so 0 bytes are passed whatever
    // num_bytes says.
    stringarray_set_packed(out, p, p ? obj->num_bytes : 0);
    return true;
}

// Takes a node of any datatype and hands over its payload bytes; msgdata_get_raw checks the type
// before it calls this. A node without payload clears the buffer and still gives true.
bool msgdata_raw(const msgdata_t* obj, buffer_t& out) {
    zw_ASSERT(obj != nullptr);
    if (!obj) return false;
    const u8* p = payload_of(obj);
    if (p && obj->num_bytes > 0)
        buffer_set_reference(out, p, obj->num_bytes);
    else
        buffer_clear(out);
    return true;
}

// Lenient conversion: every number gives a result, even if its value changes. Integers keep their
// low 32 bits, so 2^32 + 5 gives 5; floats saturate. msgdata_get_s32 refuses such values instead.
bool msgdata_as_s32(const msgdata_t* obj, s32& out) {
    number_t n;
    if (!read_number(obj, n)) return false;
    switch (n.kind) {
    case number_t::Signed: out = s32(n.s); break;
    case number_t::Unsigned: out = s32(n.u); break;
    case number_t::Float: out = float_to_s32(n.f); break;
    }
    return true;
}

bool msgdata_as_u32(const msgdata_t* obj, u32& out) {
    number_t n;
    if (!read_number(obj, n)) return false;
    switch (n.kind) {
    case number_t::Signed: out = u32(n.s); break;
    case number_t::Unsigned: out = u32(n.u); break;
    case number_t::Float: out = float_to_u32(n.f); break;
    }
    return true;
}

bool msgdata_as_s64(const msgdata_t* obj, s64& out) {
    number_t n;
    if (!read_number(obj, n)) return false;
    switch (n.kind) {
    case number_t::Signed: out = n.s; break;
    case number_t::Unsigned: out = s64(n.u); break;
    case number_t::Float: out = float_to_s64(n.f); break;
    }
    return true;
}

bool msgdata_as_u64(const msgdata_t* obj, u64& out) {
    number_t n;
    if (!read_number(obj, n)) return false;
    switch (n.kind) {
    // An integer -1 gives 2^64 - 1, whereas the float -1.0 gives 0.
    case number_t::Signed: out = u64(n.s); break;
    case number_t::Unsigned: out = n.u; break;
    case number_t::Float: out = float_to_u64(n.f); break;
    }
    return true;
}

bool msgdata_as_f32(const msgdata_t* obj, f32& out) {
    number_t n;
    if (!read_number(obj, n)) return false;
    switch (n.kind) {
    // f32 has 24 significant bits, so large integers are rounded: 16777217 gives 16777216.
    case number_t::Signed: out = f32(n.s); break;
    case number_t::Unsigned: out = f32(n.u); break;
    case number_t::Float: out = n.f; break;
    }
    return true;
}

bool msgdata_get_bool(const msgdata_t* obj, const msgdata_t** pos, u16 field, bool& out) {
    // T is named because it cannot be deduced from a lambda; once it is known, the lambda converts
    // to the function pointer. Only a Bool node is read, so the number 1 is refused.
    return get_number<bool>(obj, pos, field, out, [](const msgdata_t* node, bool& v) {
        u8 byte;
        if (node->datatype != MSGDATATYPE_Bool || !load(node, byte)) return false;
        v = byte != 0;
        return true;
    });
}

// The sender may have used another numeric datatype: a U64 of 7 or an F32 of 7.0 reads as 7, while
// 2^31 or 7.5 gives false.
bool msgdata_get_s32(const msgdata_t* obj, const msgdata_t** pos, u16 field, s32& out) {
    return get_number(obj, pos, field, out, exact_integer<s32>);
}

bool msgdata_get_u32(const msgdata_t* obj, const msgdata_t** pos, u16 field, u32& out) {
    return get_number(obj, pos, field, out, exact_integer<u32>);
}

bool msgdata_get_s64(const msgdata_t* obj, const msgdata_t** pos, u16 field, s64& out) {
    return get_number(obj, pos, field, out, exact_integer<s64>);
}

bool msgdata_get_u64(const msgdata_t* obj, const msgdata_t** pos, u16 field, u64& out) {
    return get_number(obj, pos, field, out, exact_integer<u64>);
}

// Uses the lenient conversion, unlike the integer getters: integers are taken too, rounded where
// f32 cannot hold them.
bool msgdata_get_f32(const msgdata_t* obj, const msgdata_t** pos, u16 field, f32& out) {
    return get_number(obj, pos, field, out, msgdata_as_f32);
}

bool msgdata_get_str(const msgdata_t* obj, const msgdata_t** pos, u16 field, string_t& out) {
    const msgdata_t* node = find_typed(obj, pos, field, MSGDATATYPE_Str);
    // pos has already moved to this child, even if text_of now turns its payload down.
    const char* text = node ? text_of(node) : nullptr;
    if (!text) return false;
    string_set_literal(out, text, node->num_bytes - 1);
    return true;
}

bool msgdata_copy_str(const msgdata_t* obj, const msgdata_t** pos, u16 field, string_t& out) {
    const msgdata_t* node = find_typed(obj, pos, field, MSGDATATYPE_Str);
    const char* text = node ? text_of(node) : nullptr;
    if (!text) return false;
    // The field may be found and the result still be false, as it is that of the copy.
    return string_copy_bytes(out, text, node->num_bytes - 1);
}

bool msgdata_get_astr(const msgdata_t* obj, const msgdata_t** pos, u16 field, stringarray_t& out) {
    const msgdata_t* node = find_typed(obj, pos, field, MSGDATATYPE_AStr);
    if (!node) return false;
    const u8* p = payload_of(node);
    stringarray_set_packed(out, p, p ? node->num_bytes : 0);
    return true;
}

bool msgdata_copy_astr(const msgdata_t* obj, const msgdata_t** pos, u16 field, stringarray_t& out) {
    const msgdata_t* node = find_typed(obj, pos, field, MSGDATATYPE_AStr);
    if (!node) return false;
    const u8* p = payload_of(node);
    // A temporary view gives the packed bytes the form stringarray_copy takes. The copy's result
    // is kept in ok so that view is ended on success and failure alike.
    stringarray_t view;
    stringarray_init(view);
    stringarray_set_packed(view, p, p ? node->num_bytes : 0);
    const bool ok = stringarray_copy(out, view);
    stringarray_term(view);
    return ok;
}

bool msgdata_get_raw(const msgdata_t* obj, const msgdata_t** pos, u16 field, buffer_t& out) {
    const msgdata_t* node = find_typed(obj, pos, field, MSGDATATYPE_Raw);
    if (!node) return false;
    return msgdata_raw(node, out);
}

bool msgdata_copy_raw(const msgdata_t* obj, const msgdata_t** pos, u16 field, buffer_t& out) {
    const msgdata_t* node = find_typed(obj, pos, field, MSGDATATYPE_Raw);
    if (!node) return false;
    const u8* p = payload_of(node);
    return buffer_set(out, p, p ? node->num_bytes : 0);
}

// An Array is accepted as well as an Object. out may be null when only the field's presence
// matters.
bool msgdata_get_object(const msgdata_t* obj, const msgdata_t** pos, u16 field, const msgdata_t** out) {
    const msgdata_t* node = find_typed(obj, pos, field, MSGDATATYPE_Object);
    if (!node) return false;
    if (out) *out = node;
    return true;
}

// Reads an optional whole number. A missing field gives true with found false, and out keeps the
// caller's default; a refused value gives false with found true. With min 0 and max 10, an F32 of
// 7.0 gives 7, while 11 or 9.9 is logged and refused.
bool msgdata_read_integer(const msgdata_t* obj, u16 field, s64 min, s64 max, bool& found, s64& out) {
    const msgdata_t* node = msgdata_find(obj, nullptr, field);
    found = node != nullptr;
    if (!node) return true;
    s64 v = 0;
    // exact_integer fails for a U64 above 2^63 - 1, which a plain cast would turn negative and so
    // perhaps into the range.
    if (exact_integer<s64>(node, v) && v >= min && v <= max) {
        out = v;
        return true;
    }
    // The value as the client sent it; a kind that is no number by its kind.
    char shown[48];
    number_t n;
    // A numeric datatype with a payload of the wrong size also ends up here. For a text only its
    // kind is logged, not its contents.
    if (!read_number(node, n))
        std::snprintf(shown, sizeof shown, "%s", node->datatype == MSGDATATYPE_Str ? "(a text)" : "(not a number)");
    else if (n.kind == number_t::Signed)
        std::snprintf(shown, sizeof shown, "%lld", (long long)n.s);
    else if (n.kind == number_t::Unsigned)
        std::snprintf(shown, sizeof shown, "%llu", (unsigned long long)n.u);
    else
        std::snprintf(shown, sizeof shown, "%.9g", double(n.f));
    const string_t& name = msg_field_name(field);
    log_print(LOGLEVEL_Warning, LOGCATEGORY_Message, "refusing %s %s: not a whole number from %lld to %lld",
              string_is_empty(name) ? "a field" : string_cstr(name), shown, (long long)min, (long long)max);
    return false;
}

bool msgdata_update_bool(const msgdata_t* obj, const msgdata_t** pos, u16 field, bool& changed, bool& value) {
    bool v = false;
    // v reaches update by reference, so it is compared after the getter has filled it, whichever
    // argument is evaluated first. The other numeric updates rely on this too.
    return update(msgdata_get_bool(obj, pos, field, v), v, changed, value);
}

bool msgdata_update_s32(const msgdata_t* obj, const msgdata_t** pos, u16 field, bool& changed, s32& value) {
    s32 v = 0;
    return update(msgdata_get_s32(obj, pos, field, v), v, changed, value);
}

bool msgdata_update_u32(const msgdata_t* obj, const msgdata_t** pos, u16 field, bool& changed, u32& value) {
    u32 v = 0;
    return update(msgdata_get_u32(obj, pos, field, v), v, changed, value);
}

bool msgdata_update_s64(const msgdata_t* obj, const msgdata_t** pos, u16 field, bool& changed, s64& value) {
    s64 v = 0;
    return update(msgdata_get_s64(obj, pos, field, v), v, changed, value);
}

// The rules of msgdata_get_u64 apply, so an S64 of -1 is compared and stored as 2^64 - 1.
bool msgdata_update_u64(const msgdata_t* obj, const msgdata_t** pos, u16 field, bool& changed, u64& value) {
    u64 v = 0;
    return update(msgdata_get_u64(obj, pos, field, v), v, changed, value);
}

bool msgdata_update_f32(const msgdata_t* obj, const msgdata_t** pos, u16 field, bool& changed, f32& value) {
    f32 v = 0;
    // NaN compares unequal to everything, so it always counts as a change.
    return update(msgdata_get_f32(obj, pos, field, v), v, changed, value);
}

bool msgdata_update_str(const msgdata_t* obj, const msgdata_t** pos, u16 field, bool& changed, string_t& value) {
    string_t text;
    string_init(text);
    if (!msgdata_get_str(obj, pos, field, text)) return false;
    bool ok = true;
    // An equal text is not copied, so value is left alone when the field repeats what it holds.
    if (!string_eq(text, value)) {
        ok = string_copy(value, text);
        changed = true;
    }
    string_term(text);
    return ok;
}

}  // namespace zw
