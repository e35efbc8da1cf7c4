// The frame that keep-alive repeats send, shared by every ZeroMQ frame server of the process: the
// frames sent with counter values 0, 25, 50, ... (all servers together) are cached. Read or written
// only with g_cache_mutex held.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "orvo/network/image_header.h"

namespace orvo::network {

extern std::mutex g_cache_mutex;
extern image_header g_header_cache;
extern std::vector<std::uint8_t> g_buffer_cache;
extern std::vector<std::uint8_t> g_audio_cache;
extern std::uint64_t g_cache_counter;

} // namespace orvo::network
