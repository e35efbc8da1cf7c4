#include "standalone/picture_pixels.h"

#include <algorithm>
#include <cstring>
#include <future>

namespace hyc {

namespace {

// 16-bit and float samples to bytes (same channel count) through the image module's conversion.
// 16-bit samples go through a table of that conversion; both split the samples over up to eight
// tasks, joined before returning.
void reduce_to_8bit(const orvo::image::image& img, std::size_t count, std::uint8_t* out) {
    std::vector<std::uint8_t> table;
    if (img.bits_per_channel == 16) {
        table.resize(65536);
        for (std::size_t v = 0; v < table.size(); ++v) {
            orvo::image::image::copy_pixel(table[v], static_cast<float>(v) / 65535.0f);
        }
    }
    const auto run = [&](std::size_t first, std::size_t last) {
        if (img.bits_per_channel == 16) {
            for (std::size_t i = first; i < last; ++i) {
                std::uint16_t v = 0;
                std::memcpy(&v, img.pixels + i * 2, 2);
                out[i] = table[v];
            }
        } else {
            for (std::size_t i = first; i < last; ++i) {
                float v = 0.0f;
                std::memcpy(&v, img.pixels + i * 4, 4);
                orvo::image::image::copy_pixel(out[i], v);
            }
        }
    };
    constexpr std::size_t min_per_task = 1 << 18;
    const std::size_t tasks = std::clamp<std::size_t>(count / min_per_task, 1, 8);
    const std::size_t per = (count + tasks - 1) / tasks;
    std::vector<std::future<void>> parts;
    for (std::size_t t = 1; t < tasks; ++t) {
        parts.push_back(std::async(std::launch::async, run, t * per, std::min(count, (t + 1) * per)));
    }
    run(0, std::min(count, per));
    for (std::future<void>& f : parts) {
        f.get();
    }
}

} // namespace

std::span<const std::uint8_t> picture_rgba8(const orvo::image::image& img, std::vector<std::uint8_t>& scratch) {
    const std::uint32_t w = img.get_width();
    const std::uint32_t h = img.get_height();
    const std::uint32_t channels = img.channels;
    const std::uint32_t bits = img.bits_per_channel;
    if (w == 0 || h == 0 || img.get_pixels() == nullptr || channels < 1 || channels > 4 ||
        (bits != 8 && bits != 16 && bits != 32)) {
        return {};
    }
    const std::size_t pixel_count = static_cast<std::size_t>(w) * h;
    const std::size_t rgba_bytes = pixel_count * 4;
    if (bits == 8 && channels == 4) {
        return {img.get_pixels(), rgba_bytes};
    }

    // Wider samples are never uploaded as if they were bytes.
    std::vector<std::uint8_t> reduced;
    const std::uint8_t* src = img.get_pixels();
    if (bits != 8) {
        reduced.resize(pixel_count * channels);
        reduce_to_8bit(img, reduced.size(), reduced.data());
        src = reduced.data();
        if (channels == 4) {
            scratch = std::move(reduced);
            return {scratch.data(), rgba_bytes};
        }
    }

    scratch.assign(rgba_bytes, 0);
    if (channels == 3) {
        orvo::image::image::convert<unsigned char, unsigned char>(w, h, src, 3, scratch.data(), 4, false, false);
    } else {
        // Grey (and grey + alpha) pictures show their grey in all three colour channels.
        for (std::size_t i = 0; i < pixel_count; ++i) {
            const std::uint8_t g = src[i * channels];
            scratch[i * 4 + 0] = scratch[i * 4 + 1] = scratch[i * 4 + 2] = g;
            scratch[i * 4 + 3] = channels == 2 ? src[i * 2 + 1] : 255;
        }
    }
    return {scratch.data(), rgba_bytes};
}

} // namespace hyc
