// PTP device record: life of the record, the defaults of one identification,
// update and pending flags, the setters that change the camera record, the
// event queue and the storage query.
#include "zw/mtp/mtpdevice.h"

#include <cstring>

#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"
#include "zw/mtp/canon.h"
#include "zw/mtp/generic.h"
#include "zw/mtp/mtpobject.h"

namespace zw {

namespace {

// The tag is set after array_init, because it belongs to the buffer which that call sets up.
template <typename T>
void init_array(array_t<T>& a) {
    array_init(a);
    a.buffer.tag = memorytag("a[]");
}

// The table holds pointers, so each descriptor is terminated and its memory released before the
// buckets are emptied. The table itself stays initialised and can be filled again.
void free_propdescs(mtpdevice_t& device) {
    hashtable_foreach(device.propdescs, [](mtpdevicepropdesc_t*& d) {
        mtpdevicepropdesc_term(*d);
        memory_release(d);
    });
    for (auto& bucket : device.propdescs.buckets) array_clear(bucket);
    // The buckets were cleared directly, without going through the table, so the element count has
    // to be reset by hand.
    device.propdescs.size = 0;
}

// Terminates what each info owns, then empties the array but keeps it usable for the next listing.
void free_object_infos(mtpdevice_t& device) {
    for (mtpobjectinfo_t& info : device.object_infos) mtpobjectinfo_term(info);
    array_clear(device.object_infos);
}

// Live view, zoom and depth of field off; logs and flags only when one was on.
void reset_liveview(mtpdevice_t& device) {
    auto& lv = device.camera.liveview;
    if (!lv.is_enabled && !lv.is_zoom_enabled && !lv.is_dof_enabled) return;
    // The log line depends on live view alone. If only zoom or depth of field was on, they are
    // cleared and flagged without a message, and the frame count is left as it is.
    if (lv.is_enabled) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] liveview status changed: %s", mtpdevice_name(device),
                  "disabled");
        lv.num_frames = 0;
    }
    lv.is_enabled = false;
    lv.is_zoom_enabled = false;
    lv.is_dof_enabled = false;
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_LiveviewStatus);
}

}  // namespace

// Brings raw memory to a state that mtpdevice_term can take down. The camera record and the
// property slots must be ready before mtpdevice_reset runs, since that call compares and writes
// camera fields and resets each slot.
void mtpdevice_init(mtpdevice_t& device) {
    camera_init(device.camera);
    device.updates = 0;
    device.is_connected = 0;
    device.user_data = nullptr;
    device.execute = nullptr;
    device.execute_read = nullptr;
    device.execute_write = nullptr;
    device.has_event = nullptr;
    device.pop_event = nullptr;
    device.set_latch = nullptr;
    mtpdeviceinfo_init(device.deviceinfo);
    // The same nine timers are listed again in mtpdevice_term. A timer added to the device has to
    // go into both lists.
    for (stopwatch_t* sw : {&device.poll_timer, &device.battery_timer, &device.liveview_poll_timer,
                            &device.liveview_read_timer, &device.video_poll_timer, &device.bulb_timer,
                            &device.autofocus_timer, &device.video_timer, &device.capture_timer})
        stopwatch_init(*sw);
    string_init(device.task_origin);
    init_array(device.queued_properties);
    init_array(device.queued_events);
    init_array(device.objects);
    init_array(device.updated_photos);
    init_array(device.completed_tasks);
    init_array(device.pending_downloads);
    init_array(device.object_handles);
    init_array(device.object_infos);
    hashtable_init(device.propdescs);
    mtpbuffer_init(device.event_buffer);
    // Slot i is paired with the camera property of the same index, so both arrays must keep the
    // same order and length.
    for (u32 i = 0; i < CAMERA_NUM_PROPERTIES; ++i)
        mtpcameraproperty_init(device.properties[i], &device.camera.properties[i]);
    device.hooks = {};
    device.protocol = MTPPROTOCOL_Standard;
    device.is_connected = 0;
    // Identification defaults are set by the same routine that later resets use, so the two cannot
    // drift apart. Vendor-specific state is not part of it and is filled in below.
    mtpdevice_reset(device);
    // The whole struct is overwritten first and the arrays are set up afterwards. In the other
    // order the assignment would wipe the arrays' buffer tags. The timers of the vendor structs
    // below follow the same rule.
    device.canon = {};
    device.canon.af_by_doaf = 1;
    canon_reset_session_state(device.canon);
    init_array(device.canon.deferred_objects);
    init_array(device.canon.deferred_transfers);
    device.fujifilm = {};
    device.fujifilm.scan_objects = 1;
    stopwatch_init(device.fujifilm.af_timer);
    device.nikon = {};
    // The fields set to -1 must differ from the 0 that the assignment above leaves in them, so
    // they are written one by one after it.
    device.nikon.liveview_offset = -1;
    device.nikon.header_prefix = -1;
    device.nikon.storage_choice = -1;
    device.nikon.destination_class = 3;
    device.nikon.device_state = 0x2001;
    device.nikon.saved_af_area = -1;
    device.nikon.liveview_size = -1;
    device.nikon.zoom_value = -1;
    device.sony = {};
    device.sony.protocol_version = 200;
    stopwatch_init(device.sony.capture_timer);
    stopwatch_init(device.sony.zoom_timer);
    device.umc = {};
    device.umc.zoom_direction = 6;
    stopwatch_init(device.umc.capture_timer);
    stopwatch_init(device.umc.focus_timer);
}

