// The camera server: the camera thread's loop, device updates and the events
// they publish, request tasks and their replies, and the camera and photo
// selections of requests.
#include "zw/cameraserver/cameraserver.h"

#include <poll.h>

#include <cstring>

#include "zw/camera/cameracontext.h"
#include "zw/camera/photo.h"
#include "zw/cameratransport/pnpid.h"
#include "zw/core/corestats.h"
#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/msgids.h"
#include "zw/core/msgnames.h"
#include "zw/mtp/mtpobject.h"

namespace zw {

namespace {

constexpr u16 field(u32 id) { return u16(id); }

void rename_term(cameraserverrename_t& r) {
    trobject_term(r.object);
    string_term(r.name);
    string_term(r.file_name);
    string_term(r.file);
}

// Renames queued for a device that is back with the camera thread go into
// its photo records now, before the update builds anything from them.
void apply_pending_renames(cameraserver_t& server, const trdevice_t& device) {
    for (u64 i = 0; i < array_size(server.pending_renames);) {
        cameraserverrename_t& r = array_lock(server.pending_renames, i);
        if (!trobject_is_valid(r.object)) {
            rename_term(r);
            array_remove(server.pending_renames, i, 1);
            continue;
        }
        if (trobject_device(r.object).rec != device.rec) {
            ++i;
            continue;
        }
        photo_t* photo = trobject_photo(r.object);
        if (photo) cameraserver_rename_photo(*photo, r.name, r.file_name, r.file);
        rename_term(r);
        array_remove(server.pending_renames, i, 1);
    }
}

// A request's body, or null.
const msgdata_t* body_of(const msg_t* request) { return request ? msg_data(request) : nullptr; }

// The trigger index a selection orders a device by. A device with the camera
// thread refreshes its copy from its metadata first; a lent one keeps the
// index cached on the transport device.
s32 refreshed_trigger_index(trdevice_t& device) {
    if (trdevice_is_available(device)) {
        camerametadatarecord_get(trdevice_camera(device).metadata);
        trdevice_update_trigger_index(device);
    }
    return trdevice_trigger_index(device);
}

// Inserts a reference to the device, keeping the list sorted by trigger
// index; a device goes before those of an equal index.
bool insert_device(array_t<trdevice_t>& list, trdevice_t& device) {
    const s32 index = refreshed_trigger_index(device);
    u64 lo = 0;
    u64 hi = array_size(list);
    while (lo < hi) {
        const u64 mid = lo + (hi - lo) / 2;
        trdevice_t& other = array_lock(list, mid);
        if (trdevice_trigger_index(other) < index)
            lo = mid + 1;
        else
            hi = mid;
    }
    trdevice_t ref;
    trdevice_init(ref);
    trdevice_copy(ref, device);
    if (!array_insert(list, ref, lo)) {
        trdevice_term(ref);
        return false;
    }
    return true;
}

bool append_photo(array_t<trobject_t>& list, const trobject_t& object) {
    trobject_t ref;
    trobject_init(ref);
    trobject_assign(ref, object);
    if (!array_append(list, ref)) {
        trobject_term(ref);
        return false;
    }
    return true;
}

// The group of a camera, read from the shared metadata record so that a
// lent device's camera record is never read.
bool group_matches(cameraserver_t& server, const trdevice_t& device, const string_t& group) {
    if (!camerametadatarecord_open(server.metadata, array_key(device))) return false;
    const bool same = string_eq(camerametadata_group(camerametadatarecord_get(server.metadata)), group);
    camerametadatarecord_term(server.metadata);
    camerametadatarecord_init(server.metadata);
    return same;
}

// Adds a device found by a selection; false makes the selection fail.
bool select_device(array_t<trdevice_t>& list, trdevice_t& device, bool only_available) {
    if (!trdevice_is_valid(device)) return false;
    if (only_available && !trdevice_is_available(device)) return true;
    return insert_device(list, device);
}

i64 now_ms() { return datetime_from_ticks(i64(datetime_ticks()), TIMEUNIT_Milliseconds); }

// How long a piece may be held: the server's hold time, and less than a
// peer waits for the answer to a request it forwarded (the node time-out),
// so that work the peer has given up on is not done after all.
i64 hold_time_ms(cameraserver_t& server) {
    cameracontexthandle_t h;
    cameracontext_init(h);
    cameraoptions_t o;
    cameraoptions_init(o);
    cameracontext_options(h, o);
    const i64 node_ms = i64(o.node_timeout) * 1000;
    cameraoptions_term(o);
    cameracontext_term(h);
    i64 ms = server.hold_ms;
    if (node_ms > 0 && node_ms * 3 / 4 < ms) ms = node_ms * 3 / 4;
    return ms;
}

void held_term(cameraserverheld_t& h) {
    trdevice_term(h.device);
    buffer_term(h.request);
}

void clear_held(cameraserver_t& server) {
    for (cameraserverheld_t& h : server.held) held_term(h);
    array_clear(server.held);
}

// Whether the transport manager still tracks this very device.
bool is_tracked(cameraserver_t& server, const trdevice_t& device) {
    trdevice_t live;
    trdevice_init(live);
    const bool same = trmanager_find_device(*server.manager, array_key(device), live) && live.rec == device.rec;
    trdevice_term(live);
    return same;
}

void publish_full_state(cameraserver_t& server, msgnode_t& node, trdevice_t& device) {
    cameraserver_publish_camera(server, node, device, ~u32(CAMERAUPDATEFLAG_Metadata), ~u32(0), ~u32(0));
}

// A Shoot refused because its camera stayed busy is a photo asked for and
// not taken: it counts in the camera's failed photos, published before the
// refusal is answered (or, for a camera that is lent, once it is back).
void count_refused_shot(cameraserver_t& server, msgnode_t& node, trdevice_t& device, const msg_t* request) {
    if (msg_id(request) != u16(GRIDMSG_Shoot)) return;
    if (trdevice_add_failed_photo(device))
        cameraserver_publish_camera(server, node, device, CAMERAUPDATEFLAG_Status, 0, 0);
}

void discard_all_tasks(cameraserver_t& server) {
    const u64 n = array_size(server.tasks.tasks);
    if (n == 0) return;
    log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "discarding %llu camera tasks", (unsigned long long)n);
    while (array_not_empty(server.tasks.tasks)) {
        cameraservertask_t* task = array_get(server.tasks.tasks, array_size(server.tasks.tasks) - 1);
        task_cancel(task);
        tasktracker_discard(server.tasks, task);
    }
}

// Without devices nothing needs a pass until a message comes, a camera is
// plugged in (the drivers' descriptors) or the manager's next update is due.
void wait_without_devices(trmanager_t& mgr) {
    const i64 ms = trmanager_idle_wait_ms(mgr);
    pollfd fds[CAMERASERVER_MAX_DRIVER_FDS + 1];
    int driver_fds[CAMERASERVER_MAX_DRIVER_FDS];
    const u32 n = ms > 0 ? trdrivers_poll_fds(trmanager_drivers(mgr), driver_fds, CAMERASERVER_MAX_DRIVER_FDS) : 0;
    const int channel_fd = n > 0 ? msgchannel_poll_fd() : -1;
    if (channel_fd < 0) {
        // The channel alone.
        msgchannel_dispatch(ms, ms > 0 ? TIMEUNIT_Milliseconds : TIMEUNIT_Zero);
        return;
    }
    if (msgchannel_poll_begin()) {
        fds[0] = {channel_fd, POLLIN, 0};
        for (u32 i = 0; i < n; ++i) fds[i + 1] = {driver_fds[i], POLLIN, 0};
        if (::poll(fds, nfds_t(n + 1), int(ms)) > 0)
            for (u32 i = 0; i < n; ++i)
                if (fds[i + 1].revents != 0) trdrivers_events_ready(trmanager_drivers(mgr));
        msgchannel_poll_end();
    }
    msgchannel_dispatch(0, TIMEUNIT_Zero);
}

void publish_photos(cameraserver_t& server, msgnode_t& node, mtpdevice_t& mtp) {
    for (mtpobject_t* o : mtp.updated_photos) {
        msgbuilder_lock(server.builder);
        msg_t* msg = nullptr;
        if (msgbuilder_begin(server.builder, u16(GRIDMSG_PhotoUpdated), MSGDATATYPE_Object) &&
            photo_write_msg(*mtpobject_photo(o), server.builder) && msgbuilder_end(server.builder, &msg) && msg)
            msgnode_send_event(node, msg);
        msgbuilder_unlock(server.builder);
    }
}

// A device the workers gave back at the stop: the photos its last download
// saved and the camera's counts go out as a pass would publish them. The
// camera is not polled and nothing new is started; its tasks are discarded.
void publish_last_updates(cameraserver_t& server, msgnode_t& node, trdevice_t& device) {
    if (!trdevice_is_available(device)) return;
    mtpdevice_t& mtp = trdevice_mtp(device);
    const u32 flags = mtp.updates & u32(CAMERAUPDATEFLAG_Status | CAMERAUPDATEFLAG_Photo);
    if (flags == 0) return;
    if (flags & CAMERAUPDATEFLAG_Status)
        cameraserver_publish_camera(server, node, device, CAMERAUPDATEFLAG_Status, 0, 0);
    if (flags & CAMERAUPDATEFLAG_Photo) publish_photos(server, node, mtp);
    mtpdevice_clear_updates(mtp);
}

}  // namespace

