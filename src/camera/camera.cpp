// The camera record, camera keys and the shared camera metadata.
#include "zw/camera/camera.h"

#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"
#include "zw/core/msgnames.h"

namespace zw {

// Camera keys

void camerakey_register() {
    // Registers a printable name for each key from CameraInfo up to, but not including, Unknown. A
    // new key has to sit between these two to be picked up here.
    for (u32 id = CAMERAKEY_CameraInfo; id < CAMERAKEY_Unknown; ++id) msg_register_field(u16(id), camerakey_to_str(id));
}

// Camera record

namespace {

// Sets a slot to read-only, with an empty value, an empty range and an index of -1, which no range
// entry can have. Value and range carry separate stamps, so a change to one can be told from a
// change to the other.
void propertyslot_init(camerapropertyslot_t& slot, u32 type) {
    slot.type = type;
    slot.is_writeable = false;
    slot.value_index = -1;
    string_init(slot.value);
    stringarray_init(slot.range);
    version_init(slot.value_stamp);
    version_new(slot.value_stamp);
    version_init(slot.range_stamp);
    version_new(slot.range_stamp);
}

void propertyslot_term(camerapropertyslot_t& slot) {
    string_term(slot.value);
    stringarray_term(slot.range);
    version_term(slot.value_stamp);
    version_term(slot.range_stamp);
}

bool is_serial_space(u32 c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool is_zero(u32 c) { return c == '0'; }

}  // namespace

// Sets the members one by one without reading any of them, so it must run before other use of the
// record. Running it again on a live record would drop what its strings, buffer and stamps hold;
// camera_term comes first.
void camera_init(camera_t& camera) {
    string_init(camera.key);
    camera.status = CAMERASTATUS_Absent;
    string_init(camera.serial);
    string_init(camera.model);
    string_init(camera.make);
    camerametadatarecord_init(camera.metadata);
    camera.num_cards = 0;
    camera.batch_num = 0;
    camera.datetime_offset = 0;
    camera.download_rate = 0.0f;
    camera.num_photos_taken = 0;
    camera.num_photos_failed = 0;
    camera.num_downloads_complete = 0;
    camera.num_downloads_failed = 0;
    camera.num_autofocus = 0;
    camera.photos_per_capture = 1;
    camera.capture.is_pending = false;
    camera.autofocus = {false, false, false};
    camera.power = {CAMERAPOWERSOURCE_Unknown, 0};
    auto& lv = camera.liveview;
    lv.is_supported = lv.is_zoom_supported = lv.is_dof_supported = lv.is_focus_supported = false;
    lv.is_enabled = lv.is_zoom_enabled = lv.is_dof_enabled = false;
    lv.num_frames = 0;
    lv.fps = 20;
    lv.video_fps = 20;
    lv.sensor_width = 0;
    lv.sensor_height = 0;
    rect_init(lv.sensor_region);
    rect_init(lv.af_region);
    version_init(lv.status_stamp);
    version_new(lv.status_stamp);
    version_init(lv.image_stamp);
    version_new(lv.image_stamp);
    buffer_init(lv.image);
    buffer_set_tag(lv.image, CAMERA_TAG);
    camera.video = {false, false, false, 0};
    camera.bulb = {false, false, false};
    camera.mirrorlockup = {false, false, false};
    camera.shutterbutton = {false, CAMERASHUTTERBUTTONSTATE_Unknown};
    camera.powerzoom = {false, false, 0, -1};
    // Each slot's type equals its position, so the array can be indexed by property type.
    for (u32 i = 0; i < CAMERA_NUM_PROPERTIES; ++i) propertyslot_init(camera.properties[i], i);
}

// Releases the members that were given an init call in camera_init; the plain numbers and flags
// need nothing. A new member with an init of its own needs a line in both functions.
void camera_term(camera_t& camera) {
    string_term(camera.key);
    string_term(camera.serial);
    string_term(camera.model);
    string_term(camera.make);
    camerametadatarecord_term(camera.metadata);
    rect_term(camera.liveview.sensor_region);
    rect_term(camera.liveview.af_region);
    version_term(camera.liveview.status_stamp);
    version_term(camera.liveview.image_stamp);
    buffer_term(camera.liveview.image);
    for (camerapropertyslot_t& slot : camera.properties) propertyslot_term(slot);
}

// Busy and Error count as connected as well as Ready. Absent and Lost do not.
bool camera_is_connected(const camera_t& camera) {
    return camera.status == CAMERASTATUS_Ready || camera.status == CAMERASTATUS_Busy ||
           camera.status == CAMERASTATUS_Error;
}

bool camera_is_lost(const camera_t& camera) { return camera.status == CAMERASTATUS_Lost; }

// The key is put together as make, model, serial, which is not the parameter order: serial "7",
// make "A" and model "B" give "A|B|7". If one of the three is empty the result is false and key
// keeps its old content.
bool camera_compute_key(string_t& key, const string_t& serial, const string_t& make, const string_t& model) {
    if (string_is_empty(serial) || string_is_empty(make) || string_is_empty(model)) return false;
    return string_format(key, "%s|%s|%s", string_cstr(make), string_cstr(model), string_cstr(serial));
}

// Brings the spellings of one serial to a single form, so that keys built from it agree. Spaces go
// first, since zeros behind a leading space would otherwise stay: " 000120\n" becomes "000120" and
// then "120", its last zero kept. A serial of zeros only, or an empty one, ends as "0", as
// camera_compute_key refuses an empty serial.
void camera_normalise_serial(string_t& serial) {
    string_trim(serial, is_serial_space);
    string_trim_left(serial, is_zero);
    if (string_is_empty(serial)) string_copy_cstr(serial, "0");
}

// A battery level of 75 gives "75 %". A source outside the three cases leaves out as it was.
void camera_power_str(string_t& out, const camerapower_t& power) {
    switch (power.source) {
    case CAMERAPOWERSOURCE_AC: string_copy_cstr(out, "A/C"); break;
    case CAMERAPOWERSOURCE_Battery: string_format(out, "%d %%", power.battery_level); break;
    case CAMERAPOWERSOURCE_Unknown: string_copy_cstr(out, "Unknown"); break;
    default: break;
    }
}

// Expects a stopwatch the caller started when the transfer began. A megabyte is 2^20 bytes here:
// 52428800 bytes in 2000 ms are 50 mbytes, so a rate of 25 is logged and kept in the camera.
void camera_log_download_rate(camera_t& camera, stopwatch_t& stopwatch, u64 num_bytes) {
    const f32 mbytes = f32(num_bytes) / f32(1u << 20);
    const f32 ms = stopwatch_elapsed_f(stopwatch, TIMEUNIT_Milliseconds);
    const f32 rate = mbytes / (ms / 1000.0f);
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] USB download rate: %.2f mbytes in %.2f ms (%.2f mbytes/sec)",
              string_cstr(camera.serial), double(mbytes), double(ms), double(rate));
    camera.download_rate = rate;
}

