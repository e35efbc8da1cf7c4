#include "orvo/app/frame_demand.h"

#include "orvo/app/frame_pacing.h"

namespace orvo::shell {

double idle_frame_period(int preferred_fps, double idle_timeout_seconds) {
    if (!(idle_timeout_seconds > 0.0))
        return 0.0;
    const int fps = main_window_target_fps(preferred_fps, idle_timeout_seconds, false, false);
    return fps > 0 ? 1.0 / fps : 0.0;
}

bool frame_demand::needed(const frame_signals& signals, double idle_period, double since_last_frame) const {
    if (!(idle_period > 0.0) || signals.any() || m_follow_up > 0)
        return true;
    return since_last_frame >= idle_period;
}

void frame_demand::frame_drawn(const frame_signals& signals) {
    if (signals.any())
        m_follow_up = follow_up_frames;
    else if (m_follow_up > 0)
        --m_follow_up;
}

} // namespace orvo::shell
