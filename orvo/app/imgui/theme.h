// The UI kit's colour theme and style values, applied over ImGui's dark colours. Colours of newer
// ImGui versions that 1.86 lacks map to their nearest 1.86 colour (tabs) or are dropped (dock-space
// background, text cursor). Pure function over a style record; any thread.
#pragma once

#include <imgui.h>

namespace ImGui {

// Writes the light palette over style.Colors, inverts the value of every grey, darkens all colours
// but Text, ButtonHovered and ButtonActive by 0.85, then sets the tab colours, global alpha 1, frame
// rounding 3 and frame border 1. Expects StyleColorsDark to have filled style first.
void ApplyTheme(ImGuiStyle& style, bool black_background);

} // namespace ImGui
