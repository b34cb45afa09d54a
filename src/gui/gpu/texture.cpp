// GPU textures and the used-texture lists of GPU views.
//
// OpenGL copies the pixels during the upload, so the reference to a pinned
// image is given back right after it and the decoded image is let go at once,
// without being kept in the resource cache: the texture holds the pixels now. Rows are uploaded with their stride (GL_UNPACK_ROW_LENGTH): an
// image whose rows are longer than width x bytes per pixel draws right, and
// one whose pixel block is too short for its rows is refused rather than
// read past its end.
#include "zw/gui/gpu/texture.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <cstdint>

#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"

namespace zw {

namespace {

// An image checked for upload: its layout in the pixel block.
struct upload_t {
    GLint internal_format;
    GLenum format;
    u32 bpp;
    u32 row_length;  // pixels from one row's start to the next
    const u8* pixels;
};

// The reason an image cannot be uploaded, or null when it can. The pixel
// block holds height rows of equal length, each at least a row of pixels.
const char* upload_check(gpu_t& gpu, const imageinfo_t& info, const buffer_t& pixels, upload_t& out) {
    switch (info.format) {
    case PIXELFORMAT_RGB_888:
        out.internal_format = GL_RGB8;
        out.format = GL_RGB;
        break;
    case PIXELFORMAT_RGBA_8888:
        out.internal_format = GL_RGBA8;
        out.format = GL_RGBA;
        break;
    default: zw_ASSERT_MSG(false, "pixel format is RGB_888 or RGBA_8888"); return "unsupported pixel format";
    }
    out.bpp = pixelformat_bytes_per_pixel(info.format);
    if (info.width == 0 || info.height == 0) return "empty image";
    const u32 max_size = gpu_max_texture_size(gpu);
    if (info.width > max_size || info.height > max_size) return "larger than the renderer's limit";
    const u64 num_bytes = buffer_num_bytes(pixels);
    const u64 row = u64(info.width) * out.bpp;
    if (num_bytes / info.height < row) return "stride below one row";
    if (num_bytes % info.height != 0) return "rows of unequal length";
    const u64 stride = num_bytes / info.height;
    if (stride % out.bpp != 0) return "stride not a whole number of pixels";
    if (stride / out.bpp > u64(INT32_MAX)) return "stride beyond the renderer's limit";
    out.row_length = u32(stride / out.bpp);
    out.pixels = buffer_ptr(pixels);
    return nullptr;
}

// The refusal text of an OpenGL error after an upload.
const char* gl_error_reason(GLenum error) { return error == GL_OUT_OF_MEMORY ? "out of memory" : "renderer error"; }

bool upload_refused(const imageinfo_t& info, const char* reason) {
    log_print(LOGLEVEL_Error, LOGCATEGORY_Graphics, "unable to upload texture %ux%u %s: %s", info.width, info.height,
              string_cstr(pixelformat_to_str(info.format)), reason);
    return false;
}

// The context's functions, current on the window being drawn or else on the
// offscreen surface; null without a renderer. Errors left by earlier calls
// are taken off, so that the next check sees only the upload's own.
QOpenGLFunctions_3_3_Core* current_gl(gpu_t& gpu) {
    QOpenGLContext* context = gpu_glcontext(gpu);
    if (!context) return nullptr;
    if (QOpenGLContext::currentContext() != context && !gpu_make_current(gpu, nullptr)) return nullptr;
    QOpenGLFunctions_3_3_Core* gl = gpu_gl(gpu);
    if (!gl) return nullptr;
    for (int i = 0; i < 16 && gl->glGetError() != GL_NO_ERROR; ++i) {}
    return gl;
}

// Binds the texture (a new one when name is 0) with the photo and live-view
// sampling: linear minification, nearest magnification, clamped, one level.
// Gives the name; the caller restores the previous binding.
GLuint bind_texture(QOpenGLFunctions_3_3_Core* gl, GLuint name) {
    if (name == 0) {
        gl->glGenTextures(1, &name);
        gl->glBindTexture(GL_TEXTURE_2D, name);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    } else {
        gl->glBindTexture(GL_TEXTURE_2D, name);
    }
    return name;
}

// The texture binding and unpack state around one upload.
class UploadState {
public:
    UploadState(QOpenGLFunctions_3_3_Core* gl, u32 row_length) : gl(gl) {
        gl->glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding);
        gl->glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        gl->glGetIntegerv(GL_UNPACK_ROW_LENGTH, &length);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(row_length));
    }
    ~UploadState() {
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
        gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, length);
        gl->glBindTexture(GL_TEXTURE_2D, GLuint(binding));
    }
    UploadState(const UploadState&) = delete;
    UploadState& operator=(const UploadState&) = delete;

