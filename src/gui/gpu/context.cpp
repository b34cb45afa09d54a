// The GPU context: one OpenGL 3.3 core context for every GPU window, the
// ImGui program and shared font atlas, view ids, and the ImGui renderer.
#include "zw/gui/gpu/context.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <QCursor>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLDebugLogger>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "zw/gui/gpu/texture.h"
#include "zw/gui/gpu/vector.h"
#include "zw/gui/scene/scene.h"
#include "zw/core/config.h"
#include "zw/core/context.h"
#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/core/filesys.h"
#include "zw/core/log.h"
#include "zw/core/string.h"
#include "zw/core/utf8.h"

namespace zw {

// ---------------------------------------------------------------------------
// Callbacks

namespace {

// The fatal line, shared by the callback and the OpenGL debug output.
void log_fatal_line(const char* file, u32 line, u32 code, const char* text) {
    log_print(LOGLEVEL_Error, LOGCATEGORY_Graphics, "%s:%u: OpenGL %08x: %s", file ? file : "", line, code,
              text ? text : "");
    // Flushed at once because GPUCallback::fatal may trap right after this call, and a line still
    // sitting in a buffer would be lost with the process.
    log_flush();
}

}  // namespace

GPUCallback::~GPUCallback() {}

void GPUCallback::fatal(const char* file, u16 line, u32 code, const char* text) {
    log_fatal_line(file, line, code, text);
    // Code 0 is a failed debug check of the renderer: nothing can go on.
    if (code == 0) debug_trap();
}

void GPUCallback::traceVargs(const char*, u16, const char* format, va_list args) {
    // The text is formatted into a string from the thread's own stack, so the push must be matched
    // by the pop below. When no string can be had, the message is dropped. Trailing white space
    // goes before logging, so a message that ends in a line break does not break the log entry.
    string_t* text = tls_push_string();
    if (!text) return;
    string_vformat(*text, format, args);
    string_trim_right(*text, utf8_is_space);
    log_write_string(LOGLEVEL_Info, LOGCATEGORY_Graphics, *text);
    tls_pop_string();
}

namespace {

// The attribute lets the compiler check arguments from the third on against the format, which is
// the second. It sits on a separate declaration because GCC does not take it after the declarator
// of a definition.
void trace(GPUCallback& callback, const char* format, ...) __attribute__((format(printf, 2, 3)));
void trace(GPUCallback& callback, const char* format, ...) {
    va_list args;
    va_start(args, format);
    callback.traceVargs("opengl", 0, format, args);
    va_end(args);
}

// ---------------------------------------------------------------------------
// The ImGui program

const char* const IMGUI_VERTEX_SHADER = R"(#version 330 core
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_texcoord0;
layout(location = 2) in vec4 a_color0;
uniform vec4 u_viewTexel;
out vec2 v_texcoord0;
out vec4 v_color0;
void main() {
    gl_Position = vec4(a_position.x * 2.0 * u_viewTexel.x - 1.0, 1.0 - a_position.y * 2.0 * u_viewTexel.y, 0.0, 1.0);
    v_texcoord0 = a_texcoord0;
    v_color0 = a_color0;
}
)";

// u_params: x pulse, y highlight flag, z brightness. With highlighting on, a
// pixel with any channel at 0.48 or more from mid grey blinks towards its
// inverse with the pulse.
const char* const IMGUI_FRAGMENT_SHADER = R"(#version 330 core
uniform sampler2D s_tex;
uniform vec4 u_params;
in vec2 v_texcoord0;
in vec4 v_color0;
out vec4 o_color;
void main() {
    vec4 c = texture(s_tex, v_texcoord0);
    if (u_params.y != 0.0 && any(greaterThanEqual(abs(c.rgb - vec3(0.5)), vec3(0.48))))
        c.rgb = mix(c.rgb, vec3(1.0) - c.rgb, u_params.x);
    o_color = c * v_color0 * vec4(u_params.z, u_params.z, u_params.z, 1.0);
}
)";

