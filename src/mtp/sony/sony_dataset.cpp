// The Sony property dataset: every descriptor with its current and allowed
// values in one data phase, read on each poll, and the adjustments that turn
// Sony's lists into lists the property slots can offer.
#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/mtp/mtpcontext.h"
#include "zw/mtp/sony.h"

namespace zw {

namespace {

// The extended device info version whose records carry a second, replacing enumeration.
constexpr u32 SONY_VERSION_LISTS = 300;
// The power-zoom position is a percentage in the low 24 bits of ZoomInfo.
constexpr u32 ZOOMINFO_MASK = 0xFFFFFF;
constexpr u32 ZOOMINFO_MAX = 100;
// ISO values above this are special modes without a display text ("AUTO" is this value).
constexpr s32 ISO_AUTO = 0xFFFFFF;

// The drive modes that have a display text; the camera's others are not offered.
constexpr u32 k_drive_modes[] = {0x1,     0x2,     0x8003,  0x8004,  0x8005,  0x8010,  0x8012,  0x8015,
                                 0x8018,  0x8019,  0x8028,  0x8029,  0x10002, 0x18010, 0x18012, 0x18015,
                                 0x38003, 0x38004, 0x38005, 0x68018, 0x68028, 0x68029, 0x78019};

bool fail(const mtpdevicepropdesc_t& desc, const char* field) {
    log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to extract PTP propertyinfo: %s (%s)", field,
              string_cstr(mtpproperty_to_str(desc.protocol, desc.property)));
    return false;
}

bool is_integer(u32 type) { return type >= MTPDATATYPE_INT8 && type <= MTPDATATYPE_UINT64; }

// Whether the value filter removes anything of this property at all.
bool has_hidden_values(u32 protocol, u32 code) {
    return code == MTPPROPERTY_StillCaptureMode ||
           (protocol == MTPPROTOCOL_SonyAlpha && code == MTPPROPERTY_SonyAlpha_ISO);
}

// Drops the hidden values, keeping the order of the others.
template <typename T>
void remove_hidden(array_t<T>& values, u32 protocol, u32 code) {
    u64 kept = 0;
    for (u64 i = 0; i < array_size(values); ++i) {
        const T v = array_get(values, i);
        if (!sony_value_is_hidden(protocol, code, s64(v))) array_lock(values, kept++) = v;
    }
    array_remove(values, kept, array_size(values) - kept);
}

void remove_hidden_values(mtpdevicepropdesc_t& desc) {
    if (!has_hidden_values(desc.protocol, desc.property)) return;
    mtpvalue_t& v = desc.dataset.values;
    const u32 p = desc.protocol;
    const u32 c = desc.property;
    switch (v.type) {
    case MTPDATATYPE_AINT8: remove_hidden(v.ai8, p, c); break;
    case MTPDATATYPE_AUINT8: remove_hidden(v.au8, p, c); break;
    case MTPDATATYPE_AINT16: remove_hidden(v.ai16, p, c); break;
    case MTPDATATYPE_AUINT16: remove_hidden(v.au16, p, c); break;
    case MTPDATATYPE_AINT32: remove_hidden(v.ai32, p, c); break;
    case MTPDATATYPE_AUINT32: remove_hidden(v.au32, p, c); break;
    case MTPDATATYPE_AINT64: remove_hidden(v.ai64, p, c); break;
    case MTPDATATYPE_AUINT64: remove_hidden(v.au64, p, c); break;
    default: break;  // values of another kind (texts) have no filter
    }
}

// Appends an integer or a text to a list of its kind; false for any other
// value (an array the camera chose as the property's type).
bool append_value(mtpvalue_t& values, const mtpvalue_t& value) {
    if (value.type == MTPDATATYPE_STR) {
        if (values.type != MTPDATATYPE_ASTR) return false;
        stringarray_append(values.astr, value.str);
        return true;
    }
    if (!is_integer(value.type) || values.type != mtpdatatype_to_array(value.type)) return false;
    const u64 v = value.integer;
    switch (values.type) {
    case MTPDATATYPE_AINT8: return array_append(values.ai8, s8(v));
    case MTPDATATYPE_AUINT8: return array_append(values.au8, u8(v));
    case MTPDATATYPE_AINT16: return array_append(values.ai16, s16(v));
    case MTPDATATYPE_AUINT16: return array_append(values.au16, u16(v));
    case MTPDATATYPE_AINT32: return array_append(values.ai32, s32(v));
    case MTPDATATYPE_AUINT32: return array_append(values.au32, u32(v));
    case MTPDATATYPE_AINT64: return array_append(values.ai64, s64(v));
    case MTPDATATYPE_AUINT64: return array_append(values.au64, v);
    default: return false;
    }
}

bool values_match_current(const mtpdevicepropdesc_t& desc) {
    const bool ok = desc.dataset.values.type == mtpdatatype_to_array(desc.current_value.type);
    zw_ASSERT(ok);
    return ok;
}

// The lists as the property slots offer them under the camera's protocol version.
void adjust_for_version(mtpdevicepropdesc_t& desc, u32 protocol_version) {
    const u32 code = desc.property;
    if (protocol_version == SONY_VERSION_LISTS) {
        if (code == MTPPROPERTY_SonyAlpha_ColourTemperature) mtpdataset_expand_range(desc.dataset);
        if (code == MTPPROPERTY_ExposureProgramMode) desc.getset = 0;
        return;
    }
    // Older versions change these values by steps, not by choice.
    if (sony_property_is_stepped(desc.protocol, code)) desc.getset = 1;
    switch (code) {
    case MTPPROPERTY_FNumber:
    case MTPPROPERTY_ExposureBiasCompensation:
    case MTPPROPERTY_SonyAlpha_ShutterSpeed:
    case MTPPROPERTY_SonyAlpha_ISO: sony_devicepropdesc_keep_current(desc); break;
    case MTPPROPERTY_ExposureProgramMode:
        if (desc.formflag == MTPFORMFLAG_Enumeration) sony_devicepropdesc_keep_current(desc);
        break;
    case MTPPROPERTY_SonyAlpha_ColourTemperature: mtpdataset_expand_range(desc.dataset); break;
    default: break;
    }
}

// The display text of a descriptor's current value.
void current_text(mtpdevice_t& device, const mtpdevicepropdesc_t& desc, u32 code, string_t& out) {
    string_clear(out);
    device.hooks.compute_str(device, out, desc.current_value, code);
}

void log_value(mtpdevice_t& device, const mtpdevicepropdesc_t& desc, u32 code, const string_t& text, string_t& name) {
    mtpdevice_property_name(device, code, name);
    if (desc.formflag == MTPFORMFLAG_Range)
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] PTP property value: %s - %s (min %d, max %d, step %d)",
                  mtpdevice_name(device), string_cstr(name), string_cstr(text),
                  int(mtpvalue_as_int(desc.dataset.min_value)), int(mtpvalue_as_int(desc.dataset.max_value)),
                  int(mtpvalue_as_int(desc.dataset.step)));
    else
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] PTP property value: %s - %s", mtpdevice_name(device),
                  string_cstr(name), string_cstr(text));
}

