// The secondary window: opening it at the geometry the application keeps (clamped to a screen) or
// beside the main window, its title-bar state, the geometry text handed to the application, and
// its close. The shell's run loop draws it through secondary_view(). Main thread only.
#pragma once

#include <string>

struct GLFWwindow;

namespace orvo::shell {

class view_controller;

// Installs the entry points of g_secondary_hooks (menu toggles post to the main queue); `uninstall`
// clears them.
void install_secondary_window_hooks();
void uninstall_secondary_window_hooks();

// The open secondary window's controller, null when none.
view_controller* secondary_view();

// Brings an open window to the front, else creates, places and shows a new one; tells the
// application it is enabled and open. The geometry is saved once the opening has settled.
void open_secondary_window();
// Closes the open window as its close button would; nothing without one.
void close_secondary_window();
void toggle_secondary_window();
void toggle_secondary_window_title_bar();
// The application's stored geometry applied as it stands (not clamped); invalid text is logged.
void apply_secondary_window_geometry_now();
// Re-applies the title-bar state keeping the frame, then saves the geometry.
void apply_secondary_window_decoration_now();
// The main window is closing: hands the geometry and the open state over, then closes the window.
void secondary_main_window_closing();

// "x;y;w;h;screen" of the window's content (screen 0 when not found); empty for a null window.
std::string secondary_window_geometry_string(GLFWwindow* window);
// Hidden title bar: the window loses its decoration and gets a drag strip; shown: decorated.
void apply_secondary_window_titlebar_state(GLFWwindow* window);
// Logs, hands the geometry to the application and asks it to write its settings.
void save_secondary_window_geometry_now(GLFWwindow* window);

} // namespace orvo::shell
