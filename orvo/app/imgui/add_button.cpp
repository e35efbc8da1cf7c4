// The animated button: its border colour swings between two colours and it fills while hovered.
#include "orvo/app/imgui/widgets.h"

#include <cmath>

#include <imgui_internal.h>

namespace ImGuiEx {

namespace {
// The alpha of c is ignored in favour of the separate argument. Channels are clamped, then
// truncated: 0.5 gives 127.
ImU32 to_u32(const ImVec4& c, float alpha) {
    const auto channel = [](float v) { return static_cast<ImU32>(ImClamp(v, 0.0f, 1.0f) * 255.0f); };
    return IM_COL32(channel(c.x), channel(c.y), channel(c.z), channel(alpha));
}
} // namespace

// Holding the left button over the button arms it through ctx.pressed; the frame that sees the
// release returns true if the mouse is still inside. ctx must persist between frames.
bool AddButton(const char* label, const ImVec2& size, btn_ctx& ctx, const ImVec4& a, const ImVec4& b, bool enabled) {
    const ImVec2 window_pos = ImGui::GetWindowPos();
    const ImVec2 cursor = ImGui::GetCursorPos();
    // The cursor position is relative to the scrolled content, so scrolling is taken off to get
    // screen coordinates. It is read before InvisibleButton moves the cursor.
    const ImVec2 pos(cursor.x + window_pos.x, cursor.y + window_pos.y - ImGui::GetScrollY());
    ImGui::InvisibleButton(label, size);

    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool inside = mouse.x >= pos.x && mouse.y >= pos.y && mouse.x < pos.x + size.x && mouse.y < pos.y + size.y;
    const bool held = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    // Advances per call, not per second: a full swing takes about 126 calls (2π / 0.05).
    ctx.phase += 0.05f;
    if (enabled && inside) {
        if (held)
            ctx.pressed = true;
        // About 20 calls from empty to full; to_u32 clamps a slight overshoot.
        if (ctx.hover < 1.0f)
            ctx.hover += 0.05f;
    } else if (enabled) {
        if (ctx.hover > 0.0f)
            ctx.hover -= 0.05f;
    }

    // Maps the sine to 0..1, where 0 shows colour a and 1 colour b.
    const float s = (std::sin(ctx.phase) + 1.0f) * 0.5f;
    const ImVec4 mix(s * b.x + (1 - s) * a.x, s * b.y + (1 - s) * a.y, s * b.z + (1 - s) * a.z,
                     s * b.w + (1 - s) * a.w);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 end(pos.x + size.x, pos.y + size.y);
    dl->AddRect(pos, end, enabled ? to_u32(mix, mix.w) : IM_COL32(200, 200, 200, 255), 6.0f,
                ImDrawFlags_RoundCornersAll, 2.0f);
    dl->AddRectFilled(pos, end, to_u32(mix, ctx.hover), 6.0f);

    // Leaves out the "##" part of a label, which only serves its id.
    const char* label_end = ImGui::FindRenderedTextEnd(label);
    const ImVec2 text = ImGui::CalcTextSize(label, label_end);
    const ImU32 text_col = (ctx.pressed && held) ? IM_COL32(0, 0, 0, 255) : IM_COL32(255, 255, 255, 255);
    dl->AddText(ImVec2(pos.x + (size.x - text.x) * 0.5f, pos.y + (size.y - text.y) * 0.5f), text_col, label, label_end);

    if (enabled && ctx.pressed) {
        if (held)
            return false;
        // Disarmed even when released outside, which cancels the click.
        ctx.pressed = false;
        return inside;
    }
    return false;
}

bool AddButton(const char* label, const ImVec2& size, btn_ctx& ctx, bool enabled) {
    return AddButton(label, size, ctx, ImVec4(165 / 255.0f, 4 / 255.0f, 221 / 255.0f, 1.0f),
                     ImVec4(1.0f, 4 / 255.0f, 221 / 255.0f, 1.0f), enabled);
}

} // namespace ImGuiEx
