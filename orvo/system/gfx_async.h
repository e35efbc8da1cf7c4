// The GPU worker: small GPU jobs (buffer to texture, texture region to buffer, texture to texture, or a
// caller's own) pushed as tasks from any thread, recorded ten at a time by one worker thread into
// command buffers of its own queue (at most two in flight), and completed on the back end's
// completion thread. Without a worker (gfx_processor::ptr null) every push refuses its task.
// GL is called on the main thread only: an encode records its GPU work as main-thread steps of the
// batch's command buffer (record_main_thread_step); the main thread runs them before the batch's
// fence, so on_complete sees their work done. A task whose work failed completes with success false.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <concurrentqueue/concurrentqueue.h>
#include <concurrentqueue/lightweightsemaphore.h>

#include "orvo/system/handles.h"

namespace orvo::system {

struct system_desc;

namespace gfx_async {

struct context {
    void* command_buffer = nullptr; // null for a task dropped at stop
    bool success = false;           // false for a task dropped at stop
    void* user_data = nullptr;
    double gpu_time = 0.0; // seconds; set for on_complete after a completed batch only
};

struct task {
    std::function<void(const context&)> encode;      // worker thread; may be empty
    std::function<void(const context&)> on_complete; // completion thread (worker thread at stop)
    void* user_data = nullptr;
};

struct upload_task {
    ::orvo::system::texture texture; // destination
    // Staging buffer. `data` is copied into it when the batch runs on the main thread, just before
    // the texture copy, so tasks may share one staging buffer; without `data` the buffer's bytes at
    // that moment are copied (write them only while no upload of that buffer is pending).
    gfx_buffer buffer;
    const void* data = nullptr; // stays the caller's and must stay valid until on_complete
    std::size_t size = 0;
    std::function<void(const context&)> on_complete;
};

struct download_task {
    std::uint32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0; // 0: the texture's width / height
    ::orvo::system::texture texture;     // source
    gfx_buffer buffer;                   // destination, rows of width x bytes per pixel
    std::function<void(const context&)> on_complete;
};

struct copy_task {
    texture source;
    texture destination;
    std::function<void(const context&)> on_complete;
};

inline constexpr std::uint32_t batch_limit = 10;

// Inside a task's encode (worker thread) only: appends `step` to the batch's command buffer. The main
// thread runs it, with the GL context current, after the steps recorded before it and before the
// batch's fence. A step that returns false or throws marks its task failed: on_complete then gets
// success false (a group shares one outcome). False, with nothing recorded, without a command buffer,
// an empty step or outside an encode.
bool record_main_thread_step(const context& c, std::function<bool()> step);
// Inside a task's encode only: marks the task failed without recording anything.
void fail_task(const context& c);

// Any thread. False (and neither function runs) without a worker or when the queue is full.
bool push(const task& t);
// The tasks as separate entries in one all-or-nothing enqueue; false without logging on failure.
bool push_task_array(const task* tasks, std::size_t count);
// One task whose functions call the members' in order; they share one command buffer and completion.
bool push_task_group(const task* tasks, std::size_t count);

task new_upload_task(const upload_task& d);
task new_download_task(const download_task& d);
task new_copy_task(const copy_task& d);
bool upload(const upload_task& d);
bool download(const download_task& d);
bool copy(const copy_task& d);

bool idle(); // queue empty (batches in flight not counted); true without a worker
std::size_t size_approx();
std::uint32_t concurrent_tasks(); // tasks of the batch recorded last

struct task_chain_serial {};
struct task_chain_group {};

// Tasks collected by their owner and pushed at once: serial as separate entries, group as one task.
// execute() reports nothing and always empties the list.
template <typename Policy>
class task_chain {
public:
    std::vector<task> tasks;
    void execute();
};

template <>
void task_chain<task_chain_serial>::execute();
template <>
void task_chain<task_chain_group>::execute();

} // namespace gfx_async

class gfx_processor {
public:
    inline static gfx_processor* ptr = nullptr;

    gfx_processor();
    // Stops first when still running; tasks left in the queue are destroyed unrun.
    ~gfx_processor();
    gfx_processor(const gfx_processor&) = delete;
    gfx_processor& operator=(const gfx_processor&) = delete;

    // Starts the runner thread. Once.
    void start();
    // Clears running, wakes and joins the runner (queued tasks complete with success false), then
    // waits until no batch of the worker is in flight. Not from the worker or completion thread.
    void stop();
    bool push(gfx_async::task t);
    // Wakes one waiter under wake_mutex.
    void wake_one();

    std::atomic<std::uint32_t> batch_size{0};
    std::atomic<bool> running{false};
    std::unique_ptr<std::thread> worker_thread;
    moodycamel::LightweightSemaphore inflight{2};
    std::condition_variable wake_cv;
    std::mutex wake_mutex;
    moodycamel::ConcurrentQueue<gfx_async::task> task_queue{100, 8, 8};

    struct outcomes; // per-task failure flags of one batch

private:
    void runner();
    void complete_batch(std::shared_ptr<std::vector<gfx_async::task>> batch, std::shared_ptr<outcomes> failed,
                        void* command_buffer, double gpu_start, double gpu_end);

    std::atomic<bool> m_runner_done{false};
    void* m_queue = nullptr; // the worker's command queue, runner thread only
};

// Create (init) and destroy (release) the worker and the texture transfer objects. Main thread.
void init_async_resources(const system_desc& d);
void release_async_resources();

// Module sharing: the worker pointer of the host.
void set_gfx_processor_ptr(void* p);
void* get_gfx_processor_ptr();

} // namespace orvo::system