// Returns 0 on failure, with the driver's log (cut to 511 characters) in why. OpenGL never hands
// out 0 as a shader name, so callers can use it as a plain success test. The failed shader is
// deleted here and leaves nothing to clean up.
GLuint compile_shader(QOpenGLFunctions_3_3_Core& gl, GLenum type, const char* source, string_t& why) {
    const GLuint shader = gl.glCreateShader(type);
    gl.glShaderSource(shader, 1, &source, nullptr);
    gl.glCompileShader(shader);
    GLint ok = GL_FALSE;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char info[512] = {};
        gl.glGetShaderInfoLog(shader, sizeof info, nullptr, info);
        string_set_cstr(why, info);
        gl.glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// The program, its uniforms and the vertex array of the 20-byte ImDrawVert.
bool build_imgui_program(gpu_t& obj) {
    QOpenGLFunctions_3_3_Core& gl = *obj.gl;
    string_scope_t why;
    const GLuint vs = compile_shader(gl, GL_VERTEX_SHADER, IMGUI_VERTEX_SHADER, why.s);
    // The fragment shader is skipped when the vertex shader failed, so that why still holds the
    // first error when it is logged below.
    const GLuint fs = vs ? compile_shader(gl, GL_FRAGMENT_SHADER, IMGUI_FRAGMENT_SHADER, why.s) : 0;
    GLuint program = 0;
    if (vs && fs) {
        program = gl.glCreateProgram();
        gl.glAttachShader(program, vs);
        gl.glAttachShader(program, fs);
        gl.glLinkProgram(program);
        GLint ok = GL_FALSE;
        gl.glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            char info[512] = {};
            gl.glGetProgramInfoLog(program, sizeof info, nullptr, info);
            string_set_cstr(why.s, info);
            gl.glDeleteProgram(program);
            program = 0;
        }
    }
    // The shader objects are not needed once linking has been tried. Deleting one that is still
    // attached to the program just marks it, and OpenGL frees it together with the program.
    if (vs) gl.glDeleteShader(vs);
    if (fs) gl.glDeleteShader(fs);
    if (!program) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Graphics, "unable to build the imgui program: %s", string_cstr(why.s));
        return false;
    }
    obj.imgui_program = program;
    obj.s_tex = gl.glGetUniformLocation(program, "s_tex");
    obj.u_params = gl.glGetUniformLocation(program, "u_params");
    obj.u_view_texel = gl.glGetUniformLocation(program, "u_viewTexel");

    // The vertex array records the three attribute pointers, the vertex buffer behind them and the
    // index buffer binding, so drawing later needs just this one bind. The buffers themselves have
    // no storage yet: both capacities start at 0 and glsink_list allocates.
    gl.glGenVertexArrays(1, &obj.vertex_array);
    gl.glGenBuffers(1, &obj.vertex_buffer);
    gl.glGenBuffers(1, &obj.index_buffer);
    gl.glBindVertexArray(obj.vertex_array);
    gl.glBindBuffer(GL_ARRAY_BUFFER, obj.vertex_buffer);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, obj.index_buffer);
    gl.glEnableVertexAttribArray(0);
    gl.glEnableVertexAttribArray(1);
    gl.glEnableVertexAttribArray(2);
    // The layout rests on these sizes: 8 bytes of position, 8 of texture coordinates and 4 of
    // colour make 20, and glsink_draw passes GL_UNSIGNED_SHORT for 2-byte indices. An ImGui built
    // with other types must stop the build here instead of drawing garbage.
    static_assert(sizeof(ImDrawVert) == 20 && sizeof(ImDrawIdx) == 2);
    gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                             reinterpret_cast<void*>(offsetof(ImDrawVert, pos)));
    gl.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                             reinterpret_cast<void*>(offsetof(ImDrawVert, uv)));
    // Normalised, so the four colour bytes reach the shader as 0 to 1: a byte of 255 arrives as
    // 1.0 and 51 as 0.2.
    gl.glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                             reinterpret_cast<void*>(offsetof(ImDrawVert, col)));
    // The vertex array is unbound first. Unbinding the index buffer while it was still bound would
    // erase that binding from it, which is why GL_ELEMENT_ARRAY_BUFFER is left alone here.
    gl.glBindVertexArray(0);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    obj.vertex_capacity = 0;
    obj.index_capacity = 0;
    return true;
}

// ---------------------------------------------------------------------------
// Fonts

const char* const FONT_FILE_NAMES[GPU_NUM_FONT_FILES] = {"DejaVuSans.ttf", "DejaVuSansMono.ttf",
                                                         "MaterialIcons-Regular.ttf"};
constexpr float FONT_SIZES[7] = {12, 16, 18, 24, 32, 36, 48};
constexpr float MONO_SIZE = 14;
// Pairs of first and last code point, ended by 0: this loads a single glyph. ImGui keeps the
// pointer and reads it when the atlas is built, so the array must have static lifetime.
const ImWchar ICON_RANGE[] = {0xE15A, 0xE15A, 0};

// Loads the file when not loaded yet; true when it holds a face FreeType
// opens. A file that does not (missing, empty, damaged) counts as missing,
// so that it cannot fail the whole atlas.
bool load_font_file(gpu_t& obj, u32 index, FT_Library library) {
    file_t& file = obj.font_files[index];
    // The bytes stay in font_files after the renderer is torn down, so a later setup finds the
    // buffer filled and does not read the disk again.
    if (buffer_is_empty(file.buffer)) {
        filename_scope_t path;
        string_scope_t name(FONT_FILE_NAMES[index]);
        filename_set_in_directory(path.f, obj.font_dir, name.s);
        if (!file_load_filename(file, path.f)) return false;
    }
    const buffer_t& bytes = file.buffer;
    if (!library || buffer_is_empty(bytes)) return false;
    FT_Face face = nullptr;
    // The face is opened just as a test and closed again. Bytes that fail it are cleared, so the
    // next build tries the file afresh. Without a FreeType library no test is possible, and the
    // font is reported missing although its bytes are kept.
    if (FT_New_Memory_Face(library, buffer_ptr(bytes), FT_Long(buffer_num_bytes(bytes)), 0, &face) != 0) {
        file_clear(file);
        return false;
    }
    FT_Done_Face(face);
    return true;
}

ImFont* add_font(gpu_t& obj, u32 file_index, float pixels, const ImWchar* ranges) {
    ImFontConfig config;
    // Several sizes are built from the same buffer, and font_files owns it. If the atlas owned the
    // data, clearing it would free that buffer once for each font made from it. The buffer must
    // therefore stay in place while the atlas refers to it.
    config.FontDataOwnedByAtlas = false;
    config.OversampleH = 3;
    config.OversampleV = 1;
    config.PixelSnapH = true;
    std::snprintf(config.Name, sizeof config.Name, "%s, %.0fpx", FONT_FILE_NAMES[file_index], pixels);
    const buffer_t& bytes = obj.font_files[file_index].buffer;
    return obj.font_atlas.AddFontFromMemoryTTF(buffer_ptr(bytes), int(buffer_num_bytes(bytes)), pixels, &config,
                                               ranges ? ranges : obj.font_atlas.GetGlyphRangesDefault());
}

void set_texture_parameters(QOpenGLFunctions_3_3_Core& gl, GLint mag_filter) {
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // A single level is uploaded. With a top level of 0 and a minifying filter that reads no
    // mipmaps, the texture is complete as it stands.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
}

// The atlas built by gpu_build_font_atlas, uploaded as the font texture.
void build_fonts(gpu_t& obj) {
    gpu_build_font_atlas(obj);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // The pixels belong to the atlas and must not be freed here. They are converted to four bytes
    // per pixel, the layout glTexImage2D is told to expect below.
    obj.font_atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    QOpenGLFunctions_3_3_Core& gl = *obj.gl;
    gl.glGenTextures(1, &obj.font_texture);
    gl.glBindTexture(GL_TEXTURE_2D, obj.font_texture);
    set_texture_parameters(gl, GL_LINEAR);
    // Pixel store settings are context state that another upload may have changed. ImGui's rows
    // are tightly packed, which is what a row length of 0 means.
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
}

