// Scope timers: the whole milliseconds (PerfTimerMs) or microseconds (PerfTimerMcs) a scope took,
// written into the caller's variable when the scope ends. One thread per timer.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvo::core {

class PerfTimerMs {
public:
    using time_point = std::chrono::steady_clock::time_point;

    explicit PerfTimerMs(unsigned& result_ms) : m_result(result_ms), m_start(now()) {}
    // Elapsed nanoseconds / 1,000,000, truncated, kept to 32 bits.
    ~PerfTimerMs() {
        m_result =
            static_cast<unsigned>(std::chrono::duration_cast<std::chrono::milliseconds>(now() - m_start).count());
    }
    PerfTimerMs(const PerfTimerMs&) = delete;
    PerfTimerMs& operator=(const PerfTimerMs&) = delete;

    static time_point now() { return std::chrono::steady_clock::now(); }
    // True when more than ms whole milliseconds have passed since start (false for a start ahead).
    static bool elapsed(time_point start, unsigned ms) {
        const std::int64_t whole = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start).count();
        return whole > static_cast<std::int64_t>(ms);
    }

private:
    unsigned& m_result;
    time_point m_start;
};

class PerfTimerMcs {
public:
    explicit PerfTimerMcs(unsigned& result_us) : m_result(result_us), m_start(std::chrono::steady_clock::now()) {}
    // Elapsed nanoseconds / 1000, truncated, kept to 32 bits.
    ~PerfTimerMcs() {
        m_result = static_cast<unsigned>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_start).count());
    }
    PerfTimerMcs(const PerfTimerMcs&) = delete;
    PerfTimerMcs& operator=(const PerfTimerMcs&) = delete;

private:
    unsigned& m_result;
    std::chrono::steady_clock::time_point m_start;
};

} // namespace orvo::core
