// Fixed-capacity slot pool with per-slot generations and a LIFO free list. Any thread may call every
// member; the pool mutex is held only for the free-list and generation work and the lookup itself,
// never while the caller uses the slot.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "orvo/system/handles.h"

namespace orvo::system {

// Generation rules: every slot starts at 1; allocation adds 1 (255 becomes 2) and release adds 1
// (255 becomes 1). Allocations and releases alternate, so a live slot is always even (2..254) and a
// free slot odd; 0 never occurs, which keeps handle 0 from naming a live slot.
constexpr std::uint8_t generation_after_alloc(std::uint8_t g) {
    return g == 255 ? 2 : static_cast<std::uint8_t>(g + 1);
}
constexpr std::uint8_t generation_after_release(std::uint8_t g) {
    return g == 255 ? 1 : static_cast<std::uint8_t>(g + 1);
}
constexpr bool generation_is_live(std::uint8_t g) { return (g & 1u) == 0; }

// T is default-constructible and has a `std::uint8_t generation` member. Slots are stored inline: a
// pool of many large slots belongs on the heap.
template <typename T, std::uint32_t N>
class pool {
    static_assert(N > 0 && N <= resource_index_mask, "pool capacity must fit the handle's index bits");

public:
    static constexpr std::uint32_t capacity = N;
    static constexpr std::uint64_t no_free_slot = ~std::uint64_t{0};

    pool() {
        for (std::uint32_t i = 0; i < N; ++i) {
            m_next_free[i] = i + 1 < N ? i + 1 : no_free_slot;
            m_slots[i].generation = 1;
        }
    }
    pool(const pool&) = delete;
    pool& operator=(const pool&) = delete;

    // Takes the most recently freed slot, resets its payload to the default state and returns its
    // handle; 0 when the pool is full. The arguments are accepted for call-site symmetry and unused.
    resource_id emplace(int = 0, const char* = nullptr) {
        std::lock_guard lock(m_mutex);
        if (m_free_head == no_free_slot)
            return 0;
        const auto index = static_cast<std::uint32_t>(m_free_head);
        m_free_head = m_next_free[index];
        m_next_free[index] = no_free_slot;
        const std::uint8_t g = generation_after_alloc(m_slots[index].generation);
        reset_slot(index, g);
        return make_resource_id(index, g);
    }

    // Frees the slot of a live handle (its owned members are destroyed at once); a stale, 0 or
    // out-of-range handle is ignored.
    void remove(resource_id id, int = 0, const char* = nullptr) {
        std::lock_guard lock(m_mutex);
        const std::uint32_t index = resource_index(id);
        if (index >= N || m_slots[index].generation != resource_generation(id))
            return;
        reset_slot(index, generation_after_release(m_slots[index].generation));
        m_next_free[index] = m_free_head;
        m_free_head = index;
    }

    // The slot of a live handle, null for 0, stale or out of range. The pointer stays valid for the
    // pool's lifetime; whether it still names the same object is the caller's to ensure.
    T* lookup(resource_id id) {
        std::lock_guard lock(m_mutex);
        const std::uint32_t index = resource_index(id);
        if (index >= N || m_slots[index].generation != resource_generation(id))
            return nullptr;
        return &m_slots[index];
    }
    bool is_live(resource_id id) { return lookup(id) != nullptr; }

    // Unchecked access by index, for use right after a lookup or under mutex().
    T& at(std::uint32_t index) { return m_slots[index]; }

    // Handles of every live slot (even generation), in index order.
    std::vector<resource_id> live_handles() {
        std::vector<resource_id> out;
        std::lock_guard lock(m_mutex);
        for (std::uint32_t i = 0; i < N; ++i)
            if (generation_is_live(m_slots[i].generation))
                out.push_back(make_resource_id(i, m_slots[i].generation));
        return out;
    }

    // Current generation of a slot, read under the mutex.
    std::uint8_t generation(std::uint32_t index) {
        std::lock_guard lock(m_mutex);
        return index < N ? m_slots[index].generation : 0;
    }

    std::uint64_t free_head() {
        std::lock_guard lock(m_mutex);
        return m_free_head;
    }

    std::mutex& mutex() { return m_mutex; }

private:
    void reset_slot(std::uint32_t index, std::uint8_t generation) {
        T* slot = m_slots.data() + index;
        std::destroy_at(slot);
        std::construct_at(slot);
        slot->generation = generation;
    }

    std::array<T, N> m_slots;
    // Free-list links kept apart from the payload so slots may hold non-trivial members.
    std::array<std::uint64_t, N> m_next_free;
    std::uint64_t m_free_head = 0;
    std::mutex m_mutex;
};

} // namespace orvo::system
