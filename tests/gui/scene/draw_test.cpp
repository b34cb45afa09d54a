// The scene's drawing helpers, drawn into a window of a headless ImGui frame
// and read back from its draw list: pixel snapping, grid steps, colour
// packing, the renderer callbacks, the image corners by orientation and the
// text observer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "scene_point_table.h"
#include "test_support.h"
#include "zw/gui/scene/scene.h"

using namespace zw;

namespace {

// One ImGui context with the default font, a frame begun and one plain
// window at (0, 0) of 400 x 300 to draw into.
class SceneDraw : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(400, 300);
        io.DeltaTime = 1.0f / 60.0f;
        io.Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        // Lines without anti-aliasing: each is one quad around its centre.
        ImGui::GetStyle().AntiAliasedLines = false;
        ImGui::GetStyle().AntiAliasedFill = false;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("draw", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        list = ImGui::GetWindowDrawList();
        mark();
    }
    void TearDown() override {
        ImGui::End();
        ImGui::Render();
        ImGui::DestroyContext(context);
        scene_set_text_observer(nullptr, nullptr);
        CoreTest::TearDown();
    }
    // Vertices from here on are the ones looked at.
    void mark() { first_vertex = list->VtxBuffer.Size; }
    std::vector<ImDrawVert> drawn() const {
        return std::vector<ImDrawVert>(list->VtxBuffer.begin() + first_vertex, list->VtxBuffer.end());
    }

    ImGuiContext* context = nullptr;
    ImDrawList* list = nullptr;
    int first_vertex = 0;
};

const colour_t white = {1, 1, 1, 1};

TEST_F(SceneDraw, RectanglesSnapToWholePixels) {
    scene_fill_rect(rect_make(10.5f, 20.5f, 110.4f, 120.6f), white);
    const std::vector<ImDrawVert> v = drawn();
    ASSERT_EQ(v.size(), 4u);
    f32 l = 1e9f, t = 1e9f, r = -1e9f, b = -1e9f;
    for (const ImDrawVert& d : v) {
        l = std::min(l, d.pos.x), t = std::min(t, d.pos.y);
        r = std::max(r, d.pos.x), b = std::max(b, d.pos.y);
    }
    EXPECT_EQ(l, 11.0f);
    EXPECT_EQ(t, 21.0f);
    EXPECT_EQ(r, 110.0f);
    EXPECT_EQ(b, 121.0f);
}

// The inner lines of a grid step by the rounded width: three columns on 100
// pixels give lines at 33 and 66 (not 33.3 and 66.7), and one row none.
TEST_F(SceneDraw, GridStepsByWholePixels) {
    const rect_t rect = rect_make(50, 10, 150, 110);
    scene_draw_rect(rect, white, 1.0f);
    const size_t outline = drawn().size();
    mark();
    scene_draw_grid(rect, white, 1, 3, 1.0f);
    const std::vector<ImDrawVert> v = drawn();
    ASSERT_EQ(v.size(), outline + 8u);  // the outline and two line quads
    // A line quad lies around its centre (ImGui draws lines on pixel centres).
    for (size_t q = 0; q < 2; ++q) {
        f32 x = 0;
        for (size_t i = 0; i < 4; ++i) x += v[outline + q * 4 + i].pos.x / 4;
        EXPECT_FLOAT_EQ(x, 50.0f + 33.0f * f32(q + 1) + 0.5f) << q;
    }

    mark();
    scene_draw_grid(rect, white, 1, 1, 1.0f);
    EXPECT_EQ(drawn().size(), outline);
    mark();
    scene_draw_grid(rect, white, 4, 0, 1.0f);
    const std::vector<ImDrawVert> rows = drawn();
    ASSERT_EQ(rows.size(), outline + 12u);
    for (size_t q = 0; q < 3; ++q) {
        f32 y = 0;
        for (size_t i = 0; i < 4; ++i) y += rows[outline + q * 4 + i].pos.y / 4;
        EXPECT_FLOAT_EQ(y, 10.0f + 25.0f * f32(q + 1) + 0.5f) << q;
    }
}

TEST_F(SceneDraw, ColourPackingClamps) {
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    struct Row {
        colour_t c;
        ImU32 expected;
    };
    const Row rows[] = {
        {{1, 0, 0, 1}, IM_COL32(255, 0, 0, 255)},
        {{0.5f, 0.25f, 0.002f, 0.998f}, IM_COL32(128, 64, 1, 254)},
        {{2, -1, 1e30f, -1e30f}, IM_COL32(255, 0, 255, 0)},
        {{nan, nan, nan, nan}, IM_COL32(0, 0, 0, 0)},
    };
    for (const Row& r : rows) EXPECT_EQ(scene_colour(r.c), r.expected) << r.c.r << " " << r.c.g;
}

