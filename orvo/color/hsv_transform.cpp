/*
 * Converts between RGB and hue, saturation and value, where value is the largest channel and hue
 * is counted in turns. from_rgb sorts the channels with two swaps and keeps the matching hue
 * offset, while to_rgb splits the hue into six sectors and places three precomputed levels.
 * Neither direction clamps its result, so values above 1 pass through. Plots and shifts go to
 * shared helpers with this object as the model, and the log classes wrap the conversions with a
 * saturation curve.
 */
#include "orvo/color/hsv_transform.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "orvo/color/saturation_curves.h"
#include "orvo/color/transform_math.h"
#include "orvo/color/transform_plots.h"
#include "orvo/core/debug_assert.h"
#include "orvo/core/logger.h"

namespace orvo::color {

color_space hsv_transform::get_colorspace() const { return color_space::hsv; }

glm::vec3 hsv_transform::from_rgb(const glm::vec3& rgb) const {
    float r = rgb.r, g = rgb.g, b = rgb.b;
    // Hue offset that follows the swaps: 0 with none, -1 after the first alone, -1/3 after the
    // second alone and 2/3 after both.
    float k = 0.0f;
    if (g < b) {
        std::swap(g, b);
        k = -1.0f;
    }
    // Afterwards r holds the largest channel. The new offset depends on the old k, so the two
    // swaps cannot change places.
    if (r < g) {
        std::swap(r, g);
        k = -1.0f / 3.0f - k;
    }
    // The second swap may have put the old red into g, so either g or b can be the smallest.
    const float chroma = r - std::min(g, b);
    // The tiny term keeps a grey from dividing by 0 and gives it hue 0. fabs folds the negative
    // offsets back: (1, 0, 0.5) has k = -1 and gives |-1 + 0.5 / 6| = 0.917. Example with both
    // swaps: (0.2, 0.4, 0.8) gives 2/3 - 0.2 / 3.6 = 0.611.
    const float h = std::fabs(k + (g - b) / (6.0f * chroma + 1e-20f));
    // Black has chroma 0 and r 0; the added term makes its saturation 0 instead of NaN.
    return {h, chroma / (r + 1e-20f), r};
}

glm::vec3 hsv_transform::to_rgb(const glm::vec3& value) const {
    const float h = value.x, s = value.y, v = value.z;
    // Without saturation the hue has no effect, so even a NaN hue gives a proper grey.
    if (s == 0.0f)
        return {v, v, v};
    // Sector number plus the position inside it: one sector is a sixth of a turn.
    const float x = detail::frac(h) / 0.16666667f;
    // Toward zero: a negative hue gives a negative sector. A NaN hue takes the last case.
    const float whole = std::trunc(x);
    // Converting a NaN to int is undefined behaviour, hence the test before the cast.
    const int i = std::isnan(whole) ? -1 : static_cast<int>(whole);
    const float f = x - whole;
    // p is the smallest channel; q falls from v to p across a sector and t rises from p to v.
    const float p = (1.0f - s) * v;
    const float q = (1.0f - s * f) * v;
    const float t = (1.0f - s * (1.0f - f)) * v;
    // Example: hue 0.611, s = 0.75, v = 0.8 gives i = 3 and f = 0.667, so p = 0.2 and q = 0.4, and
    // case 3 returns (0.2, 0.4, 0.8).
    switch (i) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    // Sector 5, and also the negative sectors and the -1 of a NaN hue.
    default: return {v, p, q};
    }
}

bool hsv_transform::has_color_shift(const glm::vec3& rgb, ShiftType type) const {
    return detail::has_color_shift(*this, rgb, type);
}

glm::vec3 hsv_transform::get_color_shift(const glm::vec3& rgb, const point_remapper& remapper, ShiftType type,
                                         glm::vec2& plot_point, glm::vec2& remapped_point) const {
    return detail::get_color_shift(*this, detail::plot_family::hsv, rgb, remapper, type, plot_point, remapped_point);
}

