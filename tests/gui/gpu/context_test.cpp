// The GPU context's rules that need no display: view ids, the renderer's
// callbacks, and the walk of ImGui draw data.
#include "zw/gui/gpu/context.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "test_support.h"

using namespace zw;

namespace {

using GpuTest = zwtest::CoreTest;

// The view ids handed out over a sequence of takes (+) and frees (-).
TEST(GpuViewIds, TakeAndFree) {
    u32 views = 0;
    EXPECT_EQ(gpu_take_view_id(views, true), 0);
    for (i32 id = 1; id < 32; ++id) EXPECT_EQ(gpu_take_view_id(views, false), id);
    EXPECT_EQ(views, 0xFFFFFFFFu);
    // The 33rd view gets none and changes nothing.
    EXPECT_EQ(gpu_take_view_id(views, false), -1);
    EXPECT_EQ(views, 0xFFFFFFFFu);
    // Freed ids come back lowest first.
    gpu_free_view_id(views, 17);
    gpu_free_view_id(views, 5);
    EXPECT_EQ(gpu_take_view_id(views, false), 5);
    EXPECT_EQ(gpu_take_view_id(views, false), 17);
    EXPECT_EQ(gpu_take_view_id(views, false), -1);
}

// Only the primary view may have id 0, and it must: the other way round is a
// failed check (the id is still handed out).
TEST_F(GpuTest, PrimaryOnlyAtZero) {
    struct Case {
        u32 views;
        bool primary;
        i32 id;
        bool check_fails;
    };
    const Case cases[] = {
        {0u, true, 0, false},  {0u, false, 0, true},          {1u, true, 1, true},
        {1u, false, 1, false}, {0xFFFFFFFEu, false, 0, true},
    };
    for (const Case& c : cases) {
        u32 views = c.views;
        zwtest::StdoutCapture out;
        EXPECT_EQ(gpu_take_view_id(views, c.primary), c.id);
        const std::string text = out.take();
        EXPECT_EQ(text.find("ASSERT: primary == (id == 0)") != std::string::npos, c.check_fails)
            << c.views << " " << c.primary << ": " << text;
    }
}

void trace(GPUCallback& callback, const char* format, ...) {
    va_list args;
    va_start(args, format);
    callback.traceVargs("file.cpp", 7, format, args);
    va_end(args);
}

TEST_F(GpuTest, CallbackLines) {
    GPUCallback callback;
    {
        zwtest::StdoutCapture out;
        callback.fatal("renderer.cpp", 42, 0x2a, "device lost");
        const std::string text = out.take();
        EXPECT_NE(text.find(" Graphics    Error:"), std::string::npos) << text;
        EXPECT_NE(text.find("renderer.cpp:42: OpenGL 0000002a: device lost\n"), std::string::npos) << text;
    }
    {
        // Trailing white space goes; inner and leading stays; file and line are not shown.
        zwtest::StdoutCapture out;
        trace(callback, "  %s %d \t\r\n\n", "shader cache", 3);
        const std::string text = out.take();
        EXPECT_NE(text.find(" Graphics     Info:"), std::string::npos) << text;
        EXPECT_NE(text.find("]   shader cache 3\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("file.cpp"), std::string::npos) << text;
    }
    {
        // A multi-byte character at the end is kept whole.
        zwtest::StdoutCapture out;
        trace(callback, "caf\xc3\xa9 \n");
        EXPECT_NE(out.take().find("caf\xc3\xa9\n"), std::string::npos);
    }
}

// A failed debug check of the renderer (code 0) ends the process after its line.
TEST_F(GpuTest, FatalCodeZeroEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GPUCallback callback;
    EXPECT_DEATH(callback.fatal("check.cpp", 9, 0, "broken invariant"), "");
}

// ---------------------------------------------------------------------------
// The walk of draw data, on a recording sink.

struct Drawn {
    const ImDrawList* list;
    u32 elements;
    gpudrawparams_t params;
    gpuscissor_t scissor;
};

struct Recording {
    std::vector<const ImDrawList*> lists;
    std::vector<Drawn> draws;
    int resets = 0;
    std::vector<const ImDrawCmd*> called;
};

Recording* g_recording = nullptr;

gpudrawsink_t recording_sink(Recording& r) {
    return gpudrawsink_t{
        &r, [](void* u, const ImDrawList& l) { static_cast<Recording*>(u)->lists.push_back(&l); },
        [](void* u, const ImDrawList& l, const ImDrawCmd& cmd, const gpudrawparams_t& p, const gpuscissor_t& s) {
            static_cast<Recording*>(u)->draws.push_back({&l, cmd.ElemCount, p, s});
        },
        [](void* u) { static_cast<Recording*>(u)->resets += 1; }};
}

ImDrawCmd draw_cmd(u32 elements, ImVec4 clip = ImVec4(0, 0, 100, 100)) {
    ImDrawCmd cmd;
    cmd.ClipRect = clip;
    cmd.ElemCount = elements;
    return cmd;
}

ImDrawCmd callback_cmd(intptr_t callback, intptr_t data) {
    ImDrawCmd cmd;
    cmd.UserCallback = reinterpret_cast<ImDrawCallback>(callback);
    cmd.UserCallbackData = reinterpret_cast<void*>(data);
    return cmd;
}

void user_callback(const ImDrawList*, const ImDrawCmd* cmd) { g_recording->called.push_back(cmd); }

TEST(GpuDrawWalk, CallbacksSetParametersForTheRestOfTheFrame) {
    ImDrawList first(nullptr), second(nullptr);
    first.CmdBuffer.push_back(draw_cmd(3));  // pulse, no highlight, full
    first.CmdBuffer.push_back(callback_cmd(GPU_CALLBACK_HIGHLIGHT, 1));
    first.CmdBuffer.push_back(draw_cmd(6));  // highlighted
    first.CmdBuffer.push_back(callback_cmd(GPU_CALLBACK_BRIGHTNESS, 127));
    first.CmdBuffer.push_back(draw_cmd(0));    // nothing to draw
    first.CmdBuffer.push_back(draw_cmd(9));    // highlighted, half
    second.CmdBuffer.push_back(draw_cmd(12));  // carried into the next list
    second.CmdBuffer.push_back(callback_cmd(GPU_CALLBACK_HIGHLIGHT, 0));
    second.CmdBuffer.push_back(callback_cmd(GPU_CALLBACK_BRIGHTNESS, 255));
    second.CmdBuffer.push_back(draw_cmd(15));                              // off again, full
    second.CmdBuffer.push_back(callback_cmd(GPU_CALLBACK_HIGHLIGHT, 42));  // any data but 0 is on
    second.CmdBuffer.push_back(draw_cmd(18));
    ImDrawList* lists[] = {&first, &second};
    ImDrawData data;
    data.Valid = true;
    data.CmdLists = lists;
    data.CmdListsCount = 2;

    Recording r;
    gpu_walk_draw_data(data, 0.25f, recording_sink(r));
    ASSERT_EQ(r.lists, (std::vector<const ImDrawList*>{&first, &second}));
    struct Want {
        const ImDrawList* list;
        u32 elements;
        float highlight, brightness;
    };
    const Want want[] = {
        {&first, 3, 0, 1},   {&first, 6, 1, 1},  {&first, 9, 1, 127.0f / 255}, {&second, 12, 1, 127.0f / 255},
        {&second, 15, 0, 1}, {&second, 18, 1, 1}};
    ASSERT_EQ(r.draws.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.draws[i].list, want[i].list);
        EXPECT_EQ(r.draws[i].elements, want[i].elements);
        EXPECT_FLOAT_EQ(r.draws[i].params.pulse, 0.25f);
        EXPECT_FLOAT_EQ(r.draws[i].params.highlight, want[i].highlight);
        EXPECT_FLOAT_EQ(r.draws[i].params.brightness, want[i].brightness);
    }
    // A new frame starts from the defaults again.
    Recording again;
    gpu_walk_draw_data(data, 1.0f, recording_sink(again));
    ASSERT_FALSE(again.draws.empty());
    EXPECT_FLOAT_EQ(again.draws[0].params.highlight, 0);
    EXPECT_FLOAT_EQ(again.draws[0].params.brightness, 1);
}

// Other callbacks are called with their list and command, the reset marker
// sets the state again instead of being called.
TEST(GpuDrawWalk, UserCallbacksAndReset) {
    ImDrawList list(nullptr);
    list.CmdBuffer.push_back(draw_cmd(3));
    ImDrawCmd user;
    user.UserCallback = user_callback;
    list.CmdBuffer.push_back(user);
    ImDrawCmd reset;
    reset.UserCallback = ImDrawCallback_ResetRenderState;
    list.CmdBuffer.push_back(reset);
    list.CmdBuffer.push_back(draw_cmd(3));
    ImDrawList* lists[] = {&list};
    ImDrawData data;
    data.Valid = true;
    data.CmdLists = lists;
    data.CmdListsCount = 1;

    Recording r;
    g_recording = &r;
    gpu_walk_draw_data(data, 0.0f, recording_sink(r));
    g_recording = nullptr;
    ASSERT_EQ(r.called.size(), 1u);
    EXPECT_EQ(r.called[0], &list.CmdBuffer[1]);
    EXPECT_EQ(r.resets, 1);
    EXPECT_EQ(r.draws.size(), 2u);
}

// The scissor is the clip rectangle held within 0..65535; a command whose
// rectangle is empty there draws nothing.
TEST(GpuDrawWalk, Scissor) {
    struct Case {
        ImVec4 clip;
        bool drawn;
        gpuscissor_t scissor;
    };
    const Case cases[] = {
        {{10, 20, 110, 70}, true, {10, 20, 100, 50}},
        {{-5, -8, 40, 30}, true, {0, 0, 40, 30}},
        {{65000, 0, 70000, 99999}, true, {65000, 0, 535, 65535}},
        {{10.7f, 20.2f, 30.9f, 40.5f}, true, {10, 20, 20, 20}},
        {{50, 50, 50, 80}, false, {}},
        {{50, 50, 80, 40}, false, {}},
        {{-30, 0, -10, 10}, false, {}},
    };
    for (const Case& c : cases) {
        ImDrawList list(nullptr);
        list.CmdBuffer.push_back(draw_cmd(3, c.clip));
        ImDrawList* lists[] = {&list};
        ImDrawData data;
        data.Valid = true;
        data.CmdLists = lists;
        data.CmdListsCount = 1;
        Recording r;
        gpu_walk_draw_data(data, 0.0f, recording_sink(r));
        SCOPED_TRACE(testing::Message() << c.clip.x << "," << c.clip.y << "," << c.clip.z << "," << c.clip.w);
        ASSERT_EQ(r.draws.size(), c.drawn ? 1u : 0u);
        if (!c.drawn) continue;
        EXPECT_EQ(r.draws[0].scissor.x, c.scissor.x);
        EXPECT_EQ(r.draws[0].scissor.y, c.scissor.y);
        EXPECT_EQ(r.draws[0].scissor.width, c.scissor.width);
        EXPECT_EQ(r.draws[0].scissor.height, c.scissor.height);
    }
}

}  // namespace
