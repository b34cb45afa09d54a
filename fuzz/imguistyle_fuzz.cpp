// Fuzzes the scene's style reader: each input is a style file's text,
// applied to a headless ImGui context (default style first), after which one
// frame is begun and rendered. ImGui keeps its assertions, so a style value
// that its frame checks refuse ends the run.
#include <imgui.h>

#include <cstdint>

#include "zw/gui/scene/scene.h"
#include "zw/core/context.h"
#include "zw/core/log.h"

using namespace zw;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    context_setup(zw_STR("Pelloro 5"), zw_STR("v5.1"), 0);
    for (u32 category = 0; category < 12; ++category) log_set_levels(0xFFFFFFFFu, category, false);
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(640.0f, 480.0f);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImGui::GetStyle() = ImGuiStyle();
    scene_parse_imgui_style(reinterpret_cast<const char*>(data), size);
    ImGui::NewFrame();
    // A window of every kind of item the style sizes.
    ImGui::Begin("fuzz");
    ImGui::Text("text");
    ImGui::Button("button");
    static float value = 0.5f;
    ImGui::SliderFloat("slider", &value, 0.0f, 1.0f);
    ImGui::Separator();
    ImGui::End();
    ImGui::Render();
    return 0;
}
