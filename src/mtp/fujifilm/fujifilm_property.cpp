// The Fujifilm Storage and Quality slots: Fujifilm_MediaRecord shown as
// "Disk" (recording to the card off) or "Both", and Fujifilm_ImageQuality
// joined with ImageSize into one list of qualities.
#include "zw/core/log.h"
#include "zw/mtp/fujifilm.h"
#include "zw/mtp/generic.h"
#include "fujifilm_internal.h"

namespace zw {

namespace {

constexpr u32 MEDIARECORD_ON = 1;
constexpr u32 MEDIARECORD_OFF = 4;
// Marks a choice whose media record value is absent from the camera's allowed list;
// fujifilm_write_storage refuses such a choice.
constexpr u32 NO_VALUE = 0xFFFFFFFF;

void log_invalid_mediarecord(const mtpdevice_t& device, u32 v) {
    log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] Fujilfilm media record invalid: %d", mtpdevice_name(device),
              int(v));
}

// The values 2 and 3 pass as valid and are not logged, though they have no choice of their own and
// are shown as "Disk".
bool is_mediarecord(u32 v) { return v >= MEDIARECORD_ON && v <= MEDIARECORD_OFF; }

// The range "Disk", "Both"; `values` maps each to the index of its media
// record value (4 and 1) among the allowed values.
void set_storage_range(mtpdevice_t& device, mtpcameraproperty_t& slot, const mtpdevicepropdesc_t& desc) {
    // Both places are filled first because the loop assigns them by position. With the allowed
    // values 1, 2, 4 the map becomes {2, 0}: "Disk" is the value 4 at index 2, "Both" the value 1
    // at index 0.
    array_t<u32> values;
    array_init(values);
    array_append(values, NO_VALUE);
    array_append(values, NO_VALUE);
    const mtpvalue_t& allowed = desc.dataset.values;
    const bool integers = allowed.type >= MTPDATATYPE_AINT8 && allowed.type <= MTPDATATYPE_AUINT64;
    // Allowed values that are not an integer array count as none, so both choices keep NO_VALUE.
    const u64 n = integers ? mtpvalue_array_size(allowed) : 0;
    for (u64 i = 0; i < n; ++i) {
        const u32 v = u32(mtpvalue_array_get_uint(allowed, i));
        if (v == MEDIARECORD_OFF)
            array_lock(values, 0) = u32(i);
        else if (v == MEDIARECORD_ON)
            array_lock(values, 1) = u32(i);
        else if (!is_mediarecord(v))
            log_invalid_mediarecord(device, v);
    }
    stringarray_t range;
    stringarray_init(range);
    stringarray_append(range, camerastorage_to_str(CAMERASTORAGE_Disk));
    stringarray_append(range, camerastorage_to_str(CAMERASTORAGE_Both));
    mtpcameraproperty_set_range(slot, device, range, &values);
    // The texts never change, so the range may be kept: the map is replaced here.
    array_clear(slot.values);
    for (u32 v : values) array_append(slot.values, v);
    stringarray_term(range);
    array_term(values);
}

void set_storage_mode(mtpdevice_t& device, const mtpcameraproperty_t& slot) {
    // Derived from the text the slot shows, so the slot's value has to be set before this is
    // called.
    device.storage_mode = camerastorage_from_str(slot.base->value);
}

}  // namespace

