// The TCP frame server against raw loopback receivers: the cache rule, frames the sessions drop,
// the session cap, receivers that close, listening failures, and stop.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <vector>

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

TEST(tcp_server, connections_beyond_the_session_cap_are_closed) {
    log_capture capture(spdlog::level::warn);
    server s(0, "127.0.0.1");
    ASSERT_NE(s.port(), 0);
    std::vector<raw_connection> peers;
    for (int i = 0; i < 200; ++i) {
        peers.push_back(raw_connection::connect_to(s.port()));
        ASSERT_TRUE(peers.back().valid()) << i;
    }
    std::vector<bool> closed(peers.size(), false);
    std::size_t closed_count = 0;
    ASSERT_TRUE(eventually([&] {
        for (std::size_t i = 0; i < peers.size(); ++i)
            if (!closed[i] && peers[i].peer_closed(0ms)) {
                closed[i] = true;
                ++closed_count;
            }
        return closed_count >= peers.size() - server::default_max_sessions;
    }));
    EXPECT_EQ(closed_count, peers.size() - server::default_max_sessions);
    EXPECT_TRUE(s.has_clients());
    // The receivers kept get frames.
    const test_frame f = make_frame(pixel_format::RGB8U, 2, 1, 3);
    s.send_data(f.header, f.pixels.data(), f.pixels.size());
    for (std::size_t i = 0; i < peers.size(); ++i) {
        if (closed[i])
            continue;
        test_frame got;
        ASSERT_TRUE(peers[i].read_frame(got)) << i;
        EXPECT_EQ(got.pixels, f.pixels);
    }
    EXPECT_TRUE(capture.contains("a new connection is refused"));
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
            other.sin_family == AF_INET && other.sin_port == mine.sin_port && other.sin_addr.s_addr == mine.sin_addr.s_addr)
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

TEST(tcp_server, a_receiver_that_closed_counts_until_a_write_to_it_fails) {
    server s(0, "127.0.0.1");
    const test_frame f = make_frame(pixel_format::RGB8U, 2, 2, 1);
    s.send_data(f.header, f.pixels.data(), f.pixels.size());
    raw_connection peer = raw_connection::connect_to(s.port());
    test_frame got;
    ASSERT_TRUE(peer.read_frame(got));
    peer.close();
    EXPECT_TRUE(s.has_clients()); // nothing is read from a receiver
    EXPECT_TRUE(eventually([&] {
        s.send_data(f.header, f.pixels.data(), f.pixels.size());
        return !s.has_clients();
    }));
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
