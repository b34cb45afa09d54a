// Device session life cycle: set-up with identification, connect, and close
// by disconnect or loss.
#include "zw/camera/cameracontext.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"
#include "zw/mtp/canon.h"
#include "zw/mtp/fujifilm.h"
#include "zw/mtp/generic.h"
#include "zw/mtp/mtpcontext.h"
#include "zw/mtp/mtpdevice.h"
#include "zw/mtp/nikon.h"
#include "zw/mtp/sony.h"
#include "zw/mtp/umc.h"

namespace zw {

// Takes a camera from first contact to the end of its session. Set-up stores the transport
// callbacks, reads the device info, derives vendor, model and protocol from it and lets the
// protocol fill the device's hooks; the later steps reach the camera largely through these hooks.
// Connecting marks the cached properties stale, queues them for the poll and applies the
// configured defaults. Disconnect and loss share one closing routine, which ends unfinished work
// and brings the public camera state back to idle.
void mtpdevice_free_propdescs(mtpdevice_t& device);
void mtpdevice_free_object_infos(mtpdevice_t& device);

namespace {

constexpr u32 OP_GetDeviceInfo = 0x1001;
constexpr u32 OP_GetObjectPropsSupported = 0x9801;

// Appends one list of property codes per capture format, so the lists line up with capture_formats
// by position. A format gets an empty list when the operation is unsupported or the query fails.
void query_object_properties(mtpdevice_t& device, mtpbuffer_t& buf) {
    mtpdeviceinfo_t& info = device.deviceinfo;
    const bool supported = mtpdeviceinfo_supports_operation(info, OP_GetObjectPropsSupported);
    for (u64 i = 0; i < array_size(info.capture_formats); ++i) {
        const u32 format = array_get(info.capture_formats, i);
        array_t<u16> codes;
        array_init(codes);
        if (supported && mtpdevice_execute_read(device, buf, OP_GetObjectPropsSupported, mtpparams_make(format))) {
            u64 cursor = 0;
            if (!mtpbuffer_read_auint16(buf, cursor, codes)) {
                array_clear(codes);
                log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to query object properties for format: %s",
                          mtpdevice_name(device), string_cstr(mtpobjectformat_to_str(device.protocol, format)));
            }
        }
        // On success the list belongs to the device info and must not be released here; only a
        // failed append leaves it with this function.
        if (!array_append(info.object_properties, codes)) array_term(codes);
    }
}

void call_protocol_init(mtpdevice_t& device) {
    // A protocol number the identification does not know runs as Standard.
    if (device.protocol == MTPPROTOCOL_Standard || device.protocol > MTPPROTOCOL_SonyUMC) {
        device.protocol = device.protocol > MTPPROTOCOL_SonyUMC ? MTPPROTOCOL_Standard : device.protocol;
        generic_init(device);
    } else if (device.protocol == MTPPROTOCOL_Nikon) {
        nikon_init(device);
    } else if (device.protocol == MTPPROTOCOL_Canon) {
        canon_init(device);
    } else if (device.protocol == MTPPROTOCOL_SonyAlpha) {
        sony_init(device);
    } else if (device.protocol == MTPPROTOCOL_Fujifilm) {
        fujifilm_init(device);
    } else if (device.protocol == MTPPROTOCOL_SonyUMC) {
        umc_init(device);
    }
    // These six hooks are required of every protocol. Others, such as open, connect, close or
    // read_battery, may stay null and are tested before each call.
    zw_ASSERT(device.hooks.read_devicepropdesc != nullptr);
    zw_ASSERT(device.hooks.read_devicepropvalue != nullptr);
    zw_ASSERT(device.hooks.write_devicepropvalue != nullptr);
    zw_ASSERT(device.hooks.compute_str != nullptr);
    zw_ASSERT(device.hooks.record_error != nullptr);
    zw_ASSERT(device.hooks.record_zero_read != nullptr);
}

// Every capability follows the hooks the protocol filled, true or false, so a
// re-identification with fewer hooks does not keep advertising old features.
void set_capabilities(mtpdevice_t& device) {
    const mtpdevicehooks_t& h = device.hooks;
    camera_t& c = device.camera;
    // Bulb needs both hooks, since an exposure that could be started but not stopped would be of
    // no use.
    c.bulb.is_supported = h.start_bulb && h.stop_bulb;
    c.autofocus.is_supported = h.autofocus != nullptr;
    c.liveview.is_supported = h.enable_liveview != nullptr;
    c.liveview.is_zoom_supported = h.enable_liveview_zoom != nullptr;
    c.liveview.is_dof_supported = h.enable_liveview_dof != nullptr;
    c.liveview.is_focus_supported = h.step_liveview_focus != nullptr;
    c.video.is_supported = h.enable_video != nullptr;
    // Depends on a property instead of a hook: mirror lock-up is offered when its slot has a
    // property code assigned.
    c.mirrorlockup.is_supported = device.properties[CAMERAPROPERTYTYPE_MirrorLockup].code != MTPPROPERTY_NONE;
    c.shutterbutton.is_supported = h.set_shutterbutton != nullptr;
    // Either way of driving the zoom is enough, by position or by direction.
    c.powerzoom.is_supported = h.set_powerzoom_position || h.set_powerzoom_direction;
}

// Replaces the whole descriptor table with one fresh entry per supported property, so a descriptor
// pointer taken earlier must not be used afterwards. A property whose allocation fails is left
// out.
void rebuild_propdescs(mtpdevice_t& device) {
    mtpdevice_free_propdescs(device);
    for (u16 code : device.deviceinfo.supported_properties) {
        auto* desc = memory_alloc_t<mtpdevicepropdesc_t>(memorytag("mtp"));
        if (!desc) continue;
        mtpdevicepropdesc_init(*desc);
        mtpdevicepropdesc_set_code(*desc, device.protocol, code);
        mtpdevicepropdesc_t** slot = nullptr;
        // The table takes over the descriptor when the insert succeeds; otherwise it still belongs
        // to this function and is released here.
        if (!hashtable_insert(device.propdescs, desc, slot)) {  // listed twice: keep the first
            mtpdevicepropdesc_term(*desc);
            memory_release(desc);
        }
    }
}

}  // namespace

