// Waiting on one descriptor, shared by the socket classes. Any thread.
#pragma once

#include <poll.h>

namespace orvo::network::detail {

// True when `fd` has data (or a closed peer, or an error a read will report) within `timeout_ms`.
inline bool wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

} // namespace orvo::network::detail
