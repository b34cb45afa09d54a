// The vector layer and the panes' drawing helpers, as geometry: an ImGui
// context with the layer's two faces in its atlas, frames without a
// renderer, and the draw list's vertices, texture coordinates, colours,
// clip rectangles and callbacks read back. Anti-aliasing is off so that
// every vertex lies on the drawn shape.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "zw/gui/gpu/vector.h"
#include "zw/gui/gpu/texture.h"

using namespace zw;

namespace {

struct Vert {
    ImVec2 pos;
    ImVec2 uv;
    ImU32 col;
};

// One entry of a list in order: a callback, or a draw command's vertices.
struct Entry {
    intptr_t callback = 0;
    intptr_t data = 0;
    ImTextureID texture = nullptr;
    ImVec4 clip;
    std::vector<Vert> verts;
};

ImU32 rgba(f32 r, f32 g, f32 b, f32 a = 1.0f) { return ImGui::ColorConvertFloat4ToU32(ImVec4(r, g, b, a)); }

bool near(f32 a, f32 b, f32 tol = 1e-3f) { return std::fabs(a - b) <= tol; }

class GpuVectorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        atlas = new ImFontAtlas;
        ImFontConfig config;
        sans = atlas->AddFontFromFileTTF("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", GPUVG_FONT_PIXELS, &config);
        mono = atlas->AddFontFromFileTTF("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", GPUVG_FONT_PIXELS,
                                         &config);
        atlas->AddFontDefault();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    static void TearDownTestSuite() {
        delete atlas;
        atlas = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(sans, nullptr);
        ctx = ImGui::CreateContext(atlas);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(400, 300);
        io.DeltaTime = 1.0f / 60.0f;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        ImGui::GetStyle().AntiAliasedFill = false;
        ImGui::GetStyle().AntiAliasedLines = false;
        ImGui::NewFrame();
        list = ImGui::GetBackgroundDrawList();
        gpuvg_init(vg, sans, mono);
        gpuvg_begin_list(vg, list);
    }

    void TearDown() override {
        gpuvg_end_list(vg);
        gpuvg_term(vg);
        ImGui::EndFrame();
        ImGui::DestroyContext(ctx);
    }

    // An empty list, as a frame starts it.
    void restartList() {
        list->_ResetForNewFrame();
        list->PushTextureID(atlas->TexID);
        list->PushClipRectFullScreen();
        gpuvg_begin_list(vg, list);
    }

    // The list's commands in order (empty commands left out).
    std::vector<Entry> entries() const {
        std::vector<Entry> out;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            Entry e;
            e.clip = cmd.ClipRect;
            e.texture = cmd.TextureId;
            if (cmd.UserCallback) {
                e.callback = reinterpret_cast<intptr_t>(cmd.UserCallback);
                e.data = reinterpret_cast<intptr_t>(cmd.UserCallbackData);
                out.push_back(e);
                continue;
            }
            if (cmd.ElemCount == 0) continue;
            for (u32 i = 0; i < cmd.ElemCount; ++i) {
                const ImDrawVert& v = list->VtxBuffer[int(cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset + i)])];
                e.verts.push_back({v.pos, v.uv, v.col});
            }
            out.push_back(e);
        }
        return out;
    }

    std::vector<intptr_t> callbacks() const {
        std::vector<intptr_t> out;
        for (const Entry& e : entries())
            if (e.callback) out.push_back(e.callback);
        return out;
    }

    // Vertices of that colour, from every command.
    std::vector<Vert> ofColour(ImU32 col) const {
        std::vector<Vert> out;
        for (const Entry& e : entries())
            for (const Vert& v : e.verts)
                if (v.col == col) out.push_back(v);
        return out;
    }

    // The image quad's texture coordinate at a corner of D.
    ImVec2 uvAt(f32 x, f32 y) const {
        for (const Entry& e : entries())
            if (e.texture == gputexture_imgui_id(const_cast<gputexture_t*>(&texture)))
                for (const Vert& v : e.verts)
                    if (near(v.pos.x, x) && near(v.pos.y, y)) return v.uv;
        ADD_FAILURE() << "no image vertex at " << x << ", " << y;
        return ImVec2(-1, -1);
    }

    static ImFontAtlas* atlas;
    static ImFont* sans;
    static ImFont* mono;
    ImGuiContext* ctx = nullptr;
    ImDrawList* list = nullptr;
    gpuvg_t vg;
    // Only its address is drawn (as the ImGui texture id).
    gputexture_t texture{};
};

