// The ZeroMQ frame client against a hand-driven publisher on 127.0.0.1 that sends well-formed and
// hostile messages. Order on one connection is kept, so a good frame sent after a hostile message
// proves, once committed, that the hostile one was dealt with.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>

#include "orvo/network/client_zmq.h"
#include "tests/network/recording_pool.h"
#include "tests/network/zmq_test_support.h"

namespace orvo::test {
namespace {

using network::client_zmq;
using network::client_zmq_type;
using network::image_header;
using network::pixel_format;
using bytes = std::vector<std::uint8_t>;

bytes raw(const image_header& h, std::size_t size = sizeof(image_header)) {
    bytes b(size, 0);
    std::memcpy(b.data(), &h, std::min(size, sizeof h));
    return b;
}

// An XPUB socket on a port of 127.0.0.1 that ZeroMQ picks; it sees the client subscribe.
struct publisher {
    zmq::context_t ctx;
    zmq::socket_t socket{ctx, zmq::socket_type::xpub};
    std::string port;
    publisher() {
        socket.set(zmq::sockopt::linger, 0);
        socket.set(zmq::sockopt::rcvtimeo, 20000);
        socket.bind("tcp://127.0.0.1:*");
        const std::string endpoint = socket.get(zmq::sockopt::last_endpoint);
        port = endpoint.substr(endpoint.rfind(':') + 1);
    }
    bool wait_for_subscriber() {
        zmq::message_t m;
        return socket.recv(m).has_value() && m.size() >= 1 && *static_cast<const std::uint8_t*>(m.data()) == 1;
    }
    void send(const std::vector<bytes>& parts) {
        for (std::size_t i = 0; i < parts.size(); ++i)
            socket.send(zmq::const_buffer(parts[i].data(), parts[i].size()),
                        i + 1 < parts.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
    }
    void send(const test_frame& f) {
        std::vector<bytes> parts{raw(f.header), f.pixels};
        if (!f.audio.empty())
            parts.push_back(f.audio);
        send(parts);
    }
};

struct client_on_publisher {
    publisher pub;
    recording_pool pool;
    client_zmq client{pool, pub.port.c_str(), client_zmq_type::tcp};
    client_on_publisher() {
        EXPECT_TRUE(client.start({}));
        EXPECT_TRUE(pub.wait_for_subscriber());
    }
    ~client_on_publisher() { client.stop(); }
};

test_frame small_frame(std::uint32_t seed, std::size_t audio = 0) {
    return make_frame(pixel_format::RGB8U, 16, 8, seed, audio);
}

std::vector<std::uint32_t> seeds(const std::vector<recording_pool::frame>& frames) {
    std::vector<std::uint32_t> out;
    for (const auto& f : frames)
        out.push_back(f.header.carried_104);
    return out;
}

TEST(zmq_client, a_wrong_id_is_reported_only_before_the_first_frame) {
    client_on_publisher c;
    const auto refused = make_frame(pixel_format::RGB8U, 16, 9, 3); // refused by its size
    c.pool.refuse_when([&](std::size_t data_size, std::size_t) { return data_size == refused.pixels.size(); });

    test_frame wrong = small_frame(1);
    wrong.header.id[0] = 'X';
    c.pub.send(wrong);
    ASSERT_TRUE(c.pool.wait_for_reports(1));
    EXPECT_EQ(c.pool.reports()[0].id[0], 'X');

    c.pub.send(small_frame(2));
    ASSERT_TRUE(c.pool.wait_for_frames(1));
    c.pub.send(wrong); // dropped silently now
    test_frame repeat = small_frame(4);
    repeat.header.flags |= static_cast<std::uint32_t>(network::frame_flags::watchdog);
    c.pub.send(repeat);  // a keep-alive of a stream already received: no acquire
    c.pub.send(refused); // the pool says no: dropped, receiving goes on
    c.pub.send(small_frame(5));
    ASSERT_TRUE(c.pool.wait_for_frames(2));

    EXPECT_EQ(c.pool.reports().size(), 1u);
    EXPECT_EQ(seeds(c.pool.frames()), (std::vector<std::uint32_t>{2, 5}));
    const auto requests = c.pool.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].data_size, refused.pixels.size());
    EXPECT_LT(requests[1].id, 0);
    EXPECT_TRUE(c.pool.faults().empty());
    EXPECT_TRUE(c.pool.uncommitted().empty());
}

TEST(zmq_client, hostile_messages_are_dropped_whole_without_asking_for_buffers) {
    const test_frame good = small_frame(0, 16);
    const auto with = [&](auto change) {
        image_header h = good.header;
        change(h);
        return raw(h);
    };
    bytes short_pixels(good.pixels.begin(), good.pixels.end() - 1);
    bytes long_pixels = good.pixels;
    long_pixels.push_back(0);
    bytes half(good.pixels.begin(), good.pixels.begin() + static_cast<std::ptrdiff_t>(good.pixels.size() / 2));
    bytes short_audio(good.audio.begin(), good.audio.end() - 1);

    struct row {
        const char* what;
        std::vector<bytes> parts;
    };
    const row rows[] = {
        {"header of 1295 bytes", {raw(good.header, 1295), good.pixels, good.audio}},
        {"header of 1297 bytes", {raw(good.header, 1297), good.pixels, good.audio}},
        {"empty first part", {bytes{}, good.pixels}},
        {"wrong id", {with([](image_header& h) { h.id[13] = '6'; }), good.pixels, good.audio}},
        {"no width", {with([](image_header& h) { h.width = 0; }), good.pixels, good.audio}},
        {"no size rule", {with([](image_header& h) { h.format = pixel_format::AJA_RGB12P; }), good.pixels}},
        {"audio above 64 MiB", {with([](image_header& h) { h.audio_size = (64u << 20) + 1; }), good.pixels}},
        {"audio of 2^64 - 1", {with([](image_header& h) { h.audio_size = ~std::uint64_t{0}; }), good.pixels}},
        {"header only", {raw(good.header)}},
        {"pixels one byte short", {raw(good.header), short_pixels, good.audio}},
        {"pixels one byte long", {raw(good.header), long_pixels, good.audio}},
        {"pixels split in two parts", {raw(good.header), half, half, good.audio}},
        {"audio part missing", {raw(good.header), good.pixels}},
        {"audio one byte short", {raw(good.header), good.pixels, short_audio}},
        {"a part more than announced", {raw(good.header), good.pixels, good.audio, bytes{1, 2, 3}}},
    };

    client_on_publisher c;
    c.pub.send(small_frame(1000)); // the stream has begun: wrong ids are no longer reported
    ASSERT_TRUE(c.pool.wait_for_frames(1));
    std::uint32_t sentinel = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        c.pub.send(r.parts);
        c.pub.send(small_frame(++sentinel, 16));
        ASSERT_TRUE(c.pool.wait_for_frames(1 + sentinel));
        EXPECT_EQ(c.pool.frames().back().header.carried_104, sentinel) << "a hostile message was committed";
    }
    EXPECT_EQ(c.pool.frame_count(), 1 + std::size(rows));
    EXPECT_EQ(c.pool.requests().size(), 1 + std::size(rows));
    EXPECT_TRUE(c.pool.reports().empty());
    EXPECT_TRUE(c.pool.faults().empty());
    EXPECT_TRUE(c.pool.uncommitted().empty());
    for (const auto& f : c.pool.frames()) {
        if (f.header.carried_104 == 1000)
            continue;
        const test_frame expected = small_frame(f.header.carried_104, 16);
        EXPECT_EQ(f.data, expected.pixels);
        EXPECT_EQ(f.audio, expected.audio);
    }
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool read_all(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 20000) != 1)
            return false;
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// The ZMTP 3.0 handshake of a publisher (NULL mechanism) on an accepted connection, up to and with
// the subscriber's first message (its subscription).
bool publisher_handshake(int fd) {
    std::uint8_t greeting[64] = {0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0x7f, 3, 0, 'N', 'U', 'L', 'L'};
    bytes ready{0x04, 25, 5, 'R', 'E', 'A', 'D', 'Y', 11};
    for (const char c : std::string_view("Socket-Type"))
        ready.push_back(static_cast<std::uint8_t>(c));
    ready.insert(ready.end(), {0, 0, 0, 3, 'P', 'U', 'B'});
    std::uint8_t theirs[64];
    std::uint8_t command[2];
    if (!write_all(fd, greeting, sizeof greeting) || !read_all(fd, theirs, sizeof theirs) ||
        !write_all(fd, ready.data(), ready.size()) || !read_all(fd, command, 2))
        return false;
    std::vector<std::uint8_t> body(command[1]);
    return read_all(fd, body.data(), body.size());
}