// Reads the device info and rebuilds everything derived from it. It runs at set-up and again from
// mtpdevice_poll when the device info is pending. On a failed read it returns false before the
// reset, so the vendor, model, protocol and hooks in use stay in place.
bool mtpdevice_identify(mtpdevice_t& device) {
    mtpcontext_t ctx;
    mtpcontext_init(ctx);
    mtpbuffer_t& buf = mtpcontext_buffer(ctx);
    bool ok = mtpdevice_execute_read(device, buf, OP_GetDeviceInfo, mtpparams_make());
    if (ok) {
        u64 cursor = 0;
        ok = mtpdeviceinfo_read(device.deviceinfo, buf, cursor);
    }
    if (!ok) {
        mtpcontext_term(ctx);
        return false;
    }
    // Uses the same transfer buffer as the read above, which is fine because the device info has
    // been parsed out of it by now. The buffer's context is released right after.
    query_object_properties(device, buf);
    mtpcontext_term(ctx);

    // Everything below still reads device.deviceinfo, so the reset has to leave that member alone.
    mtpdevice_reset(device);
    const mtpdeviceinfo_t& info = device.deviceinfo;
    // The protocol's set-up talks to the camera and logs what it does: its
    // lines begin with the serial number as every later line does.
    string_copy(device.camera.serial, info.serial_number);
    // Each step needs the one before: the model rules are chosen by vendor, and the protocol
    // depends on vendor and, for Sony, on the model.
    device.vendor = mtpvendor_identify(info);
    device.model = mtpmodel_identify(info, device.vendor);
    device.protocol = mtpprotocol_identify(info, device.vendor, device.model);
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "identified camera as: %s %s (%s)",
              string_cstr(mtpvendor_to_str(device.vendor)), string_cstr(mtpmodel_to_str(device.model)),
              string_cstr(mtpprotocol_to_str(device.protocol)));
    // Has to come before the capabilities, which are read off the hooks it fills, and before the
    // cache entry and the descriptors, which use the protocol number it may replace with Standard.
    call_protocol_init(device);
    set_capabilities(device);
    mtpdeviceinfo_cache_add(device.deviceinfo, device.protocol);
    mtpdevice_add_update_flags(device, 0xC3FFE8u);
    mtpdevice_add_pending_flags(device,
                                MTPDEVICE_PENDING_PROPERTIES | CAMERAUPDATEFLAG_Power | CAMERAUPDATEFLAG_MemoryCard);
    // Sets one bit per property: with 3 properties, (1 << 3) - 1 is 7, or binary 111. The count
    // has to stay below 32, the width of the shifted value.
    device.value_mask |= (1u << CAMERA_NUM_PROPERTIES) - 1;
    device.range_mask |= (1u << CAMERA_NUM_PROPERTIES) - 1;
    rebuild_propdescs(device);
    return true;
}

