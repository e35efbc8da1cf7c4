/*
 * Opens TCP connections, moves bytes over them and accepts incoming ones, on top of POSIX sockets.
 * A connection is made in one blocking call, or in steps where a pending attempt is kept between
 * calls and takes the place of the current descriptor only once it succeeds. Buffered reads drain
 * m_buffer through m_read_pos and m_left before asking the kernel for more. The raw reads go
 * straight to the descriptor, so bytes still in the buffer must be consumed before switching to
 * them, or the stream is seen out of order.
 */
#include "orvo/network/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orvo/network/socket_poll.h"

namespace orvo::network {

namespace {

bool env_begins_with_1(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '1';
}

// F_SETFL replaces the whole set of status flags, so the current ones are read first and only
// O_NONBLOCK is altered.
bool set_blocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    return ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// The list may mix IPv6 and IPv4 addresses, and the caller frees it. A null host is refused
// because getaddrinfo would resolve it to the loopback address.
addrinfo* resolve_stream(const char* host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (!host || ::getaddrinfo(host, std::to_string(port).c_str(), &hints, &results) != 0)
        return nullptr;
    return results;
}

int new_socket(const addrinfo& a) { return ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC, a.ai_protocol); }

} // namespace

// --- Socket ---

Socket::Socket() : m_buffer(std::make_unique<std::uint8_t[]>(buffer_size)) {}

Socket::Socket(int descriptor) : Socket() { m_fd = descriptor; }

Socket::~Socket() {
    Close();
    forget_attempt();
}

// m_candidate points into the m_results list, so both are cleared together. Calling this with
// nothing pending does nothing.
void Socket::forget_attempt() {
    if (m_candidate_fd >= 0)
        ::close(m_candidate_fd);
    m_candidate_fd = -1;
    if (m_results)
        ::freeaddrinfo(m_results);
    m_results = nullptr;
    m_candidate = nullptr;
}

bool Socket::connected(int fd) {
    // The descriptor was made non-blocking for the attempt. Left that way, Send would fail with
    // EAGAIN as soon as the send buffer is full.
    set_blocking(fd, true);
    Close();
    m_fd = fd;
    // m_fd owns the descriptor from here; without this reset forget_attempt would close the new
    // connection.
    m_candidate_fd = -1;
    forget_attempt();
    m_read_pos = 0;
    m_left = 0;
    return true;
}

bool Socket::Connect(const char* host, std::uint16_t port) {
    if (m_candidate_fd >= 0) {
        // Repeating connect on the pending descriptor tells how the attempt went: 0 or EISCONN is
        // success, EINPROGRESS or EALREADY means still under way, anything else drops it. While an
        // attempt is pending, `host` and `port` are not looked at.
        if (::connect(m_candidate_fd, m_candidate->ai_addr, m_candidate->ai_addrlen) == 0 || errno == EISCONN)
            return connected(m_candidate_fd);
        if (errno == EINPROGRESS || errno == EALREADY)
            return false;
        forget_attempt();
        return false;
    }
    m_results = resolve_stream(host, port);
    if (!m_results)
        return false;
    for (addrinfo* a = m_results; a; a = a->ai_next) {
        const int fd = new_socket(*a);
        if (fd < 0)
            continue;
        if (!set_blocking(fd, false)) {
            ::close(fd);
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0)
            return connected(fd);
        // The address list stays allocated, because the next call needs m_candidate->ai_addr.
        if (errno == EINPROGRESS) {
            m_candidate = a;
            m_candidate_fd = fd;
            return false;
        }
        ::close(fd);
    }
    forget_attempt();
    return false;
}

// Tries the resolved addresses in order. The current connection is closed only after a new one
// stands, so a failed call leaves it in use.
bool Socket::ConnectBlocking(const char* host, std::uint16_t port) {
    addrinfo* results = resolve_stream(host, port);
    bool ok = false;
    for (addrinfo* a = results; a && !ok; a = a->ai_next) {
        const int fd = new_socket(*a);
        if (fd < 0)
            continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            Close();
            m_fd = fd;
            m_read_pos = 0;
            m_left = 0;
            ok = true;
        } else {
            ::close(fd);
        }
    }
    if (results)
        ::freeaddrinfo(results);
    return ok;
}

int Socket::Send(const std::uint8_t* data, int size) {
    int sent = 0;
    // send may take only part of the data: with `size` 10 and a first send of 6, the next pass
    // sends the 4 bytes at data + 6.
    while (sent < size) {
        const ssize_t n = ::send(m_fd, data + sent, static_cast<std::size_t>(size - sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        sent += static_cast<int>(n);
    }
    return sent;
}

int Socket::GetSendBufSize() {
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &value, &len) != 0)
        return -1;
    return value;
}

int Socket::Recv(std::uint8_t* data, int size, int timeout_ms) {
    if (!detail::wait_readable(m_fd, timeout_ms))
        return -1;
    // A negative `size` would turn into a huge unsigned length, so it is raised to 0.
    return static_cast<int>(::recv(m_fd, data, static_cast<std::size_t>(std::max(size, 0)), 0));
}

