// Conversions between RGB and YCbCr for BT.601, BT.709 and BT.2020, with a per-channel offset and
// scale for any code range. The matrices are derived from the luminance weights on the first call
// (thread-safe) and read-only afterwards: any thread, no allocation, never throws.
#pragma once

#include <cstdint>

#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>

namespace orvo::network {
// YCbCr matrix selector of the frame-transport types (-1 unknown, 0 ccir601, 1 rec709, 2 rec2020).
enum class color_space : std::int32_t;
} // namespace orvo::network

namespace orvo::color::convert {

// 0 selects BT.601, 2 BT.2020 and every other value BT.709.
// (forward * rgb) / scale - offset, per channel; a scale channel of 0 gives a non-finite channel.
glm::vec3 rgb_to_ycbcr(const glm::vec3& rgb, network::color_space space, const glm::vec3& offset,
                       const glm::vec3& scale);
// inverse * ((ycbcr + offset) * scale), each channel clamped to [0, 1] (NaN gives 1).
glm::vec3 ycbcr_to_rgb(const glm::vec3& ycbcr, network::color_space space, const glm::vec3& offset,
                       const glm::vec3& scale);
// The same without the clamp.
glm::vec3 ycbcr_to_rgb_nc(const glm::vec3& ycbcr, network::color_space space, const glm::vec3& offset,
                          const glm::vec3& scale);

glm::mat3 rgb_to_ycbcr_mat(network::color_space space);
glm::mat3 ycbcr_to_rgb_mat(network::color_space space);

} // namespace orvo::color::convert
