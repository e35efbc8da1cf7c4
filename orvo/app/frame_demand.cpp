#include "orvo/app/frame_demand.h"

namespace orvo::shell {

bool frame_demand::needed(const frame_signals& signals, double redraw_period, double since_last_frame) const {
    if (!(redraw_period > 0.0) || signals.any() || m_follow_up > 0)
        return true;
    return since_last_frame >= redraw_period;
}

void frame_demand::frame_drawn(const frame_signals& signals) {
    if (signals.any())
        m_follow_up = follow_up_frames;
    else if (m_follow_up > 0)
        --m_follow_up;
}

} // namespace orvo::shell
