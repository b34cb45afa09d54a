// Sony UMC properties: every descriptor in one data phase, the property
// slots bound to the module's properties, and the display texts of its values.
#include <strings.h>

#include <cstring>

#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/mtp/generic.h"
#include "zw/mtp/mtpcontext.h"
#include "zw/mtp/sony.h"
#include "zw/mtp/umc.h"

namespace zw {

namespace {

constexpr u32 SHUTTERSPEED_BULB = 0xFFFFFFFE;
constexpr u32 ISO_AUTO = 0xFFFFFF;

// Slots bound to the module's properties when DeviceInfo lists `need` and
// `need2` (MTPPROPERTY_NONE: nothing more needed).
const mtpslotrow_t k_umc_slots[] = {
    {CAMERAPROPERTYTYPE_Quality, MTPPROPERTY_SonyUMC_ImageSize, MTPPROPERTY_SonyUMC_CompressionSetting,
     MTPPROPERTY_SonyUMC_CompressionSetting, MTPPROPERTY_SonyUMC_ImageSize, umc_update_quality, umc_write_quality,
     generic_increment_property, nullptr},
    {CAMERAPROPERTYTYPE_ColourTemperature, MTPPROPERTY_SonyUMC_ColourTemperature, MTPPROPERTY_NONE,
     MTPPROPERTY_SonyUMC_ColourTemperature, MTPPROPERTY_NONE, umc_update_colourtemperature, generic_write_property,
     generic_increment_property, nullptr},
    {CAMERAPROPERTYTYPE_ProgramMode, MTPPROPERTY_SonyUMC_ExposureMode, MTPPROPERTY_NONE,
     MTPPROPERTY_SonyUMC_ExposureMode, MTPPROPERTY_NONE, generic_update_property, generic_write_property,
     generic_increment_property, nullptr},
    {CAMERAPROPERTYTYPE_FocusMode, MTPPROPERTY_SonyUMC_FocusMode, MTPPROPERTY_NONE, MTPPROPERTY_SonyUMC_FocusMode,
     MTPPROPERTY_NONE, generic_update_property, generic_write_property, generic_increment_property, nullptr},
    {CAMERAPROPERTYTYPE_DriveMode, MTPPROPERTY_SonyUMC_DriveMode, MTPPROPERTY_NONE, MTPPROPERTY_SonyUMC_DriveMode,
     MTPPROPERTY_NONE, generic_update_property, generic_write_property, generic_increment_property, nullptr},
    {CAMERAPROPERTYTYPE_WhiteBalance, MTPPROPERTY_SonyUMC_WhiteBalance, MTPPROPERTY_NONE,
     MTPPROPERTY_SonyUMC_WhiteBalance, MTPPROPERTY_NONE, generic_update_property, generic_write_property,
     generic_increment_property, nullptr},
    {CAMERAPROPERTYTYPE_Storage, MTPPROPERTY_SonyUMC_SaveMedia, MTPPROPERTY_NONE, MTPPROPERTY_SonyUMC_SaveMedia,
     MTPPROPERTY_NONE, generic_update_property, generic_write_property, generic_increment_property, nullptr},
    {CAMERAPROPERTYTYPE_Aperture, MTPPROPERTY_SonyUMC_FNumber, MTPPROPERTY_NONE, MTPPROPERTY_SonyUMC_FNumber,
     MTPPROPERTY_NONE, generic_update_property, generic_write_property, umc_increment_property, nullptr},
    {CAMERAPROPERTYTYPE_ShutterSpeed, MTPPROPERTY_SonyUMC_ShutterSpeed, MTPPROPERTY_NONE,
     MTPPROPERTY_SonyUMC_ShutterSpeed, MTPPROPERTY_NONE, generic_update_property, generic_write_property,
     umc_increment_property, nullptr},
    {CAMERAPROPERTYTYPE_ISO, MTPPROPERTY_SonyUMC_ISO, MTPPROPERTY_NONE, MTPPROPERTY_SonyUMC_ISO, MTPPROPERTY_NONE,
     generic_update_property, generic_write_property, umc_increment_property, nullptr},
    {CAMERAPROPERTYTYPE_Exposure, MTPPROPERTY_SonyUMC_ExposureCompensation, MTPPROPERTY_NONE,
     MTPPROPERTY_SonyUMC_ExposureCompensation, MTPPROPERTY_NONE, generic_update_property, generic_write_property,
     umc_increment_property, nullptr},
};

bool is_integer(const mtpvalue_t& value) {
    return value.type != MTPDATATYPE_STR && !mtpdatatype_is_array(value.type) && mtpdatatype_width(value.type) != 0;
}

// ZoomInfo is a position only as a byte array with at least one element.
bool zoom_position(const mtpvalue_t& value, u32& position) {
    if (value.type != MTPDATATYPE_AUINT8 || mtpvalue_array_size(value) == 0) return false;
    position = u32(mtpvalue_array_get_uint(value, 0));
    return true;
}

// Texts made from the number of a UMC value; false for the others.
bool number_text(string_t& out, u32 code, const mtpvalue_t& value) {
    u32 position = 0;
    if (code == MTPPROPERTY_SonyUMC_ZoomInfo && zoom_position(value, position)) {
        string_format(out, "%u %%", position);
        return true;
    }
    if (!is_integer(value)) return false;
    const u32 v = mtpvalue_as_uint(value);
    switch (code) {
    case MTPPROPERTY_SonyUMC_FNumber: {
        const u32 n = v & 0xFFFF;
        if (n % 100 != 0)
            string_format(out, "%.1f", double(f32(n) / 100.0f));
        else
            string_format(out, "%d", int(n / 100));
        return true;
    }
    case MTPPROPERTY_SonyUMC_ShutterSpeed:
        if (v == SHUTTERSPEED_BULB) return false;  // the list's text
        sony_shutterspeed_str(out, v);
        return true;
    case MTPPROPERTY_SonyUMC_ColourTemperature: string_format(out, "%dK", int(v & 0xFFFF)); return true;
    case MTPPROPERTY_SonyUMC_ISO:
        if (v == ISO_AUTO) return false;  // the list's text
        string_format(out, "%d", int(v));
        return true;
    default: return false;
    }
}

void current_text(mtpdevice_t& device, const mtpdevicepropdesc_t& desc, u32 code, string_t& out) {
    string_clear(out);
    device.hooks.compute_str(device, out, desc.current_value, code);
}

// One record into its descriptor, whose code the cursor has just passed;
// false when a field does not read (logged by the field reader).
bool read_record(mtpdevicepropdesc_t& desc, u16 code, const mtpbuffer_t& buf, u64& cursor) {
    sony_devicepropdesc_reset(desc);
    desc.code = code;
    if (!sony_devicepropdesc_read_fields(desc, buf, cursor)) return false;
    desc.is_valid = 1;
    desc.value_stale = 0;
    desc.desc_stale = 0;
    version_increment(desc.desc_stamp);
    version_increment(desc.value_stamp);
    if (code == MTPPROPERTY_SonyUMC_ColourTemperature) mtpdataset_expand_range(desc.dataset);
    return true;
}

// The records into their descriptors. A record has no length of its own, so
// the pass ends at the first one that cannot be taken: a code that does not
// read, a code without a descriptor, or fields that do not read. The count
// comes from the module, so running out of bytes ends the pass too.
void read_records(mtpdevice_t& device, const mtpbuffer_t& buf, u64& cursor, u64 count) {
    string_t& before = *tls_push_string();
    string_t& after = *tls_push_string();
    string_t& name = *tls_push_string();
    for (u64 i = 0; i < count; ++i) {
        u16 code = 0;
        if (!mtpbuffer_read_uint16(buf, cursor, code)) break;
        mtpdevicepropdesc_t* desc = mtpdevice_find_propdesc(device, code);
        if (!desc) break;
        current_text(device, *desc, code, before);
        if (!read_record(*desc, code, buf, cursor)) break;
        current_text(device, *desc, code, after);
        if (!string_eq(before, after)) {
            mtpdevice_property_name(device, code, name);
            log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] PTP property value: %s - %s", mtpdevice_name(device),
                      string_cstr(name), string_cstr(after));
        }
    }
    tls_pop_string();
    tls_pop_string();
    tls_pop_string();
}

}  // namespace

