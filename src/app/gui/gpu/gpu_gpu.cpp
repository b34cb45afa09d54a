// The GPU context (first cut: the bookkeeping; the renderer follows).
#include "zw/app/gui/gpu_gpu.h"

#include "zw/core/debug.h"

namespace zw {

// Keeps the simple state of a GPU context: gpu_init resets the counters and the active flag, a
// frame raises and drops that flag, and small accessors hand out members of gpu_t. Calls with a
// result report failure or absence through it, as false, null or a view id of -1, so callers have
// to check it.
GPUAllocator::~GPUAllocator() {}
void* GPUAllocator::realloc(void*, size_t, size_t, const char*, u32) { return nullptr; }

GPUCallback::~GPUCallback() {}
void GPUCallback::fatal(const char*, u16, u32, const char*) {}
void GPUCallback::traceVargs(const char*, u16, const char*, va_list) {}
void GPUCallback::profilerBegin(const char*, u32, const char*, u16) {}
void GPUCallback::profilerBeginLiteral(const char*, u32, const char*, u16) {}
void GPUCallback::profilerEnd() {}
// Zero bytes agrees with the false from cacheRead: a caller that asks for the size first finds
// nothing to read.
u32 GPUCallback::cacheReadSize(u64) { return 0; }
bool GPUCallback::cacheRead(u64, void*, u32) { return false; }
void GPUCallback::cacheWrite(u64, const void*, u32) {}
void GPUCallback::screenShot(const char*, u32, u32, u32, const void*, u32, bool) {}
void GPUCallback::captureBegin(u32, u32, u32, u32, bool) {}
void GPUCallback::captureEnd() {}
void GPUCallback::captureFrame(const void*, u32) {}

// Sets these three members only; gl, glcontext and the fonts keep what the object was created
// with. GUIApplication value-initialises its gpu_t before this call.
void gpu_init(gpu_t& obj) {
    obj.ref_count = 0;
    obj.views = 0;
    obj.is_active = false;
}
void gpu_term(gpu_t& obj) { obj.is_active = false; }
QSurfaceFormat gpu_surface_format(const gpu_t&) { return QSurfaceFormat(); }
void gpu_create_view(gpu_t&, gpuview_t&, void*, int, int) {}
void gpu_resize_view(gpu_t&, gpuview_t&, void*, int, int) {}
void gpu_destroy_view(gpu_t&, gpuview_t&) {}
// The flag does not count nested frames: one gpu_end_frame clears it after any number of begins.
void gpu_begin_frame(gpu_t& obj) { obj.is_active = true; }
void gpu_end_frame(gpu_t& obj) { obj.is_active = false; }
bool gpu_make_current(gpu_t&, QSurface*) { return false; }
bool gpu_begin_view(gpu_t&, const gpuview_t&, QSurface*) { return false; }
void gpu_end_view(gpu_t&, QSurface*) {}
void gpu_clear_view(gpu_t&, u32) {}
QOpenGLFunctions_3_3_Core* gpu_gl(gpu_t& obj) { return obj.gl; }
QOpenGLContext* gpu_glcontext(gpu_t& obj) { return obj.glcontext; }
bool gpu_multiwindow(const gpu_t&) { return true; }
u32 gpu_max_texture_size(const gpu_t&) { return 4096; }
// The bound is exclusive, so GPU_NUM_FONTS itself already gives null instead of reading past the
// array.
ImFont* gpu_font(const gpu_t& obj, gpufonttype type) { return type < GPU_NUM_FONTS ? obj.fonts[type] : nullptr; }
gputracker_t& gpu_tracker(gpu_t& obj) { return obj.tracker; }
void gpuview_begin_imgui_frame(gpu_t&, gpuview_t&, QWindow*, const gpuframe_t&) {}
void gpu_render_imgui(gpu_t&, gpuview_t&, float) {}
void gpu_update(gpu_t&) {}
// A view that stores this -1 stays invalid, because gpuview_is_valid wants an id of zero or more.
i32 gpu_take_view_id(u32&, bool) { return -1; }
void gpu_free_view_id(u32&, i32) {}
void gpu_walk_draw_data(const ImDrawData&, f32, const gpudrawsink_t&) {}
void gpumetrics_init(gpumetrics_t& obj) { obj = gpumetrics_t{}; }
void gpumetrics_term(gpumetrics_t&) {}
void gpumetrics_update(gpumetrics_t&) {}

}  // namespace zw
