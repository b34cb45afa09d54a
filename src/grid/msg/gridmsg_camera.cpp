// Writers of the camera commands: the camera selection, then the command's
// parameters, finished as a Request.
#include "zw/grid/gridmsg.h"

namespace zw {

namespace {

// Opens the message, writes the selection (when there is one), lets fill add
// the parameters and finishes the Request.
template <typename Fill>
bool write_command(grid_t& grid, msgbuilder_t& b, msg_t** out, u16 id, const gridcameraselection_t* s, Fill fill) {
    // The steps run in a fixed order and the first failure returns false at once. In that case
    // grid_msg_end is not reached, so nothing is finished and this function has not touched out.
    // Whatever was already added to b stays there; nothing is rolled back here.
    if (!grid_msg_begin(grid, b, id)) return false;
    // A null s marks a command that addresses no cameras, such as ReleaseLatch or DetectCameras.
    // Its handler then reads no selection either, so both sides have to agree on whether a command
    // carries one.
    if (s && !cameraselection_write_msg(grid, b, *s)) return false;
    // fill runs once, before this function returns, and is not stored. That is why the lambdas
    // below can capture their caller's parameters by reference.
    if (!fill(b)) return false;
    return grid_msg_end(grid, b, MSGTYPE_Request, out);
}

// The fill for commands without parameters. It has to return true, because false would make
// write_command abandon the message.
bool nothing(msgbuilder_t&) { return true; }

}  // namespace

// The selection is the whole payload; on_selection in gridmsg_command.cpp is the reading side of
// this and the other writers that pass nothing.
bool gridmsg_connect_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s) {
    return write_command(grid, b, out, GRIDMSG_Connect, &s, nothing);
}

bool gridmsg_disconnect_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s) {
    return write_command(grid, b, out, GRIDMSG_Disconnect, &s, nothing);
}

// bulb_time is in milliseconds, with -1 for none. The -1 is written like any other value, and the
// handler's range, -1 to 100,000,000, accepts it. The range is not checked here, so a larger value
// builds a message that the receiver refuses.
bool gridmsg_shoot_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s, s64 bulb_time,
                         const string_t& origin) {
    return write_command(grid, b, out, GRIDMSG_Shoot, &s, [&](msgbuilder_t& m) {
        // The && chain adds the fields in order and stops at the first one that fails, which makes
        // the lambda, and so the whole writer, return false. The other writers with two parameters
        // work the same way.
        return msgbuilder_add_s64(m, GRIDKEY_BulbTimer, bulb_time) &&
               msgbuilder_add_str(m, CAMERAKEY_PhotoOrigin, origin);
    });
}

bool gridmsg_autofocus_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s) {
    return write_command(grid, b, out, GRIDMSG_Autofocus, &s, nothing);
}

bool gridmsg_identify_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s) {
    return write_command(grid, b, out, GRIDMSG_Identify, &s, nothing);
}

// The step is sent as its name, not its number, and the handler turns the name back with
// cameraliveviewfocusstep_from_str. The to_str and from_str tables therefore have to match between
// nodes.
bool gridmsg_liveviewfocus_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s, u32 step) {
    return write_command(grid, b, out, GRIDMSG_LiveviewFocus, &s, [&](msgbuilder_t& m) {
        return msgbuilder_add_str(m, CAMERAKEY_CameraLiveviewFocusStep, cameraliveviewfocusstep_to_str(step));
    });
}

// Both coordinates are written every time, since the handler refuses a request that lacks either.
// Neither has an entry in the handler's range table, so any s32 passes, negative ones included.
bool gridmsg_liveviewposition_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s, s32 x,
                                    s32 y) {
    return write_command(grid, b, out, GRIDMSG_LiveviewPosition, &s, [&](msgbuilder_t& m) {
        return msgbuilder_add_s32(m, CAMERAKEY_CameraLiveviewPositionX, x) &&
               msgbuilder_add_s32(m, CAMERAKEY_CameraLiveviewPositionY, y);
    });
}

namespace {

// Shared by the four on/off commands, which differ only in their message id. The handlers read the
// switch back from the same GRIDKEY_Enable field, so false is sent explicitly and is not the same
// as leaving it out.
bool write_enable(grid_t& grid, msgbuilder_t& b, msg_t** out, u16 id, const gridcameraselection_t& s, bool enable) {
    return write_command(grid, b, out, id, &s,
                         [&](msgbuilder_t& m) { return msgbuilder_add_bool(m, GRIDKEY_Enable, enable); });
}

}  // namespace

