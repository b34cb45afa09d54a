// Headless frames of the scene windows: an ImGui context on the GPU context's
// built font atlas, frames begun and rendered without a renderer, each window
// content drawn inside a plain window of known position and size, with the
// input of the frame set directly (mouse, buttons, wheel, legacy keys). What
// a frame produced is kept: the texts the scene's text helpers drew, the
// widget texts (ImGui's log), the draw lists, and the images drawn in them.
//
// Photos and cameras are grid records made through the grid's own handling
// (pane_support.h) with their GPU photos and cameras from the real tracker.
// Without a renderer no texture can be uploaded; loadPhoto and loadLiveview
// stand in for the upload, giving the texture the header the image thread
// (or the live-view decoder) produced and a handle no renderer knows.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model_fixture.h"
#include "pane_support.h"
#include "zw/gui/models/photo_table.h"
#include "zw/gui/scene/scene.h"
#include "zw/core/datetime.h"
#include "zw/core/memory.h"
#include "zw/grid/grid.h"
#include "zw/image/imagecodec.h"

namespace apptest {

// A text one of the scene's text helpers drew, with its rectangle.
struct SceneText {
    std::string text;
    zw::rect_t rect;
};

// One textured quad of a frame: its texture, its screen corners' bounds, the
// UV of the corners top-left, top-right, bottom-right, bottom-left (in the
// order the quad was given) and its tint.
struct SceneImage {
    ImTextureID texture;
    zw::rect_t rect;
    ImVec2 uv[4];
    ImU32 tint;
};

// The input of one frame; a mouse at -FLT_MAX is outside every window.
struct SceneInput {
    float x = -FLT_MAX, y = -FLT_MAX;
    bool down[3] = {false, false, false};  // left, right, middle
    float wheel = 0.0f;
    int key = -1;  // a key of ImGui's legacy key map held in this frame
};

class SceneTest : public PaneTest {
protected:
    void SetUp() override {
        PaneTest::SetUp();
        zw::gpu_t& gpu = app->gpu();
        // The level choice wants the renderer's limit; a common one, read as
        // with one view attached.
        gpu.max_texture_size = 4096;
        gpu.ref_count = 1;
        // The tracker as the renderer's set-up starts it.
        zw::gputracker_start(zw::gpu_tracker(gpu));
        zw::gpu_build_font_atlas(gpu);
        ASSERT_NE(zw::gpu_font(gpu, zw::GPUFONTTYPE_Regular16), nullptr) << "font files missing";
        imgui = ImGui::CreateContext(&gpu.font_atlas);
        ImGui::SetCurrentContext(imgui);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.ClipboardUserData = this;
        io.SetClipboardTextFn = [](void* user, const char* text) { static_cast<SceneTest*>(user)->widgetText += text; };
        for (int k = 0; k <= ImGuiKey_Escape; ++k) io.KeyMap[k] = k;
        ImGuiStyle& style = ImGui::GetStyle();
        // Straight outlines: each drawn line's vertices lie at the rectangle.
        style.AntiAliasedLines = false;
        style.AntiAliasedLinesUseTex = false;
        style.AntiAliasedFill = false;
        zw::scenesettings_init(settings);
        zw::scene_init(scene, &app->gpu(), &app->actions());
        zw::scene_set_fonts(scene, app->gpu(), 16, 1.0f);
        scene.current_pane = 0;
        now = zw::datetime_ticks();
        zw::scene_set_text_observer(observe_text, this);
    }

    void TearDown() override {
        zw::scene_set_text_observer(nullptr, nullptr);
        if (imgui) {
            ImGui::SetCurrentContext(imgui);
            ImGui::DestroyContext(imgui);
            imgui = nullptr;
        }
        photoModel.reset();
        zw::scene_term(scene);
        releaseSceneLeftovers();
        zw::scenesettings_term(settings);
        zw::gpu_t& gpu = app->gpu();
        releaseStandIns();
        zw::gputracker_stop(zw::gpu_tracker(gpu));
        gpu.ref_count = 0;
        gpu.font_atlas.Clear();
        for (ImFont*& f : gpu.fonts) f = nullptr;
        gpu.vg_fonts[0] = gpu.vg_fonts[1] = nullptr;
        PaneTest::TearDown();
    }

