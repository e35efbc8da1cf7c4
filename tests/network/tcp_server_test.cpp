// The TCP frame server against raw loopback receivers: the cache rule, frames the sessions drop,
// the session cap and the connections that wait for a place, receivers that close, listening
// failures, and stop.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include "orvo/network/server.h"
#include "tests/network/tcp_test_support.h"
#include "tests/support/log_capture.h"

namespace orvo::test {
namespace {

using network::image_header;
using network::pixel_format;
using network::server;

TEST(tcp_server, the_cache_takes_the_first_frame_with_pixels_and_logs_a_size_mismatch) {
    log_capture capture(spdlog::level::debug);
    server s(0, "127.0.0.1");
    image_header empty; // width 0: no frame
    s.send_data(empty, nullptr, 0);
    EXPECT_TRUE(capture.contains("Sending data to 0 sessions..."));
    EXPECT_TRUE(s.get_cache_data().empty());
    EXPECT_FALSE(capture.contains("server::send_data frame size in bytes mismatch!"));

    const test_frame f = make_frame(pixel_format::YUY2, 4, 2, 5);
    s.send_data(f.header, f.pixels.data(), f.pixels.size() - 1); // shorter than the header says
    EXPECT_TRUE(capture.contains("server::send_data frame size in bytes mismatch!"));
    EXPECT_EQ(s.get_cache_data(), std::vector<std::uint8_t>(f.pixels.size(), 0));
    EXPECT_EQ(s.get_cache_header().carried_104, 5u);

    const test_frame g = make_frame(pixel_format::YUY2, 4, 2, 6);
    s.send_data(g.header, g.pixels.data(), g.pixels.size());
    EXPECT_EQ(s.get_cache_header().carried_104, 5u); // never filled again
}

// The cache is one vector for the server's life: a reference taken before the first frame reads
// that frame once it is cached, and another thread may ask for it while the frame fills it.
TEST(tcp_server, the_cached_pixels_stay_where_they_are_when_the_first_frame_fills_them) {
    server s(0, "127.0.0.1");
    const std::vector<std::uint8_t>& before = s.get_cache_data();
    EXPECT_TRUE(before.empty());
    const test_frame f = make_frame(pixel_format::RGB8U, 64, 48, 1);
    std::atomic<bool> sent{false};
    bool same = true;
    std::thread other([&] {
        do
            same = same && &s.get_cache_data() == &before;
        while (!sent);
    });
    s.send_data(f.header, f.pixels.data(), f.pixels.size());
    sent = true;
    other.join();
    EXPECT_TRUE(same);
    EXPECT_EQ(before, f.pixels);
}

TEST(tcp_server, sessions_drop_frames_that_break_the_size_contract_and_send_the_next) {
    log_capture capture(spdlog::level::err);
    server s(0, "127.0.0.1");
    const test_frame marker = make_frame(pixel_format::RGB8U, 2, 2, 1);
    s.send_data(marker.header, marker.pixels.data(), marker.pixels.size());
    raw_connection peer = raw_connection::connect_to(s.port());
    test_frame got;
    ASSERT_TRUE(peer.read_frame(got)); // the cached frame: registered

    const test_frame with_audio = make_frame(pixel_format::RGB8U, 4, 4, 2, 64);
    image_header no_format = marker.header;
    no_format.format = static_cast<pixel_format>(21);
    image_header no_width = marker.header;
    no_width.width = 0;
    // Each of these is dropped (a short pixel buffer, audio announced but not given or shorter than
    // announced, no frame at all) ...
    s.send_data(with_audio.header, with_audio.pixels.data(), with_audio.pixels.size() - 1, with_audio.audio.data(),
                with_audio.audio.size());
    s.send_data(with_audio.header, with_audio.pixels.data(), with_audio.pixels.size());
    s.send_data(with_audio.header, with_audio.pixels.data(), with_audio.pixels.size(), with_audio.audio.data(),
                with_audio.audio.size() - 1);
    s.send_data(no_format, marker.pixels.data(), marker.pixels.size());
    s.send_data(no_width, marker.pixels.data(), marker.pixels.size());
    // ... and the next frame is the first to arrive.
    s.send_data(with_audio.header, with_audio.pixels.data(), with_audio.pixels.size(), with_audio.audio.data(),
                with_audio.audio.size());
    ASSERT_TRUE(peer.read_frame(got));
    EXPECT_EQ(got.header.carried_104, 2u);
    EXPECT_EQ(got.pixels, with_audio.pixels);
    EXPECT_EQ(got.audio, with_audio.audio);
    EXPECT_TRUE(capture.contains("frame dropped"));
}

TEST(tcp_server, a_frame_without_audio_arrives_without_audio_bytes_in_both_forms) {
    server s(0, "127.0.0.1");
    const test_frame first = make_frame(pixel_format::RGB8U, 3, 3, 1);
    s.send_data(first.header, first.pixels.data(), first.pixels.size());
    raw_connection peer = raw_connection::connect_to(s.port());
    test_frame got;
    ASSERT_TRUE(peer.read_frame(got));
    const test_frame f = make_frame(pixel_format::RGB8U, 3, 3, 2);
    s.send_data(f.header, f.pixels.data(), f.pixels.size(), nullptr, 0);
    s.send_data(f.header, f.pixels.data(), f.pixels.size());
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(peer.read_frame(got));
        EXPECT_EQ(got.header.carried_104, 2u);
        EXPECT_EQ(got.pixels, f.pixels);
        EXPECT_TRUE(got.audio.empty());
    }
}

// Receivers that take frames keep their places; connections beyond the cap wait (as many again at
// most, the rest are closed) and get their places, in order, as receivers leave.
TEST(tcp_server, connections_beyond_the_cap_wait_for_a_place_and_the_rest_are_closed) {
    log_capture capture(spdlog::level::info);
    server s(0, "127.0.0.1", server::default_max_sessions, std::chrono::hours(1));
    ASSERT_NE(s.port(), 0);
    const test_frame cached = make_frame(pixel_format::RGB8U, 2, 1, 3);
    s.send_data(cached.header, cached.pixels.data(), cached.pixels.size());
    constexpr std::size_t cap = server::default_max_sessions;
    std::vector<raw_connection> peers;
    for (int i = 0; i < 200; ++i) {
        peers.push_back(raw_connection::connect_to(s.port()));
        ASSERT_TRUE(peers.back().valid()) << i;
    }
    // Accepted in the order they connected: the first cap get places, the next cap wait.
    for (std::size_t i = 2 * cap; i < peers.size(); ++i)
        EXPECT_TRUE(peers[i].peer_closed(10s)) << i;
    test_frame got;
    for (std::size_t i = 0; i < cap; ++i) {
        ASSERT_TRUE(peers[i].read_frame(got)) << i;
        EXPECT_EQ(got.pixels, cached.pixels);
    }
    for (std::size_t i = cap; i < 2 * cap; ++i) {
        pollfd pf{peers[i].fd(), POLLIN, 0};
        EXPECT_EQ(::poll(&pf, 1, 0), 0) << i << " waits: open, and sent nothing";
    }
    EXPECT_TRUE(capture.contains("a new connection is refused"));
    EXPECT_TRUE(capture.contains("wait for a place"));

    // The first receivers leave; the next frame, which cannot reach them, lets them go.
    for (std::size_t i = 0; i < cap; ++i)
        peers[i].close();
    const test_frame live = make_frame(pixel_format::RGB8U, 2, 1, 4);
    s.send_data(live.header, live.pixels.data(), live.pixels.size());
    for (std::size_t i = cap; i < 2 * cap; ++i) {
        ASSERT_TRUE(peers[i].read_frame(got)) << i; // the cached frame, once it has a place
        EXPECT_EQ(got.header.carried_104, 3u);
    }
    s.send_data(live.header, live.pixels.data(), live.pixels.size());
    for (std::size_t i = cap; i < 2 * cap; ++i) {
        ASSERT_TRUE(peers[i].read_frame(got)) << i;
        EXPECT_EQ(got.header.carried_104, 4u);
    }
}

// The server's end of the connection whose far end is `peer` (both sockets live in this process).
int server_end_of(const raw_connection& peer) {
    sockaddr_in mine{};
    socklen_t length = sizeof mine;
    if (::getsockname(peer.fd(), reinterpret_cast<sockaddr*>(&mine), &length) != 0)
        return -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in other{};
        socklen_t other_length = sizeof other;
        if (fd != peer.fd() && ::getpeername(fd, reinterpret_cast<sockaddr*>(&other), &other_length) == 0 &&
            other.sin_family == AF_INET && other.sin_port == mine.sin_port &&
            other.sin_addr.s_addr == mine.sin_addr.s_addr)
            return fd;
    }
    return -1;
}

