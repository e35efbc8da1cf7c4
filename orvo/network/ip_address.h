// An IPv4 address with its dotted text, as the socket layer reports the sender of a datagram.
// A plain value; no thread rule beyond that of any value.
#pragma once

#include <cstdint>

struct sockaddr_in;

namespace orvo::network {

class IpAddress {
public:
    // Takes the IPv4 address of `address`; the text is its dotted form (at most 15 characters).
    void Set(const sockaddr_in& address);

    std::uint32_t Number() const { return m_number; } // network byte order
    const char* Text() const { return m_text; }

private:
    std::uint32_t m_number = 0;
    char m_text[17] = {};
};

} // namespace orvo::network