ImFontAtlas* GpuVectorTest::atlas = nullptr;
ImFont* GpuVectorTest::sans = nullptr;
ImFont* GpuVectorTest::mono = nullptr;

// The stored-image point of displayed (u, v), written out per transform.
ImVec2 stored(u32 t, f32 u, f32 v) {
    const ImVec2 table[8] = {{u, v},         {1 - u, v}, {u, 1 - v}, {v, 1 - u},
                             {1 - u, 1 - v}, {1 - v, u}, {v, u},     {1 - v, 1 - u}};
    return table[t];
}

// Every transform, with the whole texture and with its displayed lower-right
// quarter: each corner of D samples the stored point of its displayed point.
TEST_F(GpuVectorTest, DrawTextureMapsTheDisplayedPartUnderEveryTransform) {
    const Rect2 d(10, 20, 110, 70);
    for (const Rect2& uv : {Rect2(0, 0, 1, 1), Rect2(0.5f, 0.5f, 1, 1)}) {
        for (u32 t = 0; t < 8; ++t) {
            restartList();
            gpuvg_draw_texture(vg, texture, uv, d, gpuorientation_t(t), 1.0f);
            const f32 x[4] = {d.x0, d.x1, d.x1, d.x0}, y[4] = {d.y0, d.y0, d.y1, d.y1};
            const f32 u[4] = {uv.x0, uv.x1, uv.x1, uv.x0}, v[4] = {uv.y0, uv.y0, uv.y1, uv.y1};
            for (int i = 0; i < 4; ++i) {
                const ImVec2 want = stored(t, u[i], v[i]);
                const ImVec2 got = uvAt(x[i], y[i]);
                EXPECT_TRUE(near(got.x, want.x) && near(got.y, want.y))
                    << "transform " << t << " uv " << uv.x0 << " corner " << i << ": (" << got.x << ", " << got.y
                    << ") not (" << want.x << ", " << want.y << ")";
            }
        }
    }
}

// The pattern itself for the identity and the rotations, as tabled.
TEST_F(GpuVectorTest, PatternOfTheIdentityAndTheRotations) {
    const Rect2 d(10, 20, 110, 70);
    struct Case {
        gpuorientation_t t;
        Rect2 uv;
        f32 ox, oy, ex, ey, degrees;
    };
    const Case cases[] = {
        {GPUORIENTATION_Identity, Rect2(0, 0, 1, 1), 10, 20, 100, 50, 0},
        // Doubled extents, origin moved up-left by half of them.
        {GPUORIENTATION_Identity, Rect2(0.5f, 0.5f, 1, 1), -90, -30, 200, 100, 0},
        {GPUORIENTATION_Rotate90, Rect2(0, 0, 1, 1), 110, 20, 50, 100, 90},
        {GPUORIENTATION_Rotate180, Rect2(0, 0, 1, 1), 110, 70, 100, 50, 180},
        {GPUORIENTATION_Rotate270, Rect2(0, 0, 1, 1), 10, 70, 50, 100, 270},
        {GPUORIENTATION_Rotate90, Rect2(0.5f, 0.5f, 1, 1), 110, -30, 100, 200, 90},
        // The flips and transposes with the whole texture, as tabled.
        {GPUORIENTATION_FlipX, Rect2(0, 0, 1, 1), 110, 20, -100, 50, 0},
        {GPUORIENTATION_FlipY, Rect2(0, 0, 1, 1), 10, 70, 100, -50, 0},
        {GPUORIENTATION_Transpose, Rect2(0, 0, 1, 1), 10, 20, 50, -100, 90},
        {GPUORIENTATION_InverseTranspose, Rect2(0, 0, 1, 1), 110, 70, -50, 100, 90},
    };
    for (const Case& c : cases) {
        const gpuvgpaint_t p = gpuvg_image_pattern(vg, texture, c.uv, d, c.t);
        EXPECT_TRUE(near(p.ox, c.ox) && near(p.oy, c.oy) && near(p.ex, c.ex) && near(p.ey, c.ey) &&
                    near(p.angle * 180.0f / 3.14159265f, c.degrees, 1e-2f))
            << c.t << ": " << p.ox << " " << p.oy << " " << p.ex << " " << p.ey << " " << p.angle;
        EXPECT_EQ(p.texture, &texture);
    }
}

