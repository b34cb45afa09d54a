// The scene object on headless ImGui frames: the fixed layout's rectangles,
// the layout string in the options, the panel toggles and resets, the type
// combo and the swap button, keyboard navigation through the application's
// photo model, the review time and the camera the scene follows.
#include <imgui.h>
#include <imgui_internal.h>

#include <QCoreApplication>
#include <QWindow>
#include <string>
#include <vector>

#include "scene_support.h"
#include "zw/gui/models/camera_table.h"
#include "zw/gui/models/photo_table.h"
#include "zw/gui/scene/scene.h"
#include "zw/core/datetime.h"

using namespace zw;

namespace apptest {
namespace {

std::string rect_text(const rect_t& r) {
    char text[96];
    std::snprintf(text, sizeof text, "(%g, %g, %g, %g)", r.left, r.top, r.right, r.bottom);
    return text;
}

TEST(SceneLayoutCompute, FiveWindowsOfTheFixedLayout) {
    const rect_t ss = rect_make(0, 0, 1000, 800);
    const rect_t none = rect_make(0, 0, 0, 0);
    struct Case {
        bool bottom, left;
        rect_t expected[SCENE_NUM_PANES];
    };
    const Case cases[] = {
        {true,
         true,
         {rect_make(200, 0, 1000, 640), rect_make(0, 640, 1000, 800), rect_make(0, 0, 200, 192),
          rect_make(0, 192, 200, 416), rect_make(0, 416, 200, 640)}},
        {false,
         true,
         {rect_make(200, 0, 1000, 800), none, rect_make(0, 0, 200, 240), rect_make(0, 240, 200, 520),
          rect_make(0, 520, 200, 800)}},
        {true, false, {rect_make(0, 0, 1000, 640), rect_make(0, 640, 1000, 800), none, none, none}},
        {false, false, {ss, none, none, none, none}},
    };
    for (const Case& c : cases) {
        rect_t out[SCENE_NUM_PANES];
        scenelayout_compute(ss, c.bottom, c.left, out);
        for (u32 i = 0; i < SCENE_NUM_PANES; ++i) {
            EXPECT_TRUE(rect_eq(out[i], c.expected[i]))
                << "bottom " << c.bottom << " left " << c.left << " window " << i << ": " << rect_text(out[i]);
        }
    }
    // An odd size still tiles without gaps, in whole pixels.
    rect_t out[SCENE_NUM_PANES];
    scenelayout_compute(rect_make(0, 0, 1001, 777), true, true, out);
    EXPECT_EQ(out[0].left, out[2].right);
    EXPECT_EQ(out[2].bottom, out[3].top);
    EXPECT_EQ(out[3].bottom, out[4].top);
    EXPECT_EQ(out[4].bottom, out[1].top);
    EXPECT_EQ(out[0].bottom, out[1].top);
    EXPECT_EQ(out[1].bottom, 777.0f);
    EXPECT_EQ(out[0].right, 1001.0f);
}

class SceneObjectTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        usePhotoModel();
        cameraModel = new CameraTableModel(ctx->grid, app, nullptr);
        settings.cameraModel = cameraModel;
    }
    void TearDown() override {
        settings.cameraModel = nullptr;
        delete cameraModel;
        SceneTest::TearDown();
    }

