// Process-wide state of the shell: the settings copy, the application, the windows and the frame and
// quit flags. Main thread only, except the members marked atomic, which other threads may read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "orvo/app/app.h"
#include "orvo/app/app_settings.h"

struct GLFWwindow;

namespace orvo::shell {

extern app_settings g_app_settings;         // copied once by app::run
extern app* g_application;                  // set first thing in app::run
extern GLFWwindow* g_main_wnd;              // null until the main window exists
extern GLFWwindow* g_secondary_wnd;         // the secondary window while it exists
extern std::vector<std::string> g_app_args; // the process's arguments, taken once by run
extern std::string g_url_params;            // last URL delivered to the program
extern bool g_quit_requested;
extern bool g_stay_on_top;
extern bool g_fullscreen;
extern bool g_app_shutting_down;
extern bool g_window_interaction_active;     // a live resize runs
extern std::atomic<bool> g_redraw_requested; // app::request_redraw, taken by the next main frame
extern bool g_input_waiting;                 // the main window's frame being drawn left input for later frames

// The main window's frames so far that kept the screen and that drew it.
struct screen_frame_counts {
    std::int64_t kept = 0, drawn = 0;
};
extern screen_frame_counts g_screen_frames;
// One info line with g_screen_frames, and the application's own counts, the first time it is
// called: when the main window closes or the process ends.
void log_screen_frames();
extern std::atomic<std::uint64_t> g_current_frame;
extern std::atomic<double> g_execution_duration_ms; // written by the completion path
extern std::int32_t g_requested_preview_colorspace; // 0 none, 1 Rec.709, 2 sRGB
extern std::mutex g_draw_mutex;                     // held for the whole body of every frame

// Entry points of the secondary window, installed by the code that owns it; unset ones do nothing.
struct secondary_window_hooks {
    std::function<void(bool open)> request_open;
    std::function<void()> apply_geometry;
    std::function<void()> apply_decoration;
    std::function<void()> toggle;
    std::function<void()> toggle_title_bar;
};
extern secondary_window_hooks g_secondary_hooks;

// Ends the process the way the platform's terminate does: windows are not closed, so neither
// shutdown() nor on_exit() runs. Flushes the log first. Main thread.
[[noreturn]] void terminate_process();

} // namespace orvo::shell
