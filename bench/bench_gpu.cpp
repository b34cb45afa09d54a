// The GPU layer on a real OpenGL context (an Xvfb of its own, Mesa's llvmpipe
// with its default threads), each figure beside bare OpenGL doing the same
// work in the same run:
// - a live-view style update of a 24 MP image into a texture of that size,
//   beside glTexSubImage2D of the same bytes (RGBA_8888 and RGB_888);
// - a texture made from a pinned 24 MP pyramid level and destroyed again,
//   beside glGenTextures + glTexImage2D + glDeleteTextures;
// - the frames per second of a 400x300 GPU window whose producer only
//   clears, beside makeCurrent, clear and swapBuffers on a plain QWindow.
// Runs alternate between the two sides so that a change of the machine's
// load reaches both. Ratios are reference time over ours (1 is as fast as
// bare OpenGL; higher is faster).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_app.h"
#include "bench_gl_app.h"
#include "zw/gui/gpu/context.h"
#include "zw/gui/gpu/texture.h"
#include "zw/gui/application.h"
#include "zw/gui/gpu/window.h"
#include "zw/core/resource.h"
#include "zw/image/imageresource.h"

using namespace zw;

namespace {

constexpr u32 kWidth = 6000;
constexpr u32 kHeight = 4000;

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A producer that only clears, counting its frames.
struct ClearProducer : GpuWindow::ContentProducer {
    u64 frames = 0;
    void produce(gpu_t* gpu, gpuview_t*, gpuframe_t*, gpuinput_t*) override {
        gpu_clear_view(*gpu, 0x203040ffu);
        ++frames;
    }
};

// The display, the application as GUI mode holds it, and one GPU window (the
// renderer's first view, which brings the context up).
struct Bed : benchgui::glapp_t {
    GpuWindow* window = nullptr;
    ClearProducer producer;

    bool start() {
        if (!benchgui::glapp_start(*this)) return false;
        window = new GpuWindow(&gui->gpu(), &app.ctx->logic);
        window->setContentProducer(&producer);
        window->setGeometry(0, 0, 400, 300);
        window->show();
        const double deadline = now_seconds() + 60;
        while (!(window->isExposed() && window->allocated()) && now_seconds() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!window->allocated() || gui->gpu().ref_count == 0) {
            error = "the GPU window did not come up";
            return false;
        }
        return true;
    }

    void stop() {
        delete window;
        benchgui::glapp_stop(*this);
    }

    gpu_t& gpu() { return gui->gpu(); }
    QOpenGLFunctions_3_3_Core* gl() {
        gpu_make_current(gpu(), nullptr);
        return gpu_gl(gpu());
    }
};

Bed* g_bed = nullptr;

// A 6000x4000 image of the format with a gradient.
void make_image(image_t& image, u32 format) {
    const u32 bpp = pixelformat_bytes_per_pixel(format);
    imageinfo_set(image.bitmap.info, kWidth, kHeight, format, ORIENTATION_None);
    std::vector<u8> row(size_t(kWidth) * bpp);
    buffer_reserve(image.bitmap.pixels, u64(kWidth) * kHeight * bpp);
    for (u32 y = 0; y < kHeight; ++y) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = u8(i + y);
        buffer_append_bytes(image.bitmap.pixels, row.data(), row.size());
    }
}

GLenum gl_format(u32 format) { return format == PIXELFORMAT_RGB_888 ? GL_RGB : GL_RGBA; }
GLint gl_internal(u32 format) { return format == PIXELFORMAT_RGB_888 ? GL_RGB8 : GL_RGBA8; }

GLuint bare_texture(QOpenGLFunctions_3_3_Core* gl, u32 format, const u8* pixels) {
    GLuint name = 0;
    gl->glGenTextures(1, &name);
    gl->glBindTexture(GL_TEXTURE_2D, name);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, gl_internal(format), GLsizei(kWidth), GLsizei(kHeight), 0, gl_format(format),
                     GL_UNSIGNED_BYTE, pixels);
    return name;
}

