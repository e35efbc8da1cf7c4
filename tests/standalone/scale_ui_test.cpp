// The scale widget and the settings panel driven by a scripted mouse on headless ImGui frames.
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "orvo/app/imgui/press_time.h"
#include "orvo/color/transfer_functions.h"
#include "orvo/core/string_utils.h"
#include "standalone/false_color.h"
#include "standalone/preset_file.h"
#include "tests/core/test_folder.h"
#include "tests/standalone/imgui_frame_fixture.h"

namespace hyc::test {
namespace {

namespace tf = orvo::color::transfer_functions;

// Area (100, 50) 200 x 460 with the default margins (15, 30): the strip spans x 115..155 and y 80..480.
constexpr float strip_left = 115.0f;
constexpr float strip_right = 155.0f;
constexpr float strip_top = 80.0f;
constexpr float strip_bottom = 480.0f;

// Scale positions run from 0 at the bottom to 100 at the top while y grows downwards, so the axis
// is flipped. The strip is 400 px high, which makes 4 px per unit: 75 lies at 80 + 25 * 4 = 180,
// and 38 at 328.
float y_of(float pos) { return strip_top + (100.0f - pos) * (strip_bottom - strip_top) / 100.0f; }

// Fixture that owns one engine with its settings and drives it frame by frame. It draws the scale
// without ever calling process, so handles keep their indices and marked handles stay in the list
// unless a test builds the mapping itself.
class scale_widget : public imgui_frame {
protected:
    false_color engine;
    false_color_settings settings;
    false_color_scale_settings scale;
    // One entry per frame drawn through draw(). A click takes three frames (hover, press,
    // release), so after a clear results[1] is the answer of the press frame.
    std::vector<bool> results;

    void SetUp() override {
        imgui_frame::SetUp();
        scale.position = {100.0f, 50.0f};
        scale.size = {200.0f, 460.0f};
    }

