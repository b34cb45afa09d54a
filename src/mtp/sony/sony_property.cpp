// Sony Alpha property slots (storage, quality, colour temperature, pixel
// shift, stepped exposure values) and the display texts of Sony values.
#include <cstring>

#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/mtp/generic.h"
#include "zw/mtp/sony.h"

namespace zw {

namespace {

// Slots bound to Sony's own properties: a row applies when DeviceInfo lists
// `need` and `need2`; the first row that applies to a slot binds it. Stepped
// slots change by device commands on cameras whose protocol version is not
// 300 (sony_install_slots).
const mtpslotrow_t k_sony_slots[] = {
    {CAMERAPROPERTYTYPE_Storage, MTPPROPERTY_NONE, MTPPROPERTY_NONE, MTPPROPERTY_SonyAlpha_StorageMode,
     MTPPROPERTY_NONE, sony_update_storage, sony_write_storage, nullptr, nullptr},
    {CAMERAPROPERTYTYPE_Quality, MTPPROPERTY_SonyAlpha_ImageSize, MTPPROPERTY_SonyAlpha_FileFormat,
     MTPPROPERTY_CompressionSetting, MTPPROPERTY_SonyAlpha_ImageSize, sony_update_quality_fileformat,
     sony_write_quality_fileformat, nullptr, nullptr},
    {CAMERAPROPERTYTYPE_Quality, MTPPROPERTY_SonyAlpha_ImageSize, MTPPROPERTY_CompressionSetting,
     MTPPROPERTY_CompressionSetting, MTPPROPERTY_SonyAlpha_ImageSize, sony_update_quality, sony_write_quality, nullptr,
     nullptr},
    {CAMERAPROPERTYTYPE_ColourTemperature, MTPPROPERTY_SonyAlpha_ColourTemperature, MTPPROPERTY_NONE,
     MTPPROPERTY_SonyAlpha_ColourTemperature, MTPPROPERTY_NONE, sony_update_colourtemperature, generic_write_property,
     nullptr, nullptr},
    {CAMERAPROPERTYTYPE_PixelShiftMode, MTPPROPERTY_SonyAlpha_PXShootStatus, MTPPROPERTY_SonyAlpha_PXPhotos,
     MTPPROPERTY_SonyAlpha_PXPhotos, MTPPROPERTY_SonyAlpha_PXShootStatus, sony_update_pixelshift, sony_write_pixelshift,
     nullptr, nullptr},
    {CAMERAPROPERTYTYPE_Aperture, MTPPROPERTY_FNumber, MTPPROPERTY_NONE, MTPPROPERTY_FNumber, MTPPROPERTY_NONE,
     generic_update_property, generic_write_property, sony_increment_property, nullptr},
    {CAMERAPROPERTYTYPE_ShutterSpeed, MTPPROPERTY_SonyAlpha_ShutterSpeed, MTPPROPERTY_NONE,
     MTPPROPERTY_SonyAlpha_ShutterSpeed, MTPPROPERTY_NONE, generic_update_property, generic_write_property,
     sony_increment_property, nullptr},
    {CAMERAPROPERTYTYPE_ISO, MTPPROPERTY_SonyAlpha_ISO, MTPPROPERTY_NONE, MTPPROPERTY_SonyAlpha_ISO, MTPPROPERTY_NONE,
     generic_update_property, generic_write_property, sony_increment_property, nullptr},
    {CAMERAPROPERTYTYPE_Exposure, MTPPROPERTY_ExposureBiasCompensation, MTPPROPERTY_NONE,
     MTPPROPERTY_ExposureBiasCompensation, MTPPROPERTY_NONE, generic_update_property, generic_write_property,
     sony_increment_property, nullptr},
};

// Standard codes whose Sony texts hold under every protocol.
bool has_sony_standard_texts(u32 code) {
    // Asked only for a device whose protocol is not Sony's own: sony_compute_str then tries Sony's
    // list for these codes alone, and other codes go straight to the generic texts.
    return code == MTPPROPERTY_CompressionSetting || code == MTPPROPERTY_FocusMode ||
           code == MTPPROPERTY_ExposureMeteringMode || code == MTPPROPERTY_ExposureProgramMode ||
           code == MTPPROPERTY_StillCaptureMode;
}

// Sony's own text of a value from the name tables; null when Sony's list
// has none (the lookup's fallback to the standard list does not count).
const string_t* sony_list_text(u32 code, s32 value) {
    const string_t* text = mtpproperty_value_text(MTPPROTOCOL_SonyAlpha, code, value);
    // Two lookups are compared by address, not by characters: when Sony's list lacks the value,
    // the fallback hands back the standard list's own string, so both pointers are the same.
    // Returning null here lets sony_compute_str go on to the number texts and then to the generic
    // ones.
    if (text && text == mtpproperty_value_text(MTPPROTOCOL_Standard, code, value)) return nullptr;
    return text;
}

// Texts made from the number of a Sony property; false for other codes.
bool sony_number_text(string_t& out, u32 code, const mtpvalue_t& value) {
    // Read once as unsigned for the cases below; the colour temperature alone is read again as a
    // signed number.
    const u32 u = mtpvalue_as_uint(value);
    switch (code) {
    case MTPPROPERTY_SonyAlpha_ShutterSpeed: sony_shutterspeed_str(out, u); return true;
    case MTPPROPERTY_SonyAlpha_ColourTemperature: string_format(out, "%dK", mtpvalue_as_int(value)); return true;
    case MTPPROPERTY_SonyAlpha_PXPhotos: string_format(out, "%u photos", u); return true;
    case MTPPROPERTY_SonyAlpha_PXShootingInterval: string_format(out, "%us", u); return true;
    // The property counts in thousandths, so 1500 is shown as "1.5".
    case MTPPROPERTY_SonyAlpha_ZoomScale: string_format(out, "%.1f", double(u) / 1000.0); return true;
    case MTPPROPERTY_SonyAlpha_ZoomInfo: string_format(out, "%08X", u); return true;
    default: return false;
    }
}

// Guards the lookups that read a value as a number: strings, arrays and types without a width are
// refused and left to generic_compute_str.
bool is_integer(const mtpvalue_t& value) {
    return value.type != MTPDATATYPE_STR && !mtpdatatype_is_array(value.type) && mtpdatatype_width(value.type) != 0;
}

// The slot's display text of the value at `index` of a descriptor's list.
void value_text(mtpdevice_t& device, mtpcameraproperty_t& slot, const mtpdevicepropdesc_t& desc, u32 code, u64 index,
                string_t& out) {
    // The code is a parameter of its own because one slot may join two properties, as the quality
    // slot does, and slot.code names just one of them. Clearing `out` matters to callers that
    // reuse one string in a loop: no entry can carry over the text of the one before.
    mtpvalue_t value;
    mtpvalue_init(value);
    mtpvalue_array_get(value, desc.dataset.values, index);
    string_clear(out);
    slot.compute_str(device, out, value, code);
    mtpvalue_term(value);
}

void current_text(mtpdevice_t& device, mtpcameraproperty_t& slot, const mtpdevicepropdesc_t& desc, u32 code,
                  string_t& out) {
    string_clear(out);
    slot.compute_str(device, out, desc.current_value, code);
}

void list_texts(mtpdevice_t& device, mtpcameraproperty_t& slot, const mtpdevicepropdesc_t& desc, u32 code,
                stringarray_t& out) {
    // The texts are appended in list order without skipping, so a text's position in `out` is also
    // the value's index in the camera's list. sony_update_quality_by packs these positions into
    // its entry values. The caller must have initialised `out`.
    string_t text;
    string_init(text);
    const u64 n = mtpvalue_array_size(desc.dataset.values);
    for (u64 i = 0; i < n; ++i) {
        value_text(device, slot, desc, code, i, text);
        stringarray_append(out, text);
    }
    string_term(text);
}

// False when the camera's current value is not in its own list. Callers use `index` only after a
// true result.
bool find_current(const mtpdevicepropdesc_t& desc, u64& index) {
    return mtpvalue_array_find(desc.dataset.values, desc.current_value, index);
}

// Selects the range entry whose value is `value`; false when there is none.
bool select_entry(mtpcameraproperty_t& slot, mtpdevice_t& device, u32 value, bool writeable) {
    // slot.values runs parallel to the range, so the position found is also the range index to
    // select. With duplicate values the first one wins.
    for (u64 k = 0; k < array_size(slot.values); ++k)
        if (array_get(slot.values, k) == value) return mtpcameraproperty_set_value(slot, device, s64(k), writeable);
    return false;
}

// The range with the values behind its entries. The values are replaced
// even when the texts stay: equal texts may stand for other positions of
// the camera's lists, and a write goes by the value.
void set_range_values(mtpcameraproperty_t& slot, mtpdevice_t& device, const stringarray_t& range,
                      const array_t<u32>& values) {
    // `range` and `values` must have the same length, with entry k of one belonging to entry k of
    // the other: select_entry searches the values and uses the position it finds as a range index.
    mtpcameraproperty_set_range(slot, device, range, &values);
    array_clear(slot.values);
    for (u32 v : values) array_append(slot.values, v);
}

// A joined slot depends on two properties, so a change in either one makes this false and triggers
// the update.
bool both_stamps_seen(const version_t& seen, const version_t& stamp, const version_t& seen2, const version_t& stamp2) {
    return version_eq(seen, stamp) && version_eq(seen2, stamp2);
}

// Callers store the stamps before they rebuild or select. A selection that fails is therefore
// logged once and not tried again until one of the stamps moves.
void remember(version_t& seen, const version_t& stamp, version_t& seen2, const version_t& stamp2) {
    version_copy(seen, stamp);
    version_copy(seen2, stamp2);
}

// The value of the slot's current entry; false when it has none.
bool current_entry(const mtpcameraproperty_t& slot, u32& value) {
    // The index is signed and negative when nothing is selected, hence the test before the cast.
    // sony_write_quality takes a false result as "current entry unknown" and writes both halves.
    const s32 i = slot.base->value_index;
    if (i < 0 || u64(i) >= array_size(slot.values)) return false;
    value = array_get(slot.values, u64(i));
    return true;
}

// Position of the last size shown as "Large" (0 when none).
u64 large_index(const stringarray_t& sizes) {
    // Since 0 also stands for "not found", a camera without a size named "Large" gets its single
    // RAW entry under the first size in the list.
    u64 large = 0;
    for (u64 i = 0; i < stringarray_size(sizes); ++i)
        if (string_eq_cstr(stringarray_get(sizes, i), "Large")) large = i;
    return large;
}

}  // namespace

// Quality joins a format (CompressionSetting or FileFormat) with an image
// size: "RAW" once for the large size, every other format with each size.
// Entry values are (size << 16) | format.
bool sony_update_quality_by(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 format_code, u32 size_code) {
    // RAW and the large size are recognised by their display texts, so without a text function the
    // range cannot be built at all.
    zw_ASSERT(slot.compute_str != nullptr);
    if (!slot.compute_str) return false;
    mtpdevicepropdesc_t* format = mtpdevice_get_propdesc(device, format_code, false);
    mtpdevicepropdesc_t* size = mtpdevice_get_propdesc(device, size_code, false);
    if (!format || !size) return false;
    const bool desc_changed = !both_stamps_seen(slot.seen_desc, format->desc_stamp, slot.seen_desc2, size->desc_stamp);
    const bool value_changed =
        !both_stamps_seen(slot.seen_value, format->value_stamp, slot.seen_value2, size->value_stamp);
    // Neither the lists nor the values moved since the last call, so the slot is already up to
    // date and no text needs to be made.
    if (!desc_changed && !value_changed) return true;
    stringarray_t sizes;
    stringarray_init(sizes);
    // The size texts are needed in both branches below: to build the range, and to find the large
    // size under which a current RAW value is looked up.
    list_texts(device, slot, *size, size_code, sizes);
    const u64 large = large_index(sizes);
    string_t text;
    string_init(text);
    // The range comes before the value, because select_entry searches the slot.values that this
    // branch fills.
    if (desc_changed) {
        remember(slot.seen_desc, format->desc_stamp, slot.seen_desc2, size->desc_stamp);
        stringarray_t formats, range;
        stringarray_init(formats);
        stringarray_init(range);
        list_texts(device, slot, *format, format_code, formats);
        array_t<u32> values;
        array_init(values);
        // Sizes form the outer loop, so all formats of one size stand together. With sizes {Large,
        // Medium} and formats {RAW, JPEG} the range becomes "RAW" (0x00000), "JPEG Large"
        // (0x00001) and "JPEG Medium" (0x10001); RAW with Medium is skipped.
        for (u64 i = 0; i < stringarray_size(sizes); ++i)
            for (u64 j = 0; j < stringarray_size(formats); ++j) {
                const string_t& f = stringarray_get(formats, j);
                const bool raw = string_eq_cstr(f, "RAW");
                if (raw && i != large) continue;
                if (raw)
                    string_copy(text, f);
                else
                    string_format(text, "%s %s", string_cstr(f), string_cstr(stringarray_get(sizes, i)));
                stringarray_append(range, text);
                // Both halves are positions in the camera's lists, not property values, which is
                // why the write functions pass them to mtpdevice_write_property_index. The skipped
                // RAW rows make the range index differ from these positions, so the pair has to be
                // stored.
                array_append(values, u32((i << 16) | j));
            }
        set_range_values(slot, device, range, values);
        array_term(values);
        stringarray_term(range);
        stringarray_term(formats);
    }
    if (value_changed) {
        remember(slot.seen_value, format->value_stamp, slot.seen_value2, size->value_stamp);
        // One settable property is enough for the joined slot to count as writeable.
        const bool writeable = format->getset || size->getset;
        u64 si = 0, fi = 0;
        bool selected = false;
        if (find_current(*size, si) && find_current(*format, fi)) {
            current_text(device, slot, *format, format_code, text);
            // RAW is listed under the large size only. If the camera reports RAW while its size is
            // Medium, the pair (1 << 16) | 0 from the example above has no entry; moving the size
            // to the large one finds the single "RAW" row.
            if (string_eq_cstr(text, "RAW")) si = large;
            selected = select_entry(slot, device, u32((si << 16) | fi), writeable);
        }
        // Reached when a current value is missing from its list or the pair has no entry. The slot
        // is cleared, so that it does not go on showing the previous quality.
        if (!selected) {
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "%s] quality out of sync", mtpdevice_name(device));
            mtpcameraproperty_clear_value(slot, device, writeable);
        }
        // Read after the selection, so that it is the text of the new entry. A quality naming both
        // RAW and JPEG counts as two photos per capture, every other one as one.
        const char* value = string_cstr(slot.base->value);
        const bool two = std::strstr(value, "RAW") && std::strstr(value, "JPEG");
        mtpdevice_set_photos_per_capture(device, two ? 2 : 1);
    }
    string_term(text);
    stringarray_term(sizes);
    return true;
}

