// The native-menu bridge over the menu model: building once, checking later, rebuilding on a
// change, and reporting clicks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvo/app/imgui/os_menu.h"
#include "orvo/app/menu/menu_model.h"
#include "imgui_fixture.h"

namespace {

using orvo::menu::menu;
using orvo::menu::menu_item;

// Each test starts from a model holding the application menu and Window. The fixture keeps its own
// pointer to that model, so a test reads there what the bridge calls did to it.
class OsMenu : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::g_use_os_menu = true;
        main_menu = std::make_shared<menu>("main");
        menu_item app;
        app.title = "Halcyra Standalone";
        app.submenu = std::make_shared<menu>("Halcyra Standalone");
        main_menu->add_item(app);
        menu_item window;
        window.title = "Window";
        window.submenu = std::make_shared<menu>("Window");
        main_menu->add_item(window);
        // The model is registered before the bridge starts. TearDown goes the other way round and
        // stops the bridge while the model is still registered.
        orvo::menu::set_main_menu(main_menu);
        ImGui::OsMenuInitialize();
    }
    void TearDown() override {
        ImGui::OsMenuShutDown();
        orvo::menu::set_main_menu(nullptr);
    }

    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const menu_item& item : main_menu->items)
            out.push_back(item.title);
        return out;
    }

    // Dereferences without a check: the main menu must hold an item of that title, and that item
    // must have a submenu.
    menu& submenu(const std::string& title) { return *main_menu->item_with_title(title)->submenu; }

    // A user's click on an item of a menu of the main menu.
    void click(const std::string& menu_title, const std::string& item_title) {
        menu_item* item = submenu(menu_title).item_with_title(item_title);
        // A fatal assertion in a helper leaves the helper, not the test: the action is skipped,
        // the failure is recorded and the caller goes on.
        ASSERT_NE(item, nullptr);
        // The action runs here, between two passes, so the click can show up at the earliest in
        // the return values of the next app_frame.
        item->action(*item);
    }

    std::shared_ptr<menu> main_menu;
};

// What the calls of one pass returned. It stays all false when the menu bar does not begin.
struct frame_result {
    bool open = false, save = false, toggled = false, began_view = false;
};

// One pass of the application's menu code. The calls keep their order, and the tests vary the
// first label, its enabled state, the flag pointer and whether Help is begun. A null toggle is
// allowed.
frame_result app_frame(const char* open_label, bool open_enabled, bool* toggle, bool help = false) {
    frame_result r;
    if (!ImGui::OsBeginMainMenuBar())
        return r;
    if (ImGui::OsBeginMenu("File", true, false)) {
        r.open = ImGui::OsMenuItem(open_label, nullptr, false, open_enabled);
        ImGui::OsSeparator();
        r.save = ImGui::OsMenuItem("Export preset...", "Cmd+Shift+S", false, true);
        ImGui::OsEndMenu();
    }
    // View comes after File, so began_view also tells whether the calls in File still matched the
    // built menus: a changed label there makes this call return false.
    if ((r.began_view = ImGui::OsBeginMenu("View", true, false))) {
        // Passing a bool pointer picks the overload that inverts the flag itself when it reports a
        // click; the items in File pass the checked state by value.
        r.toggled = ImGui::OsMenuItem("Scale outside image", nullptr, toggle, true);
        ImGui::OsEndMenu();
    }
    if (ImGui::OsBeginMenu("Preset", true, false)) {
        ImGui::OsMenuItem("R3D", nullptr, false, true);
        ImGui::OsEndMenu();
    }
    // With help false the call is not made at all, which is how a menu that was there before stops
    // being begun. Help is also the one menu with true as its third argument.
    if (help && ImGui::OsBeginMenu("Help", true, true)) {
        ImGui::OsMenuItem("About", nullptr, false, true);
        ImGui::OsEndMenu();
    }
    ImGui::OsEndMainMenuBar();
    return r;
}

