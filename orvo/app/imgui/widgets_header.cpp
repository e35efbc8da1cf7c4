// Collapsing headers with a power switch in front.
#include "orvo/app/imgui/widgets.h"

#include <imgui_internal.h>

namespace ImGui {

namespace {

// Angles grow clockwise on screen because y points down, so -0.5 pi, the same direction as 1.5 pi,
// is straight up.
constexpr float pi = 3.14159265358979f;

// The power symbol: an open arc and a stroke from its gap towards the centre.
void power_button(const char* id, bool* enabled, float h, float arc_from, float arc_to) {
    const ImGuiStyle& style = GetStyle();
    const ImVec2 p = GetCursorScreenPos();
    // The click is applied before anything is drawn, so the symbol already has its new colour in
    // the frame of the click. With a null flag the button still takes the click but changes
    // nothing and is drawn as on.
    if (InvisibleButton(id, ImVec2(h, h)) && enabled)
        *enabled = !*enabled;
    ImDrawList* dl = GetWindowDrawList();
    const bool held = IsItemActive();
    if (IsItemHovered() || held)
        dl->AddRectFilled(p, ImVec2(p.x + h, p.y + h),
                          GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered), style.FrameRounding);
    const bool on = !enabled || *enabled;
    const ImU32 col = GetColorU32(on ? ImGuiCol_Text : ImGuiCol_TextDisabled);
    const ImVec2 c(p.x + h * 0.5f, p.y + h * 0.5f);
    // With h = 20 the centre is 10 below the top edge and r is 7, so the stroke runs from y = 3
    // down to y = 8.6, stopping short of the centre.
    const float r = 0.35f * h;
    dl->PathArcTo(c, r, arc_from, arc_to, 20);
    dl->PathStroke(col, 0, 2.0f);
    dl->AddLine(ImVec2(c.x, c.y - r), ImVec2(c.x, c.y - r + 0.8f * r), col, 2.0f);
}

// Pushes four colours whatever the state, which is why both callers pop exactly four.
void push_header_colours(bool on) {
    const ImGuiStyle& style = GetStyle();
    PushStyleColor(ImGuiCol_Text, style.Colors[on ? ImGuiCol_Text : ImGuiCol_TextDisabled]);
    const float g0 = on ? 0.23f : 0.13f, g1 = on ? 0.31f : 0.17f, g2 = on ? 0.38f : 0.21f;
    PushStyleColor(ImGuiCol_Header, ImVec4(g0, g0, g0, 1.0f));
    PushStyleColor(ImGuiCol_HeaderHovered, ImVec4(g1, g1, g1, 1.0f));
    PushStyleColor(ImGuiCol_HeaderActive, ImVec4(g2, g2, g2, 1.0f));
}

} // namespace

bool CollapsingHeaderWithCheckbox(const char* label, bool* enabled, ImGuiTreeNodeFlags flags) {
    if (GetCurrentWindow()->SkipItems)
        return false;
    // The label scopes the fixed ids "##power" and "##header", so several headers in one window
    // stay distinct.
    PushID(label);
    const float h = GetFrameHeight();
    power_button("##power", enabled, h, -0.3f * pi, 1.3f * pi);
    SameLine(0.0f, ImMax(GetStyle().ItemInnerSpacing.x, 6.0f));
    // Read after power_button, which may just have flipped the flag.
    push_header_colours(!enabled || *enabled);
    // The visible text goes through "%s", so a percent sign in a label is printed as it stands.
    const bool open = TreeNodeEx("##header",
                                 flags | ImGuiTreeNodeFlags_Framed | ImGuiTreeNodeFlags_AllowItemOverlap |
                                     ImGuiTreeNodeFlags_SpanAvailWidth,
                                 "%s", label);
    PopStyleColor(4);
    // An open node has pushed its id above the label's; this pops that one and the caller's TreePop
    // pops the label's, so the stack stays balanced either way.
    PopID();
    return open;
}

// Unlike the variant above, this one ends in CollapsingHeader, which pushes no id when open, so
// the caller must not call TreePop.
bool CollapsingHeaderWithCheckbox2(const char* label, bool* enabled, ImGuiTreeNodeFlags flags) {
    if (GetCurrentWindow()->SkipItems)
        return false;
    const float h = GetFrameHeight();
    const float spacing = ImMax(GetStyle().ItemInnerSpacing.x, 6.0f);
    const float start_x = GetCursorPosX();
    if (enabled) {
        PushID(label);
        PushID("##power");
        power_button("##powericon", enabled, h, -0.15f * pi, 1.25f * pi);
        // Both ids are popped before the header is made, so its open state is keyed by the label
        // directly under the caller's id.
        PopID();
        PopID();
    } else {
        Dummy(ImVec2(h, h));
    }
    SameLine();
    // Replaces the x that SameLine chose: with h = 20 and a spacing of 6 the header starts 26 to
    // the right of start_x.
    SetCursorPosX(start_x + (enabled ? h : 0.0f) + spacing);
    AlignTextToFramePadding();
    push_header_colours(!enabled || *enabled);
    const bool open = CollapsingHeader(label, flags);
    PopStyleColor(4);
    return open;
}

} // namespace ImGui