// Returns true once the device can be used, even if the automatic connect at the end fails;
// whether it is connected shows in is_connected and in the status.
bool mtpdevice_setup(mtpdevice_t& device, mtpexecute_fn execute, mtpexecute_data_fn execute_read,
                     mtpexecute_data_fn execute_write, mtphasevent_fn has_event, mtppopevent_fn pop_event,
                     mtpsetlatch_fn set_latch, void* user_data) {
    // The callbacks have to be in place before the identification, which already talks to the
    // camera.
    device.user_data = user_data;
    device.execute = execute;
    device.execute_read = execute_read;
    device.execute_write = execute_write;
    device.has_event = has_event;
    device.pop_event = pop_event;
    device.set_latch = set_latch;
    if (!mtpdevice_identify(device)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to query PTP device info", mtpdevice_name(device));
        return false;
    }
    // Possible only after the identification, because that is what fills the hooks. A protocol
    // without an open hook needs no further step.
    if (device.hooks.open && !device.hooks.open(device)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to setup PTP device", mtpdevice_name(device));
        return false;
    }
    camera_t& c = device.camera;
    string_copy(c.make, device.deviceinfo.manufacturer);
    string_copy(c.model, device.deviceinfo.model);
    string_copy(c.serial, device.deviceinfo.serial_number);
    // The key is built from serial number, make and model and names the camera's metadata record,
    // so set-up fails if it comes out empty.
    camera_compute_key(c.key, c.serial, c.make, c.model);
    if (string_is_empty(c.key)) return false;
    camerametadatarecord_open_with_name(c.metadata, c.key, c.model);
    mtpdevice_set_status(device, CAMERASTATUS_Disconnected);
    cameracontexthandle_t h;
    cameracontext_init(h);
    const bool auto_connect = cameracontext_auto_connect(h);
    // The handle is released before mtpdevice_connect, which opens one of its own.
    cameracontext_term(h);
    if (auto_connect || device.connect_on_setup) mtpdevice_connect(device);
    // A request for one set-up only: it is dropped whether or not the connect succeeded.
    device.connect_on_setup = 0;
    return true;
}

