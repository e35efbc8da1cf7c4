// The ring of numbered quad slots that passes borrow while the GPU may still read the slot's vertex
// buffers. Take and give back from any thread; every access is under the ring's mutex.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace orvo::system {

class quad_slot_ring {
public:
    static constexpr std::uint32_t capacity = 1024;
    static constexpr int no_slot = -1;

    // Puts 0..capacity-1 back in order (render start-up).
    void fill();
    // Both counters to 0: no free slot until the next fill (render release).
    void clear();

    // The slot at the read position, or no_slot when every slot is out (the read counter never passes
    // the write counter).
    int take();
    // Writes slot at the write position. Refused (false) for a number outside the ring or when the
    // ring already holds every slot.
    bool give_back(int slot);

    std::uint32_t read_counter();
    std::uint32_t write_counter();
    std::uint32_t available();

private:
    std::mutex m_mutex;
    std::array<std::uint32_t, capacity> m_slots{};
    std::uint32_t m_write = 0; // both wrap at 2^32; a position is counter & (capacity - 1)
    std::uint32_t m_read = 0;
};

} // namespace orvo::system
