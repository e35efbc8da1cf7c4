#include "standalone/sample_image.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace hyc {

namespace {

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Hue (0..1) at full saturation and value, as RGB.
void hue_rgb(float h, float s, float v, float rgb[3]) {
    const float k[3] = {5.0f, 3.0f, 1.0f};
    for (int c = 0; c < 3; ++c) {
        const float t = std::fmod(k[c] + h * 6.0f, 6.0f);
        rgb[c] = v - v * s * std::max(0.0f, std::min({t, 4.0f - t, 1.0f}));
    }
}

} // namespace

// Layout from the top: a grey ramp from black to white over the full width (a third of the height);
// a band of colour patches, saturated above and pastel below, at rising brightness; and at the
// bottom a warm two-dimensional gradient on the left beside an eleven-step grey chart on the right.
void generate_sample_image(std::uint8_t* out, std::uint32_t width, std::uint32_t height) {
    if (out == nullptr || width == 0 || height == 0) {
        return;
    }
    const std::uint32_t band = height / 3;
    const float fw = static_cast<float>(width);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = out + static_cast<std::size_t>(y) * width * 3;
        for (std::uint32_t x = 0; x < width; ++x) {
            float rgb[3];
            const float fx = (static_cast<float>(x) + 0.5f) / fw;
            if (y < band) {
                rgb[0] = rgb[1] = rgb[2] = fx;
            } else if (y < 2 * band) {
                const std::uint32_t column = x * 8 / width;
                const bool pastel = (y - band) * 2 >= band;
                const float value = 0.35f + 0.65f * static_cast<float>(column % 4 + 1) / 4.0f;
                hue_rgb(static_cast<float>(column) / 8.0f, pastel ? 0.45f : 1.0f, value, rgb);
            } else {
                const float fy = static_cast<float>(y - 2 * band) / static_cast<float>(std::max(1u, height - 2 * band));
                if (x < width / 2) {
                    const float l = std::pow(fx * 2.0f, 1.2f) * (1.0f - 0.6f * fy);
                    rgb[0] = l;
                    rgb[1] = l * 0.78f;
                    rgb[2] = l * 0.62f;
                } else {
                    const std::uint32_t step = (x - width / 2) * 11 / (width - width / 2);
                    rgb[0] = rgb[1] = rgb[2] = static_cast<float>(step) / 10.0f;
                }
            }
            for (int c = 0; c < 3; ++c) {
                row[x * 3 + c] = to_byte(rgb[c]);
            }
        }
    }
}

} // namespace hyc

namespace imgs {

const std::uint8_t* sample_image_data() {
    static const std::vector<std::uint8_t> pixels = [] {
        std::vector<std::uint8_t> p(std::size_t{1920} * 1080 * 3);
        hyc::generate_sample_image(p.data(), 1920, 1080);
        return p;
    }();
    return pixels.data();
}

} // namespace imgs

namespace sample_image {

std::uint32_t w() { return 1920; }
std::uint32_t h() { return 1080; }
std::uint32_t channels() { return 3; }
const std::uint8_t* data() { return imgs::sample_image_data(); }

} // namespace sample_image
