// The Standard protocol: property, battery, clock and storage hooks, display
// texts, failure counting and the Standard property slot callbacks.
#include "zw/mtp/generic.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/mtp/mtpcontext.h"

namespace zw {

namespace {

// The number at the start of a text from the camera; false when there is
// none or it does not fit. `end` is where the number stops.
template <typename T>
bool leading_number(const char* text, T& value, const char*& end) {
    // Parsing starts at the first character: std::from_chars skips no spaces and takes no plus
    // sign. "6000x4000" gives 6000 with `end` on the 'x'. With no number, `end` stays at the start
    // of the text and `value` is not written; a number too large for T also leaves `value` alone
    // but moves `end` past its digits.
    const char* last = text + std::strlen(text);
    const std::from_chars_result r = std::from_chars(text, last, value);
    end = r.ptr;
    return r.ec == std::errc();
}

// An image-size text of the camera, "<width>x<height>" with anything after
// it; a number that does not fit reads as no size.
bool parse_image_size(const string_t& text, u32& width, u32& height) {
    // The checks run left to right and stop at the first failure, so `x` is set before it is read,
    // and x + 1 is reached only once *x is known to be 'x' and not the closing zero. A text such
    // as "6000" returns false although `width` has already been written, so callers must look at
    // the result before using either number.
    const char* x = nullptr;
    const char* end = nullptr;
    return leading_number(string_cstr(text), width, x) && *x == 'x' && leading_number(x + 1, height, end);
}

// The display texts of every value of a descriptor's dataset.
void dataset_texts(mtpdevice_t& device, mtpcameraproperty_t& slot, const mtpdevicepropdesc_t& desc, u32 code,
                   stringarray_t& out) {
    // A text function on the slot wins over the device's hook, so one property can have its own
    // wording without changing the others.
    mtpcompute_str_fn fn = slot.compute_str ? slot.compute_str : device.hooks.compute_str;
    const u64 n = mtpvalue_array_size(desc.dataset.values);
    string_t text;
    string_init(text);
    mtpvalue_t value;
    mtpvalue_init(value);
    for (u64 i = 0; i < n; ++i) {
        // The value is torn down and set up again for each entry, so nothing of the previous entry
        // is left in it when the next one is read.
        mtpvalue_term(value);
        mtpvalue_init(value);
        mtpvalue_array_get(value, desc.dataset.values, i);
        string_clear(text);
        // Without a function the text stays empty but is still appended. The list must keep one
        // text per dataset entry in the same order, because generic_update_property and
        // generic_update_quality use dataset indices as positions in it.
        if (fn) fn(device, text, value, code);
        stringarray_append(out, text);
    }
    mtpvalue_term(value);
    string_term(text);
}

// Reads the choice back from the slot's current text, so the slot must be given its new value
// before this runs.
void set_storage_choice(mtpdevice_t& device, mtpcameraproperty_t& slot) {
    device.storage_mode = camerastorage_from_str(slot.base->value);
}

}  // namespace

// Hooks not named here keep their defaults. Battery, clock and piecewise download are left out
// because they depend on what the camera lists; generic_init adds those one by one.
const mtpdevicehooks_t generic_common_hooks = {.read_devicepropdesc = generic_read_devicepropdesc,
                                               .read_devicepropvalue = generic_read_devicepropvalue,
                                               .write_devicepropvalue = generic_write_devicepropvalue,
                                               .poll_events = generic_poll_events,
                                               .capture = generic_capture,
                                               .read_object = generic_read_object,
                                               .delete_object_handle = generic_delete_object_handle,
                                               .delete_object = generic_delete_object,
                                               .format_cards = generic_format_cards,
                                               .read_storage_ids = generic_read_storage_ids,
                                               .compute_str = generic_compute_str,
                                               .record_error = generic_record_error,
                                               .record_zero_read = generic_record_zero_read};

// Reading and writing the clock go in as a pair, since both work on the same DateTime property.
const mtpdevicehooks_t generic_clock_hooks = {.read_datetime = generic_read_datetime,
                                              .write_datetime = generic_write_datetime};

// The device info must be filled in before this runs, because the optional hooks are chosen from
// the properties and operations it lists. The base table is set first, the optional hooks are laid
// over it, and the slots are initialised last, when the device's hooks are complete.
void generic_init(mtpdevice_t& device) {
    zw_ASSERT(device.protocol == MTPPROTOCOL_Standard);
    static const mtpdevicehooks_t k_hooks = {.handle_event = generic_handle_event};
    mtpdevice_set_hooks(device, k_hooks);
    const mtpdeviceinfo_t& info = device.deviceinfo;
    if (mtpdeviceinfo_supports_property(info, MTPPROPERTY_BatteryLevel))
        device.hooks.read_battery = generic_read_battery;
    if (mtpdeviceinfo_supports_property(info, MTPPROPERTY_DateTime)) mtpdevice_add_hooks(device, generic_clock_hooks);
    // generic_download_object fetches a file in pieces with GetPartialObject alone, so the hook is
    // set only for cameras that list that operation.
    if (mtpdeviceinfo_supports_operation(info, MTPOPERATION_GetPartialObject))
        device.hooks.download_object = generic_download_object;
    for (mtpcameraproperty_t& slot : device.properties) mtpcameraproperty_init_standard(slot, device);
}

bool generic_read_devicepropdesc(mtpdevice_t& device, mtpdevicepropdesc_t& desc) {
    // The work is in the _with form, which takes the operation code, so that a different operation
    // with the same reply layout can share the parsing.
    return generic_read_devicepropdesc_with(device, desc, MTPOPERATION_GetDevicePropDesc);
}

bool generic_read_devicepropdesc_with(mtpdevice_t& device, mtpdevicepropdesc_t& desc, u32 operation) {
    // An operation the camera does not list fails here, before anything is sent.
    if (!mtpdeviceinfo_supports_operation(device.deviceinfo, operation)) return false;
    // `desc` is both input and output: its property code is the request's parameter, and the
    // callback fills the same record from the reply. The callback's result tells
    // mtpcontext_read_dataset whether the bytes could be read, and a descriptor is traced only
    // after it was read in full.
    return mtpcontext_read_dataset(device, operation, mtpparams_make(desc.property),
                                   [&](const mtpbuffer_t& buf, u64& cursor) {
                                       if (!mtpdevicepropdesc_read(desc, buf, cursor)) return false;
                                       mtpdevicepropdesc_trace(desc);
                                       return true;
                                   });
}

bool generic_read_devicepropvalue(mtpdevice_t& device, mtpdevicepropdesc_t& desc) {
    return generic_read_devicepropvalue_with(device, desc, MTPOPERATION_GetDevicePropValue);
}

bool generic_read_devicepropvalue_with(mtpdevice_t& device, mtpdevicepropdesc_t& desc, u32 operation) {
    // The reply to a value request is a bare value with no type of its own, so it can only be read
    // with the type held in the descriptor. That is why a descriptor that has not been read yet
    // (is_valid unset) is refused.
    if (!mtpdeviceinfo_supports_operation(device.deviceinfo, operation) || !desc.is_valid) return false;
    return mtpcontext_read_dataset(
        device, operation, mtpparams_make(desc.property),
        [&](const mtpbuffer_t& buf, u64& cursor) { return mtpdevicepropdesc_read_value(desc, buf, cursor); });
}

bool generic_write_devicepropvalue(mtpdevice_t& device, mtpdevicepropdesc_t& desc, const mtpvalue_t& value) {
    // Only the property code is taken from the descriptor. Its stored current value is not touched
    // here, so after a successful write it does not yet show the new value.
    if (!mtpdeviceinfo_supports_operation(device.deviceinfo, MTPOPERATION_SetDevicePropValue)) return false;
    return generic_send_value(device, MTPOPERATION_SetDevicePropValue, desc.property, value);
}

// Sends one value as the data of an operation with a single parameter.
// generic_write_devicepropvalue passes the property code as that parameter; the operation is left
// to the caller, and whether the camera supports it must be checked before the call.
bool generic_send_value(mtpdevice_t& device, u32 operation, u32 param, const mtpvalue_t& value) {
    mtpcontext_t ctx;
    mtpcontext_init(ctx);
    mtpbuffer_t& buf = mtpcontext_buffer(ctx);
    // The buffer belongs to the context, so it is reset before the value is written and may not be
    // used after mtpcontext_term. A value that cannot be written ends in false with no command
    // sent, and both outcomes pass through the same clean-up.
    mtpbuffer_reset(buf);
    bool ok = mtpbuffer_write_value(buf, value);
    if (!ok)
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to fill PTP transfer buffer", mtpdevice_name(device));
    else
        ok = mtpdevice_execute_write(device, buf, operation, mtpparams_make(param));
    mtpcontext_term(ctx);
    return ok;
}

void generic_read_battery(mtpdevice_t& device) {
    mtpdevicepropdesc_t* desc = mtpdevice_get_propdesc(device, MTPPROPERTY_BatteryLevel, false);
    // With no descriptor the power source is reported as unknown with level 0, so an earlier
    // reading does not stay on display.
    if (!desc) {
        mtpdevice_set_power(device, CAMERAPOWERSOURCE_Unknown, 0);
        return;
    }
    // Only the low byte counts. A byte of 80 is reported as battery at 80; a byte of 255 is above
    // 100 and is reported as mains power. The level is handed on as it is, so with mains power it
    // can be more than 100.
    const s32 level = s32(mtpvalue_as_uint(desc->current_value) & 0xFF);
    mtpdevice_set_power(device, level <= 100 ? CAMERAPOWERSOURCE_Battery : CAMERAPOWERSOURCE_AC, level);
}

bool generic_read_datetime(mtpdevice_t& device) { return generic_read_datetime_by(device, MTPPROPERTY_DateTime); }

bool generic_write_datetime(mtpdevice_t& device, i64 count, u32 unit) {
    return generic_write_datetime_by(device, MTPPROPERTY_DateTime, count, unit);
}

// Works out how far the camera's clock is from this computer's, in milliseconds, from the property
// `code`. The property is a parameter so that a clock kept under another code can use the same
// steps.
bool generic_read_datetime_by(mtpdevice_t& device, u32 code) {
    mtpdevicepropdesc_t* desc = mtpdevice_get_propdesc(device, code, true);
    if (!desc) return false;
    datetime_t camera_dt;
    datetime_init(camera_dt);
    const bool ok = mtpvalue_parse_datetime(desc->current_value, camera_dt);
    // The computer's time is taken only after the camera's text was parsed, and the update flag is
    // raised only after the new offset is stored. If the text cannot be parsed, the old offset
    // stays and no flag is raised.
    if (ok) {
        datetime_t now;
        datetime_init(now);
        datetime_now(now);
        device.camera.datetime_offset = datetime_diff(now, camera_dt, TIMEUNIT_Milliseconds);
        datetime_term(now);
        mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_DateTime);
    }
    datetime_term(camera_dt);
    return ok;
}

