/*
 * Measures time from a start point fixed once per process, and sleeps through signal
 * interruptions. Readers call setup themselves, so no explicit call is needed first. The start
 * time is published through an atomic flag, which keeps later reads free of locks.
 */
#include "orvo/system/clock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

namespace orvo::system {
namespace {

std::atomic<bool> s_clock_initialized{false};
std::atomic<std::int64_t> s_start_ns{0};
std::once_flag s_setup_once;

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void sleep_for(timespec request) {
    timespec remaining{};
    // On EINTR, nanosleep has written the time still to go, so the loop continues with that and
    // not the full request.
    while (::nanosleep(&request, &remaining) != 0) {
        if (errno != EINTR)
            return;
        request = remaining;
    }
}

} // namespace

void clock::setup() {
    if (s_clock_initialized.load(std::memory_order_acquire))
        return;
    std::call_once(s_setup_once, [] {
        // Stored before the release store of the flag, so a thread that sees the flag set also
        // sees the start time.
        s_start_ns.store(steady_ns(), std::memory_order_relaxed);
        s_clock_initialized.store(true, std::memory_order_release);
    });
}

bool clock::is_setup() { return s_clock_initialized.load(std::memory_order_acquire); }

std::uint64_t clock::now_ns() {
    setup();
    const std::int64_t d = steady_ns() - s_start_ns.load(std::memory_order_relaxed);
    return d > 0 ? static_cast<std::uint64_t>(d) : 0;
}

std::uint64_t clock::now_us() { return static_cast<std::uint64_t>(static_cast<double>(now_ns()) / 1000.0); }

std::uint64_t clock::now_ms() { return static_cast<std::uint64_t>(static_cast<double>(now_ns()) / 1'000'000.0); }

// Splits the time so that tv_nsec stays below one second, as nanosleep requires: 1500 ms becomes 1
// s and 500,000,000 ns.
timespec clock::sleep_interval_ms(std::uint32_t ms) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(ms / 1000);
    t.tv_nsec = static_cast<long>(ms % 1000) * 1'000'000L;
    return t;
}

timespec clock::sleep_interval_us(std::uint32_t us) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(us / 1'000'000);
    t.tv_nsec = static_cast<long>(us % 1'000'000) * 1000L;
    return t;
}

void clock::sleep_ms(std::uint32_t ms) { sleep_for(sleep_interval_ms(ms)); }

void clock::sleep_us(std::uint32_t us) { sleep_for(sleep_interval_us(us)); }

} // namespace orvo::system