// ---------------------------------------------------------------------------
// The OpenGL context

void start_debug_output(gpu_t& obj) {
    // Needs the context to be current, so create_glcontext calls it last. Without the extension,
    // or when the logger cannot start, rendering goes on with no debug output and debug_logger
    // stays null.
    if (!obj.glcontext->hasExtension(QByteArrayLiteral("GL_KHR_debug"))) return;
    obj.debug_logger = new QOpenGLDebugLogger;
    if (!obj.debug_logger->initialize()) {
        delete obj.debug_logger;
        obj.debug_logger = nullptr;
        return;
    }
    gpu_t* gpu = &obj;
    // The logger is also the receiver, so the connection ends when it is deleted. The lambda keeps
    // the address of the gpu_t, which therefore must not move while the context lives.
    QObject::connect(
        obj.debug_logger, &QOpenGLDebugLogger::messageLogged, obj.debug_logger,
        [gpu](const QOpenGLDebugMessage& message) {
            const QByteArray text = message.message().toUtf8();
            // High severity goes straight to log_fatal_line and not through GPUCallback::fatal, so
            // a driver message whose id is 0 is logged without trapping. Other messages are passed
            // as an argument of "%s", since a percent sign in the driver's text must not be read
            // as a format.
            if (message.severity() == QOpenGLDebugMessage::HighSeverity)
                log_fatal_line("opengl", 0, message.id(), text.constData());
            else
                trace(gpu->callback, "%s", text.constData());
        },
        Qt::DirectConnection);
    // Synchronous logging together with the direct connection runs the handler inside the OpenGL
    // call that caused the message, so a breakpoint in it shows the guilty call on the stack.
    obj.debug_logger->startLogging(QOpenGLDebugLogger::SynchronousLogging);
}

void destroy_glcontext(gpu_t& obj) {
    // Copes with any half-built state, as create_glcontext calls it from each of its failure
    // points. The logger goes first because it works on the context. The context is released from
    // the surface before either is deleted. The function table belongs to the context, so its
    // pointer is cleared and not deleted.
    if (obj.debug_logger) {
        obj.debug_logger->stopLogging();
        delete obj.debug_logger;
        obj.debug_logger = nullptr;
    }
    if (obj.glcontext) obj.glcontext->doneCurrent();
    delete obj.glcontext;
    obj.glcontext = nullptr;
    delete obj.offscreen;
    obj.offscreen = nullptr;
    obj.gl = nullptr;
    obj.max_texture_size = 0;
}

// The context on the offscreen surface, current. False (with the reason
// logged) when Qt cannot make it or it is below the version asked for or not
// a core profile.
bool create_glcontext(gpu_t& obj) {
    const QSurfaceFormat wanted = gpu_surface_format(obj);
    obj.glcontext = new QOpenGLContext;
    obj.glcontext->setFormat(wanted);
    QByteArray why;
    if (!obj.glcontext->create()) {
        why = "the context could not be created";
    } else {
        const QSurfaceFormat got = obj.glcontext->format();
        // Pairs compare the major version first and the minor one only on a tie. With 3.3 asked
        // for, 4.1 passes although its minor number is lower, while 3.2 is refused and logged as
        // "got 3.2 core".
        if (std::make_pair(got.majorVersion(), got.minorVersion()) < std::make_pair(obj.gl_major, obj.gl_minor) ||
            got.profile() != QSurfaceFormat::CoreProfile) {
            why = QByteArray::number(got.majorVersion()) + "." + QByteArray::number(got.minorVersion()) +
                  (got.profile() == QSurfaceFormat::CoreProfile ? " core" : " (not core)");
            why = "got " + why;
        }
    }
    if (why.isEmpty()) {
        obj.offscreen = new QOffscreenSurface;
        // The surface takes the format the context really got, which may differ from the one asked
        // for, so that the two are compatible when made current.
        obj.offscreen->setFormat(obj.glcontext->format());
        obj.offscreen->create();
        if (!obj.offscreen->isValid() || !obj.glcontext->makeCurrent(obj.offscreen)) {
            why = "the offscreen surface could not be made current";
        } else {
            obj.gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(obj.glcontext);
            if (!obj.gl || !obj.gl->initializeOpenGLFunctions()) {
                obj.gl = nullptr;
                why = "no OpenGL 3.3 core functions";
            }
        }
    }
    if (!why.isEmpty()) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Graphics, "unable to create an OpenGL 3.3 core context: %s",
                  why.constData());
        destroy_glcontext(obj);
        return false;
    }
    start_debug_output(obj);
    return true;
}

void set_max_texture_size_option(u32 size) {
    config_t cfg;
    config_init(cfg);
    // Puts the driver's limit into the option as decimal text, so a limit of 16384 is stored as
    // "16384". When the option cannot be bound nothing is written, and the config object is still
    // terminated.
    if (config_bind(cfg, zw_STR("zwimage.max_texture_size"), zw_STR("8192"))) {
        string_scope_t text;
        string_format(text.s, "%d", int(size));
        config_set_value(cfg, text.s);
    }
    config_term(cfg);
}