// Sets the camera's clock through the property `code`. The time to write comes from
// mtpdatetime_next_second, which works it out from `count` and `unit`.
bool generic_write_datetime_by(mtpdevice_t& device, u32 code, i64 count, u32 unit) {
    datetime_t dt;
    datetime_init(dt);
    mtpdatetime_next_second(dt, count, unit);
    mtpvalue_t value;
    mtpvalue_init(value);
    // The value is made a text first, because the clock time is written straight into its `str`
    // member below.
    mtpvalue_set_type(value, MTPDATATYPE_STR);
    // The format has whole seconds only: 5 March 2024, 07:08:09 becomes "20240305T070809".
    string_format(value.str, "%4u%02u%02uT%02u%02u%02u", unsigned(dt.year), unsigned(dt.month), unsigned(dt.day),
                  unsigned(dt.hour), unsigned(dt.minute), unsigned(dt.second));
    datetime_t now;
    datetime_init(now);
    // Taken before the write, so the log line shows when the command was sent and not when the
    // camera had answered. It is used for the log alone. The milliseconds come from the
    // microseconds: 123456 / 1000 prints as 123.
    datetime_now(now);
    const bool ok = mtpdevice_write_property(device, code, value);
    if (ok)
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] sent clock command at: %02d:%02d:%02d.%03d",
                  mtpdevice_name(device), int(now.hour), int(now.minute), int(now.second), int(now.microsecond / 1000));
    datetime_term(now);
    mtpvalue_term(value);
    datetime_term(dt);
    return ok;
}

