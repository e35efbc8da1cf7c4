// The socket layer on loopback: non-blocking and blocking connects, the buffered reads and their
// timeouts, the listening socket's address choices under ORVO_ONLY_IPV4 / ORVO_ONLY_LOCALHOST, and
// UDP datagrams. Peers are 127.0.0.1 or ::1 on ports the kernel hands out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "orvo/network/socket.h"
#include "orvo/network/udp_socket.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;
using network::IpAddress;
using network::ListenSocket;
using network::Socket;
using network::UdpBroadcast;
using network::UdpListen;

// Sets an environment variable for the test's lifetime.
struct scoped_env {
    std::string name;
    // The final 1 makes setenv overwrite a value that is already there.
    scoped_env(const char* n, const char* value) : name(n) { ::setenv(n, value, 1); }
    // Unsets rather than restores: a value the variable had before the test is gone afterwards.
    ~scoped_env() { ::unsetenv(name.c_str()); }
};

// Calls Connect until it reports the connection, or gives up after `attempts` calls.
bool connect_eventually(Socket& s, const char* host, std::uint16_t port, int attempts = 100000) {
    for (int i = 0; i < attempts; ++i) {
        // False covers both a connect still under way and one that failed, so the loop simply
        // calls again on the same socket.
        if (s.Connect(host, port))
            return true;
        std::this_thread::yield();
    }
    return false;
}

// A listener, a client connected to it, and the accepted peer.
struct tcp_pair {
    ListenSocket listener;
    Socket client;
    std::unique_ptr<Socket> peer;
    tcp_pair() {
        scoped_env ipv4("ORVO_ONLY_IPV4", "1");
        scoped_env local("ORVO_ONLY_LOCALHOST", "1");
        // Port 0 lets the kernel choose, and LocalPort tells the client which port it was. The
        // connect completes in the listen backlog before anyone accepts, so one thread can play
        // both sides.
        if (!listener.Listen(0, 4) || !client.ConnectBlocking("127.0.0.1", listener.LocalPort()))
            return;
        // Accept returns null while no connection is ready. If all 1000 tries fail, peer stays
        // null, so a test must check ok() before it uses peer.
        for (int i = 0; i < 1000 && !peer; ++i)
            peer = listener.Accept();
    }
    bool ok() const { return peer != nullptr; }
    void peer_sends(const std::vector<std::uint8_t>& bytes) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(peer->Send(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    }
};

// Bytes that show up a shift or a lost block. The first term repeats every 256 bytes, and the
// second adds one per 512 bytes. So v[0] and v[256] are both 0, but v[512] is 3584 + 1, which is 1
// as a byte.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    return v;
}

// A loopback port with nothing listening on it just now.
std::uint16_t closed_port() {
    scoped_env ipv4("ORVO_ONLY_IPV4", "1");
    scoped_env local("ORVO_ONLY_LOCALHOST", "1");
    ListenSocket l;
    if (!l.Listen(0, 1))
        return 0;
    // The port is read before l is destroyed at the end of the scope. A result of 0 means that
    // listening failed.
    return l.LocalPort();
}

TEST(socket_layer, connect_to_a_closed_port_fails_and_a_later_call_resolves_anew) {
    const std::uint16_t port = closed_port();
    ASSERT_NE(port, 0);
    // One Socket goes through the refusals and the later success, so a failed attempt must not
    // leave state behind that spoils the next.
    Socket s;
    // The refusal may be immediate or show on a later call; either way no call reports a connection.
    for (int i = 0; i < 50; ++i)
        ASSERT_FALSE(s.Connect("127.0.0.1", port));
    EXPECT_FALSE(s.IsValid());

    scoped_env ipv4("ORVO_ONLY_IPV4", "1");
    ListenSocket l;
    // Takes the very port that refused the client above, now with a listener on it.
    ASSERT_TRUE(l.Listen(port, 4));
    EXPECT_TRUE(connect_eventually(s, "127.0.0.1", port));
    EXPECT_TRUE(s.IsValid());
    EXPECT_GT(s.GetSendBufSize(), 0);
}

