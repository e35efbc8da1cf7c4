/*
 * Listens for broadcast datagrams and keeps a table of their senders. worker loops on its caller's
 * thread: it reads what is pending, hands each datagram to take, then sleeps until the next wake
 * or a stop. take checks a record and stores it under the table mutex, which table and clear
 * share; a second mutex covers the changes of the stop flags.
 */
#include "orvo/network/broadcast_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace orvo::network {

namespace {

constexpr auto idle_wait = std::chrono::seconds(1);
constexpr int datagram_wait_ms = 10;
// Datagrams taken in per wake before the worker looks at its flag again.
constexpr int drain_limit = 4096;

std::int64_t system_time_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

bool broadcast_client::listen(std::uint16_t port) { return m_socket.Listen(port); }

void broadcast_client::worker() {
    {
        std::lock_guard lock(m_wake_mutex);
        // A stop that came before the worker started must still count; setting m_running here
        // would undo it.
        if (m_stop_requested)
            return;
        m_running = true;
    }
    while (m_running) {
        int size = 0;
        IpAddress sender;
        const std::uint8_t* bytes = m_socket.Read(size, sender, datagram_wait_ms);
        // Everything that is pending is taken in at each wake, so that no sender crowds out another.
        for (int n = 0; bytes && n < drain_limit && m_running; ++n) {
            take({bytes, static_cast<std::size_t>(size)}, sender.Text());
            bytes = m_socket.Read(size, sender, 0);
        }
        std::unique_lock lock(m_wake_mutex);
        // stop changes the flag under this mutex, so its notification cannot slip in between the
        // test and the wait.
        m_wake.wait_for(lock, idle_wait, [this] { return !m_running; });
    }
}

void broadcast_client::stop() {
    {
        std::lock_guard lock(m_wake_mutex);
        m_stop_requested = true;
        m_running = false;
    }
    m_wake.notify_all();
}

void broadcast_client::close() { m_socket.Close(); }

bool broadcast_client::take(std::span<const std::uint8_t> datagram, const char* sender_ip) {
    BroadcastInfo record;
    // A longer datagram passes and its tail is ignored.
    if (datagram.size() < sizeof record || !sender_ip)
        return false;
    std::memcpy(&record, datagram.data(), sizeof record);
    if (std::memcmp(record.magic, "OVRO", 4) != 0 || record.version != 1)
        return false;
    if (record.port == 0 || record.port > 65535)
        return false;
    // The address the datagram came from replaces the one it states; clearing first and copying at
    // most size - 1 characters keeps the text terminated.
    std::memset(record.ip, 0, sizeof record.ip);
    std::memcpy(record.ip, sender_ip, std::min(std::strlen(sender_ip), sizeof record.ip - 1));
    const std::string key = std::string(record.ip) + ":" + std::to_string(record.port);
    record.last_seen = system_time_us();

    std::lock_guard lock(m_table_mutex);
    auto it = m_table.find(key);
    // A known key is refreshed in place; a new one in a full table pushes out the entry with the
    // lowest refreshed number, a count of updates that clock changes cannot disturb.
    if (it == m_table.end() && m_table.size() >= max_entries) {
        const auto oldest = std::min_element(m_table.begin(), m_table.end(), [](const auto& a, const auto& b) {
            return a.second.refreshed < b.second.refreshed;
        });
        m_table.erase(oldest);
    }
    m_table[key] = entry{record, ++m_updates};
    return true;
}

std::unordered_map<std::string, BroadcastInfo> broadcast_client::table() const {
    std::lock_guard lock(m_table_mutex);
    // A copy, so the caller reads it without holding the lock.
    std::unordered_map<std::string, BroadcastInfo> out;
    for (const auto& [key, e] : m_table)
        out.emplace(key, e.info);
    return out;
}

void broadcast_client::clear() {
    std::lock_guard lock(m_table_mutex);
    m_table.clear();
}

} // namespace orvo::network