// Sets the renderer up for the first view; false (everything undone) when
// there is no usable context.
bool setup_renderer(gpu_t& obj) {
    // The order below matters. The texture limit and the builds need a current context, and the
    // vector layer needs the fonts that build_fonts puts into vg_fonts. The caller must already
    // have counted its view, since gpu_multiwindow asserts a positive ref_count.
    if (!create_glcontext(obj)) return false;
    QOpenGLFunctions_3_3_Core& gl = *obj.gl;
    GLint max_size = 0;
    gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    // Clamped before the cast, because a negative value would turn into a huge unsigned limit. A
    // result of 0 makes gpu_max_texture_size fall back to its default.
    obj.max_texture_size = u32(std::max(max_size, 0));
    const char* renderer = reinterpret_cast<const char*>(gl.glGetString(GL_RENDERER));
    log_print(LOGLEVEL_Info, LOGCATEGORY_Graphics, "Renderer: %s (multiwindow: %s)", renderer ? renderer : "",
              gpu_multiwindow(obj) ? "true" : "false");
    set_max_texture_size_option(obj.max_texture_size);
    gputracker_start(obj.tracker);
    build_imgui_program(obj);
    build_fonts(obj);
    obj.vg = new gpuvg_t;
    gpuvg_init(*obj.vg, obj.vg_fonts[GPUVGFONT_Sans], obj.vg_fonts[GPUVGFONT_Mono]);
    return true;
}

void teardown_renderer(gpu_t& obj) {
    // Deleting OpenGL objects needs their context to be current. If it cannot be made current, the
    // names are just zeroed below and the objects go when the context is destroyed.
    const bool current = obj.glcontext && obj.gl && obj.glcontext->makeCurrent(obj.offscreen);
    // The tracker's textures go while their context is current.
    gputracker_stop(obj.tracker);
    if (obj.vg) {
        gpuvg_term(*obj.vg);
        delete obj.vg;
        obj.vg = nullptr;
    }
    if (current) {
        QOpenGLFunctions_3_3_Core& gl = *obj.gl;
        if (obj.font_texture) gl.glDeleteTextures(1, &obj.font_texture);
        if (obj.imgui_program) gl.glDeleteProgram(obj.imgui_program);
        if (obj.vertex_array) gl.glDeleteVertexArrays(1, &obj.vertex_array);
        if (obj.vertex_buffer) gl.glDeleteBuffers(1, &obj.vertex_buffer);
        if (obj.index_buffer) gl.glDeleteBuffers(1, &obj.index_buffer);
    }
    obj.font_texture = 0;
    obj.imgui_program = 0;
    obj.vertex_array = obj.vertex_buffer = obj.index_buffer = 0;
    obj.vertex_capacity = obj.index_capacity = 0;
    obj.s_tex = obj.u_params = obj.u_view_texel = -1;
    // Clearing the atlas frees the ImFont objects, so the pointers to them are dropped along with
    // it. By now no ImGui context may still be using the atlas: gpu_destroy_view destroys the
    // view's own before it lowers the count.
    for (ImFont*& f : obj.fonts) f = nullptr;
    obj.font_atlas.Clear();
    obj.vg_fonts[0] = obj.vg_fonts[1] = nullptr;
    destroy_glcontext(obj);
}

