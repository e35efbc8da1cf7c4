#include "orvo/core/task_queue.h"

#include <utility>
#include <vector>

namespace orvo::core {

void task_queue::queue(std::function<bool()> fn) {
    std::lock_guard lock(tasks_mutex);
    tasks.push_back(std::move(fn));
}

void task_queue::execute_all() {
    std::deque<std::function<bool()>> batch;
    {
        std::lock_guard lock(tasks_mutex);
        batch.swap(tasks);
    }
    std::vector<std::function<bool()>> retry;
    std::size_t next = 0;
    try {
        for (; next < batch.size(); ++next)
            if (!batch[next]())
                retry.push_back(std::move(batch[next]));
    } catch (...) {
        // The thrower is gone; the functions after it were queued before anything queued meanwhile
        // and go back to the front, the retries to the back, then the exception goes on.
        std::lock_guard lock(tasks_mutex);
        tasks.insert(tasks.begin(), std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(next) + 1),
                     std::make_move_iterator(batch.end()));
        for (auto& fn : retry)
            tasks.push_back(std::move(fn));
        throw;
    }
    std::lock_guard lock(tasks_mutex);
    for (auto& fn : retry)
        tasks.push_back(std::move(fn));
}

void task_queue::execute_one() {
    std::function<bool()> fn;
    {
        std::lock_guard lock(tasks_mutex);
        if (tasks.empty())
            return;
        fn = std::move(tasks.front());
        tasks.pop_front();
    }
    fn();
}

} // namespace orvo::core
