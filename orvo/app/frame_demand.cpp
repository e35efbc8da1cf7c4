#include "orvo/app/frame_demand.h"

#include <algorithm>

namespace orvo::shell {

bool frame_demand::needed(const frame_signals& signals, double redraw_period, double since_last_frame) const {
    if (!(redraw_period > 0.0) || signals.any() || m_follow_up > 0)
        return true;
    return since_last_frame >= redraw_period;
}

double frame_demand::wanted_after(const frame_signals& signals, double redraw_period, double since_last_frame) const {
    if (!(redraw_period > 0.0) || m_follow_up > 0)
        return 0.0;
    // An interface that turns active while the window idles (a key pressed) is a new signal: its
    // frame is wanted from the moment it was seen, not from the idle window's last frame.
    if (signals.any())
        return std::min(since_last_frame, redraw_period);
    return redraw_period;
}

void frame_demand::frame_drawn(const frame_signals& signals) {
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
    const auto since = std::max(wanted_since, m_last_main_draw);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
    m_last_main_draw = now;
    ++m_main_draw_count;
    return waited > max_gap_ms ? waited : 0;
}

} // namespace orvo::shell
