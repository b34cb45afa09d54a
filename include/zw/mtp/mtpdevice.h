// The PTP session of one camera: the camera record, the transport callbacks
// through which every container travels, the protocol hook table, the parsed
// DeviceInfo, the property descriptors and slots, the task state, the queues
// and timers, and the failure counters. One thread at a time uses a device.
#pragma once

#include "zw/camera/camera.h"
#include "zw/core/datetime.h"
#include "zw/core/inline/array.h"
#include "zw/core/inline/hashtable.h"
#include "zw/core/string.h"
#include "zw/mtp/mtpbuffer.h"
#include "zw/mtp/mtpdeviceinfo.h"
#include "zw/mtp/mtpdevicepropdesc.h"
#include "zw/mtp/mtpobjectinfo.h"
#include "zw/mtp/mtpvalue.h"

namespace zw {

struct mtpdevice_t;
struct mtpobject_t;

inline u64 array_key(const mtpdevicepropdesc_t& d) { return d.property; }

// Parameters of an operation or of its response: count (0-5), then the values.
struct mtpparams_t {
    u32 num_params;
    u32 values[5];
};

// One queued camera event: its code and first parameter (0 when it had none).
struct mtpdeviceevent_t {
    u32 code;
    u32 param;
};

struct mtpdevicetask_t {
    u32 task_id;
    u8 success;
};

struct mtpdevicedownload_t {
    u32 task_id;
    mtpobject_t* object;
    u8 delete_after;
};

// Transport callbacks; each takes the device's user data last.
using mtpexecute_fn = u32 (*)(u32 protocol, u32 code, const mtpparams_t& params, mtpparams_t& response, void* user);
using mtpexecute_data_fn = u32 (*)(u32 protocol, u32 code, const mtpparams_t& params, mtpparams_t& response,
                                   mtpbuffer_t& data, void* user);
using mtphasevent_fn = bool (*)(void* user);
using mtppopevent_fn = bool (*)(mtpdeviceevent_t& event, void* user);
using mtpsetlatch_fn = void (*)(s32 latch_index, void* user);

// Response code of a transport for a command held by a cancelled trigger latch.
constexpr u32 MTPRESPONSE_LATCH_CANCELLED = 1;
constexpr u32 MTPPROPERTY_NONE = 0x5000;

struct mtpcameraproperty_t;

using mtpslot_update_fn = bool (*)(mtpdevice_t& device, mtpcameraproperty_t& slot);
using mtpslot_write_fn = bool (*)(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index);
using mtpslot_increment_fn = bool (*)(mtpdevice_t& device, mtpcameraproperty_t& slot, s32 step);
using mtpcompute_str_fn = void (*)(mtpdevice_t& device, string_t& out, const mtpvalue_t& value, u32 code);

// A camera property slot: one camera property bound to one or two PTP codes.
struct mtpcameraproperty_t {
    camerapropertyslot_t* base;
    u32 code;
    u32 code2;
    array_t<u32> values;
    version_t seen_value;
    version_t seen_value2;
    version_t seen_desc;
    version_t seen_desc2;
    mtpslot_update_fn update;
    mtpslot_write_fn write;
    mtpslot_increment_fn increment;
    mtpcompute_str_fn compute_str;
};

struct mtpdevicehooks_t {
    bool (*open)(mtpdevice_t&);
    bool (*connect)(mtpdevice_t&);
    void (*close)(mtpdevice_t&);
    bool (*read_devicepropdesc)(mtpdevice_t&, mtpdevicepropdesc_t&);
    bool (*read_devicepropvalue)(mtpdevice_t&, mtpdevicepropdesc_t&);
    bool (*write_devicepropvalue)(mtpdevice_t&, mtpdevicepropdesc_t&, const mtpvalue_t&);
    void (*poll_events)(mtpdevice_t&);
    void (*handle_event)(mtpdevice_t&, u32 code, u32 param);
    bool (*capture)(mtpdevice_t&);
    bool (*start_bulb)(mtpdevice_t&);
    bool (*stop_bulb)(mtpdevice_t&);
    bool (*read_object)(mtpdevice_t&, mtpobject_t&, mtpbuffer_t&);
    bool (*download_object)(mtpdevice_t&, mtpobject_t&);
    void (*complete_download)(mtpdevice_t&, u32 handle, bool in_memory, bool success);
    bool (*delete_object_handle)(mtpdevice_t&, u32 handle);
    bool (*delete_object)(mtpdevice_t&, mtpobject_t&);
    bool (*autofocus)(mtpdevice_t&);
    void (*read_battery)(mtpdevice_t&);
    bool (*read_datetime)(mtpdevice_t&);
    bool (*write_datetime)(mtpdevice_t&, i64 count, u32 unit);
    bool (*enable_liveview)(mtpdevice_t&, bool on);
    void (*poll_liveview)(mtpdevice_t&);
    bool (*read_liveview)(mtpdevice_t&);
    bool (*enable_liveview_zoom)(mtpdevice_t&, bool on);
    bool (*set_liveview_position)(mtpdevice_t&, s32 x, s32 y);
    bool (*step_liveview_focus)(mtpdevice_t&, u32 step);
    bool (*enable_liveview_dof)(mtpdevice_t&, bool on);
    bool (*enable_video)(mtpdevice_t&, bool on);
    void (*poll_video)(mtpdevice_t&);
    bool (*format_cards)(mtpdevice_t&);
    bool (*set_shutterbutton)(mtpdevice_t&, u32 state);
    bool (*set_powerzoom_position)(mtpdevice_t&, s32 position);
    bool (*set_powerzoom_direction)(mtpdevice_t&, u32 direction);
    bool (*stop_powerzoom)(mtpdevice_t&);
    bool (*read_storage_ids)(mtpdevice_t&, array_t<u32>& ids);
    void (*compute_str)(mtpdevice_t&, string_t& out, const mtpvalue_t& value, u32 code);
    bool (*record_error)(mtpdevice_t&, u32 operation, u32 response);
    bool (*record_zero_read)(mtpdevice_t&, u32 operation);
};

// A protocol's hooks are data: each protocol keeps `static const` tables of
// them, one it always installs and others for what DeviceInfo lists.
// `mtpdevice_set_hooks` installs a table whose null entries take the hooks
// every protocol shares with the Standard one (`generic_common_hooks`);
// `mtpdevice_add_hooks` lays a table over the installed hooks, where its null
// entries change nothing.
void mtpdevice_set_hooks(mtpdevice_t& device, const mtpdevicehooks_t& hooks);
void mtpdevice_add_hooks(mtpdevice_t& device, const mtpdevicehooks_t& hooks);

// Vendor protocol state, filled by the vendor protocols.
// Canon protocol state; `canon_connect` resets the fields marked so.
struct mtpcanon_t {
    u32 destination_class;  // capture destination: 0 card, 1 computer, 2 both, 3 none seen yet (connect)
    u8 af_by_doaf;          // the running autofocus was started by DoAf, not by a half press
    u8 mirrorless;          // live view is on only for EVFOutputDevice 2 or more; off writes 1
    u8 bulb_mode;           // AutoExposureMode shows "Bulb" (connect)
    u8 opening;             // the open hook runs: new objects and transfers are deferred
    u8 transfer_seen;       // a transfer request arrived since the last capture began (connect)
    u8 video_to_card;       // this program forced the card for a recording (connect)
    s32 storage_choice;     // Storage index chosen without a destination value of its own; -1 none (connect)
    s32 first_destination;  // first CaptureDestination value of the event stream; -1 none (connect)
    s32 saved_drive_mode;   // DriveMode replaced by the self-timer override; -1 none (connect)
    u32 camera_status;      // last CameraStatusChanged value, 0 idle (connect)
    s32 mlu_function;       // mirror-lockup custom function id once found; -1 (connect)
    s32 mlu_group;          // custom-function group that holds it; -1 (connect)
    u32 sensor_width;       // live-view sensor size of the model; 0 unknown
    u32 sensor_height;
    s32 zoom_x;  // origin of the last live-view zoom rectangle (connect)
    s32 zoom_y;
    array_t<u32> deferred_objects;                // handles of objects added during open
    array_t<mtpobjectinfo_t> deferred_transfers;  // transfer requests of the open, owned here
};
// Fujifilm protocol state; `fujifilm_open` and `fujifilm_connect` reset the first three fields.
struct mtpfujifilm_t {
    u8 scan_objects;       // look for new objects in the camera's memory at the next poll
    u16 priority_mode;     // value last written to Fujifilm_Priority: 0 none yet, 1 idle, 2 capture or live view
    u32 af_pending;        // a capture waits for the autofocus result before its second step
    stopwatch_t af_timer;  // the autofocus wait (4 s)
};
// Nikon protocol state; `nikon_connect` resets the fields marked so.
struct mtpnikon_t {
    s32 liveview_offset;      // JPEG offset in live-view data; -1 not found yet
    s32 header_prefix;        // bytes before the live-view header words; -1 until opened
    u8 liveview_for_video;    // live view was switched on to start a recording (connect)
    u8 in_appmode;            // an ApplicationMode write is being sent
    u8 storage_forced;        // Storage switched for live view or a recording (connect)
    s32 storage_choice;       // Storage index chosen without a media value of its own; -1 none (connect)
    u32 destination_class;    // RecordingMedia value: 0 card, 1 SDRAM, 2 both, 3 none yet (connect)
    u32 device_state;         // last DeviceReady response (connect)
    u32 sdram_handle;         // fixed handle of in-memory shots; 0: the event's parameter
    s32 saved_af_area;        // AfAtLiveView value replaced while live view runs; -1 none
    s32 liveview_size;        // LiveViewImageSize value to select when live view starts
    s32 zoom_value;           // zoom value to select when zooming in
    u16 liveview_header[21];  // header words of the last live-view frame
};
// Sony Alpha protocol state; `sony_connect` and `sony_close` reset the capture fields.
struct mtpsony_t {
    u32 protocol_version;       // version word of GetDeviceInfoEx; 200 until it answers
    u8 needs_handshake;         // the next connect repeats the handshake (set by close)
    u32 capture_sequence;       // 0 idle, 1 S2 held, 2 S1 and S2 held, 3 buttons released
    u8 capture_received;        // the running capture has delivered its photo
    stopwatch_t capture_timer;  // capture time-out (4 s)
    stopwatch_t zoom_timer;     // pause between power-zoom pulses (2 s)
    u32 sensor_width;           // sensor size of the model in pixels; 0 for models without a row
    u32 sensor_height;
    u64 liveview_offset;     // byte offset of the image inside the live-view data
    u64 liveview_zoom;       // last LiveviewZoom value written
    u32 zoom_last_position;  // power-zoom position seen at the last pulse
};
// Sony UMC protocol state; `umc_open`, `umc_connect` and `umc_close` reset the capture and zoom fields.
struct mtpumc_t {
    u8 needs_handshake;         // the next connect repeats the three handshake phases (set by close)
    u32 capture_sequence;       // 0 none, 1 S1 and S2 held (autofocus capture)
    u8 capture_received;        // the running capture has delivered its photo
    u16 focus_control;          // focus control held pressed; 0 none
    stopwatch_t capture_timer;  // capture time-out: 4 s, or 10 s after a bulb exposure
    stopwatch_t focus_timer;    // how long the focus control stays pressed
    u32 sensor_width;           // live-view sensor size once open ran; 0 before
    u32 sensor_height;
    u32 zoom_direction;  // zoom control held: 0 tele, 3 wide, 6 none
};

struct mtpdevice_t {
    camera_t camera;
    void* user_data;
    mtpexecute_fn execute;
    mtpexecute_data_fn execute_read;
    mtpexecute_data_fn execute_write;
    mtphasevent_fn has_event;
    mtppopevent_fn pop_event;
    mtpsetlatch_fn set_latch;
    mtpdevicehooks_t hooks;
    mtpdeviceinfo_t deviceinfo;
    u32 vendor;
    u32 model;
    u32 protocol;
    u8 is_connected;
    u8 has_failed;
    u8 fast_poll;
    u8 connect_on_setup;
    i64 poll_period;
    u64 video_poll_period;
    u64 partial_object_size;
    stopwatch_t poll_timer;
    stopwatch_t battery_timer;
    stopwatch_t liveview_poll_timer;
    stopwatch_t liveview_read_timer;
    stopwatch_t video_poll_timer;
    stopwatch_t bulb_timer;
    stopwatch_t autofocus_timer;
    stopwatch_t video_timer;
    stopwatch_t capture_timer;  // runs while a fired capture waits for its photo
    u32 num_minor_errors;
    u32 num_fatal_errors;
    u32 num_zero_reads;
    u32 photos_since_last_capture;
    u32 task_id;
    string_t task_origin;
    u8 task_pending;
    u8 identify_pending;
    u8 liveview_wanted;
    u8 liveview_zoom_wanted;
    u32 updates;
    u32 pending;
    u32 value_mask;
    u32 range_mask;
    s32 latch_index;
    u32 storage_mode;
    mtpobject_t* reshoot_object;
    array_t<u32> queued_properties;
    array_t<mtpdeviceevent_t> queued_events;
    hashtable_t<mtpdevicepropdesc_t*> propdescs;
    mtpcameraproperty_t properties[CAMERA_NUM_PROPERTIES];
    array_t<mtpobject_t*> objects;
    array_t<mtpobject_t*> updated_photos;
    array_t<mtpdevicetask_t> completed_tasks;
    array_t<mtpdevicedownload_t> pending_downloads;
    array_t<u32> object_handles;
    array_t<mtpobjectinfo_t> object_infos;
    mtpbuffer_t event_buffer;
    mtpcanon_t canon;
    mtpfujifilm_t fujifilm;
    mtpnikon_t nikon;
    mtpsony_t sony;
    mtpumc_t umc;
};

// Bits of `pending` (camera update flag positions).
constexpr u32 MTPDEVICE_PENDING_PROPERTIES = CAMERAUPDATEFLAG_PropertyValue | CAMERAUPDATEFLAG_PropertyRange;

// Record

void mtpdevice_init(mtpdevice_t& device);
void mtpdevice_term(mtpdevice_t& device);
void mtpdevice_reset(mtpdevice_t& device);
void mtpdevice_add_update_flags(mtpdevice_t& device, u32 flags);
void mtpdevice_add_pending_flags(mtpdevice_t& device, u32 flags);
void mtpdevice_mark_value_changed(mtpdevice_t& device, u32 type);
void mtpdevice_mark_range_changed(mtpdevice_t& device, u32 type);
bool mtpdevice_is_ready(const mtpdevice_t& device);
// The serial number that begins every log line of the device.
inline const char* mtpdevice_name(const mtpdevice_t& device) { return string_cstr(device.camera.serial); }
// DeviceInfo lists the operation, the property.
inline bool mtpdevice_has_op(const mtpdevice_t& device, u32 code) {
    return mtpdeviceinfo_supports_operation(device.deviceinfo, code);
}
inline bool mtpdevice_has_prop(const mtpdevice_t& device, u32 code) {
    return mtpdeviceinfo_supports_property(device.deviceinfo, code);
}

// Session life cycle

bool mtpdevice_setup(mtpdevice_t& device, mtpexecute_fn execute, mtpexecute_data_fn execute_read,
                     mtpexecute_data_fn execute_write, mtphasevent_fn has_event, mtppopevent_fn pop_event,
                     mtpsetlatch_fn set_latch, void* user_data);
bool mtpdevice_identify(mtpdevice_t& device);
bool mtpdevice_connect(mtpdevice_t& device);
void mtpdevice_disconnect(mtpdevice_t& device);
void mtpdevice_set_lost(mtpdevice_t& device);
void mtpdevice_close(mtpdevice_t& device, bool lost);

// Transactions

bool mtpdevice_execute(mtpdevice_t& device, u32 operation, const mtpparams_t& params);
bool mtpdevice_execute_params(mtpdevice_t& device, u32 operation, const mtpparams_t& params, mtpparams_t& response);
bool mtpdevice_execute_read(mtpdevice_t& device, mtpbuffer_t& buffer, u32 operation, const mtpparams_t& params);
bool mtpdevice_execute_write(mtpdevice_t& device, mtpbuffer_t& buffer, u32 operation, const mtpparams_t& params);
void mtpdevice_format_command(const mtpdevice_t& device, u32 operation, const mtpparams_t& params, string_t& out);
void mtpdevice_apply_latch(mtpdevice_t& device);
bool mtpdevice_check_communication(mtpdevice_t& device);

// Parameter blocks
mtpparams_t mtpparams_make();
mtpparams_t mtpparams_make(u32 a);
mtpparams_t mtpparams_make(u32 a, u32 b);
mtpparams_t mtpparams_make(u32 a, u32 b, u32 c);

// Updates and setters

void mtpdevice_clear_updates(mtpdevice_t& device);
bool mtpdevice_query_storage(mtpdevice_t& device);
bool mtpdevice_queue_event(mtpdevice_t& device, u32 code, const mtpparams_t& params);
void mtpdevice_set_status(mtpdevice_t& device, u32 status);
void mtpdevice_set_power(mtpdevice_t& device, u32 source, s32 level);
void mtpdevice_set_bulb_enabled(mtpdevice_t& device, bool on);
void mtpdevice_set_liveview_enabled(mtpdevice_t& device, bool on);
void mtpdevice_set_liveview_state(mtpdevice_t& device, bool on, bool zoom, bool dof);
void mtpdevice_set_liveview_sensor(mtpdevice_t& device, u32 width, u32 height, const rect_t& sensor_region,
                                   const rect_t& af_region);
void mtpdevice_add_liveview_frame(mtpdevice_t& device);
// Payload bytes [offset, offset + size) of a live-view answer become the
// camera's live-view image. The answer's block is handed over without a copy
// when the transfer buffer owns it alone and it is not much larger than the
// frame; the transfer buffer then holds the previous frame's block, empty,
// and `data` must not be read again. A copy of the previous frame that a
// reader still holds keeps its bytes: a write into a shared block copies
// first. Otherwise the frame is copied. False when that copy fails.
bool mtpdevice_take_liveview_image(mtpdevice_t& device, mtpbuffer_t& data, u64 offset, u64 size);
// Live-view data whose picture starts at an offset the camera does not tell.
// A view of the bytes from `offset` (below the size) to the end, for the codec.
buffer_t mtpdevice_liveview_view(const mtpbuffer_t& data, u64 offset);
// The bytes from `offset` on begin with a picture type the codec knows.
bool mtpdevice_liveview_shows_image(const mtpbuffer_t& data, u64 offset);
// The first of the first `limit` positions whose bytes decode as a picture,
// in `offset`; logs each recognised position that does not decode and the
// one found, naming the vendor. False when none decodes.
bool mtpdevice_search_liveview_offset(mtpdevice_t& device, const mtpbuffer_t& data, u64 limit, const char* vendor,
                                      u64& offset);
s64 mtpdevice_set_video_state(mtpdevice_t& device, bool supported, bool recording);
void mtpdevice_set_mirrorlockup(mtpdevice_t& device, bool supported, bool enabled, bool active);
void mtpdevice_set_shutterbutton_state(mtpdevice_t& device, bool supported, u32 state);
void mtpdevice_set_photos_per_capture(mtpdevice_t& device, u32 count);
void mtpdevice_set_powerzoom_position(mtpdevice_t& device, s32 position, s32 target);
void mtpdevice_set_batch_num(mtpdevice_t& device, u32 batch_num);
void mtpdevice_set_fps(mtpdevice_t& device, s32 liveview_fps, s32 video_fps);

// Polling: one pass of the camera thread over the device; returns `updates`.
u32 mtpdevice_poll(mtpdevice_t& device);

// Tasks. A starter refused because the device is not ready answers a task id
// other than 0 as failed at once.
bool mtpdevice_start_task(mtpdevice_t& device, u32 task_id, const string_t* origin);
void mtpdevice_complete_task(mtpdevice_t& device, bool success);
bool mtpdevice_capture(mtpdevice_t& device, const string_t* origin, u32 task_id);
bool mtpdevice_capture_identify(mtpdevice_t& device, u32 task_id);
bool mtpdevice_capture_bulb(mtpdevice_t& device, const string_t* origin, i64 count, u32 unit, u32 task_id);
bool mtpdevice_reshoot(mtpdevice_t& device, mtpobject_t* object, u32 task_id);
bool mtpdevice_autofocus(mtpdevice_t& device, u32 task_id);
// With task id 0 only switching off is allowed: a plain request without a task.
bool mtpdevice_enable_video(mtpdevice_t& device, bool on, u32 task_id);
bool mtpdevice_powerzoom_to(mtpdevice_t& device, s32 position, u32 task_id);
bool mtpdevice_capture_latched(mtpdevice_t& device, s32 latch_index);
void mtpdevice_finish_capture(mtpdevice_t& device, bool success);
void mtpdevice_finish_autofocus(mtpdevice_t& device, bool focused);
void mtpdevice_finish_video(mtpdevice_t& device, bool recording, bool success);
void mtpdevice_finish_powerzoom(mtpdevice_t& device, bool success);
void mtpdevice_finish_bulb(mtpdevice_t& device, bool capture_expected);

// Camera objects and downloads
bool mtpdevice_read_objectinfo(mtpdevice_t& device, mtpobjectinfo_t& info, u32 handle, bool in_memory);
bool mtpdevice_add_object(mtpdevice_t& device, u32 handle, bool in_memory);
bool mtpdevice_add_objectinfo(mtpdevice_t& device, const mtpobjectinfo_t& info, bool in_memory);
mtpobject_t* mtpdevice_create_object(mtpdevice_t& device, const mtpobjectinfo_t& info, bool in_memory, bool relink);
void mtpdevice_complete_download(mtpdevice_t& device, u32 handle, bool in_memory);
bool mtpdevice_request_download(mtpdevice_t& device, mtpobject_t* object, u32 task_id);
bool mtpdevice_queue_download(mtpdevice_t& device, mtpobject_t* object, u32 task_id, bool delete_after);
bool mtpdevice_can_download(const mtpdevice_t& device);
// Runs the first waiting download, on the thread the device is lent to.
void mtpdevice_run_downloads(mtpdevice_t& device);
bool mtpdevice_download(mtpdevice_t& device, const mtpdevicedownload_t& download);
void mtpdevice_flush_downloads(mtpdevice_t& device);
bool mtpdevice_delete_object(mtpdevice_t& device, mtpobject_t* object);
bool mtpdevice_clear_objects(mtpdevice_t& device);
bool mtpdevice_relink_object(mtpdevice_t& device, const string_t& photo_key, const string_t& camera_filename,
                             const string_t& persistent_id, u32 storage_id, const string_t& computed_name,
                             const string_t& session_name, u32 session_num, u32 batch_num, u32 sequence_num);

// Requests without a task
bool mtpdevice_enable_liveview(mtpdevice_t& device, bool on);
bool mtpdevice_enable_liveview_zoom(mtpdevice_t& device, bool on);
bool mtpdevice_enable_liveview_dof(mtpdevice_t& device, bool on);
bool mtpdevice_set_liveview_position(mtpdevice_t& device, s32 x, s32 y);
bool mtpdevice_step_liveview_focus(mtpdevice_t& device, u32 step);
bool mtpdevice_set_shutterbutton(mtpdevice_t& device, u32 state);
bool mtpdevice_powerzoom_direction(mtpdevice_t& device, u32 direction);
bool mtpdevice_stop_powerzoom(mtpdevice_t& device);
bool mtpdevice_format_cards(mtpdevice_t& device);
bool mtpdevice_sync_clock(mtpdevice_t& device, i64 count, u32 unit);
bool mtpdevice_check_clock(mtpdevice_t& device);

// Property slots

void mtpcameraproperty_init(mtpcameraproperty_t& slot, camerapropertyslot_t* base);
void mtpcameraproperty_term(mtpcameraproperty_t& slot);
void mtpcameraproperty_reset(mtpcameraproperty_t& slot);
void mtpcameraproperty_invalidate(mtpcameraproperty_t& slot);
void mtpcameraproperty_init_standard(mtpcameraproperty_t& slot, mtpdevice_t& device);

// A row of a protocol's slot table: slot `type` is bound to `code` and `code2`
// with the row's callbacks when DeviceInfo lists `need` and `need2`
// (MTPPROPERTY_NONE: nothing needed). A null increment takes
// generic_increment_property; a null compute_str keeps the slot's.
struct mtpslotrow_t {
    u32 type;
    u32 need;
    u32 need2;
    u32 code;
    u32 code2;
    mtpslot_update_fn update;
    mtpslot_write_fn write;
    mtpslot_increment_fn increment;
    mtpcompute_str_fn compute_str;
};
// Binds every slot of the device: the Standard binding first, with
// `compute_str` (when not null) as every slot's text function, then the rows
// in order; the first row that applies to a slot binds it.
void mtpdevice_bind_slots(mtpdevice_t& device, const mtpslotrow_t* rows, u64 num_rows, mtpcompute_str_fn compute_str);
template <u64 N>
void mtpdevice_bind_slots(mtpdevice_t& device, const mtpslotrow_t (&rows)[N], mtpcompute_str_fn compute_str) {
    mtpdevice_bind_slots(device, rows, N, compute_str);
}
void mtpcameraproperty_set_range(mtpcameraproperty_t& slot, mtpdevice_t& device, const stringarray_t& range,
                                 const array_t<u32>* values);
bool mtpcameraproperty_set_value(mtpcameraproperty_t& slot, mtpdevice_t& device, s64 index, bool writeable);
void mtpcameraproperty_clear_value(mtpcameraproperty_t& slot, mtpdevice_t& device, bool writeable);
bool mtpcameraproperty_update(mtpcameraproperty_t& slot, mtpdevice_t& device);
bool mtpcameraproperty_write_str(mtpcameraproperty_t& slot, mtpdevice_t& device, const string_t& text);
bool mtpcameraproperty_increment(mtpcameraproperty_t& slot, mtpdevice_t& device, s32 step);
// The Storage slot of the vendor protocols: the four `camerastorage` texts
// ("Card", "Disk", "Both", "JPEG") with `values` as the map from each to an
// index of the descriptor's allowed values (0xFFFFFFFF: none).
void mtpcameraproperty_set_storage_range(mtpcameraproperty_t& slot, mtpdevice_t& device, const array_t<u32>& values);
// The allowed-value index a Storage choice writes: without a memory card any
// choice but "Disk" is logged and becomes "Disk"; a text without a value of
// its own is kept in `storage_choice` and writes the card's value (-1 when
// it has one). False for an index outside the slot or nothing to write.
bool mtpcameraproperty_choose_storage(mtpcameraproperty_t& slot, mtpdevice_t& device, u32 index, s32& storage_choice,
                                      u32& allowed);

// Descriptor access

bool mtpdevice_write_property_str(mtpdevice_t& device, u32 type, const string_t& text);
bool mtpdevice_increment_property(mtpdevice_t& device, u32 type, s32 step);
mtpdevicepropdesc_t* mtpdevice_find_propdesc(mtpdevice_t& device, u32 code);
mtpdevicepropdesc_t* mtpdevice_get_propdesc(mtpdevice_t& device, u32 code, bool mark_stale);
void mtpdevice_invalidate_propdesc(mtpdevice_t& device, u32 code);
bool mtpdevice_write_property(mtpdevice_t& device, u32 code, const mtpvalue_t& value);
bool mtpdevice_write_property_index(mtpdevice_t& device, u32 code, u64 index);
// The property's generated name, or its code as "%04x".
void mtpdevice_property_name(const mtpdevice_t& device, u32 code, string_t& out);

}  // namespace zw
