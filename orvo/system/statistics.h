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
    int kind = 0;            // 1 texture allocation, 2 memory allocation
    texture_desc desc;       // default for kind 2
    std::uint64_t bytes = 0; // 0 for kind 1
};

// Ring counts of the texture transfers (write_index - read_index) and live objects of the pools.
struct texture_transfer_stats {
    std::uint64_t download_free_slots = 0;
    std::uint64_t download_pending = 0;
    std::uint64_t download_done = 0; // always 0: downloads never pass through `done`
    std::uint64_t upload_free_slots = 0;
    std::uint64_t upload_pending = 0;
    std::uint64_t upload_done = 0;
    std::uint64_t texture_pool_buckets = 0;
    std::uint64_t live_textures = 0;
    std::uint64_t live_fences = 0;
    std::uint64_t live_shaders = 0;
    std::uint64_t live_computes = 0;
    std::uint64_t live_compute_buffers = 0;
    std::uint64_t live_compute_groups = 0;
    std::uint64_t live_luts = 0;
    std::uint64_t memory_pool_grow_count = 0;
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

// Fills every field; objects that do not exist report 0. Any thread.
void get_texture_transfer_stats(texture_transfer_stats& out);

} // namespace statistics
} // namespace orvo::system
