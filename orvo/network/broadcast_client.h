// Discovery listener: receives the senders' BroadcastInfo records on a UDP port and keeps the latest
// record of every sender in a table keyed "ip:port" (the sender's address as seen, the advertised
// port), at most `max_entries` of them, the least recently refreshed leaving first. The owner
// listens, runs `worker` on a thread of its own and ends it with `stop`; the table may be read from
// any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>

#include "orvo/network/broadcast_info.h"
#include "orvo/network/udp_socket.h"

namespace orvo::network {

class broadcast_client {
public:
    static constexpr std::size_t max_entries = 256;

    bool listen(std::uint16_t port);
    std::uint16_t local_port() const { return m_socket.LocalPort(); }
    // Takes in every pending datagram, then waits a second, until stop.
    void worker();
    // Ends the worker within a moment (also one that has not begun yet).
    void stop();
    bool running() const { return m_running; }
    void close();

    // One datagram as the worker takes it: records shorter than 172 bytes, with another magic or
    // version, or with port 0 or above 65535 are ignored (false); longer ones are cut to 172 bytes.
    bool take(std::span<const std::uint8_t> datagram, const char* sender_ip);

    std::unordered_map<std::string, BroadcastInfo> table() const;
    void clear();

private:
    struct entry {
        BroadcastInfo info;
        std::uint64_t refreshed; // order of the last update
    };

    UdpListen m_socket;
    std::atomic<bool> m_running{false};
    bool m_stop_requested = false;
    std::mutex m_wake_mutex;
    std::condition_variable m_wake;
    mutable std::mutex m_table_mutex;
    std::unordered_map<std::string, entry> m_table;
    std::uint64_t m_updates = 0;
};

} // namespace orvo::network
