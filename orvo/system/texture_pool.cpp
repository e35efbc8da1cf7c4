/*
 * Keeps textures nobody references in buckets keyed by their shape, so a request for the same
 * shape can reuse one instead of creating it. A texture enters when its reference count has
 * dropped to 0, leaves with count 1 when handed out, or is freed by eviction, trimming or the full
 * release. Lookups hold the pool mutex shared and then the bucket's mutex, while adding, erasing
 * or clearing buckets takes the pool mutex exclusively. The byte estimate is stored with the
 * entry, and the same number comes off the bucket and pool totals when it leaves.
 */
#include "orvo/system/texture_pool.h"

#include <algorithm>
#include <utility>

#include "orvo/core/logger.h"
#include "orvo/system/clock.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"

namespace orvo::system {
namespace {

constexpr std::uint32_t pooled_flag = 1u;

// Subtracts but stops at 0: 5 minus 8 gives 0, not a wrapped value near 2^64 that would put the
// pool far above its limits. A failed exchange reloads cur, so the clamp is worked out again from
// the latest value.
void saturating_sub(std::atomic<std::uint64_t>& a, std::uint64_t v) {
    std::uint64_t cur = a.load();
    while (!a.compare_exchange_weak(cur, cur > v ? cur - v : 0)) {
    }
}

void saturating_sub(std::uint64_t& a, std::uint64_t v) { a = a > v ? a - v : 0; }

// Null for handle 0, without a resource system, or when the handle no longer resolves. A non-null
// result also tells free_pooled that resource_system::ptr can be used.
texture_data* live_slot(texture t) {
    auto* rs = resource_system::ptr;
    return (rs && t) ? rs->get_texture_data(t) : nullptr;
}

// Frees a pooled texture for good: without the flag resource_system::release frees it at count 0.
void free_pooled(texture t, texture_data* slot) {
    // Cleared before the release because callers hold pool and bucket mutexes here, and
    // texture_pool::release turns away a texture without the flag before it takes any lock.
    slot->desc.flags &= ~pooled_flag;
    resource_system::ptr->release(t);
}

} // namespace

std::uint64_t texture_pool::get_texture_bits(const texture_desc& d) {
    const auto u = [](int v, std::uint64_t mask) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(v)) & mask;
    };
    // Depth counts only for type 1, so a leftover depth value on another type does not split equal
    // shapes over two buckets.
    const int depth = d.type == 1 ? d.depth : 0;
    // The masks keep a field from spilling into its neighbours; widths and heights are told apart
    // up to 16383. A 256 x 128 texture contributes 256 << 26 and 128 << 12.
    return (d.render_target ? 1ull : 0ull) | (u(d.mip_levels, 15) << 1) | (u(static_cast<int>(d.format), 127) << 5) |
           (u(d.height, 16383) << 12) | (u(d.width, 16383) << 26) | (u(d.type, 3) << 40) | (u(depth, 16383) << 42);
}

std::uint64_t texture_pool::calculate_texture_memory(const texture_desc& d) const {
    using pf = texture::pixel_format;
    std::uint64_t b = 4;
    switch (d.format) {
    case pf::r8_unorm: b = 1; break;
    case pf::r16_float: b = 2; break;
    case pf::rgba16_float: b = 8; break;
    case pf::rgba32_float: b = 16; break;
    default: break;
    }
    // Negative sizes become 0 before the cast, since they would otherwise turn into huge unsigned
    // values. The product is 64-bit: 1024 x 512 r16_float gives 1,048,576 bytes. Mip levels are
    // not counted.
    const auto w = static_cast<std::uint64_t>(std::max(d.width, 0));
    const auto h = static_cast<std::uint64_t>(std::max(d.height, 0));
    const auto depth = static_cast<std::uint64_t>(d.type == 1 ? std::max(d.depth, 1) : 1);
    return w * h * depth * b;
}

