// The receiver fixture must itself catch what receiver tests rely on it to catch.
#include <gtest/gtest.h>

#include "tests/network/recording_pool.h"

namespace orvo::test {
namespace {

TEST(recording_pool, finds_overruns_uncommitted_ids_and_bad_commits) {
    recording_pool pool;
    std::uint8_t* data = nullptr;
    std::uint8_t* audio = nullptr;
    const int a = pool.acquire(&data, 16, &audio, 4, 0);
    ASSERT_GE(a, 0);
    // The vector behind data has 16 + 64 bytes, so this write is within its memory but replaces
    // the first canary byte.
    data[16] = 0; // one byte past the pixel buffer
    network::image_header h;
    pool.commit(a, &h);

    const int b = pool.acquire(&data, 8, nullptr, 0, 0);
    ASSERT_GE(b, 0);
    // The ids are 0 and 1, so this commits 101. The pool records a fault and leaves b outstanding,
    // which the last check relies on.
    pool.commit(b + 100, &h); // never granted

    const auto faults = pool.faults();
    // The canary fault comes first because the commit of a recorded it before the bad commit was
    // made.
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_NE(faults[0].find("canary"), std::string::npos);
    EXPECT_NE(faults[1].find("not outstanding"), std::string::npos);
    EXPECT_EQ(pool.uncommitted(), std::vector<int>{b});
}

TEST(recording_pool, refuses_on_request_and_keeps_the_committed_bytes) {
    recording_pool pool;
    pool.refuse_when([](std::size_t data_size, std::size_t) { return data_size > 100; });
    std::uint8_t* data = nullptr;
    EXPECT_LT(pool.acquire(&data, 101, nullptr, 0, 0), 0);
    const int id = pool.acquire(&data, 3, nullptr, 0, 0);
    ASSERT_GE(id, 0);
    data[0] = 1;
    data[1] = 2; // data[2] left as handed out
    network::image_header h;
    h.width = 77;
    pool.commit(id, &h);
    // Goes to the reports, so the frame count below stays at 1.
    pool.commit(-1, &h);

    ASSERT_EQ(pool.frame_count(), 1u);
    const auto f = pool.frames()[0];
    EXPECT_EQ(f.header.width, 77u);
    // The third byte still has the fill value, which shows a byte the receiver skipped.
    EXPECT_EQ(f.data, (std::vector<std::uint8_t>{1, 2, recording_pool::unfilled}));
    EXPECT_EQ(pool.reports().size(), 1u);
    // The refused call is listed as well, ahead of the granted one.
    ASSERT_EQ(pool.requests().size(), 2u);
    EXPECT_EQ(pool.requests()[0].data_size, 101u);
    EXPECT_TRUE(pool.faults().empty());
    EXPECT_TRUE(pool.uncommitted().empty());
}

} // namespace
} // namespace orvo::test
