// A thin layer over BSD TCP sockets for code that wants plain blocking TCP: `Socket` (a connected
// socket with a 128 KiB receive buffer) and `ListenSocket`. Failures are reported as false, -1 or
// null; nothing is logged and nothing is thrown. Every send passes MSG_NOSIGNAL, so a closed peer
// never raises SIGPIPE. One object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

struct addrinfo;

namespace orvo::network {

class Socket {
public:
    static constexpr int buffer_size = 131072;
    // Consecutive timed-out waits after which Read gives up.
    static constexpr int read_timeout_limit = 10;

    Socket();
    // Wraps an already connected descriptor, which the socket then owns.
    explicit Socket(int descriptor);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Non-blocking connect, called again and again until it returns true. A failed attempt is
    // forgotten, so the next call resolves `host` anew.
    bool Connect(const char* host, std::uint16_t port);
    bool ConnectBlocking(const char* host, std::uint16_t port);

    // Sends all `size` bytes; their count, or -1 as soon as one send fails.
    int Send(const std::uint8_t* data, int size);
    int GetSendBufSize();

    // One recv of at most `size` bytes after waiting up to `timeout_ms`: -1 when nothing came, 0
    // when the peer closed.
    int Recv(std::uint8_t* data, int size, int timeout_ms);
    // The buffered read every other read goes through: buffered bytes first (fewer than `size`
    // when fewer are buffered), else one wait and one recv; -1 on timeout, 0 when the peer closed.
    // A size of 0 or below reads nothing and returns 0.
    int RecvBuffered(std::uint8_t* data, int size, int timeout_ms);
    // Reads exactly `size` bytes. False when the peer closes or fails, or after read_timeout_limit
    // waits in a row without a byte.
    bool Read(std::uint8_t* data, int size, int timeout_ms);
    // One RecvBuffered step that advances `data` and lowers `size`; false only when the peer closed
    // or failed (a timeout changes nothing and is true).
    bool ReadImpl(std::uint8_t*& data, int& size, int timeout_ms);
    // Unbuffered exact read; false at the first wait that times out or when the peer closes.
    bool ReadRaw(std::uint8_t* data, int size, int timeout_ms);
    // Unbuffered recv calls until `size` bytes came or the peer closed; the total, or -1 when a recv
    // fails. `timeout_ms` is not used.
    int ReadUpTo(std::uint8_t* data, int size, int timeout_ms);
    bool HasData();

    bool IsValid() const { return m_fd >= 0; }
    int Close();

private:
    void forget_attempt();
    bool connected(int fd);

    std::unique_ptr<std::uint8_t[]> m_buffer;
    int m_read_pos = 0;
    int m_fd = -1;
    int m_left = 0;                // buffered bytes; -1 after a timed-out wait
    addrinfo* m_results = nullptr; // connection in progress
    addrinfo* m_candidate = nullptr;
    int m_candidate_fd = -1;
};

class ListenSocket {
public:
    ListenSocket() = default;
    ~ListenSocket();
    ListenSocket(const ListenSocket&) = delete;
    ListenSocket& operator=(const ListenSocket&) = delete;

    // IPv6 first, accepting IPv4 peers too, unless ORVO_ONLY_IPV4 begins with '1'; on the loopback
    // address only when ORVO_ONLY_LOCALHOST begins with '1'. Port 0 lets the system choose.
    bool Listen(std::uint16_t port, int backlog);
    // Waits up to 10 ms for a connection; null when none came or accept failed.
    std::unique_ptr<Socket> Accept();
    // The bound port (the system's choice after Listen with 0); 0 when not listening.
    std::uint16_t LocalPort() const;
    // Shuts the socket down first, so that a thread blocked in accept wakes.
    void Close();

private:
    int m_fd = -1;
};

// Resolves `port` for a passive stream socket of `family` (all interfaces, or the loopback address
// under ORVO_ONLY_LOCALHOST) and creates a socket for the first result. The caller frees
// `*results`; -1 when resolution or socket creation fails (nothing is left to free then).
int addrinfo_and_socket_for_family(std::uint16_t port, int family, addrinfo** results);

} // namespace orvo::network
