// The 1.86 compatibility layer: key queries by key name, the fixed dock layout, child auto height
// and sized font pushes.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "orvo/app/imgui/compat.h"
#include "imgui_fixture.h"

namespace {

// KeysDown is indexed by the back end's key code, so the test reads that code from KeyMap and sets
// it directly; the name queries must make the same translation.
TEST(CompatKeys, KeyNamesAreTestedThroughTheBackEndsKeyMap) {
    orvo::test::imgui_context ctx;
    ImGuiIO& io = ImGui::GetIO();
    const int left = io.KeyMap[ImGuiKey_LeftArrow];
    // A frame with the key still up comes first, so the next one is the frame in which it goes
    // down and IsKeyPressed reports it.
    ctx.frame([] {}, false);
    io.KeysDown[left] = true;
    ctx.frame(
        [&] {
            EXPECT_TRUE(ImGui::IsKeyDown(ImGuiKey_LeftArrow));
            EXPECT_TRUE(ImGui::IsKeyPressed(ImGuiKey_LeftArrow, false));
            EXPECT_FALSE(ImGui::IsKeyDown(ImGuiKey_RightArrow));
            // The plain index form reads the enum's value as a key code: another key entirely.
            EXPECT_FALSE(ImGui::IsKeyDown(static_cast<int>(ImGuiKey_LeftArrow)));
        },
        false);
    // The release shows only in the frame where the key turns from down to up, so the query has to
    // run in the very next one.
    io.KeysDown[left] = false;
    ctx.frame([&] { EXPECT_TRUE(ImGui::IsKeyReleased(ImGuiKey_LeftArrow)); }, false);
}

TEST(CompatKeys, UnmappedKeyIsNeverDown) {
    orvo::test::imgui_context ctx;
    // -1 in KeyMap means that the back end has no code for the key; used as an index it would read
    // before the start of KeysDown.
    ImGui::GetIO().KeyMap[ImGuiKey_Space] = -1;
    ctx.frame(
        [] {
            EXPECT_FALSE(ImGui::IsKeyDown(ImGuiKey_Space));
            // ImGuiKey_COUNT is one past the last name, so it has no KeyMap entry and must count
            // as not pressed.
            EXPECT_FALSE(ImGui::IsKeyPressed(ImGuiKey_COUNT));
        },
        false);
}

struct rect {
    float x, y, w, h;
};

// Compares position and size field by field, so a failure names the window through `what` and
// shows which edge or extent is off.
void expect_rect(const ImVec2& pos, const ImVec2& size, const rect& r, const char* what) {
    EXPECT_FLOAT_EQ(pos.x, r.x) << what;
    EXPECT_FLOAT_EQ(pos.y, r.y) << what;
    EXPECT_FLOAT_EQ(size.x, r.w) << what;
    EXPECT_FLOAT_EQ(size.y, r.h) << what;
}

// The application's layout: a quarter of the width on the right, split 65/35 top to bottom.
struct app_layout {
    // The ids are filled in by the one call that splits the root and kept for later frames, so a
    // layout object has to outlive the frames that use it.
    ImGuiID root = 0, left = 0, right = 0, top = 0, bottom = 0;
    void build() {
        root = ImGui::DockSpaceOverViewport(0, ImGui::GetMainViewport(), ImGuiDockNodeFlags_PassthruCentralNode);
        // build() runs every frame but divides the root once. On later frames the root is already
        // split, and a second split of it would fail, so the call ends here.
        ImGuiDockNode* node = ImGui::DockBuilderGetNode(root);
        if (!node || node->IsSplitNode())
            return;
        // The ratio belongs to the side named by the direction: the right node gets a quarter of
        // the width and the left node the rest. The right node must exist before the next line can
        // divide it.
        ImGui::DockBuilderSplitNode(root, ImGuiDir_Right, 0.25f, &right, &left);
        // The bottom node takes 0.35 of the right part's height, which leaves 0.65 for the top.
        ImGui::DockBuilderSplitNode(right, ImGuiDir_Down, 0.35f, &bottom, &top);
        ImGui::DockBuilderDockWindow("General Settings", top);
        ImGui::DockBuilderDockWindow("Original Image", bottom);
        ImGui::DockBuilderDockWindow("Halcyra Overlay", left);
        ImGui::DockBuilderGetNode(top)->LocalFlags |= ImGuiDockNodeFlags_NoTabBar;
        ImGui::DockBuilderFinish(root);
    }
};

// The rectangles are checked in each of the three frames, the first included, so the windows must
// be in place at once and stay there when build() returns early.
TEST(CompatDock, SplitsFollowTheRequestedRatiosOnTheViewportWorkArea) {
    orvo::test::imgui_context ctx;
    ImGui::GetIO().DisplaySize = ImVec2(1000, 800);
    app_layout layout;
    ImVec2 settings_pos, settings_size, overlay_pos, overlay_size, original_size;
    for (int frame = 0; frame < 3; ++frame) {
        ctx.frame(
            [&] {
                // The layout comes before the windows, so each Begin already finds the node it is
                // docked to.
                layout.build();
                ImGui::Begin("General Settings");
                settings_pos = ImGui::GetWindowPos();
                settings_size = ImGui::GetWindowSize();
                ImGui::End();
                ImGui::Begin("Original Image");
                original_size = ImGui::GetWindowSize();
                ImGui::End();
                ImGui::Begin("Halcyra Overlay");
                overlay_pos = ImGui::GetWindowPos();
                overlay_size = ImGui::GetWindowSize();
                ImGui::End();
            },
            false);
        SCOPED_TRACE(frame);
        // Right part 250 wide; its bottom 35 % of 800 = 280, the top keeps 520.
        expect_rect(settings_pos, settings_size, {750, 0, 250, 520}, "General Settings");
        expect_rect(overlay_pos, overlay_size, {0, 0, 750, 800}, "Halcyra Overlay");
        EXPECT_FLOAT_EQ(original_size.y, 280);
    }
    ImGuiDockNode* bottom = ImGui::DockBuilderGetNode(layout.bottom);
    ASSERT_NE(bottom, nullptr);
    // The bottom node starts where the top one ends: 800 - 280 = 520.
    expect_rect(bottom->Pos, bottom->Size, {750, 520, 250, 280}, "bottom node");
    EXPECT_TRUE(ImGui::DockBuilderGetNode(layout.top)->LocalFlags & ImGuiDockNodeFlags_NoTabBar);
}

// Moves a docked window, doubles the display width and adds a menu bar, then expects the window
// back in its node with the split ratios applied to the new work area.
TEST(CompatDock, LayoutFollowsTheWorkAreaAndPinsMovedWindowsBack) {
    orvo::test::imgui_context ctx;
    ImGui::GetIO().DisplaySize = ImVec2(1000, 800);
    app_layout layout;
    ImVec2 pos, size;
    const auto frame = [&](bool with_menu_bar) {
        ctx.frame(
            [&] {
                if (with_menu_bar && ImGui::BeginMainMenuBar())
                    ImGui::EndMainMenuBar();
                layout.build();
                ImGui::Begin("General Settings");
                pos = ImGui::GetWindowPos();
                size = ImGui::GetWindowSize();
                ImGui::End();
            },
            false);
    };
    frame(false);
    ImGui::SetWindowPos("General Settings", ImVec2(10, 10)); // as a user's drag would
    ImGui::GetIO().DisplaySize = ImVec2(2000, 1000);
    frame(true); // the menu bar shrinks the work area from the next frame on
    frame(true);
    // The top of the work area is the height of the menu bar. It must be above zero, or the check
    // below would not show that the bar is taken into account.
    const float bar = ImGui::GetMainViewport()->WorkPos.y;
    ASSERT_GT(bar, 0.0f);
    // A quarter of 2000 is 500, so the window starts at 1500. Its height is 65 % of what the bar
    // leaves, rounded down: a bar of 19 would give 981 * 0.65 = 637.65, so 637.
    expect_rect(pos, size, {1500, bar, 500, std::floor((1000 - bar) * 0.65f)}, "General Settings");
}

TEST(CompatDock, SplittingUnknownOrSplitNodesFails) {
    orvo::test::imgui_context ctx;
    ctx.frame(
        [] {
            // Both start at a non-zero value, so the check of `a` shows that a failed split clears
            // the output and does not merely leave it alone.
            ImGuiID a = 1, b = 1;
            EXPECT_EQ(ImGui::DockBuilderSplitNode(12345, ImGuiDir_Left, 0.5f, &a, &b), 0u);
            EXPECT_EQ(a, 0u);
            const ImGuiID root = ImGui::DockSpaceOverViewport();
            EXPECT_NE(ImGui::DockBuilderSplitNode(root, ImGuiDir_Left, 0.3f, &a, &b), 0u);
            // The root was split on the line before, so a second split gives 0; null outputs must
            // be accepted as well.
            EXPECT_EQ(ImGui::DockBuilderSplitNode(root, ImGuiDir_Up, 0.3f, nullptr, nullptr), 0u);
            // 1280 * 0.3 = 384 is the width of the left part.
            EXPECT_FLOAT_EQ(ImGui::DockBuilderGetNode(a)->Size.x, std::floor(1280 * 0.3f));
        },
        false);
}

// A child's content height is known only after its items are laid out, so the size follows a frame
// later. The loop runs three frames and the values of the last one are compared.
TEST(CompatChild, AutoResizeYSizesTheChildToItsContentFromTheNextFrame) {
    orvo::test::imgui_context ctx;
    float height = 0;
    float content = 0;
    for (int frame = 0; frame < 3; ++frame) {
        ctx.frame([&] {
            ImGui::BeginChildFlags("##hints", ImVec2(300, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
            const float start = ImGui::GetCursorPosY();
            for (int i = 0; i < 6; ++i)
                ImGui::TextUnformatted("line");
            // The cursor stands one ItemSpacing below the last line, a gap that is not part of the
            // content, so it is taken off.
            content = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y - start;
            height = ImGui::GetWindowHeight();
            ImGui::EndChildFlags();
        });
    }
    // The child adds its padding above and below the content; one pixel of tolerance leaves room
    // for rounding.
    EXPECT_NEAR(height, content + 2 * ImGui::GetStyle().WindowPadding.y, 1.0f);
}

// Pushes are nested two deep at several sizes, so a pop that went back to the base size instead of
// the enclosing one would fail the check after the inner pop.
TEST(CompatFonts, SizedPushDrawsAtTheAskedSizeAndPopRestoresTheOuterSize) {
    orvo::test::imgui_context ctx;
    ctx.frame([] {
        const float base = ImGui::GetFontSize();
        ImFont* outer = ImGui::GetFont();
        for (float size : {8.75f, 11.3f, 14.0f, 30.0f}) {
            ImGui::PushFontSized(nullptr, size);
            EXPECT_FLOAT_EQ(ImGui::GetFontSize(), size);
            EXPECT_EQ(ImGui::GetFontFamily(ImGui::GetFont()), ImGui::regular_font_family);
            ImGui::PushFontSized(nullptr, size * 2);
            EXPECT_FLOAT_EQ(ImGui::GetFontSize(), size * 2);
            ImGui::PopFont();
            EXPECT_FLOAT_EQ(ImGui::GetFontSize(), size) << "after the inner pop";
            ImGui::PopFont();
        }
        EXPECT_FLOAT_EQ(ImGui::GetFontSize(), base);
        EXPECT_EQ(ImGui::GetFont(), outer);
        // Scale belongs to the font object, not to the push. A value left behind here would change
        // the size of later text drawn with the outer font.
        EXPECT_EQ(outer->Scale, 1.0f);
    });
}

TEST(CompatFonts, BakedSizesArePushedWithoutScaling) {
    orvo::test::imgui_context ctx;
    ctx.frame([] {
        // 14 * 1.375 = 19.25 must be found as a font whose own FontSize is that value, with Scale
        // at 1, so its glyphs are not resized when drawn.
        ImFont* f = ImGui::FindSizedFont(nullptr, 14.0f * 1.375f);
        EXPECT_FLOAT_EQ(f->FontSize, 14.0f * 1.375f);
        EXPECT_EQ(f->Scale, 1.0f);
        // A scaled copy is reused for the same size.
        EXPECT_EQ(ImGui::FindSizedFont(nullptr, 9.9f), ImGui::FindSizedFont(nullptr, 9.9f));
    });
}

} // namespace