namespace {

// The entry value at a range index; false when either property is missing
// or the index is outside the range.
bool quality_entry(mtpdevice_t& device, const mtpcameraproperty_t& slot, u32 format_code, u32 index, u32& value) {
    // Only the presence of the descriptors is checked; the entry itself comes from slot.values, as
    // the last update left it.
    if (!mtpdevice_find_propdesc(device, format_code) ||
        !mtpdevice_find_propdesc(device, MTPPROPERTY_SonyAlpha_ImageSize))
        return false;
    // The index comes from the caller and is checked against both arrays before it is used. On
    // false, `value` stays as the caller set it.
    if (u64(index) >= stringarray_size(slot.base->range) || u64(index) >= array_size(slot.values)) return false;
    value = array_get(slot.values, index);
    return true;
}

}  // namespace

// Binding has to come first: the loop afterwards replaces function pointers that the table has
// just put into the slots.
void sony_install_slots(mtpdevice_t& device) {
    mtpdevice_bind_slots(device, k_sony_slots, sony_compute_str);
    if (device.sony.protocol_version != 300) return;
    // With protocol version 300 the stepped slots move by generic_increment_property instead of a
    // device command. The pointer comparison limits the change to slots bound with the Sony step,
    // so a slot with another increment function, or none, keeps what it has.
    for (mtpcameraproperty_t& slot : device.properties)
        if (slot.increment == sony_increment_property) slot.increment = generic_increment_property;
}

