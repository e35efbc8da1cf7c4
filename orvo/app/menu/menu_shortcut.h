// Shortcut texts written the way ImGui names key chords ("Cmd+Shift+S", "Ctrl+Period") turned into
// a menu item's key equivalent and modifier mask, and back into a display text. Pure functions; any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::menu {

struct key_equivalent {
    std::string key; // one character, empty for none
    std::uint32_t modifier_mask = 0;
};

// Lower-cases the text, finds the modifier words anywhere in it ("shift", "ctrl", "alt"/"opt",
// "cmd"), then the first key word of a fixed table ("tab", "period", ...), else takes the last
// character. An empty text gives an empty mask and no key.
key_equivalent parse_shortcut(std::string_view text);

// Display text of a key equivalent, e.g. "Ctrl+Shift+S"; Command shows as Ctrl, the platform's
// command key. Empty when there is no key.
std::string shortcut_display_text(const key_equivalent& shortcut);

} // namespace orvo::menu
