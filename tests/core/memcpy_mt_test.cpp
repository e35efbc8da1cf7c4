// The bulk copies against memcpy for a table of lengths and source/destination offsets, with guard
// bytes around the destination; the chunk count at the threshold; concurrent callers; the short
// copy of memcpy_movsd.
#include "orvo/core/memcpy_mt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace orvo::core {
namespace {

// Bytes kept free before and after the copied range, where a write outside it would show.
constexpr std::size_t guard = 64;
// The length from which a copy may be split over threads; the tests use it and its neighbours.
constexpr std::size_t mib3 = 3u << 20;

std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> v(n);
    // A linear congruential generator on unsigned values, whose wrap-around is well defined. The
    // same seed gives the same bytes on each run.
    unsigned x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte, because the low bits of such a generator repeat after short periods.
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return v;
}

TEST(memcpy_mt, every_form_equals_memcpy_for_each_length_and_alignment) {
    using copy = std::function<void(std::uint8_t*, const std::uint8_t*, std::size_t)>;
    // The number after the slash is the thread count passed to the copy.
    const std::vector<std::pair<std::string, copy>> forms{
        {"memcpy_mt/8", [](auto* d, auto* s, std::size_t n) { utils::memcpy_mt(d, s, n, 8); }},
        {"memcpy_mt/1", [](auto* d, auto* s, std::size_t n) { utils::memcpy_mt(d, s, n, 1); }},
        {"memcpy_mt_sse2/4", [](auto* d, auto* s, std::size_t n) { utils::memcpy_mt_sse2(d, s, n, 4); }},
        {"memcpy_mt_sse2/3", [](auto* d, auto* s, std::size_t n) { utils::memcpy_mt_sse2(d, s, n, 3); }},
        {"memcpy_mt_sse2/1", [](auto* d, auto* s, std::size_t n) { utils::memcpy_mt_sse2(d, s, n, 1); }},
        {"memcpy_sse2", [](auto* d, auto* s, std::size_t n) { memcpy_sse2(d, s, n); }},
    };
    // Lengths lie on both sides of 128 bytes and of 3 MiB, so that block loops, their remainders
    // and the split are all reached.
    const std::size_t lengths[] = {0, 1, 15, 127, 128, 129, 200, 255, 4096 + 7, mib3 - 1, mib3, mib3 + 3};
    const std::pair<std::size_t, std::size_t> offsets[] = {{0, 0}, {1, 1}, {3, 0}, {0, 5}, {7, 13}, {16, 32}};

    // The furthest copy ends at 64 + 32 + 3 MiB + 3, which leaves 96 bytes behind it to check.
    const std::size_t cap = mib3 + 3 + 2 * guard + 64;
    const auto src_buf = pattern(cap, 1);
    // Another seed than the source's, so a byte that was not copied or was wrongly overwritten
    // stands out.
    const auto fill = pattern(cap, 2);
    std::vector<std::uint8_t> dst_buf(cap);
    for (const auto& [name, fn] : forms)
        for (const std::size_t len : lengths)
            for (const auto& [so, dof] : offsets) {
                dst_buf = fill;
                const std::uint8_t* src = src_buf.data() + guard + so;
                std::uint8_t* dst = dst_buf.data() + guard + dof;
                fn(dst, src, len);
                const std::string where =
                    name + " len " + std::to_string(len) + " src+" + std::to_string(so) + " dst+" + std::to_string(dof);
                ASSERT_EQ(std::memcmp(dst, src, len), 0) << where;
                ASSERT_TRUE(std::equal(dst_buf.begin(), dst_buf.begin() + guard + dof, fill.begin())) << where;
                const std::size_t after = guard + dof + len;
                // Compares everything up to the buffer's end, not just the guard's width.
                ASSERT_TRUE(std::equal(dst_buf.begin() + after, dst_buf.end(), fill.begin() + after)) << where;
            }
}

TEST(memcpy_mt, splits_from_three_mebibytes_over_at_most_four_threads) {
    const std::uint32_t hw = std::thread::hardware_concurrency();
    EXPECT_EQ(utils::memcpy_mt_chunks(mib3 - 1, 8), 1u);
    // hardware_concurrency() may return 0 when the count is unknown, which gives one chunk like a
    // single core. With 16 hardware threads a request for 8 is cut to 4.
    EXPECT_EQ(utils::memcpy_mt_chunks(mib3, 8), hw < 2 ? 1u : std::min(4u, hw));
    EXPECT_EQ(utils::memcpy_mt_chunks(mib3, 0), 1u);
    EXPECT_EQ(utils::memcpy_mt_chunks(mib3, 1), 1u);
    EXPECT_EQ(utils::memcpy_mt_chunks(mib3, 2), hw >= 2 ? 2u : 1u);
}

TEST(memcpy_mt, concurrent_callers_each_return_with_their_own_copy_complete) {
    // Above the threshold, and odd, so equal chunks cannot cover it and the remainder counts too.
    constexpr std::size_t n = (4u << 20) + 1;
    const auto a = pattern(n, 3), b = pattern(n, 4);
    std::vector<std::uint8_t> da(n), db(n);
    bool ok_a = false, ok_b = false;
    std::thread ta([&] {
        for (int i = 0; i < 4; ++i)
            utils::memcpy_mt(da.data(), a.data(), n, 4);
        // Compared in the calling thread straight after its last call, so a copy that returned
        // before its chunks were done could be caught. The main thread reads the flag only after
        // join.
        ok_a = da == a;
    });
    std::thread tb([&] {
        for (int i = 0; i < 4; ++i)
            utils::memcpy_mt_sse2(db.data(), b.data(), n, 4);
        ok_b = db == b;
    });
    ta.join();
    tb.join();
    EXPECT_TRUE(ok_a);
    EXPECT_TRUE(ok_b);
}

TEST(memcpy_movsd, copies_only_a_quarter_of_the_length) {
    for (const std::size_t len :
         {std::size_t{0}, std::size_t{3}, std::size_t{4}, std::size_t{400}, std::size_t{1023}}) {
        const auto src = pattern(len + 8, 5);
        std::vector<std::uint8_t> dst(len + 8, 0xEE);
        memcpy_movsd(dst.data(), src.data(), len);
        // The division rounds down: 3 gives 0 bytes, 400 gives 100 and 1023 gives 255. The rest of
        // the buffer must keep its 0xEE.
        const std::size_t copied = len / 4;
        EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + copied, src.begin())) << len;
        EXPECT_TRUE(std::all_of(dst.begin() + copied, dst.end(), [](auto b) { return b == 0xEE; })) << len;
    }
}

} // namespace
} // namespace orvo::core
