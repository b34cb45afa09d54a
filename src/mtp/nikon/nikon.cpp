// The Nikon protocol: hooks chosen by what DeviceInfo lists and by model,
// application mode, the DeviceReady state machine, Nikon_GetEvent polling,
// capture to card or camera memory, battery, storages, formatting, the
// property slots and the display texts.
#include "zw/mtp/nikon.h"

#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/mtp/generic.h"
#include "zw/mtp/mtpcontext.h"
#include "nikon_internal.h"

namespace zw {

namespace {

bool model_in(u32 model, std::initializer_list<u32> models) {
    for (u32 m : models)
        if (m == model) return true;
    return false;
}

// The model text as a whole is "D3" followed by three digits.
bool is_d3xxx_text(const string_t& model) {
    // The length test rejects "D3" and "D300" and makes the reads up to s[4] valid. "D300S" has
    // the length but fails on its last character.
    if (string_length(model) != 5) return false;
    const char* s = string_cstr(model);
    if (s[0] != 'D' || s[1] != '3') return false;
    for (int i = 2; i < 5; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// The slots bound to the protocol's own codes, each when the camera lists
// its code (and its second code, where it has one).
const mtpslotrow_t k_nikon_slots[] = {
    {CAMERAPROPERTYTYPE_Quality, MTPPROPERTY_CompressionSetting, MTPPROPERTY_ImageSize, MTPPROPERTY_CompressionSetting,
     MTPPROPERTY_ImageSize, generic_update_quality, generic_write_quality, nullptr, nikon_compute_str},
    {CAMERAPROPERTYTYPE_Storage, MTPPROPERTY_Nikon_RecordingMedia, MTPPROPERTY_NONE, MTPPROPERTY_Nikon_RecordingMedia,
     MTPPROPERTY_NONE, nikon_update_storage, nikon_write_storage, nullptr, nullptr},
    {CAMERAPROPERTYTYPE_ShutterSpeed, MTPPROPERTY_Nikon_ShutterSpeed, MTPPROPERTY_NONE, MTPPROPERTY_Nikon_ShutterSpeed,
     MTPPROPERTY_NONE, nikon_update_shutterspeed, generic_write_property, nullptr, nikon_compute_str},
    {CAMERAPROPERTYTYPE_FocusMode, MTPPROPERTY_Nikon_AFModeSelect, MTPPROPERTY_NONE, MTPPROPERTY_Nikon_AFModeSelect,
     MTPPROPERTY_NONE, nikon_update_focusmode, generic_write_property, nullptr, nikon_compute_str},
    {CAMERAPROPERTYTYPE_ColourTemperature, MTPPROPERTY_Nikon_WbColorTemp, MTPPROPERTY_NONE,
     MTPPROPERTY_Nikon_WbColorTemp, MTPPROPERTY_NONE, generic_update_property, generic_write_property, nullptr,
     nikon_compute_str},
};

void install_slots(mtpdevice_t& device) {
    mtpdevice_bind_slots(device, k_nikon_slots, nullptr);
    // Only the text function of this slot is changed, for the high speed frame capture modes that
    // nikon_compute_str knows. It comes after the binding, so the binding cannot put another
    // function over it.
    device.properties[CAMERAPROPERTYTYPE_DriveMode].compute_str = nikon_compute_str;
}

// Vendor property codes appended to DeviceInfo's list; failures change nothing.
void add_vendor_properties(mtpdevice_t& device) {
    mtpdeviceinfo_t& info = device.deviceinfo;
    mtpcontext_t ctx;
    mtpcontext_init(ctx);
    mtpbuffer_t& buf = mtpcontext_buffer(ctx);
    // The operation with 16-bit codes is preferred; the one with 32-bit codes is asked only if the
    // first is not listed.
    if (mtpdevice_has_op(device, MTPOPERATION_Nikon_GetVendorPropCodes)) {
        array_t<u16> codes;
        array_init(codes);
        u64 cursor = 0;
        if (mtpdevice_execute_read(device, buf, MTPOPERATION_Nikon_GetVendorPropCodes, mtpparams_make()) &&
            mtpbuffer_read_auint16(buf, cursor, codes)) {
            for (u16 c : codes) array_append(info.supported_properties, c);
            // The codes are appended in the order the camera sent them, so the list can no longer
            // be taken as sorted.
            info.supported_properties.is_sorted = false;
        }
        array_term(codes);
    } else if (mtpdevice_has_op(device, MTPOPERATION_Nikon_GetVendorCodes)) {
        array_t<u32> codes;
        array_init(codes);
        u64 cursor = 0;
        if (mtpdevice_execute_read(device, buf, MTPOPERATION_Nikon_GetVendorCodes, mtpparams_make(0xD)) &&
            mtpbuffer_read_auint32(buf, cursor, codes)) {
            // Property codes have 16 bits, so the upper half of each answer is dropped: 0x0001D100
            // is added as 0xD100.
            for (u32 c : codes) array_append(info.supported_properties, u16(c & 0xFFFF));
            info.supported_properties.is_sorted = false;
        }
        array_term(codes);
    }
    mtpcontext_term(ctx);
}

// The camera's value is the index into these three tables, so the order of the texts must not
// change. RAW sits at 3 here, at 4 in the table with TIFF and at 7 in the one with starred
// variants.
const char* const QUALITY_OLD[] = {"JPEG Basic",       "JPEG Normal",       "JPEG Fine",      "RAW",
                                   "RAW + JPEG Basic", "RAW + JPEG Normal", "RAW + JPEG Fine"};
const char* const QUALITY_MID[] = {"JPEG Basic", "JPEG Normal",      "JPEG Fine",         "TIFF",
                                   "RAW",        "RAW + JPEG Basic", "RAW + JPEG Normal", "RAW + JPEG Fine"};
const char* const QUALITY_NEW[] = {"JPEG Basic",
                                   "JPEG Basic *",
                                   "JPEG Normal",
                                   "JPEG Normal *",
                                   "JPEG Fine",
                                   "JPEG Fine *",
                                   "TIFF",
                                   "RAW",
                                   "RAW + JPEG Basic",
                                   "RAW + JPEG Basic *",
                                   "RAW + JPEG Normal",
                                   "RAW + JPEG Normal *",
                                   "RAW + JPEG Fine",
                                   "RAW + JPEG Fine *"};

// The same number means different things by model: 3 is "RAW" on a D80, "TIFF" on a D7000 and
// "JPEG Normal *" on a model in neither list. The limits 7, 8 and 14 are the table lengths and
// must change with them. The range test from D3000 to D5600 relies on the order of the model
// constants.
const char* quality_text(u32 model, u32 v) {
    using namespace std;
    if (model_in(model, {MTPMODEL_D40, MTPMODEL_D60, MTPMODEL_D80, MTPMODEL_D200}))
        return v < 7 ? QUALITY_OLD[v] : "unknown";
    const bool mid = model_in(model, {MTPMODEL_D3,    MTPMODEL_D3s,   MTPMODEL_D3x,   MTPMODEL_D4,    MTPMODEL_D4s,
                                      MTPMODEL_D90,   MTPMODEL_D300,  MTPMODEL_D300s, MTPMODEL_D600,  MTPMODEL_D610,
                                      MTPMODEL_D700,  MTPMODEL_D750,  MTPMODEL_D800,  MTPMODEL_D800E, MTPMODEL_D810,
                                      MTPMODEL_D810A, MTPMODEL_D7000, MTPMODEL_D7100, MTPMODEL_D7200, MTPMODEL_Df}) ||
                     (model >= MTPMODEL_D3000 && model <= MTPMODEL_D5600);
    if (mid) return v < 8 ? QUALITY_MID[v] : "unknown";
    return v < 14 ? QUALITY_NEW[v] : "unknown";
}

// Reports every waiting task as failed. The flags are tested one by one because several tasks can
// wait at the same time.
void end_pending_tasks(mtpdevice_t& device) {
    camera_t& c = device.camera;
    if (c.capture.is_pending) mtpdevice_finish_capture(device, false);
    if (c.autofocus.is_pending) mtpdevice_finish_autofocus(device, false);
    if (c.video.is_pending) mtpdevice_finish_video(device, false, false);
}

// The recording that waited for live view starts now.
void start_pending_recording(mtpdevice_t& device) {
    // While this flag is set, nikon_update_storage shows the storage as not writeable.
    // nikon_check_device_state clears it through nikon_release_storage once video is off.
    device.nikon.storage_forced = 1;
    // The recording goes to the card, so storage 0 has to be selected before the start command is
    // sent.
    nikon_write_storage_index(device, 0);
    const bool ok = mtpdevice_execute(device, MTPOPERATION_Nikon_StartMovieRecInCard, mtpparams_make());
    mtpdevice_finish_video(device, ok, ok);
}

}  // namespace

// Helpers of the Nikon files

bool nikon_value_u32(const mtpvalue_t& value, u32& out) {
    // Arrays, strings and type 0 are refused, and out then keeps what the caller put there.
    if (value.type < MTPDATATYPE_INT8 || value.type > MTPDATATYPE_UINT64) return false;
    out = mtpvalue_as_uint(value);
    return true;
}

// Gives 0 when the permitted values are not an integer array, so callers can loop without checking
// the type.
u64 nikon_num_allowed(const mtpdevicepropdesc_t& desc) {
    const u32 t = desc.dataset.values.type;
    if (t < MTPDATATYPE_AINT8 || t > MTPDATATYPE_AUINT64) return 0;
    return mtpvalue_array_size(desc.dataset.values);
}

// Returns the position in the camera's own list, which is what mtpdevice_write_property_index
// takes. Both sides are compared as 32 bits, so a negative entry matches the value that
// nikon_current gives for it.
bool nikon_find_allowed(const mtpdevicepropdesc_t& desc, u32 target, u64& index) {
    const u64 n = nikon_num_allowed(desc);
    for (u64 i = 0; i < n; ++i)
        if (u32(mtpvalue_array_get_uint(desc.dataset.values, i)) == target) {
            index = i;
            return true;
        }
    return false;
}

// A value that is not an integer also reads as 0, so the result cannot be told from a real 0.
u32 nikon_current(const mtpdevicepropdesc_t& desc) {
    u32 v = 0;
    nikon_value_u32(desc.current_value, v);
    return v;
}

// Init

namespace {

// The hooks given to every Nikon camera. The smaller tables below are added by nikon_init when the
// camera has the operations they need.
const mtpdevicehooks_t k_nikon_hooks = {.open = nikon_open,
                                        .connect = nikon_connect,
                                        .close = nikon_close,
                                        .handle_event = nikon_handle_event,
                                        .complete_download = nikon_complete_download,
                                        .format_cards = nikon_format_cards,
                                        .compute_str = nikon_compute_str,
                                        .record_error = nikon_record_error};

// With GetLiveViewImage.
const mtpdevicehooks_t k_nikon_liveview_hooks = {.enable_liveview = nikon_enable_liveview,
                                                 .poll_liveview = nikon_poll_liveview,
                                                 .read_liveview = nikon_read_liveview};

// With TerminateCapture.
const mtpdevicehooks_t k_nikon_bulb_hooks = {.start_bulb = nikon_start_bulb, .stop_bulb = nikon_stop_bulb};

// With StartMovieRecInCard, beside live view.
const mtpdevicehooks_t k_nikon_video_hooks = {.enable_video = nikon_enable_video, .poll_video = nikon_poll_video};

}  // namespace

// DeviceInfo is completed and corrected first, and the hooks are then chosen from it. Moving a
// hook test above the vendor list or the overrides would let it decide on an incomplete list.
void nikon_init(mtpdevice_t& device) {
    zw_ASSERT(device.protocol == MTPPROTOCOL_Nikon);
    mtpdevice_set_hooks(device, k_nikon_hooks);
    // A reference, so the assignments below change the device's own hooks.
    mtpdevicehooks_t& h = device.hooks;

    if (mtpdevice_has_op(device, MTPOPERATION_GetPartialObject)) h.download_object = generic_download_object;
    add_vendor_properties(device);

    mtpdeviceinfo_t& info = device.deviceinfo;
    // Comes before the capture hooks are chosen, as that choice asks for this very operation; with
    // it off, the D3x goes on to the next branch.
    if (device.model == MTPMODEL_D3x)
        mtpdeviceinfo_override_operation(info, device.protocol, MTPOPERATION_Nikon_InitiateCaptureRecInMedia, false);
    // The text test also catches a model of this series whose number is not in the constant range.
    // These cameras get the live view operations switched on here, so the live view block below
    // applies to them.
    if ((device.model >= MTPMODEL_D3000 && device.model <= MTPMODEL_D3500) || is_d3xxx_text(info.model)) {
        for (u32 op : {MTPOPERATION_Nikon_GetLiveViewImage, MTPOPERATION_Nikon_StartLiveView,
                       MTPOPERATION_Nikon_EndLiveView, MTPOPERATION_Nikon_MfDrive})
            mtpdeviceinfo_override_operation(info, device.protocol, op, true);
        mtpdeviceinfo_override_property(info, device.protocol, MTPPROPERTY_Nikon_LiveViewStatus, true);
    }

    if (mtpdevice_has_op(device, MTPOPERATION_Nikon_GetEvent)) h.poll_events = nikon_poll_events;
    // The media operation is preferred because it takes the destination as a parameter and so
    // serves card and camera memory alike. nikon_capture has to choose between two operations.
    if (mtpdevice_has_op(device, MTPOPERATION_Nikon_InitiateCaptureRecInMedia))
        h.capture = nikon_capture_media;
    else if (mtpdevice_has_op(device, MTPOPERATION_Nikon_InitiateCaptureRecInSdram))
        h.capture = nikon_capture;
    if (mtpdevice_has_op(device, MTPOPERATION_Nikon_TerminateCapture)) mtpdevice_add_hooks(device, k_nikon_bulb_hooks);
    if (mtpdevice_has_op(device, MTPOPERATION_Nikon_AfDrive)) h.autofocus = nikon_autofocus;
    // nikon_read_battery needs this property to tell mains from battery; with only the level
    // listed, the generic reader is used.
    if (mtpdevice_has_prop(device, MTPPROPERTY_Nikon_ExternalDCIN))
        h.read_battery = nikon_read_battery;
    else if (mtpdevice_has_prop(device, MTPPROPERTY_BatteryLevel))
        h.read_battery = generic_read_battery;
    if (mtpdevice_has_prop(device, MTPPROPERTY_DateTime)) mtpdevice_add_hooks(device, generic_clock_hooks);
    // Zoom, focus position, focus steps, preview and video are set up only inside this block, so a
    // camera without live view images gets none of these hooks, whatever else it lists.
    if (mtpdevice_has_op(device, MTPOPERATION_Nikon_GetLiveViewImage)) {
        mtpdevice_add_hooks(device, k_nikon_liveview_hooks);
        // If the camera lists both zoom properties, the zoom area is the one used.
        if (mtpdevice_has_prop(device, MTPPROPERTY_Nikon_LiveViewZoomArea))
            h.enable_liveview_zoom = nikon_enable_liveview_zoomarea;
        else if (mtpdevice_has_prop(device, MTPPROPERTY_Nikon_LiveViewImageZoomRatio))
            h.enable_liveview_zoom = nikon_enable_liveview_zoom;
        if (mtpdevice_has_op(device, MTPOPERATION_Nikon_ChangeAfArea))
            h.set_liveview_position = nikon_set_liveview_position;
        if (mtpdevice_has_op(device, MTPOPERATION_Nikon_MfDrive)) h.step_liveview_focus = nikon_step_liveview_focus;
        if (mtpdevice_has_prop(device, MTPPROPERTY_Nikon_LiveViewExposurePreview))
            h.enable_liveview_dof = nikon_enable_liveview_dof;
        if (mtpdevice_has_op(device, MTPOPERATION_Nikon_StartMovieRecInCard))
            mtpdevice_add_hooks(device, k_nikon_video_hooks);
    }
    if (mtpdevice_has_op(device, MTPOPERATION_Nikon_GetVendorStorageIDs)) h.read_storage_ids = nikon_read_storage_ids;
    // After the vendor list: the slots of vendor properties may depend on it.
    install_slots(device);
}

// Fills in the values that depend only on the model and sends nothing to the camera. In each
// choice a model that is not listed takes the last branch.
bool nikon_open(mtpdevice_t& device) {
    mtpnikon_t& n = device.nikon;
    const u32 m = device.model;
    if (model_in(m, {MTPMODEL_D3, MTPMODEL_D3x, MTPMODEL_D300, MTPMODEL_D300s, MTPMODEL_D700}))
        n.liveview_offset = 64;
    else if (model_in(m, {MTPMODEL_D3s, MTPMODEL_D90, MTPMODEL_D5000}))
        n.liveview_offset = 128;
    else
        n.liveview_offset = 384;
    n.header_prefix =
        model_in(m, {MTPMODEL_D3, MTPMODEL_D3s, MTPMODEL_D3x, MTPMODEL_D4, MTPMODEL_D40, MTPMODEL_D60, MTPMODEL_D80,
                     MTPMODEL_D90, MTPMODEL_D200, MTPMODEL_D300, MTPMODEL_D300s, MTPMODEL_D700, MTPMODEL_D800,
                     MTPMODEL_D800E, MTPMODEL_D3000, MTPMODEL_D3100, MTPMODEL_D5000, MTPMODEL_D5100, MTPMODEL_D7000})
            ? 0
            : 8;
    // Relies on the order of the model constants: everything after the Df up to the Z50 counts,
    // but not the Df itself.
    const bool after_df = m > MTPMODEL_Df && m <= MTPMODEL_Z50;
    n.liveview_size = (after_df || model_in(m, {MTPMODEL_D5, MTPMODEL_D6, MTPMODEL_D500, MTPMODEL_D780, MTPMODEL_D850,
                                                MTPMODEL_D7500}))
                          ? 3
                          : 2;
    if (model_in(m, {MTPMODEL_D3, MTPMODEL_D3s, MTPMODEL_D3x, MTPMODEL_D90, MTPMODEL_D300, MTPMODEL_D300s,
                     MTPMODEL_D700, MTPMODEL_D5000, MTPMODEL_D5100, MTPMODEL_D5200, MTPMODEL_D5300, MTPMODEL_D5500,
                     MTPMODEL_D5600, MTPMODEL_D7000}))
        n.zoom_value = 5;
    else if (model_in(m, {MTPMODEL_D4, MTPMODEL_D800, MTPMODEL_D800E}))
        n.zoom_value = 4;
    else if (model_in(m,
                      {MTPMODEL_D4s, MTPMODEL_D5, MTPMODEL_D500, MTPMODEL_D600, MTPMODEL_D610, MTPMODEL_D750,
                       MTPMODEL_D810, MTPMODEL_D810A, MTPMODEL_D850, MTPMODEL_D7100, MTPMODEL_D7200, MTPMODEL_D7500}))
        n.zoom_value = 6;
    else if (m == MTPMODEL_Df)
        n.zoom_value = 3;
    else if (m == MTPMODEL_Z5)
        n.zoom_value = 720;
    else
        n.zoom_value = 1024;
    // These four models use one fixed handle for the picture in camera memory. 0 means that
    // nikon_handle_event takes the handle from the event.
    n.sdram_handle = model_in(m, {MTPMODEL_D40, MTPMODEL_D60, MTPMODEL_D80, MTPMODEL_D200}) ? 0xFFFF0001u : 0;
    return true;
}

bool nikon_connect(mtpdevice_t& device) {
    mtpnikon_t& n = device.nikon;
    // The state of an earlier connection is wiped before the first command, because the storage
    // and state functions called from here on read these fields.
    n.liveview_for_video = 0;
    n.storage_forced = 0;
    // -1 means that no storage was chosen, so the value reported by the camera counts.
    n.storage_choice = -1;
    // 3 lies outside the values 0 to 2 that nikon_update_storage accepts. Until a real value is
    // read, nikon_handle_event therefore does not take the destination for camera memory.
    n.destination_class = 3;
    n.device_state = MTPRESPONSE_OK;
    // The result is not looked at: a refusal does not stop the connection.
    if (mtpdevice_has_op(device, MTPOPERATION_Nikon_ChangeCameraMode))
        mtpdevice_execute(device, MTPOPERATION_Nikon_ChangeCameraMode, mtpparams_make(0));
    nikon_set_appmode(device, true);
    if (mtpdevice_has_prop(device, MTPPROPERTY_Nikon_USBSpeed)) {
        if (mtpdevicepropdesc_t* d = mtpdevice_get_propdesc(device, MTPPROPERTY_Nikon_USBSpeed, true)) {
            const u32 v = nikon_current(*d);
            const char* names[] = {"Full Speed", "High Speed", "Super Speed"};
            // Only 0 to 2 have a name; any other value is logged as its number in both places.
            if (v < 3)
                log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] Nikon USB speed: %u - %s", mtpdevice_name(device), v,
                          names[v]);
            else
                log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] Nikon USB speed: %u - %u", mtpdevice_name(device), v,
                          v);
        }
    }
    if (mtpdevice_has_prop(device, MTPPROPERTY_Nikon_RecordingMedia)) {
        mtpcameraproperty_t& slot = device.properties[CAMERAPROPERTYTYPE_Storage];
        // The update fills the slot with the storages the camera offers, and the write on the next
        // line chooses among them.
        if (slot.update) slot.update(device, slot);
        // Storage 1 is the camera's memory, the destination for which nikon_capture sends the
        // Sdram capture.
        nikon_write_storage_index(device, 1);
    }
    if (mtpdevice_has_op(device, MTPOPERATION_Nikon_DeleteImagesInSdram))
        mtpdevice_execute(device, MTPOPERATION_Nikon_DeleteImagesInSdram, mtpparams_make(0));
    return true;
}