// One message part; `size` is what the frame announces, `data` what follows it (may be less).
bool send_part(int fd, std::uint64_t size, const bytes& data, bool more) {
    bytes frame{static_cast<std::uint8_t>(0x02 | (more ? 0x01 : 0x00))};
    for (int shift = 56; shift >= 0; shift -= 8)
        frame.push_back(static_cast<std::uint8_t>(size >> shift));
    frame.insert(frame.end(), data.begin(), data.end());
    return write_all(fd, frame.data(), frame.size());
}

bool send_frame(int fd, const test_frame& f) {
    return send_part(fd, sizeof(image_header), raw(f.header), true) && send_part(fd, f.pixels.size(), f.pixels, false);
}

// A TCP listener on 127.0.0.1: on a port the kernel picks, or on `on_port` when given. `port` is set
// once it listens.
int loopback_listener(std::string& port, std::uint16_t on_port = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int reuse = 1; // the port's earlier connections may linger in TIME_WAIT
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(on_port);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 64) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = std::to_string(ntohs(a.sin_port));
    return fd;
}

// A loopback listener whose thread hands every connection it accepts to `on_connection`, which owns
// the descriptor from then on. Accepts until stop() or until it goes; its owner holds it as its last
// member, so that the thread ends before what `on_connection` uses.
class accepting_peer {
public:
    accepting_peer(std::function<void(int fd)> on_connection, std::uint16_t on_port = 0)
        : m_on_connection(std::move(on_connection)) {
        m_listener = loopback_listener(port, on_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~accepting_peer() {
        stop();
        ::close(m_listener);
    }
    std::string port;

    void stop() {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void serve() {
        while (m_running) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 10) != 1)
                continue;
            if (const int fd = ::accept(m_listener, nullptr, nullptr); fd >= 0)
                m_on_connection(fd);
        }
    }
    std::function<void(int)> m_on_connection;
    int m_listener = -1;
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

// A publisher that speaks ZMTP 3.0 by hand on 127.0.0.1, so that it can announce a part above the
// client's 2^30-byte cap without holding one.
class hand_made_publisher {
public:
    hand_made_publisher() { m_listener = loopback_listener(port); }
    ~hand_made_publisher() {
        for (const int fd : m_peers)
            ::close(fd);
        ::close(m_listener);
    }
    std::string port;

