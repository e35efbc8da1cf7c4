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
    for (auto& fn : batch)
        if (!fn())
            retry.push_back(std::move(fn));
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
