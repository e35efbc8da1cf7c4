// The ZeroMQ frame server on its own: the shared keep-alive cache, keep-alive messages, subscriber
// counting and its endpoints. Peers are raw ZeroMQ sockets on loopback or IPC files of /tmp.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/un.h>

#include <fstream>

#include "orvo/network/server_zmq.h"
#include "orvo/network/zmq_utils.h"
#include "tests/network/zmq_test_support.h"

namespace orvo::test {
namespace {

using network::pixel_format;
using network::server_zmq;
using network::server_zmq_client_tracking;
using network::server_zmq_type;

// The second constructor choice in these tests: without tracking, has_clients() answers true as
// soon as the server is bound, so tests use it as a bind check; with tracking it follows real
// subscribers.
constexpr auto no_tracking = server_zmq_client_tracking::no_tracking;
constexpr auto tracking = server_zmq_client_tracking::track_subscribers;

// Copies the cache under its mutex, so callers compare a snapshot without holding the lock while
// servers run.
std::vector<std::uint8_t> cached_pixels() {
    std::lock_guard lock(network::g_cache_mutex);
    return network::g_buffer_cache;
}
std::vector<std::uint8_t> cached_audio() {
    std::lock_guard lock(network::g_cache_mutex);
    return network::g_audio_cache;
}

// The keep-alive cache and its counter are shared by the whole process, so they are reset before
// each test; otherwise frames counted by an earlier test would shift which frame is cached next.
class zmq_server : public ::testing::Test {
protected:
    void SetUp() override { reset_keep_alive_cache(); }
    std::string id = unique_ipc_id();
    // Built from id, so it must stay declared after it: members are initialised in declaration
    // order.
    std::string path = network::zmq_utils::id_to_ipc(id.c_str());
};

// Frames with index 0 and 25 are cached, those between are not. Two servers send in turn to show
// that the count belongs to the process, not to a server.
TEST_F(zmq_server, every_twenty_fifth_frame_of_the_process_is_cached) {
    server_zmq a(id.c_str(), server_zmq_type::ipc, no_tracking);
    const std::string other_id = unique_ipc_id();
    server_zmq b(other_id.c_str(), server_zmq_type::ipc, no_tracking);
    std::vector<test_frame> frames;
    for (std::uint32_t i = 0; i < 27; ++i)
        frames.push_back(make_frame(pixel_format::YUY2, 4, 2, i, i == 0 ? 8 : 0));

    send(a, frames[0]);
    EXPECT_EQ(cached_pixels(), frames[0].pixels);
    EXPECT_EQ(cached_audio(), frames[0].audio);
    // Odd frames go through b and even ones through a. With a counter per server, b's first frame
    // (index 1) would replace frame 0 in the cache and the check after the loop would fail.
    for (std::size_t i = 1; i < 25; ++i)
        send(i % 2 ? b : a, frames[i]); // counted over both servers
    EXPECT_EQ(cached_pixels(), frames[0].pixels);
    // The 26th frame, given with an audio pointer but no audio bytes, is cached without audio.
    a.send_data(frames[25].header, frames[25].pixels.data(), frames[25].pixels.size(), frames[0].audio.data(), 0);
    EXPECT_EQ(cached_pixels(), frames[25].pixels);
    // Empty audio must also clear the 8 bytes cached with frame 0, or a keep-alive would pair new
    // pixels with old sound.
    EXPECT_TRUE(cached_audio().empty());
    {
        // The block releases the lock before the servers are stopped.
        std::lock_guard lock(network::g_cache_mutex);
        EXPECT_EQ(network::g_header_cache.carried_104, 25u);
        // Frames 0 to 25 make 26: the counter moves for frames that are not cached too.
        EXPECT_EQ(network::g_cache_counter, 26u);
    }
    a.stop();
    b.stop();
}

TEST_F(zmq_server, refused_frames_are_neither_sent_nor_counted) {
    server_zmq s(id.c_str(), server_zmq_type::ipc, no_tracking);
    const test_frame f = make_frame(pixel_format::YUY2, 4, 2, 1);
    log_capture log(spdlog::level::warn);
    s.send_data(f.header, nullptr, 16);
    s.send_data(f.header, f.pixels.data(), 0);
    s.stop();
    send(s, f); // after stop
    s.stop();   // a second stop does nothing
    // One warning each for the null pointer, the zero size and the valid frame sent after stop;
    // the second stop adds none.
    EXPECT_EQ(log.at("warning").size(), 3u);
    EXPECT_TRUE(log.contains("server_zmq: send_data: invalid params!"));
    EXPECT_FALSE(s.has_clients());
    std::lock_guard lock(network::g_cache_mutex);
    // A refused frame that was counted would delay the next cached one.
    EXPECT_EQ(network::g_cache_counter, 0u);
}

TEST_F(zmq_server, keep_alives_repeat_the_cached_frame_with_the_watchdog_flag) {
    struct row {
        std::size_t audio;
        std::size_t parts;
    };
    // A message is header and pixels, plus a third part only if there is audio: 12 audio bytes
    // give 3 parts, 0 give 2.
    for (const row r : {row{12, 3}, row{0, 2}}) {
        SCOPED_TRACE(r.audio);
        // SetUp runs once for both rows. Without this reset the second row's frame would be number
        // 2 in the count, would not be cached, and the keep-alive would repeat the first row's
        // three parts.
        reset_keep_alive_cache();
        const std::string stream = unique_ipc_id();
        server_zmq s(stream.c_str(), server_zmq_type::ipc, tracking);
        raw_subscriber sub("ipc://" + network::zmq_utils::id_to_ipc(stream.c_str()));
        // A publisher drops messages nobody has subscribed to, so the send waits for the
        // subscription.
        ASSERT_TRUE(eventually([&] { return s.has_clients(); }));
        const test_frame f = make_frame(pixel_format::RGB8U, 8, 4, 77, r.audio);
        send(s, f);

        std::vector<zmq::message_t> parts;
        for (int i = 0; i < 10; ++i) { // the frame itself, then a keep-alive within 1.5 s
            parts = sub.next();
            ASSERT_FALSE(parts.empty()) << "no message in time";
            // The marker 77 skips a keep-alive that went out before the frame was cached; the flag
            // skips the frame itself.
            if (is_keep_alive(header_of(parts[0])) && header_of(parts[0]).carried_104 == 77)
                break;
        }
        ASSERT_EQ(parts.size(), r.parts);
        const auto h = header_of(parts[0]);
        ASSERT_TRUE(is_keep_alive(h));
        EXPECT_EQ(h.carried_104, 77u);
        EXPECT_EQ(parts[1].size(), f.pixels.size());
        EXPECT_EQ(std::memcmp(parts[1].data(), f.pixels.data(), f.pixels.size()), 0);
        if (r.parts == 3) {
            EXPECT_EQ(std::memcmp(parts[2].data(), f.audio.data(), f.audio.size()), 0);
        }
        s.stop();
    }
}

TEST_F(zmq_server, a_server_that_never_sent_repeats_a_lone_default_header) {
    server_zmq s(id.c_str(), server_zmq_type::ipc, no_tracking);
    raw_subscriber sub("ipc://" + path);
    const auto parts = sub.next(); // keep-alives come at least every 1.5 s
    ASSERT_EQ(parts.size(), 1u);
    ASSERT_EQ(parts[0].size(), sizeof(network::image_header));
    network::image_header expected;
    expected.flags = static_cast<std::uint32_t>(network::frame_flags::watchdog);
    // The whole header is compared, so a field differing from its default, other than the flag,
    // fails the test.
    EXPECT_EQ(std::memcmp(parts[0].data(), &expected, sizeof expected), 0);
    s.stop();
}

TEST_F(zmq_server, subscribers_are_counted_until_they_leave) {
    server_zmq s(id.c_str(), server_zmq_type::ipc, tracking);
    const std::string endpoint = "ipc://" + path;
    EXPECT_FALSE(s.has_clients());
    {
        raw_subscriber one(endpoint), two(endpoint);
        ASSERT_TRUE(eventually([&] { return s.has_clients(); }));
    }
    // Turns false only when both subscribers are gone, which the server learns a little after
    // their sockets close, hence the polling.
    ASSERT_TRUE(eventually([&] { return !s.has_clients(); }));

    s.stop();
    EXPECT_FALSE(s.has_clients());
}

TEST_F(zmq_server, without_tracking_a_bound_server_reports_clients) {
    server_zmq s(id.c_str(), server_zmq_type::ipc, no_tracking);
    EXPECT_TRUE(s.has_clients());
    EXPECT_EQ(s.get_cache_data().size(), 0u);
    const network::image_header fresh;
    EXPECT_EQ(std::memcmp(&s.get_cache_header(), &fresh, sizeof fresh), 0); // never the cached frame
    s.stop();
    EXPECT_FALSE(s.has_clients());
}

TEST_F(zmq_server, ipc_socket_is_private_and_replaces_a_stale_socket_of_ours) {
    { // a socket file left behind
        // Closing a bound Unix socket does not remove its file, which is how the stale one comes
        // about.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
    }
    server_zmq s(id.c_str(), server_zmq_type::ipc, no_tracking);
    EXPECT_TRUE(s.has_clients());
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Masks the group and other permission bits: mode 0700 gives 0, while 0755 would give 055.
    EXPECT_EQ(st.st_mode & 077, 0u);
    s.stop();
    EXPECT_NE(::lstat(path.c_str(), &st), 0) << "the socket file stays after stop";
}

TEST_F(zmq_server, stop_leaves_a_socket_file_that_replaced_its_own) {
    server_zmq first(id.c_str(), server_zmq_type::ipc, no_tracking);
    ASSERT_TRUE(first.has_clients());
    server_zmq second(id.c_str(), server_zmq_type::ipc, no_tracking); // replaces the file
    ASSERT_TRUE(second.has_clients());
    // The path now belongs to the second server, so the first must tell that the file is no longer
    // its own before removing anything.
    first.stop();
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << "the second server's socket was removed";
    second.stop();
    EXPECT_NE(::lstat(path.c_str(), &st), 0);
}

TEST_F(zmq_server, refused_endpoints_leave_a_server_without_socket_and_say_why) {
    { std::ofstream(path) << "not a socket"; }
    struct row {
        std::string id;
        server_zmq_type type;
    };
    // The path prefix has 17 characters, so 91 more make 108, which leaves no room for the
    // terminating zero in the 108 bytes of Linux's sun_path.
    const row rows[] = {
        {id, server_zmq_type::ipc}, // a regular file at the path stays
        {"../etc/x", server_zmq_type::ipc}, {"a b", server_zmq_type::ipc},
        {"", server_zmq_type::ipc},         {std::string(91, 'a'), server_zmq_type::ipc}, // 108-byte path
        {"no-port", server_zmq_type::tcp},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        // A fresh capture per row, so a message from an earlier row cannot satisfy this one.
        log_capture log(spdlog::level::err);
        server_zmq s(r.id.c_str(), r.type, no_tracking);
        EXPECT_FALSE(s.has_clients());
        EXPECT_TRUE(log.contains("server_zmq: cannot bind")) << log.text();
        s.stop();
    }
    // The refused bind must have neither removed nor overwritten the regular file.
    std::ifstream in(path);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "not a socket");
    ::unlink(path.c_str());

