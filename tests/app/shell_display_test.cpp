// The shell on a real window under Xvfb: the order of the application's calls, completion callbacks
// on the main thread in a later frame, a screenshot with the pixels the window showed in the channel
// order of the format the shell reports, the pacing to the preferred rate, the layout file, a modal
// run returning once its window closed, and the secondary window: opened and closed through the menu
// model and the application's requests, its geometry restored, clamped and handed back, its frames
// inside the draw mutex, its layout file. The GL formats map back to the framework's pixel formats.
// The draw watchdog warns of wanted frames held up, never of an on-demand program's idle time. An
// open box that does not change lets an on-demand window idle; a text field in it does not.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <epoxy/gl.h>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <sys/wait.h>
#include <unistd.h>

#include "orvo/app/gl_frame.h"
#include "orvo/app/menu/menu_model.h"
#include "orvo/app/screens.h"
#include "orvo/app/shell_state.h"
#include "orvo/core/main_queue.h"
#include "orvo/system/backend_gl/gl_formats.h"
#include "orvo/system/globals.h"
#include "tests/support/hostile_files.h"
#include "tests/support/log_capture.h"
#include "tests/support/own_x_server.h"
#include "tests/app/shell_test_app.h"
#include "tests/app/shell_window_fixture.h"

namespace {

namespace fs = std::filesystem;
using orvo::test::SecondaryWindow;
using orvo::test::ShellRun;

TEST_F(ShellRun, ModalRunCallsTheApplicationInOrderAndReturnsWhenTheWindowCloses) {
    orvo::test::shell_test_app app;
    app.quit_after_frames = 12;
    orvo::app::run(app, settings_);

    const std::vector<std::string> expected{"on_entry", "init",     "draw",   "frame_complete",
                                            "draw",     "shutdown", "on_exit"};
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

TEST_F(ShellRun, ScreenshotBytesAreInTheChannelOrderOfTheReportedFormat) {
    orvo::test::shell_test_app app;
    app.quit_after_frames = 10;
    app.screenshot_frame = 4;
    orvo::app::run(app, settings_);
    ASSERT_EQ(app.screenshot_pixels.size(), 320u * 240u * 4u);
    using pf = orvo::system::texture::pixel_format;
    EXPECT_EQ(app.reported_format, app.screenshot_format) << "the screenshot texture has the drawable's format";
    ASSERT_TRUE(app.reported_format == pf::rgba8_unorm || app.reported_format == pf::bgra8_unorm)
        << static_cast<int>(app.reported_format);
    // The top-left quadrant is red and the bottom-left blue: byte 0 is red in RGBA8, blue in BGRA8.
    const std::size_t red_at = (60u * 320u + 80u) * 4u;
    const std::size_t blue_at = (180u * 320u + 80u) * 4u;
    const std::size_t red_byte = app.reported_format == pf::rgba8_unorm ? 0 : 2;
    EXPECT_NEAR(app.screenshot_pixels[red_at + red_byte], 255, 2);
    EXPECT_NEAR(app.screenshot_pixels[red_at + 2 - red_byte], 0, 2);
    EXPECT_NEAR(app.screenshot_pixels[blue_at + 2 - red_byte], 255, 2);
    EXPECT_NEAR(app.screenshot_pixels[blue_at + red_byte], 0, 2);
}

TEST(PixelFormats, GlInternalFormatsMapBackToTheFormatsTheBackEndStoresThemIn) {
    using pf = orvo::system::texture::pixel_format;
    for (int i = 1; i <= static_cast<int>(pf::depth32_float_stencil8); ++i) {
        const pf f = static_cast<pf>(i);
        const pf back = orvo::shell::gl::from_gl_pixel_format(orvo::system::gl::gl_pixel_format(f).internal_format);
        EXPECT_EQ(back, f == pf::bgra8_unorm ? pf::rgba8_unorm : f) << "format " << i;
    }
    for (const unsigned srgb_or_compressed : {0x8C43u /* GL_SRGB8_ALPHA8 */, 0x83F1u /* DXT1 */, 0x8D62u /* RGB565 */})
        EXPECT_EQ(orvo::shell::gl::from_gl_pixel_format(srgb_or_compressed), pf::none) << srgb_or_compressed;
}

TEST_F(ShellRun, FramesKeepToThePreferredRate) {
    orvo::test::shell_test_app app;
    app.quit_after_frames = 40;
    orvo::app::run(app, settings_);
    ASSERT_EQ(app.draw_times.size(), 40u);
    // The first frames include start-up work; measure the steady part.
    const double seconds = std::chrono::duration<double>(app.draw_times[39] - app.draw_times[9]).count();
    const double fps = 30.0 / seconds;
    // Never faster than the preferred rate (Xvfb has no vsync: only the shell's pacing holds it);
    // slower only by as much as a loaded machine may take, not by a stalled loop.
    EXPECT_LE(fps, 33.0) << "measured " << fps << " frames per second";
    EXPECT_GE(fps, 10.0) << "measured " << fps << " frames per second";
}

// An on-demand program idle on an unchanged picture for longer than the draw watchdog's 500 ms warns
// of nothing; a wanted frame held up for longer still warns, with the time it waited.
TEST_F(ShellRun, DrawWatchdogWarnsOfAWantedFrameHeldUpNotOfIdleTime) {
    using namespace std::chrono_literals;
    orvo::test::log_capture log(spdlog::level::warn);
    orvo::test::shell_test_app app;
    app.redraw_period = 0.6;
    app.quit_after_frames = 200; // ends a run that never idles
    const auto idle_gaps = [&app] {
        int n = 0;
        for (std::size_t i = 1; i < app.draw_times.size(); ++i)
            n += app.draw_times[i] - app.draw_times[i - 1] >= 550ms ? 1 : 0;
        return n;
    };
    std::size_t idle_frames = 0;
    app.steps = {
        // The first idle frame: start-up frames that took long are behind; what is logged from here
        // on is the idle time and the stall below.
        {[&] { return idle_gaps() >= 1; }, [&](orvo::test::shell_test_app&) { log.clear(); }},
        // After two more idle periods: ask for a frame, which brings follow-up frames with it.
        {[&] { return idle_gaps() >= 3; },
         [&](orvo::test::shell_test_app& a) {
             idle_frames = a.draw_times.size();
             a.request_redraw();
         }},
        // The asked-for frame stalls; the follow-up frame after it waits for it.
        {nullptr, [](orvo::test::shell_test_app&) { std::this_thread::sleep_for(650ms); }},
        {nullptr, [](orvo::test::shell_test_app&) {}},
    };
    orvo::app::run(app, settings_);

    ASSERT_GT(idle_frames, 0u) << "the program never idled";
    std::vector<std::string> gaps;
    for (const auto& line : log.at("warning"))
        if (line.rfind("drawInMTKView: main window draw gap ", 0) == 0)
            gaps.push_back(line);
    ASSERT_EQ(gaps.size(), 1u) << ::testing::PrintToString(gaps);
    const long waited = std::stol(gaps[0].substr(std::string("drawInMTKView: main window draw gap ").size()));
    EXPECT_GE(waited, 650) << gaps[0];
    EXPECT_NE(gaps[0].find("ms (count="), std::string::npos) << gaps[0];
}

// The frames an on-demand program draws from 1 s to 2.5 s after it opened a message box, with or
// without a text field in it, and nothing happening.
std::size_t frames_with_a_box_open(bool text_field, const orvo::app_settings& settings) {
    using namespace std::chrono_literals;
    using clock = std::chrono::steady_clock;
    orvo::test::shell_test_app app;
    app.redraw_period = 30.0;
    app.quit_after_frames = 2000; // ends a run whose frames never stop
    clock::time_point opened{};
    std::atomic<bool> box_opened{false}, run_ended{false};
    app.ui = [&](orvo::test::shell_test_app&) {
        if (!box_opened) {
            ImGui::OpenPopup("box");
            opened = clock::now();
            box_opened = true;
        }
        if (ImGui::BeginPopupModal("box", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::TextUnformatted("Could not open notes.txt.");
            if (text_field) {
                static char text[16] = "80";
                if (ImGui::IsWindowAppearing())
                    ImGui::SetKeyboardFocusHere();
                ImGui::InputText("##field", text, sizeof text);
            }
            ImGui::Button("OK", ImVec2(120, 0));
            ImGui::EndPopup();
        }
    };
    // The frames of the counted time; then a frame asked for ends the run.
    std::size_t frames = 0;
    app.steps = {{[&] { return box_opened && clock::now() - opened >= 2500ms; },
                  [&](orvo::test::shell_test_app& a) {
                      frames = static_cast<std::size_t>(
                          std::count_if(a.draw_times.begin(), a.draw_times.end(),
                                        [&](clock::time_point t) { return t >= opened + 1s && t < opened + 2500ms; }));
                  }}};
    // Past the counted time, frames are asked for until the run ends.
    std::thread asker([&] {
        while (!box_opened && !run_ended)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(2600ms);
        while (!run_ended) {
            app.request_redraw();
            std::this_thread::sleep_for(200ms);
        }
    });
    orvo::app::run(app, settings);
    run_ended = true;
    asker.join();
    return frames;
}

// An on-demand program with a message box open and nothing happening draws no frames once the box
// has settled; a text field active in the box asks for a frame each time its caret shows or hides.
// Each run is a child process on an X server of its own: the windows of other tests coming and
// going would send its window events, each drawing frames; the child's connection ends with it,
// before the server does.
TEST_F(ShellRun, AnOpenBoxLetsAnOnDemandWindowIdleATextFieldInItKeepsItsCaretGoing) {
    const orvo::test::own_x_server x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    struct row {
        const char* name;
        bool text_field;
    };
    for (const row r : {row{"message box", false}, row{"box with a text field", true}}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            ::setenv("DISPLAY", x.display().c_str(), 1);
            const std::size_t frames = frames_with_a_box_open(r.text_field, settings_);
            const bool written = ::write(fds[1], &frames, sizeof frames) == ssize_t(sizeof frames);
            ::_exit(written ? 0 : 1);
        }
        ::close(fds[1]);
        std::size_t idle_frames = 0;
        const bool counted = ::read(fds[0], &idle_frames, sizeof idle_frames) == ssize_t(sizeof idle_frames);
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(counted && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << r.name << ": the run ended without its count, status " << status;
        // The caret shows for 1.1 s after the field's activation, then hides and shows every 0.4 and
        // 0.8 s: three changes in the counted time, give or take one for a slow start.
        if (r.text_field) {
            EXPECT_GE(idle_frames, 2u) << r.name << ": the caret's frames stopped";
            EXPECT_LE(idle_frames, 5u) << r.name << ": frames drawn between the caret's changes";
        } else {
            EXPECT_LE(idle_frames, 1u) << r.name << ": frames drawn while the box stayed as it was";
        }
    }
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

// ---- Secondary window --------------------------------------------------------------------------

// Runs the "Window" menu item with that title, as a click would; false when there is none.
bool click_window_menu(const std::string& title) {
    auto main_menu = orvo::menu::get_main_menu();
    if (!main_menu || main_menu->count() < 2)
        return false;
    for (const auto& item : main_menu->item_at(main_menu->count() - 1)->submenu->items)
        if (!item.separator && item.title == title && item.action) {
            item.action(item);
            return true;
        }
    return false;
}

TEST_F(SecondaryWindow, OpensAndClosesThroughTheMenuAndRequestsWhileTheProgramGoesOn) {
    orvo::test::shell_test_app app;
    app.quit_after_frames = 24;
    std::vector<std::string> seen;
    const auto state = [&](const char* when) {
        seen.push_back(std::string(when) + (orvo::shell::g_secondary_wnd ? " open" : " closed"));
    };
    app.at_frame[3] = [&](auto&) { EXPECT_TRUE(click_window_menu("Open Secondary Window")); };
    app.at_frame[8] = [&](auto&) {
        state("menu");
        EXPECT_TRUE(click_window_menu("Close Secondary Window")) << "the toggle follows the open window";
    };
    app.at_frame[12] = [&](auto& a) {
        state("closed by menu");
        a.request_secondary_window_open(true);
    };
    app.at_frame[16] = [&](auto& a) {
        state("request");
        a.request_secondary_window_open(false);
    };
    app.at_frame[18] = [&](auto& a) {
        state("closed by request");
        a.request_secondary_window_open(true);
        a.request_secondary_window_open(true); // the second one only brings it to the front
    };
    app.at_frame[22] = [&](auto&) { state("before quit"); };
    orvo::app::run(app, settings_);

    EXPECT_EQ(seen, (std::vector<std::string>{"menu open", "closed by menu closed", "request open",
                                              "closed by request closed", "before quit open"}));
    EXPECT_EQ(app.draw_times.size(), 24u) << "closing the secondary window did not end the program";
    EXPECT_GT(app.secondary_frames, 10u);
    EXPECT_EQ(app.secondary_frames_outside_draw_mutex, 0u);
    EXPECT_EQ(app.interleaved_frames, 0u);

    // Default place: right of the 320 x 240 main window at (10, 10), with a 32-point gap.
    const std::string g = "geometry 362;10;320;240;0";
    const std::vector<std::string> open{"enabled", "open true", g, "sync"};
    const std::vector<std::string> close{g, "sync", "disabled", "open false"};
    std::vector<std::string> expected;
    for (const auto* part : {&open, &close, &open, &close, &open})
        expected.insert(expected.end(), part->begin(), part->end());
    // The main window's close hands the state over as open, then the window closes without "open false".
    for (const char* e :
         {"geometry 362;10;320;240;0", "sync", "open true", "geometry 362;10;320;240;0", "sync", "disabled"})
        expected.push_back(e);
    EXPECT_EQ(app.secondary_events, expected);
    EXPECT_TRUE(app.secondary_open) << "reopened at the next start";
    EXPECT_EQ(app.events.back(), "on_exit");
    EXPECT_EQ(orvo::shell::g_secondary_wnd, nullptr);
}

TEST_F(SecondaryWindow, StoredGeometryIsRestoredClampedToTheScreenAndHandedBack) {
    // Expected rectangles against the first screen's visible area (the display's size under Xvfb).
    orvo::shell::window_rect area;
    {
        orvo::test::shell_test_app probe;
        probe.quit_after_frames = 1;
        orvo::app::run(probe, settings_);
        ASSERT_TRUE(orvo::shell::screen_visible_area(0, area));
        ASSERT_GE(area.width, 1000);
        ASSERT_GE(area.height, 700);
    }
    const auto text = [](int x, int y, int w, int h) {
        return std::to_string(x) + ";" + std::to_string(y) + ";" + std::to_string(w) + ";" + std::to_string(h) + ";0";
    };
    struct row {
        std::string stored;
        std::string settled;
        std::string warning; // empty: none
    };
    const std::string fallback = text(362, 10, 320, 240);
    const std::vector<row> rows{
        {"100;200;640;480;0", "100;200;640;480;0", ""},
        {text(area.width - 100, area.height - 50, 640, 480), text(area.width - 640, area.height - 480, 640, 480), ""},
        {"0;0;" + std::to_string(area.width + 500) + ";" + std::to_string(area.height + 400) + ";5",
         text(area.x, area.y, area.width, area.height), ""},
        {"100;200;0;480;1", fallback, "secondary_window: failed to parse geometry (parsed 5 fields, w=0 h=480)"},
        {"abc", fallback, "secondary_window: failed to parse geometry (parsed 0 fields, w=0 h=0)"},
        {"", fallback, ""},
    };
    for (const row& r : rows) {
        orvo::test::log_capture capture;
        orvo::test::shell_test_app app;
        app.quit_after_frames = 6;
        app.secondary_open = true;
        app.secondary_geometry = r.stored;
        orvo::app::run(app, settings_);
        ASSERT_GE(app.secondary_events.size(), 4u) << r.stored;
        EXPECT_EQ(app.secondary_events[2], "geometry " + r.settled) << "stored '" << r.stored << "'";
        if (r.warning.empty()) {
            EXPECT_FALSE(capture.contains("failed to parse geometry")) << r.stored;
        } else {
            EXPECT_TRUE(capture.contains(r.warning)) << r.stored << "\n" << capture.text();
        }
    }
}

TEST_F(SecondaryWindow, LayoutFileLandsAtTheDerivedPath) {
    struct row {
        std::string main, secondary; // relative to the test folder
    };
    for (const row& r : {row{"x.y/imgui", "x_secondary.y/imgui"}, row{"layout", "layout_secondary"},
                         row{"ui/imgui.ini", "ui/imgui_secondary.ini"}}) {
        fs::create_directories(dir_ / "x.y");
        fs::create_directories(dir_ / "x_secondary.y");
        fs::create_directories(dir_ / "ui");
        const std::string main_path = (dir_ / r.main).string();
        settings_.imgui_ini_path = main_path.c_str();
        orvo::test::shell_test_app app;
        app.quit_after_frames = 6;
        app.secondary_open = true;
        orvo::app::run(app, settings_);
        const auto read = [](const fs::path& p) {
            std::ifstream in(p);
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        };
        EXPECT_NE(read(dir_ / r.secondary).find("[Window][SecondaryProbe]"), std::string::npos) << r.secondary;
        EXPECT_NE(read(dir_ / r.main).find("[Window][Probe]"), std::string::npos) << r.main;
        EXPECT_EQ(read(dir_ / r.main).find("SecondaryProbe"), std::string::npos) << r.main;
    }
}

// A layout file that is a FIFO or beyond 2 GiB: both windows start with the default layout without
// opening the FIFO or reading the large file. The large files are replaced by the layouts; a FIFO
// is left in place, as the atomic writer replaces only regular files.
TEST_F(SecondaryWindow, LayoutFilesThatAreNoSmallRegularFilesNeitherHangNorCrashTheStart) {
    const std::string secondary = (dir_ / "preseteditorimgui_secondary.ini").string();
    const std::pair<std::string, const char*> layouts[] = {{ini_, "[Window][Probe]"},
                                                           {secondary, "[Window][SecondaryProbe]"}};
    for (const bool fifos : {true, false}) {
        SCOPED_TRACE(fifos ? "FIFOs" : "sparse files of 2 GiB and one byte");
        std::vector<std::unique_ptr<orvo::test::fifo_file>> fifo;
        for (const auto& [path, window] : layouts) {
            if (fifos) {
                fifo.push_back(std::make_unique<orvo::test::fifo_file>(path));
                ASSERT_TRUE(fifo.back()->made()) << path;
            } else {
                ASSERT_TRUE(orvo::test::make_sparse_file(path, (off_t(2) << 30) + 1)) << path;
            }
        }
        orvo::test::shell_test_app app;
        app.quit_after_frames = 6;
        app.secondary_open = true;
        bool fifo_opened = false;
        app.at_frame[4] = [&](auto&) {
            for (auto& f : fifo)
                fifo_opened = f->opened() || fifo_opened;
        };
        orvo::app::run(app, settings_);
        EXPECT_FALSE(fifo_opened) << "a layout FIFO was opened";
        for (const auto& [path, window] : layouts) {
            if (fifos) {
                EXPECT_EQ(fs::status(path).type(), fs::file_type::fifo) << path;
                continue;
            }
            ASSERT_TRUE(fs::is_regular_file(path)) << path;
            EXPECT_LT(fs::file_size(path), 4096u) << path;
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_NE(text.str().find(window), std::string::npos) << path;
        }
        fifo.clear();
        for (const auto& [path, window] : layouts)
            fs::remove(path);
    }
}

// The window-manager commands, stay on top and full screen with both windows open. Without a window
// manager the commands change little, but they must neither hang nor crash, and the shell's own state
// answers the queries.
TEST_F(SecondaryWindow, WindowCommandsStayOnTopAndFullScreenReachBothWindows) {
    using orvo::shell::g_main_wnd;
    using orvo::shell::g_secondary_wnd;
    orvo::test::shell_test_app app;
    app.quit_after_frames = 40;
    app.secondary_open = true;
    std::vector<std::string> seen;
    const auto floating = [] {
        return std::to_string(glfwGetWindowAttrib(g_main_wnd, GLFW_FLOATING)) + "/" +
               std::to_string(glfwGetWindowAttrib(g_secondary_wnd, GLFW_FLOATING));
    };
    const auto full = [](orvo::app& a) {
        return std::string(a.is_fullscreen() ? "1" : "0") + (glfwGetWindowMonitor(g_main_wnd) ? "1" : "0") + "/" +
               (glfwGetWindowMonitor(g_secondary_wnd) ? "1" : "0");
    };
    app.at_frame[3] = [&](auto&) {
        for (const char* title : {"Minmize", "Zoom", "Show All"})
            EXPECT_TRUE(click_window_menu(title)) << title;
    };
    app.at_frame[6] = [&](auto& a) { a.toggle_stay_on_top(); };
    app.at_frame[8] = [&](auto& a) {
        seen.push_back("top " + floating() + (a.is_stay_on_top() ? " on" : " off"));
        a.toggle_stay_on_top();
    };
    app.at_frame[10] = [&](auto& a) { seen.push_back("top " + floating() + (a.is_stay_on_top() ? " on" : " off")); };
    app.at_frame[12] = [&](auto& a) {
        a.toggle_fullscreen();
        seen.push_back("full " + full(a));
    };
    app.at_frame[16] = [&](auto& a) {
        a.toggle_fullscreen();
        seen.push_back("windowed " + full(a));
    };
    app.at_frame[20] = [&](auto& a) {
        EXPECT_EQ(orvo::shell::content_rect(g_main_wnd), (orvo::shell::window_rect{10, 10, 320, 240}))
            << "back at its place";
        // Only the secondary window in full screen: the main window enters, the secondary one stays.
        GLFWmonitor* monitor = glfwGetPrimaryMonitor();
        const GLFWvidmode* mode = glfwGetVideoMode(monitor);
        glfwSetWindowMonitor(g_secondary_wnd, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
        a.toggle_fullscreen();
        seen.push_back("main joins " + full(a));
    };
    app.at_frame[24] = [&](auto& a) {
        a.toggle_fullscreen();
        seen.push_back("both leave " + full(a));
    };
    orvo::app::run(app, settings_);

    EXPECT_EQ(app.draw_times.size(), 40u) << "the commands neither hung nor ended the program";
    EXPECT_EQ(seen, (std::vector<std::string>{"top 1/1 on", "top 0/0 off", "full 11/1", "windowed 00/0",
                                              "main joins 11/1", "both leave 00/0"}));
}

// Work that runs between frames (the main queue) finds the main window's contexts current, even after
// a secondary frame or the opening of the secondary window in the same turn of the loop.
TEST_F(SecondaryWindow, QueuedWorkRunsWithTheMainWindowsContexts) {
    orvo::test::shell_test_app app;
    app.quit_after_frames = 16;
    ImGuiContext* main_imgui = nullptr;
    std::vector<std::string> seen;
    const auto check = [&](const char* when) {
        const bool gl = glfwGetCurrentContext() == orvo::shell::g_main_wnd;
        const bool imgui = ImGui::GetCurrentContext() == main_imgui;
        seen.push_back(std::string(when) + (gl && imgui ? " main" : " other"));
    };
    app.at_frame[2] = [&](auto& a) {
        main_imgui = ImGui::GetCurrentContext();
        a.request_secondary_window_open(true);
        orvo::core::main_queue::post([&] { check("after open"); });
    };
    app.at_frame[8] = [&](auto&) { orvo::core::main_queue::post([&] { check("after secondary frames"); }); };
    app.at_frame[10] = [&](auto& a) {
        a.request_secondary_window_open(false);
        orvo::core::main_queue::post([&] { check("after close"); });
    };
    orvo::app::run(app, settings_);
    EXPECT_GT(app.secondary_frames, 3u);
    EXPECT_EQ(seen, (std::vector<std::string>{"after open main", "after secondary frames main", "after close main"}));
}

} // namespace