    // The next subscriber with the handshake done; -1 when none connected in time.
    int accept_subscriber() {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1)
            return -1;
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0)
            return -1;
        m_peers.push_back(fd);
        return publisher_handshake(fd) ? fd : -1;
    }

private:
    int m_listener = -1;
    std::vector<int> m_peers;
};

// A hand-made publisher that takes every connection, completes the handshake, runs `script` on it
// and closes it. Counts the connections whose handshake completed.
class publisher_that_ends_each_connection {
public:
    explicit publisher_that_ends_each_connection(std::function<void(int fd)> script)
        : m_script(std::move(script)), m_peer([this](int fd) { serve(fd); }) {
        port = m_peer.port;
    }
    std::string port;
    int handshakes() const { return m_handshakes; }

private:
    void serve(int fd) {
        if (publisher_handshake(fd)) {
            ++m_handshakes;
            m_script(fd);
        }
        ::close(fd);
    }
    std::function<void(int)> m_script;
    std::atomic<int> m_handshakes{0};
    accepting_peer m_peer;
};

// libzmq drops a connection for good when a part is above the cap; the client connects again by
// itself, reports the loss through on_event and receives the frames sent afterwards.
TEST(zmq_client, a_part_above_the_cap_costs_the_connection_once_and_the_stream_goes_on) {
    hand_made_publisher pub;
    ASSERT_FALSE(pub.port.empty());
    recording_pool pool;
    event_probe events;
    client_zmq client{pool, pub.port.c_str(), client_zmq_type::tcp};
    ASSERT_TRUE(client.start(events.callback()));
    const int first = pub.accept_subscriber();
    ASSERT_GE(first, 0);
    const test_frame f = small_frame(7);
    ASSERT_TRUE(send_part(first, sizeof(image_header), raw(f.header), true));
    ASSERT_TRUE(send_part(first, network::max_frame_bytes + 1, bytes(64, 0), false));
    const int second = pub.accept_subscriber();
    ASSERT_GE(second, 0) << "the client connected again";
    ASSERT_TRUE(events.wait_for(1)) << "the loss reached on_event";
    // The new connection's subscription settles before a frame is sent; a good frame then arrives.
    for (std::uint32_t seed = 1; seed <= 50 && pool.frame_count() == 0; ++seed) {
        const test_frame g = small_frame(seed);
        ASSERT_TRUE(send_part(second, sizeof(image_header), raw(g.header), true));
        ASSERT_TRUE(send_part(second, g.pixels.size(), g.pixels, false));
        pool.wait_for_frames(1, std::chrono::milliseconds(200));
    }
    ASSERT_GE(pool.frame_count(), 1u);
    EXPECT_EQ(pool.frames()[0].data, small_frame(pool.frames()[0].header.carried_104).pixels);
    client.stop();
}