void nikon_close(mtpdevice_t& device) { nikon_set_appmode(device, false); }

// The write goes by position in the camera's list of permitted values. If the wanted mode is not
// in that list nothing is written, and the error is logged. A camera without the property is left
// alone.
void nikon_set_appmode(mtpdevice_t& device, bool on) {
    zw_ASSERT(device.nikon.in_appmode == false);
    if (!mtpdevice_has_prop(device, MTPPROPERTY_Nikon_ApplicationMode)) return;
    mtpdevicepropdesc_t* d = mtpdevice_get_propdesc(device, MTPPROPERTY_Nikon_ApplicationMode, true);
    if (!d) return;
    u64 index = 0;
    bool ok = nikon_find_allowed(*d, on ? 1 : 0, index);
    if (ok) {
        // The flag stands only around this one write, during which nikon_record_error passes over
        // a General_Error. Left set, it would hide later failures of other property writes too.
        device.nikon.in_appmode = 1;
        ok = mtpdevice_write_property_index(device, MTPPROPERTY_Nikon_ApplicationMode, index);
        device.nikon.in_appmode = 0;
    }
    if (ok)
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] Nikon device ApplicationMode: %s", mtpdevice_name(device),
                  on ? "enabled" : "disabled");
    else
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to enable Nikon device ApplicationMode",
                  mtpdevice_name(device));
}

