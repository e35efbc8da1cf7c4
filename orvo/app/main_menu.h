// The fixed part of the main menu, built by the shell on the menu model: the application menu with
// its Quit item and the "Window" menu with the window commands and the secondary-window items. The
// application's own menus go between the two through the native-menu bridge. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "orvo/app/menu/menu_model.h"

namespace orvo::shell {

struct main_menu_actions {
    std::function<void()> quit;
    std::function<void()> minimize;
    std::function<void()> zoom;
    std::function<void()> show_all;
    std::function<void()> toggle_secondary_window;
    std::function<void()> toggle_secondary_title_bar;
};

// Tags of the two items whose state follows the secondary window.
inline constexpr std::int64_t tag_toggle_secondary_window = -1001;
inline constexpr std::int64_t tag_toggle_secondary_title_bar = -1002;

// Position 0: the application menu titled with the process name, holding "Quit <process name>"
// (Cmd+Q); position 1: "Window" with "Minmize" (Cmd+M), "Zoom", "Show All" (Cmd+M) and, with
// secondary-window support, a separator, "Open Secondary Window" and "Hide Secondary Window Title
// Bar". Every item is enabled.
std::shared_ptr<menu::menu> build_main_menu(const std::string& process_name, bool secondary_window,
                                            const main_menu_actions& actions);

// Refreshes the secondary-window items before the menu is shown: the toggle reads "Close Secondary
// Window" while the window exists, and the title-bar item carries a check mark when hidden.
void validate_main_menu(menu::menu& main_menu, bool secondary_window_open, bool title_bar_hidden);

// The short name of the running program (its executable's file name).
std::string process_name();

} // namespace orvo::shell
