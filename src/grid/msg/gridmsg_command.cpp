// Handlers of the camera commands: each reads the camera selection and its
// parameters and runs the same grid task a user of this node would, so the
// command reaches this node's camera server (and, when it started here, the
// other nodes). GetCamera answers with the selected cameras instead.
#include <limits>

#include "zw/core/log.h"
#include "zw/grid/gridmsg.h"

namespace zw {

namespace {

// The handler's share of the task goes back; the sender is answered when it
// was the last one.
void finish(grid_t& grid, task_t<msg_t>* task, bool ok) { grid_task_release(grid, task, ok); }

// Reads the camera selection into the grid's working selection, creating nothing.
bool read_selection(grid_t& grid, const msgdata_t* data) {
    // The result lands in one object that the handlers share, so it holds only the most recent
    // request's selection. A handler has to use it before anything else reads another one.
    return cameraselection_read_msg(grid, data, grid.camera_selection, false);
}

// A request with a camera selection and no parameter.
template <typename Run>
void on_selection(grid_t& grid, msg_t* msg, task_t<msg_t>* task, Run run) {
    // msg_data may give null for a message without data; the && below then skips the read and the
    // request fails.
    const msgdata_t* data = msg_data(msg);
    bool ok = data && read_selection(grid, data);
    // run returns nothing, so ok only says that the request could be read. Whether the grid task
    // itself succeeded is not reflected in this handler's share.
    if (ok) run(grid.camera_selection);
    // Reached on both paths, so the handler's share is given back exactly once. The other helpers
    // keep the same rule; a return before this point would leave the task waiting.
    finish(grid, task, ok);
}

// A request with a camera selection and one required parameter read by get.
template <typename T, typename Get, typename Run>
void on_selection_1(grid_t& grid, msg_t* msg, task_t<msg_t>* task, Get get, Run run) {
    const msgdata_t* data = msg_data(msg);
    // Value-initialised to zero or false, but that default does not reach run, which is called
    // only after get has succeeded.
    T value{};
    // The order matters: data is tested before anything reads from it, and the parameter is read
    // only after a good selection.
    bool ok = data && read_selection(grid, data) && get(data, value);
    if (ok) run(grid.camera_selection, value);
    finish(grid, task, ok);
}

// A request with one required parameter and no selection.
template <typename T, typename Get, typename Run>
void on_value(grid_t& grid, msg_t* msg, task_t<msg_t>* task, Get get, Run run) {
    const msgdata_t* data = msg_data(msg);
    T value{};
    // Works like on_selection_1 without the selection, and so leaves grid.camera_selection
    // untouched.
    bool ok = data && get(data, value);
    if (ok) run(value);
    finish(grid, task, ok);
}

// The ranges of the integer fields that hold less than their type: a value
// outside is refused here, before the command goes anywhere.
struct fieldrange_t {
    // The key of the field. read_integer looks rows up by it alone, so a limit applies to the
    // field in every command that carries it; the latch index limit, for example, covers engage,
    // release and cancel.
    u16 field;
    // Both bounds are inclusive. They are s64 so that one table can serve fields of either integer
    // type.
    s64 min;
    s64 max;
};
// Bounds have to fit the type the field is read into, because read_integer converts the accepted
// value to it. The bulb limit of 100,000,000 ms is 100,000 s, just above the 99,999,990 ms that
// the input field can express. Fields without a row, such as the live view position, get the full
// range of their type.
constexpr fieldrange_t FIELD_RANGES[] = {
    {GRIDKEY_BulbTimer, -1, 100'000'000},  // ms, -1 for none; the Bulb Timer field goes to 99,999.99 s
    {CAMERAKEY_CameraLiveviewFPS, 0, CAMERAOPTIONS_FPS_MAX},
    {CAMERAKEY_CameraLiveviewVideoFPS, 0, CAMERAOPTIONS_FPS_MAX},
    {CAMERAKEY_CameraLatchIndex, 0, 99},                // the camera server's 100 latches
    {CAMERAKEY_CameraTriggerIndex, -1, 99},             // -1: not in the trigger
    {CAMERAKEY_CameraTriggerInterval, 0, 999'999},      // ms, as the Trigger Controls take it
};

// Reads an integer field of type T within its range (the type's when the
// table has none). True when absent (found false) or read; false, with a
// Warning naming the field, when it holds anything else.
template <typename T>
bool read_integer(const msgdata_t* data, u16 field, bool& found, T& out) {
    // The fallback when no row matches; for s32 it is -2147483648 to 2147483647. The cast to s64
    // keeps the value for the s32 and s64 instantiations used here, but would not for u64.
    s64 min = s64(std::numeric_limits<T>::min()), max = s64(std::numeric_limits<T>::max());
    // A plain scan without a break: if a field had two rows, the later one would win.
    for (const fieldrange_t& r : FIELD_RANGES) {
        if (r.field != field) continue;
        min = r.min;
        max = r.max;
    }
    s64 v = 0;
    if (!msgdata_read_integer(data, field, min, max, found, v)) return false;
    // An absent field leaves out as the caller set it, which is what gives optional fields their
    // defaults. The conversion loses nothing, since v has already been checked against bounds that
    // fit T.
    if (found) out = T(v);
    return true;
}

// A required integer field.
template <typename T>
bool get_integer(const msgdata_t* data, u16 field, T& out) {
    bool found = false;
    // found is filled in by read_integer, so the call has to stay on the left of the &&. Absent
    // and out of range both come out as false here.
    return read_integer(data, field, found, out) && found;
}

// An integer field that may be left out; out keeps its default then.
template <typename T>
bool opt_integer(const msgdata_t* data, u16 field, T& out) {
    bool found = false;
    // Absence counts as success, but a value that is present and bad still fails. For the bulb
    // time, a missing field keeps -1, while 200,000,000 gets the whole request refused.
    return read_integer(data, field, found, out);
}

// Builds the get argument for on_selection_1 and on_value. The field is captured by value because
// the returned lambda outlives this function's parameter.
auto get_s32(u16 field) {
    return [field](const msgdata_t* data, s32& out) { return get_integer(data, field, out); };
}
// The type of out picks the get_integer instantiation, and with it the fallback range, here that
// of s64.
auto get_s64(u16 field) {
    return [field](const msgdata_t* data, s64& out) { return get_integer(data, field, out); };
}
// Booleans bypass the range table; the result of msgdata_get_bool alone decides whether the
// request is accepted.
auto get_bool(u16 field) {
    return [field](const msgdata_t* data, bool& out) { return msgdata_get_bool(data, nullptr, field, out); };
}

// A required enumeration name; a name outside the table is acknowledged
// without effect.
template <typename FromStr, typename Valid, typename Run>
void on_named(grid_t& grid, msg_t* msg, task_t<msg_t>* task, u16 field, u32 unknown, FromStr from_str, Valid valid,
              Run run) {
    const msgdata_t* data = msg_data(msg);
    string_scope_t name;
    // A missing name fails the request, unlike a name that is present but not recognised, which is
    // dealt with below.
    bool ok = data && read_selection(grid, data) && msgdata_get_str(data, nullptr, field, name);
    if (ok) {
        u32 value = from_str(name);
        // Both tests are needed, because the Unknown value may itself count as valid. When either
        // fails, run is skipped and ok stays true, so the sender gets a success answer.
        if (valid(value) && value != unknown) run(grid.camera_selection, value);
    }
    finish(grid, task, ok);
}

}  // namespace

void gridmsg_renamecamera_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    const msgdata_t* data = msg_data(msg);
    string_scope_t name;
    // The mode is tested before the camera pointer is used, since only a Single selection names
    // one particular camera. Any other mode fails the request.
    bool ok = data && read_selection(grid, data) && grid.camera_selection.mode == CAMERASELECTION_Single &&
              msgdata_get_str(data, nullptr, CAMERAKEY_CameraName, name);
    if (ok) grid_task_rename_camera(grid, grid.camera_selection.camera, name);
    finish(grid, task, ok);
}

void gridmsg_detectcameras_on_request(grid_t& grid, gridnode_t*, msg_t*, task_t<msg_t>* task) {
    // The request carries nothing to check, so it succeeds as soon as detection has been asked
    // for.
    grid_task_detect_cameras(grid);
    finish(grid, task, true);
}

void gridmsg_connect_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_selection(grid, msg, task, [&](const gridcameraselection_t& s) { grid_task_connect(grid, s); });
}

