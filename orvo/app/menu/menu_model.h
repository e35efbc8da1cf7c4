// The menu model that stands in for the native menu bar: menus of items, separators and submenus,
// each item with a tag, check mark, enabled state, key equivalent and action. The shell presents the
// main menu as an ImGui main menu bar (menu_bar_ui.h). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::menu {

// Modifier flags of a key equivalent. Command maps to Ctrl on this platform.
enum modifier : std::uint32_t {
    modifier_none = 0,
    modifier_shift = 1u << 0,
    modifier_control = 1u << 1,
    modifier_option = 1u << 2,
    modifier_command = 1u << 3,
};

struct menu;
struct menu_item;

// Called on the main thread between frames when the user picks an enabled item.
using item_action = std::function<void(const menu_item&)>;

struct menu_item {
    std::string title;
    bool separator = false;
    std::int64_t tag = 0;
    bool enabled = true;
    bool checked = false;
    std::string key_equivalent; // one character (UTF-8), empty for none
    std::uint32_t modifier_mask = modifier_none;
    item_action action;
    std::shared_ptr<menu> submenu; // set for an item that opens a menu

    static menu_item make_separator();
};

struct menu {
    std::string title;
    // When true, items without an action show disabled; the bridge turns it off and sets the
    // enabled states itself.
    bool auto_enables_items = true;
    std::vector<menu_item> items;

    explicit menu(std::string menu_title = {}) : title(std::move(menu_title)) {}

    std::size_t count() const { return items.size(); }
    // Null when index is out of range.
    menu_item* item_at(std::size_t index);
    const menu_item* item_at(std::size_t index) const;
    // Inserts at index, or appends when index is past the end. Returns the stored item.
    menu_item& insert_item(menu_item item, std::size_t index);
    menu_item& add_item(menu_item item);
    // Does nothing when index is out of range.
    void remove_item_at(std::size_t index);
    // First item with this title, or null.
    menu_item* item_with_title(std::string_view item_title);

    // The item's effective enabled state as the user sees it.
    bool item_enabled(const menu_item& item) const;
};

// The process's main menu (the shell installs it; the native-menu bridge fills it). Null until set.
void set_main_menu(std::shared_ptr<menu> main_menu);
std::shared_ptr<menu> get_main_menu();

} // namespace orvo::menu
