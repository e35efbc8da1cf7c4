/*
 * Sizes and starts the core task manager's pool; its context pointer tells both whether one
 * already runs and whether the start succeeded.
 */
#include "orvo/app/core_workers.h"

#include <algorithm>

#include "orvo/core/processors.h"
#include "orvo/core/task_manager.h"

namespace orvo::shell {

int core_worker_count() { return std::max(1, int(core::usable_processors()) - 1); }

bool start_core_workers() {
    if (core::task_manager::m_context)
        return false;
    core::task_manager::start(core_worker_count());
    return core::task_manager::m_context != nullptr;
}

} // namespace orvo::shell
