#include "orvo/app/shell_state.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "orvo/core/logger.h"

namespace orvo::shell {

app_settings g_app_settings;
app* g_application = nullptr;
GLFWwindow* g_main_wnd = nullptr;
GLFWwindow* g_secondary_wnd = nullptr;
std::vector<std::string> g_app_args;
std::string g_url_params;
bool g_quit_requested = false;
bool g_stay_on_top = false;
bool g_fullscreen = false;
bool g_app_shutting_down = false;
bool g_window_interaction_active = false;
std::atomic<bool> g_redraw_requested{false};
bool g_input_waiting = false;
screen_frame_counts g_screen_frames;
std::atomic<std::uint64_t> g_current_frame{0};
std::atomic<double> g_execution_duration_ms{0.0};
std::int32_t g_requested_preview_colorspace = 2;
std::mutex g_draw_mutex;
secondary_window_hooks g_secondary_hooks;

void log_screen_frames() {
    static bool logged = false;
    if (std::exchange(logged, true))
        return;
    core::log()->info("drawInMTKView: {} frames kept the screen and {} were drawn", g_screen_frames.kept,
                      g_screen_frames.drawn);
    if (g_application)
        g_application->log_frame_counts();
}

// Ends the process the way the platform's terminate does: no window is closed and no application
// shutdown runs. Static destructors are skipped too: they would release GPU resources into pools that
// other statics may already have destroyed.
void terminate_process() {
    log_screen_frames();
    core::log()->flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace orvo::shell
