/*
 * Claims a name for the process by binding a Unix socket to it; while that socket is open, another
 * bind of the name fails.
 */
#include "orvo/app/service_checkin.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "orvo/core/logger.h"

namespace orvo {

int check_in_service(const char* name) {
    const std::string_view text = name ? name : "";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path[0] stays 0: the abstract namespace, no file is created.
    if (text.empty() || text.size() + 1 > sizeof(addr.sun_path)) {
        core::log()->error("Failed to check in Mach port: {}", std::strerror(ENAMETOOLONG));
        return -1;
    }
    std::memcpy(addr.sun_path + 1, text.data(), text.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        core::log()->error("Failed to check in Mach port: {}", std::strerror(errno));
        return -1;
    }
    // The length stops at the name's last byte, because every byte it covers counts in an abstract
    // name, trailing zeros too. For "abc" it is the offset of sun_path plus 1 plus 3.
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        // Saved first, as close may overwrite errno.
        const int err = errno;
        ::close(fd);
        core::log()->error("Failed to check in Mach port: {}", std::strerror(err));
        return -1;
    }
    return fd;
}

void setupMachPort(const char* name) {
    // The socket stays open (and the name taken) until the process ends.
    static int s_fd = -1;
    // After a failure s_fd is still -1, so a later call tries again.
    if (s_fd < 0)
        s_fd = check_in_service(name);
}

} // namespace orvo