void cameraserver_init(cameraserver_t& server) {
    // The transport's own message names, registered once by whoever runs it.
    if (string_is_empty(msg_name(u16(TRANSPORTMSG_DownloadInternal)))) transportmsg_register();
    msgbuilder_init(server.builder);
    tasktracker_init(server.tasks);
    server.manager = nullptr;
    trmanager_init(server.manager);
    camerametadatarecord_init(server.metadata);
    array_init(server.pending_renames);
    server.num_passes.store(0);
    array_init(server.held);
    server.hold_ms = CAMERASERVER_HOLD_MS;
}

void cameraserver_term(cameraserver_t& server) {
    msgbuilder_term(server.builder);
    zw_ASSERT_MSG(array_is_empty(server.tasks.tasks), "no camera tasks left");
    discard_all_tasks(server);
    tasktracker_term(server.tasks);
    clear_held(server);
    array_term(server.held);
    for (cameraserverrename_t& r : server.pending_renames) rename_term(r);
    array_term(server.pending_renames);
    camerametadatarecord_term(server.metadata);
    trmanager_term(server.manager);
}

void cameraserver_run(cameraserver_t& server, msgnode_t& node) {
    zw_ASSERT_MSG(server.manager != nullptr, "transport manager");
    if (!server.manager) return;
    trmanager_t& mgr = *server.manager;
    msgnode_set_name(msgnode_id(node), zw_STR("cameraserver"));
    msgnode_attach(node, cameraserver_handle_message, &server);
    trmanager_start(mgr);

    ratecounter_t rate;
    ratecounter_init(rate);
    ratecounter_start(rate);
    for (;;) {
        cameraserver_update_all(server, node);
        if (trmanager_has_devices(mgr))
            msgchannel_dispatch(CAMERASERVER_WAIT_MS, TIMEUNIT_Milliseconds);
        else
            wait_without_devices(mgr);
        if (msgchannel_is_eom()) break;
        server.num_passes.fetch_add(1, std::memory_order_relaxed);
        if (ratecounter_tick(rate))
            log_print(LOGLEVEL_Verbose, LOGCATEGORY_General, "camera server: %.2f hz", double(ratecounter_rate(rate)));
    }
    ratecounter_stop(rate);
    ratecounter_term(rate);
    // A download under way when the stop came is waited for; the photo it
    // saved is published before the node goes, so that its record follows
    // it to the disk.
    trmanager_stop_workers(mgr);
    hashtable_foreach(trmanager_devices(mgr), [&](trdevice_t& d) { publish_last_updates(server, node, d); });
    for (trdevice_t& d : mgr.pending_disconnect) publish_last_updates(server, node, d);
    trmanager_shutdown(mgr);
    discard_all_tasks(server);
    clear_held(server);
    for (cameraserverrename_t& r : server.pending_renames) rename_term(r);
    array_clear(server.pending_renames);
    msgnode_detach(node);
}