    // The closure reads settings and scale when the frame runs, so a test may change them between
    // frames. The draw list is fetched anew each time because it belongs to the window being built
    // in that frame.
    std::function<void()> draw() {
        return [this] {
            scale.draw_list = ImGui::GetWindowDrawList();
            results.push_back(engine.draw_false_color_scale(settings, scale));
        };
    }
    // The list depends on settings.mode, so ask again after changing the mode. The reference to
    // the vector survives an added handle, but a reference to one of its elements may not, since
    // growth can reallocate.
    std::vector<indicator_data>& handles() { return engine.active_indicators(settings); }
    // A point on the body of a handle at scale position `pos`.
    static ImVec2 on_handle(float pos) { return ImVec2(strip_right + 20.0f, y_of(pos)); }
};

TEST_F(scale_widget, click_on_strip_adds_unlocked_handle_at_the_clicked_position) {
    const std::size_t before = handles().size();
    // A quarter of the way down is y = 180, and (480 - 180) / 4 gives position 75.
    click(ImVec2(130.0f, strip_top + 0.25f * (strip_bottom - strip_top)), draw());
    ASSERT_EQ(results.size(), 3u);
    EXPECT_FALSE(results[0]);
    EXPECT_TRUE(results[1]);
    ASSERT_EQ(handles().size(), before + 1);
    // The new handle is still the last element here because no build has sorted the list.
    const indicator_data& h = handles().back();
    EXPECT_NEAR(h.pos, 75.0f, 1e-4f);
    EXPECT_FALSE(h.locked);
    EXPECT_EQ(h.ind_id, -1);
    for (int c = 0; c < 3; ++c) {
        EXPECT_GE(h.rgba[c], 24.0f / 1023.0f) << c;
        EXPECT_LE(h.rgba[c], 1.0f) << c;
    }
    EXPECT_EQ(h.rgba.a, 1.0f);
}

TEST_F(scale_widget, hdr_click_adds_only_between_white_level_and_mastering_level) {
    settings.mode = mode_hdr;
    // With this index the white level is 203 nits, as the release test below relies on. The
    // clickable band is therefore 203 to 1000 nits, which holds 500 but neither 120 nor 10000.
    settings.white_level_idx = 1;
    settings.mastering_level = 1000.0f;
    struct row {
        const char* name;
        float nits;
        bool added;
    };
    const row rows[] = {{"top (10000 nits)", 10000.0f, false}, {"500 nits", 500.0f, true}, {"120 nits", 120.0f, false}};
    for (const row& r : rows) {
        // Counted afresh for each row, since the handle added by the 500 nits row stays in the
        // list for the next one.
        const std::size_t before = handles().size();
        results.clear();
        // PQ maps 10000 nits to 1, the top of the scale, so that case is written as exactly 100
        // instead of being left to rounding. 500 nits comes to about 0.677, or position 67.7.
        const float pos = r.nits >= 10000.0f ? 100.0f : 100.0f * tf::linear_nits_to_pq(r.nits);
        // The top row is nudged half a pixel down, to y = 80.5, so that it surely hits the strip
        // and is refused for its level, not for missing the strip. That is position 99.875, still
        // far above 1000 nits at about 75.
        click(ImVec2(130.0f, y_of(pos) + (r.nits >= 10000.0f ? 0.5f : 0.0f)), draw());
        EXPECT_EQ(handles().size(), before + (r.added ? 1 : 0)) << r.name;
        EXPECT_EQ(results[1], r.added) << r.name;
    }
}

TEST_F(scale_widget, dragging_a_handle_moves_it_and_release_clamps_and_reports_the_change) {
    // SDR default handle 3 sits at 38, clear of its neighbours, and is unlocked.
    ASSERT_FALSE(handles()[3].locked);
    const ImVec2 start = on_handle(38.0f);
    // A frame with the button up comes first, since ImGui recognises a press by the change from up
    // to down between frames.
    frame(start, false, false, draw());
    frame(start, true, false, draw());
    EXPECT_TRUE(results.back()) << "a click on an unlocked handle changes it already";
    EXPECT_TRUE(handles()[3].dragging);
    EXPECT_TRUE(engine.drag_lock);
    EXPECT_EQ(engine.selected, 3);

    // 40 px up at 4 px per unit is 10 units, from 38 to 48.
    frame(ImVec2(start.x, start.y - 40.0f), true, false, draw());
    EXPECT_NEAR(handles()[3].pos, 48.0f, 1e-3f);

    // From y = 328 to 0 is 82 units up, so the handle stands near 120, beyond the end of the
    // scale, until it is let go.
    frame(ImVec2(start.x, 0.0f), true, false, draw());
    EXPECT_GT(handles()[3].pos, 100.0f) << "no limit while dragging";

    // Cleared so that the last result can come only from the release frame.
    results.clear();
    frame(ImVec2(start.x, 0.0f), false, false, draw());
    // An exact comparison, because the clamp assigns the limit itself and does not compute it from
    // the mouse.
    EXPECT_EQ(handles()[3].pos, 100.0f);
    EXPECT_FALSE(handles()[3].dragging);
    EXPECT_FALSE(engine.drag_lock);
    EXPECT_TRUE(results.back()) << "the release clamp must rebuild the mapping";
}

TEST_F(scale_widget, hdr_release_below_the_white_level_settles_on_it) {
    settings.mode = mode_hdr;
    settings.white_level_idx = 1;
    // HDR default handle 2 (450 nits) is unlocked.
    indicator_data& h = handles()[2];
    ASSERT_FALSE(h.locked);
    // The lower limit in HDR is the white level and not the bottom of the strip; 203 nits is about
    // 0.58 in PQ, so the handle must settle near 58.
    const float lo = 100.0f * tf::linear_nits_to_pq(203.0f);
    const ImVec2 start = on_handle(h.pos);
    frame(start, false, false, draw());
    frame(start, true, false, draw());
    // 20 px below the strip is position -5, under both 0 and the white level, so a clamp to 0
    // alone would fail the check.
    frame(ImVec2(start.x, strip_bottom + 20.0f), true, false, draw());
    frame(ImVec2(start.x, strip_bottom + 20.0f), false, false, draw());
    EXPECT_NEAR(handles()[2].pos, lo, 1e-4f);
}

TEST_F(scale_widget, locked_handle_is_selected_but_never_dragged_or_deleted) {
    // Starts with no selection, so that a 0 afterwards can come only from the click.
    engine.selected = -1;
    click(on_handle(0.0f), draw());
    EXPECT_EQ(engine.selected, 0);
    // Unlike a press on an unlocked handle, which reports a change at once, selecting a locked one
    // leaves the mapping as it is.
    EXPECT_FALSE(results[1]);
    EXPECT_FALSE(handles()[0].dragging);
    // The third argument of click makes it a middle click, the one that deletes.
    click(on_handle(0.0f), draw(), true);
    EXPECT_FALSE(handles()[0].to_delete);
}

TEST_F(scale_widget, middle_click_marks_an_unlocked_handle_for_deletion_and_selects_nothing) {
    results.clear();
    // A value that differs from the handle being clicked: had the middle click selected as well,
    // it would read 3.
    engine.selected = 5;
    click(on_handle(38.0f), draw(), true);
    // The click only sets a mark. Removal happens in the build, which is not run here, so index 3
    // still names the same handle.
    EXPECT_TRUE(handles()[3].to_delete);
    EXPECT_TRUE(results[1]);
    EXPECT_EQ(engine.selected, 5);
}

// The program's frames on a fast renderer give each press and release a frame of its own; the
// mapping is built after every frame that changed it, which sorts the list. The pair is judged by the
// presses' own times: slow frames still make a double click, a second click a second later is a
// click of its own, and so is one after the new handle was dragged.
TEST_F(scale_widget, a_double_click_on_the_strip_adds_one_handle_and_selects_it) {
    // Taken from ImGui's own setting, so the rows on either side of the limit follow it if it
    // changes.
    const float stray = ImGui::GetIO().MouseDoubleClickMaxDist;
    struct row {
        const char* name;
        float second_dy;     // how far below the first click the second lands
        int idle_frames;     // frames between the two clicks
        float frame_seconds; // the time each frame takes
        double second_age;   // how long before its frame the second press came
        float drag_between;  // how far the new handle is dragged between the clicks
        std::size_t added;
    };
    constexpr float quick = 1.0f / 60.0f;
    const row rows[] = {
        {"both clicks on one row", 0.0f, 0, quick, 0.0, 0.0f, 1},
        {"idle frames between the clicks", 0.0f, 5, quick, 0.0, 0.0f, 1},
        {"the second a pixel and a half lower", 1.5f, 0, quick, 0.0, 0.0f, 1},
        {"the second as far off as a double click may stray", stray, 0, quick, 0.0, 0.0f, 1},
        {"the second further off: a click of its own", stray + 4.0f, 0, quick, 0.0, 0.0f, 2},
        {"the second a second later: a click of its own", 0.0f, 60, quick, 0.0, 0.0f, 2},
        {"frames of half a second, the presses 0.1 s apart", 0.0f, 0, 0.5f, 1.4, 0.0f, 1},
        {"the new handle dragged between: a click of its own", 40.0f, 0, quick, 0.0, 40.0f, 2},
    };
    const ImVec2 first(130.0f, strip_top + 0.25f * (strip_bottom - strip_top));
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ImGui::GetIO().DeltaTime = r.frame_seconds;
        // A fresh engine per row, so no handle, selection or remembered click carries over from
        // the row before.
        false_color e;
        std::array<float, mapping_floats> table{};
        // Unlike draw(), this builds the mapping after a changed frame. The list may be re-sorted
        // between the two clicks, so an index remembered at the first click need not name the same
        // handle at the second.
        const std::function<void()> app_frame = [&] {
            scale.draw_list = ImGui::GetWindowDrawList();
            if (e.draw_false_color_scale(settings, scale))
                e.process(settings, table.data());
        };
        const std::size_t before = e.sdr_indicators.size();
        click(first, app_frame);
        if (r.drag_between != 0.0f) {
            // Pressed on the new handle's body, moved down while held, let go.
            const ImVec2 grip(strip_right + 20.0f, first.y);
            frame(grip, false, false, app_frame);
            // The first pass, with dy = 0, is the press itself; the later ones drag in steps of 10
            // px. 40 px takes the handle from 75 down to 65, and the second click of that row
            // lands on the strip at that same height.
            for (float dy = 0.0f; dy <= r.drag_between; dy += 10.0f)
                frame(ImVec2(grip.x, grip.y + dy), true, false, app_frame);
            frame(ImVec2(grip.x, grip.y + r.drag_between), false, false, app_frame);
        }
        // At 1/60 s a frame, 60 idle frames put a whole second between the clicks.
        for (int i = 0; i < r.idle_frames; ++i)
            frame(first, false, false, app_frame);
        const ImVec2 second(first.x, first.y + r.second_dy);
        frame(second, false, false, app_frame);
        // Must be set between the hover frame and the press frame it applies to. The two press
        // frames are three frames apart: at 0.5 s each that is 1.5 s, and a press dated 1.4 s back
        // leaves 0.1 s between the presses.
        ImGui::SetMousePressAge(0, r.second_age);
        frame(second, true, false, app_frame);
        frame(second, false, false, app_frame);
        frame(first, false, false, app_frame);

        ASSERT_EQ(e.sdr_indicators.size(), before + r.added);
        if (r.added == 1) {
            // The two bounds are asserted before the index is used, as -1 or a stale index would
            // read outside the list.
            ASSERT_GE(e.selected, 0);
            ASSERT_LT(e.selected, static_cast<std::int32_t>(e.sdr_indicators.size()));
            // Found through the selection and not with back(), because the build has sorted the
            // new handle into its place.
            const indicator_data& h = e.sdr_indicators[static_cast<std::size_t>(e.selected)];
            EXPECT_NEAR(h.pos, 75.0f, 1e-4f) << "the new handle is selected, and the click did not move it";
            EXPECT_FALSE(h.dragging);
        } else if (r.drag_between == 0.0f) {
            // Two separate clicks on the strip select nothing. The dragged row is left out, since
            // pressing the handle's body selects it.
            EXPECT_EQ(e.selected, -1);
        }
    }
    ImGui::GetIO().DeltaTime = quick;
}

TEST_F(scale_widget, a_full_list_takes_no_further_handle_and_says_so) {
    // Whatever the scale makes must import again: it stops at the readers' handle limit.
    std::vector<indicator_data>& list = handles();
    // Leaves exactly one free place: the first click must fill it without a notice and the second
    // must be refused.
    list.resize(preset_max_handles - 1, list[3]);
    const ImVec2 on_strip(130.0f, strip_top + 0.5f * (strip_bottom - strip_top));
    click(on_strip, draw());
    EXPECT_TRUE(results[1]);
    EXPECT_EQ(list.size(), preset_max_handles);
    EXPECT_TRUE(engine.notice.empty()) << engine.notice;
    results.clear();
    // Away from the handle just added, which would take the click.
    click(ImVec2(on_strip.x, on_strip.y + 40.0f), draw());
    // A refused click reports no change, so the caller has no reason to rebuild the mapping.
    EXPECT_FALSE(results[1]);
    EXPECT_EQ(list.size(), preset_max_handles);
    EXPECT_EQ(engine.notice, "A preset holds at most 1024 handles: delete one to add another.");
}

TEST_F(scale_widget, the_last_two_handles_are_never_marked_for_deletion) {
    std::vector<indicator_data>& list = handles();
    // Three handles at 20, 50 and 80, so one deletion is allowed and the next would leave a single
    // handle.
    list.assign(3, indicator_data{});
    for (std::size_t i = 0; i < 3; ++i)
        list[i].pos = 20.0f + 30.0f * static_cast<float>(i);
    click(on_handle(50.0f), draw(), true);
    EXPECT_TRUE(list[1].to_delete);
    EXPECT_TRUE(engine.notice.empty()) << engine.notice;
    // The list still has three elements, as nothing was built after the mark. The refusal
    // therefore has to count handles that are not marked, not the size of the list.
    for (const float pos : {80.0f, 20.0f}) {
        click(on_handle(pos), draw(), true);
        EXPECT_FALSE(list[pos == 80.0f ? 2 : 0].to_delete) << pos;
        EXPECT_EQ(engine.notice, "A preset keeps at least two handles.") << pos;
        // Emptied so that the second refusal must set the notice again by itself.
        engine.notice.clear();
    }
}

TEST_F(scale_widget, drag_lock_clears_whenever_the_button_is_up) {
    // Set by hand with no drag behind it: the lock has to clear from the button state alone, even
    // with the mouse far from the scale.
    engine.drag_lock = true;
    frame(ImVec2(700.0f, 500.0f), false, false, draw());
    EXPECT_FALSE(engine.drag_lock);
}

TEST_F(scale_widget, compact_toggle_reports_once_and_narrows_the_next_strip) {
    frame(ImVec2(700.0f, 500.0f), false, false, draw());
    EXPECT_FALSE(results.back());
    // The toggle is noticed by comparison with the frame before, so the frame drawn first sets the
    // baseline, the second reports the change and the third must be quiet again.
    scale.compact = true;
    frame(ImVec2(700.0f, 500.0f), false, false, draw());
    EXPECT_TRUE(results.back());
    EXPECT_EQ(engine.scale_width, 26.0f);
    frame(ImVec2(700.0f, 500.0f), false, false, draw());
    EXPECT_FALSE(results.back());
    // The bounds are checked a frame after the width changed. The left edge stays at 115 and the
    // right one moves in to 141.
    EXPECT_EQ(engine.scale_max.x - engine.scale_min.x, 26.0f);
    EXPECT_EQ(engine.scale_min.x, strip_left);
}

TEST_F(scale_widget, non_positive_size_draws_nothing_and_reports_nothing) {
    // One size has no width and the other a negative height, so each dimension is tested by
    // itself.
    for (const glm::vec2 size : {glm::vec2(0.0f, 100.0f), glm::vec2(100.0f, -1.0f)}) {
        scale.size = size;
        // Unchanged bounds show that the call gave up before laying out the strip. The click point
        // would lie on the strip at the normal size.
        const glm::vec2 before = engine.scale_min;
        click(ImVec2(130.0f, 200.0f), draw());
        EXPECT_FALSE(results[1]);
        EXPECT_EQ(engine.scale_min, before);
        results.clear();
    }
}

// The settings panel: controls change the settings through the engine.
class settings_panel : public scale_widget {
protected:
    // Collects over frames: once true it stays true until a test resets it, so a change in the
    // middle frame of a click is not lost.
    bool panel_changed = false;

