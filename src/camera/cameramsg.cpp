// The camera record as camera keys in a message: the groups of keys each
// update flag writes, and the reader that applies them and reports what
// changed.
#include "zw/camera/camera.h"
#include "cameramsg_internal.h"
#include "zw/core/debug.h"

namespace zw {

namespace {

// Turns the state of a camera_t into message keys and applies a received message body back onto
// such a record. Writing adds whole groups of keys picked by update flags, while two bit masks
// pick the properties that go into an array of objects. Reading runs simple fields through a
// reader_t, which stores what differs and gathers the flags; metadata, power and properties have
// their own rules on which keys must come together. The flags and masks handed back use the same
// bits the writer takes. Live-view and property changes also bump version stamps kept in the
// record.
constexpr u16 key(u32 k) { return u16(k); }

using detail::cameramsg_get_name;

// Sends an enumeration as the text of its name, the form that cameramsg_get_name turns back into a
// value through a from_str function.
bool add_name(msgbuilder_t& b, u32 k, const string_t& name) { return msgbuilder_add_str(b, key(k), name); }

// The four keys are passed as left, bottom, right, top. They are plain u32 values, so the compiler
// can't notice a swapped pair.
bool write_rect(msgbuilder_t& b, const rect_t& r, u32 left, u32 bottom, u32 right, u32 top) {
    return msgbuilder_add_f32(b, key(left), rect_left(r)) && msgbuilder_add_f32(b, key(bottom), rect_bottom(r)) &&
           msgbuilder_add_f32(b, key(right), rect_right(r)) && msgbuilder_add_f32(b, key(top), rect_top(r));
}

// Flag helpers for the reader: each present key that differs sets flag.
struct reader_t {
    // Keeps only the pointer, so the body must outlive the reader. It must also not be null:
    // camera_read_msg checks that before it builds one.
    explicit reader_t(const msgdata_t* b) : body(b) {}
    const msgdata_t* body;
    // Grows over the whole read and is never cleared here. camera_read_msg also sets bits in it
    // directly for metadata, power and properties, which don't pass through these helpers.
    u32 flags = 0;

