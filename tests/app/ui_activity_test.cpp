// The frame demand of a window on a bare ImGui context, wired as the shell wires it: the signals seen
// before a frame (input, the interface in use), then what the frame left (a popup opened or closed,
// something new drawn). A popup, menu, combo or colour picker left open and unchanged lets the window
// idle once it has settled; a text field being edited asks for a frame when its caret shows or hides
// and for its input; hover, a key into a box and a popup opened without input get the frames that
// show their last state.
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "orvo/app/frame_demand.h"
#include "orvo/app/imgui/compat_keys.h"
#include "orvo/app/presented_frame.h"
#include "orvo/app/ui_activity.h"
#include "tests/app/imgui_fixture.h"

namespace {

using orvo::shell::frame_demand;
using orvo::shell::frame_signals;

constexpr double redraw_period = 30.0;
// More frames than any settling takes (the box's dimming fades in over 10 frames of 1/60 s).
constexpr int frame_limit = 120;

// A window drawn on demand. `body` runs inside a window with a menu bar every frame; it keeps the
// items' rectangles and ids by name.
class demand_window {
public:
    std::function<void(demand_window&)> body;
    std::map<std::string, ImRect> rects;
    std::map<std::string, ImGuiID> ids;
    bool box_wanted = false;
    bool box_shown = false; // the last frame began the box

    // Whether the next frame is drawn `since` seconds after the last one (long before the redraw
    // period).
    bool needed(double since = 0.0) {
        m_next.ui_active = orvo::shell::ui_in_use(*m_ui.get());
        m_next.caret_change_after = orvo::shell::caret_blink_change_after(*m_ui.get());
        return m_demand.needed(m_next, redraw_period, since);
    }
    // One frame, `since` seconds after the last one; the redraw period's frame when nothing asked for
    // it.
    void frame(double since = 1.0 / 60.0) {
        m_demand.frame_drawn(m_next);
        m_next = {};
        ImGui::GetIO().DeltaTime = static_cast<float>(since);
        m_ui.frame(
            [this] {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(800, 600));
                ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_MenuBar);
                if (body)
                    body(*this);
                ImGui::End();
            },
            false);
        m_next.popups_changed = m_popups.frame_ended(*m_ui.get());
        const bool same = m_shown.record_and_compare(*ImGui::GetDrawData(), 1280, 720, 0);
        m_next.screen_changed = !same && m_shown.recorded();
        m_changed = m_shown.changed_area();
        m_shown.presented();
    }
    // Frames drawn until the window idles, at most frame_limit.
    int settle() {
        int n = 0;
        while (n < frame_limit && needed()) {
            frame();
            ++n;
        }
        return n;
    }
    // What the last frame left for the next one: a settled window shows its last state already.
    const frame_signals& left() const { return m_next; }
    // Where the last frame changed the screen.
    const std::optional<orvo::shell::screen_area>& changed() const { return m_changed; }

    void move_to(ImVec2 at) {
        ImGui::GetIO().MousePos = at;
        m_next.pointer_moved = true;
    }
    void move_to(const std::string& item) { move_to(rects.at(item).GetCenter()); }
    // A left click on the item, its press and its release in frames of their own, then the frames
    // it asks for.
    void click(const std::string& item) {
        move_to(item);
        button(true);
        button(false);
        settle();
    }
    void button(bool down) {
        ImGui::GetIO().MouseDown[0] = down;
        m_next.events = true;
        frame();
    }
    void key(ImGuiKey_ key, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[io.KeyMap[key]] = down;
        m_next.events = true;
        frame();
    }
    void type(char c) {
        ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
        m_next.events = true;
        frame();
    }
    // Ctrl+click: a slider turns into a text field.
    void ctrl_click(const std::string& item) {
        ImGui::GetIO().KeyCtrl = true;
        move_to(item);
        button(true);
        ImGui::GetIO().KeyCtrl = false;
        button(false);
        settle();
    }

    // The last item, kept under `name`.
    void keep(const std::string& name) {
        rects[name] = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ids[name] = ImGui::GetItemID();
    }
    const ImGuiContext& context() const { return *m_ui.get(); }

