// Camera property slots (one camera property bound to PTP codes and four
// callbacks) and the device's access to its property descriptors.
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/mtp/generic.h"
#include "zw/mtp/mtpdevice.h"

namespace zw {

namespace {

// Clears the stamps on the base together with the slot's own seen stamps, so no seen stamp
// survives from an earlier numbering.
void reset_stamps(mtpcameraproperty_t& slot) {
    version_reset(slot.base->value_stamp);
    version_reset(slot.base->range_stamp);
    version_reset(slot.seen_value);
    version_reset(slot.seen_value2);
    version_reset(slot.seen_desc);
    version_reset(slot.seen_desc2);
}

// The value is one of the range's texts, or both are empty. mtpcameraproperty_set_range and
// mtpcameraproperty_clear_value can leave an empty value beside a filled range, so this is checked
// only after a value has been picked from the range.
void check_invariant(const mtpcameraproperty_t& slot) {
    zw_ASSERT(stringarray_lcontains(slot.base->range, slot.base->value) ||
              (string_is_empty(slot.base->value) && stringarray_is_empty(slot.base->range)));
}

}  // namespace

// Only the pointer to base is kept; its contents are not touched here. The slot has no callbacks
// until it is bound, and in that state updates, writes and steps return false.
void mtpcameraproperty_init(mtpcameraproperty_t& slot, camerapropertyslot_t* base) {
    slot.base = base;
    slot.code = MTPPROPERTY_NONE;
    slot.code2 = MTPPROPERTY_NONE;
    array_init(slot.values);
    slot.values.buffer.tag = memorytag("a[]");
    version_init(slot.seen_value);
    version_init(slot.seen_value2);
    version_init(slot.seen_desc);
    version_init(slot.seen_desc2);
    slot.update = nullptr;
    slot.write = nullptr;
    slot.increment = nullptr;
    slot.compute_str = nullptr;
}

// Releases what the slot itself holds. The base is left alone, as the slot only points to it.
void mtpcameraproperty_term(mtpcameraproperty_t& slot) {
    array_term(slot.values);
    version_term(slot.seen_value);
    version_term(slot.seen_value2);
    version_term(slot.seen_desc);
    version_term(slot.seen_desc2);
}

// Returns the slot to its unbound state and empties the base, but keeps base->type, which
// mtpcameraproperty_init_standard needs to choose a binding. The device is not told of a change.
void mtpcameraproperty_reset(mtpcameraproperty_t& slot) {
    zw_ASSERT(slot.base != nullptr);
    slot.base->is_writeable = false;
    slot.base->value_index = -1;
    string_clear(slot.base->value);
    stringarray_clear(slot.base->range);
    reset_stamps(slot);
    slot.code = MTPPROPERTY_NONE;
    slot.code2 = MTPPROPERTY_NONE;
    array_clear(slot.values);
    slot.update = nullptr;
    slot.write = nullptr;
    slot.increment = nullptr;
    slot.compute_str = nullptr;
}

// Keeps the value, range, codes and callbacks; only the stamps are cleared.
void mtpcameraproperty_invalidate(mtpcameraproperty_t& slot) {
    zw_ASSERT(slot.base != nullptr);
    reset_stamps(slot);
}

// Binds the slot to the generic callbacks by its type. When the device does not list the needed
// code, the slot stays as the reset left it, with no callbacks.
void mtpcameraproperty_init_standard(mtpcameraproperty_t& slot, mtpdevice_t& device) {
    mtpcameraproperty_reset(slot);
    // Indexed by property type, so its order must follow the type constants. MTPPROPERTY_NONE
    // marks a type that gets no code from this table.
    static constexpr u32 codes[CAMERA_NUM_PROPERTIES] = {
        0x5007, 0x500D, 0x500F, 0x5010,           MTPPROPERTY_NONE, 0x500E,           0x500B,
        0x500A, 0x5013, 0x5005, MTPPROPERTY_NONE, MTPPROPERTY_NONE, MTPPROPERTY_NONE, MTPPROPERTY_NONE};
    const u32 type = slot.base->type;
    const mtpdeviceinfo_t& info = device.deviceinfo;
    // This type works on two codes at once, so it is handled before the table and needs both to be
    // supported.
    if (type == CAMERAPROPERTYTYPE_Quality) {
        if (!mtpdeviceinfo_supports_property(info, 0x5003) || !mtpdeviceinfo_supports_property(info, 0x5004)) return;
        slot.code = 0x5004;
        slot.code2 = 0x5003;
        slot.update = generic_update_quality;
        slot.write = generic_write_quality;
        slot.increment = generic_increment_property;
        slot.compute_str = generic_compute_str;
        return;
    }
    // No property code is bound here, so there is no support check and no text callback.
    if (type == CAMERAPROPERTYTYPE_Storage) {
        slot.update = generic_update_storage;
        slot.write = generic_write_storage;
        slot.increment = generic_increment_property;
        return;
    }
    // The range test has to come first, because it guards the index into codes.
    if (type >= CAMERA_NUM_PROPERTIES || codes[type] == MTPPROPERTY_NONE) return;
    if (!mtpdeviceinfo_supports_property(info, codes[type])) return;
    slot.code = codes[type];
    slot.update = generic_update_property;
    slot.write = generic_write_property;
    slot.increment = generic_increment_property;
    slot.compute_str = generic_compute_str;
}

// Gives every slot its standard binding and then lets the rows override it. For each type the
// first row whose needs are met wins, so more specific rows must stand before general ones. If the
// first of two rows for a type needs an unlisted code, the second one is used.
void mtpdevice_bind_slots(mtpdevice_t& device, const mtpslotrow_t* rows, u64 num_rows, mtpcompute_str_fn compute_str) {
    for (mtpcameraproperty_t& slot : device.properties) {
        mtpcameraproperty_init_standard(slot, device);
        // Applied to unbound slots too, so a row bound later without its own text callback still
        // gets this one.
        if (compute_str) slot.compute_str = compute_str;
    }
    const mtpdeviceinfo_t& info = device.deviceinfo;
    // A need of MTPPROPERTY_NONE is no condition and counts as met.
    auto listed = [&](u32 code) { return code == MTPPROPERTY_NONE || mtpdeviceinfo_supports_property(info, code); };
    u32 bound = 0;
    for (u64 i = 0; i < num_rows; ++i) {
        const mtpslotrow_t& row = rows[i];
        zw_ASSERT(row.type < CAMERA_NUM_PROPERTIES);
        // bound holds one bit for each type already taken by a row: type 3 sets 0x8, and later
        // rows of type 3 are skipped.
        if ((bound & (1u << row.type)) || !listed(row.need) || !listed(row.need2)) continue;
        bound |= 1u << row.type;
        mtpcameraproperty_t& s = device.properties[row.type];
        // Codes, update and write are replaced even when the row leaves them empty. Only increment
        // and compute_str have a fallback.
        s.code = row.code;
        s.code2 = row.code2;
        s.update = row.update;
        s.write = row.write;
        s.increment = row.increment ? row.increment : generic_increment_property;
        if (row.compute_str) s.compute_str = row.compute_str;
    }
}

// Installs a new list of texts, with an optional parallel list of raw values. An equal range
// returns at once and leaves even slot.values as it was. A changed range drops the current value,
// so the caller has to set it again. values must not be slot.values itself, which is cleared
// before the copy.
void mtpcameraproperty_set_range(mtpcameraproperty_t& slot, mtpdevice_t& device, const stringarray_t& range,
                                 const array_t<u32>* values) {
    zw_ASSERT(slot.base != nullptr);
    camerapropertyslot_t& base = *slot.base;
    if (stringarray_eq(base.range, range)) return;
    stringarray_copy(base.range, range);
    string_clear(base.value);
    base.is_writeable = false;
    // The old index would point at an unrelated text in the new range.
    base.value_index = -1;
    version_increment(base.range_stamp);
    array_clear(slot.values);
    if (values)
        for (u32 v : *values) array_append(slot.values, v);
    mtpdevice_mark_range_changed(device, base.type);
}

// Selects a text of the current range, so the range must be set first. A bad index returns false
// and changes nothing.
bool mtpcameraproperty_set_value(mtpcameraproperty_t& slot, mtpdevice_t& device, s64 index, bool writeable) {
    zw_ASSERT(slot.base != nullptr);
    camerapropertyslot_t& base = *slot.base;
    // The negative test comes before the cast, which would turn -1 into a huge number.
    if (index < 0 || u64(index) >= stringarray_size(base.range)) return false;
    const string_t& text = stringarray_get(base.range, u64(index));
    // Compared before the copy below, so setting the same state again does not raise the stamp or
    // mark the device. The index is stored regardless: if the same text stands at 2 and 5, moving
    // between them updates value_index without a change mark.
    if (base.is_writeable != writeable || string_ne(base.value, text)) {
        version_increment(base.value_stamp);
        mtpdevice_mark_value_changed(device, base.type);
    }
    string_copy(base.value, text);
    base.is_writeable = writeable;
    base.value_index = s32(index);
    check_invariant(slot);
    return true;
}

// Shows that no value is known while keeping the range. Repeating the call with the same writeable
// flag marks no further change.
void mtpcameraproperty_clear_value(mtpcameraproperty_t& slot, mtpdevice_t& device, bool writeable) {
    zw_ASSERT(slot.base != nullptr);
    camerapropertyslot_t& base = *slot.base;
    if (base.is_writeable != writeable || string_not_empty(base.value) || base.value_index != -1) {
        version_increment(base.value_stamp);
        mtpdevice_mark_value_changed(device, base.type);
    }
    string_clear(base.value);
    base.is_writeable = writeable;
    base.value_index = -1;
}

bool mtpcameraproperty_update(mtpcameraproperty_t& slot, mtpdevice_t& device) {
    return slot.update ? slot.update(device, slot) : false;
}

// Refreshes the slot first, so that the range and the writeable flag tested here are current. The
// result of that refresh is ignored, and the decision rests on the slot's state. The text must be
// in the range, and the write callback gets its index.
bool mtpcameraproperty_write_str(mtpcameraproperty_t& slot, mtpdevice_t& device, const string_t& text) {
    zw_ASSERT(slot.base != nullptr);
    if (slot.update) slot.update(device, slot);
    u64 index = 0;
    if (!slot.write || !slot.base->is_writeable || !stringarray_lfind(slot.base->range, text, index)) return false;
    return slot.write(device, slot, u32(index));
}

// Refreshes as mtpcameraproperty_write_str does, but leaves the limits of step to the callback.
bool mtpcameraproperty_increment(mtpcameraproperty_t& slot, mtpdevice_t& device, s32 step) {
    zw_ASSERT(slot.base != nullptr);
    if (slot.update) slot.update(device, slot);
    if (!slot.increment || !slot.base->is_writeable) return false;
    return slot.increment(device, slot, step);
}

bool mtpdevice_write_property_str(mtpdevice_t& device, u32 type, const string_t& text) {
    zw_ASSERT(camerapropertytype_is_valid(type));
    // The type is tested again besides the assertion because it indexes device.properties next,
    // and a device that is not ready is refused before a callback can run.
    if (!camerapropertytype_is_valid(type) || !mtpdevice_is_ready(device)) return false;
    return mtpcameraproperty_write_str(device.properties[type], device, text);
}

bool mtpdevice_increment_property(mtpdevice_t& device, u32 type, s32 step) {
    zw_ASSERT(camerapropertytype_is_valid(type));
    if (!camerapropertytype_is_valid(type) || !mtpdevice_is_ready(device)) return false;
    return mtpcameraproperty_increment(device.properties[type], device, step);
}

// The table stores pointers, so found leads to the table's entry and the result is the descriptor
// itself, not a copy. Callers must not free it.
mtpdevicepropdesc_t* mtpdevice_find_propdesc(mtpdevice_t& device, u32 code) {
    mtpdevicepropdesc_t** found = nullptr;
    if (!hashtable_find(device.propdescs, u64(code), found)) return nullptr;
    return *found;
}

// Returns the descriptor after reading whatever part of it is stale. The result is null for an
// unknown code, a failed read or a descriptor that is not valid. With mark_stale both parts are
// read again now, whatever their state.
mtpdevicepropdesc_t* mtpdevice_get_propdesc(mtpdevice_t& device, u32 code, bool mark_stale) {
    mtpdevicepropdesc_t* desc = mtpdevice_find_propdesc(device, code);
    if (!desc) return nullptr;
    if (mark_stale) {
        desc->value_stale = 1;
        desc->desc_stale = 1;
        mtpdevice_add_pending_flags(device, MTPDEVICE_PENDING_PROPERTIES);
    }
    version_t before;
    version_init(before);
    // Remembered before the reads so that the log line below appears only when they changed the
    // value stamp.
    version_copy(before, desc->value_stamp);
    mtpdevicepropdesc_t* result = desc;
    if (desc->desc_stale && !device.hooks.read_devicepropdesc(device, *desc)) result = nullptr;
    // The value flag is tested after the description read, so the second read is skipped if that
    // hook has already cleared the flag.
    if (result && desc->value_stale && !device.hooks.read_devicepropvalue(device, *desc)) result = nullptr;
    if (result && !desc->is_valid) result = nullptr;
    if (result && version_ne(before, desc->value_stamp)) {
        zw_ASSERT(device.hooks.compute_str != nullptr);
        string_t name, text;
        string_init(name);
        string_init(text);
        mtpdevice_property_name(device, code, name);
        // Without this callback the text stays empty and the line is logged with the name alone.
        if (device.hooks.compute_str) device.hooks.compute_str(device, text, desc->current_value, code);
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] PTP property value: %s - %s", mtpdevice_name(device),
                  string_cstr(name), string_cstr(text));
        string_term(name);
        string_term(text);
    }
    version_term(before);
    return result;
}

