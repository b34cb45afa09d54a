// The Canon event stream: Canon_GetEvent's record stream, the vendor
// descriptors it builds, new objects and transfer requests (deferred while
// the session opens) and the camera state the records carry.
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/mtp/canon.h"
#include "canon_internal.h"

namespace zw {

namespace {

// A record opens with a 32-bit size and a 32-bit type, and the size counts these 8 bytes too. The
// handlers below start reading their payload at this offset.
constexpr u64 RECORD_HEADER = 8;
constexpr u32 MAX_PARAMS = 5;

// Tests a closed code range, so a property placed between the two ends would be handled as an
// image format: typed as 64-bit and read by canon_read_imageformat.
bool is_imageformat_code(u32 code) {
    return code >= MTPPROPERTY_Canon_ImageFormat && code <= MTPPROPERTY_Canon_ImageFormatExtHD;
}

// Type and form of a Canon vendor descriptor.
void vendor_type(u32 code, u32& type, u32& form) {
    if (is_imageformat_code(code)) {
        type = MTPDATATYPE_UINT64;
        form = MTPFORMFLAG_Enumeration;
    } else if (code == MTPPROPERTY_Canon_SerialNumber) {
        type = MTPDATATYPE_STR;
        form = MTPFORMFLAG_None;
    } else {
        type = MTPDATATYPE_UINT32;
        form = MTPFORMFLAG_Enumeration;
    }
}

bool is_integer_array(u32 type) { return type >= MTPDATATYPE_AINT8 && type <= MTPDATATYPE_AUINT64; }

// A value that is not an integer array counts as an empty list, so callers need no type check of
// their own before comparing sizes.
u64 num_allowed(const mtpvalue_t& values) { return is_integer_array(values.type) ? mtpvalue_array_size(values) : 0; }

// Compares in the width of the list's elements, so a negative entry matches whether or not it was
// sign-extended. With 2-byte elements the mask is 0xFFFF, and -1 matches 0xFFFF.
bool contains(const mtpvalue_t& values, u64 v) {
    const u64 n = num_allowed(values);
    // The 8-byte case stands apart because shifting a 64-bit value by 64 bits is undefined in C++.
    const u64 mask =
        mtpdatatype_width(values.type) >= 8 ? ~u64(0) : (u64(1) << (8 * mtpdatatype_width(values.type))) - 1;
    for (u64 i = 0; i < n; ++i)
        if ((mtpvalue_array_get_uint(values, i) & mask) == (v & mask)) return true;
    return false;
}

// Appends an integer to an integer array value; other kinds take nothing.
void append_integer(mtpvalue_t& values, u64 v) {
    // The casts keep the low bits of v, the same bits that contains() compares, so a value
    // appended here is found there again.
    switch (values.type) {
    case MTPDATATYPE_AINT8: array_append(values.ai8, s8(v)); break;
    case MTPDATATYPE_AUINT8: array_append(values.au8, u8(v)); break;
    case MTPDATATYPE_AINT16: array_append(values.ai16, s16(v)); break;
    case MTPDATATYPE_AUINT16: array_append(values.au16, u16(v)); break;
    case MTPDATATYPE_AINT32: array_append(values.ai32, s32(v)); break;
    case MTPDATATYPE_AUINT32: array_append(values.au32, u32(v)); break;
    case MTPDATATYPE_AINT64: array_append(values.ai64, s64(v)); break;
    case MTPDATATYPE_AUINT64: array_append(values.au64, v); break;
    default: break;
    }
}

// Keeps lists free of duplicates when the same fix runs again; a value that is missing goes to the
// end and the existing order stays.
void append_missing(mtpvalue_t& values, u64 v) {
    if (!contains(values, v)) append_integer(values, v);
}

void mark_list_changed(mtpdevicepropdesc_t& desc) {
    desc.desc_stale = 1;
    version_increment(desc.desc_stamp);
}

// Lists as the camera's property slots can use them: Canon leaves out values
// it does not offer now, and a list of one value means no choice.
void fix_allowed_values(mtpdevicepropdesc_t& desc) {
    // Runs after each list and after each value read, so repeating it must not grow the list.
    // Descriptors without an enumeration, such as the serial number, keep the getset they had.
    if (desc.formflag != MTPFORMFLAG_Enumeration) return;
    mtpvalue_t& values = desc.dataset.values;
    const u32 code = desc.property;
    const u64 current = desc.current_value.integer;
    const bool integer = desc.current_value.type >= MTPDATATYPE_INT8 && desc.current_value.type <= MTPDATATYPE_UINT64;
    if (code == MTPPROPERTY_Canon_FocusMode) {
        // Manual focus is offered only where the camera offers a choice at all.
        if (num_allowed(values) >= 2) append_missing(values, 3);
    } else if (code == MTPPROPERTY_Canon_CaptureDestination) {
        // Guarantees at least three entries, so the rule for short lists below does not empty this
        // one.
        for (u64 v : {2, 4, 6}) append_missing(values, v);
    } else if (code == MTPPROPERTY_Canon_MirrorLockupState) {
        // The camera's own list is dropped and rebuilt from the current state: state 2 leaves 2 as
        // the single, read-only value, while other states offer 0 and 1.
        mark_list_changed(desc);
        mtpvalue_clear(values);
        if (integer && u32(current) == 2) {
            append_integer(values, 2);
            desc.getset = 0;
        } else {
            append_integer(values, 0);
            append_integer(values, 1);
            desc.getset = 1;
        }
    }
    // A list of one is emptied first, so that the current value can take its place. With {5} and
    // current 7 the result is {7}, not {5, 7}, and getset becomes 0.
    if (num_allowed(values) < 2) {
        mark_list_changed(desc);
        mtpvalue_clear(values);
    }
    // A match here means at least two entries, since shorter lists were just cleared; the property
    // can therefore be set.
    if (integer && contains(values, current)) {
        desc.getset = 1;
        return;
    }
    // The current value must appear in its own list. {3, 4, 5} with current 7 becomes {3, 4, 5, 7}
    // and stays settable; an emptied list becomes {7} and is read-only.
    if (integer) append_integer(values, current);
    desc.getset = num_allowed(values) > 1 ? 1 : 0;
}

// Works on a copy of the cursor and stores it at the end, so a record cut short changes neither
// the caller's cursor nor the current value.
bool read_focusinfoex(mtpdevicepropdesc_t& desc, const mtpbuffer_t& data, u64& cursor) {
    u64 c = cursor;
    u32 size = 0;
    u16 word = 0, num_points = 0;
    if (!mtpbuffer_read_uint32(data, c, size) || !mtpbuffer_read_uint16(data, c, word) ||
        !mtpbuffer_read_uint16(data, c, word) || !mtpbuffer_read_uint16(data, c, num_points))
        return false;
    // These five words are stepped over; together with the fields before them they make 20 bytes
    // ahead of the point table.
    for (int i = 0; i < 5; ++i)
        if (!mtpbuffer_read_uint16(data, c, word)) return false;
    // The table must fit before the cursor jumps across it. With 9 points 72 bytes are skipped,
    // and the in-focus word is read at offset 92 from where this function began.
    if (!canon_fits(data, c, num_points, 8)) return false;
    c += u64(num_points) * 8;
    u16 in_focus = 0;
    if (!mtpbuffer_read_uint16(data, c, in_focus)) return false;
    mtpvalue_set_type(desc.current_value, desc.datatype ? desc.datatype : MTPDATATYPE_UINT32);
    // The in-focus word becomes the property's value. react() takes any non-zero value as focus
    // reached while an autofocus is pending.
    desc.current_value.integer = in_focus;
    cursor = c;
    return true;
}

// Reads into a temporary string, so a failed read leaves the serial held by the descriptor as it
// was.
bool read_serial(mtpdevicepropdesc_t& desc, const mtpbuffer_t& data, u64& cursor) {
    string_t text;
    string_init(text);
    const bool ok = canon_read_cstring(data, cursor, text);
    if (ok) {
        mtpvalue_set_type(desc.current_value, MTPDATATYPE_STR);
        string_copy(desc.current_value.str, text);
    }
    string_term(text);
    return ok;
}

const char* event_name(const mtpdevice_t& device, u32 type) {
    return string_cstr(mtpevent_to_str(device.protocol, type));
}

void log_invalid(const mtpdevice_t& device, u32 type) {
    log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] Canon event invalid: %s", mtpdevice_name(device),
              event_name(device, type));
}

