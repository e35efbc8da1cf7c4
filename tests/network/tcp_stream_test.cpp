// Server and client of the TCP frame stream as loopback pairs on 127.0.0.1: frames byte for byte,
// the cached frame for late receivers, receivers that die or stall, a server that goes away, and
// stop while frames flow.
#include <gtest/gtest.h>

#include <pthread.h>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include "orvo/network/client.h"
#include "orvo/network/server.h"
#include "tests/network/allocation_count.h"
#include "tests/network/recording_pool.h"
#include "tests/network/tcp_test_support.h"
#include "tests/support/log_capture.h"

namespace orvo::test {
namespace {

// Counts the allocations of `size` bytes or more on the threads not opted out, while it lives.
class frame_copies {
public:
    explicit frame_copies(std::size_t size) { allocation_count::watch(size); }
    ~frame_copies() { allocation_count::watch(0); }
    frame_copies(const frame_copies&) = delete;
    frame_copies& operator=(const frame_copies&) = delete;
    int made() const { return allocation_count::counted(); }
};

using network::client;
using network::image_header;
using network::pixel_format;
using network::server;

void send(server& s, const test_frame& f) {
    if (f.audio.empty())
        s.send_data(f.header, f.pixels.data(), f.pixels.size());
    else
        s.send_data(f.header, f.pixels.data(), f.pixels.size(), f.audio.data(), f.audio.size());
}

// The header as it left the producer: the receiver writes only receive_time.
bool same_header(image_header got, const image_header& sent) {
    got.receive_time = sent.receive_time;
    return std::memcmp(&got, &sent, sizeof got) == 0;
}

std::int64_t system_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct receiver {
    recording_pool pool;
    event_probe events;
    std::shared_ptr<client> c;
    explicit receiver(std::uint16_t port, std::chrono::milliseconds idle = std::chrono::milliseconds(0))
        : c(std::make_shared<client>(pool, "127.0.0.1", port, idle)) {}
    ~receiver() { c->stop(); }
    bool start() { return c->start(events.callback()); }
};

TEST(tcp_stream, frames_arrive_byte_identical) {
    server s(0, "127.0.0.1");
    ASSERT_NE(s.port(), 0);
    receiver r(s.port());
    ASSERT_TRUE(r.start());
    ASSERT_TRUE(eventually([&] { return s.has_clients(); }));

    struct row {
        pixel_format format;
        std::uint32_t w, h;
        std::size_t audio;
    };
    const row rows[] = {
        {pixel_format::RGB8U, 1920, 1080, 0},
        {pixel_format::V210, 1921, 3, 0},
        {pixel_format::BGRA_32F, 37, 11, 0},
        {pixel_format::RGB8U, 5, 7, 4800},
    };
    std::vector<test_frame> sent;
    const std::int64_t before = system_us();
    for (std::uint32_t i = 0; i < std::size(rows); ++i) {
        sent.push_back(make_frame(rows[i].format, rows[i].w, rows[i].h, i + 1, rows[i].audio));
        send(s, sent.back());
    }
    ASSERT_TRUE(r.pool.wait_for_frames(sent.size()));
    const std::int64_t after = system_us();
    const auto got = r.pool.frames();
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(network::pixel_format_to_str(rows[i].format));
        EXPECT_TRUE(same_header(got[i].header, sent[i].header));
        EXPECT_EQ(got[i].data, sent[i].pixels);
        EXPECT_EQ(got[i].audio, sent[i].audio);
        EXPECT_GE(got[i].header.receive_time, before);
        EXPECT_LE(got[i].header.receive_time, after);
    }
    const auto requests = r.pool.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].data_size, 6'220'800u);
    EXPECT_FALSE(requests[0].audio_out_given);       // no audio destination without audio
    EXPECT_EQ(requests[1].data_size, 1312u * 3 * 4); // 41 groups of 48 pixels, 32 words each
    EXPECT_EQ(requests[3].audio_size, 4800u);
    EXPECT_TRUE(requests[3].audio_out_given);
    EXPECT_EQ(requests[3].reserved, 0);
    EXPECT_TRUE(r.pool.faults().empty());
    EXPECT_TRUE(r.pool.uncommitted().empty());
}

