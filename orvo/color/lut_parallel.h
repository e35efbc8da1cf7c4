// Runs the blocks of one smoothing pass in parallel. Internal to the colour module; any thread.
#pragma once

#include <functional>

namespace orvo::color {

// Calls fn(i) once for every i in 0..count-1, spread over worker threads, and returns when every
// call has returned. The calling thread takes blocks too, so a caller that is itself a worker
// cannot wait on a queue that only it could drain. fn must not throw.
void run_blocks(unsigned count, const std::function<void(unsigned)>& fn);

} // namespace orvo::color
