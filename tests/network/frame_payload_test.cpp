// The shared frame copies of the TCP sessions: one copy per frame, buffers reused once their last
// owner lets go, at most `keep` kept idle.
#include "orvo/network/frame_payload.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvo::network {
namespace {

TEST(frame_payload, a_copy_holds_the_pixels_then_the_audio) {
    const std::vector<std::uint8_t> pixels{1, 2, 3}, audio{9, 8};
    frame_payload_pool pool(2);
    const frame_payload p = copy_payload(pixels.data(), pixels.size(), audio.data(), audio.size(), &pool);
    EXPECT_EQ(*p, (std::vector<std::uint8_t>{1, 2, 3, 9, 8}));
    EXPECT_EQ(*copy_payload(pixels.data(), pixels.size(), nullptr, 0), pixels);
}

TEST(frame_payload, buffers_come_back_when_the_last_owner_lets_go_and_at_most_keep_stay_idle) {
    frame_payload_pool pool(1);
    auto a = pool.take(1000);
    const std::uint8_t* first = a->data();
    auto shared = a; // a second session's reference
    a.reset();
    auto b = pool.take(1000);
    EXPECT_NE(b->data(), first) << "still owned by the other reference";
    shared.reset();
    b.reset();
    const auto c = pool.take(500);
    EXPECT_TRUE(c->data() == first || c->capacity() >= 1000) << "an idle buffer is reused";
    EXPECT_EQ(c->size(), 500u);
}

TEST(frame_payload, a_buffer_outliving_its_pool_is_freed) {
    std::shared_ptr<std::vector<std::uint8_t>> kept;
    {
        frame_payload_pool pool(4);
        kept = pool.take(64);
    }
    EXPECT_EQ(kept->size(), 64u);
    kept.reset(); // no pool to return to: freed (the sanitizers check)
}

} // namespace
} // namespace orvo::network
