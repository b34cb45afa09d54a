// Device property descriptors: parsing, range expansion, stamps and dump.
#include "zw/mtp/mtpdevicepropdesc.h"

#include <cstring>

#include "zw/core/log.h"

namespace zw {

namespace {

// Width in bytes of an integer scalar code (0 for arrays and others).
u32 scalar_width(u32 type) { return mtpdatatype_is_array(type) ? 0 : mtpdatatype_width(type); }

// Picks the raw byte buffer behind whichever array member the type tag makes active. Scalars and
// other types have none and give null, which the range expansion treats like a failed allocation.
buffer_t* element_buffer(mtpvalue_t& values) {
    switch (values.type) {
    case MTPDATATYPE_AINT8: return &values.ai8.buffer;
    case MTPDATATYPE_AUINT8: return &values.au8.buffer;
    case MTPDATATYPE_AINT16: return &values.ai16.buffer;
    case MTPDATATYPE_AUINT16: return &values.au16.buffer;
    case MTPDATATYPE_AINT32: return &values.ai32.buffer;
    case MTPDATATYPE_AUINT32: return &values.au32.buffer;
    case MTPDATATYPE_AINT64: return &values.ai64.buffer;
    case MTPDATATYPE_AUINT64: return &values.au64.buffer;
    default: return nullptr;
    }
}

// The element count is held apart from the bytes, so code that fills the buffer directly has to
// set it here as well. A type that is not one of these arrays is left alone.
void set_element_count(mtpvalue_t& values, u64 n) {
    switch (values.type) {
    case MTPDATATYPE_AINT8: values.ai8.size = n; break;
    case MTPDATATYPE_AUINT8: values.au8.size = n; break;
    case MTPDATATYPE_AINT16: values.ai16.size = n; break;
    case MTPDATATYPE_AUINT16: values.au16.size = n; break;
    case MTPDATATYPE_AINT32: values.ai32.size = n; break;
    case MTPDATATYPE_AUINT32: values.au32.size = n; break;
    case MTPDATATYPE_AINT64: values.ai64.size = n; break;
    case MTPDATATYPE_AUINT64: values.au64.size = n; break;
    default: break;
    }
}

// Drops the sorted flag of the active array after its bytes were written directly, so that a flag
// set for earlier contents does not vouch for the new ones.
void mark_unsorted(mtpvalue_t& values) {
    switch (values.type) {
    case MTPDATATYPE_AINT8: values.ai8.is_sorted = false; break;
    case MTPDATATYPE_AUINT8: values.au8.is_sorted = false; break;
    case MTPDATATYPE_AINT16: values.ai16.is_sorted = false; break;
    case MTPDATATYPE_AUINT16: values.au16.is_sorted = false; break;
    case MTPDATATYPE_AINT32: values.ai32.is_sorted = false; break;
    case MTPDATATYPE_AUINT32: values.au32.is_sorted = false; break;
    case MTPDATATYPE_AINT64: values.ai64.is_sorted = false; break;
    case MTPDATATYPE_AUINT64: values.au64.is_sorted = false; break;
    default: break;
    }
}

const char* property_name(const mtpdevicepropdesc_t& obj) {
    return string_cstr(mtpproperty_to_str(obj.protocol, obj.property));
}

// Returns false in every case, so a parsing step can log and leave in one statement. The name
// logged is that of the property asked for, since it comes from obj.property and not from the code
// in the reply.
bool fail(const mtpdevicepropdesc_t& obj, const char* field) {
    log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to extract PTP propertyinfo: %s (%s)", field,
              property_name(obj));
    return false;
}

}  // namespace

// Bounds and step take the scalar type while values takes the matching array type. The range
// expansion checks this pairing and does nothing without it.
void mtpdataset_init(mtpdataset_t& obj, u32 form, u32 datatype) {
    obj.form = form;
    mtpvalue_init(obj.min_value);
    mtpvalue_init(obj.max_value);
    mtpvalue_init(obj.step);
    mtpvalue_init(obj.values);
    mtpvalue_set_type(obj.min_value, datatype);
    mtpvalue_set_type(obj.max_value, datatype);
    mtpvalue_set_type(obj.step, datatype);
    mtpvalue_set_type(obj.values, mtpdatatype_to_array(datatype));
}

void mtpdataset_term(mtpdataset_t& obj) {
    mtpvalue_term(obj.min_value);
    mtpvalue_term(obj.max_value);
    mtpvalue_term(obj.step);
    mtpvalue_term(obj.values);
}

