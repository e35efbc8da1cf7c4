/*
 * Draws a menu model with ImGui and runs the item the user picks, by mouse or by key. Both entry
 * points work in two phases: they walk the tree and copy at most one picked item, then run its
 * action once the walk is over. An action may therefore change the menu without disturbing a loop
 * over its items or an open ImGui menu.
 */
#include "orvo/app/menu/menu_bar_ui.h"

#include <cctype>
#include <optional>

#include <imgui.h>

#include "orvo/app/menu/menu_shortcut.h"

namespace orvo::menu {

namespace {

struct picked_item {
    menu_item item; // a copy: the action may remove the original
};

// Drawing goes on after a pick, so every menu begun is also ended; the first pick is kept.
void draw_items(menu& m, std::optional<picked_item>& picked) {
    for (menu_item& item : m.items) {
        if (item.separator) {
            ImGui::Separator();
            continue;
        }
        const bool enabled = m.item_enabled(item);
        if (item.submenu) {
            if (ImGui::BeginMenu(item.title.c_str(), enabled)) {
                draw_items(*item.submenu, picked);
                ImGui::EndMenu();
            }
            continue;
        }
        const std::string shortcut = shortcut_display_text({item.key_equivalent, item.modifier_mask});
        if (ImGui::MenuItem(item.title.c_str(), shortcut.empty() ? nullptr : shortcut.c_str(), item.checked, enabled) &&
            !picked)
            picked = picked_item{item};
    }
}

void run(const std::optional<picked_item>& picked) {
    if (picked && picked->item.action)
        picked->item.action(picked->item);
}

// Letters map to their upper-case code, as GLFW numbers its keys: "q" gives 81. Text of any other
// length than one byte, the empty one included, gives -1 and never matches.
int key_index(const std::string& key) {
    if (key.size() != 1)
        return -1;
    if (key[0] == '\t')
        return ImGui::GetKeyIndex(ImGuiKey_Tab);
    return std::toupper(static_cast<unsigned char>(key[0]));
}

// Command and Control both mean Ctrl here. The match is exact, so Ctrl+Shift+Q does not trigger an
// item that asks for Ctrl+Q.
bool modifiers_match(std::uint32_t mask) {
    const ImGuiIO& io = ImGui::GetIO();
    const bool want_ctrl = (mask & (modifier_command | modifier_control)) != 0;
    return io.KeyCtrl == want_ctrl && io.KeyShift == ((mask & modifier_shift) != 0) &&
           io.KeyAlt == ((mask & modifier_option) != 0);
}

// The first match in menu order wins, and a disabled submenu hides the keys of everything inside
// it.
bool find_pressed(menu& m, std::optional<picked_item>& picked) {
    for (menu_item& item : m.items) {
        if (item.separator || !m.item_enabled(item))
            continue;
        if (item.submenu) {
            if (find_pressed(*item.submenu, picked))
                return true;
            continue;
        }
        const int index = key_index(item.key_equivalent);
        if (index < 0 || index >= IM_ARRAYSIZE(ImGuiIO::KeysDown) || !modifiers_match(item.modifier_mask))
            continue;
        // Without repeat, so holding the key runs the action once.
        if (ImGui::IsKeyPressed(index, false)) {
            picked = picked_item{item};
            return true;
        }
    }
    return false;
}

} // namespace

bool draw_main_menu_bar(menu& main_menu) {
    if (!ImGui::BeginMainMenuBar())
        return false;
    std::optional<picked_item> picked;
    for (menu_item& item : main_menu.items) {
        if (item.separator || !item.submenu)
            continue;
        if (ImGui::BeginMenu(item.title.c_str(), main_menu.item_enabled(item))) {
            draw_items(*item.submenu, picked);
            ImGui::EndMenu();
        }
    }
    ImGui::EndMainMenuBar();
    run(picked);
    return true;
}

bool process_key_equivalents(menu& main_menu) {
    std::optional<picked_item> picked;
    if (!find_pressed(main_menu, picked))
        return false;
    run(picked);
    // A matching item without an action counts as not handled.
    return picked->item.action != nullptr;
}

} // namespace orvo::menu
