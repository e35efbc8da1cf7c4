// The render layer's monotonic time base (steady clock, times relative to the first setup) and its
// sleep helpers. setup may be called from any thread; the readers are thread-safe.
#pragma once

#include <cstdint>
#include <ctime>

namespace orvo::system {

struct clock {
    // The first call fixes the start time; later calls return at once.
    static void setup();
    static bool is_setup();

    // Elapsed time since setup (a reader before setup performs it). The unit conversions go through
    // double precision and truncate.
    static std::uint64_t now_ns();
    static std::uint64_t now_us();
    static std::uint64_t now_ms();

    // Sleep at least the given time; a signal interruption sleeps on for the remainder, any other
    // failure ends the sleep early without a report.
    static void sleep_ms(std::uint32_t ms);
    static void sleep_us(std::uint32_t us);

    // The interval each sleep asks nanosleep for.
    static timespec sleep_interval_ms(std::uint32_t ms);
    static timespec sleep_interval_us(std::uint32_t us);
};

} // namespace orvo::system