// Texts are tried in a fixed order: Sony's list, then the texts made from the number, then the
// generic ones. A value that Sony's list names thus shows its name even if its code also has a
// number format. Number texts need the Sony protocol; strings and arrays go directly to the
// generic text.
void sony_compute_str(mtpdevice_t& device, string_t& out, const mtpvalue_t& value, u32 code) {
    if (is_integer(value)) {
        const bool sony = device.protocol == MTPPROTOCOL_SonyAlpha;
        if (sony || has_sony_standard_texts(code)) {
            if (const string_t* text = sony_list_text(code, mtpvalue_as_int(value))) {
                string_copy(out, *text);
                return;
            }
        }
        if (sony && sony_number_text(out, code, value)) return;
    }
    generic_compute_str(device, out, value, code);
}

// The upper 16 bits are the numerator, the lower 16 the denominator. A numerator of 1 is shown as
// a fraction: 0x000100FA gives "1/250". Any other numerator is read as tenths of a second: 15
// gives "1.5", and 300, a multiple of ten, gives "30" without a decimal.
void sony_shutterspeed_str(string_t& out, u32 value) {
    const u32 n = value >> 16;
    const u32 d = value & 0xFFFF;
    if (n == 1)
        string_format(out, "%u/%u", 1u, d);
    else if (n % 10 != 0)
        string_format(out, "%.1f", double(f32(n) / 10.0f));
    else
        string_format(out, "%u", n / 10);
}

