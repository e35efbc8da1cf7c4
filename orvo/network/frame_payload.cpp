/*
 * Hands out reusable byte buffers and packs a frame's pixels and audio into one of them. take
 * moves an idle buffer out of a mutex-guarded list, and the shared pointer it returns carries a
 * deleter that moves the bytes back when the last reference goes. The deleter holds the list
 * weakly, so a buffer that outlives the pool is simply freed.
 */
#include "orvo/network/frame_payload.h"

#include <cstring>
#include <utility>

namespace orvo::network {

frame_payload_pool::frame_payload_pool(std::size_t keep) : m_idle(std::make_shared<idle>()) { m_idle->keep = keep; }

std::shared_ptr<std::vector<std::uint8_t>> frame_payload_pool::take(std::size_t size) {
    auto* bytes = new std::vector<std::uint8_t>();
    {
        std::lock_guard lock(m_idle->mutex);
        // The buffer closest in size wastes the least when it has to grow.
        std::size_t best = m_idle->buffers.size();
        for (std::size_t i = 0; i < m_idle->buffers.size(); ++i)
            if (m_idle->buffers[i].capacity() >= size &&
                (best == m_idle->buffers.size() || m_idle->buffers[i].capacity() < m_idle->buffers[best].capacity()))
                best = i;
        // None is large enough: reuse the first, which resize then has to reallocate.
        if (best == m_idle->buffers.size() && !m_idle->buffers.empty())
            best = 0;
        if (best < m_idle->buffers.size()) {
            *bytes = std::move(m_idle->buffers[best]);
            m_idle->buffers.erase(m_idle->buffers.begin() + static_cast<std::ptrdiff_t>(best));
        }
    }
    // Only bytes beyond the buffer's old size are zeroed, so taking a returned buffer again at the
    // same size costs no fill.
    bytes->resize(size);
    return std::shared_ptr<std::vector<std::uint8_t>>(
        bytes, [home = std::weak_ptr<idle>(m_idle)](std::vector<std::uint8_t>* b) {
            std::unique_ptr<std::vector<std::uint8_t>> owned(b);
            if (const auto pool = home.lock()) {
                std::lock_guard lock(pool->mutex);
                if (pool->buffers.size() < pool->keep)
                    pool->buffers.push_back(std::move(*owned));
            }
        });
}

frame_payload copy_payload(const std::uint8_t* data, std::size_t size, const std::uint8_t* audio,
                           std::size_t audio_size, frame_payload_pool* pool) {
    auto bytes = pool ? pool->take(size + audio_size) : std::make_shared<std::vector<std::uint8_t>>(size + audio_size);
    // Skipping a zero size also keeps a null pointer away from memcpy.
    if (size)
        std::memcpy(bytes->data(), data, size);
    if (audio_size)
        std::memcpy(bytes->data() + size, audio, audio_size);
    return bytes;
}

} // namespace orvo::network