void gridmsg_disconnect_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_selection(grid, msg, task, [&](const gridcameraselection_t& s) { grid_task_disconnect(grid, s); });
}

void gridmsg_shoot_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    const msgdata_t* data = msg_data(msg);
    // The default that travels on when the sender leaves the bulb time out.
    s64 bulb = -1;
    bool ok = data && read_selection(grid, data) && opt_integer(data, GRIDKEY_BulbTimer, bulb);
    if (ok) {
        string_scope_t origin;
        // The origin is optional. When it cannot be read it is cleared, so the task gets an empty
        // string whatever the failed read left behind, and the shot still goes ahead.
        if (!msgdata_get_str(data, nullptr, CAMERAKEY_PhotoOrigin, origin)) string_clear(origin);
        grid_task_shoot(grid, grid.camera_selection, bulb, origin);
    }
    finish(grid, task, ok);
}

void gridmsg_autofocus_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_selection(grid, msg, task, [&](const gridcameraselection_t& s) { grid_task_autofocus(grid, s); });
}

void gridmsg_identify_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_selection(grid, msg, task, [&](const gridcameraselection_t& s) { grid_task_identify(grid, s); });
}

void gridmsg_liveviewfocus_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    // The step travels on as read: a name outside the table goes on as Unknown.
    const msgdata_t* data = msg_data(msg);
    string_scope_t name;
    // The step name itself is required; only its meaning is left unchecked.
    bool ok =
        data && read_selection(grid, data) && msgdata_get_str(data, nullptr, CAMERAKEY_CameraLiveviewFocusStep, name);
    if (ok) grid_task_liveview_focus(grid, grid.camera_selection, cameraliveviewfocusstep_from_str(name));
    finish(grid, task, ok);
}