// The property's own code serves as the command code, and the step travels as a u16 in two's
// complement, so -1 is sent as 0xFFFF. A step of zero succeeds without bothering the camera.
bool sony_increment_property(mtpdevice_t& device, mtpcameraproperty_t& slot, s32 step) {
    if (step == 0) return true;
    return sony_send_command(device, slot.code, u16(step));
}

bool sony_update_storage(mtpdevice_t& device, mtpcameraproperty_t& slot) {
    bool ok = true;
    if (mtpdevice_has_prop(device, MTPPROPERTY_SonyAlpha_StorageMode)) {
        // An empty range marks the first update without the property: the one entry is set up then
        // and left alone on later updates.
        ok = generic_update_property(device, slot);
    } else if (stringarray_is_empty(slot.base->range)) {
        // Without the property every shot comes to the computer.
        stringarray_t range;
        stringarray_init(range);
        stringarray_append(range, camerastorage_to_str(CAMERASTORAGE_Disk));
        mtpcameraproperty_set_range(slot, device, range, nullptr);
        mtpcameraproperty_set_value(slot, device, 0, false);
        stringarray_term(range);
    }
    // Stands after both branches, because device.storage_mode is derived from the slot's text
    // whichever way the slot was filled, even if the generic update failed.
    device.storage_mode = camerastorage_from_str(slot.base->value);
    return ok;
}

