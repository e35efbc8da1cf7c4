// The shell on a real window under Xvfb, what the X server shows of it: a frame that would draw what
// the window shows keeps the screen, and what changes is on screen by the next frame. These tests read
// the window's pixels from the server, which shows any window covering it: they run alone.
#include <cstdint>
#include <memory>
#include <vector>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "orvo/app/shell_state.h"
#include "orvo/system/resource_system.h"
#include "tests/app/shell_test_app.h"
#include "tests/app/shell_window_fixture.h"
#include "tests/support/log_capture.h"

// Last, so that Xlib's macros (None, Status, Bool) reach no header of ours.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xutil.h>

namespace {

using orvo::test::ShellRun;

// The colour the X server shows at (x, y) of the main window, as 0xRRGGBB.
std::uint32_t window_pixel(int x, int y) {
    Display* display = glfwGetX11Display();
    XImage* image = XGetImage(display, glfwGetX11Window(orvo::shell::g_main_wnd), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0xff000000u; // no colour
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return static_cast<std::uint32_t>(pixel & 0xffffffu);
}

// Every frame is drawn (no redraw period) and most draw what the window shows already: those keep
// the screen. A texture written under an unchanged draw list, and a draw list that changes, are on
// screen by the next frame.
TEST_F(ShellRun, FramesThatWouldDrawTheSameKeepTheScreenWhatChangesIsShown) {
    orvo::test::log_capture log(spdlog::level::debug);
    orvo::test::shell_test_app app;
    app.quit_after_frames = 300; // ends a run whose steps never come
    namespace sys = orvo::system;
    sys::texture picture;
    const auto picture_desc = [](const std::uint32_t* rgba) {
        sys::texture_desc d;
        d.width = d.height = 2;
        d.format = sys::texture::pixel_format::rgba8_unorm;
        d.data = rgba;
        d.data_size = 16;
        // One texture: a write leaves the draw list as it was, where a double-buffered texture
        // would be drawn from its other side.
        d.double_buffered = false;
        d.label = "shown picture";
        return d;
    };
    // ImGui's packing: alpha high, then blue, green, red.
    const std::uint32_t green[4] = {0xff00ff00u, 0xff00ff00u, 0xff00ff00u, 0xff00ff00u};
    const std::uint32_t red[4] = {0xff0000ffu, 0xff0000ffu, 0xff0000ffu, 0xff0000ffu};
    ImU32 patch = 0xff00ffffu; // yellow
    app.paint = [&](ImDrawList* bg) {
        if (picture)
            bg->AddImage(ImGui::GetTextureID(picture), ImVec2(20, 20), ImVec2(100, 100));
        bg->AddRectFilled(ImVec2(200, 150), ImVec2(260, 200), patch);
    };
    std::vector<std::uint32_t> seen; // picture, patch: after the picture came, its write, the patch's change
    const auto look = [&] {
        seen.push_back(window_pixel(60, 60));
        seen.push_back(window_pixel(230, 175));
    };
    const auto after = [&app](std::uint64_t frames) {
        return [&app, frames, from = std::make_shared<std::uint64_t>(0)] {
            if (*from == 0)
                *from = app.get_frame_count();
            return app.get_frame_count() >= *from + frames;
        };
    };
    app.steps = {
        {nullptr,
         [&](orvo::test::shell_test_app&) { picture = sys::resource_system::ptr->new_texture(picture_desc(green)); }},
        {after(8),
         [&](orvo::test::shell_test_app&) {
             look();
             sys::resource_system::ptr->update_texture(picture, picture_desc(red));
         }},
        {after(4),
         [&](orvo::test::shell_test_app&) {
             look();
             patch = 0xffff00ffu; // magenta
         }},
        {after(4),
         [&](orvo::test::shell_test_app&) {
             look();
             sys::resource_system::ptr->release(picture);
             picture = {};
         }},
    };
    orvo::app::run(app, settings_);

    ASSERT_EQ(app.next_step, app.steps.size()) << "the steps did not all run";
    const std::vector<std::uint32_t> expected = {0x00ff00u, 0xffff00u, 0xff0000u, 0xffff00u, 0xff0000u, 0xff00ffu};
    EXPECT_EQ(seen, expected) << ::testing::PrintToString(seen);
    EXPECT_TRUE(log.contains("drawInMTKView: the screen is drawn again after ")) << log.text();
}

} // namespace
