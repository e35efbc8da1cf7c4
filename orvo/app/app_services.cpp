// The services orvo::app offers its application over the shell's windows, and the defaults of the
// secondary-window requests. Window-manager requests go through GLFW and are best effort; the
// shell's own flags answer the queries.
#include <epoxy/gl.h>

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <map>

#include <imgui.h>

#include "orvo/app/app.h"
#include "orvo/app/gl_frame.h"
#include "orvo/app/screens.h"
#include "orvo/app/shell_state.h"
#include "orvo/core/logger.h"
#include "orvo/core/main_queue.h"
#include "orvo/core/string_utils.h"

namespace orvo {
namespace {

using namespace shell;

// The windowed rectangles to return to when full screen ends, per window.
std::map<GLFWwindow*, window_rect> s_windowed;

// Puts the window into full screen on its own screen, or back to where it was before.
void set_window_fullscreen(GLFWwindow* w, bool on) {
    // The screen index is checked against the current monitor list, so -1 or an index past its end
    // falls back to the primary monitor. Without a monitor or a video mode the window is left as
    // it is.
    if (on) {
        int count = 0;
        GLFWmonitor** monitors = glfwGetMonitors(&count);
        const int index = screen_index_of(w);
        GLFWmonitor* monitor = index >= 0 && index < count ? monitors[index] : glfwGetPrimaryMonitor();
        const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
        if (!mode) {
            core::log()->warn("toggle_fullscreen: no screen for full screen");
            return;
        }
        // The rectangle has to be stored before the switch, as afterwards the window covers the
        // screen and its windowed place can no longer be read. Storing it after the mode check
        // keeps a refused switch from leaving an entry.
        s_windowed[w] = content_rect(w);
        glfwSetWindowMonitor(w, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
    } else {
        const auto it = s_windowed.find(w);
        // Copied out before the entry is erased, which ends the iterator. A window with no entry
        // keeps its current rectangle.
        window_rect r = it != s_windowed.end() ? it->second : content_rect(w);
        if (it != s_windowed.end())
            s_windowed.erase(it);
        // GLFW accepts only sizes above zero, hence the floor of 1. A null monitor makes the
        // window windowed again.
        glfwSetWindowMonitor(w, nullptr, r.x, r.y, std::max(r.width, 1), std::max(r.height, 1), GLFW_DONT_CARE);
    }
}

} // namespace

void app::request_secondary_window_open(bool open) {
    // The hook is looked up when the posted work runs, not when it is posted, so one set or
    // cleared in between counts. An empty hook drops the request.
    core::main_queue::post([open] {
        if (g_secondary_hooks.request_open)
            g_secondary_hooks.request_open(open);
    });
}

void app::apply_secondary_window_geometry() {
    core::main_queue::post([] {
        if (g_secondary_hooks.apply_geometry)
            g_secondary_hooks.apply_geometry();
    });
}

void app::apply_secondary_window_decoration() {
    core::main_queue::post([] {
        if (g_secondary_hooks.apply_decoration)
            g_secondary_hooks.apply_decoration();
    });
}

const char* app::get_window_state() const {
    // Screen -1 marks the state as having no window behind it, where 0 would name the first
    // screen.
    if (!g_main_wnd)
        return core::string_utils::string_format_to("{};{};{};{};{}", 0, 0, 0, 0, -1);
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetWindowPos(g_main_wnd, &x, &y);
    glfwGetWindowSize(g_main_wnd, &w, &h);
    return core::string_utils::string_format_to("{};{};{};{};{}", x, y, w, h, screen_index_of(g_main_wnd));
}

void app::quit() { g_quit_requested = true; }

void app::request_redraw() { g_redraw_requested = true; }

bool app::input_waiting() const { return g_input_waiting; }

const char* app::backend_version() const { return "Linux::OpenGL"; }

double app::get_frame_duration() const {
    // ImGui::GetIO() needs a current context, so without one the duration is 0.
    if (!ImGui::GetCurrentContext())
        return 0.0;
    const float rate = ImGui::GetIO().Framerate;
    // A rate of 50 gives 20 ms, then 0.02 s. The test keeps a rate of 0 from dividing.
    return rate > 0.0f ? (1000.0 / static_cast<double>(rate)) / 1000.0 : 0.0;
}

double app::execution_time_ms() { return g_execution_duration_ms.load(); }

std::uint64_t app::get_frame_count() const { return g_current_frame.load(); }

// There is no extended-range drawable here: the `edr` setting leaves the drawable 8-bit RGBA.
system::texture::pixel_format app::get_pixel_fmt() { return gl::drawable_pixel_format(); }

// Values other than 0 and 1, negative ones included, are stored as 2, so 7 and -1 both read as
// sRGB.
void app::set_colorspace(std::int32_t value) { g_requested_preview_colorspace = value == 0 ? 0 : value == 1 ? 1 : 2; }

std::string app::get_app_url_args() const { return g_url_params; }

bool app::get_current_edr_info(edr_info& info) {
    if (!g_main_wnd || glfwGetMonitors(nullptr) == nullptr)
        return false;
    info.max_potential = info.max_reference = info.max_current = 1.0f;
    return true;
}

bool app::get_all_edr_info(std::vector<edr_info>& list) {
    // Entries from an earlier call are dropped. With no screens the list stays empty and the
    // result is still true.
    list.clear();
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    for (int i = 0; i < count; ++i) {
        // A screen without a video mode is logged as 0 x 0 but still listed, so entry i keeps
        // describing monitor i.
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
        const int w = mode ? mode->width : 0, h = mode ? mode->height : 0;
        core::log()->debug("EDR info: Screen {}: width: {}, height: {}, EDR: {}, ref: {}, pot: {}", i, w, h, 1.0f, 1.0f,
                           1.0f);
        list.push_back({1.0f, 1.0f, 1.0f, i});
    }
    return true;
}

void* app::get_window_handle() const { return g_main_wnd; }

std::shared_ptr<void> app::get_shared_ctx() { return {}; }

void app::toggle_stay_on_top() {
    // The window is tested inside the posted work because it may be gone by then. The flag flips
    // there too, so two queued toggles cancel out.
    core::main_queue::post([] {
        if (!g_main_wnd)
            return;
        g_stay_on_top = !g_stay_on_top;
        glfwSetWindowAttrib(g_main_wnd, GLFW_FLOATING, g_stay_on_top ? GLFW_TRUE : GLFW_FALSE);
        // The secondary window takes the main window's new value instead of flipping its own, so
        // the two can't drift apart.
        if (g_secondary_wnd)
            glfwSetWindowAttrib(g_secondary_wnd, GLFW_FLOATING, g_stay_on_top ? GLFW_TRUE : GLFW_FALSE);
    });
}

bool app::is_stay_on_top() const { return g_stay_on_top; }

void app::toggle_fullscreen() {
    if (!g_main_wnd)
        return;
    // The old state is kept for the secondary window's test below. If the main window enters full
    // screen while the secondary is already there, the secondary is left alone and its stored
    // rectangle is not overwritten.
    const bool was_fullscreen = g_fullscreen;
    g_fullscreen = !was_fullscreen;
    set_window_fullscreen(g_main_wnd, g_fullscreen);
    // The secondary window follows when it was in the state the main window has just left.
    if (g_secondary_wnd && (glfwGetWindowMonitor(g_secondary_wnd) != nullptr) == was_fullscreen)
        set_window_fullscreen(g_secondary_wnd, g_fullscreen);
}

bool app::is_fullscreen() const { return g_fullscreen; }

const std::vector<std::string>& app::get_app_args() const { return g_app_args; }

void app_set_window_content_size(std::int32_t width, std::int32_t height) {
    // Top-left coordinates: keeping the top edge means keeping y.
    if (g_main_wnd && width > 0 && height > 0)
        glfwSetWindowSize(g_main_wnd, width, height);
}

void app_get_window_content_size(std::int32_t& width, std::int32_t& height) {
    width = height = 0;
    if (g_main_wnd)
        glfwGetWindowSize(g_main_wnd, &width, &height);
}

} // namespace orvo
