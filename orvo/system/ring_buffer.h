// Fixed ring of N preconstructed slots with monotonically counting read and write indices. Every
// member takes the ring's own reader-writer lock (shared for the size tests, exclusive for a write or
// a take), so any thread may call them; callers add their own outer lock for multi-step work.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace orvo::system {

template <typename T, std::uint32_t N>
struct ring_buffer {
    static_assert(N > 0 && (N & (N - 1)) == 0, "ring capacity must be a power of two");
    static constexpr std::uint32_t capacity = N;
    static constexpr std::uint32_t mask = N - 1;

    std::array<T, N> items{};
    std::uint32_t write_index = 0; // tasks ever written; wraps at 2^32
    std::uint32_t read_index = 0; // tasks ever taken
    mutable std::shared_mutex lock;

    std::uint32_t pending() const {
        std::shared_lock l(lock);
        return write_index - read_index;
    }
    bool empty() const { return pending() == 0; }

    // Swaps `item` into the next slot. A full ring refuses and leaves `item` untouched: no pending
    // entry is ever overwritten.
    bool push(T& item) {
        std::unique_lock l(lock);
        if (write_index - read_index >= N)
            return false;
        using std::swap;
        swap(items[write_index & mask], item);
        ++write_index;
        return true;
    }

    // Copies the oldest pending entry into `out`; the slot keeps its copy until a later write lands
    // on it. False when empty.
    bool take(T& out) {
        std::unique_lock l(lock);
        if (write_index == read_index)
            return false;
        out = items[read_index & mask];
        ++read_index;
        return true;
    }

    // A copy of the entry `offset` places after the oldest pending one (offset < pending()).
    T peek(std::uint32_t offset) const {
        std::shared_lock l(lock);
        return items[(read_index + offset) & mask];
    }

    // Forgets every pending entry; the slots keep their contents until overwritten or destroyed.
    void reset_counters() {
        std::unique_lock l(lock);
        write_index = 0;
        read_index = 0;
    }
};

} // namespace orvo::system
