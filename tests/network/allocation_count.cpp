/*
 * Replaces the global allocation functions with malloc and free so that large requests can be
 * counted. The array and nothrow forms of new pass their request on to the plain operator new,
 * which compares it with the watched size and raises a shared atomic counter. A thread-local flag
 * decides whether the calling thread takes part.
 */
#include "tests/network/allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> watched_size{0};
std::atomic<int> watched_count{0};
thread_local bool counted_here = true;
} // namespace

namespace orvo::test::allocation_count {

void watch(std::size_t size) {
    // With the size at 0 first, an allocation that begins during the reset is not counted against
    // the old size.
    watched_size = 0;
    watched_count = 0;
    watched_size = size;
}
int counted() { return watched_count.load(); }
void leave_this_thread_out() { counted_here = false; }

} // namespace orvo::test::allocation_count

void* operator new(std::size_t n) {
    const std::size_t watched = watched_size.load(std::memory_order_relaxed);
    if (watched > 0 && n >= watched && counted_here)
        ++watched_count;
    // malloc(0) may return null, which would pass for a failure here.
    if (void* p = std::malloc(n > 0 ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return ::operator new(n, std::nothrow); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
