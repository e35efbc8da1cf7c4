/*
 * Shortcut texts are parsed by searching for words, not by splitting at the plus signs, so the
 * order of the parts does not matter for modifiers and named keys. "Cmd+Shift+S" becomes key "s"
 * with the command and shift bits, and shortcut_display_text turns that into "Ctrl+Shift+S".
 */
#include "orvo/app/menu/menu_shortcut.h"

#include <array>
#include <cctype>
#include <utility>

#include "orvo/app/menu/menu_model.h"

namespace orvo::menu {

namespace {

// Order matters: a word is tested before any shorter word it contains ("backslash" before "slash").
constexpr std::array<std::pair<std::string_view, char>, 12> key_words{{
    {"tab", '\t'},
    {"apostrophe", '\''},
    {"minus", '-'},
    {"period", '.'},
    {"backslash", '\\'},
    {"slash", '/'},
    {"semicolon", ';'},
    {"equal", '='},
    {"leftbracket", '['},
    {"rightbracket", ']'},
    {"graveaccent", '`'},
    {"comma", ','},
}};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

} // namespace

key_equivalent parse_shortcut(std::string_view text) {
    key_equivalent out;
    const std::string t = lower(text);
    if (contains(t, "shift"))
        out.modifier_mask |= modifier_shift;
    if (contains(t, "ctrl"))
        out.modifier_mask |= modifier_control;
    if (contains(t, "alt") || contains(t, "opt"))
        out.modifier_mask |= modifier_option;
    if (contains(t, "cmd"))
        out.modifier_mask |= modifier_command;
    // An empty text leaves here because back() below needs at least one character.
    if (t.empty())
        return out;
    for (const auto& [word, key] : key_words) {
        if (contains(t, word)) {
            out.key.assign(1, key);
            return out;
        }
    }
    // No key word matched, so the last character is the key, already lower-cased: "ctrl+s" gives
    // "s".
    out.key.assign(1, t.back());
    return out;
}

std::string shortcut_display_text(const key_equivalent& shortcut) {
    if (shortcut.key.empty())
        return {};
    std::string out;
    // Command and Control share one prefix, so a mask with both bits still shows a single "Ctrl+".
    if (shortcut.modifier_mask & (modifier_command | modifier_control))
        out += "Ctrl+";
    if (shortcut.modifier_mask & modifier_option)
        out += "Alt+";
    if (shortcut.modifier_mask & modifier_shift)
        out += "Shift+";
    // A tab would be invisible in a menu, so it is spelled out; other keys are shown upper-cased.
    if (shortcut.key == "\t")
        out += "Tab";
    else
        for (char c : shortcut.key)
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

} // namespace orvo::menu