// A pool that grants a request without a buffer.
struct null_buffer_pool final : network::memory_pool {
    std::atomic<int> asked{0};
    std::atomic<int> committed{0};
    int acquire(std::uint8_t** data, std::size_t, std::uint8_t**, std::size_t, int) override {
        *data = nullptr;
        ++asked;
        return 0;
    }
    void commit(int, const image_header*) override { ++committed; }
};

TEST(zmq_client, a_granted_request_without_a_buffer_is_dropped_and_never_written) {
    log_capture capture(spdlog::level::err);
    publisher pub;
    null_buffer_pool pool;
    client_zmq client{pool, pub.port.c_str(), client_zmq_type::tcp};
    ASSERT_TRUE(client.start({}));
    ASSERT_TRUE(pub.wait_for_subscriber());
    pub.send(small_frame(1));
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (pool.asked == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    client.stop();
    EXPECT_EQ(pool.asked.load(), 1);
    EXPECT_EQ(pool.committed.load(), 0);
    EXPECT_TRUE(capture.contains("without its pixel buffer")) << capture.text();
}

TEST(zmq_client, sixty_four_mebibytes_of_audio_are_accepted) {
    client_on_publisher c;
    c.pool.keep_bytes(false);
    c.pub.send(small_frame(1, std::size_t{64} << 20));
    ASSERT_TRUE(c.pool.wait_for_frames(1));
    const auto r = c.pool.requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].audio_size, 67'108'864u);
    EXPECT_EQ(r[0].data_size, 16u * 8u * 3u);
    EXPECT_TRUE(c.pool.faults().empty());
}

std::multiset<std::string> thread_names() {
    std::multiset<std::string> names;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return names;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    ::closedir(dir);
    return names;
}

TEST(zmq_client, its_threads_carry_their_names_within_fifteen_bytes) {
    client_on_publisher c; // the runner has subscribed, so both threads are up
    ASSERT_TRUE(eventually([] {
        const auto names = thread_names();
        return names.count("client_zmq::run") == 1 && names.count("client_zmq::wat") == 1;
    })) << "threads named client_zmq::runner and client_zmq::watchdog, cut to 15 bytes";
}

TEST(zmq_client, an_ipc_id_outside_the_allowed_characters_is_refused_with_a_line) {
    log_capture log(spdlog::level::err);
    recording_pool pool;
    client_zmq client(pool, "../x", client_zmq_type::ipc);
    ASSERT_TRUE(client.start({}));
    EXPECT_TRUE(eventually([&] { return log.contains("client_zmq: cannot connect"); })) << log.text();
    client.stop();
}