glm::vec3 hsv_transform::from_xy(const glm::vec2& point) const {
    float angle = 0.0f;
    // The helper returns the colour and also writes the angle, which serves the range check below.
    const glm::vec3 value = detail::wheel_from_xy(*this, point, 0.85f, angle);
    const float sat = value.y;
    // The checks report and do not correct: the value is returned as the helper produced it. A NaN
    // fails them too, since its comparisons are false.
    DEBUG_ASSERT(angle >= 0.0f && angle <= 1.0f, core::OrvoModule, "angle out of range");
    DEBUG_ASSERT(sat >= 0.0f && sat <= 1.0f, core::OrvoModule, "sat out of range");
    return value;
}

glm::vec2 hsv_transform::to_xy(const glm::vec3& value) const { return detail::wheel_to_xy(*this, value); }

// The result does not depend on the value, so a point from here cannot be turned back into a
// colour; from_xy_hl likewise gives zeros for every point.
glm::vec2 hsv_transform::to_xy_hl(const glm::vec3& /*value*/) const { return {0.0f, 0.0f}; }

glm::vec3 hsv_transform::from_xy_hl(const glm::vec2& /*point*/) const { return {0.0f, 0.0f, 0.0f}; }

glm::vec2 hsv_transform::to_xy_cl1(const glm::vec3& value) const { return detail::colour_line1_to_xy(*this, value); }

glm::vec2 hsv_transform::to_xy_cl2(const glm::vec3& value) const { return detail::colour_line2_to_xy(*this, value); }

glm::vec3 hsv_transform::from_xy_cl1(const glm::vec2& point) const {
    return detail::colour_line1_from_xy(*this, point);
}

glm::vec3 hsv_transform::from_xy_cl2(const glm::vec2& point) const {
    return detail::colour_line2_from_xy(*this, point);
}

glm::vec2 hsv_transform::to_xy_hl1(const glm::vec3& value) const {
    // Family and line number together name the plot, so they must match those in from_xy_hl1.
    return detail::hue_line_to_xy(*this, detail::plot_family::hsv, 1, value);
}

glm::vec2 hsv_transform::to_xy_hl2(const glm::vec3& value) const {
    return detail::hue_line_to_xy(*this, detail::plot_family::hsv, 2, value);
}

glm::vec3 hsv_transform::from_xy_hl1(const glm::vec2& plot_point, const glm::vec2& remapped_point, float sat,
                                     float hue) const {
    return detail::hue_line_from_xy(*this, detail::plot_family::hsv, 1, plot_point, remapped_point, sat, hue);
}

glm::vec3 hsv_transform::from_xy_hl2(const glm::vec2& plot_point, const glm::vec2& remapped_point, float sat,
                                     float hue) const {
    return detail::hue_line_from_xy(*this, detail::plot_family::hsv, 2, plot_point, remapped_point, sat, hue);
}

// Log classes: the base model with the saturation through a curve.

color_space hsv_log_transform::get_colorspace() const { return color_space::hsv_log; }

float hsv_log_transform::t1(float s) { return detail::sat_t1(s); }

float hsv_log_transform::t2(float y) { return detail::sat_t2(y); }

glm::vec3 hsv_log_transform::from_rgb(const glm::vec3& rgb) const {
    // Calls the base version by name, as a virtual call would come back to this override. Hue and
    // value stay as the base computed them.
    glm::vec3 c = hsv_transform::from_rgb(rgb);
    c.y = t1(c.y);
    return c;
}

glm::vec3 hsv_log_transform::to_rgb(const glm::vec3& value) const {
    // The curve has to be undone first, because the base conversion takes a linear saturation.
    return hsv_transform::to_rgb({value.x, t2(value.y), value.z});
}

color_space hsv_log2_transform::get_colorspace() const { return color_space::hsv_log2; }

float hsv_log2_transform::tt1(float s) { return detail::sat_tt1(s); }

float hsv_log2_transform::tt2(float y) { return detail::sat_tt2(y); }

glm::vec3 hsv_log2_transform::from_rgb(const glm::vec3& rgb) const {
    glm::vec3 c = hsv_transform::from_rgb(rgb);
    // A grey reaches the curve with saturation 0, so the value of tt1 at 0 decides whether it
    // remains a grey.
    c.y = tt1(c.y);
    return c;
}

glm::vec3 hsv_log2_transform::to_rgb(const glm::vec3& value) const {
    return hsv_transform::to_rgb({value.x, tt2(value.y), value.z});
}

} // namespace orvo::color
