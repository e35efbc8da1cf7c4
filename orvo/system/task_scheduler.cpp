/*
 * Keeps timed functions in a heap and passes them to the task manager when due, so they run on its
 * workers and not on the timer thread. schedule_at pushes a timer and raises wake; the worker loop
 * hands over what is due, then sleeps until the front timer's time or until woken. timers_mutex
 * guards the heap and wait_mutex the running and wake flags; where both are held, timers_mutex is
 * taken first. stop ends and joins the thread before it clears the heap and frees the context.
 */
#include "orvo/system/task_scheduler.h"

#include <algorithm>

#include "orvo/system/task_manager.h"

namespace orvo::system {
namespace {

// Sleep with no timer pending: 100,000,000 ns, or 100 ms.
constexpr std::chrono::nanoseconds k_idle_sleep{100'000'000};

scheduler_time system_now() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

bool task_manager_accepts_work() {
    auto* tm = task_manager::ptr;
    return tm && tm->is_running();
}

} // namespace

task_scheduler::~task_scheduler() {
    if (m_context)
        stop();
}

void task_scheduler::start() {
    if (m_context)
        return;
    m_context = std::make_unique<task_scheduler_context>();
    // Set before the thread exists, since the worker leaves as soon as it sees running false.
    m_context->running = true;
    m_context->thread = std::make_unique<std::thread>([this] { worker(); });
}

void task_scheduler::worker() {
    auto& ctx = *m_context;
    for (;;) {
        std::chrono::nanoseconds sleep = k_idle_sleep;
        {
            const scheduler_time now = system_now();
            std::lock_guard lock(ctx.timers_mutex);
            while (!ctx.timers.empty() && ctx.timers.front().time <= now) {
                bool running = false;
                {
                    std::lock_guard w(ctx.wait_mutex);
                    running = ctx.running;
                }
                // A due timer with nowhere to go ends the thread; it stays in the heap.
                if (!running || m_stopping || !task_manager_accepts_work())
                    return;
                // Enqueued before pop_heap, which moves the front timer to the back of the vector.
                // The empty name makes it appear as "<no-name>" while it runs.
                task_manager::ptr->enqueue("", ctx.timers.front().function);
                std::pop_heap(ctx.timers.begin(), ctx.timers.end(), function_timer_less);
                ctx.timers.pop_back();
            }
            // A front timer due in 250 ms gives a 250 ms sleep. If it fell due since the loop
            // above, the value is zero or negative and the wait ends at once.
            if (!ctx.timers.empty())
                sleep = std::chrono::duration_cast<std::chrono::nanoseconds>(ctx.timers.front().time - system_now());
        }
        const auto deadline = std::chrono::steady_clock::now() + sleep;
        std::unique_lock lock(ctx.wait_mutex);
        // wake outlasts the notify, so a timer added between releasing timers_mutex and this wait
        // still cuts the sleep short, and the next pass works out the new front's time.
        ctx.wake_cv.wait_until(lock, deadline, [&] { return ctx.wake || !ctx.running; });
        if (!ctx.running)
            return;
        ctx.wake = false;
    }
}

void task_scheduler::schedule_at(scheduler_time time, std::function<void()> fn) {
    if (m_stopping || !m_context)
        return;
    auto& ctx = *m_context;
    std::lock_guard lock(ctx.timers_mutex);
    {
        std::lock_guard w(ctx.wait_mutex);
        if (!ctx.running)
            return;
    }
    ctx.timers.push_back({std::move(fn), time});
    std::push_heap(ctx.timers.begin(), ctx.timers.end(), function_timer_less);
    std::lock_guard w(ctx.wait_mutex);
    ctx.wake = true;
    ctx.wake_cv.notify_one();
}

void task_scheduler::stop() {
    m_stopping = true;
    if (!m_context)
        return;
    auto& ctx = *m_context;
    {
        // Changed under wait_mutex so that the worker cannot miss it between testing the condition
        // and sleeping.
        std::lock_guard w(ctx.wait_mutex);
        ctx.running = false;
    }
    ctx.wake_cv.notify_one();
    // A thread that has already returned on its own is still joinable, and destroying a joinable
    // std::thread terminates the program.
    if (ctx.thread && ctx.thread->joinable())
        ctx.thread->join();
    ctx.thread.reset();
    {
        std::lock_guard lock(ctx.timers_mutex);
        ctx.timers.clear();
    }
    m_context.reset();
}

std::size_t task_scheduler::pending() {
    if (!m_context)
        return 0;
    std::lock_guard lock(m_context->timers_mutex);
    return m_context->timers.size();
}

} // namespace orvo::system
