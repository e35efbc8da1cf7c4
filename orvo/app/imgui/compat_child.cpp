/*
 * Gives a child window the height its content had in the previous frame. EndChildFlags measures
 * the content and stores the height in the parent's storage, where the next BeginChildFlags with
 * the same id looks it up. A marker in the child's own storage tells the end call which key to
 * use.
 */
#include "orvo/app/imgui/compat_child.h"

#include <imgui_internal.h>

namespace ImGui {

namespace {
// Key in the child's own storage: the parent storage key of the measured height, 0 = not auto-sized.
ImGuiID auto_height_marker() { return ImHashStr("##orvo_child_auto_height"); }
} // namespace

bool BeginChildFlags(const char* str_id, const ImVec2& size, ImGuiChildFlags child_flags,
                     ImGuiWindowFlags window_flags) {
    ImGuiWindow* parent = GetCurrentWindow();
    const ImGuiID id = parent->GetID(str_id);
    const ImGuiID height_key = ImHashStr("##orvo_child_height", 0, id);
    const bool auto_height = (child_flags & ImGuiChildFlags_AutoResizeY) && size.y == 0.0f;
    ImVec2 child_size = size;
    if (auto_height) {
        const float measured = parent->StateStorage.GetFloat(height_key, 0.0f);
        child_size.y = measured > 0.0f ? measured : GetTextLineHeightWithSpacing() + 2.0f * GetStyle().WindowPadding.y;
        window_flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    }
    if (child_flags & ImGuiChildFlags_AlwaysUseWindowPadding)
        window_flags |= ImGuiWindowFlags_AlwaysUseWindowPadding;
    const bool visible = BeginChild(id, child_size, (child_flags & ImGuiChildFlags_Borders) != 0, window_flags);
    // Written in every frame, 0 included, so a child that stops being auto-sized is no longer
    // measured.
    GetCurrentWindow()->StateStorage.SetInt(auto_height_marker(), auto_height ? static_cast<int>(height_key) : 0);
    return visible;
}

void EndChildFlags() {
    ImGuiWindow* child = GetCurrentWindow();
    const ImGuiID height_key = static_cast<ImGuiID>(child->StateStorage.GetInt(auto_height_marker(), 0));
    float height = 0.0f;
    // Measured before EndChild, which makes the parent current again. The cursor starts inside the
    // padding, so both the top and bottom padding are added.
    if (height_key != 0)
        height = child->DC.CursorMaxPos.y - child->DC.CursorStartPos.y + 2.0f * child->WindowPadding.y;
    EndChild();
    if (height_key != 0 && height > 0.0f)
        GetCurrentWindow()->StateStorage.SetFloat(height_key, height);
}

} // namespace ImGui
