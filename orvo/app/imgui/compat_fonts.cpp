/*
 * Serves font requests by pixel size although each font is baked at one size. A request picks the
 * best bake of the font's family from the atlas and returns it when its size already fits;
 * otherwise it reuses a copy made earlier in this context or makes a new one. Copies share their
 * source's atlas and configs but are listed only in the context data, so the search over the atlas
 * does not meet them.
 */
#include "orvo/app/imgui/compat_fonts.h"

#include <cmath>
#include <cstring>

#include <imgui_internal.h>

#include "orvo/app/imgui/compat_context.h"
#include "orvo/core/logger.h"

namespace ImGui {

namespace {

// Sizes closer than this count as the same size.
constexpr float size_tolerance = 0.01f;
// Scaled copies kept per context; past this the nearest bake is used unscaled.
constexpr std::size_t max_scaled_fonts = 64;

// FontSize stays the baked size and only Scale changes: a 14 px bake asked for 21 px gets Scale
// 1.5. Glyphs and lookup tables are taken as they stand, so the atlas must be built first.
ImFont* copy_scaled(const ImFont& source, float size) {
    ImFont* copy = IM_NEW(ImFont)();
    copy->IndexAdvanceX = source.IndexAdvanceX;
    copy->FallbackAdvanceX = source.FallbackAdvanceX;
    copy->FontSize = source.FontSize;
    copy->IndexLookup = source.IndexLookup;
    copy->Glyphs = source.Glyphs;
    copy->ContainerAtlas = source.ContainerAtlas;
    copy->ConfigData = source.ConfigData;
    copy->ConfigDataCount = source.ConfigDataCount;
    copy->FallbackChar = source.FallbackChar;
    copy->EllipsisChar = source.EllipsisChar;
    copy->DotChar = source.DotChar;
    copy->DirtyLookupTables = false;
    copy->Scale = size / source.FontSize;
    copy->Ascent = source.Ascent;
    copy->Descent = source.Descent;
    copy->MetricsTotalSurface = source.MetricsTotalSurface;
    std::memcpy(copy->Used4kPagesMap, source.Used4kPagesMap, sizeof(copy->Used4kPagesMap));
    // The fallback glyph must point into the copy's own glyph list.
    copy->FallbackGlyph = copy->FindGlyphNoFallback(copy->FallbackChar);
    return copy;
}

} // namespace

float GetBaseFontSize() {
    const ImGuiIO& io = GetIO();
    if (io.FontDefault)
        return io.FontDefault->FontSize;
    if (io.Fonts && io.Fonts->Fonts.Size > 0)
        return io.Fonts->Fonts[0]->FontSize;
    return 13.0f;
}

// The view points into the font's config and lives no longer than that. "orvo-regular, 14.00px"
// gives "orvo-regular"; a name without a comma comes back whole.
std::string_view GetFontFamily(const ImFont* font) {
    if (!font || !font->ConfigData || font->ConfigDataCount <= 0)
        return {};
    std::string_view name(font->ConfigData[0].Name,
                          strnlen(font->ConfigData[0].Name, sizeof(font->ConfigData[0].Name)));
    return name.substr(0, name.find(','));
}

ImFont* FindSizedFont(ImFont* font, float size) {
    if (!font)
        font = GetFont();
    // The negated test also turns away NaN.
    if (!font || !(size > 0.0f))
        return font;
    const std::string_view family = GetFontFamily(font);

    // Among the baked fonts of the family: the exact size, else the smallest larger one, else the
    // largest smaller one.
    ImFont* best = nullptr;
    // font may itself be a scaled copy; it carries its source's configs and atlas, so a named
    // family still leads back to a real bake.
    ImFontAtlas* atlas = font->ContainerAtlas ? font->ContainerAtlas : GetIO().Fonts;
    // With bakes of 14, 17.5 and 19.25 px, size 16 picks 17.5 and size 30 picks 19.25.
    const auto better = [size](const ImFont* candidate, const ImFont* current) {
        if (!current)
            return true;
        const bool cand_up = candidate->FontSize >= size - size_tolerance;
        const bool cur_up = current->FontSize >= size - size_tolerance;
        if (cand_up != cur_up)
            return cand_up;
        return cand_up ? candidate->FontSize < current->FontSize : candidate->FontSize > current->FontSize;
    };
    for (ImFont* candidate : atlas->Fonts)
        if ((candidate == font || (!family.empty() && GetFontFamily(candidate) == family)) && better(candidate, best))
            best = candidate;
    if (!best)
        best = font;
    if (std::fabs(best->FontSize * best->Scale - size) < size_tolerance)
        return best;

    compat::context_data* data = compat::get_context_data();
    if (!data)
        return best;
    for (const compat::scaled_font& scaled : data->scaled_fonts)
        if (scaled.source == best && std::fabs(scaled.size - size) < size_tolerance)
            return scaled.font;
    // Each copy holds a full glyph list, so a steadily changing size must not add copies without
    // end.
    if (data->scaled_fonts.size() >= max_scaled_fonts) {
        orvo::core::log()->warn("FindSizedFont: too many font sizes, using {:.2f}px for {:.2f}px", best->FontSize,
                                size);
        return best;
    }
    ImFont* copy = copy_scaled(*best, size);
    data->scaled_fonts.push_back({best, size, copy});
    return copy;
}

void PushFontSized(ImFont* font, float size) { PushFont(FindSizedFont(font, size)); }

} // namespace ImGui
