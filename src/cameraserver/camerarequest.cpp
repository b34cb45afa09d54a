// The camera requests: each is decoded, turned into work on the selected
// transport and PTP devices, and answered once through its task.
#include <cstring>

#include "zw/camera/cameracontext.h"
#include "zw/camera/photo.h"
#include "zw/cameraserver/cameraserver.h"
#include "zw/core/debug.h"
#include "zw/core/file.h"
#include "zw/core/filename.h"
#include "zw/core/log.h"
#include "zw/core/msgids.h"
#include "zw/core/msgnames.h"
#include "zw/mtp/mtpobject.h"

namespace zw {

namespace {

constexpr u16 field(u32 id) { return u16(id); }

// One request being handled: the server, the node, the request, its task and
// the lists the handler fills (released when it returns). A held piece of a
// request runs the same handler again for its one device (`piece`, under
// the task id `piece_task`), without a selection of its own.
struct request_t {
    cameraserver_t& server;
    msgnode_t& node;
    const msg_t* msg;
    const msgdata_t* body;
    cameraservertask_t* task;
    array_t<trdevice_t> devices;
    array_t<trobject_t> photos;
    trdevice_t* piece = nullptr;
    u32 piece_task = 0;
    bool piece_reached = false;  // the handler got to the piece's work
    bool piece_done = false;     // the work ended with the handler's result
};

trmanager_t& manager(request_t& r) { return *r.server.manager; }

void update(request_t& r, trdevice_t& device) {
    if (trdevice_is_available(device)) cameraserver_update_device(r.server, r.node, device);
}

// Field readers. A required field must be present with its type; an
// optional one may be absent (the default stays) but not of another type.
bool get_u32(request_t& r, u32 id, u32& out) { return r.body && msgdata_get_u32(r.body, nullptr, field(id), out); }
bool get_s32(request_t& r, u32 id, s32& out) { return r.body && msgdata_get_s32(r.body, nullptr, field(id), out); }
bool get_s64(request_t& r, u32 id, s64& out) { return r.body && msgdata_get_s64(r.body, nullptr, field(id), out); }
bool get_bool(request_t& r, u32 id, bool& out) { return r.body && msgdata_get_bool(r.body, nullptr, field(id), out); }
bool get_str(request_t& r, u32 id, string_t& out) { return r.body && msgdata_get_str(r.body, nullptr, field(id), out); }

// An owned copy of a text field, for texts the handler changes.
bool copy_str(request_t& r, u32 id, string_t& out) {
    return r.body && msgdata_copy_str(r.body, nullptr, field(id), out);
}

bool present(request_t& r, u32 id) { return r.body && msgdata_find(r.body, nullptr, field(id)) != nullptr; }

bool opt_s32(request_t& r, u32 id, s32& out) { return !present(r, id) || get_s32(r, id, out); }
bool opt_s64(request_t& r, u32 id, s64& out) { return !present(r, id) || get_s64(r, id, out); }
bool opt_str(request_t& r, u32 id, string_t& out) { return !present(r, id) || get_str(r, id, out); }

// A text field naming a value of a generated table; false when absent or
// when it names nothing.
template <typename F>
bool get_name(request_t& r, u32 id, F&& from_str, u32 unknown, u32& out) {
    string_t text;
    string_init(text);
    const bool found = get_str(r, id, text);
    if (found) out = u32(from_str(text));
    string_term(text);
    return found && out != unknown;
}

// What becomes of work for a camera that is not free for it.
enum class busy_t {
    Wait,    // held until the camera is back, the work held before it is done
             // and (for task work) its running task has ended; then done
    Refuse,  // the request fails for it, with a line naming it
    Lent,    // held only while the camera is lent out; otherwise done at once,
             // past held work and a running task (power zoom)
};

// Immediate work on the devices the request selects. A device lent out (or
// with work held for it already) gets the work when it is back: the request
// is answered then. Each device is updated right after its operation, so its
// events go out before the reply. The result is false when the selection or
// any operation failed.
template <typename F>
bool each_available(request_t& r, F&& op, bool update_after = true, busy_t busy = busy_t::Wait) {
    if (r.piece) {
        r.piece_reached = r.piece_done = true;
        return op(*r.piece);  // the held piece's device is updated by its caller
    }
    bool ok = cameraserver_select_devices(r.server, r.devices, r.msg, false);
    for (trdevice_t& d : r.devices) {
        const bool lent = !trdevice_is_available(d);
        if (busy == busy_t::Lent ? lent : cameraserver_must_hold(r.server, d, false)) {
            if (busy != busy_t::Refuse) {
                if (!cameraserver_hold(r.server, r.node, r.task, r.msg, d, busy == busy_t::Lent)) ok = false;
            } else {
                log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "%s] %s failed: the camera is busy",
                          string_cstr(array_key(d)), string_cstr(msg_name(msg_id(r.msg))));
                ok = false;
            }
            continue;
        }
        if (!op(d)) ok = false;
        if (update_after) update(r, d);
    }
    return ok;
}

// Task work: every device gets a piece of the task, answered through its
// finished tasks; the device is updated right after when it is with the
// camera thread. Work that waits on the transport device itself
// (only_available false) goes to every selected device at once; other work
// for a device that is not free is held as `busy` says.
template <typename F>
bool each_task(request_t& r, bool only_available, F&& op, busy_t busy = busy_t::Wait) {
    if (r.piece) {
        r.piece_reached = true;
        op(*r.piece, r.piece_task);
        return true;
    }
    bool ok = cameraserver_select_devices(r.server, r.devices, r.msg, false);
    for (trdevice_t& d : r.devices) {
        const bool hold = busy == busy_t::Lent ? !trdevice_is_available(d) : cameraserver_must_hold(r.server, d, true);
        if (only_available && hold) {
            if (!cameraserver_hold(r.server, r.node, r.task, r.msg, d, busy == busy_t::Lent)) ok = false;
            continue;
        }
        task_incr(r.task);
        op(d, r.task->mapping);
        update(r, d);
    }
    return ok;
}

bool set_options(request_t& r) {
    if (!r.body) return false;
    cameracontexthandle_t h;
    cameracontext_init(h);
    const bool auto_connect = cameracontext_auto_connect(h);
    const bool auto_sync = cameracontext_auto_synchronise_time(h);
    // Paths are local to this computer: only a node of this process may set
    // them, never a peer behind a socket.
    const bool with_paths = msgchannel_find(msg_src(r.msg), false) != nullptr;
    bool changed = false;
    const bool ok = cameracontext_set_options(h, r.body, with_paths, changed);
    if (changed) {
        const bool connect = !auto_connect && cameracontext_auto_connect(h);
        const bool sync = !auto_sync && cameracontext_auto_synchronise_time(h);
        hashtable_t<trdevice_t>& devices = trmanager_devices(manager(r));
        if (connect)
            hashtable_foreach(devices, [](trdevice_t& d) {
                if (trdevice_is_available(d)) mtpdevice_connect(trdevice_mtp(d));
            });
        if (sync)
            hashtable_foreach(devices, [](trdevice_t& d) {
                if (trdevice_is_available(d)) mtpdevice_sync_clock(trdevice_mtp(d), 0, TIMEUNIT_Milliseconds);
            });
    }
    cameracontext_term(h);
    return ok;
}

// A number of the request's field id stored in the camera context through
// set; false when the request has no such number.
bool set_context_num(request_t& r, u32 id, void (*set)(cameracontexthandle_t&, u32), u32& n) {
    if (!get_u32(r, id, n)) return false;
    cameracontexthandle_t h;
    cameracontext_init(h);
    set(h, n);
    cameracontext_term(h);
    return true;
}

// With RaiseOnly the number is a floor (the grid's number raised by a photo
// of another node): numbers already handed out here are never given again.
bool set_sequence_num(request_t& r) {
    bool raise_only = false;
    if (present(r, GRIDKEY_RaiseOnly) && !get_bool(r, GRIDKEY_RaiseOnly, raise_only)) return false;
    u32 n = 0;
    return set_context_num(r, CAMERAKEY_PhotoSequenceNum,
                           raise_only ? cameracontext_raise_sequence_num : cameracontext_set_sequence_num, n);
}

bool set_batch_num(request_t& r) {
    u32 n = 0;
    if (!set_context_num(r, CAMERAKEY_PhotoBatchNum, cameracontext_set_batch_num, n)) return false;
    hashtable_foreach(trmanager_devices(manager(r)), [&](trdevice_t& d) {
        trdevice_set_batch_num(d, n);
        update(r, d);
    });
    return true;
}

bool rename_photo(request_t& r) {
    string_t name, file_name, file;
    string_init(name);
    string_init(file_name);
    string_init(file);
    bool ok = copy_str(r, CAMERAKEY_PhotoComputedName, name);
    // The name becomes part of a file path: cleaned like a computed name,
    // so it cannot leave the download folder.
    ok = ok && filename_make_safe(name);
    // Where the grid moved the saved file, when it says.
    ok = ok && opt_str(r, CAMERAKEY_PhotoName, file_name) && opt_str(r, CAMERAKEY_PhotoFilename, file);
    if (ok) {
        ok = cameraserver_select_photos(r.server, r.photos, r.msg, false);
        for (trobject_t& o : r.photos) {
            trdevice_t device;
            trdevice_init(device);
            trdevice_copy(device, trobject_device(o));
            if (trdevice_is_available(device)) {
                cameraserver_rename_photo(*trobject_photo(o), name, file_name, file);
            } else {
                // The photo record belongs to the thread that holds the
                // device: the name waits for the device to come back.
                cameraserverrename_t pending;
                trobject_init(pending.object);
                trobject_assign(pending.object, o);
                string_init(pending.name);
                string_copy(pending.name, name);
                string_init(pending.file_name);
                string_copy(pending.file_name, file_name);
                string_init(pending.file);
                string_copy(pending.file, file);
                if (!array_append(r.server.pending_renames, pending)) {
                    trobject_term(pending.object);
                    string_term(pending.name);
                    string_term(pending.file_name);
                    string_term(pending.file);
                    ok = false;
                }
            }
            trdevice_term(device);
        }
    }
    string_term(name);
    string_term(file_name);
    string_term(file);
    return ok;
}

bool detect_cameras(request_t& r) {
    if (!trmanager_detect(manager(r))) return false;
    hashtable_foreach(trmanager_devices(manager(r)), [&](trdevice_t& d) {
        if (trdevice_is_available(d))
            cameraserver_publish_camera(r.server, r.node, d, ~u32(CAMERAUPDATEFLAG_Metadata), ~u32(0), ~u32(0));
    });
    return true;
}

bool shoot(request_t& r) {
    s64 bulb_timer = -1;
    string_t origin;
    string_init(origin);
    bool ok = opt_s64(r, GRIDKEY_BulbTimer, bulb_timer) && opt_str(r, CAMERAKEY_PhotoOrigin, origin);
    if (ok) {
        ok = each_task(r, true, [&](trdevice_t& d, u32 id) {
            mtpdevice_t& mtp = trdevice_mtp(d);
            if (mtp.camera.bulb.is_enabled && bulb_timer != -1)
                mtpdevice_capture_bulb(mtp, &origin, bulb_timer, TIMEUNIT_Milliseconds, id);
            else
                mtpdevice_capture(mtp, &origin, id);
        });
    }
    string_term(origin);
    return ok;
}

bool enable(request_t& r, bool (*op)(mtpdevice_t&, bool)) {
    bool on = false;
    if (!get_bool(r, GRIDKEY_Enable, on)) return false;
    return each_available(r, [&](trdevice_t& d) { return op(trdevice_mtp(d), on); });
}

bool set_property(request_t& r) {
    u32 type = 0;
    string_t value;
    string_init(value);
    bool ok =
        get_name(r, CAMERAKEY_CameraPropertyType, camerapropertytype_from_str, CAMERAPROPERTYTYPE_Unknown, type) &&
        get_str(r, CAMERAKEY_CameraPropertyValue, value);
    if (ok)
        ok = each_available(r,
                            [&](trdevice_t& d) { return mtpdevice_write_property_str(trdevice_mtp(d), type, value); });
    string_term(value);
    return ok;
}

bool increment_property(request_t& r) {
    u32 type = 0;
    s32 step = 0;
    if (!get_name(r, CAMERAKEY_CameraPropertyType, camerapropertytype_from_str, CAMERAPROPERTYTYPE_Unknown, type) ||
        !get_s32(r, CAMERAKEY_CameraPropertyStep, step))
        return false;
    return each_available(r, [&](trdevice_t& d) { return mtpdevice_increment_property(trdevice_mtp(d), type, step); });
}

bool download(request_t& r) {
    const bool ok = cameraserver_select_photos(r.server, r.photos, r.msg, false);
    for (trobject_t& o : r.photos) {
        trdevice_t device;
        trdevice_init(device);
        trdevice_copy(device, trobject_device(o));
        task_incr(r.task);
        trdevice_download(device, o, r.task->mapping);
        update(r, device);
        trdevice_term(device);
    }
    return ok;
}

// Work on photos whose camera is with the camera thread.
template <typename F>
bool each_available_photo(request_t& r, F&& op) {
    bool ok = cameraserver_select_photos(r.server, r.photos, r.msg, true);
    for (trobject_t& o : r.photos) {
        trdevice_t device;
        trdevice_init(device);
        trdevice_copy(device, trobject_device(o));
        // An earlier photo's update may have lent the device meanwhile.
        if (trdevice_is_available(device) && trobject_is_valid(o)) {
            if (!op(device, o)) ok = false;
            update(r, device);
        } else {
            ok = false;
        }
        trdevice_term(device);
    }
    return ok;
}

bool relink_photo(request_t& r) {
    string_t selection, photo_key, camera_key, original_path, persistent_id, computed_name, session_name;
    for (string_t* s :
         {&selection, &photo_key, &camera_key, &original_path, &persistent_id, &computed_name, &session_name})
        string_init(*s);
    u32 storage_id = 0, session_num = 0, batch_num = 0, sequence_num = 0;
    bool ok =
        get_str(r, CAMERAKEY_PhotoSelection, selection) &&
        photoselection_from_str(selection) == PHOTOSELECTION_Single && get_str(r, CAMERAKEY_PhotoKey, photo_key) &&
        get_str(r, CAMERAKEY_CameraKey, camera_key) && get_str(r, CAMERAKEY_PhotoOriginalPath, original_path) &&
        get_str(r, CAMERAKEY_PhotoPersistentID, persistent_id) && get_u32(r, CAMERAKEY_PhotoStorageID, storage_id) &&
        copy_str(r, CAMERAKEY_PhotoComputedName, computed_name) &&
        get_str(r, CAMERAKEY_PhotoSessionName, session_name) && get_u32(r, CAMERAKEY_PhotoSessionNum, session_num) &&
        get_u32(r, CAMERAKEY_PhotoBatchNum, batch_num) && get_u32(r, CAMERAKEY_PhotoSequenceNum, sequence_num);
    if (ok) {
        trobject_t existing;
        trobject_init(existing);
        if (trmanager_find_object(manager(r), photo_key, existing)) {
            ok = trobject_is_valid(existing);
        } else {
            // The name becomes part of a file path: cleaned like a computed
            // name, so it cannot leave the download folder.
            ok = filename_make_safe(computed_name);
            trdevice_t device;
            trdevice_init(device);
            ok = ok && trmanager_find_device(manager(r), camera_key, device) && trdevice_is_valid(device) &&
                 trdevice_is_available(device) &&
                 mtpdevice_relink_object(trdevice_mtp(device), photo_key, original_path, persistent_id, storage_id,
                                         computed_name, session_name, session_num, batch_num, sequence_num);
            if (ok) update(r, device);
            trdevice_term(device);
        }
        trobject_term(existing);
    }
    for (string_t* s :
         {&selection, &photo_key, &camera_key, &original_path, &persistent_id, &computed_name, &session_name})
        string_term(*s);
    return ok;
}

// Whether a camera with the camera thread can take a latched photo now; a
// camera that cannot (not Ready: disconnected, lost, still taking a photo)
// fails the request with a line naming it, and nothing is engaged for it.
bool can_fire(request_t& r, trdevice_t& d) {
    const mtpdevice_t& mtp = trdevice_mtp(d);
    if (mtpdevice_is_ready(mtp)) return true;
    const char* why = "busy";
    switch (mtp.camera.status) {
    case CAMERASTATUS_Absent: why = "absent"; break;
    case CAMERASTATUS_Lost: why = "lost"; break;
    case CAMERASTATUS_Disconnected: why = "disconnected"; break;
    case CAMERASTATUS_Error: why = "in error"; break;
    default:
        if (mtp.has_failed) why = "not answering";
        break;
    }
    log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "%s] %s failed: the camera is %s", string_cstr(array_key(d)),
              string_cstr(msg_name(msg_id(r.msg))), why);
    return false;
}