// Device state

bool nikon_check_device_state(mtpdevice_t& device) {
    // Without a transport there is nothing to ask, and the device counts as ready.
    if (!device.execute) return true;
    mtpparams_t response{};
    // Sent through device.execute directly because the response code itself is the answer here;
    // mtpdevice_execute would reduce it to success or failure.
    const u32 code =
        device.execute(device.protocol, MTPOPERATION_Nikon_DeviceReady, mtpparams_make(), response, device.user_data);
    mtpnikon_t& n = device.nikon;
    // The state is asked again at each poll, so it is logged only when it differs from the last
    // one.
    if (code != n.device_state) {
        n.device_state = code;
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] Nikon device state: %s", mtpdevice_name(device),
                  string_cstr(mtpresponse_to_str(device.protocol, code)));
    }
    camera_t& c = device.camera;
    switch (code) {
    case MTPRESPONSE_OK:
        // OK ends a waiting autofocus as successful. While the camera answers busy, the task
        // simply goes on waiting.
        if (c.autofocus.is_pending) mtpdevice_finish_autofocus(device, true);
        // A waiting recording is started only at OK, when the camera can take the next command.
        if (c.video.is_pending) start_pending_recording(device);
        // The storage forced for a recording is let go at the first OK after video is off.
        if (!c.video.is_enabled && n.storage_forced) nikon_release_storage(device);
        return true;
    case MTPRESPONSE_Device_Busy: return false;
    case MTPRESPONSE_Nikon_Bulb_Release_Busy:
        // An autofocus ends at any answer but busy; left waiting it would never end.
        if (c.autofocus.is_pending) mtpdevice_finish_autofocus(device, false);
        // The camera holds a bulb exposure that no task here is waiting for, so nobody else would
        // end it. It is stopped, and the next poll finds out whether the camera is free.
        if (!c.bulb.is_pending && !c.capture.is_pending) {
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "%s] inconsitent bulb mode detected",
                      mtpdevice_name(device));
            if (device.hooks.stop_bulb) device.hooks.stop_bulb(device);
        }
        return false;
    // Any other code counts as a failure: every waiting task ends, so that none waits for an
    // answer that does not come.
    default: end_pending_tasks(device); return false;
    }
}

