// The shell on a real window under Xvfb: the order of the application's calls, completion callbacks
// on the main thread in a later frame, a screenshot with the pixels the window showed, the pacing to
// the preferred rate, the layout file, and a modal run returning once its window closed.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "orvo/app/shell_state.h"
#include "tests/app/shell_test_app.h"

namespace {

namespace fs = std::filesystem;

class ShellRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orvo-shell-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        ini_ = (dir_ / "preseteditorimgui.ini").string();
        settings_.title = "Shell Display Test";
        settings_.imgui_ini_path = ini_.c_str();
        settings_.window_width = 320;
        settings_.window_height = 240;
        settings_.preferred_fps = 30;
        settings_.modal = true;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    std::string ini_;
    orvo::app_settings settings_;
};

TEST_F(ShellRun, ModalRunCallsTheApplicationInOrderAndReturnsWhenTheWindowCloses) {
    orvo::test::shell_test_app app;
    app.quit_after_frames = 12;
    orvo::app::run(app, settings_);

    const std::vector<std::string> expected{"on_entry", "init", "draw", "frame_complete", "draw", "shutdown", "on_exit"};
    EXPECT_EQ(app.events, expected);
    EXPECT_EQ(app.draw_times.size(), 12u);
    EXPECT_GT(app.callback_ran_in_frame, app.callback_frame) << "completion callbacks run in a later frame";
    EXPECT_TRUE(app.callback_on_main_thread);
    EXPECT_EQ(orvo::shell::g_main_wnd, nullptr);
    EXPECT_EQ(app.get_frame_count(), 12u);
    EXPECT_GT(app.execution_time_ms(), 0.0);
}

TEST_F(ShellRun, ScreenshotHoldsWhatTheWindowShowedTopRowFirst) {
    orvo::test::shell_test_app app;
    app.quit_after_frames = 10;
    app.screenshot_frame = 4;
    orvo::app::run(app, settings_);

    EXPECT_EQ(app.screenshot_delivered_frame, 4u);
    EXPECT_GT(app.screenshot_delivered_in_frame, 4u);
    ASSERT_EQ(app.screenshot_width, 320);
    ASSERT_EQ(app.screenshot_height, 240);
    ASSERT_EQ(app.screenshot_pixels.size(), 320u * 240u * 4u);
    struct probe {
        int x, y;
        std::uint8_t r, g, b;
    };
    for (const probe p : {probe{80, 60, 255, 0, 0}, probe{240, 60, 0, 255, 0}, probe{80, 180, 0, 0, 255},
                          probe{240, 180, 255, 255, 255}, probe{1, 1, 255, 0, 0}, probe{318, 238, 255, 255, 255}}) {
        const std::size_t i = (static_cast<std::size_t>(p.y) * 320u + static_cast<std::size_t>(p.x)) * 4u;
        EXPECT_NEAR(app.screenshot_pixels[i + 0], p.r, 2) << p.x << "," << p.y;
        EXPECT_NEAR(app.screenshot_pixels[i + 1], p.g, 2) << p.x << "," << p.y;
        EXPECT_NEAR(app.screenshot_pixels[i + 2], p.b, 2) << p.x << "," << p.y;
    }
}

TEST_F(ShellRun, FramesKeepToThePreferredRate) {
    orvo::test::shell_test_app app;
    app.quit_after_frames = 40;
    orvo::app::run(app, settings_);
    ASSERT_EQ(app.draw_times.size(), 40u);
    // The first frames include start-up work; measure the steady part.
    const double seconds = std::chrono::duration<double>(app.draw_times[39] - app.draw_times[9]).count();
    const double fps = 30.0 / seconds;
    EXPECT_NEAR(fps, 30.0, 3.0) << "measured " << fps << " frames per second";
}

TEST_F(ShellRun, LayoutFileIsWrittenAtTheSettingsPath) {
    orvo::test::shell_test_app app;
    app.quit_after_frames = 5;
    orvo::app::run(app, settings_);
    std::ifstream in(ini_);
    ASSERT_TRUE(in.good()) << ini_;
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[Window][Probe]"), std::string::npos) << text.str();
}

} // namespace
