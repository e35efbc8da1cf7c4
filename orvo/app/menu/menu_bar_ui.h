// ImGui presentation of the menu model: the main menu drawn as ImGui's main menu bar at the top of
// the window, and its key equivalents answered from the keyboard. Main thread, inside an ImGui frame
// of the window's context.
#pragma once

#include "orvo/app/menu/menu_model.h"

namespace orvo::menu {

// Draws every item of main_menu that holds a submenu as a menu of the bar. An item the user picks has
// its action run after the bar has ended, so an action may change the model. Returns true when the
// bar was drawn.
bool draw_main_menu_bar(menu& main_menu);

// Runs the action of the first enabled item (searched depth first) whose key equivalent was pressed
// this frame with exactly its modifiers. Keys are read through the back end's key map: letters,
// digits and punctuation by their ASCII upper-case code, tab through ImGuiKey_Tab. Returns true when
// an action ran.
bool process_key_equivalents(menu& main_menu);

} // namespace orvo::menu