TEST(tcp_stream, a_late_receiver_gets_the_cached_frame_first_then_live_frames) {
    server s(0, "127.0.0.1");
    const test_frame first = make_frame(pixel_format::RGB8U, 64, 48, 1, 1000);
    const test_frame second = make_frame(pixel_format::YUY2, 32, 8, 2);
    send(s, first); // nobody listens yet: only the cache takes it
    send(s, second);
    EXPECT_EQ(s.get_cache_data(), first.pixels);
    EXPECT_EQ(s.get_cache_header().carried_104, 1u);
    EXPECT_EQ(s.get_cache_header().audio_size, 0u); // the cache holds no audio

    receiver r(s.port());
    ASSERT_TRUE(r.start());
    ASSERT_TRUE(r.pool.wait_for_frames(1));
    const test_frame third = make_frame(pixel_format::RGB8U, 16, 16, 3);
    send(s, third);
    ASSERT_TRUE(r.pool.wait_for_frames(2));
    const auto got = r.pool.frames();
    EXPECT_EQ(got[0].header.carried_104, 1u);
    EXPECT_EQ(got[0].data, first.pixels);
    EXPECT_TRUE(got[0].audio.empty());
    EXPECT_EQ(got[1].header.carried_104, 3u);
    EXPECT_EQ(got[1].data, third.pixels);
    EXPECT_EQ(s.get_cache_data(), first.pixels); // never refreshed
    EXPECT_TRUE(r.pool.faults().empty());
}

TEST(tcp_stream, a_receiver_that_dies_or_stalls_does_not_disturb_the_others) {
    log_capture capture(spdlog::level::err);
    server s(0, "127.0.0.1");
    // Every receiver that registers gets the cached first frame: once each has it, all are registered.
    send(s, make_frame(pixel_format::RGB8U, 1, 1, 0));
    receiver good(s.port());
    ASSERT_TRUE(good.start());
    raw_connection stalled = raw_connection::connect_to(s.port(), 16 * 1024);
    raw_connection dying = raw_connection::connect_to(s.port());
    ASSERT_TRUE(stalled.valid() && dying.valid());
    test_frame probe;
    ASSERT_TRUE(good.pool.wait_for_frames(1));
    ASSERT_TRUE(stalled.read_frame(probe)); // and no further read
    ASSERT_TRUE(dying.read_frame(probe));
    dying.reset();

    const std::size_t base = good.pool.frame_count();
    good.pool.keep_bytes(false);
    const test_frame big = make_frame(pixel_format::RGB8U, 1024, 512, 7, 0, 2); // 1 MiB
    constexpr std::size_t frames = 40;
    for (std::size_t i = 0; i < frames; ++i) {
        send(s, big);
        ASSERT_TRUE(good.pool.wait_for_frames(base + i + 1)); // paced by the reading receiver
    }
    EXPECT_EQ(good.pool.frame_count(), base + frames);
    // 40 MiB cannot all be held for the stalled receiver: its slots filled and frames were dropped.
    EXPECT_TRUE(capture.contains("send_data try_times <= 0"));
    EXPECT_EQ(good.events.count(), 0u);
    EXPECT_TRUE(good.pool.faults().empty());
    EXPECT_TRUE(s.has_clients());
}

TEST(tcp_stream, one_two_four_or_eight_receivers_get_the_same_bytes) {
    const std::vector<test_frame> frames = {
        make_frame(pixel_format::RGB8U, 640, 360, 1), // the cached frame: no audio
        make_frame(pixel_format::V210, 97, 5, 2),
        make_frame(pixel_format::RGB8U, 5, 7, 3, 4800),
        make_frame(pixel_format::BGRA_32F, 33, 9, 4),
    };
    for (const std::size_t n : {1u, 2u, 4u, 8u}) {
        SCOPED_TRACE(n);
        server s(0, "127.0.0.1");
        send(s, frames[0]);
        std::vector<std::unique_ptr<receiver>> receivers;
        for (std::size_t i = 0; i < n; ++i) {
            receivers.push_back(std::make_unique<receiver>(s.port()));
            ASSERT_TRUE(receivers.back()->start());
        }
        for (const auto& r : receivers)
            ASSERT_TRUE(r->pool.wait_for_frames(1)); // registered
        for (std::size_t i = 1; i < frames.size(); ++i)
            send(s, frames[i]);
        for (const auto& r : receivers) {
            ASSERT_TRUE(r->pool.wait_for_frames(frames.size()));
            const auto got = r->pool.frames();
            ASSERT_EQ(got.size(), frames.size());
            for (std::size_t i = 0; i < frames.size(); ++i) {
                EXPECT_TRUE(same_header(got[i].header, frames[i].header)) << i;
                EXPECT_EQ(got[i].data, frames[i].pixels) << i;
                EXPECT_EQ(got[i].audio, frames[i].audio) << i;
            }
            EXPECT_EQ(r->events.count(), 0u);
        }
    }
}

