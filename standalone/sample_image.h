// The built-in 1920 x 1080 sample picture shown until the user opens a file: a deterministic scene of
// smooth luminance ramps, a grey step chart and colour patches that reach every exposure range.
// Packed 8-bit RGB, rows top first. Generated once on first use (thread-safe), then immutable.
#pragma once

#include <cstdint>

namespace imgs {
// The 1920 x 1080 x 3 bytes of the picture.
const std::uint8_t* sample_image_data();
} // namespace imgs

namespace sample_image {
std::uint32_t w();        // 1920
std::uint32_t h();        // 1080
std::uint32_t channels(); // 3
const std::uint8_t* data();
} // namespace sample_image

namespace hyc {
// Writes the picture into `out` (width x height x 3 bytes) for any size; the sample is 1920 x 1080.
void generate_sample_image(std::uint8_t* out, std::uint32_t width, std::uint32_t height);
} // namespace hyc