    // One frame of the scene; with keys (ImGui key map indices) pressed in
    // it, a second one with them released.
    void frame(scene_t& scene, u32 view = 0, std::vector<int> keys = {}) {
        ImGui::SetCurrentContext(imgui);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1000, 800);
        io.DeltaTime = 1.0f / 30.0f;
        for (int k : keys) io.KeysDown[k] = true;
        ImGui::NewFrame();
        scene_update(scene, view, settings);
        ImGui::Render();
        if (keys.empty()) return;
        for (int k : keys) io.KeysDown[k] = false;
        frame(scene, view);
    }
    // A click at a point: down in one frame, up in the next.
    void click(scene_t& scene, ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame(scene);
        io.MouseDown[0] = true;
        frame(scene);
        io.MouseDown[0] = false;
        frame(scene);
    }

    std::string layout(u32 index) {
        string_t text;
        string_init(text);
        options_get_scene_layout(ctx->options, index, text);
        std::string out = string_cstr(text);
        string_term(text);
        return out;
    }
    void setLayout(u32 index, const char* text) { options_set_scene_layout(ctx->options, index, string_scope_t(text)); }
    static std::string types(const scene_t& scene) {
        std::string out;
        for (const scenepane_t& w : scene.layout.panes) out += char('A' + w.type);
        return out;
    }
    static ImGuiWindow* window(u32 i) { return ImGui::FindWindowByName(("WINDOW " + std::to_string(i)).c_str()); }

    gridphoto_t* rowPhoto(int row) { return settings.photoModel->index(row, 0).data(256).value<gridphoto_t*>(); }
    std::vector<gridphoto_t*> addPhotos(int n) {
        std::vector<gridphoto_t*> out;
        for (int i = 0; i < n; ++i) {
            const std::string name = "p" + std::to_string(i) + ".jpg";
            out.push_back(savedPhoto(name, 30 + i % 2 * 10, 35, [](int, int) { return ORANGE; }));
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return settings.photoModel->rowCount() == n; }, 10000));
        return out;
    }

    void expectFonts(double ratio, gpufonttype text16, gpufonttype large16, gpufonttype text12, gpufonttype large12);

    CameraTableModel* cameraModel = nullptr;
};

// The layout string: each position A to G takes that type, anything else
// leaves the window's type; the stored types survive the first frame; a
// scene saves its types under its view index when it ends.
TEST_F(SceneObjectTest, LayoutStringsLoadAndSave) {
    struct Case {
        const char* stored;
        const char* types;
    };
    const Case cases[] = {
        {"", "ABCDE"},    {"EAB", "EABDE"},     {"A??", "ABCDE"},  {"G??", "GBCDE"},
        {"eab", "ABCDE"}, {"GFEDCBA", "GFEDC"}, {"AHZB", "ABCBE"}, {"BBBBB", "BBBBB"},
    };
    for (const Case& c : cases) {
        setLayout(3, c.stored);
        scene_t scene;
        scene_init(scene, &app->gpu(), &app->actions());
        frame(scene, 3);
        frame(scene, 3);
        EXPECT_EQ(types(scene), c.types) << "stored \"" << c.stored << "\"";
        scene_term(scene);
        EXPECT_EQ(layout(3), c.types) << "stored \"" << c.stored << "\"";
    }
    // Before its first frame a scene has the default types and view 0.
    setLayout(0, "FFFFF");
    scene_t early;
    scene_init(early, &app->gpu(), &app->actions());
    scene_term(early);
    EXPECT_EQ(layout(0), "ABCDE");
}

// Two views keep their own layouts, whichever starts first.
TEST_F(SceneObjectTest, ViewsKeepTheirOwnLayouts) {
    setLayout(0, "BA");
    setLayout(1, "FE");
    scene_t one, zero;
    scene_init(one, &app->gpu(), &app->actions());
    scene_init(zero, &app->gpu(), &app->actions());
    frame(one, 1);
    frame(zero, 0);
    EXPECT_EQ(types(one), "FECDE");
    EXPECT_EQ(types(zero), "BACDE");
    one.layout.panes[4].type = SCENEPANETYPE_Info;
    scene_term(one);
    scene_term(zero);
    EXPECT_EQ(layout(0), "BACDE");
    EXPECT_EQ(layout(1), "FECDC");
}