// Events

void nikon_poll_events(mtpdevice_t& device) {
    // Events of the transport are taken out and dropped, which keeps its queue from filling up.
    // The ones that count come from Nikon_GetEvent below.
    if (device.pop_event) {
        mtpdeviceevent_t e;
        while (device.pop_event(e, device.user_data)) {}
    }
    nikon_check_device_state(device);
    mtpcontext_t ctx;
    mtpcontext_init(ctx);
    mtpbuffer_t& buf = mtpcontext_buffer(ctx);
    if (mtpdevice_execute_read(device, buf, MTPOPERATION_Nikon_GetEvent, mtpparams_make())) {
        u64 cursor = 0;
        u16 count = 0;
        if (mtpbuffer_read_uint16(buf, cursor, count)) {
            const u64 size = mtpbuffer_num_bytes(buf);
            // The reply is a 16-bit count followed by 6 bytes for each event, a 16-bit code and a
            // 32-bit parameter. 20 bytes hold (20 - 2) / 6 = 3 events.
            const u64 expected = size >= 2 ? (size - 2) / 6 : 0;
            u64 n = count;
            if (n != expected) {
                log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] Nikon event size mismatch: %u (expected %u)",
                          mtpdevice_name(device), unsigned(count), unsigned(expected));
                // A count larger than the data is cut to what is there. A count that is too small
                // is logged as well but followed as it stands.
                if (expected < n) n = expected;
            }
            for (u64 i = 0; i < n; ++i) {
                u16 code = 0;
                u32 param = 0;
                if (!mtpbuffer_read_uint16(buf, cursor, code) || !mtpbuffer_read_uint32(buf, cursor, param)) break;
                // Events are only queued here; their effect comes later through
                // nikon_handle_event.
                mtpdevice_queue_event(device, code, mtpparams_make(param));
            }
        }
    }
    mtpcontext_term(ctx);
}

