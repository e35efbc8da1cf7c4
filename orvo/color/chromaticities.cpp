/*
 * Scales the XYZ direction of each primary so that RGB (1, 1, 1) lands on the white point; the
 * Rec.709 inverse is derived from the forward matrix, which keeps the two a matching pair.
 */
#include "orvo/color/chromaticities.h"

#include <glm/matrix.hpp>
#include <glm/vec3.hpp>

namespace orvo::color {

namespace {

// Y is fixed at 1, so the white 0.3127, 0.3290 becomes about (0.9505, 1, 1.0891).
glm::vec3 xyz_of(float x, float y) { return {x / y, 1.0f, (1.0f - x - y) / y}; }

float det3(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c) {
    return a.x * (b.y * c.z - c.y * b.z) - b.x * (a.y * c.z - c.y * a.z) + c.x * (a.y * b.z - b.y * a.z);
}

} // namespace

glm::mat3 rgb_to_xyz_from_chromaticities(const rgb_chromaticities& c) {
    const glm::vec3 r = xyz_of(c.red_x, c.red_y);
    const glm::vec3 g = xyz_of(c.green_x, c.green_y);
    const glm::vec3 b = xyz_of(c.blue_x, c.blue_y);
    const glm::vec3 w = xyz_of(c.white_x, c.white_y);
    // Scales of the primaries so that they add up to the white: Cramer's rule on [r g b] * s = w.
    const float inv_det = 1.0f / det3(r, g, b);
    // The white takes the place of the column being solved for; keep the argument order, as
    // swapping two columns flips the sign.
    const float sr = det3(w, g, b) * inv_det;
    const float sg = det3(r, w, b) * inv_det;
    const float sb = det3(r, g, w) * inv_det;
    return glm::mat3(r * sr, g * sg, b * sb);
}

const glm::mat3& rec709_rgb_to_xyz_matrix() {
    static const glm::mat3 m = rgb_to_xyz_from_chromaticities(rec709_chromaticities);
    return m;
}

const glm::mat3& rec709_xyz_to_rgb_matrix() {
    static const glm::mat3 m = glm::inverse(rec709_rgb_to_xyz_matrix());
    return m;
}

} // namespace orvo::color
