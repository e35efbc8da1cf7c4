// Server and client of the ZeroMQ frame stream as loopback pairs (127.0.0.1 and IPC files of /tmp).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <iostream>

#include "orvo/network/client_zmq.h"
#include "orvo/network/server_zmq.h"
#include "tests/network/recording_pool.h"
#include "tests/network/zmq_test_support.h"

namespace orvo::test {
namespace {

using network::client_zmq;
using network::client_zmq_type;
using network::pixel_format;
using network::server_zmq;
using network::server_zmq_client_tracking;
using network::server_zmq_type;
using seconds_d = std::chrono::duration<double>;

// A tracking server and a client connected to it, over TCP or IPC.
struct pair_on {
    std::string id;
    std::unique_ptr<server_zmq> server;
    recording_pool pool;
    std::unique_ptr<client_zmq> client;

    explicit pair_on(bool tcp, server_zmq_client_tracking tracking = server_zmq_client_tracking::track_subscribers) {
        if (tcp) {
            server = make_tcp_server(tracking, id);
        } else {
            id = unique_ipc_id();
            server = std::make_unique<server_zmq>(id.c_str(), server_zmq_type::ipc, tracking);
        }
        client = std::make_unique<client_zmq>(pool, id.c_str(), tcp ? client_zmq_type::tcp : client_zmq_type::ipc);
    }
    ~pair_on() {
        client->stop();
        if (server)
            server->stop();
    }
};

class zmq_stream : public ::testing::Test {
protected:
    void SetUp() override { reset_keep_alive_cache(); }
};

TEST_F(zmq_stream, frames_arrive_byte_identical_over_tcp_and_ipc) {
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
    for (const bool tcp : {true, false}) {
        SCOPED_TRACE(tcp ? "tcp" : "ipc");
        reset_keep_alive_cache(); // no repeat of the previous round's frame
        pair_on p(tcp);
        ASSERT_TRUE(p.server);
        ASSERT_TRUE(p.client->start({}));
        ASSERT_TRUE(eventually([&] { return p.server->has_clients(); }));

        std::vector<test_frame> sent;
        for (std::uint32_t i = 0; i < std::size(rows); ++i) {
            sent.push_back(make_frame(rows[i].format, rows[i].w, rows[i].h, i + 1, rows[i].audio));
            send(*p.server, sent.back());
        }
        ASSERT_TRUE(p.pool.wait_for_frames(sent.size()));
        const auto got = p.pool.frames();
        ASSERT_EQ(got.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(network::pixel_format_to_str(rows[i].format));
            EXPECT_EQ(std::memcmp(&got[i].header, &sent[i].header, sizeof sent[i].header), 0);
            EXPECT_EQ(got[i].data, sent[i].pixels);
            EXPECT_EQ(got[i].audio, sent[i].audio);
        }
        const auto requests = p.pool.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].data_size, 6'220'800u); // 1920 x 1080 RGB8U, 3 bytes per pixel
        EXPECT_EQ(requests[0].audio_size, 0u);
        EXPECT_TRUE(requests[0].audio_out_given);
        EXPECT_EQ(requests[0].reserved, 0);
        EXPECT_TRUE(p.pool.faults().empty());
        EXPECT_TRUE(p.pool.uncommitted().empty());
    }
}

TEST_F(zmq_stream, a_late_subscriber_gets_the_cached_picture_from_a_keep_alive) {
    pair_on p(true, server_zmq_client_tracking::no_tracking);
    ASSERT_TRUE(p.server);
    const test_frame f = make_frame(pixel_format::RGB8U, 64, 48, 9, 100);
    send(*p.server, f); // nobody listens yet

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.client->start({}));
    ASSERT_TRUE(p.pool.wait_for_frames(1));
    const double took = seconds_d(std::chrono::steady_clock::now() - start).count();
    std::cout << "keep-alive picture after " << took << " s\n";
    ::testing::Test::RecordProperty("keep_alive_seconds", std::to_string(took));

    const auto got = p.pool.frames()[0];
    EXPECT_TRUE(is_keep_alive(got.header));
    EXPECT_EQ(got.header.carried_104, 9u);
    EXPECT_EQ(got.data, f.pixels);
    EXPECT_EQ(got.audio, f.audio);
}