void create_imgui_context(gpu_t& obj, gpuview_t& view) {
    // The atlas is passed in, so the context shares it with the other views and leaves it alone
    // when destroyed. CreateContext does not replace a context that is already current, hence the
    // explicit SetCurrentContext before the settings are made.
    view.imgui_ctx = ImGui::CreateContext(&obj.font_atlas);
    ImGui::SetCurrentContext(view.imgui_ctx);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    // RendererHasVtxOffset lets ImGui put more than 65536 vertices into one list despite the
    // 16-bit indices. It is a promise that glsink_draw keeps by passing VtxOffset as the base
    // vertex.
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_RendererHasVtxOffset;
    io.BackendRendererName = "pelloro_opengl3";
    // An identity map: ImGui's own key numbers index KeysDown directly. gpuview_begin_imgui_frame
    // fills KeysDown over the same range, so the two loops must change together.
    for (int k = 0; k <= ImGuiKey_Escape; ++k) io.KeyMap[k] = k;
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 0.0f;
    style.ChildBorderSize = 0.0f;
    style.ScrollbarSize = 16.0f;
    style.ScrollbarRounding = 0.0f;
    // No context is left current between frames, so a stray ImGui call cannot quietly change the
    // view created last.
    ImGui::SetCurrentContext(nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Context

// The fifteen faces, ImGui's default font after them, the atlas built with
// FreeType. No renderer is needed: the upload is separate.
void gpu_build_font_atlas(gpu_t& obj) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
    bool present[GPU_NUM_FONT_FILES];
    for (u32 i = 0; i < GPU_NUM_FONT_FILES; ++i) present[i] = load_font_file(obj, i, library);
    // The library served to test the files, and ImGui's FreeType builder opens its own. It can go
    // before the atlas is built.
    if (library) FT_Done_FreeType(library);

    for (u32 i = 0; i < 7; ++i) {
        // Relies on the seven font types being consecutive and in the order of FONT_SIZES: for i =
        // 3 the entry Regular12 + 3 gets the 24 pixel face. A missing file leaves null entries,
        // which gpu_font passes on to its callers.
        obj.fonts[GPUFONTTYPE_Regular12 + i] = present[0] ? add_font(obj, 0, FONT_SIZES[i], nullptr) : nullptr;
    }
    obj.fonts[GPUFONTTYPE_Mono] = present[1] ? add_font(obj, 1, MONO_SIZE, nullptr) : nullptr;
    for (u32 i = 0; i < 7; ++i) {
        obj.fonts[GPUFONTTYPE_Icon12 + i] = present[2] ? add_font(obj, 2, FONT_SIZES[i], ICON_RANGE) : nullptr;
    }
    // The vector layer's "sans" and "mono".
    obj.vg_fonts[GPUVGFONT_Sans] = present[0] ? add_font(obj, 0, GPUVG_FONT_PIXELS, nullptr) : nullptr;
    obj.vg_fonts[GPUVGFONT_Mono] = present[1] ? add_font(obj, 1, GPUVG_FONT_PIXELS, nullptr) : nullptr;
    obj.font_atlas.Flags |= ImFontAtlasFlags_NoMouseCursors;
    // Added whatever files were found, so the atlas holds at least one font and text can be drawn
    // even when all three files are missing.
    obj.font_atlas.AddFontDefault();
    obj.font_atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    obj.font_atlas.FontBuilderFlags = 0;
    obj.font_atlas.Build();
}

void gpu_init(gpu_t& obj) {
    // No OpenGL object is made here: that waits for the first gpu_create_view. The version set
    // below is both what is requested and the minimum create_glcontext accepts.
    obj.is_initialised = true;
    obj.ref_count = 0;
    obj.views = 0;
    obj.is_active = false;
    obj.glcontext = nullptr;
    obj.offscreen = nullptr;
    obj.gl = nullptr;
    obj.debug_logger = nullptr;
    obj.gl_major = 3;
    obj.gl_minor = 3;
    obj.max_texture_size = 0;
    obj.font_texture = 0;
    obj.imgui_program = 0;
    obj.s_tex = obj.u_params = obj.u_view_texel = -1;
    obj.vertex_array = obj.vertex_buffer = obj.index_buffer = 0;
    obj.vertex_capacity = obj.index_capacity = 0;
    for (ImFont*& f : obj.fonts) f = nullptr;
    // The tracker is given the address of this object, so a gpu_t must stay where it is from here
    // until gpu_term.
    gputracker_init(obj.tracker, &obj);
    obj.vg = nullptr;
    obj.vg_fonts[0] = obj.vg_fonts[1] = nullptr;
    for (file_t& f : obj.font_files) file_init(f);
    directory_init(obj.font_dir);
    directory_set_known(obj.font_dir, DIRECTORYTYPE_AppResource);
}

void gpu_term(gpu_t& obj) {
    // A second call does nothing. The assertions state the precondition: the views are destroyed,
    // which has torn the renderer down, and no frame is open.
    if (!obj.is_initialised) return;
    zw_ASSERT(obj.ref_count == 0);
    zw_ASSERT(obj.views == 0);
    zw_ASSERT(obj.is_active == false);
    zw_ASSERT(obj.vg == nullptr);
    gputracker_term(obj.tracker);
    for (file_t& f : obj.font_files) file_term(f);
    directory_term(obj.font_dir);
    obj.is_initialised = false;
}

QSurfaceFormat gpu_surface_format(const gpu_t& obj) {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(obj.gl_major, obj.gl_minor);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    format.setSamples(0);
    // An interval of 0 means swapBuffers does not wait for the vertical sync, so presenting
    // several windows in turn does not add up one wait per window.
    format.setSwapInterval(0);
    return format;
}

i32 gpu_take_view_id(u32& views, bool primary) {
    // Takes the lowest clear bit. With views at binary 1011 the lowest zero is bit 2, so the id is
    // 2 and views becomes 1111. The full mask is tested first because __builtin_ctz is undefined
    // for 0.
    const i32 id = views == 0xFFFFFFFFu ? -1 : i32(__builtin_ctz(~views));
    if (id < 0) return -1;
    zw_ASSERT(primary == (id == 0));
    views |= 1u << id;
    return id;
}

void gpu_free_view_id(u32& views, i32 id) {
    zw_ASSERT(id >= 0 && id < i32(GPU_MAX_VIEWS));
    // Tested again after the assertion, so that a bad id is not used as a shift count where the
    // assertion does not stop the program. Freeing clears the bit, and the id can be handed out
    // again.
    if (id < 0 || id >= i32(GPU_MAX_VIEWS)) return;
    zw_ASSERT((views & (1u << id)) != 0);
    views &= ~(1u << id);
}

void gpu_create_view(gpu_t& obj, gpuview_t& view, void*, int width, int height) {
    zw_ASSERT(view.view_id < 0);
    zw_ASSERT(view.framebuffer == GPU_INVALID_HANDLE);
    zw_ASSERT(view.imgui_ctx == nullptr);
    view.attached = false;
    view.primary = false;
    view.width = width;
    view.height = height;
    // The view is counted before the setup runs, because code called from there asserts a positive
    // count. Only the view that raises it from 0 builds the renderer, and it becomes the primary
    // one.
    if (obj.ref_count++ == 0) {
        if (!setup_renderer(obj)) {
            // A later attach tries again; this view never renders.
            obj.ref_count -= 1;
            return;
        }
        view.primary = true;
    }
    view.attached = true;
    if (!obj.glcontext) return;
    view.view_id = gpu_take_view_id(obj.views, view.primary);
    // With no id left the view stays attached and counted but gets no ImGui context, so the ImGui
    // functions return early for it and gpu_destroy_view still gives its count back.
    if (view.view_id < 0) return;
    if (!view.primary) view.framebuffer = GPU_WINDOW_FRAMEBUFFER;
    create_imgui_context(obj, view);
}

void gpu_resize_view(gpu_t& obj, gpuview_t& view, void*, int width, int height) {
    if (!gpuview_is_valid(view)) return;
    zw_ASSERT(obj.ref_count > 0);
    view.width = width;
    view.height = height;
    // The viewport belongs to the current context, so it is set here just when that is ours.
    // Otherwise the stored size is enough, as gpu_begin_view applies it at the start of the next
    // frame.
    if (obj.gl && QOpenGLContext::currentContext() == obj.glcontext) obj.gl->glViewport(0, 0, width, height);
}

void gpu_destroy_view(gpu_t& obj, gpuview_t& view) {
    gpuview_begin_frame(view);
    // What it held goes at the next tick, without waiting for a frame.
    obj.tracker.purge_due = INT64_MIN;
    if (view.imgui_ctx) {
        ImGui::SetCurrentContext(view.imgui_ctx);
        ImGui::DestroyContext(view.imgui_ctx);
        ImGui::SetCurrentContext(nullptr);
        view.imgui_ctx = nullptr;
    }
    zw_ASSERT(!(view.primary && view.framebuffer != GPU_INVALID_HANDLE));
    view.framebuffer = GPU_INVALID_HANDLE;
    if (view.view_id >= 0) {
        zw_ASSERT(view.view_id < i32(GPU_MAX_VIEWS));
        gpu_free_view_id(obj.views, view.view_id);
        view.view_id = -1;
    }
    view.primary = false;
    // A view whose setup failed was never counted, so it must not lower the count. Clearing the
    // flag also keeps a repeated call from lowering it twice.
    if (!view.attached) return;
    view.attached = false;
    zw_ASSERT(obj.ref_count > 0);
    if (--obj.ref_count == 0) teardown_renderer(obj);
}

void gpu_begin_frame(gpu_t& obj) {
    // Frames do not nest: each begin needs its gpu_end_frame before the next one, and gpu_term
    // asserts that none is left open.
    zw_ASSERT(obj.is_active == false);
    obj.is_active = true;
}

void gpu_end_frame(gpu_t& obj) {
    zw_ASSERT(obj.is_active);
    obj.is_active = false;
}

bool gpu_make_current(gpu_t& obj, QSurface* surface) {
    if (!obj.glcontext) return false;
    // A null surface stands for the offscreen one, which makes OpenGL work possible without a
    // window.
    return obj.glcontext->makeCurrent(surface ? surface : obj.offscreen);
}

bool gpu_begin_view(gpu_t& obj, const gpuview_t& view, QSurface* surface) {
    if (!gpu_make_current(obj, surface)) return false;
    // Asked for after the surface is made current, since the default framebuffer depends on the
    // surface and is not 0 on every platform.
    obj.gl->glBindFramebuffer(GL_FRAMEBUFFER, obj.glcontext->defaultFramebufferObject());
    obj.gl->glViewport(0, 0, view.width, view.height);
    return true;
}

void gpu_end_view(gpu_t& obj, QSurface* surface) {
    // The tracker's work after the producer may have made the offscreen
    // surface current.
    if (obj.glcontext && surface && gpu_make_current(obj, surface)) obj.glcontext->swapBuffers(surface);
}

void gpu_clear_view(gpu_t& obj, u32 rgba) {
    if (!obj.gl) return;
    QOpenGLFunctions_3_3_Core& gl = *obj.gl;
    // glClear obeys the scissor box and the write masks. Whatever an earlier draw left in them is
    // opened up first, or parts of the view would keep old content.
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glDepthMask(GL_TRUE);
    gl.glStencilMask(0xFF);
    // Red is in the top byte and alpha in the lowest. For example 0xFF800040 gives red 1.0, green
    // 128/255 or about 0.50, blue 0 and alpha 64/255 or about 0.25.
    gl.glClearColor(float((rgba >> 24) & 0xFF) / 255.0f, float((rgba >> 16) & 0xFF) / 255.0f,
                    float((rgba >> 8) & 0xFF) / 255.0f, float(rgba & 0xFF) / 255.0f);
    gl.glClearDepth(1.0);
    gl.glClearStencil(0);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

// Null before the first view has set the renderer up and again after the last one is gone, so
// callers must test it. The same holds for gpu_glcontext.
QOpenGLFunctions_3_3_Core* gpu_gl(gpu_t& obj) { return obj.gl; }
QOpenGLContext* gpu_glcontext(gpu_t& obj) { return obj.glcontext; }

bool gpu_multiwindow(const gpu_t& obj) {
    zw_ASSERT(obj.ref_count > 0);
    // One context draws into any number of window surfaces.
    return obj.glcontext != nullptr;
}

u32 gpu_max_texture_size(const gpu_t& obj) {
    zw_ASSERT(obj.ref_count > 0);
    zw_ASSERT(obj.max_texture_size != 0);
    return obj.max_texture_size != 0 ? obj.max_texture_size : 4096;
}

ImFont* gpu_font(const gpu_t& obj, gpufonttype type) {
    zw_ASSERT(gpufonttype_is_valid(type));
    return gpufonttype_is_valid(type) ? obj.fonts[type] : nullptr;
}

gputracker_t& gpu_tracker(gpu_t& obj) { return obj.tracker; }

void gpu_update(gpu_t& obj) {
    gputracker_send_requests(obj.tracker);
    gputracker_purge(obj.tracker);
}

// ---------------------------------------------------------------------------
// ImGui frames

void gpuview_begin_imgui_frame(gpu_t& obj, gpuview_t& view, QWindow* window, const gpuframe_t& frame) {
    if (!view.imgui_ctx) return;
    // This context stays current while the caller builds its widgets, until gpu_render_imgui
    // clears it. The two calls must come in pairs for the same view.
    ImGui::SetCurrentContext(view.imgui_ctx);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(std::max(frame.width, 0)), float(std::max(frame.height, 0)));
    // ImGui insists on a positive step after the first frame.
    io.DeltaTime = std::max(frame.delta_time, 1e-6f);
    io.MousePos = ImVec2(float(frame.mouse_x), float(frame.mouse_y));
    for (int b = 0; b < 3; ++b) io.MouseDown[b] = frame.mouse_down[b];
    io.MouseWheel = frame.wheel;
    io.KeyCtrl = frame.key_ctrl;
    io.KeyShift = frame.key_shift;
    io.KeyAlt = frame.key_alt;
    io.KeySuper = frame.key_super;
    for (int k = 0; k <= ImGuiKey_Escape; ++k) io.KeysDown[k] = frame.keys[k];
    if (window) {
        // Read before NewFrame, which resets the cursor, so the window shows the shape the
        // previous frame asked for. The default case covers the arrow and returns the window to
        // its inherited cursor.
        switch (ImGui::GetMouseCursor()) {
        case ImGuiMouseCursor_TextInput: window->setCursor(Qt::IBeamCursor); break;
        case ImGuiMouseCursor_ResizeAll: window->setCursor(Qt::SizeAllCursor); break;
        case ImGuiMouseCursor_ResizeNS: window->setCursor(Qt::SizeVerCursor); break;
        case ImGuiMouseCursor_ResizeEW: window->setCursor(Qt::SizeHorCursor); break;
        case ImGuiMouseCursor_ResizeNESW: window->setCursor(Qt::SizeBDiagCursor); break;
        case ImGuiMouseCursor_ResizeNWSE: window->setCursor(Qt::SizeFDiagCursor); break;
        case ImGuiMouseCursor_Hand: window->setCursor(Qt::PointingHandCursor); break;
        default: window->unsetCursor(); break;
        }
    }
    ImGui::NewFrame();
    // ImGui takes a null font as its default one, so a missing font file does no harm here.
    // gpu_render_imgui pops this font again.
    ImGui::PushFont(gpu_font(obj, GPUFONTTYPE_Regular16));
}

void gpu_walk_draw_data(const ImDrawData& data, f32 pulse, const gpudrawsink_t& sink) {
    // Starts with no highlight, full brightness and normal blending. It is declared outside the
    // loops, so a change made by one command holds for all later commands, in the following lists
    // too, until another command changes it.
    gpudrawparams_t params{pulse, 0.0f, 1.0f, 0.0f, false};
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList* list = data.CmdLists[n];
        if (!list) continue;
        if (sink.list) sink.list(sink.userctx, *list);
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            // Checked first, as this value is a marker and not a function to call. A reset
            // restores the sink's state but leaves params as they are.
            if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
                if (sink.reset) sink.reset(sink.userctx);
                continue;
            }
            // The callback field may hold a small code instead of a function address, with its
            // value in the data pointer. The codes must be ruled out before the call further down,
            // or the program would jump to a bogus address. A brightness value of 51 becomes
            // 51/255 = 0.2.
            const intptr_t callback = reinterpret_cast<intptr_t>(cmd.UserCallback);
            const intptr_t value = reinterpret_cast<intptr_t>(cmd.UserCallbackData);
            if (callback == GPU_CALLBACK_BRIGHTNESS) {
                params.brightness = f32(value) / 255.0f;
            } else if (callback == GPU_CALLBACK_HIGHLIGHT) {
                params.highlight = value != 0 ? 1.0f : 0.0f;
            } else if (callback == GPU_CALLBACK_ADDITIVE) {
                params.additive = true;
            } else if (callback == GPU_CALLBACK_NORMAL) {
                params.additive = false;
            } else if (cmd.UserCallback) {
                cmd.UserCallback(list, &cmd);
            } else if (cmd.ElemCount > 0) {
                // ClipRect holds two corners, while the scissor wants a corner and a size. Both
                // corners are truncated: 10.7 to 110.2 across becomes x0 = 10, x1 = 110 and a
                // width of 100, and 10.2 to 10.9 becomes empty and is skipped.
                const i32 x0 = i32(std::max(cmd.ClipRect.x, 0.0f));
                const i32 y0 = i32(std::max(cmd.ClipRect.y, 0.0f));
                const i32 x1 = i32(std::min(cmd.ClipRect.z, 65535.0f));
                const i32 y1 = i32(std::min(cmd.ClipRect.w, 65535.0f));
                // Nothing of an empty clip rectangle shows.
                if (x1 <= x0 || y1 <= y0) continue;
                const gpuscissor_t scissor{x0, y0, x1 - x0, y1 - y0};
                if (sink.draw) sink.draw(sink.userctx, *list, cmd, params, scissor);
            }
        }
    }
}