// Receivers that never read hold every place; a new receiver still gets frames within a bounded
// time, whether the producer is idle or streams frames they can no longer take.
TEST(tcp_stream, receivers_that_never_read_cannot_keep_a_new_one_out) {
    for (const bool streaming : {false, true}) {
        SCOPED_TRACE(streaming ? "streaming" : "idle producer");
        log_capture capture(spdlog::level::warn);
        server s(0, "127.0.0.1", server::default_max_sessions, 300ms);
        const test_frame cached = make_frame(pixel_format::RGB8U, 16, 16, 1);
        send(s, cached);
        std::vector<raw_connection> silent;
        for (std::size_t i = 0; i < server::default_max_sessions; ++i) {
            silent.push_back(raw_connection::connect_to(s.port(), 4096));
            ASSERT_TRUE(silent.back().valid());
        }
        const test_frame big = make_frame(pixel_format::RGB8U, 512, 256, 2, 0, 2); // 256 KiB
        std::atomic<bool> running{streaming};
        std::thread producer([&] {
            while (running) {
                send(s, big);
                std::this_thread::sleep_for(10ms);
            }
        });
        receiver late(s.port());
        late.pool.keep_bytes(!streaming);
        ASSERT_TRUE(late.start());
        const bool first = late.pool.wait_for_frames(1, 10s);
        if (!streaming)
            send(s, big);
        const bool next = first && late.pool.wait_for_frames(2, 10s);
        running = false;
        producer.join();
        ASSERT_TRUE(first);
        ASSERT_TRUE(next);
        EXPECT_EQ(late.pool.frames()[0].header.carried_104, 1u); // the cached frame first
        EXPECT_EQ(late.pool.frames()[1].header.carried_104, 2u);
        EXPECT_EQ(late.events.count(), 0u);
        EXPECT_TRUE(capture.contains("gives its place"));
    }
}