// A stopped server is a lost connection, reported at once, and then a silence, which the watchdog
// reports once.
TEST_F(zmq_stream, a_stopped_server_is_reported_as_a_loss_and_by_the_watchdog_once) {
    pair_on p(false);
    event_probe events;
    ASSERT_TRUE(p.client->start(events.callback()));
    ASSERT_TRUE(eventually([&] { return p.server->has_clients(); }));
    send(*p.server, make_frame(pixel_format::YUY2, 16, 16, 1));
    ASSERT_TRUE(p.pool.wait_for_frames(1));

    const auto stopped = std::chrono::steady_clock::now();
    p.server->stop();
    ASSERT_TRUE(events.wait_for(2));
    EXPECT_LT(events.times()[0] - p.pool.frames()[0].committed_at, 2400ms) << "the loss comes first";
    const auto fired = events.times()[1];
    // Silence is counted from the last message; the last frame came no later than that.
    EXPECT_GE(fired - p.pool.frames()[0].committed_at, 2400ms);
    const double after_stop = seconds_d(fired - stopped).count();
    std::cout << "watchdog fired " << after_stop << " s after the server stopped\n";
    ::testing::Test::RecordProperty("watchdog_seconds_after_stop", std::to_string(after_stop));

    p.client->stop(); // joins both threads: nothing else can call on_event afterwards
    EXPECT_EQ(events.count(), 2u);
}

TEST_F(zmq_stream, the_watchdog_counts_silence_from_start) {
    recording_pool pool;
    const std::string id = unique_ipc_id(); // no server
    client_zmq client(pool, id.c_str(), client_zmq_type::ipc);
    event_probe events;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.start(events.callback()));
    EXPECT_FALSE(client.start({})) << "a second start while running";
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_GE(events.times()[0] - started, 2400ms);
    client.stop();
    EXPECT_EQ(events.count(), 1u);
    EXPECT_EQ(pool.requests().size(), 0u);
}

TEST_F(zmq_stream, stop_returns_under_load_and_with_a_stalled_subscriber) {
    std::string port;
    auto server = make_tcp_server(server_zmq_client_tracking::track_subscribers, port);
    ASSERT_TRUE(server);
    recording_pool pool;
    pool.keep_bytes(false);
    client_zmq client(pool, port.c_str(), client_zmq_type::tcp);
    ASSERT_TRUE(client.start({}));
    raw_subscriber stalled("tcp://127.0.0.1:" + port, 5000, 1); // subscribes and never reads
    ASSERT_TRUE(eventually([&] { return server->has_clients(); }));

    const test_frame f = make_frame(pixel_format::RGB8U, 320, 240, 3, 0, 4);
    std::atomic<bool> producing{true};
    std::atomic<int> sent{0};
    std::thread producer([&] {
        while (producing) {
            send(*server, f);
            ++sent;
        }
    });
    ASSERT_TRUE(pool.wait_for_frames(3));

    auto t0 = std::chrono::steady_clock::now();
    client.stop();
    const double client_stop = seconds_d(std::chrono::steady_clock::now() - t0).count();
    t0 = std::chrono::steady_clock::now();
    server->stop();
    const double server_stop = seconds_d(std::chrono::steady_clock::now() - t0).count();
    producing = false;
    producer.join();
    std::cout << "under load (" << sent << " frames sent): client stop " << client_stop << " s, server stop "
              << server_stop << " s\n";
    ::testing::Test::RecordProperty("client_stop_seconds", std::to_string(client_stop));
    ::testing::Test::RecordProperty("server_stop_seconds", std::to_string(server_stop));
    EXPECT_FALSE(server->has_clients());
    EXPECT_TRUE(pool.faults().empty());
}

