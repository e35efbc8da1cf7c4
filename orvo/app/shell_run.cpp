// orvo::app::run: the shell's start-up in order, the paced main-thread run loop and its end.
#include <epoxy/gl.h>

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "orvo/app/app.h"
#include "orvo/app/main_window_menu.h"
#include "orvo/app/secondary_window.h"
#include "orvo/app/service_checkin.h"
#include "orvo/app/shell_state.h"
#include "orvo/app/sigterm.h"
#include "orvo/app/view_controller.h"
#include "orvo/app/x11_button_peek.h"
#include "orvo/core/file_dialogs.h"
#include "orvo/core/logger.h"
#include "orvo/core/main_queue.h"

namespace orvo {
namespace {

using namespace shell;

// The process's arguments, in order, the program's path first.
std::vector<std::string> process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    std::string current;
    for (char c : all) {
        if (c == '\0') {
            out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        out.push_back(current);
    return out;
}

void on_glfw_error(int code, const char* text) { core::log()->error("glfw: error {} ({})", code, text ? text : ""); }

void set_dialog_parent(GLFWwindow* w) {
    void* handle = nullptr;
    if (w)
        handle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(glfwGetX11Window(w)));
    core::file_dialogs::set_default_parent_handle(handle);
}

// The main window and its start-up, as the application delegate builds it.
std::unique_ptr<view_controller> open_main_window(app& application, bool modal) {
    auto controller = std::make_unique<view_controller>(false);
    GLFWwindow* w = controller->window();
    if (!modal)
        glfwSetWindowPos(w, g_app_settings.window_x, g_app_settings.window_y);
    controller->load_view();
    glfwSetWindowTitle(w, g_app_settings.title ? g_app_settings.title : "");
    glfwShowWindow(w);
    // Without a window manager an unmapped window's position is not kept: place it again once shown.
    if (!modal)
        glfwSetWindowPos(w, g_app_settings.window_x, g_app_settings.window_y);
    g_main_wnd = w;
    set_dialog_parent(w);
    if (!modal) {
        if (g_app_settings.stay_on_top)
            glfwSetWindowAttrib(w, GLFW_FLOATING, GLFW_TRUE);
        if (g_app_settings.start_fullscreen)
            application.toggle_fullscreen();
    }
    application.init();
    if (!modal)
        install_main_menu();
    return controller;
}

// The secondary window the application reports as open; opened once the main window's first frame
// is on screen.
void reopen_secondary_window(app& application) {
    if (g_app_settings.secondary_window && application.get_secondary_window_open() && g_secondary_hooks.request_open)
        g_secondary_hooks.request_open(true);
}

// Time the loop may sleep before the window's next frame: until it is due when one is needed,
// else until its idle frame.
std::chrono::steady_clock::duration time_to_frame(view_controller& w, std::chrono::steady_clock::time_point now,
                                                  bool work_ran) {
    return w.frame_needed(now, work_ran) ? w.time_to_next_frame(now) : w.time_to_idle_frame(now);
}

void run_loop(view_controller& main, app& application, bool reopen_secondary) {
    using clock = std::chrono::steady_clock;
    // The loop wakes at least this often so that queued work and a SIGTERM are seen promptly; a
    // wake-up draws nothing unless a frame is needed.
    constexpr std::chrono::milliseconds max_wait(100);
    bool work_ran = false; // main-queue work ran since the last main frame
    while (!main.is_closed()) {
        const auto now = clock::now();
        clock::duration wait = std::min<clock::duration>(time_to_frame(main, now, work_ran), max_wait);
        if (view_controller* secondary = secondary_view(); secondary && !secondary->is_paused())
            wait = std::min(wait, time_to_frame(*secondary, now, false));
        // The button events that came during the last frame or the wait are read, with their own
        // times and places, before GLFW hands them on.
        const double wait_s = std::chrono::duration<double>(wait).count();
        if (wait > clock::duration::zero() && !wait_for_display(wait_s)) {
            glfwWaitEventsTimeout(wait_s);
        } else {
            main.peek_input();
            if (view_controller* secondary = secondary_view())
                secondary->peek_input();
            glfwPollEvents();
        }
        // Queued work runs with the main window's contexts current, whichever window drew last.
        main.make_current();
        if (core::main_queue::drain() > 0)
            work_ran = true;
        handle_pending_sigterm();
        main.poll_completions();
        if (view_controller* secondary = secondary_view()) {
            secondary->poll_completions();
            // Its close button (or a quit it saw first) closes only this window.
            if (glfwWindowShouldClose(secondary->window()))
                close_secondary_window();
        }
        if (main.is_closed())
            break;
        if (glfwWindowShouldClose(main.window())) {
            main.window_will_close();
            break;
        }
        if (const auto t = clock::now(); main.frame_due(t) && main.frame_needed(t, work_ran)) {
            work_ran = false;
            main.draw();
            if (reopen_secondary && !main.is_closed() && g_current_frame > 0) {
                reopen_secondary = false;
                reopen_secondary_window(application);
            }
        }
        if (main.is_closed())
            break;
        if (view_controller* secondary = secondary_view();
            secondary && secondary->frame_due(clock::now()) && secondary->frame_needed(clock::now(), false))
            secondary->draw();
    }
}

} // namespace

void app::run(app& application, const app_settings& settings) {
    setupMachPort(shell_service_name);
    g_application = &application;
    if (!application.on_entry())
        return;
    g_app_settings = settings;
    g_quit_requested = false;
    g_stay_on_top = settings.stay_on_top;
    g_fullscreen = false;
    g_app_shutting_down = false;
    g_current_frame = 0;
    g_execution_duration_ms = 0.0;
    install_sigterm_handler();
    g_app_args = process_arguments();

    glfwSetErrorCallback(on_glfw_error);
    try {
        // The secondary window is offered by the ordinary run only.
        if (!settings.modal)
            install_secondary_window_hooks();
        auto main = open_main_window(application, settings.modal);
        run_loop(*main, application, !settings.modal);
        main.reset();
        uninstall_secondary_window_hooks();
    } catch (const std::system_error& e) {
        core::log()->error("Caught std::system_error: {}", e.what());
        throw;
    } catch (const std::exception& e) {
        core::log()->error("Caught std::exception: {}", e.what());
        throw;
    } catch (...) {
        core::log()->error("Caught unknown exception");
        throw;
    }
    uninstall_main_menu();
    set_dialog_parent(nullptr);
    // GLFW stays initialised for the rest of the process: a later run reuses it, and terminating it
    // would unload the GL driver while allocations it made at start-up are still live.
}

} // namespace orvo