bool gridmsg_enableliveview_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                                  bool enable) {
    return write_enable(grid, b, out, GRIDMSG_EnableLiveview, s, enable);
}

bool gridmsg_enableliveviewzoom_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                                      bool enable) {
    return write_enable(grid, b, out, GRIDMSG_EnableLiveviewZoom, s, enable);
}

bool gridmsg_enableliveviewdof_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                                     bool enable) {
    return write_enable(grid, b, out, GRIDMSG_EnableLiveviewDOF, s, enable);
}

bool gridmsg_enablevideo_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                               bool enable) {
    return write_enable(grid, b, out, GRIDMSG_EnableVideo, s, enable);
}

// The type travels by name and the value as plain text. A type name the receiver does not know is
// still acknowledged but sets nothing, so a successful answer does not prove that the property was
// changed.
bool gridmsg_setproperty_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s, u32 type,
                               const string_t& value) {
    return write_command(grid, b, out, GRIDMSG_SetProperty, &s, [&](msgbuilder_t& m) {
        return msgbuilder_add_str(m, CAMERAKEY_CameraPropertyType, camerapropertytype_to_str(type)) &&
               msgbuilder_add_str(m, CAMERAKEY_CameraPropertyValue, value);
    });
}

// step is signed and is sent as given. The handler requires it and limits it only to the range of
// s32.
bool gridmsg_incrementproperty_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                                     u32 type, s32 step) {
    return write_command(grid, b, out, GRIDMSG_IncrementProperty, &s, [&](msgbuilder_t& m) {
        return msgbuilder_add_str(m, CAMERAKEY_CameraPropertyType, camerapropertytype_to_str(type)) &&
               msgbuilder_add_s32(m, CAMERAKEY_CameraPropertyStep, step);
    });
}

bool gridmsg_format_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s) {
    return write_command(grid, b, out, GRIDMSG_Format, &s, nothing);
}

// The offset is a 64-bit count of milliseconds. The handler has no narrower range for it and
// refuses the request when it is missing.
bool gridmsg_syncclocks_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                              s64 offset_ms) {
    return write_command(grid, b, out, GRIDMSG_SyncClocks, &s, [&](msgbuilder_t& m) {
        return msgbuilder_add_s64(m, CAMERAKEY_CameraDateTimeOffset, offset_ms);
    });
}

bool gridmsg_checkclocks_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s) {
    return write_command(grid, b, out, GRIDMSG_CheckClocks, &s, nothing);
}

bool gridmsg_liveviewfps_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s, s32 fps,
                               s32 video_fps) {
    return write_command(grid, b, out, GRIDMSG_LiveviewFPS, &s, [&](msgbuilder_t& m) {
        // A negative rate is left out: the camera keeps its own.
        if (fps >= 0 && !msgbuilder_add_s32(m, CAMERAKEY_CameraLiveviewFPS, fps)) return false;
        // A negative video rate counts as success without adding a field. With fps 30 and
        // video_fps -1 only the live view rate is sent. With both at -1 the message is still
        // built, but the handler refuses a request with neither rate, so callers should pass at
        // least one that is zero or more.
        return video_fps < 0 || msgbuilder_add_s32(m, CAMERAKEY_CameraLiveviewVideoFPS, video_fps);
    });
}

// The state goes out by name. The handler runs nothing for a name it does not recognise or for the
// Unknown state, yet still acknowledges the request.
bool gridmsg_setshutterbutton_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                                    u32 state) {
    return write_command(grid, b, out, GRIDMSG_SetShutterButton, &s, [&](msgbuilder_t& m) {
        return msgbuilder_add_str(m, CAMERAKEY_CameraShutterButton, camerashutterbuttonstate_to_str(state));
    });
}

bool gridmsg_powerzoomposition_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                                     s32 position) {
    return write_command(grid, b, out, GRIDMSG_PowerZoomPosition, &s, [&](msgbuilder_t& m) {
        return msgbuilder_add_s32(m, CAMERAKEY_CameraPowerZoomPosition, position);
    });
}

// Sent by name like the shutter button state, and read back through the same on_named helper, with
// the same treatment of unknown names.
bool gridmsg_powerzoomdirection_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                                      u32 direction) {
    return write_command(grid, b, out, GRIDMSG_PowerZoomDirection, &s, [&](msgbuilder_t& m) {
        return msgbuilder_add_str(m, CAMERAKEY_CameraPowerZoomDirection, camerapowerzoomdirection_to_str(direction));
    });
}

bool gridmsg_powerzoomstop_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s) {
    return write_command(grid, b, out, GRIDMSG_PowerZoomStop, &s, nothing);
}