// Alpha below 1 goes into the tint; a brightness of 2 wraps the quad in
// callback 2 with 510 and back to 255.
TEST_F(GpuVectorTest, AlphaAndBrightnessOfAnImageFill) {
    gpuvg_draw_texture(vg, texture, Rect2(0, 0, 1, 1), Rect2(0, 0, 10, 10), GPUORIENTATION_Identity, 0.5f);
    gpuvgpaint_t paint =
        gpuvg_image_pattern(vg, texture, Rect2(0, 0, 1, 1), Rect2(20, 0, 30, 10), GPUORIENTATION_Identity);
    paint.inner.r = paint.inner.g = paint.inner.b = 2.0f;
    gpuvg_begin_path(vg);
    gpuvg_rect(vg, 20, 0, 10, 10);
    gpuvg_fill_paint(vg, paint);
    gpuvg_fill(vg);

    const std::vector<Entry> e = entries();
    ASSERT_EQ(e.size(), 4u);
    ASSERT_EQ(e[0].verts.size(), 6u);
    EXPECT_EQ(e[0].verts[0].col, IM_COL32(255, 255, 255, 128));
    EXPECT_EQ(e[1].callback, GPU_CALLBACK_BRIGHTNESS);
    EXPECT_EQ(e[1].data, 510);
    EXPECT_EQ(e[2].verts[0].col, IM_COL32(255, 255, 255, 255));
    EXPECT_NEAR(e[2].verts[0].pos.x, 20, 1e-3);
    EXPECT_EQ(e[3].callback, GPU_CALLBACK_BRIGHTNESS);
    EXPECT_EQ(e[3].data, 255);
}

TEST_F(GpuVectorTest, GridStrokesItsLinesAndOutline) {
    gpuvg_draw_grid(vg, Rect2(0, 0, 100, 100), 3, 3, {1, 0, 0, 1});
    // The stroked path: the outline, then two vertical and two horizontal lines.
    ASSERT_EQ(vg.subpaths.Size, 5);
    EXPECT_TRUE(vg.subpaths[0].closed);
    EXPECT_EQ(vg.subpaths[0].count, 4u);
    const f32 want[4][4] = {{33, 0, 33, 100}, {66, 0, 66, 100}, {0, 33, 100, 33}, {0, 66, 100, 66}};
    for (int i = 0; i < 4; ++i) {
        const gpuvgsubpath_t& sp = vg.subpaths[i + 1];
        ASSERT_EQ(sp.count, 2u);
        const ImVec2 a = vg.points[int(sp.first)], b = vg.points[int(sp.first) + 1];
        EXPECT_TRUE(near(a.x, want[i][0]) && near(a.y, want[i][1]) && near(b.x, want[i][2]) && near(b.y, want[i][3]))
            << i;
    }
    // Each drawn at width 2 in the colour: a line's quad spans x 32..34.
    bool found = false;
    for (const Vert& v : ofColour(rgba(1, 0, 0))) found = found || (near(v.pos.x, 34) && near(v.pos.y, 100));
    EXPECT_TRUE(found);
}

// Squares at (0, 0), (40, 0), (20, 20), all inside the scissor of the
// board; the scissor goes with the restore.
TEST_F(GpuVectorTest, CheckerboardSquaresInsideItsScissor) {
    gpuvg_translate(vg, 100, 100);
    gpuvg_draw_checkerboard(vg, Rect2(0, 0, 50, 30));
    gpuvg_begin_path(vg);
    gpuvg_rect(vg, 0, 0, 5, 5);
    gpuvg_fill_colour(vg, {0, 0, 1, 1});
    gpuvg_fill(vg);

    // Each square is one fill of six indexed vertices; its top left is the
    // smallest of them.
    std::vector<ImVec2> corners;
    for (const Entry& e : entries()) {
        std::vector<Vert> squares;
        for (const Vert& v : e.verts) {
            if (v.col == rgba(0.5f, 0.5f, 0.5f)) squares.push_back(v);
            if (v.col == rgba(0, 0, 1)) {
                EXPECT_GT(e.clip.z, 150);  // no scissor after the restore
            }
        }
        if (squares.empty()) continue;
        EXPECT_TRUE(near(e.clip.x, 100) && near(e.clip.y, 100) && near(e.clip.z, 150) && near(e.clip.w, 130));
        ASSERT_EQ(squares.size() % 6, 0u);
        for (size_t i = 0; i < squares.size(); i += 6) {
            ImVec2 lo(1e9f, 1e9f);
            for (size_t k = i; k < i + 6; ++k)
                lo = ImVec2(std::min(lo.x, squares[k].pos.x), std::min(lo.y, squares[k].pos.y));
            corners.push_back(lo);
        }
    }
    ASSERT_EQ(corners.size(), 3u);
    EXPECT_TRUE(near(corners[0].x, 100) && near(corners[0].y, 100));
    EXPECT_TRUE(near(corners[1].x, 140) && near(corners[1].y, 100));
    EXPECT_TRUE(near(corners[2].x, 120) && near(corners[2].y, 120));
    EXPECT_EQ(ofColour(rgba(0.3f, 0.3f, 0.3f)).size(), 6u);
}

