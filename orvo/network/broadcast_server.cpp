/*
 * Repeats the current payload to one port until told to stop. The worker gives up the mutex only
 * while it waits, so a new payload goes out with the next send. The port is stored without the
 * mutex, so open must come before worker.
 */
#include "orvo/network/broadcast_server.h"

#include <chrono>
#include <cstring>

namespace orvo::network {

namespace {
constexpr auto send_interval = std::chrono::seconds(1);
}

bool broadcast_server::open(const char* address, std::uint16_t port) {
    if (!m_socket.Open(address, port))
        return false;
    m_port = port;
    return true;
}

void broadcast_server::set_payload(const BroadcastInfo& info) {
    std::vector<std::uint8_t> bytes(sizeof info);
    std::memcpy(bytes.data(), &info, sizeof info);
    set_payload(std::move(bytes));
}

void broadcast_server::set_payload(std::vector<std::uint8_t> payload) {
    std::lock_guard lock(m_mutex);
    m_payload = std::move(payload);
}

void broadcast_server::worker() {
    std::unique_lock lock(m_mutex);
    // The request is never cleared, so a stop that comes before the worker still counts, and a
    // stopped object does not run again.
    if (m_stop_requested)
        return;
    m_running = true;
    while (m_running) {
        (void)m_socket.Send(m_port, m_payload.data(), static_cast<int>(m_payload.size()));
        m_wake.wait_for(lock, send_interval, [this] { return !m_running; });
    }
}

void broadcast_server::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop_requested = true;
        m_running = false;
    }
    m_wake.notify_all();
}

void broadcast_server::close() { m_socket.Close(); }

} // namespace orvo::network