void cameraserver_update_all(cameraserver_t& server, msgnode_t& node) {
    trmanager_t& mgr = *server.manager;
    trmanager_update(mgr);
    hashtable_foreach(trmanager_devices(mgr), [&](trdevice_t& d) {
        if (trdevice_is_available(d)) cameraserver_update_device(server, node, d);
    });
    array_t<trdevice_t>& lost = trmanager_lost_devices(mgr);
    for (u64 i = 0; i < array_size(lost); ++i) {
        trdevice_t& d = array_lock(lost, i);
        cameraserver_update_device(server, node, d);
        // A camera plugged in again may already be tracked under the same
        // key: its live state, not the loss, is the last word on it.
        trdevice_t live;
        trdevice_init(live);
        if (trmanager_find_device(mgr, array_key(d), live) && live.rec != d.rec && trdevice_is_available(live))
            publish_full_state(server, node, live);
        trdevice_term(live);
    }
    trmanager_clear_lost_devices(mgr);
    if (array_not_empty(server.held)) cameraserver_expire_held(server, node);
}

void cameraserver_handle_message(msgnode_t& node, msg_t* msg, void* userctx) {
    auto* server = static_cast<cameraserver_t*>(userctx);
    zw_ASSERT_MSG(msg != nullptr && server != nullptr, "message and server");
    if (!msg || !server) return;
    if (msg_type(msg) == MSGTYPE_Request) {
        cameraserver_handle_request(*server, node, msg);
        return;
    }
    zw_ASSERT_MSG(false, "camera server handles requests only");
    msgnode_send_nack(node, msg, nullptr);
}

