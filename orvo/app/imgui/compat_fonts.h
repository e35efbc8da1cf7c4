// Sized font pushes on Dear ImGui 1.86, whose fonts have one baked size each. A family is the set of
// atlas fonts whose first source carries the same name before its ','; a sized push takes the
// family's font baked at that size, or a scaled copy of the nearest larger bake, kept per context.
// Pop with ImGui::PopFont(). Main thread, inside a frame of the current context.
#pragma once

#include <string_view>

#include <imgui.h>

namespace ImGui {

// The base size of the UI text: the default font's baked size in pixels (ImGui's default font when
// none is set; 13 without any font).
float GetBaseFontSize();

// The family name of a font ("" for a font without sources).
std::string_view GetFontFamily(const ImFont* font);

// The font of font's family (font null = the current font) that draws at size pixels: a baked font
// when one has that size, else a scaled copy. Never null inside a frame.
ImFont* FindSizedFont(ImFont* font, float size);

// PushFont(FindSizedFont(font, size)).
void PushFontSized(ImFont* font, float size);

} // namespace ImGui
