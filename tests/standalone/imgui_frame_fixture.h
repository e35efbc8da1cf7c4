// Headless ImGui frames for the scale widget and settings panel tests: a context with a built font
// atlas, an 800 x 600 display and one borderless window over all of it, with a scripted mouse.
#pragma once

#include <functional>

#include <gtest/gtest.h>
#include <imgui.h>

namespace hyc::test {

class imgui_frame : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // One frame with the mouse at `pos`; buttons[0] left, [2] middle. `body` runs inside the window.
    void frame(ImVec2 pos, bool left, bool middle, const std::function<void()>& body);
    // Moves there with the buttons up, presses the left (or middle) button, then releases it; `body`
    // runs in each of the three frames.
    void click(ImVec2 pos, const std::function<void()>& body, bool middle = false);

    ImGuiContext* ctx = nullptr;
};

} // namespace hyc::test
