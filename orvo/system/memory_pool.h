// Reusable store of large CPU byte buffers: 8,192 buffers handed out best-fit by size, grown on
// demand, backed by the heap when every buffer is in use. alloc and try_alloc may be called from any
// thread; the members marked "caller holds mutex" expect the pool mutex to be held.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace orvo::system {

// One buffer of the pool: uninitialised bytes that keep their contents when they grow. Blocks of a
// megabyte and more are anonymous mappings, so the address space is reserved at once and a page takes
// memory only when it is first written, whatever the heap did with earlier frees.
class pool_buffer {
public:
    pool_buffer() = default;
    ~pool_buffer() { free_block(); }
    pool_buffer(pool_buffer&& o) noexcept { swap(o); }
    pool_buffer& operator=(pool_buffer&& o) noexcept {
        pool_buffer(std::move(o)).swap(*this);
        return *this;
    }
    pool_buffer(const pool_buffer&) = delete;
    pool_buffer& operator=(const pool_buffer&) = delete;

    std::uint8_t* data() noexcept { return m_data; }
    const std::uint8_t* data() const noexcept { return m_data; }
    std::uint64_t size() const noexcept { return m_size; }
    std::uint64_t capacity() const noexcept { return m_capacity; }
    // Grows the capacity to at least n bytes, keeping the first size() bytes. Throws std::bad_alloc.
    void reserve(std::uint64_t n);
    // New bytes are left unwritten. Throws std::bad_alloc.
    void resize(std::uint64_t n) {
        reserve(n);
        m_size = n;
    }
    // Reallocates to exactly size() bytes.
    void shrink_to_fit();
    void swap(pool_buffer& o) noexcept {
        std::swap(m_data, o.m_data);
        std::swap(m_size, o.m_size);
        std::swap(m_capacity, o.m_capacity);
    }

    static constexpr std::uint64_t mapping_threshold = std::uint64_t{1} << 20;

private:
    void reallocate(std::uint64_t capacity);
    void free_block() noexcept;

    std::uint8_t* m_data = nullptr;
    std::uint64_t m_size = 0;
    std::uint64_t m_capacity = 0;
};

class memory_pool {
public:
    inline static memory_pool* ptr = nullptr;

    static constexpr int buffer_count = 8192;
    static constexpr int presized_count = 20;                  // the last buffers, pre-sized at init
    static constexpr std::uint64_t presized_bytes = 8'294'400; // one 1920x1080 frame, 4 bytes per pixel
    static constexpr std::uint64_t header_bytes = 8;
    static constexpr std::uint64_t max_alloc_bytes = std::uint64_t{1} << 34; // larger requests fail

    // Precedes every block handed out; the caller gets the address just behind it.
    struct allocation_header {
        std::int32_t buffer_index; // -1 for a heap block
        std::int32_t in_use;       // 1 while handed out; written atomically
    };
    static_assert(sizeof(allocation_header) == header_bytes);

    struct allocation {
        void* data = nullptr;   // null on failure
        std::uint64_t size = 0; // the size asked for; 0 on failure
    };

    // Every buffer 8 bytes with a header {i, 0}, the last twenty pre-sized; the free list sorted.
    void init();
    // Frees every buffer's memory and empties the free list. Blocks still handed out become invalid.
    void release();

    // A buffer of at least size bytes, or a heap block when none is free ({null, 0} when the heap
    // fails too, with a critical line). Sizes above max_alloc_bytes give {null, 0} and an error
    // line. Any thread.
    allocation alloc(std::uint64_t size, const char* name);
    // As alloc, but {null, 0} instead of a heap block; size 0 gives {null, 0}. Any thread.
    allocation try_alloc(std::uint64_t size, const char* name);
    // Returns a block from alloc or try_alloc: a pool buffer goes back to the free list, a heap block
    // is freed. Null is ignored. Any thread.
    void release_allocation(void* data);

    // Caller holds mutex. A heap block with header {-1, 1}; rate-limited error line.
    allocation alloc_heap_fallback(std::uint64_t size, const char* name);
    // Caller holds mutex. Index of a free buffer of at least `bytes`, taken out of the free list
    // (the largest is grown when none is big enough); -1 when none is free or growth failed.
    int alloc_buffer(std::uint64_t bytes);
    // Caller holds mutex. Position in free_list of a buffer of exactly `bytes` when the search meets
    // one, else of the first larger one (free_list.size() when none); 0 for an empty list.
    int binary_search(int bytes) const;
    // Caller holds mutex. Puts buffer `index` back where the list stays sorted; the header is kept.
    void release_buffer(int index);

    std::array<pool_buffer, buffer_count> buffers; // contents undefined until written
    std::vector<int> free_list;                    // indices of free buffers, smallest first
    std::mutex mutex;
    std::uint64_t grow_count = 0;
    std::uint64_t heap_fallback_count = 0;

private:
    std::size_t search_position(std::uint64_t bytes) const;
    allocation alloc_locked(std::uint64_t size, const char* name, bool heap_fallback);
    void write_header(int index, std::int32_t in_use);
};

} // namespace orvo::system