// Tears down in dependency order: objects while the camera status can still be read, property
// slots before the camera record they refer to, and the contents of containers before the
// containers. The caller must have emptied completed_tasks and pending_downloads beforehand.
void mtpdevice_term(mtpdevice_t& device) {
    zw_ASSERT(array_is_empty(device.completed_tasks));
    zw_ASSERT(array_is_empty(device.pending_downloads));
    for (mtpobject_t* o : device.objects) {
        // A camera gone before the release leaves nothing to tell.
        if (o->in_memory && device.camera.status == CAMERASTATUS_Lost) o->is_acknowledged = 1;
        mtpobject_free(o);
    }
    // The pointers are dangling after the loop, so they are dropped at once, before the remaining
    // teardown runs.
    array_clear(device.objects);
    // The slots were set up with addresses inside device.camera, so they go before camera_term.
    for (u32 i = 0; i < CAMERA_NUM_PROPERTIES; ++i) mtpcameraproperty_term(device.properties[i]);
    camera_term(device.camera);
    // Descriptors are freed while the table can still be walked; ending the table first would lose
    // the only pointers used here to reach them.
    free_propdescs(device);
    hashtable_term(device.propdescs);
    free_object_infos(device);
    array_term(device.object_infos);
    // Deferred transfers are object infos with members of their own, so each one is terminated
    // before its array goes.
    for (mtpobjectinfo_t& info : device.canon.deferred_transfers) mtpobjectinfo_term(info);
    array_term(device.canon.deferred_transfers);
    array_term(device.canon.deferred_objects);
    array_term(device.queued_properties);
    array_term(device.queued_events);
    array_term(device.objects);
    array_term(device.updated_photos);
    array_term(device.completed_tasks);
    array_term(device.pending_downloads);
    array_term(device.object_handles);
    string_term(device.task_origin);
    for (stopwatch_t* sw : {&device.poll_timer, &device.battery_timer, &device.liveview_poll_timer,
                            &device.liveview_read_timer, &device.video_poll_timer, &device.bulb_timer,
                            &device.autofocus_timer, &device.video_timer, &device.capture_timer})
        stopwatch_term(*sw);
    stopwatch_term(device.fujifilm.af_timer);
    stopwatch_term(device.sony.capture_timer);
    stopwatch_term(device.sony.zoom_timer);
    stopwatch_term(device.umc.capture_timer);
    stopwatch_term(device.umc.focus_timer);
    mtpbuffer_term(device.event_buffer);
    mtpdeviceinfo_term(device.deviceinfo);
}

// Every hook of the table, in declaration order.
#define ZW_MTPDEVICE_HOOKS(X)                                                                                         \
    X(open)                                                                                                           \
    X(connect) X(close) X(read_devicepropdesc) X(read_devicepropvalue) X(write_devicepropvalue) X(poll_events)        \
        X(handle_event) X(capture) X(start_bulb) X(stop_bulb) X(read_object) X(download_object) X(complete_download)  \
            X(delete_object_handle) X(delete_object) X(autofocus) X(read_battery) X(read_datetime) X(write_datetime)  \
                X(enable_liveview) X(poll_liveview) X(read_liveview) X(enable_liveview_zoom) X(set_liveview_position) \
                    X(step_liveview_focus) X(enable_liveview_dof) X(enable_video) X(poll_video) X(format_cards)       \
                        X(set_shutterbutton) X(set_powerzoom_position) X(set_powerzoom_direction) X(stop_powerzoom)   \
                            X(read_storage_ids) X(compute_str) X(record_error) X(record_zero_read)

