// A bare ImGui context for UI kit tests: set up with the kit's fonts and theme, atlas built on the
// CPU, fixed display size and frame time. No GPU and no window.
#pragma once

#include <functional>

#include <imgui.h>

#include "orvo/app/imgui/extra_settings.h"

namespace orvo::test {

class imgui_context {
public:
    explicit imgui_context(ImGui::imgui_extra_settings settings = default_settings()) {
        context_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(context_);
        ImGui::StyleColorsDark();
        ImGui::InitExtraSettings(settings);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        for (int i = 0; i < ImGuiKey_COUNT; ++i)
            io.KeyMap[i] = 256 + i; // a back end's own key codes, unlike the enum's values
    }
    ~imgui_context() { ImGui::DestroyContext(context_); }
    imgui_context(const imgui_context&) = delete;
    imgui_context& operator=(const imgui_context&) = delete;

    static ImGui::imgui_extra_settings default_settings() {
        ImGui::imgui_extra_settings s;
        s.small_factor = 0.0f;
        s.ui_scaling = 1.0f;
        s.use_os_menu = false;
        return s;
    }

    ImGuiContext* get() const { return context_; }

    // One whole frame; body runs inside a window "test" unless in_window is false.
    void frame(const std::function<void()>& body, bool in_window = true) {
        ImGui::SetCurrentContext(context_);
        ImGui::NewFrame();
        if (in_window) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(800, 600));
            ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoSavedSettings);
        }
        body();
        if (in_window)
            ImGui::End();
        ImGui::Render();
    }

private:
    ImGuiContext* context_ = nullptr;
};

} // namespace orvo::test
