/*
 * Runs queued functions on worker threads that sleep on one condition variable. A task enters the
 * ring under workers_mutex, and a worker takes it out and runs it with no lock held. Callers hold
 * m_lifetime shared while they touch the context. Stop takes it exclusively only after the joins,
 * so a task can still call enqueue while stop waits for it.
 */
#include "orvo/core/task_manager.h"

#include <exception>

#include "orvo/core/logger.h"
#include "orvo/core/utils.h"

namespace orvo::core {
namespace {

constexpr const char* k_no_name = "<no-name>";

// Set on the manager's own workers: stop joins the workers, so a task of theirs cannot run it.
thread_local bool t_on_worker = false;

} // namespace

void task_manager::start(int count) {
    std::lock_guard control(m_control);
    if (m_context)
        return;
    std::size_t n = 0;
    // hardware_concurrency may return 0 when the count is unknown, hence the minimum of one. A
    // count of 0 or less still makes a context, whose ring fills with tasks that no worker takes.
    if (count == INT_MAX)
        n = std::max(1u, std::thread::hardware_concurrency());
    else if (count > 0)
        n = static_cast<std::size_t>(count);

    auto made = std::make_unique<task_manager_context>();
    auto& ctx = *made;
    // Sized before the first thread starts: each worker claims a slot by index, and a later resize
    // could move slots in use.
    ctx.workers.resize(n);
    ctx.threads.reserve(n);
    {
        std::unique_lock swap(m_lifetime);
        m_context = std::move(made);
    }
    for (std::size_t i = 0; i < n; ++i)
        ctx.threads.emplace_back([&ctx] { worker(ctx); });
}

void task_manager::worker(task_manager_context& ctx) {
    utils::set_thread_name("task_manager::worker");
    t_on_worker = true;
    const std::uint32_t index = ctx.next_worker_index.fetch_add(1);
    task_context task;
    for (;;) {
        {
            std::unique_lock lock(ctx.workers_mutex);
            // The previous task's name is cleared in the same critical section that takes the next.
            ctx.workers[index].current_task.clear();
            ctx.workers_cv.wait(lock, [&] { return ctx.stopping || !ctx.ring.empty(); });
            // Tested before the ring is touched, so a stopping pool leaves its waiting tasks
            // unrun.
            if (ctx.stopping)
                return;
            ctx.ring.take(task);
            ctx.workers[index].current_task = task.name.empty() ? k_no_name : task.name;
        }
        try {
            task.function();
        } catch (const std::exception& e) {
            log()->error("task_manager::worker: task '{}' threw ({})", task.name, e.what());
        } catch (...) {
            log()->error("task_manager::worker: task '{}' threw an unknown exception", task.name);
        }
        // Releases the captures now; otherwise an idle worker would keep them alive until its next
        // task.
        task = {};
    }
}

void task_manager::enqueue(const std::string& name, const std::function<void()>& fn) {
    std::shared_lock alive(m_lifetime);
    if (!m_context)
        return;
    auto& ctx = *m_context;
    task_context task{fn, name};
    bool stopping = false;
    bool queued = false;
    {
        std::lock_guard lock(ctx.workers_mutex);
        stopping = ctx.stopping;
        queued = !stopping && ctx.ring.push(task);
    }
    if (stopping) {
        log()->warn("task_manager::enqueue: stopping, task '{}' refused", name);
        return;
    }
    if (!queued) {
        log()->warn("task_manager::enqueue: queue full ({} pending), task '{}' refused", core_task_capacity, name);
        return;
    }
    ctx.workers_cv.notify_one();
}

void task_manager::stop() {
    // Tested before m_control is locked: a task waiting for that mutex while stop joins its worker
    // would never end.
    if (t_on_worker) {
        log()->error("task_manager::stop: called from one of its own tasks; refused (it would join its own thread)");
        return;
    }
    std::lock_guard control(m_control);
    if (!m_context)
        return;
    auto& ctx = *m_context;
    {
        std::lock_guard lock(ctx.workers_mutex);
        // Set under the mutex, or a worker could test the predicate, miss the notification and
        // then sleep for good.
        ctx.stopping = true;
    }
    ctx.workers_cv.notify_all();
    for (auto& t : ctx.threads)
        t.join();
    ctx.threads.clear();

    // Declared outside the block so the context dies after m_lifetime is released: a capture's
    // destructor may call enqueue, which then finds no context. m_control is still held, so it
    // must not call start or stop.
    std::unique_ptr<task_manager_context> gone;
    {
        std::unique_lock swap(m_lifetime);
        gone = std::move(m_context);
    }
    // The pending tasks die unrun with the context, outside every lock (their captures may log).
}

bool task_manager::busy() {
    std::shared_lock alive(m_lifetime);
    if (!m_context)
        return false;
    std::lock_guard lock(m_context->workers_mutex);
    return m_context->ring.empty();
}

void task_manager::get_status(std::vector<std::string>& pending, std::vector<job_status>& running) {
    pending.clear();
    running.clear();
    std::shared_lock alive(m_lifetime);
    if (!m_context)
        return;
    auto& ctx = *m_context;
    std::lock_guard lock(ctx.workers_mutex);
    // Workers take a task and publish its name under this same lock, so a task is never listed
    // twice or missed between the two lists.
    const std::uint32_t n = ctx.ring.pending();
    for (std::uint32_t i = 0; i < n; ++i)
        pending.push_back(ctx.ring.peek(i).name);
    for (std::size_t j = 0; j < ctx.workers.size(); ++j)
        if (!ctx.workers[j].current_task.empty())
            running.push_back({ctx.workers[j].current_task, static_cast<int>(j)});
}

} // namespace orvo::core
