/*
 * Collects GPU tasks from callers in a queue and encodes them on one worker thread, a batch at a
 * time, into a command buffer per batch. Each batch takes a slot from inflight before it is
 * encoded and gives it back in complete_batch, which then reports to every task whether it
 * succeeded. Success is tracked by one flag per task, which the encode reaches through a
 * thread-local, so marking a failure works only while that task is being encoded. The upload,
 * download and copy tasks look up their resources and check sizes inside the encode, not when they
 * are pushed.
 */
#include "orvo/system/gfx_async.h"

#include <algorithm>
#include <array>
#include <utility>

#include "orvo/core/logger.h"
#include "orvo/system/backend.h"
#include "orvo/system/profiler.h"
#include "orvo/system/resource_system.h"
#include "orvo/system/task_manager.h"

namespace orvo::system {

namespace {

constexpr std::uint32_t gpu_task_color = 0xff71cc2e;

// The task whose encode runs on this thread (the worker's), so that its recorded steps can mark it.
struct encoding_task {
    std::shared_ptr<gfx_processor::outcomes> outcomes;
    std::size_t index = 0;
};
thread_local encoding_task t_encoding;

bool task_manager_ready() {
    // Read once into a local, so that the null check and the calls after it use the same pointer.
    const task_manager* tm = task_manager::ptr;
    return tm && tm->is_running() && tm->m_context;
}

// Reports a task that will not run: no command buffer, false for success and a time of 0.
void drop_task(gfx_async::task& t) {
    if (t.on_complete)
        t.on_complete({nullptr, false, t.user_data, 0.0});
}

// Bytes of a w x h region of t, the least a staging buffer of the region must hold.
std::uint64_t region_bytes(const texture_data& t, std::uint32_t w, std::uint32_t h) {
    // Widened before multiplying, because 4 bytes * 65536 * 65536 is 17179869184, which does not
    // fit 32 bits.
    const auto b = static_cast<std::uint64_t>(texture_pixelformat_bytesize(t.desc.format));
    return b * w * h;
}

// A v of 0 selects the fallback, and a negative fallback counts as 0: (0, 256) gives 256, (64,
// 256) gives 64, (0, -1) gives 0.
std::uint32_t size_or(std::uint32_t v, int fallback) {
    return v ? v : static_cast<std::uint32_t>(std::max(fallback, 0));
}

template <typename Desc>
gfx_async::task task_of(const Desc& d, std::function<void(const gfx_async::context&)> encode) {
    gfx_async::task t;
    t.encode = std::move(encode);
    t.on_complete = d.on_complete;
    return t;
}

} // namespace

// One failure flag per task of a batch: set by the encode (worker) or by its steps (main thread),
// read by the completion after the batch's fence.
struct gfx_processor::outcomes {
    // Atomics can be neither copied nor moved, so the vector gets its final size here and cannot
    // grow later.
    explicit outcomes(std::size_t n) : failed(n) {}
    std::vector<std::atomic<bool>> failed;
};

// ---- gfx_processor ------------------------------------------------------------------------------

gfx_processor::gfx_processor() { running = true; }

gfx_processor::~gfx_processor() {
    // Destroying a std::thread that is still joinable ends the program, so the worker has to be
    // joined first.
    if (worker_thread)
        stop();
}

void gfx_processor::start() {
    if (worker_thread)
        return;
    // Cleared before the thread exists; done afterwards, it could overwrite the true set by a
    // worker that ends quickly, and stop would loop forever.
    m_runner_done = false;
    worker_thread = std::make_unique<std::thread>([this] { runner(); });
}

void gfx_processor::wake_one() {
    // The lock keeps the notify from falling between the worker's check of its wait condition and
    // its going to sleep, where it would be lost.
    std::lock_guard lock(wake_mutex);
    wake_cv.notify_one();
}

bool gfx_processor::push(gfx_async::task t) {
    const bool queued = task_queue.try_enqueue(std::move(t));
    wake_one();
    if (!queued)
        core::log()->info("gfx_processor::push task list: {}", task_queue.size_approx());
    return queued;
}

void gfx_processor::runner() {
    m_queue = gfx_async_create_queue_backend();
    std::array<gfx_async::task, gfx_async::batch_limit> taken;
    while (running) {
        const std::size_t n = task_queue.try_dequeue_bulk(taken.begin(), taken.size());
        if (n == 0) {
            if (!running)
                break;
            std::unique_lock lock(wake_mutex);
            // The condition is checked again under the lock, so a task queued or a stop requested
            // since the empty dequeue is noticed without sleeping.
            wake_cv.wait(lock, [this] { return !running || task_queue.size_approx() != 0; });
            continue;
        }
        if (!running) {
            // Taken just as the worker stopped: completed unrun like the rest of the queue.
            for (std::size_t i = 0; i < n; ++i) {
                drop_task(taken[i]);
                taken[i] = {};
            }
            break;
        }
        // Blocks until a slot is free, which keeps the worker from encoding ahead of the GPU
        // without limit.
        inflight.wait();
        batch_size.store(static_cast<std::uint32_t>(n), std::memory_order_relaxed);
        void* cb = gfx_async_new_command_buffer_backend(m_queue, "gfx_processor");
        auto failed = std::make_shared<outcomes>(n);
        for (std::size_t i = 0; i < n; ++i) {
            // A task without an encode still stays in the batch, and its completion reports
            // success because nothing sets its flag.
            if (!taken[i].encode)
                continue;
            t_encoding = {failed, i};
            taken[i].encode({cb, true, taken[i].user_data, 0.0});
        }
        // Drops the worker's reference to the flags and makes later calls to
        // record_main_thread_step and fail_task on this thread find no current task.
        t_encoding = {};
        auto batch = std::make_shared<std::vector<gfx_async::task>>(std::make_move_iterator(taken.begin()),
                                                                    std::make_move_iterator(taken.begin() + n));
        for (std::size_t i = 0; i < n; ++i)
            taken[i] = {};
        // The handler owns the tasks and flags through shared pointers, since the worker moves on
        // to other batches before this one completes. It is attached before the commit so that it
        // is in place however soon the batch ends.
        gfx_async_add_completed_handler_backend(
            cb, [this, batch, failed](void* command_buffer, double gpu_start, double gpu_end) {
                complete_batch(batch, failed, command_buffer, gpu_start, gpu_end);
            });
        gfx_async_commit_backend(cb);
    }
    gfx_async::task t;
    // Tasks still queued at shutdown get their completion here, on the worker thread, before the
    // queue object goes.
    while (task_queue.try_dequeue(t)) {
        drop_task(t);
        t = {};
    }
    gfx_async_destroy_queue_backend(m_queue);
    m_queue = nullptr;
    m_runner_done = true;
}

void gfx_processor::complete_batch(std::shared_ptr<std::vector<gfx_async::task>> batch,
                                   std::shared_ptr<outcomes> failed, void* command_buffer, double gpu_start,
                                   double gpu_end) {
    log_gpu_task("gfx_processor", gpu_start, gpu_end, gpu_task_color);
    // Signalled before the early return, or stop would wait forever once the task manager is down.
    // No member is used after this line, because stop may return as soon as it has the slot.
    inflight.signal();
    if (!task_manager_ready())
        return;
    for (std::size_t i = 0; i < batch->size(); ++i) {
        gfx_async::task& t = (*batch)[i];
        // The time passed is that of the whole batch, so tasks that shared a command buffer all
        // receive the same figure.
        if (t.on_complete)
            t.on_complete({command_buffer, !failed->failed[i].load(), t.user_data, gpu_end - gpu_start});
    }
}

void gfx_processor::stop() {
    // Must be set before the notify, because the woken worker tests it to decide whether to leave
    // its wait.
    running = false;
    {
        std::lock_guard lock(wake_mutex);
        wake_cv.notify_all();
    }
    if (worker_thread && worker_thread->joinable()) {
        // On GL the runner's in-flight wait ends only when this (main) thread executes its batches.
        while (!m_runner_done) {
            gfx_async_progress_backend();
            std::this_thread::yield();
        }
        worker_thread->join();
    }
    worker_thread.reset();
    // After the join no new batch can start, so taking two slots here waits for batches still in
    // flight. The waits are timed so that this thread can keep driving the back end, on which
    // their completion may depend.
    for (int i = 0; i < 2; ++i)
        while (!inflight.wait(1000))
            gfx_async_progress_backend();
    inflight.signal(2);
}

// ---- gfx_async ----------------------------------------------------------------------------------

namespace gfx_async {

// Must be called from inside a task's encode. The result says only that the step was recorded;
// whether the step itself succeeded shows later, in the task's completion.
bool record_main_thread_step(const context& c, std::function<bool()> step) {
    if (!c.command_buffer || !step || !t_encoding.outcomes) {
        core::log()->error("gfx_async::record_main_thread_step: nothing recorded ({})",
                           !c.command_buffer ? "no command buffer"
                           : !step           ? "empty step"
                                             : "called outside a task's encode");
        return false;
    }
    // The flags and index are captured by value, because by the time the step runs t_encoding may
    // already describe another task or none.
    gfx_async_record_backend(c.command_buffer,
                             [outcomes = t_encoding.outcomes, index = t_encoding.index, step = std::move(step)] {
                                 bool done = false;
                                 try {
                                     done = step();
                                 } catch (const std::exception& e) {
                                     core::log()->error("gfx_async: a main-thread step threw ({})", e.what());
                                 } catch (...) {
                                     core::log()->error("gfx_async: a main-thread step threw an unknown exception");
                                 }
                                 // A step that returned false and one that threw end up the same:
                                 // the task's completion reports failure.
                                 if (!done)
                                     outcomes->failed[index] = true;
                             });
    return true;
}

// The context is not used: the task is found through the thread-local, so a call from another
// thread or after the encode does nothing.
void fail_task(const context&) {
    if (t_encoding.outcomes)
        t_encoding.outcomes->failed[t_encoding.index] = true;
}

// On false the task was not queued, and its on_complete will not be called.
bool push(const task& t) {
    gfx_processor* p = gfx_processor::ptr;
    return p && p->push(t);
}

// Each task keeps its own flag and completion, and a long array may be spread over several
// batches.
bool push_task_array(const task* tasks, std::size_t count) {
    gfx_processor* p = gfx_processor::ptr;
    if (!p)
        return false;
    const bool queued = p->task_queue.try_enqueue_bulk(tasks, count);
    p->wake_one();
    return queued;
}

// Wraps the tasks in a single one, so they share a command buffer and run in list order. They also
// share one failure flag: if one of them fails, every completion in the group reports failure.
bool push_task_group(const task* tasks, std::size_t count) {
    if (!gfx_processor::ptr)
        return false;
    const std::vector<task> list(tasks, tasks + count);
    task group;
    group.encode = [list](const context& c) {
        for (const auto& t : list)
            if (t.encode)
                t.encode(c);
    };
    group.on_complete = [list](const context& c) {
        for (const auto& t : list)
            if (t.on_complete)
                t.on_complete(c);
    };
    return gfx_processor::ptr->push(std::move(group));
}

task new_upload_task(const upload_task& d) {
    return task_of(d, [d](const context& c) {
        // The handles are resolved when the worker encodes, so the buffer and texture must still
        // exist then; if either is gone, the task fails.
        auto* rs = resource_system::ptr;
        gfx_buffer_data* b = rs ? rs->get_gfx_buffer_data(d.buffer) : nullptr;
        texture_data* t = rs ? rs->get_texture_data(d.texture) : nullptr;
        if (!b || !t) {
            fail_task(c);
            return;
        }
        // Passing 0 selects the texture's full width and height, as an upload always covers the
        // whole texture.
        const std::uint64_t need = region_bytes(*t, size_or(0, t->desc.width), size_or(0, t->desc.height));
        // Larger data than the staging buffer, or a texture larger than it, would copy past its end.
        if ((d.data && d.size > b->size) || need > b->size) {
            core::log()->error("gfx_async upload: staging buffer of {} bytes is too small (data {}, texture {})",
                               b->size, d.data ? d.size : 0, need);
            fail_task(c);
            return;
        }
        gfx_async_upload_task_backend(d, c, b, t);
    });
}

task new_download_task(const download_task& d) {
    return task_of(d, [d](const context& c) {
        auto* rs = resource_system::ptr;
        gfx_buffer_data* b = rs ? rs->get_gfx_buffer_data(d.buffer) : nullptr;
        texture_data* t = rs ? rs->get_texture_data(d.texture) : nullptr;
        if (!b || !t) {
            fail_task(c);
            return;
        }
        // A width or height of 0 means the full size of the texture, not what remains beyond x or
        // y: on a 256 wide texture, x = 64 with width 0 gives 64 + 256 = 320 and is refused.
        const std::uint64_t w = size_or(d.width, t->desc.width), h = size_or(d.height, t->desc.height);
        // The sums are made in 64 bits; in 32 bits, x = 0xFFFFFFFF plus a width of 1 would wrap to
        // 0 and pass.
        if (std::uint64_t{d.x} + w > static_cast<std::uint64_t>(std::max(t->desc.width, 0)) ||
            std::uint64_t{d.y} + h > static_cast<std::uint64_t>(std::max(t->desc.height, 0))) {
            core::log()->error("gfx_async download: region {},{} {}x{} is outside the {}x{} texture", d.x, d.y, w, h,
                               t->desc.width, t->desc.height);
            fail_task(c);
            return;
        }
        const std::uint64_t need = region_bytes(*t, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
        if (need > b->size) {
            core::log()->error("gfx_async download: buffer of {} bytes is too small for {} bytes", b->size, need);
            fail_task(c);
            return;
        }
        gfx_async_download_task_backend(d, c, b, t);
    });
}

task new_copy_task(const copy_task& d) {
    return task_of(d, [d](const context& c) {
        auto* rs = resource_system::ptr;
        texture_data* s = rs ? rs->get_texture_data(d.source) : nullptr;
        texture_data* t = rs ? rs->get_texture_data(d.destination) : nullptr;
        if (!s || !t) {
            fail_task(c);
            return;
        }
        // The formats may differ as long as a pixel takes the same number of bytes in both.
        if (s->desc.width > t->desc.width || s->desc.height > t->desc.height ||
            texture_pixelformat_bytesize(s->desc.format) != texture_pixelformat_bytesize(t->desc.format)) {
            core::log()->error("gfx_async copy: a {}x{} source does not fit the {}x{} destination or its format",
                               s->desc.width, s->desc.height, t->desc.width, t->desc.height);
            fail_task(c);
            return;
        }
        gfx_async_copy_task_backend(d, c, s, t);
    });
}

bool upload(const upload_task& d) { return gfx_processor::ptr && gfx_processor::ptr->push(new_upload_task(d)); }
bool download(const download_task& d) { return gfx_processor::ptr && gfx_processor::ptr->push(new_download_task(d)); }
bool copy(const copy_task& d) { return gfx_processor::ptr && gfx_processor::ptr->push(new_copy_task(d)); }

bool idle() { return size_approx() == 0; }

// Counts only tasks still in the queue. Those taken into a batch are gone from it, so idle can be
// true while the GPU is still working.
std::size_t size_approx() {
    const gfx_processor* p = gfx_processor::ptr;
    return p ? p->task_queue.size_approx() : 0;
}

// The size of the batch encoded last, which stays as it was when the queue runs empty.
std::uint32_t concurrent_tasks() {
    const gfx_processor* p = gfx_processor::ptr;
    return p ? p->batch_size.load(std::memory_order_relaxed) : 0;
}

// The list is emptied whether or not the push succeeded, so the chain can be filled again right
// away.
template <>
void task_chain<task_chain_serial>::execute() {
    if (!tasks.empty())
        push_task_array(tasks.data(), tasks.size());
    tasks.clear();
}

template <>
void task_chain<task_chain_group>::execute() {
    if (!tasks.empty())
        push_task_group(tasks.data(), tasks.size());
    tasks.clear();
}

} // namespace gfx_async

// Only stores the pointer and takes no ownership; p must have come from a gfx_processor pointer
// for the cast to hold.
void set_gfx_processor_ptr(void* p) { gfx_processor::ptr = static_cast<gfx_processor*>(p); }
void* get_gfx_processor_ptr() { return gfx_processor::ptr; }

} // namespace orvo::system
