// Fixed ring of N preconstructed slots with monotonically counting read and write indices (they may
// wrap at 2^32). Not locked: its owner guards every call with its own lock.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

namespace orvo::core {

template <typename T, std::uint32_t N>
struct ring_buffer {
    static_assert(N > 0 && (N & (N - 1)) == 0, "ring capacity must be a power of two");
    static constexpr std::uint32_t capacity = N;
    static constexpr std::uint32_t mask = N - 1;

    std::array<T, N> items{};
    std::uint32_t write_index = 0; // entries ever written; the next write goes to write_index & mask
    std::uint32_t read_index = 0;  // entries ever taken

    std::uint32_t pending() const { return write_index - read_index; }
    bool empty() const { return write_index == read_index; }

    // Swaps `item` into the next slot. A full ring refuses and leaves `item` untouched: no pending
    // entry is ever overwritten.
    bool push(T& item) {
        if (pending() >= N)
            return false;
        using std::swap;
        swap(items[write_index & mask], item);
        ++write_index;
        return true;
    }

    // Copies the oldest pending entry into `out`; the slot keeps its copy until a later write lands
    // on it. False when empty.
    bool take(T& out) {
        if (empty())
            return false;
        out = items[read_index & mask];
        ++read_index;
        return true;
    }

    // The entry `offset` places after the oldest pending one (offset < pending()).
    const T& peek(std::uint32_t offset) const { return items[(read_index + offset) & mask]; }

    // Forgets every pending entry; the slots keep their contents until overwritten or destroyed.
    void reset_counters() {
        write_index = 0;
        read_index = 0;
    }
};

} // namespace orvo::core