// A new object or a transfer request ends any live-view zoom.
void zoom_off(mtpdevice_t& device) {
    // Passes the present enabled and depth-of-field flags back unchanged; just the zoom flag
    // between them is forced off.
    const auto& lv = device.camera.liveview;
    mtpdevice_set_liveview_state(device, lv.is_enabled, false, lv.is_dof_enabled);
}

// Hands over what arrived while c.opening was set. canon_process_getevent calls it before fetching
// new records, so deferred items come ahead of newer ones, and transfers go before objects.
void replay_deferred(mtpdevice_t& device) {
    mtpcanon_t& c = device.canon;
    if (array_not_empty(c.deferred_transfers)) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] Processing %llu deferred transfers", mtpdevice_name(device),
                  (unsigned long long)array_size(c.deferred_transfers));
        for (mtpobjectinfo_t& info : c.deferred_transfers) {
            mtpdevice_add_objectinfo(device, info, true);
            // The list has owned this info since on_transfer_request appended it, so it is
            // released here, before the array is cleared.
            mtpobjectinfo_term(info);
        }
        array_clear(c.deferred_transfers);
    }
    if (array_not_empty(c.deferred_objects)) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] Processing %llu deferred objects", mtpdevice_name(device),
                  (unsigned long long)array_size(c.deferred_objects));
        for (u32 handle : c.deferred_objects) mtpdevice_add_object(device, handle, false);
        array_clear(c.deferred_objects);
    }
}