texture_pool::pool_bucket* texture_pool::get_or_create_bucket(std::uint64_t key) {
    {
        std::shared_lock lock(mutex);
        if (const auto it = buckets.find(key); it != buckets.end())
            return it->second.get();
    }
    std::unique_lock lock(mutex);
    // Another thread may have added the key between the two locks; try_emplace then finds that
    // bucket and leaves it alone. The null placeholder is replaced before the exclusive lock ends,
    // so no reader sees it.
    auto [it, inserted] = buckets.try_emplace(key, nullptr);
    if (inserted)
        it->second = std::make_unique<pool_bucket>();
    return it->second.get();
}

void texture_pool::release(texture t) {
    texture_data* slot = live_slot(t);
    if (!slot || !(slot->desc.flags & pooled_flag) || slot->ref_count.load() != 0)
        return;
    // release_unused measures idle time from this frame number, not from the entry's time_ms.
    slot->pool_return_frame = current_frame_index();
    const std::uint64_t bytes = calculate_texture_memory(slot->desc);
    // Eviction locks the pool and bucket mutexes itself, so it has to run before this method takes
    // either.
    if (total_memory.load() + bytes > max_memory || total_count.load() >= max_count)
        evict_lru_textures_if_needed();
    const std::uint64_t key = get_texture_bits(slot->desc);
    // The bucket is used under the shared lock: release_unused may erase an empty bucket as soon as no
    // lock keeps it.
    for (;;) {
        std::shared_lock lock(mutex);
        const auto it = buckets.find(key);
        if (it == buckets.end()) {
            // get_or_create_bucket locks the same mutex, which is not recursive, so the shared
            // lock must go first. The loop then looks again, because the new bucket may already
            // have been erased.
            lock.unlock();
            get_or_create_bucket(key);
            continue;
        }
        pool_bucket& bucket = *it->second;
        std::lock_guard bl(bucket.mutex);
        const std::uint64_t now = clock::now_ms();
        for (auto& e : bucket.entries) {
            // A texture already pooled only gets a new time. A second entry would count its bytes
            // twice and could hand one texture to two users.
            if (e.texture == t) {
                e.time_ms = now;
                return;
            }
        }
        bucket.memory += bytes;
        total_memory += bytes;
        total_count += 1;
        bucket.entries.push_back({t, now, bytes});
        return;
    }
}

// The answer can be outdated once the locks are dropped, so callers still have to check what
// get_texture returns.
bool texture_pool::has_texture(std::uint64_t key) {
    std::shared_lock lock(mutex);
    const auto it = buckets.find(key);
    if (it == buckets.end())
        return false;
    std::lock_guard bl(it->second->mutex);
    return !it->second->entries.empty();
}

texture texture_pool::get_texture(std::uint64_t key) {
    std::shared_lock lock(mutex);
    const auto it = buckets.find(key);
    if (it == buckets.end())
        return {};
    pool_bucket& b = *it->second;
    std::lock_guard bl(b.mutex);
    // Entries whose texture no longer exists are dropped and taken off the totals on the way,
    // until a live one turns up or the bucket is empty.
    while (!b.entries.empty()) {
        const texture t = b.entries.back().texture;
        const std::uint64_t bytes = b.entries.back().bytes;
        b.entries.pop_back();
        texture_data* slot = live_slot(t);
        saturating_sub(b.memory, bytes);
        saturating_sub(total_memory, bytes);
        saturating_sub(total_count, 1);
        if (slot) {
            // Pooled textures sit at count 0; this makes the caller the one holder.
            slot->ref_count.store(1);
            return t;
        }
    }
    return {};
}

texture texture_pool::get_texture_async(texture_desc desc) {
    const std::uint64_t key = get_texture_bits(desc);
    if (has_texture(key))
        if (const texture t = get_texture(key))
            return t;
    auto* rs = resource_system::ptr;
    if (!rs) {
        core::log()->error("texture_pool::get_texture_async: no resource system ({}x{})", desc.width, desc.height);
        return {};
    }
    // The flag lets texture_pool::release accept the texture once its count is back at 0.
    desc.flags |= pooled_flag;
    return rs->new_texture(desc);
}