// The windows stand at the fixed layout's places; turning a panel off takes
// its windows away from the next frame and restores the default types, as
// does a reset; loupes and camera states go back to their defaults.
TEST_F(SceneObjectTest, PanelTogglesAndReset) {
    setLayout(0, "FEDCB");
    scene_t scene;
    scene_init(scene, &app->gpu(), &app->actions());
    frame(scene);
    EXPECT_EQ(types(scene), "FEDCB");
    rect_t rects[SCENE_NUM_PANES];
    scenelayout_compute(rect_make(0, 0, 1000, 800), true, true, rects);
    for (u32 i = 0; i < SCENE_NUM_PANES; ++i) {
        ImGuiWindow* w = window(i);
        ASSERT_NE(w, nullptr) << i;
        EXPECT_TRUE(w->Active) << i;
        EXPECT_EQ(w->Pos.x, rects[i].left) << i;
        EXPECT_EQ(w->Pos.y, rects[i].top) << i;
        EXPECT_EQ(w->Size.x, rect_width(rects[i])) << i;
        EXPECT_EQ(w->Size.y, rect_height(rects[i])) << i;
    }

    scene.loupes[2].scale = 250;
    scene.loupes[2].centre[0] = 0.1f;
    scene.layout.panes[0].loupe = 3;
    settings.showFilmstripPanel = false;
    frame(scene);
    EXPECT_FALSE(window(1)->Active);
    EXPECT_TRUE(window(2)->Active);
    EXPECT_EQ(types(scene), "ABCDE");
    EXPECT_EQ(scene.layout.panes[0].loupe, 0u);
    EXPECT_EQ(scene.loupes[2].scale, 100);
    EXPECT_EQ(scene.loupes[2].centre[0], 0.5f);
    EXPECT_EQ(window(0)->Size.y, 800.0f);

    settings.showToolPanels = false;
    frame(scene);
    EXPECT_FALSE(window(2)->Active);
    EXPECT_FALSE(window(4)->Active);
    EXPECT_EQ(window(0)->Pos.x, 0.0f);
    EXPECT_EQ(window(0)->Size.x, 1000.0f);

    // A later frame with the same toggles keeps a changed type; a reset
    // restores it.
    scene.layout.panes[0].type = SCENEPANETYPE_Info;
    frame(scene);
    EXPECT_EQ(types(scene), "CBCDE");
    scene_reset_layout(scene);
    frame(scene);
    EXPECT_EQ(types(scene), "ABCDE");
    EXPECT_FALSE(scene.reset_layout);
    scene_term(scene);
}

// The type combo lists Debug only while Shift is held, and a window of type
// Debug keeps it; the ">" button exchanges a window's type and loupe with
// window 0's, and window 0 and Filmstrip windows have none.
TEST_F(SceneObjectTest, TypeComboAndSwapButton) {
    scene_t scene;
    scene_init(scene, &app->gpu(), &app->actions());
    frame(scene);
    const ImGuiStyle& style = ImGui::GetStyle();
    const f32 pad = 8.0f;  // photoSpacing
    // Sizes in the scene's text font.
    f32 combo_w = 0.0f, fh = 0.0f, line = 0.0f;
    ImGui::NewFrame();
    ImGui::PushFont(scene.font_text);
    combo_w = 2.0f * style.FramePadding.x + ImGui::CalcTextSize("Live View").x;
    fh = ImGui::GetFrameHeight();
    line = ImGui::GetTextLineHeight();
    ImGui::PopFont();
    ImGui::Render();
    auto swap_point = [&](u32 i) {
        ImGuiWindow* w = window(i);
        return ImVec2(w->Pos.x + pad + combo_w + style.ItemSpacing.x + 0.5f * fh, w->Pos.y + pad + 0.5f * fh);
    };

    // Window 2 (Info) swaps with window 0 (Preview), loupes too.
    click(scene, swap_point(2));
    EXPECT_EQ(types(scene), "CBADE");
    EXPECT_EQ(scene.layout.panes[0].loupe, 2u);
    EXPECT_EQ(scene.layout.panes[2].loupe, 0u);
    // Window 0 and the Filmstrip window have no button there.
    click(scene, swap_point(0));
    click(scene, swap_point(1));
    EXPECT_EQ(types(scene), "CBADE");

    // Choosing an entry of window 3's combo (Loupe): the entries stand one
    // text line apart; Debug, the seventh, only while Shift is held.
    auto choose = [&](int entry, bool shift) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyShift = shift;
        ImGuiWindow* w = window(3);
        click(scene, ImVec2(w->Pos.x + pad + 4, w->Pos.y + pad + 4));
        frame(scene);  // placed once its size is known
        EXPECT_EQ(GImGui->OpenPopupStack.Size, 1);
        if (GImGui->OpenPopupStack.Size == 1) {
            const ImVec2 start = GImGui->OpenPopupStack[0].Window->DC.CursorStartPos;
            const f32 step = line + style.ItemSpacing.y;
            click(scene, ImVec2(start.x + 4, start.y + (f32(entry) + 0.5f) * step));
        }
        io.KeyShift = false;
        if (GImGui->OpenPopupStack.Size > 0) click(scene, ImVec2(600, 300));
        return scene.layout.panes[3].type;
    };
    EXPECT_EQ(choose(6, false), SCENEPANETYPE_Loupe);
    EXPECT_EQ(choose(5, false), SCENEPANETYPE_Cameras);
    EXPECT_EQ(choose(6, true), SCENEPANETYPE_Debug);

    // A Debug window keeps its type without Shift.
    frame(scene);
    frame(scene);
    EXPECT_EQ(scene.layout.panes[3].type, SCENEPANETYPE_Debug);
    scene_term(scene);
}

