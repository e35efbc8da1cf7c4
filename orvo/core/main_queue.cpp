/*
 * Keeps a mutex-guarded list of functions that drain() takes over in one piece and runs outside
 * the lock.
 */
#include "orvo/core/main_queue.h"

#include <deque>
#include <mutex>

#include "orvo/core/logger.h"

namespace orvo::core::main_queue {
namespace {

struct queue_state {
    std::mutex mutex;
    std::deque<std::function<void()>> items;
};

// Built on first use, so posting works even during static initialization.
queue_state& state() {
    static queue_state s;
    return s;
}

} // namespace

void post(std::function<void()> fn) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.items.push_back(std::move(fn));
}

std::size_t drain() {
    std::deque<std::function<void()>> batch;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        // Emptying the shared list under the lock lets tasks call post() without deadlock. The
        // returned count includes empty functions and those that threw.
        batch.swap(s.items);
    }
    for (auto& fn : batch) {
        try {
            if (fn)
                fn();
        } catch (const std::exception& e) {
            log()->error("main_queue::drain: a task threw ({})", e.what());
        } catch (...) {
            log()->error("main_queue::drain: a task threw an unknown exception");
        }
    }
    return batch.size();
}

std::size_t pending() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.items.size();
}

} // namespace orvo::core::main_queue