// Does nothing and returns true when already connected. Only a failing connect hook makes it fail;
// the steps after the hook, such as defaults, clock and battery, do not change the result.
bool mtpdevice_connect(mtpdevice_t& device) {
    if (device.is_connected) return true;
    device.is_connected = 1;
    mtpdevice_set_status(device, CAMERASTATUS_Ready);
    // Handles, object infos and queued events of an earlier session say nothing about this one, so
    // they are dropped before the protocol's connect hook runs.
    mtpdevice_free_object_infos(device);
    array_clear(device.object_handles);
    array_clear(device.queued_properties);
    array_clear(device.queued_events);
    // Marks every known property stale and queues its code, so the next poll reads them all again
    // instead of trusting values from before the connect.
    hashtable_foreach(device.propdescs, [&](mtpdevicepropdesc_t*& d) {
        d->value_stale = 1;
        d->desc_stale = 1;
        array_append(device.queued_properties, u32(d->property));
    });
    for (mtpcameraproperty_t& slot : device.properties) mtpcameraproperty_invalidate(slot);
    if (device.hooks.connect && !device.hooks.connect(device)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to connect PTP device", mtpdevice_name(device));
        // Not left looking connected: the next connect runs the steps again.
        device.is_connected = 0;
        mtpdevice_set_status(device, CAMERASTATUS_Disconnected);
        return false;
    }
    generic_read_sensor_size(device);
    // Storage is queried right here, so a request left over from the identification is dropped;
    // otherwise the next poll would query it a second time.
    device.pending &= ~u32(CAMERAUPDATEFLAG_MemoryCard);
    mtpdevice_query_storage(device);

    cameracontexthandle_t h;
    cameracontext_init(h);
    mtpdevice_set_batch_num(device, cameracontext_batch_num(h));
    mtpdevice_set_fps(device, s32(cameracontext_default_liveview_fps(h)), s32(cameracontext_default_video_fps(h)));
    string_t text;
    string_init(text);
    // Writes the configured default of each property; an empty text means that none is set.
    // Readiness is asked again for each property because an earlier write may have changed it.
    for (u32 type = 0; type < CAMERA_NUM_PROPERTIES; ++type) {
        string_clear(text);
        cameracontext_default_property(h, type, text);
        if (string_not_empty(text) && mtpdevice_is_ready(device))
            mtpcameraproperty_write_str(device.properties[type], device, text);
    }
    string_term(text);
    const bool sync = cameracontext_auto_synchronise_time(h);
    cameracontext_term(h);
    if (mtpdevice_is_ready(device)) {
        // With synchronising on, the camera clock is written first and read back only if the write
        // succeeded and the device is still ready. With it off, the clock is only read.
        if (sync) {
            if (device.hooks.write_datetime && device.hooks.write_datetime(device, 0, TIMEUNIT_Milliseconds) &&
                mtpdevice_is_ready(device) && device.hooks.read_datetime)
                device.hooks.read_datetime(device);
        } else if (device.hooks.read_datetime) {
            device.hooks.read_datetime(device);
        }
    }
    if (device.hooks.read_battery) device.hooks.read_battery(device);
    return true;
}

void mtpdevice_disconnect(mtpdevice_t& device) { mtpdevice_close(device, false); }
void mtpdevice_set_lost(mtpdevice_t& device) { mtpdevice_close(device, true); }