// A producer of 1080p RGBA frames at about 60 a second, on its own thread, for a test's lifetime.
class producer_1080p {
public:
    explicit producer_1080p(server& s) : frame_(make_frame(pixel_format::RGB8U, 1920, 1080, 1, 0, 4)) {
        s.send_data(frame_.header, frame_.pixels.data(), frame_.pixels.size()); // the cached frame
        thread_ = std::thread([this, &s] {
            image_header h = frame_.header;
            while (running_) {
                ++h.carried_104;
                s.send_data(h, frame_.pixels.data(), frame_.pixels.size());
                std::this_thread::sleep_for(16ms);
            }
        });
    }
    ~producer_1080p() {
        running_ = false;
        thread_.join();
    }
    const test_frame& frame() const { return frame_; }

private:
    test_frame frame_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// Reads whole frames off `peer` until told to stop; counts those whose pixels are the producer's.
struct steady_reader {
    raw_connection peer;
    std::atomic<bool> running{true};
    std::atomic<int> whole{0};
    std::atomic<bool> broken{false};
    std::thread thread;
    steady_reader(std::uint16_t port, const test_frame& expected) : peer(raw_connection::connect_to(port)) {
        thread = std::thread([this, &expected] {
            test_frame got;
            while (running) {
                if (!peer.read_frame(got, 10s) || got.pixels != expected.pixels) {
                    broken = true;
                    return;
                }
                ++whole;
            }
        });
    }
    ~steady_reader() {
        running = false;
        thread.join();
    }
};

// Receivers that take part of a 1080p frame and then leave, four at a time and many in a row, in
// each way a receiver can leave: the server lets every one go and a receiver that stays gets whole
// frames throughout.
TEST(tcp_stream, receivers_that_leave_in_the_middle_of_a_1080p_frame_are_let_go_and_the_stream_goes_on) {
    enum class leave { close, half_close_then_close, reset, drain_then_close };
    struct row {
        const char* name;
        leave how;
    };
    const row rows[] = {
        {"close", leave::close},
        {"half close, then close", leave::half_close_then_close},
        {"reset", leave::reset},
        {"read what is there, then close", leave::drain_then_close},
    };
    server s(0, "127.0.0.1");
    producer_1080p producer(s);
    const std::size_t frame_bytes = producer.frame().pixels.size();
    auto stays = std::make_unique<steady_reader>(s.port(), producer.frame());
    ASSERT_TRUE(eventually([&] { return stays->whole > 0; }));

    constexpr int rounds = 4;
    constexpr int at_once = 4;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::thread> leavers;
            std::atomic<int> took_part{0};
            for (int i = 0; i < at_once; ++i) {
                leavers.emplace_back([&, i] {
                    raw_connection peer = raw_connection::connect_to(s.port());
                    image_header h;
                    // Part of a frame: its header and from none to most of its pixels.
                    std::vector<std::uint8_t> part(frame_bytes / at_once * static_cast<std::size_t>(i) + 1);
                    if (!peer.read_exactly(&h, sizeof h, 5s) || !peer.read_exactly(part.data(), part.size(), 5s))
                        return;
                    ++took_part;
                    switch (r.how) {
                    case leave::close: break;
                    case leave::half_close_then_close:
                        ::shutdown(peer.fd(), SHUT_WR);
                        peer.read_exactly(part.data(), part.size() / 2 + 1, 5s);
                        break;
                    case leave::reset: peer.reset(); break;
                    case leave::drain_then_close: {
                        int there = 0;
                        ::ioctl(peer.fd(), FIONREAD, &there);
                        peer.read_exactly(part.data(), std::min(part.size(), static_cast<std::size_t>(there)), 5s);
                        break;
                    }
                    }
                    peer.close();
                });
            }
            for (auto& t : leavers)
                t.join();
            ASSERT_EQ(took_part.load(), at_once) << "round " << round;
        }
    }
    EXPECT_FALSE(stays->broken);
    const int before = stays->whole;
    EXPECT_TRUE(eventually([&] { return stays->whole > before + 2; }));
    EXPECT_TRUE(s.has_clients());
    // Every receiver has left once the last one has: no session is kept for any of them.
    stays.reset();
    EXPECT_TRUE(eventually([&] { return !s.has_clients(); }, 10s));
}

// A receiver that ends its sending side after its first frame still reads: the stream goes on.
TEST(tcp_stream, a_receiver_that_half_closes_after_its_first_frame_keeps_getting_frames) {
    server s(0, "127.0.0.1");
    producer_1080p producer(s);
    raw_connection peer = raw_connection::connect_to(s.port());
    test_frame got;
    ASSERT_TRUE(peer.read_frame(got));
    ASSERT_EQ(::shutdown(peer.fd(), SHUT_WR), 0);
    std::uint32_t last = got.header.carried_104;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(peer.read_frame(got)) << i;
        EXPECT_GT(got.header.carried_104, last) << i;
        EXPECT_EQ(got.pixels, producer.frame().pixels) << i;
        last = got.header.carried_104;
    }
    EXPECT_TRUE(s.has_clients());
}