private:
    QOpenGLFunctions_3_3_Core* gl;
    GLint binding = 0;
    GLint alignment = 4;
    GLint length = 0;
};

u64 texture_bytes(const imageinfo_t& info) { return imageinfo_num_bytes(info); }

void count_live(gpu_t& gpu, u64 bytes) {
    gputracker_t& tracker = gpu_tracker(gpu);
    tracker.live_count += 1;
    tracker.live_bytes += bytes;
}

void count_upload(gpu_t& gpu, u64 bytes) {
    gputracker_t& tracker = gpu_tracker(gpu);
    tracker.upload_count += 1;
    tracker.upload_bytes += bytes;
}

}  // namespace

void gputexture_init(gputexture_t& obj, gpu_t* gpu) {
    obj.gpu = gpu;
    obj.loaded = false;
    imageinfo_init(obj.header);
    imageresource_init(obj.resource);
    obj.resource_refcount.store(0);
    obj.view_refcount = 0;
    obj.handle = GPUTEXTURE_NO_HANDLE;
    obj.last_use = 0;
    obj.byte_size = 0;
    obj.claimed = false;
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
    obj.last_use = datetime_unix_us();
    return obj.header;
}

u32 gputexture_handle(gputexture_t& obj) {
    zw_ASSERT(gputexture_is_loaded(obj));
    if (obj.resource_refcount.load() == 0) imageresource_reset(obj.resource);
    return obj.handle;
}

bool gputexture_create_from_resource(gputexture_t& obj, u64 pin_id) {
    // A view may hold the texture it waits for, not one it draws.
    zw_ASSERT(obj.view_refcount == 0 || !gputexture_is_loaded(obj));
    if (obj.resource_refcount.load() != 0) {
        // The renderer still reads the previous pixels.
        zw_ASSERT(obj.resource_refcount.load() == 0);
        return false;
    }
    obj.loaded = false;
    if (!imageresource_unpin(obj.resource, pin_id)) return false;
    gputexture_destroy(obj);

    gpu_t* gpu = obj.gpu;
    const image_t& image = *imageresource_ptr(obj.resource);
    const imageinfo_t& info = image_info(image);
    QOpenGLFunctions_3_3_Core* gl = gpu ? current_gl(*gpu) : nullptr;
    upload_t upload;
    const char* reason = gl ? upload_check(*gpu, info, image_bitmap(image).pixels, upload) : "no renderer";
    if (reason) {
        upload_refused(info, reason);
        imageresource_discard(obj.resource);
        return false;
    }
    imageinfo_copy(obj.header, info);

    // The pixels are lent to the renderer for the upload and given back
    // when it has copied them.
    obj.resource_refcount.fetch_add(1);
    GLuint name = 0;
    GLenum error = GL_NO_ERROR;
    {
        UploadState state(gl, upload.row_length);
        name = bind_texture(gl, 0);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, upload.internal_format, GLsizei(info.width), GLsizei(info.height), 0,
                         upload.format, GL_UNSIGNED_BYTE, upload.pixels);
        error = gl->glGetError();
    }
    gputexture_release_memory(const_cast<u8*>(upload.pixels), &obj);
    if (error != GL_NO_ERROR) {
        gl->glDeleteTextures(1, &name);
        upload_refused(info, gl_error_reason(error));
        imageresource_discard(obj.resource);
        return false;
    }
    // The image (and info, which belongs to it) goes now: OpenGL holds a copy.
    imageresource_discard(obj.resource);

    obj.handle = name;
    obj.byte_size = texture_bytes(obj.header);
    count_live(*gpu, obj.byte_size);
    count_upload(*gpu, obj.byte_size);
    // Not drawn yet: unless a view holds it, it stays for the tracker's age
    // limit, for whoever asked for it.
    obj.last_use = datetime_unix_us();
    obj.loaded = true;
    return true;
}