void umc_read_all_properties(mtpdevice_t& device) {
    zw_ASSERT(device.hooks.compute_str != nullptr);
    if (!device.hooks.compute_str) return;
    mtpcontext_t ctx;
    mtpcontext_init(ctx);
    mtpbuffer_t& buf = mtpcontext_buffer(ctx);
    u64 cursor = 0;
    u64 count = 0;
    if (mtpdevice_execute_read(device, buf, MTPOPERATION_SonyUMC_SDIO_GetAllExtDevicePropInfo, mtpparams_make()) &&
        mtpbuffer_read_uint64(buf, cursor, count) && count != 0)
        read_records(device, buf, cursor, count);
    mtpcontext_term(ctx);

    const string_t& shutter = device.properties[CAMERAPROPERTYTYPE_ShutterSpeed].base->value;
    mtpdevice_set_bulb_enabled(device, strcasecmp(string_cstr(shutter), "Bulb") == 0);

    u32 position = 0;
    if (const mtpdevicepropdesc_t* zoom = mtpdevice_get_propdesc(device, MTPPROPERTY_SonyUMC_ZoomInfo, true))
        if (zoom_position(zoom->current_value, position))
            mtpdevice_set_powerzoom_position(device, s32(position), device.camera.powerzoom.target);
}

void umc_install_slots(mtpdevice_t& device) { mtpdevice_bind_slots(device, k_umc_slots, umc_compute_str); }

