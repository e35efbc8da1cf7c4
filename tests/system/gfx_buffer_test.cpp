// GPU staging buffers, fences and the size-class pool on the recording null back end.
#include <gtest/gtest.h>

#include "tests/system/log_capture.h"
#include "tests/system/system_services.h"

namespace orvo::system {
namespace {

// The pool is reached through static functions and so is shared by the tests; setting it up and
// releasing it around each one keeps parked buffers from carrying over.
class gfx_buffers : public ::testing::Test {
protected:
    void SetUp() override {
        testing::log_lines();
        gfx_buffer_pool::init();
    }
    void TearDown() override {
        gfx_buffer_pool::release();
        // Shutdown leaves buffers to the process; a test frees its own.
        for (const resource_id id : rs.gfx_buffers.live_handles())
            rs.release(gfx_buffer{id});
    }
    std::uint64_t size_of(gfx_buffer b) { return rs.get_gfx_buffer_data(b)->size; }

    testing::system_services services;
    resource_system& rs = services.resources();
};

TEST_F(gfx_buffers, requests_round_up_to_whole_frame_classes) {
    using m = gfx_buffer::mode;
    // One class is 8294400 bytes. A single byte takes a whole class, and one byte more than a
    // class takes two, 16588800.
    EXPECT_EQ(size_of(gfx_buffer_pool::request(1, m::upload)), 8294400u);
    EXPECT_EQ(size_of(gfx_buffer_pool::request(8294401, m::upload)), 16588800u);
    // Size 0 is class 0, and an exact multiple stays in its own class instead of moving up.
    EXPECT_EQ(gfx_buffer_size_class(0), 0);
    EXPECT_EQ(gfx_buffer_size_class(8294400), 1);
}

TEST_F(gfx_buffers, a_buffer_parked_twice_is_handed_out_once) {
    using m = gfx_buffer::mode;
    const gfx_buffer b = gfx_buffer_pool::request(100, m::upload);
    gfx_buffer_pool::release(b);
    gfx_buffer_pool::release(b);
    // The second release of the same handle adds nothing. Were it parked twice, two later requests
    // would share one buffer.
    EXPECT_EQ(gfx_buffer_pool::parked(m::upload, 1), 1u);
    EXPECT_EQ(gfx_buffer_pool::request(100, m::upload), b);
    EXPECT_NE(gfx_buffer_pool::request(100, m::upload), b);
}

TEST_F(gfx_buffers, parked_buffers_come_back_oldest_first_within_their_mode) {
    using m = gfx_buffer::mode;
    const gfx_buffer first = gfx_buffer_pool::request(100, m::upload);
    const gfx_buffer second = gfx_buffer_pool::request(100, m::upload);
    const gfx_buffer large = gfx_buffer_pool::request(3 * 8294400, m::upload);
    const gfx_buffer download = gfx_buffer_pool::request(100, m::download);
    gfx_buffer_pool::release(first);
    gfx_buffer_pool::release(second);
    gfx_buffer_pool::release(large);
    gfx_buffer_pool::release(download);
    // Requests of 10 bytes are class 1, so they take the two small buffers in the order they were
    // parked and leave the large one alone.
    EXPECT_EQ(gfx_buffer_pool::request(10, m::upload), first);
    EXPECT_EQ(gfx_buffer_pool::request(10, m::upload), second);
    EXPECT_EQ(gfx_buffer_pool::request(2 * 8294400, m::upload), large); // class 3 serves class 2
    // All three upload buffers are out again, so only the parked download buffer could match, and
    // its mode rules it out.
    const gfx_buffer fresh = gfx_buffer_pool::request(10, m::upload);   // the download one stays apart
    EXPECT_NE(fresh, download);
    EXPECT_EQ(gfx_buffer_pool::request(10, m::download), download);
}

TEST_F(gfx_buffers, write_and_read_copy_bytes_and_refuse_ranges_outside_the_buffer) {
    const gfx_buffer b = rs.new_gfx_buffer({64, gfx_buffer::mode::upload});
    const std::uint8_t in[4] = {1, 2, 3, 4};
    // 60 + 4 = 64 ends exactly at the end of the buffer, so it is allowed; offset 61 below would
    // end at 65.
    rs.write(b, in, 4, 60);
    std::uint8_t out[4] = {};
    rs.read(b, out, 4, 60);
    EXPECT_EQ(std::memcmp(in, out, 4), 0);
    testing::log_lines().clear();
    rs.write(b, in, 4, 61);
    // The offset is 2^64 - 3, and adding 8 wraps around to 5. A check on the plain sum would let
    // this range through.
    rs.read(b, out, 8, ~std::uint64_t{0} - 2);
    EXPECT_EQ(testing::count_lines("range outside the buffer"), 2u);
    rs.release(b);
    EXPECT_EQ(rs.get_gfx_buffer_data(b), nullptr);
    rs.write(b, in, 4, 0); // stale: nothing
}

TEST_F(gfx_buffers, fences_are_placeholders_whose_wait_returns_true) {
    const fence f = rs.new_fence();
    EXPECT_TRUE(f);
    EXPECT_TRUE(rs.wait_fence(f));
    // A null fence also gives true, so a caller need not test the handle first.
    EXPECT_TRUE(rs.wait_fence(fence{}));
    rs.release(f);
    EXPECT_EQ(rs.fences.lookup(f.id), nullptr);
}

} // namespace
} // namespace orvo::system