TEST(socket_layer, buffered_reads_hand_out_what_is_buffered_first) {
    tcp_pair p;
    ASSERT_TRUE(p.ok());
    // 14 bytes against a 10-byte output: the first read has to leave 4 behind, which is the case
    // under test.
    const auto bytes = pattern(14);
    p.peer_sends(bytes);
    std::uint8_t out[10] = {};
    ASSERT_EQ(p.client.RecvBuffered(out, 10, 5000), 10);
    EXPECT_TRUE(std::equal(out, out + 10, bytes.begin()));
    EXPECT_TRUE(p.client.HasData());                    // 4 bytes still buffered
    ASSERT_EQ(p.client.RecvBuffered(out, 10, 5000), 4); // the 4 buffered bytes, no wait for more
    EXPECT_TRUE(std::equal(out, out + 4, bytes.begin() + 10));
    EXPECT_FALSE(p.client.HasData());
    EXPECT_EQ(p.client.RecvBuffered(out, 10, 1), -1); // timeout
}

TEST(socket_layer, a_negative_or_zero_size_reads_and_copies_nothing) {
    tcp_pair p;
    ASSERT_TRUE(p.ok());
    const auto bytes = pattern(8);
    // With data sent, a result of 0 below comes from the size and not from a silent peer, which
    // would give -1.
    p.peer_sends(bytes);
    std::uint8_t out[8] = {};
    for (const int size : {-1, -100000, 0})
        EXPECT_EQ(p.client.RecvBuffered(out, size, 5000), 0) << size << ", nothing buffered";
    // Hands out 2 of the 8 bytes and leaves 6 in the buffer, so the same sizes can be tried again
    // with data at hand.
    ASSERT_EQ(p.client.RecvBuffered(out, 2, 5000), 2);
    for (const int size : {-1, 0})
        EXPECT_EQ(p.client.RecvBuffered(out, size, 5000), 0) << size << ", 6 bytes buffered";
    std::uint8_t* at = out;
    // ReadImpl changes the pointer and the count it is given. With a count below zero there is
    // nothing left to read, so it reports success and must not move the pointer.
    int left = -3;
    EXPECT_TRUE(p.client.ReadImpl(at, left, 5000));
    EXPECT_EQ(at, out);
    EXPECT_EQ(p.client.RecvBuffered(out, 8, 5000), 6) << "the buffered bytes are all still there";
    EXPECT_TRUE(std::equal(out, out + 6, bytes.begin() + 2));
}

TEST(socket_layer, read_takes_exactly_the_asked_bytes_across_sends_and_the_buffer_size) {
    tcp_pair p;
    ASSERT_TRUE(p.ok());
    const auto bytes = pattern(3 * Socket::buffer_size + 123);
    // Sends from its own thread, because a blocking send of this much could fill the kernel's
    // buffers and wait for a reader that has not started yet.
    std::thread sender([&] { p.peer_sends(bytes); });
    std::vector<std::uint8_t> got(bytes.size());
    // Small reads through the buffer, then one read larger than the buffer.
    ASSERT_TRUE(p.client.Read(got.data(), 100, 5000));
    // Asks for 3 * buffer_size + 23 bytes. It has to use up what the 100-byte read left in the
    // buffer, then go on from the socket without a gap.
    ASSERT_TRUE(p.client.Read(got.data() + 100, static_cast<int>(got.size()) - 100, 5000));
    sender.join();
    EXPECT_EQ(got, bytes);
}

TEST(socket_layer, reads_give_up_on_a_silent_or_closed_peer) {
    {
        tcp_pair p;
        ASSERT_TRUE(p.ok());
        std::uint8_t out[8];
        EXPECT_FALSE(p.client.ReadRaw(out, 8, 1)); // one timeout
        EXPECT_FALSE(p.client.Read(out, 8, 1));    // a bounded number of timeouts
        EXPECT_EQ(p.client.Recv(out, 8, 1), -1);
    }
    {
        tcp_pair p;
        ASSERT_TRUE(p.ok());
        p.peer_sends(pattern(3));
        // The close arrives behind the 3 bytes, so the client gets those first and then the end of
        // the stream with 5 bytes still owed.
        p.peer->Close();
        std::uint8_t out[8];
        EXPECT_FALSE(p.client.Read(out, 8, 5000)); // 3 bytes, then the peer is gone
    }
    {
        tcp_pair p;
        ASSERT_TRUE(p.ok());
        p.peer_sends(pattern(5));
        p.peer->Close();
        std::uint8_t out[8];
        // A short stream is no failure here: the result is the number of bytes that came before
        // the end.
        EXPECT_EQ(p.client.ReadUpTo(out, 8, 0), 5);
    }
}

