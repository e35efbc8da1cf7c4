/*
 * Picks the concrete transform for a colour space and hands it back through the base interface.
 * The tolerance is tested here only to log a warning; the object is still built with the value as
 * given.
 */
#include "orvo/color/color_transform.h"

#include <cmath>

#include "orvo/color/hsl_transform.h"
#include "orvo/color/hsp_transform.h"
#include "orvo/color/hsv_transform.h"
#include "orvo/color/transform_math.h"
#include "orvo/core/logger.h"

namespace orvo::color {

namespace color_transform_utils {

namespace {

template <typename T>
std::unique_ptr<color_transform> make(float key_hue, float line_hue, float tolerance, bool weight_by_radius,
                                      float rotation) {
    // Arguments go on in constructor order; the two hues and the tolerance are all floats, so a
    // swap would still compile.
    return std::make_unique<T>(key_hue, line_hue, tolerance, weight_by_radius, rotation);
}

} // namespace

std::unique_ptr<color_transform> create(color_space space, float key_hue, float line_hue, float tolerance,
                                        bool weight_by_radius, float rotation) {
    // Written as a negation so that NaN, which fails every ordered comparison, is reported too.
    if (!(tolerance > 0.0f))
        core::log()->warn("color_transform_utils::create: tolerance {} is not positive; colour-line shifts "
                          "will leave colours unchanged",
                          tolerance);
    switch (space) {
    case color_space::hsv: return make<hsv_transform>(key_hue, line_hue, tolerance, weight_by_radius, rotation);
    case color_space::hsv_log: return make<hsv_log_transform>(key_hue, line_hue, tolerance, weight_by_radius, rotation);
    case color_space::hsv_log2:
        return make<hsv_log2_transform>(key_hue, line_hue, tolerance, weight_by_radius, rotation);
    case color_space::hsp_log: return make<hsp_log_transform>(key_hue, line_hue, tolerance, weight_by_radius, rotation);
    case color_space::hsp_log2:
        return make<hsp_log2_transform>(key_hue, line_hue, tolerance, weight_by_radius, rotation);
    case color_space::hsl: return make<hsl_transform>(key_hue, line_hue, tolerance, weight_by_radius, rotation);
    case color_space::hsl_log: return make<hsl_log_transform>(key_hue, line_hue, tolerance, weight_by_radius, rotation);
    case color_space::hsl_log2:
        return make<hsl_log2_transform>(key_hue, line_hue, tolerance, weight_by_radius, rotation);
    // Plain hsp arrives here as well, having no case of its own. A new enumerator added without a
    // case would also silently yield HSP, just as lch (11) does.
    default:
        // XYZ, Lab and LCh objects are made directly, never here.
        return make<hsp_transform>(key_hue, line_hue, tolerance, weight_by_radius, rotation);
    }
}

} // namespace color_transform_utils

// Symmetric about 0.5: inputs 0.25 and 0.75 both give about 0.707. The input is not clamped, so
// 1.5 gives -1.
float lum2sat(float x) { return std::sin(detail::pi * x); }

} // namespace orvo::color
