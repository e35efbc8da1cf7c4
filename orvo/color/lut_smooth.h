// Smoothing of 3D lookup tables in OKLab: three separable, chroma-adaptive, optionally bilateral
// Gaussian passes, then the input's monotonic lines restored. Tables are N^3 entries, red index
// fastest, of 3 floats (channels < 4) or 4 (the fourth passed through). Any thread; for N >= 16 each
// pass is shared between the calling thread and the core task manager's workers (when it runs), and
// the call returns when `dst` is complete. The result does not depend on the number of threads.
#pragma once

#include <cstdint>

namespace orvo::color {

// src and dst hold N^3 entries each and may be the same buffer. Parameters are clamped: the radii
// (Gaussian sigma in grid steps) to 0..5, chroma_span and sigma to 0..1; NaN becomes the lower end.
// A null table or N = 0 writes nothing.
void smooth_lut(const float* src, float* dst, unsigned N, std::uint8_t channels, float chroma_radius,
                float neutral_radius, float chroma_span, float sigma);
void smooth_lut(const float* src, float* dst, unsigned N, std::uint8_t channels, float chroma_radius,
                float neutral_radius, float chroma_span);
// Four channels.
void smooth_lut(const float* src, float* dst, unsigned N, float chroma_radius, float neutral_radius, float chroma_span,
                float sigma);
void smooth_lut(const float* src, float* dst, unsigned N, float chroma_radius, float neutral_radius, float chroma_span);

} // namespace orvo::color
