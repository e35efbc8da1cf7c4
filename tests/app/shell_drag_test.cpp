// The window's drag strip on slow frames, driven through xdotool. It moves the display's pointer, so
// it runs one at a time on a display of its own (label "xdotool").
#include <cstdlib>
#include <string>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "orvo/app/shell_state.h"
#include "tests/app/shell_test_app.h"
#include "tests/app/shell_window_fixture.h"

namespace {

using orvo::test::SecondaryWindow;

// A whole drag of the strip made while one frame runs (the frame waits for xdotool): the press, 30
// moves 16 ms apart and the release come in one poll, the moves all made against the window where
// it stood. The window ends with the pressed point where the button was let go.
TEST_F(SecondaryWindow, AWindowDraggedByItsStripInOneFrameEndsWhereTheButtonWasLetGo) {
    settings_.transparent_titlebar = true;
    settings_.window_width = 640;
    constexpr int dx = 120, dy = 60;
    orvo::test::shell_test_app app;
    app.quit_after_frames = 3000;
    int start_x = 0, start_y = 0, end_x = 0, end_y = 0;
    std::uint64_t drag_frame = 0;
    using orvo::shell::g_main_wnd;
    app.steps = {
        {[&] { return app.get_frame_count() >= 4; },
         [&](auto&) {
             glfwGetWindowPos(g_main_wnd, &start_x, &start_y);
             // The strip starts 400 points from the left; the press lands 10 below its top.
             const int x0 = start_x + 500, y0 = start_y + 10;
             std::string command =
                 "xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " mousedown 1";
             for (int i = 1; i <= 30; ++i)
                 command += " sleep 0.016 mousemove " + std::to_string(x0 + dx * i / 30) + " " +
                            std::to_string(y0 + dy * i / 30);
             command += " mouseup 1";
             ASSERT_EQ(std::system(command.c_str()), 0) << command;
             drag_frame = app.get_frame_count();
         }},
        // The frames after the one that took the drag: the window stays where the drag left it.
        {[&] { return drag_frame > 0 && app.get_frame_count() >= drag_frame + 10; },
         [&](auto&) { glfwGetWindowPos(g_main_wnd, &end_x, &end_y); }},
    };
    orvo::app::run(app, settings_);
    EXPECT_EQ(end_x, start_x + dx);
    EXPECT_EQ(end_y, start_y + dy);
}

} // namespace