    std::function<void()> panel_and_scale() {
        return [this] {
            // The draw call stands left of the ||. The other way round, a flag already set would
            // short-circuit and the panel would not be drawn in that frame.
            panel_changed = engine.draw_false_color_settings(settings, scale) || panel_changed;
            scale.draw_list = ImGui::GetWindowDrawList();
            engine.draw_false_color_scale(settings, scale);
        };
    }

    // Picks item `index` of the combo whose frame lies at `combo` (it opens in a popup).
    void pick_combo_item(ImVec2 combo, int index) {
        // Opens the list. The item can be clicked only later, when the popup has a position and a
        // size.
        click(combo, panel_and_scale());
        frame(ImVec2(700, 580), false, false, panel_and_scale()); // the popup is sized in its first frame
        // ImGui's internal name for a combo list at the first popup level, so this works for
        // whichever single combo is open.
        ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
        // A fatal assertion in a helper leaves only the helper; the calling test goes on and fails
        // at its own checks.
        ASSERT_NE(popup, nullptr);
        const ImGuiStyle& style = ImGui::GetStyle();
        const float line = ImGui::GetFontSize() + style.ItemSpacing.y;
        // Each item takes one text line plus the item spacing. The 5 px put the point inside the
        // item's text line and not on its edge.
        const ImVec2 item(popup->Pos.x + 30.0f,
                          popup->Pos.y + style.WindowPadding.y + line * static_cast<float>(index) + 5.0f);
        click(item, panel_and_scale());
    }