void on_object_added(mtpdevice_t& device, u32 type, const mtpbuffer_t& rec) {
    mtpcanon_t& c = device.canon;
    u64 cursor = RECORD_HEADER;
    u32 handle = 0;
    // The handle is the one field that must be present. Without it no object can be added, yet the
    // zoom is still switched off.
    if (!mtpbuffer_read_uint32(rec, cursor, handle)) {
        log_invalid(device, type);
        zoom_off(device);
        return;
    }
    // Only the size and the name are used of the rest; what does not fit stays empty.
    u32 skip32 = 0, num_bytes = 0;
    u16 skip16 = 0;
    string_t name;
    string_init(name);
    // The chain stops at the first field that does not fit. num_bytes lies at record offset 28 and
    // the name at 40, or at 44 for ObjectAddedEx2, which carries one more 32-bit field before it.
    const bool fields = mtpbuffer_read_uint32(rec, cursor, skip32) && mtpbuffer_read_uint16(rec, cursor, skip16) &&
                        mtpbuffer_read_uint16(rec, cursor, skip16) && mtpbuffer_read_uint32(rec, cursor, skip32) &&
                        mtpbuffer_read_uint32(rec, cursor, skip32) && mtpbuffer_read_uint32(rec, cursor, num_bytes) &&
                        mtpbuffer_read_uint32(rec, cursor, skip32) && mtpbuffer_read_uint32(rec, cursor, skip32) &&
                        (type != MTPEVENT_Canon_ObjectAddedEx2 || mtpbuffer_read_uint32(rec, cursor, skip32));
    if (fields) canon_read_cstring(rec, cursor, name);
    // The name is the camera's text: a long one is logged cut.
    string_t clipped;
    string_init(clipped);
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] Canon event: %s (num_bytes: %u, name: '%s')",
              mtpdevice_name(device), event_name(device, type), num_bytes, log_clip(clipped, name));
    string_term(clipped);
    string_term(name);
    // When this holds, the object is not added or deferred here and a pending capture is not
    // finished by this record; it is just logged and ends the zoom.
    const bool to_computer = c.storage_choice == -1 && (c.destination_class == 1 || c.destination_class == 2);
    if (!to_computer) {
        if (c.opening) {
            // During opening the handle is kept for replay_deferred. connect_on_setup is raised
            // only once the handle is really stored.
            if (array_append(c.deferred_objects, handle)) {
                device.connect_on_setup = 1;
                log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "Canon object deferred: %u", handle);
            } else {
                log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "Canon object ignored: %u", handle);
            }
        } else {
            mtpdevice_add_object(device, handle, false);
            // The object's arrival proves the capture worked, so it is finished here without
            // waiting for a camera status of 0.
            if (device.camera.capture.is_pending) mtpdevice_finish_capture(device, true);
        }
    }
    zoom_off(device);
}