#define ZW_COUNT_HOOK(name) +1
// Each name in the list expands to +1, so the sum is the number of hooks. With 38 names and 8-byte
// pointers the table must be 304 bytes. A hook added to the struct but not to the list stops the
// build, where otherwise mtpdevice_add_hooks would silently skip it.
static_assert(sizeof(mtpdevicehooks_t) == (0 ZW_MTPDEVICE_HOOKS(ZW_COUNT_HOOK)) * sizeof(void (*)()),
              "a hook is missing from ZW_MTPDEVICE_HOOKS");
#undef ZW_COUNT_HOOK

// Starts from the generic table and lays the protocol's hooks over it. The previous table is
// replaced entirely, so a hook found neither in the generic table nor in the argument ends up
// null.
void mtpdevice_set_hooks(mtpdevice_t& device, const mtpdevicehooks_t& hooks) {
    device.hooks = generic_common_hooks;
    mtpdevice_add_hooks(device, hooks);
}

// Merges hooks into the current table. A null entry means "keep what is there", so this call can
// replace a hook but cannot remove one.
void mtpdevice_add_hooks(mtpdevice_t& device, const mtpdevicehooks_t& hooks) {
#define ZW_TAKE_HOOK(name) \
    if (hooks.name) device.hooks.name = hooks.name;
    // Expands to one test and assignment per hook in the list.
    ZW_MTPDEVICE_HOOKS(ZW_TAKE_HOOK)
#undef ZW_TAKE_HOOK
}

#undef ZW_MTPDEVICE_HOOKS

// Puts the record back to the state before identification. Changes to the camera record go through
// comparisons, so only fields that really differ raise update flags. device.updates itself is not
// cleared, which keeps those flags, and earlier ones, for whoever reads the updates next.
void mtpdevice_reset(mtpdevice_t& device) {
    // Until a protocol installs its own: the descriptor, text and failure hooks.
    static const mtpdevicehooks_t k_identify_hooks = {
        .read_devicepropdesc = generic_read_devicepropdesc,
        .read_devicepropvalue = generic_read_devicepropvalue,
        .write_devicepropvalue = generic_write_devicepropvalue,
        .compute_str = generic_compute_str,
        .record_error = generic_record_error,
        .record_zero_read = generic_record_zero_read,
    };
    // The hooks not named in the table are null from here on, so callers have to test an optional
    // hook before using it, as mtpdevice_query_storage does.
    device.hooks = k_identify_hooks;
    device.vendor = MTPVENDOR_Unknown;
    device.model = MTPMODEL_Unknown;
    device.has_failed = 0;
    device.fast_poll = 0;
    device.connect_on_setup = 0;
    device.poll_period = 0;
    device.video_poll_period = 1000;
    // The value is 30 * 1024 * 1024.
    device.partial_object_size = 31457280;
    device.num_minor_errors = 0;
    device.num_fatal_errors = 0;
    device.num_zero_reads = 0;
    device.photos_since_last_capture = 0;
    device.task_id = 0;
    string_clear(device.task_origin);
    device.task_pending = 0;
    device.identify_pending = 0;
    device.liveview_wanted = 0;
    device.liveview_zoom_wanted = 0;
    device.pending = 0;
    device.value_mask = 0;
    device.range_mask = 0;
    // Index 0 is a possible position, so -1 stands for no latch.
    device.latch_index = -1;
    device.storage_mode = CAMERASTORAGE_Unknown;
    device.reshoot_object = nullptr;

    camera_t& c = device.camera;
    mtpdevice_set_power(device, CAMERAPOWERSOURCE_Unknown, 0);
    mtpdevice_set_bulb_enabled(device, false);
    reset_liveview(device);
    // The video fields are tested first so that resetting an idle device does not raise the Video
    // flag.
    if (c.video.is_supported || c.video.is_enabled || c.video.elapsed_time != 0) {
        c.video.is_supported = false;
        c.video.is_enabled = false;
        c.video.elapsed_time = 0;
        mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_Video);
    }
    mtpdevice_set_mirrorlockup(device, false, false, false);
    mtpdevice_set_shutterbutton_state(device, false, CAMERASHUTTERBUTTONSTATE_Unknown);
    for (mtpcameraproperty_t& slot : device.properties) mtpcameraproperty_reset(slot);
}

