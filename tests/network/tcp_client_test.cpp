// The TCP frame client against hand-driven loopback servers: hostile headers, a server that stalls
// in the middle of a frame, refused frames, failed starts and the life cycle.
#include <gtest/gtest.h>

#include "orvo/network/client.h"
#include "tests/network/recording_pool.h"
#include "tests/network/tcp_test_support.h"
#include "tests/support/log_capture.h"

namespace orvo::test {
namespace {

using network::client;
using network::image_header;
using network::pixel_format;

// A client under test, with the far end of its connection in the test's hands. The order of the
// members matters: the client's constructor takes the pool and the listener's port, so both must
// exist before it. An idle time of 0 means no deadline.
struct hand_driven {
    raw_listener listener;
    recording_pool pool;
    event_probe events;
    std::shared_ptr<client> c;
    raw_connection peer;
    explicit hand_driven(std::chrono::milliseconds idle = std::chrono::milliseconds(0))
        : c(std::make_shared<client>(pool, "127.0.0.1", listener.port(), idle)) {}
    // Stops the client before any member is destroyed, so it cannot call into a pool or an event
    // probe that is already gone.
    ~hand_driven() { c->stop(); }
    bool start() {
        if (!c->start(events.callback()))
            return false;
        // The client connects within start(), and the connection waits in the listener's backlog
        // until it is accepted here.
        peer = listener.accept();
        return peer.valid();
    }
};

TEST(tcp_client, hostile_headers_end_the_stream_before_the_pool_is_asked) {
    struct row {
        const char* name;
        std::function<void(image_header&)> spoil;
    };
    // Each row spoils one aspect of a good header. The large audio sizes also catch narrow
    // arithmetic: 2^32 + 16 cut to 32 bits is a harmless 16, and 2^64 - 1 wraps to a small number
    // as soon as something is added.
    const row rows[] = {
        {"audio above 64 MiB", [](image_header& h) { h.audio_size = (std::uint64_t{64} << 20) + 1; }},
        {"audio of 2^32 + 16 bytes", [](image_header& h) { h.audio_size = (std::uint64_t{1} << 32) + 16; }},
        {"audio of 2^64 - 1 bytes", [](image_header& h) { h.audio_size = ~std::uint64_t{0}; }},
        {"wrong identifier", [](image_header& h) { std::memcpy(h.id, "ImageHeader034", 15); }},
        {"no frame size", [](image_header& h) { h.width = 0; }},
        {"format without size rule", [](image_header& h) { h.format = static_cast<pixel_format>(21); }},
        {"frame above 2^30 bytes",
         [](image_header& h) {
             h.format = pixel_format::BGRA_32F;
             // 32768 * 32768 is 2^30 pixels, so any format with more than one byte per pixel is
             // above the limit.
             h.width = h.height = 32768;
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        log_capture capture(spdlog::level::err);
        // A new client for each row, because the hostile header ends the stream.
        hand_driven d;
        ASSERT_TRUE(d.start());
        // A good frame first, then the hostile header followed by bytes that must not be read.
        const test_frame good = make_frame(pixel_format::RGB8U, 4, 4, 1);
        ASSERT_TRUE(d.peer.write_frame(good));
        image_header bad = good.header;
        r.spoil(bad);
        ASSERT_TRUE(d.peer.write_all(&bad, sizeof bad));
        const std::vector<std::uint8_t> tail(64 * 1024, 0xEE);
        ASSERT_TRUE(d.peer.write_all(tail.data(), tail.size()));
        ASSERT_TRUE(d.events.wait_for(1));
        EXPECT_EQ(d.pool.requests().size(), 1u); // only the good frame was asked for
        EXPECT_EQ(d.pool.frame_count(), 1u);
        EXPECT_TRUE(d.pool.faults().empty());
        EXPECT_TRUE(capture.contains("header refused"));
        d.c->stop();
        // Counted again after stop(), which must not report the end a second time.
        EXPECT_EQ(d.events.count(), 1u);
    }
}

TEST(tcp_client, a_server_that_stalls_mid_frame_is_ended_by_the_idle_deadline) {
    hand_driven d(100ms);
    ASSERT_TRUE(d.start());
    const test_frame f = make_frame(pixel_format::RGB8U, 256, 256, 1);
    ASSERT_TRUE(d.peer.write_all(&f.header, sizeof f.header));
    // The frame has 256 * 256 * 3 = 196608 pixel bytes. 98304 of them are sent, so the client is
    // left waiting inside the pixels.
    ASSERT_TRUE(d.peer.write_all(f.pixels.data(), f.pixels.size() / 2));
    ASSERT_TRUE(d.events.wait_for(1));
    EXPECT_EQ(d.pool.frame_count(), 0u);
    EXPECT_EQ(d.pool.uncommitted().size(), 1u); // abandoned, never committed
    EXPECT_TRUE(d.pool.faults().empty());
    // Ending the stream also closes the client's socket, which the server's side can see.
    EXPECT_TRUE(d.peer.peer_closed(10s));
}

TEST(tcp_client, without_a_deadline_a_stalled_stream_waits_until_stop) {
    hand_driven d;
    ASSERT_TRUE(d.start());
    const test_frame f = make_frame(pixel_format::RGB8U, 256, 256, 1);
    ASSERT_TRUE(d.peer.write_all(&f.header, sizeof f.header));
    // The request shows that the header has been read, so stop() meets a client that is waiting
    // for pixels and has to break that wait.
    ASSERT_TRUE(d.pool.wait_for_requests(1));
    d.c->stop();
    EXPECT_EQ(d.pool.frame_count(), 0u);
    EXPECT_TRUE(d.pool.faults().empty());
}

TEST(tcp_client, an_idle_but_live_stream_is_not_ended_by_the_deadline) {
    hand_driven d(300ms);
    ASSERT_TRUE(d.start());
    // Frames trickle in, each well within the deadline of the previous bytes.
    for (std::uint32_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(d.peer.write_frame(make_frame(pixel_format::RGB8U, 4, 4, i)));
        // The next frame is sent only after this one is committed, so the client goes back to
        // waiting between frames.
        ASSERT_TRUE(d.pool.wait_for_frames(i + 1));
    }
    EXPECT_EQ(d.events.count(), 0u);
}

TEST(tcp_client, refused_frames_are_read_off_the_stream_and_never_committed) {
    hand_driven d;
    // Set before start(), so that no frame can reach the pool while it still accepts.
    d.pool.refuse_when([](std::size_t, std::size_t) { return true; });
    ASSERT_TRUE(d.start());
    // The second frame has 48 pixel bytes but 3145733 audio bytes, so audio must be skipped in
    // chunks as well. The small last frame is found only if both skips were exact to the byte.
    const std::vector<test_frame> frames = {
        make_frame(pixel_format::RGB8U, 1024, 1024, 1, 0, 3), // 3 MiB: several scratch chunks
        make_frame(pixel_format::RGB8U, 4, 4, 2, 3 * 1024 * 1024 + 5),
        make_frame(pixel_format::YUY2, 8, 2, 3),
    };
    std::thread writer([&] {
        for (const test_frame& f : frames)
            d.peer.write_frame(f);
        // The close ends the stream and so brings the one event awaited below, after the client
        // has read everything.
        d.peer.close();
    });
    ASSERT_TRUE(d.events.wait_for(1));
    writer.join();
    const auto requests = d.pool.requests();
    ASSERT_EQ(requests.size(), 3u); // every header was found, so the stream stayed in step
    EXPECT_EQ(requests[1].audio_size, 3u * 1024 * 1024 + 5);
    EXPECT_EQ(d.pool.frame_count(), 0u);
    EXPECT_TRUE(d.pool.faults().empty());
}

TEST(tcp_client, a_frame_with_audio_is_committed_after_its_audio_bytes) {
    hand_driven d;
    ASSERT_TRUE(d.start());
    const test_frame f = make_frame(pixel_format::RGB8U, 8, 8, 1, 100);
    ASSERT_TRUE(d.peer.write_all(&f.header, sizeof f.header));
    ASSERT_TRUE(d.peer.write_all(f.pixels.data(), f.pixels.size()));
    // Stops one byte short of the 100 the header announces.
    ASSERT_TRUE(d.peer.write_all(f.audio.data(), 99));
    ASSERT_TRUE(d.pool.wait_for_requests(1));
    EXPECT_EQ(d.pool.frame_count(), 0u); // one audio byte missing
    ASSERT_TRUE(d.peer.write_all(f.audio.data() + 99, 1));
    ASSERT_TRUE(d.pool.wait_for_frames(1));
    EXPECT_EQ(d.pool.frames()[0].audio, f.audio);
}

// A pool that cannot find the memory for a frame.
struct exhausted_pool final : network::memory_pool {
    // Throws where a refusal would return, so the client must catch it on its own thread for the
    // process to go on.
    int acquire(std::uint8_t**, std::size_t, std::uint8_t**, std::size_t, int) override { throw std::bad_alloc(); }
    void commit(int, const image_header*) override {}
};

TEST(tcp_client, a_pool_out_of_memory_ends_the_stream_with_one_event) {
    log_capture capture(spdlog::level::err);
    raw_listener listener;
    exhausted_pool pool;
    event_probe events;
    // Declared after the pool and the probe, so this reference to the client is released before
    // they are destroyed.
    auto c = std::make_shared<client>(pool, "127.0.0.1", listener.port());
    ASSERT_TRUE(c->start(events.callback()));
    raw_connection peer = listener.accept();
    ASSERT_TRUE(peer.write_frame(make_frame(pixel_format::RGB8U, 4, 4, 1)));
    ASSERT_TRUE(events.wait_for(1));
    c->stop();
    EXPECT_EQ(events.count(), 1u);
    EXPECT_TRUE(capture.contains("out of memory"));
}

TEST(tcp_client, start_fails_on_a_closed_port_and_a_stopped_client_does_not_start) {
    log_capture capture(spdlog::level::err);
    recording_pool pool;
    auto c = std::make_shared<client>(pool, "127.0.0.1", unused_port());
    EXPECT_FALSE(c->start({}));
    EXPECT_TRUE(capture.contains("client::start() Exception: "));
    // Stopping must also work on a client whose start failed, and again after that.
    c->stop();
    EXPECT_FALSE(c->start({}));
    c->stop();
}

TEST(tcp_client, start_twice_is_refused_and_an_empty_callback_is_fine) {
    hand_driven d;
    auto& c = *d.c;
    ASSERT_TRUE(c.start({}));
    d.peer = d.listener.accept();
    ASSERT_TRUE(d.peer.valid());
    // The refusal must leave the running stream alone; the frame below still arrives through it.
    EXPECT_FALSE(c.start({}));
    ASSERT_TRUE(d.peer.write_frame(make_frame(pixel_format::RGB8U, 4, 4, 1)));
    ASSERT_TRUE(d.pool.wait_for_frames(1));
    d.peer.close(); // the stream ends; nothing to call
    c.stop();
    // The probe's callback was not given to this client, so the count stays 0. The point of the
    // test is that ending the stream with an empty callback does not fail.
    EXPECT_EQ(d.events.count(), 0u);
}

} // namespace
} // namespace orvo::test