    // The update call is an argument of apply, so it has finished, and has set changed_ if the
    // field took a new value, before the body of apply looks at changed_. The typed helpers below
    // work the same way.
    void b(u32 k, bool& v, u32 flag) { apply(msgdata_update_bool(body, nullptr, key(k), changed_, v), flag); }
    void s32v(u32 k, s32& v, u32 flag) { apply(msgdata_update_s32(body, nullptr, key(k), changed_, v), flag); }
    void u32v(u32 k, u32& v, u32 flag) { apply(msgdata_update_u32(body, nullptr, key(k), changed_, v), flag); }
    void s64v(u32 k, s64& v, u32 flag) { apply(msgdata_update_s64(body, nullptr, key(k), changed_, v), flag); }
    void f32v(u32 k, f32& v, u32 flag) { apply(msgdata_update_f32(body, nullptr, key(k), changed_, v), flag); }
    void str(u32 k, string_t& v, u32 flag) { apply(msgdata_update_str(body, nullptr, key(k), changed_, v), flag); }
    // Compares by hand, because the message holds a name and the field a number. It doesn't go
    // through apply, so last_changed() still answers for the typed call before it. A name that
    // from_str doesn't know is not filtered out: whatever value from_str gives for it is stored if
    // it differs.
    void enumv(u32 k, u32& v, u32 (*from_str)(const string_t&), u32 flag) {
        u32 value = 0;
        if (cameramsg_get_name(body, k, from_str, value) && value != v) {
            v = value;
            flags |= flag;
        }
    }
    // Whether the last call changed its field.
    bool last_changed() const { return last_; }

private:
    // Moves the outcome of one update into last_ and flags, then clears changed_. Without that
    // reset, one changed key would make each later key look changed too and raise flags of
    // unrelated groups. The bool result of the update call is not used.
    void apply(bool, u32 flag) {
        last_ = changed_;
        if (changed_) flags |= flag;
        changed_ = false;
    }
    // False between calls; true only from the moment an update changes a field until apply has
    // run.
    bool changed_ = false;
    // Outcome of the latest typed call, kept apart from changed_ because apply has already cleared
    // that one when the caller asks.
    bool last_ = false;
};

// The live-view keys: each change bumps the status stamp once.
void read_liveview(reader_t& r, camera_t& camera) {
    auto& lv = camera.liveview;
    const u32 flag = CAMERAUPDATEFLAG_LiveviewStatus;
    // Must directly follow the typed call it belongs to, since last_changed() knows only the
    // latest one. A message that changes the FPS and two edges of a region moves the stamp by
    // three steps, yet raises the flag just once.
    auto bump = [&]() {
        if (r.last_changed()) version_increment(lv.status_stamp);
    };
    // Points into the camera passed in, so the table is built anew on each call and can't be
    // static.
    const struct {
        u32 k;
        bool* v;
    } bools[] = {
        {CAMERAKEY_CameraLiveviewIsSupported, &lv.is_supported},
        {CAMERAKEY_CameraLiveviewZoomIsSupported, &lv.is_zoom_supported},
        {CAMERAKEY_CameraLiveviewDOFIsSupported, &lv.is_dof_supported},
        {CAMERAKEY_CameraLiveviewFocusIsSupported, &lv.is_focus_supported},
        {CAMERAKEY_CameraLiveviewIsEnabled, &lv.is_enabled},
        {CAMERAKEY_CameraLiveviewZoomIsEnabled, &lv.is_zoom_enabled},
        {CAMERAKEY_CameraLiveviewDOFIsEnabled, &lv.is_dof_enabled},
    };
    for (const auto& e : bools) {
        r.b(e.k, *e.v, flag);
        bump();
    }
    const struct {
        u32 k;
        u32* v;
    } numbers[] = {
        {CAMERAKEY_CameraLiveviewNumFrames, &lv.num_frames},
        {CAMERAKEY_CameraLiveviewFPS, &lv.fps},
        {CAMERAKEY_CameraLiveviewVideoFPS, &lv.video_fps},
        {CAMERAKEY_CameraLiveviewSensorWidth, &lv.sensor_width},
        {CAMERAKEY_CameraLiveviewSensorHeight, &lv.sensor_height},
    };
    for (const auto& e : numbers) {
        r.u32v(e.k, *e.v, flag);
        bump();
    }
    // Edge keys stand in the order left, bottom, right, top, as in write_rect.
    const struct {
        rect_t* rect;
        u32 left, bottom, right, top;
    } rects[] = {
        {&lv.sensor_region, CAMERAKEY_CameraLiveviewSensorRegionLeft, CAMERAKEY_CameraLiveviewSensorRegionBottom,
         CAMERAKEY_CameraLiveviewSensorRegionRight, CAMERAKEY_CameraLiveviewSensorRegionTop},
        {&lv.af_region, CAMERAKEY_CameraLiveviewAFRegionLeft, CAMERAKEY_CameraLiveviewAFRegionBottom,
         CAMERAKEY_CameraLiveviewAFRegionRight, CAMERAKEY_CameraLiveviewAFRegionTop},
    };
    for (const auto& e : rects) {
        // The edges are updated in local copies that start from the stored rectangle, so an edge
        // the message leaves out keeps its value. With only the right key present, the other three
        // go back unchanged.
        f32 left = rect_left(*e.rect), top = rect_top(*e.rect), right = rect_right(*e.rect),
            bottom = rect_bottom(*e.rect);
        r.f32v(e.left, left, flag);
        bump();
        r.f32v(e.bottom, bottom, flag);
        bump();
        r.f32v(e.right, right, flag);
        bump();
        r.f32v(e.top, top, flag);
        bump();
        // Takes top second and bottom last, unlike the key order above. It runs even when no edge
        // changed, which puts the same values back.
        rect_set(*e.rect, left, top, right, bottom);
    }
}

// Applies each element of the property array to the slot of its type and sets bit 1 << type in the
// masks. Unlike the reader_t fields, nothing is compared with the stored state: a key that is
// present counts as an update even if it repeats the old value. Two elements of one type are
// applied in turn, so the later one has the last word.
void read_properties(camera_t& camera, const msgdata_t* body, u32& value_mask, u32& range_mask) {
    const msgdata_t* array = msgdata_find(body, nullptr, key(CAMERAKEY_CameraPropertyInfo));
    // Leaves before the scratch string and array are set up, so there is nothing to release. Both
    // masks stay as the caller passed them.
    if (!array || msgdata_type(array) != MSGDATATYPE_Array) return;
    string_t text;
    string_init(text);
    stringarray_t range;
    stringarray_init(range);
    // Elements are read whatever their ids: the JSON form writes them with 0.
    for (const msgdata_t* child = msgdata_next(array, nullptr); child; child = msgdata_next(array, child)) {
        if (msgdata_type(child) != MSGDATATYPE_Object) continue;
        u32 type = CAMERAPROPERTYTYPE_Unknown;
        // The type is used as an array index and as a shift count below, so an element without a
        // type or with an invalid one is skipped before either happens.
        if (!cameramsg_get_name(child, CAMERAKEY_CameraPropertyType, camerapropertytype_from_str, type) ||
            !camerapropertytype_is_valid(type))
            continue;
        camerapropertyslot_t& slot = camera.properties[type];
        // Type 0 gives bit 1 and type 5 gives bit 32. The masks are u32, so the types must stay
        // below 32.
        const u32 bit = 1u << type;
        // The range is handled before the value, because the value is then looked up in the new
        // range.
        if (msgdata_get_astr(child, nullptr, key(CAMERAKEY_CameraPropertyRange), range)) {
            stringarray_copy(slot.range, range);
            range_mask |= bit;
            version_increment(slot.range_stamp);
            // The old value belonged to the old range and might not occur in the new one. The
            // value key of the same element is expected to fill it again.
            string_clear(slot.value);
        }
        bool sent = false;
        if (msgdata_get_str(child, nullptr, key(CAMERAKEY_CameraPropertyValue), text)) {
            u64 index = 0;
            // If the range has a matching entry, the entry itself is stored and not the received
            // text. A text without a match is still kept as it came, so a slot with no range can
            // hold a value.
            if (stringarray_lfind(slot.range, text, index))
                string_copy(slot.value, stringarray_get(slot.range, index));
            else
                string_copy_bytes(slot.value, string_cstr(text), string_length(text));
            sent = true;
        }
        bool writeable = false;
        // Shares the value's mask bit and stamp, so an element that carries only this key is
        // reported as a value update.
        if (msgdata_get_bool(child, nullptr, key(CAMERAKEY_CameraPropertyIsWriteable), writeable)) {
            slot.is_writeable = writeable;
            sent = true;
        }
        // One step of the stamp per element, whether it brought the value, the writeable state or
        // both.
        if (sent) {
            value_mask |= bit;
            version_increment(slot.value_stamp);
        }
    }
    stringarray_term(range);
    string_term(text);
    // The same rule that camera_write_msg asserts on its masks: a bit in the range mask must also
    // be in the value mask. Range mask 4 with value mask 5 passes; range mask 4 with value mask 1
    // doesn't.
    zw_ASSERT_MSG((range_mask & ~value_mask) == 0, "camera property range sent without its value");
}

}  // namespace

// Adds all five keys that camerametadatarecord_read_msg insists on; leaving one out would make the
// reader drop the whole record. It stops at the first key that can't be added, with the earlier
// ones already in the builder.
bool camerametadatarecord_write_msg(camerametadatarecord_t& h, msgbuilder_t& b) {
    const camerametadata_t& m = camerametadatarecord_get(h);
    return msgbuilder_add_s64(b, key(CAMERAKEY_CameraMetadataTimestamp), m.timestamp) &&
           msgbuilder_add_str(b, key(CAMERAKEY_CameraName), m.name) &&
           msgbuilder_add_str(b, key(CAMERAKEY_CameraGroup), m.group) &&
           add_name(b, CAMERAKEY_CameraOrientation, orientation_to_str(m.orientation)) &&
           msgbuilder_add_s32(b, key(CAMERAKEY_CameraTriggerIndex), m.trigger_index);
}

// All or nothing: the keys are gathered in a local record, and h is touched only once all five
// were found. The result is that of the store call, which camera_read_msg takes as the sign that
// the metadata changed. False therefore also covers a message with no metadata.
bool camerametadatarecord_read_msg(camerametadatarecord_t& h, const msgdata_t* body) {
    if (!body) return false;
    camerametadata_t m;
    camerametadata_init(m);
    string_t orientation;
    string_init(orientation);
    bool stored = false;
    // The chain ends at the first missing key. A body with a camera name but no timestamp, for
    // instance, changes nothing.
    if (msgdata_get_s64(body, nullptr, key(CAMERAKEY_CameraMetadataTimestamp), m.timestamp) &&
        msgdata_copy_str(body, nullptr, key(CAMERAKEY_CameraName), m.name) &&
        msgdata_copy_str(body, nullptr, key(CAMERAKEY_CameraGroup), m.group) &&
        msgdata_get_str(body, nullptr, key(CAMERAKEY_CameraOrientation), orientation) &&
        msgdata_get_s32(body, nullptr, key(CAMERAKEY_CameraTriggerIndex), m.trigger_index)) {
        m.orientation = orientation_from_str(orientation);
        stored = camerametadatarecord_store(h, m);
    }
    // Reached on success and failure alike, so both locals are released on each path after their
    // init.
    string_term(orientation);
    camerametadata_term(m);
    return stored;
}

// Writes the selection and the camera key, then one group for each flag set. A group goes out
// whole, including fields that did not change; camera_read_msg compares these fields, so repeats
// raise no flag there, except for properties. False means a key could not be added and the builder
// holds only part of the message.
bool camera_write_msg(camera_t& camera, msgbuilder_t& b, u32 flags, u32 value_mask, u32 range_mask) {
    // Mask bits without their flag would be lost, since the property array is written only under
    // the two property flags. A range must travel with its value because the reader clears the
    // value when a range arrives.
    zw_ASSERT(value_mask == 0 || (flags & CAMERAUPDATEFLAG_PropertyValue));
    zw_ASSERT(range_mask == 0 || (flags & CAMERAUPDATEFLAG_PropertyRange));
    zw_ASSERT((range_mask & ~value_mask) == 0);
    // These two keys go out even when flags is 0. camera_read_msg reads neither, so finding the
    // right camera for a message is up to its caller.
    if (!add_name(b, CAMERAKEY_CameraSelection, cameraselection_to_str(CAMERASELECTION_Single))) return false;
    if (!msgbuilder_add_str(b, key(CAMERAKEY_CameraKey), camera.key)) return false;
    if ((flags & CAMERAUPDATEFLAG_Metadata) && !camerametadatarecord_write_msg(camera.metadata, b)) return false;
    if ((flags & CAMERAUPDATEFLAG_Status) &&
        !(add_name(b, CAMERAKEY_CameraStatus, camerastatus_to_str(camera.status)) &&
          msgbuilder_add_u32(b, key(CAMERAKEY_PhotoBatchNum), camera.batch_num) &&
          msgbuilder_add_f32(b, key(CAMERAKEY_CameraDownloadRate), camera.download_rate) &&
          msgbuilder_add_u32(b, key(CAMERAKEY_CameraNumPhotosTaken), camera.num_photos_taken) &&
          msgbuilder_add_u32(b, key(CAMERAKEY_CameraNumPhotosFailed), camera.num_photos_failed) &&
          msgbuilder_add_u32(b, key(CAMERAKEY_CameraNumDownloadsComplete), camera.num_downloads_complete) &&
          msgbuilder_add_u32(b, key(CAMERAKEY_CameraNumDownloadsFailed), camera.num_downloads_failed) &&
          msgbuilder_add_u32(b, key(CAMERAKEY_CameraPhotosPerCapture), camera.photos_per_capture)))
        return false;
    if ((flags & CAMERAUPDATEFLAG_DeviceInfo) &&
        !(msgbuilder_add_str(b, key(CAMERAKEY_CameraSerialNumber), camera.serial) &&
          msgbuilder_add_str(b, key(CAMERAKEY_CameraMake), camera.make) &&
          msgbuilder_add_str(b, key(CAMERAKEY_CameraModel), camera.model)))
        return false;
    // Source and level must stay in one group, as the reader ignores either of them alone.
    if ((flags & CAMERAUPDATEFLAG_Power) &&
        !(add_name(b, CAMERAKEY_CameraPowersource, camerapowersource_to_str(camera.power.source)) &&
          msgbuilder_add_s32(b, key(CAMERAKEY_CameraBatterylevel), camera.power.battery_level)))
        return false;
    if ((flags & CAMERAUPDATEFLAG_DateTime) &&
        !msgbuilder_add_s64(b, key(CAMERAKEY_CameraDateTimeOffset), camera.datetime_offset))
        return false;
    if ((flags & CAMERAUPDATEFLAG_Autofocus) &&
        !(msgbuilder_add_u32(b, key(CAMERAKEY_CameraNumAutofocus), camera.num_autofocus) &&
          msgbuilder_add_bool(b, key(CAMERAKEY_CameraAutofocusIsSupported), camera.autofocus.is_supported) &&
          msgbuilder_add_bool(b, key(CAMERAKEY_CameraIsFocused), camera.autofocus.is_focused)))
        return false;
    if (flags & CAMERAUPDATEFLAG_LiveviewStatus) {
        const auto& lv = camera.liveview;
        if (!(msgbuilder_add_bool(b, key(CAMERAKEY_CameraLiveviewIsSupported), lv.is_supported) &&
              msgbuilder_add_bool(b, key(CAMERAKEY_CameraLiveviewZoomIsSupported), lv.is_zoom_supported) &&
              msgbuilder_add_bool(b, key(CAMERAKEY_CameraLiveviewDOFIsSupported), lv.is_dof_supported) &&
              msgbuilder_add_bool(b, key(CAMERAKEY_CameraLiveviewFocusIsSupported), lv.is_focus_supported) &&
              msgbuilder_add_bool(b, key(CAMERAKEY_CameraLiveviewIsEnabled), lv.is_enabled) &&
              msgbuilder_add_bool(b, key(CAMERAKEY_CameraLiveviewZoomIsEnabled), lv.is_zoom_enabled) &&
              msgbuilder_add_bool(b, key(CAMERAKEY_CameraLiveviewDOFIsEnabled), lv.is_dof_enabled) &&
              msgbuilder_add_u32(b, key(CAMERAKEY_CameraLiveviewNumFrames), lv.num_frames) &&
              msgbuilder_add_u32(b, key(CAMERAKEY_CameraLiveviewFPS), lv.fps) &&
              msgbuilder_add_u32(b, key(CAMERAKEY_CameraLiveviewVideoFPS), lv.video_fps) &&
              msgbuilder_add_u32(b, key(CAMERAKEY_CameraLiveviewSensorWidth), lv.sensor_width) &&
              msgbuilder_add_u32(b, key(CAMERAKEY_CameraLiveviewSensorHeight), lv.sensor_height) &&
              write_rect(b, lv.sensor_region, CAMERAKEY_CameraLiveviewSensorRegionLeft,
                         CAMERAKEY_CameraLiveviewSensorRegionBottom, CAMERAKEY_CameraLiveviewSensorRegionRight,
                         CAMERAKEY_CameraLiveviewSensorRegionTop) &&
              write_rect(b, lv.af_region, CAMERAKEY_CameraLiveviewAFRegionLeft, CAMERAKEY_CameraLiveviewAFRegionBottom,
                         CAMERAKEY_CameraLiveviewAFRegionRight, CAMERAKEY_CameraLiveviewAFRegionTop)))
            return false;
    }
    if ((flags & CAMERAUPDATEFLAG_Video) &&
        !(msgbuilder_add_bool(b, key(CAMERAKEY_CameraVideoIsSupported), camera.video.is_supported) &&
          msgbuilder_add_bool(b, key(CAMERAKEY_CameraVideoIsEnabled), camera.video.is_enabled) &&
          msgbuilder_add_s64(b, key(CAMERAKEY_CameraVideoElapsedTime), camera.video.elapsed_time)))
        return false;
    if ((flags & CAMERAUPDATEFLAG_Bulb) &&
        !(msgbuilder_add_bool(b, key(CAMERAKEY_CameraBulbIsSupported), camera.bulb.is_supported) &&
          msgbuilder_add_bool(b, key(CAMERAKEY_CameraBulbIsEnabled), camera.bulb.is_enabled)))
        return false;
    if ((flags & CAMERAUPDATEFLAG_MirrorLockup) &&
        !(msgbuilder_add_bool(b, key(CAMERAKEY_CameraMirrorLockupIsSupported), camera.mirrorlockup.is_supported) &&
          msgbuilder_add_bool(b, key(CAMERAKEY_CameraMirrorLockupIsEnabled), camera.mirrorlockup.is_enabled)))
        return false;
    if ((flags & CAMERAUPDATEFLAG_ShutterButton) &&
        !(msgbuilder_add_bool(b, key(CAMERAKEY_CameraShutterButtonIsSupported), camera.shutterbutton.is_supported) &&
          add_name(b, CAMERAKEY_CameraShutterButton, camerashutterbuttonstate_to_str(camera.shutterbutton.state))))
        return false;
    if ((flags & CAMERAUPDATEFLAG_PowerZoom) &&
        !(msgbuilder_add_bool(b, key(CAMERAKEY_CameraPowerZoomIsSupported), camera.powerzoom.is_supported) &&
          msgbuilder_add_s32(b, key(CAMERAKEY_CameraPowerZoomPosition), camera.powerzoom.position) &&
          msgbuilder_add_s32(b, key(CAMERAKEY_CameraPowerZoomTarget), camera.powerzoom.target)))
        return false;
    if ((flags & CAMERAUPDATEFLAG_MemoryCard) &&
        !msgbuilder_add_u32(b, key(CAMERAKEY_CameraNumCards), camera.num_cards))
        return false;
    // Either flag opens the array. With a flag set but both masks 0, an empty array is written,
    // which the reader takes as no property change.
    if (flags & (CAMERAUPDATEFLAG_PropertyValue | CAMERAUPDATEFLAG_PropertyRange)) {
        if (!msgbuilder_begin(b, key(CAMERAKEY_CameraPropertyInfo), MSGDATATYPE_Array)) return false;
        for (u32 i = 0; i < CAMERA_NUM_PROPERTIES; ++i) {
            const u32 bit = 1u << i;
            // With value mask 5 and range mask 4, property 0 is written without its range,
            // property 2 with it, and the others are skipped.
            if (!((value_mask | range_mask) & bit)) continue;
            const camerapropertyslot_t& slot = camera.properties[i];
            const bool with_range = (range_mask & bit) != 0;
            // An empty value is allowed. Any other must occur in the range sent along with it,
            // where the reader will look it up.
            if (with_range)
                zw_ASSERT_MSG(string_is_empty(slot.value) || stringarray_lcontains(slot.range, slot.value),
                              "camera property value is not one of its range");
            // Each element repeats the array's own key as its id, which the reader doesn't check.
            // Value and writeable state go out together even if just one changed. On failure the
            // array, and perhaps the object, is left open in the builder.
            if (!(msgbuilder_begin(b, key(CAMERAKEY_CameraPropertyInfo), MSGDATATYPE_Object) &&
                  add_name(b, CAMERAKEY_CameraPropertyType, camerapropertytype_to_str(i)) &&
                  msgbuilder_add_str(b, key(CAMERAKEY_CameraPropertyValue), slot.value) &&
                  msgbuilder_add_bool(b, key(CAMERAKEY_CameraPropertyIsWriteable), slot.is_writeable) &&
                  (!with_range || msgbuilder_add_astr(b, key(CAMERAKEY_CameraPropertyRange), slot.range)) &&
                  msgbuilder_end(b, nullptr)))
                return false;
        }
        if (!msgbuilder_end(b, nullptr)) return false;
    }
    return true;
}

// Applies whatever keys are present and leaves fields without a key as they are. The result says
// whether anything was reported as changed, so false is also the normal answer to a message that
// brings no news.
bool camera_read_msg(camera_t& camera, const msgdata_t* body, u32& flags, u32& value_mask, u32& range_mask) {
    // Cleared before the null check, so the caller never sees old bits, and because
    // read_properties only adds bits to the masks.
    flags = 0;
    value_mask = 0;
    range_mask = 0;
    if (!body) return false;
    reader_t r(body);
    if (camerametadatarecord_read_msg(camera.metadata, body)) r.flags |= CAMERAUPDATEFLAG_Metadata;
    r.enumv(CAMERAKEY_CameraStatus, camera.status, camerastatus_from_str, CAMERAUPDATEFLAG_Status);
    r.str(CAMERAKEY_CameraSerialNumber, camera.serial, CAMERAUPDATEFLAG_DeviceInfo);
    r.str(CAMERAKEY_CameraModel, camera.model, CAMERAUPDATEFLAG_DeviceInfo);
    r.str(CAMERAKEY_CameraMake, camera.make, CAMERAUPDATEFLAG_DeviceInfo);
    r.u32v(CAMERAKEY_CameraNumCards, camera.num_cards, CAMERAUPDATEFLAG_MemoryCard);
    r.u32v(CAMERAKEY_PhotoBatchNum, camera.batch_num, CAMERAUPDATEFLAG_Status);
    r.s64v(CAMERAKEY_CameraDateTimeOffset, camera.datetime_offset, CAMERAUPDATEFLAG_DateTime);
    r.b(CAMERAKEY_CameraAutofocusIsSupported, camera.autofocus.is_supported, CAMERAUPDATEFLAG_Autofocus);
    r.b(CAMERAKEY_CameraIsFocused, camera.autofocus.is_focused, CAMERAUPDATEFLAG_Autofocus);
    r.b(CAMERAKEY_CameraVideoIsSupported, camera.video.is_supported, CAMERAUPDATEFLAG_Video);
    r.b(CAMERAKEY_CameraVideoIsEnabled, camera.video.is_enabled, CAMERAUPDATEFLAG_Video);
    r.s64v(CAMERAKEY_CameraVideoElapsedTime, camera.video.elapsed_time, CAMERAUPDATEFLAG_Video);
    r.b(CAMERAKEY_CameraBulbIsSupported, camera.bulb.is_supported, CAMERAUPDATEFLAG_Bulb);
    r.b(CAMERAKEY_CameraBulbIsEnabled, camera.bulb.is_enabled, CAMERAUPDATEFLAG_Bulb);
    r.b(CAMERAKEY_CameraMirrorLockupIsSupported, camera.mirrorlockup.is_supported, CAMERAUPDATEFLAG_MirrorLockup);
    r.b(CAMERAKEY_CameraMirrorLockupIsEnabled, camera.mirrorlockup.is_enabled, CAMERAUPDATEFLAG_MirrorLockup);
    r.b(CAMERAKEY_CameraShutterButtonIsSupported, camera.shutterbutton.is_supported, CAMERAUPDATEFLAG_ShutterButton);
    r.b(CAMERAKEY_CameraPowerZoomIsSupported, camera.powerzoom.is_supported, CAMERAUPDATEFLAG_PowerZoom);
    r.s32v(CAMERAKEY_CameraPowerZoomPosition, camera.powerzoom.position, CAMERAUPDATEFLAG_PowerZoom);
    r.s32v(CAMERAKEY_CameraPowerZoomTarget, camera.powerzoom.target, CAMERAUPDATEFLAG_PowerZoom);
    r.f32v(CAMERAKEY_CameraDownloadRate, camera.download_rate, CAMERAUPDATEFLAG_Status);
    r.u32v(CAMERAKEY_CameraNumPhotosTaken, camera.num_photos_taken, CAMERAUPDATEFLAG_Status);
    r.u32v(CAMERAKEY_CameraNumPhotosFailed, camera.num_photos_failed, CAMERAUPDATEFLAG_Status);
    r.u32v(CAMERAKEY_CameraNumDownloadsComplete, camera.num_downloads_complete, CAMERAUPDATEFLAG_Status);
    r.u32v(CAMERAKEY_CameraNumDownloadsFailed, camera.num_downloads_failed, CAMERAUPDATEFLAG_Status);
    r.u32v(CAMERAKEY_CameraPhotosPerCapture, camera.photos_per_capture, CAMERAUPDATEFLAG_Status);
    r.u32v(CAMERAKEY_CameraNumAutofocus, camera.num_autofocus, CAMERAUPDATEFLAG_Autofocus);
    // Its enabled and supported states, numbers and regions all report under the single live-view
    // flag.
    read_liveview(r, camera);
    r.enumv(CAMERAKEY_CameraShutterButton, camera.shutterbutton.state, camerashutterbuttonstate_from_str,
            CAMERAUPDATEFLAG_ShutterButton);

    // Power: only both keys together.
    u32 source = CAMERAPOWERSOURCE_Unknown;
    s32 level = 0;
    // A change in either one stores both and raises one flag: the same source with a level going
    // from 80 to 79 is enough. A level without a source, or the reverse, is ignored.
    if (cameramsg_get_name(body, CAMERAKEY_CameraPowersource, camerapowersource_from_str, source) &&
        msgdata_get_s32(body, nullptr, key(CAMERAKEY_CameraBatterylevel), level) &&
        (source != camera.power.source || level != camera.power.battery_level)) {
        camera.power.source = source;
        camera.power.battery_level = level;
        r.flags |= CAMERAUPDATEFLAG_Power;
    }

    // Which properties changed is told by the masks; the flags only say that a mask is not empty.
    // This keeps the pairing of masks and flags that camera_write_msg asserts.
    read_properties(camera, body, value_mask, range_mask);
    if (value_mask) r.flags |= CAMERAUPDATEFLAG_PropertyValue;
    if (range_mask) r.flags |= CAMERAUPDATEFLAG_PropertyRange;
    flags = r.flags;
    return flags != 0;
}

}  // namespace zw
