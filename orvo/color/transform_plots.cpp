/*
 * Maps colours to points on two-dimensional plots and back, and applies the shift a remapper
 * defines on such a plot. get_color_shift drives this: it converts rgb through t, places the
 * colour on the plot, asks the remapper for the new point, turns that into a colour and, depending
 * on the shift type, blends it with the original before returning to rgb. Each mapping and its
 * inverse must share the same angle and side conventions, or an unmoved point would change colour.
 */
#include "orvo/color/transform_plots.h"

#include <algorithm>
#include <cmath>

#include "orvo/color/transform_math.h"

namespace orvo::color::detail {

namespace {

constexpr double pi_d = 3.14159265358979323846;

// Reference hue of the second colour line.
float key_hue2(const color_transform& t) { return frac(t.key_hue + 0.25f); }

glm::vec2 colour_line_point(float s, float t, bool right) {
    return {right ? 0.5f + s / 2.0f : 0.5f - s / 2.0f, 1.0f - t};
}

// Inverse of colour_line_point: saturation is twice the distance from the centre. With x = 0.8 it
// is 0.6 on the opposite side; x = 0.5 gives 0 and keeps the key hue.
glm::vec3 colour_line_value(float hue, const glm::vec2& point) {
    const float x = clamp01(point.x);
    const float hue_out = x <= 0.5f ? hue : opposite(hue);
    return {hue_out, std::fabs(1.0f - 2.0f * x), 1.0f - clamp01(point.y)};
}

} // namespace

// With rotation 0, hue 0.25 at saturation 1 has the angle pi / 2 and lands at (0.5, 0.925);
// wheel_from_xy reads 0.75 turns there and returns 0.25.
glm::vec2 wheel_to_xy(const color_transform& t, const glm::vec3& value) {
    return wheel_point(value.y, wheel_angle(value.x, t.rotation));
}

glm::vec3 wheel_from_xy(const color_transform& t, const glm::vec2& point, float third, float& angle) {
    const float dx = clamp01(point.x) - 0.5f;
    const float dy = clamp01(point.y) - 0.5f;
    const float sat = clamp01(std::sqrt(dx * dx + dy * dy) / wheel_radius);
    angle = sat == 0.0f ? 0.0f : clamp01((std::atan2(dy, dx) + pi) / (2.0f * pi));
    return {frac(1.0f - angle + t.rotation), sat, third};
}

// Unlike in wheel_from_xy, the point is not clamped and the centre has no special case: atan2(0,
// 0) is 0, which gives hue 0.5 plus rotation, wrapped.
glm::vec3 hsp_wheel_from_xy(const color_transform& t, const glm::vec2& point) {
    const double dx = static_cast<double>(point.x) - 0.5;
    const double dy = static_cast<double>(point.y) - 0.5;
    const double h = (std::atan2(dy, dx) + pi_d) / (-2.0 * pi_d) + 1.0 + static_cast<double>(t.rotation);
    const double hue = h - std::trunc(h);
    const float sat = clamp01(static_cast<float>(std::sqrt(dx * dx + dy * dy) / static_cast<double>(wheel_radius)));
    return {static_cast<float>(hue), sat, 0.85f};
}

glm::vec2 hl_wheel_to_xy(const color_transform& t, const glm::vec3& value) {
    return wheel_point(value.z, wheel_angle(value.x, t.rotation));
}

glm::vec3 hl_wheel_from_xy(const color_transform& t, const glm::vec2& point) {
    const float dx = clamp01(point.x) - 0.5f;
    const float dy = clamp01(point.y) - 0.5f;
    const float r = clamp01(std::sqrt(dx * dx + dy * dy) / wheel_radius);
    const float angle = r == 0.0f ? 0.0f : clamp01((std::atan2(dy, dx) + pi) / (2.0f * pi));
    // The hue/brightness wheel does not hold saturation, so it is derived from the radius with
    // lum2sat.
    return {frac(1.0f - angle + t.rotation), lum2sat(r), r};
}

glm::vec2 colour_line1_to_xy(const color_transform& t, const glm::vec3& value) {
    const float h = value.x, s = value.y, third = value.z;
    if (s == 0.0f)
        return {0.5f, 1.0f - third};
    const float d1 = cdist(h, t.key_hue);
    const float d2 = cdist(h, opposite(t.key_hue));
    const bool near_key = d1 < t.tolerance;
    const bool near_opposite = d2 < t.tolerance;
    // Off the line, the point is the foot of the centre axis, where the third component reads 0.
    if (!near_key && !near_opposite)
        return {0.5f, 1.0f};
    // Both in tolerance: the nearer side, ties to the opposite side.
    const bool key_side = near_key && (!near_opposite || d1 < d2);
    return colour_line_point(s, third, !key_side);
}

glm::vec2 colour_line2_to_xy(const color_transform& t, const glm::vec3& value) {
    const float h = value.x, s = value.y, third = value.z;
    if (s == 0.0f)
        return {0.5f, 1.0f - third};
    const bool right = cdist(h, opposite(key_hue2(t))) < t.tolerance;
    return colour_line_point(s, third, right);
}

glm::vec3 colour_line1_from_xy(const color_transform& t, const glm::vec2& point) {
    return colour_line_value(t.key_hue, point);
}

glm::vec3 colour_line2_from_xy(const color_transform& t, const glm::vec2& point) {
    return colour_line_value(key_hue2(t), point);
}

float hue_line_axis(const color_transform& t, plot_family family, int line) {
    if (line == 1)
        return t.line_hue;
    return family == plot_family::hsp ? frac(t.line_hue + 0.25f) : opposite(t.line_hue);
}

glm::vec2 hue_line_to_xy(const color_transform& t, plot_family family, int line, const glm::vec3& value) {
    const float axis = hue_line_axis(t, family, line);
    // Rotation cancels out, leaving the hue's offset from the axis. On the shared wheel at
    // saturation 1, the axis hue lands at x = 0.075, its opposite at 0.925 and hues a quarter turn
    // away at 0.5.
    const glm::vec2 w = t.to_xy({value.x - (axis - t.rotation), value.y, value.z});
    return {w.x, 1.0f - clamp01(value.z)};
}

glm::vec3 hue_line_from_xy(const color_transform& t, plot_family family, int line, const glm::vec2& plot_point,
                           const glm::vec2& remapped_point, float sat, float hue) {
    const float axis = hue_line_axis(t, family, line);
    const float px = clamp01(plot_point.x);
    const float qx = clamp01(remapped_point.x);
    const float qy = clamp01(remapped_point.y);
    // The weight of the new saturation reaches 1 at a sideways move of 1/6. Moving x from 0.2 to
    // 0.25 with sat 0.8 gives w = 0.3 and a saturation of 0.5 * 0.3 + 0.8 * 0.7 = 0.71.
    const float w = std::min(6.0f * std::fabs(px - qx), 1.0f);
    // The colour's offset across the axis is taken from its wheel angle with the factor 0.5, while
    // its position along the line used the wheel radius: an unmoved point drifts in hue.
    const float angle = (2.0f * frac(((1.0f - hue) + t.rotation) + (axis - t.rotation)) - 1.0f) * pi;
    const float dy = std::cos(pi / 2.0f - angle) * (sat * 0.5f) + 0.5f - 0.5f;
    const float dx = qx - 0.5f;
    float new_hue = frac((axis - t.rotation) + (t.rotation + ((std::atan2(dy, dx) + pi) / (-2.0f * pi) + 1.0f)));
    float k = w;
    // A move onto the exact centre means grey, so even a tiny one takes the full weight and yields
    // saturation 0.
    if (remapped_point.x == 0.5f && plot_point.x != remapped_point.x)
        k = 1.0f;
    const double blended = static_cast<double>(std::fabs(1.0f - 2.0f * qx)) * static_cast<double>(k) +
                           static_cast<double>(sat) * (1.0 - static_cast<double>(k));
    float new_sat = static_cast<float>(blended);
    if (family == plot_family::hsp) {
        new_hue = clamp01(new_hue);
        new_sat = clamp01(new_sat);
    }
    return {new_hue, new_sat, 1.0f - qy};
}

bool has_color_shift(const color_transform& t, const glm::vec3& rgb, ShiftType type) {
    if (type == ShiftType::wheel || type == ShiftType::hl1 || type == ShiftType::hl2)
        return true;
    const glm::vec3 c = t.from_rgb(rgb);
    // Grey has no meaningful hue, so it passes whatever its distance from the key.
    if (c.y == 0.0f)
        return true;
    const float k = type == ShiftType::cl2 ? key_hue2(t) : t.key_hue;
    return cdist(c.x, k) < t.tolerance || cdist(c.x, opposite(k)) < t.tolerance;
}

glm::vec3 get_color_shift(const color_transform& t, plot_family family, const glm::vec3& rgb,
                          const point_remapper& remapper, ShiftType type, glm::vec2& plot_point,
                          glm::vec2& remapped_point) {
    switch (type) {
    case ShiftType::wheel: {
        const glm::vec3 c = t.from_rgb(rgb);
        plot_point = t.to_xy(c);
        if (!remapper.remap(plot_point, remapped_point))
            return rgb;
        // Only the converted point is clamped; the caller gets remapped_point as the remapper left
        // it.
        const glm::vec3 n = t.from_xy(clamp01(remapped_point));
        float w = 1.0f;
        if (t.weight_by_radius) {
            const glm::vec2 d = remapped_point - glm::vec2(0.5f, 0.5f);
            // The weight falls from about 0.707 at the centre to 0 at a corner of the unit square.
            // It affects saturation only; the hue is taken over in full.
            w = 0.70710677f - std::sqrt(d.x * d.x + d.y * d.y);
        }
        return t.to_rgb({n.x, n.y * w + c.y * (1.0f - w), c.z});
    }
    case ShiftType::wheel_hl: {
        if (family != plot_family::hsp)
            return rgb;
        const glm::vec3 c = t.from_rgb(rgb);
        plot_point = t.to_xy_hl(c);
        if (!remapper.remap(plot_point, remapped_point))
            return rgb;
        const glm::vec3 n = t.from_xy_hl(clamp01(remapped_point));
        const glm::vec2 d = remapped_point - plot_point;
        // Between points of the unit square the move is at most sqrt(2), so w stays at or below
        // 0.5.
        const float w = clamp01(std::sqrt(d.x * d.x + d.y * d.y) / 1.4142135f * 0.5f);
        // The third component follows the remap in proportion to the original saturation, so a
        // grey keeps its own.
        return t.to_rgb({n.x, c.y * (1.0f - w) + n.y * w, n.z * c.y + c.z * (1.0f - c.y)});
    }
    case ShiftType::cl1:
    case ShiftType::cl2: {
        // The blend below divides by the tolerance: without a positive one there is no shift.
        if (!(t.tolerance > 0.0f))
            return rgb;
        if (!t.has_color_shift(rgb, type))
            return rgb;
        const bool line2 = type == ShiftType::cl2;
        const glm::vec3 c = t.from_rgb(rgb);
        glm::vec3 n;
        if (family == plot_family::hsp) {
            plot_point = line2 ? t.to_xy_cl2(c) : t.to_xy_cl1(c);
            if (!remapper.remap(plot_point, remapped_point))
                return rgb;
            n = line2 ? t.from_xy_cl2(remapped_point) : t.from_xy_cl1(remapped_point);
        } else {
            // These families use local points, so plot_point and remapped_point stay unwritten,
            // and the shift goes on whatever remap returns.
            const glm::vec2 p = line2 ? t.to_xy_cl2(c) : t.to_xy_cl1(c);
            glm::vec2 q(0.0f, 0.0f);
            static_cast<void>(remapper.remap(p, q));
            n = line2 ? t.from_xy_cl2(q) : t.from_xy_cl1(q);
        }
        const float k = line2 ? key_hue2(t) : t.key_hue;
        const float m = std::min(cdist(c.x, k), cdist(c.x, opposite(k)));
        // For a hue within tolerance, f runs from 0 on the key hue or its opposite to 1 at the
        // edge, so the shift fades out without a step. At tolerance 0.1 and distance 0.02, f is
        // 0.2 and the remapped value counts for 80%.
        const float f = m / t.tolerance;
        return t.to_rgb({c.x, c.y * f + n.y * (1.0f - f), c.z * f + n.z * (1.0f - f)});
    }
    case ShiftType::hl1:
    case ShiftType::hl2: {
        const bool line2 = type == ShiftType::hl2;
        const glm::vec3 c = t.from_rgb(rgb);
        const glm::vec2 p = line2 ? t.to_xy_hl2(c) : t.to_xy_hl1(c);
        glm::vec2 q(0.0f, 0.0f);
        static_cast<void>(remapper.remap(p, q));
        // The last two arguments are saturation, then hue; both are floats, so a swap would still
        // compile.
        return t.to_rgb(line2 ? t.from_xy_hl2(p, q, c.y, c.x) : t.from_xy_hl1(p, q, c.y, c.x));
    }
    }
    return rgb;
}

} // namespace orvo::color::detail
