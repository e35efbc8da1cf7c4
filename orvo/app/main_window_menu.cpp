/*
 * Connects the menu model to the GLFW windows and to ImGui. install_main_menu binds each command
 * to a window call or hook and publishes the model; draw_shell_menu_bar then refreshes, draws and
 * polls it once a frame until uninstall_main_menu drops it. epoxy's header stands before GLFW's
 * because it replaces the system OpenGL header that GLFW would otherwise pull in.
 */
#include <epoxy/gl.h>

#include <GLFW/glfw3.h>

#include "orvo/app/main_window_menu.h"

#include "orvo/app/imgui/os_menu.h"
#include "orvo/app/main_menu.h"
#include "orvo/app/menu/menu_bar_ui.h"
#include "orvo/app/shell_state.h"
#include "orvo/core/logger.h"

namespace orvo::shell {
namespace {

bool s_installed = false;

// The window with the keyboard focus, else the main window.
GLFWwindow* key_window() {
    // Only the secondary window's focus is tested, so the main window is also the answer when
    // neither has it. The result can be null, which the callers check.
    if (g_secondary_wnd && glfwGetWindowAttrib(g_secondary_wnd, GLFW_FOCUSED))
        return g_secondary_wnd;
    return g_main_wnd;
}

void run_hook(const std::function<void()>& hook, const char* what) {
    if (hook)
        hook();
    else
        core::log()->info("{}: no secondary window support in this build", what);
}

} // namespace

void install_main_menu() {
    // The callbacks capture nothing and read the global windows and hooks when they run, so a
    // secondary window opened after installation is still found.
    main_menu_actions actions;
    actions.quit = [] { terminate_process(); };
    // Window-manager requests are best effort: without a window manager they change nothing.
    actions.minimize = [] {
        if (auto* w = key_window())
            glfwIconifyWindow(w);
    };
    actions.zoom = [] {
        if (auto* w = key_window()) {
            if (glfwGetWindowAttrib(w, GLFW_MAXIMIZED))
                glfwRestoreWindow(w);
            else
                glfwMaximizeWindow(w);
        }
    };
    actions.show_all = [] {
        for (GLFWwindow* w : {g_main_wnd, g_secondary_wnd})
            if (w)
                glfwShowWindow(w);
    };
    actions.toggle_secondary_window = [] { run_hook(g_secondary_hooks.toggle, "toggleSecondaryWindow"); };
    actions.toggle_secondary_title_bar = [] {
        run_hook(g_secondary_hooks.toggle_title_bar, "toggleSecondaryWindowTitleBar");
    };
    // The secondary-window setting is read once here; changing it later does not add or remove
    // items.
    menu::set_main_menu(build_main_menu(process_name(), g_app_settings.secondary_window, actions));
    ImGui::OsMenuInitialize();
    s_installed = true;
}

void draw_shell_menu_bar() {
    if (!s_installed || !ImGui::get_use_os_menu())
        return;
    auto main_menu = menu::get_main_menu();
    if (!main_menu)
        return;
    // Runs before drawing so that the bar shows this frame's title and check mark.
    validate_main_menu(*main_menu, g_secondary_wnd != nullptr,
                       g_application && g_application->get_secondary_window_hide_titlebar());
    menu::draw_main_menu_bar(*main_menu);
    menu::process_key_equivalents(*main_menu);
}

void uninstall_main_menu() {
    s_installed = false;
    menu::set_main_menu(nullptr);
}

} // namespace orvo::shell
