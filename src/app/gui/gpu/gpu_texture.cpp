// GPU textures and the used-texture lists of GPU views.
#include "zw/app/gui/gpu_texture.h"

#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"

namespace zw {

// Tracks how long a GPU texture is needed through two counts: resource_refcount for memory still
// lent out, and view_refcount for entries in the views' used-texture lists. gpuview_use_texture
// adds an entry and gpuview_begin_frame gives them all back at the next frame. gputexture_purge
// drops a loaded texture only when both counts are zero and its last use is old enough. Both
// counts must be zero again before gputexture_term.
void gputexture_init(gputexture_t& obj) {
    obj.loaded = false;
    imageinfo_init(obj.header);
    imageresource_init(obj.resource);
    obj.resource_refcount.store(0);
    obj.view_refcount = 0;
    obj.handle = GPUTEXTURE_NO_HANDLE;
    obj.nanovg_image = 0;
    obj.last_use = 0;
    obj.byte_size = 0;
}

void gputexture_term(gputexture_t& obj) {
    zw_ASSERT(obj.resource_refcount.load() == 0);
    zw_ASSERT(obj.view_refcount == 0);
    gputexture_destroy(obj);
    imageresource_term(obj.resource);
    imageinfo_term(obj.header);
    obj.loaded = false;
}

bool gputexture_is_loaded(const gputexture_t& obj) { return obj.loaded && obj.handle != GPUTEXTURE_NO_HANDLE; }

const imageinfo_t& gputexture_header(gputexture_t& obj) {
    // Reading the header counts as a use, so it postpones a purge.
    obj.last_use = datetime_unix_us();
    return obj.header;
}

u32 gputexture_handle(gputexture_t& obj) {
    zw_ASSERT(gputexture_is_loaded(obj));
    // A zero count means no lent memory is outstanding, so the resource can be reset; otherwise
    // this waits for a later call.
    if (obj.resource_refcount.load() == 0) imageresource_reset(obj.resource);
    return obj.handle;
}

bool gputexture_create_from_resource(gputexture_t&, u64) { return false; }

bool gputexture_update(gputexture_t&, const image_t&) { return false; }

bool gputexture_purge(gputexture_t& obj, s64 before) {
    // The time test is strict: with last_use 100, a limit of 100 keeps the texture and 101 lets it
    // go.
    if (!gputexture_is_loaded(obj) || !(obj.last_use < before) || obj.view_refcount != 0 ||
        obj.resource_refcount.load() != 0) {
        return false;
    }
    imageresource_reset(obj.resource);
    gputexture_destroy(obj);
    obj.loaded = false;
    return true;
}

void gputexture_destroy(gputexture_t&) {}

// The id is the pointer itself, so the texture must outlive any draw data that carries it.
void* gputexture_imgui_id(gputexture_t* obj) { return obj; }
gputexture_t* gputexture_from_imgui_id(void* id) { return static_cast<gputexture_t*>(id); }

void gputexture_release_memory(void*, void* texture) {
    gputexture_t* obj = static_cast<gputexture_t*>(texture);
    zw_ASSERT(obj->resource_refcount.load() > 0);
    obj->resource_refcount.fetch_sub(1);
}

void gpuview_init(gpuview_t& obj) {
    obj.primary = false;
    obj.view_id = -1;
    obj.framebuffer = GPU_INVALID_HANDLE;
    obj.imgui_ctx = nullptr;
    array_init(obj.used_textures);
}

void gpuview_term(gpuview_t& obj) {
    zw_ASSERT(obj.view_id < 0);
    zw_ASSERT(obj.framebuffer == GPU_INVALID_HANDLE);
    zw_ASSERT(obj.imgui_ctx == nullptr);
    // Only gpuview_begin_frame empties this list, so a view that used textures needs one more call
    // to it before it ends.
    zw_ASSERT(array_is_empty(obj.used_textures));
    array_term(obj.used_textures);
}

bool gpuview_is_valid(const gpuview_t& obj) {
    return obj.view_id >= 0 && (obj.primary || obj.framebuffer != GPU_INVALID_HANDLE) && obj.imgui_ctx != nullptr;
}

int gpuview_checked_id(const gpuview_t& obj) {
    zw_ASSERT(gpuview_is_valid(obj));
    return obj.view_id;
}

void gpuview_use_texture(gpuview_t& obj, gputexture_t* texture) {
    // The count rises only with a new list entry, so gpuview_begin_frame takes back exactly what
    // was added.
    if (array_append(obj.used_textures, texture)) texture->view_refcount += 1;
}

void gpuview_begin_frame(gpuview_t& obj) {
    for (gputexture_t* texture : obj.used_textures) {
        zw_ASSERT(texture->view_refcount > 0);
        texture->view_refcount -= 1;
    }
    array_clear(obj.used_textures);
}

}  // namespace zw