// A TCP listener on 127.0.0.1 that is no ZeroMQ publisher: it accepts every connection, answers with
// `reply` and closes or keeps the connection open. Counts the connections it accepted and when. The
// port is the kernel's choice, or `on_port` when given.
class garbage_peer {
public:
    garbage_peer(std::string reply, bool close_after, std::uint16_t on_port = 0)
        : m_reply(std::move(reply)), m_close(close_after), m_peer([this](int fd) { serve(fd); }, on_port) {
        port = m_peer.port;
    }
    ~garbage_peer() {
        m_peer.stop();
        for (const int fd : m_open)
            ::close(fd);
    }
    std::string port;
    int accepted() const { return m_accepted; }
    std::vector<std::chrono::steady_clock::time_point> accept_times() const {
        std::lock_guard lock(m_times_mutex);
        return m_times;
    }

private:
    void serve(int fd) {
        {
            std::lock_guard lock(m_times_mutex);
            m_times.push_back(std::chrono::steady_clock::now());
        }
        ++m_accepted;
        (void)::send(fd, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
        if (m_close)
            ::close(fd);
        else
            m_open.push_back(fd);
    }
    std::string m_reply;
    bool m_close;
    std::vector<int> m_open;
    std::atomic<int> m_accepted{0};
    mutable std::mutex m_times_mutex;
    std::vector<std::chrono::steady_clock::time_point> m_times;
    accepting_peer m_peer;
};

// Runs a client against a peer on `port` whose every connection ends before it delivered a whole
// frame (it fails the ZeroMQ handshake, or ends after it) for `window`. Each such connection doubles
// the wait before the next, 100 ms up to 3.2 s, so the peer sees the connections at about 0, 0.1,
// 0.3, 0.7, 1.5 and 3.1 s: a handful, not ten a second. The loss is logged and reported once however
// often it happens again; the watchdog adds its one event after 2.4 s of silence. `frames`, when
// given, receives the number of frames committed.
void expect_calm_retries(const std::string& port, const std::function<int()>& accepted, std::size_t* frames = nullptr) {
    constexpr auto window = 4000ms;
    constexpr int most_connections = 8;
    log_capture log(spdlog::level::warn);
    recording_pool pool;
    event_probe events;
    client_zmq client{pool, port.c_str(), client_zmq_type::tcp};
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.start(events.callback()));
    std::this_thread::sleep_for(window);
    client.stop();
    const int connections = accepted();
    const auto times = events.times();
    const auto before_watchdog =
        std::count_if(times.begin(), times.end(), [&](auto t) { return t - started < 2400ms; });
    EXPECT_GE(connections, 3) << "it keeps trying";
    EXPECT_LE(connections, most_connections) << times.size() << " events in " << window.count() << " ms";
    EXPECT_LE(before_watchdog, 1) << "one loss report";
    EXPECT_LE(times.size(), 2u);
    EXPECT_LE(log.at("warning").size(), 1u) << log.text();
    if (frames)
        *frames = pool.frame_count();
}

