// DeviceInfo dataset: parsing, support queries, overrides, dump and the
// process-wide cache that logs each distinct DeviceInfo once.
#include "zw/mtp/mtpdeviceinfo.h"

#include <cstring>

#include "zw/camera/camera.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"

namespace zw {

namespace {

// One distinct DeviceInfo. type is its index in the cache, and bytes is the cache's own copy of
// the raw dataset.
struct cache_entry_t {
    u32 type;
    buffer_t bytes;
};

// Used only on the thread that identifies cameras; no lock.
struct deviceinfo_cache_t {
    // Counts initialised mtpdeviceinfo_t objects, not entries. The entries array is valid only
    // while this is above zero.
    u32 refcount;
    array_t<cache_entry_t> entries;
};
deviceinfo_cache_t mtpdeviceinfo_cache = {};

// These four characters are the only ones trimmed from the text fields.
bool is_trim_space(u32 c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Returns false so that a reader can log the failing field and leave in a single statement.
bool fail(const char* field) {
    log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to extract PTP DeviceInfo: %s", field);
    return false;
}

// Each element is an array with its own memory, so the inner arrays are terminated before the
// outer one is cleared.
void free_object_properties(mtpdeviceinfo_t& obj) {
    for (auto& list : obj.object_properties) array_term(list);
    array_clear(obj.object_properties);
}

// The lists hold 16-bit codes, so a larger code cannot be in them and is answered without a
// search.
bool list_contains(const array_t<u16>& list, u32 code) {
    if (code > 0xFFFF) return false;
    for (u16 c : list)
        if (c == code) return true;
    return false;
}

// Forces a code into or out of a support list. The first match settles it: it is removed if
// unsupported, and kept without adding a duplicate if supported. A missing code is appended only
// if it fits in 16 bits.
void override_code(array_t<u16>& list, const string_t& name, u32 code, bool supported) {
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "overriding %s to: %s", string_cstr(name),
              supported ? "supported" : "unsupported");
    for (u64 i = 0; i < list.size; ++i) {
        if (array_get(list, i) == code) {
            if (!supported) array_remove(list, i, 1);
            return;
        }
    }
    if (supported && code <= 0xFFFF) {
        array_append(list, u16(code));
        // The code was put at the end whatever its value, so the list can no longer claim to be in
        // order.
        list.is_sorted = false;
    }
}

// Adds a title and one line per code. The empty string printed with width indent yields the
// leading spaces, and the codes are indented two further. The name callback takes the protocol
// first, then the code.
void dump_codes(string_t& text, int indent, const char* title, const array_t<u16>& list,
                const string_t& (*name)(u32, u32), u32 protocol) {
    string_append_format(text, "\n%*s%s", indent, "", title);
    for (u16 c : list)
        string_append_format(text, "\n%*s%04X - %s", indent + 2, "", unsigned(c), string_cstr(name(protocol, c)));
}

}  // namespace

// Besides setting up the fields, this takes a reference on the shared cache, and the first object
// creates its entries array. Every init therefore needs exactly one matching term.
void mtpdeviceinfo_init(mtpdeviceinfo_t& obj) {
    obj.standard_version = 0;
    obj.extension_id = 0;
    obj.mtp_version = 0;
    string_init(obj.extensions);
    obj.functional_mode = 0;
    array_init(obj.supported_operations);
    array_init(obj.supported_events);
    array_init(obj.supported_properties);
    array_init(obj.capture_formats);
    array_init(obj.playback_formats);
    string_init(obj.manufacturer);
    string_init(obj.model);
    string_init(obj.device_version);
    string_init(obj.serial_number);
    array_init(obj.object_properties);
    buffer_init(obj.raw);
    obj.raw.tag = memorytag("mtp");
    obj.serial_start = 0;
    obj.serial_end = 0;
    if (mtpdeviceinfo_cache.refcount++ == 0) array_init(mtpdeviceinfo_cache.entries);
}

// Frees the fields and gives back the cache reference. Calling it twice for one init would take
// away a reference that belongs to another object.
void mtpdeviceinfo_term(mtpdeviceinfo_t& obj) {
    string_term(obj.extensions);
    array_term(obj.supported_operations);
    array_term(obj.supported_events);
    array_term(obj.supported_properties);
    array_term(obj.capture_formats);
    array_term(obj.playback_formats);
    string_term(obj.manufacturer);
    string_term(obj.model);
    string_term(obj.device_version);
    string_term(obj.serial_number);
    free_object_properties(obj);
    array_term(obj.object_properties);
    buffer_term(obj.raw);
    zw_ASSERT(mtpdeviceinfo_cache.refcount > 0);
    if (mtpdeviceinfo_cache.refcount == 0) return;
    // The last object takes the cache with it. Objects created later start with an empty cache,
    // and type numbers begin at 0 again.
    if (--mtpdeviceinfo_cache.refcount == 0) {
        for (auto& e : mtpdeviceinfo_cache.entries) buffer_term(e.bytes);
        array_term(mtpdeviceinfo_cache.entries);
    }
}

// Parses the dataset from cursor onwards, in the fixed order of its fields; each read moves the
// cursor to the next one, so the reads cannot be reordered. On failure it returns false with the
// fields read so far filled in. raw is replaced only on success.
bool mtpdeviceinfo_read(mtpdeviceinfo_t& obj, const mtpbuffer_t& data, u64& cursor) {
    // Everything parsed earlier is cleared first, so the same object can be read into again
    // without mixing two cameras.
    obj.standard_version = 0;
    obj.extension_id = 0;
    obj.mtp_version = 0;
    obj.functional_mode = 0;
    string_clear(obj.extensions);
    array_clear(obj.supported_operations);
    array_clear(obj.supported_events);
    array_clear(obj.supported_properties);
    array_clear(obj.capture_formats);
    array_clear(obj.playback_formats);
    string_clear(obj.manufacturer);
    string_clear(obj.model);
    string_clear(obj.device_version);
    string_clear(obj.serial_number);
    free_object_properties(obj);
    obj.serial_start = 0;
    obj.serial_end = 0;

    if (!mtpbuffer_read_uint16(data, cursor, obj.standard_version)) return fail("standard_version");
    if (!mtpbuffer_read_uint32(data, cursor, obj.extension_id)) return fail("extension_id");
    if (!mtpbuffer_read_uint16(data, cursor, obj.mtp_version)) return fail("mtp_version");
    if (!mtpbuffer_read_string(data, cursor, obj.extensions)) return fail("extensions");
    if (!mtpbuffer_read_uint16(data, cursor, obj.functional_mode)) return fail("functional_mode");
    if (!mtpbuffer_read_auint16(data, cursor, obj.supported_operations)) return fail("supported_operations");
    if (!mtpbuffer_read_auint16(data, cursor, obj.supported_events)) return fail("supported_events");
    if (!mtpbuffer_read_auint16(data, cursor, obj.supported_properties)) return fail("supported_properties");
    if (!mtpbuffer_read_auint16(data, cursor, obj.capture_formats)) return fail("capture_formats");
    if (!mtpbuffer_read_auint16(data, cursor, obj.playback_formats)) return fail("playback_formats");
    if (!mtpbuffer_read_string(data, cursor, obj.manufacturer)) return fail("manufacturer");
    if (!mtpbuffer_read_string(data, cursor, obj.model)) return fail("model");
    if (!mtpbuffer_read_string(data, cursor, obj.device_version)) return fail("device_version");
    // The cursor is saved around this read so that the range covers all the bytes of the serial
    // field as sent. mtpdeviceinfo_cache_add skips that range when it compares datasets.
    const u64 serial_start = cursor;
    if (!mtpbuffer_read_string(data, cursor, obj.serial_number)) return fail("serial_number");
    obj.serial_start = serial_start;
    obj.serial_end = cursor;

    // Cleaning changes only the text fields. The raw bytes and the serial range still describe
    // what the camera sent.
    string_trim(obj.manufacturer, is_trim_space);
    string_trim(obj.model, is_trim_space);
    string_trim(obj.device_version, is_trim_space);
    camera_normalise_serial(obj.serial_number);
    // The whole buffer is copied, not only the part parsed here, because the serial offsets count
    // from the start of the buffer.
    const u64 n = mtpbuffer_num_bytes(data);
    if (n)
        buffer_set(obj.raw, mtpbuffer_ptr(data), n);
    else
        buffer_clear(obj.raw);
    return true;
}

bool mtpdeviceinfo_supports_operation(const mtpdeviceinfo_t& obj, u32 code) {
    return list_contains(obj.supported_operations, code);
}
bool mtpdeviceinfo_supports_event(const mtpdeviceinfo_t& obj, u32 code) {
    return list_contains(obj.supported_events, code);
}
bool mtpdeviceinfo_supports_property(const mtpdeviceinfo_t& obj, u32 code) {
    return list_contains(obj.supported_properties, code);
}

// capture_formats and object_properties run in parallel: the list at index i belongs to the format
// at index i. With two formats but only one list loaded, a query for the second format returns
// false.
bool mtpdeviceinfo_supports_object_property(const mtpdeviceinfo_t& obj, u32 format, u32 code) {
    for (u64 i = 0; i < obj.capture_formats.size; ++i) {
        if (array_get(obj.capture_formats, i) != format) continue;
        if (i >= obj.object_properties.size) return false;
        return list_contains(array_get(obj.object_properties, i), code);
    }
    return false;
}

// protocol serves only to find the name for the log line; the list is changed by code alone.
void mtpdeviceinfo_override_operation(mtpdeviceinfo_t& obj, u32 protocol, u32 code, bool supported) {
    override_code(obj.supported_operations, mtpoperation_to_str(protocol, code), code, supported);
}

void mtpdeviceinfo_override_property(mtpdeviceinfo_t& obj, u32 protocol, u32 code, bool supported) {
    override_code(obj.supported_properties, mtpproperty_to_str(protocol, code), code, supported);
}

// Each line starts with a newline instead of ending with one, so the dump can follow a heading
// already in text.
void mtpdeviceinfo_dump(const mtpdeviceinfo_t& obj, u32 protocol, string_t& text, int indent) {
    string_append_format(text, "\n%*sStandard Version:        %u", indent, "", unsigned(obj.standard_version));
    string_append_format(text, "\n%*sPTP Vendor Extension ID: %u", indent, "", obj.extension_id);
    string_append_format(text, "\n%*sPTP Version:             %u", indent, "", unsigned(obj.mtp_version));
    string_append_format(text, "\n%*sPTP Extensions:          %s", indent, "", string_cstr(obj.extensions));
    string_append_format(text, "\n%*sFunctional Mode:         %u", indent, "", unsigned(obj.functional_mode));
    dump_codes(text, indent, "Operations Supported:", obj.supported_operations, mtpoperation_to_str, protocol);
    dump_codes(text, indent, "Events Supported:", obj.supported_events, mtpevent_to_str, protocol);
    dump_codes(text, indent, "Device Properties Supported:", obj.supported_properties, mtpproperty_to_str, protocol);
    dump_codes(text, indent, "Capture Formats:", obj.capture_formats, mtpobjectformat_to_str, protocol);
    dump_codes(text, indent, "Playback Formats:", obj.playback_formats, mtpobjectformat_to_str, protocol);
    string_append_format(text, "\n%*sManufacturer:            %s", indent, "", string_cstr(obj.manufacturer));
    string_append_format(text, "\n%*sModel:                   %s", indent, "", string_cstr(obj.model));
    string_append_format(text, "\n%*sDevice Version:          %s", indent, "", string_cstr(obj.device_version));
    string_append_format(text, "\n%*sSerial Number:           %s", indent, "", string_cstr(obj.serial_number));
    for (u64 i = 0; i < obj.object_properties.size; ++i) {
        // A list without a matching format is still printed, under the name given for format 0.
        const u32 format = i < obj.capture_formats.size ? array_get(obj.capture_formats, i) : 0;
        string_append_format(text, "\n%*sObject Properties Supported for: %s", indent, "",
                             string_cstr(mtpobjectformat_to_str(protocol, format)));
        for (u16 c : array_get(obj.object_properties, i))
            string_append_format(text, "\n%*s%04X - %s", indent + 2, "", unsigned(c),
                                 string_cstr(mtpproperty_to_str(protocol, c)));
    }
}

// Looks for a dataset that is equal apart from its serial number. If there is one, a single line
// refers to its type; if not, the dataset is stored and dumped in full. At least one initialised
// object must exist, as the cache lives only that long.
void mtpdeviceinfo_cache_add(const mtpdeviceinfo_t& obj, u32 protocol) {
    zw_ASSERT(mtpdeviceinfo_cache.refcount > 0);
    if (mtpdeviceinfo_cache.refcount == 0) return;
    const u64 n = buffer_num_bytes(obj.raw);
    const u8* bytes = buffer_ptr(obj.raw);
    // The range is clamped to the data. With 300 bytes and a serial at 250 to 275, bytes 0 to 249
    // and 275 to 299 are compared. With the range at 0 to 0, all bytes are.
    const u64 start = obj.serial_start < n ? obj.serial_start : n;
    const u64 end = obj.serial_end < n ? obj.serial_end : n;
    for (const cache_entry_t& e : mtpdeviceinfo_cache.entries) {
        // Equal sizes are required first, which keeps both comparisons inside the other buffer. A
        // serial field of a different length thus makes a separate entry.
        if (buffer_num_bytes(e.bytes) != n) continue;
        const u8* other = buffer_ptr(e.bytes);
        // Empty stretches are skipped, so memcmp is not called with the pointer of an empty
        // buffer.
        if (start && std::memcmp(other, bytes, start) != 0) continue;
        if (end < n && std::memcmp(other + end, bytes + end, n - end) != 0) continue;
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "PTP device info: serial number %s, see previous %s (type %d)",
                  string_cstr(obj.serial_number), string_cstr(obj.model), int(e.type));
        return;
    }
    cache_entry_t entry;
    // Taken before the append, so the number equals the index the entry will have: the first
    // dataset is type 0.
    entry.type = u32(mtpdeviceinfo_cache.entries.size);
    buffer_init(entry.bytes);
    entry.bytes.tag = memorytag("mtp");
    if (n) buffer_set(entry.bytes, bytes, n);
    // The bytes now belong to the cache and are released by the last mtpdeviceinfo_term, so they
    // are not terminated here.
    array_append(mtpdeviceinfo_cache.entries, entry);
    // The entry is stored whether or not logging is on; only the costly text is skipped.
    if (log_is_enabled(LOGLEVEL_Info, LOGCATEGORY_Camera)) {
        string_t text;
        string_init(text);
        string_format(text, "PTP device info: %s (type %d)", string_cstr(obj.model), int(entry.type));
        mtpdeviceinfo_dump(obj, protocol, text, 0);
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s", string_cstr(text));
        string_term(text);
    }
}

// Returns 0 when no object holds the cache, without touching the entries array.
u64 mtpdeviceinfo_cache_size() { return mtpdeviceinfo_cache.refcount ? mtpdeviceinfo_cache.entries.size : 0; }

}  // namespace zw