void cameraserver_update_device(cameraserver_t& server, msgnode_t& node, trdevice_t& device) {
    if (array_not_empty(server.pending_renames) && trdevice_is_available(device)) apply_pending_renames(server, device);
    // Work held for the device goes first: this update then answers it, and
    // the device is lent again only after that.
    if (array_not_empty(server.held) && trdevice_is_available(device)) cameraserver_fire_held(server, node, device);
    const u32 flags = trdevice_update(device);
    if (flags != 0) {
        const bool available = trdevice_is_available(device);
        zw_ASSERT(available);
        if (available) {
            mtpdevice_t& mtp = trdevice_mtp(device);
            const u32 value_mask = (flags & CAMERAUPDATEFLAG_PropertyValue) ? mtp.value_mask : 0;
            const u32 range_mask = (flags & CAMERAUPDATEFLAG_PropertyRange) ? mtp.range_mask & value_mask : 0;
            cameraserver_publish_camera(server, node, device, flags, value_mask, range_mask);

            if (flags & CAMERAUPDATEFLAG_LiveviewImage) {
                camera_t& camera = mtp.camera;
                msgbuilder_lock(server.builder);
                msg_t* msg = nullptr;
                if (msgbuilder_begin(server.builder, u16(GRIDMSG_LiveviewUpdated), MSGDATATYPE_Object) &&
                    msgbuilder_add_str(server.builder, field(CAMERAKEY_CameraSelection),
                                       cameraselection_to_str(CAMERASELECTION_Single)) &&
                    msgbuilder_add_str(server.builder, field(CAMERAKEY_CameraKey), camera.key) &&
                    msgbuilder_add_raw(server.builder, field(CAMERAKEY_CameraLiveviewImage), camera.liveview.image) &&
                    msgbuilder_end(server.builder, &msg) && msg)
                    msgnode_send_event(node, msg);
                msgbuilder_unlock(server.builder);
            }

            if (flags & CAMERAUPDATEFLAG_Photo) publish_photos(server, node, mtp);

            if (flags & CAMERAUPDATEFLAG_TaskComplete) {
                for (const mtpdevicetask_t& t : mtp.completed_tasks)
                    cameraserver_finish_piece(server, node, t.task_id, t.success != 0);
            }
        }
    }
    for (u32 id : trdevice_completed_tasks(device)) cameraserver_finish_piece(server, node, id, true);
    for (u32 id : trdevice_failed_tasks(device)) cameraserver_finish_piece(server, node, id, false);
    trdevice_finish_update(device);
}

