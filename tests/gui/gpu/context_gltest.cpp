// The GPU context on a real OpenGL context (Xvfb, Mesa's llvmpipe): set-up and
// tear-down with the windows attached to it, the fonts, the ImGui renderer,
// checked against ImGui's stock OpenGL 3 backend, and the frame of a scene.
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QTest>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui_fixture.h"
#include "shot_support.h"
#include "zw/gui/gpu/context.h"
#include "zw/gui/gpu/photo.h"
#include "zw/gui/gpu/texture.h"
#include "zw/gui/gpu/tracker.h"
#include "zw/gui/scene/scene.h"
#include "zw/gui/gpu/window.h"
#include "zw/core/config.h"
#include "zw/image/imagecodec.h"

using namespace zw;

namespace {

// Draws one ImGui frame of the window's view: clear, then the body's drawing.
struct ImGuiProducer : GpuWindow::ContentProducer {
    std::function<void()> body;
    float pulse = 0.0f;
    u32 clear = 0x000000ffu;

    void produce(gpu_t* gpu, gpuview_t* view, gpuframe_t* frame, gpuinput_t*) override {
        gpu_clear_view(*gpu, clear);
        gpuview_begin_imgui_frame(*gpu, *view, nullptr, *frame);
        if (body) body();
        gpu_render_imgui(*gpu, *view, pulse);
    }
};

// Draws the view's last ImGui draw data again with the stock backend; its
// textures are given as OpenGL names (null: the stock backend's font texture).
struct StockProducer : GpuWindow::ContentProducer {
    u32 clear = 0x000000ffu;

    void produce(gpu_t* gpu, gpuview_t* view, gpuframe_t*, gpuinput_t*) override {
        gpu_clear_view(*gpu, clear);
        ImGui::SetCurrentContext(view->imgui_ctx);
        ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
        ImGui_ImplOpenGL3_NewFrame();  // makes its program and font texture
        ImDrawData* data = ImGui::GetDrawData();
        ASSERT_NE(data, nullptr);
        std::vector<std::pair<ImDrawCmd*, ImTextureID>> patched;
        for (int n = 0; n < data->CmdListsCount; ++n)
            for (ImDrawCmd& cmd : data->CmdLists[n]->CmdBuffer) {
                patched.emplace_back(&cmd, cmd.TextureId);
                cmd.TextureId = cmd.TextureId ? ImTextureID(intptr_t(gputexture_from_imgui_id(cmd.TextureId)->handle))
                                              : ImGui::GetIO().Fonts->TexID;
            }
        ImGui_ImplOpenGL3_RenderDrawData(data);
        for (auto& [cmd, id] : patched) cmd->TextureId = id;
        ImGui_ImplOpenGL3_Shutdown();  // gives the atlas its texture id back (none)
        ImGui::SetCurrentContext(nullptr);
    }
};

// A scene's frame of the window's view, as the display pane runs it; with
// withoutId the view shows no renderer id for the frame.
struct SceneProducer : GpuWindow::ContentProducer {
    scene_t scene;
    scenesettings_t settings;
    bool withoutId = false;

