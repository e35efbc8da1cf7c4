// Runs a function on another thread while this (main) thread drains the main-thread queue, as the
// shell's frame loop does, until the function has returned.
#pragma once

#include <chrono>
#include <future>
#include <utility>

#include "orvo/core/main_queue.h"

namespace orvo::test {

template <typename Fn>
auto run_on_worker(Fn&& fn) {
    auto done = std::async(std::launch::async, std::forward<Fn>(fn));
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        core::main_queue::drain();
    core::main_queue::drain();
    return done.get();
}

} // namespace orvo::test
