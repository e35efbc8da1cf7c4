#include "orvo/app/frames_in_flight.h"

#include <utility>

namespace orvo::shell {

frame_buffer& frames_in_flight::add(frame_buffer buffer) {
    m_buffers.push_back(std::make_unique<frame_buffer>(buffer));
    return *m_buffers.back();
}

void frames_in_flight::complete_all_but_newest(std::size_t unfinished, const completion& done) {
    // Buffers with a back-end buffer complete in commit order; a record without one is done at once.
    std::size_t waiting = 0;
    for (auto it = m_buffers.rbegin(); it != m_buffers.rend(); ++it)
        waiting += (*it)->backend ? 1 : 0;
    while (!m_buffers.empty()) {
        frame_buffer& front = *m_buffers.front();
        if (front.backend) {
            if (waiting <= unfinished)
                break;
            --waiting;
        }
        std::unique_ptr<frame_buffer> owned = std::move(m_buffers.front());
        m_buffers.pop_front();
        if (done)
            done(*owned);
    }
    // Records without a back-end buffer behind a still unfinished one.
    for (auto it = m_buffers.begin(); it != m_buffers.end();) {
        if ((*it)->backend) {
            ++it;
            continue;
        }
        std::unique_ptr<frame_buffer> owned = std::move(*it);
        it = m_buffers.erase(it);
        if (done)
            done(*owned);
    }
}

} // namespace orvo::shell