void nikon_handle_event(mtpdevice_t& device, u32 code, u32 param) {
    const mtpnikon_t& n = device.nikon;
    // True when nothing was chosen by hand and the camera reports destination 1 or 2. The two
    // standard events are then passed over, and the Sdram events below announce the picture and
    // the end of the capture.
    const bool to_computer = n.storage_choice == -1 && (n.destination_class == 1 || n.destination_class == 2);
    switch (code) {
    case MTPEVENT_ObjectAdded:
        if (!to_computer) mtpdevice_add_object(device, param, false);
        return;
    case MTPEVENT_CaptureComplete:
        if (!to_computer && device.camera.capture.is_pending) mtpdevice_finish_capture(device, true);
        return;
    case MTPEVENT_Nikon_CaptureCompleteRecInSdram:
        // Accepted whatever the destination; the pending test keeps a capture from being finished
        // twice.
        if (device.camera.capture.is_pending) mtpdevice_finish_capture(device, true);
        return;
    case MTPEVENT_Nikon_ObjectAddedInSdram:
        // A fixed handle set by nikon_open takes the place of the event's parameter. The last
        // argument marks the object as lying in camera memory, where ObjectAdded passes false.
        mtpdevice_add_object(device, n.sdram_handle ? n.sdram_handle : param, true);
        return;
    default: return;
    }
}

