// Slide-in sheets. Their state lives as plain values in the host window's state storage under keys
// derived from the sheet's id, so nothing is allocated per sheet.
#include "orvo/app/imgui/widgets.h"

#include <cmath>

#include <imgui_internal.h>

namespace ImGui {

namespace {

// Each key is hashed with the sheet's id as seed, so sheets sharing a host window do not overwrite
// each other's values.
struct sheet_keys {
    ImGuiID open, anim, height, focused;
    explicit sheet_keys(ImGuiID id)
        : open(ImHashStr("open", 0, id)), anim(ImHashStr("anim", 0, id)), height(ImHashStr("height", 0, id)),
          focused(ImHashStr("focused", 0, id)) {}
};

// The content region calls answer for the current window, relative to its position, so this must
// run while the given window is current. Adding Pos turns the result into screen coordinates.
ImRect content_rect(ImGuiWindow* window) {
    const ImVec2 pos = window->Pos;
    const ImVec2 min = GetWindowContentRegionMin();
    const ImVec2 max = GetWindowContentRegionMax();
    return ImRect(ImVec2(pos.x + min.x, pos.y + min.y), ImVec2(pos.x + max.x, pos.y + max.y));
}

} // namespace

// Returns true while any of the sheet is still showing, also during the slide out after *open
// turned false, so the caller has to keep calling it each frame for the closing to play. Call
// EndWindowSheet only after true; the paths that return false have already undone their pushes.
bool BeginWindowSheet(const char* label, bool* open, float height) {
    ImGuiWindow* host = GetCurrentWindow();
    const ImGuiID id = host->GetID(label);
    const sheet_keys keys(id);
    ImGuiStorage& storage = host->StateStorage;

    storage.SetFloat(keys.height, height);
    if (open)
        storage.SetBool(keys.open, *open);
    const float target = (open && *open) ? 1.0f : 0.0f;
    float anim = storage.GetFloat(keys.anim, 0.0f);
    bool focused = storage.GetBool(keys.focused, false);
    // Only an opening from fully closed asks for the focus again; a sheet reopened halfway through
    // its closing keeps the flag it had.
    if (target == 1.0f && anim <= 0.001f)
        focused = false;
    // Exponential approach that does not depend on the frame rate. At 60 frames a second each
    // frame covers about 15% of the remaining way, so a closing sheet passes the 0.001 cut-off
    // after roughly 0.7 s. Without the cut-off the value would only creep towards 0.
    anim += (target - anim) * (1.0f - std::exp(-10.0f * GetIO().DeltaTime));
    if (anim <= 0.001f) {
        storage.SetFloat(keys.anim, 0.0f);
        storage.SetBool(keys.focused, false);
        return false;
    }

    const ImRect r = content_rect(host);
    const float sheet_w = 0.75f * r.GetWidth();
    const float sheet_x = r.Min.x + (r.GetWidth() - sheet_w) * 0.5f;
    // The sheet is never taller than the host's content area.
    const float sheet_h = ImMin(height, ImMax(r.GetHeight(), 1.0f));
    const float ease = 1.0f - ImClamp(anim, 0.0f, 1.0f);
    // Cubic ease-out. At anim = 0.15 ease is 0.85 and its cube about 0.61, so 61% of the sheet is
    // still above the content's top edge; at 1 the two tops meet.
    const float sheet_y = r.Min.y - ease * ease * ease * sheet_h;
    const ImVec2 s0(sheet_x, sheet_y);
    const ImVec2 s1(sheet_x + sheet_w, sheet_y + sheet_h);

    ImDrawList* fg = GetForegroundDrawList();
    // This clip stays pushed on the shared foreground list until EndWindowSheet, or until the
    // early return below.
    fg->PushClipRect(r.Min, r.Max, false);
    fg->AddRectFilled(ImVec2(s0.x, s0.y - 2.0f), ImVec2(s1.x, s1.y + 6.0f), GetColorU32(ImVec4(0, 0, 0, 0.2f)), 10.0f);
    const ImU32 dim = GetColorU32(ImVec4(0, 0, 0, 0.3f));
    // Four bands around the sheet rather than one rectangle, because the foreground list is drawn
    // over all windows and would darken the sheet as well.
    fg->AddRectFilled(r.Min, ImVec2(r.Max.x, ImMax(r.Min.y, s0.y)), dim);
    fg->AddRectFilled(ImVec2(r.Min.x, ImMin(r.Max.y, s1.y)), r.Max, dim);
    fg->AddRectFilled(ImVec2(r.Min.x, s0.y), ImVec2(s0.x, s1.y), dim);
    fg->AddRectFilled(ImVec2(s1.x, s0.y), ImVec2(r.Max.x, s1.y), dim);

    // Blocks the host's content under the sheet.
    PushID(label);
    SetCursorScreenPos(r.Min);
    PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    BeginChild("##sheet_blocker", r.GetSize(), false,
               ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    SetCursorPos(ImVec2(0, 0));
    // InvisibleButton asserts on a zero size, hence the minimum of one pixel.
    InvisibleButton("##consume", ImMax(r.GetSize(), ImVec2(1, 1)),
                    ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                        ImGuiButtonFlags_MouseButtonMiddle);
    EndChild();
    PopStyleColor();
    PopID();

    SetNextWindowPos(s0, ImGuiCond_Always);
    SetNextWindowSize(ImVec2(sheet_w, sheet_h), ImGuiCond_Always);
    PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f);
    PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    // NoBackground because the rounded panel and its borders are drawn by hand below.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;
    const bool visible = Begin(label, nullptr, flags);
    if (!visible) {
        // Begin must always be closed; the caller only calls EndWindowSheet on true.
        PopStyleVar(2);
        End();
        fg->PopClipRect();
        storage.SetFloat(keys.anim, anim);
        storage.SetBool(keys.focused, focused);
        return false;
    }
    ImGuiWindow* sheet = GetCurrentWindow();
    // Cuts off the part of the sliding sheet that lies above the host's content.
    PushClipRect(r.Min, r.Max, true);
    ImDrawList* dl = sheet->DrawList;
    dl->AddRectFilled(s0, s1, GetColorU32(ImGuiCol_PopupBg), 10.0f);
    dl->AddRect(s0, s1, IM_COL32(0, 0, 0, 200), 10.0f, 0, 3.0f);
    dl->AddRect(ImVec2(s0.x + 1.5f, s0.y + 1.5f), ImVec2(s1.x - 1.5f, s1.y - 1.5f), IM_COL32(255, 255, 255, 80), 9.0f,
                0, 1.0f);

    // Raising the sheet while a popup is open would put it over that popup.
    if (GetCurrentContext()->OpenPopupStack.Size == 0)
        BringWindowToDisplayFront(sheet);
    // Waits until the sheet is nearly in place, about 0.23 s after opening, then focuses the next
    // widget, which is the caller's first one. The flag keeps this from repeating every frame.
    if (target == 1.0f && !focused && anim > 0.9f) {
        SetKeyboardFocusHere();
        focused = true;
    }
    fg->AddRectFilled(ImVec2(s0.x + 12.0f, s0.y + 8.0f), ImVec2(s0.x + 62.0f, s0.y + 12.0f),
                      GetColorU32(ImVec4(1, 1, 1, 0.2f)), 2.0f);
    SetCursorPos(ImVec2(16.0f, 24.0f));
    BeginGroup();
    PushTextWrapPos(sheet_w - 16.0f);
    // The target of this frame is already fixed, so the slide out begins with the next call.
    if (open && *open && IsKeyPressed(ImGuiKey_Escape, true))
        *open = false;
    storage.SetFloat(keys.anim, anim);
    storage.SetBool(keys.focused, focused);
    return true;
}

void EndWindowSheet() {
    EndGroup();
    PopTextWrapPos();
    PopClipRect();
    PopStyleVar(2);
    End();
    GetForegroundDrawList()->PopClipRect();
}

} // namespace ImGui
