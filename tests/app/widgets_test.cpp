// UI kit widgets on a bare context.
#include <gtest/gtest.h>

#include <cmath>

#include <imgui_internal.h>

#include "orvo/app/imgui/widgets.h"
#include "imgui_fixture.h"

namespace {

// Runs the widgets inside ImGui frames and reads back what they leave: font sizes, return values,
// item rectangles, window state and draw vertices. Input is written straight into ImGuiIO before a
// frame, which picks it up when it starts. Hovering relies on windows laid out by an earlier
// frame, so the pointer tests draw the widget over several frames. The texture lookup is set
// outside any context and outlives a test, so the tests that install one set it back to null.
TEST(PushSmallFont, SizeFollowsTheSmallFontFactor) {
    struct factor_case {
        float factor;
        // Expected size as a multiple of the 14 px base font. It follows 0.625 + 0.75 * factor
        // with the factor clamped to 0..1: 0.5 gives 1.0, while 2 gives the same 1.375 as 1, and
        // -1 the same 0.625 as 0.
        float k;
    };
    const factor_case cases[] = {{0.0f, 0.625f}, {1.0f, 1.375f}, {2.0f, 1.375f}, {-1.0f, 0.625f}, {0.5f, 1.0f}};
    for (const factor_case& c : cases) {
        auto settings = orvo::test::imgui_context::default_settings();
        settings.small_factor = c.factor;
        orvo::test::imgui_context ctx(settings);
        ctx.frame([&] {
            ImGui::PushSmallFont(false);
            EXPECT_FLOAT_EQ(ImGui::GetFontSize(), c.k * 14.0f) << "factor " << c.factor;
            EXPECT_EQ(ImGui::GetFont()->Scale, 1.0f) << "the small size is baked";
            ImGui::PopFont();
            ImGui::PushSmallFont(true);
            // The condensed variant is a further 1.25 times larger: factor 0 gives 14 * 0.625 *
            // 1.25 = 10.9375 px.
            EXPECT_FLOAT_EQ(ImGui::GetFontSize(), c.k * 14.0f * 1.25f) << "factor " << c.factor;
            EXPECT_EQ(ImGui::GetFontFamily(ImGui::GetFont()), ImGui::condensed_font_family);
            ImGui::PopFont();
            // Both pushes are popped by now, so the base size must be back.
            EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 14.0f);
        });
    }
}

TEST(FontPushes, ScaledCondensedBoldAndBigSizes) {
    orvo::test::imgui_context ctx;
    ctx.frame([] {
        struct push_case {
            const char* name;
            // A plain function pointer is enough because the lambdas in the table capture nothing.
            void (*push)();
            float size;
            const char* family;
        };
        // Sizes are multiples of the 14 px base: 14 * 1.3 = 18.2, 14 * 1.25 = 17.5, 14 * 2 = 28
        // and 14 * 1.375 = 19.25.
        const push_case cases[] = {
            {"scale 1.3", [] { ImGui::PushFontScale(1.3f); }, 18.2f, ImGui::regular_font_family},
            {"condensed", [] { ImGui::PushCondensedFont(); }, 17.5f, ImGui::condensed_font_family},
            {"bold 2", [] { ImGui::PushBoldFont(2.0f); }, 28.0f, ImGui::bold_font_family},
            {"big", [] { ImGui::PushBigFont(); }, 19.25f, ImGui::regular_font_family},
        };
        for (const push_case& c : cases) {
            c.push();
            EXPECT_NEAR(ImGui::GetFontSize(), c.size, 1e-3) << c.name;
            EXPECT_EQ(ImGui::GetFontFamily(ImGui::GetFont()), c.family) << c.name;
            ImGui::PopFont();
        }
    });
}

TEST(Disabler, TooltipShowsOnlyOverADisabledControlBuiltWithOne) {
    for (bool disabled : {false, true}) {
        orvo::test::imgui_context ctx;
        // Inside the button placed below, which covers (10, 30) to (110, 60).
        ImGui::GetIO().MousePos = ImVec2(20, 40);
        bool tooltip = false;
        // The result is overwritten in every frame and only the last one counts, since the first
        // frame has no earlier window layout to hover.
        for (int frame = 0; frame < 3; ++frame) {
            ctx.frame([&] {
                ImGui::SetCursorScreenPos(ImVec2(10, 30));
                {
                    // The guard's scope ends before the checks that follow, so they see the
                    // disabled stack unwound and any tooltip its destructor submits.
                    ImGui::Disabler guard(disabled, "why it is off");
                    EXPECT_EQ(ImGui::GetCurrentContext()->DisabledStackSize > 0, disabled);
                    ImGui::Button("control", ImVec2(100, 30));
                }
                EXPECT_EQ(ImGui::GetCurrentContext()->DisabledStackSize, 0);
                // ImGui keeps a window after its first use, so finding it by name is not enough;
                // Active tells whether it was submitted in this frame.
                tooltip = ImGui::FindWindowByName("##Tooltip_00") && ImGui::FindWindowByName("##Tooltip_00")->Active;
            });
        }
        EXPECT_EQ(tooltip, disabled) << "disabled " << disabled;
    }
}