// Capture, bulb and autofocus

bool nikon_capture_media(mtpdevice_t& device) {
    mtpdevice_apply_latch(device);
    return mtpdevice_execute(device, MTPOPERATION_Nikon_InitiateCaptureRecInMedia,
                             mtpparams_make(0xFFFFFFFF, device.nikon.destination_class));
}

bool nikon_capture(mtpdevice_t& device) {
    mtpdevice_apply_latch(device);
    // Only destination 1 uses the Sdram operation. Every other value, also the 3 set at
    // connection, goes to the standard InitiateCapture.
    if (device.nikon.destination_class == 1)
        return mtpdevice_execute(device, MTPOPERATION_Nikon_InitiateCaptureRecInSdram, mtpparams_make(0xFFFFFFFF));
    return mtpdevice_execute(device, MTPOPERATION_InitiateCapture, mtpparams_make());
}

// A bulb exposure begins as an ordinary capture through whichever capture hook was installed, and
// lasts until nikon_stop_bulb. Without a capture hook it fails.
bool nikon_start_bulb(mtpdevice_t& device) { return device.hooks.capture && device.hooks.capture(device); }

bool nikon_stop_bulb(mtpdevice_t& device) {
    return mtpdevice_execute(device, MTPOPERATION_Nikon_TerminateCapture, mtpparams_make(0, 0));
}

// Success means only that the camera took the command. Whether it focused is learned later, when
// nikon_check_device_state sees the answer change from busy.
bool nikon_autofocus(mtpdevice_t& device) {
    return mtpdevice_execute(device, MTPOPERATION_Nikon_AfDrive, mtpparams_make());
}

// Battery, objects and storages

void nikon_read_battery(mtpdevice_t& device) {
    mtpdevicepropdesc_t* level = mtpdevice_get_propdesc(device, MTPPROPERTY_BatteryLevel, false);
    mtpdevicepropdesc_t* dcin = mtpdevice_get_propdesc(device, MTPPROPERTY_Nikon_ExternalDCIN, false);
    // Both properties are needed for a sure answer, so if either is missing the source is unknown
    // and the level 0.
    if (!level || !dcin) {
        mtpdevice_set_power(device, CAMERAPOWERSOURCE_Unknown, 0);
        return;
    }
    const u32 source = nikon_current(*dcin) != 0 ? CAMERAPOWERSOURCE_AC : CAMERAPOWERSOURCE_Battery;
    // The mask keeps the level within 0 to 255, also when a signed value was extended.
    mtpdevice_set_power(device, source, s32(nikon_current(*level) & 0xFF));
}

void nikon_complete_download(mtpdevice_t& device, u32 handle, bool in_memory, bool success) {
    // Only a failed download from camera memory goes on: its picture is deleted there. After a
    // success, or for a picture on a card, nothing is sent.
    if (!in_memory || success || !mtpdevice_has_op(device, MTPOPERATION_Nikon_DeleteImagesInSdram)) return;
    mtpdevice_execute(device, MTPOPERATION_Nikon_DeleteImagesInSdram, mtpparams_make(handle));
}

bool nikon_read_storage_ids(mtpdevice_t& device, array_t<u32>& ids) {
    return mtpcontext_read_dataset(
        device, MTPOPERATION_Nikon_GetVendorStorageIDs, mtpparams_make(),
        [&](const mtpbuffer_t& buf, u64& cursor) { return mtpbuffer_read_auint32(buf, cursor, ids); });
}

// Frees the cards for formatting by selecting storage 0 and leaving application mode, then puts
// both back. The result is true if every format succeeded, and also if there was no card to
// format.
bool nikon_format_cards(mtpdevice_t& device) {
    if (!device.hooks.read_storage_ids) return false;
    array_t<u32> ids;
    array_init(ids);
    if (!device.hooks.read_storage_ids(device, ids)) {
        array_term(ids);
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to query memory cards for camera",
                  mtpdevice_name(device));
        return false;
    }
    bool any_card = false;
    // In a PTP storage id the low 16 bits name the logical storage, and 0 there means an empty
    // slot: 0x00010001 is a card, 0x00010000 is a slot without one.
    for (u32 id : ids) any_card = any_card || (id & 0xFFFFu) != 0;
    if (!any_card) {
        array_term(ids);
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] skipping formatting, no cards detected",
                  mtpdevice_name(device));
        return true;
    }
    // Taken before storage 0 is written, since a later update may overwrite the destination with
    // the new value.
    const u32 remembered = device.nikon.destination_class;
    nikon_write_storage_index(device, 0);
    nikon_set_appmode(device, false);
    bool ok = false;
    for (u32 id : ids)
        if (!(ok = generic_format_card(device, id))) break;
    nikon_set_appmode(device, true);
    nikon_write_storage_index(device, remembered);
    array_term(ids);
    return ok;
}

