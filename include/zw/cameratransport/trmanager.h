// The transport manager: the one place that knows which cameras are
// connected. It finds them through the driver table, opens a transport
// device for each new camera, keeps the tracked devices by camera key and the
// photo objects of all cameras by photo key, notices cameras that are gone,
// lends devices to download and latch worker threads and holds the trigger
// latches. One per process, kept in a core context slot; everything runs on
// the camera thread except the pinned-device look-up and the latch wait,
// which worker threads call.
#pragma once

#include <mutex>

#include "zw/cameratransport/pnpid.h"
#include "zw/cameratransport/trdevice.h"
#include "zw/core/datetime.h"
#include "zw/core/inline/hashtable.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgnode.h"
#include "zw/core/thread.h"

namespace zw {

constexpr u32 TRMANAGER_MAX_POOLS = 16;
constexpr u32 TRMANAGER_POOL_THREADS = 4;
constexpr u32 TRMANAGER_LATCH_THREADS = 40;
constexpr u32 TRMANAGER_NUM_LATCHES = 100;

struct trworker_t {
    msgnode_t node;
    thread_t thread;
};

struct trthreadpool_t {
    u32 port;  // all bits set when unused
    s32 num_threads;
    s32 next_thread;
    trworker_t workers[TRMANAGER_POOL_THREADS];
};

struct trlatchpool_t {
    s32 num_threads;
    s32 next_thread;
    trworker_t workers[TRMANAGER_LATCH_THREADS];
};

struct trlatch_t {
    bool is_active;
    signal_t* signal;  // set 1 released, set 0 cancelled
};

// A lending request on its way: the pin id it lent, by its sequence number.
struct trlending_t {
    u32 seq_num;
    u64 pin_id;
};
inline u64 array_key(const trlending_t& obj) { return obj.seq_num; }

struct trmanager_t {
    std::mutex lock;  // guards pinned_devices
    trdrivers_t drivers;
    bool detect_pending;
    stopwatch_t detect_timer;
    msgnode_t node;
    msgbuilder_t builder;
    array_t<pnpid_t> device_ids;
    hashtable_t<trobject_t> objects;
    hashtable_t<trdevice_t> devices;
    array_t<trdevice_t> lost_devices;
    array_t<trdevice_t> pinned_devices;  // slot 0 reserved
    array_t<trdevice_t> pending_disconnect;
    array_t<trlending_t> lendings;  // sorted by sequence number
    u32 num_threadpools;
    trthreadpool_t threadpools[TRMANAGER_MAX_POOLS];
    trlatchpool_t latchpool;
    trlatch_t latches[TRMANAGER_NUM_LATCHES];
};

// Handle on the process's manager; created on first use, released with the
// core context.
void trmanager_init(trmanager_t*& handle);
void trmanager_term(trmanager_t*& handle);

void trmanager_start(trmanager_t& mgr);
u32 trmanager_update(trmanager_t& mgr);
// Whether any device is tracked, lost or waiting to be closed: the camera
// thread then updates them on every pass.
bool trmanager_has_devices(trmanager_t& mgr);
// Without devices, how long the camera thread may wait before the manager
// needs its next update: until a pending detection is due, else
// TRMANAGER_IDLE_WAIT_MS (the simulated cameras' options are read again then;
// a USB camera plugged in announces itself on the drivers' descriptors).
constexpr i64 TRMANAGER_IDLE_WAIT_MS = 1000;
i64 trmanager_idle_wait_ms(trmanager_t& mgr);
bool trmanager_detect(trmanager_t& mgr);
// Ends the workers, waiting for the downloads under way, and takes back the
// devices they held: what those downloads saved is in the devices' updates,
// for the camera thread to publish before the shutdown closes them.
void trmanager_stop_workers(trmanager_t& mgr);
// Stops the workers (if not yet done) and closes every device.
void trmanager_shutdown(trmanager_t& mgr);

hashtable_t<trdevice_t>& trmanager_devices(trmanager_t& mgr);
array_t<trdevice_t>& trmanager_lost_devices(trmanager_t& mgr);
void trmanager_clear_lost_devices(trmanager_t& mgr);
hashtable_t<trobject_t>& trmanager_objects(trmanager_t& mgr);
bool trmanager_find_device(trmanager_t& mgr, const string_t& camera_key, trdevice_t& out);
bool trmanager_find_object(trmanager_t& mgr, const string_t& photo_key, trobject_t& out);
void trmanager_track_object(trmanager_t& mgr, const trdevice_t& device, mtpobject_t* object);
void trmanager_clean_objects(trmanager_t& mgr);
trdrivers_t& trmanager_drivers(trmanager_t& mgr);

// Lending devices to worker threads
void trmanager_queue_download(trmanager_t& mgr, trdevice_t& device);
bool trmanager_queue_latch(trmanager_t& mgr, trdevice_t& device, s32 latch_index);
u64 trmanager_pin_device(trmanager_t& mgr, const trdevice_t& device);
bool trmanager_unpin_device(trmanager_t& mgr, u64 pin_id, trdevice_t& out);
bool trmanager_pinned_device(trmanager_t& mgr, u64 pin_id, trdevice_t& out);
void trmanager_handle_reply(msgnode_t& node, msg_t* msg, void* userctx);

// Trigger latches
bool trmanager_engage_latch(trmanager_t& mgr, s32 index);
bool trmanager_release_latch(trmanager_t& mgr, s32 index);
bool trmanager_cancel_latch(trmanager_t& mgr, s32 index);
void trmanager_release_all_latches(trmanager_t& mgr, s64 interval_ms);
void trmanager_cancel_all_latches(trmanager_t& mgr);
bool trmanager_wait_latch(trmanager_t& mgr, s32 index);

// The body of download and latch workers, and the handler of their node.
void trthread_main(void* node);
void trthread_handle(msgnode_t& node, msg_t* msg, void* userctx);

}  // namespace zw