void report(benchmark::State& state, const char* ours, double ours_s, const char* bare, double bare_s, int rounds) {
    state.counters[ours] = 1e3 * ours_s / rounds;
    state.counters[bare] = 1e3 * bare_s / rounds;
    state.counters["bare_over_ours"] = ours_s > 0 ? bare_s / ours_s : 0.0;
}

// gputexture_update of a frame into a texture that holds that size already,
// then glFinish; beside it glTexSubImage2D of the same bytes, then glFinish.
void BM_LiveViewUpdate24MP(benchmark::State& state) {
    if (!g_bed) return state.SkipWithError("no bed");
    const u32 format = u32(state.range(0));
    const int rounds = format == PIXELFORMAT_RGB_888 ? 8 : 16;
    image_t image;
    image_init(image);
    make_image(image, format);
    gputexture_t texture;
    gputexture_init(texture, &g_bed->gpu());
    QOpenGLFunctions_3_3_Core* gl = g_bed->gl();
    const u8* pixels = buffer_ptr(image.bitmap.pixels);
    if (!gputexture_update(texture, image)) return state.SkipWithError("the first update failed");
    const GLuint bare = bare_texture(gl, format, pixels);
    gl->glFinish();

    double ours = 0, reference = 0;
    for (auto _ : state) {
        for (int i = 0; i < rounds; ++i) {
            double t = now_seconds();
            gputexture_update(texture, image);
            g_bed->gl()->glFinish();
            ours += now_seconds() - t;

            t = now_seconds();
            gl = g_bed->gl();
            gl->glBindTexture(GL_TEXTURE_2D, bare);
            gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(kWidth), GLsizei(kHeight), gl_format(format),
                                GL_UNSIGNED_BYTE, pixels);
            gl->glFinish();
            reference += now_seconds() - t;
        }
    }
    report(state, "update_ms", ours, "texsubimage_ms", reference, rounds);
    gl = g_bed->gl();
    gl->glDeleteTextures(1, &bare);
    gputexture_term(texture);
    image_term(image);
}
BENCHMARK(BM_LiveViewUpdate24MP)
    ->Arg(PIXELFORMAT_RGBA_8888)
    ->Arg(PIXELFORMAT_RGB_888)
    ->ArgName("format")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The image published as the image thread publishes a decoded level; the
// handle keeps it alive between the pins.
bool publish(imageresource_t& h, image_t& level) {
    string_scope_t name("bench-level-24mp");
    image_t* image = nullptr;
    u64 timestamp = 0;
    version_t version;
    version_init(version);
    if (!resource_open(h.resource, name.s) || !imageresource_lock(h, image, timestamp, version)) return false;
    image->codec_type = CODECTYPE_JPEG;
    bitmap_copy(image->bitmap, level.bitmap);
    return imageresource_unlock(h, image, timestamp, version);
}