// Reads the records into their descriptors. A record has no length of its
// own, so the pass ends at the first one that cannot be taken: a code that
// does not read, a code without a descriptor, or fields that do not read
// (logged by the record reader). The records after it wait for the next poll.
void read_records(mtpdevice_t& device, const mtpbuffer_t& buf, u64& cursor, u32 count) {
    string_t& before = *tls_push_string();
    string_t& after = *tls_push_string();
    string_t& name = *tls_push_string();
    for (u32 i = 0; i < count; ++i) {
        u64 peek = cursor;
        u16 code = 0;
        if (!mtpbuffer_read_uint16(buf, peek, code)) break;
        mtpdevicepropdesc_t* desc = mtpdevice_find_propdesc(device, code);
        if (!desc) break;
        current_text(device, *desc, code, before);
        if (!sony_devicepropdesc_read(*desc, device.sony.protocol_version, buf, cursor)) break;
        current_text(device, *desc, code, after);
        if (!string_eq(before, after)) log_value(device, *desc, code, after, name);
    }
    tls_pop_string();
    tls_pop_string();
    tls_pop_string();
}

}  // namespace

u32 sony_value_u32(const mtpvalue_t& value) { return is_integer(value.type) ? mtpvalue_as_uint(value) : 0; }

void sony_read_all_properties(mtpdevice_t& device) {
    zw_ASSERT(device.hooks.compute_str != nullptr);
    if (!device.hooks.compute_str ||
        !mtpdeviceinfo_supports_operation(device.deviceinfo, MTPOPERATION_SonyAlpha_GetDevicePropValues))
        return;
    mtpcontext_t ctx;
    mtpcontext_init(ctx);
    mtpbuffer_t& buf = mtpcontext_buffer(ctx);
    u64 cursor = 0;
    u32 count = 0;
    u32 reserved = 0;
    const bool ok = mtpdevice_execute_read(device, buf, MTPOPERATION_SonyAlpha_GetDevicePropValues, mtpparams_make()) &&
                    mtpbuffer_read_uint32(buf, cursor, count) && mtpbuffer_read_uint32(buf, cursor, reserved);
    if (ok) read_records(device, buf, cursor, count);
    mtpcontext_term(ctx);
    if (!ok) return;
    if (count != 0) mtpdevice_add_pending_flags(device, MTPDEVICE_PENDING_PROPERTIES);

    // The pass has just refreshed every descriptor: taking ZoomInfo needs no
    // stale marking, which would only raise the refresh bits once more.
    if (const mtpdevicepropdesc_t* zoom = mtpdevice_get_propdesc(device, MTPPROPERTY_SonyAlpha_ZoomInfo, false)) {
        u32 position = sony_value_u32(zoom->current_value) & ZOOMINFO_MASK;
        if (position > ZOOMINFO_MAX) position = ZOOMINFO_MAX;
        mtpdevice_set_powerzoom_position(device, s32(position), device.camera.powerzoom.target);
    }
}