void cameraserver_publish_camera(cameraserver_t& server, msgnode_t& node, trdevice_t& device, u32 flags, u32 value_mask,
                                 u32 range_mask) {
    const bool available = trdevice_is_available(device);
    zw_ASSERT(available);
    zw_ASSERT_MSG(!(flags & CAMERAUPDATEFLAG_Metadata), "no Metadata flag from a device");
    if (!available || !(flags & CAMERASERVER_PUBLISH_MASK)) return;
    flags &= ~u32(CAMERAUPDATEFLAG_Metadata);
    msgbuilder_lock(server.builder);
    msg_t* msg = nullptr;
    if (msgbuilder_begin(server.builder, u16(GRIDMSG_CameraUpdated), MSGDATATYPE_Object) &&
        camera_write_msg(trdevice_camera(device), server.builder, flags, value_mask, range_mask) &&
        msgbuilder_end(server.builder, &msg) && msg)
        msgnode_send_event(node, msg);
    msgbuilder_unlock(server.builder);
}

void cameraserver_respond(cameraserver_t& server, msgnode_t& node, cameraservertask_t* task) {
    zw_ASSERT_MSG(task != nullptr, "task");
    if (!task) return;
    const msg_t* request = &task->obj;
    const u16 id = msg_id(request);
    const bool ok = task_result(task);
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "camera response: %s - %s", string_cstr(msg_name(id)),
              ok ? "ok" : "failed");
    bool sent = false;
    if (ok) {
        msgbuilder_lock(server.builder);
        msg_t* reply = nullptr;
        if (msgbuilder_begin(server.builder, id, MSGDATATYPE_Object) && msgbuilder_end(server.builder, &reply) && reply)
            sent = msgnode_send_reply(node, request, reply, true);
        msgbuilder_unlock(server.builder);
    }
    if (!sent) msgnode_send_nack(node, request, nullptr);
}

void cameraserver_finish_piece(cameraserver_t& server, msgnode_t& node, u32 task_id, bool ok) {
    cameraservertask_t* task = tasktracker_lookup(server.tasks, task_id);
    if (!task) return;  // answered or discarded already
    if (task_decr(task, !ok)) cameraserver_respond(server, node, task);
    tasktracker_discard(server.tasks, task);
}

bool cameraserver_must_hold(cameraserver_t& server, const trdevice_t& device, bool needs_idle) {
    if (!trdevice_is_available(device)) return true;
    for (const cameraserverheld_t& h : server.held)
        if (h.device.rec == device.rec) return true;
    // A capture, autofocus or other task still runs on the device.
    return needs_idle && device.rec->mtp.task_pending != 0;
}

