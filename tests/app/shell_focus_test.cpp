// The keyboard focus moving between the shell's two windows and out of the program. It reads the
// display's focus, so it runs on a display of its own with no other window (label "xdotool").
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "orvo/app/screens.h"
#include "orvo/app/shell_state.h"
#include "orvo/system/globals.h"
#include "tests/app/shell_test_app.h"
#include "tests/app/shell_window_fixture.h"
#include "tests/support/glfw_teardown_environment.h"
#include "tests/support/log_capture.h"

namespace {

using orvo::test::SecondaryWindow;

[[maybe_unused]] ::testing::Environment* const glfw_teardown =
    ::testing::AddGlobalTestEnvironment(new orvo::test::glfw_teardown_environment);

// The program counts as in the background only when none of its windows has the focus: moving the
// focus from the main window to the secondary one keeps it active.
TEST_F(SecondaryWindow, FocusMovingBetweenTheWindowsKeepsTheProgramActive) {
    orvo::test::log_capture capture;
    // The last focus event the shell handled for one window: "gain", "loss" or "" (none yet).
    const auto last_focus = [&](bool secondary) {
        const std::string suffix = secondary ? ": isSecondary=true" : ": isSecondary=false";
        const auto lines = capture.lines();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (it->find("windowDidBecomeKey" + suffix) != std::string::npos)
                return std::string("gain");
            if (it->find("windowDidResignKey" + suffix) != std::string::npos)
                return std::string("loss");
        }
        return std::string();
    };
    orvo::test::shell_test_app app;
    // Each step waits until the shell has handled the focus events the previous one caused (and the
    // work a loss queues has run: it runs before the frame); the frame count is only the deadline.
    app.quit_after_frames = 3000;
    app.secondary_open = true;
    std::vector<std::string> seen;
    const auto state = [&](const char* when) {
        seen.push_back(std::string(when) + (orvo::system::is_app_backgrounded() ? " background" : " active"));
    };
    using orvo::shell::g_main_wnd;
    using orvo::shell::g_secondary_wnd;
    app.steps = {
        {[&] { return app.get_frame_count() >= 4 && g_secondary_wnd; }, [&](auto&) { glfwFocusWindow(g_main_wnd); }},
        {[&] { return last_focus(false) == "gain"; }, [&](auto&) { glfwFocusWindow(g_secondary_wnd); }},
        {[&] { return last_focus(true) == "gain" && last_focus(false) == "loss"; },
         [&](auto&) {
             EXPECT_TRUE(glfwGetWindowAttrib(g_secondary_wnd, GLFW_FOCUSED));
             state("secondary focused");
             glfwFocusWindow(g_main_wnd);
         }},
        {[&] { return last_focus(false) == "gain" && last_focus(true) == "loss"; },
         [&](auto&) {
             state("main focused");
             glfwHideWindow(g_secondary_wnd);
             glfwHideWindow(g_main_wnd); // the focus leaves the program
         }},
        {[&] { return last_focus(false) == "loss"; },
         [&](auto&) {
             state("no window focused");
             glfwShowWindow(g_main_wnd);
             glfwShowWindow(g_secondary_wnd);
         }},
    };
    orvo::app::run(app, settings_);
    EXPECT_EQ(seen, (std::vector<std::string>{"secondary focused active", "main focused active",
                                              "no window focused background"}))
        << capture.text();
}

} // namespace