void gridmsg_liveviewposition_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    const msgdata_t* data = msg_data(msg);
    s32 x = 0, y = 0;
    // The zeros above are placeholders: if either coordinate is missing, the task is not run at
    // all.
    bool ok = data && read_selection(grid, data) && get_integer(data, CAMERAKEY_CameraLiveviewPositionX, x) &&
              get_integer(data, CAMERAKEY_CameraLiveviewPositionY, y);
    if (ok) grid_task_liveview_position(grid, grid.camera_selection, x, y);
    finish(grid, task, ok);
}

void gridmsg_enableliveview_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    // The type is given explicitly because it appears only inside on_selection_1 and cannot be
    // deduced from the arguments. It also has to match the out parameter of the getter.
    on_selection_1<bool>(grid, msg, task, get_bool(GRIDKEY_Enable),
                         [&](const gridcameraselection_t& s, bool v) { grid_task_enable_liveview(grid, s, v); });
}

void gridmsg_enableliveviewzoom_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_selection_1<bool>(grid, msg, task, get_bool(GRIDKEY_Enable),
                         [&](const gridcameraselection_t& s, bool v) { grid_task_enable_liveview_zoom(grid, s, v); });
}

void gridmsg_enableliveviewdof_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_selection_1<bool>(grid, msg, task, get_bool(GRIDKEY_Enable),
                         [&](const gridcameraselection_t& s, bool v) { grid_task_enable_liveview_dof(grid, s, v); });
}

void gridmsg_enablevideo_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_selection_1<bool>(grid, msg, task, get_bool(GRIDKEY_Enable),
                         [&](const gridcameraselection_t& s, bool v) { grid_task_enable_video(grid, s, v); });
}

void gridmsg_setproperty_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    const msgdata_t* data = msg_data(msg);
    string_scope_t type_name, value;
    // Both strings must be present. The value is passed on without being checked here.
    bool ok = data && read_selection(grid, data) &&
              msgdata_get_str(data, nullptr, CAMERAKEY_CameraPropertyType, type_name) &&
              msgdata_get_str(data, nullptr, CAMERAKEY_CameraPropertyValue, value);
    if (ok) {
        u32 type = camerapropertytype_from_str(type_name);
        // The same rule as in on_named, written out because this command needs a second parameter:
        // an unknown type changes nothing but is acknowledged.
        if (camerapropertytype_is_valid(type) && type != CAMERAPROPERTYTYPE_Unknown)
            grid_task_set_property(grid, grid.camera_selection, type, value);
    }
    finish(grid, task, ok);
}

void gridmsg_incrementproperty_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    const msgdata_t* data = msg_data(msg);
    string_scope_t type_name;
    s32 step = 0;
    // A missing or unreadable step refuses the request, even if the type would have been ignored
    // anyway.
    bool ok = data && read_selection(grid, data) &&
              msgdata_get_str(data, nullptr, CAMERAKEY_CameraPropertyType, type_name) &&
              get_integer(data, CAMERAKEY_CameraPropertyStep, step);
    if (ok) {
        u32 type = camerapropertytype_from_str(type_name);
        if (camerapropertytype_is_valid(type) && type != CAMERAPROPERTYTYPE_Unknown)
            grid_task_increment_property(grid, grid.camera_selection, type, step);
    }
    finish(grid, task, ok);
}

void gridmsg_format_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_selection(grid, msg, task, [&](const gridcameraselection_t& s) { grid_task_format(grid, s); });
}