// Keyboard navigation through the photo model and the photo taken over from
// scene_view_photo; the review runs reviewTime seconds from the take-over.
TEST_F(SceneObjectTest, NavigationAndReview) {
    const int LEFT = ImGuiKey_LeftArrow, RIGHT = ImGuiKey_RightArrow, HOME = ImGuiKey_Home, END = ImGuiKey_End;
    scene_t scene;
    scene_init(scene, &app->gpu(), &app->actions());
    // An empty model leaves the photo and ignores the keys.
    frame(scene, 0, {RIGHT});
    frame(scene, 0, {END});
    EXPECT_EQ(scene.photo, nullptr);
    EXPECT_FALSE(scene.current_row.isValid());

    addPhotos(8);
    scene_adjust(scene);
    frame(scene);
    EXPECT_EQ(scene.photo, rowPhoto(7));  // the last photo by default
    EXPECT_EQ(scene.current_row.row(), 7);
    EXPECT_EQ(scene.portrait_count, 4u);
    EXPECT_EQ(scene.landscape_count, 4u);

    struct Step {
        int key;
        int row;
    };
    const Step steps[] = {{RIGHT, 7}, {HOME, 0}, {LEFT, 0}, {RIGHT, 1}, {RIGHT, 2}, {END, 7}, {LEFT, 6}};
    for (const Step& s : steps) {
        frame(scene, 0, {s.key});
        EXPECT_EQ(scene.current_row.row(), s.row) << "key " << s.key;
        EXPECT_EQ(scene.photo, rowPhoto(s.row)) << "key " << s.key;
    }

    // A requested photo is found in the model, so Right goes on from it even
    // without a Filmstrip window.
    settings.showFilmstripPanel = false;
    frame(scene);
    scene_view_photo(scene, rowPhoto(5));
    frame(scene);
    EXPECT_EQ(scene.photo, rowPhoto(5));
    EXPECT_EQ(scene.current_row.row(), 5);
    EXPECT_TRUE(scene.in_review);
    frame(scene, 0, {RIGHT});
    EXPECT_EQ(scene.photo, rowPhoto(6));

    // The review ends reviewTime seconds after the take-over.
    const i64 second = datetime_to_ticks(1, TIMEUNIT_Seconds);
    scene.review_timestamp = i64(datetime_ticks()) - 3 * second;
    frame(scene);
    EXPECT_TRUE(scene.in_review);
    scene.review_timestamp = i64(datetime_ticks()) - 4 * second - second / 10;
    frame(scene);
    EXPECT_FALSE(scene.in_review);

    scene_term(scene);
}

// The camera of a frame: the application's selection, else the photo's,
// else none here (no camera of the model is connected).
TEST_F(SceneObjectTest, CameraFollowsSelectionThenPhoto) {
    gridcamera_t* a = grid_find_camera(grid(), string_scope_t("m|a|1"), true);
    gridcamera_t* b = grid_find_camera(grid(), string_scope_t("m|a|2"), true);
    gridphoto_t* p = addPhotos(1)[0];
    p->camera = b;
    scene_t scene;
    scene_init(scene, &app->gpu(), &app->actions());
    frame(scene);
    EXPECT_EQ(scene.photo, p);
    EXPECT_EQ(scene.camera, b);
    actions().setCamera(a);
    frame(scene);
    EXPECT_EQ(scene.camera, a);
    scene_term(scene);
}