    const std::string longest(90, 'b'); // a 107-byte path fits
    server_zmq s(longest.c_str(), server_zmq_type::ipc, no_tracking);
    EXPECT_TRUE(s.has_clients());
    s.stop();
}

TEST_F(zmq_server, a_taken_tcp_port_is_logged) {
    // Hold a port of 127.0.0.1 with a listening socket of our own.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so the port is 0 and the kernel picks a free one; getsockname then tells
    // which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string port = std::to_string(ntohs(a.sin_port));

    log_capture log(spdlog::level::err);
    server_zmq s(port.c_str(), server_zmq_type::tcp, no_tracking);
    EXPECT_FALSE(s.has_clients());
    EXPECT_TRUE(log.contains("cannot bind tcp://127.0.0.1:" + port)) << log.text();
    s.stop();
    ::close(fd);
}

TEST(zmq_utils, ipc_ids_name_a_file_of_tmp) {
    EXPECT_EQ(network::zmq_utils::id_to_ipc("7"), "/tmp/vistrel_ipc_7");
    // An empty result means the id is accepted; otherwise the text is the reason for refusal.
    EXPECT_EQ(network::zmq_utils::check_ipc_id("Stream-1.a_b"), "");
    for (const char* bad : {"", "a/b", "..\\x", "a b", "ä", "x\n"})
        EXPECT_NE(network::zmq_utils::check_ipc_id(bad), "") << bad;
}

} // namespace
} // namespace orvo::test
