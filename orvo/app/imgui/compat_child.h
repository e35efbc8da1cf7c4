// Child windows with the docking branch's child flags on Dear ImGui 1.86, which takes only a border
// flag. ImGuiChildFlags_AutoResizeY with a height of 0 sizes the child to its content: the height
// measured at EndChildFlags is used from the next frame on (the first frame shows one text line).
// Main thread, inside a window of the current context.
#pragma once

#include <imgui.h>

typedef int ImGuiChildFlags;

enum ImGuiChildFlags_ {
    ImGuiChildFlags_None = 0,
    ImGuiChildFlags_Borders = 1 << 0,
    ImGuiChildFlags_AlwaysUseWindowPadding = 1 << 1,
    ImGuiChildFlags_AutoResizeY = 1 << 5,
};

namespace ImGui {

// As BeginChild; call EndChildFlags whatever it returns.
bool BeginChildFlags(const char* str_id, const ImVec2& size, ImGuiChildFlags child_flags,
                     ImGuiWindowFlags window_flags = 0);
void EndChildFlags();

} // namespace ImGui