// The request has no parameters, and the reply is a counted list of 32-bit ids.
// generic_format_cards goes through this hook to learn which cards to format.
bool generic_read_storage_ids(mtpdevice_t& device, array_t<u32>& ids) {
    return mtpcontext_read_dataset(
        device, MTPOPERATION_GetStorageIDs, mtpparams_make(),
        [&](const mtpbuffer_t& buf, u64& cursor) { return mtpbuffer_read_auint32(buf, cursor, ids); });
}

void generic_compute_str(mtpdevice_t& device, string_t& out, const mtpvalue_t& value, u32 code) {
    // A text shows as itself; an array (any property may come as one from a
    // camera) has no number to show.
    if (value.type == MTPDATATYPE_STR || mtpdatatype_is_array(value.type)) {
        mtpproperty_value_to_str(device.protocol, code, value, out);
        return;
    }
    // From here on the value is a plain signed number, and each property below has its own scale.
    const i32 v = mtpvalue_as_int(value);
    switch (code) {
    case MTPPROPERTY_BatteryLevel:
    case MTPPROPERTY_ExposureIndex: string_format(out, "%d", v); return;
    case MTPPROPERTY_CompressionSetting: string_format(out, "C%d", v); return;
    case MTPPROPERTY_FNumber:
        // The f-number comes in hundredths: 800 shows as "8" and 280 as "2.8". Whole numbers are
        // split off so that they show no ".0".
        if (v % 100 == 0)
            string_format(out, "%d", v / 100);
        else
            string_format(out, "%.1f", double(f32(v) / 100.0f));
        return;
    case MTPPROPERTY_ExposureTime:
        // 0 and the bulb marker (negative as a signed number) have no fraction.
        if (v <= 0) {
            // The tests below depend on this order. Exposure time counts in units of 1/10000
            // second, and taking out zero and negative numbers first keeps the division 10000 / v
            // meaningful.
            string_format(out, "%d", v);
        } else if (v % 10000 == 0) {
            // Whole seconds, for example 300000 gives "30". This also takes 10000, exactly one
            // second, so the next test can start at 10001.
            string_format(out, "%d", v / 10000);
        } else if (v >= 10001) {
            // Longer than a second but not whole: 25000 gives "2.5".
            string_format(out, "%g", double(f32(v) / 10000.0f));
        } else {
            // Less than a second, shown as a fraction: 80 gives 10000 / 80 = 125 and so "1/125".
            const f32 d = 10000.0f / f32(v);
            // For short times the divisor is rounded to a whole number: 3333 gives "1/3". From
            // 3501 up rounding would lose too much, so two significant digits are kept: 4000 gives
            // "1/2.5" and 5000 gives "1/2".
            string_format(out, v < 3501 ? "1/%.0f" : "1/%.2g", double(d));
        }
        return;
    // Exposure bias comes in thousandths: -333 shows as "-0.3" and 1000 as "1.0".
    case MTPPROPERTY_ExposureBiasCompensation: string_format(out, "%.1f", double(f32(v) / 1000.0f)); return;
    default: mtpproperty_value_to_str(device.protocol, code, value, out); return;
    }
}

