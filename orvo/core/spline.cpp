/*
 * Turns control points into a smooth polyline by cubic Hermite interpolation. build derives an
 * incoming and an outgoing tangent at every point, samples the curve between each pair of
 * neighbours, and hands the results to the callback. The output arrays act as a cache, recomputed
 * only while dirty is set.
 */
#include "orvo/core/spline.h"

namespace orvo::core {

void kochanek_bartels_spline::build(const callback& fn) {
    if (dirty) {
        out_points.clear();
        out_colors.clear();
        const std::size_t n = points.size();
        if (n < 2) {
            if (fn)
                fn(out_points, out_colors);
            return;
        }
        if (samples_per_segment < 1)
            samples_per_segment = 1;

        // A and B weigh the two neighbouring differences for the tangent arriving at a point, C
        // and D for the one leaving it. With all three settings 0 each weight is 0.5, so both
        // tangents are half of next minus previous; at an end point the missing difference is
        // zero.
        const float t = tension, c = continuity, b = bias;
        const float A = (1 - t) * (1 - c) * (1 + b) / 2, B = (1 - t) * (1 + c) * (1 - b) / 2;
        const float C = (1 - t) * (1 + c) * (1 + b) / 2, D = (1 - t) * (1 - c) * (1 - b) / 2;
        std::vector<glm::vec2> in(n), out(n);
        for (std::size_t i = 0; i < n; ++i) {
            const glm::vec2 back = points[i] - points[i == 0 ? 0 : i - 1];
            const glm::vec2 fwd = points[i + 1 == n ? i : i + 1] - points[i];
            in[i] = A * back + B * fwd;
            out[i] = C * back + D * fwd;
        }
        const auto color = [&](std::size_t i) {
            if (colors.empty())
                return glm::vec4(1.0f);
            return colors[i < colors.size() ? i : colors.size() - 1];
        };

        // With one sample the step is never added.
        const float step = samples_per_segment > 1 ? 1.0f / static_cast<float>(samples_per_segment - 1) : 0.0f;
        const std::size_t total = (n - 1) * static_cast<std::size_t>(samples_per_segment);
        out_points.reserve(total);
        out_colors.reserve(total);
        for (std::size_t j = 0; j + 1 < n; ++j) {
            const glm::vec2 p0 = points[j], p1 = points[j + 1], m0 = out[j], m1 = in[j + 1];
            // At s = 0 the cubic gives p0 and at s = 1 it gives p1, so with two or more samples
            // neighbouring segments meet and their shared point appears twice.
            const glm::vec2 a3 = 2.0f * p0 - 2.0f * p1 + m0 + m1;
            const glm::vec2 a2 = -3.0f * p0 + 3.0f * p1 - 2.0f * m0 - m1;
            const glm::vec4 c0 = color(j), c1 = color(j + 1);
            float s = 0.0f;
            for (int k = 0; k < samples_per_segment; ++k) {
                out_points.push_back(a3 * (s * s * s) + a2 * (s * s) + m0 * s + p0);
                out_colors.push_back(interpolate_colors ? c0 + s * (c1 - c0) : c0);
                s += step;
            }
        }
        dirty = false;
    }
    if (fn)
        fn(out_points, out_colors);
}

} // namespace orvo::core
