// The scene's style file and the Debug window, on headless ImGui frames: the
// three sources of the style and their order, the reading rules (absent
// colours and components are transparent black, refused values never reach
// ImGui's frame checks), the saved file and its round trip, and the Debug
// window's figures and buttons.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "scene_support.h"
#include "zw/app/appconstants.h"
#include "zw/gui/platform.h"

using namespace zw;
namespace fs = std::filesystem;

namespace {

const char* const kName = "pelloro5_imguistyle.json";

class SceneStyleTest : public apptest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        data = directory_cstr(context_data_dir());
        resources = fs::canonical("/proc/self/exe").parent_path() / "resources";
        removeFiles();
    }
    void TearDown() override {
        removeFiles();
        SceneTest::TearDown();
    }
    // The data folder is the test's own, and so is the resource folder
    // beside the program (built into a folder of its own); the test of the
    // sources puts a file there and takes it away again.
    void removeFiles() {
        std::error_code ec;
        fs::remove_all(data / kName, ec);
        fs::remove(data / "pelloro5_memdump.csv", ec);
    }
    void putFile(const fs::path& dir, const std::string& text) {
        fs::create_directories(dir);
        zwtest::write_file_string((dir / kName).string(), text);
    }
    static std::string readFile(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Applies the style sources; the log lines written meanwhile.
    std::string load() {
        const size_t from = logText().size();
        ImGui::SetCurrentContext(imgui);
        scene_load_imgui_style();
        return logText().substr(from);
    }
    std::string parse(const std::string& text) {
        const size_t from = logText().size();
        ImGui::SetCurrentContext(imgui);
        scene_parse_imgui_style(text.data(), text.size());
        return logText().substr(from);
    }
    static const ImVec4& colour(int index) { return ImGui::GetStyle().Colors[index]; }

    // Where the Debug window's button with that label is: the mouse goes
    // down the window until ImGui reports the button hovered.
    ImVec2 findButton(const char* label) {
        const auto content = [&] { scene_draw_debug(scene, settings); };
        for (float y = window.top; y < window.bottom; y += 3.0f) {
            apptest::SceneInput in;
            in.x = origin().x + 4.0f;
            in.y = y;
            frame(content, in);
            ImGuiWindow* w = ImGui::FindWindowByName("WINDOW 0");
            if (w && GImGui->HoveredId != 0 && GImGui->HoveredId == w->GetID(label)) return ImVec2(in.x, in.y);
        }
        ADD_FAILURE() << "no button " << label;
        return ImVec2(-FLT_MAX, -FLT_MAX);
    }
    void clickButton(const char* label) {
        const ImVec2 at = findButton(label);
        click([&] { scene_draw_debug(scene, settings); }, at.x, at.y);
    }

    fs::path data, resources;
};

void expect_colour(const ImVec4& c, float r, float g, float b, float a) {
    EXPECT_FLOAT_EQ(c.x, r);
    EXPECT_FLOAT_EQ(c.y, g);
    EXPECT_FLOAT_EQ(c.z, b);
    EXPECT_FLOAT_EQ(c.w, a);
}

// The built-in style without files; the resource folder's file over it
// (silently); the user's over both, logged with its path and text; a user
// "file" that cannot be read (a folder) falls through to the next source.
TEST_F(SceneStyleTest, SourcesInOrderUserResourceBuiltIn) {
    std::string log = load();
    EXPECT_EQ(log.find("imgui style"), std::string::npos) << log;
    expect_colour(colour(ImGuiCol_Text), 0.9f, 0.9f, 0.9f, 1.0f);
    expect_colour(colour(ImGuiCol_FrameBgActive), 0.207843f, 0.188235f, 0.415686f, 0.8f);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().ChildBorderSize, 0.0f);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().TabRounding, 4.0f);

    putFile(resources, R"({"Alpha": 0.75, "Text": {"red": 0.25, "green": 0.5, "blue": 0.75, "alpha": 1}})");
    log = load();
    EXPECT_EQ(log.find("using custom imgui style"), std::string::npos) << log;
    EXPECT_FLOAT_EQ(ImGui::GetStyle().Alpha, 0.75f);
    expect_colour(colour(ImGuiCol_Text), 0.25f, 0.5f, 0.75f, 1.0f);

    const std::string user = R"({"Alpha": 0.5, "Text": {"red": 1, "green": 0, "blue": 0, "alpha": 1}})";
    putFile(data, user);
    log = load();
    EXPECT_NE(log.find("using custom imgui style: " + (data / kName).string() + "\n" + user), std::string::npos) << log;
    EXPECT_FLOAT_EQ(ImGui::GetStyle().Alpha, 0.5f);
    expect_colour(colour(ImGuiCol_Text), 1.0f, 0.0f, 0.0f, 1.0f);

    fs::remove(data / kName);
    fs::create_directories(data / kName);
    log = load();
    EXPECT_EQ(log.find("using custom imgui style"), std::string::npos) << log;
    EXPECT_FLOAT_EQ(ImGui::GetStyle().Alpha, 0.75f);
    fs::remove(resources / kName);
}