private:
    orvo::test::imgui_context m_ui;
    frame_demand m_demand;
    orvo::shell::popup_watch m_popups;
    orvo::shell::presented_frame m_shown;
    frame_signals m_next{.events = true};
    std::optional<orvo::shell::screen_area> m_changed;
};

// The message box of a file that is not a picture: text, an OK button, Enter closes it.
void message_box(demand_window& w) {
    if (w.box_wanted && !ImGui::IsPopupOpen("box")) {
        ImGui::OpenPopup("box");
        w.box_wanted = false;
    }
    w.box_shown = ImGui::BeginPopupModal("box", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    if (w.box_shown) {
        ImGui::TextUnformatted("Could not open notes.txt.\nIt is damaged, truncated or not a picture.");
        if (ImGui::Button("OK", ImVec2(120, 0)) || ImGui::IsKeyPressed(ImGuiKey_Enter, false))
            ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

// The kinds of popup a user leaves open: a menu of a menu bar, a combo, a colour picker, a box.
void popups_panel(demand_window& w) {
    if (ImGui::BeginMenuBar()) {
        if (ImGui::BeginMenu("File")) {
            ImGui::MenuItem("Open...");
            w.keep("Open...");
            ImGui::MenuItem("Import preset...");
            w.keep("Import preset...");
            ImGui::EndMenu();
        }
        w.keep("File");
        ImGui::EndMenuBar();
    }
    static int mode = 0;
    const char* modes[] = {"Luminosity", "HDR", "Saturation", "Saturation (2)", "Hue"};
    if (ImGui::BeginCombo("Mode", modes[mode])) {
        for (int i = 0; i < 5; ++i) {
            if (ImGui::Selectable(modes[i], i == mode))
                mode = i;
            w.keep(modes[i]);
        }
        ImGui::EndCombo();
    }
    w.keep("Mode");
    static float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    ImGui::ColorEdit4("##colour", colour, ImGuiColorEditFlags_NoInputs);
    w.keep("colour");
    if (ImGui::Button("Show box"))
        w.box_wanted = true;
    w.keep("Show box");
    static float opacity = 80.0f;
    ImGui::SliderFloat("Opacity", &opacity, 0.0f, 100.0f, "%.0f%%");
    w.keep("Opacity");
    message_box(w);
}

// The panel's window after its first frames, idle.
void settle_panel(demand_window& w) {
    w.body = popups_panel;
    w.settle();
    ASSERT_FALSE(w.needed()) << "the panel alone does not idle";
}

TEST(PopupDemand, AnOpenPopupThatDoesNotChangeLetsTheWindowIdleOnceItShowsItsLastState) {
    struct row {
        const char* name;
        const char* click; // the item whose click opens the popup
    };
    const row rows[] = {
        {"the File menu", "File"},
        {"the Mode combo", "Mode"},
        {"the colour popup", "colour"},
        {"a message box", "Show box"},
    };
    for (const row& r : rows) {
        demand_window w;
        settle_panel(w);
        w.click(r.click);
        ASSERT_FALSE(w.needed()) << r.name << ": the open popup asks for frames " << frame_limit
                                 << " frames after the click";
        EXPECT_GT(w.context().OpenPopupStack.Size, 0) << r.name << " closed";
        // Its last state is on screen: one more frame draws what the last one drew.
        w.frame();
        EXPECT_FALSE(w.left().screen_changed) << r.name;
        EXPECT_FALSE(w.left().popups_changed) << r.name;
    }
}

TEST(PopupDemand, TheBoxsDimmingFadesInWholeBeforeTheWindowIdles) {
    demand_window w;
    settle_panel(w);
    w.click("Show box");
    ASSERT_FALSE(w.needed());
    EXPECT_FLOAT_EQ(w.context().DimBgRatio, 1.0f);
    const ImGuiWindow* box = w.context().OpenPopupStack.Size > 0 ? w.context().OpenPopupStack[0].Window : nullptr;
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->Active);
    EXPECT_EQ(box->HiddenFramesCannotSkipItems, 0);
}

// The application opens its box in a frame nothing asked for (the redraw period's): the frames after
// it show the box sized and its dimming whole, and Enter closes it.
TEST(PopupDemand, ABoxOpenedWithoutInputIsShownWholeAndEnterClosesIt) {
    demand_window w;
    settle_panel(w);
    w.box_wanted = true;
    w.frame();
    const int frames = w.settle();
    EXPECT_GT(frames, 0) << "the frame that opened the box asked for none after it";
    ASSERT_FALSE(w.needed());
    ASSERT_TRUE(w.box_shown);
    EXPECT_FLOAT_EQ(w.context().DimBgRatio, 1.0f);
    EXPECT_TRUE(w.context().OpenPopupStack[0].Window->Active);
    EXPECT_EQ(w.context().OpenPopupStack[0].Window->HiddenFramesCannotSkipItems, 0);

    w.key(ImGuiKey_Enter, true);
    w.key(ImGuiKey_Enter, false);
    w.settle();
    ASSERT_FALSE(w.needed());
    EXPECT_FALSE(w.box_shown);
    w.frame();
    EXPECT_FALSE(w.left().screen_changed) << "the box's close left a state undrawn";
}

TEST(PopupDemand, HoverInAnOpenMenuGetsTheFramesThatShowIt) {
    demand_window w;
    settle_panel(w);
    w.click("File");
    ASSERT_FALSE(w.needed());
    for (const char* item : {"Open...", "Import preset..."}) {
        w.move_to(item);
        EXPECT_TRUE(w.needed()) << item;
        w.settle();
        ASSERT_FALSE(w.needed()) << item;
        EXPECT_EQ(w.context().HoveredId, w.ids.at(item)) << item;
        w.frame();
        EXPECT_FALSE(w.left().screen_changed) << item << ": its highlight was not drawn when the window idled";
    }
}

// The slider's text field, edited, after the frames its Ctrl+click asked for.
void edit_opacity(demand_window& w) {
    settle_panel(w);
    w.ctrl_click("Opacity");
    ASSERT_TRUE(orvo::shell::ui_text_input_active(w.context())) << "the Ctrl+click left no text field";
    ASSERT_FALSE(w.needed()) << "the text field asks for frames before its caret blinks";
}

// Time runs on in steps of 10 ms with nothing happening, for `seconds`; each frame the demand asks
// for is drawn, the step it came at, and whether it drew something new.
struct drawn_frame {
    double at;
    bool changed;
    orvo::shell::screen_area area; // where it changed the screen
};
std::vector<drawn_frame> idle_for(demand_window& w, double seconds) {
    constexpr double step = 0.01;
    std::vector<drawn_frame> out;
    double since = 0.0;
    for (double t = step; t <= seconds; t += step) {
        since += step;
        if (!w.needed(since))
            continue;
        w.frame(since);
        out.push_back({t, w.left().screen_changed, w.changed().value_or(orvo::shell::screen_area{0, 0, 1280, 720})});
        since = 0.0;
    }
    return out;
}

// The caret's changes among the frames; each of them but the first shown on screen changed, and
// every other frame is the one after a change that shows it settled, drawing nothing new.
std::vector<double> caret_changes(const std::vector<drawn_frame>& frames) {
    std::vector<double> changes;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].changed) {
            changes.push_back(frames[i].at);
            continue;
        }
        EXPECT_TRUE(i > 0 && frames[i - 1].changed) << "a frame at " << frames[i].at << " s drew nothing new";
    }
    return changes;
}

