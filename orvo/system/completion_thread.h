// A thread that runs posted functions one after another, in post order: the completion thread of the
// back ends, on which GPU completion handlers run off the main thread. Post from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orvo::system {

class completion_thread {
public:
    explicit completion_thread(const char* name);
    // Runs what is still posted, then joins.
    ~completion_thread();
    completion_thread(const completion_thread&) = delete;
    completion_thread& operator=(const completion_thread&) = delete;

    void post(std::function<void()> fn);
    bool is_current() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    void run(const char* name);

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_work;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace orvo::system
