// One timer thread that keeps functions in a min-heap by due time and hands each, when due, to the
// task manager's worker queue. schedule_at may be called from any thread; start and stop run on the
// main thread, never from a scheduled function.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvo::system {

using scheduler_time = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

struct function_timer {
    std::function<void()> function;
    scheduler_time time;
};

// True when a falls due later than b: the standard heap operations then keep the earliest at the front.
inline bool function_timer_less(const function_timer& a, const function_timer& b) { return a.time > b.time; }

struct task_scheduler_context {
    std::vector<function_timer> timers;
    std::unique_ptr<std::thread> thread;
    bool running = false; // guarded by wait_mutex
    bool wake = false;    // guarded by wait_mutex
    std::mutex wait_mutex;
    std::mutex timers_mutex;
    std::condition_variable wake_cv;
};

class task_scheduler {
public:
    inline static task_scheduler* ptr = nullptr;

    task_scheduler() = default;
    ~task_scheduler(); // stops when still running
    task_scheduler(const task_scheduler&) = delete;
    task_scheduler& operator=(const task_scheduler&) = delete;

    // Starts the thread. Throws std::system_error when it cannot be created.
    void start();
    // Queues fn for `time`; ignored when not running or stopping. A time already past runs at the
    // thread's next pass. Timers due at the same time run in no fixed order.
    void schedule_at(scheduler_time time, std::function<void()> fn);
    // Ends the thread and drops every pending timer unrun. A second call only sets the flag again.
    void stop();

    // Timers still waiting; any thread.
    std::size_t pending();

private:
    void worker();

    std::unique_ptr<task_scheduler_context> m_context;
    std::atomic<bool> m_stopping{false};
};

} // namespace orvo::system
