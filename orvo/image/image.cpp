// The record itself: constructors, ownership, pixel accessors and channel conversion.
#include "orvo/image/image.h"

#include <cmath>
#include <cstring>
#include <future>

#include "orvo/core/logger.h"

namespace orvo::image {

namespace {

// Truncation toward zero keeping the low 8 bits; values without an integer meaning give 0.
std::uint8_t low_byte(float v) {
    if (!(std::fabs(v) < 2147483648.0f))
        return 0;
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(v));
}

} // namespace

void apple_convert_rgb_to_rgba_8(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width,
                                 std::uint32_t height) {
    const std::uint64_t n = std::uint64_t(width) * height;
    for (std::uint64_t i = 0; i < n; ++i) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 255;
        src += 3;
        dst += 4;
    }
}

image::image(std::uint16_t w, std::uint16_t h, std::uint8_t c, const glm::vec3& colour) {
    DEBUG_ASSERT(c <= 4, core::OrvoModule, "image: the fill colour has four channels at most");
    const std::uint8_t pattern[4] = {low_byte(colour.r), low_byte(colour.g), low_byte(colour.b), 255};
    const std::uint64_t count = std::uint64_t(w) * h;
    std::uint8_t* out = allocate_pixels(count * c);
    for (std::uint64_t i = 0; i < count; ++i)
        for (std::uint8_t k = 0; k < c; ++k)
            *out++ = k < 4 ? pattern[k] : 255;
    width = w;
    height = h;
    channels = c;
}

image::image(std::uint16_t w, std::uint16_t h, std::uint8_t c, const std::uint8_t* data) {
    const std::uint64_t bytes = std::uint64_t(w) * h * c;
    std::uint8_t* out = allocate_pixels(bytes);
    if (bytes)
        std::memcpy(out, data, bytes);
    width = w;
    height = h;
    channels = c;
}

image::image(std::uint16_t w, std::uint16_t h, std::uint8_t c, std::uint8_t* data, bool wrap) {
    if (wrap) {
        pixels = data;
        owns_pixels = false;
    } else {
        const std::uint64_t bytes = std::uint64_t(w) * h * c;
        std::uint8_t* out = allocate_pixels(bytes);
        if (bytes)
            std::memcpy(out, data, bytes);
    }
    width = w;
    height = h;
    channels = c;
}

image::image(std::uint8_t* data, std::uint32_t size, std::uint8_t c) {
    channels = c;
    load(data, size, c);
}

image::image(const std::string& path) { load(path); }

image::~image() = default;

image::image(image&& other) noexcept { *this = std::move(other); }

image& image::operator=(image&& other) noexcept {
    if (this == &other)
        return *this;
    icc_bytes = std::move(other.icc_bytes);
    icc_name = std::move(other.icc_name);
    storage_ = std::move(other.storage_);
    pixels = other.pixels;
    width = other.width;
    height = other.height;
    channels = other.channels;
    bits_per_channel = other.bits_per_channel;
    owns_pixels = other.owns_pixels;
    format = other.format;
    other.icc_bytes.clear();
    other.icc_name.clear();
    other.pixels = nullptr;
    other.width = other.height = 0;
    other.channels = 0;
    other.bits_per_channel = 8;
    other.owns_pixels = true;
    return *this;
}

std::uint8_t* image::allocate_pixels(std::uint64_t bytes) {
    storage_.reset(new std::uint8_t[bytes ? bytes : 1]);
    pixels = storage_.get();
    owns_pixels = true;
    return pixels;
}

void image::release_pixels() {
    storage_.reset();
    pixels = nullptr;
    owns_pixels = true;
}

void image::reset_for_load() {
    release_pixels();
    width = height = 0;
    refused_width = refused_height = 0;
    incomplete = false;
    icc_bytes.clear();
    icc_name.clear();
    bits_per_channel = 8;
}

glm::vec3 image::get_pixel(std::uint32_t x, std::uint32_t y) const {
    if (x >= width || y >= height || !pixels)
        return glm::vec3(0.0f);
    const std::uint8_t* p = pixels + (std::uint64_t(y) * width + x) * channels;
    return glm::vec3(p[0], p[1], p[2]);
}

void image::set_pixel(std::uint32_t x, std::uint32_t y, const glm::vec3& colour) {
    if (x >= width || y >= height || !pixels)
        return;
    std::uint8_t* p = pixels + (std::uint64_t(y) * width + x) * channels;
    p[0] = low_byte(colour.r);
    p[1] = low_byte(colour.g);
    p[2] = low_byte(colour.b);
}

void image::copy_pixel(std::uint8_t& out, float in) {
    const float clamped = in < 0.0f ? 0.0f : (in > 1.0f ? 1.0f : in);
    out = static_cast<std::uint8_t>(std::lroundf(clamped * 255.0f));
}

template <>
void image::convert_image_parallel<unsigned char, unsigned char>(std::uint32_t width, std::uint32_t height,
                                                                 const unsigned char* src, std::uint8_t sc,
                                                                 unsigned char* dst, std::uint8_t dc,
                                                                 std::uint32_t first, std::uint32_t last,
                                                                 bool flip_vertical, bool reverse_channels) {
    if (width == 0)
        return;
    for (std::uint64_t p = first; p < last; ++p) {
        const std::uint64_t x = p % width;
        const std::uint64_t y = p / width;
        const std::uint64_t row = flip_vertical ? height - 1 - y : y;
        const std::uint64_t s = std::uint64_t(sc) * (row * width + x);
        const std::uint64_t d = std::uint64_t(dc) * p;
        for (int k = 0; k < 3; ++k)
            copy_pixel(dst[d + k], src[reverse_channels ? s + sc - 1 - k : s + k]);
        if (dc == 4) {
            if (sc == 4)
                copy_pixel(dst[d + 3], src[reverse_channels ? s : s + 3]);
            else
                dst[d + 3] = 255;
        }
    }
}

template <>
bool image::convert<unsigned char, unsigned char>(std::uint32_t width, std::uint32_t height,
                                                  const unsigned char* src, std::uint8_t sc, unsigned char* dst,
                                                  std::uint8_t dc, bool flip_vertical, bool reverse_channels) {
    DEBUG_ASSERT((sc == 3 || sc == 4) && (dc == 3 || dc == 4), core::OrvoModule,
                 "convert: channel counts are 3 or 4");
    if (sc == 3 && dc == 4 && !flip_vertical && !reverse_channels) {
        apple_convert_rgb_to_rgba_8(src, dst, width, height);
        return true;
    }
    // Pixel indices are 32-bit: 65535 x 65535 fits.
    const std::uint64_t n = std::uint64_t(width) * height;
    std::future<void> tasks[8];
    for (std::uint64_t i = 0; i < 8; ++i) {
        const auto first = static_cast<std::uint32_t>(i * n / 8);
        const auto last = static_cast<std::uint32_t>((i + 1) * n / 8);
        tasks[i] = std::async(std::launch::async, [=] {
            convert_image_parallel<unsigned char, unsigned char>(width, height, src, sc, dst, dc, first, last,
                                                                 flip_vertical, reverse_channels);
        });
    }
    for (auto& t : tasks)
        t.get();
    return true;
}

} // namespace orvo::image