// A receiver that stops reading keeps its connection however long it waits (a user timeout would
// reset it once its zero window had held unacknowledged data for a while); keep-alive probes still
// find one that is gone.
TEST(tcp_server, a_slow_receiver_is_never_timed_out_and_keep_alive_stays_on) {
    server s(0, "127.0.0.1");
    const test_frame f = make_frame(pixel_format::RGB8U, 2, 2, 1);
    s.send_data(f.header, f.pixels.data(), f.pixels.size());
    raw_connection peer = raw_connection::connect_to(s.port());
    test_frame got;
    ASSERT_TRUE(peer.read_frame(got)); // registered: its session exists
    const int fd = server_end_of(peer);
    ASSERT_GE(fd, 0);
    unsigned timeout_ms = 1;
    int keep_alive = 0;
    socklen_t length = sizeof timeout_ms;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout_ms, &length), 0);
    length = sizeof keep_alive;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keep_alive, &length), 0);
    EXPECT_EQ(timeout_ms, 0u) << "no user timeout";
    EXPECT_EQ(keep_alive, 1);
    s.stop();
}

// A receiver that resets its connection is let go while the producer is idle; one that closes it
// in order only says it will send nothing more, and is let go when the next frame cannot reach it.
// Either way its place is free again.
TEST(tcp_server, receivers_that_close_while_the_producer_is_idle_are_let_go_by_the_next_frame) {
    struct row {
        const char* name;
        bool reset;
    };
    for (const row r : {row{"reset", true}, row{"orderly close", false}}) {
        SCOPED_TRACE(r.name);
        server s(0, "127.0.0.1");
        const test_frame f = make_frame(pixel_format::RGB8U, 2, 2, 1);
        s.send_data(f.header, f.pixels.data(), f.pixels.size());
        std::vector<raw_connection> peers;
        test_frame got;
        for (std::size_t i = 0; i < server::default_max_sessions; ++i) {
            peers.push_back(raw_connection::connect_to(s.port()));
            ASSERT_TRUE(peers.back().read_frame(got)) << i; // registered
        }
        for (raw_connection& peer : peers) {
            if (r.reset)
                peer.reset();
            else
                peer.close();
        }
        if (r.reset) {
            EXPECT_TRUE(eventually([&] { return !s.has_clients(); }, 10s));
        } else {
            std::this_thread::sleep_for(100ms);
            EXPECT_TRUE(s.has_clients()) << "kept until a frame cannot reach them";
        }
        const test_frame next = make_frame(pixel_format::RGB8U, 2, 2, 2);
        s.send_data(next.header, next.pixels.data(), next.pixels.size());
        EXPECT_TRUE(eventually([&] { return !s.has_clients(); }, 10s));
        // The places are free: a new receiver gets the cached frame, then the next one.
        raw_connection late = raw_connection::connect_to(s.port());
        ASSERT_TRUE(late.read_frame(got));
        EXPECT_EQ(got.pixels, f.pixels);
        s.send_data(next.header, next.pixels.data(), next.pixels.size());
        ASSERT_TRUE(late.read_frame(got));
        EXPECT_EQ(got.header.carried_104, 2u);
    }
}

