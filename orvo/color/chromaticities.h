// RGB-to-XYZ matrices from primaries and white point, and the Rec.709/D65 pair built once on first
// use (thread-safe: the first caller builds, concurrent callers wait). Read-only afterwards.
#pragma once

#include <glm/mat3x3.hpp>

namespace orvo::color {

// CIE 1931 xy coordinates of the three primaries and the white.
struct rgb_chromaticities {
    float red_x, red_y;
    float green_x, green_y;
    float blue_x, blue_y;
    float white_x, white_y;
};

inline constexpr rgb_chromaticities rec709_chromaticities{0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f};

// Linear RGB to XYZ with the white's Y equal to 1 (column-major, M * rgb). Degenerate primaries
// (collinear, or a y of 0) give non-finite entries.
glm::mat3 rgb_to_xyz_from_chromaticities(const rgb_chromaticities& c);

const glm::mat3& rec709_rgb_to_xyz_matrix();
const glm::mat3& rec709_xyz_to_rgb_matrix();

} // namespace orvo::color