    // The frame of the n-th control row of the panel (one control per row from the top).
    static ImVec2 row(int n) {
        // Computed for a window at the origin, counting rows from 0. Row 3 is the mode combo and
        // row 4 the scale type combo; a panel placed elsewhere needs its offset added.
        const ImGuiStyle& style = ImGui::GetStyle();
        const float h = ImGui::GetFontSize() + style.FramePadding.y * 2.0f;
        return ImVec2(style.WindowPadding.x + 40.0f,
                      style.WindowPadding.y + static_cast<float>(n) * (h + style.ItemSpacing.y) + h / 2.0f);
    }
};

TEST_F(settings_panel, mode_choice_sets_the_scale_type_of_that_mode) {
    struct choice {
        int mode;
        scale_type start;
        scale_type expected;
    };
    // The first two rows start from a type other than the expected one, so the mode must replace
    // it. In the last the type is already the expected one and must survive the choice.
    const choice choices[] = {{1, scale_10bit, scale_pq}, {4, scale_mv, scale_ire}, {0, scale_hlg, scale_hlg}};
    for (const choice& c : choices) {
        // Starts from a different mode than the one to be picked, so that each pick is a real
        // change.
        settings.mode = c.mode == 0 ? 2 : 0;
        settings.scale_type = c.start;
        panel_changed = false;
        frame(ImVec2(700, 580), false, false, panel_and_scale());
        pick_combo_item(row(3), c.mode);
        EXPECT_EQ(settings.mode, c.mode);
        EXPECT_EQ(settings.scale_type, c.expected) << "mode " << c.mode;
        EXPECT_TRUE(panel_changed) << "mode " << c.mode;
    }
}

TEST_F(settings_panel, scale_type_combo_is_blocked_outside_luminosity_mode) {
    settings.mode = 2;
    settings.scale_type = scale_ire;
    frame(ImVec2(700, 580), false, false, panel_and_scale());
    click(row(4), panel_and_scale());
    // ImGui keeps a window's record after it closes, so finding one by name does not mean it is
    // open; Active tells whether it is in use. The null test comes first because the list may
    // never have been created.
    EXPECT_EQ(ImGui::FindWindowByName("##Combo_00") != nullptr && ImGui::FindWindowByName("##Combo_00")->Active, false);
    EXPECT_FALSE(panel_changed);
}

TEST_F(settings_panel, grey_options_of_a_handle_mirror_onto_its_neighbours) {
    engine.selected = 3;
    // Both flags describe the same gap, the one between handles 3 and 4, seen from its lower and
    // its upper end. Both start false so that one click must set the two together.
    handles()[3].grayscale_up = false;
    handles()[4].grayscale_down = false;
    // Drawn twice because the popup gets its size in its first frame, and its position is used for
    // the clicks below.
    frame(ImVec2(700, 580), false, false, panel_and_scale());
    frame(ImVec2(700, 580), false, false, panel_and_scale());
    ImGuiWindow* popup = ImGui::FindWindowByName("Handle##false_color_handle_popup");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->Pos.x, strip_right + 54.0f);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float h = ImGui::GetFontSize() + style.FramePadding.y * 2.0f;
    // Centre of the first checkbox, a square whose side is the frame height h.
    const ImVec2 first(popup->Pos.x + style.WindowPadding.x + h / 2.0f,
                       popup->Pos.y + style.WindowPadding.y + h / 2.0f);
    click(first, panel_and_scale());
    EXPECT_TRUE(handles()[3].grayscale_up);
    EXPECT_TRUE(handles()[4].grayscale_down);
    EXPECT_TRUE(panel_changed);

