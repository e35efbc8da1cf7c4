#include "orvo/app/core_workers.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "orvo/core/task_manager.h"

namespace orvo::shell {
namespace {

// The processors the process may run on (a CPU set or taskset narrows them), else the machine's.
int usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        if (const int n = CPU_COUNT(&set); n > 0)
            return n;
    }
    return static_cast<int>(std::thread::hardware_concurrency());
}

} // namespace

int core_worker_count() { return std::max(1, usable_processors() - 1); }

bool start_core_workers() {
    if (core::task_manager::m_context)
        return false;
    core::task_manager::start(core_worker_count());
    return core::task_manager::m_context != nullptr;
}

} // namespace orvo::shell
