/*
 * Smooths an N x N x N colour table in Oklab with a Gaussian whose width depends on how colourful
 * each grid point is. The entry points all lead to smooth_lut_impl, which converts the table, runs
 * one 1D pass each along red, green and blue, repairs lines that were monotonic before, and
 * converts back. Each pass reads one buffer and writes another, so it can be split over threads,
 * but a pass must be complete before the next one starts. The converted input is kept until the
 * end because the repair step compares against it.
 */
#include "orvo/color/lut_smooth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "orvo/color/lut_parallel.h"

namespace orvo::color {
namespace {

// NaN and values below the range give its lower end.
float clamp_param(float v, float lo, float hi) {
    // The negated test is what catches NaN: every comparison with NaN is false, so a plain v < lo
    // would let it through.
    if (!(v >= lo))
        return lo;
    return v > hi ? hi : v;
}

// cbrt keeps the sign (-8 gives -2), so negative table values survive; pow with a fractional
// exponent would give NaN for them.
float signed_cbrt(float v) { return std::cbrt(v); }

// Each row of the first matrix sums to about 1, so a grey entry gives three equal roots and a and
// b near 0: grey 0.125 becomes L = 0.5. The values are used as they are, with no transfer curve
// decoded.
void to_oklab(const float* rgb, float* lab) {
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    const float l = signed_cbrt(0.41222146f * r + 0.53633255f * g + 0.051445995f * b);
    const float m = signed_cbrt(0.2119035f * r + 0.6806995f * g + 0.10739696f * b);
    const float s = signed_cbrt(0.08830246f * r + 0.28171885f * g + 0.6299787f * b);
    lab[0] = 0.21045426f * l + 0.7936178f * m - 0.004072047f * s;
    lab[1] = 1.9779985f * l - 2.4285922f * m + 0.4505937f * s;
    lab[2] = 0.025904037f * l + 0.78277177f * m - 0.80867577f * s;
}

// Undoes to_oklab: cubing reverses the cube root and keeps the sign, so L = 0.5 with a = b = 0
// returns to grey 0.125. Nothing is clamped, so results may lie outside 0..1.
void from_oklab(const float* lab, float* rgb) {
    const float L = lab[0], a = lab[1], b = lab[2];
    const float l1 = L + 0.39633778f * a + 0.21580376f * b;
    const float m1 = L - 0.105561346f * a - 0.06385417f * b;
    const float s1 = L - 0.08948418f * a - 1.2914855f * b;
    const float l = l1 * l1 * l1, m = m1 * m1 * m1, s = s1 * s1 * s1;
    rgb[0] = 4.0767417f * l - 3.3077116f * m + 0.23096994f * s;
    rgb[1] = -1.268438f * l + 2.6097574f * m - 0.34131938f * s;
    rgb[2] = -0.0041960864f * l - 0.7034186f * m + 1.7076147f * s;
}

// Mirrors an index into 0..n-1 (n >= 2), as often as a wide kernel needs.
int reflect(int i, int n) {
    // With n = 5, -2 becomes 2, 6 becomes 2 * 4 - 6 = 2, and -7 becomes 7, then 1. The edge entry
    // itself is not repeated. For n = 1 an index of 1 would flip between 1 and -1 forever, so such
    // tables must not get here.
    while (i < 0 || i > n - 1) {
        if (i < 0)
            i = -i;
        if (i > n - 1)
            i = 2 * (n - 1) - i;
    }
    return i;
}

// The settings of one smoothing run. The passes are const and just read them, so one object serves
// all threads.
struct smoothing {
    unsigned n = 0;
    float chroma_radius = 0, neutral_radius = 0, chroma_span = 0;
    bool range_on = false;
    float k_range = 0;

    // Colourfulness is the spread of the grid coordinates, not of the stored colour. With n = 17,
    // radii 2 (chroma) and 0.5 (neutral) and a span of 0.5, entry (12, 8, 8) has spread 4 / 16 =
    // 0.25, weight 0.5 and sigma 0.5 + 1.5 * 0.5 = 1.25. A span of 0 gives the chroma radius
    // everywhere and avoids the division.
    float point_sigma(unsigned r, unsigned g, unsigned b) const {
        float w = 1.0f;
        if (chroma_span > 0.0f) {
            const float d = static_cast<float>(n - 1);
            const float x = static_cast<float>(r) / d, y = static_cast<float>(g) / d, z = static_cast<float>(b) / d;
            w = std::min(1.0f, (std::max({x, y, z}) - std::min({x, y, z})) / chroma_span);
        }
        return neutral_radius + (chroma_radius - neutral_radius) * w;
    }