TEST_F(SceneDraw, RendererCallbacks) {
    struct Row {
        void (*call)();
        intptr_t callback, data;
    };
    const Row rows[] = {
        {[] { scene_set_brightness(1.0f); }, GPU_CALLBACK_BRIGHTNESS, 255},
        {[] { scene_set_brightness(0.5f); }, GPU_CALLBACK_BRIGHTNESS, 127},
        {[] { scene_set_brightness(4.0f); }, GPU_CALLBACK_BRIGHTNESS, 1020},
        {[] { scene_set_brightness(-1.0f); }, GPU_CALLBACK_BRIGHTNESS, 0},
        {[] { scene_set_highlight(true); }, GPU_CALLBACK_HIGHLIGHT, 1},
        {[] { scene_set_highlight(false); }, GPU_CALLBACK_HIGHLIGHT, 0},
    };
    for (const Row& r : rows) {
        r.call();
        // The callback is the last command but the fresh one ImGui opens after it.
        const ImDrawCmd& cmd = list->CmdBuffer[list->CmdBuffer.Size - 2];
        EXPECT_EQ(reinterpret_cast<intptr_t>(cmd.UserCallback), r.callback);
        EXPECT_EQ(reinterpret_cast<intptr_t>(cmd.UserCallbackData), r.data);
    }
}

// Each screen corner of an image shows the stored point of its displayed
// corner, for every orientation and a part of the texture.
TEST_F(SceneDraw, ImageCornersFollowTheOrientation) {
    const rect_t uv = rect_make(0.2f, 0.4f, 0.6f, 0.8f);
    const ImVec2 screen[4] = {{10, 20}, {110, 20}, {110, 70}, {10, 70}};
    const ImVec2 displayed[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (u32 o = 0; o <= ORIENTATION_Unknown; ++o) {
        mark();
        scene_draw_image(reinterpret_cast<ImTextureID>(intptr_t(7)), rect_make(10.2f, 19.7f, 110, 70), uv, o, white);
        const std::vector<ImDrawVert> v = drawn();
        ASSERT_EQ(v.size(), 4u);
        // The command that ends with the quad's indices draws the texture.
        bool textured = false;
        for (const ImDrawCmd& cmd : list->CmdBuffer)
            textured |= cmd.IdxOffset + cmd.ElemCount == u32(list->IdxBuffer.Size) && cmd.ElemCount >= 6 &&
                        cmd.TextureId == reinterpret_cast<ImTextureID>(intptr_t(7));
        EXPECT_TRUE(textured) << o;
        for (u32 k = 0; k < 4; ++k) {
            const vec2_t s = scenetest::stored_point(o, displayed[k].x, displayed[k].y);
            EXPECT_EQ(v[k].pos.x, screen[k].x) << o << " corner " << k;
            EXPECT_EQ(v[k].pos.y, screen[k].y) << o << " corner " << k;
            EXPECT_FLOAT_EQ(v[k].uv.x, uv.left + s.x * rect_width(uv)) << o << " corner " << k;
            EXPECT_FLOAT_EQ(v[k].uv.y, uv.top + s.y * rect_height(uv)) << o << " corner " << k;
        }
    }
}

// Texts reach the observer with their snapped rectangle; labels fill first.
TEST_F(SceneDraw, TextObserverSeesTheTexts) {
    struct Seen {
        std::vector<std::string> texts;
        std::vector<rect_t> rects;
    } seen;
    scene_set_text_observer(
        [](const char* text, const rect_t& rect, void* user) {
            static_cast<Seen*>(user)->texts.push_back(text);
            static_cast<Seen*>(user)->rects.push_back(rect);
        },
        &seen);
    scene_draw_text("REVIEW 2", rect_make(0.4f, 0.6f, 200, 40), white);
    EXPECT_FALSE(drawn().empty());  // glyphs
    mark();
    scene_draw_label("CARD", rect_make(10, 10, 90, 40), colour_t{0, 0, 0, 1}, white);
    const std::vector<ImDrawVert> v = drawn();
    ASSERT_GT(v.size(), 4u);
    EXPECT_EQ(v[0].col, IM_COL32(0, 0, 0, 255));  // the background first
    ASSERT_EQ(seen.texts, (std::vector<std::string>{"REVIEW 2", "CARD"}));
    EXPECT_TRUE(rect_eq(seen.rects[0], rect_make(0, 1, 200, 40)));

    scene_set_text_observer(nullptr, nullptr);
    scene_draw_text("FOCUS", rect_make(0, 0, 100, 20), white);
    EXPECT_EQ(seen.texts.size(), 2u);
}

}  // namespace