// The panes whose content is fitted to them never scroll: a Preview pane
// whose photo fills its height has no scroll range and the wheel over it
// moves nothing; Info and Filmstrip keep their scrolling.
TEST_F(SceneObjectTest, FittedPanesDoNotScroll) {
    gridphoto_t* p = savedPhoto("tall.jpg", 30, 40, [](int, int) { return ORANGE; });
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings.photoModel->rowCount() == 1; }, 10000));
    loadPhoto(p);
    scene_t scene;
    scene_init(scene, &app->gpu(), &app->actions());
    for (int i = 0; i < 3; ++i) frame(scene);
    ASSERT_EQ(scene.photo, p);
    ImGuiWindow* w = window(0);
    ASSERT_NE(w, nullptr);
    const rect_t inner = rect_make(w->InnerRect.Min.x, w->InnerRect.Min.y, w->InnerRect.Max.x, w->InnerRect.Max.y);
    // The images drawn inside the pane (the other panes show the photo too).
    auto imagesIn = [&] {
        std::vector<SceneImage> out;
        for (const SceneImage& i : images())
            if (i.rect.left >= inner.left && i.rect.right <= inner.right && i.rect.top >= inner.top &&
                i.rect.bottom <= inner.bottom + 1.0f)
                out.push_back(i);
        return out;
    };
    const std::vector<SceneImage> shown = imagesIn();
    ASSERT_EQ(shown.size(), 1u);
    // The photo reaches the pane's bottom, less its padding.
    EXPECT_NEAR(shown[0].rect.bottom, inner.bottom - 8.0f, 0.5f) << rect_text(shown[0].rect) << rect_text(inner);
    EXPECT_EQ(w->ScrollMax.x, 0.0f);
    EXPECT_EQ(w->ScrollMax.y, 0.0f);
    EXPECT_FALSE(w->ScrollbarY);

    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(0.5f * (inner.left + inner.right), 0.5f * (inner.top + inner.bottom));
    io.MouseWheel = -3.0f;
    frame(scene);
    io.MouseWheel = 0.0f;
    frame(scene);
    EXPECT_EQ(w->Scroll.y, 0.0f);
    ASSERT_FALSE(imagesIn().empty());
    EXPECT_NEAR(imagesIn()[0].rect.top, shown[0].rect.top, 0.01f);

    // Each type in window 0: only Info and Filmstrip may scroll.
    for (u32 t = 0; t < SCENEPANETYPE_Debug; ++t) {
        scene.layout.panes[0].type = t;
        frame(scene);
        frame(scene);
        const bool scrolls = t == SCENEPANETYPE_Info || t == SCENEPANETYPE_Filmstrip;
        EXPECT_EQ((w->Flags & ImGuiWindowFlags_NoScrollbar) == 0, scrolls) << t;
        EXPECT_EQ((w->Flags & ImGuiWindowFlags_NoScrollWithMouse) == 0, scrolls) << t;
        if (!scrolls) {
            EXPECT_EQ(w->ScrollMax.y, 0.0f) << t;
        }
    }
    scene.layout.panes[0].type = SCENEPANETYPE_Preview;
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    scene_term(scene);
}

// The fonts follow the font size option and the window's pixel ratio; on a
// screen of ratio 1.5 the doubled faces are used.
class SceneDenseTest : public SceneObjectTest {
protected:
    void SetUp() override {
        qputenv("QT_SCALE_FACTOR", "1.5");
        SceneObjectTest::SetUp();
        qunsetenv("QT_SCALE_FACTOR");
    }
};

// The faces of a frame at each font size; the mono face is the same.
void SceneObjectTest::expectFonts(double ratio, gpufonttype text16, gpufonttype large16, gpufonttype text12,
                                  gpufonttype large12) {
    QWindow window;
    ASSERT_EQ(window.devicePixelRatio(), ratio);
    settings.window = &window;
    const gpu_t& gpu = app->gpu();
    for (u32 size : {16u, 12u}) {
        settings.fontSize = size;
        frame(scene);
        EXPECT_EQ(scene.font_text, gpu_font(gpu, size == 16 ? text16 : text12)) << size;
        EXPECT_EQ(scene.font_large_text, gpu_font(gpu, size == 16 ? large16 : large12)) << size;
        EXPECT_EQ(scene.font_mono, gpu_font(gpu, GPUFONTTYPE_Mono)) << size;
    }
    settings.window = nullptr;
}

TEST_F(SceneObjectTest, FontsBySize) {
    expectFonts(1.0, GPUFONTTYPE_Regular16, GPUFONTTYPE_Regular24, GPUFONTTYPE_Regular12, GPUFONTTYPE_Regular18);
}

TEST_F(SceneDenseTest, FontsDoubledAtRatio15) {
    expectFonts(1.5, GPUFONTTYPE_Regular32, GPUFONTTYPE_Regular48, GPUFONTTYPE_Regular24, GPUFONTTYPE_Regular36);
}

}  // namespace
}  // namespace apptest
