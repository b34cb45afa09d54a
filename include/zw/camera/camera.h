// The camera record: identity, status, counters, power, live view, video,
// bulb, mirror lock-up, shutter button and power zoom state, and the 14
// property slots; the user metadata of a camera shared between all copies of
// the camera through a core record named by the camera key; and the camera
// message form (the keys each update flag writes, and the reader).
#pragma once

#include "zw/camera/camera_ag.h"
#include "zw/core/buffer.h"
#include "zw/core/datetime.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/record.h"
#include "zw/core/string.h"
#include "zw/core/stringarray.h"
#include "zw/core/version.h"
#include "zw/image/geometry.h"
#include "zw/image/image_ag.h"

namespace zw {

constexpr u32 CAMERA_NUM_PROPERTIES = CAMERAPROPERTYTYPE_Unknown;

// Memory tag of camera and photo records and the camera context.
constexpr u32 CAMERA_TAG = memorytag("cam");

struct camerapropertyslot_t {
    camerapropertytype_t type;  // the slot's index
    bool is_writeable;
    s32 value_index;        // index of value in range, -1 when not in it
    string_t value;         // display text; empty when unknown
    stringarray_t range;    // the values the camera offers
    version_t value_stamp;  // bumped when value or is_writeable is written
    version_t range_stamp;  // bumped when range is written
};

// User metadata of a camera.
struct camerametadata_t {
    s64 timestamp;  // microseconds since 1970 of the change; 0 for a default
    string_t name;
    string_t group;
    orientation_t orientation;
    s32 trigger_index;
};

// A handle on the shared metadata of a camera key (record slot Slot0) with
// a cached copy.
struct camerametadatarecord_t {
    record_t record;
    camerametadata_t cache;
};

struct camerapower_t {
    camerapowersource_t source;
    s32 battery_level;  // percent
};

struct camera_t {
    string_t key;  // make|model|serial
    camerastatus_t status;
    string_t serial;
    string_t model;
    string_t make;
    camerametadatarecord_t metadata;
    u32 num_cards;
    u32 batch_num;
    s64 datetime_offset;  // camera clock minus computer clock, milliseconds
    f32 download_rate;    // megabytes per second of the last download
    u32 num_photos_taken;
    u32 num_photos_failed;
    u32 num_downloads_complete;
    u32 num_downloads_failed;
    u32 num_autofocus;
    u32 photos_per_capture;
    struct {
        bool is_pending;
    } capture;
    struct {
        bool is_supported;
        bool is_pending;
        bool is_focused;
    } autofocus;
    camerapower_t power;
    struct {
        bool is_supported;
        bool is_zoom_supported;
        bool is_dof_supported;
        bool is_focus_supported;
        bool is_enabled;
        bool is_zoom_enabled;
        bool is_dof_enabled;
        u32 num_frames;
        u32 fps;
        u32 video_fps;
        u32 sensor_width;
        u32 sensor_height;
        rect_t sensor_region;
        rect_t af_region;
        version_t status_stamp;
        version_t image_stamp;
        buffer_t image;
    } liveview;
    struct {
        bool is_supported;
        bool is_enabled;
        bool is_pending;
        s64 elapsed_time;
    } video;
    struct {
        bool is_supported;
        bool is_enabled;
        bool is_pending;
    } bulb;
    struct {
        bool is_supported;
        bool is_enabled;
        bool is_active;  // set by the PTP device with the two above; never sent
    } mirrorlockup;
    struct {
        bool is_supported;
        camerashutterbuttonstate_t state;
    } shutterbutton;
    struct {
        bool is_supported;
        bool is_pending;
        s32 position;
        s32 target;  // -1 when no zoom move runs
    } powerzoom;
    camerapropertyslot_t properties[CAMERA_NUM_PROPERTIES];
};

// Camera keys

// Registers the names of the camera keys with the message field names.
void camerakey_register();

// Camera record

void camera_init(camera_t& camera);
void camera_term(camera_t& camera);
bool camera_is_connected(const camera_t& camera);
bool camera_is_lost(const camera_t& camera);
// "make|model|serial"; false, leaving key alone, when any text is empty.
bool camera_compute_key(string_t& key, const string_t& serial, const string_t& make, const string_t& model);
// Trims white space at both ends, then leading zeros; empty becomes "0".
void camera_normalise_serial(string_t& serial);
// "A/C", "85 %" or "Unknown"; any other source leaves out unchanged.
void camera_power_str(string_t& out, const camerapower_t& power);
void camera_log_download_rate(camera_t& camera, stopwatch_t& stopwatch, u64 num_bytes);

// Appends the keys of the groups named by flags to the builder's open object.
bool camera_write_msg(camera_t& camera, msgbuilder_t& builder, u32 flags, u32 value_mask, u32 range_mask);
// Applies the keys of a message body; the flags tell what changed and the
// masks which property slots were sent.
bool camera_read_msg(camera_t& camera, const msgdata_t* body, u32& flags, u32& value_mask, u32& range_mask);

// Metadata

void camerametadata_init(camerametadata_t& m);
void camerametadata_term(camerametadata_t& m);
void camerametadata_copy(camerametadata_t& dst, const camerametadata_t& src);
bool camerametadata_eq(const camerametadata_t& a, const camerametadata_t& b);
inline s64 camerametadata_timestamp(const camerametadata_t& m) { return m.timestamp; }
inline const string_t& camerametadata_name(const camerametadata_t& m) { return m.name; }
inline const string_t& camerametadata_group(const camerametadata_t& m) { return m.group; }
inline orientation_t camerametadata_orientation(const camerametadata_t& m) { return m.orientation; }
inline s32 camerametadata_trigger_index(const camerametadata_t& m) { return m.trigger_index; }

void camerametadatarecord_init(camerametadatarecord_t& h);
void camerametadatarecord_term(camerametadatarecord_t& h);
bool camerametadatarecord_open(camerametadatarecord_t& h, const string_t& camera_key);
bool camerametadatarecord_open_with_name(camerametadatarecord_t& h, const string_t& camera_key,
                                         const string_t& default_name);
// The current metadata (refreshed when the shared record moved).
const camerametadata_t& camerametadatarecord_get(camerametadatarecord_t& h);
// Stores m when it is not older than the stored metadata and differs from it.
bool camerametadatarecord_store(camerametadatarecord_t& h, const camerametadata_t& m);
// The user's edits: stamped now, stored when anything differs.
bool camerametadatarecord_set_name(camerametadatarecord_t& h, const string_t& name);
bool camerametadatarecord_set_group(camerametadatarecord_t& h, const string_t& group);
bool camerametadatarecord_set_orientation(camerametadatarecord_t& h, orientation_t orientation);
bool camerametadatarecord_set_trigger_index(camerametadatarecord_t& h, s32 trigger_index);
bool camerametadatarecord_write_msg(camerametadatarecord_t& h, msgbuilder_t& builder);
bool camerametadatarecord_read_msg(camerametadatarecord_t& h, const msgdata_t* body);

}  // namespace zw