TEST(CaretDemand, AnEditedFieldWithNoInputDrawsAFrameWhenItsCaretShowsOrHidesAndNoneBetween) {
    demand_window w;
    edit_opacity(w);
    const std::vector<drawn_frame> frames = idle_for(w, 6.0);
    const std::vector<double> changes = caret_changes(frames);
    // Each changes the caret's line alone on screen, with its smoothed edges: a few pixels wide, a line high.
    for (const drawn_frame& f : frames) {
        EXPECT_LE(f.area.width, 8) << f.at;
        EXPECT_LE(f.area.height, 24) << f.at;
    }
    // Shown for 0.8 s of each 1.2 s (longer at first, after the click's input): 0.4 s hidden, 0.8 s
    // shown, each change within a step of its time.
    ASSERT_GE(changes.size(), 8u);
    for (std::size_t i = 1; i < changes.size(); ++i) {
        const double gap = changes[i] - changes[i - 1];
        const double expected = i % 2 == 1 ? 0.4 : 0.8;
        EXPECT_NEAR(gap, expected, 0.015) << "change " << i << " at " << changes[i] << " s";
    }
}

TEST(CaretDemand, WithBlinkingOffAnEditedFieldAsksForNoFrame) {
    demand_window w;
    ImGui::GetIO().ConfigInputTextCursorBlink = false;
    edit_opacity(w);
    EXPECT_TRUE(idle_for(w, 3.0).empty());
}

