// Splits a frame's rows over the calling thread and the render system's task workers. The caller
// always takes part and never waits for a task that has not started, so it may be called from any
// thread, a worker task included; without a running task manager the caller does all rows.
#pragma once

#include <cstddef>
#include <functional>

namespace hyc {

// Calls body(first, last) for consecutive row ranges covering [0, rows), each range once, and
// returns when every call has returned. body must not throw.
void parallel_rows(std::size_t rows, const std::function<void(std::size_t first, std::size_t last)>& body);

} // namespace hyc
