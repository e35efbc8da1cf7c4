// Per-frame CPU profiler scopes, GPU spans and two scope timers. CPU and GPU scopes and the per-frame
// lists belong to the main thread; log_gpu_task and the history readers may be used from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvo::system {

struct profiler_task {
    double start = 0.0; // CPU scopes: seconds since the frame start; GPU spans: milliseconds
    double end = 0.0;
    std::string name;
    std::uint32_t color = 0xFFFFFFFFu; // ARGB
};

// Measures from construction to destruction against render_system::frame_start_us and appends the
// span to the CPU list of the frame's parity. Main thread, inside one frame, while the render system
// exists (without one the scope records nothing).
class scoped_profiler_task {
public:
    scoped_profiler_task(const char* name, std::uint32_t color);
    ~scoped_profiler_task();
    scoped_profiler_task(const scoped_profiler_task&) = delete;
    scoped_profiler_task& operator=(const scoped_profiler_task&) = delete;

private:
    profiler_task m_task;
};

// Appends {0, 0, name, color} to the GPU list of the current parity when destroyed. Main thread.
class scoped_profiler_gpu_task {
public:
    scoped_profiler_gpu_task(const char* name, std::uint32_t color);
    ~scoped_profiler_gpu_task();
    scoped_profiler_gpu_task(const scoped_profiler_gpu_task&) = delete;
    scoped_profiler_gpu_task& operator=(const scoped_profiler_gpu_task&) = delete;

private:
    profiler_task m_task;
};

// The GPU span history keeps the most recent gpu_task_history_capacity spans; older ones are dropped.
inline constexpr std::size_t gpu_task_history_capacity = 1024;

// Records {start * 1000, end * 1000, name, color} unless paused. Any thread (completion handlers).
void log_gpu_task(const char* name, double start_seconds, double end_seconds, std::uint32_t color);
void pause_gpu_tasks(bool paused);
// The recorded spans, oldest first.
std::vector<profiler_task> get_gpu_tasks();
// Empties the history.
void clear_gpu_tasks();

// Stores the milliseconds between construction and destruction (cut to 32 bits) into `out`.
class perf_timer_ms {
public:
    explicit perf_timer_ms(std::uint32_t& out);
    ~perf_timer_ms();
    perf_timer_ms(const perf_timer_ms&) = delete;
    perf_timer_ms& operator=(const perf_timer_ms&) = delete;

    static std::uint64_t now();
    // True when more than interval_ms passed since `last`, which is then set to now; else false and
    // `last` is left alone.
    static bool elapsed(std::uint64_t& last, std::uint32_t interval_ms);

private:
    std::uint32_t& m_out;
    std::uint64_t m_start;
};

// As perf_timer_ms in microseconds.
class perf_timer_mcs {
public:
    explicit perf_timer_mcs(std::uint32_t& out);
    ~perf_timer_mcs();
    perf_timer_mcs(const perf_timer_mcs&) = delete;
    perf_timer_mcs& operator=(const perf_timer_mcs&) = delete;

private:
    std::uint32_t& m_out;
    std::uint64_t m_start;
};

} // namespace orvo::system