TEST(CaretDemand, TypingShowsEachKeyAtOnceAndTheCaretStaysShownFromIt) {
    demand_window w;
    edit_opacity(w);
    idle_for(w, 1.0);
    for (const char c : {'4', '2'}) {
        w.type(c);
        EXPECT_TRUE(w.left().screen_changed) << "the key " << c << " was not drawn in its frame";
        const double settled = w.settle() / 60.0;
        // The caret stays shown for 1.1 s after the key, then blinks on.
        const std::vector<double> changes = caret_changes(idle_for(w, 1.5));
        ASSERT_FALSE(changes.empty()) << c;
        EXPECT_NEAR(settled + changes.front(), 1.1, 0.015) << c;
    }
    EXPECT_STREQ(w.context().InputTextState.TextA.Data, "42");
}

// While a key or the mouse button is held in the field every frame is drawn: a held key repeats, a
// drag selects as the pointer moves.
TEST(CaretDemand, AHeldKeyOrButtonInTheFieldDrawsEveryFrame) {
    struct row {
        const char* name;
        std::function<void(demand_window&, bool)> hold;
        std::function<void(demand_window&, int)> each_frame;
        const char* text; // the field's text after the hold
        int selected;     // characters selected after it
    };
    const auto field_at = [](demand_window& w, float x) {
        const ImRect& r = w.rects.at("Opacity");
        return ImVec2(r.Min.x + x, r.GetCenter().y);
    };
    const row rows[] = {
        {"Backspace held", [](demand_window& w, bool down) { w.key(ImGuiKey_Backspace, down); },
         [](demand_window&, int) {}, "", 0},
        {"button held, dragging",
         [&](demand_window& w, bool down) {
             if (down)
                 w.move_to(field_at(w, 2.0f));
             w.button(down);
         },
         [&](demand_window& w, int i) { w.move_to(field_at(w, 2.0f + static_cast<float>(i))); }, "123456", 6},
    };
    for (const row& r : rows) {
        demand_window w;
        edit_opacity(w);
        for (const char c : {'1', '2', '3', '4', '5', '6'})
            w.type(c);
        w.settle();
        r.hold(w, true);
        for (int i = 0; i < 60; ++i) {
            r.each_frame(w, i);
            ASSERT_TRUE(w.needed()) << r.name << ": no frame " << i << " frames after the press";
            w.frame();
        }
        r.hold(w, false);
        w.settle();
        EXPECT_FALSE(w.needed()) << r.name;
        const ImGuiInputTextState& field = w.context().InputTextState;
        EXPECT_STREQ(field.TextA.Data, r.text) << r.name;
        EXPECT_EQ(std::abs(field.Stb.select_end - field.Stb.select_start), r.selected) << r.name;
    }
}

} // namespace