// Compares whole ids, so index 5 with generation 2 is unknown although index 5 with generation 1
// is live. On failure info is left untouched.
bool live_texture(orvo::system::texture t, ImGui::texture_info& info) {
    if (t.id == orvo::system::make_resource_id(5, 1)) {
        info = {4000, 1000};
        return true;
    }
    if (t.id == orvo::system::make_resource_id(6, 1)) {
        info = {500, 400};
        return true;
    }
    return false;
}

TEST(Image, HandlesThatNameNoLiveTextureGiveNoTextureId) {
    ImGui::SetTextureLookup(nullptr);
    EXPECT_EQ(ImGui::GetTextureID(orvo::system::texture{}), nullptr);
    EXPECT_EQ(ImGui::GetTextureID(orvo::system::texture{orvo::system::make_resource_id(20000, 1)}), nullptr);
    const orvo::system::texture live{orvo::system::make_resource_id(5, 1)};
    // A live handle's id is carried as the pointer value itself, not as the address of anything.
    EXPECT_EQ(ImGui::GetTextureID(live), reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(live.id)));
    ImGui::SetTextureLookup(live_texture);
    EXPECT_EQ(ImGui::GetTextureID(orvo::system::texture{orvo::system::make_resource_id(5, 2)}), nullptr)
        << "stale generation";
    EXPECT_NE(ImGui::GetTextureID(live), nullptr);
    ImGui::SetTextureLookup(nullptr);
}

TEST(ImageFit, LargeTexturesShrinkWithTheirAspectAndSmallOnesKeepTheirSize) {
    ImGui::SetTextureLookup(live_texture);
    orvo::test::imgui_context ctx;
    struct fit_case {
        orvo::system::resource_id id;
        ImVec2 expected;
    };
    // The region is 1000 by 1000, so 4000 x 1000 is scaled by 1000 / 4000 to 1000 x 250. The 500 x
    // 400 texture already fits, and the id the lookup does not know yields a zero size.
    const fit_case cases[] = {{orvo::system::make_resource_id(5, 1), {1000, 250}},
                              {orvo::system::make_resource_id(6, 1), {500, 400}},
                              {orvo::system::make_resource_id(7, 1), {0, 0}}};
    ctx.frame(
        [&] {
            ImGui::BeginChild("region", ImVec2(1000, 1000));
            for (const fit_case& c : cases) {
                const ImVec2 avail = ImGui::GetContentRegionAvail();
                // Back to the top of the child, so that the height used by the previous image does
                // not reduce the room for this one.
                ImGui::SetCursorPos(ImVec2(0, 0));
                ASSERT_FLOAT_EQ(avail.x, 1000);
                const ImVec2 got = ImGui::ImageFit(orvo::system::texture{c.id});
                EXPECT_FLOAT_EQ(got.x, c.expected.x) << c.id;
                EXPECT_FLOAT_EQ(got.y, c.expected.y) << c.id;
            }
            ImGui::EndChild();
        },
        false);
    ImGui::SetTextureLookup(nullptr);
}

TEST(SliderIntEx, DoubleClickSetsTheDefaultAndCountsAsAChange) {
    orvo::test::imgui_context ctx;
    ImGuiIO& io = ImGui::GetIO();
    int value = 5;
    bool changed = false;
    ImVec2 centre;
    ctx.frame([&] {
        ImGui::SliderIntEx("##s", &value, 0, 10, 5, nullptr);
        centre = ImGui::GetItemRectMin();
    });
    // Despite its name, centre holds the item's top left corner. The point is therefore at the low
    // end of the 0 to 10 range, away from the 5 expected at the end.
    io.MousePos = ImVec2(centre.x + 2, centre.y + 4);
    ctx.frame([&] { ImGui::SliderIntEx("##s", &value, 0, 10, 5, nullptr); });
    // Two clicks within the double-click time; the second frame's press is the double click.
    for (int i = 0; i < 2; ++i) {
        io.MouseDown[0] = true;
        ctx.frame([&] { changed = ImGui::SliderIntEx("##s", &value, 0, 10, 5, nullptr); });
        io.MouseDown[0] = false;
        // The release needs a frame of its own, or the second press would look like a held button.
        // After the second press no frame follows, so changed keeps that press's result.
        if (i == 0)
            ctx.frame([&] { ImGui::SliderIntEx("##s", &value, 0, 10, 5, nullptr); });
    }
    EXPECT_TRUE(changed);
    EXPECT_EQ(value, 5);
}

