// Disabled blocks, scaled sizes, font pushes, texts and the widgets with tooltips.
#include "orvo/app/imgui/widgets.h"

#include <algorithm>

#include <imgui_internal.h>

#include "orvo/app/imgui/extra_settings.h"

namespace ImGui {

namespace {

// Uses find, so asking for a context without a font adds no entry. Null means no font and leaves
// the fallback to the caller.
ImFont* font_of(const std::map<ImGuiContext*, ImFont*>& fonts) {
    const auto it = fonts.find(GetCurrentContext());
    return it != fonts.end() ? it->second : nullptr;
}

// Without the flag ImGui reports a disabled item as not hovered, and the tooltip of a greyed-out
// setting would not show.
bool last_item_hovered_even_disabled() { return IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled); }

} // namespace

// ---- Disabler -----------------------------------------------------------------------------------

Disabler::Disabler(bool is_disabled, const char* tooltip_text) : disabled(is_disabled), tooltip(tooltip_text) {
    // The destructor tests the same field to decide on EndDisabled, so the field must not change
    // during the guard's life or ImGui's disabled stack loses its balance.
    if (disabled)
        BeginDisabled(true);
}

Disabler::~Disabler() {
    if (!disabled)
        return;
    // The block ends before the tooltip is made, so the tooltip is not drawn with the faded alpha
    // of disabled items. Only the last item of the block is tested for hovering.
    EndDisabled();
    if (tooltip && last_item_hovered_even_disabled())
        SetTooltip("%s", tooltip);
}

// The destructor does not close this block, since the field stays false; call reset before the
// guard goes out of scope.
void Disabler::set_disabled() { BeginDisabled(true); }

void Disabler::reset() { EndDisabled(); }

// ---- Sizes and fonts ----------------------------------------------------------------------------

float Scaled(float x) { return x * g_ui_scaling; }
ImVec2 Scaled(float x, float y) { return ImVec2(x * g_ui_scaling, y * g_ui_scaling); }
ImVec2 Scaled(const ImVec2& v) { return Scaled(v.x, v.y); }

ImFont* GetCondensedFont() {
    ImFont* font = font_of(g_condensed_fonts);
    return font ? font : GetDefaultFont();
}

ImFont* GetBoldFont() {
    ImFont* font = font_of(g_bold_fonts);
    return font ? font : GetDefaultFont();
}

void PushSmallFont(bool condensed) {
    // With a factor of 0.5, k is (0.5 x 12 + 10) / 16 = 1, which gives the base size, or 1.25
    // times it when condensed. The plain branch keeps the current font's face.
    const float k = small_font_scale(g_small_factor);
    if (condensed)
        PushFontSized(GetCondensedFont(), k * GetBaseFontSize() * 1.25f);
    else
        PushFontSized(GetFont(), k * GetBaseFontSize());
}

void PushFontScale(float scale) { PushFontSized(GetFont(), scale * GetBaseFontSize()); }

void PushCondensedFont(float scale) { PushFontSized(GetCondensedFont(), scale * GetBaseFontSize() * 1.25f); }

void PushBoldFont(float scale) { PushFontSized(GetBoldFont(), scale * GetBaseFontSize()); }

void PushBigFont() { PushFontSized(GetFont(), GetBaseFontSize() * 1.375f); }

// ---- Texts --------------------------------------------------------------------------------------

void SubtleText(const char* text, float scale) {
    // Leaves before anything is pushed, so the pops below need no second path. The font push and
    // its pop both depend on scale, which must stay unchanged between them.
    if (!text || !*text || GetCurrentWindow()->SkipItems)
        return;
    PushStyleColor(ImGuiCol_Text, GetStyle().Colors[ImGuiCol_TextDisabled]);
    if (scale > 0.0f)
        PushFontScale(scale);
    Dummy(ImVec2(0, 1));
    // Position 0 wraps at the right edge of the window's content region.
    PushTextWrapPos(0.0f);
    TextUnformatted(text);
    PopTextWrapPos();
    Dummy(ImVec2(0, 1));
    if (scale > 0.0f)
        PopFont();
    PopStyleColor();
}

void SettingTooltip(const char* text) {
    // Text passes through "%s" so that percent signs in it are shown and not read as format codes.
    if (text && *text && last_item_hovered_even_disabled())
        SetTooltip("%s", text);
}

