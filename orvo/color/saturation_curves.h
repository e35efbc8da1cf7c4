// Saturation curves of the log and log2 transforms: t1/tt1 map a model saturation to the curved
// one, t2/tt2 back. t1 and t2 do not clamp; tt1 and tt2 clamp to [0, 1]. Pure functions.
#pragma once

#include "orvo/color/transform_math.h"

namespace orvo::color::detail {

inline float sat_t1(float s) { return (1.0f - 1.0f / ((s + 0.5f) * 2.0f)) * 1.5f; }

inline float sat_t2(float y) { return -1.0f / ((y / 1.5f - 1.0f) * 2.0f) - 0.5f; }

inline float sat_tt1(float s) { return clamp01((-0.5f / ((s + 0.07f) * 10.0f) + 0.7134f) * 1.5f); }

inline float sat_tt2(float y) { return clamp01(-0.5f / ((y / 1.5f - 0.7134f) * 10.0f) - 0.07f); }

} // namespace orvo::color::detail