TEST_F(OsMenu, MenusAreInsertedBetweenTheApplicationMenuAndWindowAndBuiltOnce) {
    bool toggle = false;
    // The part from ## on belongs to ImGui's identifier and is not shown, so the item's title is
    // expected to be "Open...".
    app_frame("Open...##file", true, &toggle);
    const std::vector<std::string> expected{"Halcyra Standalone", "File", "View", "Preset", "Window"};
    EXPECT_EQ(titles(), expected);
    menu_item* open = submenu("File").item_at(0);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->title, "Open...");
    EXPECT_TRUE(submenu("File").item_at(1)->separator);
    // Equal titles alone would not reveal a rebuild. The submenu's address and the item's tag are
    // kept from the first pass and compared after three more; the tag is copied because a rebuild
    // could leave the item pointer dangling.
    const menu* file_before = main_menu->item_at(1)->submenu.get();
    const std::int64_t tag = open->tag;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(app_frame("Open...##file", true, &toggle).began_view);
    EXPECT_EQ(titles(), expected);
    EXPECT_EQ(main_menu->item_at(1)->submenu.get(), file_before);
    EXPECT_EQ(submenu("File").item_at(0)->tag, tag);
    EXPECT_EQ(submenu("File").count(), 3u);
}

// "Cmd+Shift+S" is split into the lower-case key "s" and a mask of command and shift; a null
// shortcut leaves the key empty.
TEST_F(OsMenu, ShortcutTextBecomesTheItemsKeyEquivalent) {
    app_frame("Open...", true, nullptr);
    const menu_item* save = submenu("File").item_with_title("Export preset...");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->key_equivalent, "s");
    EXPECT_EQ(save->modifier_mask, orvo::menu::modifier_command | orvo::menu::modifier_shift);
    EXPECT_TRUE(submenu("File").item_with_title("Open...")->key_equivalent.empty());
}

TEST_F(OsMenu, AClickIsReportedExactlyOnceAndThePointerFormInvertsTheFlag) {
    bool toggle = false;
    app_frame("Open...", true, &toggle);
    click("File", "Open...");
    // The first pass after the click consumes it, so the same call in the second pass returns
    // false.
    EXPECT_TRUE(app_frame("Open...", true, &toggle).open);
    EXPECT_FALSE(app_frame("Open...", true, &toggle).open);

    click("View", "Scale outside image");
    // The pass that reports the click turns the flag from false to true. The next one must leave
    // it true, as a second inversion would undo the user's choice.
    EXPECT_TRUE(app_frame("Open...", true, &toggle).toggled);
    EXPECT_TRUE(toggle);
    EXPECT_FALSE(app_frame("Open...", true, &toggle).toggled);
    EXPECT_TRUE(toggle);
    EXPECT_TRUE(submenu("View").item_at(0)->checked) << "the check mark follows the flag on the next pass";
}

TEST_F(OsMenu, AClickOnADisabledItemWaitsUntilItIsEnabledUnlessAnotherClickReplacesIt) {
    app_frame("Open...", false, nullptr);
    EXPECT_FALSE(submenu("File").item_at(0)->enabled);
    // The helper runs the action directly, whatever the enabled state. The click then stays
    // pending through two disabled passes and is reported by the first enabled one.
    click("File", "Open...");
    EXPECT_FALSE(app_frame("Open...", false, nullptr).open);
    EXPECT_FALSE(app_frame("Open...", false, nullptr).open);
    EXPECT_TRUE(app_frame("Open...", true, nullptr).open);

    app_frame("Open...", false, nullptr);
    click("File", "Open...");
    // One click is pending at a time: this one takes the place of the click on Open, which is
    // therefore not reported although its item is enabled in the next pass.
    click("File", "Export preset...");
    const frame_result r = app_frame("Open...", true, nullptr);
    EXPECT_FALSE(r.open);
    EXPECT_TRUE(r.save);
}