bool fujifilm_update_storage(mtpdevice_t& device, mtpcameraproperty_t& slot) {
    if (!mtpdeviceinfo_supports_property(device.deviceinfo, MTPPROPERTY_Fujifilm_MediaRecord)) {
        // The empty range marks the first call. Later calls leave the slot alone, so a value set
        // through fujifilm_write_storage survives.
        if (stringarray_is_empty(slot.base->range)) {
            stringarray_t range;
            stringarray_init(range);
            stringarray_append(range, camerastorage_to_str(CAMERASTORAGE_Disk));
            mtpcameraproperty_set_range(slot, device, range, nullptr);
            stringarray_term(range);
            mtpcameraproperty_set_value(slot, device, 0, false);
            device.storage_mode = CAMERASTORAGE_Disk;
        }
        return true;
    }
    mtpdevicepropdesc_t* desc = mtpdevice_get_propdesc(device, MTPPROPERTY_Fujifilm_MediaRecord, false);
    if (!desc) return false;
    // Descriptor and value carry separate stamps, so a new value alone does not rebuild the range.
    // The range comes first because the value set below is an index into it.
    if (version_ne(desc->desc_stamp, slot.seen_desc)) {
        version_copy(slot.seen_desc, desc->desc_stamp);
        set_storage_range(device, slot, *desc);
    }
    if (version_ne(desc->value_stamp, slot.seen_value)) {
        version_copy(slot.seen_value, desc->value_stamp);
        u32 v = 0;
        const bool integer = fujifilm_value_u32(desc->current_value, v);
        // A value that is no integer leaves v at 0, which is what the log then shows.
        if (!integer || !is_mediarecord(v)) log_invalid_mediarecord(device, v);
        // Everything but "On" keeps the files off the card as far as this program knows.
        mtpcameraproperty_set_value(slot, device, integer && v == MEDIARECORD_ON ? 1 : 0, desc->getset != 0);
        set_storage_mode(device, slot);
    }
    return true;
}

bool fujifilm_write_storage(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index) {
    if (!mtpdeviceinfo_supports_property(device.deviceinfo, MTPPROPERTY_Fujifilm_MediaRecord)) {
        // Without the property nothing is sent to the camera; the choice lives only in the slot
        // and in storage_mode, which stays as it was when the slot refuses the index.
        if (!mtpcameraproperty_set_value(slot, device, index, true)) return false;
        set_storage_mode(device, slot);
        return true;
    }
    if (!mtpdevice_find_propdesc(device, MTPPROPERTY_Fujifilm_MediaRecord) ||
        index >= stringarray_size(slot.base->range) || index >= array_size(slot.values))
        return false;
    // Without a card a request for "Both" is turned into "Disk" and still written, not rejected.
    // The message is logged before index changes, so that it names the mode asked for.
    if (device.camera.num_cards == 0 && index != 0) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "%s] no memory card present so unable to set storage mode: %s",
                  mtpdevice_name(device), string_cstr(stringarray_get(slot.base->range, index)));
        index = 0;
    }
    // The write takes a position in the camera's allowed list, not the media record value itself.
    // With the allowed values 1, 2, 4, choosing "Disk" sends position 2.
    const u32 allowed = array_get(slot.values, index);
    if (allowed == NO_VALUE) return false;
    return mtpdevice_write_property_index(device, MTPPROPERTY_Fujifilm_MediaRecord, allowed);
}

bool fujifilm_write_quality(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index) {
    // Both descriptors must be present before anything is sent, so a missing one cannot leave only
    // half of the pair written.
    if (!mtpdevice_get_propdesc(device, slot.code, false) || !mtpdevice_get_propdesc(device, slot.code2, false) ||
        index >= array_size(slot.values))
        return false;
    // Each entry packs two positions: the low 16 bits for ImageQuality, the high 16 for ImageSize.
    // 0x00020003 means quality index 3 and size index 2.
    const u32 v = array_get(slot.values, index);
    string_t raw;
    string_init_cstr(raw, "RAW");
    // The quality shown now, not the one asked for, decides the order: with "RAW" in its text the
    // quality is written before the size, otherwise after it.
    const bool raw_first = string_contains(slot.base->value, raw);
    string_term(raw);
    // Both writes are sent even when the first fails.
    bool ok = true;
    if (raw_first) {
        // The call stands to the left of &&, so it runs whatever ok holds; the other way round, a
        // failed first write would skip the second.
        ok = mtpdevice_write_property_index(device, slot.code, v & 0xFFFF) && ok;
        ok = mtpdevice_write_property_index(device, slot.code2, v >> 16) && ok;
    } else {
        ok = mtpdevice_write_property_index(device, slot.code2, v >> 16) && ok;
        ok = mtpdevice_write_property_index(device, slot.code, v & 0xFFFF) && ok;
    }
    return ok;
}

}  // namespace zw