bool engage_latch(request_t& r) {
    s32 index = 0;
    if (!get_s32(r, CAMERAKEY_CameraLatchIndex, index)) return false;
    if (!trmanager_engage_latch(manager(r), index)) return false;
    return each_available(
        r, [&](trdevice_t& d) { return can_fire(r, d) && trdevice_latch(d, index); }, false, busy_t::Refuse);
}

bool engage_trigger(request_t& r) {
    return each_available(
        r,
        [&](trdevice_t& d) {
            const s32 index = trdevice_trigger_index(d);
            if (index < 0) return true;
            if (!can_fire(r, d)) return false;
            const bool engaged = trmanager_engage_latch(manager(r), index);
            const bool latched = trdevice_latch(d, index);
            return engaged && latched;
        },
        false, busy_t::Refuse);
}

bool handle(request_t& r) {
    const u16 id = msg_id(r.msg);
    switch (id) {
    case GRIDMSG_SetOptions: return set_options(r);
    case GRIDMSG_SetSequenceNum: return set_sequence_num(r);
    case GRIDMSG_SetBatchNum: return set_batch_num(r);
    case GRIDMSG_RenamePhoto: return rename_photo(r);
    case GRIDMSG_DetectCameras: return detect_cameras(r);
    case GRIDMSG_Connect: return each_available(r, [](trdevice_t& d) { return mtpdevice_connect(trdevice_mtp(d)); });
    case GRIDMSG_Disconnect:
        return each_task(r, false, [](trdevice_t& d, u32 task) { trdevice_queue_disconnect(d, task); });
    case GRIDMSG_Shoot: return shoot(r);
    case GRIDMSG_Autofocus:
        return each_task(r, true, [](trdevice_t& d, u32 task) { mtpdevice_autofocus(trdevice_mtp(d), task); });
    case GRIDMSG_Identify:
        return each_task(r, true, [](trdevice_t& d, u32 task) { mtpdevice_capture_identify(trdevice_mtp(d), task); });
    case GRIDMSG_LiveviewFocus: {
        u32 step = 0;
        if (!get_name(r, CAMERAKEY_CameraLiveviewFocusStep, cameraliveviewfocusstep_from_str,
                      CAMERALIVEVIEWFOCUSSTEP_Unknown, step))
            return false;
        return each_available(r, [&](trdevice_t& d) { return mtpdevice_step_liveview_focus(trdevice_mtp(d), step); });
    }
    case GRIDMSG_LiveviewPosition: {
        s32 x = 0, y = 0;
        if (!get_s32(r, CAMERAKEY_CameraLiveviewPositionX, x) || !get_s32(r, CAMERAKEY_CameraLiveviewPositionY, y))
            return false;
        return each_available(r, [&](trdevice_t& d) { return mtpdevice_set_liveview_position(trdevice_mtp(d), x, y); });
    }
    case GRIDMSG_EnableLiveview: return enable(r, mtpdevice_enable_liveview);
    case GRIDMSG_EnableLiveviewZoom: return enable(r, mtpdevice_enable_liveview_zoom);
    case GRIDMSG_EnableLiveviewDOF: return enable(r, mtpdevice_enable_liveview_dof);
    case GRIDMSG_EnableVideo: {
        bool on = false;
        if (!get_bool(r, GRIDKEY_Enable, on)) return false;
        return each_task(r, true, [&](trdevice_t& d, u32 task) { mtpdevice_enable_video(trdevice_mtp(d), on, task); });
    }
    case GRIDMSG_SetProperty: return set_property(r);
    case GRIDMSG_Download: return download(r);
    case GRIDMSG_Reshoot: {
        const bool ok = cameraserver_select_photos(r.server, r.photos, r.msg, true);
        for (trobject_t& o : r.photos) {
            trdevice_t device;
            trdevice_init(device);
            trdevice_copy(device, trobject_device(o));
            task_incr(r.task);
            if (trdevice_is_available(device) && trobject_is_valid(o)) {
                mtpdevice_reshoot(trdevice_mtp(device), trobject_mtp(o), r.task->mapping);
                update(r, device);
            } else {
                task_decr(r.task, true);  // lent meanwhile: this piece fails now
            }
            trdevice_term(device);
        }
        return ok;
    }
    case GRIDMSG_Delete:
        return each_available_photo(
            r, [](trdevice_t& d, trobject_t& o) { return mtpdevice_delete_object(trdevice_mtp(d), trobject_mtp(o)); });
    case GRIDMSG_Format:
        return each_available(r, [](trdevice_t& d) { return mtpdevice_format_cards(trdevice_mtp(d)); });
    case GRIDMSG_SyncClocks: {
        s64 offset = 0;
        if (!get_s64(r, CAMERAKEY_CameraDateTimeOffset, offset)) return false;
        return each_available(
            r, [&](trdevice_t& d) { return mtpdevice_sync_clock(trdevice_mtp(d), offset, TIMEUNIT_Milliseconds); });
    }
    case GRIDMSG_CheckClocks:
        return each_available(r, [](trdevice_t& d) { return mtpdevice_check_clock(trdevice_mtp(d)); });
    case GRIDMSG_LiveviewFPS: {
        s32 fps = -1, video_fps = -1;
        if (!present(r, CAMERAKEY_CameraLiveviewFPS) && !present(r, CAMERAKEY_CameraLiveviewVideoFPS)) return false;
        if (!opt_s32(r, CAMERAKEY_CameraLiveviewFPS, fps) || !opt_s32(r, CAMERAKEY_CameraLiveviewVideoFPS, video_fps))
            return false;
        return each_available(r, [&](trdevice_t& d) {
            mtpdevice_set_fps(trdevice_mtp(d), fps, video_fps);
            return true;
        });
    }
    case GRIDMSG_SetShutterButton: {
        u32 state = 0;
        if (!get_name(r, CAMERAKEY_CameraShutterButton, camerashutterbuttonstate_from_str,
                      CAMERASHUTTERBUTTONSTATE_Unknown, state))
            return false;
        return each_task(r, false, [&](trdevice_t& d, u32 task) { trdevice_queue_shutterbutton(d, task, state); });
    }
    case GRIDMSG_IncrementProperty: return increment_property(r);
    case GRIDMSG_CleanNode:
        trmanager_clean_objects(manager(r));
        hashtable_foreach(trmanager_devices(manager(r)), [&](trdevice_t& d) { update(r, d); });
        return true;
    case GRIDMSG_RelinkPhoto: return relink_photo(r);
    case GRIDMSG_PowerZoomPosition: {
        s32 position = 0;
        if (!get_s32(r, CAMERAKEY_CameraPowerZoomPosition, position)) return false;
        // A new position redirects a running zoom.
        return each_task(
            r, true, [&](trdevice_t& d, u32 task) { mtpdevice_powerzoom_to(trdevice_mtp(d), position, task); },
            busy_t::Lent);
    }
    case GRIDMSG_PowerZoomDirection: {
        u32 direction = 0;
        if (!get_name(r, CAMERAKEY_CameraPowerZoomDirection, camerapowerzoomdirection_from_str,
                      CAMERAPOWERZOOMDIRECTION_Unknown, direction))
            return false;
        return each_available(
            r, [&](trdevice_t& d) { return mtpdevice_powerzoom_direction(trdevice_mtp(d), direction); }, true,
            busy_t::Lent);
    }
    case GRIDMSG_PowerZoomStop:
        return each_available(
            r, [](trdevice_t& d) { return mtpdevice_stop_powerzoom(trdevice_mtp(d)); }, true, busy_t::Lent);
    case GRIDMSG_EngageLatch: return engage_latch(r);
    case GRIDMSG_ReleaseLatch: {
        s32 index = 0;
        return get_s32(r, CAMERAKEY_CameraLatchIndex, index) && trmanager_release_latch(manager(r), index);
    }
    case GRIDMSG_CancelLatch: {
        s32 index = 0;
        return get_s32(r, CAMERAKEY_CameraLatchIndex, index) && trmanager_cancel_latch(manager(r), index);
    }
    case GRIDMSG_EngageTrigger: return engage_trigger(r);
    case GRIDMSG_ReleaseTrigger: {
        s32 interval = 0;
        if (!get_s32(r, CAMERAKEY_CameraTriggerInterval, interval)) return false;
        trmanager_release_all_latches(manager(r), interval);
        return true;
    }
    case GRIDMSG_CancelTrigger: trmanager_cancel_all_latches(manager(r)); return true;
    default: zw_ASSERT_MSG(false, "camera request without a handler"); return false;
    }
}

}  // namespace