bool nikon_write_storage_index(mtpdevice_t& device, u32 index) {
    mtpcameraproperty_t& slot = device.properties[CAMERAPROPERTYTYPE_Storage];
    // The slot carries this code only if the camera listed the property; otherwise nothing is sent
    // and the result is false.
    if (slot.code != MTPPROPERTY_Nikon_RecordingMedia) return false;
    return nikon_write_storage(device, slot, index);
}

// Clearing the flag alone does not change the slot. The cached description is made invalid as
// well, so that the property is read again and the slot can become writeable.
void nikon_release_storage(mtpdevice_t& device) {
    device.nikon.storage_forced = 0;
    const u32 code = device.properties[CAMERAPROPERTYTYPE_Storage].code;
    if (code != MTPPROPERTY_NONE) mtpdevice_invalidate_propdesc(device, code);
}

// Property slots

bool nikon_update_storage(mtpdevice_t& device, mtpcameraproperty_t& slot) {
    mtpdevicepropdesc_t* desc = mtpdevice_get_propdesc(device, MTPPROPERTY_Nikon_RecordingMedia, false);
    if (!desc) return false;
    mtpnikon_t& n = device.nikon;
    // Two stamps are kept apart, one for the list of permitted values and one for the current
    // value, so each part runs only when its own data changed. The stamp is stored first, so a bad
    // entry is logged once for each change and not at each call.
    if (version_ne(desc->desc_stamp, slot.seen_desc)) {
        version_copy(slot.seen_desc, desc->desc_stamp);
        array_t<u32> values;
        array_init(values);
        // The index is the storage value and the entry its position in the camera's list;
        // 0xFFFFFFFF marks a storage not offered. If the camera lists 1 and then 0, entry 1 holds
        // 0, entry 0 holds 1, and the others stay marked.
        for (int i = 0; i < 4; ++i) array_append(values, u32(0xFFFFFFFF));
        const u64 count = nikon_num_allowed(*desc);
        for (u64 i = 0; i < count; ++i) {
            const u32 v = u32(mtpvalue_array_get_uint(desc->dataset.values, i));
            if (v > 2)
                log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] Nikon storage mode invalid: %d",
                          mtpdevice_name(device), int(v));
            else
                array_lock(values, v) = u32(i);
        }
        mtpcameraproperty_set_storage_range(slot, device, values);
        array_term(values);
    }
    if (version_ne(desc->value_stamp, slot.seen_value)) {
        version_copy(slot.seen_value, desc->value_stamp);
        u32 v = 0;
        // An unknown value is logged and the last good destination stays in use.
        if (!nikon_value_u32(desc->current_value, v) || v > 2)
            log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] Nikon storage value invalid: %d", mtpdevice_name(device),
                      int(v));
        else
            n.destination_class = v;
        // A choice made by hand is shown in place of what the camera reports.
        const s64 index = n.storage_choice != -1 ? n.storage_choice : s64(n.destination_class);
        mtpcameraproperty_set_value(slot, device, index, !n.storage_forced && desc->getset);
        // Derived from the slot's text, so it has to follow the line that sets the value.
        device.storage_mode = camerastorage_from_str(slot.base->value);
    }
    return true;
}

// The index is a storage value, not a position. The slot translates it into the position in the
// camera's list, and a storage that cannot be chosen sends nothing.
bool nikon_write_storage(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index) {
    u32 allowed = 0;
    if (!mtpdevice_get_propdesc(device, MTPPROPERTY_Nikon_RecordingMedia, false) ||
        !mtpcameraproperty_choose_storage(slot, device, index, device.nikon.storage_choice, allowed))
        return false;
    // Forgets the stamp so that the next update refreshes the slot even if the camera goes on
    // reporting the same value.
    version_reset(slot.seen_value);
    return mtpdevice_write_property_index(device, MTPPROPERTY_Nikon_RecordingMedia, allowed);
}

bool nikon_update_shutterspeed(mtpdevice_t& device, mtpcameraproperty_t& slot) {
    const bool ok = generic_update_property(device, slot);
    string_t bulb;
    string_init_cstr(bulb, "Bulb");
    // Compares with the text that nikon_compute_str gives for 0xFFFFFFFF. This line also runs when
    // the update failed, so bulb mode follows whatever text the slot shows.
    mtpdevice_set_bulb_enabled(device, string_ieq(slot.base->value, bulb));
    string_term(bulb);
    return ok;
}

bool nikon_update_focusmode(mtpdevice_t& device, mtpcameraproperty_t& slot) {
    generic_update_property(device, slot);
    mtpdevicepropdesc_t* desc = mtpdevice_get_propdesc(device, slot.code, false);
    if (!desc) return false;
    const u32 v = nikon_current(*desc);
    // Value 3 is the one shown as "MF (fixed)", which cannot be changed from here, so the slot is
    // marked read-only.
    const bool writeable = v != 3;
    u64 index = 0;
    // Sets the value once more, this time with the writeable flag worked out above. A mode missing
    // from the camera's list cannot be shown, so the slot is cleared and the update fails.
    if (nikon_find_allowed(*desc, v, index) && mtpcameraproperty_set_value(slot, device, s64(index), writeable))
        return true;
    log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "%s] focusmode out of sync", mtpdevice_name(device));
    mtpcameraproperty_clear_value(slot, device, writeable);
    return false;
}