void on_transfer_request(mtpdevice_t& device, u32 type, const mtpbuffer_t& rec) {
    mtpcanon_t& c = device.canon;
    u64 cursor = RECORD_HEADER;
    u32 handle = 0, skip32 = 0, num_bytes = 0;
    u16 format = 0, skip16 = 0;
    // The payload needs 16 bytes: handle at 0, format at 4, a skipped word at 6, a skipped 32-bit
    // field at 8 and the size at 12.
    if (!mtpbuffer_read_uint32(rec, cursor, handle) || !mtpbuffer_read_uint16(rec, cursor, format) ||
        !mtpbuffer_read_uint16(rec, cursor, skip16) || !mtpbuffer_read_uint32(rec, cursor, skip32) ||
        !mtpbuffer_read_uint32(rec, cursor, num_bytes)) {
        log_invalid(device, type);
    } else {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] Canon event: %s (num_bytes: %u)", mtpdevice_name(device),
                  event_name(device, type), num_bytes);
        mtpobjectinfo_t info;
        mtpobjectinfo_init(info);
        info.protocol = device.protocol;
        info.handle = handle;
        info.format = format;
        info.num_bytes = num_bytes;
        // The record fields read here give no name, so a fixed stem is used and the extension
        // comes from the object format.
        string_format(info.filename, "IMG_0000.%s", string_cstr(mtpobjectformat_extension(device.protocol, format)));
        if (c.opening) {
            // On success the list takes over the info and its filename, so it must not be
            // terminated here; replay_deferred does that later.
            if (array_append(c.deferred_transfers, info)) {
                device.connect_on_setup = 1;
                log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "Canon transfer deferred: %u - %s", handle,
                          string_cstr(info.filename));
            } else {
                log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "Canon transfer discarded: %u - %s", handle,
                          string_cstr(info.filename));
                // The list did not take the info, so nothing would replay it: the transfer is
                // completed at once and the info, still owned here, is released.
                mtpdevice_complete_download(device, handle, true);
                mtpobjectinfo_term(info);
            }
        } else {
            mtpdevice_add_objectinfo(device, info, true);
            mtpobjectinfo_term(info);
        }
    }
    // Set for a malformed request as well. on_camera_status reads it to decide whether a pending
    // capture succeeded, and the capture calls clear it before they start.
    c.transfer_seen = 1;
    zoom_off(device);
}

// The bulb flag follows the exposure mode or, outside it, the shutter speed;
// a self-timer drive mode is set aside while it is on.
void apply_bulb(mtpdevice_t& device, bool bulb) {
    // Acting on changes alone keeps repeated shutter speed or mode records from overriding the
    // drive timer again while bulb stays on.
    if (bulb == device.camera.bulb.is_enabled) return;
    mtpdevice_set_bulb_enabled(device, bulb);
    canon_override_drive_timer(device, bulb);
}

