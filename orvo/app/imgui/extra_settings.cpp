// Font atlas set-up and theme of one ImGui context.
//
// Fonts, in atlas order (s = UI scale; every source is merged into the font added just before it):
//   regular 14 s        + Polish letters + Unicode font (1.25x) + icons (15.75 s)   <- default font
//   condensed 14 s      + Polish letters + icons (12.6 s)
//   bold 14 s (ASCII)   + icons (15.75 s)
//   then extra bakes of the regular and condensed families at the sizes the kit pushes, each with
//   its own Polish and icon merges, so that sized pushes need no scaling.
#include "orvo/app/imgui/extra_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <imgui_internal.h>

#include "orvo/app/fonts/embedded_fonts.h"
#include "orvo/app/imgui/theme.h"
#include "orvo/core/logger.h"

namespace ImGui {

bool g_use_os_menu = true;
float g_ui_scaling = 1.0f;
float g_small_factor = 1.0f;
std::map<ImGuiContext*, ImFont*> g_condensed_fonts;
std::map<ImGuiContext*, ImFont*> g_bold_fonts;
std::map<ImGuiContext*, std::string> g_ini_paths;
std::map<ImGuiContext*, std::string> g_log_paths;

namespace {

constexpr float base_size = 1.75f * 8.0f;            // 14 px at scale 1
constexpr float icon_ratio_regular = 9.0f / 8.0f;    // 15.75 px icons on 14 px text
constexpr float icon_ratio_condensed = 9.0f / 10.0f; // 12.6 px icons on 14 px text
constexpr float unicode_ratio = 10.0f / 8.0f;        // 17.5 px CJK glyphs on 14 px text
constexpr float icon_min_advance = 18.0f;

const ImWchar icon_ranges[] = {icon_range_first, icon_range_last, 0};
const ImWchar bold_ranges[] = {0x0020, 0x007E, 0};

// Built once per process: the fonts of every context keep pointing at it.
const ImWchar* polish_ranges() {
    static ImVector<ImWchar> ranges;
    if (ranges.empty()) {
        ImFontGlyphRangesBuilder builder;
        builder.AddText(reinterpret_cast<const char*>(u8"ąĄćĆęĘńŃśŚźŹżŻóÓłŁ"));
        builder.BuildRanges(&ranges);
    }
    return ranges.Data;
}

ImFontConfig config(const char* family, float size) {
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;
    std::snprintf(cfg.Name, sizeof(cfg.Name), "%s, %.2fpx", family, static_cast<double>(size));
    return cfg;
}

ImFont* add_font(ImFontAtlas& atlas, const unsigned char* data, std::uint32_t bytes, const char* family, float size,
                 const ImWchar* ranges = nullptr) {
    ImFontConfig cfg = config(family, size);
    return atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(bytes), size, &cfg, ranges);
}

void merge(ImFontAtlas& atlas, const unsigned char* data, int bytes, float size, const ImWchar* ranges,
           float min_advance = 0.0f, bool owned = false) {
    ImFontConfig cfg;
    cfg.MergeMode = true;
    cfg.FontDataOwnedByAtlas = owned;
    cfg.GlyphMinAdvanceX = min_advance;
    atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data), bytes, size, &cfg, ranges);
}

void merge_icons(ImFontAtlas& atlas, float size) {
    merge(atlas, orvo::fontawesome5_pro_regular_400::get_fontawesome5_pro_regular_4000_data(),
          static_cast<int>(orvo::fontawesome5_pro_regular_400::get_fontawesome5_pro_regular_4000_size()), size,
          icon_ranges, icon_min_advance);
}

void merge_polish(ImFontAtlas& atlas, const imgui_extra_settings& settings, float size) {
    if (settings.polish_font_size != 0 && settings.polish_font_data)
        merge(atlas, settings.polish_font_data, settings.polish_font_size, size, polish_ranges());
}

std::vector<float> unique_sizes(std::initializer_list<float> sizes, float except) {
    std::vector<float> out;
    for (float s : sizes) {
        const auto same = [s](float o) { return std::fabs(o - s) < 0.01f; };
        if (!same(except) && std::none_of(out.begin(), out.end(), same))
            out.push_back(s);
    }
    return out;
}

void context_shutdown(ImGuiContext* ctx, ImGuiContextHook*) {
    g_condensed_fonts.erase(ctx);
    g_bold_fonts.erase(ctx);
}