TEST_F(GpuVectorTest, ScissorReplacesAndIsTranslated) {
    gpuvg_scissor(vg, 0, 0, 100, 100);
    gpuvg_save(vg);
    gpuvg_translate(vg, 10, 20);
    gpuvg_scissor(vg, 150, 150, 30, 30);  // outside the first: replaces it
    gpuvg_rect(vg, Rect2(150, 150, 160, 160));
    gpuvg_fill(vg);
    gpuvg_restore(vg);
    gpuvg_begin_path(vg);
    gpuvg_rect(vg, 0, 0, 5, 5);
    gpuvg_fill(vg);
    const std::vector<Entry> e = entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_TRUE(near(e[0].clip.x, 160) && near(e[0].clip.y, 170) && near(e[0].clip.z, 190) && near(e[0].clip.w, 200));
    EXPECT_TRUE(near(e[1].clip.x, 0) && near(e[1].clip.y, 0) && near(e[1].clip.z, 100) && near(e[1].clip.w, 100));
}

TEST_F(GpuVectorTest, RoundedRectangleWithOneRoundedCorner) {
    gpuvg_rounded_rect_varying(vg, Rect2(0, 0, 50, 20), 0, 5, 0, 0);
    ASSERT_EQ(vg.subpaths.Size, 1);
    bool top_left = false, bottom_left = false, bottom_right = false, top_right = false, arc = false;
    for (int i = 0; i < vg.points.Size; ++i) {
        const ImVec2 p = vg.points[i];
        top_left |= near(p.x, 0) && near(p.y, 0);
        bottom_left |= near(p.x, 0) && near(p.y, 20);
        bottom_right |= near(p.x, 50) && near(p.y, 20);
        top_right |= near(p.x, 50) && near(p.y, 0);
        arc |= p.x > 45.5f && p.x < 49.5f && p.y > 0.5f && p.y < 4.5f;
    }
    EXPECT_TRUE(top_left && bottom_left && bottom_right);
    EXPECT_FALSE(top_right);
    EXPECT_TRUE(arc);
}

TEST_F(GpuVectorTest, TextBoxBoundsGrowByALineAtTheBreakWidth) {
    string_scope_t text("Pelloro overlay text");
    gpuvg_font_face(vg, GPUVGFONT_Sans);
    gpuvg_font_size(vg, 20);
    gpuvg_text_align(vg, GPUVG_ALIGN_LEFT | GPUVG_ALIGN_TOP);
    const Rect2 one = gpuvg_textbox_bounds(vg, Vec2{10, 40}, text.s, 1000);
    EXPECT_NEAR(one.x0, 10, 1e-3);
    EXPECT_NEAR(one.y0, 40, 1e-3);
    EXPECT_NEAR(one.height(), 20, 1e-3);
    EXPECT_TRUE(rect2_eq(one, gpuvg_text_bounds(vg, Vec2{10, 40}, text.s)));
    const Rect2 two = gpuvg_textbox_bounds(vg, Vec2{10, 40}, text.s, one.width() - 1);
    EXPECT_NEAR(two.height(), one.height() + 20, 1e-3);
    EXPECT_LT(two.width(), one.width());
    // Bottom alignment puts the line above y.
    gpuvg_text_align(vg, GPUVG_ALIGN_LEFT | GPUVG_ALIGN_BOTTOM);
    EXPECT_NEAR(gpuvg_textbox_bounds(vg, Vec2{10, 40}, text.s, 1000).y1, 40, 1e-3);
    // The text itself, in the fill colour, from the box's top left.
    gpuvg_text_align(vg, GPUVG_ALIGN_LEFT | GPUVG_ALIGN_TOP);
    gpuvg_fill_colour(vg, {1, 1, 1, 1});
    gpuvg_text_box(vg, 10, 40, 1000, text.s);
    const std::vector<Vert> glyphs = ofColour(IM_COL32_WHITE);
    ASSERT_FALSE(glyphs.empty());
    for (const Vert& v : glyphs) EXPECT_TRUE(v.pos.x >= 9 && v.pos.x <= one.x1 + 1 && v.pos.y >= 39 && v.pos.y <= 61);
}