// A full waiting line, then the receivers leave while a newcomer comes every 30 ms and the producer
// is paused, as a wall of monitors coming back after a network cut: the waiting connections take the
// free places at once (those that closed in order once a frame cannot reach them), and only the
// newcomers beyond the waiting line are refused.
TEST(tcp_server, waiting_connections_take_the_free_places_before_newcomers_are_judged) {
    struct row {
        const char* name;
        bool reset;
    };
    constexpr std::size_t cap = server::default_max_sessions;
    constexpr int newcomer_count = 100;
    for (const row r : {row{"reset", true}, row{"orderly close", false}}) {
        SCOPED_TRACE(r.name);
        log_capture capture(spdlog::level::info);
        server s(0, "127.0.0.1", cap, std::chrono::hours(1));
        const test_frame cached = make_frame(pixel_format::RGB8U, 2, 2, 1);
        s.send_data(cached.header, cached.pixels.data(), cached.pixels.size());
        std::vector<raw_connection> receivers;
        std::vector<raw_connection> waiting;
        test_frame got;
        for (std::size_t i = 0; i < cap; ++i) {
            receivers.push_back(raw_connection::connect_to(s.port()));
            ASSERT_TRUE(receivers.back().read_frame(got)) << i;
        }
        for (std::size_t i = 0; i < cap; ++i)
            waiting.push_back(raw_connection::connect_to(s.port()));
        ASSERT_TRUE(eventually([&] { return capture.contains("16 connections wait for a place"); }));

        std::mutex newcomers_mutex;
        std::vector<raw_connection> newcomers;
        std::atomic<bool> coming{true};
        std::thread newcomer_thread([&] {
            for (int i = 0; i < newcomer_count; ++i) {
                raw_connection c = raw_connection::connect_to(s.port());
                {
                    std::lock_guard lock(newcomers_mutex);
                    newcomers.push_back(std::move(c));
                }
                std::this_thread::sleep_for(30ms);
            }
            coming = false;
        });
        std::this_thread::sleep_for(100ms);
        for (raw_connection& peer : receivers) {
            if (r.reset)
                peer.reset();
            else
                peer.close();
        }
        if (!r.reset) {
            const test_frame next = make_frame(pixel_format::RGB8U, 2, 2, 2);
            s.send_data(next.header, next.pixels.data(), next.pixels.size());
        }
        const auto left = std::chrono::steady_clock::now();
        std::size_t let_in = 0;
        for (raw_connection& peer : waiting)
            let_in += peer.read_frame(got, 2s) && got.header.carried_104 == 1;
        const bool while_newcomers_came = coming;
        const auto let_in_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - left);
        newcomer_thread.join();
        std::cout << r.name << ": " << let_in << " waiting connections let in after " << let_in_ms.count() << " ms\n";
        EXPECT_EQ(let_in, cap) << "the waiting connections got the cached frame";
        EXPECT_TRUE(while_newcomers_came);
        // The places are taken by those let in: the next newcomers wait, the rest are refused.
        std::this_thread::sleep_for(200ms);
        std::size_t open = 0;
        for (raw_connection& peer : newcomers)
            open += !peer.peer_closed(0ms);
        EXPECT_EQ(open, cap);
        EXPECT_TRUE(capture.contains("a new connection is refused"));
    }
}