    // Items: grey above, solid above, colour, solid below, grey below.
    const ImVec2 last(first.x, first.y + 4.0f * (h + style.ItemSpacing.y));
    // The old value is read and not assumed, since the check is that the click flips it, whichever
    // way it stood.
    const bool before = handles()[3].grayscale_down;
    click(last, panel_and_scale());
    EXPECT_NE(handles()[3].grayscale_down, before);
    EXPECT_EQ(handles()[2].grayscale_up, handles()[3].grayscale_down);
}

TEST_F(settings_panel, popup_stays_four_pixels_above_the_viewport_bottom) {
    // The strip now ends at 50 + 700 - 30 = 720, so a popup placed at a low handle would run off
    // the display.
    scale.size = {200.0f, 700.0f}; // the strip reaches below the 600 px display
    engine.selected = 1;
    // Several frames let the popup's size settle; the upward shift depends on its height.
    for (int i = 0; i < 3; ++i) {
        frame(ImVec2(700, 580), false, false, panel_and_scale());
    }
    ImGuiWindow* popup = ImGui::FindWindowByName("Handle##false_color_handle_popup");
    ASSERT_NE(popup, nullptr);
    // The 600 px display less the 4 px gap.
    EXPECT_FLOAT_EQ(popup->Pos.y + popup->Size.y, 596.0f);
}