// The reading rules, each on the built-in style.
TEST_F(SceneStyleTest, ReadingRules) {
    struct Case {
        const char* what;
        const char* text;
        std::function<void(const ImGuiStyle& before)> check;
        bool refused;
    };
    const Case cases[] = {
        {"only Alpha: every colour transparent black", R"({"Alpha": 0.5})",
         [](const ImGuiStyle& before) {
             EXPECT_FLOAT_EQ(ImGui::GetStyle().Alpha, 0.5f);
             EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowPadding.x, before.WindowPadding.x);
             // ImGui's table colours are not in the file and stay.
             for (int i = 0; i < ImGuiCol_COUNT; ++i) {
                 if (i >= ImGuiCol_TableHeaderBg && i <= ImGuiCol_TableRowBgAlt) {
                     EXPECT_EQ(std::memcmp(&colour(i), &before.Colors[i], sizeof(ImVec4)), 0);
                     continue;
                 }
                 expect_colour(colour(i), 0, 0, 0, 0);
             }
         },
         false},
        {"a colour without alpha", R"({"Text": {"red": 1, "green": 0.5, "blue": 0.25}})",
         [](const ImGuiStyle&) { expect_colour(colour(ImGuiCol_Text), 1.0f, 0.5f, 0.25f, 0.0f); }, false},
        {"values ImGui refuses, a text for a number",
         R"({"Alpha": 2, "WindowMinSizeX": 0, "WindowMinSizeY": -4, "FrameRounding": "x"})",
         [](const ImGuiStyle& before) {
             EXPECT_FLOAT_EQ(ImGui::GetStyle().Alpha, 1.0f);
             EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowMinSize.x, 1.0f);
             EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowMinSize.y, 1.0f);
             EXPECT_FLOAT_EQ(ImGui::GetStyle().FrameRounding, before.FrameRounding);
         },
         false},
        {"numbers beyond a float", R"({"Alpha": 1e999, "ItemSpacingX": -1e300, "Text": {"red": 1e99, "alpha": 1}})",
         [](const ImGuiStyle& before) {
             EXPECT_FLOAT_EQ(ImGui::GetStyle().Alpha, before.Alpha);
             EXPECT_FLOAT_EQ(ImGui::GetStyle().ItemSpacing.x, before.ItemSpacing.x);
             expect_colour(colour(ImGuiCol_Text), 0.0f, 0.0f, 0.0f, 1.0f);
         },
         false},
        {"roundings too small to draw: square",
         R"({"WindowRounding": 1e-7, "FrameRounding": 0.25, "TabRounding": 0.5, "GrabRounding": -2})",
         [](const ImGuiStyle&) {
             EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowRounding, 0.0f);
             EXPECT_FLOAT_EQ(ImGui::GetStyle().FrameRounding, 0.0f);
             EXPECT_FLOAT_EQ(ImGui::GetStyle().TabRounding, 0.5f);
             EXPECT_FLOAT_EQ(ImGui::GetStyle().GrabRounding, 0.0f);
         },
         false},
        {"sizes beyond any screen, a scrollbar without width; negative spacing stays",
         R"({"WindowPaddingY": 1e38, "ItemSpacingY": 1e30, "WindowRounding": 1e30, "ScrollbarSize": 0,
             "ItemSpacingX": -20})",
         [](const ImGuiStyle&) {
             EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowPadding.y, 10000.0f);
             EXPECT_FLOAT_EQ(ImGui::GetStyle().ItemSpacing.y, 10000.0f);
             EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowRounding, 10000.0f);
             EXPECT_FLOAT_EQ(ImGui::GetStyle().ScrollbarSize, 1.0f);
             EXPECT_FLOAT_EQ(ImGui::GetStyle().ItemSpacing.x, -20.0f);
         },
         false},
        {"not JSON", "{\"Alpha\": 0.5", nullptr, true},
        {"empty", "", nullptr, true},
        {"another shape", R"([{"Alpha": 0.5}])", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load();
        const ImGuiStyle before = ImGui::GetStyle();
        const std::string log = parse(c.text);
        EXPECT_EQ(log.find("unable to read imgui style") != std::string::npos, c.refused) << log;
        if (c.refused) {
            EXPECT_EQ(std::memcmp(&before, &ImGui::GetStyle(), sizeof(ImGuiStyle)), 0);
        } else {
            c.check(before);
        }
        // ImGui's frame checks pass, and a window of its own (resize grips,
        // a scrollbar when its lines overflow) draws: the frame would abort
        // otherwise.
        frame([] {
            ImGui::Button("button");
            ImGui::Begin("plain window");
            ImGui::Text("one");
            ImGui::Text("two");
            ImGui::End();
        });
    }
}

