// The main thread's work queue: other threads post functions, the shell drains them once per loop
// iteration on the main thread. Stands in for the platform's main dispatch queue.
#pragma once

#include <cstddef>
#include <functional>

namespace orvo::core::main_queue {

// Any thread; never blocks on the main thread. Functions run in the order they were posted.
void post(std::function<void()> fn);

// Main thread only. Runs every function posted before the call began (functions posted while it
// runs wait for the next drain) and returns how many ran. A function that throws is logged and
// the drain goes on.
std::size_t drain();

// Number of functions waiting; any thread.
std::size_t pending();

} // namespace orvo::core::main_queue
