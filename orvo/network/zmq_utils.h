// Endpoint names of the ZeroMQ frame streams and the checks an IPC endpoint passes before it is
// bound or connected. Free of state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::network::zmq_utils {

// "/tmp/vistrel_ipc_{id}".
std::string id_to_ipc(const char* id);

// Longest socket path the system takes (sockaddr_un::sun_path without its NUL).
inline constexpr std::size_t max_ipc_path = 107;

// An IPC stream id is one or more of [A-Za-z0-9._-], so that it names a file of /tmp and nothing
// else, and its path fits max_ipc_path. Returns "" when usable, else the reason.
std::string check_ipc_id(std::string_view id);

// Makes `path` free for a bind: a socket file left there by this user is removed; anything else
// (another user's socket, a regular file, a link, a folder) stays and the answer is the reason.
// Returns "" when the path is free.
std::string free_ipc_path(const std::string& path);

// Which file a socket path names (device and inode), so that a server removes only the socket it bound.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};
// The identity of the socket file at `path`; nullopt when there is none.
std::optional<file_identity> socket_identity(const std::string& path);
// Removes the socket file at `path` when it is still the one named by `bound` (another server may
// have replaced it since).
void remove_socket_file(const std::string& path, file_identity bound);

} // namespace orvo::network::zmq_utils