// The index is not checked here; the receiver takes 0 to 99. An index of 100 gives a well-formed
// message that is then refused.
bool gridmsg_engagelatch_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                               s32 latch_index) {
    return write_command(grid, b, out, GRIDMSG_EngageLatch, &s, [&](msgbuilder_t& m) {
        return msgbuilder_add_s32(m, CAMERAKEY_CameraLatchIndex, latch_index);
    });
}

// No selection is written: the latch index alone says what to release, and the handler looks for
// nothing else.
bool gridmsg_releaselatch_write(grid_t& grid, msgbuilder_t& b, msg_t** out, s32 latch_index) {
    return write_command(grid, b, out, GRIDMSG_ReleaseLatch, nullptr, [&](msgbuilder_t& m) {
        return msgbuilder_add_s32(m, CAMERAKEY_CameraLatchIndex, latch_index);
    });
}

bool gridmsg_cancellatch_write(grid_t& grid, msgbuilder_t& b, msg_t** out, s32 latch_index) {
    return write_command(grid, b, out, GRIDMSG_CancelLatch, nullptr, [&](msgbuilder_t& m) {
        return msgbuilder_add_s32(m, CAMERAKEY_CameraLatchIndex, latch_index);
    });
}

bool gridmsg_engagetrigger_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s) {
    return write_command(grid, b, out, GRIDMSG_EngageTrigger, &s, nothing);
}

// interval is in milliseconds, and the receiver accepts 0 to 999,999. The cameras are not named
// here, only in EngageTrigger.
bool gridmsg_releasetrigger_write(grid_t& grid, msgbuilder_t& b, msg_t** out, s32 interval) {
    return write_command(grid, b, out, GRIDMSG_ReleaseTrigger, nullptr, [&](msgbuilder_t& m) {
        return msgbuilder_add_s32(m, CAMERAKEY_CameraTriggerInterval, interval);
    });
}

// Neither selection nor parameter is written. The handler does not look at the message data at
// all, so the id carries the whole meaning.
bool gridmsg_canceltrigger_write(grid_t& grid, msgbuilder_t& b, msg_t** out) {
    return write_command(grid, b, out, GRIDMSG_CancelTrigger, nullptr, nothing);
}

bool gridmsg_detectcameras_write(grid_t& grid, msgbuilder_t& b, msg_t** out) {
    return write_command(grid, b, out, GRIDMSG_DetectCameras, nullptr, nothing);
}

// Names and metadata of cameras

bool gridmsg_renamecamera_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridcamera_t* camera,
                                const string_t& name) {
    // Refused before the selection is set up, so this early return has nothing to clean up.
    if (!camera) return false;
    gridcameraselection_t s;
    cameraselection_init(s);
    // The handler refuses a rename whose selection is in any other mode, so one name cannot be
    // given to several cameras at once.
    s.mode = CAMERASELECTION_Single;
    s.camera = camera;
    // The result is kept rather than returned directly, so that cameraselection_term runs after
    // both success and failure. An early return between init and term would skip it.
    bool ok = write_command(grid, b, out, GRIDMSG_RenameCamera, &s,
                            [&](msgbuilder_t& m) { return msgbuilder_add_str(m, CAMERAKEY_CameraName, name); });
    cameraselection_term(s);
    return ok;
}

bool gridmsg_setcameragroup_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                                  const string_t& group) {
    return write_command(grid, b, out, GRIDMSG_SetCameraGroup, &s,
                         [&](msgbuilder_t& m) { return msgbuilder_add_str(m, CAMERAKEY_CameraGroup, group); });
}

// The orientation is sent by name; the handler ignores Unknown and unrecognised names but
// acknowledges them.
bool gridmsg_setcameraorientation_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                                        u32 orientation) {
    return write_command(grid, b, out, GRIDMSG_SetCameraOrientation, &s, [&](msgbuilder_t& m) {
        return msgbuilder_add_str(m, CAMERAKEY_CameraOrientation, orientation_to_str(orientation));
    });
}

// The receiver accepts -1 to 99, where -1 takes the camera out of the trigger. It is written as an
// ordinary value, because leaving the field out would get the request refused.
bool gridmsg_setcameratriggerindex_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                                         s32 index) {
    return write_command(grid, b, out, GRIDMSG_SetCameraTriggerIndex, &s,
                         [&](msgbuilder_t& m) { return msgbuilder_add_s32(m, CAMERAKEY_CameraTriggerIndex, index); });
}

}  // namespace zw
