// Helpers of the TCP tests: frames with known bytes, a raw loopback listener and raw connections
// with bounded blocking reads, and polling with a deadline. Peers are 127.0.0.1 only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "orvo/network/image_header.h"
#include "tests/network/frame_test_support.h"

namespace orvo::test {

using namespace std::chrono_literals;

// A blocking TCP descriptor whose reads give up after `timeout`.
class raw_connection {
public:
    raw_connection() = default;
    explicit raw_connection(int fd) : fd_(fd) {}
    // The source is left at -1, so its destructor closes nothing and the descriptor keeps a single
    // owner.
    raw_connection(raw_connection&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    // Swaps rather than closes: the descriptor held here before moves into `o` and stays open
    // until `o` is closed or destroyed.
    raw_connection& operator=(raw_connection&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~raw_connection() { close(); }

    static raw_connection connect_to(std::uint16_t port, int receive_buffer = 0) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Set before connect() because TCP settles its window scaling in the handshake. 0 keeps
        // the system's default size.
        if (receive_buffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return raw_connection();
        }
        return raw_connection(fd);
    }

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // `timeout` covers all `n` bytes together, not each recv(). False means timeout, end of stream
    // or error, and bytes that came before it are already consumed. With `n` at 0 it returns true
    // without touching the socket.
    bool read_exactly(void* out, std::size_t n, std::chrono::milliseconds timeout = 10s) {
        auto* p = static_cast<std::uint8_t*>(out);
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (n > 0) {
            // Rounds down to whole milliseconds, so 0.4 ms left counts as 0 and ends the read. The
            // check below also keeps a negative value from poll(), which would wait forever on it.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd pf{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&pf, 1, static_cast<int>(left.count())) <= 0)
                return false;
            const ssize_t got = ::recv(fd_, p, n, 0);
            if (got <= 0)
                return false;
            p += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    // One frame of the stream: header, frame_bytes() pixel bytes, audio_size audio bytes.
    bool read_frame(test_frame& f, std::chrono::milliseconds timeout = 10s) {
        // Each of the three reads gets the full `timeout`, so a frame that trickles in may take up
        // to 30 s with the default.
        if (!read_exactly(&f.header, sizeof f.header, timeout))
            return false;
        // Both sizes come from the header just received, so it has to be read first.
        f.pixels.resize(f.header.frame_bytes());
        f.audio.resize(f.header.audio_size);
        return read_exactly(f.pixels.data(), f.pixels.size(), timeout) &&
               read_exactly(f.audio.data(), f.audio.size(), timeout);
    }
    bool write_all(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        while (n > 0) {
            // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to
            // a closed peer into an error return instead of a SIGPIPE that would end the test
            // process.
            const ssize_t put = ::send(fd_, p, n, MSG_NOSIGNAL);
            if (put <= 0)
                return false;
            p += put;
            n -= static_cast<std::size_t>(put);
        }
        return true;
    }
    bool write_frame(const test_frame& f) {
        return write_all(&f.header, sizeof f.header) && write_all(f.pixels.data(), f.pixels.size()) &&
               write_all(f.audio.data(), f.audio.size());
    }
    // Whether the peer has closed (or reset) the connection within `timeout`.
    bool peer_closed(std::chrono::milliseconds timeout) {
        pollfd pf{fd_, POLLIN, 0};
        if (::poll(&pf, 1, static_cast<int>(timeout.count())) <= 0)
            return false;
        std::uint8_t b;
        // Peeking leaves the byte for a later read. Unread data hides a close behind it: the
        // result is false until that data has been read.
        return ::recv(fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }
    // Closes with a reset instead of an orderly end.
    void reset() {
        // Lingering switched on with a time of 0 makes close() drop unsent data and send RST.
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close();
    }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        // Makes a second close() harmless, such as the destructor's after reset(); the kernel may
        // have given the old number to another descriptor by then.
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A listener on 127.0.0.1 at a port the kernel chose.
class raw_listener {
public:
    raw_listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // `a` still has port 0 here, which asks the kernel for a free one; getsockname() then
        // reads back its choice. If a step fails, port_ stays 0.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~raw_listener() { ::close(fd_); }
    raw_listener(const raw_listener&) = delete;
    raw_listener& operator=(const raw_listener&) = delete;

    std::uint16_t port() const { return port_; }
    raw_connection accept(std::chrono::milliseconds timeout = 10s) {
        pollfd pf{fd_, POLLIN, 0};
        if (::poll(&pf, 1, static_cast<int>(timeout.count())) <= 0)
            return raw_connection();
        // A failed accept() yields -1 and thus an invalid connection, just as a timeout does.
        return raw_connection(::accept(fd_, nullptr, nullptr));
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A 127.0.0.1 port with nothing listening on it just now.
inline std::uint16_t unused_port() {
    // The port is read before `l` is destroyed and closes its socket.
    raw_listener l;
    return l.port();
}

} // namespace orvo::test