void umc_compute_str(mtpdevice_t& device, string_t& out, const mtpvalue_t& value, u32 code) {
    if (number_text(out, code, value)) return;
    // The fixed texts of the name tables, and the Standard text of the rest.
    generic_compute_str(device, out, value, code);
}

bool umc_increment_property(mtpdevice_t& device, mtpcameraproperty_t& slot, s32 step) {
    if (step == 0) return true;
    return umc_control(device, slot.code, step);
}

bool umc_update_colourtemperature(mtpdevice_t& device, mtpcameraproperty_t& slot) {
    return sony_update_colourtemperature_by(device, slot, MTPPROPERTY_SonyUMC_WhiteBalance);
}

bool umc_update_quality(mtpdevice_t& device, mtpcameraproperty_t& slot) {
    return sony_update_quality_by(device, slot, MTPPROPERTY_SonyUMC_CompressionSetting, MTPPROPERTY_SonyUMC_ImageSize);
}

bool umc_write_quality(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index) {
    if (!mtpdevice_find_propdesc(device, MTPPROPERTY_SonyUMC_CompressionSetting) ||
        !mtpdevice_find_propdesc(device, MTPPROPERTY_SonyUMC_ImageSize))
        return false;
    if (u64(index) >= stringarray_size(slot.base->range) || u64(index) >= array_size(slot.values)) return false;
    const u32 next = array_get(slot.values, index);
    const u32 format = next & 0xFFFF;
    const u32 size = next >> 16;
    // From a RAW choice the format goes first, otherwise the size.
    bool ok;
    if (std::strstr(string_cstr(slot.base->value), "RAW")) {
        const bool format_ok = mtpdevice_write_property_index(device, MTPPROPERTY_SonyUMC_CompressionSetting, format);
        const bool size_ok = mtpdevice_write_property_index(device, MTPPROPERTY_SonyUMC_ImageSize, size);
        ok = format_ok && size_ok;
    } else {
        const bool size_ok = mtpdevice_write_property_index(device, MTPPROPERTY_SonyUMC_ImageSize, size);
        const bool format_ok = mtpdevice_write_property_index(device, MTPPROPERTY_SonyUMC_CompressionSetting, format);
        ok = size_ok && format_ok;
    }
    return ok;
}

}  // namespace zw