    explicit SceneProducer(gpu_t& gpu) {
        scene_init(scene, &gpu, nullptr);
        scenesettings_init(settings);
    }
    ~SceneProducer() override {
        scene_term(scene);
        scenesettings_term(settings);
    }
    void produce(gpu_t* gpu, gpuview_t* view, gpuframe_t* frame, gpuinput_t*) override {
        const i32 id = view->view_id;
        if (withoutId) view->view_id = -1;
        gpu_render_scene(*gpu, *view, scene, *frame, settings);
        view->view_id = id;
    }
};

class GpuGlTest : public apptest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The three font files, from where the build takes them.
        directory_set(gpu().font_dir, string_scope_t(makeFontDir("fonts", true, false).c_str()).s);
    }

    gpu_t& gpu() { return app->gpu(); }

    // A folder holding DejaVuSans, DejaVuSansMono (cut to 1000 bytes when
    // asked) and, when asked, MaterialIcons-Regular.
    static std::string makeFontDir(const char* name, bool icons, bool truncate_mono) {
        const std::string dir = zwtest::make_temp_dir(name);
        namespace fs = std::filesystem;
        fs::copy_file(ZW_FONT_SANS, dir + "/DejaVuSans.ttf");
        fs::copy_file(ZW_FONT_MONO, dir + "/DejaVuSansMono.ttf");
        if (truncate_mono) fs::resize_file(dir + "/DejaVuSansMono.ttf", 1000);
        if (icons) fs::copy_file(ZW_FONT_ICONS, dir + "/MaterialIcons-Regular.ttf");
        return dir;
    }

    // A window of that size on the screen, its producer set.
    std::unique_ptr<GpuWindow> showWindow(int width, int height, GpuWindow::ContentProducer* producer) {
        auto window = std::make_unique<GpuWindow>(&app->gpu(), &ctx->logic);
        window->setContentProducer(producer);
        window->resize(width, height);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), 60000));
        return window;
    }

    static u32 pixel(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFFu; }

    // The largest difference of a colour channel between two images of one size.
    static int maxChannelDifference(const QImage& a, const QImage& b) {
        int most = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                 std::abs(qBlue(p) - qBlue(q))});
            }
        return most;
    }

    static std::string optionValue(const char* key) {
        config_t cfg;
        config_init(cfg);
        std::string value;
        if (config_open(cfg, string_scope_t(key).s)) value = string_cstr(config_value(cfg));
        config_term(cfg);
        return value;
    }
};

// An image in memory: pixel (x, y) from the function as r, g, b.
struct TestImage {
    image_t image;
    TestImage(u32 width, u32 height, u32 format, const std::function<u32(u32 x, u32 y)>& rgb) {
        image_init(image);
        EXPECT_TRUE(bitmap_alloc(image.bitmap, width, height, format, ORIENTATION_None));
        u32 stride = 0;
        u8* pixels = nullptr;
        EXPECT_TRUE(bitmap_lock(image.bitmap, nullptr, stride, pixels));
        const u32 bpp = pixelformat_bytes_per_pixel(format);
        for (u32 y = 0; y < height; ++y)
            for (u32 x = 0; x < width; ++x) {
                const u32 c = rgb(x, y);
                u8* p = pixels + y * stride + x * bpp;
                p[0] = u8(c >> 16);
                p[1] = u8(c >> 8);
                p[2] = u8(c);
                if (bpp == 4) p[3] = 255;
            }
        bitmap_unlock(image.bitmap);
    }
    ~TestImage() { image_term(image); }
};

// A texture of the context, filled from an image in memory.
struct TestTexture {
    gputexture_t texture;
    explicit TestTexture(gpu_t& gpu) { gputexture_init(texture, &gpu); }
    ~TestTexture() {
        gputexture_destroy(texture);
        gputexture_term(texture);
    }
};

