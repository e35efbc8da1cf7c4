// The core ring under a reader-writer lock of its own: shared for the size tests, exclusive for a
// write or a take, so any thread may call the members; callers add their own outer lock for
// multi-step work.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "orvo/core/ring_buffer.h"

namespace orvo::system {

template <typename T, std::uint32_t N>
struct ring_buffer : private core::ring_buffer<T, N> {
    using base = core::ring_buffer<T, N>;
    using base::capacity;
    using base::items;
    using base::mask;
    using base::read_index;
    using base::write_index;

    mutable std::shared_mutex lock;

    std::uint32_t pending() const {
        std::shared_lock l(lock);
        return base::pending();
    }
    bool empty() const {
        std::shared_lock l(lock);
        return base::empty();
    }
    // False when full; `item` is then untouched.
    bool push(T& item) {
        std::unique_lock l(lock);
        return base::push(item);
    }
    bool take(T& out) {
        std::unique_lock l(lock);
        return base::take(out);
    }
    T peek(std::uint32_t offset) const {
        std::shared_lock l(lock);
        return base::peek(offset);
    }
    void reset_counters() {
        std::unique_lock l(lock);
        base::reset_counters();
    }
};

} // namespace orvo::system
