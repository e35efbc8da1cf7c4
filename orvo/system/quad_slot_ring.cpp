/*
 * Hands out slot numbers first in, first out, so a returned slot waits behind those already free.
 * Both counters only count up between clears, and their difference is the number of free slots. A
 * new or cleared ring has none until fill runs.
 */
#include "orvo/system/quad_slot_ring.h"

#include "orvo/core/logger.h"

namespace orvo::system {

void quad_slot_ring::fill() {
    // The lock is taken per slot inside give_back; holding it here too would deadlock, as
    // std::mutex is not recursive.
    for (std::uint32_t i = 0; i < capacity; ++i)
        give_back(static_cast<int>(i));
}

void quad_slot_ring::clear() {
    std::lock_guard lock(m_mutex);
    m_write = 0;
    m_read = 0;
}

int quad_slot_ring::take() {
    std::lock_guard lock(m_mutex);
    if (m_write == m_read)
        return no_slot;
    // The mask works as a modulo because capacity is a power of two: counter 1025 picks entry 1.
    const std::uint32_t slot = m_slots[m_read & (capacity - 1)];
    ++m_read;
    return static_cast<int>(slot);
}

bool quad_slot_ring::give_back(int slot) {
    std::lock_guard lock(m_mutex);
    // Unsigned subtraction keeps the count right across the wrap: write 3 and read 4294967295 give
    // 4.
    if (slot < 0 || static_cast<std::uint32_t>(slot) >= capacity || m_write - m_read >= capacity) {
        core::log()->error("quad_slot_ring::give_back: refused slot {} (read={}, write={})", slot, m_read, m_write);
        return false;
    }
    m_slots[m_write & (capacity - 1)] = static_cast<std::uint32_t>(slot);
    ++m_write;
    return true;
}

std::uint32_t quad_slot_ring::read_counter() {
    std::lock_guard lock(m_mutex);
    return m_read;
}

std::uint32_t quad_slot_ring::write_counter() {
    std::lock_guard lock(m_mutex);
    return m_write;
}

std::uint32_t quad_slot_ring::available() {
    std::lock_guard lock(m_mutex);
    return m_write - m_read;
}

} // namespace orvo::system
