/*
 * Keeps recent button events with their server times and hands them back in local time. Every time
 * passed in also refines the offset between the two clocks, which take() adds to the event it
 * finds.
 */
#include "orvo/app/button_stamps.h"

namespace orvo::shell {

// The signed difference carries over the wrap: from 0xFFFFFFF0 to 0x10 is +32 ms.
double button_stamps::unwrap(std::uint32_t server_ms, double local_now) {
    // The 32-bit clock wraps after 49 days: each time is taken as the nearest to the last one.
    if (m_last_ms)
        m_server_s += static_cast<double>(static_cast<std::int32_t>(server_ms - *m_last_ms)) / 1000.0;
    else
        m_server_s = static_cast<double>(server_ms) / 1000.0;
    m_last_ms = server_ms;
    const double offset = local_now - m_server_s;
    // Delivery delay only adds to the difference, so the smallest one seen is the closest
    // estimate.
    if (!m_have_offset || offset < m_offset) {
        m_offset = offset;
        m_have_offset = true;
    }
    return m_server_s;
}

void button_stamps::note_time(std::uint32_t server_ms, double local_now) { unwrap(server_ms, local_now); }

void button_stamps::note(int button, bool press, std::uint32_t server_ms, double x, double y, double root_x,
                         double root_y, double local_now) {
    const double server_s = unwrap(server_ms, local_now);
    if (m_events.size() == capacity)
        m_events.pop_front();
    m_events.push_back({button, press, server_s, x, y, root_x, root_y});
}

std::optional<button_stamps::stamp> button_stamps::take(int button, bool press) {
    for (auto it = m_events.begin(); it != m_events.end(); ++it) {
        if (it->button != button || it->press != press)
            continue;
        const stamp s{it->server_s + m_offset, it->x, it->y, it->root_x, it->root_y};
        // Events older than the match go too, so later calls can't return them.
        m_events.erase(m_events.begin(), it + 1);
        return s;
    }
    return std::nullopt;
}

} // namespace orvo::shell
