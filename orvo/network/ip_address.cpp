/*
 * Fills an address value from a socket address: the raw network-order number plus dotted text,
 * empty if conversion fails.
 */
#include "orvo/network/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace orvo::network {

void IpAddress::Set(const sockaddr_in& address) {
    m_number = address.sin_addr.s_addr;
    if (!::inet_ntop(AF_INET, &address.sin_addr, m_text, sizeof m_text))
        m_text[0] = '\0';
}

} // namespace orvo::network