// Producer threads that take strict turns (frame k from thread k % n, only once frame k - 1's
// send_data has returned), a receiver that takes 5 ms a frame and one that takes them as they come:
// each gets the frames it gets in the order they were sent, byte for byte.
TEST(tcp_stream, frames_from_producer_threads_taking_turns_arrive_in_the_order_they_were_sent) {
    constexpr std::uint32_t patterns = 5;
    std::vector<test_frame> looks;
    for (std::uint32_t i = 0; i < patterns; ++i)
        looks.push_back(make_frame(pixel_format::RGB8U, 256, 128, i));
    const auto frame_of = [&](std::uint32_t k) {
        test_frame f = looks[k % patterns];
        f.header.carried_104 = k;
        return f;
    };
    const auto exact = [&](const image_header& h, const std::vector<std::uint8_t>& pixels) {
        const test_frame f = frame_of(h.carried_104);
        return same_header(h, f.header) && pixels == f.pixels;
    };
    for (const std::uint32_t threads : {2u, 3u}) {
        SCOPED_TRACE(threads);
        server s(0, "127.0.0.1");
        s.send_data(looks[0].header, looks[0].pixels.data(), looks[0].pixels.size()); // cached: frame 0
        receiver fast(s.port());
        ASSERT_TRUE(fast.start());
        ASSERT_TRUE(fast.pool.wait_for_frames(1));
        raw_connection slow = raw_connection::connect_to(s.port(), 16 * 1024);
        ASSERT_TRUE(slow.valid());
        std::mutex slow_mutex;
        std::vector<std::uint32_t> slow_order;
        std::atomic<bool> slow_exact{true};
        std::thread slow_reader([&] {
            test_frame got;
            while (slow.read_frame(got)) {
                if (!exact(got.header, got.pixels))
                    slow_exact = false;
                {
                    std::lock_guard lock(slow_mutex);
                    slow_order.push_back(got.header.carried_104);
                }
                std::this_thread::sleep_for(5ms);
            }
        });
        const auto slow_seen = [&] {
            std::lock_guard lock(slow_mutex);
            return slow_order.size();
        };
        ASSERT_TRUE(eventually([&] { return slow_seen() > 0; })); // registered

        constexpr std::uint32_t frames = 400;
        std::mutex turn_mutex;
        std::condition_variable turn_taken;
        std::uint32_t turn = 1;
        std::vector<std::thread> producers;
        for (std::uint32_t t = 0; t < threads; ++t) {
            producers.emplace_back([&, t] {
                for (std::uint32_t k = 1; k < frames; ++k) {
                    if (k % threads != t)
                        continue;
                    {
                        std::unique_lock lock(turn_mutex);
                        turn_taken.wait(lock, [&] { return turn == k; });
                    }
                    const test_frame f = frame_of(k);
                    s.send_data(f.header, f.pixels.data(), f.pixels.size());
                    std::this_thread::sleep_for(2ms); // about 400 frames a second
                    {
                        std::lock_guard lock(turn_mutex);
                        turn = k + 1;
                    }
                    turn_taken.notify_all();
                }
            });
        }
        for (auto& p : producers)
            p.join();
        // Frames sent afterwards, in order, until the slow receiver has caught up with them.
        std::uint32_t k = frames;
        ASSERT_TRUE(eventually([&] {
            const test_frame f = frame_of(k++);
            s.send_data(f.header, f.pixels.data(), f.pixels.size());
            std::this_thread::sleep_for(10ms);
            std::lock_guard lock(slow_mutex);
            return !slow_order.empty() && slow_order.back() >= frames;
        }));
        s.stop();
        slow_reader.join();
        ASSERT_TRUE(fast.events.wait_for(1)); // the stream has ended: nothing more is committed

        const auto count_late = [](const std::vector<std::uint32_t>& order) {
            std::size_t late = 0;
            for (std::size_t i = 1; i < order.size(); ++i)
                late += order[i] <= order[i - 1] ? 1 : 0;
            return late;
        };
        std::vector<std::uint32_t> fast_order;
        bool fast_exact = true;
        for (const auto& f : fast.pool.frames()) {
            fast_order.push_back(f.header.carried_104);
            fast_exact = fast_exact && exact(f.header, f.data);
        }
        EXPECT_EQ(count_late(fast_order), 0u) << "of " << fast_order.size();
        EXPECT_EQ(count_late(slow_order), 0u) << "of " << slow_order.size();
        EXPECT_TRUE(fast_exact);
        EXPECT_TRUE(slow_exact);
        EXPECT_TRUE(fast.pool.faults().empty());
        // Both took live frames besides the cached one, so their order says something.
        EXPECT_GT(fast_order.size(), 1u);
        EXPECT_GT(slow_order.size(), 1u);
    }
}

