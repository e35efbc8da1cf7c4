/*
 * Converts colours to and from L*a*b* by way of XYZ and lets a point remapper move the a/b part of
 * a colour. A wheel shift runs from_rgb, to_xy, the remapper, from_xy and to_rgb in that order,
 * carrying the original lightness around the plot. The two static conversions hold the arithmetic,
 * and the virtual from_rgb and to_rgb forward to them.
 */
#include "orvo/color/lab_transform.h"

#include <algorithm>
#include <cmath>

#include "orvo/color/transform_math.h"
#include "orvo/color/xyz_transform.h"

namespace orvo::color {

namespace {

constexpr float white_x = 95.047f;
constexpr float white_y = 100.0f;
constexpr float white_z = 108.883f;
constexpr float epsilon = 0.008856452f;

// Below epsilon a straight line replaces the cube root, whose slope grows without bound towards 0.
// At t = 0 it gives 0.13793103, and 116 x 0.13793103 - 16 makes L 0.
float lab_f(float t) { return t > epsilon ? std::cbrt(t) : 7.7870374f * t + 0.13793103f; }

float lab_f_inverse(float f) {
    const float f3 = f * f * f;
    // Tests the cube against the same epsilon, so each value returns through the branch it came
    // from. 903.2963 is 116 x 7.7870374, which makes the line the inverse of the one in lab_f.
    return f3 > epsilon ? f3 : (116.0f * f - 16.0f) / 903.2963f;
}

} // namespace

glm::vec3 lab_transform::rgb_to_lab(const glm::vec3& rgb) {
    const glm::vec3 xyz = xyz_transform::rgb_to_xyz(rgb);
    const float fx = lab_f(xyz.x / white_x);
    const float fy = lab_f(xyz.y / white_y);
    const float fz = lab_f(xyz.z / white_z);
    // An XYZ equal to the white point makes all three terms 1, hence L 100, a 0 and b 0.
    return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

glm::vec3 lab_transform::lab_to_rgb(const glm::vec3& lab) {
    // fy comes first because a and b are stored as differences from it.
    const float fy = (lab.x + 16.0f) / 116.0f;
    const float fx = lab.y / 500.0f + fy;
    const float fz = lab.z / -200.0f + fy;
    const glm::vec3 xyz(white_x * lab_f_inverse(fx), white_y * lab_f_inverse(fy), white_z * lab_f_inverse(fz));
    return xyz_transform::xyz_to_rgb(xyz);
}

color_space lab_transform::get_colorspace() const { return color_space::lab; }

bool lab_transform::has_color_shift(const glm::vec3&, ShiftType) const { return true; }

// The wheel shift reads the remapper's output point whether or not it reports a move.
glm::vec3 lab_transform::get_color_shift(const glm::vec3& rgb, const point_remapper& remapper, ShiftType type,
                                         glm::vec2& plot_point, glm::vec2& remapped_point) const {
    if (type != ShiftType::wheel)
        return rgb;
    const glm::vec3 c = from_rgb(rgb);
    plot_point = to_xy(c);
    static_cast<void>(remapper.remap(plot_point, remapped_point));
    const glm::vec3 n = from_xy(remapped_point);
    // Only a and b come from the plot; n.x is from_xy's fixed 75 and is dropped in favour of the
    // colour's own lightness.
    return to_rgb({c.x, n.y, n.z});
}

glm::vec3 lab_transform::from_rgb(const glm::vec3& rgb) const { return rgb_to_lab(rgb); }

glm::vec3 lab_transform::to_rgb(const glm::vec3& value) const { return lab_to_rgb(value); }

glm::vec2 lab_transform::to_xy(const glm::vec3& value) const {
    // Maps a from -39.5..34.5 and b from -22.5..41 onto 0..1, so neutral lands near (0.534,
    // 0.354). Values beyond stop at the edge: a = 60 plots at 1 and from_xy reads it back as 34.5.
    return {detail::clamp01((value.y + 39.5f) / 74.0f), detail::clamp01((value.z + 22.5f) / 63.5f)};
}

glm::vec3 lab_transform::from_xy(const glm::vec2& point) const {
    // The offsets and spans must stay the inverse of those in to_xy. A point has no lightness, so
    // 75 fills that place.
    return {75.0f, std::clamp(74.0f * point.x - 39.5f, -39.5f, 34.5f),
            std::clamp(63.5f * point.y - 22.5f, -22.5f, 41.0f)};
}

glm::vec2 lab_transform::to_xy_hl(const glm::vec3&) const { return {0.0f, 0.0f}; }

glm::vec3 lab_transform::from_xy_hl(const glm::vec2&) const { return {0.0f, 0.0f, 0.0f}; }

glm::vec2 lab_transform::to_xy_cl1(const glm::vec3&) const { return {0.0f, 0.0f}; }

glm::vec2 lab_transform::to_xy_cl2(const glm::vec3&) const { return {0.0f, 0.0f}; }

glm::vec3 lab_transform::from_xy_cl1(const glm::vec2&) const { return {0.0f, 0.0f, 0.0f}; }

glm::vec3 lab_transform::from_xy_cl2(const glm::vec2&) const { return {0.0f, 0.0f, 0.0f}; }

glm::vec2 lab_transform::to_xy_hl1(const glm::vec3&) const { return {0.0f, 0.0f}; }

glm::vec2 lab_transform::to_xy_hl2(const glm::vec3&) const { return {0.0f, 0.0f}; }

glm::vec3 lab_transform::from_xy_hl1(const glm::vec2&, const glm::vec2&, float, float) const {
    return {0.0f, 0.0f, 0.0f};
}

glm::vec3 lab_transform::from_xy_hl2(const glm::vec2&, const glm::vec2&, float, float) const {
    return {0.0f, 0.0f, 0.0f};
}

} // namespace orvo::color