int Socket::RecvBuffered(std::uint8_t* data, int size, int timeout_ms) {
    // Nothing asked for (or a negative size): nothing is read or copied.
    if (size <= 0)
        return 0;
    // With 100 bytes buffered and a `size` of 40, 40 are copied and 60 stay. The socket is not
    // asked to fill up a short result, so callers that need an exact count must loop.
    if (m_left > 0) {
        const int n = std::min(size, m_left);
        std::memcpy(data, m_buffer.get() + m_read_pos, static_cast<std::size_t>(n));
        m_read_pos += n;
        m_left -= n;
        return n;
    }
    m_read_pos = 0;
    // The buffer is empty at this point, so a large read can bypass it without disturbing the byte
    // order, and it saves a copy.
    if (size >= buffer_size)
        return Recv(data, size, timeout_ms);
    if (!detail::wait_readable(m_fd, timeout_ms)) {
        // A negative m_left counts as empty, since the code tests only for values above 0.
        m_left = -1;
        return -1;
    }
    const int got = static_cast<int>(::recv(m_fd, m_buffer.get(), buffer_size, 0));
    if (got <= 0) {
        m_left = got;
        return got;
    }
    // If 1000 bytes arrive for a `size` of 300, 300 are handed out, m_read_pos becomes 300 and
    // m_left 700.
    const int n = std::min(size, got);
    std::memcpy(data, m_buffer.get(), static_cast<std::size_t>(n));
    m_read_pos = n;
    m_left = got - n;
    return n;
}

bool Socket::ReadImpl(std::uint8_t*& data, int& size, int timeout_ms) {
    if (size <= 0)
        return true;
    const int n = RecvBuffered(data, size, timeout_ms);
    if (n == -1)
        return true;
    if (n <= 0)
        return false;
    data += n;
    size -= n;
    return true;
}

bool Socket::Read(std::uint8_t* data, int size, int timeout_ms) {
    int timeouts = 0;
    while (size > 0) {
        const int n = RecvBuffered(data, size, timeout_ms);
        if (n == -1) {
            if (++timeouts >= read_timeout_limit)
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        // Progress clears the count, so a slow peer is not given up while bytes keep coming. The
        // limit applies to waits in a row, not to the whole read.
        timeouts = 0;
        data += n;
        size -= n;
    }
    return true;
}

bool Socket::ReadRaw(std::uint8_t* data, int size, int timeout_ms) {
    int got = 0;
    while (got < size) {
        if (!detail::wait_readable(m_fd, timeout_ms))
            return false;
        const ssize_t n = ::recv(m_fd, data + got, static_cast<std::size_t>(size - got), 0);
        if (n <= 0)
            return false;
        got += static_cast<int>(n);
    }
    return true;
}

// There is no poll before recv, so on a blocking socket this waits as long as the peer stays
// silent.
int Socket::ReadUpTo(std::uint8_t* data, int size, int /*timeout_ms*/) {
    int got = 0;
    while (got < size) {
        const ssize_t n = ::recv(m_fd, data + got, static_cast<std::size_t>(size - got), 0);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<int>(n);
    }
    return got;
}

bool Socket::HasData() { return m_left > 0 || detail::wait_readable(m_fd, 0); }

int Socket::Close() {
    if (m_fd < 0)
        return 0;
    const int result = ::close(m_fd);
    m_fd = -1;
    m_read_pos = 0;
    m_left = 0;
    return result;
}

// --- ListenSocket ---

int addrinfo_and_socket_for_family(std::uint16_t port, int family, addrinfo** results) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    // Without AI_PASSIVE a null host resolves to the loopback address.
    hints.ai_flags = env_begins_with_1("ORVO_ONLY_LOCALHOST") ? 0 : AI_PASSIVE;
    *results = nullptr;
    if (::getaddrinfo(nullptr, std::to_string(port).c_str(), &hints, results) != 0 || !*results) {
        *results = nullptr;
        return -1;
    }
    // Only the first result is used, and Listen binds to that same entry, so socket and address
    // agree in family.
    const int fd = new_socket(**results);
    if (fd < 0) {
        ::freeaddrinfo(*results);
        *results = nullptr;
    }
    return fd;
}

ListenSocket::~ListenSocket() { Close(); }

bool ListenSocket::Listen(std::uint16_t port, int backlog) {
    Close();
    addrinfo* results = nullptr;
    int fd = -1;
    if (!env_begins_with_1("ORVO_ONLY_IPV4"))
        fd = addrinfo_and_socket_for_family(port, AF_INET6, &results);
    // A failed IPv6 try has already freed its list and left `results` null, so the variable can be
    // reused for IPv4.
    if (fd < 0)
        fd = addrinfo_and_socket_for_family(port, AF_INET, &results);
    if (fd < 0)
        return false;
    const int off = 0, on = 1;
    // This has to come before bind, after which the option can no longer be changed.
    if (results->ai_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const bool ok = ::bind(fd, results->ai_addr, results->ai_addrlen) == 0 && ::listen(fd, backlog) == 0;
    ::freeaddrinfo(results);
    if (!ok) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

std::unique_ptr<Socket> ListenSocket::Accept() {
    if (m_fd < 0 || !detail::wait_readable(m_fd, 10))
        return nullptr;
    const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::make_unique<Socket>(fd);
}

std::uint16_t ListenSocket::LocalPort() const {
    // sockaddr_storage is large enough for either family; ss_family then tells which structure
    // holds the port.
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
}

void ListenSocket::Close() {
    if (m_fd < 0)
        return;
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    m_fd = -1;
}

} // namespace orvo::network