// Applies a freshly read value to the camera state. Bulb is recognised by the value's display
// text, compared without regard to case, so it depends on what compute_str produced.
void react(mtpdevice_t& device, const mtpdevicepropdesc_t& desc, const string_t& text) {
    mtpcanon_t& c = device.canon;
    camera_t& cam = device.camera;
    const u32 v = canon_current(desc);
    string_t bulb_text;
    string_init_cstr(bulb_text, "Bulb");
    const bool shows_bulb = string_ieq(text, bulb_text);
    string_term(bulb_text);
    switch (desc.property) {
    // In the bulb exposure mode the flag stays on whatever the shutter speed shows; outside it the
    // speed's own text decides.
    case MTPPROPERTY_Canon_ShutterSpeed: apply_bulb(device, c.bulb_mode || shows_bulb); break;
    case MTPPROPERTY_Canon_AutoExposureMode:
        // The answer is remembered because later shutter speed records need it to know whether the
        // mode already implies bulb.
        c.bulb_mode = shows_bulb;
        apply_bulb(device, c.bulb_mode);
        break;
    case MTPPROPERTY_Canon_CaptureDestination:
        // -1 means no destination has been seen yet, so the first reported value is kept and later
        // changes leave it alone.
        if (c.first_destination == -1) c.first_destination = s32(v);
        break;
    case MTPPROPERTY_Canon_ImageFormat:
        // The low byte of the packed 64-bit format is the number of photos per capture: a value
        // ending in 0x02 gives 2. A value of another type counts as 1.
        mtpdevice_set_photos_per_capture(
            device, desc.current_value.type == MTPDATATYPE_UINT64 ? u32(u8(desc.current_value.integer)) : 1);
        mtpdevice_add_pending_flags(device, MTPDEVICE_PENDING_PROPERTIES);
        break;
    case MTPPROPERTY_Canon_CustomFuncEx:
        // Support follows from c.mlu_function, where -1 means there is none; the enabled and
        // active flags are passed back unchanged.
        mtpdevice_set_mirrorlockup(device, c.mlu_function != -1, cam.mirrorlockup.is_enabled,
                                   cam.mirrorlockup.is_active);
        break;
    case MTPPROPERTY_Canon_SerialNumber:
        if (desc.current_value.type == MTPDATATYPE_STR && string_not_empty(desc.current_value.str)) {
            string_copy(device.deviceinfo.serial_number, desc.current_value.str);
            camera_normalise_serial(device.deviceinfo.serial_number);
        }
        break;
    case MTPPROPERTY_Canon_EVFMode:
        // Mode 2 can turn the first flag on but no other mode turns it off here; that is left to
        // the record status below.
        if (v == 2) mtpdevice_set_video_state(device, true, cam.video.is_enabled);
        break;
    case MTPPROPERTY_Canon_EVFRecordStatus: mtpdevice_set_video_state(device, v != 0, v == 4); break;
    case MTPPROPERTY_Canon_MirrorLockupState:
        // State 0 gives neither flag, 1 gives enabled, and 2 gives enabled and active. State 2 is
        // also the one for which fix_allowed_values makes the property read-only.
        mtpdevice_set_mirrorlockup(device, cam.mirrorlockup.is_supported, v > 0, v == 2);
        break;
    case MTPPROPERTY_Canon_FocusInfoEx:
        // The pending check matters because focus information can arrive without a running
        // autofocus, and ending one sends a cancel or a button release to the camera.
        if (cam.autofocus.is_pending && v > 0) canon_end_autofocus(device, true);
        break;
    default: break;
    }
}