TEST(zmq_client, a_peer_that_is_no_publisher_is_retried_calmly_and_reported_once) {
    struct row {
        const char* what;
        std::string reply;
        bool close_after;
    };
    const row rows[] = {
        {"an HTTP server", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true},
        {"a greeting with an unknown security mechanism",
         std::string("\xff\0\0\0\0\0\0\0\x01\x7f\x03\0NOPE", 16) + std::string(48, '\0'), false},
        {"a peer that closes at once", "", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        garbage_peer peer(r.reply, r.close_after);
        ASSERT_FALSE(peer.port.empty());
        expect_calm_retries(peer.port, [&] { return peer.accepted(); });
    }
}

// The port is held by a peer that closes every connection at once until the client's wait has grown,
// then by a publisher that stays: the client still connects, receives, and once the publisher has
// gone waits only the base interval again when the next such peer turns up.
TEST(zmq_client, a_publisher_that_takes_the_port_after_a_peer_that_is_no_publisher_is_received) {
    log_capture log(spdlog::level::warn);
    recording_pool pool;
    std::optional<garbage_peer> hostile(std::in_place, "", true);
    ASSERT_FALSE(hostile->port.empty());
    const std::string port = hostile->port;
    const auto on_port = static_cast<std::uint16_t>(std::stoi(port));
    client_zmq client{pool, port.c_str(), client_zmq_type::tcp};
    ASSERT_TRUE(client.start({}));
    ASSERT_TRUE(eventually([&] { return hostile->accepted() >= 4; })) << "waits of 100, 200, 400 ms";
    hostile.reset();

    {
        zmq::context_t ctx;
        zmq::socket_t pub{ctx, zmq::socket_type::xpub};
        pub.set(zmq::sockopt::linger, 0);
        pub.set(zmq::sockopt::rcvtimeo, 10000); // above the longest wait of 3.2 s
        pub.bind("tcp://127.0.0.1:" + port);
        zmq::message_t subscription;
        ASSERT_TRUE(pub.recv(subscription).has_value()) << "the client connected to the publisher";
        for (std::uint32_t seed = 1; seed <= 50 && pool.frame_count() == 0; ++seed) {
            const test_frame f = small_frame(seed);
            const bytes h = raw(f.header);
            pub.send(zmq::const_buffer(h.data(), h.size()), zmq::send_flags::sndmore);
            pub.send(zmq::const_buffer(f.pixels.data(), f.pixels.size()), zmq::send_flags::none);
            pool.wait_for_frames(1, 200ms);
        }
        ASSERT_GE(pool.frame_count(), 1u);
        std::this_thread::sleep_for(client_zmq::short_connection + 500ms);
    }

    hostile.emplace("", true, on_port);
    ASSERT_TRUE(eventually([&] { return hostile->accepted() >= 2; }));
    const auto times = hostile->accept_times();
    EXPECT_LT(times[1] - times[0], 1s) << "the wait is back at its base, not the 1.6 s it had grown to";
    client.stop();
    EXPECT_EQ(log.at("warning").size(), 2u) << "a loss before the publisher and one after it\n" << log.text();
}

// A publisher whose connections end 10 ms after the handshake, before any frame.
TEST(zmq_client, a_publisher_that_closes_after_the_handshake_is_retried_calmly_and_reported_once) {
    publisher_that_ends_each_connection pub([](int) { std::this_thread::sleep_for(10ms); });
    ASSERT_FALSE(pub.port.empty());
    expect_calm_retries(pub.port, [&] { return pub.handshakes(); });
}

// A publisher that sends one, two or three good frames at once on each connection and closes it
// 10 ms after the handshake: a connection that ends so soon is faulty although it delivered. (libzmq
// may drop the frames of a connection whose end follows them at once.)
TEST(zmq_client, a_publisher_that_delivers_a_few_frames_and_leaves_is_retried_calmly_and_reported_once) {
    for (const int count : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(count) + " frames a connection");
        std::atomic<std::uint32_t> seed{0};
        publisher_that_ends_each_connection pub([&](int fd) {
            const auto leave = std::chrono::steady_clock::now() + 10ms;
            for (int i = 0; i < count; ++i)
                if (!send_frame(fd, small_frame(++seed)))
                    return;
            std::this_thread::sleep_until(leave);
        });
        ASSERT_FALSE(pub.port.empty());
        std::size_t frames = 0;
        expect_calm_retries(
            pub.port, [&] { return pub.handshakes(); }, &frames);
        EXPECT_GE(frames, 1u) << "its frames are taken";
    }
}