bool sony_write_storage(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index) {
    // Without the property there is nothing to send, and the index is just selected in the slot.
    // The mode is then parsed from the slot's text again, after a failed write too, so that it
    // agrees with what the slot shows.
    const bool ok = mtpdevice_has_prop(device, MTPPROPERTY_SonyAlpha_StorageMode)
                        ? generic_write_property(device, slot, index)
                        : mtpcameraproperty_set_value(slot, device, s64(index), true);
    device.storage_mode = camerastorage_from_str(slot.base->value);
    return ok;
}

bool sony_update_colourtemperature(mtpdevice_t& device, mtpcameraproperty_t& slot) {
    return sony_update_colourtemperature_by(device, slot, MTPPROPERTY_WhiteBalance);
}

bool sony_update_colourtemperature_by(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 whitebalance_code) {
    zw_ASSERT(slot.compute_str != nullptr);
    if (!slot.compute_str) return false;
    // A value only in the custom colour-temperature white balance.
    const mtpdevicepropdesc_t* wb = mtpdevice_get_propdesc(device, whitebalance_code, true);
    // Only the low 16 bits are compared, so bits above them do not disturb the test. A missing
    // white balance property counts as not custom, and the slot then shows no value.
    const bool custom = wb && (mtpvalue_as_uint(wb->current_value) & 0xFFFF) == 0x8012;
    // Comes after the white balance read, and its value stamp is what the code below plays against
    // slot.seen_value.
    const mtpdevicepropdesc_t* desc = mtpdevice_get_propdesc(device, slot.code, false);
    if (!desc) return false;
    // The Standard update rebuilds the range; it selects the value on every
    // update in the custom white balance, and never outside it.
    if (custom)
        version_reset(slot.seen_value);
    else
        version_copy(slot.seen_value, desc->value_stamp);
    // seen_value acts as a switch for this call: a reset stamp makes the value look new, so it is
    // selected; a stamp equal to the descriptor's makes it look already shown. The range is
    // handled either way, which keeps the list current while another white balance is active.
    generic_update_property(device, slot);
    // Has to follow the generic update, so that the slot ends up empty and read-only outside the
    // custom white balance.
    if (!custom) mtpcameraproperty_clear_value(slot, device, false);
    return true;
}

