// The layer's worker pool and its road to the main thread: three rings of at most 512 pending named
// tasks (workers, main thread, main thread before the UI frame). Enqueue from any thread; the two
// main-thread rings are drained by the main thread only (the shell, once per frame); start and stop
// run on the main thread and never from one of the manager's own tasks.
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

#include "orvo/system/ring_buffer.h"

namespace orvo::system {

struct task_context {
    std::function<void()> function;
    std::string name; // display name; may be empty
};

inline constexpr std::uint32_t task_queue_capacity = 512;
using task_ring = ring_buffer<task_context, task_queue_capacity>;

struct worker_context {
    std::string current_task; // "<no-name>" for an unnamed task, empty while idle
};

struct task_status {
    std::string name;
    int worker = 0;
};

struct task_manager_context {
    std::atomic<bool> stopping{false};
    std::mutex workers_mutex;
    std::mutex main_thread_mutex;
    std::condition_variable workers_cv;
    std::vector<std::thread> threads;
    std::vector<worker_context> workers;
    task_ring worker_queue;
    task_ring main_thread_queue;
    task_ring main_thread_pre_frame_queue;
    std::vector<task_context> main_thread_drain;
    std::vector<task_context> main_thread_pre_frame_drain;
    std::atomic<std::uint32_t> next_worker_index{0};
    std::uint32_t idle_workers = 0; // workers waiting on workers_cv; guarded by workers_mutex
};

class task_manager {
public:
    inline static task_manager* ptr = nullptr;

    task_manager() = default;
    ~task_manager(); // stops when still running
    task_manager(const task_manager&) = delete;
    task_manager& operator=(const task_manager&) = delete;

    // INT_MAX: one worker per hardware thread; any other value that many workers (negative: none).
    // A second start while running is a programming error and is ignored. Throws std::system_error
    // when a thread cannot be created.
    void start(int count = INT_MAX);

    // Copies fn and name into the worker ring and wakes one worker. Dropped silently before start or
    // after stop; refused with a warning when 512 tasks are already pending.
    void enqueue(const std::string& name, const std::function<void()>& fn);
    // Queues for the next process_main_thread_queue; before start logs a warning and drops the task.
    // True when queued; false when dropped (before start, while stopping) or refused with a warning
    // because 512 tasks are already pending, so that a caller can retry or fail the work.
    bool enqueue_main_thread(const std::string& name, const std::function<void()>& fn);
    // run_now_if_main and the caller is the main thread: fn runs at once (its exceptions reach the
    // caller) and the result is true. Otherwise as the two-argument form, but dropped silently before
    // start.
    bool enqueue_main_thread(const std::string& name, bool run_now_if_main, const std::function<void()>& fn);
    // Queues for the next process_main_thread_queue_pre_frame; the result as enqueue_main_thread's.
    bool enqueue_main_thread_pre_frame(const std::string& name, const std::function<void()>& fn);

    // Main thread only (a call from another thread is refused with a debug assert). Runs the tasks
    // pending when the call began, oldest first, with no lock held; tasks they queue wait for the next
    // drain. A task that throws is logged and the drain goes on.
    void process_main_thread_queue();
    void process_main_thread_queue_pre_frame();

    // Joins the workers (each finishes its current task) and drops every pending task unrun. From
    // then on every enqueue and drain does nothing, silently. From one of the manager's own tasks
    // (a worker's or a drain's) it is refused with an error line and nothing stops.
    void stop();

    // Waiting worker tasks, oldest first, and the workers running a task, in index order.
    void get_status(std::vector<std::string>& pending, std::vector<task_status>& running);
    // True while no worker task is waiting (tasks may still be running); false with no context.
    bool busy();

    // Started and not stopped: the state that enqueue_custom_action and frame callbacks require.
    bool is_running() const { return m_started.load() && !m_stopping.load(); }
    std::size_t worker_count() const { return m_worker_count.load(); }

    std::unique_ptr<task_manager_context> m_context;
    std::atomic<bool> m_stopping{false};

private:
    bool enqueue_main(task_ring task_manager_context::*ring, const char* who, const std::string& name,
                      const std::function<void()>& fn);
    void drain(task_ring task_manager_context::*ring, std::vector<task_context> task_manager_context::*list,
               const char* who);
    void worker(task_manager_context& ctx);

    std::atomic<bool> m_started{false};
    std::atomic<std::size_t> m_worker_count{0};
    // Enqueuers hold it shared while they touch the context; stop() takes it exclusively, after the
    // workers have joined, before it destroys the context.
    std::shared_mutex m_context_lifetime;
};

} // namespace orvo::system
