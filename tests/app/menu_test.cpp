// The menu model: shortcut texts, the ImGui presentation and key equivalents.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "orvo/app/menu/menu_bar_ui.h"
#include "orvo/app/menu/menu_shortcut.h"
#include "imgui_fixture.h"

namespace {

using namespace orvo::menu;

// Exercises shortcuts from text to action: a text is parsed into a key string and a modifier mask,
// a menu item carries the same two values, and process_key_equivalents matches them against
// ImGui's key state. The model's index bounds are tested without ImGui. The bar tests write the IO
// fields before calling frame, because NewFrame turns them into the key state that the body sees.
TEST(MenuShortcut, TextsGiveTheirKeyAndModifiers) {
    struct shortcut_case {
        const char* text;
        const char* key;
        std::uint32_t mask;
    };
    // Named keys become their character, letters become lower case, and Alt and Option give the
    // same mask. Empty text gives an empty key with no modifiers.
    const shortcut_case cases[] = {
        {"Cmd+Period", ".", modifier_command},
        {"Ctrl+Backslash", "\\", modifier_control},
        {"Ctrl+Slash", "/", modifier_control},
        {"Cmd+Shift+S", "s", modifier_command | modifier_shift},
        {"Cmd+Option+O", "o", modifier_command | modifier_option},
        {"Alt+Tab", "\t", modifier_option},
        {"Ctrl+LeftBracket", "[", modifier_control},
        {"Cmd+Comma", ",", modifier_command},
        {"Cmd+GraveAccent", "`", modifier_command},
        {"Shift+Minus", "-", modifier_shift},
        {"", "", modifier_none},
    };
    for (const shortcut_case& c : cases) {
        const key_equivalent k = parse_shortcut(c.text);
        EXPECT_EQ(k.key, c.key) << c.text;
        EXPECT_EQ(k.modifier_mask, c.mask) << c.text;
    }
}

TEST(MenuShortcut, DisplayTextUsesCtrlForTheCommandKey) {
    EXPECT_EQ(shortcut_display_text(parse_shortcut("Cmd+Shift+S")), "Ctrl+Shift+S");
    EXPECT_EQ(shortcut_display_text(parse_shortcut("Cmd+Option+O")), "Ctrl+Alt+O");
    EXPECT_EQ(shortcut_display_text(parse_shortcut("")), "");
}

TEST(MenuModel, InsertPastTheEndAppendsAndRemoveOutOfRangeDoesNothing) {
    menu m("m");
    menu_item a;
    a.title = "a";
    menu_item b;
    b.title = "b";
    m.add_item(a);
    m.insert_item(b, 99);
    // Index 99 put b at position 1, so the separator inserted there pushes b to position 2.
    m.insert_item(menu_item::make_separator(), 1);
    ASSERT_EQ(m.count(), 3u);
    EXPECT_TRUE(m.item_at(1)->separator);
    EXPECT_EQ(m.item_at(2)->title, "b");
    m.remove_item_at(7);
    EXPECT_EQ(m.count(), 3u);
    // Index 3 equals the count, the first position past the end, and gives null.
    EXPECT_EQ(m.item_at(3), nullptr);
}

TEST(MenuBarUi, AnItemsActionRunsAfterTheBarAndMayChangeTheModel) {
    orvo::test::imgui_context ctx;
    menu main_menu("main");
    menu_item file;
    file.title = "File";
    file.submenu = std::make_shared<menu>("File");
    int runs = 0;
    menu_item quit;
    quit.title = "Quit";
    quit.action = [&](const menu_item& item) {
        EXPECT_EQ(item.title, "Quit");
        ++runs;
        main_menu.items.clear(); // safe: the bar has ended
    };
    quit.key_equivalent = "q";
    quit.modifier_mask = modifier_command;
    file.submenu->add_item(quit);
    main_menu.add_item(file);

    ImGuiIO& io = ImGui::GetIO();
    // The bar is drawn outside the fixture's window. No key is down yet, so the single run counted
    // at the end also shows that drawing alone does not fire the action.
    ctx.frame([&] { EXPECT_TRUE(draw_main_menu_bar(main_menu)); }, false);
    // Ctrl+Q answers the key equivalent.
    io.KeyCtrl = true;
    // KeysDown is indexed by the upper-case letter's code although the item stores "q". KeyCtrl
    // stands for the command modifier here.
    io.KeysDown['Q'] = true;
    ctx.frame([&] { EXPECT_TRUE(process_key_equivalents(main_menu)); }, false);
    EXPECT_EQ(runs, 1);
    // The action emptied the model while it was being dispatched, so dispatch must cope with the
    // items vanishing under it.
    EXPECT_TRUE(main_menu.items.empty());
}

TEST(MenuBarUi, KeyEquivalentNeedsExactlyItsModifiersAndAnEnabledItem) {
    orvo::test::imgui_context ctx;
    menu main_menu("main");
    menu_item file;
    file.title = "File";
    file.submenu = std::make_shared<menu>("File");
    file.submenu->auto_enables_items = false;
    int runs = 0;
    menu_item save;
    save.title = "Save";
    save.action = [&](const menu_item&) { ++runs; };
    save.key_equivalent = "s";
    save.modifier_mask = modifier_command | modifier_shift;
    file.submenu->add_item(save);
    main_menu.add_item(file);

    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    io.KeysDown['S'] = true;
    ctx.frame([&] { EXPECT_FALSE(process_key_equivalents(main_menu)); }, false); // Shift missing
    io.KeysDown['S'] = false;
    // Lets ImGui see S released. Without this frame the next press would count as the same key
    // still held, and the second check could pass for that reason alone.
    ctx.frame([] {}, false);
    io.KeyShift = true;
    io.KeysDown['S'] = true;
    // Ctrl is still down from before and Shift is now added, so the modifiers match exactly and
    // only the disabled item can prevent the action.
    file.submenu->items[0].enabled = false;
    ctx.frame([&] { EXPECT_FALSE(process_key_equivalents(main_menu)); }, false);
    EXPECT_EQ(runs, 0);
}

} // namespace
