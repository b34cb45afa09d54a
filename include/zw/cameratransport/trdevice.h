// Transport devices and transport objects.
//
// A transport device is the camera thread's handle of one opened camera: it
// owns the camera's transport and PTP device and keeps what the camera thread
// needs to serve many cameras at once (the task results of the current
// update, requests waiting for the device, a pending batch number) and
// whether the device is with the camera thread or lent to a worker thread.
//
// A transport object ties a photo of a camera (a PTP object, owned by the
// camera's PTP device) to the device it lives on. When the camera is closed
// its objects are orphaned and every handle still held tests invalid.
//
// Both are handles on shared, reference-counted records: copies share the
// record, the last release frees it.
#pragma once

#include "zw/cameratransport/transport.h"
#include "zw/core/inline/array.h"
#include "zw/mtp/mtpdevice.h"
#include "zw/mtp/mtpobject.h"

namespace zw {

// A request that must run before anything else on the device.
struct trurgenttask_t {
    bool is_disconnect;
    u32 task_id;
    u32 state;  // shutter-button state; 3 for a disconnect
};

struct trdevicerecord_t {
    bool is_available;
    bool clean_objects;
    s32 download_thread_pool;
    s32 download_thread_index;
    s32 latch_thread_index;
    u32 pending_batch_num;
    u32 pending_failed_photos;  // refused shots not yet counted on the camera (it was lent)
    s32 trigger_index;
    transport_t transport;
    mtpdevice_t mtp;
    array_t<u32> completed_tasks;
    array_t<u32> failed_tasks;
    array_t<mtpdevicedownload_t> pending_downloads;
    array_t<trurgenttask_t> urgent_tasks;
};

struct trdevice_t {
    trdevicerecord_t* rec;
};

// Handle and record
void trdevice_init(trdevice_t& obj);
void trdevice_term(trdevice_t& obj);
void trdevice_copy(trdevice_t& obj, const trdevice_t& other);
inline bool trdevice_is_valid(const trdevice_t& obj) { return obj.rec != nullptr; }
bool trdevice_open(trdevice_t& obj, const pnpid_t& pnpid);
void trdevice_close(trdevice_t& obj);
bool trdevice_reopen(trdevice_t& obj);
void trdevice_drain(trdevice_t& obj);

// Accessors
bool trdevice_is_available(const trdevice_t& obj);
void trdevice_set_available(trdevice_t& obj, bool available);
// The camera key; readable while the device is lent (it does not change
// after identification).
const string_t& array_key(const trdevice_t& obj);
mtpdevice_t& trdevice_mtp(trdevice_t& obj);
camera_t& trdevice_camera(trdevice_t& obj);
s32& trdevice_trigger_index(trdevice_t& obj);
void trdevice_update_trigger_index(trdevice_t& obj);
const pnpid_t& trdevice_pnpid(const trdevice_t& obj);
transport_t& trdevice_transport(trdevice_t& obj);
const array_t<u32>& trdevice_completed_tasks(const trdevice_t& obj);
const array_t<u32>& trdevice_failed_tasks(const trdevice_t& obj);
bool trdevice_download_thread(const trdevice_t& obj, s32& pool, s32& index);
void trdevice_set_download_thread(trdevice_t& obj, s32 pool, s32 index);
bool trdevice_latch_thread(const trdevice_t& obj, s32& index);
void trdevice_set_latch_thread(trdevice_t& obj, s32 index);
void trdevice_request_clean_objects(trdevice_t& obj);
void trdevice_set_lost(trdevice_t& obj);

struct trobject_t;

// Requests from the camera server
void trdevice_download(trdevice_t& obj, const trobject_t& object, u32 task_id);
void trdevice_queue_disconnect(trdevice_t& obj, u32 task_id);
void trdevice_queue_shutterbutton(trdevice_t& obj, u32 task_id, u32 state);
void trdevice_set_batch_num(trdevice_t& obj, u32 batch_num);
// A shot asked of the camera and refused (it stayed busy) counts in its
// failed photos: at once when the device is with the camera thread (true:
// the caller publishes the count), else at its next update, which publishes it.
bool trdevice_add_failed_photo(trdevice_t& obj);
// Lends the device to a latch worker for a capture held by the latch; false
// when it is lent already or its camera cannot take a photo now (not Ready).
bool trdevice_latch(trdevice_t& obj, s32 latch_index);

// On the worker thread the device is lent to
void trdevice_run_download(trdevice_t& obj);
void trdevice_run_latch(trdevice_t& obj, s32 latch_index);

// Camera-thread update: the camera update flags of this pass, then the
// finish once the pass's changes are published and its tasks answered.
u32 trdevice_update(trdevice_t& obj);
void trdevice_finish_update(trdevice_t& obj);

// Transport objects

struct trobjectrecord_t {
    bool is_orphan;
    trdevice_t device;
    mtpobject_t* mtp;  // owned by the device's PTP device; null once orphaned
};

struct trobject_t {
    trobjectrecord_t* rec;
};

void trobject_init(trobject_t& obj);
void trobject_term(trobject_t& obj);
bool trobject_create(trobject_t& obj, const trdevice_t& device, mtpobject_t* mtp);
void trobject_assign(trobject_t& obj, const trobject_t& other);
bool trobject_is_valid(const trobject_t& obj);
// The photo key; the key of the transport manager's object store.
const string_t& array_key(const trobject_t& obj);
photo_t* trobject_photo(const trobject_t& obj);
mtpobject_t* trobject_mtp(const trobject_t& obj);
const trdevice_t& trobject_device(const trobject_t& obj);
void trobject_set_orphan(trobject_t& obj);

}  // namespace zw
