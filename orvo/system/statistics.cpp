/*
 * Passes allocation events to one process-wide callback and takes snapshots of the layer's live
 * objects. The on_ functions build a stats_event and hand it to emit, which copies the callback
 * under its mutex and runs the copy unlocked. The snapshot functions test each singleton pointer
 * first, so an absent object adds nothing.
 */
#include "orvo/system/statistics.h"

#include <mutex>
#include <shared_mutex>

#include "orvo/system/memory_pool.h"
#include "orvo/system/resource_system.h"
#include "orvo/system/texture_pool.h"
#include "orvo/system/texture_transfers.h"

namespace orvo::system::statistics {
namespace {

struct callback_state {
    std::mutex mutex;
    std::function<void(const stats_event&)> callback;
};

// The function-local static is built on first use, so an allocation reported during static
// initialisation still finds a constructed mutex.
callback_state& g_stats_callback() {
    static callback_state s;
    return s;
}

void emit(const stats_event& e) {
    std::function<void(const stats_event&)> cb;
    {
        // The lock covers only the copy. A callback that calls set_callback or allocates again
        // would otherwise lock this non-recursive mutex twice. A callback replaced meanwhile may
        // still finish one call.
        auto& s = g_stats_callback();
        std::lock_guard lock(s.mutex);
        cb = s.callback;
    }
    if (cb)
        cb(e);
}

} // namespace

void set_callback(std::function<void(const stats_event&)> callback) {
    auto& s = g_stats_callback();
    std::lock_guard lock(s.mutex);
    s.callback = std::move(callback);
}

void on_texture_allocation(const texture_desc& desc) { emit({texture_allocation, desc, 0}); }

void on_memory_allocation(std::uint64_t bytes) { emit({memory_allocation, texture_desc{}, bytes}); }

void enum_textures(const std::function<void(texture_data*, texture)>& f) {
    auto* rs = resource_system::ptr;
    if (!f || !rs)
        return;
    // Iterates over its own list of ids, so f may create or release textures without disturbing
    // the loop.
    const std::vector<resource_id> live = rs->textures.live_handles();
    for (resource_id id : live) {
        const std::uint32_t index = resource_index(id);
        const std::uint8_t g = rs->textures.generation(index);
        f(&rs->textures.at(index), texture{make_resource_id(index, g)});
    }
}

void get_texture_transfer_stats(texture_transfer_stats& out) {
    // Cleared first, so a reused struct keeps no old counts for absent objects.
    out = {};
    if (const texture_downloader* d = texture_downloader::ptr) {
        out.download_free_slots = d->free_slots.pending();
        out.download_pending = d->pending.pending();
        out.download_done = d->done.pending();
    }
    if (const texture_uploader* u = texture_uploader::ptr) {
        out.upload_free_slots = u->free_slots.pending();
        out.upload_pending = u->pending.pending();
        out.upload_done = u->done.pending();
    }
    if (texture_pool* tp = texture_pool::ptr) {
        // Each lock ends with its block and none nest, so the figures may come from slightly
        // different moments.
        std::shared_lock lock(tp->mutex);
        out.texture_pool_buckets = tp->buckets.size();
    }
    if (resource_system* rs = resource_system::ptr) {
        out.live_textures = rs->textures.live_handles().size();
        out.live_fences = rs->fences.live_handles().size();
        out.live_shaders = rs->shaders.live_handles().size();
        out.live_computes = rs->compute_pipelines.live_handles().size();
        out.live_compute_buffers = rs->compute_buffers.live_handles().size();
        out.live_compute_groups = rs->compute_dispatch_groups.live_handles().size();
        out.live_luts = rs->luts.live_handles().size();
    }
    if (memory_pool* mp = memory_pool::ptr) {
        std::lock_guard lock(mp->mutex);
        out.memory_pool_grow_count = mp->grow_count;
    }
}

} // namespace orvo::system::statistics
