// Whether a window draws its next frame, and the main window's draw watchdog. For an application that
// draws on demand a window draws only when something can change what it shows: input or window
// events, queued main-thread work, a frame the application asked for, held buttons and keys, an
// active item or a live resize, a popup or menu that opened or closed, the pointer
// moving, a frame that drew something new; then a few frames more for the interface to settle (one
// after a frame whose only news is the pointer moving or something new drawn). A popup that stays
// open and unchanged asks for nothing, and a text field being edited asks only for a frame when its
// caret shows or hides; what that frame draws anew is the blink, which asks for no frame after it.
// Otherwise the window waits, drawing one frame when the application's redraw period has passed.
// Without a period every frame the pacing allows is drawn. Pure logic.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvo::shell {

// What was seen since the previous frame of the window.
struct frame_signals {
    bool events = false;           // input or window events (expose, resize, focus, moves)
    bool queued_work = false;      // main-thread tasks ran or wait, frame-completion work pending
    bool redraw_requested = false; // the application asked for a frame
    bool ui_active = false;        // held button or key, active item but a text field edited, resize
    bool pointer_moved = false;    // the mouse pointer moved over the window
    bool popups_changed = false;   // the last frame opened or closed a popup, menu or box
    bool screen_changed = false;   // the last frame drew something other than the frame before it
    // Seconds after the previous frame's start at which a text field's caret shows or hides; negative
    // while no caret blinks.
    double caret_change_after = -1.0;

    // Any signal but the light ones: the pointer moving, a frame that drew something new.
    bool any_but_light() const { return events || queued_work || redraw_requested || ui_active || popups_changed; }
    bool any() const { return any_but_light() || pointer_moved || screen_changed; }
};

class frame_demand {
public:
    // Frames drawn after the last signal, so that the interface settles (hover, layout, popups
    // closing, resources released a few frames later).
    static constexpr int follow_up_frames = 4;
    // Frames drawn after a frame whose only news is light: the pointer moving (the next
    // frame applies the cursor shape the moved-to item chose and shows a tooltip that appeared hidden,
    // sized) or something new drawn (an animation, such as a box's dimming fading in, keeps its frames
    // coming until one draws what the frame before it drew).
    static constexpr int pointer_follow_up_frames = 1;

    // Whether the next frame is drawn, `since_last_frame` seconds after the previous one started;
    // `redraw_period` is the application's on-demand period (0 or less: always).
    bool needed(const frame_signals& signals, double redraw_period, double since_last_frame) const;
    // Seconds after the previous frame's start at which a window that nothing else asks a frame of
    // draws one: the redraw period, or the caret's next change when that comes first. Meaningful with
    // a period only.
    static double idle_frame_after(const frame_signals& signals, double redraw_period);
    // Seconds after the previous frame's start from which the next frame has been wanted, asked while
    // needed() holds `since_last_frame` seconds after it: 0 while frames run on (no period, follow-up
    // frames, which an active interface keeps going); idle_frame_after for the idle frame or the
    // caret's; for a new signal, an interface turning active among them, the moment it was seen
    // (since_last_frame), unless the idle frame was already due.
    double wanted_after(const frame_signals& signals, double redraw_period, double since_last_frame) const;
    // A frame is being drawn for these signals. A frame of light signals alone counts as one of the
    // follow-up frames still pending from an earlier signal, and leaves at least
    // pointer_follow_up_frames after it. A frame drawn for a caret's change alone leaves none.
    void frame_drawn(const frame_signals& signals);
    int follow_up() const { return m_follow_up; }

private:
    // The signals that count: the screen change a caret's frame leaves is its blink.
    frame_signals counted(const frame_signals& signals) const;

    int m_follow_up = follow_up_frames; // the first frames of a window count as follow-up frames
    bool m_caret_frame = false;         // the last frame was drawn for a caret's change alone
};

// The main window's draw watchdog: a draw call that comes more than max_gap_ms after its frame was
// wanted (and after the previous main draw call) marks a stall worth a warning. Time in which no
// frame was wanted, such as an on-demand window waiting for input, is no gap.
class draw_watchdog {
public:
    using clock = std::chrono::steady_clock;
    static constexpr std::int64_t max_gap_ms = 500;

    // Counts a main-window draw call at `now` whose frame has been wanted since `wanted_since` (a
    // time before the previous call: since that call). Returns the whole milliseconds it waited when
    // above max_gap_ms, else 0; the first call only starts the watch.
    std::int64_t main_draw_call(clock::time_point now, clock::time_point wanted_since);
    // Main-window draw calls counted so far.
    std::int32_t main_draw_count() const { return m_main_draw_count; }

private:
    bool m_started = false;
    clock::time_point m_last_main_draw{};
    std::int32_t m_main_draw_count = 0;
};

} // namespace orvo::shell