// A 1080p stream at about 60 frames a second into a slow receiver, so that whole frames wait in the
// subscription when the server stops; each round stops the server in mid-stream and starts it again
// on the same endpoint. The receiver lives through every stop and takes up the stream again.
TEST_F(zmq_stream, a_server_stopped_while_streaming_leaves_the_client_receiving_when_it_returns) {
    constexpr std::uint32_t rounds = 3;
    for (const bool tcp : {true, false}) {
        SCOPED_TRACE(tcp ? "tcp" : "ipc");
        reset_keep_alive_cache();
        event_probe events; // outlives the client
        pair_on p(tcp);
        ASSERT_TRUE(p.server);
        p.pool.keep_bytes(false);
        p.pool.refuse_when([](std::size_t, std::size_t) {
            std::this_thread::sleep_for(25ms); // a receiver slower than the stream
            return false;
        });
        ASSERT_TRUE(p.client->start(events.callback()));
        for (std::uint32_t round = 1; round <= rounds; ++round) {
            SCOPED_TRACE(round);
            if (round > 1)
                p.server = std::make_unique<server_zmq>(p.id.c_str(), tcp ? server_zmq_type::tcp : server_zmq_type::ipc,
                                                        server_zmq_client_tracking::track_subscribers);
            ASSERT_TRUE(eventually([&] { return p.server->has_clients(); }));
            const test_frame f = make_frame(pixel_format::RGB8U, 1920, 1080, round);
            const auto of_this_round = [&] {
                std::size_t n = 0;
                for (const auto& got : p.pool.frames())
                    n += got.header.carried_104 == round && !is_keep_alive(got.header);
                return n;
            };
            std::atomic<bool> producing{true};
            std::thread producer([&] {
                while (producing) {
                    send(*p.server, f);
                    std::this_thread::sleep_for(16ms);
                }
            });
            const bool received = eventually([&] { return of_this_round() >= 3; });
            p.server->stop(); // in mid-stream: frames are still on their way and queued
            producing = false;
            producer.join();
            ASSERT_TRUE(received);
            ASSERT_TRUE(events.wait_for(round)) << "the loss is reported";
        }
        p.client->stop(); // no request is in flight afterwards
        EXPECT_TRUE(p.pool.faults().empty());
        EXPECT_TRUE(p.pool.uncommitted().empty());
    }
}

// A producer restarted in short lives on the same port, as a supervisor restarts one that crashed:
// each life streams about 60 frames a second for less than client_zmq::short_connection and stops,
// and the next begins soon after. Every life streams to the client, whose connection libzmq takes up
// again at once, and each loss is reported. The lives are far longer than that take-up (about 0.1 to
// 0.5 s after a loss), so a loaded machine still sees frames of each.
TEST_F(zmq_stream, a_producer_restarted_in_short_lives_streams_to_the_client_in_every_life) {
    constexpr std::uint32_t lives = 8;
    constexpr auto life = 900ms;
    constexpr auto gone = 100ms;
    static_assert(life < client_zmq::short_connection);
    std::string port;
    std::unique_ptr<server_zmq> server = make_tcp_server(server_zmq_client_tracking::no_tracking, port);
    ASSERT_TRUE(server);
    log_capture log(spdlog::level::warn); // after make_tcp_server, which captures the log itself
    recording_pool pool;
    pool.keep_bytes(false);
    event_probe events; // outlives the client
    client_zmq client(pool, port.c_str(), client_zmq_type::tcp);
    ASSERT_TRUE(client.start(events.callback()));
    std::vector<int> sent(lives + 1, 0);
    for (std::uint32_t n = 1; n <= lives; ++n) {
        if (n > 1) {
            server->stop();
            std::this_thread::sleep_for(gone);
            server = std::make_unique<server_zmq>(port.c_str(), server_zmq_type::tcp,
                                                  server_zmq_client_tracking::no_tracking);
        }
        const test_frame f = make_frame(pixel_format::RGB8U, 32, 16, n);
        const auto end = std::chrono::steady_clock::now() + life;
        while (std::chrono::steady_clock::now() < end) {
            send(*server, f);
            ++sent[n];
            std::this_thread::sleep_for(16ms);
        }
    }
    const auto losses = [&] {
        std::size_t n = 0;
        for (const std::string& line : log.at("warning"))
            n += line.find("was lost") != std::string::npos;
        return n;
    };
    const auto received_per_life = [&] {
        std::vector<int> received(lives + 1, 0);
        for (const auto& got : pool.frames())
            if (!is_keep_alive(got.header) && got.header.carried_104 >= 1 && got.header.carried_104 <= lives)
                ++received[got.header.carried_104];
        return received;
    };
    // Each loss is reported once libzmq has told how it goes on, long before the last life ends. A slow
    // receiver may still be taking the last life's frames: they are all in once none came for a while.
    EXPECT_TRUE(eventually([&] { return losses() >= lives - 1; }, 10s));
    for (int i = 0; i < 20; ++i) {
        const std::size_t before = pool.frame_count();
        std::this_thread::sleep_for(500ms);
        if (pool.frame_count() == before)
            break;
    }
    client.stop(); // before the last life ends: its end is no loss the client sees
    server->stop();
    EXPECT_FALSE(log.contains("cannot bind")) << log.text();
    EXPECT_EQ(losses(), lives - 1) << log.text();
    const std::vector<int> received = received_per_life();
    std::string per_life;
    for (std::uint32_t n = 1; n <= lives; ++n)
        per_life += " " + std::to_string(received[n]) + "/" + std::to_string(sent[n]);
    std::cout << "frames committed per life:" << per_life << "\n";
    for (std::uint32_t n = 1; n <= lives; ++n)
        EXPECT_GE(received[n], 2) << "life " << n << " streamed to the client; per life:" << per_life;
    EXPECT_TRUE(pool.faults().empty());
}

