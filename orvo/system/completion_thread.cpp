/*
 * Runs queued functions on one worker, with a mutex and condition variable guarding the queue and
 * the stop flag.
 */
#include "orvo/system/completion_thread.h"

#include "orvo/system/globals.h"

namespace orvo::system {

completion_thread::completion_thread(const char* name) : m_thread([this, name] { run(name); }) {}

completion_thread::~completion_thread() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void completion_thread::post(std::function<void()> fn) {
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(fn));
    }
    m_cv.notify_one();
}

void completion_thread::run(const char* name) {
    set_thread_name(name);
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Stopping only ends the loop once the queue is empty, so work already posted still runs.
        m_cv.wait(lock, [this] { return m_stop || !m_work.empty(); });
        if (m_work.empty())
            return;
        std::function<void()> fn = std::move(m_work.front());
        m_work.pop_front();
        // Unlocked while fn runs and is destroyed, so either may post more work without deadlock.
        lock.unlock();
        if (fn)
            fn();
        fn = nullptr;
        lock.lock();
    }
}

} // namespace orvo::system