    // One frame: content drawn inside "WINDOW 0" at window (screen
    // coordinates), on a display of display's size; the frame's time is now.
    void frame(const std::function<void()>& content, const SceneInput& in = SceneInput{}) {
        ImGui::SetCurrentContext(imgui);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(display.right, display.bottom);
        io.DeltaTime = step_seconds;
        io.MousePos = ImVec2(in.x, in.y);
        for (int b = 0; b < 3; ++b) io.MouseDown[b] = in.down[b];
        io.MouseWheel = in.wheel;
        for (int k = 0; k <= ImGuiKey_Escape; ++k) io.KeysDown[k] = k == in.key;
        scene.layout.ssrect = display;
        scene.frame_timestamp = now;
        texts.clear();
        ImGui::NewFrame();
        ImGui::PushFont(zw::gpu_font(app->gpu(), zw::GPUFONTTYPE_Regular16));
        ImGui::SetNextWindowPos(ImVec2(window.left, window.top));
        ImGui::SetNextWindowSize(ImVec2(window.right - window.left, window.bottom - window.top));
        ImGui::Begin("WINDOW 0", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse);
        // ImGui's log reaches the "clipboard" when it finishes: at the end
        // of the window, or already at the end of a tooltip, whose End
        // finishes the log (ImGui's rule); widget texts after a tooltip in
        // the same frame are not recorded.
        widgetText.clear();
        ImGui::LogToClipboard();
        content();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::PopFont();
        ImGui::Render();
        now += step_ticks();
        ++frames;
    }

    // Frames with the mouse at (x, y): a press of the button, then its
    // release (a click), both drawing content.
    void click(const std::function<void()>& content, float x, float y, int button = 0) {
        SceneInput in;
        in.x = x;
        in.y = y;
        frame(content, in);  // the mouse arrives
        in.down[button] = true;
        frame(content, in);
        in.down[button] = false;
        frame(content, in);
    }

    // A left-button drag from (x0, y0) to (x1, y1) in steps, released at the end.
    void drag(const std::function<void()>& content, float x0, float y0, float x1, float y1, int steps = 4,
              bool release = true) {
        SceneInput in;
        in.x = x0;
        in.y = y0;
        frame(content, in);
        in.down[0] = true;
        frame(content, in);
        for (int i = 1; i <= steps; ++i) {
            in.x = x0 + (x1 - x0) * float(i) / float(steps);
            in.y = y0 + (y1 - y0) * float(i) / float(steps);
            frame(content, in);
        }
        if (!release) return;
        in.down[0] = false;
        frame(content, in);
    }

    // Milliseconds on the frame clock.
    void advance(double ms) { now += zw::i64(ms * double(zw::datetime_ticks_per_second()) / 1000.0); }
    zw::i64 step_ticks() const { return zw::i64(double(step_seconds) * double(zw::datetime_ticks_per_second())); }

    // The content origin of the test window (its top-left inside the padding).
    ImVec2 origin() const {
        const ImVec2 pad = ImGui::GetStyle().WindowPadding;
        return ImVec2(window.left + pad.x, window.top + pad.y);
    }

    // ---- what the last frame produced

    bool hasText(const std::string& text) const { return findText(text) != nullptr; }
    const SceneText* findText(const std::string& text) const {
        for (const SceneText& t : texts)
            if (t.text == text) return &t;
        return nullptr;
    }
    bool widgetHas(const std::string& text) const { return widgetText.find(text) != std::string::npos; }

    // The Error lines the log gained after its first from bytes.
    static std::string errorsSince(size_t from) {
        const std::string log = logText();
        std::string out;
        for (size_t at = from; at < log.size();) {
            size_t end = log.find('\n', at);
            if (end == std::string::npos) end = log.size();
            const std::string line = log.substr(at, end - at);
            if (line.find(" Error:") != std::string::npos) out += line + "\n";
            at = end + 1;
        }
        return out;
    }