TEST_F(OsMenu, AChangedLabelClosesTheMenusForOneFrameThenRebuildsThem) {
    bool toggle = false;
    app_frame("Open...", true, &toggle);
    // The changed label makes the rest of that frame's calls fail.
    EXPECT_FALSE(app_frame("Open file...", true, &toggle).began_view);
    // The failed pass takes the built menus out and leaves the two the fixture added; the pass
    // after it builds again from the new label.
    const std::vector<std::string> bare{"Halcyra Standalone", "Window"};
    EXPECT_EQ(titles(), bare);
    EXPECT_TRUE(app_frame("Open file...", true, &toggle).began_view);
    EXPECT_EQ(submenu("File").item_at(0)->title, "Open file...");
    // Tags start over with a rebuild: had they gone on from the first build, this first item would
    // have a higher one.
    EXPECT_EQ(submenu("File").item_at(0)->tag, 1);
    EXPECT_EQ(main_menu->count(), 5u);
}

TEST_F(OsMenu, HelpMenuGoesAfterWindowAndIsRemovedWhenNoLongerBegun) {
    app_frame("Open...", true, nullptr, true);
    const std::vector<std::string> with_help{"Halcyra Standalone", "File", "View", "Preset", "Window", "Help"};
    EXPECT_EQ(titles(), with_help);
    app_frame("Open...", true, nullptr, true);
    EXPECT_EQ(titles(), with_help);
    // Every call of this pass still matches; that Help is missing can be known only when the bar
    // ends. The menus are then removed, and the next pass builds them without Help.
    app_frame("Open...", true, nullptr, false);
    const std::vector<std::string> bare{"Halcyra Standalone", "Window"};
    EXPECT_EQ(titles(), bare);
    app_frame("Open...", true, nullptr, false);
    EXPECT_EQ(titles().back(), "Window");
    EXPECT_EQ(main_menu->count(), 5u);
}

TEST_F(OsMenu, CallsWithoutARootDoNothing) {
    // Stops the bridge that SetUp started. TearDown shuts it down a second time, so repeating the
    // call has to be harmless.
    ImGui::OsMenuShutDown();
    EXPECT_FALSE(ImGui::OsBeginMainMenuBar());
    EXPECT_FALSE(ImGui::OsBeginMenu("File"));
    EXPECT_FALSE(ImGui::OsMenuItem("Open..."));
    ImGui::OsSeparator();
    ImGui::OsEndMainMenuBar();
    EXPECT_EQ(main_menu->count(), 2u);
}

TEST_F(OsMenu, ClicksAfterShutDownAreIgnored) {
    app_frame("Open...", true, nullptr);
    // A copy, because the shutdown takes the built menus away and a pointer into them could
    // dangle. The copy keeps the action, which is then run with the bridge stopped.
    menu_item item = *submenu("File").item_at(0);
    ImGui::OsMenuShutDown();
    item.action(item);
    ImGui::OsMenuInitialize();
    app_frame("Open...", true, nullptr); // fresh build: menus are rebuilt with new items
    // The new menus hold an item of the same title, yet the click made while the bridge was
    // stopped must not reach it.
    EXPECT_FALSE(app_frame("Open...", true, nullptr).open);
}

TEST(OsMenuOff, CallsDrawAnImGuiMenuBarThatOpensOnlyWhenTheUserOpensIt) {
    orvo::test::imgui_context ctx; // use_os_menu false
    ASSERT_FALSE(ImGui::get_use_os_menu());
    auto model = std::make_shared<menu>("main");
    // The model is registered empty, so anything the calls put into it instead of drawing with
    // ImGui would show in its count.
    orvo::menu::set_main_menu(model);
    ImGui::OsMenuInitialize();
    // Both start as the opposite of what is expected, so the test passes only if the frame really
    // ran and set them.
    bool bar = false, file_open = true;
    ctx.frame(
        [&] {
            bar = ImGui::OsBeginMainMenuBar();
            // ImGui's pairing rule: the end call belongs only to a begin call that returned true,
            // for the bar as for the menu in it.
            if (bar) {
                file_open = ImGui::OsBeginMenu("File", true, false);
                if (file_open) {
                    ImGui::OsMenuItem("Open...");
                    ImGui::OsEndMenu();
                }
                ImGui::OsEndMainMenuBar();
            }
        },
        false);
    ImGui::OsMenuShutDown();
    EXPECT_TRUE(bar);
    EXPECT_FALSE(file_open);
    EXPECT_EQ(model->count(), 0u);
    orvo::menu::set_main_menu(nullptr);
}

} // namespace