TEST(WindowSheet, ClosedByEscapeSlidesOutInAboutPoint69SecondsWhateverTheFrameRate) {
    for (float dt : {1.0f / 30.0f, 1.0f / 120.0f}) {
        orvo::test::imgui_context ctx;
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = dt;
        bool open = true;
        bool shown = false;
        const auto frame = [&] {
            ctx.frame([&] {
                shown = ImGui::BeginWindowSheet("sheet", &open, 200.0f);
                // EndWindowSheet is called only when BeginWindowSheet returned true. That stays so
                // while the sheet slides out, after open has become false.
                if (shown) {
                    ImGui::TextUnformatted("inside");
                    ImGui::EndWindowSheet();
                }
            });
        };
        // 120 frames are 4 s at 30 fps and 1 s at 120 fps, time for the sheet to be fully open
        // before it is closed.
        for (int i = 0; i < 120; ++i)
            frame();
        ASSERT_TRUE(shown);
        io.KeysDown[io.KeyMap[ImGuiKey_Escape]] = true;
        frame();
        io.KeysDown[io.KeyMap[ImGuiKey_Escape]] = false;
        EXPECT_FALSE(open);
        float closed_after = 0.0f;
        // The frame limit makes a sheet that never finishes closing fail the check below instead
        // of hanging the test.
        for (int i = 0; i < 1000 && shown; ++i) {
            frame();
            closed_after += dt;
        }
        EXPECT_FALSE(shown);
        // ln(1000) / 10 is about 0.691 s, the time an exponential decay at rate 10 per second
        // takes to reach a thousandth. In whole frames that is 21 at 30 fps (0.70 s) and 83 at 120
        // fps (0.69 s).
        EXPECT_NEAR(closed_after, std::log(1000.0f) / 10.0f, 0.1f) << "dt " << dt;
    }
}

TEST(AddTextVertical, GlyphsAre2Point5TimesTheLineHeightAndReadUpwards) {
    orvo::test::imgui_context ctx;
    ctx.frame([] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const int before = dl->VtxBuffer.Size;
        ImGui::AddTextVertical(dl, "I", ImVec2(100, 300), IM_COL32_WHITE, 1.0f);
        // One glyph is one quad of four vertices.
        ASSERT_EQ(dl->VtxBuffer.Size, before + 4);
        const ImFontGlyph* glyph = ImGui::GetFont()->FindGlyphNoFallback('I');
        // Scale from the font's baked glyph units to pixels; when the line height equals FontSize
        // it is 2.5, so a glyph 10 units tall spans 25 px across the screen.
        const float k = ImGui::GetTextLineHeight() * 2.5f / ImGui::GetFont()->FontSize;
        // Taken after the call, because adding vertices can reallocate the buffer.
        const ImDrawVert* v = &dl->VtxBuffer[before];
        // Corner 0 is (x + Y0, y - X0); corner 2 is (x + Y1, y - X1).
        EXPECT_NEAR(v[0].pos.x, 100 + glyph->Y0 * k, 1e-3);
        EXPECT_NEAR(v[0].pos.y, 300 - glyph->X0 * k, 1e-3);
        EXPECT_NEAR(v[2].pos.x - v[0].pos.x, (glyph->Y1 - glyph->Y0) * k, 1e-3);
        // A glyph's width runs towards smaller y, which is what makes the text read upwards.
        EXPECT_NEAR(v[0].pos.y - v[2].pos.y, (glyph->X1 - glyph->X0) * k, 1e-3);
        ImGui::AddTextVertical(dl, "", ImVec2(0, 0), IM_COL32_WHITE);
        EXPECT_EQ(dl->VtxBuffer.Size, before + 4);
    });
}

TEST(ToggleButton, AClickInvertsTheFlag) {
    orvo::test::imgui_context ctx;
    ImGuiIO& io = ImGui::GetIO();
    bool on = false;
    ImVec2 min;
    ctx.frame([&] {
        ImGui::ToggleButton("t", &on);
        min = ImGui::GetItemRectMin();
        // The width follows the frame height: a 20 px high frame gives a 31 px wide toggle.
        EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, ImGui::GetFrameHeight() * 1.55f);
    });
    io.MousePos = ImVec2(min.x + 3, min.y + 3);
    // A frame with the pointer over the button and nothing pressed, so that the press in the next
    // one starts on a hovered item.
    ctx.frame([&] { ImGui::ToggleButton("t", &on); });
    io.MouseDown[0] = true;
    ctx.frame([&] { ImGui::ToggleButton("t", &on); });
    io.MouseDown[0] = false;
    ctx.frame([&] { ImGui::ToggleButton("t", &on); });
    // Checked after both press and release, so a flag inverted on each of them would be back at
    // false and fail.
    EXPECT_TRUE(on);
}

TEST(ToolButton, LabelsOfAnyLengthNeedNoFrameMemory) {
    orvo::test::imgui_context ctx;
    // Lives outside the frame, so the pointer from c_str() stays valid throughout it.
    const std::string long_id(1000, 'x');
    ctx.frame([&] {
        EXPECT_FALSE(ImGui::ToolButton("a", "\xef\x80\x82", ImVec2(24, 24)));
        EXPECT_FALSE(ImGui::ToolButton(long_id.c_str(), "", ImVec2(24, 24)));
    });
}

} // namespace