bool gputexture_update(gputexture_t& obj, const image_t& image) {
    gpu_t* gpu = obj.gpu;
    const imageinfo_t& info = image_info(image);
    QOpenGLFunctions_3_3_Core* gl = gpu ? current_gl(*gpu) : nullptr;
    if (!gl) return upload_refused(info, "no renderer");
    upload_t upload;
    if (const char* reason = upload_check(*gpu, info, image_bitmap(image).pixels, upload))
        return upload_refused(info, reason);

    if (obj.handle != GPUTEXTURE_NO_HANDLE && imageinfo_ne(info, obj.header)) {
        gputexture_destroy(obj);
        obj.loaded = false;
    }
    imageinfo_copy(obj.header, info);

    UploadState state(gl, upload.row_length);
    if (obj.handle == GPUTEXTURE_NO_HANDLE) {
        const GLuint name = bind_texture(gl, 0);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, upload.internal_format, GLsizei(info.width), GLsizei(info.height), 0,
                         upload.format, GL_UNSIGNED_BYTE, nullptr);
        if (const GLenum error = gl->glGetError(); error != GL_NO_ERROR) {
            gl->glDeleteTextures(1, &name);
            return upload_refused(info, gl_error_reason(error));
        }
        obj.handle = name;
        obj.byte_size = texture_bytes(info);
        count_live(*gpu, obj.byte_size);
    } else {
        bind_texture(gl, obj.handle);
    }
    gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(info.width), GLsizei(info.height), upload.format,
                        GL_UNSIGNED_BYTE, upload.pixels);
    if (const GLenum error = gl->glGetError(); error != GL_NO_ERROR) {
        obj.loaded = false;
        return upload_refused(info, gl_error_reason(error));
    }
    obj.loaded = true;
    count_upload(*gpu, obj.byte_size);
    return obj.handle != GPUTEXTURE_NO_HANDLE;
}

bool gputexture_purge(gputexture_t& obj, s64 before) {
    if (!gputexture_is_loaded(obj) || !(obj.last_use < before) || obj.view_refcount != 0 ||
        obj.resource_refcount.load() != 0) {
        return false;
    }
    imageresource_reset(obj.resource);
    gputexture_destroy(obj);
    obj.loaded = false;
    return true;
}

void gputexture_destroy(gputexture_t& obj) {
    if (obj.handle == GPUTEXTURE_NO_HANDLE) return;
    if (gpu_t* gpu = obj.gpu) {
        // Without a renderer its textures went with its context.
        if (QOpenGLFunctions_3_3_Core* gl = current_gl(*gpu)) {
            const GLuint name = obj.handle;
            gl->glDeleteTextures(1, &name);
        }
        gputracker_t& tracker = gpu_tracker(*gpu);
        zw_ASSERT(tracker.live_count > 0 && tracker.live_bytes >= obj.byte_size);
        tracker.live_count -= 1;
        tracker.live_bytes -= obj.byte_size;
    }
    obj.handle = GPUTEXTURE_NO_HANDLE;
    obj.last_use = 0;
    obj.byte_size = 0;
    obj.claimed = false;
}

ImTextureID gputexture_imgui_id(gputexture_t* obj) { return static_cast<ImTextureID>(obj); }
gputexture_t* gputexture_from_imgui_id(ImTextureID id) { return static_cast<gputexture_t*>(id); }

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
    obj.width = 0;
    obj.height = 0;
}

void gpuview_term(gpuview_t& obj) {
    zw_ASSERT(obj.view_id < 0);
    zw_ASSERT(obj.framebuffer == GPU_INVALID_HANDLE);
    zw_ASSERT(obj.imgui_ctx == nullptr);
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
    if (!array_append(obj.used_textures, texture)) return;
    texture->view_refcount += 1;
    texture->claimed = true;
}

void gpuview_begin_frame(gpuview_t& obj) {
    for (gputexture_t* texture : obj.used_textures) {
        zw_ASSERT(texture->view_refcount > 0);
        texture->view_refcount -= 1;
    }
    array_clear(obj.used_textures);
}

}  // namespace zw
