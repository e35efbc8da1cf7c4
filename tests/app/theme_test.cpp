// Theme colours after the light palette and the dark pass, pinned to the expected values.
#include <gtest/gtest.h>

#include "orvo/app/imgui/theme.h"

namespace {

// Checks what ImGui::ApplyTheme leaves in a style that started from ImGui's dark colours. Styles
// under test come from themed(), which fills a local ImGuiStyle rather than the current context's,
// and colours are compared through expect_colour(), which labels a failure with the entry's name.
// Entries outside the pinned table are compared with values computed from an untouched dark style.
struct colour_case {
    const char* name;
    ImGuiCol colour;
    ImVec4 expected;
};

// The tolerance absorbs float rounding in products such as 0.69 * 0.85 = 0.5865, yet one step of
// an 8-bit channel, about 0.0039, still fails.
void expect_colour(const ImVec4& got, const ImVec4& want, const char* name) {
    EXPECT_NEAR(got.x, want.x, 1e-3) << name;
    EXPECT_NEAR(got.y, want.y, 1e-3) << name;
    EXPECT_NEAR(got.z, want.z, 1e-3) << name;
    EXPECT_NEAR(got.w, want.w, 1e-3) << name;
}

// The dark colours must be in place before ApplyTheme, because it derives colours from what the
// style already holds.
ImGuiStyle themed(bool black_background) {
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    ImGui::ApplyTheme(style, black_background);
    return style;
}

TEST(Theme, ColoursAfterTheDarkPassMatchTheirPinnedValues) {
    // Button against ButtonHovered shows the darkening: 0.38 * 0.85 = 0.323 and 0.94 * 0.85 =
    // 0.799, while the hovered colour is expected at full strength.
    const colour_case cases[] = {
        {"Text", ImGuiCol_Text, {1, 1, 1, 1}},
        {"TextDisabled", ImGuiCol_TextDisabled, {0.34f, 0.34f, 0.34f, 1}},
        {"WindowBg", ImGuiCol_WindowBg, {0.051f, 0.051f, 0.051f, 0.94f}},
        {"PopupBg", ImGuiCol_PopupBg, {0, 0, 0, 0.94f}},
        {"FrameBg", ImGuiCol_FrameBg, {0.2125f, 0.2125f, 0.2125f, 0.94f}},
        {"Button", ImGuiCol_Button, {0.323f, 0.5865f, 0.799f, 0.4f}},
        {"ButtonHovered", ImGuiCol_ButtonHovered, {0.38f, 0.69f, 0.94f, 1}},
        {"ButtonActive", ImGuiCol_ButtonActive, {0.38f, 0.69f, 0.94f, 0.88f}},
        {"MenuBarBg", ImGuiCol_MenuBarBg, {0.119f, 0.119f, 0.119f, 1}},
        {"CheckMark", ImGuiCol_CheckMark, {0.323f, 0.5865f, 0.799f, 1}},
        {"Tab", ImGuiCol_Tab, {0.54f, 0.54f, 0.54f, 0.31f}},
        {"TabHovered", ImGuiCol_TabHovered, {0.62f, 0.62f, 0.62f, 0.8f}},
        {"TabActive (selected)", ImGuiCol_TabActive, {0.62f, 0.62f, 0.62f, 0.5f}},
        {"TabUnfocusedActive (dimmed selected)", ImGuiCol_TabUnfocusedActive, {0.13f, 0.13f, 0.13f, 1}},
    };
    const ImGuiStyle style = themed(false);
    for (const colour_case& c : cases)
        expect_colour(style.Colors[c.colour], c.expected, c.name);
}

TEST(Theme, BlackBackgroundMakesWindowsBlack) {
    // The temporary style lives until the end of this statement, so the reference into its Colors
    // array stays valid during the comparison. Alpha is the same 0.94 as without the black
    // background.
    expect_colour(themed(true).Colors[ImGuiCol_WindowBg], {0, 0, 0, 0.94f}, "WindowBg");
}

TEST(Theme, UnlistedDarkColoursStillGoThroughThePass) {
    ImGuiStyle dark;
    ImGui::StyleColorsDark(&dark);
    const ImGuiStyle style = themed(false);
    // A grey of the dark style (transparent black) is inverted and darkened; alpha is kept.
    expect_colour(style.Colors[ImGuiCol_ChildBg], {0.85f, 0.85f, 0.85f, dark.Colors[ImGuiCol_ChildBg].w}, "ChildBg");
    // A tinted one keeps its hue and is only darkened.
    const ImVec4 d = dark.Colors[ImGuiCol_Separator];
    expect_colour(style.Colors[ImGuiCol_Separator], {d.x * 0.85f, d.y * 0.85f, d.z * 0.85f, d.w}, "Separator");
}

TEST(Theme, OnlyTheListedStyleValuesChange) {
    ImGuiStyle dark;
    ImGui::StyleColorsDark(&dark);
    const ImGuiStyle style = themed(false);
    // These three are pinned as literals; the sizes below must equal those of the untouched dark
    // style exactly.
    EXPECT_EQ(style.Alpha, 1.0f);
    EXPECT_EQ(style.FrameRounding, 3.0f);
    EXPECT_EQ(style.FrameBorderSize, 1.0f);
    EXPECT_EQ(style.WindowPadding.x, dark.WindowPadding.x);
    EXPECT_EQ(style.ItemSpacing.y, dark.ItemSpacing.y);
    EXPECT_EQ(style.WindowRounding, dark.WindowRounding);
    EXPECT_EQ(style.ScrollbarSize, dark.ScrollbarSize);
}

} // namespace
