/*
 * Each load moves one shared deadline forward, and a single worker thread sleeps until a deadline
 * passes unchanged, then drops the spare buffer. The mutex guards the deadline and the thread's
 * start, and is released during the drop so that a finishing load need not wait for it.
 */
#include "standalone/kept_buffer_release.h"

#include "orvo/image/image.h"

namespace hyc {

void kept_buffer_release::after_load() {
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_due = std::chrono::steady_clock::now() + m_delay;
        if (!m_thread.joinable())
            m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    m_wake.notify_all();
}

void kept_buffer_release::run(std::stop_token stop) {
    std::unique_lock<std::mutex> held(m_lock);
    while (!stop.stop_requested()) {
        if (!m_due) {
            m_wake.wait(held, stop, [this] { return m_due.has_value(); });
            continue;
        }
        const auto due = *m_due;
        if (std::chrono::steady_clock::now() < due) {
            // A later load moves the time on.
            m_wake.wait_until(held, stop, due, [this, due] { return !m_due || *m_due != due; });
            continue;
        }
        // Cleared before unlocking: a load that finishes during the drop sets a new deadline,
        // which a later reset would wipe out.
        m_due.reset();
        held.unlock();
        orvo::image::pixel_storage::drop_spare();
        held.lock();
    }
}

} // namespace hyc
