// The GPU resource tracker inside the GPU context: it owns every GPU-side
// object that stands for a grid object (a GPU camera per grid camera whose
// live view is drawn, a GPU photo per grid photo a view touches) and the
// assets (GPU photos of image files). Once a frame it sends the decode
// requests the GPU photos queued to the image thread and releases textures
// no view holds: at once when a view drew (or waited for) them, after the age
// limit when none did. Replies arrive at its message
// node "gpu" on the GUI thread; each completed request is announced to the
// tracker's listener (the GUI application's photoLoaded signal). GUI thread
// only.
//
// gpuphoto_t and gpucamera_t are defined in gpu/photo.h (they hold textures,
// whose header needs the GPU context's, which holds this tracker).
#pragma once

#include "zw/core/config.h"
#include "zw/core/datetime.h"
#include "zw/core/inline/array.h"
#include "zw/core/inline/task.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgnode.h"
#include "zw/core/types.h"

namespace zw {

struct gpu_t;
struct gpuphoto_t;
struct gpucamera_t;
struct gputexture_t;
struct gridphoto_t;
struct gridcamera_t;

struct gputracker_t {
    gpu_t* gpu;  // the context that holds the tracker; its objects' textures live there
    // Told of each completed decode request with its photo (null: nobody).
    void (*on_loaded)(void* ctx, gpuphoto_t* photo);
    void* loaded_ctx;
    array_t<gpucamera_t*> cameras;        // slot = the grid camera's list index; empty slots null
    array_t<gpuphoto_t*> photos;          // slot = the grid photo's list index; empty slots null
    array_t<gpuphoto_t*> assets;          // GPU photos of image files in use
    array_t<gpuphoto_t*> photos_loaded;   // photos holding a level or the histogram; the purge walks these
    array_t<gpuphoto_t*> photos_pending;  // photos queued for a decode request this frame
    array_t<gpuphoto_t*> deleted_assets;  // released by their owners, freed once nothing is loaded
    tasktracker_t<gpuphoto_t*> requests;  // one task per decode request in flight
    msgnode_t node;                       // "gpu", attached to the GUI thread while started
    msgbuilder_t builder;                 // writes the requests
    config_t agelimit_option;             // zwpelloro.texture_agelimit, "10" seconds
    config_t loadlimit_option;            // zwpelloro.texture_loadlimit, "4"
    s64 age_limit;                        // seconds; 0 until the first read
    u32 load_limit;                       // 4 until the first read
    bool is_started;                      // between gputracker_start and gputracker_stop
    s64 purge_due;                        // Unix microseconds after which the purge has work a
                                          // tick does; INT64_MAX for none
    u64 live_count;                       // renderer textures that exist now
    u64 live_bytes;                       // their pixel bytes
    u64 upload_count;                     // uploads since start
    u64 upload_bytes;
};

// Default limits of the two options.
constexpr u32 GPUTRACKER_DEFAULT_LOAD_LIMIT = 4;

// gpu: the context that holds the tracker. No listener.
void gputracker_init(gputracker_t& obj, gpu_t* gpu);
void gputracker_term(gputracker_t& obj);
// At the first view: binds the two options, names the node "gpu" and
// attaches it to the calling (GUI) thread.
void gputracker_start(gputracker_t& obj);
// At the last view: discards outstanding requests (logged), frees the GPU
// cameras, the grid photos' GPU photos and the deleted assets, releases the
// textures of assets still in use, and detaches the node. The renderer's
// context must be current.
void gputracker_stop(gputracker_t& obj);
// Get or create by the grid object's list index. Null for null, and for a
// grid photo that is not saved yet.
gpucamera_t* gputracker_camera(gputracker_t& obj, gridcamera_t* camera);
gpuphoto_t* gputracker_photo(gputracker_t& obj, gridphoto_t* photo);
// An asset: a GPU photo of an image file (gpuphoto_set_file), owned by the
// caller until it deletes it; freed by the purge once nothing of it is loaded.
gpuphoto_t* gputracker_new_asset(gputracker_t& obj);
void gputracker_delete_asset(gputracker_t& obj, gpuphoto_t* photo);
// Called by gpuphoto_request; false while the load limit is reached.
bool gputracker_queue_photo(gputracker_t& obj, gpuphoto_t* photo);
// Once per window frame after the producer (gpu_update): the queued photos'
// DecodeImage requests, then the purge of unused textures.
void gputracker_send_requests(gputracker_t& obj);
void gputracker_purge(gputracker_t& obj);
// Once per application tick: the purge of levels, when one is due outside
// the frames (a level at its age limit, a reply or a view gone since the
// last purge). Views at rest draw no frames, so what they stopped holding
// goes here; histograms are left to the frames.
void gputracker_tick(gputracker_t& obj);
// The node's reply handler (user data: the tracker).
void gputracker_on_reply(msgnode_t& node, msg_t* msg, void* userctx);

// GPU cameras: a grid camera's newest live-view frame as a texture, with the
// frames per second counted over one-second windows.
// Its texture lives in gpu (null: none, nothing is uploaded).
gpucamera_t* gpucamera_alloc(gpu_t* gpu);
void gpucamera_free(gpucamera_t* obj);
gridcamera_t* gpucamera_gridobj(const gpucamera_t& obj);
// Uploads the grid's newest decoded frame when its version changed; the
// camera's texture (with the previous frame when nothing new arrived).
gputexture_t* gpucamera_texture(gpucamera_t& obj);
u32 gpucamera_fps(const gpucamera_t& obj);

}  // namespace zw