// Flags accumulate by OR until mtpdevice_clear_updates, so several changes between two reads merge
// into one set.
void mtpdevice_add_update_flags(mtpdevice_t& device, u32 flags) { device.updates |= flags; }
// Pending flags are kept apart from the update flags: mtpdevice_clear_updates leaves them alone,
// while mtpdevice_reset drops them.
void mtpdevice_add_pending_flags(mtpdevice_t& device, u32 flags) { device.pending |= flags; }

// Records which property changed as one bit: type 3 sets bit 0x8. The mask is shifted as a 32-bit
// value, so type must be below 32.
void mtpdevice_mark_value_changed(mtpdevice_t& device, u32 type) {
    device.value_mask |= 1u << type;
    device.updates |= CAMERAUPDATEFLAG_PropertyValue;
}

// A changed range also counts as a changed value, so a reader that looks only at value_mask still
// notices the property.
void mtpdevice_mark_range_changed(mtpdevice_t& device, u32 type) {
    device.value_mask |= 1u << type;
    device.range_mask |= 1u << type;
    device.updates |= CAMERAUPDATEFLAG_PropertyValue | CAMERAUPDATEFLAG_PropertyRange;
}

// A Busy camera counts as ready as well. What rules a device out is a recorded failure, a task
// still pending or any other status.
bool mtpdevice_is_ready(const mtpdevice_t& device) {
    return !device.has_failed && !device.task_pending &&
           (device.camera.status == CAMERASTATUS_Ready || device.camera.status == CAMERASTATUS_Busy);
}

// Ends one round of updates. The flags, both masks and the two lists are cleared together, so the
// flags cannot outlive the details they refer to. It also empties completed_tasks, which
// mtpdevice_term requires.
void mtpdevice_clear_updates(mtpdevice_t& device) {
    device.updates = 0;
    device.value_mask = 0;
    device.range_mask = 0;
    array_clear(device.updated_photos);
    array_clear(device.completed_tasks);
}

// Counts the usable cards and publishes the number when it changed. A false result means the
// protocol has no such hook or the read failed; the last known num_cards is kept in both cases.
bool mtpdevice_query_storage(mtpdevice_t& device) {
    if (!device.hooks.read_storage_ids) return false;
    array_t<u32> ids;
    array_init(ids);
    if (!device.hooks.read_storage_ids(device, ids)) {
        array_term(ids);
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to query camera memory cards",
                  mtpdevice_name(device));
        return false;
    }
    u32 count = 0;
    // In a PTP storage ID the low 16 bits name the logical store, and zero there means the slot
    // has no store to use. The IDs 0x00010001 and 0x00020000 therefore count as one card.
    for (u32 id : ids)
        if (id & 0xFFFFu) ++count;
    array_term(ids);
    // The logged number is the new total, not the difference: going from two cards to one logs
    // "removed" with 1 card(s).
    if (count != device.camera.num_cards) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera,
                  count > device.camera.num_cards ? "%s] memory card(s) detected in camera: %u card(s)"
                                                  : "%s] memory card(s) removed in camera: %u card(s)",
                  mtpdevice_name(device), count);
        device.camera.num_cards = count;
        mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_MemoryCard);
    }
    return true;
}

