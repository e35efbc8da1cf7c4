/*
 * Converts between RGB and a triple of hue, saturation and weighted brightness, with the hue
 * counted in turns from 0 to 1. from_rgb chooses a hue sector from the order of the channels and
 * takes the saturation as 1 minus smallest over largest; to_rgb chooses the sector from the hue
 * and solves the brightness formula for the three channels. The plot and shift methods pass the
 * object itself to shared helpers. The log classes wrap the two conversions and change the
 * saturation alone, so hue and brightness mean the same in the whole family.
 */
#include "orvo/color/hsp_transform.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "orvo/color/saturation_curves.h"
#include "orvo/color/transform_math.h"
#include "orvo/color/transform_plots.h"

namespace orvo::color {

color_space hsp_transform::get_colorspace() const { return color_space::hsp; }

namespace {

// The weights add up to 1, so a grey of value v has brightness v. Changing one without the others
// breaks that, and both directions must use the same set.
constexpr float w_r = 0.299f;
constexpr float w_g = 0.587f;
constexpr float w_b = 0.114f;

// One hue sector of the inverse: which channel is the largest, the middle and the smallest.
struct hsp_sector {
    // How far the middle channel lies between the smallest (0) and the largest (1).
    float f; // position inside the sector
    // Channel indices: 0 is red, 1 is green, 2 is blue.
    int largest, middle, smallest;
    float wl, wm, ws; // their weights
};

// f rises in one sector and falls in the next, so neighbours agree at their border: at h = 1/6
// both formulas give f = 1, where red equals green. The tests run upwards, so each needs just its
// upper bound.
hsp_sector sector_of(float h) {
    if (h < 1.0f / 6.0f)
        return {6.0f * h, 0, 1, 2, w_r, w_g, w_b};
    if (h < 1.0f / 3.0f)
        return {6.0f * (1.0f / 3.0f - h), 1, 0, 2, w_g, w_r, w_b};
    if (h < 0.5f)
        return {6.0f * (h - 1.0f / 3.0f), 1, 2, 0, w_g, w_b, w_r};
    if (h < 2.0f / 3.0f)
        return {6.0f * (2.0f / 3.0f - h), 2, 1, 0, w_b, w_g, w_r};
    if (h < 5.0f / 6.0f)
        return {6.0f * (h - 2.0f / 3.0f), 2, 0, 1, w_b, w_r, w_g};
    // Also takes h = 1, with f = 0: the same red as h = 0.
    return {6.0f * (1.0f - h), 0, 2, 1, w_r, w_b, w_g};
}

} // namespace

glm::vec3 hsp_transform::from_rgb(const glm::vec3& rgb) const {
    const float r = rgb.r, g = rgb.g, b = rgb.b;
    const float p = std::sqrt(w_r * r * r + w_g * g * g + w_b * b * b);
    // Has to come before the sector rows: with three equal channels their differences are 0 and
    // the hue would divide by 0.
    if (r == g && g == b)
        return {0.0f, 0.0f, p}; // greys keep their brightness unclamped
    // First matching row wins.
    float h, m;
    // A tie of green and blue lands here, so pure red (1, 0, 0) gets hue 1 rather than 0; to_rgb
    // gives red for both.
    if (r >= g && r >= b && b >= g) {
        h = 1.0f - (b - g) / 6.0f / (r - g);
        m = g / r;
    } else if (r >= g && r >= b) {
        // Example: (0.8, 0.4, 0.2) gives h = 0.2 / 6 / 0.6 = 0.0556 and m = 0.25, hence saturation
        // 0.75, with p = 0.538.
        h = (g - b) / 6.0f / (r - b);
        m = b / r;
    } else if (g < r) { // blue is the largest
        // Red is not the largest once the first two rows have failed, so g < r implies b > r > g.
        h = 2.0f / 3.0f + (r - g) / 6.0f / (b - g);
        m = g / b;
    } else if (g < b) {
        h = 2.0f / 3.0f - (g - r) / 6.0f / (b - r);
        m = r / b;
    } else if (r >= b) { // green is the largest
        h = 1.0f / 3.0f - (r - b) / 6.0f / (g - b);
        m = b / g;
    } else {
        h = 1.0f / 3.0f + (b - r) / 6.0f / (g - r);
        m = r / g;
    }
    // A negative smallest channel makes m negative and the saturation exceed 1 before the clamp.
    // Brightness above 1 is cut here, so such colours do not survive a round trip.
    return {detail::clamp01(h), detail::clamp01(1.0f - m), detail::clamp01(p)};
}

glm::vec3 hsp_transform::to_rgb(const glm::vec3& value) const {
    const float h = value.x, s = value.y, p = value.z;
    // Smallest over largest channel, the m of from_rgb.
    const float mom = 1.0f - s;
    const hsp_sector sec = sector_of(h);
    float c[3];
    if (mom > 0.0f) {
        // Middle over smallest channel. For h = 0.0556 and s = 0.75, f is 1/3 and mom 0.25, so
        // part = 1 + 3 / 3 = 2.
        const float part = 1.0f + sec.f * (1.0f / mom - 1.0f);
        // The brightness formula with the largest and middle channels written as multiples of the
        // smallest, solved for the smallest. Continuing the example, 0.538 / sqrt(4.784 + 2.348 +
        // 0.114) = 0.2, then 0.8 and 0.4 follow.
        c[sec.smallest] = p / std::sqrt(sec.wl / (mom * mom) + sec.wm * part * part + sec.ws);
        c[sec.largest] = c[sec.smallest] / mom;
        c[sec.middle] = c[sec.smallest] + sec.f * (c[sec.largest] - c[sec.smallest]);
    } else {
        // Full saturation: the smallest channel is 0, so the ratios above would divide by 0. The
        // formula is solved for the largest channel instead.
        c[sec.smallest] = 0.0f;
        c[sec.largest] = std::sqrt(p * p / (sec.wl + sec.wm * sec.f * sec.f));
        c[sec.middle] = sec.f * c[sec.largest];
    }
    return {detail::clamp01(c[0]), detail::clamp01(c[1]), detail::clamp01(c[2])};
}

bool hsp_transform::has_color_shift(const glm::vec3& rgb, ShiftType type) const {
    return detail::has_color_shift(*this, rgb, type);
}

glm::vec3 hsp_transform::get_color_shift(const glm::vec3& rgb, const point_remapper& remapper, ShiftType type,
                                         glm::vec2& plot_point, glm::vec2& remapped_point) const {
    // The log classes inherit this method, so they share the hsp plot family while *this still
    // converts with their own curves.
    return detail::get_color_shift(*this, detail::plot_family::hsp, rgb, remapper, type, plot_point, remapped_point);
}

glm::vec3 hsp_transform::from_xy(const glm::vec2& point) const { return detail::hsp_wheel_from_xy(*this, point); }

glm::vec2 hsp_transform::to_xy(const glm::vec3& value) const { return detail::wheel_to_xy(*this, value); }

glm::vec2 hsp_transform::to_xy_hl(const glm::vec3& value) const { return detail::hl_wheel_to_xy(*this, value); }

glm::vec3 hsp_transform::from_xy_hl(const glm::vec2& point) const { return detail::hl_wheel_from_xy(*this, point); }

glm::vec2 hsp_transform::to_xy_cl1(const glm::vec3& value) const { return detail::colour_line1_to_xy(*this, value); }

glm::vec2 hsp_transform::to_xy_cl2(const glm::vec3& value) const { return detail::colour_line2_to_xy(*this, value); }

glm::vec3 hsp_transform::from_xy_cl1(const glm::vec2& point) const {
    return detail::colour_line1_from_xy(*this, point);
}

glm::vec3 hsp_transform::from_xy_cl2(const glm::vec2& point) const {
    return detail::colour_line2_from_xy(*this, point);
}

glm::vec2 hsp_transform::to_xy_hl1(const glm::vec3& value) const {
    // The number picks the hue line; from_xy_hl1 has to pass the same number and family to address
    // the same plot.
    return detail::hue_line_to_xy(*this, detail::plot_family::hsp, 1, value);
}

glm::vec2 hsp_transform::to_xy_hl2(const glm::vec3& value) const {
    return detail::hue_line_to_xy(*this, detail::plot_family::hsp, 2, value);
}

glm::vec3 hsp_transform::from_xy_hl1(const glm::vec2& plot_point, const glm::vec2& remapped_point, float sat,
                                     float hue) const {
    return detail::hue_line_from_xy(*this, detail::plot_family::hsp, 1, plot_point, remapped_point, sat, hue);
}

glm::vec3 hsp_transform::from_xy_hl2(const glm::vec2& plot_point, const glm::vec2& remapped_point, float sat,
                                     float hue) const {
    return detail::hue_line_from_xy(*this, detail::plot_family::hsp, 2, plot_point, remapped_point, sat, hue);
}

// Log classes: the base model with the saturation through a curve.

color_space hsp_log_transform::get_colorspace() const { return color_space::hsp_log; }

float hsp_log_transform::t1(float s) { return detail::sat_t1(s); }

float hsp_log_transform::t2(float y) { return detail::sat_t2(y); }

glm::vec3 hsp_log_transform::from_rgb(const glm::vec3& rgb) const {
    // The qualified call is needed: a plain from_rgb would dispatch back to this override and
    // recurse without end.
    glm::vec3 c = hsp_transform::from_rgb(rgb);
    c.y = t1(c.y);
    return c;
}

glm::vec3 hsp_log_transform::to_rgb(const glm::vec3& value) const {
    // The curve is undone before the base conversion, which expects a plain saturation. The round
    // trip is as exact as t2 is an inverse of t1.
    return hsp_transform::to_rgb({value.x, t2(value.y), value.z});
}

color_space hsp_log2_transform::get_colorspace() const { return color_space::hsp_log2; }

float hsp_log2_transform::tt1(float s) { return detail::sat_tt1(s); }

float hsp_log2_transform::tt2(float y) { return detail::sat_tt2(y); }

glm::vec3 hsp_log2_transform::from_rgb(const glm::vec3& rgb) const {
    glm::vec3 c = hsp_transform::from_rgb(rgb);
    c.y = tt1(c.y);
    return c;
}

glm::vec3 hsp_log2_transform::to_rgb(const glm::vec3& value) const {
    // tt2 has to pair with the tt1 used in from_rgb; mixing it with t1 or t2 would shift the
    // saturation.
    return hsp_transform::to_rgb({value.x, tt2(value.y), value.z});
}

} // namespace orvo::color
