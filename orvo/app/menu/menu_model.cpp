/*
 * Menu items live by value in each menu's vector, and submenus hang off them by shared pointer.
 * Lookups and insertions hand out pointers or references into that vector, so a caller must finish
 * with one before it adds or removes items in the same menu. One process-wide slot holds the main
 * menu.
 */
#include "orvo/app/menu/menu_model.h"

namespace orvo::menu {

namespace {
// The slot is a local static, created empty on first use, and it is returned by reference so that
// set_main_menu can assign to it.
std::shared_ptr<menu>& main_menu_slot() {
    static std::shared_ptr<menu> s_main_menu;
    return s_main_menu;
}
} // namespace

menu_item menu_item::make_separator() {
    menu_item item;
    item.separator = true;
    return item;
}

menu_item* menu::item_at(std::size_t index) { return index < items.size() ? &items[index] : nullptr; }

const menu_item* menu::item_at(std::size_t index) const { return index < items.size() ? &items[index] : nullptr; }

menu_item& menu::insert_item(menu_item item, std::size_t index) {
    if (index >= items.size()) {
        items.push_back(std::move(item));
        return items.back();
    }
    return *items.insert(items.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
}

menu_item& menu::add_item(menu_item item) { return insert_item(std::move(item), items.size()); }

void menu::remove_item_at(std::size_t index) {
    if (index < items.size())
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
}

menu_item* menu::item_with_title(std::string_view item_title) {
    for (menu_item& item : items)
        if (!item.separator && item.title == item_title)
            return &item;
    return nullptr;
}

// An item that opens a submenu needs no action to stay enabled: with auto_enables_items on, the
// two being both absent disables it.
bool menu::item_enabled(const menu_item& item) const {
    if (!item.enabled)
        return false;
    if (auto_enables_items && !item.submenu && !item.action)
        return false;
    return true;
}

void set_main_menu(std::shared_ptr<menu> main_menu) { main_menu_slot() = std::move(main_menu); }

std::shared_ptr<menu> get_main_menu() { return main_menu_slot(); }

} // namespace orvo::menu