// Metadata

void camerametadata_init(camerametadata_t& m) {
    // Zero makes fresh metadata older than an edit, which is stamped with the current time, so the
    // age check in store lets the edit replace it.
    m.timestamp = 0;
    string_init(m.name);
    string_init(m.group);
    m.orientation = 0;
    m.trigger_index = 0;
}

void camerametadata_term(camerametadata_t& m) {
    string_term(m.name);
    string_term(m.group);
}

void camerametadata_copy(camerametadata_t& dst, const camerametadata_t& src) {
    if (&dst == &src) return;
    dst.timestamp = src.timestamp;
    string_copy(dst.name, src.name);
    string_copy(dst.group, src.group);
    dst.orientation = src.orientation;
    dst.trigger_index = src.trigger_index;
}

// The timestamp is compared too. Equal content with a new time therefore counts as different, and
// store writes it.
bool camerametadata_eq(const camerametadata_t& a, const camerametadata_t& b) {
    return a.timestamp == b.timestamp && string_eq(a.name, b.name) && string_eq(a.group, b.group) &&
           a.orientation == b.orientation && a.trigger_index == b.trigger_index;
}

namespace {

// The shared copy lives in the record; strings in it never share memory
// with a handle's cache, which belongs to another thread.
void shared_metadata_atfree(void* ptr, void*) {
    auto* m = static_cast<camerametadata_t*>(ptr);
    // The strings are released before the block that contains them.
    camerametadata_term(*m);
    memory_release(m);
}

camerametadata_t* shared_metadata_new() {
    auto* m = memory_alloc_t<camerametadata_t>(CAMERA_TAG);
    if (!m) return nullptr;
    camerametadata_init(*m);
    // The flags are set while the strings are still empty, before any content could be shared. On
    // a failed allocation the function returns null and both callers carry on without shared data.
    string_set_flags(m->name, BUFFERFLAG_DoNotShare);
    string_set_flags(m->group, BUFFERFLAG_DoNotShare);
    return m;
}

// Copies metadata into a string of the cache without sharing its block.
void copy_unshared(camerametadata_t& dst, const camerametadata_t& src) {
    dst.timestamp = src.timestamp;
    // Going through the bytes gives dst memory of its own, where string_copy could leave both
    // strings on one block. This is used in both directions, from caller to shared copy and from
    // shared copy to cache.
    string_copy_bytes(dst.name, string_cstr(src.name), string_length(src.name));
    string_copy_bytes(dst.group, string_cstr(src.group), string_length(src.group));
    dst.orientation = src.orientation;
    dst.trigger_index = src.trigger_index;
}

// Stores m under the record's lock when it differs from the stored metadata
// (and, with check_age, is not older).
bool store(camerametadatarecord_t& h, const camerametadata_t& m, bool check_age) {
    void* data = nullptr;
    if (!record_lock(h.record, &data)) return false;
    bool created = false;
    auto* shared = static_cast<camerametadata_t*>(data);
    // The first handle to reach a record finds no data and creates it under the lock, so two
    // handles cannot both do so.
    if (!shared) {
        shared = shared_metadata_new();
        created = shared != nullptr;
    }
    bool stored = false;
    if (shared) {
        // With the check, equal times are let through and older ones refused: against a stored
        // time of 500, metadata from 400 is dropped and metadata from 500 is written if its
        // content differs.
        if ((!check_age || m.timestamp >= shared->timestamp) && !camerametadata_eq(m, *shared)) {
            copy_unshared(*shared, m);
            stored = true;
        }
        // The cache is refreshed even if m was refused, so the handle then shows the metadata that
        // won. This has to happen before the unlock, while no other thread can change the shared
        // copy.
        copy_unshared(h.cache, *shared);
    }
    // The pointer goes back to the record together with the function that frees it. The last
    // argument is also true for data just created, though the function itself returns false in
    // that case unless m was written.
    record_unlock(h.record, shared, shared ? shared_metadata_atfree : nullptr, nullptr, stored || created);
    return stored;
}

}  // namespace