// Logs an event and sorts it into one of three places: a pending flag, the list of properties to
// read again, or the general event queue. Only the first parameter is kept. The result is true for
// events absorbed by the first two and otherwise tells whether the append succeeded.
bool mtpdevice_queue_event(mtpdevice_t& device, u32 code, const mtpparams_t& params) {
    // A missing parameter is stored as 0, so an entry in queued_events does not show whether the
    // camera sent 0 or nothing.
    const u32 param = params.num_params ? params.values[0] : 0;
    const string_t& name = mtpevent_to_str(device.protocol, code);
    const bool sony_zero = device.protocol == MTPPROTOCOL_SonyAlpha && code == 0xC203 && params.num_params && !param;
    if (params.num_params == 0) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] PTP event: %s", mtpdevice_name(device), string_cstr(name));
    } else if (code == MTPEVENT_DevicePropChanged || code == 0xC203) {
        // Two notifications are logged at Verbose level instead of Info: the Sony event 0xC203
        // with parameter 0, and the Nikon change of property 0xD1B1. This affects the log only,
        // not where the event goes.
        const bool verbose = sony_zero || (device.protocol == MTPPROTOCOL_Nikon && code == MTPEVENT_DevicePropChanged &&
                                           param == 0xD1B1);
        string_t prop;
        string_init(prop);
        mtpdevice_property_name(device, param, prop);
        log_print(verbose ? LOGLEVEL_Verbose : LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] PTP event: %s - %04x - %s",
                  mtpdevice_name(device), string_cstr(name), param, string_cstr(prop));
        string_term(prop);
    } else {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] PTP event: %s - %04x", mtpdevice_name(device),
                  string_cstr(name), param);
    }
    if (!sony_zero) {
        // These events are reduced to a flag, so several in a row lead to one pending MemoryCard
        // entry instead of a queue of them.
        if (code == 0x4004 || code == 0x4005) {
            mtpdevice_add_pending_flags(device, CAMERAUPDATEFLAG_MemoryCard);
            return true;
        }
        if (code == 0x4008) {
            mtpdevice_add_pending_flags(device, CAMERAUPDATEFLAG_DeviceInfo);
            return true;
        }
        if (code == MTPEVENT_DevicePropChanged) {
            // Each notification is appended without looking for the same code in the list, so a
            // property reported twice is queued twice. An event without a parameter names no
            // property and is dropped, still with a true result.
            if (params.num_params) array_append(device.queued_properties, param);
            return true;
        }
    }
    return array_append(device.queued_events, mtpdeviceevent_t{code, param});
}

// Like most setters below, this returns early when nothing differs, so it can be called on each
// poll without raising a flag for an unchanged value.
void mtpdevice_set_status(mtpdevice_t& device, u32 status) {
    if (device.camera.status == status) return;
    device.camera.status = status;
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_Status);
}

// Source and level are compared as a pair; a change in either one publishes both.
void mtpdevice_set_power(mtpdevice_t& device, u32 source, s32 level) {
    camerapower_t& p = device.camera.power;
    if (p.source == source && p.battery_level == level) return;
    p.source = source;
    p.battery_level = level;
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_Power);
}

void mtpdevice_set_bulb_enabled(mtpdevice_t& device, bool on) {
    if (device.camera.bulb.is_enabled == on) return;
    device.camera.bulb.is_enabled = on;
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_Bulb);
}

// Switches live view alone and leaves the zoom and depth of field states as they are. The frame
// count restarts on every real switch, in both directions.
void mtpdevice_set_liveview_enabled(mtpdevice_t& device, bool on) {
    auto& lv = device.camera.liveview;
    if (lv.is_enabled == on) return;
    lv.is_enabled = on;
    lv.num_frames = 0;
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] liveview status changed: %s", mtpdevice_name(device),
              on ? "enabled" : "disabled");
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_LiveviewStatus);
}

// Sets all three states with one flag and one log line, which reports live view even if only zoom
// or depth of field changed. Turning zoom on during live view logs "enabled" again.
void mtpdevice_set_liveview_state(mtpdevice_t& device, bool on, bool zoom, bool dof) {
    auto& lv = device.camera.liveview;
    if (lv.is_enabled == on && lv.is_zoom_enabled == zoom && lv.is_dof_enabled == dof) return;
    // The test must come before the assignment below, since it needs the old state. A zoom change
    // during live view keeps the running frame count.
    if (lv.is_enabled != on) lv.num_frames = 0;
    lv.is_enabled = on;
    lv.is_zoom_enabled = zoom;
    lv.is_dof_enabled = dof;
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] liveview status changed: %s", mtpdevice_name(device),
              on ? "enabled" : "disabled");
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_LiveviewStatus);
}

// Publishes the sensor geometry only when it differs. The regions are compared byte by byte, so a
// difference in any byte of either rectangle counts as a change.
void mtpdevice_set_liveview_sensor(mtpdevice_t& device, u32 width, u32 height, const rect_t& sensor_region,
                                   const rect_t& af_region) {
    auto& lv = device.camera.liveview;
    if (lv.sensor_width == width && lv.sensor_height == height &&
        std::memcmp(&lv.sensor_region, &sensor_region, sizeof(rect_t)) == 0 &&
        std::memcmp(&lv.af_region, &af_region, sizeof(rect_t)) == 0)
        return;
    lv.sensor_width = width;
    lv.sensor_height = height;
    lv.sensor_region = sensor_region;
    lv.af_region = af_region;
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_LiveviewStatus);
}

