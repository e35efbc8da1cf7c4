/*
 * Builds the socket path of an IPC stream and guards the file behind it through a server's life.
 * An id is checked first, its path is cleared before the bind, the bound file's identity is noted,
 * and that identity decides at shutdown whether the file may be unlinked.
 */
#include "orvo/network/zmq_utils.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "orvo/core/string_utils.h"

namespace orvo::network::zmq_utils {

std::string id_to_ipc(const char* id) {
    return core::string_utils::string_format_to("/tmp/vistrel_ipc_{}", id ? id : "");
}

std::string check_ipc_id(std::string_view id) {
    if (id.empty())
        return "empty stream id";
    for (const char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok)
            return fmt::format("stream id '{}' has a character other than A-Z a-z 0-9 . _ -", id);
    }
    // The fixed prefix takes 17 bytes, so with a limit of 107 an id of 90 characters passes and
    // one of 91 is refused.
    const std::string path = id_to_ipc(std::string(id).c_str());
    if (path.size() > max_ipc_path)
        return fmt::format("socket path '{}' is longer than {} bytes", path, max_ipc_path);
    return {};
}

std::string free_ipc_path(const std::string& path) {
    struct stat st {};
    // lstat looks at a link itself, not its target, so a link fails the socket test below.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? std::string{} : fmt::format("cannot inspect '{}': {}", path, std::strerror(errno));
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        return fmt::format("'{}' exists and is not a socket of this user", path);
    // ENOENT here means the file vanished after the lstat, which leaves the path free as wanted.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fmt::format("cannot remove the stale socket '{}': {}", path, std::strerror(errno));
    return {};
}

std::optional<file_identity> socket_identity(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return std::nullopt;
    return file_identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void remove_socket_file(const std::string& path, file_identity bound) {
    const std::optional<file_identity> now = socket_identity(path);
    // Both numbers must match, since an inode number is unique only within its device.
    if (now && now->device == bound.device && now->inode == bound.inode)
        ::unlink(path.c_str());
}

} // namespace orvo::network::zmq_utils
