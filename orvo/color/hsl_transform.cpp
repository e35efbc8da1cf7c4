/*
 * Converts between RGB and hue, saturation and lightness, with hue as a fraction of a full turn,
 * and maps colours to and from plot points. The plot and colour shift methods pass the transform
 * itself to shared helpers in `detail`, with the plot family and line number where a helper takes
 * them. The log classes reuse the base conversions and change the saturation only: one curve after
 * from_rgb, its partner before to_rgb.
 */
#include "orvo/color/hsl_transform.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "orvo/color/saturation_curves.h"
#include "orvo/color/transform_math.h"
#include "orvo/color/transform_plots.h"
#include "orvo/core/debug_assert.h"
#include "orvo/core/logger.h"

namespace orvo::color {

color_space hsl_transform::get_colorspace() const { return color_space::hsl; }

// For (0.2, 0.4, 0.6) the largest channel is 0.6 and the smallest 0.2, so l is 0.4 and s is 0.4 /
// 0.8 = 0.5. Blue is largest, so h is -0.2 / 6 / 0.4 + 2/3, about 0.583.
glm::vec3 hsl_transform::from_rgb(const glm::vec3& rgb) const {
    const float r = rgb.r, g = rgb.g, b = rgb.b;
    const float mx = std::max({r, g, b});
    const float mn = std::min({r, g, b});
    const float d = mx - mn;
    const float l = (mx + mn) / 2.0f;
    // Greys have no hue, and black or white would divide zero by zero below.
    if (d == 0.0f)
        return {0.0f, 0.0f, l};
    // For channels in 0..1 the divisor is the widest spread possible at this lightness, so s stays
    // within 0..1.
    const float s = l <= 0.5f ? d / (mx + mn) : d / (2.0f - mx - mn);
    float h;
    // On a tie the first branch wins, with the same result: yellow (1, 1, 0) gives 1/6 by the red
    // formula and by the green one.
    if (r == mx)
        h = (g - b) / 6.0f / d;
    else if (g == mx)
        h = (b - r) / 6.0f / d + 1.0f / 3.0f;
    else
        h = (r - g) / 6.0f / d + 2.0f / 3.0f;
    // Reds with more blue than green come out negative: (1, 0, 0.5) gives -0.083, which wraps to
    // 0.917.
    if (h < 0.0f)
        h += 1.0f;
    if (h > 1.0f)
        h -= 1.0f;
    return {h, s, l};
}

namespace {

// One channel at position c on the hue circle: it climbs from p to q over the first sixth, stays
// at q up to one half, falls back to p by two thirds and stays there. A single wrap is enough
// because callers shift a hue in 0..1 by a third at most.
float hsl_channel(float p, float q, float c) {
    if (c < 0.0f)
        c += 1.0f;
    if (c > 1.0f)
        c -= 1.0f;
    if (6.0f * c < 1.0f)
        return p + (q - p) * 6.0f * c;
    if (2.0f * c < 1.0f)
        return q;
    // The factor (2/3 - c) * 6 is 1 at one half and 0 at two thirds, so the ramp joins both flat
    // parts without a step.
    if (3.0f * c < 2.0f)
        return p + (q - p) * (2.0f / 3.0f - c) * 6.0f;
    return p;
}

} // namespace

glm::vec3 hsl_transform::to_rgb(const glm::vec3& value) const {
    const float h = value.x, s = value.y, l = value.z;
    // Here p and q would both equal l, so the hue has no influence.
    if (s == 0.0f)
        return {l, l, l};
    // q is the largest channel and p the smallest; both formulas agree at l = 0.5. The example of
    // from_rgb goes back this way: l 0.4 and s 0.5 give q 0.6 and p 0.2, and hue 0.583 puts red at
    // 0.917 (p), green on the falling ramp at 0.4 and blue at 0.25 (q).
    const float q = l < 0.5f ? l * (1.0f + s) : l + s - l * s;
    const float p = 2.0f * l - q;
    return {hsl_channel(p, q, h + 1.0f / 3.0f), hsl_channel(p, q, h), hsl_channel(p, q, h - 1.0f / 3.0f)};
}

bool hsl_transform::has_color_shift(const glm::vec3& rgb, ShiftType type) const {
    return detail::has_color_shift(*this, rgb, type);
}

glm::vec3 hsl_transform::get_color_shift(const glm::vec3& rgb, const point_remapper& remapper, ShiftType type,
                                         glm::vec2& plot_point, glm::vec2& remapped_point) const {
    return detail::get_color_shift(*this, detail::plot_family::hsl, rgb, remapper, type, plot_point, remapped_point);
}

glm::vec3 hsl_transform::from_xy(const glm::vec2& point) const {
    // Serves only the range check below; the helper's value is returned unchanged.
    float angle = 0.0f;
    const glm::vec3 value = detail::wheel_from_xy(*this, point, 0.5f, angle);
    const float sat = value.y;
    DEBUG_ASSERT(angle >= 0.0f && angle <= 1.0f, core::OrvoModule, "angle out of range");
    DEBUG_ASSERT(sat >= 0.0f && sat <= 1.0f, core::OrvoModule, "sat out of range");
    return value;
}

glm::vec2 hsl_transform::to_xy(const glm::vec3& value) const { return detail::wheel_to_xy(*this, value); }

glm::vec2 hsl_transform::to_xy_hl(const glm::vec3& /*value*/) const { return {0.0f, 0.0f}; }

glm::vec3 hsl_transform::from_xy_hl(const glm::vec2& /*point*/) const { return {0.0f, 0.0f, 0.0f}; }

glm::vec2 hsl_transform::to_xy_cl1(const glm::vec3& value) const { return detail::colour_line1_to_xy(*this, value); }

glm::vec2 hsl_transform::to_xy_cl2(const glm::vec3& value) const { return detail::colour_line2_to_xy(*this, value); }

glm::vec3 hsl_transform::from_xy_cl1(const glm::vec2& point) const {
    return detail::colour_line1_from_xy(*this, point);
}

glm::vec3 hsl_transform::from_xy_cl2(const glm::vec2& point) const {
    return detail::colour_line2_from_xy(*this, point);
}

glm::vec2 hsl_transform::to_xy_hl1(const glm::vec3& value) const {
    return detail::hue_line_to_xy(*this, detail::plot_family::hsl, 1, value);
}

glm::vec2 hsl_transform::to_xy_hl2(const glm::vec3& value) const {
    return detail::hue_line_to_xy(*this, detail::plot_family::hsl, 2, value);
}

glm::vec3 hsl_transform::from_xy_hl1(const glm::vec2& plot_point, const glm::vec2& remapped_point, float sat,
                                     float hue) const {
    return detail::hue_line_from_xy(*this, detail::plot_family::hsl, 1, plot_point, remapped_point, sat, hue);
}

glm::vec3 hsl_transform::from_xy_hl2(const glm::vec2& plot_point, const glm::vec2& remapped_point, float sat,
                                     float hue) const {
    return detail::hue_line_from_xy(*this, detail::plot_family::hsl, 2, plot_point, remapped_point, sat, hue);
}

// Log classes: the base model with the saturation through a curve.

color_space hsl_log_transform::get_colorspace() const { return color_space::hsl_log; }

float hsl_log_transform::t1(float s) { return detail::sat_t1(s); }

float hsl_log_transform::t2(float y) { return detail::sat_t2(y); }

glm::vec3 hsl_log_transform::from_rgb(const glm::vec3& rgb) const {
    // The qualified call runs the base conversion; an unqualified one would call this method again
    // without end.
    glm::vec3 c = hsl_transform::from_rgb(rgb);
    c.y = t1(c.y);
    return c;
}

glm::vec3 hsl_log_transform::to_rgb(const glm::vec3& value) const {
    // The curve comes first, so the base method sees plain saturation and its grey test applies to
    // the value after t2.
    return hsl_transform::to_rgb({value.x, t2(value.y), value.z});
}

color_space hsl_log2_transform::get_colorspace() const { return color_space::hsl_log2; }

float hsl_log2_transform::tt1(float s) { return detail::sat_tt1(s); }

float hsl_log2_transform::tt2(float y) { return detail::sat_tt2(y); }

// Same steps as in hsl_log_transform but with another pair of curves, so a value must return to
// RGB through the class that produced it.
glm::vec3 hsl_log2_transform::from_rgb(const glm::vec3& rgb) const {
    glm::vec3 c = hsl_transform::from_rgb(rgb);
    c.y = tt1(c.y);
    return c;
}

glm::vec3 hsl_log2_transform::to_rgb(const glm::vec3& value) const {
    // Hue and lightness pass through untouched; only the saturation needs tt2 before the base
    // conversion.
    return hsl_transform::to_rgb({value.x, tt2(value.y), value.z});
}

} // namespace orvo::color
