// Textures on the GPU and the GPU views that draw them. A texture is made
// either from a decoded image pinned in the resource cache by the image thread
// (photo pyramid levels) or from an image in memory that changes over time
// (live view), uploaded into one texture reused while the size and format
// stay. A texture is protected from a purge while a view lists it as used in
// its current frame and while the renderer still holds the pinned pixels.
// Everything here runs on the GUI thread, with the GPU context's OpenGL
// context; work outside a window frame makes its offscreen surface current.
//
// Only RGB_888 and RGBA_8888 images are taken. An image's pixel block holds
// its rows one after the other, all of one length (the block's size over the
// height): rows longer than the pixels are uploaded with their padding
// skipped; a block too short for its rows, or rows that are not whole
// pixels, an empty image or one beyond the renderer's limit is refused with
// the reason logged.
#pragma once

#include <atomic>

#include "zw/gui/gpu/context.h"
#include "zw/core/types.h"
#include "zw/image/bitmap.h"
#include "zw/image/imageresource.h"

namespace zw {

struct gputexture_t {
    gpu_t* gpu;                          // the context whose renderer holds it (null: none, nothing is uploaded)
    bool loaded;                         // a renderer texture exists and holds the image
    imageinfo_t header;                  // the image last uploaded
    imageresource_t resource;            // the pinned image while the renderer may read it
    std::atomic<s32> resource_refcount;  // pixel references handed to the renderer, not yet released
    s32 view_refcount;                   // view frames that list the texture as used
    u32 handle;                          // OpenGL texture name; GPUTEXTURE_NO_HANDLE for none
    s64 last_use;                        // Unix microseconds of the upload or the last header read; 0 for never
    u64 byte_size;                       // pixel bytes of the renderer texture
    bool claimed;                        // a view frame listed it (drawn, or asked for while it loads)
                                         // since it was last released
};

// OpenGL never names a texture 0.
constexpr u32 GPUTEXTURE_NO_HANDLE = 0;

void gputexture_init(gputexture_t& obj, gpu_t* gpu);
void gputexture_term(gputexture_t& obj);
bool gputexture_is_loaded(const gputexture_t& obj);
// Stamps the use time: reading the header marks the texture as recently used.
const imageinfo_t& gputexture_header(gputexture_t& obj);
// The OpenGL texture name; drops the pinned image once the renderer has
// released its pixels.
u32 gputexture_handle(gputexture_t& obj);
// Replaces the contents with the image the image thread pinned under id.
// Refused while the renderer still holds the previous pixels.
bool gputexture_create_from_resource(gputexture_t& obj, u64 pin_id);
// Uploads an image from memory, re-creating the texture when the size or
// format changed.
bool gputexture_update(gputexture_t& obj, const image_t& image);
// Releases a loaded texture last used before `before` that no view frame and
// no pending upload holds; the header stays.
bool gputexture_purge(gputexture_t& obj, s64 before);
void gputexture_destroy(gputexture_t& obj);
// A texture's ImGui texture id is its own address.
ImTextureID gputexture_imgui_id(gputexture_t* obj);
gputexture_t* gputexture_from_imgui_id(ImTextureID id);
// The renderer's release of zero-copy pixels; texture is the gputexture_t.
void gputexture_release_memory(void* pixels, void* texture);

// The GPU views (gpuview_t, gpu/context.h): their used-texture lists and accessors.
void gpuview_init(gpuview_t& obj);
void gpuview_term(gpuview_t& obj);
bool gpuview_is_valid(const gpuview_t& obj);
inline int gpuview_id(const gpuview_t& obj) { return obj.view_id; }
int gpuview_checked_id(const gpuview_t& obj);
inline u16 gpuview_framebuffer(const gpuview_t& obj) { return obj.framebuffer; }
// Lists the texture as used by this frame of the view, loaded or not (a view
// may hold the texture it waits for), and marks it claimed.
void gpuview_use_texture(gpuview_t& obj, gputexture_t* texture);
// Releases the textures listed by the previous frame.
void gpuview_begin_frame(gpuview_t& obj);

}  // namespace zw
