#include "orvo/app/imgui/press_time.h"

#include <array>
#include <map>

#include <imgui.h>
#include <imgui_internal.h>

namespace ImGui {
namespace {

struct press_age {
    int frame = -1; // the frame count of the frame that took the press
    double seconds = 0.0;
};

using press_ages = std::array<press_age, IM_ARRAYSIZE(ImGuiIO::MouseDown)>;

// The last told age of each button's press, per context (the shell's windows have one each).
std::map<const ImGuiContext*, press_ages>& ages() {
    static std::map<const ImGuiContext*, press_ages> by_context;
    return by_context;
}

bool known_button(int button) { return button >= 0 && button < IM_ARRAYSIZE(ImGuiIO::MouseDown); }

} // namespace

void SetMousePressAge(int button, double seconds) {
    const ImGuiContext* g = GetCurrentContext();
    if (g == nullptr || !known_button(button))
        return;
    // NewFrame counts the coming frame.
    ages()[g][static_cast<std::size_t>(button)] = {g->FrameCount + 1, seconds > 0.0 ? seconds : 0.0};
}

double GetMousePressTime(int button) {
    const ImGuiContext* g = GetCurrentContext();
    if (g == nullptr || !known_button(button))
        return 0.0;
    const double clicked = g->IO.MouseClickedTime[button];
    const auto it = ages().find(g);
    if (it == ages().end() || !g->IO.MouseClicked[button])
        return clicked;
    const press_age& a = it->second[static_cast<std::size_t>(button)];
    return a.frame == g->FrameCount ? clicked - a.seconds : clicked;
}

void ForgetMousePressAges() { ages().erase(GetCurrentContext()); }

} // namespace ImGui
