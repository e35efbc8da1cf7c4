/*
 * Expresses L*a*b* in polar form, with lightness and chroma scaled to 0..1 and hue in turns, and
 * lets a point remapper move hue and chroma on a wheel. The Lab step is delegated to
 * lab_transform's static functions. A wheel shift goes through from_rgb, to_xy, the remapper,
 * from_xy and to_rgb, and keeps the original lightness.
 */
#include "orvo/color/lch_transform.h"

#include <cmath>

#include "orvo/color/lab_transform.h"
#include "orvo/color/transform_math.h"

namespace orvo::color {

namespace {

// Divisors in from_rgb and factors in to_rgb. A lightness above 99.6549 is clamped to 1 and so
// comes back as 99.6549.
constexpr float l_scale = 99.6549f;
constexpr float c_scale = 133.41f;

// frac, then a negative value moved into [0, 1).
float turns(float h) {
    float t = detail::frac(h);
    if (t < 0.0f)
        t += 1.0f;
    return t;
}

} // namespace

color_space lch_transform::get_colorspace() const { return color_space::lch; }

bool lch_transform::has_color_shift(const glm::vec3&, ShiftType) const { return true; }

glm::vec3 lch_transform::get_color_shift(const glm::vec3& rgb, const point_remapper& remapper, ShiftType type,
                                         glm::vec2& plot_point, glm::vec2& remapped_point) const {
    if (type != ShiftType::wheel)
        return rgb;
    const glm::vec3 c = from_rgb(rgb);
    plot_point = to_xy(c);
    // Without a move the input is returned as it came, sparing it the rounding and clamping of a
    // round trip; plot_point has been written by then.
    if (!remapper.remap(plot_point, remapped_point))
        return rgb;
    const glm::vec3 n = from_xy(detail::clamp01(remapped_point));
    return to_rgb({c.x, n.y, n.z});
}

glm::vec3 lch_transform::from_rgb(const glm::vec3& rgb) const {
    const glm::vec3 lab = lab_transform::rgb_to_lab(rgb);
    const float chroma = std::sqrt(lab.y * lab.y + lab.z * lab.z);
    // atan2 gives -pi..pi, which is -0.5..0.5 turns, and turns lifts the negative half. With a = 0
    // and b = -20 the quarter turn -0.25 becomes 0.75. A grey with a and b both 0 gets hue 0.
    const float h = turns(std::atan2(lab.z, lab.y) / (2.0f * detail::pi));
    return {detail::clamp01(lab.x / l_scale), detail::clamp01(chroma / c_scale), h};
}

glm::vec3 lch_transform::to_rgb(const glm::vec3& value) const {
    const float lightness = value.x * l_scale;
    const float chroma = value.y * c_scale;
    // The hue is wrapped, so 1.25 acts as 0.25; lightness and chroma are used as given, without a
    // clamp.
    const float angle = 2.0f * detail::pi * turns(value.z);
    return lab_transform::lab_to_rgb({lightness, chroma * std::cos(angle), chroma * std::sin(angle)});
}

glm::vec2 lch_transform::to_xy(const glm::vec3& value) const {
    // The wheel is turned by half a turn: hue 0 points left, and at chroma 1 the radius is 0.425,
    // which gives the point (0.075, 0.5).
    const float angle = 2.0f * detail::pi * turns(value.z - 0.5f);
    const float r = 0.85f * value.y * 0.5f;
    return {0.5f + r * std::cos(angle), 0.5f + r * std::sin(angle)};
}

glm::vec3 lch_transform::from_xy(const glm::vec2& point) const {
    const glm::vec2 d = detail::clamp01(point) - glm::vec2(0.5f, 0.5f);
    // Adding 0.5 undoes the half turn of to_xy: the point (0.075, 0.5) has angle 0.5, the sum is 1
    // and wraps to hue 0. The centre gives chroma 0 with hue 0.5.
    const float h = turns(std::atan2(d.y, d.x) / (2.0f * detail::pi) + 0.5f);
    // A distance beyond wheel_radius counts as chroma 1. The 0.6 only fills the lightness place,
    // and get_color_shift replaces it.
    return {0.6f, detail::clamp01(std::sqrt(d.x * d.x + d.y * d.y) / detail::wheel_radius), h};
}

glm::vec2 lch_transform::to_xy_hl(const glm::vec3&) const { return {0.0f, 0.0f}; }

glm::vec3 lch_transform::from_xy_hl(const glm::vec2&) const { return {0.0f, 0.0f, 0.0f}; }

glm::vec2 lch_transform::to_xy_cl1(const glm::vec3&) const { return {0.0f, 0.0f}; }

glm::vec2 lch_transform::to_xy_cl2(const glm::vec3&) const { return {0.0f, 0.0f}; }

glm::vec3 lch_transform::from_xy_cl1(const glm::vec2&) const { return {0.0f, 0.0f, 0.0f}; }

glm::vec3 lch_transform::from_xy_cl2(const glm::vec2&) const { return {0.0f, 0.0f, 0.0f}; }

glm::vec2 lch_transform::to_xy_hl1(const glm::vec3&) const { return {0.0f, 0.0f}; }

glm::vec2 lch_transform::to_xy_hl2(const glm::vec3&) const { return {0.0f, 0.0f}; }

glm::vec3 lch_transform::from_xy_hl1(const glm::vec2&, const glm::vec2&, float, float) const {
    return {0.0f, 0.0f, 0.0f};
}

glm::vec3 lch_transform::from_xy_hl2(const glm::vec2&, const glm::vec2&, float, float) const {
    return {0.0f, 0.0f, 0.0f};
}

} // namespace orvo::color
