/*
 * Builds a dark look out of a light one: light_palette writes fixed light colours into the style,
 * dark_pass turns the whole colour array dark in place, and ApplyTheme runs both before setting
 * tab colours and frame values. The order matters, because dark_pass works on whatever the array
 * holds and a second pass would invert the greys back. Colours the palette leaves alone, such as
 * separators, also go through the pass with the values the caller put there, so start from a
 * freshly filled style.
 */
#include "orvo/app/imgui/theme.h"

namespace ImGui {

namespace {

void light_palette(ImVec4* c, bool black_background) {
    // Reaches only WindowBg. After dark_pass 1.0 becomes black, while 0.94 becomes (1 - 0.94) x
    // 0.85 = 0.051, a very dark grey.
    const float window = black_background ? 1.0f : 0.94f;
    const ImVec4 blue(0.38f, 0.69f, 0.94f, 1.0f);
    c[ImGuiCol_Text] = ImVec4(0.0f, 0.0f, 0.0f, 1.0f);
    c[ImGuiCol_TextDisabled] = ImVec4(0.6f, 0.6f, 0.6f, 1.0f);
    c[ImGuiCol_WindowBg] = ImVec4(window, window, window, 0.94f);
    c[ImGuiCol_PopupBg] = ImVec4(1.0f, 1.0f, 1.0f, 0.94f);
    c[ImGuiCol_Border] = ImVec4(0.4f, 0.4f, 0.4f, 0.39f);
    c[ImGuiCol_BorderShadow] = ImVec4(1.0f, 1.0f, 1.0f, 0.1f);
    c[ImGuiCol_FrameBg] = ImVec4(0.75f, 0.75f, 0.75f, 0.94f);
    c[ImGuiCol_FrameBgHovered] = ImVec4(blue.x, blue.y, blue.z, 0.4f);
    c[ImGuiCol_Button] = ImVec4(blue.x, blue.y, blue.z, 0.4f);
    c[ImGuiCol_FrameBgActive] = ImVec4(blue.x, blue.y, blue.z, 0.67f);
    c[ImGuiCol_ResizeGripHovered] = ImVec4(blue.x, blue.y, blue.z, 0.67f);
    c[ImGuiCol_TitleBg] = ImVec4(0.96f, 0.96f, 0.96f, 1.0f);
    c[ImGuiCol_TitleBgActive] = ImVec4(0.82f, 0.82f, 0.82f, 1.0f);
    c[ImGuiCol_TitleBgCollapsed] = ImVec4(1.0f, 1.0f, 1.0f, 0.51f);
    c[ImGuiCol_MenuBarBg] = ImVec4(0.86f, 0.86f, 0.86f, 1.0f);
    c[ImGuiCol_ScrollbarBg] = ImVec4(0.98f, 0.98f, 0.98f, 0.53f);
    // The three grab greys fall from 0.69 to 0.49 here so that inversion makes them rise: about
    // 0.26, 0.35 and 0.43 for idle, hovered and active.
    c[ImGuiCol_ScrollbarGrab] = ImVec4(0.69f, 0.69f, 0.69f, 1.0f);
    c[ImGuiCol_ScrollbarGrabHovered] = ImVec4(0.59f, 0.59f, 0.59f, 1.0f);
    c[ImGuiCol_ScrollbarGrabActive] = ImVec4(0.49f, 0.49f, 0.49f, 1.0f);
    c[ImGuiCol_CheckMark] = blue;
    c[ImGuiCol_SliderGrabActive] = blue;
    c[ImGuiCol_ButtonHovered] = blue;
    c[ImGuiCol_HeaderActive] = blue;
    c[ImGuiCol_SliderGrab] = ImVec4(blue.x, blue.y, blue.z, 0.9f);
    c[ImGuiCol_ButtonActive] = ImVec4(blue.x, blue.y, blue.z, 0.88f);
    c[ImGuiCol_Header] = ImVec4(blue.x, blue.y, blue.z, 0.31f);
    c[ImGuiCol_HeaderHovered] = ImVec4(blue.x, blue.y, blue.z, 0.8f);
    c[ImGuiCol_ResizeGrip] = ImVec4(1.0f, 1.0f, 1.0f, 0.5f);
    c[ImGuiCol_ResizeGripActive] = ImVec4(blue.x, blue.y, blue.z, 0.95f);
    c[ImGuiCol_PlotLines] = ImVec4(0.39f, 0.39f, 0.39f, 1.0f);
    c[ImGuiCol_PlotLinesHovered] = ImVec4(1.0f, 0.43f, 0.35f, 1.0f);
    c[ImGuiCol_PlotHistogram] = ImVec4(0.9f, 0.7f, 0.0f, 1.0f);
    c[ImGuiCol_PlotHistogramHovered] = ImVec4(1.0f, 0.6f, 0.0f, 1.0f);
    c[ImGuiCol_TextSelectedBg] = ImVec4(blue.x, blue.y, blue.z, 0.35f);
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.8f, 0.8f, 0.8f, 0.55f);
}

// Greys are inverted; every colour but the three kept ones is darkened. Alpha stays.
void dark_pass(ImVec4* c) {
    for (int i = 0; i < ImGuiCol_COUNT; ++i) {
        float h = 0.0f, s = 0.0f, v = 0.0f;
        ColorConvertRGBtoHSV(c[i].x, c[i].y, c[i].z, h, s, v);
        // Saturation below 0.1 counts as grey. The accent blue has about 0.6, so it keeps its hue
        // and is only dimmed, from 0.94 to 0.8.
        if (s < 0.1f)
            v = 1.0f - v;
        if (i != ImGuiCol_Text && i != ImGuiCol_ButtonHovered && i != ImGuiCol_ButtonActive)
            v *= 0.85f;
        ColorConvertHSVtoRGB(h, s, v, c[i].x, c[i].y, c[i].z);
    }
}

} // namespace

void ApplyTheme(ImGuiStyle& style, bool black_background) {
    style.Alpha = 1.0f;
    style.FrameRounding = 3.0f;
    light_palette(style.Colors, black_background);
    dark_pass(style.Colors);
    // Set after dark_pass so that these values stand as written; before it, 0.62 would end up as
    // 0.32.
    style.Colors[ImGuiCol_TabHovered] = ImVec4(0.62f, 0.62f, 0.62f, 0.8f);
    style.Colors[ImGuiCol_Tab] = ImVec4(0.54f, 0.54f, 0.54f, 0.31f);
    style.Colors[ImGuiCol_TabActive] = ImVec4(0.62f, 0.62f, 0.62f, 0.5f);          // selected tab
    style.Colors[ImGuiCol_TabUnfocusedActive] = ImVec4(0.13f, 0.13f, 0.13f, 1.0f); // dimmed selected tab
    style.ScaleAllSizes(1.0f);
    style.FrameBorderSize = 1.0f;
}

} // namespace ImGui
