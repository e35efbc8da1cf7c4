/*
 * Hands out byte blocks from a fixed array of buffers and takes them back, with a header before
 * each block that leads a release to its buffer. Free buffers are listed in free_list in order of
 * size(), so both directions find their place by binary search. alloc_buffer grows a buffer only
 * while it is free, so a block in use keeps its address. init must run first: with an empty list,
 * alloc turns to the heap and try_alloc gives nothing.
 */
#include "orvo/system/memory_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include <sys/mman.h>

#include "orvo/core/logger.h"

namespace orvo::system {

void pool_buffer::reserve(std::uint64_t n) {
    if (n > m_capacity)
        reallocate(std::max(n, m_capacity + m_capacity / 2));
}

void pool_buffer::shrink_to_fit() {
    if (m_capacity != m_size)
        reallocate(m_size);
}

// The new block is obtained before the old one is given up, so a failed allocation throws with the
// buffer unchanged. A capacity of 0 leaves it without a block.
void pool_buffer::reallocate(std::uint64_t capacity) {
    std::uint8_t* fresh = nullptr;
    if (capacity >= mapping_threshold) {
        void* p = ::mmap(nullptr, static_cast<std::size_t>(capacity), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        fresh = static_cast<std::uint8_t*>(p);
    } else if (capacity > 0) {
        fresh = static_cast<std::uint8_t*>(::operator new(static_cast<std::size_t>(capacity)));
    }
    const std::uint64_t keep = std::min(m_size, capacity);
    // With nothing to keep, either pointer may be null, and memcpy must not be given one.
    if (keep > 0)
        std::memcpy(fresh, m_data, static_cast<std::size_t>(keep));
    // This has to run before m_capacity changes, since free_block tells a mapping from a heap
    // block by the old capacity.
    free_block();
    m_data = fresh;
    m_size = keep;
    m_capacity = capacity;
}

void pool_buffer::free_block() noexcept {
    if (!m_data)
        return;
    if (m_capacity >= mapping_threshold)
        ::munmap(m_data, static_cast<std::size_t>(m_capacity));
    else
        ::operator delete(m_data);
    m_data = nullptr;
    m_capacity = 0;
}

namespace {

std::uint64_t buffer_size(const pool_buffer& b) { return b.size(); }

memory_pool::allocation_header* header_of(void* data) {
    return reinterpret_cast<memory_pool::allocation_header*>(static_cast<std::uint8_t*>(data) -
                                                             memory_pool::header_bytes);
}

void store_in_use(memory_pool::allocation_header* h, std::int32_t value) {
    std::atomic_ref<std::int32_t>(h->in_use).exchange(value);
}

} // namespace

// The buffer must already hold header_bytes, which init sees to. The header lies in the buffer's
// own bytes, so it has to be written again whenever the buffer is handed out.
void memory_pool::write_header(int index, std::int32_t in_use) {
    auto* h = reinterpret_cast<allocation_header*>(buffers[index].data());
    h->buffer_index = index;
    store_in_use(h, in_use);
}

void memory_pool::init() {
    std::lock_guard lock(mutex);
    free_list.clear();
    free_list.reserve(buffer_count);
    for (int i = 0; i < buffer_count; ++i) {
        free_list.push_back(i);
        buffers[i].resize(header_bytes);
        buffers[i].shrink_to_fit();
        write_header(i, 0);
    }
    // The larger buffers have the highest indices, 8,172 to 8,191, so the list filled in index
    // order above is already sorted by size. Growing keeps the first bytes, and with them the
    // headers just written.
    for (int i = buffer_count - presized_count; i < buffer_count; ++i) {
        buffers[i].reserve(presized_bytes);
        buffers[i].resize(presized_bytes);
    }
}

void memory_pool::release() {
    std::lock_guard lock(mutex);
    for (auto& b : buffers)
        pool_buffer().swap(b);
    free_list.clear();
    free_list.shrink_to_fit();
}

// When no size matches, `lo` ends on the first larger buffer. With sizes 8, 8, 100, 500 and 108
// bytes wanted, the search tries 8, 100 and 500 and returns position 3.
std::size_t memory_pool::search_position(std::uint64_t bytes) const {
    if (free_list.empty())
        return 0;
    std::int64_t lo = 0;
    std::int64_t hi = static_cast<std::int64_t>(free_list.size()) - 1;
    while (hi >= lo) {
        const std::int64_t mid = (lo + hi) / 2;
        const std::uint64_t s = buffer_size(buffers[free_list[static_cast<std::size_t>(mid)]]);
        if (s == bytes)
            return static_cast<std::size_t>(mid);
        if (s < bytes)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return static_cast<std::size_t>(lo);
}

int memory_pool::binary_search(int bytes) const {
    return static_cast<int>(search_position(bytes < 0 ? 0 : static_cast<std::uint64_t>(bytes)));
}

int memory_pool::alloc_buffer(std::uint64_t bytes) {
    if (free_list.empty())
        return -1;
    const int largest = free_list.back();
    // When even the largest free buffer is too small, that one is grown, as it needs the least
    // extra. It leaves the list only after the resize succeeds; after a failure it keeps its size
    // and place, so the order holds.
    if (buffer_size(buffers[largest]) < bytes) {
        try {
            buffers[largest].resize(bytes);
        } catch (const std::exception& e) {
            core::log()->error("memory_pool::alloc_buffer: cannot grow buffer {} to {} bytes ({})", largest, bytes,
                               e.what());
            return -1;
        }
        ++grow_count;
        free_list.pop_back();
        return largest;
    }
    // If the smallest buffer is big enough, it is the best fit and no search is needed. Otherwise
    // the test above has shown that some buffer fits, so the position found lies inside the list.
    std::size_t pos = 0;
    if (buffer_size(buffers[free_list.front()]) < bytes)
        pos = search_position(bytes);
    const int index = free_list[pos];
    free_list.erase(free_list.begin() + static_cast<std::ptrdiff_t>(pos));
    return index;
}

void memory_pool::release_buffer(int index) {
    if (index < 0 || index >= buffer_count) {
        DEBUG_UNREACHABLE(core::OrvoModule, "memory_pool::release_buffer: index out of range");
        return;
    }
    // The place depends on size(), which may have grown while the buffer was out, so it need not
    // return to where it was. The two ends are tried before the search.
    const std::uint64_t s = buffer_size(buffers[index]);
    if (free_list.empty() || s > buffer_size(buffers[free_list.back()])) {
        free_list.push_back(index);
        return;
    }
    if (s <= buffer_size(buffers[free_list.front()])) {
        free_list.insert(free_list.begin(), index);
        return;
    }
    free_list.insert(free_list.begin() + static_cast<std::ptrdiff_t>(search_position(s)), index);
}

memory_pool::allocation memory_pool::alloc_heap_fallback(std::uint64_t size, const char* name) {
    const char* label = name ? name : "";
    void* block = size <= max_alloc_bytes ? std::malloc(static_cast<std::size_t>(size + header_bytes)) : nullptr;
    if (!block) {
        core::log()->critical("memory pool exhausted and heap fallback failed ({} bytes, '{}')", size, label);
        return {};
    }
    const std::uint64_t n = heap_fallback_count++;
    // Logs one line for every 256 heap blocks, starting with the first: #1, #257, #513.
    if ((n & 0xFF) == 0)
        core::log()->error("memory pool exhausted, serving allocation #{} from heap ({} bytes, '{}') - possible pool "
                           "range leak",
                           n + 1, size, label);
    auto* h = static_cast<allocation_header*>(block);
    // The index -1 is what later sends this block to std::free instead of the free list.
    h->buffer_index = -1;
    store_in_use(h, 1);
    return {static_cast<std::uint8_t*>(block) + header_bytes, size};
}

memory_pool::allocation memory_pool::alloc_locked(std::uint64_t size, const char* name, bool heap_fallback) {
    if (size > max_alloc_bytes) {
        core::log()->error("memory_pool::alloc: size out of range ({} bytes, limit {}, '{}')", size, max_alloc_bytes,
                           name ? name : "");
        return {};
    }
    if (free_list.empty())
        return heap_fallback ? alloc_heap_fallback(size, name) : allocation{};
    // The header travels in the same buffer, so a request for 100 bytes looks for one of at least
    // 108.
    const int i = alloc_buffer(size + header_bytes);
    if (i < 0)
        return heap_fallback ? alloc_heap_fallback(size, name) : allocation{};
    write_header(i, 1);
    return {buffers[i].data() + header_bytes, size};
}

memory_pool::allocation memory_pool::alloc(std::uint64_t size, const char* name) {
    std::lock_guard lock(mutex);
    return alloc_locked(size, name, true);
}

memory_pool::allocation memory_pool::try_alloc(std::uint64_t size, const char* name) {
    if (size == 0)
        return {};
    std::lock_guard lock(mutex);
    return alloc_locked(size, name, false);
}

void memory_pool::release_allocation(void* data) {
    if (!data)
        return;
    auto* h = header_of(data);
    const std::int32_t index = h->buffer_index;
    // Heap blocks belong to no buffer or list, so they are freed without taking the mutex.
    if (index < 0) {
        std::free(h);
        return;
    }
    std::lock_guard lock(mutex);
    // The header may be overwritten or foreign, so the index is believed only if that buffer
    // really starts at this header.
    if (index >= buffer_count || buffers[index].data() != reinterpret_cast<std::uint8_t*>(h)) {
        DEBUG_UNREACHABLE(core::OrvoModule, "memory_pool::release_allocation: not a block of this pool");
        return;
    }
    // The exchange reads and clears the mark in one step, so a second release finds 0 and returns
    // before the index can enter the free list twice.
    if (std::atomic_ref<std::int32_t>(h->in_use).exchange(0) != 1) {
        DEBUG_UNREACHABLE(core::OrvoModule, "memory_pool::release_allocation: block released twice");
        return;
    }
    release_buffer(index);
}

} // namespace orvo::system
