// Hooks through which an application watches texture and memory allocations. The callback runs on
// the thread that reports the allocation; set_callback may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>

#include "orvo/system/handles.h"
#include "orvo/system/resource_slots.h"
#include "orvo/system/texture_desc.h"

namespace orvo::system {

struct stats_event {
    int kind = 0; // 1 texture allocation, 2 memory allocation
    texture_desc desc; // default for kind 2
    std::uint64_t bytes = 0; // 0 for kind 1
};

namespace statistics {

inline constexpr int texture_allocation = 1;
inline constexpr int memory_allocation = 2;

// Replaces the callback; an empty function removes it.
void set_callback(std::function<void(const stats_event&)> callback);
void on_texture_allocation(const texture_desc& desc);
void on_memory_allocation(std::uint64_t bytes);

// Calls f, with no lock held, for every texture slot that was live when the call began, with the
// handle formed from the slot's generation just before the call. No-op without a resource system or f.
void enum_textures(const std::function<void(texture_data*, texture)>& f);

} // namespace statistics
} // namespace orvo::system
