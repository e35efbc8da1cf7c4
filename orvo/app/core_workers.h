// The core task manager's workers for every program on the shell: started with the render layer when
// the main window is made, stopped before the render layer (and its logger) is released. Main
// thread only.
#pragma once

namespace orvo::shell {

// One worker per hardware thread the process may run on but one, left to the main thread, which
// takes part in its own loads' bands; at least one.
int core_worker_count();

// Starts orvo::core::task_manager with core_worker_count() workers. A manager that already runs is
// left as it is and false is returned: only the caller that got true stops it. Throws
// std::system_error when a thread cannot be made.
bool start_core_workers();

} // namespace orvo::shell
