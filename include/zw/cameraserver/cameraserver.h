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
// latch thread is not touched: work for it waits on the transport device.
#pragma once

#include <atomic>

#include "zw/camera/camera.h"
#include "zw/cameratransport/trmanager.h"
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

struct cameraserver_t {
    msgbuilder_t builder;  // every reply and event; locked for one message
    tasktracker_t<msg_t> tasks;
    trmanager_t* manager;
    camerametadatarecord_t metadata;  // look-ups of camera groups by key
    array_t<cameraserverrename_t> pending_renames;
    std::atomic<u64> num_passes;  // passes of the run loop, read by other threads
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

}  // namespace zw
