// Native-menu bridge over the menu model. A building pass creates the menus and items; later passes
// only compare titles and counts, refresh enabled and check states and report clicks. Any mismatch
// skips the rest of the frame and makes OsEndMainMenuBar remove the bridge's menus, so the next
// frame builds them anew with fresh tags from 1.
#include "orvo/app/imgui/os_menu.h"

#include <memory>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "orvo/app/imgui/extra_settings.h"
#include "orvo/app/menu/menu_model.h"
#include "orvo/app/menu/menu_shortcut.h"
#include "orvo/core/debug_assert.h"
#include "orvo/core/logger.h"

namespace ImGui {

// One open menu level: index is the position the next call takes, counted alike when building and
// when comparing.
struct MenuState {
    std::shared_ptr<orvo::menu::menu> menu;
    std::size_t index = 0;
};

// Receives every click on an item the bridge created; its actions hold it weakly, so clicks after
// OsMenuShutDown are ignored.
struct MenuItemHandler {
    void OnClick(const orvo::menu::menu_item& sender);
};

// Stack of open levels: the front is the main menu, the back the menu being filled. Empty means
// the bridge is not running.
std::vector<MenuState> s_menus;
std::shared_ptr<MenuItemHandler> s_menuHandler;
// Tag of a click not yet reported, -1 for none. There is one slot, so a second click before the
// next pass replaces the first.
std::int64_t s_selectedTagId = -1;
std::int64_t s_currentTagId = 1;
// False while a pass creates the menus, true once they exist and are only compared.
bool s_buildMenus = false;
// Set on a mismatch; the begin, item and separator calls then do nothing until OsEndMainMenuBar
// has cleared the menus.
bool s_clearMenus = false;
bool s_hasHelpMenu = false;
// Position skipped for the "Window" menu, which sits just before the help menu.
std::int64_t s_windowMenuIndex = 0;

void MenuItemHandler::OnClick(const orvo::menu::menu_item& sender) { s_selectedTagId = sender.tag; }

namespace {

// "Save##file" gives "Save" and a null label gives an empty title. The view points into label, so
// callers copy it before storing it.
std::string_view menu_title(const char* label) {
    std::string_view title = label ? label : "";
    const std::size_t cut = title.find("##");
    return cut == std::string_view::npos ? title : title.substr(0, cut);
}

bool has_root() { return !s_menus.empty() && s_menus.front().menu; }

// The action is tied to the handler of its time: after a new OsMenuInitialize, items made earlier
// still find their old handler gone.
orvo::menu::item_action click_action() {
    std::weak_ptr<MenuItemHandler> handler = s_menuHandler;
    return [handler](const orvo::menu::menu_item& sender) {
        if (auto h = handler.lock())
            h->OnClick(sender);
    };
}

} // namespace

// Every call tests this switch for itself, so it must not change between a begin call and its end
// call.
bool get_use_os_menu() { return g_use_os_menu; }

void OsMenuInitialize() {
    if (!get_use_os_menu())
        return;
    auto main_menu = orvo::menu::get_main_menu();
    if (!main_menu) {
        orvo::core::log()->warn("OsMenuInitialize: no main menu installed");
        return;
    }
    s_menuHandler = std::make_shared<MenuItemHandler>();
    s_menus.clear();
    s_menus.push_back({std::move(main_menu), 0});
    s_selectedTagId = -1;
    s_currentTagId = 1;
    s_buildMenus = false;
    s_clearMenus = false;
    s_hasHelpMenu = false;
    s_windowMenuIndex = 0;
}

void OsMenuShutDown() {
    if (!get_use_os_menu())
        return;
    s_menuHandler.reset();
    while (!s_menus.empty())
        s_menus.pop_back();
}

bool OsBeginMainMenuBar() {
    if (!get_use_os_menu())
        return ImGui::BeginMainMenuBar();
    if (!has_root())
        return false;
    DEBUG_ASSERT(s_menus.size() == 1, orvo::core::OrvoModule, "unbalanced OsBeginMenu/OsEndMenu calls");
    // Drops levels left open by a missing OsEndMenu, so the pass starts at the main menu again.
    s_menus.resize(1);
    s_menus.front().index = 1; // position 0 is the application menu
    // Only a building pass uses up tags, so they number the items in call order across all menus.
    s_currentTagId = 1;
    return true;
}

bool OsBeginMenu(const char* label, bool enabled, bool help) {
    if (!get_use_os_menu())
        return ImGui::BeginMenu(label, enabled);
    if (!has_root() || s_clearMenus)
        return false;
    MenuState& current = s_menus.back();
    const std::size_t p = current.index++;
    // Help goes one place further right to leave "Window" where it is. With File and Edit at 1 and
    // 2, p is 3 for help: "Window" stays at 3 and help lands at 4.
    const std::size_t target = help ? p + 1 : p;
    if (help) {
        s_hasHelpMenu = true;
        s_windowMenuIndex = static_cast<std::int64_t>(p);
    }
    const std::string_view title = menu_title(label);
    if (!s_buildMenus) {
        auto submenu = std::make_shared<orvo::menu::menu>(std::string(title));
        submenu->auto_enables_items = false;
        orvo::menu::menu_item item;
        item.title = std::string(title);
        item.submenu = std::move(submenu);
        current.menu->insert_item(std::move(item), target);
    }
    // A building pass runs through the same check as a comparing one, now finding the item it has
    // just inserted.
    orvo::menu::menu_item* item = current.menu->item_at(target);
    if (item && !item->separator && item->submenu && item->title == title) {
        item->enabled = enabled;
        std::shared_ptr<orvo::menu::menu> submenu = item->submenu;
        // current refers into s_menus and may dangle after this push, so it must not be used
        // below. Unlike ImGui's BeginMenu, this returns true whether or not the menu is open on
        // screen, so the contents are compared on each pass.
        s_menus.push_back({std::move(submenu), 0});
        return true;
    }
    s_clearMenus = true;
    return false;
}

void OsEndMenu() {
    if (!get_use_os_menu()) {
        ImGui::EndMenu();
        return;
    }
    if (s_menus.size() < 2) // the root is popped only by OsMenuShutDown
        return;
    // Catches a menu that now gets fewer calls than it has items, which no title comparison would
    // notice.
    const MenuState& current = s_menus.back();
    if (current.menu->count() != current.index)
        s_clearMenus = true;
    s_menus.pop_back();
}

bool OsMenuItem(const char* label, const char* shortcut, bool selected, bool enabled) {
    if (!get_use_os_menu())
        return ImGui::MenuItem(label, shortcut, selected, enabled);
    if (!has_root() || s_clearMenus)
        return false;
    MenuState& current = s_menus.back();
    const std::size_t p = current.index++;
    const std::string_view title = menu_title(label);
    // Tag, action and shortcut are fixed here; later passes touch only the enabled and checked
    // states.
    if (!s_buildMenus) {
        orvo::menu::menu_item item;
        item.title = std::string(title);
        item.tag = s_currentTagId++;
        item.action = click_action();
        if (shortcut) {
            const orvo::menu::key_equivalent key = orvo::menu::parse_shortcut(shortcut);
            item.key_equivalent = key.key;
            item.modifier_mask = key.modifier_mask;
        }
        current.menu->add_item(std::move(item));
    }
    orvo::menu::menu_item* item = current.menu->item_at(p);
    if (!item || item->separator || item->title != title) {
        s_clearMenus = true;
        return false;
    }
    item->enabled = enabled;
    item->checked = selected;
    // Clearing the tag makes one click return true once.
    if (enabled && item->tag == s_selectedTagId) {
        s_selectedTagId = -1;
        return true;
    }
    return false;
}

bool OsMenuItem(const char* label, const char* shortcut, bool* p_selected, bool enabled) {
    if (!get_use_os_menu())
        return ImGui::MenuItem(label, shortcut, p_selected, enabled);
    if (!p_selected)
        return OsMenuItem(label, shortcut, false, enabled);
    // The check mark set here still shows the old value; the toggled one reaches the item on the
    // next pass.
    const bool clicked = OsMenuItem(label, shortcut, *p_selected, enabled);
    if (clicked)
        *p_selected = !*p_selected;
    return clicked;
}

void OsSeparator() {
    if (!get_use_os_menu()) {
        ImGui::Separator();
        return;
    }
    if (!has_root() || s_clearMenus)
        return;
    MenuState& current = s_menus.back();
    // The position is taken without a comparison; an extra or dropped separator shows in the count
    // at OsEndMenu.
    current.index++;
    if (!s_buildMenus)
        current.menu->add_item(orvo::menu::menu_item::make_separator());
}

void OsEndMainMenuBar() {
    if (!get_use_os_menu()) {
        ImGui::EndMainMenuBar();
        return;
    }
    if (!has_root())
        return;
    s_buildMenus = true;
    orvo::menu::menu& main_menu = *s_menus.front().menu;
    // With File, Edit and help begun, index has gone from 1 to 4, so 5 entries are expected:
    // application, File, Edit, "Window" and help.
    const std::size_t expected = s_menus.back().index + 1; // the menus begun, the application menu and "Window"
    if (!s_clearMenus && main_menu.count() == expected)
        return;
    // The help flag and position persist from earlier passes, as this one may have stopped before
    // reaching help. In the example above, the position is 3, so this loop cuts the count to 4 by
    // dropping help; the next removes File and Edit from position 1, leaving the application menu
    // and "Window".
    if (s_hasHelpMenu)
        while (main_menu.count() > static_cast<std::size_t>(s_windowMenuIndex) + 1)
            main_menu.remove_item_at(main_menu.count() - 1);
    while (main_menu.count() >= 3)
        main_menu.remove_item_at(1);
    s_clearMenus = false;
    s_buildMenus = false;
    s_hasHelpMenu = false;
}

} // namespace ImGui
