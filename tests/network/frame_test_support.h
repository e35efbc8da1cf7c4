// Frames with a recognisable pattern and a bounded wait, shared by the frame-stream tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "orvo/network/image_header.h"

namespace orvo::test {

using namespace std::chrono_literals;

struct test_frame {
    network::image_header header;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> audio;
};

inline test_frame make_frame(network::pixel_format format, std::uint32_t w, std::uint32_t h, std::uint32_t seed,
                             std::size_t audio_bytes = 0, std::uint32_t bytes_per_pixel = 3) {
    test_frame f;
    f.header.format = format;
    f.header.width = w;
    f.header.height = h;
    f.header.bytes_per_pixel = bytes_per_pixel;
    f.header.carried_104 = seed; // marks the frame in what arrives
    f.header.audio_size = audio_bytes;
    f.pixels.resize(f.header.frame_bytes());
    for (std::size_t i = 0; i < f.pixels.size(); ++i)
        f.pixels[i] = static_cast<std::uint8_t>((i * 31 + seed * 7) ^ (i >> 8));
    f.audio.resize(audio_bytes);
    for (std::size_t i = 0; i < f.audio.size(); ++i)
        f.audio[i] = static_cast<std::uint8_t>(i * 13 + seed);
    return f;
}

// Polls `condition` until it holds or the deadline passes.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

} // namespace orvo::test