// The work the server once did on its lock for each newcomer: a fresh zero-filled buffer of the
// cached frame's size and a copy of the frame into it. Median of a few runs.
std::chrono::duration<double> copy_for_a_newcomer(const std::vector<std::uint8_t>& frame) {
    std::vector<std::chrono::duration<double>> runs;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        auto copy = std::make_shared<std::vector<std::uint8_t>>(frame.size());
        std::memcpy(copy->data(), frame.data(), frame.size());
        runs.push_back(std::chrono::steady_clock::now() - t0);
        EXPECT_EQ((*copy)[frame.size() / 2], frame[frame.size() / 2]);
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// 16 receivers connecting at once to a 1080p stream at 60 frames a second, five times; each takes
// the cached frame whole and leaves. The newcomers share the cached frame's bytes: no thread but the
// producer's allocates a frame's worth of memory during a burst (a copy for each newcomer, made on
// the server lock, stalled the producer). The producer's longest wait between two send_data returns,
// in the least stretched burst so that the machine's load in one burst does not decide, stays below
// four times its longest wait before the bursts (at least a frame time) and eight copies of the
// frame measured here, where 16 copies on the lock once stood.
TEST(tcp_stream, sixteen_receivers_connecting_at_once_do_not_stall_the_producer) {
    using seconds = std::chrono::duration<double>;
    constexpr std::size_t newcomers = 16;
    constexpr int bursts = 5;
    server s(0, "127.0.0.1", bursts * newcomers + 1); // no newcomer waits for a place
    const test_frame frame = make_frame(pixel_format::RGB8U, 1920, 1080, 1, 0, 4);
    s.send_data(frame.header, frame.pixels.data(), frame.pixels.size()); // the cached frame
    auto stays = std::make_unique<steady_reader>(s.port(), frame);

    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> returns;
    returns.reserve(100000);
    std::atomic<bool> running{true};
    std::thread producer([&] {
        allocation_count::leave_this_thread_out();
        image_header h = frame.header;
        auto next = std::chrono::steady_clock::now();
        while (running) {
            ++h.carried_104;
            s.send_data(h, frame.pixels.data(), frame.pixels.size());
            {
                std::lock_guard lock(mutex);
                returns.push_back(std::chrono::steady_clock::now());
            }
            next += 16667us;
            std::this_thread::sleep_until(next);
        }
    });
    const auto returned = [&] {
        std::lock_guard lock(mutex);
        return returns.size();
    };
    const auto wait_frames = [&](std::size_t n) {
        const std::size_t from = returned();
        return eventually([&] { return returned() >= from + n; });
    };
    const auto longest_gap = [&](std::size_t from) {
        std::lock_guard lock(mutex);
        std::chrono::steady_clock::duration longest{};
        for (std::size_t i = from + 1; i < returns.size(); ++i)
            longest = std::max(longest, returns[i] - returns[i - 1]);
        return seconds(longest);
    };

    seconds quiet{};
    std::vector<seconds> gaps;
    std::vector<int> copies;
    bool streamed = eventually([&] { return stays->whole > 2; }) && wait_frames(2);
    if (streamed) {
        const std::size_t quiet_from = returned();
        streamed = wait_frames(30);
        quiet = longest_gap(quiet_from);
    }
    for (int burst = 0; streamed && burst < bursts; ++burst) {
        SCOPED_TRACE(burst);
        std::vector<test_frame> got(newcomers, frame); // the newcomers allocate nothing meanwhile
        const std::size_t from = returned();
        const frame_copies counted(frame.pixels.size());
        std::vector<std::thread> connecting;
        for (std::size_t i = 0; i < newcomers; ++i) {
            connecting.emplace_back([&, i] {
                raw_connection peer = raw_connection::connect_to(s.port());
                if (!peer.read_exactly(&got[i].header, sizeof got[i].header) ||
                    got[i].header.frame_bytes() != frame.pixels.size() ||
                    !peer.read_exactly(got[i].pixels.data(), got[i].pixels.size()))
                    got[i].header.carried_104 = ~0u;
            });
        }
        for (auto& t : connecting)
            t.join();
        streamed = wait_frames(5);
        gaps.push_back(longest_gap(from));
        copies.push_back(counted.made());
        EXPECT_TRUE(std::all_of(got.begin(), got.end(), [&](const test_frame& f) {
            return f.header.carried_104 == 1 && f.pixels == frame.pixels; // the cached frame, whole
        }));
        streamed = streamed && wait_frames(10); // the newcomers that left are let go meanwhile
    }
    running = false;
    producer.join();
    ASSERT_TRUE(streamed) << "the producer stopped sending";
    EXPECT_FALSE(stays->broken);
    s.stop(); // ends the steady reader's stream
    stays.reset();

    const seconds copy = copy_for_a_newcomer(frame.pixels);
    const seconds least_gap = *std::min_element(gaps.begin(), gaps.end());
    std::cout << "a newcomer's copy " << copy.count() * 1000 << " ms; longest wait between two frames "
              << quiet.count() * 1000 << " ms before the bursts, least of the bursts " << least_gap.count() * 1000
              << " ms\n";
    for (std::size_t burst = 0; burst < copies.size(); ++burst)
        EXPECT_EQ(copies[burst], 0) << "copies of the frame beside the producer's in burst " << burst;
    const seconds frame_time = 16667us;
    EXPECT_LT(least_gap, 4 * std::max(quiet, frame_time) + 8 * copy);
}

TEST(tcp_stream, a_server_that_goes_away_ends_the_stream_with_one_event) {
    auto s = std::make_unique<server>(0, "127.0.0.1");
    receiver r(s->port());
    ASSERT_TRUE(r.start());
    ASSERT_TRUE(eventually([&] { return s->has_clients(); }));
    send(*s, make_frame(pixel_format::RGB8U, 8, 8, 1));
    ASSERT_TRUE(r.pool.wait_for_frames(1));
    s->stop();
    ASSERT_TRUE(r.events.wait_for(1));
    r.c->stop();
    r.c->stop(); // the second call only logs
    EXPECT_EQ(r.events.count(), 1u);
    EXPECT_TRUE(r.pool.faults().empty());
}

TEST(tcp_stream, stop_returns_while_frames_flow_to_several_receivers) {
    auto s = std::make_unique<server>(0, "127.0.0.1");
    receiver a(s->port()), b(s->port());
    a.pool.keep_bytes(false);
    b.pool.keep_bytes(false);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    const test_frame f = make_frame(pixel_format::RGB8U, 1920, 1080, 1, 0, 4);
    std::atomic<bool> producing{true};
    std::atomic<int> sent{0};
    std::thread producer([&] {
        while (producing) {
            send(*s, f);
            ++sent;
        }
    });
    ASSERT_TRUE(a.pool.wait_for_frames(3));
    ASSERT_TRUE(b.pool.wait_for_frames(3));
    const auto t0 = std::chrono::steady_clock::now();
    s->stop(); // the producer goes on calling send_data meanwhile and afterwards
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const int after_stop = sent.load();
    ASSERT_TRUE(eventually([&] { return sent.load() > after_stop + 2; }));
    producing = false;
    producer.join();
    std::cout << "stop under load took " << ms << " ms\n";
    ::testing::Test::RecordProperty("stop_ms", std::to_string(ms));
    EXPECT_FALSE(s->has_clients());
    EXPECT_TRUE(a.events.wait_for(1));
    EXPECT_TRUE(b.events.wait_for(1));
}

TEST(tcp_stream, the_network_thread_is_named_and_the_pool_is_never_called_concurrently) {
    server s(0, "127.0.0.1");
    receiver r(s.port());
    std::string name;
    r.pool.refuse_when([&](std::size_t, std::size_t) {
        char buf[32] = {};
        ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
        name = buf;
        return false;
    });
    ASSERT_TRUE(r.start());
    ASSERT_TRUE(eventually([&] { return s.has_clients(); }));
    for (std::uint32_t i = 0; i < 20; ++i) {
        send(s, make_frame(pixel_format::RGB8U, 8, 8, i, i % 3 ? 0 : 17));
        ASSERT_TRUE(r.pool.wait_for_frames(i + 1));
    }
    EXPECT_EQ(name, "network.client");
    EXPECT_TRUE(r.pool.faults().empty());
}

} // namespace
} // namespace orvo::test