// There is no comparison here: each call stands for a new frame. The stamp moves on so that a new
// image can be told from the last one, and the status flag is needed too because num_frames is
// part of the live view record.
void mtpdevice_add_liveview_frame(mtpdevice_t& device) {
    device.camera.liveview.num_frames += 1;
    version_increment(device.camera.liveview.image_stamp);
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_LiveviewImage | CAMERAUPDATEFLAG_LiveviewStatus);
}

// Publishes the recording state and returns the elapsed milliseconds, or 0 when not recording. The
// timer is only read here, so it has to be started by the code that starts the recording.
s64 mtpdevice_set_video_state(mtpdevice_t& device, bool supported, bool recording) {
    auto& v = device.camera.video;
    const s64 elapsed = recording ? stopwatch_elapsed(device.video_timer, TIMEUNIT_Milliseconds) : 0;
    // The elapsed time takes part in the comparison. Two calls at 1200 ms and 1700 ms both raise
    // the Video flag although neither boolean changed.
    if (v.is_supported != supported || v.is_enabled != recording || v.elapsed_time != elapsed) {
        v.is_supported = supported;
        v.is_enabled = recording;
        v.elapsed_time = elapsed;
        mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_Video);
    }
    return elapsed;
}

// The three states are published together, so a reader does not see a new active state next to an
// old supported state.
void mtpdevice_set_mirrorlockup(mtpdevice_t& device, bool supported, bool enabled, bool active) {
    auto& m = device.camera.mirrorlockup;
    if (m.is_supported == supported && m.is_enabled == enabled && m.is_active == active) return;
    m.is_supported = supported;
    m.is_enabled = enabled;
    m.is_active = active;
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_MirrorLockup);
}

// The state is stored even when supported is false; mtpdevice_reset pairs false with the Unknown
// state.
void mtpdevice_set_shutterbutton_state(mtpdevice_t& device, bool supported, u32 state) {
    auto& s = device.camera.shutterbutton;
    if (s.is_supported == supported && s.state == state) return;
    s.is_supported = supported;
    s.state = state;
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_ShutterButton);
}

// This count has no flag of its own and is announced through the Status flag, as is the batch
// number.
void mtpdevice_set_photos_per_capture(mtpdevice_t& device, u32 count) {
    if (device.camera.photos_per_capture == count) return;
    device.camera.photos_per_capture = count;
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_Status);
}

// A new target alone is a change, so a move is published and logged before the position itself has
// altered.
void mtpdevice_set_powerzoom_position(mtpdevice_t& device, s32 position, s32 target) {
    auto& z = device.camera.powerzoom;
    if (z.position == position && z.target == target) return;
    z.position = position;
    z.target = target;
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] powerzoom position: %d (target %d)", mtpdevice_name(device),
              position, target);
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_PowerZoom);
}

// Raises the flag on every call, even when the number is the same as before.
void mtpdevice_set_batch_num(mtpdevice_t& device, u32 batch_num) {
    device.camera.batch_num = batch_num;
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_Status);
}

// A negative rate means "leave this one as it is": (-1, 30) changes only video_fps. The test also
// keeps the cast to unsigned from wrapping. The flag is raised in any case, without comparing.
void mtpdevice_set_fps(mtpdevice_t& device, s32 liveview_fps, s32 video_fps) {
    if (liveview_fps >= 0) device.camera.liveview.fps = u32(liveview_fps);
    if (video_fps >= 0) device.camera.liveview.video_fps = u32(video_fps);
    mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_LiveviewStatus);
}

// Writes the known name, or the code as at least four hex digits if the protocol does not define
// it, so 0x50 becomes "0050". The caller must have initialised out.
void mtpdevice_property_name(const mtpdevice_t& device, u32 code, string_t& out) {
    if (mtpproperty_is_valid(device.protocol, code))
        string_copy(out, mtpproperty_to_str(device.protocol, code));
    else
        string_format(out, "%04x", code);
}

// Internal to the session: frees every descriptor (identification rebuilds them).
void mtpdevice_free_propdescs(mtpdevice_t& device) { free_propdescs(device); }
// Gives the rest of the session access to the local helper. mtpdevice_reset does not free object
// infos, so they stay until this is called or the device is terminated.
void mtpdevice_free_object_infos(mtpdevice_t& device) { free_object_infos(device); }

}  // namespace zw