bool cameraserver_hold(cameraserver_t& server, msgnode_t& node, cameraservertask_t* task, const msg_t* request,
                       trdevice_t& device, bool at_once) {
    zw_ASSERT_MSG(task != nullptr && request != nullptr, "task and request");
    if (!task || !request || !trdevice_is_valid(device)) return false;
    const char* name = string_cstr(msg_name(msg_id(request)));
    u32 n = 0;
    for (const cameraserverheld_t& h : server.held) n += h.device.rec == device.rec;
    if (n >= CAMERASERVER_MAX_HELD) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "%s] %s failed: %u requests wait for the camera already",
                  string_cstr(array_key(device)), name, n);
        count_refused_shot(server, node, device, request);
        return false;
    }
    cameraserverheld_t h;
    h.task_id = task->mapping;
    h.hold_ms = hold_time_ms(server);
    h.deadline_ms = now_ms() + h.hold_ms;
    h.at_once = at_once;
    trdevice_init(h.device);
    trdevice_copy(h.device, device);
    buffer_init(h.request);
    if (!buffer_set(h.request, request, msg_num_bytes(request)) || !array_append(server.held, h)) {
        held_term(h);
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "%s] %s failed: out of memory to hold it",
                  string_cstr(array_key(device)), name);
        return false;
    }
    task_incr(task);
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "%s] %s held until the camera is free",
              string_cstr(array_key(device)), name);
    return true;
}

void cameraserver_fire_held(cameraserver_t& server, msgnode_t& node, trdevice_t& device) {
    bool blocked = false;
    for (u64 i = 0; i < array_size(server.held);) {
        cameraserverheld_t& at = array_lock(server.held, i);
        if (at.device.rec != device.rec) {
            ++i;
            continue;
        }
        if (!trdevice_is_available(device)) return;
        // In order, each once the device has ended its running task (most
        // work is refused while a task runs): what waits behind a piece that
        // cannot run yet waits too. Work held only while the device was lent
        // goes now, past the waiting pieces.
        if (!at.at_once && (blocked || device.rec->mtp.task_pending != 0)) {
            blocked = true;
            ++i;
            continue;
        }
        cameraserverheld_t h = at;
        array_remove(server.held, i, 1);
        bool done = false;
        const msg_t* request =
            msg_from_bytes(static_cast<const void*>(buffer_ptr(h.request)), buffer_num_bytes(h.request));
        const bool ok = request && cameraserver_run_piece(server, node, request, device, h.task_id, done);
        if (!request || done) cameraserver_finish_piece(server, node, h.task_id, ok);
        held_term(h);
    }
}

void cameraserver_expire_held(cameraserver_t& server, msgnode_t& node) {
    const i64 now = now_ms();
    for (u64 i = 0; i < array_size(server.held);) {
        cameraserverheld_t& at = array_lock(server.held, i);
        const bool gone = !is_tracked(server, at.device);
        if (!gone && now < at.deadline_ms) {
            ++i;
            continue;
        }
        cameraserverheld_t h = at;
        array_remove(server.held, i, 1);
        const msg_t* request =
            msg_from_bytes(static_cast<const void*>(buffer_ptr(h.request)), buffer_num_bytes(h.request));
        const char* name = request ? string_cstr(msg_name(msg_id(request))) : "request";
        if (gone)
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "%s] %s failed: the camera is gone",
                      string_cstr(array_key(h.device)), name);
        else
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "%s] %s failed: the camera was busy for %lld ms",
                      string_cstr(array_key(h.device)), name, (long long)h.hold_ms);
        if (!gone && request) count_refused_shot(server, node, h.device, request);
        cameraserver_finish_piece(server, node, h.task_id, false);
        held_term(h);
    }
}

