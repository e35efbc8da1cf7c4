// The measure of one pixel (which table entry colours it) and the colouring rule with opacity,
// shared by the per-pixel and the whole-buffer CPU colouring. Pure inline functions, any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "orvo/color/color_utils.h"
#include "standalone/mapping.h"

namespace hyc {

// trunc(v) clamped to 0..1023; NaN gives 0.
inline int mapping_index_from(double v) {
    if (!(v > 0.0)) {
        return 0;
    }
    return v >= 1023.0 ? 1023 : static_cast<int>(v);
}

// Table index of a pixel for `mode`: 0 and 1 Rec.709 luma, 2 and 3 saturation, 4 hue, else 0.
inline int pixel_mapping_index(std::int32_t mode, float r, float g, float b) {
    if (mode == 0 || mode == 1) {
        const auto& k = orvo::color::color_utils::rec709_coeff;
        return mapping_index_from((k.y * g + k.x * r + k.z * b) * 1023.0f);
    }
    const float mx = std::max(r, std::max(g, b));
    const float mn = std::min(r, std::min(g, b));
    const float d = mx - mn;
    if (mode < 2 || mode > 4 || d == 0.0f) {
        return 0;
    }
    const float s = mx + mn;
    const float l = s / 2.0f;
    switch (mode) {
    case 2:
        // The branches are swapped against the usual HSL rule, as in the shader.
        if (l > 0.5f) {
            return mapping_index_from(d / s * 1023.0f);
        }
        return mapping_index_from(static_cast<double>(d) / (2.0 - mx - mn) * 1023.0);
    case 3:
        return mapping_index_from(static_cast<double>(d) / (1.0 - std::fabs(2.0 * l - 1.0)) * 1023.0);
    default: {
        float h;
        if (mx == r) {
            h = (g - b) / d;
        } else if (mx == g) {
            h = (b - r) / d + 2.0f;
        } else {
            h = (r - g) / d + 4.0f;
        }
        h /= 6.0f;
        if (h < 0.0f) {
            h += 1.0f;
        }
        return mapping_index_from(h * 1023.0f);
    }
    }
}

// Mixes the entry over the pixel with opacity `o`; the entry's own alpha does not weigh the colour.
struct coloured_pixel {
    float r, g, b, a;
};

inline coloured_pixel colour_pixel(const float* entry, float o, float r, float g, float b) {
    const float keep = 1.0f - o;
    return {entry[0] * o + r * keep, entry[1] * o + g * keep, entry[2] * o + b * keep, entry[3] * o + keep};
}

} // namespace hyc
