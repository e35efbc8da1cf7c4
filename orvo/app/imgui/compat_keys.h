// Key queries by ImGui key name on Dear ImGui 1.86. There IsKeyDown/IsKeyPressed take the back end's
// key index, so IsKeyPressed(ImGuiKey_LeftArrow) would test index 1, not the left arrow. These
// overloads take the ImGuiKey_ enumeration itself and go through GetKeyIndex; a plain int still
// reaches ImGui's own functions. Main thread, inside a frame of the current context.
#pragma once

#include <imgui.h>

namespace ImGui {

// False for ImGuiKey_COUNT or a key the back end left unmapped (key map entry -1).
bool IsKeyDown(ImGuiKey_ key);
bool IsKeyPressed(ImGuiKey_ key, bool repeat = true);
bool IsKeyReleased(ImGuiKey_ key);

} // namespace ImGui
