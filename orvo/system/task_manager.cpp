/*
 * Carries named tasks from the enqueuing threads to worker threads or to the main thread through
 * bounded rings. Worker tasks are pushed under workers_mutex and taken by the worker loop;
 * main-thread tasks pass through enqueue_main into one of two rings under main_thread_mutex and
 * run when that ring is drained. start builds the shared context before the threads that use it;
 * stop raises the flags, joins the workers and only then destroys the context. Nothing here lowers
 * m_stopping again, so a stopped manager cannot be restarted. Enqueuers hold m_context_lifetime
 * shared, which keeps the context alive while they touch it.
 */
#include "orvo/system/task_manager.h"

#include <exception>
#include <utility>

#include "orvo/core/logger.h"
#include "orvo/system/globals.h"

namespace orvo::system {
namespace {

constexpr const char* k_no_name = "<no-name>";

// The manager whose task this thread runs (a worker, or the main thread inside a drain): stop joins
// the workers and destroys the drain lists, so such a task cannot run it.
thread_local const task_manager* t_running_tasks_of = nullptr;

// Runs one task; an exception is logged and swallowed so that a worker or a drain goes on.
void run_task(const task_context& task, const char* who) {
    try {
        task.function();
    } catch (const std::exception& e) {
        core::log()->error("{}: task '{}' threw ({})", who, task.name, e.what());
    } catch (...) {
        core::log()->error("{}: task '{}' threw an unknown exception", who, task.name);
    }
}

} // namespace

task_manager::~task_manager() {
    if (m_context)
        stop();
}

void task_manager::start(int count) {
    // m_stopping is tested as well because stop sets it even when there was no context, so a stop
    // before the first start also rules out starting.
    if (m_context || m_stopping) {
        DEBUG_ASSERT(false, core::OrvoModule, "task_manager::start called twice or after stop");
        return;
    }
    std::size_t n = 0;
    // INT_MAX asks for the hardware thread count, which the standard library may report as 0 when
    // unknown; one worker is used then. start(4) gives 4 workers, while 0 or a negative count
    // gives none, and worker tasks then wait in the ring without being run.
    if (count == INT_MAX) {
        n = std::thread::hardware_concurrency();
        if (n == 0)
            n = 1;
    } else if (count > 0) {
        n = static_cast<std::size_t>(count);
    }

    {
        // The context is published under the exclusive lock because enqueuers on other threads may
        // already be testing m_context under the shared one.
        std::unique_lock made(m_context_lifetime);
        m_context = std::make_unique<task_manager_context>();
    }
    auto& ctx = *m_context;
    // A drain list receives at most one full ring, so reserving the ring's capacity now spares the
    // per-frame drains a reallocation.
    ctx.main_thread_drain.reserve(task_queue_capacity);
    ctx.main_thread_pre_frame_drain.reserve(task_queue_capacity);
    // Sized before the first thread exists: workers index into this vector, and growing it later
    // would move entries under them.
    ctx.workers.resize(n);
    ctx.threads.reserve(n);
    m_started = true;
    m_worker_count = n;
    for (std::size_t i = 0; i < n; ++i)
        ctx.threads.emplace_back([this, &ctx] { worker(ctx); });
}

void task_manager::worker(task_manager_context& ctx) {
    set_thread_name("task_manager::worker");
    t_running_tasks_of = this;
    // Gives the worker its own entry in ctx.workers, from 0 up to the worker count minus 1;
    // get_status reports the same index.
    const std::uint32_t index = ctx.next_worker_index.fetch_add(1);
    task_context task;
    for (;;) {
        {
            std::unique_lock lock(ctx.workers_mutex);
            // The previous task's name is cleared in the same critical section that takes the next.
            ctx.workers[index].current_task.clear();
            for (;;) {
                const bool empty = ctx.worker_queue.empty();
                // Tested before the queue's state, so that once stopping is set a worker leaves
                // even with tasks pending, and those stay unrun.
                if (ctx.stopping)
                    return;
                if (!empty)
                    break;
                // Counted under workers_mutex around the wait, so an enqueuer holding the same
                // mutex knows whether anyone needs a notify. A busy worker needs none, since it
                // looks at the queue again before it waits. The loop also absorbs spurious
                // wake-ups.
                ++ctx.idle_workers;
                ctx.workers_cv.wait(lock);
                --ctx.idle_workers;
            }
            ctx.worker_queue.take(task);
            ctx.workers[index].current_task = task.name.empty() ? k_no_name : task.name;
        }
        // Runs with no lock held, so the task may itself call enqueue or get_status.
        run_task(task, "task_manager::worker");
        // Destroys the function and whatever it captured now, outside the lock; otherwise the
        // captures would live on while the worker sleeps until its next task.
        task = {};
    }
}

void task_manager::enqueue(const std::string& name, const std::function<void()>& fn) {
    if (m_stopping)
        return;
    // Held to the end of the call, including the notify after workers_mutex is released: stop
    // cannot destroy the condition variable in between.
    std::shared_lock alive(m_context_lifetime);
    if (!m_context || m_context->stopping)
        return;
    auto& ctx = *m_context;
    task_context task{fn, name};
    bool queued = false;
    bool sleeper = false;
    {
        // The push and the look at idle_workers share one critical section, so a worker about to
        // sleep either sees this task or is already counted as idle.
        std::lock_guard lock(ctx.workers_mutex);
        queued = ctx.worker_queue.push(task);
        sleeper = ctx.idle_workers > 0;
    }
    if (!queued) {
        core::log()->warn("task_manager::enqueue: worker queue full ({} pending), task '{}' refused",
                          task_queue_capacity, name);
        return;
    }
    if (sleeper)
        ctx.workers_cv.notify_one();
}

// Common path of both main-thread rings; the member pointer picks the ring and who names the
// public entry point in the log. The shared lock is taken before m_context is read, so the context
// cannot vanish during the push.
bool task_manager::enqueue_main(task_ring task_manager_context::*ring, const char* who, const std::string& name,
                                const std::function<void()>& fn) {
    if (m_stopping)
        return false;
    std::shared_lock alive(m_context_lifetime);
    if (!m_context) {
        core::log()->warn("{} m_context is empty", who);
        return false;
    }
    auto& ctx = *m_context;
    if (ctx.stopping)
        return false;
    task_context task{fn, name};
    bool queued = false;
    {
        std::lock_guard lock(ctx.main_thread_mutex);
        queued = (ctx.*ring).push(task);
    }
    if (!queued)
        core::log()->warn("{}: queue full ({} pending), task '{}' refused", who, task_queue_capacity, name);
    return queued;
}

bool task_manager::enqueue_main_thread(const std::string& name, const std::function<void()>& fn) {
    return enqueue_main(&task_manager_context::main_thread_queue, "task_manager::enqueue_main_thread", name, fn);
}

bool task_manager::enqueue_main_thread(const std::string& name, bool run_now_if_main, const std::function<void()>& fn) {
    if (m_stopping)
        return false;
    // The immediate path comes before the m_started test, so on the main thread it works even
    // before start.
    if (run_now_if_main && is_main_thread()) {
        fn();
        return true;
    }
    if (!m_started)
        return false;
    return enqueue_main_thread(name, fn);
}

bool task_manager::enqueue_main_thread_pre_frame(const std::string& name, const std::function<void()>& fn) {
    return enqueue_main(&task_manager_context::main_thread_pre_frame_queue,
                        "task_manager::enqueue_main_thread_pre_frame", name, fn);
}

void task_manager::drain(task_ring task_manager_context::*ring, std::vector<task_context> task_manager_context::*list,
                         const char* who) {
    if (m_stopping || !m_context)
        return;
    if (!is_main_thread()) {
        DEBUG_UNREACHABLE(core::OrvoModule, "main-thread queues are drained on the main thread only");
        return;
    }
    auto& ctx = *m_context;
    auto& queue = ctx.*ring;
    if (queue.empty())
        return;
    auto& tasks = ctx.*list;
    {
        // The whole ring is emptied under the lock and the tasks run after it is released. A task
        // may therefore enqueue main-thread work without deadlocking on main_thread_mutex, and
        // what it adds stays in the ring for a later drain.
        std::lock_guard lock(ctx.main_thread_mutex);
        task_context task;
        while (queue.take(task))
            tasks.push_back(std::move(task));
    }
    // The former value is put back afterwards rather than null, so a drain begun inside another
    // task leaves that task's marker in place and stop is still refused there.
    const task_manager* outer = std::exchange(t_running_tasks_of, this);
    for (const auto& task : tasks)
        run_task(task, who);
    t_running_tasks_of = outer;
    tasks.clear();
}

void task_manager::process_main_thread_queue() {
    drain(&task_manager_context::main_thread_queue, &task_manager_context::main_thread_drain,
          "task_manager::process_main_thread_queue");
}

void task_manager::process_main_thread_queue_pre_frame() {
    drain(&task_manager_context::main_thread_pre_frame_queue, &task_manager_context::main_thread_pre_frame_drain,
          "task_manager::process_main_thread_queue_pre_frame");
}

void task_manager::stop() {
    if (t_running_tasks_of == this) {
        core::log()->error("task_manager::stop: called from one of its own tasks; refused (it would join its own "
                           "thread)");
        return;
    }
    m_stopping = true;
    if (!m_context)
        return;
    auto& ctx = *m_context;
    {
        // The flag is atomic, yet it is set under workers_mutex so that no worker can test it,
        // find it false and then miss the notify before it waits.
        std::lock_guard lock(ctx.workers_mutex);
        ctx.stopping = true;
    }
    ctx.workers_cv.notify_all();
    // Joined without holding m_context_lifetime: a task still finishing may call enqueue, which
    // needs that lock shared, and would otherwise block the join forever.
    for (auto& t : ctx.threads)
        if (t.joinable())
            t.join();
    ctx.threads.clear();
    {
        std::lock_guard lock(ctx.workers_mutex);
        ctx.worker_queue.reset_counters();
    }
    {
        std::lock_guard lock(ctx.main_thread_mutex);
        ctx.main_thread_queue.reset_counters();
        ctx.main_thread_pre_frame_queue.reset_counters();
    }
    ctx.main_thread_drain.clear();
    ctx.main_thread_pre_frame_drain.clear();

    // Waits for enqueuers that got in before the flags were set; later ones find m_stopping set
    // or, under the shared lock, a null context.
    std::unique_lock gone(m_context_lifetime);
    m_context.reset();
}

void task_manager::get_status(std::vector<std::string>& pending, std::vector<task_status>& running) {
    pending.clear();
    running.clear();
    if (m_stopping || !m_context)
        return;
    auto& ctx = *m_context;
    std::lock_guard lock(ctx.workers_mutex);
    // Waiting and running tasks are read under one lock, so a task moving from the ring to a
    // worker is not listed twice or lost. An unnamed task is an empty string in pending but
    // "<no-name>" in running.
    const std::uint32_t n = ctx.worker_queue.pending();
    for (std::uint32_t i = 0; i < n; ++i)
        pending.push_back(ctx.worker_queue.peek(i).name);
    for (std::size_t j = 0; j < ctx.workers.size(); ++j)
        if (!ctx.workers[j].current_task.empty())
            running.push_back({ctx.workers[j].current_task, static_cast<int>(j)});
}

bool task_manager::busy() {
    if (m_stopping || !m_context)
        return false;
    auto& ctx = *m_context;
    std::lock_guard lock(ctx.workers_mutex);
    return ctx.worker_queue.empty();
}

} // namespace orvo::system