// Returns whether the failure was counted. Every counted response adds a minor error, and the two
// codes tested below add a fatal one as well: 0x2003 raises both counters, 0x2005 only the minor
// one.
bool generic_record_error(mtpdevice_t& device, u32 operation, u32 response) {
    // This one pair of operation and response leaves both counters alone, so a capture the camera
    // turns down this way does not count against the connection. Any other response to
    // InitiateCapture is counted as usual.
    if (operation == MTPOPERATION_InitiateCapture && response == 0x2002) return false;
    device.num_minor_errors += 1;
    if (response == 0x2002 || response == 0x2003) device.num_fatal_errors += 1;
    return true;
}

bool generic_record_zero_read(mtpdevice_t& device, u32 operation) {
    (void)operation;
    device.num_zero_reads += 1;
    return true;
}

// Brings a slot in line with its descriptor. The slot keeps the stamps it last saw, so the costly
// rebuild of the list happens only when the descriptor changed, and a new value alone just moves
// the selection. False means there is no descriptor, and the slot is then left as it was.
bool generic_update_property(mtpdevice_t& device, mtpcameraproperty_t& slot) {
    mtpdevicepropdesc_t* desc = mtpdevice_get_propdesc(device, slot.code, false);
    if (!desc) return false;
    if (version_ne(desc->desc_stamp, slot.seen_desc)) {
        version_copy(slot.seen_desc, desc->desc_stamp);
        stringarray_t range;
        stringarray_init(range);
        dataset_texts(device, slot, *desc, slot.code, range);
        // The texts are in dataset order, so a position in the range is also the dataset index and
        // no separate list of values is passed. The range has to be in place before the value
        // below, which is chosen by its position in it.
        mtpcameraproperty_set_range(slot, device, range, nullptr);
        stringarray_term(range);
    }
    if (version_ne(desc->value_stamp, slot.seen_value)) {
        version_copy(slot.seen_value, desc->value_stamp);
        // A `getset` of zero marks a property the camera lets us read but not set.
        const bool writeable = desc->getset != 0;
        u64 index = 0;
        // The position is used only when the search found the current value. If the camera reports
        // a value outside its own dataset, or the slot refuses the position, the slot is cleared
        // so that it does not go on showing an old choice. The update still counts as done.
        if (!mtpvalue_array_find(desc->dataset.values, desc->current_value, index) ||
            !mtpcameraproperty_set_value(slot, device, s64(index), writeable)) {
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "%s] property value out of sync: %s",
                      mtpdevice_name(device), string_cstr(mtpproperty_to_str(device.protocol, slot.code)));
            mtpcameraproperty_clear_value(slot, device, writeable);
        }
    }
    return true;
}