// Red, green and blue in that order between callbacks 3 and 4; the
// luminance is not drawn; a channel with maximum 0 is left out and
// non-finite bins count as 0.
TEST_F(GpuVectorTest, HistogramChannelsBlendingAndEmptyChannels) {
    histblock_t data{};
    for (u32 c = 0; c < 4; ++c) {
        data.tables[c].max = 10;
        for (u32 i = 0; i < 256; ++i) data.tables[c].bins[i] = f32(i % 11);
    }
    data.tables[HISTOGRAM_Red].bins[3] = NAN;
    const ImU32 fills[3] = {rgba(0.6f, 0.1f, 0.1f), rgba(0.1f, 0.6f, 0.1f), rgba(0.1f, 0.1f, 0.6f)};
    const ImU32 strokes[3] = {rgba(1, 0.1f, 0.1f), rgba(0.1f, 1, 0.1f), rgba(0.2f, 0.2f, 1)};

    struct Case {
        f32 green_max;
        bool green_drawn;
    };
    for (const Case c : {Case{10, true}, Case{0, false}, Case{INFINITY, false}}) {
        restartList();
        data.tables[HISTOGRAM_Green].max = c.green_max;
        gpuvg_draw_histogram(vg, data, Rect2(0, 100, 256, 200));
        const std::vector<intptr_t> cb = callbacks();
        ASSERT_EQ(cb.size(), 2u);
        EXPECT_EQ(cb[0], GPU_CALLBACK_ADDITIVE);
        EXPECT_EQ(cb[1], GPU_CALLBACK_NORMAL);
        const std::vector<Entry> e = entries();
        ASSERT_EQ(e.front().callback, GPU_CALLBACK_ADDITIVE);
        ASSERT_EQ(e.back().callback, GPU_CALLBACK_NORMAL);
        // The order of the colours as they come.
        std::vector<ImU32> order;
        for (const Entry& entry : e)
            for (const Vert& v : entry.verts)
                if (order.empty() || order.back() != v.col) order.push_back(v.col);
        std::vector<ImU32> want;
        for (u32 k = 0; k < 3; ++k)
            if (k != 1 || c.green_drawn) want.insert(want.end(), {fills[k], strokes[k]});
        EXPECT_EQ(order, want) << c.green_max;
        // Heights: bin 10 of red (index 10) at the top, the NaN bin on the base line.
        bool top = false, nan_base = false;
        for (const Vert& v : ofColour(fills[0])) {
            top |= near(v.pos.x, 10) && near(v.pos.y, 100);
            nan_base |= near(v.pos.x, 3) && near(v.pos.y, 200);
        }
        EXPECT_TRUE(top);
        EXPECT_TRUE(nan_base);
    }
}

TEST_F(GpuVectorTest, HighlightSwitchIsACallbackInPlace) {
    gpuvg_rect(vg, 0, 0, 5, 5);
    gpuvg_fill(vg);
    gpuvg_highlight(vg, true);
    gpuvg_fill(vg);
    gpuvg_highlight(vg, false);
    const std::vector<Entry> e = entries();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_FALSE(e[0].verts.empty());
    EXPECT_EQ(e[1].callback, GPU_CALLBACK_HIGHLIGHT);
    EXPECT_EQ(e[1].data, 1);
    EXPECT_FALSE(e[2].verts.empty());
    EXPECT_EQ(e[3].callback, GPU_CALLBACK_HIGHLIGHT);
    EXPECT_EQ(e[3].data, 0);
}

}  // namespace
