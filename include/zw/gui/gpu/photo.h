// GPU photos and GPU cameras.
//
// A GPU photo is the GPU side of one photo: a pyramid of up to 9 textures
// (level 0 the full image capped at the renderer's maximum texture size,
// each further level half the one before) and the photo's histogram. Views
// ask it for the level that suits the rectangle they draw, get the nearest
// level already on the GPU, and the photo asks the image thread (through
// the tracker) for what is missing. It belongs to a grid photo, or as an
// "asset" to an image file of its own.
//
// Each bit (levels 0-8, histogram 9) goes free -> requested (queued) ->
// pending (request written and sent) -> loaded or failed; a purge makes a
// loaded bit free again, a failed bit is never asked again. While a request
// is pending no new bits are taken. GUI thread only.
#pragma once

#include "zw/gui/gpu/geometry.h"
#include "zw/gui/gpu/texture.h"
#include "zw/gui/gpu/tracker.h"
#include "zw/core/filename.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/string.h"
#include "zw/core/version.h"
#include "zw/image/histogram.h"

namespace zw {

constexpr u32 GPUPHOTO_MAX_LEVELS = 9;
constexpr u32 GPUPHOTO_HISTOGRAM_BIT = 1u << 9;
constexpr u32 GPUPHOTO_LEVEL_BITS = (1u << GPUPHOTO_MAX_LEVELS) - 1;

struct gpuphoto_t {
    gpu_t* gpu;              // the context of its textures and requests (null: none)
    gridphoto_t* gridobj;    // the grid photo, or null for an asset
    u32 loaded;              // bit i (0-8): level i loaded; bit 9: histogram present
    u32 requested;           // asked for since the last request was written
    u32 pending;             // the request in flight
    u32 failed;              // requested and not delivered: never asked again
    s64 histogram_last_use;  // Unix microseconds of the last histogram read
    histogram_t histogram;   // luminance, red, green, blue
    filename_t file;         // an asset's image file (empty for grid photos)
    string_t uuid;           // the grid photo's key, or a fresh one for an asset
    gputexture_t levels[GPUPHOTO_MAX_LEVELS];
};

// Allocated with the memory tag "tex"; its levels live in gpu, whose tracker
// takes its requests (null: none, nothing is asked for).
gpuphoto_t* gpuphoto_alloc(gpu_t* gpu);
// Null allowed.
void gpuphoto_free(gpuphoto_t* obj);
gridphoto_t* gpuphoto_gridobj(const gpuphoto_t& obj);
void gpuphoto_set_gridobj(gpuphoto_t& obj, gridphoto_t* gridobj);
void gpuphoto_set_file(gpuphoto_t& obj, const filename_t& file);
// The grid photo's file, else the asset's.
const filename_t& gpuphoto_filename(const gpuphoto_t& obj);
// The mask of loaded levels and histogram, computed from them.
u32 gpuphoto_loadedbits(const gpuphoto_t& obj);
// Asks for levels and/or the histogram (GPUPHOTO_HISTOGRAM_BIT).
void gpuphoto_request(gpuphoto_t& obj, u32 bits);
// Requests level 0 and returns it, loaded or not.
gputexture_t* gpuphoto_full_texture(gpuphoto_t& obj);
// The level for a rectangle the photo will be drawn in (already fitted):
// requests the level that suits it and returns the nearest loaded level
// (finer first, then coarser), else level 0 loaded or not.
gputexture_t* gpuphoto_texture_for_rect(gpuphoto_t& obj, const Rect2& display, gpuorientation_t transform);
// Requests the histogram and stamps its use; the histogram when present.
histogram_t* gpuphoto_histogram(gpuphoto_t& obj);
// The DecodeImage request of the requested bits (tracker only). On success
// the requested bits become pending.
bool gpuphoto_write_request(gpuphoto_t& obj, msgbuilder_t& builder, msg_t** out);
// Reads the DecodeImage reply (tracker only); true when the photo has just
// become loaded. Every pin id of the reply that is not taken over is
// released.
bool gpuphoto_read_reply(gpuphoto_t& obj, const msg_t& msg);
// Releases the levels that nothing holds: a level some view claimed (drew, or
// held while it loaded) at once, any other when last used before `before`;
// and, with `histogram`, the histogram when unused since. True when nothing
// is loaded any more.
bool gpuphoto_purge(gpuphoto_t& obj, s64 before, bool histogram = true);
// A request that was written but could not be sent: its bits are free
// again, so that a later frame asks again.
void gpuphoto_request_not_sent(gpuphoto_t& obj);
// Releases every pin id a DecodeImage reply carries (a reply nobody reads).
void gpuphoto_release_reply_pins(const msg_t& msg);

// The level arithmetic, pure: the coarsest level of a w x h level 0 under
// the maximum texture size (capped first), and the level chosen for a
// display width d (0 when the coarsest is 0).
u32 gpuphoto_coarsest_level(u32 width, u32 height, u32 max_size);
u32 gpuphoto_level_for_width(u32 width, u32 height, u32 max_size, f32 display_width, gpuorientation_t transform);
// The first loaded level of: n, n-1 ... 1, then n, n+1 ... 8; else 0.
u32 gpuphoto_fallback_level(u32 loaded, u32 n);

// A GPU camera (gpu/tracker.h has its functions).
struct gpucamera_t {
    gridcamera_t* gridobj;
    gputexture_t texture;     // the live view
    version_t frame_version;  // of the last uploaded frame
    stopwatch_t stopwatch;    // the one-second window
    u32 frames;               // new frames counted in the current window
    u32 fps;                  // frames counted in the last completed window
};

// Takes one decoded frame of the given version (what gpucamera_texture does
// with the grid's frame): uploads and counts it when the version is new.
void gpucamera_take_frame(gpucamera_t& obj, const image_t* frame, const version_t& version);

}  // namespace zw