// `index` is a position in the slot's range, which generic_update_property keeps equal to the
// dataset index, so it can be passed on unchanged.
bool generic_write_property(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index) {
    return mtpdevice_write_property_index(device, slot.code, index);
}

// Moves the selection by `step` entries and stops at either end. In a range of 5 with entry 3
// selected, +4 gives 7 and is cut to 4, while -9 gives -6 and is cut to 0.
bool generic_increment_property(mtpdevice_t& device, mtpcameraproperty_t& slot, s32 step) {
    const camerapropertyslot_t& base = *slot.base;
    const s64 size = s64(stringarray_size(base.range));
    // A negative index means no entry is selected, so there is no place to step from.
    if (base.value_index < 0 || size == 0) return false;
    // The sum is made in 64 bits so that a large step cannot overflow before it is cut to the
    // range.
    s64 index = s64(base.value_index) + step;
    if (index < 0) index = 0;
    if (index > size - 1) index = size - 1;
    // Already at the end in that direction: this succeeds without sending anything, even for a
    // slot that has no write callback.
    if (index == base.value_index) return true;
    if (!slot.write) return false;
    // The write goes through the slot's own callback, since the meaning of an index differs: for
    // the quality slot it stands for a pair of properties, for the storage slot nothing is sent to
    // the camera.
    return slot.write(device, slot, u32(index));
}

// The storage choice lives on this computer and has no camera property behind it, so the range is
// built once, while it is still empty, and later updates change nothing and keep the user's
// choice.
bool generic_update_storage(mtpdevice_t& device, mtpcameraproperty_t& slot) {
    if (stringarray_is_empty(slot.base->range)) {
        stringarray_t range;
        stringarray_init(range);
        // Walks the enumeration from Card to JPEG, so those values must stay consecutive; one
        // added between them shows up in the list by itself.
        for (u32 s = CAMERASTORAGE_Card; s <= CAMERASTORAGE_JPEG; ++s)
            stringarray_append(range, camerastorage_to_str(s));
        mtpcameraproperty_set_range(slot, device, range, nullptr);
        stringarray_term(range);
        // The second entry is the starting choice. It is selected after the range is set, and
        // storage_mode is derived from it last.
        mtpcameraproperty_set_value(slot, device, 1, true);
        set_storage_choice(device, slot);
    }
    return true;
}

bool generic_write_storage(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index) {
    // If the slot refuses the index, storage_mode keeps its old value, so the two cannot drift
    // apart.
    if (!mtpcameraproperty_set_value(slot, device, index, true)) return false;
    set_storage_choice(device, slot);
    return true;
}

