// Drawn widgets: settings meter, gradients, vertical text, buffering bar, spinner, toggle switch,
// arrow and audio bars.
#include "orvo/app/imgui/widgets.h"

#include <cmath>

#include <imgui_internal.h>

namespace ImGui {

namespace {

constexpr float pi = 3.14159265358979f;

// Clamps each channel and rounds to nearest, so 0.5 gives 128. Alpha is fixed at 255: gradients
// are opaque whatever the w of their colours.
ImU32 pack_rgb(const ImVec4& c) {
    const auto channel = [](float v) { return static_cast<ImU32>(std::lround(ImSaturate(v) * 255.0f)); };
    return IM_COL32(channel(c.x), channel(c.y), channel(c.z), 255);
}

// ImGui takes the corner colours clockwise from the upper left, so a, b, b, a puts a on the left
// edge and a, a, b, b puts it on the top edge.
void gradient_rect(ImDrawList* dl, ImVec2 p0, ImVec2 p1, ImU32 a, ImU32 b, bool horizontal) {
    if (horizontal)
        dl->AddRectFilledMultiColor(p0, p1, a, b, b, a);
    else
        dl->AddRectFilledMultiColor(p0, p1, a, a, b, b);
}

} // namespace

// Call directly after the item it belongs to: it takes its left edge and width from the last item
// and its height position from the cursor.
void DrawSettingsMeterForLastItem(float fraction, ImU32 fill_color, float height, float rounding, ImU32 bg_color) {
    ImGuiContext& g = *GetCurrentContext();
    ImGuiWindow* window = GetCurrentWindow();
    if (window->SkipItems)
        return;
    // For framed widgets such as sliders NavRect is the frame without the label, so the meter
    // lines up with the frame. Rect may include the label.
    const ImRect& item = g.LastItemData.NavRect.GetWidth() > 0.0f ? g.LastItemData.NavRect : g.LastItemData.Rect;
    const float x0 = item.Min.x;
    float w = item.GetWidth();
    if (height <= 0.0f || w <= 0.0f)
        return;
    // A stored width of 0 or less is not a pixel width, as negative ones are measured from the
    // right edge; CalcItemWidth resolves it. An item 300 wide with a cap of 200 gets a 200-pixel
    // meter.
    float cap = window->DC.ItemWidth;
    if (cap <= 0.0f)
        cap = CalcItemWidth();
    if (cap > 0.0f)
        w = ImMin(w, cap);
    const float f = ImSaturate(fraction);
    const float y = window->DC.CursorPos.y;
    window->DrawList->AddRectFilled(ImVec2(x0, y), ImVec2(x0 + w, y + height), bg_color, rounding);
    window->DrawList->AddRectFilled(ImVec2(x0, y), ImVec2(x0 + f * w, y + height), fill_color, rounding);
    // Takes up the height without widening the content. It also becomes the last item, so a
    // tooltip meant for the widget must be requested before this call.
    Dummy(ImVec2(0.0f, height));
}

void Gradient(const ImVec2& size, const ImVec4& a, const ImVec4& b, bool horizontal) {
    const ImVec2 p = GetCursorScreenPos();
    gradient_rect(GetWindowDrawList(), p, ImVec2(p.x + size.x, p.y + size.y), pack_rgb(a), pack_rgb(b), horizontal);
    // Draw-list shapes take no layout space; Dummy claims it and moves the cursor on.
    Dummy(size);
}

void Gradient(const ImVec2& size, const ImVec4& a, const ImVec4& b, const ImVec4& c, bool horizontal) {
    const ImVec2 p = GetCursorScreenPos();
    const ImVec2 end(p.x + size.x, p.y + size.y);
    // Two halves meet at the middle, both with colour b there, so no seam shows. A horizontal 100
    // x 20 gradient at (10, 10) is drawn as (10, 10)-(60, 30) and (60, 10)-(110, 30).
    const ImVec2 mid_end = horizontal ? ImVec2(p.x + size.x * 0.5f, end.y) : ImVec2(end.x, p.y + size.y * 0.5f);
    const ImVec2 mid_start = horizontal ? ImVec2(mid_end.x, p.y) : ImVec2(p.x, mid_end.y);
    ImDrawList* dl = GetWindowDrawList();
    gradient_rect(dl, p, mid_end, pack_rgb(a), pack_rgb(b), horizontal);
    gradient_rect(dl, mid_start, end, pack_rgb(b), pack_rgb(c), horizontal);
    Dummy(size);
}

void AddTextVertical(ImDrawList* draw_list, const char* text, ImVec2 pos, ImU32 color, float scale, bool default_font) {
    if (!draw_list || !text || !*text)
        return;
    ImFont* font = default_font ? GetDefaultFont() : GetFont();
    const float glyph_size = scale * GetTextLineHeight() * 2.5f;
    // Converts the font's own glyph units to the wanted size: at scale 1 with a line height and
    // font size of 16, glyphs are 40 high and k is 2.5. The line height is that of the current
    // font even with default_font set.
    const float k = glyph_size / font->FontSize;
    const float x = std::trunc(pos.x + 0.5f);
    float y = std::trunc(pos.y + 0.5f);
    for (const char* c = text; *c; ++c) {
        // Each byte is looked up as one character, so text should be ASCII. The unsigned cast
        // keeps bytes from 128 up from turning negative. A missing glyph is skipped without
        // advancing.
        const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(static_cast<unsigned char>(*c)));
        if (!glyph)
            continue;
        const float x0 = glyph->X0 * k, x1 = glyph->X1 * k, y0 = glyph->Y0 * k, y1 = glyph->Y1 * k;
        // Reserved per glyph found, since the reserved 6 indices and 4 vertices must be filled
        // exactly. No texture is bound here: the font's atlas has to be the draw list's current
        // texture.
        draw_list->PrimReserve(6, 4);
        // The quarter turn maps glyph x to up (minus y) and glyph y to right (plus x). Corners and
        // texture coordinates are listed in the same order and must stay paired.
        draw_list->PrimQuadUV(ImVec2(x + y0, y - x0), ImVec2(x + y0, y - x1), ImVec2(x + y1, y - x1),
                              ImVec2(x + y1, y - x0), ImVec2(glyph->U0, glyph->V0), ImVec2(glyph->U1, glyph->V0),
                              ImVec2(glyph->U1, glyph->V1), ImVec2(glyph->U0, glyph->V1), color);
        y -= glyph->AdvanceX * k;
    }
}