void texture_pool::evict_lru_textures_if_needed() {
    const auto within = [this] { return total_memory.load() <= max_memory && total_count.load() <= max_count; };
    if (within())
        return;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> order; // {memory, key}
    {
        std::shared_lock lock(mutex);
        for (auto& [key, b] : buckets) {
            std::lock_guard bl(b->mutex);
            if (!b->entries.empty())
                order.emplace_back(b->memory, key);
        }
    }
    // Largest memory first, with the key breaking ties. With 300 MiB pooled in buckets of 200 and
    // 100, freeing a 64 MiB entry from the first leaves 236, and the second is not touched.
    std::sort(order.begin(), order.end(), std::greater<>());
    for (const auto& [memory, key] : order) {
        if (within())
            return;
        std::shared_lock lock(mutex);
        // No lock was held since the snapshot, so the bucket may be gone or empty by now.
        const auto it = buckets.find(key);
        if (it == buckets.end())
            continue;
        pool_bucket& b = *it->second;
        std::lock_guard bl(b.mutex);
        if (b.entries.empty())
            continue;
        const texture t = b.entries.back().texture;
        const std::uint64_t bytes = b.entries.back().bytes;
        b.entries.pop_back();
        if (texture_data* slot = live_slot(t))
            free_pooled(t, slot);
        saturating_sub(b.memory, bytes);
        saturating_sub(total_memory, bytes);
        saturating_sub(total_count, 1);
    }
}

void texture_pool::release_unused(std::uint64_t frame_age, int max_count_per_call) {
    std::vector<std::pair<std::uint64_t, pool_bucket*>> all;
    {
        std::shared_lock lock(mutex);
        all.reserve(buckets.size());
        for (auto& [key, b] : buckets)
            all.emplace_back(key, b.get());
    }
    const std::uint64_t frame = current_frame_index();
    int released = 0;
    std::vector<std::uint64_t> emptied;
    for (auto& [key, b] : all) {
        std::lock_guard bl(b->mutex);
        for (std::size_t i = 0; i < b->entries.size();) {
            const texture t = b->entries[i].texture;
            const std::uint64_t bytes = b->entries[i].bytes;
            texture_data* slot = live_slot(t);
            // Dead handles are removed whatever their age and do not use up the per-call limit.
            if (!slot) {
                b->entries.erase(b->entries.begin() + static_cast<std::ptrdiff_t>(i));
                saturating_sub(b->memory, bytes);
                saturating_sub(total_memory, bytes);
                saturating_sub(total_count, 1);
                continue;
            }
            // Strictly older: returned at frame 100 with frame_age 10, a texture stays through
            // frame 110 and goes at 111.
            if (slot->pool_return_frame + frame_age < frame) {
                // Ends this bucket only; later buckets are still visited for dead handles and
                // emptiness. A limit of 0 or less means no limit.
                if (max_count_per_call > 0 && released >= max_count_per_call)
                    break;
                free_pooled(t, slot);
                saturating_sub(b->memory, bytes);
                saturating_sub(total_memory, bytes);
                saturating_sub(total_count, 1);
                b->entries.erase(b->entries.begin() + static_cast<std::ptrdiff_t>(i));
                ++released;
                continue;
            }
            ++i;
        }
        if (b->entries.empty())
            emptied.push_back(key);
    }
    if (emptied.empty())
        return;
    std::unique_lock lock(mutex);
    for (const std::uint64_t key : emptied) {
        const auto it = buckets.find(key);
        if (it == buckets.end())
            continue;
        bool empty = false;
        {
            // A release may have refilled the bucket since it was listed, so emptiness is tested
            // again under the exclusive lock. The guard's scope closes before the erase, which
            // destroys this very mutex.
            std::lock_guard bl(it->second->mutex);
            empty = it->second->entries.empty();
        }
        if (empty)
            buckets.erase(it);
    }
}

void texture_pool::release() {
    std::unique_lock lock(mutex);
    for (auto& [key, b] : buckets) {
        std::lock_guard bl(b->mutex);
        for (const auto& e : b->entries)
            if (texture_data* slot = live_slot(e.texture))
                free_pooled(e.texture, slot);
    }
    buckets.clear();
    // Reset while the exclusive lock is held, so no release can add an entry between the clear and
    // the zeroing.
    total_memory.store(0);
    total_count.store(0);
}

} // namespace orvo::system
