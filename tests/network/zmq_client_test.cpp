// The ZeroMQ frame client against a hand-driven publisher on 127.0.0.1 that sends well-formed and
// hostile messages. Order on one connection is kept, so a good frame sent after a hostile message
// proves, once committed, that the hostile one was dealt with.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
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
    c.pub.send(wrong);            // dropped silently now
    test_frame repeat = small_frame(4);
    repeat.header.flags |= static_cast<std::uint32_t>(network::frame_flags::watchdog);
    c.pub.send(repeat);           // a keep-alive of a stream already received: no acquire
    c.pub.send(refused);          // the pool says no: dropped, receiving goes on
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

} // namespace
} // namespace orvo::test