TEST_F(settings_panel, selection_outside_the_active_list_shows_no_popup) {
    // No selection, and an index past the end of the list, which must be caught before it is used.
    for (const int sel : {-1, 99}) {
        engine.selected = sel;
        frame(ImVec2(700, 580), false, false, panel_and_scale());
        ImGuiWindow* popup = ImGui::FindWindowByName("Handle##false_color_handle_popup");
        EXPECT_TRUE(popup == nullptr || !popup->Active) << sel;
    }
}

// The popup of the handle selected at 52 as the program runs it: the panel, the scale, then the
// build (which deletes and sorts) whenever either changed.
class handle_popup_follows : public settings_panel {
protected:
    std::array<float, mapping_floats> table{};
    static constexpr const char* popup = "Handle##false_color_handle_popup";

    std::function<void()> app_frame() {
        return [this] {
            // The order matters: the popup is drawn from the list as the last build left it, and
            // deletion and sorting wait until both calls are done. A change thus shows in the
            // popup one frame later.
            bool changed = engine.draw_false_color_settings(settings, scale);
            scale.draw_list = ImGui::GetWindowDrawList();
            // As in panel_and_scale, the call comes first so that the scale is drawn even when the
            // panel has already reported a change.
            changed = engine.draw_false_color_scale(settings, scale) || changed;
            if (changed)
                engine.process(settings, table.data());
        };
    }
    void idle() { frame(ImVec2(700, 580), false, false, app_frame()); }
    // The selected handle, null when none or outside the list.
    const indicator_data* selected_handle() {
        const std::vector<indicator_data>& list = handles();
        const std::int32_t s = engine.selected;
        // The pointer goes into the vector, so fetch it again after any frame that may have built
        // the mapping.
        return s >= 0 && static_cast<std::size_t>(s) < list.size() ? &list[static_cast<std::size_t>(s)] : nullptr;
    }
    static const ImGuiWindow* shown_popup() {
        const ImGuiWindow* w = ImGui::FindWindowByName(popup);
        return w != nullptr && w->Active ? w : nullptr;
    }
    void select_the_handle_at_52() {
        // A first frame puts the windows in place before the click, and the idle frame after it
        // gives the popup time to appear.
        idle();
        click(on_handle(52.0f), app_frame());
        idle();
        ASSERT_NE(selected_handle(), nullptr);
        ASSERT_EQ(selected_handle()->pos, 52.0f);
    }
};

TEST_F(handle_popup_follows, its_handle_through_handles_added_and_deleted_below_it) {
    select_the_handle_at_52();
    // A copy and not a reference, since the steps below move the elements about.
    const glm::vec4 colour = selected_handle()->rgba;
    struct step {
        const char* name;
        std::function<void()> act;
    };
    // The steps build on each other and must stay in this order: the third deletes the handle the
    // first one added. If the handle at 52 starts at index i, it should pass through i + 1, i, i -
    // 1 and i - 1.
    const step steps[] = {
        {"a handle added below", [this] { click(ImVec2(130.0f, y_of(20.0f)), app_frame()); }},
        {"a handle below deleted", [this] { click(on_handle(38.0f), app_frame(), true); }},
        {"the handle added below deleted", [this] { click(on_handle(20.0f), app_frame(), true); }},
        {"a handle added above", [this] { click(ImVec2(130.0f, y_of(80.0f)), app_frame()); }},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        // The click's own frames may end with a re-sorted list; one more frame draws the popup
        // from it.
        idle();
        const indicator_data* h = selected_handle();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->pos, 52.0f);
        EXPECT_EQ(h->rgba, colour);
        const ImGuiWindow* w = shown_popup();
        ASSERT_NE(w, nullptr);
        // The popup's top is level with its handle: 80 + 48 * 4 = 272.
        EXPECT_EQ(w->Pos.y, y_of(52.0f));
    }

    // The popup's second item, "Solid above", lands on the handle at 52 and on no other.
    const ImGuiWindow* w = shown_popup();
    ASSERT_NE(w, nullptr);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float h = ImGui::GetFontSize() + style.FramePadding.y * 2.0f;
    click(ImVec2(w->Pos.x + style.WindowPadding.x + h / 2.0f,
                 w->Pos.y + style.WindowPadding.y + h / 2.0f + h + style.ItemSpacing.y),
          app_frame());
    // Checking the whole list also catches a click that reached a neighbour because of an index
    // left over from before the sort.
    for (const indicator_data& k : handles())
        EXPECT_EQ(k.sharp_up, k.pos == 52.0f) << "handle at " << k.pos;
}

