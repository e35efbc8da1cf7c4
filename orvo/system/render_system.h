// The render system's frame state: the frame counter and start time the shell writes at the start of
// every main-window frame, and the per-frame profiler lists. The shell writes the frame members on the
// main thread; frame_index may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "orvo/system/profiler.h"

namespace orvo::system {

class render_system {
public:
    inline static render_system* ptr = nullptr;

    std::atomic<std::uint64_t> frame_index{0};
    double frame_start_us = 0.0; // clock::now_us() at the start of the frame

    // Indexed by frame_index & 1: the pair filled in one frame stays untouched during the next and is
    // emptied at the start of the frame after.
    std::vector<profiler_task> cpu_profiler_tasks[2];
    std::vector<profiler_task> gpu_profiler_tasks[2];

    // Empties both lists of the current parity. Main thread, after frame_index and frame_start_us are set.
    void reset_current_frame_profilers();

    std::uint32_t current_parity() const { return static_cast<std::uint32_t>(frame_index.load() & 1u); }
};

// frame_index of the render system, 0 when there is none. Any thread.
std::uint64_t current_frame_index();

} // namespace orvo::system