TEST(socket_layer, read_impl_advances_on_data_and_stands_still_on_a_timeout) {
    tcp_pair p;
    ASSERT_TRUE(p.ok());
    std::uint8_t out[8];
    std::uint8_t* at = out;
    int left = 8;
    // A timeout also returns true, so a caller must watch the count, not the result, to see
    // whether anything arrived.
    EXPECT_TRUE(p.client.ReadImpl(at, left, 1));
    EXPECT_EQ(at, out);
    EXPECT_EQ(left, 8);
    p.peer_sends(pattern(3));
    EXPECT_TRUE(p.client.ReadImpl(at, left, 5000));
    EXPECT_EQ(at, out + 3);
    EXPECT_EQ(left, 5);
    p.peer->Close();
    // Only the end of the stream turns the result false, which tells it apart from the timeout
    // above.
    EXPECT_FALSE(p.client.ReadImpl(at, left, 5000));
}

// Writing to a reset connection raises SIGPIPE by default, which would end the whole test program.
// Send has to report -1 instead.
TEST(socket_layer, a_send_to_a_closed_peer_fails_without_a_signal) {
    tcp_pair p;
    ASSERT_TRUE(p.ok());
    p.peer.reset();
    const auto bytes = pattern(64 * 1024);
    int result = 0;
    // The first sends may still be taken by the kernel; one fails once the reset has come back.
    for (int i = 0; i < 1000 && result >= 0; ++i)
        result = p.client.Send(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(result, -1);
}

TEST(socket_layer, accept_returns_null_when_nobody_connects) {
    scoped_env ipv4("ORVO_ONLY_IPV4", "1");
    ListenSocket l;
    ASSERT_TRUE(l.Listen(0, 1));
    EXPECT_EQ(l.Accept(), nullptr);
    l.Close();
    // A closed listener answers with 0 and null, so both calls stay usable after Close.
    EXPECT_EQ(l.LocalPort(), 0);
    EXPECT_EQ(l.Accept(), nullptr);
}

bool can_connect(const char* host, std::uint16_t port) {
    Socket s;
    // Succeeds without an Accept on the other side, since the kernel completes the handshake from
    // the listener's backlog.
    return s.ConnectBlocking(host, port);
}

bool has_ipv6_loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    // The port in the zeroed address is 0, so the kernel picks a free one and a port in use cannot
    // make the probe fail.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

TEST(socket_layer, listen_address_follows_the_environment) {
    struct row {
        // Null stands for an unset variable, which is a different case from "0" or any other text.
        const char* only_ipv4;
        const char* only_localhost;
        bool needs_ipv6;
        bool via_127_0_0_1, via_127_0_0_2, via_ipv6_loopback;
    };
    const row rows[] = {
        {"1", "1", false, true, false, false},    // 127.0.0.1 alone
        {"1", nullptr, false, true, true, false}, // every IPv4 address
        {"0", nullptr, true, true, true, true},   // IPv6 that takes IPv4 peers too
        {nullptr, "1", true, false, false, true}, // ::1 alone
        {"yes", "10", true, false, false, true},  // only a leading '1' counts
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("ORVO_ONLY_IPV4=") + (r.only_ipv4 ? r.only_ipv4 : "(unset)") +
                     " ORVO_ONLY_LOCALHOST=" + (r.only_localhost ? r.only_localhost : "(unset)"));
        if (r.needs_ipv6 && !has_ipv6_loopback())
            continue; // an IPv6 listener needs ::1
        // Set by hand because scoped_env cannot express an unset variable.
        if (r.only_ipv4)
            ::setenv("ORVO_ONLY_IPV4", r.only_ipv4, 1);
        else
            ::unsetenv("ORVO_ONLY_IPV4");
        if (r.only_localhost)
            ::setenv("ORVO_ONLY_LOCALHOST", r.only_localhost, 1);
        else
            ::unsetenv("ORVO_ONLY_LOCALHOST");
        ListenSocket l;
        // The variables are cleared before the result is asserted, so a failed Listen does not
        // leave them set for later tests. The backlog of 8 holds the three connects below, which
        // nobody accepts.
        const bool listening = l.Listen(0, 8);
        ::unsetenv("ORVO_ONLY_IPV4");
        ::unsetenv("ORVO_ONLY_LOCALHOST");
        ASSERT_TRUE(listening);
        const std::uint16_t port = l.LocalPort();
        EXPECT_EQ(can_connect("127.0.0.1", port), r.via_127_0_0_1);
        EXPECT_EQ(can_connect("127.0.0.2", port), r.via_127_0_0_2);
        EXPECT_EQ(can_connect("::1", port), r.via_ipv6_loopback);
    }
}