bool BufferingBar(const char* label, float value, const ImVec2& size_arg, ImU32 bg_color, ImU32 fg_color) {
    ImGuiWindow* window = GetCurrentWindow();
    if (window->SkipItems)
        return false;
    const ImGuiContext& g = *GetCurrentContext();
    const ImGuiStyle& style = g.Style;
    const ImGuiID id = window->GetID(label);
    const ImVec2 pos = window->DC.CursorPos;
    // The padding is taken off both sides, so size_arg.x must be larger than twice FramePadding.x.
    // The label only gives the id and is not drawn.
    const ImVec2 size(size_arg.x - style.FramePadding.x * 2.0f, size_arg.y);
    const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ItemSize(bb, style.FramePadding.y);
    if (!ItemAdd(bb, id))
        return false;
    const float w = size.x;
    const float r = size.y * 0.5f;
    const float t = static_cast<float>(g.Time);
    window->DrawList->AddRectFilled(bb.Min, ImVec2(pos.x + 0.7f * w, bb.Max.y), bg_color);
    // The bar fills the left 70 percent and value is not clamped, so keep it in 0..1: with w = 200
    // and value 0.5 the fill is 70 of 140 pixels.
    window->DrawList->AddRectFilled(bb.Min, ImVec2(pos.x + 0.7f * w * value, bb.Max.y), fg_color);
    // The offsets are about a third of the 1.5-second cycle apart, which spaces the three dots
    // evenly.
    for (float o : {0.0f, 0.4995f, 0.999f}) {
        // Each dot moves left from the right end and starts over. With w = 200 and r = 4 its
        // centre goes from 200 to 136, just inside the bar's end at 140.
        const float x = pos.x + w - std::fmod(t + o, 1.5f) / 1.5f * (0.3f * w + r);
        window->DrawList->AddCircleFilled(ImVec2(x, bb.Min.y + r), r, bg_color);
    }
    return true;
}

bool Spinner(const char* label, float radius, int thickness, ImU32 color) {
    ImGuiWindow* window = GetCurrentWindow();
    if (window->SkipItems)
        return false;
    const ImGuiContext& g = *GetCurrentContext();
    const ImGuiStyle& style = g.Style;
    const ImGuiID id = window->GetID(label);
    const ImVec2 pos = window->DC.CursorPos;
    const ImVec2 size(radius * 2.0f, (radius + style.FramePadding.y) * 2.0f);
    const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ItemSize(bb, style.FramePadding.y);
    if (!ItemAdd(bb, id))
        return false;
    constexpr int segments = 30;
    const float t = static_cast<float>(g.Time);
    // Swings between 0 and 25 in whole steps, so it stays below the 27 used for a_max. At 12
    // degrees a segment, the arc's span varies from 324 down to 24 degrees.
    const float start = std::trunc(std::fabs(std::sin(1.8f * t) * 25.0f));
    const float a_min = 2.0f * pi * start / segments;
    const float a_max = 2.0f * pi * 27.0f / segments;
    const ImVec2 centre(pos.x + radius, pos.y + radius + style.FramePadding.y);
    window->DrawList->PathClear();
    for (int i = 0; i < segments; ++i) {
        // The last term turns the whole arc at 8 radians per second while its start moves back and
        // forth.
        const float a = a_min + (static_cast<float>(i) / segments) * (a_max - a_min) + 8.0f * t;
        window->DrawList->PathLineTo(ImVec2(centre.x + std::cos(a) * radius, centre.y + std::sin(a) * radius));
    }
    window->DrawList->PathStroke(color, 0, static_cast<float>(thickness));
    return true;
}