bool cameraserver_select_devices(cameraserver_t& server, array_t<trdevice_t>& list, const msg_t* request,
                                 bool only_available) {
    const msgdata_t* body = body_of(request);
    string_scope_t text;
    if (!body || !msgdata_get_str(body, nullptr, field(CAMERAKEY_CameraSelection), text)) return false;
    const cameraselection_t selection = cameraselection_from_str(text);
    hashtable_t<trdevice_t>& devices = trmanager_devices(*server.manager);
    bool ok = true;
    switch (selection) {
    case CAMERASELECTION_None: break;
    case CAMERASELECTION_Single: {
        if (!msgdata_get_str(body, nullptr, field(CAMERAKEY_CameraKey), text)) return false;
        trdevice_t device;
        trdevice_init(device);
        ok = trmanager_find_device(*server.manager, text, device) && select_device(list, device, only_available);
        trdevice_term(device);
        break;
    }
    case CAMERASELECTION_Group: {
        if (!msgdata_get_str(body, nullptr, field(CAMERAKEY_CameraGroup), text)) return false;
        hashtable_foreach(devices, [&](trdevice_t& d) {
            if (group_matches(server, d, text) && !select_device(list, d, only_available)) ok = false;
        });
        break;
    }
    case CAMERASELECTION_Multiple: {
        stringarray_t keys;
        stringarray_init(keys);
        if (!msgdata_get_astr(body, nullptr, field(CAMERAKEY_CameraKeys), keys)) {
            stringarray_term(keys);
            return false;
        }
        for (u64 i = 0; i < stringarray_size(keys); ++i) {
            trdevice_t device;
            trdevice_init(device);
            if (trmanager_find_device(*server.manager, stringarray_get(keys, i), device) &&
                !select_device(list, device, only_available))
                ok = false;
            trdevice_term(device);
        }
        stringarray_term(keys);
        break;
    }
    case CAMERASELECTION_All:
        hashtable_foreach(devices, [&](trdevice_t& d) {
            if (!select_device(list, d, only_available)) ok = false;
        });
        break;
    default: ok = false; break;
    }
    return ok;
}

bool cameraserver_select_photos(cameraserver_t& server, array_t<trobject_t>& list, const msg_t* request,
                                bool require_available) {
    const msgdata_t* body = body_of(request);
    string_scope_t text;
    if (!body || !msgdata_get_str(body, nullptr, field(CAMERAKEY_PhotoSelection), text)) return false;
    const photoselection_t selection = photoselection_from_str(text);
    // Adds an object found by the selection; false makes the selection fail.
    auto select = [&](const trobject_t& o) {
        if (!trobject_is_valid(o)) return false;
        if (require_available && !trdevice_is_available(trobject_device(o))) return false;
        return append_photo(list, o);
    };
    bool ok = true;
    switch (selection) {
    case PHOTOSELECTION_None: break;
    case PHOTOSELECTION_Single: {
        if (!msgdata_get_str(body, nullptr, field(CAMERAKEY_PhotoKey), text)) return false;
        trobject_t o;
        trobject_init(o);
        ok = trmanager_find_object(*server.manager, text, o) && select(o);
        trobject_term(o);
        break;
    }
    case PHOTOSELECTION_Multiple: {
        stringarray_t keys;
        stringarray_init(keys);
        if (!msgdata_get_astr(body, nullptr, field(CAMERAKEY_PhotoKeys), keys)) {
            stringarray_term(keys);
            return false;
        }
        for (u64 i = 0; i < stringarray_size(keys); ++i) {
            trobject_t o;
            trobject_init(o);
            if (trmanager_find_object(*server.manager, stringarray_get(keys, i), o) && !select(o)) ok = false;
            trobject_term(o);
        }
        stringarray_term(keys);
        break;
    }
    case PHOTOSELECTION_All:
        hashtable_foreach(trmanager_objects(*server.manager), [&](trobject_t& o) {
            if (!select(o)) ok = false;
        });
        break;
    default: ok = false; break;
    }
    return ok;
}

void cameraserver_release_devices(array_t<trdevice_t>& list) {
    for (trdevice_t& d : list) trdevice_term(d);
    array_clear(list);
}

void cameraserver_release_photos(array_t<trobject_t>& list) {
    for (trobject_t& o : list) trobject_term(o);
    array_clear(list);
}

}  // namespace zw
