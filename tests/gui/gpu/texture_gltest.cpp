// GPU textures on a real OpenGL context (Xvfb, llvmpipe): images pinned by
// the image thread's way and images from memory, uploaded, read back from the
// texture and drawn in a GPU window; the images the renderer cannot take;
// re-creation, purging and the counters.
#include <imgui.h>

#include <QOpenGLFunctions_3_3_Core>
#include <QTest>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "gpu_support.h"
#include "gui_fixture.h"
#include "zw/gui/gpu/context.h"
#include "zw/gui/gpu/texture.h"
#include "zw/gui/gpu/window.h"
#include "zw/core/datetime.h"
#include "zw/core/resource.h"
#include "zw/image/imageresource.h"

using namespace zw;

namespace {

using gputest::bytes_t;
using gputest::fill_image;
using gputest::pin_image;

// Draws one texture at its pixel size from the window's top left on black.
struct TextureProducer : GpuWindow::ContentProducer {
    gputexture_t* texture = nullptr;
    void produce(gpu_t* gpu, gpuview_t* view, gpuframe_t* frame, gpuinput_t*) override {
        gpu_clear_view(*gpu, 0x000000ffu);
        gpuview_begin_imgui_frame(*gpu, *view, nullptr, *frame);
        if (texture) {
            const imageinfo_t& info = gputexture_header(*texture);
            ImGui::GetBackgroundDrawList()->AddImage(gputexture_imgui_id(texture), ImVec2(0, 0),
                                                     ImVec2(f32(info.width), f32(info.height)));
        }
        gpu_render_imgui(*gpu, *view, 0.0f);
    }
};

// Pixels in rows of stride bytes (the padding filled with 0xEE); pixel
// (x, y) is colour(x, y).
bytes_t pixels(u32 width, u32 height, u32 bpp, u32 stride, const std::function<bytes_t(u32, u32)>& colour) {
    bytes_t out(size_t(stride) * height, 0xEE);
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x) {
            const bytes_t c = colour(x, y);
            std::copy(c.begin(), c.begin() + bpp, out.begin() + size_t(y) * stride + size_t(x) * bpp);
        }
    return out;
}

// Quadrants of a w x h image: red, green / blue, yellow.
bytes_t quadrant(u32 x, u32 y, u32 w, u32 h) {
    const bool right = x >= w / 2;
    const bool bottom = y >= h / 2;
    if (!bottom) return right ? bytes_t{0, 255, 0, 255} : bytes_t{255, 0, 0, 255};
    return right ? bytes_t{255, 255, 0, 255} : bytes_t{0, 0, 255, 255};
}

// A pattern that tells every pixel and channel apart.
bytes_t ramp(u32 x, u32 y) { return {u8(x * 7 + 1), u8(y * 31 + 2), u8(x + y * 3 + 3), 255}; }

class GpuTextureTest : public apptest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        window = new GpuWindow(&app->gpu(), &ctx->logic);
        window->setContentProducer(&producer);
        window->resize(96, 48);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
        ASSERT_TRUE(window->allocated());
        ASSERT_GT(app->gpu().ref_count, 0);
        gputexture_init(texture, &app->gpu());
        image_init(image);
        live_count = tracker().live_count;
        live_bytes = tracker().live_bytes;
        upload_count = tracker().upload_count;
        upload_bytes = tracker().upload_bytes;
    }

    void TearDown() override {
        image_term(image);
        gputexture_term(texture);
        delete window;
        GuiTest::TearDown();
    }

    gpu_t& gpu() { return app->gpu(); }
    gputracker_t& tracker() { return gpu_tracker(gpu()); }

    // The texture's pixels as OpenGL holds them, in the image's format.
    bytes_t readTexture(gputexture_t& t) {
        const imageinfo_t& info = t.header;
        const u32 bpp = pixelformat_bytes_per_pixel(info.format);
        bytes_t out(size_t(info.width) * info.height * bpp);
        EXPECT_TRUE(gpu_make_current(gpu(), nullptr));
        QOpenGLFunctions_3_3_Core* gl = gpu_gl(gpu());
        gl->glBindTexture(GL_TEXTURE_2D, t.handle);
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl->glGetTexImage(GL_TEXTURE_2D, 0, bpp == 3 ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl->glBindTexture(GL_TEXTURE_2D, 0);
        return out;
    }

    // One frame drawing the texture; with release, a second one without it,
    // after which no view holds the texture any more.
    QImage draw(gputexture_t& t, bool release = true) {
        producer.texture = &t;
        QImage drawn = window->grabFramebuffer();
        producer.texture = nullptr;
        if (release) window->grabFramebuffer();
        return drawn;
    }

    static bool isColour(const QImage& image, int x, int y, int r, int g, int b) {
        const QColor c = image.pixelColor(x, y);
        return c.red() == r && c.green() == g && c.blue() == b;
    }

    void expectCounters(s64 live, s64 bytes, s64 uploads, s64 uploaded) {
        EXPECT_EQ(s64(tracker().live_count - live_count), live);
        EXPECT_EQ(s64(tracker().live_bytes - live_bytes), bytes);
        EXPECT_EQ(s64(tracker().upload_count - upload_count), uploads);
        EXPECT_EQ(s64(tracker().upload_bytes - upload_bytes), uploaded);
    }

    GpuWindow* window = nullptr;
    TextureProducer producer;
    gputexture_t texture;
    image_t image;
    u64 live_count = 0, live_bytes = 0, upload_count = 0, upload_bytes = 0;
};

}  // namespace