// Joins two camera properties into one list of choices. Each choice carries a packed number, the
// size index in the upper 16 bits and the compression index in the lower 16, which
// generic_write_quality takes apart again.
bool generic_update_quality(mtpdevice_t& device, mtpcameraproperty_t& slot) {
    // The slot's code is the compression (CompressionSetting or a vendor's
    // quality), code2 the image size; seen_desc/seen_value follow the code,
    // the "2" stamps code2.
    mtpdevicepropdesc_t* size_desc = mtpdevice_get_propdesc(device, slot.code2, false);
    mtpdevicepropdesc_t* comp_desc = mtpdevice_get_propdesc(device, slot.code, false);
    if (!size_desc || !comp_desc) return false;
    // Each choice depends on both datasets, so a change in either one rebuilds the whole list.
    if (version_ne(comp_desc->desc_stamp, slot.seen_desc) || version_ne(size_desc->desc_stamp, slot.seen_desc2)) {
        version_copy(slot.seen_desc, comp_desc->desc_stamp);
        version_copy(slot.seen_desc2, size_desc->desc_stamp);
        stringarray_t sizes, comps, range;
        stringarray_init(sizes);
        stringarray_init(comps);
        stringarray_init(range);
        dataset_texts(device, slot, *size_desc, slot.code2, sizes);
        dataset_texts(device, slot, *comp_desc, slot.code, comps);
        const u64 nsizes = stringarray_size(sizes);
        // (width, index) sorted by width; an equal width goes before the entry.
        struct entry_t {
            int width;
            u64 index;
        };
        std::vector<entry_t> sorted;
        // Sizes whose text does not start with a number take no part in the ranking and later keep
        // their own text as the name.
        std::vector<bool> parsed(nsizes, false);
        for (u64 i = 0; i < nsizes; ++i) {
            int width = 0;
            const char* end = nullptr;
            if (!leading_number(string_cstr(stringarray_get(sizes, i)), width, end)) continue;
            parsed[i] = true;
            // Binary search for the first entry that is not narrower. Widths 6000, 4000 and 3000
            // end up sorted as 3000, 4000, 6000.
            u64 lo = 0, hi = sorted.size();
            while (lo < hi) {
                const u64 mid = (lo + hi) / 2;
                if (width > sorted[mid].width)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            sorted.insert(sorted.begin() + s64(lo), entry_t{width, i});
        }
        u64 largest = 0;
        bool any = false;
        int best = 0;
        for (u64 i = 0; i < nsizes; ++i) {
            if (!parsed[i]) continue;
            int width = 0;
            const char* end = nullptr;
            leading_number(string_cstr(stringarray_get(sizes, i)), width, end);
            // Only a strictly greater width replaces the best, so the first of several equally
            // wide sizes wins. The sorted list puts that same entry last, so `largest` is also the
            // size that gets the name "Large". If no size could be parsed, `largest` stays 0.
            if (!any || width > best) {
                largest = i;
                best = width;
                any = true;
            }
        }
        stringarray_t names;
        stringarray_init(names);
        string_t name;
        string_init(name);
        for (u64 i = 0; i < nsizes; ++i) {
            if (!parsed[i]) {
                stringarray_append(names, stringarray_get(sizes, i));
                continue;
            }
            u64 p = 0;
            for (u64 k = 0; k < sorted.size(); ++k)
                if (sorted[k].index == i) p = k;
            // The last place is tested first, so a single size is "Large" and not "Small". Four
            // sizes in rising width become Small, Medium, Medium2 and Large.
            if (p == sorted.size() - 1)
                string_set_cstr(name, "Large");
            else if (p == 0)
                string_set_cstr(name, "Small");
            else if (p == 1)
                string_set_cstr(name, "Medium");
            else
                string_format(name, "Medium%u", unsigned(p));
            stringarray_append(names, name);
        }
        array_t<u32> values;
        array_init(values);
        string_t jpeg;
        string_init_cstr(jpeg, "JPEG");
        const u64 ncomps = stringarray_size(comps);
        for (u64 i = 0; i < nsizes; ++i)
            for (u64 j = 0; j < ncomps; ++j) {
                const string_t& cname = stringarray_get(comps, j);
                const bool is_jpeg = string_contains(cname, jpeg);
                // A compression without "JPEG" in its text is listed once, with the largest size.
                // With sizes Large, Medium, Small and compressions "JPEG Fine" and "RAW", the list
                // reads: JPEG Fine Large, RAW, JPEG Fine Medium, JPEG Fine Small.
                if (!is_jpeg && i != largest) continue;
                // Size index 1 with compression index 2 packs to 0x10002. One number is appended
                // for each text, so `values` and `range` stay in step.
                array_append(values, u32((i << 16) | j));
                if (is_jpeg)
                    string_format(name, "%s %s", string_cstr(cname), string_cstr(stringarray_get(names, i)));
                else
                    string_copy(name, cname);
                stringarray_append(range, name);
            }
        mtpcameraproperty_set_range(slot, device, range, &values);
        string_term(jpeg);
        array_term(values);
        string_term(name);
        stringarray_term(names);
        stringarray_term(sizes);
        stringarray_term(comps);
        stringarray_term(range);
    }
    // Nothing more to do when neither current value changed since the last update.
    if (version_eq(comp_desc->value_stamp, slot.seen_value) && version_eq(size_desc->value_stamp, slot.seen_value2))
        return true;
    version_copy(slot.seen_value, comp_desc->value_stamp);
    version_copy(slot.seen_value2, size_desc->value_stamp);
    // One settable property is enough to make the joined choice settable.
    const bool writeable = comp_desc->getset || size_desc->getset;
    u64 si = 0, ci = 0;
    bool selected = false;
    if (mtpvalue_array_find(size_desc->dataset.values, size_desc->current_value, si) &&
        mtpvalue_array_find(comp_desc->dataset.values, comp_desc->current_value, ci)) {
        // Looks for the pair the camera reports now. A pair that was left out of the list, such as
        // RAW with a size other than the largest, is not found, and the slot is cleared below.
        const u32 want = u32((si << 16) | ci);
        for (u64 k = 0; k < array_size(slot.values); ++k)
            if (array_get(slot.values, k) == want) {
                selected = mtpcameraproperty_set_value(slot, device, s64(k), writeable);
                break;
            }
    }
    if (!selected) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "%s] quality out of sync", mtpdevice_name(device));
        mtpcameraproperty_clear_value(slot, device, writeable);
    }
    string_t raw, jpeg;
    string_init_cstr(raw, "RAW");
    string_init_cstr(jpeg, "JPEG");
    // Judged by the slot's text, so it must come after the value was set or cleared. A text that
    // names both RAW and JPEG means two files arrive for one capture.
    const bool both = string_contains(slot.base->value, raw) && string_contains(slot.base->value, jpeg);
    mtpdevice_set_photos_per_capture(device, both ? 2 : 1);
    string_term(raw);
    string_term(jpeg);
    return true;
}

