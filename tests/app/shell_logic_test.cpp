// Shell logic that needs no display: the main menu, frame-rate rules, pacing and frame demand, the layout path
// of the secondary window, the drop filter, the service check-in and the SIGTERM flag.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "orvo/app/app.h"
#include "orvo/app/drop_filter.h"
#include "orvo/app/frame_callbacks.h"
#include "orvo/app/frame_demand.h"
#include "orvo/app/frame_pacing.h"
#include "orvo/app/frames_in_flight.h"
#include "orvo/app/geometry_text.h"
#include "orvo/app/title_bar_drag.h"
#include "orvo/app/main_menu.h"
#include "orvo/app/service_checkin.h"
#include "orvo/app/shell_state.h"
#include "orvo/app/sigterm.h"
#include "orvo/core/file_dialogs.h"
#include "tests/support/log_capture.h"
#include "tests/system/system_services.h"

namespace {

using namespace orvo::shell;

// Flattens a menu into one list, with "---" standing for a separator, so that a single comparison
// checks titles, order and separator positions together.
std::vector<std::string> titles(const orvo::menu::menu& m) {
    std::vector<std::string> out;
    for (const auto& item : m.items)
        out.push_back(item.separator ? "---" : item.title);
    return out;
}

TEST(MainMenu, HoldsTheApplicationMenuThenTheWindowMenuWithSecondaryItems) {
    int quits = 0, minimizes = 0;
    main_menu_actions actions;
    actions.quit = [&] { ++quits; };
    actions.minimize = [&] { ++minimizes; };
    auto menu = build_main_menu("halcyra", true, actions);
    ASSERT_EQ(menu->count(), 2u);

    // Reaching through submenu relies on the count assertion above: item 0 is the application menu
    // and item 1 the Window menu, and the other menu tests use the same positions.
    const auto& app_menu = *menu->item_at(0)->submenu;
    ASSERT_EQ(app_menu.count(), 1u);
    const auto& quit = *app_menu.item_at(0);
    EXPECT_EQ(quit.title, "Quit halcyra");
    EXPECT_EQ(quit.key_equivalent, "q");
    EXPECT_EQ(quit.modifier_mask, orvo::menu::modifier_command);

    ASSERT_EQ(menu->item_at(1)->title, "Window");
    const auto& window = *menu->item_at(1)->submenu;
    EXPECT_EQ(window.title, "Window");
    EXPECT_EQ(titles(window), (std::vector<std::string>{"Minmize", "Zoom", "Show All", "---", "Open Secondary Window",
                                                        "Hide Secondary Window Title Bar"}));
    EXPECT_EQ(window.items[0].key_equivalent, "m");
    EXPECT_EQ(window.items[1].key_equivalent, "");
    EXPECT_EQ(window.items[2].key_equivalent, "m");
    EXPECT_TRUE(window.items[3].separator);
    for (const auto& item : window.items) {
        if (!item.separator) {
            EXPECT_TRUE(window.item_enabled(item)) << item.title;
        }
    }

    // Actions reach the given functions; missing ones do nothing.
    app_menu.items[0].action(app_menu.items[0]);
    window.items[0].action(window.items[0]);
    // Zoom was given no function. The count of minimizes staying at 1 after this call also shows
    // that Zoom is not wired to the minimize action.
    window.items[1].action(window.items[1]);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(minimizes, 1);
}

TEST(MainMenu, WithoutSecondaryWindowSupportTheWindowMenuHoldsOnlyThreeItems) {
    auto menu = build_main_menu("p", false, {});
    EXPECT_EQ(titles(*menu->item_at(1)->submenu), (std::vector<std::string>{"Minmize", "Zoom", "Show All"}));
}

// The title of item 4 follows only whether the secondary window is open, and the check mark of
// item 5 only whether its title bar is hidden. The rows share one menu, so validation must also
// undo earlier state: the first row checks item 5 and the second has to clear it. Both items stay
// enabled even while the window is closed.
TEST(MainMenu, ValidationFollowsTheSecondaryWindowAndItsTitleBar) {
    auto menu = build_main_menu("p", true, {});
    auto& window = *menu->item_at(1)->submenu;
    struct row {
        bool open, hidden;
        const char* toggle_title;
    };
    for (const row r : {row{true, true, "Close Secondary Window"}, row{false, false, "Open Secondary Window"},
                        row{false, true, "Open Secondary Window"}}) {
        validate_main_menu(*menu, r.open, r.hidden);
        EXPECT_EQ(window.items[4].title, r.toggle_title) << r.open;
        EXPECT_EQ(window.items[5].checked, r.hidden) << r.hidden;
        EXPECT_TRUE(window.item_enabled(window.items[4]));
        EXPECT_TRUE(window.item_enabled(window.items[5]));
    }
}

TEST(FramePacing, PreferredRateAndUiScaleAreClamped) {
    EXPECT_EQ(clamp_preferred_fps(10), 30);
    EXPECT_EQ(clamp_preferred_fps(60), 60);
    EXPECT_EQ(clamp_preferred_fps(500), 240);
    // A scale of 0.5 or 0 is replaced by 1.0, not raised to a lower limit, so the result jumps
    // from 1.0 to 0.51 just above the threshold.
    EXPECT_FLOAT_EQ(effective_ui_scale(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(effective_ui_scale(0.5f), 1.0f);
    EXPECT_FLOAT_EQ(effective_ui_scale(0.51f), 0.51f);
}

TEST(FramePacing, IdleTimeoutLowersTheMainWindowRateUnlessTypingOrResizing) {
    struct row {
        double timeout;
        bool resizing, typing;
        int fps;
    };
    // The timeout becomes a rate of one frame per timeout, cut down to a whole number and capped
    // at the preferred rate: 0.25 s gives 4, 0.6 s gives 1.67 and so 1, and 0.001 s gives 1000 and
    // so 60. Zero or a negative timeout means no lowering, and resizing or typing overrides a
    // timeout that would otherwise give 4. The 1/30 row guards against a rounding error turning 30
    // into 29.
    const row rows[] = {
        {0.0, false, false, 60},   {-1.0, false, false, 60}, {0.25, false, false, 4}, {0.6, false, false, 1},
        {0.001, false, false, 60}, {0.25, true, false, 60},  {0.25, false, true, 60}, {1.0 / 30.0, false, false, 30},
    };
    for (const row& r : rows)
        EXPECT_EQ(main_window_target_fps(60, r.timeout, r.resizing, r.typing), r.fps)
            << "timeout " << r.timeout << " resizing " << r.resizing << " typing " << r.typing;
}

TEST(FramePacing, SecondaryLayoutPathInsertsBeforeTheLastDotOfTheWholePath) {
    struct row {
        const char* in;
        const char* out;
    };
    for (const row r :
         {row{"/u/x/imgui.ini", "/u/x/imgui_secondary.ini"}, row{"/u/x.y/imgui", "/u/x_secondary.y/imgui"},
          row{"/u/imgui", "/u/imgui_secondary"}, row{"", ""}})
        EXPECT_EQ(secondary_ini_path(r.in), r.out) << r.in;
}

TEST(FramePacing, TimerKeepsTheRateAndRestartsAfterFallingBehind) {
    using clock = frame_timer::clock;
    using std::chrono::milliseconds;
    frame_timer timer;
    const clock::time_point t0{};
    // A timer that has started no frame is due at once, so the first frame has nothing to wait
    // for.
    EXPECT_TRUE(timer.due(t0));
    timer.frame_started(t0, 50); // 20 ms period
    EXPECT_FALSE(timer.due(t0 + milliseconds(19)));
    // The wait is what remains of the period: 20 ms less the 5 ms already gone.
    EXPECT_EQ(timer.wait_time(t0 + milliseconds(5)), std::chrono::duration_cast<clock::duration>(milliseconds(15)));
    // A frame that starts a little late keeps the schedule: the next is due 40 ms after t0.
    timer.frame_started(t0 + milliseconds(23), 50);
    // The due time advances from the old due time, not from the late start: 20 + 20 = 40 ms.
    // Counting from the start at 23 ms would give 43 and let the rate drift down with each late
    // frame.
    EXPECT_FALSE(timer.due(t0 + milliseconds(39)));
    EXPECT_TRUE(timer.due(t0 + milliseconds(40)));
    // Far behind: no burst of catch-up frames, the next is a whole period after this one.
    timer.frame_started(t0 + milliseconds(200), 50);
    // The due time was 40 ms, and adding one period would give 60, long past at 200 ms. The
    // schedule is therefore dropped and restarted from this frame, 200 + 20 = 220 ms.
    EXPECT_FALSE(timer.due(t0 + milliseconds(219)));
    EXPECT_TRUE(timer.due(t0 + milliseconds(220)));
}

TEST(FrameDemand, WithoutARedrawPeriodEveryFrameIsDrawn) {
    // Ten signal-free frames use up the follow-up frames a new window starts with, so the answers
    // below can come only from the period. Zero and negative periods both mean drawing without
    // pause.
    frame_demand demand;
    for (int i = 0; i < 10; ++i)
        demand.frame_drawn({});
    EXPECT_TRUE(demand.needed({}, 0.0, 0.0));
    EXPECT_TRUE(demand.needed({}, -1.0, 0.0));
}

// A window whose start-up frames are over and that saw nothing since.
frame_demand settled_demand() {
    // A new frame_demand already owes follow_up_frames frames, and each frame drawn without a
    // signal pays off one. This loop brings the debt to exactly zero; tests that skip it would see
    // needed() return true for that reason alone.
    frame_demand demand;
    for (int i = 0; i < frame_demand::follow_up_frames; ++i)
        demand.frame_drawn({});
    return demand;
}

TEST(FrameDemand, AnIdleWindowWaitsForTheRedrawPeriod) {
    const frame_demand demand = settled_demand();
    // The arguments are the signals, the redraw period and the seconds since the last frame. The
    // period's end counts as reached: 29.999 s is too early and 30.0 s is enough.
    EXPECT_FALSE(demand.needed({}, 30.0, 0.0));
    EXPECT_FALSE(demand.needed({}, 30.0, 29.999));
    EXPECT_TRUE(demand.needed({}, 30.0, 30.0));
}

TEST(FrameDemand, EachSignalAsksForAFrameAtOnce) {
    struct row {
        const char* name;
        frame_signals signals;
    };
    // The first four rows fill frame_signals by position: events, queued work, redraw requested,
    // interface active. A field inserted among or before them would silently change what these
    // rows test, which is why the later fields are named.
    const row rows[] = {
        {"events", {true, false, false, false}},
        {"queued work", {false, true, false, false}},
        {"redraw requested", {false, false, true, false}},
        {"interface active", {false, false, false, true}},
        {"popup opened or closed", {.popups_changed = true}},
        {"something new drawn", {.screen_changed = true}},
    };
    const frame_demand demand = settled_demand();
    // With zero seconds elapsed and no follow-up frames owed, the signal is the one thing that can
    // ask for the frame.
    for (const row& r : rows)
        EXPECT_TRUE(demand.needed(r.signals, 1.0, 0.0)) << r.name;
}

TEST(FrameDemand, FollowUpFramesAfterTheLastSignalThenSleep) {
    frame_demand demand = settled_demand();
    demand.frame_drawn({true, false, false, false});
    for (int i = 0; i < frame_demand::follow_up_frames; ++i) {
        EXPECT_TRUE(demand.needed({}, 1.0, 0.0)) << "follow-up frame " << i;
        demand.frame_drawn({});
    }
    EXPECT_FALSE(demand.needed({}, 1.0, 0.0));
    // A signal during the follow-up frames starts them again.
    demand.frame_drawn({false, false, false, true});
    demand.frame_drawn({});
    // The second signal sets the debt back to its full value and does not add to it. The frame
    // before left three owed, and adding four would make seven, so the window would still want
    // frames after the loop below.
    demand.frame_drawn({false, true, false, false});
    for (int i = 0; i < frame_demand::follow_up_frames; ++i)
        demand.frame_drawn({});
    EXPECT_FALSE(demand.needed({}, 1.0, 0.0));
}

// Follow-up frames after a run of drawn frames, one signal set per frame. A frame of light signals
// alone (pointer moves, something new drawn) leaves one, every other signal four; light signals never
// shorten the frames an earlier signal left, counted from that signal's frame.
TEST(FrameDemand, LightSignalsAloneLeaveOneFollowUpFrameEveryOtherSignalFour) {
    const frame_signals pointer{.pointer_moved = true};
    const frame_signals drew_new{.screen_changed = true};
    const frame_signals click{.events = true, .ui_active = true};
    const frame_signals release{.events = true};
    struct row {
        const char* name;
        std::vector<frame_signals> frames;
        int follow_ups;
    };
    // Each count is what remains owed after the last listed frame. A full signal sets 4, an empty
    // frame takes off 1, and a light frame leaves the larger of 1 and the earlier debt less 1.
    // Click, release, pointer gives 4, 4, 3; with an empty frame before the pointer it is 4, 4, 3,
    // 2. Once a release has run down to 0, a pointer move gives 1.
    const std::vector<row> rows = {
        {"pointer moves alone", {pointer}, 1},
        {"pointer moves frame after frame", {pointer, pointer, pointer}, 1},
        {"event", {release}, 4},
        {"queued work", {{.queued_work = true}}, 4},
        {"redraw requested", {{.redraw_requested = true}}, 4},
        {"interface active", {{.ui_active = true}}, 4},
        {"pointer moves with a key event", {{.events = true, .pointer_moved = true}}, 4},
        {"pointer drags with the button held", {{.ui_active = true, .pointer_moved = true}}, 4},
        {"pointer moves in the frame after a release", {click, release, pointer}, 3},
        {"pointer moves two frames after a release", {click, release, {}, pointer}, 2},
        {"pointer moves after the release's frames ran out", {release, {}, {}, {}, {}, pointer}, 1},
        {"popup opened or closed", {{.popups_changed = true}}, 4},
        {"something new drawn", {drew_new}, 1},
        {"something new drawn frame after frame (an animation)", {drew_new, drew_new, drew_new}, 1},
        {"something new drawn in the frame after a release", {click, release, drew_new}, 3},
    };
    for (const row& r : rows) {
        frame_demand demand = settled_demand();
        for (const frame_signals& frame : r.frames) {
            // The run has to be one the shell could really draw, so each frame must be asked for
            // before it is recorded. The empty frames in the table pass because a release before
            // them still owes follow-ups.
            ASSERT_TRUE(demand.needed(frame, 1.0, 0.0)) << r.name;
            demand.frame_drawn(frame);
        }
        int follow_ups = 0;
        // The limit of 10 ends the loop when the demand never settles, so that the mistake shows
        // as a wrong count and not as a hang.
        while (demand.needed({}, 1.0, 0.0) && follow_ups < 10) {
            demand.frame_drawn({});
            ++follow_ups;
        }
        EXPECT_EQ(follow_ups, r.follow_ups) << r.name;
    }
    // A new window's first frames stay when the pointer moves over it.
    frame_demand fresh;
    fresh.frame_drawn(pointer);
    // The pointer move takes off one start-up frame, as an empty frame would, and does not cut the
    // debt to the single frame it leaves by itself.
    EXPECT_EQ(fresh.follow_up(), frame_demand::follow_up_frames - 1);
}

TEST(FrameDemand, AFreshWindowDrawsItsFirstFrames) { EXPECT_TRUE(frame_demand().needed({}, 1.0, 0.0)); }

TEST(FrameDemand, AWantedFrameDatesFromThePreviousFrameTheIdlePeriodOrItsSignal) {
    struct row {
        const char* name;
        frame_demand demand;
        frame_signals signals;
        double period, since, wanted_after;
    };
    // The last two numbers are the seconds from the previous frame to now and to the moment the
    // frame became wanted. Continuous drawing or owed follow-ups date it from the previous frame,
    // 0.0, even when a signal arrives too. Otherwise it is the earlier of now and the period's
    // end: an event at 12 s gives 12, but a request at 31 s gives 30, since the idle frame was due
    // already.
    const row rows[] = {
        {"every frame drawn", settled_demand(), {}, 0.0, 0.2, 0.0},
        {"follow-up frames", frame_demand(), {}, 30.0, 0.2, 0.0},
        {"interface turns active while idle", settled_demand(), {false, false, false, true}, 30.0, 5.0, 5.0},
        {"key pressed while idle", settled_demand(), {true, false, false, true}, 30.0, 8.0, 8.0},
        {"interface active during follow-up frames", frame_demand(), {false, false, false, true}, 30.0, 0.2, 0.0},
        {"idle frame", settled_demand(), {}, 30.0, 30.4, 30.0},
        {"event while idle", settled_demand(), {true, false, false, false}, 30.0, 12.0, 12.0},
        {"request after the idle frame was due", settled_demand(), {false, false, true, false}, 30.0, 31.0, 30.0},
    };
    for (const row& r : rows) {
        ASSERT_TRUE(r.demand.needed(r.signals, r.period, r.since)) << r.name;
        EXPECT_DOUBLE_EQ(r.demand.wanted_after(r.signals, r.period, r.since), r.wanted_after) << r.name;
    }
}

// A text field's caret asks for a frame when it shows or hides and none between; the blink that frame
// draws asks for none after it, while what a frame of input draws gets its follow-up frames.
TEST(FrameDemand, ACaretAsksForAFrameAtEachChangeAndNoneBetween) {
    struct row {
        const char* name;
        double caret, period, idle_after;
    };
    // The idle frame falls at the earlier of the caret change and the redraw period, so 0.4
    // against 30 gives 0.4 and 40 against 30 gives 30. A negative caret time means there is no
    // caret, unlike 0.0, which asks for a frame at once.
    const row rows[] = {
        {"caret changes before the idle frame", 0.4, 30.0, 0.4},
        {"caret changes at once", 0.0, 30.0, 0.0},
        {"caret changes after the idle frame", 40.0, 30.0, 30.0},
        {"no caret", -1.0, 30.0, 30.0},
    };
    for (const row& r : rows) {
        const frame_demand demand = settled_demand();
        const frame_signals caret{.caret_change_after = r.caret};
        EXPECT_DOUBLE_EQ(frame_demand::idle_frame_after(caret, r.period), r.idle_after) << r.name;
        // A caret that changes at once has no earlier moment at which the frame could be unwanted,
        // so that row skips this check.
        if (r.idle_after > 0.0) {
            EXPECT_FALSE(demand.needed(caret, r.period, r.idle_after - 0.001)) << r.name;
        }
        ASSERT_TRUE(demand.needed(caret, r.period, r.idle_after)) << r.name;
        // Asking 0.01 s late must still give the moment of the change, because the wait is
        // measured from there.
        EXPECT_DOUBLE_EQ(demand.wanted_after(caret, r.period, r.idle_after + 0.01), r.idle_after) << r.name;
    }

    // Blink after blink: one frame each, none between.
    frame_demand demand = settled_demand();
    frame_signals next{.caret_change_after = 0.8};
    for (int blink = 0; blink < 4; ++blink) {
        ASSERT_FALSE(demand.needed(next, 30.0, next.caret_change_after - 0.001)) << "blink " << blink;
        ASSERT_TRUE(demand.needed(next, 30.0, next.caret_change_after)) << "blink " << blink;
        demand.frame_drawn(next);
        // The waits run 0.8, 0.4, 0.8, 0.4 s. Here screen_changed reports the blink just drawn,
        // and the demand has to tell it from the same signal after other frames, where it does ask
        // for one. Otherwise each blink would cause another frame.
        next = {.screen_changed = true, .caret_change_after = blink % 2 == 0 ? 0.4 : 0.8};
        EXPECT_FALSE(demand.needed(next, 30.0, 0.0)) << "the blink of frame " << blink << " asked for a frame";
    }
    // A key typed: its frame and the follow-ups, the new text among them, then the caret's frames.
    demand.frame_drawn({.events = true, .caret_change_after = 1.1});
    for (int i = 0; i < frame_demand::follow_up_frames; ++i) {
        // The typed text shows up as a change in the first follow-up frame. As a light signal it
        // must neither shorten nor extend the debt: after the key 4 are owed, then 3, 2, 1 and 0.
        const frame_signals after{.screen_changed = i == 0, .caret_change_after = 1.1};
        ASSERT_TRUE(demand.needed(after, 30.0, 0.0)) << "follow-up frame " << i;
        demand.frame_drawn(after);
    }
    EXPECT_FALSE(demand.needed({.caret_change_after = 1.0}, 30.0, 0.0));
    EXPECT_TRUE(demand.needed({.caret_change_after = 1.0}, 30.0, 1.0));
}

// The view controller's road from a signal to the watchdog: the frame is wanted from
// last frame + wanted_after and drawn a frame period later.
TEST(DrawWatchdog, AKeyPressAfterAnIdlePeriodIsNoDrawGap) {
    using namespace std::chrono;
    // An hour past the clock's epoch keeps t0 distinct from a default time point and leaves room
    // for times before it.
    const auto t0 = draw_watchdog::clock::time_point{} + hours(1);
    for (const double idle_s : {7.0, 24.0}) {
        frame_demand demand = settled_demand();
        draw_watchdog watchdog;
        // The first call only gives the watchdog a previous draw to measure from; the gap under
        // test is the one ended by the second call.
        watchdog.main_draw_call(t0, t0);
        // The key goes down idle_s after the last frame: an event, and a key held.
        const frame_signals key_down{true, false, false, true};
        ASSERT_TRUE(demand.needed(key_down, 30.0, idle_s));
        const auto at = [&](double s) {
            return t0 + duration_cast<draw_watchdog::clock::duration>(duration<double>(s));
        };
        // For 7 s idle the frame is wanted at t0 + 7 s and drawn at t0 + 7.016 s, a wait of 16 ms.
        // Dating it from the last frame would give 7016 ms and a false warning. Both idle times
        // are shorter than the 30 s period, so it is the key that makes the frame wanted.
        const auto wanted = at(demand.wanted_after(key_down, 30.0, idle_s));
        const auto drawn = at(idle_s) + milliseconds(16);
        EXPECT_EQ(watchdog.main_draw_call(drawn, wanted), 0) << "idle " << idle_s << " s";
    }
}

TEST(DrawWatchdog, CountsOnlyTheTimeAWantedFrameWaitedAboveHalfASecond) {
    using us = std::chrono::microseconds;
    const auto t0 = draw_watchdog::clock::time_point{} + std::chrono::hours(1);
    struct row {
        const char* name;
        us wanted, drawn; // after the previous main draw call at t0
        std::int64_t reported_ms;
    };
    // The wait runs from the later of the wanted time and the previous draw, in whole
    // milliseconds, and is reported only above 500. So 500.9 ms counts as 500 and gives 0, and a
    // frame wanted 5 s before t0 but drawn 700 ms after it gives 700, not 5700.
    const row rows[] = {
        {"wanted throughout, drawn after 501 ms", us(0), us(501'000), 501},
        {"wanted throughout, drawn after 500.9 ms", us(0), us(500'900), 0},
        {"wanted since before the previous draw", us(-5'000'000), us(700'000), 700},
        {"idle 30 s, drawn as the period ended", us(30'000'000), us(30'002'000), 0},
        {"event after 20 s idle, held up 600 ms", us(20'000'000), us(20'600'000), 600},
    };
    for (const row& r : rows) {
        draw_watchdog watchdog;
        // With no previous draw there is nothing to measure, even though the wanted time passed
        // here lies an hour back.
        EXPECT_EQ(watchdog.main_draw_call(t0, draw_watchdog::clock::time_point{}), 0) << "the first call never warns";
        EXPECT_EQ(watchdog.main_draw_call(t0 + r.drawn, t0 + r.wanted), r.reported_ms) << r.name;
        // Calls that report nothing are counted too, the first one included.
        EXPECT_EQ(watchdog.main_draw_count(), 2) << r.name;
    }
}

TEST(FramesInFlight, CompletesOldestFirstKeepingTheNewestUnfinished) {
    int buffers[6] = {};
    struct row {
        std::size_t unfinished;
        std::vector<int> completed; // indexes into buffers, in completion order
    };
    // The number is how many of the newest buffers may still be unfinished. With six held, 2
    // completes the four oldest and 0 completes them all. The row with 9 asks to keep more than
    // there are: the unsigned subtraction 6 - 9 must not wrap round and complete anything.
    for (const row& r : {row{2, {0, 1, 2, 3}}, row{0, {0, 1, 2, 3, 4, 5}}, row{6, {}}, row{9, {}}}) {
        frames_in_flight f;
        for (int i = 0; i < 6; ++i)
            f.add(frame_buffer{&buffers[i], i % 2 == 1, {0, 0}});
        std::vector<int> order;
        f.complete_all_but_newest(r.unfinished, [&](frame_buffer& b) {
            // The backend pointers point into the local array, so subtracting its start turns each
            // one back into the index used in the table.
            order.push_back(static_cast<int>(static_cast<int*>(b.backend) - buffers));
            EXPECT_EQ(b.key(), b.backend);
        });
        EXPECT_EQ(order, r.completed) << "unfinished " << r.unfinished;
        EXPECT_EQ(f.size(), 6u - r.completed.size()) << "unfinished " << r.unfinished;
    }
}

TEST(FramesInFlight, RecordsWithoutABackEndBufferCompleteAtOnceUnderTheirOwnKey) {
    frames_in_flight f;
    frame_buffer& rec = f.add(frame_buffer{});
    // The key is taken before completion because the record is removed by it, after which rec must
    // not be used. Without a backend pointer the key is the record's own address, so the record
    // has to stay in place until its callback has run.
    void* key = rec.key();
    EXPECT_EQ(key, static_cast<void*>(&rec));
    std::vector<void*> keys;
    // Up to two unfinished buffers are allowed and just one is held, yet it completes: with no
    // backend buffer there is nothing to wait for.
    f.complete_all_but_newest(2, [&](frame_buffer& b) { keys.push_back(b.key()); });
    EXPECT_EQ(keys, std::vector<void*>{key});
    EXPECT_EQ(f.size(), 0u);
}

TEST(GeometryText, ReadsFiveNumbersAndNeedsAPositiveSize) {
    struct row {
        const char* text;
        int fields;
        bool valid;
        window_rect content;
        int screen;
    };
    // Reading stops at the first thing that does not fit, and the numbers read so far are kept:
    // "1;2;3" gives three fields and a height of 0. Text after the fifth number is ignored.
    // Validity needs all five fields and a positive width and height, while the position may be
    // negative.
    for (const row& r : {row{"100;200;640;480;1", 5, true, {100, 200, 640, 480}, 1},
                         row{"100;200;0;480;1", 5, false, {100, 200, 0, 480}, 1}, row{"abc", 0, false, {}, 0},
                         row{"", 0, false, {}, 0}, row{"-5;-6;7;8;0 and more", 5, true, {-5, -6, 7, 8}, 0},
                         row{"1;2;3", 3, false, {1, 2, 3, 0}, 0}}) {
        const parsed_geometry g = parse_geometry(r.text);
        EXPECT_EQ(g.fields, r.fields) << r.text;
        EXPECT_EQ(g.valid(), r.valid) << r.text;
        EXPECT_EQ(g.content, r.content) << r.text;
        EXPECT_EQ(g.screen_index, r.screen) << r.text;
    }
    EXPECT_EQ(format_geometry({1322, 10, 1280, 720}, 0), "1322;10;1280;720;0");
    // Writing and reading back must agree for negative positions too, since the same text carries
    // a window's place in both directions.
    const parsed_geometry back = parse_geometry(format_geometry({-40, 7, 640, 480}, 2));
    EXPECT_EQ(back.content, (window_rect{-40, 7, 640, 480}));
    EXPECT_EQ(back.screen_index, 2);
}

TEST(GeometryText, ClampMovesAndShrinksAFrameIntoTheVisibleArea) {
    const window_rect screen{0, 25, 1920, 1055}; // a panel above
    struct row {
        window_rect frame, expected;
    };
    // The size is cut to the area first, and then the position is moved so that the whole frame
    // fits. For the second row the largest x is 1920 - 1280 = 640, and y rises from 10 to the
    // area's top at 25. For the third, the bottom edge is 25 + 1055 = 1080, so y becomes 1080 -
    // 480 = 600.
    for (const row& r :
         {row{{100, 200, 640, 480}, {100, 200, 640, 480}}, row{{1322, 10, 1280, 720}, {640, 25, 1280, 720}},
          row{{-50, 900, 640, 480}, {0, 600, 640, 480}}, row{{10, 10, 4000, 3000}, {0, 25, 1920, 1055}},
          row{{1920 + 5, 25, 100, 100}, {1820, 25, 100, 100}}}) {
        const window_rect got = clamp_window_frame_to_screen(r.frame, &screen);
        EXPECT_EQ(got, r.expected) << format_geometry(r.frame, 0) << " -> " << format_geometry(got, 0);
    }
    // Without a visible area there is nothing to fit into, so position and size come back
    // unchanged.
    EXPECT_EQ(clamp_window_frame_to_screen({-9, -9, 5000, 5000}, nullptr), (window_rect{-9, -9, 5000, 5000}));
}

TEST(TitleBarDrag, PressesRightOfTheStartInsideTheStripMoveTheWindow) {
    title_bar_drag strip;
    EXPECT_EQ(strip.press(500, 10, 0.0), title_bar_drag::press_result::pass_through) << "disabled";
    strip.configure(true, 400);
    EXPECT_EQ(strip.press(399, 10, 1.0), title_bar_drag::press_result::pass_through);
    EXPECT_EQ(strip.press(450, 30, 2.0), title_bar_drag::press_result::pass_through) << "below the strip";
    // The start position itself belongs to the strip: 399 passes through and 400 drags. This press
    // also fixes the point (400, 10) that the moves and the release below are measured from.
    EXPECT_EQ(strip.press(400, 10, 3.0), title_bar_drag::press_result::drag);
    int x = 0, y = 0;
    // The cursor moved 25 right and 5 down relative to the window at (100, 50).
    ASSERT_TRUE(strip.move(425, 15, 100, 50, x, y));
    EXPECT_EQ(x, 125);
    EXPECT_EQ(y, 55);
    // Let go 60 right and 20 down of the press on the screen, the window still at (100, 50): the
    // release's own place moves it, whatever moves came before.
    ASSERT_TRUE(strip.release(560, 80, 0, 0, x, y));
    EXPECT_EQ(x, 160);
    EXPECT_EQ(y, 70);
    EXPECT_FALSE(strip.dragging());
    EXPECT_FALSE(strip.move(430, 15, 125, 55, x, y));
    EXPECT_FALSE(strip.release(430, 15, 125, 55, x, y)) << "a release after the drag ended";
    // This press comes 0.2 s after the one at 3.0 and makes a double click, which starts no drag.
    // The next, 0.8 s later, is too slow to pair with it.
    EXPECT_EQ(strip.press(400, 10, 3.2), title_bar_drag::press_result::double_click);
    EXPECT_FALSE(strip.dragging());
    EXPECT_FALSE(strip.release(400, 10, 0, 0, x, y)) << "the double click's release moves nothing";
    EXPECT_EQ(strip.press(400, 10, 4.0), title_bar_drag::press_result::drag) << "a slow second press drags";
    // A release that moves nothing still returns true, because it ends a drag; the window's own
    // position comes back.
    ASSERT_TRUE(strip.release(400, 10, 160, 70, x, y)) << "let go where pressed";
    EXPECT_EQ(x, 160);
    EXPECT_EQ(y, 70);
    strip.set_hidden(true);
    EXPECT_EQ(strip.press(500, 10, 9.0), title_bar_drag::press_result::pass_through) << "hidden in full screen";
}

TEST(DropFilter, AcceptsListedExtensionsCaseInsensitively) {
    struct row {
        const char* path;
        bool accepted;
    };
    // The extension is taken from the last path component, with a trailing slash ignored, so a
    // folder named like a clip is accepted while a dot in a parent folder does not count. A name
    // that only starts with a dot, or ends in one, has no extension. "jpe" shows that the whole
    // extension must match, not its beginning.
    const row rows[] = {
        {"/a/PHOTO.JPG", true}, {"/a/clip.mov", true},     {"/a/folder.mov/", true}, {"/a/b.MXF", true},
        {"/a/pic.jpe", false},  {"/a/noextension", false}, {"/a.png/readme", false}, {"/a/.png", false},
        {"/a/x.", false},       {"raw.arw", true},
    };
    for (const row& r : rows)
        EXPECT_EQ(is_acceptable_drop_path(r.path), r.accepted) << r.path;
    // The sizes are pinned, so adding or removing an accepted extension also means changing the
    // number here.
    EXPECT_EQ(drop_image_extensions().size(), 12u);
    EXPECT_EQ(drop_video_extensions().size(), 19u);
}

TEST(DropFilter, KeepsOnlyAcceptedPathsInOrder) {
    const char* paths[] = {"/a/one.png", "/a/notes.txt", "/a/two.exr"};
    EXPECT_EQ(filter_dropped_paths(paths), (std::vector<std::string>{"/a/one.png", "/a/two.exr"}));
}

TEST(ServiceCheckIn, SecondCheckInUnderTheSameNameFailsWithTheLogLine) {
    orvo::test::log_capture capture;
    // The process id keeps test runs at the same time from taking each other's name.
    const std::string name = "test.orvo.checkin." + std::to_string(::getpid());
    // The name stays taken for as long as this descriptor is open, so it must not be closed before
    // the second check-in.
    const int first = orvo::check_in_service(name.c_str());
    ASSERT_GE(first, 0);
    EXPECT_EQ(orvo::check_in_service(name.c_str()), -1);
    const auto errors = capture.at("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Failed to check in Mach port: Address already in use");
    ::close(first);
    const int again = orvo::check_in_service(name.c_str());
    EXPECT_GE(again, 0) << "the name is free again once the socket closed";
    ::close(again);
}

TEST(Sigterm, HandlerOnlyRecordsTheSignalAndOpenDialogsSeeIt) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        clear_sigterm();
        install_sigterm_handler();
        EXPECT_FALSE(sigterm_received()) << signal;
        EXPECT_FALSE(orvo::core::file_dialogs::cancel_requested()) << signal;
        // A signal raised by the thread itself is handled before raise returns, so the flag can be
        // read straight away with no waiting.
        ASSERT_EQ(std::raise(signal), 0); // the process survives: the handler only sets the flag
        EXPECT_TRUE(sigterm_received()) << signal;
        EXPECT_TRUE(orvo::core::file_dialogs::cancel_requested()) << "an open dialog closes, signal " << signal;
        clear_sigterm();
        std::signal(signal, SIG_DFL);
    }
    // The cancel check is shared by the whole process, so it is set back to null before other
    // tests run.
    orvo::core::file_dialogs::set_cancel_check(nullptr);
}

// The smallest app that can be built: it declines in on_entry, while init would succeed and counts
// its calls, so a count above zero shows that the refusal was ignored.
struct refusing_app : orvo::app {
    int inits = 0;
    bool on_entry() override { return false; }
    void on_exit() override {}
    bool init() override { return ++inits > 0; }
    void draw() override {}
    void shutdown() override {}
};

TEST(Run, OnEntryRefusingReturnsAtOnceWithoutWindowOrSettingsCopy) {
    refusing_app app;
    orvo::app_settings settings;
    settings.title = "never shown";
    orvo::app::run(app, settings);
    EXPECT_EQ(app.inits, 0);
    // The window and the settings are globals. These two checks hold only if no earlier test in
    // the same process left a window or a title behind.
    EXPECT_EQ(g_main_wnd, nullptr);
    EXPECT_EQ(g_app_settings.title, nullptr);
}

TEST(AppServices, WithoutAMainWindowReportEmptyState) {
    refusing_app app;
    EXPECT_STREQ(app.get_window_state(), "0;0;0;0;-1");
    // Starting from 5 shows that the call writes zeros itself and does not just leave the
    // arguments alone.
    std::int32_t w = 5, h = 5;
    orvo::app_get_window_content_size(w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(app.get_window_handle(), nullptr);
    EXPECT_EQ(app.get_pixel_fmt(), orvo::system::texture::pixel_format::rgba8_unorm);
}

// Both completion handlers of a main frame go through the render system's one path: the callbacks
// filed under the completed buffer, and only those, become one task named after the handler.
TEST(FrameCompletion, EachCompletedBufferQueuesItsOwnCallbacksAsOneNamedTask) {
    orvo::system::testing::system_services services;
    auto& rs = services.render();
    // Only the addresses of these integers matter: they stand in as the identities under which
    // callbacks are filed.
    int frame_buffer = 0, async_buffer = 0, next_async = 0;
    std::vector<std::string> ran;
    rs.command_buffer = &frame_buffer;
    rs.async_command_buffer = &async_buffer;
    rs.on_frame_complete([&] { ran.push_back("frame"); });
    rs.on_async_frame_complete([&] { ran.push_back("async"); });
    // A callback is filed under the buffer that is current when it is registered. Switching the
    // pointer first puts the third callback under another key, so completing async_buffer must not
    // run it.
    rs.async_command_buffer = &next_async;
    rs.on_async_frame_complete([&] { ran.push_back("next async"); });

    struct step {
        void (*handler)(void*);
        void* buffer;
        const char* name_part;
        std::vector<std::string> expected;
    };
    // The async buffer completes first although its callback was registered second. The list of
    // callbacks run is never cleared between steps, so the second step expects both names.
    const step steps[] = {
        {orvo::crossplatform_app::execute_async_complete_frame_callbacks,
         &async_buffer,
         "execute_async_complete_frame_callbacks",
         {"async"}},
        {orvo::crossplatform_app::execute_complete_frame_callbacks,
         &frame_buffer,
         "execute_complete_frame_callbacks",
         {"async", "frame"}},
    };
    auto& queue = services.tasks().m_context->main_thread_queue;
    for (const auto& s : steps) {
        // The handler only queues the work. The test then takes the task and runs it, as the main
        // thread would, so the callback's effect is checked after task.function() and not here.
        s.handler(s.buffer);
        ASSERT_EQ(queue.pending(), 1u) << s.name_part;
        orvo::system::task_context task;
        ASSERT_TRUE(queue.take(task));
        EXPECT_NE(task.name.find(s.name_part), std::string::npos) << task.name;
        task.function();
        EXPECT_EQ(ran, s.expected) << s.name_part;
    }
    EXPECT_EQ(rs.frame_complete_callbacks.count(&next_async), 1u); // still waits for its own buffer
}

} // namespace