void gridmsg_syncclocks_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_selection_1<s64>(grid, msg, task, get_s64(CAMERAKEY_CameraDateTimeOffset),
                        [&](const gridcameraselection_t& s, s64 v) { grid_task_sync_clocks(grid, s, v); });
}

void gridmsg_checkclocks_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_selection(grid, msg, task, [&](const gridcameraselection_t& s) { grid_task_check_clocks(grid, s); });
}

void gridmsg_liveviewfps_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    // Either rate may be left out (-1 travels on for it), not both.
    const msgdata_t* data = msg_data(msg);
    // -1 can only mean a rate that was left out: the table's minimum for both fields is 0, so a -1
    // sent explicitly is refused.
    s32 fps = -1, video_fps = -1;
    bool has_fps = false, has_video = false;
    // read_integer is used directly because the handler has to know which rates were present. If
    // only the live view rate of 30 arrives, has_video stays false and the task gets 30 and -1. If
    // neither arrives, both reads succeed but the last test fails the request.
    bool ok = data && read_selection(grid, data) &&
              read_integer(data, CAMERAKEY_CameraLiveviewFPS, has_fps, fps) &&
              read_integer(data, CAMERAKEY_CameraLiveviewVideoFPS, has_video, video_fps) && (has_fps || has_video);
    if (ok) grid_task_liveview_fps(grid, grid.camera_selection, fps, video_fps);
    finish(grid, task, ok);
}

void gridmsg_setshutterbutton_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    // The from_str and is_valid functions have to belong to the same enumeration as the Unknown
    // value passed with them.
    on_named(grid, msg, task, CAMERAKEY_CameraShutterButton, CAMERASHUTTERBUTTONSTATE_Unknown,
             camerashutterbuttonstate_from_str, camerashutterbuttonstate_is_valid,
             [&](const gridcameraselection_t& s, u32 v) { grid_task_set_shutter_button(grid, s, v); });
}

void gridmsg_setcameragroup_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    const msgdata_t* data = msg_data(msg);
    string_scope_t group;
    // The group field doubles as the selection's own for Group selections;
    // it is read after the selection either way.
    bool ok = data && read_selection(grid, data) && msgdata_get_str(data, nullptr, CAMERAKEY_CameraGroup, group);
    if (ok) grid_task_set_camera_group(grid, grid.camera_selection, group);
    finish(grid, task, ok);
}

void gridmsg_setcameraorientation_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_named(grid, msg, task, CAMERAKEY_CameraOrientation, ORIENTATION_Unknown, orientation_from_str,
             orientation_is_valid,
             [&](const gridcameraselection_t& s, u32 v) { grid_task_set_camera_orientation(grid, s, v); });
}

void gridmsg_setcameratriggerindex_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    // The table limits this to -1 to 99, so taking a camera out of the trigger arrives here as an
    // ordinary value.
    on_selection_1<s32>(grid, msg, task, get_s32(CAMERAKEY_CameraTriggerIndex),
                        [&](const gridcameraselection_t& s, s32 v) { grid_task_set_camera_trigger_index(grid, s, v); });
}

void gridmsg_powerzoomposition_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_selection_1<s32>(grid, msg, task, get_s32(CAMERAKEY_CameraPowerZoomPosition),
                        [&](const gridcameraselection_t& s, s32 v) { grid_task_power_zoom_position(grid, s, v); });
}

void gridmsg_powerzoomdirection_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_named(grid, msg, task, CAMERAKEY_CameraPowerZoomDirection, CAMERAPOWERZOOMDIRECTION_Unknown,
             camerapowerzoomdirection_from_str, camerapowerzoomdirection_is_valid,
             [&](const gridcameraselection_t& s, u32 v) { grid_task_power_zoom_direction(grid, s, v); });
}

void gridmsg_powerzoomstop_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_selection(grid, msg, task, [&](const gridcameraselection_t& s) { grid_task_power_zoom_stop(grid, s); });
}

void gridmsg_engagelatch_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_selection_1<s32>(grid, msg, task, get_s32(CAMERAKEY_CameraLatchIndex),
                        [&](const gridcameraselection_t& s, s32 v) { grid_task_engage_latch(grid, s, v); });
}

void gridmsg_releaselatch_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    // Goes through on_value because the writer sends no selection; asking for one here would make
    // these requests fail.
    on_value<s32>(grid, msg, task, get_s32(CAMERAKEY_CameraLatchIndex),
                  [&](s32 v) { grid_task_release_latch(grid, v); });
}