namespace {

// What the three glsink functions receive as userctx. It lives on the stack of gpu_render_imgui
// for the length of one walk.
struct glsink_t {
    gpu_t* gpu;
    gpuview_t* view;
    bool additive;  // the blending now set
};

void glsink_state(gpu_t& obj, const gpuview_t& view) {
    QOpenGLFunctions_3_3_Core& gl = *obj.gl;
    gl.glEnable(GL_BLEND);
    gl.glBlendEquation(GL_FUNC_ADD);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glDisable(GL_CULL_FACE);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glEnable(GL_SCISSOR_TEST);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glUseProgram(obj.imgui_program);
    gl.glUniform1i(obj.s_tex, 0);
    // The vertex shader scales pixels to clip space with these. In a view 800 wide, x = 400 gives
    // 400 * 2 / 800 - 1 = 0, the centre. The division needs a size above 0, which gpu_render_imgui
    // checks.
    gl.glUniform4f(obj.u_view_texel, 1.0f / float(view.width), 1.0f / float(view.height), 0.0f, 0.0f);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindVertexArray(obj.vertex_array);
}

// Streams one list's vertices and indices: the buffers grow as needed and
// their storage is orphaned per list, so no draw waits on an earlier one.
void glsink_list(void* userctx, const ImDrawList& list) {
    gpu_t& obj = *static_cast<glsink_t*>(userctx)->gpu;
    QOpenGLFunctions_3_3_Core& gl = *obj.gl;
    const u64 vbytes = u64(list.VtxBuffer.Size) * sizeof(ImDrawVert);
    const u64 ibytes = u64(list.IdxBuffer.Size) * sizeof(ImDrawIdx);
    // The capacity only grows, so after the largest list has been seen the storage size stays put
    // until teardown. A smaller list fills just the front of it.
    obj.vertex_capacity = std::max(obj.vertex_capacity, vbytes);
    obj.index_capacity = std::max(obj.index_capacity, ibytes);
    gl.glBindBuffer(GL_ARRAY_BUFFER, obj.vertex_buffer);
    gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(obj.vertex_capacity), nullptr, GL_STREAM_DRAW);
    gl.glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(vbytes), list.VtxBuffer.Data);
    // No bind is needed for the index buffer: its binding is part of the vertex array, which
    // glsink_state has bound.
    gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(obj.index_capacity), nullptr, GL_STREAM_DRAW);
    gl.glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, GLsizeiptr(ibytes), list.IdxBuffer.Data);
}