// gputexture_create_from_resource of a pinned level, glFinish, then
// gputexture_destroy (the pin made outside the timing); beside it
// glGenTextures + glTexImage2D of the same bytes + glFinish + glDeleteTextures.
void BM_TextureFromPinnedLevel24MP(benchmark::State& state) {
    if (!g_bed) return state.SkipWithError("no bed");
    const int rounds = 4;
    image_t level;
    image_init(level);
    make_image(level, PIXELFORMAT_RGBA_8888);
    imageresource_t held;
    imageresource_init(held);
    if (!publish(held, level)) return state.SkipWithError("cannot publish the level");
    const u8* pixels = buffer_ptr(imageresource_ptr(held)->bitmap.pixels);
    gputexture_t texture;
    gputexture_init(texture, &g_bed->gpu());

    double ours = 0, reference = 0;
    for (auto _ : state) {
        for (int i = 0; i < rounds; ++i) {
            imageresource_t pin;
            imageresource_init(pin);
            imageresource_copy(pin, held);
            const u64 id = imageresource_pin(pin);
            imageresource_term(pin);

            double t = now_seconds();
            const bool made = gputexture_create_from_resource(texture, id);
            g_bed->gl()->glFinish();
            gputexture_destroy(texture);
            ours += now_seconds() - t;
            if (!made) return state.SkipWithError("the texture was not made");
            imageresource_reset(texture.resource);

            t = now_seconds();
            QOpenGLFunctions_3_3_Core* gl = g_bed->gl();
            gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            GLuint name = bare_texture(gl, PIXELFORMAT_RGBA_8888, pixels);
            gl->glFinish();
            gl->glDeleteTextures(1, &name);
            reference += now_seconds() - t;
        }
    }
    report(state, "create_ms", ours, "teximage_ms", reference, rounds);
    gputexture_term(texture);
    imageresource_term(held);
    image_term(level);
}
BENCHMARK(BM_TextureFromPinnedLevel24MP)->Iterations(1)->Unit(benchmark::kMillisecond);

// Frames per second of the GPU window (each frame the window's own path: an
// update request handled at once) beside a plain QWindow with its own
// context cleared and swapped.
void BM_WindowFrame400x300(benchmark::State& state) {
    if (!g_bed) return state.SkipWithError("no bed");
    QWindow plain;
    plain.setSurfaceType(QSurface::OpenGLSurface);
    plain.setFormat(gpu_surface_format(g_bed->gpu()));
    // beside the GPU window, not over it: an obscured window's swap copies less
    plain.setGeometry(500, 0, 400, 300);
    plain.show();
    QOpenGLContext context;
    context.setFormat(gpu_surface_format(g_bed->gpu()));
    const double deadline = now_seconds() + 60;
    while (!plain.isExposed() && now_seconds() < deadline) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!plain.isExposed() || !context.create() || !context.makeCurrent(&plain))
        return state.SkipWithError("no plain GL window");
    QOpenGLFunctions_3_3_Core* bare = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(&context);
    if (!bare) return state.SkipWithError("no OpenGL 3.3 functions");
    QCoreApplication::processEvents();

    const int blocks = 6;
    const int frames = 50;
    double ours = 0, reference = 0;
    u64 drawn = 0;
    for (auto _ : state) {
        for (int b = 0; b < blocks; ++b) {
            const u64 before = g_bed->producer.frames;
            double t = now_seconds();
            for (int i = 0; i < frames; ++i) {
                QEvent request(QEvent::UpdateRequest);
                QCoreApplication::sendEvent(g_bed->window, &request);
            }
            ours += now_seconds() - t;
            drawn += g_bed->producer.frames - before;

            t = now_seconds();
            for (int i = 0; i < frames; ++i) {
                context.makeCurrent(&plain);
                bare->glViewport(0, 0, 400, 300);
                bare->glClearColor(0.125f, 0.1875f, 0.25f, 1.0f);
                bare->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
                context.swapBuffers(&plain);
            }
            reference += now_seconds() - t;
            QCoreApplication::processEvents();
        }
    }
    const double n = double(blocks) * frames;
    if (drawn != u64(n)) state.SkipWithError("the window skipped frames");
    state.counters["window_fps"] = ours > 0 ? n / ours : 0.0;
    state.counters["bare_fps"] = reference > 0 ? n / reference : 0.0;
    state.counters["window_over_bare"] = reference > 0 && ours > 0 ? reference / ours : 0.0;
    context.doneCurrent();
}
BENCHMARK(BM_WindowFrame400x300)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Bed bed;
    if (!benchgui::glapp_start_quietly(bed)) return 1;
    g_bed = &bed;
    benchmark::RunSpecifiedBenchmarks();
    g_bed = nullptr;
    bed.stop();
    benchmark::Shutdown();
    return 0;
}