TEST_F(GpuGlTest, FirstAttachSetsTheRendererUp) {
    ImGuiProducer producer;
    auto first = showWindow(200, 120, &producer);
    first->grabFramebuffer();
    const std::string log = logText();
    EXPECT_EQ(zwtest::count_of(log, "Renderer: "), 1) << log;
    EXPECT_EQ(zwtest::count_of(log, "(multiwindow: true)"), 1) << log;
    EXPECT_EQ(log.find("unable to create"), std::string::npos);
    EXPECT_EQ(gpu().ref_count, 1);
    EXPECT_EQ(gpuview_id(first->view()), 0);
    EXPECT_TRUE(first->view().primary);
    EXPECT_TRUE(gpu_multiwindow(gpu()));

    // The renderer's limit, also in the option the image pipeline reads.
    ASSERT_TRUE(gpu_make_current(gpu()));
    GLint max_size = 0;
    gpu_gl(gpu())->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    EXPECT_GT(max_size, 0);
    EXPECT_EQ(gpu_max_texture_size(gpu()), u32(max_size));
    EXPECT_EQ(optionValue("zwimage.max_texture_size"), std::to_string(max_size));

    // The context is OpenGL 3.3 core or later, without vertical sync.
    const QSurfaceFormat format = gpu_glcontext(gpu())->format();
    EXPECT_GE(std::make_pair(format.majorVersion(), format.minorVersion()), std::make_pair(3, 3));
    EXPECT_EQ(format.profile(), QSurfaceFormat::CoreProfile);
    EXPECT_EQ(format.swapInterval(), 0);

    // Rendering a view whose ImGui frame never began draws nothing (ImGui
    // itself would abort).
    gpu_render_imgui(gpu(), first->view(), 0.0f);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

// A second window gets id 1 and draws a texture made outside any window
// frame; detaching every window ends the renderer, and the next attach
// builds it again with its program and fonts.
TEST_F(GpuGlTest, WindowsShareTheRenderer) {
    ImGuiProducer producer;
    auto first = showWindow(160, 100, &producer);
    first->grabFramebuffer();

    // Made with the offscreen surface current: 2 x 2 pixels, red, green / blue, white.
    TestImage image(2, 2, PIXELFORMAT_RGB_888, [](u32 x, u32 y) {
        const u32 colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
        return colours[y * 2 + x];
    });
    TestTexture t{gpu()};
    ASSERT_TRUE(gputexture_update(t.texture, image.image));

    ImGuiProducer second_producer;
    second_producer.body = [&] {
        ImGui::GetBackgroundDrawList()->AddImage(gputexture_imgui_id(&t.texture), ImVec2(0, 0), ImVec2(80, 80));
    };
    auto second = showWindow(80, 80, &second_producer);
    const QImage drawn = second->grabFramebuffer();
    EXPECT_EQ(gpuview_id(second->view()), 1);
    EXPECT_FALSE(second->view().primary);
    EXPECT_TRUE(gpuview_is_valid(second->view()));
    EXPECT_EQ(gpu().ref_count, 2);
    ASSERT_EQ(drawn.size(), QSize(80, 80));
    EXPECT_EQ(pixel(drawn, 20, 20), 0xFF0000u);
    EXPECT_EQ(pixel(drawn, 60, 20), 0x00FF00u);
    EXPECT_EQ(pixel(drawn, 20, 60), 0x0000FFu);
    EXPECT_EQ(pixel(drawn, 60, 60), 0xFFFFFFu);
    // Drawing it listed the texture as used by that view.
    ASSERT_EQ(array_size(second->view().used_textures), 1u);
    EXPECT_EQ(array_get(second->view().used_textures, 0), &t.texture);
    EXPECT_EQ(t.texture.view_refcount, 1);

    gputexture_destroy(t.texture);
    second.reset();
    EXPECT_EQ(t.texture.view_refcount, 0);
    EXPECT_EQ(gpu().ref_count, 1);
    EXPECT_EQ(gpu().views, 1u);
    first.reset();
    EXPECT_EQ(gpu().ref_count, 0);
    EXPECT_EQ(gpu().views, 0u);
    EXPECT_EQ(gpu_glcontext(gpu()), nullptr);
    EXPECT_EQ(gpu().imgui_program, 0u);
    for (ImFont* f : gpu().fonts) EXPECT_EQ(f, nullptr);

    auto again = showWindow(100, 60, &producer);
    again->grabFramebuffer();
    EXPECT_EQ(gpuview_id(again->view()), 0);
    EXPECT_TRUE(again->view().primary);
    EXPECT_NE(gpu().imgui_program, 0u);
    EXPECT_NE(gpu().font_texture, 0u);
    for (ImFont* f : gpu().fonts) EXPECT_NE(f, nullptr);
    EXPECT_EQ(zwtest::count_of(logText(), "Renderer: "), 2);
}

// A context that cannot be had (a version no driver gives) is logged and
// undone: the window never renders, and a later window tries again.
TEST_F(GpuGlTest, FailedSetUp) {
    gpu().gl_major = 9;
    gpu().gl_minor = 9;
    ImGuiProducer producer;
    int frames = 0;
    producer.body = [&] { ++frames; };
    auto failed = showWindow(120, 80, &producer);
    EXPECT_TRUE(failed->grabFramebuffer().isNull());
    EXPECT_TRUE(failed->allocated());
    EXPECT_EQ(gpuview_id(failed->view()), -1);
    EXPECT_FALSE(gpuview_is_valid(failed->view()));
    EXPECT_EQ(gpu().ref_count, 0);
    EXPECT_EQ(gpu_glcontext(gpu()), nullptr);
    EXPECT_EQ(frames, 0);
    const std::string log = logText();
    EXPECT_EQ(zwtest::count_of(log, "unable to create an OpenGL 3.3 core context: "), 1) << log;
    EXPECT_EQ(log.find("Renderer: "), std::string::npos);

    gpu().gl_major = 3;
    gpu().gl_minor = 3;
    auto later = showWindow(120, 80, &producer);
    EXPECT_FALSE(later->grabFramebuffer().isNull());
    EXPECT_EQ(gpuview_id(later->view()), 0);
    EXPECT_GT(frames, 0);
    // The failed window's end leaves the working one's renderer alone.
    failed.reset();
    EXPECT_EQ(gpu().ref_count, 1);
    EXPECT_NE(gpu_glcontext(gpu()), nullptr);
}

// Ending the context twice (the application's quit runs twice) changes
// nothing the second time and reports no failed check.
TEST_F(GpuGlTest, TermTwice) {
    {
        ImGuiProducer producer;
        auto window = showWindow(64, 64, &producer);
        window->grabFramebuffer();
    }
    zwtest::StdoutCapture out;
    gpu_term(gpu());
    gpu_term(gpu());
    EXPECT_EQ(out.take().find("ASSERT"), std::string::npos);
    EXPECT_FALSE(gpu().is_initialised);
    gpu_init(gpu());  // the application ends it once more
}

// The OpenGL debug output reaches the log through the callbacks: an error of
// the driver gives the fatal line (file "opengl", line 0) and goes on.
TEST_F(GpuGlTest, DebugOutputIsLogged) {
    ImGuiProducer producer;
    auto window = showWindow(64, 64, &producer);
    window->grabFramebuffer();
    ASSERT_NE(gpu().debug_logger, nullptr);
    ASSERT_TRUE(gpu_make_current(gpu()));
    gpu_gl(gpu())->glBindTexture(0x1234, 0);  // not a texture target
    EXPECT_EQ(gpu_gl(gpu())->glGetError(), GLenum(GL_INVALID_ENUM));
    const std::string log = logText();
    EXPECT_NE(log.find("Error:  0] opengl:0: OpenGL "), std::string::npos) << log;
    EXPECT_FALSE(window->grabFramebuffer().isNull());
}

// ---------------------------------------------------------------------------
// Fonts

TEST_F(GpuGlTest, FifteenFontsFromTheThreeFiles) {
    ImGuiProducer producer;
    auto window = showWindow(64, 64, &producer);
    window->grabFramebuffer();
    const gpu_t& g = gpu();
    for (u32 t = 0; t < GPU_NUM_FONTS; ++t) ASSERT_NE(gpu_font(g, t), nullptr) << t;
    // ImGui's default (the atlas's first font) is Regular12; the vector
    // layer's "sans" and "mono" (20 px) follow the fifteen, ImGui's own font
    // comes last.
    ASSERT_EQ(g.font_atlas.Fonts.Size, 18);
    EXPECT_EQ(g.font_atlas.Fonts[0], gpu_font(g, GPUFONTTYPE_Regular12));
    EXPECT_EQ(g.font_atlas.Fonts[15], g.vg_fonts[0]);
    EXPECT_EQ(g.font_atlas.Fonts[16], g.vg_fonts[1]);
    EXPECT_STREQ(g.vg_fonts[0]->GetDebugName(), "DejaVuSans.ttf, 20px");
    EXPECT_STREQ(g.vg_fonts[1]->GetDebugName(), "DejaVuSansMono.ttf, 20px");
    struct Want {
        gpufonttype type;
        const char* name;
        float size;
    };
    const Want want[] = {{GPUFONTTYPE_Regular12, "DejaVuSans.ttf, 12px", 12},
                         {GPUFONTTYPE_Regular48, "DejaVuSans.ttf, 48px", 48},
                         {GPUFONTTYPE_Mono, "DejaVuSansMono.ttf, 14px", 14},
                         {GPUFONTTYPE_Icon12, "MaterialIcons-Regular.ttf, 12px", 12},
                         {GPUFONTTYPE_Icon36, "MaterialIcons-Regular.ttf, 36px", 36}};
    for (const Want& w : want) {
        const ImFont* f = gpu_font(g, w.type);
        EXPECT_STREQ(f->GetDebugName(), w.name);
        EXPECT_FLOAT_EQ(f->FontSize, w.size);
    }
    // The icon faces hold the one icon, the text faces text.
    for (u32 t = GPUFONTTYPE_Icon12; t <= GPUFONTTYPE_Icon48; ++t) {
        EXPECT_NE(gpu_font(g, t)->FindGlyphNoFallback(0xE15A), nullptr) << t;
        EXPECT_EQ(gpu_font(g, t)->FindGlyphNoFallback('A'), nullptr) << t;
    }
    EXPECT_NE(gpu_font(g, GPUFONTTYPE_Regular16)->FindGlyphNoFallback('A'), nullptr);
    EXPECT_NE(gpu_font(g, GPUFONTTYPE_Mono)->FindGlyphNoFallback('0'), nullptr);
}

// A missing icon file leaves the icon fonts null; a damaged Mono file only
// the Mono font: the atlas is still built and shown.
TEST_F(GpuGlTest, MissingAndDamagedFontFiles) {
    struct Case {
        const char* name;
        bool icons;
        bool truncate_mono;
    };
    for (const Case& c : {Case{"noicons", false, false}, Case{"badmono", true, true}}) {
        SCOPED_TRACE(c.name);
        directory_set(gpu().font_dir, string_scope_t(makeFontDir(c.name, c.icons, c.truncate_mono).c_str()).s);
        for (file_t& f : gpu().font_files) file_clear(f);
        ImGuiProducer producer;
        producer.body = [] { ImGui::Text("text"); };
        auto window = showWindow(64, 64, &producer);
        EXPECT_FALSE(window->grabFramebuffer().isNull());
        for (u32 t = 0; t < GPU_NUM_FONTS; ++t) {
            const bool missing = c.truncate_mono ? t == GPUFONTTYPE_Mono : t >= GPUFONTTYPE_Icon12;
            EXPECT_EQ(gpu_font(gpu(), t) == nullptr, missing) << t;
        }
        EXPECT_TRUE(gpu().font_atlas.IsBuilt());
        EXPECT_NE(gpu().font_texture, 0u);
    }
}

// ---------------------------------------------------------------------------
// The ImGui renderer

// Filled shapes, text, an image, a clip rectangle on the bottom edge and a
// list of more than 65,535 vertices come out as the stock backend draws them.
TEST_F(GpuGlTest, SamePixelsAsTheStockBackend) {
    const int width = 320, height = 240;
    ImGuiProducer ours;
    ours.clear = 0x202020ffu;
    auto window = showWindow(width, height, &ours);
    TestImage image(16, 16, PIXELFORMAT_RGBA_8888, [](u32 x, u32 y) { return (x * 16) << 16 | (y * 16) << 8 | 0x80; });
    TestTexture t{gpu()};
    ASSERT_TRUE(gputexture_update(t.texture, image.image));
    ours.body = [&] {
        ImDrawList* dl = ImGui::GetBackgroundDrawList();
        dl->AddRectFilled(ImVec2(10, 10), ImVec2(110, 60), IM_COL32(200, 40, 40, 255));
        dl->AddRectFilled(ImVec2(60, 30), ImVec2(160, 90), IM_COL32(40, 200, 40, 128));  // blended
        dl->AddCircleFilled(ImVec2(250, 50), 30, IM_COL32(250, 250, 60, 255));
        dl->AddText(gpu_font(gpu(), GPUFONTTYPE_Regular24), 24, ImVec2(10, 100), IM_COL32_WHITE, "Pelloro 5 gj");
        dl->AddImage(gputexture_imgui_id(&t.texture), ImVec2(200, 100), ImVec2(264, 164));
        // Clipped to the bottom 20 rows: only they show.
        dl->PushClipRect(ImVec2(0, height - 20), ImVec2(100, height));
        dl->AddRectFilled(ImVec2(0, height - 60), ImVec2(100, height), IM_COL32(60, 60, 250, 255));
        dl->PopClipRect();
        // 17,000 small quads: 68,000 vertices in one list.
        ImDrawList* fg = ImGui::GetForegroundDrawList();
        for (int i = 0; i < 17000; ++i) {
            const float x = 120 + float(i % 170), y = 170 + float(i / 170) * 0.6f;
            fg->AddRectFilled(ImVec2(x, y), ImVec2(x + 1, y + 1), IM_COL32(i % 256, 128, 255 - i % 256, 255));
        }
    };
    const QImage mine = window->grabFramebuffer();
    ASSERT_EQ(mine.size(), QSize(width, height));

    // The draw data did need a vertex offset.
    ImGui::SetCurrentContext(window->view().imgui_ctx);
    const ImDrawData* data = ImGui::GetDrawData();
    bool offset_used = false;
    for (int n = 0; n < data->CmdListsCount; ++n)
        for (const ImDrawCmd& cmd : data->CmdLists[n]->CmdBuffer) offset_used = offset_used || cmd.VtxOffset > 0;
    ImGui::SetCurrentContext(nullptr);
    EXPECT_TRUE(offset_used);

    StockProducer stock;
    stock.clear = ours.clear;
    window->setContentProducer(&stock);
    const QImage reference = window->grabFramebuffer();
    ASSERT_EQ(reference.size(), mine.size());
    EXPECT_LE(maxChannelDifference(mine, reference), 1);

    // And it is a picture, not two empty frames.
    EXPECT_EQ(pixel(mine, 20, 20), 0xC82828u);
    EXPECT_EQ(pixel(mine, 50, height - 5), 0x3C3CFAu);
    EXPECT_EQ(pixel(mine, 50, height - 30), 0x202020u);
    EXPECT_EQ(pixel(mine, 200 + 4 * 5 + 2, 100 + 4 * 3 + 2), 0x503080u);
    int lit = 0;
    for (int x = 10; x < 190; ++x)
        for (int y = 100; y < 130; ++y) lit += pixel(mine, x, y) != 0x202020u;
    EXPECT_GT(lit, 100);  // the text
    int strip = 0;
    for (int x = 120; x < 290; ++x) strip += pixel(mine, x, 229) != 0x202020u;
    EXPECT_GT(strip, 150);  // the last of the quads
    // The texture goes with the context; the window's view lets go of it.
    gputexture_destroy(t.texture);
    window.reset();
}

// Highlighting (callback 1) with pulse 1 inverts grey levels 0.48 or more
// from mid grey and leaves the others; brightness (callback 2) scales the
// colour, and both hold for the later lists of the frame.
TEST_F(GpuGlTest, HighlightAndBrightnessCallbacks) {
    const u32 levels[] = {0, 5, 250, 255, 6, 128, 249};
    const bool inverted[] = {true, true, true, true, false, false, false};
    ImGuiProducer producer;
    producer.pulse = 1.0f;
    auto window = showWindow(70, 50, &producer);
    TestImage image(7, 1, PIXELFORMAT_RGB_888, [&](u32 x, u32) { return levels[x] * 0x010101u; });
    TestTexture t{gpu()};
    ASSERT_TRUE(gputexture_update(t.texture, image.image));
    producer.body = [&] {
        ImDrawList* bg = ImGui::GetBackgroundDrawList();
        bg->AddImage(gputexture_imgui_id(&t.texture), ImVec2(0, 0), ImVec2(70, 10));  // plain
        bg->AddCallback(reinterpret_cast<ImDrawCallback>(GPU_CALLBACK_HIGHLIGHT), reinterpret_cast<void*>(1));
        bg->AddImage(gputexture_imgui_id(&t.texture), ImVec2(0, 10), ImVec2(70, 20));  // highlighted
        bg->AddCallback(reinterpret_cast<ImDrawCallback>(GPU_CALLBACK_HIGHLIGHT), nullptr);
        bg->AddCallback(reinterpret_cast<ImDrawCallback>(GPU_CALLBACK_BRIGHTNESS), reinterpret_cast<void*>(127));
        bg->AddRectFilled(ImVec2(0, 20), ImVec2(70, 30), IM_COL32(200, 100, 50, 255));  // half
        // The foreground list comes later in the frame: still half.
        ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0, 30), ImVec2(70, 40), IM_COL32(255, 255, 255, 255));
        ImDrawList* fg = ImGui::GetForegroundDrawList();
        fg->AddCallback(reinterpret_cast<ImDrawCallback>(GPU_CALLBACK_BRIGHTNESS), reinterpret_cast<void*>(255));
        fg->AddRectFilled(ImVec2(0, 40), ImVec2(70, 50), IM_COL32(200, 100, 50, 255));  // full again
    };
    const QImage drawn = window->grabFramebuffer();
    ASSERT_EQ(drawn.size(), QSize(70, 50));
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(levels[i]);
        const int plain = qRed(drawn.pixel(i * 10 + 5, 5));
        const int lit = qRed(drawn.pixel(i * 10 + 5, 15));
        EXPECT_EQ(plain, int(levels[i]));
        EXPECT_NEAR(lit, inverted[i] ? 255 - int(levels[i]) : int(levels[i]), 1);
    }
    const QRgb half = drawn.pixel(35, 25);
    EXPECT_NEAR(qRed(half), 100, 1);
    EXPECT_NEAR(qGreen(half), 50, 1);
    EXPECT_NEAR(qBlue(half), 25, 1);
    EXPECT_NEAR(qRed(drawn.pixel(35, 35)), 127, 1);
    EXPECT_EQ(pixel(drawn, 35, 45), 0xC86432u);
    // Drawn twice in the frame: two entries, two references.
    EXPECT_EQ(array_size(window->view().used_textures), 2u);
    EXPECT_EQ(t.texture.view_refcount, 2);
    gputexture_destroy(t.texture);
    window.reset();
}