TEST_F(handle_popup_follows, it_closes_when_its_handle_or_its_list_goes) {
    struct change {
        const char* name;
        std::function<void()> make;
        bool closes;
    };
    const change changes[] = {
        {"its handle deleted", [this] { click(on_handle(52.0f), app_frame(), true); }, true},
        {"a built-in preset loaded", [this] { engine.load_legacy_preset(2); }, true},
        {"a preset imported", [this] { ASSERT_TRUE(engine.deserialize(engine.serialize(settings).c_str(), settings)); },
         true},
        {"the HDR list made active", [this] { settings.mode = mode_hdr; }, true},
        {"another mode on the same list", [this] { settings.mode = 2; }, false},
        {"a preset that does not import (one handle)",
         [this] {
             const orvo::test::temp_folder dir;
             const std::string path = dir / "one.hy4";
             ASSERT_TRUE(
                 orvo::core::string_utils::save_file(serialize(std::vector<indicator_data>(1), settings), path));
             EXPECT_FALSE(engine.import_preset(path.c_str(), settings));
         },
         false},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.name);
        // Settings and list are put back for each row, because the changes delete handles, swap
        // lists or switch the mode. The engine itself is shared by the rows.
        settings = {};
        engine.sdr_indicators = default_sdr_indicators();
        select_the_handle_at_52();
        c.make();
        // Some changes are made between frames, so the first idle frame is where the engine can
        // notice them; the second shows the settled state.
        idle();
        idle();
        EXPECT_EQ(shown_popup() != nullptr, !c.closes);
        if (c.closes) {
            // Closing must also drop the selection. A kept index would bring the popup back on
            // whichever handle now has that place.
            EXPECT_EQ(engine.selected, -1);
        } else {
            ASSERT_NE(selected_handle(), nullptr);
            EXPECT_EQ(selected_handle()->pos, 52.0f);
        }
    }
}

// A preset's custom range may lie off the scale; what the range's two sliders, each bounded by the
// other's value, cannot take is mended on import, so both are drawn: at once when the range is on,
// and once "Custom range" is ticked when it is off.
TEST_F(settings_panel, an_imported_custom_range_off_the_scale_draws_on_or_ticked_later) {
    struct range {
        float min, max;
    };
    // 3e38 is a valid float, but the span from -3e38 to 3e38 overflows to infinity, and ImGui's
    // float sliders assert limits within half of FLT_MAX, about 1.7e38. The last rows cover
    // reversed ends and a range slightly outside 0 to 100.
    const range ranges[] = {{40.0f, 3e38f},  {-3e38f, 70.0f}, {-3e38f, 3e38f},
                            {3e38f, -3e38f}, {80.0f, 60.0f},  {-3.0f, 150.0f}};
    orvo::test::temp_folder dir;
    const std::string path = dir / "range.hy4";
    for (const range& r : ranges) {
        for (const bool on : {true, false}) {
            SCOPED_TRACE(::testing::Message() << r.min << ".." << r.max << (on ? " on" : " off"));
            false_color_settings exported;
            exported.use_custom_range = on;
            exported.custom_min = r.min;
            exported.custom_max = r.max;
            ASSERT_TRUE(orvo::core::string_utils::save_file(serialize(engine.sdr_indicators, exported), path));
            // Back to the defaults, so the range checked below comes from the file and not from
            // the previous pass.
            settings = {};
            ASSERT_TRUE(engine.import_preset(path.c_str(), settings));
            ASSERT_EQ(settings.use_custom_range, on);
            frame(ImVec2(700, 580), false, false, panel_and_scale());
            if (!on) {
                // The checkbox follows the seven control rows and the separator.
                const ImVec2 box(row(7).x, row(7).y + ImGui::GetStyle().ItemSpacing.y);
                click(box, panel_and_scale());
                ASSERT_TRUE(settings.use_custom_range);
            }
            // Draws both sliders with the imported bounds, also in the pass where the box was
            // ticked only a moment ago.
            frame(ImVec2(700, 580), false, false, panel_and_scale());
            EXPECT_GE(settings.custom_min, -preset_max_custom_bound);
            // Together the three checks give -bound <= min <= max <= bound, which also covers the
            // rows whose ends were written in reverse.
            EXPECT_LE(settings.custom_min, settings.custom_max);
            EXPECT_LE(settings.custom_max, preset_max_custom_bound);
        }
    }
}

