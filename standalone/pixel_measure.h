// The measure of one pixel (which table entry colours it) and the colouring rule with opacity,
// shared by the per-pixel and the whole-buffer CPU colouring. Pure inline functions, any thread.
#pragma once

#include <cstdint>

#include "standalone/mapping.h"
#include "standalone/mapping_index.h"

namespace hyc {

// Table index of a pixel for `mode`: the rule of mapping_index.h, which the pass and the LUT export
// share.
inline int pixel_mapping_index(std::int32_t mode, float r, float g, float b) { return mapping_index(mode, r, g, b); }

// Mixes the entry over the pixel with opacity `o`; the entry's own alpha does not weigh the colour.
struct coloured_pixel {
    float r, g, b, a;
};

inline coloured_pixel colour_pixel(const float* entry, float o, float r, float g, float b) {
    const float keep = 1.0f - o;
    return {entry[0] * o + r * keep, entry[1] * o + g * keep, entry[2] * o + b * keep, entry[3] * o + keep};
}

} // namespace hyc
