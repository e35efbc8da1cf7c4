// Frame-rate rules of the shell's windows and the timer that paces the run loop to them. Pure logic
// on plain values; any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace orvo::shell {

inline constexpr int min_preferred_fps = 30;
inline constexpr int max_preferred_fps = 240;

// The settings' rate clamped to 30..240.
int clamp_preferred_fps(int fps);

// UI scale handed to the UI kit: values of 0.5 or less mean 1.0.
float effective_ui_scale(float ui_scaling);

// The main window's rate: the preferred one during a live resize or text input, or when the idle
// timeout t is not positive; else the whole part of 1/t (1 when below 2), never above preferred.
int main_window_target_fps(int preferred, double idle_timeout_seconds, bool interaction_active, bool text_input_active);

// The secondary window's layout file: "_secondary" inserted before the last '.' of the whole path
// (appended when there is none); an empty path stays empty.
std::string secondary_ini_path(std::string_view ini_path);

// Paces frames to a rate: a frame is due one period after the previous one started. A loop that fell
// more than a period behind starts again from now instead of catching up with a burst.
class frame_timer {
public:
    using clock = std::chrono::steady_clock;

    bool due(clock::time_point now) const { return !m_started || now >= m_next; }
    // Time to wait before the next frame is due; zero when it is.
    clock::duration wait_time(clock::time_point now) const;
    // Records a frame starting at `now` at `fps` frames per second (fps > 0).
    void frame_started(clock::time_point now, int fps);

private:
    bool m_started = false;
    clock::time_point m_next{};
};

} // namespace orvo::shell
