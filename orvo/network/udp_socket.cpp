/*
 * Sends and receives IPv4 datagrams. The sender checks and stores its destination address when
 * opened and takes the port anew with each datagram; the listener binds a port, then polls before
 * each receive. Opening either one again closes its previous socket first.
 */
#include "orvo/network/udp_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "orvo/network/socket_poll.h"

namespace orvo::network {

namespace {

void close_fd(int& fd) {
    if (fd < 0)
        return;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    fd = -1;
}

} // namespace

UdpBroadcast::~UdpBroadcast() { Close(); }

bool UdpBroadcast::Open(const char* address, std::uint16_t port) {
    Close();
    in_addr destination{};
    // inet_pton accepts only dotted IPv4 text, so a host name fails here and no lookup is made.
    if (!address || ::inet_pton(AF_INET, address, &destination) != 1)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* results = nullptr;
    if (::getaddrinfo(address, std::to_string(port).c_str(), &hints, &results) != 0)
        return false;
    const int on = 1;
    // Close has set m_fd to -1, which lets the loop run until the first socket that accepts
    // SO_BROADCAST.
    for (addrinfo* a = results; a && m_fd < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0)
            m_fd = fd;
        else
            ::close(fd);
    }
    ::freeaddrinfo(results);
    if (m_fd < 0)
        return false;
    // Stored as inet_pton delivers it, in network byte order, so Send copies it without
    // conversion.
    m_address = destination.s_addr;
    return true;
}

int UdpBroadcast::Send(std::uint16_t port, const std::uint8_t* data, int size) {
    // Cast to size_t, a negative size would become a huge length. A size of 0 is allowed and sends
    // an empty datagram.
    if (size < 0)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = m_address;
    return static_cast<int>(::sendto(m_fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL,
                                     reinterpret_cast<const sockaddr*>(&to), sizeof to));
}

void UdpBroadcast::Close() { close_fd(m_fd); }

UdpListen::~UdpListen() { Close(); }

bool UdpListen::Listen(std::uint16_t port) {
    Close();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

const std::uint8_t* UdpListen::Read(int& size, IpAddress& sender, int timeout_ms) {
    // One buffer per thread: listeners on different threads never share received bytes.
    thread_local std::uint8_t buffer[max_datagram];
    // Set before any exit, so that every null return comes with -1. An empty datagram is
    // different: the pointer is non-null and `size` is 0.
    size = -1;
    if (m_fd < 0 || !detail::wait_readable(m_fd, timeout_ms))
        return nullptr;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    // Readiness from poll does not guarantee a datagram, since the kernel may still discard it;
    // MSG_DONTWAIT keeps that case from blocking past the timeout. Of a 3000-byte datagram the
    // first 2048 bytes are kept and the rest is lost.
    const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0)
        return nullptr;
    size = static_cast<int>(n);
    sender.Set(from);
    return buffer;
}

std::uint16_t UdpListen::LocalPort() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // After Listen with port 0, getsockname is what reveals the port the system picked.
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

void UdpListen::Close() { close_fd(m_fd); }

} // namespace orvo::network
