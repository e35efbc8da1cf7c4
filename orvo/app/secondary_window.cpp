// The secondary window. Sections: geometry text and title bar, opening and its settle step,
// closing and toggles, the application's requests.
#include <epoxy/gl.h>

#include <GLFW/glfw3.h>

#include "orvo/app/secondary_window.h"

#include <cstdint>
#include <memory>
#include <string>

#include "orvo/app/screens.h"
#include "orvo/app/shell_state.h"
#include "orvo/app/view_controller.h"
#include "orvo/core/logger.h"
#include "orvo/core/main_queue.h"

namespace orvo::shell {
namespace {

// Owns the window's controller. It may outlast the open state, so code here checks g_secondary_wnd
// or is_closed() as well.
std::unique_ptr<view_controller> s_controller;
std::uint64_t s_opening = 0; // counts openings, so a settle step knows its own window

// Gap between the main window's content and the default place of the secondary window.
constexpr int default_gap = 32;

// Converts with the decoration the window has at the time of the call, so a decoration change must
// come before it.
void set_frame(GLFWwindow* w, const window_rect& frame) { set_content_rect(w, content_for_frame(w, frame)); }

// The main window's visible screen area, null when there is no screen at all.
const window_rect* main_screen_area(window_rect& area) {
    // screen_index_of gives -1 without a main window; max turns that into the first screen.
    return screen_visible_area(std::max(0, screen_index_of(g_main_wnd)), area) ? &area : nullptr;
}

// Work outside a frame (the main queue, the application's own calls) runs with the main window's
// contexts current, so that nothing it creates lands in the secondary window's.
void restore_main_contexts() {
    if (!g_main_wnd)
        return;
    // The window's user pointer is expected to hold its view_controller. It may still be null, or
    // have no ImGui context yet, and then the current contexts are left alone.
    auto* main = static_cast<view_controller*>(glfwGetWindowUserPointer(g_main_wnd));
    if (main && main->imgui_context())
        main->make_current();
}

// Last step of an opening, run from the main queue. It puts a restored frame back in place, ends
// the restore phase and stores the geometry the window really has. A default placement is stored
// too, though it is not reapplied.
void settle(std::uint64_t opening, window_rect frame, bool restored) {
    // If window 1 is closed and window 2 opened before this runs, the task of opening 1 finds
    // s_opening at 2 and leaves the new window alone.
    if (!s_controller || opening != s_opening || !g_secondary_wnd)
        return;
    GLFWwindow* w = s_controller->window();
    if (restored) {
        // A maximized window is returned to its normal state first, so that the frame set below
        // applies to it.
        if (glfwGetWindowAttrib(w, GLFW_MAXIMIZED)) {
            core::log()->info("secondary_window: unzoom after restore");
            glfwRestoreWindow(w);
        }
        set_frame(w, frame);
        core::log()->info("secondary_window: reapply frame=({}, {}, {}, {})", frame.x, frame.y, frame.width,
                          frame.height);
    }
    // Ends the phase begun in open_secondary_window, after the last placement and before the
    // geometry is read for saving.
    s_controller->set_restore_in_progress(false);
    const std::string text = secondary_window_geometry_string(w);
    core::log()->info("secondary_window: save after open {}", text);
    if (g_application) {
        g_application->save_secondary_window_geometry(text);
        g_application->sync_config_now();
    }
}

} // namespace

// ---- Geometry text and title bar -------------------------------------------------------------

std::string secondary_window_geometry_string(GLFWwindow* window) {
    if (!window)
        return {};
    // The -1 for an unknown screen is written as 0, so the text carries a screen index that is not
    // negative.
    return format_geometry(content_rect(window), std::max(0, screen_index_of(window)));
}

void apply_secondary_window_titlebar_state(GLFWwindow* window) {
    if (!window)
        return;
    // Without an application to ask, the title bar stays visible.
    const bool hide = g_application && g_application->get_secondary_window_hide_titlebar();
    // No title bar and no window buttons: an undecorated window, moved by its drag strip.
    glfwSetWindowAttrib(window, GLFW_DECORATED, hide ? GLFW_FALSE : GLFW_TRUE);
    // The drag strip belongs to the controller, so it is configured only when the window is that
    // controller's own. During opening this works because s_controller is already assigned.
    if (s_controller && s_controller->window() == window)
        s_controller->title_bar_strip().configure(hide, 0.0);
}

void save_secondary_window_geometry_now(GLFWwindow* window) {
    if (!window || !g_application)
        return;
    const std::string text = secondary_window_geometry_string(window);
    core::log()->info("secondary_window: save after decoration change {}", text);
    g_application->save_secondary_window_geometry(text);
    g_application->sync_config_now();
}

// ---- Opening -------------------------------------------------------------------------------------

view_controller* secondary_view() { return s_controller && !s_controller->is_closed() ? s_controller.get() : nullptr; }

// Brings an open window to the front, or builds one. The order matters: the decoration is set
// before the frame is computed, the window is placed before and after it is shown, and the rest is
// left to settle.
void open_secondary_window() {
    if (g_secondary_wnd) {
        glfwShowWindow(g_secondary_wnd);
        glfwFocusWindow(g_secondary_wnd);
        return;
    }
    // Destroys the old controller before the new one is constructed; assigning the new pointer
    // directly would have both alive for a moment.
    s_controller.reset(); // a closed one from before
    s_controller = std::make_unique<view_controller>(true);
    view_controller& c = *s_controller;
    c.set_restore_in_progress(true);
    GLFWwindow* w = c.window();
    // This number travels with the posted task, so settle can tell whether its window is still the
    // current one.
    const std::uint64_t opening = ++s_opening;
    // Must precede the frame calculations below, which use the window's current decoration.
    apply_secondary_window_titlebar_state(w);

    bool restored = false;
    window_rect frame;
    const std::string text = g_application ? g_application->get_secondary_window_geometry() : std::string();
    core::log()->info("secondary_window: read geometry from config: '{}'", text);
    if (!text.empty()) {
        const parsed_geometry g = parse_geometry(text);
        if (g.valid()) {
            core::log()->info("secondary_window: parsed geometry x={} y={} w={} h={} screen={}", g.content.x,
                              g.content.y, g.content.width, g.content.height, g.screen_index);
            // The saved text describes the content, while clamping works on the frame, so the
            // decoration is added first and set_frame takes it off again.
            frame = frame_for_content(w, g.content);
            window_rect area;
            const int screen = g.screen_index >= 0 && g.screen_index < screen_count()
                                   ? g.screen_index
                                   : std::max(0, screen_index_of(g_main_wnd));
            // A saved index that no longer exists, such as 2 with two screens, has been replaced
            // by the main window's screen. A null area tells the clamp that no visible area is
            // known.
            frame = clamp_window_frame_to_screen(frame, screen_visible_area(screen, area) ? &area : nullptr);
            restored = true;
        } else {
            core::log()->warn("secondary_window: failed to parse geometry (parsed {} fields, w={} h={})", g.fields,
                              g.content.width, g.content.height);
        }
    }
    // Reached with no saved text and also when the text did not parse.
    if (!restored) {
        core::log()->info("secondary_window: using default position (no saved geometry)");
        window_rect content = content_rect(g_main_wnd);
        // Without a main window content_rect gives an empty rectangle, so the configured main
        // window rectangle stands in.
        if (!g_main_wnd)
            content = {g_app_settings.window_x, g_app_settings.window_y, g_app_settings.window_width,
                       g_app_settings.window_height};
        // Places the window to the right of the main one: content at x = 100 with width 1200 gives
        // 100 + 1200 + 32 = 1332, before clamping.
        content.x += content.width + default_gap;
        window_rect area;
        frame = clamp_window_frame_to_screen(frame_for_content(w, content), main_screen_area(area));
    }
    set_frame(w, frame);
    core::log()->info("secondary_window: restored={} frame=({}, {}, {}, {})", restored, frame.x, frame.y, frame.width,
                      frame.height);
    c.load_view();
    const std::string title = std::string(g_app_settings.title ? g_app_settings.title : "") + " (Secondary)";
    glfwSetWindowTitle(w, title.c_str());
    glfwSetWindowAttrib(w, GLFW_FLOATING, g_stay_on_top ? GLFW_TRUE : GLFW_FALSE);
    glfwSetWindowAttrib(w, GLFW_FOCUS_ON_SHOW, GLFW_FALSE); // shown in front, not made key
    glfwShowWindow(w);
    // Without a window manager an unmapped window's position is not kept: place it again once shown.
    set_frame(w, frame);
    // The values are captured by copy because the locals are gone once the queue runs the task.
    core::main_queue::post([opening, frame, restored] { settle(opening, frame, restored); });
    // settle does nothing while this is null, so it must be set before the queue gets to the task.
    g_secondary_wnd = w;
    restore_main_contexts();
    // Stores the open state without a sync; the sync comes with the geometry in settle.
    if (g_application) {
        g_application->set_secondary_window_enabled(true);
        g_application->save_secondary_window_open(true);
    }
}

// ---- Closing and toggles ----------------------------------------------------------------------

void close_secondary_window() {
    if (!g_secondary_wnd || !s_controller)
        return;
    // The controller must still exist for its closing step, so this comes before the reset; the
    // main contexts are restored once it is gone.
    s_controller->window_will_close();
    s_controller.reset();
    restore_main_contexts();
}

void toggle_secondary_window() {
    if (g_secondary_wnd)
        close_secondary_window();
    else
        open_secondary_window();
}

// The new setting is saved first, because the decoration code reads it back from the application.
void toggle_secondary_window_title_bar() {
    if (!g_application)
        return;
    g_application->save_secondary_window_hide_titlebar(!g_application->get_secondary_window_hide_titlebar());
    // With no window open there is nothing to redecorate; the next opening picks the setting up.
    if (!g_secondary_wnd) {
        g_application->sync_config_now();
        return;
    }
    apply_secondary_window_decoration_now();
}

// The geometry has to be read while the window exists, so saving comes before closing. The open
// flag is stored as true although the window is about to go.
void secondary_main_window_closing() {
    if (!g_secondary_wnd)
        return;
    if (g_application) {
        g_application->save_secondary_window_geometry(secondary_window_geometry_string(g_secondary_wnd));
        g_application->sync_config_now();
        g_application->save_secondary_window_open(true);
    }
    close_secondary_window();
}

// ---- The application's requests --------------------------------------------------------------

void apply_secondary_window_geometry_now() {
    if (!g_secondary_wnd || !g_application)
        return;
    const std::string text = g_application->get_secondary_window_geometry();
    core::log()->info("secondary_window: applying geometry from config: '{}'", text);
    if (text.empty())
        return;
    const parsed_geometry g = parse_geometry(text);
    if (!g.valid()) {
        core::log()->warn("secondary_window: invalid geometry format");
        return;
    }
    core::log()->info("secondary_window: applying geometry x={} y={} w={} h={}", g.content.x, g.content.y,
                      g.content.width, g.content.height);
    // Sets the content directly; the screen index in the text plays no part here.
    set_content_rect(g_secondary_wnd, g.content);
}

void apply_secondary_window_decoration_now() {
    GLFWwindow* w = g_secondary_wnd;
    if (!w)
        return;
    // The outer frame is measured before the decoration changes and reapplied after, so the window
    // keeps its place and the content absorbs the difference: in a frame 630 high, losing a 30
    // high title bar grows the content from 600 to 630.
    const window_rect frame = frame_rect(w);
    apply_secondary_window_titlebar_state(w);
    set_frame(w, frame);
    // The content rectangle has changed even though the frame has not, and it is the content that
    // is stored.
    save_secondary_window_geometry_now(w);
}

void install_secondary_window_hooks() {
    g_secondary_hooks.request_open = [](bool open) {
        if (open)
            open_secondary_window();
        else
            close_secondary_window();
    };
    g_secondary_hooks.apply_geometry = apply_secondary_window_geometry_now;
    g_secondary_hooks.apply_decoration = apply_secondary_window_decoration_now;
    // Menu items run inside the main window's frame: the window work waits for the main queue.
    g_secondary_hooks.toggle = [] { core::main_queue::post(toggle_secondary_window); };
    g_secondary_hooks.toggle_title_bar = [] { core::main_queue::post(toggle_secondary_window_title_bar); };
}

// close_secondary_window returns early when no window is open, so the reset afterwards releases a
// controller left from an earlier one. Clearing the hooks last drops the callbacks into this code.
void uninstall_secondary_window_hooks() {
    close_secondary_window();
    s_controller.reset();
    g_secondary_hooks = {};
}

} // namespace orvo::shell
