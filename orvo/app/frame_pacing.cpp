/*
 * Frame-rate choices, the second settings path and the timer that spaces frames. The timer keeps
 * the next due time: wait_time reads it and frame_started moves it on.
 */
#include "orvo/app/frame_pacing.h"

#include <algorithm>
#include <cmath>

namespace orvo::shell {

int clamp_preferred_fps(int fps) { return std::clamp(fps, min_preferred_fps, max_preferred_fps); }

float effective_ui_scale(float ui_scaling) { return ui_scaling > 0.5f ? ui_scaling : 1.0f; }

int main_window_target_fps(int preferred, double idle_timeout_seconds, bool interaction_active,
                           bool text_input_active) {
    if (interaction_active || text_input_active || !(idle_timeout_seconds > 0.0))
        return preferred;
    // A timeout of 0.3 s gives 3 frames a second, and 2 s gives 0, raised to 1. Comparing as
    // double first keeps a tiny timeout from overflowing the int.
    const double per_second = std::floor(1.0 / idle_timeout_seconds);
    if (per_second >= static_cast<double>(preferred))
        return preferred;
    const int n = static_cast<int>(per_second);
    return n < 2 ? 1 : n;
}

std::string secondary_ini_path(std::string_view ini_path) {
    if (ini_path.empty())
        return {};
    std::string out(ini_path);
    const auto dot = out.rfind('.');
    if (dot == std::string::npos)
        out += "_secondary";
    else
        out.insert(dot, "_secondary");
    return out;
}

frame_timer::clock::duration frame_timer::wait_time(clock::time_point now) const {
    if (due(now))
        return clock::duration::zero();
    return m_next - now;
}

void frame_timer::frame_started(clock::time_point now, int fps) {
    const auto period =
        std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / std::max(fps, 1)));
    // Stepping from the due time keeps the average rate: with a 16 ms period, a frame 5 ms late
    // leaves 11 ms to the next. More than a period late, the schedule restarts from now instead of
    // bursting to catch up.
    if (!m_started || now - m_next > period)
        m_next = now + period;
    else
        m_next += period;
    m_started = true;
}

} // namespace orvo::shell
