// The core's own worker pool: workers fed by one ring of at most 512 pending named tasks, all under
// one mutex. Independent of the render system's manager. Any thread may enqueue; start and stop run
// on one controlling thread and never from one of the manager's own tasks (stop joins the workers).
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvo/core/ring_buffer.h"

namespace orvo::core {

struct task_context {
    std::function<void()> function;
    std::string name; // display name; may be empty
};

struct worker_context {
    std::string current_task; // "<no-name>" for an unnamed task, empty while idle
};

// One running task of get_status.
struct job_status {
    std::string name;
    int worker = 0;
};

inline constexpr std::uint32_t core_task_capacity = 512;

struct task_manager_context {
    bool stopping = false;    // guarded by workers_mutex
    std::mutex workers_mutex; // guards the ring, the current-task names and the workers' sleep
    std::condition_variable workers_cv;
    std::vector<std::thread> threads;
    std::vector<worker_context> workers;
    ring_buffer<task_context, core_task_capacity> ring; // slots and both counters
    std::atomic<std::uint32_t> next_worker_index{0};
};

class task_manager {
public:
    task_manager() = delete;

    // INT_MAX: one worker per hardware thread; any other value that many workers (0 or negative:
    // none). Ignored while a manager runs. Throws std::system_error when a thread cannot be created.
    static void start(int count = INT_MAX);

    // Copies fn and name into the ring and wakes one worker. Before start and after stop the task is
    // dropped silently; while stop runs, or when 512 tasks are already pending, it is refused with a
    // warning. A task that throws is logged by the worker, which goes on with the next one.
    static void enqueue(const std::string& name, const std::function<void()>& fn);

    // Joins the workers (each finishes its current task) and destroys the context with every pending
    // task unrun. Does nothing without a context. From one of the manager's own tasks it is refused
    // with an error line and nothing stops.
    static void stop();

    // True while no task is waiting (tasks may still be running); false without a context.
    static bool busy();

    // Waiting tasks' names, oldest first, and the workers running a task, in worker order; both
    // empty without a context.
    static void get_status(std::vector<std::string>& pending, std::vector<job_status>& running);

    // Null before start and after stop. Written only under the manager's own lifetime lock; read it
    // only from the controlling thread.
    inline static std::unique_ptr<task_manager_context> m_context;

private:
    static void worker(task_manager_context& ctx);

    inline static std::mutex m_control;         // serialises start and stop
    inline static std::shared_mutex m_lifetime; // shared by users of m_context, exclusive to swap it
};

} // namespace orvo::core
