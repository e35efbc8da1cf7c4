// Keeps released pooled textures (desc.flags bit 0) for reuse by shape, bounded by estimated memory and
// entry count, and trims entries left idle. One object, reached through texture_pool::ptr, made and
// destroyed by system start-up and release. Any thread; lock order: pool mutex, bucket mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "orvo/system/handles.h"
#include "orvo/system/texture_desc.h"

namespace orvo::system {

class texture_pool {
public:
    inline static texture_pool* ptr = nullptr;

    static constexpr std::uint64_t max_memory = 256ull * 1024 * 1024;
    static constexpr std::uint64_t max_count = 1024;

    struct texture_pool_entry {
        ::orvo::system::texture texture;
        std::uint64_t time_ms = 0; // clock::now_ms() of the last hand-over
        std::uint64_t bytes = 0;   // the estimate counted for it, taken off again when it leaves
    };

    struct pool_bucket {
        std::vector<texture_pool_entry> entries; // newest last
        std::mutex mutex;                        // guards entries and memory
        std::uint64_t memory = 0;
    };

    texture_pool() = default;
    // Destroys the buckets without freeing their textures; call release() first.
    ~texture_pool() = default;
    texture_pool(const texture_pool&) = delete;
    texture_pool& operator=(const texture_pool&) = delete;

    // Bucket key: render target (bit 0), mip levels (1-4), format (5-11), height (12-25), width
    // (26-39), type (40-41) and, for a 3D texture, depth (42-55; 0 otherwise).
    static std::uint64_t get_texture_bits(const texture_desc& d);
    // Estimated bytes the accounting uses: width x height (x depth for a 3D texture) x (1, 2, 8, 16
    // or else 4).
    std::uint64_t calculate_texture_memory(const texture_desc& d) const;

    // Takes back a pooled texture whose count resource_system::release brought to 0; anything else
    // (0, stale, unpooled, still referenced) is ignored.
    void release(texture t);
    // The bucket of key, made when missing. release_unused erases buckets it leaves empty, so the
    // pointer is only safe to use while nothing trims the pool concurrently.
    pool_bucket* get_or_create_bucket(std::uint64_t key);
    bool has_texture(std::uint64_t key);
    // A live pooled texture of the key with reference count 1, or 0.
    texture get_texture(std::uint64_t key);
    // A pooled texture of desc's shape from the pool, else a new pooled one (0 when none can be made).
    texture get_texture_async(texture_desc desc);
    // Frees entries idle for more than frame_age frames, at most max_count (when > 0) per call.
    void release_unused(std::uint64_t frame_age, int max_count);
    // Above either limit, frees the newest entry of the largest buckets until both limits hold.
    void evict_lru_textures_if_needed();
    // Frees every pooled texture and empties the pool.
    void release();

    std::uint64_t get_total_memory() const { return total_memory.load(); }
    std::uint64_t get_total_count() const { return total_count.load(); }

    std::unordered_map<std::uint64_t, std::unique_ptr<pool_bucket>> buckets;
    std::shared_mutex mutex;
    std::atomic<std::uint64_t> total_memory{0};
    std::atomic<std::uint64_t> total_count{0};
};

} // namespace orvo::system
