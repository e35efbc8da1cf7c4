// Embedded fonts and the fonts InitExtraSettings loads into a context's atlas.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "orvo/app/fonts/embedded_fonts.h"
#include "orvo/app/imgui/compat_fonts.h"
#include "orvo/app/imgui/widgets.h"
#include "imgui_fixture.h"

namespace {

// Checks the embedded font bytes directly, then the fonts that a context ends up with for given
// settings. The first two tests read only the byte arrays; the others construct the fixture
// context, whose constructor loads the fonts and builds the atlas, so settings must be complete
// before that point. Fonts are then reached through FontDefault, which belongs to the current
// context, or through the condensed and bold maps keyed by context pointer. Glyph checks use
// FindGlyphNoFallback because it returns null for a missing glyph, where FindGlyph would return
// the fallback one.
bool is_truetype(const unsigned char* d) {
    static const unsigned char sig[] = {0x00, 0x01, 0x00, 0x00};
    return std::memcmp(d, sig, 4) == 0;
}

TEST(EmbeddedFonts, EveryFaceIsATrueTypeFileOfItsFullSize) {
    struct face {
        const char* name;
        const unsigned char* data;
        std::uint32_t size;
    };
    const face faces[] = {
        {"regular", orvo::Helvetica_Regular_ttf_data(), orvo::Helvetica_Regular_ttf_size()},
        {"condensed", orvo::Helvetica_Cond_ttf_data(), orvo::Helvetica_Cond_ttf_size()},
        {"bold", orvo::Helvetica_Bold_ttf_data(), orvo::Helvetica_Bold_ttf_size()},
        {"polish", orvo::Helvetica_Regular_pl_ttf_data(), orvo::Helvetica_Regular_pl_ttf_size()},
        {"icons", orvo::fontawesome5_pro_regular_400::get_fontawesome5_pro_regular_4000_data(),
         orvo::fontawesome5_pro_regular_400::get_fontawesome5_pro_regular_4000_size()},
    };
    for (const face& f : faces) {
        SCOPED_TRACE(f.name);
        // Has to stop the test on failure: is_truetype reads four bytes without knowing the
        // length.
        ASSERT_GT(f.size, 10000u);
        EXPECT_TRUE(is_truetype(f.data));
    }
}

TEST(EmbeddedFonts, UnicodeChunksConcatenateToTheWholeFontFile) {
    namespace u = orvo::font_data_arial_unicode;
    const std::uint32_t sizes[] = {u::get_font_data_arial_unicode0_size(), u::get_font_data_arial_unicode1_size(),
                                   u::get_font_data_arial_unicode2_size(), u::get_font_data_arial_unicode3_size(),
                                   u::get_font_data_arial_unicode4_size(), u::get_font_data_arial_unicode5_size()};
    std::uint32_t sum = 0;
    for (int i = 0; i < 6; ++i) {
        EXPECT_GT(sizes[i], 0u) << "chunk " << i;
        // Chunks 0 to 4 must be equally long; only the last may be shorter, which is checked after
        // the loop.
        if (i < 5) {
            EXPECT_EQ(sizes[i], sizes[0]) << "chunk " << i;
        }
        sum += sizes[i];
    }
    EXPECT_LE(sizes[5], sizes[0]);
    // get_data is given no buffer length, so the sum must match the total before a buffer of that
    // size is handed to it.
    ASSERT_EQ(sum, u::get_total_size());

    std::vector<unsigned char> whole(sum);
    u::get_data(whole.data());
    EXPECT_TRUE(is_truetype(whole.data()));
    // Chunk 1 starts where chunk 0 ends, at sizes[0]; the last chunk ends at sum, so it starts at
    // sum - sizes[5].
    EXPECT_EQ(std::memcmp(whole.data() + sizes[0], u::get_font_data_arial_unicode1_data(), sizes[1]), 0);
    EXPECT_EQ(std::memcmp(whole.data() + sum - sizes[5], u::get_font_data_arial_unicode5_data(), sizes[5]), 0);

    // The reassembled file loads: a CJK glyph is found in it.
    ImFontAtlas atlas;
    ImFontConfig cfg;
    // The bytes belong to the vector. With the default of true the atlas would free them as well.
    cfg.FontDataOwnedByAtlas = false;
    // Ranges are inclusive first and last pairs ended by 0, so this one asks for a single glyph.
    // ImGui keeps the pointer until the atlas is built, so the array must live that long.
    static const ImWchar range[] = {0x4E2D, 0x4E2D, 0};
    ImFont* font = atlas.AddFontFromMemoryTTF(whole.data(), static_cast<int>(sum), 16.0f, &cfg, range);
    ASSERT_TRUE(atlas.Build());
    EXPECT_NE(font->FindGlyphNoFallback(0x4E2D), nullptr);
}

class FontSizes : public ::testing::TestWithParam<float> {};

// At scale 2 the text fonts must be 28 pixels, and the icon sources 31.5 in the regular font and
// 25.2 in the condensed one.
TEST_P(FontSizes, RegularCondensedAndBoldAre14PixelsTimesTheScale) {
    auto settings = orvo::test::imgui_context::default_settings();
    settings.ui_scaling = GetParam();
    orvo::test::imgui_context ctx(settings);
    const float s = GetParam();
    ImFont* regular = ImGui::GetIO().FontDefault;
    ASSERT_NE(regular, nullptr);
    EXPECT_FLOAT_EQ(regular->FontSize, 14.0f * s);
    EXPECT_EQ(ImGui::GetFontFamily(regular), ImGui::regular_font_family);
    EXPECT_FLOAT_EQ(ImGui::GetBaseFontSize(), 14.0f * s);

    // at() throws when the context has no entry, so an unregistered font fails the test instead of
    // yielding a null pointer.
    ImFont* condensed = ImGui::g_condensed_fonts.at(ctx.get());
    ImFont* bold = ImGui::g_bold_fonts.at(ctx.get());
    EXPECT_FLOAT_EQ(condensed->FontSize, 14.0f * s);
    EXPECT_FLOAT_EQ(bold->FontSize, 14.0f * s);
    EXPECT_EQ(ImGui::GetFontFamily(condensed), ImGui::condensed_font_family);

    // Icon sources: 15.75 s in the regular font, 12.6 s in the condensed font.
    ASSERT_GE(regular->ConfigDataCount, 2);
    // A merged font has one ConfigData entry per source, in the order they were added. Reading the
    // last entry relies on the icons being merged after the text face with these settings.
    EXPECT_FLOAT_EQ(regular->ConfigData[regular->ConfigDataCount - 1].SizePixels, 15.75f * s);
    EXPECT_FLOAT_EQ(condensed->ConfigData[condensed->ConfigDataCount - 1].SizePixels, 12.6f * s);
}

INSTANTIATE_TEST_SUITE_P(Scales, FontSizes, ::testing::Values(1.0f, 2.0f));

TEST(FontAtlas, HintAndHandleIconsAreInTheFontsOrdinaryTextUses) {
    orvo::test::imgui_context ctx;
    // The hints' icons, then the handle popup's three (taken from 4.7's arrows and paint brush).
    const ImWchar icons[] = {0xF0EB, 0xF067, 0xF1F8, 0xF070, 0xF03E, 0xF1B2, 0xF176, 0xF1FC, 0xF175};
    ImFont* fonts[] = {ImGui::GetIO().FontDefault, ImGui::g_condensed_fonts.at(ctx.get()),
                       ImGui::g_bold_fonts.at(ctx.get())};
    for (ImFont* font : fonts)
        for (ImWchar c : icons)
            EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << font->GetDebugName() << " U+" << std::hex << c;
}

TEST(FontAtlas, PolishLettersLandInTheRegularAndCondensedFontsOnlyWhenGiven) {
    const ImWchar letters[] = {0x0105, 0x0107, 0x0119, 0x0142, 0x0144, 0x015B, 0x017A, 0x017C, 0x0141};
    // The pass without the Polish file shows that the other faces lack these letters, so finding
    // them in the second pass proves they came from that file. Each pass builds and destroys its
    // own context.
    for (bool with_polish : {false, true}) {
        auto settings = orvo::test::imgui_context::default_settings();
        if (with_polish) {
            settings.polish_font_data = orvo::Helvetica_Regular_pl_ttf_data();
            settings.polish_font_size = static_cast<int>(orvo::Helvetica_Regular_pl_ttf_size());
        }
        orvo::test::imgui_context ctx(settings);
        for (ImFont* font : {ImGui::GetIO().FontDefault, ImGui::g_condensed_fonts.at(ctx.get())})
            for (ImWchar c : letters)
                EXPECT_EQ(font->FindGlyphNoFallback(c) != nullptr, with_polish)
                    << font->GetDebugName() << " U+" << std::hex << c;
    }
}

TEST(FontAtlas, UnicodeFontBufferIsTakenOverAndMergedIntoTheRegularFont) {
    namespace u = orvo::font_data_arial_unicode;
    auto settings = orvo::test::imgui_context::default_settings();
    settings.unicode_font_size = static_cast<int>(u::get_total_size());
    // Must come from ImGui's allocator, because the atlas takes ownership and frees it with the
    // matching call. The test therefore never frees it, unlike the vector used for the chunk test.
    settings.unicode_font_data = static_cast<unsigned char*>(IM_ALLOC(u::get_total_size()));
    // The buffer is filled before the context exists, since the fixture's constructor already
    // rasterizes the fonts.
    u::get_data(settings.unicode_font_data);
    orvo::test::imgui_context ctx(settings); // LeakSanitizer checks that the atlas frees the buffer
    EXPECT_NE(ImGui::GetIO().FontDefault->FindGlyphNoFallback(0x4E2D), nullptr);
}

// Concerns letters only: the icon test above requires icon glyphs in this same font. '~' is the
// last printable ASCII character, and 0x00E9 lies outside that range.
TEST(FontAtlas, BoldFontCarriesOnlyPrintableAscii) {
    orvo::test::imgui_context ctx;
    ImFont* bold = ImGui::g_bold_fonts.at(ctx.get());
    EXPECT_NE(bold->FindGlyphNoFallback('A'), nullptr);
    EXPECT_NE(bold->FindGlyphNoFallback('~'), nullptr);
    EXPECT_EQ(bold->FindGlyphNoFallback(0x00E9), nullptr);
}

TEST(FontAtlas, EachContextKeepsItsOwnFontsAndFilesAndForgetsFontsWhenDestroyed) {
    auto a_settings = orvo::test::imgui_context::default_settings();
    a_settings.ini_path = "/tmp/a.ini";
    auto b_settings = a_settings;
    b_settings.ini_path = "/tmp/a_secondary.ini";
    // Kept past the context's life only as a map key; it must not be dereferenced after the block.
    ImGuiContext* a_ptr = nullptr;
    {
        orvo::test::imgui_context a(a_settings);
        a_ptr = a.get();
        {
            // Constructing b makes it the current context, so the next GetIO reads b's settings
            // until the switch back to a.
            orvo::test::imgui_context b(b_settings);
            EXPECT_NE(ImGui::g_condensed_fonts.at(a.get()), ImGui::g_condensed_fonts.at(b.get()));
            EXPECT_STREQ(ImGui::GetIO().IniFilename, "/tmp/a_secondary.ini");
            ImGui::SetCurrentContext(a.get());
            EXPECT_STREQ(ImGui::GetIO().IniFilename, "/tmp/a.ini");
            ImGui::SetCurrentContext(b.get());
            b.frame([&] { EXPECT_EQ(ImGui::GetCondensedFont(), ImGui::g_condensed_fonts.at(b.get())); });
            // ImGui saves its settings on shutdown when a file name is set; clearing it keeps the
            // test from writing to /tmp. This needs b to be current.
            ImGui::GetIO().IniFilename = nullptr;
        }
        // Destroying b, the current context, leaves none current, so a must be selected again
        // before GetIO is used.
        ImGui::SetCurrentContext(a.get());
        ImGui::GetIO().IniFilename = nullptr;
    }
    // A leftover entry would hold a dangling font pointer, and a later context allocated at the
    // same address would find it.
    EXPECT_EQ(ImGui::g_condensed_fonts.count(a_ptr), 0u);
    EXPECT_EQ(ImGui::g_bold_fonts.count(a_ptr), 0u);
}

} // namespace
