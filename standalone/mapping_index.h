// The one rule that names the mapping entry of a colour, for every mode: the CPU colouring, the LUT
// export and the false-colour pass (whose GLSL spells the same constants and operations, rounding
// its divisions in integer arithmetic as IEEE division rounds them) all use it, so a preset paints
// the same colour on the screen, in a frame coloured on the CPU and in an exported LUT.
// Single-precision arithmetic in a fixed order (no contraction: the build does not enable FMA).
// Pure inline functions, any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace hyc {

// Rec. 709 luma weights of the measure, as single-precision constants.
inline constexpr float luma_weight_r = 0.2126f;
inline constexpr float luma_weight_g = 0.7152f;
inline constexpr float luma_weight_b = 0.0722f;

// The measure v in 0..1 is scaled by the entry count and truncated.
inline constexpr float mapping_index_scale = 1024.0f;
inline constexpr int mapping_last_index = 1023;

// trunc(v * 1024), then 0 at or below 0 (and for NaN) and 1023 from 1023 up.
inline int mapping_index_of_measure(float v) {
    const float scaled = v * mapping_index_scale;
    if (!(scaled > 0.0f))
        return 0;
    if (scaled >= static_cast<float>(mapping_last_index))
        return mapping_last_index;
    return static_cast<int>(scaled);
}

// The measure of a colour: 0 and 1 Rec. 709 luma, 2 saturation with the branches swapped against
// the usual HSL rule (d / s above mid lightness), 3 HSL saturation, 4 hue; any other mode 0.
inline float mapping_measure(std::int32_t mode, float r, float g, float b) {
    if (mode == 0 || mode == 1)
        return (r * luma_weight_r + g * luma_weight_g) + b * luma_weight_b;
    const float mx = std::max(r, std::max(g, b));
    const float mn = std::min(r, std::min(g, b));
    const float d = mx - mn;
    if (mode < 2 || mode > 4 || d == 0.0f)
        return 0.0f;
    const float l = (mx + mn) * 0.5f;
    switch (mode) {
    case 2: return l > 0.5f ? d / (mx + mn) : d / (2.0f - mx - mn);
    case 3: return d / (1.0f - std::fabs(2.0f * l - 1.0f));
    default: {
        const float h = mx == r ? (g - b) / d : mx == g ? (b - r) / d + 2.0f : (r - g) / d + 4.0f;
        const float v = h / 6.0f;
        return v < 0.0f ? v + 1.0f : v;
    }
    }
}

// Entry 0..1023 of a colour in `mode`.
inline int mapping_index(std::int32_t mode, float r, float g, float b) {
    return mapping_index_of_measure(mapping_measure(mode, r, g, b));
}

} // namespace hyc