// A producer restarted on one port after a gap: the frames of each life sent before its first one
// reached the client (all of them when none did). The client starts with the first life, or
// `head_start` before it; frame i of life n is marked n * 1000 + i and sent at 60 frames a second.
struct take_up_row {
    std::chrono::milliseconds life;
    std::chrono::milliseconds gap;
    std::uint32_t lives;
    std::chrono::milliseconds head_start{0};
};
struct take_up {
    std::vector<std::uint32_t> late, sent; // by life, from 1
    bool faults = false;
};

take_up run_take_up(const take_up_row& r, const std::string& port, std::unique_ptr<server_zmq> server) {
    constexpr auto frame_time = std::chrono::microseconds(16667);
    recording_pool pool;
    pool.keep_bytes(false);
    client_zmq client(pool, port.c_str(), client_zmq_type::tcp);
    take_up out;
    if (!client.start({}))
        return out;
    out.sent.assign(r.lives + 1, 0);
    for (std::uint32_t n = 1; n <= r.lives; ++n) {
        if (n > 1) {
            server->stop();
            server.reset();
            std::this_thread::sleep_for(r.gap);
        } else if (!server) {
            std::this_thread::sleep_for(r.head_start);
        }
        if (!server)
            server = std::make_unique<server_zmq>(port.c_str(), server_zmq_type::tcp,
                                                  server_zmq_client_tracking::no_tracking);
        const auto begun = std::chrono::steady_clock::now();
        for (std::uint32_t i = 0; std::chrono::steady_clock::now() < begun + r.life; ++i) {
            send(*server, make_frame(pixel_format::RGB8U, 32, 16, n * 1000 + i));
            out.sent[n] = i + 1;
            std::this_thread::sleep_until(begun + (i + 1) * frame_time);
        }
    }
    // The last life's frames are all in once none came for a while.
    for (int i = 0; i < 20; ++i) {
        const std::size_t before = pool.frame_count();
        std::this_thread::sleep_for(300ms);
        if (pool.frame_count() == before)
            break;
    }
    client.stop();
    server->stop();
    out.late = out.sent;
    for (const auto& got : pool.frames()) {
        const std::uint32_t n = got.header.carried_104 / 1000;
        if (!is_keep_alive(got.header) && n >= 1 && n <= r.lives)
            out.late[n] = std::min(out.late[n], got.header.carried_104 % 1000);
    }
    out.faults = !pool.faults().empty();
    return out;
}

