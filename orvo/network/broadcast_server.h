// Discovery sender: broadcasts one payload (normally a BroadcastInfo) once per second to a UDP
// address and port. The owner opens it, runs `worker` on a thread of its own and ends it with
// `stop`; `set_payload` and `stop` may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "orvo/network/broadcast_info.h"
#include "orvo/network/udp_socket.h"

namespace orvo::network {

class broadcast_server {
public:
    // `address`: a dotted IPv4 (broadcast) address.
    bool open(const char* address, std::uint16_t port);
    void set_payload(const BroadcastInfo& info);
    void set_payload(std::vector<std::uint8_t> payload);
    // Sends the payload, then waits a second, until stop; send failures are ignored.
    void worker();
    // Ends the worker within a moment (also one that has not begun yet).
    void stop();
    bool running() const { return m_running; }
    void close();

private:
    UdpBroadcast m_socket;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_running{false};
    bool m_stop_requested = false;
    std::vector<std::uint8_t> m_payload;
    std::mutex m_mutex; // guards the payload and the stop request
    std::condition_variable m_wake;
};

} // namespace orvo::network
