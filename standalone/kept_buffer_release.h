// Gives the image loader's kept pixel buffer back to the system once no load has followed the last
// one for a while: stepping through a folder reuses the buffer, a picture looked at for longer
// costs only its own memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace hyc {

class kept_buffer_release {
public:
    explicit kept_buffer_release(std::chrono::milliseconds delay) : m_delay(delay) {}
    // Stops the waiting thread; a buffer kept then stays kept.
    ~kept_buffer_release() = default;
    kept_buffer_release(const kept_buffer_release&) = delete;
    kept_buffer_release& operator=(const kept_buffer_release&) = delete;

    // A load has finished (or failed): the kept buffer goes back `delay` after the last call. Any
    // thread; the buffer is unmapped on a thread of this object's own.
    void after_load();

private:
    void run(std::stop_token stop);

    const std::chrono::milliseconds m_delay;
    std::mutex m_lock;
    std::condition_variable_any m_wake;
    std::optional<std::chrono::steady_clock::time_point> m_due;
    std::jthread m_thread; // started by the first load; last member, so it stops first
};

} // namespace hyc
