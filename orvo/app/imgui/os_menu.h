// Native-menu bridge: the application describes its menus every frame with calls shaped like
// ImGui's menu functions. With native menus on they are mirrored into the main menu model
// (orvo/app/menu): menus and items are built once, later frames only check that the calls still
// describe the same menus, refresh enabled and check states and report clicks. With native menus off
// every call is the plain ImGui call. Main thread only; process-wide state, not per ImGui context.
#pragma once

#include <cstdint>

namespace ImGui {

// Whether the calls below go to the menu model. Set by InitExtraSettings.
bool get_use_os_menu();

// Takes the main menu model (orvo::menu::get_main_menu()) as the root; call once after the shell has
// installed it and before the first frame. Does nothing with native menus off or without a model.
void OsMenuInitialize();
// Drops the root and every menu entry; the menus stay in the model. Nothing with native menus off.
void OsMenuShutDown();

// The calls of one frame, in ImGui's order. Labels are cut before their first "##". With native
// menus on and no root (before OsMenuInitialize or after OsMenuShutDown) they do nothing and return
// false.
bool OsBeginMainMenuBar();
void OsEndMainMenuBar();
// True while the menu matches the model: every matching menu counts as open on every frame, so a
// true result does not mean the user opened it. help places the menu right after "Window".
bool OsBeginMenu(const char* label, bool enabled = true, bool help = false);
void OsEndMenu();
// True once per click on the item, reported on the first check that finds the item enabled.
// shortcut may be null ("Cmd+Shift+S" style otherwise).
bool OsMenuItem(const char* label, const char* shortcut = nullptr, bool selected = false, bool enabled = true);
// As above with the check state read from *p_selected (null = unchecked); a reported click inverts it.
bool OsMenuItem(const char* label, const char* shortcut, bool* p_selected, bool enabled = true);
void OsSeparator();

} // namespace ImGui
