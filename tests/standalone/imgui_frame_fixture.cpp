/*
 * Runs widget code in real ImGui frames without a window or renderer: SetUp() makes the context,
 * frame() feeds the mouse state and draws one frame, and click() chains three of them.
 */
#include "tests/standalone/imgui_frame_fixture.h"

#include "orvo/app/imgui/press_time.h"

namespace hyc::test {

void imgui_frame::SetUp() {
    ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(800.0f, 600.0f);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    // NewFrame() needs a built font atlas, and asking for the pixels builds it; the pixels
    // themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
}

void imgui_frame::TearDown() {
    ImGui::ForgetMousePressAges();
    ImGui::DestroyContext(ctx);
}

void imgui_frame::frame(ImVec2 pos, bool left, bool middle, const std::function<void()>& body) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = pos;
    io.MouseDown[0] = left;
    io.MouseDown[2] = middle;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("test", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    body();
    ImGui::End();
    ImGui::Render();
}

void imgui_frame::click(ImVec2 pos, const std::function<void()>& body, bool middle) {
    // ImGui finds the hovered window from earlier frames, so this frame lets it settle before the
    // button goes down.
    frame(pos, false, false, body);
    frame(pos, !middle, middle, body);
    frame(pos, false, false, body);
}

} // namespace hyc::test