// "Save ImGui style" in the Debug window writes the 31 metrics in file order
// and the 50 colours; a new view loading it gets the same style, the two
// docking colours included. The built-in text is what the writer writes.
TEST_F(SceneStyleTest, SavedStyleComesBackExactly) {
    const std::string edited = R"({"Alpha": 0.875, "FramePaddingX": 6.5, "WindowTitleAlignY": 0.25,
        "DockingPreview": {"red": 0.125, "green": 0.25, "blue": 0.375, "alpha": 0.5},
        "DockingEmptyBg": {"red": 0.5, "green": 0.625, "blue": 0.75, "alpha": 0.875},
        "ModalWindowDimBg": {"red": 0.1, "green": 0.2, "blue": 0.3, "alpha": 0.4}})";
    parse(edited);
    const ImGuiStyle saved = ImGui::GetStyle();
    const size_t from = logText().size();
    clickButton("Save ImGui style");
    EXPECT_NE(logText().find("imgui style saved to: " + (data / kName).string(), from), std::string::npos);
    const std::string text = readFile(data / kName);

    // Order: the metrics as listed, then the colours in ImGui's order with
    // the two docking colours after TabUnfocusedActive.
    const char* const order[] = {
        "\"Alpha\"",     "\"TabRounding\"",        "\"FramePaddingX\"",  "\"SelectableTextAlignY\"",
        "\"Text\"",      "\"TabUnfocusedActive\"", "\"DockingPreview\"", "\"DockingEmptyBg\"",
        "\"PlotLines\"", "\"ModalWindowDimBg\""};
    size_t at = 0;
    for (const char* key : order) {
        const size_t next = text.find(key, at);
        ASSERT_NE(next, std::string::npos) << key;
        at = next;
    }
    size_t objects = 0;
    for (size_t p = text.find('{', 1); p != std::string::npos; p = text.find('{', p + 1)) ++objects;
    EXPECT_EQ(objects, 50u);
    EXPECT_EQ(text.find("Table"), std::string::npos);

    // A new view: the built-in style first (every field of the file
    // changes), then the file, then saved again.
    const std::string builtin = gui_default_imgui_style().toStdString();
    parse(builtin);
    load();
    EXPECT_EQ(std::memcmp(&saved, &ImGui::GetStyle(), sizeof(ImGuiStyle)), 0);
    ASSERT_TRUE(scene_save_imgui_style());
    EXPECT_EQ(readFile(data / kName), text);

    parse(builtin);
    ASSERT_TRUE(scene_save_imgui_style());
    EXPECT_EQ(readFile(data / kName), builtin);
}

// The Debug window's figures, the memory dump, a failed
// check that the program survives, and the style editor it opens.
TEST_F(SceneStyleTest, DebugWindowFiguresAndButtons) {
    const char* const lines[] = {
        "mem allocs:     ", "mem usage:      ", "mem rate:       ", "msg rate:       ", "log rate:       ",
        "mem bandwidth:  ", "msg bandwidth:  ", "log bandwidth:  ", "photos loaded:  ", "photos pending: ",
        "tex allocs:     ", "tex usage:      ", "tex rate:       ", "tex bandwidth:  "};
    frame([&] { scene_draw_debug(scene, settings); });
    for (const char* line : lines) EXPECT_TRUE(widgetHas(line)) << line << "\n" << widgetText;
    EXPECT_TRUE(widgetHas(" MB/sec"));
    EXPECT_TRUE(widgetHas(" uploads/sec"));
    // The figures in the monospaced face, the buttons in the frame's own.
    const ImFont* regular = gpu_font(app->gpu(), GPUFONTTYPE_Regular16);
    ASSERT_NE(scene.font_mono, nullptr);
    ASSERT_NE(scene.font_mono, regular);
    const std::vector<std::string> mono = textsIn(scene.font_mono), plain = textsIn(regular);
    const auto starts = [](const std::vector<std::string>& texts, std::string label) {
        std::erase(label, ' ');
        return std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(label, 0) == 0; });
    };
    for (const char* line : lines) {
        EXPECT_EQ(starts(mono, line), 1) << line << "\n" << ::testing::PrintToString(mono);
        EXPECT_EQ(starts(plain, line), 0) << line;
    }
    EXPECT_EQ(starts(plain, "Dump memory"), 1) << ::testing::PrintToString(plain);

    clickButton("Dump memory");
    const std::string csv = readFile(data / "pelloro5_memdump.csv");
    EXPECT_EQ(csv.rfind("seq, tag, size, ptr\n", 0), 0u) << csv.substr(0, 100);
    EXPECT_GT(std::count(csv.begin(), csv.end(), '\n'), 10);

    const size_t from = logText().size();
    clickButton("FORCE ASSERT");
    EXPECT_NE(logText().find("ASSERT: 0", from), std::string::npos) << logText().substr(from);
    frame([&] { scene_draw_debug(scene, settings); });

    clickButton("Show ImGui style editor");
    EXPECT_TRUE(scene.show_style_editor);
    frame([&] { scene_draw_debug(scene, settings); });
    ImGuiWindow* editor = ImGui::FindWindowByName("Style Editor");
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->Active);
}

}  // namespace