// A publisher whose first connections deliver a frame and end at once, until the runner's wait for a
// faulty peer has grown to 3.2 s, and whose later connections deliver frames for longer than a short
// connection and then end: each of these losses is reported, and libzmq connects again within its
// reconnection interval (100 to 200 ms), not after the grown wait; half that wait is the bound.
TEST(zmq_client, a_publisher_that_stays_before_it_leaves_is_reported_each_time_and_taken_up_at_once) {
    constexpr int brief = 5; // the runner waits 100, 200, 400, 800, 1600 ms; next 3.2 s
    constexpr int losses = 3;
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> began, ended;
    std::atomic<bool> finished{false};
    publisher_that_ends_each_connection pub([&](int fd) {
        std::size_t n = 0;
        {
            std::lock_guard lock(mutex);
            began.push_back(std::chrono::steady_clock::now());
            n = began.size();
        }
        if (n > brief + losses) {
            // The connection after the last loss stays open until the test ends, so that its end is
            // no loss of its own that could reach the client before it is stopped.
            for (int i = 0; i < 3000 && !finished; ++i)
                std::this_thread::sleep_for(10ms);
            return;
        }
        if (n <= brief) {
            if (send_frame(fd, small_frame(static_cast<std::uint32_t>(n))))
                std::this_thread::sleep_for(20ms);
            return;
        }
        const auto stay = std::chrono::steady_clock::now() + client_zmq::short_connection + 500ms;
        for (std::uint32_t seed = 1; std::chrono::steady_clock::now() < stay; ++seed) {
            if (!send_frame(fd, small_frame(seed)))
                return;
            std::this_thread::sleep_for(100ms);
        }
        std::lock_guard lock(mutex);
        ended.push_back(std::chrono::steady_clock::now());
    });
    struct finish_on_exit {
        std::atomic<bool>& flag;
        ~finish_on_exit() { flag = true; }
    } finish{finished};
    ASSERT_FALSE(pub.port.empty());
    log_capture log(spdlog::level::warn);
    recording_pool pool;
    pool.keep_bytes(false);
    event_probe events;
    client_zmq client{pool, pub.port.c_str(), client_zmq_type::tcp};
    ASSERT_TRUE(client.start(events.callback()));
    ASSERT_TRUE(eventually([&] { return pub.handshakes() > brief + losses; }, 30s));
    // The loss reports are the warnings; on_event also hears the silence watchdog, once at most, when
    // the brief connections' frames are lost with them and the runner's waits pass its bound.
    const auto reports = static_cast<std::size_t>(1 + losses);
    ASSERT_TRUE(eventually([&] { return log.at("warning").size() >= reports; }, 20s)) << log.text();
    ASSERT_TRUE(events.wait_for(reports));
    client.stop();
    EXPECT_EQ(log.at("warning").size(), reports) << "the brief run once, then each loss: " << log.text();
    EXPECT_LE(events.count(), reports + 1) << "the loss reports and the watchdog's one at most";
    std::lock_guard lock(mutex);
    ASSERT_EQ(ended.size(), static_cast<std::size_t>(losses));
    ASSERT_GT(began.size(), static_cast<std::size_t>(brief + losses));
    for (int i = 0; i < losses; ++i)
        EXPECT_LT(began[brief + i + 1] - ended[i], 1600ms) << "taken up again after loss " << i + 1;
    EXPECT_GE(pool.frame_count(), static_cast<std::size_t>(losses));
}

// A hand-made publisher in lives of 2 s on one port, streaming 60 frames a second, gone 1 s between
// them: in every life after the first the client's subscription arrives within 200 ms (12 frames)
// of the publisher's listening.
TEST(zmq_client, a_publisher_back_after_a_second_has_the_subscription_within_twelve_frames) {
    constexpr int lives = 4;
    constexpr auto life = 2000ms;
    constexpr auto gone = 1000ms;
    constexpr auto frame_time = std::chrono::microseconds(16667);
    std::string port;
    int listener = loopback_listener(port);
    ASSERT_FALSE(port.empty());
    const auto on_port = static_cast<std::uint16_t>(std::stoi(port));
    recording_pool pool;
    pool.keep_bytes(false);
    client_zmq client{pool, port.c_str(), client_zmq_type::tcp};
    ASSERT_TRUE(client.start({}));
    std::vector<long> taken_up_ms; // -1: not in this life
    for (int n = 1; n <= lives; ++n) {
        if (n > 1) {
            std::this_thread::sleep_for(gone);
            std::string again;
            listener = loopback_listener(again, on_port);
            ASSERT_EQ(again, port);
        }
        const auto listening = std::chrono::steady_clock::now();
        int fd = -1;
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(life.count())) == 1)
            fd = ::accept(listener, nullptr, nullptr);
        const bool subscribed = fd >= 0 && publisher_handshake(fd);
        taken_up_ms.push_back(subscribed ? static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 std::chrono::steady_clock::now() - listening)
                                                                 .count())
                                         : -1);
        for (std::uint32_t i = 1; subscribed && std::chrono::steady_clock::now() < listening + life; ++i) {
            if (!send_frame(fd, small_frame(i)))
                break;
            std::this_thread::sleep_until(listening + i * frame_time);
        }
        if (fd >= 0)
            ::close(fd);
        ::close(listener);
    }
    client.stop();
    std::string per_life;
    for (const long ms : taken_up_ms)
        per_life += " " + std::to_string(ms);
    std::cout << "subscription after the publisher listened, ms per life:" << per_life << "\n";
    for (int n = 2; n <= lives; ++n) {
        EXPECT_GE(taken_up_ms[n - 1], 0) << "life " << n << ";" << per_life;
        EXPECT_LE(taken_up_ms[n - 1], 200) << "life " << n << ";" << per_life;
    }
}

