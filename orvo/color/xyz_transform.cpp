/*
 * Converts sRGB-encoded colours to XYZ scaled by 100 and back, behind the common colour transform
 * interface. from_rgb and to_rgb forward to rgb_to_xyz and xyz_to_rgb, which do the work. The plot
 * mappings ignore their arguments and return zeros, so neither a position nor a colour can be
 * recovered from them.
 */
#include "orvo/color/xyz_transform.h"

#include <cmath>

#include "orvo/color/chromaticities.h"

namespace orvo::color {

namespace {

// Values up to 0.04045, negatives included, take the linear segment, so pow never sees a negative
// base.
float srgb_decode(float c) { return c > 0.04045f ? std::pow((c + 0.055f) / 1.055f, 2.4f) : c / 12.92f; }

float srgb_encode(float c) { return c > 0.0031308f ? 1.055f * std::pow(c, 0.41666666f) - 0.055f : 12.92f * c; }

} // namespace

glm::vec3 xyz_transform::rgb_to_xyz(const glm::vec3& rgb) {
    const glm::vec3 linear(srgb_decode(rgb.r), srgb_decode(rgb.g), srgb_decode(rgb.b));
    // The matrix works on linear light, hence the decoding first; the factor 100 must match the
    // division in xyz_to_rgb.
    return rec709_rgb_to_xyz_matrix() * linear * 100.0f;
}

// The result is not clamped: XYZ outside the Rec.709 gamut gives components below 0 or above 1.
glm::vec3 xyz_transform::xyz_to_rgb(const glm::vec3& xyz) {
    const glm::vec3 linear = rec709_xyz_to_rgb_matrix() * (xyz / 100.0f);
    return {srgb_encode(linear.r), srgb_encode(linear.g), srgb_encode(linear.b)};
}

color_space xyz_transform::get_colorspace() const { return color_space::xyz; }

bool xyz_transform::has_color_shift(const glm::vec3&, ShiftType) const { return true; }

// The remapper is not called and neither reference point is written, so the caller's values in
// them survive.
glm::vec3 xyz_transform::get_color_shift(const glm::vec3&, const point_remapper&, ShiftType, glm::vec2&,
                                         glm::vec2&) const {
    return {0.0f, 0.0f, 0.0f};
}

glm::vec3 xyz_transform::from_rgb(const glm::vec3& rgb) const { return rgb_to_xyz(rgb); }

glm::vec3 xyz_transform::to_rgb(const glm::vec3& value) const { return xyz_to_rgb(value); }

glm::vec3 xyz_transform::from_xy(const glm::vec2&) const { return {0.0f, 0.0f, 0.0f}; }

glm::vec2 xyz_transform::to_xy(const glm::vec3&) const { return {0.0f, 0.0f}; }

glm::vec2 xyz_transform::to_xy_hl(const glm::vec3&) const { return {0.0f, 0.0f}; }

glm::vec3 xyz_transform::from_xy_hl(const glm::vec2&) const { return {0.0f, 0.0f, 0.0f}; }

glm::vec2 xyz_transform::to_xy_cl1(const glm::vec3&) const { return {0.0f, 0.0f}; }

glm::vec2 xyz_transform::to_xy_cl2(const glm::vec3&) const { return {0.0f, 0.0f}; }

glm::vec3 xyz_transform::from_xy_cl1(const glm::vec2&) const { return {0.0f, 0.0f, 0.0f}; }

glm::vec3 xyz_transform::from_xy_cl2(const glm::vec2&) const { return {0.0f, 0.0f, 0.0f}; }

glm::vec2 xyz_transform::to_xy_hl1(const glm::vec3&) const { return {0.0f, 0.0f}; }

glm::vec2 xyz_transform::to_xy_hl2(const glm::vec3&) const { return {0.0f, 0.0f}; }

glm::vec3 xyz_transform::from_xy_hl1(const glm::vec2&, const glm::vec2&, float, float) const {
    return {0.0f, 0.0f, 0.0f};
}

glm::vec3 xyz_transform::from_xy_hl2(const glm::vec2&, const glm::vec2&, float, float) const {
    return {0.0f, 0.0f, 0.0f};
}

} // namespace orvo::color
