// The UI kit's own Dear ImGui widgets, in ImGui's style: immediate mode, main thread, inside a frame
// of the current context, drawing into the current window. They read the UI scale, the small-font
// factor and each context's condensed and bold fonts that InitExtraSettings stored.
#pragma once

#include <cstdint>

#include <imgui.h>

#include "orvo/app/imgui/compat.h"
#include "orvo/system/handles.h"

namespace ImGui {

// ---- Framework textures -------------------------------------------------------------------------

// What the render system knows of a texture handle. The shell installs a lookup over its texture
// pool; without one only the handle's own bits are checked.
struct texture_info {
    int width = 0;
    int height = 0;
};
// True and info filled for a live texture; false for 0, a released handle or one outside the pool.
using texture_lookup = bool (*)(orvo::system::texture texture, texture_info& info);
void SetTextureLookup(texture_lookup lookup);

// The ImGui texture id of a handle: the handle value itself (the renderer resolves it when it
// draws), or null for a handle that names no live texture.
ImTextureID GetTextureID(orvo::system::texture texture);

// ImGui's image widget on a framework texture.
void Image(orvo::system::texture texture, const ImVec2& size, const ImVec2& uv0 = ImVec2(0, 0),
           const ImVec2& uv1 = ImVec2(1, 1), const ImVec4& tint_col = ImVec4(1, 1, 1, 1),
           const ImVec4& border_col = ImVec4(0, 0, 0, 0));

// The texture at its pixel size, shrunk with its aspect kept to fit the available content region
// (never enlarged). Returns the size drawn; (0, 0) and nothing drawn for an unknown texture. The
// trailing arguments are accepted and not used.
ImVec2 ImageFit(orvo::system::texture texture, const ImVec2& = ImVec2(0, 0), const ImVec2& = ImVec2(1, 1),
                const ImVec4& = ImVec4(1, 1, 1, 1), const ImVec4& = ImVec4(0, 0, 0, 0));

// ---- Disabled blocks ----------------------------------------------------------------------------

// Scope guard: disabled true begins a disabled block that the destructor ends, then shows the
// tooltip (not owned, may be null) while the last item is hovered.
struct Disabler {
    bool disabled;
    const char* tooltip;

    explicit Disabler(bool is_disabled, const char* tooltip_text = nullptr);
    ~Disabler();
    Disabler(const Disabler&) = delete;
    Disabler& operator=(const Disabler&) = delete;

    // A pair of their own for a guard built with disabled false; the field is not changed.
    void set_disabled();
    void reset();
};

// ---- Sizes and fonts ----------------------------------------------------------------------------

float Scaled(float x);
ImVec2 Scaled(float x, float y);
ImVec2 Scaled(const ImVec2& v);

// Each push is undone with ImGui::PopFont(). "Font size" is GetBaseFontSize().
// Small text: k x font size, k = 0.625 for a negative small-font factor, else
// (min(factor, 1) x 12 + 10) / 16; condensed uses the condensed font at a further 1.25x.
void PushSmallFont(bool condensed = false);
void PushFontScale(float scale);
void PushCondensedFont(float scale = 1.0f); // condensed font at scale x font size x 1.25
void PushBoldFont(float scale = 1.0f);
void PushBigFont(); // current font at 1.375 x font size

// The context's condensed and bold fonts; the default font when the context has none.
ImFont* GetCondensedFont();
ImFont* GetBoldFont();

// ---- Texts --------------------------------------------------------------------------------------

// Wrapped text in the TextDisabled colour between two 1-pixel spacers; scale > 0 sizes the font.
void SubtleText(const char* text, float scale = 0.0f);
// Tooltip with text while the last item is hovered, disabled items included.
void SettingTooltip(const char* text);
void BulletTextWrapped(const char* text, float wrap_width);
// Text rotated a quarter turn to read upwards, glyphs scale x line height x 2.5.
void AddTextVertical(ImDrawList* draw_list, const char* text, ImVec2 pos, ImU32 color, float scale = 1.0f,
                     bool default_font = false);

// ---- Drawn widgets ------------------------------------------------------------------------------

void DrawSettingsMeterForLastItem(float fraction, ImU32 fill_color, float height, float rounding, ImU32 bg_color);
// Two-colour gradient over size at the cursor (components 0..1): left to right when horizontal.
void Gradient(const ImVec2& size, const ImVec4& a, const ImVec4& b, bool horizontal);
void Gradient(const ImVec2& size, const ImVec4& a, const ImVec4& b, const ImVec4& c, bool horizontal);
bool BufferingBar(const char* label, float value, const ImVec2& size, ImU32 bg_color, ImU32 fg_color);
bool Spinner(const char* label, float radius, int thickness, ImU32 color);
// Switch of width 1.55 x frame height; a click inverts *v.
void ToggleButton(const char* label, bool* v);
void Arrow(ImDrawList* draw_list, ImVec2 from, ImVec2 to, ImU32 color, float thickness);
void DrawAudioStreamingBars(ImDrawList* draw_list, ImVec2 pos, float height, ImU32 color);

// ---- Widgets with tooltips and reset ------------------------------------------------------------

bool CheckboxEx(const char* label, bool* v, const char* tooltip = nullptr);
// A left double-click on the hovered slider sets the default and counts as a change.
bool SliderIntEx(const char* label, int* v, int v_min, int v_max, int v_default, const char* tooltip = nullptr,
                 const char* format = "%d");
bool SliderFloatEx(const char* label, float* v, float v_min, float v_max, float v_default,
                   const char* tooltip = nullptr, const char* format = "%.3f");
// Flat button showing icon centred; identified by id.
bool ToolButton(const char* id, const char* icon, const ImVec2& size);

// ---- Sheets and headers -------------------------------------------------------------------------

// A sheet that slides down from the top of the current window's content area, dimming and blocking
// the rest of it. open null: closing. Call EndWindowSheet only when it returned true.
bool BeginWindowSheet(const char* label, bool* open, float height = 240.0f);
void EndWindowSheet();

// Collapsing headers with a power switch before them (enabled may be null). The first pushes a tree
// node when open (pop it with TreePop); the second does not.
bool CollapsingHeaderWithCheckbox(const char* label, bool* enabled, ImGuiTreeNodeFlags flags = 0);
bool CollapsingHeaderWithCheckbox2(const char* label, bool* enabled, ImGuiTreeNodeFlags flags = 0);

} // namespace ImGui

namespace ImGuiEx {

// Caller-owned animation state of AddButton.
struct btn_ctx {
    float phase = 0.0f;
    float hover = 0.0f;
    bool pressed = false;
};

// Button with an animated border mixing colours a and b; true on the release of a press inside it.
bool AddButton(const char* label, const ImVec2& size, btn_ctx& ctx, const ImVec4& a, const ImVec4& b,
               bool enabled = true);
bool AddButton(const char* label, const ImVec2& size, btn_ctx& ctx, bool enabled = true);

} // namespace ImGuiEx