    // Every textured quad of the frame that is not text (its texture is not
    // the font atlas).
    std::vector<SceneImage> images() const {
        std::vector<SceneImage> out;
        const ImDrawData* data = ImGui::GetDrawData();
        if (!data) return out;
        const ImTextureID font = ImGui::GetIO().Fonts->TexID;
        for (int n = 0; n < data->CmdListsCount; ++n) {
            const ImDrawList* list = data->CmdLists[n];
            for (const ImDrawCmd& cmd : list->CmdBuffer) {
                if (cmd.UserCallback || cmd.TextureId == font) continue;
                for (unsigned int i = 0; i + 6 <= cmd.ElemCount; i += 6) {
                    const unsigned int first = cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset + i)];
                    SceneImage img{cmd.TextureId, {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX}, {}, 0};
                    for (int c = 0; c < 4; ++c) {
                        const ImDrawVert& v = list->VtxBuffer[int(first) + c];
                        img.uv[c] = v.uv;
                        img.tint = v.col;
                        img.rect.left = std::min(img.rect.left, v.pos.x);
                        img.rect.top = std::min(img.rect.top, v.pos.y);
                        img.rect.right = std::max(img.rect.right, v.pos.x);
                        img.rect.bottom = std::max(img.rect.bottom, v.pos.y);
                    }
                    out.push_back(img);
                }
            }
        }
        return out;
    }
    std::vector<SceneImage> imagesOf(zw::gputexture_t* t) const {
        std::vector<SceneImage> out;
        for (const SceneImage& i : images())
            if (i.texture == zw::gputexture_imgui_id(t)) out.push_back(i);
        return out;
    }

    // The bounds of every vertex of exactly that colour in the frame, and how
    // many there were (0: the colour was not drawn).
    zw::rect_t boundsOf(const zw::colour_t& colour, int* count = nullptr) const {
        const ImU32 want = zw::scene_colour(colour);
        zw::rect_t r{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
        int n = 0;
        if (const ImDrawData* data = ImGui::GetDrawData())
            for (int l = 0; l < data->CmdListsCount; ++l)
                for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
                    if (v.col == want) {
                        ++n;
                        r.left = std::min(r.left, v.pos.x);
                        r.top = std::min(r.top, v.pos.y);
                        r.right = std::max(r.right, v.pos.x);
                        r.bottom = std::max(r.bottom, v.pos.y);
                    }
        if (count) *count = n;
        return r;
    }
    bool drew(const zw::colour_t& colour) const {
        int n = 0;
        boundsOf(colour, &n);
        return n > 0;
    }

    // The texts of the last frame drawn with that font's glyphs, one per line
    // of text from top to bottom, the glyphs left to right (spaces draw no
    // glyph). A glyph is a quad whose corners carry its UV in the shared atlas.
    std::vector<std::string> textsIn(const ImFont* font) const {
        std::map<std::pair<float, float>, const ImFontGlyph*> glyphs;
        for (const ImFontGlyph& g : font->Glyphs)
            if (g.Visible) glyphs[{g.U0, g.V0}] = &g;
        std::map<float, std::map<float, char>> lines;  // line top, then glyph x
        if (const ImDrawData* data = ImGui::GetDrawData())
            for (int l = 0; l < data->CmdListsCount; ++l) {
                const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
                for (int i = 0; i + 2 < v.Size; ++i) {
                    const auto it = glyphs.find({v[i].uv.x, v[i].uv.y});
                    if (it == glyphs.end()) continue;
                    const ImFontGlyph& g = *it->second;
                    if (v[i + 1].uv.x != g.U1 || v[i + 2].uv.y != g.V1) continue;
                    lines[v[i].pos.y - g.Y0][v[i].pos.x - g.X0] = char(g.Codepoint);
                }
            }
        std::vector<std::string> out;
        for (const auto& [top, line] : lines) {
            std::string text;
            for (const auto& [x, c] : line) text += c;
            out.push_back(text);
        }
        return out;
    }

    // The renderer callbacks of the frame in order, as (callback, data).
    std::vector<std::pair<intptr_t, intptr_t>> callbacks() const {
        std::vector<std::pair<intptr_t, intptr_t>> out;
        if (const ImDrawData* data = ImGui::GetDrawData())
            for (int l = 0; l < data->CmdListsCount; ++l)
                for (const ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer)
                    if (cmd.UserCallback && cmd.UserCallback != ImDrawCallback_ResetRenderState)
                        out.emplace_back(reinterpret_cast<intptr_t>(cmd.UserCallback),
                                         reinterpret_cast<intptr_t>(cmd.UserCallbackData));
        return out;
    }

    // ---- grid records and their textures

    zw::gputracker_t& tracker() { return zw::gpu_tracker(app->gpu()); }

    // The real photo model over the grid, set as the settings' photo model.
    zw::PhotoTableModel& usePhotoModel() {
        if (!photoModel) {
            photoModel = std::make_unique<zw::PhotoTableModel>(ctx->grid, app, nullptr);
            QObject::connect(app, &zw::GUIApplication::photoAdded, photoModel.get(), &zw::PhotoTableModel::photoAdded);
            QObject::connect(app, &zw::GUIApplication::photoUpdated, photoModel.get(),
                             &zw::PhotoTableModel::photoUpdated);
            photoModel->reset();
        }
        settings.photoModel = photoModel.get();
        return *photoModel;
    }

    // A photo still on the card of the peer's camera, known to the grid as
    // its events make it known.
    zw::gridphoto_t* cardPhoto(const std::string& name, zw::u32 w, zw::u32 h, zw::gridcamera_t* camera = nullptr) {
        const std::string key = "CARD-" + name;
        zw::gridphoto_t* p = zw::grid_find_photo(grid(), zw::string_scope_t(key.c_str()), true);
        EXPECT_NE(p, nullptr);
        if (!p) return nullptr;
        p->node = peer->node;
        p->camera = camera;
        p->info.location = zw::PHOTOLOCATION_Camera;
        p->info.is_image = true;
        p->info.width = w;
        p->info.height = h;
        p->info.format = zw::CODECTYPE_JPEG;
        zw::string_copy_cstr(p->info.name, name.c_str());
        zw::grid_photo_updated(grid(), p, false);
        return p;
    }

    // Stands in for the upload of the photo's levels in bits (every level of
    // its pyramid when 0): each gets the header the image thread gives that
    // level of the photo's stored size (halved per level, at least 1 pixel).
    void loadPhoto(zw::gridphoto_t* photo, zw::u32 bits = 0) {
        zw::gpuphoto_t* gp = zw::gputracker_photo(tracker(), photo);
        ASSERT_NE(gp, nullptr);
        loadLevels(*gp, photo->info.width, photo->info.height, bits);
    }
    void loadLevels(zw::gpuphoto_t& gp, zw::u32 width, zw::u32 height, zw::u32 bits = 0) {
        const zw::u32 coarsest = zw::gpuphoto_coarsest_level(width, height, app->gpu().max_texture_size);
        if (bits == 0) bits = (2u << coarsest) - 1;
        for (zw::u32 i = 0; i <= coarsest; ++i) {
            if (!(bits & (1u << i))) continue;
            zw::imageinfo_t info;
            zw::imageinfo_init(info);
            zw::imageinfo_set(info, std::max(width >> i, 1u), std::max(height >> i, 1u), zw::PIXELFORMAT_RGBA_8888,
                              zw::ORIENTATION_None);
            standIn(gp.levels[i], info);
            zw::imageinfo_term(info);
            gp.loaded |= 1u << i;
        }
        gp.requested &= ~bits;
    }

    // Stands in for the upload of the camera's newest live-view frame, which
    // the grid decodes from its JPEG here, as the GPU camera would.
    zw::gputexture_t* loadLiveview(zw::gridcamera_t* camera) {
        zw::gpucamera_t* gc = zw::gputracker_camera(tracker(), camera);
        EXPECT_NE(gc, nullptr);
        if (!gc) return nullptr;
        zw::gputexture_t* t = zw::gpucamera_texture(*gc);  // the upload is refused: no renderer
        zw::version_t version;
        zw::version_init(version);
        const zw::image_t* decoded = zw::grid_decode_liveview(grid(), camera, &version);
        zw::version_term(version);
        EXPECT_NE(decoded, nullptr);
        if (decoded) standIn(*t, zw::image_info(*decoded));
        return t;
    }

    // A texture holding an image of that header, counted as live as an
    // upload counts it.
    void standIn(zw::gputexture_t& t, const zw::imageinfo_t& info) {
        if (t.handle == zw::GPUTEXTURE_NO_HANDLE) {
            t.handle = 0x5ce0000u + zw::u32(standIns.size());
            t.byte_size = zw::u64(info.width) * info.height * 4;
            tracker().live_count += 1;
            tracker().live_bytes += t.byte_size;
            standIns.push_back(&t);
        }
        zw::imageinfo_copy(t.header, info);
        t.loaded = true;
    }

    // What scene_term left of the parts tests make (per-camera records, loupe
    // names): nothing once it releases them itself.
    void releaseSceneLeftovers() {
        for (zw::u64 i = 0; i < zw::array_size(scene.cameras); ++i) {
            zw::scenecamera_t*& c = zw::array_lock(scene.cameras, i);
            if (!c) continue;
            zw::string_term(c->name);
            zw::memory_release(c);
            c = nullptr;
        }
        zw::array_term(scene.cameras);
        for (zw::sceneloupe_t& l : scene.loupes) zw::string_term(l.name);
    }

    // Stand-in textures go without a renderer to delete them.
    void releaseStandIns() {
        for (zw::gputexture_t* t : standIns) {
            if (t->handle == zw::GPUTEXTURE_NO_HANDLE) continue;
            zw::gputexture_destroy(*t);
            t->loaded = false;
        }
        standIns.clear();
    }

    static void observe_text(const char* text, const zw::rect_t& rect, void* user) {
        static_cast<SceneTest*>(user)->texts.push_back({text ? text : "", rect});
    }

    ImGuiContext* imgui = nullptr;
    zw::scene_t scene;
    zw::scenesettings_t settings;
    zw::rect_t display{0, 0, 1280, 800};  // the whole view
    zw::rect_t window{0, 0, 1000, 700};   // the test window, screen coordinates
    float step_seconds = 1.0f / 60.0f;
    zw::i64 now = 0;
    int frames = 0;
    std::vector<SceneText> texts;
    std::string widgetText;
    std::unique_ptr<zw::PhotoTableModel> photoModel;
    std::vector<zw::gputexture_t*> standIns;
};

}  // namespace apptest