// A scene frame clears the view with the settings' background colour (the
// scene's windows are filled with it too): a new colour shows from the
// next frame on.
TEST_F(GpuGlTest, SceneFrameClearsWithTheBackgroundColour) {
    SceneProducer producer{gpu()};
    auto window = showWindow(320, 200, &producer);
    const std::pair<colour_t, u32> colours[] = {
        {{0.2f, 0.4f, 0.6f, 1.0f}, 0x336699u}, {{1.0f, 0.6f, 0.2f, 1.0f}, 0xff9933u}, {{0, 0, 0, 1.0f}, 0u}};
    for (const auto& [colour, rgb] : colours) {
        producer.settings.backgroundColour = colour;
        const QImage frame = window->grabFramebuffer();
        EXPECT_EQ(apptest::commonestColour(frame), rgb) << std::hex << rgb;
    }
    EXPECT_GE(producer.scene.frame_count, 3u);
    window.reset();
}

// A view without a renderer id: the failed check is logged, and the frame
// still clears, ends and renders the view's ImGui frame, and lets the
// tracker send the decode request queued meanwhile.
TEST_F(GpuGlTest, SceneFrameOfAViewWithoutId) {
    SceneProducer producer{gpu()};
    producer.settings.backgroundColour = colour_t{0.2f, 0.4f, 0.6f, 1.0f};
    auto window = showWindow(320, 200, &producer);
    window->grabFramebuffer();

    const std::string file = zwtest::make_temp_dir("sceneframe") + "/photo.jpg";
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString(file), "JPEG"));
    gputracker_t& tracker = gpu_tracker(gpu());
    gpuphoto_t* asset = gputracker_new_asset(tracker);
    ASSERT_NE(asset, nullptr);
    filename_scope_t name;
    filename_set(name.f, string_scope_t(file.c_str()));
    gpuphoto_set_file(*asset, name.f);
    gpuphoto_request(*asset, 1u);
    ASSERT_EQ(array_size(tracker.photos_pending), 1u);

    producer.settings.backgroundColour = colour_t{1.0f, 0.6f, 0.2f, 1.0f};
    producer.withoutId = true;
    const size_t from = logText().size();
    const QImage frame = window->grabFramebuffer();
    EXPECT_NE(logText().find("ASSERT: view.view_id >= 0", from), std::string::npos) << logText().substr(from);
    EXPECT_EQ(apptest::commonestColour(frame), 0xff9933u);
    const ImGuiContext& imgui = *window->view().imgui_ctx;
    EXPECT_FALSE(imgui.WithinFrameScope);
    EXPECT_EQ(imgui.FrameCountRendered, imgui.FrameCount);
    EXPECT_EQ(array_size(tracker.photos_pending), 0u);
    EXPECT_EQ(array_size(tracker.requests.tasks), 1u);
    // The request reached the image thread: its answer's level is uploaded
    // (and released again by a later frame's purge, as no view draws it).
    const u64 uploads = tracker.upload_count;
    producer.withoutId = false;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            app->handleUpdate();
            return tracker.upload_count > uploads;
        },
        60000));
    gputracker_delete_asset(tracker, asset);
    window.reset();
}

}  // namespace