// A pinned 64x32 level: loaded and counted; the decoded image is let go at
// the upload (OpenGL copied the pixels); drawn with each quadrant in place.
TEST_F(GpuTextureTest, PinnedImageIsUploadedCountedAndDrawn) {
    // the table keeps its reserved entry once it exists
    const u64 pinned_before = std::max<u64>(resource_pinned_size(), 1);
    resource_purge_cache();
    const u64 id = pin_image("level-64x32", 64, 32, PIXELFORMAT_RGBA_8888,
                             pixels(64, 32, 4, 256, [](u32 x, u32 y) { return quadrant(x, y, 64, 32); }));
    ASSERT_NE(id, 0u);

    ASSERT_TRUE(gputexture_create_from_resource(texture, id));
    EXPECT_TRUE(gputexture_is_loaded(texture));
    EXPECT_EQ(texture.resource_refcount.load(), 0);
    EXPECT_EQ(texture.byte_size, 8192u);
    expectCounters(1, 8192, 1, 8192);
    EXPECT_FALSE(imageresource_is_valid(texture.resource));
    EXPECT_EQ(resource_cache_size(RESOURCESLOT_Image), 0u);  // nor kept in the cache

    EXPECT_NE(gputexture_handle(texture), GPUTEXTURE_NO_HANDLE);
    EXPECT_EQ(resource_pinned_size(), pinned_before);

    const QImage drawn = draw(texture, false);
    ASSERT_FALSE(drawn.isNull());
    const struct {
        int x, y, r, g, b;
    } probes[] = {{0, 0, 255, 0, 0},  {31, 15, 255, 0, 0}, {32, 0, 0, 255, 0},    {63, 15, 0, 255, 0},
                  {0, 16, 0, 0, 255}, {31, 31, 0, 0, 255}, {32, 16, 255, 255, 0}, {63, 31, 255, 255, 0},
                  {64, 0, 0, 0, 0},   {10, 32, 0, 0, 0}};
    for (const auto& p : probes)
        EXPECT_TRUE(isColour(drawn, p.x, p.y, p.r, p.g, p.b))
            << p.x << "," << p.y << ": " << drawn.pixelColor(p.x, p.y).name().toStdString();
    // drawn in the view's frame: protected from a purge whatever its age,
    // until the view draws its next frame
    EXPECT_EQ(texture.view_refcount, 1);
    const s64 later = datetime_unix_us() + 3600ll * 1000000;
    EXPECT_FALSE(gputexture_purge(texture, later));
    window->grabFramebuffer();
    EXPECT_EQ(texture.view_refcount, 0);
    EXPECT_TRUE(gputexture_purge(texture, later));
    EXPECT_FALSE(gputexture_is_loaded(texture));
    EXPECT_EQ(texture.header.width, 64u);
    expectCounters(0, 0, 1, 8192);
}

