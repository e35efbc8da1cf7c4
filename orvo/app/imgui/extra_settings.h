// UI kit set-up of one ImGui context: process-wide UI scale and small-font factor, the context's
// layout and log files, the embedded fonts in its atlas, the theme, and the native-menu switch.
// Main thread only.
#pragma once

#include <map>
#include <string>

#include <imgui.h>

namespace ImGui {

struct imgui_extra_settings {
    std::string ini_path;                            // ImGui layout file of this context ("" = none)
    std::string log_path;                            // ImGui log file of this context
    bool docking = true;                             // resize from edges; the fixed dock layout needs no flag
    const unsigned char* polish_font_data = nullptr; // not owned
    int polish_font_size = 0;                        // bytes; 0 = no Polish letters merged
    unsigned char* unicode_font_data = nullptr;      // malloc'ed; the atlas takes it over and frees it
    int unicode_font_size = 0;                       // bytes; 0 = no Unicode font
    float small_factor = 1.0f;                       // see PushSmallFont
    bool black_background = false;                   // black window backgrounds
    float ui_scaling = 1.0f;                         // UI scale s, > 0.5
    bool use_os_menu = true;                         // route the Os menu calls to the menu model
};

// Process-wide values; the last InitExtraSettings call sets them for every window.
extern bool g_use_os_menu;   // start true
extern float g_ui_scaling;   // start 1.0
extern float g_small_factor; // start 1.0
// Per context; the font entries go when their context is destroyed.
extern std::map<ImGuiContext*, ImFont*> g_condensed_fonts;
extern std::map<ImGuiContext*, ImFont*> g_bold_fonts;
// ImGui keeps only pointers to these texts, so they stay for the life of the process.
extern std::map<ImGuiContext*, std::string> g_ini_paths;
extern std::map<ImGuiContext*, std::string> g_log_paths;

// Font roles, the family names of their atlas fonts (see GetFontFamily).
inline constexpr const char* regular_font_family = "orvo-regular";
inline constexpr const char* condensed_font_family = "orvo-condensed";
inline constexpr const char* bold_font_family = "orvo-bold";

// Icon glyphs taken from the icon font.
inline constexpr ImWchar icon_range_first = 0xF000;
inline constexpr ImWchar icon_range_last = 0xF958;

// Sets up the current context; call before its first frame, after StyleColorsDark. The fonts are
// added to the atlas, which the renderer builds. The regular, condensed and bold fonts are 14 s px;
// the icons, the Polish letters and the Unicode font are merged into the fonts ordinary text uses.
// Extra bakes of each family at the sizes the kit pushes (small, big, condensed) follow them.
// Requires a current context; no input is validated, font data is trusted.
void InitExtraSettings(const imgui_extra_settings& settings);

// The small-font factor k of PushSmallFont for a small-font setting.
float small_font_scale(float small_factor);

} // namespace ImGui
