/*
 * Decides when a window draws, from the signals seen, a count of follow-up frames and a flag for a
 * caret-only frame. The queries read that state and frame_drawn advances it, so it is called once
 * per drawn frame. The watchdog keeps its own state.
 */
#include "orvo/app/frame_demand.h"

#include <algorithm>

namespace orvo::shell {

frame_signals frame_demand::counted(const frame_signals& signals) const {
    frame_signals out = signals;
    if (m_caret_frame)
        out.screen_changed = false;
    return out;
}

bool frame_demand::needed(const frame_signals& seen, double redraw_period, double since_last_frame) const {
    const frame_signals signals = counted(seen);
    // Written as a negated comparison so that a NaN period, like zero, means drawing always.
    if (!(redraw_period > 0.0) || signals.any() || m_follow_up > 0)
        return true;
    return since_last_frame >= idle_frame_after(signals, redraw_period);
}

double frame_demand::idle_frame_after(const frame_signals& signals, double redraw_period) {
    if (signals.caret_change_after >= 0.0)
        return std::min(signals.caret_change_after, redraw_period);
    return redraw_period;
}

double frame_demand::wanted_after(const frame_signals& seen, double redraw_period, double since_last_frame) const {
    const frame_signals signals = counted(seen);
    if (!(redraw_period > 0.0) || m_follow_up > 0)
        return 0.0;
    // An interface that turns active while the window idles (a key pressed) is a new signal: its
    // frame is wanted from the moment it was seen, not from the idle window's last frame.
    const double idle = idle_frame_after(signals, redraw_period);
    if (signals.any())
        return std::min(since_last_frame, idle);
    return idle;
}

void frame_demand::frame_drawn(const frame_signals& seen) {
    const frame_signals signals = counted(seen);
    // Set before the count changes below, and after counted() has used the previous frame's flag.
    m_caret_frame = !signals.any() && m_follow_up == 0 && signals.caret_change_after >= 0.0;
    if (signals.any_but_light())
        m_follow_up = follow_up_frames;
    else if (signals.pointer_moved || signals.screen_changed)
        m_follow_up = std::max(m_follow_up - 1, pointer_follow_up_frames);
    else if (m_follow_up > 0)
        --m_follow_up;
}

std::int64_t draw_watchdog::main_draw_call(clock::time_point now, clock::time_point wanted_since) {
    if (!m_started) {
        m_started = true;
        m_last_main_draw = now;
    }
    // The first call has just set the last draw to now, so it can report no wait. Later, a want
    // older than the previous draw counts from that draw.
    const auto since = std::max(wanted_since, m_last_main_draw);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
    m_last_main_draw = now;
    ++m_main_draw_count;
    return waited > max_gap_ms ? waited : 0;
}

} // namespace orvo::shell