void ToggleButton(const char* label, bool* v) {
    const ImVec2 p = GetCursorScreenPos();
    ImDrawList* dl = GetWindowDrawList();
    const float h = GetFrameHeight();
    const float w = h * 1.55f;
    const float r = h * 0.5f;
    // A null v still draws the switch, in its off state, and ignores clicks. The state is read
    // after the inversion, so a click shows in the same frame.
    if (InvisibleButton(label, ImVec2(w, h)) && v)
        *v = !*v;
    const bool on = v && *v;
    float t = on ? 1.0f : 0.0f;
    const ImGuiContext& g = *GetCurrentContext();
    if (g.LastActiveId == GetItemID()) {
        // The slide is timed over 0.08 seconds: 0.02 on the timer gives t = 0.25 when on and 0.75
        // when off.
        const float ta = ImSaturate(g.LastActiveIdTimer / 0.08f);
        t = on ? ta : 1.0f - ta;
    }
    // t blends the track from grey to green; the hovered pair is darker at both ends.
    const ImVec4 track = IsItemHovered() ? ImVec4(0.78f - 0.14f * t, 0.78f + 0.05f * t, 0.78f - 0.44f * t, 1.0f)
                                         : ImVec4(0.85f - 0.29f * t, 0.85f - 0.02f * t, 0.85f - 0.59f * t, 1.0f);
    dl->AddRectFilled(p, ImVec2(p.x + w, p.y + h), GetColorU32(track), r);
    // With h = 20 and w = 31 the knob's centre moves from 10 to 21, one radius from either end.
    // The 1.5 taken off leaves a rim of track visible.
    dl->AddCircleFilled(ImVec2(p.x + r + t * (w - h), p.y + r), r - 1.5f, IM_COL32(255, 255, 255, 255));
}

void Arrow(ImDrawList* draw_list, ImVec2 from, ImVec2 to, ImU32 color, float thickness) {
    const ImVec2 dir(to.x - from.x, to.y - from.y);
    const float len = std::sqrt(dir.x * dir.x + dir.y * dir.y);
    // Equal end points have no direction and would divide by zero below.
    if (!draw_list || len <= 0.0f)
        return;
    const ImVec2 d(dir.x / len, dir.y / len);
    const ImVec2 n(-d.y, d.x);
    const float head = 8.0f * thickness;
    const float half = 4.0f * thickness;
    // The line stops where the head begins, so a thick line does not show beside the tip. At
    // thickness 2 the head is 16 long and 16 wide.
    const ImVec2 base(to.x - d.x * head, to.y - d.y * head);
    draw_list->AddLine(from, base, color, thickness);
    draw_list->AddTriangleFilled(to, ImVec2(base.x + n.x * half, base.y + n.y * half),
                                 ImVec2(base.x - n.x * half, base.y - n.y * half), color);
}

void DrawAudioStreamingBars(ImDrawList* draw_list, ImVec2 pos, float height, ImU32 color) {
    if (!draw_list)
        return;
    // Nothing is reserved in the layout; the caller leaves room for four 2-pixel bars at a 4-pixel
    // pitch, 14 pixels in all.
    const float t = static_cast<float>(GetTime()) * 1.5f;
    constexpr float k[4] = {2.0f, 2.5f, 3.0f, 3.5f};
    constexpr float p[4] = {0.0f, 0.8f, 1.6f, 2.4f};
    const float bottom = pos.y + height;
    for (int i = 0; i < 4; ++i) {
        // The sine is mapped to 0..1 and then to 0.3..1.0 of height, so no bar vanishes or passes
        // the top. Speeds and phases differ per bar to keep them from moving in step.
        const float bar = height * (0.3f + 0.7f * (0.5f + 0.5f * std::sin(k[i] * t + p[i])));
        const float x = pos.x + 4.0f * static_cast<float>(i);
        draw_list->AddRectFilled(ImVec2(x, bottom - bar), ImVec2(x + 2.0f, bottom), color, 1.0f);
    }
}

} // namespace ImGui
