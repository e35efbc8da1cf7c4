// The render core with its off-thread side started: the back end's completion machinery, and a pump
// that plays the main thread's part (main-thread queue, back-end progress, frames for the delayed
// actions) while a test waits for work of the other threads. Main thread only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "orvo/system/backend.h"
#include "orvo/system/gfx_async.h"
#include "tests/system/system_services.h"

namespace orvo::system::testing {

class async_services {
public:
    explicit async_services(services_options o = {}) : m_services(o) { gfx_async_init_backend(); }
    ~async_services() { gfx_async_release_backend(); }
    async_services(const async_services&) = delete;
    async_services& operator=(const async_services&) = delete;

    system_services& services() { return m_services; }

    // One main-thread turn: the main-thread queue, the back end's off-thread work and one frame of
    // the delete queue.
    void pump() {
        m_services.tasks().process_main_thread_queue();
        gfx_async_progress_backend();
        auto& r = m_services.render();
        ++r.frame_index;
        m_services.resources().process_delete_queue(r.frame_index);
    }

    // Pumps until done() holds; false when it still fails after a generous bound (a hang guard,
    // not a timing assertion).
    bool pump_until(const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > give_up)
                return false;
            pump();
            std::this_thread::yield();
        }
        return true;
    }

private:
    system_services m_services;
};

// Holds the GPU worker inside one task's encode until released, so that the tasks pushed meanwhile
// share a batch.
struct gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;

    gfx_async::task task() {
        gfx_async::task t;
        t.encode = [this](const gfx_async::context&) {
            std::unique_lock lock(mutex);
            entered = true;
            cv.notify_all();
            cv.wait(lock, [this] { return open; });
        };
        return t;
    }
    void wait_entered() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return entered; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
};

} // namespace orvo::system::testing
