/*
 * Runs work a few frames late, or on the main thread, through one mutex-guarded list of actions
 * stamped with a frame number. Any thread appends; process_delete_queue moves the due entries out
 * under the lock and calls them after unlocking. run_on_backend_thread uses the same list to hand
 * over work from other threads, so that work also waits out the delay.
 */
#include "orvo/system/resource_system.h"

#include "orvo/core/logger.h"
#include "orvo/system/globals.h"
#include "orvo/system/render_system.h"
#include "orvo/system/task_manager.h"

namespace orvo::system {

resource_system::resource_system() {
    shader_cache.max_load_factor(1.0f);
    shader_cache_pending.max_load_factor(1.0f);
}

bool resource_system::enqueue_custom_action(std::function<void()> action, int frames) {
    auto* tm = task_manager::ptr;
    if (!tm || !tm->is_running())
        return false;
    // Going through int64 sign-extends a negative count, and the unsigned sum then wraps to an
    // earlier frame: 100 with -1 gives 99.
    const std::uint64_t frame = current_frame_index() + static_cast<std::uint64_t>(static_cast<std::int64_t>(frames));
    std::lock_guard lock(delete_queue_mutex);
    delete_queue.push_back({frame, std::move(action)});
    return true;
}

void resource_system::enqueue_delayed(std::function<void()> action) {
    const std::uint64_t frame = current_frame_index();
    std::lock_guard lock(delete_queue_mutex);
    delete_queue.push_back({frame, std::move(action)});
}

void resource_system::process_delete_queue(std::uint64_t current_frame) {
    std::vector<delete_queue_item> due;
    {
        std::lock_guard lock(delete_queue_mutex);
        auto keep = delete_queue.begin();
        // Compacts in place: at frame 8, entries stamped 5, 6, 5 give two due items, and the 6
        // moves to the front. The keep != it test avoids moving an item onto itself.
        for (auto it = delete_queue.begin(); it != delete_queue.end(); ++it) {
            if (it->frame + delete_queue_delay <= current_frame)
                due.push_back(std::move(*it));
            else if (keep != it)
                *keep++ = std::move(*it);
            else
                ++keep;
        }
        delete_queue.erase(keep, delete_queue.end());
    }
    for (auto& item : due) {
        core::log()->trace("Deleting resource with frame id:{} in frame:{}", item.frame, current_frame);
        if (item.action)
            item.action();
    }
}

void resource_system::clear_delete_queue() {
    std::vector<delete_queue_item> dropped;
    {
        std::lock_guard lock(delete_queue_mutex);
        // The swapped-out actions are destroyed after the lock is gone, so a captured object's
        // destructor may queue work without deadlocking on this mutex.
        dropped.swap(delete_queue);
    }
}

bool resource_system::on_backend_thread() { return get_globals()->main_thread == pthread_t{} || is_main_thread(); }

bool resource_system::backend_thread_or_refuse(const char* who, const char* label) {
    if (on_backend_thread())
        return true;
    core::log()->error("{}: native objects are made on the main thread only; refused on another thread (label='{}')",
                       who, label ? label : "");
    return false;
}

void resource_system::run_on_backend_thread(std::function<void()> action) {
    if (on_backend_thread())
        action();
    else
        enqueue_delayed(std::move(action));
}

std::size_t resource_system::delete_queue_size() {
    std::lock_guard lock(delete_queue_mutex);
    return delete_queue.size();
}

} // namespace orvo::system