// Texts and errors

void nikon_compute_str(mtpdevice_t& device, string_t& out, const mtpvalue_t& value, u32 code) {
    u32 u = 0;
    // Strings, arrays and values without a type have no Nikon text and go to the generic function.
    if (!nikon_value_u32(value, u)) {
        generic_compute_str(device, out, value, code);
        return;
    }
    // The signed view is for printing numbers without a text: an INT8 of -1 prints as "-1" and not
    // as 4294967295.
    const s32 v = s32(u);
    // Uses the value as index into the texts. Past the end it gives the fallback text, or the
    // plain number if the fallback is null.
    auto pick = [&](std::initializer_list<const char*> texts, const char* other) {
        if (u < texts.size())
            string_set_cstr(out, texts.begin()[u]);
        else if (other)
            string_set_cstr(out, other);
        else
            string_format(out, "%d", v);
    };
    switch (code) {
    case MTPPROPERTY_CompressionSetting: string_set_cstr(out, quality_text(device.model, u)); return;
    case MTPPROPERTY_StillCaptureMode:
        if (u == 0x811E)
            string_set_cstr(out, "High Speed Frame Capture (C30)");
        else if (u == 0x813C)
            string_set_cstr(out, "High Speed Frame Capture (C60)");
        else if (u == 0x8178)
            string_set_cstr(out, "High Speed Frame Capture (C120)");
        else
            generic_compute_str(device, out, value, code);
        return;
    case MTPPROPERTY_Nikon_WbColorTemp: string_format(out, "%dK", v); return;
    case MTPPROPERTY_Nikon_AfAtLiveView:
        pick({"Face Detection AF", "Wide Area AF", "Normal Area AF", "Target Tracking AF"}, nullptr);
        return;
    case MTPPROPERTY_Nikon_ShutterSpeed: {
        // The three highest values are special marks and must be caught before the split below,
        // where 0xFFFFFFFF would pass for 65535/65535.
        if (u == 0xFFFFFFFF) {
            string_set_cstr(out, "Bulb");
            return;
        }
        if (u == 0xFFFFFFFE) {
            string_set_cstr(out, "Flash");
            return;
        }
        if (u == 0xFFFFFFFD) {
            string_set_cstr(out, "Time");
            return;
        }
        // The upper 16 bits are the numerator, the lower 16 the denominator: 0x000100FA is 1/250,
        // and 0x001E0001 is 30 seconds, printed as "30".
        const u32 num = u >> 16;
        const u32 den = u & 0xFFFF;
        if (den == 0 || num == 0) {
            // Not a fraction: shown as the number it is.
            string_format(out, "%u", u);
        } else if (den == 1) {
            string_format(out, "%u", num);
        } else if (num == 1) {
            string_format(out, "%u/%u", 1u, den);
        } else {
            // Other fractions are reduced to a readable form: 13/10 gives "1.3", while 10/25 is
            // 0.4 and is shown by its reciprocal as "1/2.5".
            const f32 q = f32(num) / f32(den);
            if (q >= 1.0f)
                string_format(out, "%g", double(q));
            else
                string_format(out, "1/%g", double(1.0f / q));
        }
        return;
    }
    case MTPPROPERTY_Nikon_ExternalDCIN:
        if (u == 1)
            string_set_cstr(out, "Connected");
        else if (u == 0)
            string_set_cstr(out, "Not Connected");
        else
            string_format(out, "%d", v);
        return;
    case MTPPROPERTY_Nikon_USBSpeed: pick({"Full Speed", "High Speed", "Super Speed"}, nullptr); return;
    case MTPPROPERTY_Nikon_AFModeSelect:
        pick({"AF Single", "AF Continuous", "AF Auto", "MF (fixed)", "MF"}, "unknown");
        return;
    case MTPPROPERTY_Nikon_LiveViewStatus:
    case MTPPROPERTY_Nikon_CameraLiveViewStatus:
    case MTPPROPERTY_Nikon_ApplicationMode: pick({"disabled", "enabled"}, nullptr); return;
    case MTPPROPERTY_Nikon_LiveViewImageZoomRatio:
    case MTPPROPERTY_Nikon_LiveViewZoomArea: string_format(out, "%d", v); return;
    case MTPPROPERTY_Nikon_LiveViewImageSize:
        // These sizes count from 1, so pick, which counts from 0, does not fit.
        if (u >= 1 && u <= 3)
            string_set_cstr(out, u == 1 ? "QVGA" : u == 2 ? "VGA" : "XGA");
        else
            string_format(out, "%d", v);
        return;
    default: generic_compute_str(device, out, value, code); return;
    }
}

// All three conditions must hold to pass over the error: a property write, a General_Error, and
// the flag that nikon_set_appmode sets around its own write. The false return leaves that error
// unrecorded; everything else takes the generic path.
bool nikon_record_error(mtpdevice_t& device, u32 operation, u32 response) {
    if (operation == MTPOPERATION_SetDevicePropValue && response == MTPRESPONSE_General_Error &&
        device.nikon.in_appmode)
        return false;
    return generic_record_error(device, operation, response);
}

}  // namespace zw
