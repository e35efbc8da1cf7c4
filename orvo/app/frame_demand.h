// Whether a window draws its next frame. For an application that draws on demand a window draws
// only when something can change what it shows: input or window events, queued main-thread work, a
// frame the application asked for, held buttons and keys, an active item, an open popup or menu,
// text input or a live resize; then a few frames more for the interface to settle. Otherwise it
// waits, drawing one frame when the application's redraw period has passed. Without a period every
// frame the pacing allows is drawn. Pure logic.
#pragma once

namespace orvo::shell {

// What was seen since the previous frame of the window.
struct frame_signals {
    bool events = false;           // input or window events (expose, resize, focus, moves)
    bool queued_work = false;      // main-thread tasks ran or wait, frame-completion work pending
    bool redraw_requested = false; // the application asked for a frame
    bool ui_active = false;        // held button or key, active item, open popup, text input, resize

    bool any() const { return events || queued_work || redraw_requested || ui_active; }
};

class frame_demand {
public:
    // Frames drawn after the last signal, so that the interface settles (hover, layout, popups
    // closing, resources released a few frames later).
    static constexpr int follow_up_frames = 4;

    // Whether the next frame is drawn, `since_last_frame` seconds after the previous one started;
    // `redraw_period` is the application's on-demand period (0 or less: always).
    bool needed(const frame_signals& signals, double redraw_period, double since_last_frame) const;
    // A frame is being drawn for these signals.
    void frame_drawn(const frame_signals& signals);
    int follow_up() const { return m_follow_up; }

private:
    int m_follow_up = follow_up_frames; // the first frames of a window count as follow-up frames
};

} // namespace orvo::shell