// A producer whose supervisor restarts it after a gap, however long, and one that starts after its
// client: the client tries at a short steady interval until a stream comes, so each life that starts
// while the client waits reaches it within 12 frames (200 ms at 60 frames a second) of its first.
// The rows run side by side, each on its own port, so the longest gap alone sets the test's time.
TEST_F(zmq_stream, a_producer_is_taken_up_within_twelve_frames_of_each_start_however_long_it_was_gone) {
    constexpr std::uint32_t most_late = 12;
    // The longest gap and the head start come thrice, side by side, for more lives at no more time.
    const take_up_row rows[] = {
        {2000ms, 1000ms, 4},      {500ms, 1000ms, 5},       {500ms, 3000ms, 3},  {1000ms, 7000ms, 3},
        {500ms, 20000ms, 2},      {500ms, 20000ms, 2},      {500ms, 20000ms, 2}, {1000ms, 0ms, 1, 2000ms},
        {1000ms, 0ms, 1, 2000ms}, {1000ms, 0ms, 1, 2000ms},
    };
    // The first servers are all made before any row runs: make_tcp_server swaps the process log,
    // which no other thread may use meanwhile.
    std::vector<std::string> ports(std::size(rows));
    std::vector<std::unique_ptr<server_zmq>> servers(std::size(rows));
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        if (rows[k].head_start > 0ms) {
            ports[k] = kernel_chosen_port();
        } else {
            servers[k] = make_tcp_server(server_zmq_client_tracking::no_tracking, ports[k]);
            ASSERT_TRUE(servers[k]);
        }
        ASSERT_FALSE(ports[k].empty());
    }
    std::vector<std::future<take_up>> runs;
    for (std::size_t k = 0; k < std::size(rows); ++k)
        runs.push_back(
            std::async(std::launch::async, run_take_up, std::cref(rows[k]), ports[k], std::move(servers[k])));
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        const take_up_row& r = rows[k];
        const take_up got = runs[k].get();
        const std::string what = std::to_string(r.life.count()) + " ms lives gone " + std::to_string(r.gap.count()) +
                                 " ms, client " + std::to_string(r.head_start.count()) + " ms ahead";
        SCOPED_TRACE(what);
        ASSERT_EQ(got.late.size(), r.lives + 1);
        // Life 1 starts before the client when the client has no head start: nothing to take up.
        const std::uint32_t first = r.head_start > 0ms ? 1 : 2;
        std::string per_life;
        std::vector<std::uint32_t> taken;
        for (std::uint32_t n = first; n <= r.lives; ++n) {
            per_life += " " + std::to_string(got.late[n]) + "/" + std::to_string(got.sent[n]);
            taken.push_back(got.late[n]);
        }
        std::sort(taken.begin(), taken.end());
        std::cout << what << ": frames late per life" << per_life << ", median " << taken[taken.size() / 2] << "\n";
        for (std::uint32_t n = first; n <= r.lives; ++n)
            EXPECT_LE(got.late[n], most_late) << "life " << n << "; per life:" << per_life;
        EXPECT_FALSE(got.faults);
    }
}

// A publisher that comes back after a long absence is taken up within about a second of its
// return, as after a short one.
TEST_F(zmq_stream, a_server_back_after_a_long_absence_is_taken_up_within_about_a_second) {
    pair_on p(true);
    ASSERT_TRUE(p.server);
    ASSERT_TRUE(p.client->start({}));
    ASSERT_TRUE(eventually([&] { return p.server->has_clients(); }));
    p.server->stop();
    // Waits that doubled with each refused attempt up to 3.2 s (with up to 0.1 s of libzmq's jitter)
    // would put attempts at about 6.3-6.9 s and 9.5-10.2 s.
    std::this_thread::sleep_for(7000ms);
    const auto back = std::chrono::steady_clock::now();
    p.server =
        std::make_unique<server_zmq>(p.id.c_str(), server_zmq_type::tcp, server_zmq_client_tracking::track_subscribers);
    ASSERT_TRUE(eventually([&] { return p.server->has_clients(); }, 10s));
    const double taken_up = seconds_d(std::chrono::steady_clock::now() - back).count();
    std::cout << "the returning server was taken up after " << taken_up << " s\n";
    EXPECT_LT(taken_up, 2.0);
}

} // namespace
} // namespace orvo::test