void camerametadatarecord_init(camerametadatarecord_t& h) {
    record_init(h.record);
    camerametadata_init(h.cache);
}

void camerametadatarecord_term(camerametadatarecord_t& h) {
    record_term(h.record);
    camerametadata_term(h.cache);
}

// Closes the former record and empties the cache first, so a handle moved to another camera cannot
// show the old one's name. This holds even if the key is empty and the open fails.
bool camerametadatarecord_open(camerametadatarecord_t& h, const string_t& camera_key) {
    record_term(h.record);
    camerametadata_term(h.cache);
    camerametadata_init(h.cache);
    if (string_is_empty(camera_key)) return false;
    return record_open(h.record, RECORDSLOT_Slot0, camera_key);
}

bool camerametadatarecord_open_with_name(camerametadatarecord_t& h, const string_t& camera_key,
                                         const string_t& default_name) {
    if (!camerametadatarecord_open(h, camera_key)) return false;
    camerametadata_t m;
    camerametadata_init(m);
    camerametadata_copy(m, camerametadatarecord_get(h));
    // Time 0 makes the default the weakest entry: a name somebody has edited carries a real time
    // and stays. The other fields come from the record, so only the name is proposed. Whether it
    // was taken does not matter to the result, which reports the open alone.
    m.timestamp = 0;
    string_copy(m.name, default_name);
    store(h, m, true);
    camerametadata_term(m);
    return true;
}

// Returns the handle's own cache and locks the record only after a change. When the lock fails,
// the last known metadata is returned. The reference points into the handle, and a later get,
// store or open rewrites what it shows, so copy it to keep a value.
const camerametadata_t& camerametadatarecord_get(camerametadatarecord_t& h) {
    if (!h.record.impl || !record_has_changed(h.record)) return h.cache;
    void* data = nullptr;
    if (!record_lock(h.record, &data)) return h.cache;
    bool created = false;
    auto* shared = static_cast<camerametadata_t*>(data);
    if (!shared) {
        shared = shared_metadata_new();
        created = shared != nullptr;
    }
    if (shared) copy_unshared(h.cache, *shared);
    record_unlock(h.record, shared, shared ? shared_metadata_atfree : nullptr, nullptr, created);
    return h.cache;
}

// For metadata that brings its own timestamp. False can mean no open record, a failed lock or
// allocation, or simply that m was older than or equal to what is stored.
bool camerametadatarecord_store(camerametadatarecord_t& h, const camerametadata_t& m) {
    if (!h.record.impl) return false;
    return store(h, m, true);
}

namespace {

// Shared path of the setters: takes a copy of the current metadata, stamps it with the current
// time, lets set change one field and stores the result. The age check is off, so an edit made
// here also replaces metadata stamped later by a clock that runs ahead. As the time is new,
// setting the same value again still counts as a store.
template <typename F>
bool edit(camerametadatarecord_t& h, F&& set) {
    if (!h.record.impl) return false;
    camerametadata_t m;
    camerametadata_init(m);
    camerametadata_copy(m, camerametadatarecord_get(h));
    m.timestamp = datetime_unix_us();
    set(m);
    const bool stored = store(h, m, false);
    camerametadata_term(m);
    return stored;
}

}  // namespace

bool camerametadatarecord_set_name(camerametadatarecord_t& h, const string_t& name) {
    return edit(h, [&](camerametadata_t& m) { string_copy(m.name, name); });
}

bool camerametadatarecord_set_group(camerametadatarecord_t& h, const string_t& group) {
    return edit(h, [&](camerametadata_t& m) { string_copy(m.group, group); });
}

bool camerametadatarecord_set_orientation(camerametadatarecord_t& h, orientation_t orientation) {
    return edit(h, [&](camerametadata_t& m) { m.orientation = orientation; });
}

bool camerametadatarecord_set_trigger_index(camerametadatarecord_t& h, s32 trigger_index) {
    return edit(h, [&](camerametadata_t& m) { m.trigger_index = trigger_index; });
}

}  // namespace zw