void glsink_draw(void* userctx, const ImDrawList&, const ImDrawCmd& cmd, const gpudrawparams_t& params,
                 const gpuscissor_t& scissor) {
    glsink_t& sink = *static_cast<glsink_t*>(userctx);
    gpu_t& obj = *sink.gpu;
    QOpenGLFunctions_3_3_Core& gl = *obj.gl;
    // A command without a texture id draws from the font atlas, which is where ImGui's text and
    // plain shapes take their pixels.
    GLuint texture = obj.font_texture;
    if (cmd.TextureId) {
        gputexture_t* t = gputexture_from_imgui_id(cmd.TextureId);
        // A texture not (or no longer) loaded leaves its part of the frame out.
        if (!gputexture_is_loaded(*t)) return;
        texture = gputexture_handle(*t);
        // Records the texture as used by this view's current frame, which gpu_render_imgui opened
        // with gpuview_begin_frame before the walk.
        gpuview_use_texture(*sink.view, t);
    }
    // The blend function is set just when it differs from the one in force. After a reset in the
    // middle of additive drawing, sink.additive is false while params.additive is still true, so
    // the next draw switches additive blending back on.
    if (params.additive != sink.additive) {
        sink.additive = params.additive;
        if (sink.additive)
            gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        else
            gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glUniform4f(obj.u_params, params.pulse, params.highlight, params.brightness, params.unused);
    // OpenGL counts rows from the bottom and ImGui from the top. In a view 600 high, a rectangle
    // at y = 100 with height 50 gets the lower edge 600 - 150 = 450.
    gl.glScissor(scissor.x, sink.view->height - (scissor.y + scissor.height), scissor.width, scissor.height);
    // The index offset is in bytes: IdxOffset 300 starts at byte 600. VtxOffset is added to each
    // index after it is read, so 16-bit indices can reach vertices beyond the first 65536.
    gl.glDrawElementsBaseVertex(GL_TRIANGLES, GLsizei(cmd.ElemCount), GL_UNSIGNED_SHORT,
                                reinterpret_cast<void*>(uintptr_t(cmd.IdxOffset) * sizeof(ImDrawIdx)),
                                GLint(cmd.VtxOffset));
}

void glsink_reset(void* userctx) {
    glsink_t& sink = *static_cast<glsink_t*>(userctx);
    glsink_state(*sink.gpu, *sink.view);
    sink.additive = false;
}

}  // namespace