bool generic_write_quality(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index) {
    // Both properties need a descriptor before either is written, and the index must lie inside
    // the packed list that generic_update_quality built.
    if (!mtpdevice_find_propdesc(device, MTPPROPERTY_ImageSize) ||
        !mtpdevice_find_propdesc(device, MTPPROPERTY_CompressionSetting) || index >= array_size(slot.values))
        return false;
    const u32 value = array_get(slot.values, index);
    string_t raw;
    string_init_cstr(raw, "RAW");
    const bool raw_first = string_contains(slot.base->value, raw);
    string_term(raw);
    // The text tested is the choice in force before this write. If it contains "RAW", the
    // compression is sent before the size, otherwise the size goes first. The second write is sent
    // only if the first succeeded. For 0x10002 the halves are size index 1 and compression index
    // 2.
    if (raw_first)
        return mtpdevice_write_property_index(device, MTPPROPERTY_CompressionSetting, value & 0xFFFF) &&
               mtpdevice_write_property_index(device, MTPPROPERTY_ImageSize, value >> 16);
    return mtpdevice_write_property_index(device, MTPPROPERTY_ImageSize, value >> 16) &&
           mtpdevice_write_property_index(device, MTPPROPERTY_CompressionSetting, value & 0xFFFF);
}

// Takes the widest image size the camera offers as the sensor size for live view. Without a
// descriptor the earlier size is kept; with a descriptor but no readable size, both numbers become
// 0.
void generic_read_sensor_size(mtpdevice_t& device) {
    mtpdevicepropdesc_t* desc = mtpdevice_get_propdesc(device, MTPPROPERTY_ImageSize, true);
    if (!desc) return;
    u32 best_w = 0, best_h = 0;
    bool found = false;
    string_t text;
    string_init(text);
    mtpvalue_t value;
    mtpvalue_init(value);
    const u64 n = mtpvalue_array_size(desc->dataset.values);
    for (u64 i = 0; i < n; ++i) {
        mtpvalue_term(value);
        mtpvalue_init(value);
        mtpvalue_array_get(value, desc->dataset.values, i);
        string_clear(text);
        device.hooks.compute_str(device, text, value, MTPPROPERTY_ImageSize);
        u32 w = 0, h = 0;
        if (!parse_image_size(text, w, h)) continue;
        // Width alone decides, and the height comes from the same entry, so the pair is always one
        // the camera offers. From 4000x3000, 6000x4000 and 6000x3376 the result is 6000x4000,
        // since an equal width does not replace the first.
        if (!found || w > best_w) {
            best_w = w;
            best_h = h;
            found = true;
        }
    }
    mtpvalue_term(value);
    string_term(text);
    device.camera.liveview.sensor_width = found ? best_w : 0;
    device.camera.liveview.sensor_height = found ? best_h : 0;
}

}  // namespace zw
