// The bytes of one frame (pixels, then audio) as the TCP sessions write them: copied once by the
// server and shared by every session that queues the frame. Buffers come back to their pool when the
// last session has written them, so a steady stream reuses them. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orvo::network {

using frame_payload = std::shared_ptr<const std::vector<std::uint8_t>>;

class frame_payload_pool {
public:
    // `keep`: the most idle buffers kept for reuse; more are freed as they come back.
    explicit frame_payload_pool(std::size_t keep);
    // A buffer of exactly `size` bytes (contents unspecified) that returns here when its last owner
    // lets go; the pool may be destroyed first.
    std::shared_ptr<std::vector<std::uint8_t>> take(std::size_t size);

private:
    struct idle {
        std::mutex mutex;
        std::vector<std::vector<std::uint8_t>> buffers;
        std::size_t keep = 0;
    };
    std::shared_ptr<idle> m_idle;
};

// A payload of its own holding a copy of the pixels and the audio.
frame_payload copy_payload(const std::uint8_t* data, std::size_t size, const std::uint8_t* audio,
                           std::size_t audio_size, frame_payload_pool* pool = nullptr);

} // namespace orvo::network