// The caller must have set the form and the types of the values beforehand, because both decide
// how the bytes are read. A range yields only its bounds and step here; the list of values is
// produced later by mtpdataset_expand_range.
bool mtpdataset_read(mtpdataset_t& obj, const mtpbuffer_t& data, u64& cursor) {
    switch (obj.form) {
    case MTPFORMFLAG_None: return true;
    case MTPFORMFLAG_Enumeration: {
        u16 count = 0;
        // An enumeration is a 16-bit count followed by that many elements, so the count has to be
        // taken off the buffer before the values.
        if (!mtpbuffer_read_uint16(data, cursor, count)) return false;
        if (!mtpdatatype_is_array(obj.values.type)) return false;
        return mtpvalue_read_count(obj.values, data, cursor, count);
    }
    case MTPFORMFLAG_Range: {
        if (!mtpvalue_read(obj.min_value, data, cursor)) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to extract PTP dataset: min_value");
            return false;
        }
        if (!mtpvalue_read(obj.max_value, data, cursor)) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to extract PTP dataset: max_value");
            return false;
        }
        if (!mtpvalue_read(obj.step, data, cursor)) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to extract PTP dataset: step");
            return false;
        }
        // A range can only be stepped through for integers of known width, so a type of width 0 is
        // rejected even though its three values were read.
        if (scalar_width(obj.min_value.type) == 0) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "invalid type for dataset range: %s",
                      string_cstr(mtpdatatype_to_str(obj.min_value.type)));
            return false;
        }
        // Removes a list left by an earlier read, so that a range not yet expanded shows no values
        // instead of old ones.
        mtpvalue_clear(obj.values);
        return true;
    }
    default: return false;
    }
}

bool mtpbuffer_read_dataset(const mtpbuffer_t& obj, u64& cursor, mtpdataset_t& dataset) {
    return mtpdataset_read(dataset, obj, cursor);
}

// Turns a range into an explicit list, so that ranges and enumerations can be used alike through
// obj.values. With minimum 0, maximum 10 and step 5 the list becomes 0, 5, 10. Other forms are
// left as they are.
void mtpdataset_expand_range(mtpdataset_t& obj) {
    if (obj.form != MTPFORMFLAG_Range) return;
    const u32 type = obj.min_value.type;
    const u32 width = scalar_width(type);
    if (width == 0 || obj.values.type != mtpdatatype_to_array(type)) return;
    // Sums wrap in the unsigned arithmetic of the width; signed types compare signed.
    const u64 mask = width == 8 ? ~u64(0) : (u64(1) << (8 * width)) - 1;
    // In the MTP numbering of integer types the signed ones have odd codes and the unsigned ones
    // even codes, so the lowest bit tells them apart.
    const bool is_signed = (type & 1u) != 0;
    // Extends the sign of a narrow value to 64 bits. For width 2, 0xFFFE has bit 15 set, so the
    // upper bits are filled and the result is -2. At width 8 the cast alone is enough.
    auto key = [&](u64 bits) -> s64 {
        bits &= mask;
        if (is_signed && width < 8 && (bits >> (8 * width - 1)) & 1) bits |= ~mask;
        return s64(bits);
    };
    auto greater = [&](u64 a, u64 b) { return is_signed ? key(a) > key(b) : (a & mask) > (b & mask); };
    // Masking drops bits above the width, so the comparisons and sums below work on the same bits
    // that end up in the list.
    const u64 min = obj.min_value.integer & mask;
    const u64 max = obj.max_value.integer & mask;
    const u64 step = obj.step.integer & mask;
    mtpvalue_clear(obj.values);
    // Room for the values the loop below will append, computed once.
    u64 expected = 1;
    // With a step that is zero or negative, or a maximum not above the minimum, the expected count
    // stays 1 and the list holds the minimum alone. This also keeps the division below from seeing
    // a zero stride.
    const bool positive_step = is_signed ? key(step) > 0 : step != 0;
    if (positive_step && greater(max, min)) {
        // Subtracting the sign-extended values as unsigned numbers gives the right distance across
        // zero. From -2 to 4 it is 6, and a step of 2 makes 6 / 2 + 1 = 4 values: -2, 0, 2, 4.
        const u64 distance = (is_signed ? u64(key(max)) - u64(key(min)) : max - min);
        const u64 stride = is_signed ? u64(key(step)) : step;
        expected = distance / stride + 1;
    }
    // The bounds come from the device, and a wide range with a small step could ask for billions
    // of elements. The limit caps the memory reserved and cuts the list off at its upper end.
    if (expected > MTPDATASET_MAX_RANGE_VALUES) expected = MTPDATASET_MAX_RANGE_VALUES;
    buffer_t* elements = element_buffer(obj.values);
    u8* mem = nullptr;
    // The list was cleared above, so a failure here leaves it empty and not half filled. The
    // caller gets no result and goes on with a valid descriptor.
    if (!elements || !buffer_lock(*elements, expected * width, &mem)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_General, "ARRAY OPERATION FAILED");
        return;
    }
    u64 v = min;
    u64 n = 0;
    while (n < expected) {
        // Elements are stored with the lowest byte first, at the width of the type.
        for (u32 k = 0; k < width; ++k) mem[n * width + k] = u8(v >> (8 * k));
        ++n;
        v = (v + step) & mask;
        // Stops past the maximum, and also when the sum wrapped or did not move. For unsigned
        // 8-bit values 250 to 255 with step 10, 260 wraps to 4, which is not above 255 but is
        // below the minimum, so the list ends after 250.
        if (greater(v, max) || !greater(v, min)) break;
    }
    // Byte length, element count and sorted flag describe the same data and have to be updated
    // together.
    buffer_unlock(*elements, n * width);
    set_element_count(obj.values, n);
    mark_unsorted(obj.values);
}

