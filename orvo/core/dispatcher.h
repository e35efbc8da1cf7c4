// A front for posting work to the main thread. Any thread.
#pragma once

#include <functional>

namespace orvo::core {

struct dispatcher {
    // Runs fn at once on the main thread; from any other thread posts it to the main queue and
    // returns without waiting.
    static void queue(std::function<void()> fn);
    // Returns at once: nothing is tracked.
    static void wait() {}
};

} // namespace orvo::core
