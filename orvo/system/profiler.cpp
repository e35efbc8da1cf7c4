/*
 * Collects timing spans in two separate stores. Scope objects append on destruction to the render
 * system's CPU or GPU list for the current frame parity, while log_gpu_task feeds one process-wide
 * ring under its own mutex, and readers of that ring get a copy. The timers at the end write a
 * duration into the caller's variable and touch neither store.
 */
#include "orvo/system/profiler.h"

#include <mutex>

#include "orvo/system/clock.h"
#include "orvo/system/render_system.h"

namespace orvo::system {
namespace {

// GPU span history: a fixed ring, oldest entry overwritten once full.
struct gpu_task_history {
    std::mutex mutex;
    std::vector<profiler_task> ring; // grows to the capacity, then wraps
    // Stays 0 while the ring grows, so index 0 is the oldest span until the first overwrite.
    std::size_t next = 0;            // slot the next span goes to once the ring is full
    bool paused = false;
};

gpu_task_history& g_tasks() {
    static gpu_task_history h;
    return h;
}

// With frame_start_us at 2,000,000 and the clock at 2,004,000 the result is 0.004.
double seconds_since_frame_start(const render_system& rs) {
    return (static_cast<double>(clock::now_us()) - rs.frame_start_us) / 1'000'000.0;
}

} // namespace

void render_system::reset_current_frame_profilers() {
    // Must follow the frame_index update: frame 7 then clears what frame 5 left, whereas clearing
    // earlier would wipe the frame just recorded.
    const std::uint32_t p = current_parity();
    cpu_profiler_tasks[p].clear();
    gpu_profiler_tasks[p].clear();
}

std::uint64_t current_frame_index() {
    auto* rs = render_system::ptr;
    return rs ? rs->frame_index.load() : 0;
}

scoped_profiler_task::scoped_profiler_task(const char* name, std::uint32_t color) {
    m_task.name = name ? name : "";
    m_task.color = color;
    if (auto* rs = render_system::ptr)
        m_task.start = seconds_since_frame_start(*rs);
}

scoped_profiler_task::~scoped_profiler_task() {
    auto* rs = render_system::ptr;
    if (!rs)
        return;
    m_task.end = seconds_since_frame_start(*rs);
    // Parity is read here and not at construction, so a scope that spans a frame change lands in
    // the later frame's list.
    rs->cpu_profiler_tasks[rs->current_parity()].push_back(std::move(m_task));
}

scoped_profiler_gpu_task::scoped_profiler_gpu_task(const char* name, std::uint32_t color) {
    m_task.name = name ? name : "";
    m_task.color = color;
}

scoped_profiler_gpu_task::~scoped_profiler_gpu_task() {
    if (auto* rs = render_system::ptr)
        rs->gpu_profiler_tasks[rs->current_parity()].push_back(std::move(m_task));
}

void log_gpu_task(const char* name, double start_seconds, double end_seconds, std::uint32_t color) {
    auto& h = g_tasks();
    std::lock_guard lock(h.mutex);
    // Spans that arrive during a pause are lost, not queued; those already recorded stay readable.
    if (h.paused)
        return;
    profiler_task t{start_seconds * 1000.0, end_seconds * 1000.0, name ? name : "", color};
    if (h.ring.size() < gpu_task_history_capacity) {
        h.ring.push_back(std::move(t));
        return;
    }
    h.ring[h.next] = std::move(t);
    // The 1025th span replaces index 0 and moves next to 1, which is now the oldest entry.
    h.next = (h.next + 1) % gpu_task_history_capacity;
}

void pause_gpu_tasks(bool paused) {
    auto& h = g_tasks();
    std::lock_guard lock(h.mutex);
    h.paused = paused;
}

std::vector<profiler_task> get_gpu_tasks() {
    auto& h = g_tasks();
    std::lock_guard lock(h.mutex);
    std::vector<profiler_task> out;
    out.reserve(h.ring.size());
    // Starting at next gives age order: after 1025 spans it reads 1 to 1023, then 0. An empty ring
    // skips the loop, so the modulo never sees a zero size.
    for (std::size_t i = 0; i < h.ring.size(); ++i)
        out.push_back(h.ring[(h.next + i) % h.ring.size()]);
    return out;
}

void clear_gpu_tasks() {
    auto& h = g_tasks();
    std::lock_guard lock(h.mutex);
    h.ring.clear();
    // Needed with the clear, because a leftover position would rotate the order of a ring that is
    // growing again.
    h.next = 0;
}

perf_timer_ms::perf_timer_ms(std::uint32_t& out) : m_out(out), m_start(clock::now_ms()) {}
// The variable behind m_out must outlive the timer, and holds the duration only once the scope has
// ended.
perf_timer_ms::~perf_timer_ms() { m_out = static_cast<std::uint32_t>(clock::now_ms() - m_start); }
std::uint64_t perf_timer_ms::now() { return clock::now_ms(); }

bool perf_timer_ms::elapsed(std::uint64_t& last, std::uint32_t interval_ms) {
    // The comparison is strict: with an interval of 16, a difference of 16 is still false and 17
    // is true.
    if (clock::now_ms() - last > interval_ms) {
        last = clock::now_ms();
        return true;
    }
    return false;
}

perf_timer_mcs::perf_timer_mcs(std::uint32_t& out) : m_out(out), m_start(clock::now_us()) {}
perf_timer_mcs::~perf_timer_mcs() { m_out = static_cast<std::uint32_t>(clock::now_us() - m_start); }

} // namespace orvo::system
