// The processors this process may run on.
#pragma once

#include <sched.h>

#include <thread>

namespace orvo::core {

// The processors in the process's affinity mask (a CPU set or taskset narrows them), else the
// machine's hardware threads; at least one.
inline unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        if (const int n = CPU_COUNT(&set); n > 0)
            return unsigned(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

} // namespace orvo::core