void on_prop_value(mtpdevice_t& device, u32 type, const mtpbuffer_t& rec) {
    u64 cursor = RECORD_HEADER;
    u32 code = 0;
    if (!mtpbuffer_read_uint32(rec, cursor, code)) {
        log_invalid(device, type);
        return;
    }
    mtpdevicepropdesc_t* desc = mtpdevice_find_propdesc(device, code);
    if (!desc) return;
    // A value may arrive before any list. The descriptor is then built with its type and no list;
    // as no data is passed, the cursor still points at the value.
    if (!desc->is_valid) canon_apply_availlist(device, *desc, code, nullptr, cursor);
    if (!canon_read_propvalue(device, *desc, rec, cursor)) {
        // A value that does not fit its record is not taken.
        log_invalid(device, type);
        return;
    }
    string_t prop;
    string_init(prop);
    mtpdevice_property_name(device, code, prop);
    if (desc->is_valid) {
        mtpdevice_add_pending_flags(device, MTPDEVICE_PENDING_PROPERTIES);
        zw_ASSERT(device.hooks.compute_str != nullptr);
        string_t text;
        string_init(text);
        if (device.hooks.compute_str) device.hooks.compute_str(device, text, desc->current_value, code);
        // The descriptor already holds the new value here, which react() reads along with the
        // text.
        react(device, *desc, text);
        string_t clipped;  // a text value (the serial) is the camera's text
        string_init(clipped);
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] Canon event: %s - %s - %s", mtpdevice_name(device),
                  event_name(device, type), string_cstr(prop), log_clip(clipped, text));
        string_term(clipped);
        string_term(text);
    } else {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] Canon event: %s - %s", mtpdevice_name(device),
                  event_name(device, type), string_cstr(prop));
    }
    string_term(prop);
}

void on_avail_list(mtpdevice_t& device, u32 type, const mtpbuffer_t& rec) {
    u64 cursor = RECORD_HEADER;
    u32 code = 0, flags = 0;
    // The flags are just logged, but they must be read so that the cursor stands on the value
    // count that canon_apply_availlist expects.
    if (!mtpbuffer_read_uint32(rec, cursor, code) || !mtpbuffer_read_uint32(rec, cursor, flags)) {
        log_invalid(device, type);
        return;
    }
    string_t prop;
    string_init(prop);
    mtpdevice_property_name(device, code, prop);
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "%s] Canon event: %s - %s (flags: %x)", mtpdevice_name(device),
              event_name(device, type), string_cstr(prop), flags);
    string_term(prop);
    mtpdevicepropdesc_t* desc = mtpdevice_find_propdesc(device, code);
    if (!desc) return;
    canon_apply_availlist(device, *desc, code, &rec, cursor);
    mtpdevice_add_pending_flags(device, MTPDEVICE_PENDING_PROPERTIES);
    mtpdevicepropdesc_trace(*desc);
}

void on_camera_status(mtpdevice_t& device, u32 type, const mtpbuffer_t& rec) {
    mtpcanon_t& c = device.canon;
    u64 cursor = RECORD_HEADER;
    u32 status = 0;
    if (!mtpbuffer_read_uint32(rec, cursor, status)) {
        log_invalid(device, type);
        return;
    }
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] Canon event: %s - %u", mtpdevice_name(device),
              event_name(device, type), status);
    c.camera_status = status;
    // Status 0 closes a pending capture, and its success is whether a transfer request came in
    // since the flag was cleared. The flag is then reset so that it cannot vouch for the next
    // capture.
    if (status == 0 && device.camera.capture.is_pending) {
        mtpdevice_finish_capture(device, c.transfer_seen != 0);
        c.transfer_seen = 0;
    }
}

void on_other(mtpdevice_t& device, u32 type, const mtpbuffer_t& rec) {
    mtpparams_t params{};
    // The subtraction cannot wrap, as canon_process_getevent passes records of at least 8 bytes. A
    // 20-byte record gives 3 parameters, and bytes short of a whole word are dropped.
    u64 num_parameters = (mtpbuffer_num_bytes(rec) - RECORD_HEADER) / 4;
    zw_ASSERT(num_parameters <= MAX_PARAMS);
    // Protects the fixed params array where the assertion does not stop the program: a 32-byte
    // record holds 6 words, of which 5 are kept.
    if (num_parameters > MAX_PARAMS) num_parameters = MAX_PARAMS;
    u64 cursor = RECORD_HEADER;
    for (u64 i = 0; i < num_parameters; ++i) mtpbuffer_read_uint32(rec, cursor, params.values[i]);
    params.num_params = u32(num_parameters);
    mtpdevice_queue_event(device, type, params);
}