    // One 1D pass along `axis` (0 red, 1 green, 2 blue) over the blue indices [b0, b1).
    void pass(const float* in, float* out, int axis, unsigned b0, unsigned b1) const {
        // Red varies fastest, then green, then blue; strides count entries, and the factor 3 for
        // floats comes later.
        const std::size_t strides[3] = {1, n, std::size_t(n) * n};
        const std::size_t axis_stride = strides[axis];
        const int ni = static_cast<int>(n);
        for (unsigned b = b0; b < b1; ++b)
            for (unsigned g = 0; g < n; ++g)
                for (unsigned r = 0; r < n; ++r) {
                    const std::size_t e = (std::size_t(b) * n + g) * n + r;
                    const float* self = in + e * 3;
                    float* dst = out + e * 3;
                    const float rho = point_sigma(r, g, b);
                    // A zero width means an unchanged entry; going on would divide by zero in
                    // k_space.
                    if (rho <= 0.0f) {
                        dst[0] = self[0];
                        dst[1] = self[1];
                        dst[2] = self[2];
                        continue;
                    }
                    const unsigned coords[3] = {r, g, b};
                    const int p = static_cast<int>(coords[axis]);
                    // The entry on the same line with coordinate 0 along the axis. For n = 17,
                    // entry (3, 2, 1) is 326; along green the line starts at 326 - 2 * 17 = 292.
                    const std::size_t line_start = e - std::size_t(p) * axis_stride;
                    // Three sigmas hold nearly all of the Gaussian's weight: rho = 1.25 gives half
                    // = 4, thus nine samples.
                    const int half = static_cast<int>(std::ceil(3.0f * rho));
                    const float k_space = -0.5f / (rho * rho);
                    float sum[3] = {0, 0, 0}, weight_sum = 0;
                    for (int o = -half; o <= half; ++o) {
                        const float* nb = in + (line_start + std::size_t(reflect(p + o, ni)) * axis_stride) * 3;
                        float w = std::exp(k_space * static_cast<float>(o * o));
                        // The range weight lowers the share of neighbours with a different colour,
                        // which preserves edges. With sigma 0.1, an Oklab distance of 0.1 weighs
                        // about 0.61 and 0.3 about 0.01. Distances use this pass's input, so later
                        // passes see already smoothed colours.
                        if (range_on) {
                            const float d0 = nb[0] - self[0], d1 = nb[1] - self[1], d2 = nb[2] - self[2];
                            w *= std::exp(k_range * (d0 * d0 + d1 * d1 + d2 * d2));
                        }
                        sum[0] += w * nb[0];
                        sum[1] += w * nb[1];
                        sum[2] += w * nb[2];
                        weight_sum += w;
                    }
                    // For finite entries the centre sample has weight 1, so the sum of weights
                    // cannot be 0.
                    dst[0] = sum[0] / weight_sum;
                    dst[1] = sum[1] / weight_sum;
                    dst[2] = sum[2] / weight_sum;
                }
    }
};

// Where the input's channel never decreases (or never increases) along a line, the result's line
// becomes its running maximum (minimum).
void restore_monotonic_lines(const float* lab, float* result, unsigned n) {
    const std::size_t strides[3] = {1, n, std::size_t(n) * n};
    for (int ch = 0; ch < 3; ++ch)
        for (int axis = 0; axis < 3; ++axis) {
            const std::size_t s = strides[axis];
            // The two axes other than `axis` span the line starts.
            const std::size_t u_stride = strides[axis == 0 ? 1 : 0];
            const std::size_t v_stride = strides[axis == 2 ? 1 : 2];
            for (unsigned v = 0; v < n; ++v)
                for (unsigned u = 0; u < n; ++u) {
                    const std::size_t start = u * u_stride + v * v_stride;
                    bool rising = true, falling = true;
                    for (unsigned i = 1; i < n; ++i) {
                        // The direction is judged on the unsmoothed table, while the correction
                        // below changes the smoothed one.
                        const float prev = lab[(start + (i - 1) * s) * 3 + ch];
                        const float cur = lab[(start + i * s) * 3 + ch];
                        rising = rising && cur >= prev;
                        falling = falling && cur <= prev;
                    }
                    if (!rising && !falling)
                        continue;
                    float run = result[start * 3 + ch];
                    for (unsigned i = 1; i < n; ++i) {
                        float& x = result[(start + i * s) * 3 + ch];
                        run = rising ? std::max(run, x) : std::min(run, x);
                        x = run;
                    }
                }
        }
}

void smooth_lut_impl(const float* src, float* dst, unsigned N, std::uint8_t channels, float chroma_radius,
                     float neutral_radius, float chroma_span, float sigma) {
    if (!src || !dst || N == 0)
        return;
    chroma_radius = clamp_param(chroma_radius, 0.0f, 5.0f);
    neutral_radius = clamp_param(neutral_radius, 0.0f, 5.0f);
    chroma_span = clamp_param(chroma_span, 0.0f, 1.0f);
    sigma = clamp_param(sigma, 0.0f, 1.0f);
    const std::size_t stride = channels < 4 ? 3 : 4;
    const std::size_t entries = std::size_t(N) * N * N;
    // One entry has no neighbours, and would break reflect and the division by n - 1. With both
    // radii 0 a plain copy avoids the rounding of a conversion there and back.
    if (N == 1 || (chroma_radius == 0.0f && neutral_radius == 0.0f)) {
        if (src != dst)
            std::memmove(dst, src, entries * stride * sizeof(float));
        return;
    }

    // Every entry of each buffer is written before it is read: no zero fill.
    const auto lab = std::make_unique_for_overwrite<float[]>(entries * 3);
    const auto a = std::make_unique_for_overwrite<float[]>(entries * 3);
    const auto b = std::make_unique_for_overwrite<float[]>(entries * 3);
    for (std::size_t i = 0; i < entries; ++i)
        to_oklab(src + i * stride, &lab[i * 3]);

    smoothing s;
    s.n = N;
    s.chroma_radius = chroma_radius;
    s.neutral_radius = neutral_radius;
    s.chroma_span = chroma_span;
    s.range_on = sigma > 0.0f;
    // A sigma of 0 turns the range weight off, leaving a purely spatial blur.
    s.k_range = s.range_on ? -0.5f / (sigma * sigma) : 0.0f;

    // The passes go lab to a, a to b, b to a. lab is not an output, so restore_monotonic_lines
    // still finds the unsmoothed values there, and the result ends in a.
    const float* inputs[3] = {lab.get(), a.get(), b.get()};
    float* outputs[3] = {a.get(), b.get(), a.get()};
    for (int axis = 0; axis < 3; ++axis) {
        const float* in = inputs[axis];
        float* out = outputs[axis];
        if (N < 16) {
            s.pass(in, out, axis, 0, N);
            continue;
        }
        // Blocks of consecutive blue indices; each entry is computed from the input alone, so the
        // split does not change the result.
        const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
        // For N = 33 and 8 hardware threads, block is 40 / 8 = 5 and blocks is 37 / 5 = 7; the
        // last block is cut to the 3 slices 30 to 32.
        const unsigned tasks = std::min(N, hw);
        const unsigned block = (N + tasks - 1) / tasks;
        const unsigned blocks = (N + block - 1) / block;
        // run_blocks returns after the last block is done, so the next axis reads a complete
        // buffer and the captured references stay valid.
        run_blocks(blocks, [&](unsigned i) { s.pass(in, out, axis, i * block, std::min(N, (i + 1) * block)); });
    }
    restore_monotonic_lines(lab.get(), a.get(), N);

    float rgb[3];
    for (std::size_t i = 0; i < entries; ++i) {
        from_oklab(&a[i * 3], rgb);
        float* d = dst + i * stride;
        d[0] = rgb[0];
        d[1] = rgb[1];
        d[2] = rgb[2];
        // The fourth channel is carried over unsmoothed; when working in place it is already
        // there.
        if (stride == 4 && d != src + i * stride)
            d[3] = src[i * stride + 3];
    }
}

} // namespace

void smooth_lut(const float* src, float* dst, unsigned N, std::uint8_t channels, float chroma_radius,
                float neutral_radius, float chroma_span, float sigma) {
    smooth_lut_impl(src, dst, N, channels, chroma_radius, neutral_radius, chroma_span, sigma);
}

// The range sigma is fixed at 0.1 here. This overload and the next both take seven arguments and
// differ in the type of the fourth: a std::uint8_t selects this one, a float the other, and a
// plain int is ambiguous.
void smooth_lut(const float* src, float* dst, unsigned N, std::uint8_t channels, float chroma_radius,
                float neutral_radius, float chroma_span) {
    smooth_lut_impl(src, dst, N, channels, chroma_radius, neutral_radius, chroma_span, 0.1f);
}

void smooth_lut(const float* src, float* dst, unsigned N, float chroma_radius, float neutral_radius, float chroma_span,
                float sigma) {
    smooth_lut_impl(src, dst, N, 4, chroma_radius, neutral_radius, chroma_span, sigma);
}

void smooth_lut(const float* src, float* dst, unsigned N, float chroma_radius, float neutral_radius,
                float chroma_span) {
    smooth_lut_impl(src, dst, N, 4, chroma_radius, neutral_radius, chroma_span, 0.1f);
}

} // namespace orvo::color