// A publisher that sends one good frame on each connection and then a part above the cap, which
// costs the connection: each good frame is received although libzmq reports the loss before it, and
// the connections and the loss reports stay calm.
TEST(zmq_client, a_publisher_that_breaks_the_cap_after_each_good_frame_is_retried_calmly_and_reported_once) {
    publisher_that_ends_each_connection pub([](int fd) {
        if (send_frame(fd, small_frame(1)))
            (void)send_part(fd, network::max_frame_bytes + 1, bytes(64, 0), false);
        std::uint8_t drain[64]; // until the client lets go of the connection
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 2000) == 1 && ::recv(fd, drain, sizeof drain, 0) > 0) {
        }
    });
    ASSERT_FALSE(pub.port.empty());
    std::size_t frames = 0;
    expect_calm_retries(
        pub.port, [&] { return pub.handshakes(); }, &frames);
    EXPECT_GE(frames + 1, static_cast<std::size_t>(pub.handshakes()))
        << "the good frame of each connection is received, the last one perhaps cut off by the stop";
}

TEST(zmq_client, a_push_socket_on_the_port_is_retried_calmly_and_reported_once) {
    zmq::context_t ctx;
    zmq::socket_t push{ctx, zmq::socket_type::push};
    push.set(zmq::sockopt::linger, 0);
    ASSERT_EQ(zmq_socket_monitor(push.handle(), "inproc://push.monitor", ZMQ_EVENT_ACCEPTED), 0);
    zmq::socket_t monitor{ctx, zmq::socket_type::pair};
    monitor.connect("inproc://push.monitor");
    push.bind("tcp://127.0.0.1:*");
    const std::string endpoint = push.get(zmq::sockopt::last_endpoint);
    int accepted = 0;
    expect_calm_retries(endpoint.substr(endpoint.rfind(':') + 1), [&] {
        for (zmq::message_t m; monitor.recv(m, zmq::recv_flags::dontwait);)
            accepted += m.more() ? 1 : 0; // an event is two parts: count the first
        return accepted;
    });
}

// A runner that ends by an error says why and tells the program at once, not only through the
// watchdog's silence.
TEST(zmq_client, a_runner_ended_by_an_error_is_logged_and_reported_at_once) {
    log_capture log(spdlog::level::err);
    recording_pool pool;
    event_probe events;
    client_zmq client{pool, "no-port", client_zmq_type::tcp}; // libzmq refuses the endpoint
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.start(events.callback()));
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_LT(events.times()[0] - started, 2400ms) << "before the watchdog";
    client.stop();
    EXPECT_TRUE(log.contains("client_zmq: the receiver stopped")) << log.text();
}

std::atomic<int> g_signals_handled{0}; // lock-free, so a handler may touch it
extern "C" void count_signal(int) { ++g_signals_handled; }

// A handled signal that lands on the runner while it waits, as SIGCHLD or a profiler's timer do.
TEST(zmq_client, signals_at_the_runner_thread_do_not_end_the_stream) {
    struct sigaction handler {};
    handler.sa_handler = count_signal; // no SA_RESTART: the wait fails with EINTR
    sigemptyset(&handler.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR2, &handler, &before), 0);

    client_on_publisher c;
    std::atomic<bool> have_runner{false};
    pthread_t runner{};
    c.pool.refuse_when([&](std::size_t, std::size_t) {
        if (!have_runner.exchange(true))
            runner = ::pthread_self();
        return false;
    });
    c.pub.send(small_frame(1));
    ASSERT_TRUE(c.pool.wait_for_frames(1));
    ASSERT_TRUE(have_runner);
    g_signals_handled = 0;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(::pthread_kill(runner, SIGUSR2), 0); // joinable until stop: the handle stays valid
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(eventually([] { return g_signals_handled > 0; }, 5s)) << "the runner took the signals";
    c.pub.send(small_frame(2));
    EXPECT_TRUE(c.pool.wait_for_frames(2, 5s)) << "the stream went on";
    c.client.stop();
    ::sigaction(SIGUSR2, &before, nullptr);
}

} // namespace
} // namespace orvo::test