// Records with no handler of their own are passed on through on_other as generic queued events.
void handle_record(mtpdevice_t& device, u32 type, const mtpbuffer_t& rec) {
    switch (type) {
    case MTPEVENT_Canon_ObjectAddedEx:
    case MTPEVENT_Canon_ObjectAddedEx2: on_object_added(device, type, rec); break;
    case MTPEVENT_Canon_RequestObjectTransfer:
    case MTPEVENT_Canon_RequestObjectTransfer2: on_transfer_request(device, type, rec); break;
    case MTPEVENT_Canon_PropValueChanged: on_prop_value(device, type, rec); break;
    case MTPEVENT_Canon_AvailListChanged: on_avail_list(device, type, rec); break;
    case MTPEVENT_Canon_CameraStatusChanged: on_camera_status(device, type, rec); break;
    default: on_other(device, type, rec); break;
    }
}

}  // namespace

void canon_poll_events(mtpdevice_t& device) {
    if (device.pop_event) {
        mtpdeviceevent_t e;
        // These events are taken out and dropped; the records fetched below are what gets handled.
        while (device.pop_event(e, device.user_data)) {}
    }
    canon_process_getevent(device);
    // Checked after the records, so focus information from this poll can end the autofocus first.
    // On timeout a DoAf run counts as failed, while one by held half press counts as successful.
    if (device.camera.autofocus.is_pending && !stopwatch_is_running(device.autofocus_timer))
        canon_end_autofocus(device, !device.canon.af_by_doaf);
}

void canon_process_getevent(mtpdevice_t& device) {
    if (!device.canon.opening) replay_deferred(device);
    mtpbuffer_t& data = device.event_buffer;
    // An answer without a data phase leaves the buffer as it is: it must not
    // show the last stream again.
    mtpbuffer_reset(data);
    if (!mtpdevice_execute_read(device, data, MTPOPERATION_Canon_GetEvent, mtpparams_make())) return;
    const u64 total = mtpbuffer_num_bytes(data);
    u64 start = 0;
    u64 cursor = 0;
    u32 size = 0;
    if (!mtpbuffer_read_uint32(data, cursor, size)) return;
    // On each pass start is the offset of a record and size its first word, already read. The type
    // must be readable too, which guarantees at least 8 bytes left.
    for (;;) {
        u32 type = 0;
        cursor = start + 4;
        if (!mtpbuffer_read_uint32(data, cursor, type)) break;
        const u64 left = total - start;
        u64 length = size;
        // The length is forced between 8 and what is left, so the loop always moves forward and
        // stays in the buffer. A size of 4 becomes 8; a size of 100 with 40 bytes left becomes 40.
        if (length < RECORD_HEADER) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] Canon event size mismatch: %u (expected >= 8)",
                      mtpdevice_name(device), size);
            length = RECORD_HEADER;
        } else if (length > left) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] Canon event size mismatch: %u (expected <= %u)",
                      mtpdevice_name(device), size, unsigned(left));
            length = left;
        }
        if (type != 0) {
            mtpbuffer_t rec;
            // The handlers get a buffer limited to this record, so a short one makes their reads
            // fail instead of running into the next record.
            canon_record_view(data, start, length, rec);
            handle_record(device, type, rec);
            mtpbuffer_term(rec);
        }
        // The stream's closing record is 8 bytes long whatever its size says.
        start += type == 0 ? RECORD_HEADER : length;
        cursor = start;
        if (!mtpbuffer_read_uint32(data, cursor, size)) break;
    }
}

