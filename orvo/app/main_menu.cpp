/*
 * Builds the fixed menus as a tree of items that own their submenus, and later adjusts two of
 * those items in place. Each command wraps a callback from the given actions; the secondary-window
 * items also carry a tag, by which validate_main_menu finds them again wherever they sit in the
 * tree. Building comes first, and validation can then be repeated as often as the state changes.
 */
#include "orvo/app/main_menu.h"

#include <cerrno>
#include <utility>

namespace orvo::shell {
namespace {

// The callback is copied into the item, so the actions struct need not outlive the build. An empty
// callback gives an item that does nothing when chosen. The Command modifier is set only together
// with a key, so an item without a key has no modifier either.
menu::menu_item command(std::string title, std::string key, const std::function<void()>& fn, std::int64_t tag = 0) {
    menu::menu_item item;
    item.title = std::move(title);
    item.key_equivalent = std::move(key);
    item.modifier_mask = item.key_equivalent.empty() ? menu::modifier_none : menu::modifier_command;
    item.tag = tag;
    // Items always carry an action so that the model never shows them disabled.
    item.action = [fn](const menu::menu_item&) {
        if (fn)
            fn();
    };
    return item;
}

// Searches depth first and returns the first match, or null. The pointer leads into the menu
// itself, so writing through it changes the item that is shown. Ordinary commands share tag 0, so
// only a nonzero tag singles one out.
menu::menu_item* find_tag(menu::menu& m, std::int64_t tag) {
    for (auto& item : m.items) {
        if (item.tag == tag && !item.separator)
            return &item;
        if (item.submenu)
            if (auto* found = find_tag(*item.submenu, tag))
                return found;
    }
    return nullptr;
}

} // namespace

std::shared_ptr<menu::menu> build_main_menu(const std::string& process_name, bool secondary_window,
                                            const main_menu_actions& actions) {
    auto main_menu = std::make_shared<menu::menu>();

    auto app_menu = std::make_shared<menu::menu>();
    app_menu->add_item(command("Quit " + process_name, "q", actions.quit));
    menu::menu_item app_item;
    app_item.title = process_name;
    app_item.submenu = std::move(app_menu);
    // Added before the Window item, which fixes its place at position 0.
    main_menu->add_item(std::move(app_item));

    auto window_menu = std::make_shared<menu::menu>("Window");
    window_menu->add_item(command("Minmize", "m", actions.minimize));
    window_menu->add_item(command("Zoom", "", actions.zoom));
    window_menu->add_item(command("Show All", "m", actions.show_all));
    if (secondary_window) {
        window_menu->add_item(menu::menu_item::make_separator());
        window_menu->add_item(
            command("Open Secondary Window", "", actions.toggle_secondary_window, tag_toggle_secondary_window));
        window_menu->add_item(command("Hide Secondary Window Title Bar", "", actions.toggle_secondary_title_bar,
                                      tag_toggle_secondary_title_bar));
    }
    menu::menu_item window_item;
    window_item.title = "Window";
    window_item.submenu = std::move(window_menu);
    main_menu->add_item(std::move(window_item));
    return main_menu;
}

// A menu built without secondary-window support has neither tag, and both steps are then skipped.
void validate_main_menu(menu::menu& main_menu, bool secondary_window_open, bool title_bar_hidden) {
    if (auto* toggle = find_tag(main_menu, tag_toggle_secondary_window)) {
        toggle->title = secondary_window_open ? "Close Secondary Window" : "Open Secondary Window";
        toggle->enabled = true;
    }
    if (auto* title_bar = find_tag(main_menu, tag_toggle_secondary_title_bar)) {
        title_bar->checked = title_bar_hidden;
        title_bar->enabled = true;
    }
}

// The name comes from a glibc global; the null test is needed because a std::string cannot be made
// from a null pointer.
std::string process_name() { return program_invocation_short_name ? program_invocation_short_name : ""; }

} // namespace orvo::shell