void gridmsg_cancellatch_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_value<s32>(grid, msg, task, get_s32(CAMERAKEY_CameraLatchIndex),
                  [&](s32 v) { grid_task_cancel_latch(grid, v); });
}

void gridmsg_engagetrigger_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    on_selection(grid, msg, task, [&](const gridcameraselection_t& s) { grid_task_engage_trigger(grid, s); });
}

void gridmsg_releasetrigger_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    // The interval is required and limited to 0 to 999,999 ms; anything else is refused before the
    // trigger is touched.
    on_value<s32>(grid, msg, task, get_s32(CAMERAKEY_CameraTriggerInterval),
                  [&](s32 v) { grid_task_release_trigger(grid, v); });
}

void gridmsg_canceltrigger_on_request(grid_t& grid, gridnode_t*, msg_t*, task_t<msg_t>* task) {
    grid_task_cancel_trigger(grid);
    finish(grid, task, true);
}

// GetCamera: answered here with every selected camera that is not Absent.

void gridmsg_getcamera_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    const msgdata_t* data = msg_data(msg);
    // An unreadable request is the one case that goes through finish; from here on the handler
    // answers by itself.
    if (!data || !read_selection(grid, data)) {
        finish(grid, task, false);
        return;
    }
    // Gives back the handler's share directly instead of through finish, and goes on only when
    // task_decr returns true. The share is gone after this line, so finish must not be called
    // below; the ack or nack at the end takes its place.
    if (!task_decr(task, false)) return;
    // Sets every bit up to and including PowerZoom: if that flag were 8, this would be 16 - 1 =
    // 15. It covers all flags only while PowerZoom is the highest, so a flag added above it needs
    // a change here.
    constexpr u32 k_all_flags = (CAMERAUPDATEFLAG_PowerZoom << 1) - 1;
    // One bit for each property type numbered below Unknown: if Unknown were 5, this would be 32 -
    // 1 = 31. Unknown has to stay below 32, the width of the shifted value.
    constexpr u32 k_all_properties = (1u << CAMERAPROPERTYTYPE_Unknown) - 1;
    // A scratch list shared through the grid, cleared before use because it may still hold entries
    // from earlier work. It holds plain pointers to cameras.
    array_t<gridcamera_t*>& cameras = grid.scratch_cameras;
    array_clear(cameras);
    grid_camera_list(grid, grid.camera_selection, cameras);
    msgbuilder_t& b = grid.msgbuilder;
    // The grid's builder is shared, so it stays locked from here until the reply has been handed
    // over. There must be no return before the unlock, which is why failures are collected in ok.
    msgbuilder_lock(b);
    bool ok =
        grid_msg_begin(grid, b, GRIDMSG_GetCamera) && msgbuilder_begin(b, CAMERAKEY_CameraInfo, MSGDATATYPE_Array);
    // ok is part of the condition, so the first failed write ends the loop and nothing more goes
    // into a broken message.
    for (u64 i = 0; ok && i < array_size(cameras); ++i) {
        gridcamera_t* camera = array_get(cameras, i);
        // Skipped before the object is opened, so an absent camera leaves no empty entry. If all
        // are absent, the reply carries an empty array.
        if (camera->camera.status == CAMERASTATUS_Absent) continue;
        // The node key is added only for cameras of this node. If camera->node is another node, or
        // null, one of the first two tests is true and the string is skipped. The null test
        // matters when local_node is null too, since the two would then compare equal.
        ok = msgbuilder_begin(b, CAMERAKEY_CameraInfo, MSGDATATYPE_Object) &&
             camera_write_msg(camera->camera, b, k_all_flags, k_all_properties, k_all_properties) &&
             (camera->node != grid.local_node || !camera->node ||
              msgbuilder_add_str(b, GRIDKEY_NodeKey, grid.local_address)) &&
             msgbuilder_end(b, nullptr);
    }
    msg_t* reply = nullptr;
    // The first end closes the array opened before the loop. The reply is acknowledged only if
    // every earlier step worked, and a failed ack also clears ok.
    ok = ok && msgbuilder_end(b, nullptr) && grid_msg_end(grid, b, MSGTYPE_Reply, &reply) &&
         grid_msg_ack(grid, msg, reply);
    msgbuilder_unlock(b);
    // Emptied again so that no camera pointers linger in the shared list after this request.
    array_clear(cameras);
    // Covers any failure since the share was given back, so the sender still gets an answer; by
    // now the builder is unlocked.
    if (!ok) grid_msg_nack(grid, msg, nullptr);
}

}  // namespace zw
