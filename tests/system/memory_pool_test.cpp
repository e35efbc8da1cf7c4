/*
 * Checks how the pool hands out blocks from a list of free buffer indices kept in order of buffer
 * size, and how the buffer type beneath it keeps its bytes. A request needs its size plus an
 * 8-byte header; it takes the first free buffer that is large enough, grows the largest when none
 * is, and goes to the heap when the list is empty. Releasing puts the index back at its place by
 * size. The tests read the pool's fields directly, and those that call its inner steps or change
 * the list lock its mutex themselves.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "orvo/system/memory_pool.h"
#include "tests/system/log_capture.h"

namespace orvo::system {
namespace {

using testing::count_lines;
using testing::log_lines;

// Index of the first frame-sized buffer, 8192 - 20. Right after init() the positions in the free
// list equal the buffer indices, so it serves as a list position too.
constexpr int k_first_large = memory_pool::buffer_count - memory_pool::presized_count; // 8172

class memory_pool_test : public ::testing::Test {
protected:
    // The log is cleared last, so the counts in the tests leave out what init() wrote.
    void SetUp() override {
        pool = std::make_unique<memory_pool>();
        pool->init();
        log_lines().clear();
    }
    void TearDown() override { pool->release(); }

    // The header sits in the 8 bytes before the pointer given to the caller. A block from the heap
    // has one too, with index -1.
    int index_of(const memory_pool::allocation& a) {
        return reinterpret_cast<const memory_pool::allocation_header*>(static_cast<std::uint8_t*>(a.data) - 8)
            ->buffer_index;
    }
    // Takes every buffer out of the free list (without touching their sizes).
    void exhaust() {
        // The buffers keep their memory and headers; with the list empty, the pool behaves as if
        // they were all in use.
        std::lock_guard lock(pool->mutex);
        pool->free_list.clear();
    }

    std::unique_ptr<memory_pool> pool;
};

// Resident pages of [p, p + bytes), by mincore.
std::size_t resident_pages(const void* p, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // mincore() wants a page-aligned start, so the address is rounded down. With 4096-byte pages,
    // 100 bytes from 0x1010 become the range 0x1000 to 0x1074, which rounds up to one page.
    const auto begin = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(p) + bytes;
    std::vector<unsigned char> in_core((end - begin + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(begin), end - begin, in_core.data()) != 0)
        return SIZE_MAX;
    std::size_t n = 0;
    // Bit 0 of each byte tells whether the page is in memory; the other bits are masked off.
    for (const unsigned char c : in_core)
        n += c & 1;
    return n;
}

TEST_F(memory_pool_test, frame_sized_buffers_take_memory_only_where_written) {
    std::size_t before = 0;
    for (int i = k_first_large; i < memory_pool::buffer_count; ++i)
        before += resident_pages(pool->buffers[i].data(), pool->buffers[i].size());
    // The header page of each buffer, nothing else.
    EXPECT_LE(before, static_cast<std::size_t>(memory_pool::presized_count));

    // With the 8-byte header this fills a frame-sized buffer exactly, so nothing has to grow and
    // no data is moved.
    const auto a = pool->alloc(memory_pool::presized_bytes - 8, "frame");
    ASSERT_NE(a.data, nullptr);
    auto* bytes = static_cast<std::uint8_t*>(a.data);
    bytes[4 << 20] = 1;
    // Two pages at most: the one with the header and the one around the byte written 4 MiB into
    // the block.
    EXPECT_LE(resident_pages(bytes - 8, memory_pool::presized_bytes), 2u);
    pool->release_allocation(a.data);
}

TEST_F(memory_pool_test, init_sorts_8172_small_buffers_before_20_frame_sized_ones) {
    ASSERT_EQ(pool->free_list.size(), 8192u);
    EXPECT_EQ(pool->buffers[0].size(), 8u);
    EXPECT_EQ(pool->buffers[k_first_large - 1].size(), 8u);
    EXPECT_EQ(pool->buffers[k_first_large].size(), 8'294'400u);
    EXPECT_EQ(pool->buffers[8191].size(), 8'294'400u);
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ(pool->free_list[i], i);
    // init() writes each buffer's own index into its header; release needs it to find the buffer
    // from a bare pointer.
    const auto* h = reinterpret_cast<const memory_pool::allocation_header*>(pool->buffers[5].data());
    EXPECT_EQ(h->buffer_index, 5);
    EXPECT_EQ(h->in_use, 0);
}

TEST_F(memory_pool_test, small_request_takes_the_best_fitting_buffer) {
    const auto a = pool->alloc(100, "small");
    ASSERT_NE(a.data, nullptr);
    // The size reported is the one asked for, not that of the buffer. 100 + 8 = 108 bytes do not
    // fit an 8-byte buffer, so the first frame-sized one is taken.
    EXPECT_EQ(a.size, 100u);
    EXPECT_EQ(index_of(a), k_first_large);
    EXPECT_EQ(pool->grow_count, 0u);
    EXPECT_EQ(pool->free_list.size(), 8191u);
    const auto* h = reinterpret_cast<const memory_pool::allocation_header*>(static_cast<std::uint8_t*>(a.data) - 8);
    EXPECT_EQ(h->in_use, 1);
}

TEST_F(memory_pool_test, request_that_fits_the_smallest_buffer_takes_the_front) {
    // Zero bytes still need the header, which fills an 8-byte buffer exactly.
    const auto a = pool->alloc(0, "tiny");
    ASSERT_NE(a.data, nullptr);
    EXPECT_EQ(index_of(a), 0);
}

TEST_F(memory_pool_test, request_larger_than_every_buffer_grows_the_largest) {
    const auto a = pool->alloc(9'000'000, "big");
    ASSERT_NE(a.data, nullptr);
    EXPECT_EQ(index_of(a), 8191);
    EXPECT_EQ(pool->buffers[8191].size(), 9'000'008u);
    EXPECT_EQ(pool->grow_count, 1u);
    std::memset(a.data, 0xAB, a.size); // the whole block is usable
}

TEST_F(memory_pool_test, released_buffer_is_reused_by_the_next_best_fit_without_growth) {
    const auto a = pool->alloc(9'000'000, "a"); // grows buffer 8191, the only one of its size
    pool->release_allocation(a.data);
    EXPECT_EQ(pool->free_list.size(), 8192u);
    EXPECT_EQ(pool->free_list.back(), 8191);
    // 8'500'008 bytes exceed the 8'294'400 of the untouched buffers, so a second growth would mean
    // the released buffer was not found again.
    const auto b = pool->alloc(8'500'000, "b"); // fits only the grown buffer
    EXPECT_EQ(index_of(b), 8191);
    EXPECT_EQ(pool->grow_count, 1u);
    pool->release_allocation(b.data);
}

TEST_F(memory_pool_test, release_buffer_keeps_the_free_list_sorted) {
    // alloc_buffer() and release_buffer() are called here without alloc() around them, so the test
    // holds the lock. Their sizes already include the header.
    std::lock_guard lock(pool->mutex);
    const int small = pool->alloc_buffer(8);         // front
    const int large = pool->alloc_buffer(9'000'008); // grows the last to the largest
    const int mid = pool->alloc_buffer(100);         // first frame-sized
    ASSERT_EQ(small, 0);
    ASSERT_EQ(large, 8191);
    ASSERT_EQ(mid, k_first_large);

    // The buffers come back in another order than they were taken, so each has to be placed by its
    // size: front, end, then between.
    pool->release_buffer(small);
    EXPECT_EQ(pool->free_list.front(), small) << "an 8-byte buffer goes to the front";
    pool->release_buffer(large);
    EXPECT_EQ(pool->free_list.back(), large) << "the largest buffer is appended";
    pool->release_buffer(mid);
    for (std::size_t i = 1; i < pool->free_list.size(); ++i)
        ASSERT_LE(pool->buffers[pool->free_list[i - 1]].size(), pool->buffers[pool->free_list[i]].size()) << i;
}

TEST_F(memory_pool_test, binary_search_finds_an_exact_size_or_the_first_larger) {
    std::lock_guard lock(pool->mutex);
    // A range is given because equal sizes may be hit at any of their positions. 8192 is the
    // length of the list and means no buffer is large enough.
    const struct {
        int bytes;
        int position_lo;
        int position_hi;
    } cases[] = {
        {8, 0, k_first_large - 1}, // any 8-byte entry
        {9, k_first_large, k_first_large},
        {8'294'400, k_first_large, 8191},
        {8'294'401, 8192, 8192},
    };
    for (const auto& c : cases) {
        const int pos = pool->binary_search(c.bytes);
        EXPECT_GE(pos, c.position_lo) << c.bytes;
        EXPECT_LE(pos, c.position_hi) << c.bytes;
    }
    pool->free_list.clear();
    // An empty list gives 0, which is again its length, so the same test for "nothing fits" works.
    EXPECT_EQ(pool->binary_search(100), 0);
}

TEST_F(memory_pool_test, exhausted_pool_falls_back_to_the_heap_with_a_rate_limited_error) {
    exhaust();
    std::vector<void*> blocks;
    // 257 is the smallest count that reaches the second message: one line is logged for the first
    // fallback and the next 256 later.
    for (int i = 0; i < 257; ++i) {
        const auto a = pool->alloc(16, "frame");
        ASSERT_NE(a.data, nullptr);
        EXPECT_EQ(index_of(a), -1);
        blocks.push_back(a.data);
        if (i == 0) {
            EXPECT_EQ(count_lines("serving allocation #1 from heap (16 bytes, 'frame')"), 1u);
        }
        if (i == 255) {
            EXPECT_EQ(count_lines("memory pool exhausted"), 1u) << "allocations 2 to 256 log nothing";
        }
    }
    EXPECT_EQ(count_lines("serving allocation #257 from heap"), 1u);
    EXPECT_EQ(pool->heap_fallback_count, 257u);
    // These blocks carry index -1, so releasing them must free heap memory and not touch the free
    // list.
    for (void* b : blocks)
        pool->release_allocation(b);
}

TEST_F(memory_pool_test, try_alloc_never_falls_back_to_the_heap) {
    // Unlike alloc(), which serves a request of 0 bytes, this call turns it down.
    EXPECT_EQ(pool->try_alloc(0, "zero").data, nullptr);
    EXPECT_EQ(pool->try_alloc(0, "zero").size, 0u);
    const auto a = pool->try_alloc(10, "ok");
    ASSERT_NE(a.data, nullptr);
    pool->release_allocation(a.data);

    exhaust();
    log_lines().clear();
    const auto b = pool->try_alloc(10, "none");
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.size, 0u);
    // An empty pool is reported to the caller by the null pointer alone, with no log line and no
    // heap count.
    EXPECT_TRUE(log_lines().lines().empty());
    EXPECT_EQ(pool->heap_fallback_count, 0u);
}

TEST_F(memory_pool_test, every_buffer_in_use_then_the_heap) {
    std::vector<void*> blocks;
    for (int i = 0; i < memory_pool::buffer_count; ++i) {
        // One byte needs 9 with the header. The first 20 requests take the frame-sized buffers;
        // after that just 8-byte ones are left, and each has to grow. The null name is logged as
        // an empty one.
        const auto a = pool->alloc(1, nullptr);
        ASSERT_NE(a.data, nullptr) << i;
        ASSERT_GE(index_of(a), 0) << i;
        blocks.push_back(a.data);
    }
    EXPECT_TRUE(pool->free_list.empty());
    const auto heap = pool->alloc(1, nullptr);
    EXPECT_EQ(index_of(heap), -1);
    EXPECT_EQ(count_lines("serving allocation #1 from heap (1 bytes, '')"), 1u);
    pool->release_allocation(heap.data);
    for (void* b : blocks)
        pool->release_allocation(b);
    EXPECT_EQ(pool->free_list.size(), 8192u);
}

TEST_F(memory_pool_test, impossible_sizes_fail_cleanly) {
    // Adding the 8-byte header wraps the first two around, to 7 and to 0, which would look like
    // tiny requests. 2^62 does not wrap but cannot be allocated.
    const std::uint64_t sizes[] = {~std::uint64_t{0}, ~std::uint64_t{0} - 7, std::uint64_t{1} << 62};
    for (std::uint64_t size : sizes) {
        const auto a = pool->alloc(size, "huge");
        EXPECT_EQ(a.data, nullptr) << size;
        EXPECT_EQ(a.size, 0u) << size;
    }
    EXPECT_EQ(pool->free_list.size(), 8192u) << "no buffer is lost to a failed request";
}

TEST_F(memory_pool_test, releasing_a_block_twice_does_not_duplicate_its_buffer) {
    const auto a = pool->alloc(100, "a");
    pool->release_allocation(a.data);
    // The buffer stays with the pool after the first release, so its header can still be read. A
    // second entry in the list would later give one buffer to two callers.
    pool->release_allocation(a.data);
    EXPECT_EQ(pool->free_list.size(), 8192u);
}

} // namespace
} // namespace orvo::system

namespace orvo::system {
namespace {

// Growing past mapping_threshold moves the bytes from a heap block to a mapped one, and shrinking
// to 1000 brings them back, so both crossings are covered.
TEST(pool_buffer, growing_and_shrinking_keep_the_bytes_across_heap_and_mapped_blocks) {
    pool_buffer b;
    b.resize(1000);
    // The values wrap at 256, so the pattern repeats after 256 bytes and neighbours differ; byte
    // 999 is 6993 mod 256 = 81.
    for (int i = 0; i < 1000; ++i)
        b.data()[i] = static_cast<std::uint8_t>(i * 7);
    for (const std::uint64_t n : {std::uint64_t{4000}, pool_buffer::mapping_threshold + 1, std::uint64_t{64} << 20}) {
        b.resize(n);
        ASSERT_EQ(b.size(), n);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(b.data()[i], static_cast<std::uint8_t>(i * 7)) << n;
    }
    b.resize(1000);
    b.shrink_to_fit();
    // resize() alone sets the length; shrink_to_fit() is what gives the spare capacity back.
    EXPECT_EQ(b.capacity(), 1000u);
    EXPECT_EQ(b.data()[999], static_cast<std::uint8_t>(999 * 7));

    pool_buffer moved(std::move(b));
    EXPECT_EQ(moved.size(), 1000u);
    // The source has let go of its block, so the two destructors do not free it twice.
    EXPECT_EQ(b.data(), nullptr);
}

} // namespace
} // namespace orvo::system