bool sony_update_pixelshift(mtpdevice_t& device, mtpcameraproperty_t& slot) {
    zw_ASSERT(slot.compute_str != nullptr);
    if (!slot.compute_str) return false;
    mtpdevicepropdesc_t* photos = mtpdevice_get_propdesc(device, slot.code, false);
    mtpdevicepropdesc_t* status = mtpdevice_get_propdesc(device, slot.code2, false);
    if (!photos || !status) return false;
    // The status belongs in the check although only the photo counts supply entries, since the
    // slot stands for both properties and remembers both stamps.
    if (!both_stamps_seen(slot.seen_desc, photos->desc_stamp, slot.seen_desc2, status->desc_stamp)) {
        remember(slot.seen_desc, photos->desc_stamp, slot.seen_desc2, status->desc_stamp);
        stringarray_t range;
        stringarray_init(range);
        array_t<u32> values;
        array_init(values);
        string_t text;
        string_init(text);
        stringarray_append_cstr(range, "Off");
        // No list position can equal this marker, so sony_write_pixelshift can tell "Off" from a
        // photo count by the entry value alone.
        array_append(values, u32(-1));
        const u64 n = mtpvalue_array_size(photos->dataset.values);
        for (u64 i = 0; i < n; ++i) {
            // Counts of 0 and 1 are left out, so range index and list position drift apart, and
            // `i` is kept as the entry value. The list {1, 4, 16} gives "Off" (u32(-1)), the text
            // for 4 (1) and the text for 16 (2).
            if (u32(mtpvalue_array_get_uint(photos->dataset.values, i)) <= 1) continue;
            value_text(device, slot, *photos, slot.code, i, text);
            stringarray_append(range, text);
            array_append(values, u32(i));
        }
        set_range_values(slot, device, range, values);
        string_term(text);
        array_term(values);
        stringarray_term(range);
    }
    if (!both_stamps_seen(slot.seen_value, photos->value_stamp, slot.seen_value2, status->value_stamp)) {
        remember(slot.seen_value, photos->value_stamp, slot.seen_value2, status->value_stamp);
        const bool writeable = photos->getset || status->getset;
        bool selected = false;
        // A status of 0 selects range index 0, which is "Off", whatever photo count the camera
        // still holds. Any other status looks up the current count; a count left out of the range
        // ends in the warning below.
        u64 position = 0;
        if (mtpvalue_as_uint(status->current_value) == 0)
            selected = mtpcameraproperty_set_value(slot, device, 0, writeable);
        else if (find_current(*photos, position))
            selected = select_entry(slot, device, u32(position), writeable);
        if (!selected) {
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "%s] pixel shift mode out of sync", mtpdevice_name(device));
            mtpcameraproperty_clear_value(slot, device, writeable);
        }
    }
    return true;
}