// Prints the list of values only. For a range that is the expanded list, so the step and bounds do
// not appear as such.
void mtpdataset_to_str(const mtpdataset_t& obj, string_t& text) { mtpvalue_to_str(obj.values, text); }

void mtpdevicepropdesc_init(mtpdevicepropdesc_t& obj) {
    obj.protocol = 0;
    obj.property = 0;
    version_new(obj.value_stamp);
    version_new(obj.desc_stamp);
    obj.is_valid = 0;
    obj.value_stale = 1;
    obj.desc_stale = 1;
    obj.code = 0x5000;
    obj.datatype = 0;
    obj.getset = 0;
    mtpvalue_init(obj.default_value);
    mtpvalue_init(obj.current_value);
    obj.formflag = 0;
    mtpdataset_init(obj.dataset, 0, 0);
    buffer_init(obj.raw);
    obj.raw.tag = memorytag("mtp");
    // Tells "no reply kept yet" from "the last reply was empty"; the size of the raw buffer alone
    // could not.
    obj.has_raw = 0;
}

// Clearing has_raw along with the buffer keeps a later read from comparing its reply with released
// bytes.
void mtpdevicepropdesc_term(mtpdevicepropdesc_t& obj) {
    version_term(obj.value_stamp);
    version_term(obj.desc_stamp);
    mtpvalue_term(obj.default_value);
    mtpvalue_term(obj.current_value);
    mtpdataset_term(obj.dataset);
    buffer_term(obj.raw);
    obj.has_raw = 0;
}

// Has to come before a read: the reply is checked against obj.property, and the protocol found
// here is used to name the property in messages.
void mtpdevicepropdesc_set_code(mtpdevicepropdesc_t& obj, u32 device_protocol, u32 code) {
    obj.property = code;
    obj.protocol = mtpproperty_protocol(device_protocol, code);
}