bool canon_apply_availlist(mtpdevice_t& device, mtpdevicepropdesc_t& desc, u32 code, const mtpbuffer_t* data,
                           u64& cursor) {
    u32 type = 0, form = 0;
    vendor_type(code, type, form);
    // A descriptor that is already valid and of the same type keeps its current value when a new
    // list arrives; otherwise its values and dataset are reset to the new type first.
    const bool retyped = !desc.is_valid || desc.datatype != type;
    if (retyped) {
        mtpvalue_set_type(desc.default_value, type);
        mtpvalue_clear(desc.default_value);
        mtpvalue_set_type(desc.current_value, type);
        mtpvalue_clear(desc.current_value);
        mtpdataset_term(desc.dataset);
        mtpdataset_init(desc.dataset, form, type);
    }
    if (desc.property != code) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] PTP propertyinfo code mismatch", mtpdevice_name(device));
        return false;
    }
    desc.is_valid = 1;
    desc.value_stale = 1;
    desc.desc_stale = 1;
    desc.code = u16(code);
    desc.datatype = u16(type);
    // Read-only until fix_allowed_values finds a choice. A property without an enumeration, such
    // as the serial number, stays that way.
    desc.getset = 0;
    desc.formflag = u8(form);
    desc.dataset.form = form;
    version_increment(desc.value_stamp);
    version_increment(desc.desc_stamp);
    u32 count = 0;
    if (data && mtpbuffer_read_uint32(*data, cursor, count)) {
        mtpvalue_t& values = desc.dataset.values;
        if (is_imageformat_code(code)) {
            // Values are taken up to the first that does not read: a count
            // past the record's end stops there.
            mtpvalue_clear(values);
            mtpvalue_t v;
            mtpvalue_init(v);
            for (u32 i = 0; i < count && canon_read_imageformat(*data, cursor, v); ++i)
                append_integer(values, v.integer);
            mtpvalue_term(v);
        } else {
            mtpbuffer_read_value_count(*data, cursor, values, count);
        }
    }
    // A newly typed descriptor has no real value yet, so it borrows the first list entry.
    // Otherwise fix_allowed_values would append the cleared value to the list as if it were a
    // choice.
    if (retyped && mtpdatatype_is_array(desc.dataset.values.type) && mtpvalue_array_size(desc.dataset.values) > 0) {
        mtpvalue_t first;
        mtpvalue_init(first);
        mtpvalue_array_get(first, desc.dataset.values, 0);
        mtpvalue_copy(desc.current_value, first);
        mtpvalue_term(first);
    }
    fix_allowed_values(desc);
    return true;
}

// The reader is chosen by the property, since several have layouts of their own. The custom
// functions go to the device rather than into the descriptor's value.
bool canon_read_propvalue(mtpdevice_t& device, mtpdevicepropdesc_t& desc, const mtpbuffer_t& data, u64& cursor) {
    bool ok = false;
    const u32 code = desc.property;
    if (is_imageformat_code(code))
        ok = canon_read_imageformat(data, cursor, desc.current_value);
    else if (code == MTPPROPERTY_Canon_CustomFuncEx)
        ok = canon_read_customfuncex(device, data, cursor);
    else if (code == MTPPROPERTY_Canon_SerialNumber)
        ok = read_serial(desc, data, cursor);
    else if (code == MTPPROPERTY_Canon_FocusInfoEx)
        ok = read_focusinfoex(desc, data, cursor);
    else
        ok = mtpdevicepropdesc_read_value(desc, data, cursor);
    if (ok) {
        // The stamp moves only for a value that was really read, so a failed read does not look
        // like a change.
        desc.value_stale = 1;
        version_increment(desc.value_stamp);
    }
    // The new value may be missing from the list, or may change the list itself as the mirror
    // lockup state does, so list and getset are worked out again.
    fix_allowed_values(desc);
    return ok;
}

}  // namespace zw
