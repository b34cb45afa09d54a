// The camera server: the body of the camera thread. It owns the node
// "cameraserver", keeps the transport manager running, updates every
// transport device that is with the camera thread, answers the camera
// requests the grid forwards to it and publishes what changed on the cameras
// as CameraUpdated, PhotoUpdated and LiveviewUpdated events.
//
// A request that starts work on cameras (a capture, an autofocus, a download)
// is tracked as a task and answered when that work has ended on every camera
// it went to; every other request is answered when its handler returns.
//
// Everything here runs on the camera thread. A device lent to a download or
// latch thread is not touched: work for it waits on the transport device, or
// is held by the server until the device is back (and, for a capture or
// another task, until the device's running task has ended), then done;
// power zoom needs only the device back, so a new position redirects a
// running zoom and a stop ends it. A held piece that cannot be done within
// the hold time fails its request.
#pragma once

#include <atomic>

#include "zw/camera/camera.h"
#include "zw/cameratransport/trmanager.h"
#include "zw/core/buffer.h"
#include "zw/core/inline/array.h"
#include "zw/core/inline/task.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgnode.h"

namespace zw {

// Camera update flags that cause a CameraUpdated event.
constexpr u32 CAMERASERVER_PUBLISH_MASK = 0x83EBF8;
// Longest wait for messages in one pass of the loop, in milliseconds.
constexpr s64 CAMERASERVER_WAIT_MS = 16;
// Driver descriptors the loop waits on while no device is attached.
constexpr u32 CAMERASERVER_MAX_DRIVER_FDS = 8;
// Longest a piece of a request waits for its camera (as long as a capture
// may take), in milliseconds; never more than 3/4 of the node time-out, so
// that a peer that forwarded the request hears of the failure first.
constexpr i64 CAMERASERVER_HOLD_MS = 60000;
// Pieces of requests held for one camera at most; a further one fails.
constexpr u32 CAMERASERVER_MAX_HELD = 16;

// A request waiting for its pieces; the object is the request's header.
using cameraservertask_t = task_t<msg_t>;

// A computed name for a photo whose camera was lent out when the rename
// came; applied at the device's next update on the camera thread.
struct cameraserverrename_t {
    trobject_t object;
    string_t name;
    string_t file_name;  // the photo's file as the grid renamed it, or empty
    string_t file;
};

// A request's work on one camera, held until the camera is back with the
// camera thread and has ended its running task; the request's task counts
// it. Work held `at_once` (power zoom) waits only for the camera to be back:
// it is done then, past held work that waits for a running task.
struct cameraserverheld_t {
    u32 task_id;
    trdevice_t device;
    buffer_t request;  // the whole request message
    i64 hold_ms;       // how long it may wait
    i64 deadline_ms;   // on the monotonic clock (datetime_ticks), in milliseconds
    bool at_once;
};

struct cameraserver_t {
    msgbuilder_t builder;  // every reply and event; locked for one message
    tasktracker_t<msg_t> tasks;
    trmanager_t* manager;
    camerametadatarecord_t metadata;  // look-ups of camera groups by key
    array_t<cameraserverrename_t> pending_renames;
    std::atomic<u64> num_passes;       // passes of the run loop, read by other threads
    array_t<cameraserverheld_t> held;  // in arrival order
    i64 hold_ms;                       // CAMERASERVER_HOLD_MS; tests shorten it
};

void cameraserver_init(cameraserver_t& server);
void cameraserver_term(cameraserver_t& server);

// The thread body: returns when the thread's channel has received end of
// messages. Outstanding requests are dropped without reply.
void cameraserver_run(cameraserver_t& server, msgnode_t& node);

// The node's handler; userctx is the server.
void cameraserver_handle_message(msgnode_t& node, msg_t* msg, void* userctx);
// Answers one camera request (once, now or when its pieces have ended).
void cameraserver_handle_request(cameraserver_t& server, msgnode_t& node, const msg_t* request);

// Selections. The device list is sorted by ascending trigger index; both
// lists hold references, dropped by the release functions.
bool cameraserver_select_devices(cameraserver_t& server, array_t<trdevice_t>& list, const msg_t* request,
                                 bool only_available);
bool cameraserver_select_photos(cameraserver_t& server, array_t<trobject_t>& list, const msg_t* request,
                                bool require_available);
void cameraserver_release_devices(array_t<trdevice_t>& list);
void cameraserver_release_photos(array_t<trobject_t>& list);
// A rename into a photo record: its computed name, and the file the grid
// moved the saved photo to (file_name and file, empty when not told), taken
// when the record's own file is no longer there: a reshoot then replaces
// the file under its current name.
void cameraserver_rename_photo(photo_t& photo, const string_t& name, const string_t& file_name, const string_t& file);

// One pass over the cameras: the transport manager's update, then every
// device with the camera thread, then every device just lost.
void cameraserver_update_all(cameraserver_t& server, msgnode_t& node);
// One device's update and the events and replies it causes.
void cameraserver_update_device(cameraserver_t& server, msgnode_t& node, trdevice_t& device);
void cameraserver_publish_camera(cameraserver_t& server, msgnode_t& node, trdevice_t& device, u32 flags, u32 value_mask,
                                 u32 range_mask);
// The final reply of a request task.
void cameraserver_respond(cameraserver_t& server, msgnode_t& node, cameraservertask_t* task);
// One piece of a task ended: replies when it was the last one, and frees the
// task then. Ids no longer tracked are ignored.
void cameraserver_finish_piece(cameraserver_t& server, msgnode_t& node, u32 task_id, bool ok);

// Held work. Whether new work for the device must be held (it is lent out,
// or work held earlier waits for it; needs_idle: or it runs a task).
bool cameraserver_must_hold(cameraserver_t& server, const trdevice_t& device, bool needs_idle);
// Holds a piece of the request for the device (at_once: see
// cameraserverheld_t); false when the device has as many pieces held as it
// may (logged; a Shoot counts in the camera's failed photos), and the piece
// is not counted.
bool cameraserver_hold(cameraserver_t& server, msgnode_t& node, cameraservertask_t* task, const msg_t* request,
                       trdevice_t& device, bool at_once);
// Does the pieces held for the device that it can take now, in order.
void cameraserver_fire_held(cameraserver_t& server, msgnode_t& node, trdevice_t& device);
// Fails the held pieces whose time is up, or whose device is gone; a Shoot
// refused so counts in the camera's failed photos, published.
void cameraserver_expire_held(cameraserver_t& server, msgnode_t& node);
// Runs a held piece's work on its device (the request dispatcher's part).
// Its result, when the work ends at once; a task's work answers through the
// device's finished tasks and returns with done false.
bool cameraserver_run_piece(cameraserver_t& server, msgnode_t& node, const msg_t* request, trdevice_t& device,
                            u32 task_id, bool& done);

}  // namespace zw