// Destroying a texture lowers the live counters; destroying it again, or
// one never loaded, changes nothing.
TEST_F(GpuTextureTest, DestroyLowersTheLiveCountersOnce) {
    fill_image(image, 16, 8, PIXELFORMAT_RGBA_8888, bytes_t(16 * 8 * 4, 5));
    ASSERT_TRUE(gputexture_update(texture, image));
    expectCounters(1, 512, 1, 512);
    gputexture_destroy(texture);
    expectCounters(0, 0, 1, 512);
    EXPECT_FALSE(gputexture_is_loaded(texture));
    EXPECT_EQ(texture.handle, GPUTEXTURE_NO_HANDLE);
    gputexture_destroy(texture);
    gputexture_t empty;
    gputexture_init(empty, &app->gpu());
    gputexture_destroy(empty);
    gputexture_term(empty);
    expectCounters(0, 0, 1, 512);
}

// Rows that are not a multiple of four bytes (33 RGB pixels) and rows with
// padding after the pixels both arrive whole, by either road.
TEST_F(GpuTextureTest, OddRowsAndPaddedRowsUploadRight) {
    const struct {
        const char* name;
        u32 width, height, format, stride;
    } cases[] = {
        {"33 wide RGB", 33, 5, PIXELFORMAT_RGB_888, 99},
        {"RGB padded", 33, 5, PIXELFORMAT_RGB_888, 99 + 3 * 7},
        {"RGBA padded", 20, 6, PIXELFORMAT_RGBA_8888, 20 * 4 + 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const u32 bpp = pixelformat_bytes_per_pixel(c.format);
        const bytes_t padded = pixels(c.width, c.height, bpp, c.stride, ramp);
        const bytes_t tight = pixels(c.width, c.height, bpp, c.width * bpp, ramp);

        fill_image(image, c.width, c.height, c.format, padded);
        ASSERT_TRUE(gputexture_update(texture, image));
        EXPECT_EQ(readTexture(texture), tight);

        gputexture_t pinned;
        gputexture_init(pinned, &app->gpu());
        ASSERT_TRUE(gputexture_create_from_resource(pinned, pin_image(c.name, c.width, c.height, c.format, padded)));
        EXPECT_EQ(readTexture(pinned), tight);

        // drawn: the last column and row in place
        const QImage drawn = draw(pinned);
        ASSERT_FALSE(drawn.isNull());
        for (const auto& [x, y] : {std::pair<u32, u32>{0, 0}, {c.width - 1, 0}, {c.width - 1, c.height - 1}}) {
            const bytes_t want = ramp(x, y);
            EXPECT_TRUE(isColour(drawn, int(x), int(y), want[0], want[1], want[2])) << x << "," << y;
        }
        gputexture_term(pinned);
        gputexture_destroy(texture);
    }
}

// Images the renderer cannot take are refused by both roads: false, nothing
// loaded, no counter moved, the reason logged, nothing read past the pixels
// (the sanitizer watches the block).
TEST_F(GpuTextureTest, ImagesTheRendererCannotTakeAreRefused) {
    const u32 max = gpu_max_texture_size(gpu());
    ASSERT_GE(max, 4096u);
    const bytes_t rows4x4 = bytes_t(33 * 3 * 4, 9);
    const struct {
        const char* name;
        u32 width, height, format;
        bytes_t bytes;
    } cases[] = {
        {"no width", 0, 4, PIXELFORMAT_RGB_888, rows4x4},
        {"no height", 33, 0, PIXELFORMAT_RGB_888, rows4x4},
        {"wider than the limit", max + 1, 1, PIXELFORMAT_RGBA_8888, bytes_t(size_t(max + 1) * 4, 1)},
        {"taller than the limit", 1, max + 1, PIXELFORMAT_RGBA_8888, bytes_t(size_t(max + 1) * 4, 1)},
        {"ABGR", 4, 4, PIXELFORMAT_ABGR_8888, bytes_t(64, 1)},
        {"grey", 4, 4, PIXELFORMAT_L_8, bytes_t(16, 1)},
        {"unknown format", 4, 4, 77, bytes_t(64, 1)},
        {"no pixels", 33, 4, PIXELFORMAT_RGB_888, bytes_t()},
        {"three rows of four", 33, 4, PIXELFORMAT_RGB_888, bytes_t(33 * 3 * 3, 9)},
        {"a byte short", 33, 4, PIXELFORMAT_RGB_888, bytes_t(33 * 3 * 4 - 1, 9)},
        {"a byte over", 33, 4, PIXELFORMAT_RGB_888, bytes_t(33 * 3 * 4 + 1, 9)},
        {"rows not whole pixels", 33, 4, PIXELFORMAT_RGB_888, bytes_t(100 * 4, 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = logText();
        fill_image(image, c.width, c.height, c.format, c.bytes);
        EXPECT_FALSE(gputexture_update(texture, image));
        EXPECT_FALSE(gputexture_is_loaded(texture));

        const u64 id = pin_image(c.name, c.width, c.height, c.format, c.bytes);
        ASSERT_NE(id, 0u);
        EXPECT_FALSE(gputexture_create_from_resource(texture, id));
        EXPECT_FALSE(gputexture_is_loaded(texture));
        EXPECT_FALSE(imageresource_is_valid(texture.resource));
        EXPECT_EQ(texture.resource_refcount.load(), 0);
        expectCounters(0, 0, 0, 0);
        const std::string log = logText().substr(before.size());
        EXPECT_NE(log.find("unable to upload texture"), std::string::npos) << log;
    }
    // the texture takes a good image afterwards
    fill_image(image, 2, 2, PIXELFORMAT_RGB_888, bytes_t(12, 200));
    EXPECT_TRUE(gputexture_update(texture, image));
    expectCounters(1, 12, 1, 12);
}

// A live-view stream: frames of one size reuse the texture; a new size
// re-creates it once; the live counters follow, and come back at the end.
TEST_F(GpuTextureTest, LiveViewStreamRecreatesOnceWhenTheSizeChanges) {
    u32 uploads = 0;
    u64 uploaded = 0;
    auto frame = [&](u32 w, u32 h, u8 level) {
        fill_image(image, w, h, PIXELFORMAT_RGB_888, bytes_t(size_t(w) * h * 3, level));
        ASSERT_TRUE(gputexture_update(texture, image));
        ++uploads;
        uploaded += u64(w) * h * 3;
        EXPECT_EQ(readTexture(texture), bytes_t(size_t(w) * h * 3, level));
    };
    frame(64, 48, 10);
    const u32 first = texture.handle;
    frame(64, 48, 20);
    frame(64, 48, 30);
    EXPECT_EQ(texture.handle, first);  // the same texture, updated
    expectCounters(1, 64 * 48 * 3, uploads, s64(uploaded));

    frame(40, 30, 40);
    frame(40, 30, 50);
    expectCounters(1, 40 * 30 * 3, uploads, s64(uploaded));
    EXPECT_EQ(texture.header.width, 40u);

    // the same size in another format is another texture too
    fill_image(image, 40, 30, PIXELFORMAT_RGBA_8888, bytes_t(40 * 30 * 4, 60));
    ASSERT_TRUE(gputexture_update(texture, image));
    expectCounters(1, 40 * 30 * 4, uploads + 1, s64(uploaded + 40 * 30 * 4));

    gputexture_destroy(texture);
    expectCounters(0, 0, uploads + 1, s64(uploaded + 40 * 30 * 4));
}

// A purge releases only a loaded texture last read before `before` that no
// view frame and no pending upload holds; the header stays.
TEST_F(GpuTextureTest, PurgeReleasesOnlyUnprotectedTextures) {
    gpuview_t view;
    gpuview_init(view);
    const struct {
        const char* name;
        bool drawn;    // listed by a view's current frame
        bool pending;  // the renderer still holds its pixels
        bool recent;   // read after `before`
        bool purged;
    } cases[] = {
        {"idle", false, false, false, true},
        {"drawn this frame", true, false, false, false},
        {"pixels pending", false, true, false, false},
        {"read after before", false, false, true, false},
    };
    s64 uploads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(gputexture_create_from_resource(
            texture, pin_image(c.name, 8, 4, PIXELFORMAT_RGBA_8888, bytes_t(8 * 4 * 4, 7))));
        ++uploads;
        gputexture_handle(texture);
        gputexture_header(texture);
        // now is after the read
        s64 now = datetime_unix_us();
        while (now <= texture.last_use) now = datetime_unix_us();
        if (c.recent) texture.last_use = now + 1;
        if (c.drawn) gpuview_use_texture(view, &texture);
        if (c.pending) texture.resource_refcount.fetch_add(1);

        EXPECT_EQ(gputexture_purge(texture, now), c.purged);
        EXPECT_EQ(gputexture_is_loaded(texture), !c.purged);
        EXPECT_EQ(texture.header.width, 8u);
        EXPECT_EQ(texture.header.height, 4u);
        expectCounters(c.purged ? 0 : 1, c.purged ? 0 : 128, uploads, uploads * 128);

        // once nothing holds it any more, it goes
        if (c.pending) texture.resource_refcount.fetch_sub(1);
        gpuview_begin_frame(view);
        EXPECT_EQ(texture.view_refcount, 0);
        if (!c.purged) {
            EXPECT_TRUE(gputexture_purge(texture, texture.last_use + 1));
        }
        EXPECT_FALSE(gputexture_is_loaded(texture));
        expectCounters(0, 0, uploads, uploads * 128);
    }
    gpuview_term(view);
}

// A texture never loaded has an empty header, and reading it stamps the use.
TEST_F(GpuTextureTest, HeaderOfANeverLoadedTextureIsEmptyAndStamped) {
    EXPECT_EQ(texture.last_use, 0);
    const s64 before = datetime_unix_us();
    const imageinfo_t& header = gputexture_header(texture);
    EXPECT_EQ(header.width, 0u);
    EXPECT_EQ(header.height, 0u);
    EXPECT_GE(texture.last_use, before);
    EXPECT_LE(texture.last_use, datetime_unix_us());
    EXPECT_FALSE(gputexture_purge(texture, datetime_unix_us() + 1));
}

// While the renderer holds the previous pixels a re-creation is refused and
// reported, and the texture keeps what it has; the next pin then takes.
TEST_F(GpuTextureTest, RecreationWhilePixelsArePendingIsRefused) {
    ASSERT_TRUE(gputexture_create_from_resource(texture,
                                                pin_image("first", 4, 2, PIXELFORMAT_RGB_888, bytes_t(4 * 2 * 3, 11))));
    const u32 handle = texture.handle;
    texture.resource_refcount.fetch_add(1);

    const u64 second = pin_image("second", 6, 2, PIXELFORMAT_RGB_888, bytes_t(6 * 2 * 3, 22));
    zwtest::StdoutCapture out;
    EXPECT_FALSE(gputexture_create_from_resource(texture, second));
    EXPECT_NE(out.take().find(": ASSERT: "), std::string::npos);
    EXPECT_TRUE(gputexture_is_loaded(texture));
    EXPECT_EQ(texture.handle, handle);
    EXPECT_EQ(texture.header.width, 4u);
    EXPECT_EQ(readTexture(texture), bytes_t(4 * 2 * 3, 11));
    expectCounters(1, 24, 1, 24);

    texture.resource_refcount.fetch_sub(1);
    ASSERT_TRUE(gputexture_create_from_resource(texture, second));
    EXPECT_EQ(texture.header.width, 6u);
    EXPECT_EQ(readTexture(texture), bytes_t(6 * 2 * 3, 22));
    expectCounters(1, 36, 2, 60);
    // an id no longer pinned (taken above) is refused, as the resources report
    zwtest::StdoutCapture again;
    EXPECT_FALSE(gputexture_create_from_resource(texture, second));
    again.take();
    EXPECT_FALSE(gputexture_is_loaded(texture));
}

// Without a renderer (the last window gone) nothing can be uploaded: the
// texture stays empty and the reason is logged.
TEST_F(GpuTextureTest, WithoutARendererUploadsAreRefused) {
    delete window;
    window = nullptr;
    ASSERT_EQ(gpu().ref_count, 0);
    const std::string before = logText();
    fill_image(image, 4, 4, PIXELFORMAT_RGBA_8888, bytes_t(64, 3));
    EXPECT_FALSE(gputexture_update(texture, image));
    EXPECT_FALSE(gputexture_create_from_resource(
        texture, pin_image("no renderer", 4, 4, PIXELFORMAT_RGBA_8888, bytes_t(64, 3))));
    EXPECT_FALSE(gputexture_is_loaded(texture));
    EXPECT_FALSE(imageresource_is_valid(texture.resource));
    expectCounters(0, 0, 0, 0);
    EXPECT_NE(logText().substr(before.size()).find("unable to upload texture 4x4 RGBA_8888: no renderer"),
              std::string::npos);
}