void cameraserver_handle_request(cameraserver_t& server, msgnode_t& node, const msg_t* request) {
    const u16 id = msg_id(request);
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "camera request: %s", string_cstr(msg_name(id)));
    cameraservertask_t* task = tasktracker_create(server.tasks);
    if (!task) return;
    std::memcpy(static_cast<void*>(&task->obj), request, sizeof(msg_t));
    request_t r{server, node, request, msg_data(request), task, {}, {}};
    array_init(r.devices);
    array_init(r.photos);
    const bool ok = handle(r);
    cameraserver_release_devices(r.devices);
    cameraserver_release_photos(r.photos);
    array_term(r.devices);
    array_term(r.photos);
    if (task_decr(task, !ok)) cameraserver_respond(server, node, task);
    tasktracker_discard(server.tasks, task);
}

bool cameraserver_run_piece(cameraserver_t& server, msgnode_t& node, const msg_t* request, trdevice_t& device,
                            u32 task_id, bool& done) {
    request_t r{server, node, request, msg_data(request), nullptr, {}, {}};
    array_init(r.devices);
    array_init(r.photos);
    r.piece = &device;
    r.piece_task = task_id;
    const bool ok = handle(r);
    array_term(r.devices);
    array_term(r.photos);
    // A handler that failed before its work answers for the piece at once.
    done = r.piece_done || !r.piece_reached;
    return ok && r.piece_reached;
}

void cameraserver_rename_photo(photo_t& photo, const string_t& name, const string_t& file_name, const string_t& file) {
    string_copy(photo.computed_name, name);
    if (string_is_empty(file) || !filename_not_empty(photo.file) || filesys_exists(photo.file)) return;
    filename_t moved;
    filename_init(moved);
    filename_set(moved, file);
    if (filesys_exists(moved)) {
        filename_copy(photo.file, moved);
        string_copy(photo.name, file_name);
    }
    filename_term(moved);
}

}  // namespace zw