TEST(socket_layer, datagrams_arrive_with_their_sender_and_are_cut_at_2048_bytes) {
    UdpListen listen;
    ASSERT_TRUE(listen.Listen(0));
    UdpBroadcast out;
    ASSERT_TRUE(out.Open("127.0.0.1", listen.LocalPort()));
    // One byte, an ordinary size, exactly the limit, and 952 bytes above it.
    for (const std::size_t n : {std::size_t{1}, std::size_t{172}, std::size_t{2048}, std::size_t{3000}}) {
        SCOPED_TRACE(n);
        const auto bytes = pattern(n);
        // The sender reports all 3000 bytes of the last datagram; the cut to 2048 happens on the
        // reading side.
        ASSERT_EQ(out.Send(listen.LocalPort(), bytes.data(), static_cast<int>(n)), static_cast<int>(n));
        int size = 0;
        IpAddress sender;
        const std::uint8_t* got = listen.Read(size, sender, 5000);
        ASSERT_NE(got, nullptr);
        ASSERT_EQ(size, static_cast<int>(std::min<std::size_t>(n, UdpListen::max_datagram)));
        EXPECT_TRUE(std::equal(got, got + size, bytes.begin()));
        EXPECT_STREQ(sender.Text(), "127.0.0.1");
        // Number is in network byte order, hence the htonl.
        EXPECT_EQ(sender.Number(), htonl(INADDR_LOOPBACK));
    }
    int size = 0;
    IpAddress sender;
    // The 952 bytes cut from the last datagram are dropped, not handed out as a further one, so
    // this read times out.
    EXPECT_EQ(listen.Read(size, sender, 1), nullptr);
    EXPECT_EQ(size, -1);
}

TEST(socket_layer, each_thread_reads_into_its_own_buffer) {
    UdpListen a, b;
    ASSERT_TRUE(a.Listen(0));
    ASSERT_TRUE(b.Listen(0));
    UdpBroadcast out;
    // Port 0 will do here because each Send names its own destination port.
    ASSERT_TRUE(out.Open("127.0.0.1", 0));
    const std::uint8_t one[] = {1, 1, 1}, two[] = {2, 2};
    ASSERT_EQ(out.Send(a.LocalPort(), one, 3), 3);
    ASSERT_EQ(out.Send(b.LocalPort(), two, 2), 2);
    int size_a = 0, size_b = 0;
    IpAddress from;
    const std::uint8_t* got_a = a.Read(size_a, from, 5000);
    const std::uint8_t* got_b = nullptr;
    // Joined at once, so the second read runs wholly after the first. If the threads shared a
    // buffer, got_a would now show the 2s.
    std::thread([&] {
        IpAddress f;
        got_b = b.Read(size_b, f, 5000);
    }).join();
    ASSERT_NE(got_a, nullptr);
    ASSERT_NE(got_b, nullptr);
    EXPECT_NE(got_a, got_b);
    ASSERT_EQ(size_a, 3);
    EXPECT_EQ(got_a[0], 1); // not overwritten by the other thread's datagram
}

TEST(socket_layer, udp_open_refuses_text_that_is_no_dotted_address) {
    UdpBroadcast out;
    // A host name is refused, not resolved.
    EXPECT_FALSE(out.Open("localhost", 9));
    EXPECT_FALSE(out.Open(nullptr, 9));
    EXPECT_TRUE(out.Open("127.255.255.255", 9));
}

} // namespace
} // namespace orvo::test
