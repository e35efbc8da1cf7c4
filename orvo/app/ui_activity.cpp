#include "orvo/app/ui_activity.h"

#include <algorithm>

#include <imgui_internal.h>

namespace orvo::shell {

bool ui_text_input_active(const ImGuiContext& g) {
    if (g.IO.WantTextInput)
        return true;
    return g.InputTextState.ID != 0 && g.InputTextState.ID == g.ActiveId;
}

bool ui_in_use(const ImGuiContext& g) {
    if (std::any_of(std::begin(g.IO.MouseDown), std::end(g.IO.MouseDown), [](bool down) { return down; }))
        return true;
    if (std::any_of(std::begin(g.IO.KeysDown), std::end(g.IO.KeysDown), [](bool down) { return down; }))
        return true;
    return g.ActiveId != 0 || g.NavWindowingTarget != nullptr || g.DragDropActive || ui_text_input_active(g);
}

bool popup_watch::frame_ended(const ImGuiContext& g) {
    const ImVector<ImGuiPopupData>& stack = g.OpenPopupStack;
    const bool same = std::equal(m_open.begin(), m_open.end(), stack.begin(), stack.end(),
                                 [](ImGuiID id, const ImGuiPopupData& p) { return id == p.PopupId; });
    if (same)
        return false;
    m_open.clear();
    for (const ImGuiPopupData& p : stack)
        m_open.push_back(p.PopupId);
    return true;
}

} // namespace orvo::shell
