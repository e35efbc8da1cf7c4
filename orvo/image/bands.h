// Numbered pieces of one load run on the core task manager's workers beside the calling thread,
// which takes pieces itself and returns when every piece has run: no thread is made per load, and a
// load whose workers are all busy elsewhere still ends, on the caller alone.
#pragma once

#include <cstdint>
#include <functional>

namespace orvo::image {

// Runs fn(0) .. fn(count - 1), each once, on any of the threads at work, the caller among them.
// When a piece throws, the others still run and the first exception is rethrown to the caller.
void run_bands(std::uint32_t count, const std::function<void(std::uint32_t)>& fn);

// Runs `here` on the caller while `beside` runs on a worker; the caller runs `beside` itself after
// `here` when no worker took it. Returns when both have run; an exception of either is rethrown,
// `here`'s first. For work bound to the calling thread, such as a library reporting its errors to it.
void run_beside(const std::function<void()>& here, const std::function<void()>& beside);

} // namespace orvo::image