bool sony_write_pixelshift(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index) {
    if (!mtpdevice_find_propdesc(device, slot.code) || !mtpdevice_find_propdesc(device, slot.code2)) return false;
    if (u64(index) >= stringarray_size(slot.base->range) || u64(index) >= array_size(slot.values)) return false;
    const u32 entry = array_get(slot.values, index);
    const bool off = entry == u32(-1);
    // The mode command goes out before the photo count. For "Off" it is all that is sent, and the
    // camera's photo count stays untouched.
    const bool sent = sony_send_command(device, SONY_COMMAND_PIXEL_SHIFT, off ? 1 : 2);
    if (off) return sent;
    // Written even when the command was refused; the result is true only if both steps succeeded.
    const bool written = mtpdevice_write_property_index(device, slot.code, entry);
    return sent && written;
}

bool sony_update_quality(mtpdevice_t& device, mtpcameraproperty_t& slot) {
    return sony_update_quality_by(device, slot, MTPPROPERTY_CompressionSetting, MTPPROPERTY_SonyAlpha_ImageSize);
}

// Writes just the half that differs from the slot's current entry, and the size first when both
// do. Going from 0x00001 to 0x10001 changes the upper half only, so size index 1 is written and
// the format left alone. Without a current entry both halves are written.
bool sony_write_quality(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index) {
    u32 next = 0;
    if (!quality_entry(device, slot, MTPPROPERTY_CompressionSetting, index, next)) return false;
    u32 cur = 0;
    const bool has_cur = current_entry(slot, cur);
    const bool size_differs = !has_cur || (next >> 16) != (cur >> 16);
    const bool format_differs = !has_cur || (next & 0xFFFF) != (cur & 0xFFFF);
    if (!size_differs) {
        if (!format_differs) return true;
        return mtpdevice_write_property_index(device, MTPPROPERTY_CompressionSetting, next & 0xFFFF);
    }
    const bool size_ok = mtpdevice_write_property_index(device, MTPPROPERTY_SonyAlpha_ImageSize, next >> 16);
    if (!format_differs) return size_ok;
    // The camera takes the format only once it has settled on the size.
    datetime_wait_precise(5, TIMEUNIT_Milliseconds);
    // The format is sent even if the size was refused, and the caller gets true only when both
    // writes succeeded.
    const bool format_ok = mtpdevice_write_property_index(device, MTPPROPERTY_CompressionSetting, next & 0xFFFF);
    return size_ok && format_ok;
}

bool sony_update_quality_fileformat(mtpdevice_t& device, mtpcameraproperty_t& slot) {
    return sony_update_quality_by(device, slot, MTPPROPERTY_SonyAlpha_FileFormat, MTPPROPERTY_SonyAlpha_ImageSize);
}

// Unlike sony_write_quality this compares nothing with the current entry: both halves are written
// on each call, the format before the size and without a pause. A refused format does not stop the
// size from being written.
bool sony_write_quality_fileformat(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index) {
    u32 next = 0;
    if (!quality_entry(device, slot, MTPPROPERTY_SonyAlpha_FileFormat, index, next)) return false;
    const bool format_ok = mtpdevice_write_property_index(device, MTPPROPERTY_SonyAlpha_FileFormat, next & 0xFFFF);
    const bool size_ok = mtpdevice_write_property_index(device, MTPPROPERTY_SonyAlpha_ImageSize, next >> 16);
    return format_ok && size_ok;
}

}  // namespace zw
