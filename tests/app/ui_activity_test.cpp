// The frame demand of a window on a bare ImGui context, wired as the shell wires it: the signals seen
// before a frame (input, the interface in use), then what the frame left (a popup opened or closed,
// something new drawn). A popup, menu, combo or colour picker left open and unchanged lets the window
// idle once it has settled; a text field's caret keeps frames coming; hover, a key into a box and a
// popup opened without input get the frames that show their last state.
#include <functional>
#include <map>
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

    // Whether the next frame is drawn now (long before the redraw period).
    bool needed() {
        m_next.ui_active = orvo::shell::ui_in_use(*m_ui.get());
        return m_demand.needed(m_next, redraw_period, 0.0);
    }
    // One frame; the redraw period's frame when nothing asked for it.
    void frame() {
        m_demand.frame_drawn(m_next);
        m_next = {};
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
    static char text[32] = "80";
    ImGui::InputText("Opacity", text, sizeof text);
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

TEST(PopupDemand, AnActiveTextFieldKeepsFramesComingForItsCaret) {
    demand_window w;
    settle_panel(w);
    w.click("Opacity");
    EXPECT_TRUE(orvo::shell::ui_text_input_active(w.context()));
    EXPECT_TRUE(w.needed()) << "the caret stopped after " << frame_limit << " frames";
    // A click elsewhere ends the editing, and the window idles again.
    w.move_to(ImVec2(700, 500));
    w.button(true);
    w.button(false);
    w.settle();
    EXPECT_FALSE(w.needed());
}

} // namespace