void gpu_render_imgui(gpu_t& obj, gpuview_t& view, float pulse) {
    if (!view.imgui_ctx) return;
    // ImGui aborts on a frame that was never begun: there is nothing to draw.
    if (!view.imgui_ctx->WithinFrameScope) return;
    ImGui::SetCurrentContext(view.imgui_ctx);
    // Undoes the PushFont made at the start of the frame, which must happen before Render closes
    // it.
    ImGui::PopFont();
    ImGui::Render();
    const ImDrawData* data = ImGui::GetDrawData();
    gpuview_begin_frame(view);
    // When the program could not be built imgui_program is 0. The ImGui frame has still been ended
    // above, so the next one can begin normally, but nothing is drawn.
    if (data && data->Valid && obj.gl && obj.imgui_program && view.width > 0 && view.height > 0) {
        QOpenGLFunctions_3_3_Core& gl = *obj.gl;
        glsink_state(obj, view);
        glsink_t state{&obj, &view, false};
        gpu_walk_draw_data(*data, pulse, gpudrawsink_t{&state, glsink_list, glsink_draw, glsink_reset});
        // Leaves no scissor, vertex array, texture or program of ours bound for the code that
        // draws next. The vertex array goes first, for the same reason as in build_imgui_program.
        gl.glDisable(GL_SCISSOR_TEST);
        gl.glBindVertexArray(0);
        gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        gl.glUseProgram(0);
    }
    ImGui::SetCurrentContext(nullptr);
}

void gpu_render_scene(gpu_t& obj, gpuview_t& view, scene_t& scene, const gpuframe_t& frame, scenesettings_t& settings) {
    // The view's surface must already be current, as gpu_begin_view makes it, because the clear
    // issues OpenGL calls at once. The scene then builds its widgets between the begin and the
    // render of the ImGui frame. The tracker runs last, after the draws have recorded the textures
    // they used.
    gpu_clear_view(obj, colour_to_pixel(settings.backgroundColour, PIXELFORMAT_ABGR_8888));
    gpuview_begin_imgui_frame(obj, view, settings.window, frame);
    zw_ASSERT(view.view_id >= 0);
    // Layouts are kept by the display's own index, which the scene holds, so
    // that they do not depend on the order in which views first rendered.
    if (view.view_id >= 0 && view.imgui_ctx) scene_update(scene, scene.view_index, settings);
    gpu_render_imgui(obj, view, settings.pulse);
    gpu_update(obj);
}

// ---------------------------------------------------------------------------
// Metrics

void gpumetrics_init(gpumetrics_t& obj) {
    obj.time = datetime_ticks();
    obj.live_count = 0;
    obj.live_bytes = 0;
    ratepair_init(obj.uploads);
}

void gpumetrics_term(gpumetrics_t& obj) { ratepair_term(obj.uploads); }

void gpumetrics_update(gpumetrics_t& obj, gpu_t& gpu) {
    const u64 now = datetime_ticks();
    const f32 elapsed = datetime_from_ticks_f(i64(now - obj.time), TIMEUNIT_Seconds);
    // The start time moves only once more than a second has passed, so elapsed builds up over
    // several calls. Calls at 0.4, 0.8 and 1.2 seconds pass on just those values, and the third
    // one restarts the count. The live figures are copied on each call regardless.
    if (elapsed > 1.0f) obj.time = now;
    const gputracker_t& tracker = gpu_tracker(gpu);
    obj.live_count = tracker.live_count;
    obj.live_bytes = tracker.live_bytes;
    ratepair_update(obj.uploads, tracker.upload_count, tracker.upload_bytes, elapsed);
}

}  // namespace zw