// The application's layout: "General Settings" right of "Halcyra Overlay", which holds the scale and
// comes to the front when it is clicked.
class handle_popup_order : public settings_panel {
protected:
    // Builds a whole frame itself in place of the fixture's frame(), since two windows are needed.
    // The scale's area, x 100 to 300, falls within the overlay's 0 to 500.
    void two_windows(ImVec2 mouse, bool left) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = left;
        io.MouseDown[2] = false;
        // The windows are pinned so that a press on empty space cannot drag or resize them; the
        // click points are fixed coordinates.
        constexpr ImGuiWindowFlags fixed =
            ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(500, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 600));
        ImGui::Begin("General Settings", nullptr, fixed);
        panel_changed = engine.draw_false_color_settings(settings, scale) || panel_changed;
        ImGui::End();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(500, 600));
        ImGui::Begin("Halcyra Overlay", nullptr, fixed);
        scale.draw_list = ImGui::GetWindowDrawList();
        engine.draw_false_color_scale(settings, scale);
        ImGui::End();
        ImGui::Render();
    }
    void click_at(ImVec2 p) {
        two_windows(p, false);
        two_windows(p, true);
        two_windows(p, false);
    }
    static int display_index(const char* name) {
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        // ImGui numbers windows from back to front, so a larger index is nearer the viewer. A
        // window that is missing or not shown gives -1, which is below any real index.
        return w != nullptr && w->Active ? ImGui::FindWindowDisplayIndex(w) : -1;
    }
    static constexpr const char* popup = "Handle##false_color_handle_popup";
};

TEST_F(handle_popup_order, the_selected_handles_popup_stays_above_the_overlay_after_clicks_into_it) {
    // Read before the first click, so the steps aim at the same heights whatever is selected. No
    // build runs in this fixture, so indices 3 and 1 keep their handles.
    const float first = handles()[3].pos;
    const float second = handles()[1].pos;
    struct step {
        const char* name;
        ImVec2 click;
        int selected;
    };
    const step steps[] = {
        {"select a handle", on_handle(first), 3},
        {"click the overlay away from the scale", ImVec2(420.0f, 560.0f), 3},
        {"select another handle", on_handle(second), 1},
        {"click the overlay again", ImVec2(30.0f, 30.0f), 1},
        {"select the first again", on_handle(first), 3},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.name);
        click_at(s.click);
        // An extra frame after the release, with the mouse away from scale and popup, so the order
        // is read once the click has taken effect.
        two_windows(ImVec2(420.0f, 560.0f), false);
        // The overlay clicks in between must keep the selection, otherwise the popup would be gone
        // and its order meaningless.
        ASSERT_EQ(engine.selected, s.selected);
        EXPECT_GT(display_index(popup), display_index("Halcyra Overlay"));
        // Guards the comparison above, which would also hold for an overlay that is not shown at
        // all.
        EXPECT_GE(display_index("Halcyra Overlay"), 0);
    }
    // The mouse over the popup reaches the popup, not the overlay under it.
    const ImGuiWindow* p = ImGui::FindWindowByName(popup);
    ASSERT_NE(p, nullptr);
    // Two frames with the mouse in place, because ImGui picks the hovered window at the start of a
    // frame from the windows as they stood before it.
    two_windows(ImVec2(p->Pos.x + 4.0f, p->Pos.y + 4.0f), false);
    two_windows(ImVec2(p->Pos.x + 4.0f, p->Pos.y + 4.0f), false);
    ASSERT_NE(GImGui->HoveredWindow, nullptr);
    // Compared by root window, so a child window inside the popup would count as the popup too.
    EXPECT_EQ(GImGui->HoveredWindow->RootWindow, p);
}

TEST_F(handle_popup_order, an_open_combo_list_stays_above_the_popup) {
    click_at(on_handle(handles()[3].pos));
    ASSERT_EQ(engine.selected, 3);
    // The mode combo is the fourth control row of the settings window.
    const ImVec2 mode(500.0f + row(3).x, row(3).y);
    // The settings window starts at x = 500, so the row computed for the origin is shifted by that
    // much.
    click_at(mode);
    two_windows(ImVec2(700.0f, 580.0f), false);
    // Makes sure the list is really open; the comparison after it would otherwise say nothing
    // about the order of two visible windows.
    ASSERT_GE(display_index("##Combo_00"), 0);
    EXPECT_GT(display_index("##Combo_00"), display_index(popup));
    // Closed again (a click outside it), the popup is back on top of the overlay.
    click_at(ImVec2(420.0f, 560.0f));
    two_windows(ImVec2(420.0f, 560.0f), false);
    // -1 from display_index: the closed list is still known to ImGui but no longer active.
    EXPECT_LT(display_index("##Combo_00"), 0);
    EXPECT_GT(display_index(popup), display_index("Halcyra Overlay"));
}

} // namespace
} // namespace hyc::test