void sony_devicepropdesc_reset(mtpdevicepropdesc_t& desc) {
    desc.is_valid = 0;
    desc.code = MTPPROPERTY_NONE;
    desc.datatype = 0;
    desc.getset = 0;
    mtpvalue_term(desc.default_value);
    mtpvalue_term(desc.current_value);
    desc.formflag = 0;
    mtpdataset_term(desc.dataset);
}

bool sony_devicepropdesc_read(mtpdevicepropdesc_t& desc, u32 protocol_version, const mtpbuffer_t& data, u64& cursor) {
    sony_devicepropdesc_reset(desc);
    if (!mtpbuffer_read_uint16(data, cursor, desc.code)) return fail(desc, "code");
    if (!sony_devicepropdesc_read_fields(desc, data, cursor)) return false;
    mtpdataset_t& set = desc.dataset;
    // The second enumeration replaces the first.
    if (protocol_version == SONY_VERSION_LISTS && desc.formflag == MTPFORMFLAG_Enumeration &&
        !mtpdataset_read(set, data, cursor))
        return fail(desc, "dataset");

    desc.is_valid = 1;
    desc.value_stale = 0;
    desc.desc_stale = 0;
    version_increment(desc.desc_stamp);
    version_increment(desc.value_stamp);

    remove_hidden_values(desc);
    adjust_for_version(desc, protocol_version);
    if (desc.formflag == MTPFORMFLAG_Enumeration && values_match_current(desc) &&
        !mtpvalue_array_contains(set.values, desc.current_value))
        append_value(set.values, desc.current_value);
    return true;
}

bool sony_devicepropdesc_read_fields(mtpdevicepropdesc_t& desc, const mtpbuffer_t& data, u64& cursor) {
    if (!mtpbuffer_read_uint16(data, cursor, desc.datatype)) return fail(desc, "datatype");
    if (!mtpbuffer_read_uint8(data, cursor, desc.getset)) return fail(desc, "getset");
    if (desc.code != desc.property) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "PTP propertyinfo code mismatch");
        return false;
    }
    u8 reserved = 0;
    mtpbuffer_read_uint8(data, cursor, reserved);
    mtpvalue_set_type(desc.default_value, desc.datatype);
    mtpvalue_set_type(desc.current_value, desc.datatype);
    if (!mtpvalue_read(desc.default_value, data, cursor)) return fail(desc, "default_value");
    if (!mtpvalue_read(desc.current_value, data, cursor)) return fail(desc, "current_value");
    if (!mtpbuffer_read_uint8(data, cursor, desc.formflag)) return fail(desc, "formflag");
    mtpdataset_t& set = desc.dataset;
    set.form = desc.formflag;
    mtpvalue_set_type(set.min_value, desc.datatype);
    mtpvalue_set_type(set.max_value, desc.datatype);
    mtpvalue_set_type(set.step, desc.datatype);
    mtpvalue_set_type(set.values, mtpdatatype_to_array(desc.datatype));
    if (!mtpdataset_read(set, data, cursor)) return fail(desc, "dataset");
    return true;
}

bool sony_value_is_hidden(u32 protocol, u32 code, s64 value) {
    if (code == MTPPROPERTY_StillCaptureMode) {
        for (u32 mode : k_drive_modes)
            if (u32(value) == mode) return false;
        return true;
    }
    if (protocol == MTPPROTOCOL_SonyAlpha && code == MTPPROPERTY_SonyAlpha_ISO) return s32(value) > ISO_AUTO;
    return false;
}

bool sony_property_is_stepped(u32 protocol, u32 code) {
    switch (code) {
    case MTPPROPERTY_WhiteBalance:
    case MTPPROPERTY_FNumber:
    case MTPPROPERTY_FocusMode:
    case MTPPROPERTY_ExposureMeteringMode:
    case MTPPROPERTY_ExposureBiasCompensation:
    case MTPPROPERTY_StillCaptureMode: return true;
    case MTPPROPERTY_SonyAlpha_ShutterSpeed:
    case MTPPROPERTY_SonyAlpha_ISO: return protocol == MTPPROTOCOL_SonyAlpha;
    default: return false;
    }
}

void sony_devicepropdesc_keep_current(mtpdevicepropdesc_t& desc) {
    if (!values_match_current(desc)) return;
    mtpvalue_clear(desc.dataset.values);
    // A current value that is itself an array leaves the list empty.
    append_value(desc.dataset.values, desc.current_value);
}

}  // namespace zw
