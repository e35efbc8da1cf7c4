// UDP sockets of the socket layer: `UdpBroadcast` sends datagrams to one IPv4 (broadcast) address,
// `UdpListen` receives them on a port of every interface. Failures are reported as false, -1 or
// null; nothing is logged or thrown. One object is used by one thread at a time.
#pragma once

#include <cstdint>

#include "orvo/network/ip_address.h"

namespace orvo::network {

class UdpBroadcast {
public:
    UdpBroadcast() = default;
    ~UdpBroadcast();
    UdpBroadcast(const UdpBroadcast&) = delete;
    UdpBroadcast& operator=(const UdpBroadcast&) = delete;

    // `address` in dotted IPv4 form; the socket may broadcast (SO_BROADCAST).
    bool Open(const char* address, std::uint16_t port);
    // One datagram to the opened address and `port`; the sendto result.
    int Send(std::uint16_t port, const std::uint8_t* data, int size);
    void Close();

private:
    int m_fd = -1;
    std::uint32_t m_address = 0; // network byte order
};

class UdpListen {
public:
    // Largest datagram Read takes in; longer ones are cut.
    static constexpr int max_datagram = 2048;

    UdpListen() = default;
    ~UdpListen();
    UdpListen(const UdpListen&) = delete;
    UdpListen& operator=(const UdpListen&) = delete;

    // Binds `port` of every IPv4 interface (0: the system chooses), with SO_REUSEADDR and
    // SO_BROADCAST.
    bool Listen(std::uint16_t port);
    // Waits up to `timeout_ms` for one datagram and receives it into a buffer of the calling
    // thread, valid until that thread's next Read. Null on timeout or failure (`size` is then -1),
    // else the bytes, their count in `size` and their source in `sender`.
    const std::uint8_t* Read(int& size, IpAddress& sender, int timeout_ms);
    // The bound port; 0 when not listening.
    std::uint16_t LocalPort() const;
    void Close();

private:
    int m_fd = -1;
};

} // namespace orvo::network
