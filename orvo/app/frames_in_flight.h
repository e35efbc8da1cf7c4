// The committed command buffers of one window, oldest first, and when they count as complete. The
// back end's queue completes buffers in commit order and its frames-in-flight wait leaves fewer than
// a given number unfinished, so every buffer older than that many newest ones is known complete.
// Pure bookkeeping; main thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

namespace orvo::shell {

// One committed command buffer of a window's frame.
struct frame_buffer {
    void* backend = nullptr;         // the back end's command buffer; null when the back end keeps none
    bool main = true;                // false for the frame's async buffer
    unsigned timestamps[2] = {0, 0}; // GPU timestamp queries around the buffer's work; 0 when none
    // The key the render system files completion callbacks under: the back end's buffer, or this
    // record's own address when the back end has none.
    void* key() { return backend ? backend : static_cast<void*>(this); }
};

class frames_in_flight {
public:
    using completion = std::function<void(frame_buffer&)>;

    // Takes a buffer just committed (the newest).
    frame_buffer& add(frame_buffer buffer);
    // Completes, oldest first, every buffer older than the `unfinished` newest ones, and every
    // buffer without a back-end buffer (nothing to wait for). `done` runs once per buffer.
    void complete_all_but_newest(std::size_t unfinished, const completion& done);
    void complete_all(const completion& done) { complete_all_but_newest(0, done); }
    std::size_t size() const { return m_buffers.size(); }

private:
    std::deque<std::unique_ptr<frame_buffer>> m_buffers;
};

} // namespace orvo::shell
