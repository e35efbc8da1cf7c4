// The shell's main menu on the main window: installs the model with the application and "Window"
// menus and hands it to the native-menu bridge, and presents it every frame as the ImGui main menu
// bar with its key equivalents. Main thread only.
#pragma once

namespace orvo::shell {

// Builds the fixed menus, installs them as the main menu and initialises the bridge.
void install_main_menu();
// Refreshes the secondary-window items, draws the bar and answers key equivalents. Inside the main
// window's ImGui frame, after the application's draw(); nothing before install_main_menu or with
// native menus off.
void draw_shell_menu_bar();
// Drops the installed main menu.
void uninstall_main_menu();

} // namespace orvo::shell