// Ends a session in both cases. With lost set, the camera can no longer answer, so the steps that
// would talk to it are skipped and only the local state is settled. The first block runs for a
// connected device only; the resets after it run in every case, so calling this again is harmless.
void mtpdevice_close(mtpdevice_t& device, bool lost) {
    camera_t& c = device.camera;
    // Set before anything else, so that the steps below, which check the status, already see the
    // camera as lost.
    if (lost && c.status != CAMERASTATUS_Lost) mtpdevice_set_status(device, CAMERASTATUS_Lost);
    if (device.is_connected) {
        // Flushed and not just left behind: mtpdevice_poll asserts that a device which is not busy
        // has no pending downloads.
        if (array_not_empty(device.pending_downloads)) {
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "%s] PTP device has pending downloads: %llu",
                      mtpdevice_name(device), (unsigned long long)array_size(device.pending_downloads));
            mtpdevice_flush_downloads(device);
        }
        if (!lost && device.hooks.close) device.hooks.close(device);
        if (c.capture.is_pending) mtpdevice_finish_capture(device, false);
        // An autofocus still running is reported as finished without focus. The counter goes up as
        // well, so code that watches it sees this attempt end.
        if (c.autofocus.is_pending) {
            c.autofocus.is_pending = false;
            c.autofocus.is_focused = false;
            c.num_autofocus += 1;
            mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_Autofocus);
            stopwatch_stop(device.autofocus_timer);
            mtpdevice_complete_task(device, false);
        }
        if (c.bulb.is_pending) {
            c.bulb.is_pending = false;
            stopwatch_stop(device.bulb_timer);
            // Checks the status and not the parameter, so a plain disconnect of a camera already
            // marked as lost does not call the hook either.
            if (c.status != CAMERASTATUS_Lost && device.hooks.stop_bulb) device.hooks.stop_bulb(device);
            mtpdevice_complete_task(device, false);
        }
        if (c.video.is_pending) {
            stopwatch_stop(device.video_timer);
            c.video.is_enabled = false;
            c.video.is_pending = false;
            mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_Video);
            mtpdevice_complete_task(device, false);
        }
        if (c.powerzoom.is_pending) {
            log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] powerzoom finished", mtpdevice_name(device));
            c.powerzoom.is_pending = false;
            // -1 stands for no target position.
            c.powerzoom.target = -1;
            mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_PowerZoom);
            mtpdevice_complete_task(device, false);
        }
        if (!lost) {
            // Comes after the unfinished operations above have completed their tasks, because each
            // of these hooks is called only while the device reports ready.
            if (mtpdevice_is_ready(device) && device.hooks.enable_liveview_dof)
                device.hooks.enable_liveview_dof(device, false);
            // poll_liveview switches live view on whenever liveview_wanted is set, so the wish is
            // dropped together with the live view. It stays set when the hook is not called or
            // fails.
            if (mtpdevice_is_ready(device) && device.hooks.enable_liveview &&
                device.hooks.enable_liveview(device, false))
                device.liveview_wanted = 0;
            if (c.video.is_enabled && c.video.is_supported && mtpdevice_is_ready(device) && device.hooks.enable_video &&
                device.hooks.enable_video(device, false)) {
                c.video.is_enabled = false;
                c.video.is_pending = false;
                c.video.elapsed_time = 0;
                mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_Video);
            }
        }
        // Cleared last in this block, so the hooks above still run on a connected device. From
        // here on mtpdevice_poll returns early and mtpdevice_connect runs all its steps again.
        device.is_connected = 0;
    }
    mtpdevice_set_power(device, CAMERAPOWERSOURCE_Unknown, 0);
    mtpdevice_set_bulb_enabled(device, false);
    auto& lv = c.liveview;
    // The update flag is raised only if one of the three was on, so closing an idle device reports
    // no live view change.
    if (lv.is_enabled || lv.is_zoom_enabled || lv.is_dof_enabled) {
        if (lv.is_enabled) {
            log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] liveview status changed: %s", mtpdevice_name(device),
                      "disabled");
            lv.num_frames = 0;
        }
        lv.is_enabled = lv.is_zoom_enabled = lv.is_dof_enabled = false;
        mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_LiveviewStatus);
    }
    if (c.video.is_supported || c.video.is_enabled || c.video.elapsed_time) {
        c.video.is_supported = false;
        c.video.is_enabled = false;
        c.video.elapsed_time = 0;
        mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_Video);
    }
    if (c.mirrorlockup.is_supported || c.mirrorlockup.is_enabled || c.mirrorlockup.is_active) {
        c.mirrorlockup.is_supported = c.mirrorlockup.is_enabled = c.mirrorlockup.is_active = false;
        mtpdevice_add_update_flags(device, CAMERAUPDATEFLAG_MirrorLockup);
    }
    // A lost camera keeps the status Lost; only a regular disconnect ends as Disconnected.
    if (!lost && c.status != CAMERASTATUS_Disconnected) mtpdevice_set_status(device, CAMERASTATUS_Disconnected);
}

}  // namespace zw