// Parses a whole descriptor reply from the cursor onward. The raw bytes are kept first, so a reply
// that fails to parse is remembered too. When the reply is the same as before, the function
// returns early and the cursor stays where it was.
bool mtpdevicepropdesc_read(mtpdevicepropdesc_t& obj, const mtpbuffer_t& data, u64& cursor) {
    const u64 length = mtpbuffer_num_bytes(data);
    // Clamping keeps the subtraction below from wrapping: a cursor of 12 in a buffer of 8 bytes
    // gives start 8 and n 0.
    const u64 start = cursor < length ? cursor : length;
    const u8* bytes = mtpbuffer_ptr(data);
    const u64 n = length - start;
    // A reply identical to the last one keeps the last outcome, without logging again.
    if (obj.has_raw && buffer_num_bytes(obj.raw) == n &&
        (n == 0 || std::memcmp(buffer_ptr(obj.raw), bytes + start, n) == 0))
        return obj.is_valid;
    if (n == 0) {
        buffer_clear(obj.raw);
        obj.has_raw = 1;
    } else {
        // If the copy fails there is nothing to compare with, so the next reply is parsed in full.
        obj.has_raw = buffer_set(obj.raw, bytes + start, n) ? 1 : 0;
    }

    // Everything from the previous reply is dropped before parsing, so a failure part way leaves
    // an invalid descriptor with no old values mixed in. The stale flags are cleared only at the
    // very end, after success.
    obj.is_valid = 0;
    obj.code = 0x5000;
    obj.datatype = 0;
    obj.getset = 0;
    obj.formflag = 0;
    mtpvalue_term(obj.default_value);
    mtpvalue_term(obj.current_value);
    mtpdataset_term(obj.dataset);

    if (!mtpbuffer_read_uint16(data, cursor, obj.code)) return fail(obj, "code");
    if (!mtpbuffer_read_uint16(data, cursor, obj.datatype)) return fail(obj, "datatype");
    if (!mtpbuffer_read_uint8(data, cursor, obj.getset)) return fail(obj, "getset");
    // A reply about another property is refused before any of its values are read.
    if (obj.code != obj.property) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "PTP propertyinfo code mismatch");
        return false;
    }
    // The values carry no type of their own in the reply, so the type has to be set before each
    // can be read.
    mtpvalue_set_type(obj.default_value, obj.datatype);
    mtpvalue_set_type(obj.current_value, obj.datatype);
    if (!mtpvalue_read(obj.default_value, data, cursor)) return fail(obj, "default_value");
    if (!mtpvalue_read(obj.current_value, data, cursor)) return fail(obj, "current_value");
    if (!mtpbuffer_read_uint8(data, cursor, obj.formflag)) return fail(obj, "formflag");
    // The form flag stands between the current value and the data set, so the data set can be
    // prepared only now, and must be before mtpdataset_read switches on its form.
    obj.dataset.form = obj.formflag;
    mtpvalue_set_type(obj.dataset.min_value, obj.datatype);
    mtpvalue_set_type(obj.dataset.max_value, obj.datatype);
    mtpvalue_set_type(obj.dataset.step, obj.datatype);
    mtpvalue_set_type(obj.dataset.values, mtpdatatype_to_array(obj.datatype));
    if (!mtpdataset_read(obj.dataset, data, cursor)) return fail(obj, "dataset");

    mtpdataset_expand_range(obj.dataset);
    obj.is_valid = 1;
    obj.value_stale = 0;
    obj.desc_stale = 0;
    // Both stamps move without comparing old and new contents. An unchanged reply never gets this
    // far, so it does not disturb those who watch the stamps.
    version_increment(obj.desc_stamp);
    version_increment(obj.value_stamp);
    return true;
}

// Refreshes the current value alone, using the type left by the last descriptor read. If the read
// fails, the stale flag and the stamp keep their state.
bool mtpdevicepropdesc_read_value(mtpdevicepropdesc_t& obj, const mtpbuffer_t& data, u64& cursor) {
    mtpvalue_t old;
    mtpvalue_init(old);
    mtpvalue_copy(old, obj.current_value);
    const bool ok = mtpvalue_read(obj.current_value, data, cursor);
    if (ok) {
        obj.value_stale = 0;
        // The stamp moves only on a real change: rereading 100 over 100 leaves it, 200 over 100
        // raises it. The value counts as fresh either way.
        if (mtpvalue_ne(old, obj.current_value)) version_increment(obj.value_stamp);
    }
    mtpvalue_term(old);
    return ok;
}

// The values stay readable until the next read. Raising the stamps makes watchers notice that they
// are out of date.
void mtpdevicepropdesc_invalidate(mtpdevicepropdesc_t& obj) {
    obj.value_stale = 1;
    obj.desc_stale = 1;
    version_increment(obj.value_stamp);
    version_increment(obj.desc_stamp);
}

// Each line starts with its own line break, so the text can follow a heading. The empty string
// printed with width indent yields that many spaces.
void mtpdevicepropdesc_dump(const mtpdevicepropdesc_t& obj, string_t& text, int indent) {
    string_append_format(text, "\n%*sProperty:  %s", indent, "", property_name(obj));
    string_append_format(text, "\n%*sData type: %s", indent, "", string_cstr(mtpdatatype_to_str(obj.datatype)));
    string_append_format(text, "\n%*sGet/Set:   %u", indent, "", unsigned(obj.getset));
    string_append_format(text, "\n%*sDefault:   ", indent, "");
    mtpvalue_to_str(obj.default_value, text);
    string_append_format(text, "\n%*sCurrent:   ", indent, "");
    mtpvalue_to_str(obj.current_value, text);
    string_append_format(text, "\n%*sForm flag: %s", indent, "", string_cstr(mtpformflag_to_str(obj.formflag)));
    if (obj.formflag != 0) string_append_format(text, "\n%*sData set:  ", indent, "");
    mtpdataset_to_str(obj.dataset, text);
}

void mtpdevicepropdesc_trace(const mtpdevicepropdesc_t& obj) {
    // The level is tested first so that no text is built when tracing is off.
    if (!log_is_enabled(LOGLEVEL_Trace, LOGCATEGORY_Camera)) return;
    string_t text;
    string_init_cstr(text, "PTP property info:");
    mtpdevicepropdesc_dump(obj, text, 0);
    log_write_string(LOGLEVEL_Trace, LOGCATEGORY_Camera, text);
    string_term(text);
}

}  // namespace zw