// Reads nothing itself: it invalidates the descriptor and leaves the work to the pending property
// flag. An unknown code is ignored.
void mtpdevice_invalidate_propdesc(mtpdevice_t& device, u32 code) {
    mtpdevicepropdesc_t* desc = mtpdevice_find_propdesc(device, code);
    if (!desc) return;
    mtpdevicepropdesc_invalidate(*desc);
    mtpdevice_add_pending_flags(device, MTPDEVICE_PENDING_PROPERTIES);
}

// Sends the value through the device's hook and does not store it in the descriptor here. An
// unknown code or a missing hook returns false without raising the pending flag.
bool mtpdevice_write_property(mtpdevice_t& device, u32 code, const mtpvalue_t& value) {
    mtpdevicepropdesc_t* desc = mtpdevice_find_propdesc(device, code);
    if (!desc || !device.hooks.write_devicepropvalue) return false;
    // The result is held back so that the value is marked stale after a failed write as well.
    const bool ok = device.hooks.write_devicepropvalue(device, *desc, value);
    // The next poll reads back what the camera really took.
    desc->value_stale = 1;
    mtpdevice_add_pending_flags(device, MTPDEVICE_PENDING_PROPERTIES);
    return ok;
}

// Writes one of the values listed in the descriptor as last read; nothing is refreshed first, so
// the index must refer to that same list.
bool mtpdevice_write_property_index(mtpdevice_t& device, u32 code, u64 index) {
    mtpdevicepropdesc_t* desc = mtpdevice_find_propdesc(device, code);
    if (!desc || index >= mtpvalue_array_size(desc->dataset.values)) return false;
    mtpvalue_t value;
    mtpvalue_init(value);
    mtpvalue_array_get(value, desc->dataset.values, index);
    const bool ok = mtpdevice_write_property(device, code, value);
    mtpvalue_term(value);
    return ok;
}