// Reads what `peer` holds until the server's end of the stream (or a reset) arrives.
bool drained_to_its_end(raw_connection& peer, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        pollfd pf{peer.fd(), POLLIN, 0};
        if (::poll(&pf, 1, 100) <= 0)
            continue;
        if (::recv(peer.fd(), buffer.data(), buffer.size(), 0) <= 0)
            return true;
    }
    return false;
}

// While frames flow, a receiver that has stopped reading gives its place to a connection waiting
// beyond the cap; one that reads, however slowly, keeps it.
TEST(tcp_server, a_receiver_that_stopped_reading_gives_its_place_and_a_slow_reader_keeps_it) {
    log_capture capture(spdlog::level::warn);
    server s(0, "127.0.0.1", 2, 500ms);
    const test_frame f = make_frame(pixel_format::RGB8U, 256, 128, 1); // 96 KiB
    s.send_data(f.header, f.pixels.data(), f.pixels.size());
    raw_connection slow = raw_connection::connect_to(s.port());
    raw_connection stuck = raw_connection::connect_to(s.port());
    test_frame got;
    ASSERT_TRUE(slow.read_frame(got));
    ASSERT_TRUE(stuck.read_frame(got)); // and no further read

    std::atomic<bool> running{true};
    std::atomic<std::size_t> slow_bytes{0};
    std::atomic<bool> slow_ended{false};
    std::thread producer([&] {
        while (running) {
            s.send_data(f.header, f.pixels.data(), f.pixels.size());
            std::this_thread::sleep_for(5ms);
        }
    });
    // About a sixth of what the producer sends.
    std::thread reader([&] {
        std::vector<std::uint8_t> buffer(64 * 1024);
        while (running) {
            pollfd pf{slow.fd(), POLLIN, 0};
            if (::poll(&pf, 1, 100) > 0) {
                const ssize_t n = ::recv(slow.fd(), buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    slow_ended = true;
                    return;
                }
                slow_bytes += static_cast<std::size_t>(n);
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    raw_connection newcomer = raw_connection::connect_to(s.port());
    const bool cached = newcomer.read_frame(got, 10s);
    const bool live = cached && got.header.carried_104 == 1 && newcomer.read_frame(got);
    const std::size_t slow_before = slow_bytes;
    const bool slow_goes_on = eventually([&] { return slow_bytes > slow_before + 256 * 1024; }, 10s);
    running = false;
    producer.join();
    reader.join();
    EXPECT_TRUE(cached);
    EXPECT_TRUE(live);
    EXPECT_TRUE(slow_goes_on);
    EXPECT_FALSE(slow_ended);
    EXPECT_TRUE(capture.contains("gives its place"));
    EXPECT_TRUE(drained_to_its_end(stuck, 10s));
}

// The process log on a sink that holds the thread writing the first line that contains `needle`
// for `hold`, as a console whose reader has paused holds its writer, and lets every other line
// through at once, from any thread. Lines are kept as "level|message". One at a time, on the test's
// main thread.
class holding_log {
public:
    holding_log(std::string needle, std::chrono::milliseconds hold)
        : sink_(std::make_shared<sink>(std::move(needle), hold)) {
        core::shutdown_logger();
        auto logger = std::make_shared<spdlog::logger>("console", sink_);
        logger->set_level(spdlog::level::debug);
        spdlog::register_logger(logger);
        core::start_logger("", core::LogLevel::Default); // adopts the registered logger
    }
    ~holding_log() { core::shutdown_logger(); }
    holding_log(const holding_log&) = delete;
    holding_log& operator=(const holding_log&) = delete;

    // Whether a thread is held in the sink now.
    bool holding() const { return sink_->holding; }
    bool wait_until_holding(std::chrono::milliseconds timeout) {
        return eventually([&] { return holding(); }, timeout);
    }
    std::size_t count(const std::string& text) const {
        std::lock_guard lock(sink_->mutex);
        return static_cast<std::size_t>(std::count_if(sink_->lines.begin(), sink_->lines.end(), [&](const auto& l) {
            return l.find(text) != std::string::npos;
        }));
    }

private:
    struct sink : spdlog::sinks::base_sink<spdlog::details::null_mutex> {
        sink(std::string n, std::chrono::milliseconds h) : needle(std::move(n)), hold(h) {}
        const std::string needle;
        const std::chrono::milliseconds hold;
        std::atomic<bool> held_once{false};
        std::atomic<bool> holding{false};
        mutable std::mutex mutex;
        std::vector<std::string> lines;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            const std::string text(msg.payload.data(), msg.payload.size());
            if (text.find(needle) != std::string::npos && !held_once.exchange(true)) {
                holding = true;
                std::this_thread::sleep_for(hold);
                holding = false;
            }
            std::lock_guard lock(mutex);
            const auto level = spdlog::level::to_string_view(msg.level);
            lines.push_back(std::string(level.data(), level.size()) + "|" + text);
        }
        void flush_() override {}
    };
    std::shared_ptr<sink> sink_;
};

// A log that blocks on the line of a frame dropped for a receiver that stopped reading holds the
// producer that writes it, and nothing else: other producers' frames are queued at once, and a
// newcomer gets its first frame while the line is still being written. Every line is written.
TEST(tcp_server, a_log_that_blocks_on_a_dropped_frame_holds_no_other_sender_and_no_newcomer) {
    constexpr auto hold = 2000ms;
    constexpr auto most = 500ms; // far below the hold
    holding_log log("send_data try_times <= 0", hold);
    server s(0, "127.0.0.1");
    ASSERT_NE(s.port(), 0);
    const test_frame cached = make_frame(pixel_format::RGB8U, 4, 4, 1);
    s.send_data(cached.header, cached.pixels.data(), cached.pixels.size());
    raw_connection stalled = raw_connection::connect_to(s.port(), 16 * 1024);
    test_frame got;
    ASSERT_TRUE(stalled.read_frame(got)); // registered; it reads nothing more

    // 1 MiB frames: the stalled receiver's socket and 8 slots are full after a few.
    const test_frame big = make_frame(pixel_format::RGB8U, 1024, 512, 2, 0, 2);
    std::atomic<int> sent_by_held{0};
    std::thread held([&] {
        for (int i = 0; i < 100 && !log.holding(); ++i) {
            s.send_data(big.header, big.pixels.data(), big.pixels.size());
            ++sent_by_held;
        }
    });
    struct join_on_exit {
        std::thread& t;
        ~join_on_exit() {
            if (t.joinable())
                t.join();
        }
    } join_held{held};
    ASSERT_TRUE(log.wait_until_holding(10s)) << sent_by_held << " frames sent";

    const auto connecting = std::chrono::steady_clock::now();
    raw_connection newcomer = raw_connection::connect_to(s.port());
    ASSERT_TRUE(newcomer.valid());
    std::vector<std::chrono::steady_clock::duration> sends;
    for (std::uint32_t i = 0; i < 3; ++i) {
        const test_frame next = make_frame(pixel_format::RGB8U, 1024, 512, 10 + i, 0, 2);
        const auto t0 = std::chrono::steady_clock::now();
        s.send_data(next.header, next.pixels.data(), next.pixels.size());
        sends.push_back(std::chrono::steady_clock::now() - t0);
    }
    const bool first_frame = newcomer.read_frame(got, hold + 1s);
    const auto first_frame_after = std::chrono::steady_clock::now() - connecting;
    const bool still_holding = log.holding();

    for (std::size_t i = 0; i < sends.size(); ++i)
        EXPECT_LT(sends[i], most) << "send_data of frame " << i + 1 << " after the held line";
    ASSERT_TRUE(first_frame);
    EXPECT_EQ(got.header.carried_104, 1u) << "the cached frame comes first";
    EXPECT_LT(first_frame_after, most) << "the newcomer's first frame";
    EXPECT_TRUE(still_holding) << "all of it while the line was being written";
    held.join();
    EXPECT_GE(log.count("send_data try_times <= 0"), 2u) << "the held line and the next frames' ones";
    EXPECT_EQ(log.count("Sending data to"), static_cast<std::size_t>(1 + sent_by_held + 3));
}

// The same for a line the accept thread writes: while it is held on the refusal of a connection
// beyond the cap and the waiting line, frames are still queued and sent to the connected receiver.
TEST(tcp_server, a_log_that_blocks_on_a_refusal_holds_no_sender) {
    constexpr auto hold = 2000ms;
    constexpr auto most = 500ms;
    holding_log log("a new connection is refused", hold);
    server s(0, "127.0.0.1", 1, std::chrono::hours(1)); // one place, one waiting
    ASSERT_NE(s.port(), 0);
    const test_frame cached = make_frame(pixel_format::RGB8U, 4, 4, 1);
    s.send_data(cached.header, cached.pixels.data(), cached.pixels.size());
    raw_connection connected = raw_connection::connect_to(s.port());
    test_frame got;
    ASSERT_TRUE(connected.read_frame(got));
    raw_connection waiting = raw_connection::connect_to(s.port());
    ASSERT_TRUE(eventually([&] { return log.count("connections wait for a place") == 1; }));
    raw_connection refused = raw_connection::connect_to(s.port());
    ASSERT_TRUE(log.wait_until_holding(10s));

    const test_frame next = make_frame(pixel_format::RGB8U, 4, 4, 2);
    const auto t0 = std::chrono::steady_clock::now();
    s.send_data(next.header, next.pixels.data(), next.pixels.size());
    const auto send = std::chrono::steady_clock::now() - t0;
    const bool arrived = connected.read_frame(got, hold + 1s);
    const auto arrived_after = std::chrono::steady_clock::now() - t0;
    const bool still_holding = log.holding();

    EXPECT_LT(send, most);
    ASSERT_TRUE(arrived);
    EXPECT_EQ(got.header.carried_104, 2u);
    EXPECT_LT(arrived_after, most);
    EXPECT_TRUE(still_holding);
    EXPECT_TRUE(refused.peer_closed(hold + 1s));
    EXPECT_TRUE(eventually([&] { return log.count("a new connection is refused") == 1; }, hold + 1s));
}

TEST(tcp_server, a_busy_port_is_logged_and_stop_still_works) {
    log_capture capture(spdlog::level::info);
    raw_listener taken;
    auto s = std::make_unique<server>(taken.port(), "127.0.0.1");
    EXPECT_TRUE(capture.contains("server::server exception"));
    EXPECT_EQ(s->port(), 0);
    EXPECT_FALSE(s->has_clients());
    const test_frame f = make_frame(pixel_format::RGB8U, 2, 2, 1);
    s->send_data(f.header, f.pixels.data(), f.pixels.size());
    EXPECT_EQ(s->get_cache_data(), f.pixels);
    s->stop();
    s->stop();
    s.reset();
    std::size_t stopped = 0;
    for (const auto& line : capture.at("info"))
        stopped += line == "server::stopped";
    EXPECT_EQ(stopped, 1u);
}

TEST(tcp_server, a_port_whose_connections_are_closing_can_be_bound_again) {
    std::uint16_t port = 0;
    {
        server s(0, "127.0.0.1");
        port = s.port();
        const test_frame f = make_frame(pixel_format::RGB8U, 2, 2, 1);
        s.send_data(f.header, f.pixels.data(), f.pixels.size());
        raw_connection peer = raw_connection::connect_to(port);
        test_frame got;
        ASSERT_TRUE(peer.read_frame(got));
        s.stop(); // the server closes first: its side of the connection waits in TIME_WAIT
    }
    log_capture capture(spdlog::level::err);
    server again(port, "127.0.0.1");
    EXPECT_EQ(again.port(), port);
    EXPECT_FALSE(capture.contains("server::server exception"));
}

TEST(tcp_server, running_out_of_descriptors_pauses_accepting_until_one_is_free) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own memory checks need new descriptors and misreport once none are left.
    GTEST_SKIP() << "needs a build without sanitizers";
#endif
    log_capture capture(spdlog::level::err);
    server s(0, "127.0.0.1");
    const test_frame f = make_frame(pixel_format::RGB8U, 2, 2, 1);
    s.send_data(f.header, f.pixels.data(), f.pixels.size());
    // The client's descriptor exists before the limit drops to the lowest free descriptor, so the
    // server's accept is the first call that needs a new one.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    raw_connection peer(fd);
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(s.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const bool refused = eventually([&] { return capture.contains("accept_connections Accept fail 24:"); });
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_EQ(connected, 0);
    ASSERT_TRUE(refused);
    test_frame got;
    ASSERT_TRUE(peer.read_frame(got)); // accepted once a descriptor is free again
    EXPECT_EQ(got.pixels, f.pixels);
}

TEST(tcp_server, listens_on_ipv6_loopback_when_asked) {
    log_capture capture(spdlog::level::err);
    server s(0, "::1");
    if (s.port() == 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(s.port());
    a.sin6_addr = in6addr_loopback;
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_TRUE(eventually([&] { return s.has_clients(); }));
    ::close(fd);
}

} // namespace
} // namespace orvo::test
