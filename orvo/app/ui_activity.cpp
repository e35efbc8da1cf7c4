#include "orvo/app/ui_activity.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

namespace orvo::shell {

namespace {

// The library's caret: shown while the field's blink timer is at or below 0 (input sets it to -0.3 s)
// and for the first 0.8 s of every 1.2 s after that; always shown when blinking is off.
constexpr double caret_blink_period = 1.2;
constexpr double caret_shown_part = 0.8;
// The timer is a float and the caret changes past a bound: a frame this much later sees the change.
constexpr double caret_change_margin = 0.001;

bool text_field_edited(const ImGuiContext& g) { return g.InputTextState.ID != 0 && g.InputTextState.ID == g.ActiveId; }

} // namespace

bool ui_text_input_active(const ImGuiContext& g) { return g.IO.WantTextInput || text_field_edited(g); }

bool ui_in_use(const ImGuiContext& g) {
    if (std::any_of(std::begin(g.IO.MouseDown), std::end(g.IO.MouseDown), [](bool down) { return down; }))
        return true;
    if (std::any_of(std::begin(g.IO.KeysDown), std::end(g.IO.KeysDown), [](bool down) { return down; }))
        return true;
    // The field being edited stays the active item while nothing happens: its caret asks for frames
    // of its own (caret_blink_change_after), and typing into it or selecting with the mouse comes as
    // events and held keys or buttons.
    return (g.ActiveId != 0 && !text_field_edited(g)) || g.NavWindowingTarget != nullptr || g.DragDropActive;
}

double caret_blink_change_after(const ImGuiContext& g) {
    if (!g.IO.ConfigInputTextCursorBlink || !text_field_edited(g))
        return -1.0;
    const double timer = g.InputTextState.CursorAnim;
    double to_change = 0.0;
    if (timer <= 0.0) {
        to_change = caret_shown_part - timer;
    } else {
        const double phase = std::fmod(timer, caret_blink_period);
        to_change = phase <= caret_shown_part ? caret_shown_part - phase : caret_blink_period - phase;
    }
    return to_change + caret_change_margin;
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