void install_shutdown_hook(ImGuiContext* ctx) {
    for (const ImGuiContextHook& hook : ctx->Hooks)
        if (hook.Type == ImGuiContextHookType_Shutdown && hook.Callback == context_shutdown)
            return;
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = context_shutdown;
    AddContextHook(ctx, &hook);
}

void load_fonts(const imgui_extra_settings& settings, float s, ImGuiContext* ctx) {
    ImFontAtlas& atlas = *GetIO().Fonts;
    // The icon ranges fill most of a 2048 x 4096 atlas: its texture keeps only the rows in use.
    atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    const float size = base_size * s;
    const auto logger = orvo::core::log();
    auto& log = *logger;

    log.debug("Loading Helvetica font 12pt...");
    ImFont* regular = add_font(atlas, orvo::Helvetica_Regular_ttf_data(), orvo::Helvetica_Regular_ttf_size(),
                               regular_font_family, size);
    merge_polish(atlas, settings, size);
    if (settings.unicode_font_size != 0 && settings.unicode_font_data)
        merge(atlas, settings.unicode_font_data, settings.unicode_font_size, size * unicode_ratio,
              atlas.GetGlyphRangesChineseFull(), 0.0f, true);
    merge_icons(atlas, size * icon_ratio_regular);
    GetIO().FontDefault = regular;

    log.debug("Loading Helvetica Neue condensed font 12pt...");
    ImFont* condensed =
        add_font(atlas, orvo::Helvetica_Cond_ttf_data(), orvo::Helvetica_Cond_ttf_size(), condensed_font_family, size);
    merge_polish(atlas, settings, size);
    merge_icons(atlas, size * icon_ratio_condensed);
    g_condensed_fonts[ctx] = condensed;

    log.debug("Loading Helvetica Bold font...");
    ImFont* bold = add_font(atlas, orvo::Helvetica_Bold_ttf_data(), orvo::Helvetica_Bold_ttf_size(), bold_font_family,
                            size, bold_ranges);
    merge_icons(atlas, size * icon_ratio_regular);
    g_bold_fonts[ctx] = bold;

    // Sizes the kit pushes: small text, the hint title, big text; condensed at its push size and small.
    const float k = small_font_scale(settings.small_factor);
    for (float variant : unique_sizes({k * size, 1.3f * size, 1.375f * size}, size)) {
        add_font(atlas, orvo::Helvetica_Regular_ttf_data(), orvo::Helvetica_Regular_ttf_size(), regular_font_family,
                 variant);
        merge_polish(atlas, settings, variant);
        merge_icons(atlas, variant * icon_ratio_regular);
    }
    for (float variant : unique_sizes({1.25f * size, k * 1.25f * size}, size)) {
        add_font(atlas, orvo::Helvetica_Cond_ttf_data(), orvo::Helvetica_Cond_ttf_size(), condensed_font_family,
                 variant);
        merge_polish(atlas, settings, variant);
        merge_icons(atlas, variant * icon_ratio_condensed);
    }
}

} // namespace

float small_font_scale(float small_factor) {
    if (small_factor < 0.0f)
        return 0.625f;
    return (std::min(small_factor, 1.0f) * 12.0f + 10.0f) / 16.0f;
}

void InitExtraSettings(const imgui_extra_settings& settings) {
    ImGuiContext* ctx = GetCurrentContext();
    if (!ctx) {
        orvo::core::log()->error("InitExtraSettings: no current ImGui context");
        return;
    }
    const float s = settings.ui_scaling;
    g_small_factor = settings.small_factor;
    g_ui_scaling = s;

    ImGuiIO& io = GetIO();
    g_ini_paths[ctx] = settings.ini_path;
    g_log_paths[ctx] = settings.log_path;
    io.IniFilename = g_ini_paths[ctx].empty() ? nullptr : g_ini_paths[ctx].c_str();
    io.LogFilename = g_log_paths[ctx].empty() ? nullptr : g_log_paths[ctx].c_str();
    orvo::core::log()->debug("ImGui config: {}", io.IniFilename ? io.IniFilename : "");

    install_shutdown_hook(ctx);
    load_fonts(settings, s, ctx);

    ApplyTheme(GetStyle(), settings.black_background);
    if (settings.docking)
        io.ConfigWindowsResizeFromEdges = true;
    g_use_os_menu = settings.use_os_menu;
}

} // namespace ImGui