void BulletTextWrapped(const char* text, float wrap_width) {
    ImGuiWindow* window = GetCurrentWindow();
    if (window->SkipItems || !text)
        return;
    const ImGuiStyle& style = GetStyle();
    const float line = GetTextLineHeight();
    // Room for the bullet: with a line height of 16 and a horizontal padding of 4 the text starts
    // 24 pixels in. wrap_width applies to the text alone, without this indent.
    const float indent = line + style.FramePadding.x * 2.0f;
    // Measuring and drawing must wrap alike or the reserved box would not match the text; a width
    // of 0 or less means no wrapping in both.
    const ImVec2 text_size = CalcTextSize(text, nullptr, false, wrap_width > 0.0f ? wrap_width : -1.0f);
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect bb(pos, ImVec2(pos.x + indent + text_size.x, pos.y + ImMax(line, text_size.y)));
    // Layout advances even when ItemAdd then finds the box clipped, so scrolling does not change
    // the content height. Id 0 makes the item non-interactive.
    ItemSize(bb);
    if (!ItemAdd(bb, 0))
        return;
    RenderBullet(window->DrawList, ImVec2(pos.x + style.FramePadding.x + line * 0.5f, pos.y + line * 0.5f),
                 GetColorU32(ImGuiCol_Text));
    window->DrawList->AddText(GetFont(), GetFontSize(), ImVec2(pos.x + indent, pos.y), GetColorU32(ImGuiCol_Text), text,
                              nullptr, wrap_width);
}

// ---- Widgets with tooltips and reset ------------------------------------------------------------

bool CheckboxEx(const char* label, bool* v, const char* tooltip) {
    const bool changed = Checkbox(label, v);
    if (tooltip)
        SettingTooltip(tooltip);
    return changed;
}

bool SliderIntEx(const char* label, int* v, int v_min, int v_max, int v_default, const char* tooltip,
                 const char* format) {
    bool changed = SliderInt(label, v, v_min, v_max, format);
    // Plain hovering, unlike in CheckboxEx: a slider inside a disabled block gets neither the
    // reset nor the tooltip. v_default is written as given, without clamping to the range.
    if (IsItemHovered()) {
        if (IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            *v = v_default;
            changed = true;
        }
        if (tooltip && *tooltip)
            SetTooltip("%s", tooltip);
    }
    return changed;
}

bool SliderFloatEx(const char* label, float* v, float v_min, float v_max, float v_default, const char* tooltip,
                   const char* format) {
    bool changed = SliderFloat(label, v, v_min, v_max, format);
    // Same rules as in SliderIntEx; keep the two alike.
    if (IsItemHovered()) {
        if (IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            *v = v_default;
            changed = true;
        }
        if (tooltip && *tooltip)
            SetTooltip("%s", tooltip);
    }
    return changed;
}

bool ToolButton(const char* id, const char* icon, const ImVec2& size) {
    // The id goes through ImGui's id stack: no label text is formatted or kept anywhere.
    PushID(id ? id : "");
    // Four colours and one style variable are pushed; the counts popped at the end must match. The
    // clear border hides the 1-pixel frame border that ApplyTheme turns on.
    PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(100, 100, 100, 200));
    PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(120, 120, 120, 200));
    PushStyleColor(ImGuiCol_Border, IM_COL32(0, 0, 0, 0));
    PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0.5f, 0.5f));
    // Read before Button moves the cursor, since the icon is placed from the button's top left
    // corner.
    const ImVec2 cursor = GetCursorScreenPos();
    const bool pressed = Button("##", size);
    if (icon && *icon) {
        const ImVec2 icon_size = CalcTextSize(icon);
        // Centred, then moved right by 2 scaled pixels: a 14-pixel icon in a 24-pixel button at
        // scale 1 starts at 5 + 2 = 7. The size is used as given, so pass real dimensions, not
        // ImGui's 0 for automatic size.
        const ImVec2 at(cursor.x + (size.x - icon_size.x) * 0.5f + 2.0f * g_ui_scaling,
                        cursor.y + (size.y - icon_size.y) * 0.5f);
        GetWindowDrawList()->AddText(at, GetColorU32(ImGuiCol_Text), icon);
    }
    PopStyleVar();
    PopStyleColor(4);
    PopID();
    return pressed;
}

} // namespace ImGui