// Builds one text for each storage constant from CAMERASTORAGE_Card to CAMERASTORAGE_JPEG. Entry i
// of values belongs to text i, so it must follow the same order. It must not be slot.values, which
// is cleared before being filled again.
void mtpcameraproperty_set_storage_range(mtpcameraproperty_t& slot, mtpdevice_t& device, const array_t<u32>& values) {
    stringarray_t range;
    stringarray_init(range);
    for (u32 s = CAMERASTORAGE_Card; s <= CAMERASTORAGE_JPEG; ++s) stringarray_append(range, camerastorage_to_str(s));
    mtpcameraproperty_set_range(slot, device, range, &values);
    // The texts never change, so the range may be kept: the map is replaced here.
    array_clear(slot.values);
    for (u32 v : values) array_append(slot.values, v);
    stringarray_term(range);
}

// Turns an index in the range into what has to be set: storage_choice, or -1 when it needs no
// change, and allowed.
bool mtpcameraproperty_choose_storage(mtpcameraproperty_t& slot, mtpdevice_t& device, u32 index, s32& storage_choice,
                                      u32& allowed) {
    if (index >= array_size(slot.values) || index >= stringarray_size(slot.base->range)) return false;
    // With no card, an index other than 1 is replaced by 1 after a warning, so the call can
    // succeed with a mode other than the one asked for.
    if (device.camera.num_cards == 0 && index != 1) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "%s] no memory card present so unable to set storage mode: %s",
                  mtpdevice_name(device), string_cstr(stringarray_get(slot.base->range, index)));
        index = 1;
    }
    storage_choice = -1;
    allowed = array_get(slot.values, index);
    // This entry means the mode has no value of its own: the index becomes the storage choice and
    // allowed comes from entry 0. With values 4, 0xFFFFFFFF, 0xFFFFFFFF and a card present, index
    // 2 gives choice 2 and allowed 4, while index 0 gives choice -1 and allowed 4. If entry 0 is
    // unset as well, the call fails.
    if (allowed == 0xFFFFFFFF) {
        storage_choice = s32(index);
        allowed = array_get(slot.values, 0);
        if (allowed == 0xFFFFFFFF) return false;
    }
    return true;
}

}  // namespace zw
