// Table index of an 8-bit pixel for the luma and hue measures in integer arithmetic, equal to
// mapping_index (mapping_index.h) on the pixel's v / 255 floats. The integer value is exact up to a small,
// bounded error; where it lies too close to an entry boundary for that bound the float rule
// decides. Pure inline functions, any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "standalone/pixel_measure.h"

namespace hyc {

// Branch-free max and min of channel values: the compiler turns plain selects into jumps, which a
// noisy picture mispredicts.
inline int max_of(int x, int y) { return x - ((x - y) & ((x - y) >> 31)); }
inline int min_of(int x, int y) { return y + ((x - y) & ((x - y) >> 31)); }

// Largest and smallest channel of a pixel.
inline int max_channel(int r, int g, int b) { return max_of(r, max_of(g, b)); }
inline int min_channel(int r, int g, int b) { return min_of(r, min_of(g, b)); }

// Rec.709 luma: 1024 * luma in 20-bit fixed point from three integer weights (the rule's own
// single-precision weights, scaled).
class luma_index8 {
public:
    luma_index8() {
        const double scale = static_cast<double>(mapping_index_scale) / 255.0 * static_cast<double>(one);
        wr_ = static_cast<std::int32_t>(static_cast<double>(luma_weight_r) * scale + 0.5);
        wg_ = static_cast<std::int32_t>(static_cast<double>(luma_weight_g) * scale + 0.5);
        wb_ = static_cast<std::int32_t>(static_cast<double>(luma_weight_b) * scale + 0.5);
    }

    int operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
        const std::int32_t t = wr_ * r + wg_ * g + wb_ * b;
        const std::int32_t frac = t & (one - 1);
        if (frac < margin || frac > one - margin) {
            return exact(r, g, b);
        }
        const int index = t >> shift;
        return index > mapping_last_index ? mapping_last_index : index;
    }

private:
    static constexpr int shift = 20;
    static constexpr std::int32_t one = 1 << shift;
    // Weight rounding (at most 3 * 255 / 2 units) plus the float rule's own rounding (under 300
    // units at 1024 entries) stay well inside this distance from a boundary; 1024 * 255 * 2^20
    // still fits the 32-bit sum.
    static constexpr std::int32_t margin = 2048;

    [[gnu::noinline]] static int exact(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return pixel_mapping_index(0, static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
                                   static_cast<float>(b) / 255.0f);
    }

    std::int32_t wr_ = 0, wg_ = 0, wb_ = 0;
};

// Hue: 1024 * h = 1024 * (n + 2 s d) / (6 d) for sector s, channel difference n and spread d, one
// multiply by a reciprocal of 6 d instead of two float divisions. A non-integer quotient lies at
// least 1 / (6 d) from a boundary, far beyond the float rule's error; an integer one (pure and
// half-way hues) goes through the float rule.
class hue_index8 {
public:
    hue_index8() {
        for (std::uint64_t d = 1; d < 256; ++d) {
            const std::uint64_t den = 6 * d;
            reciprocal_[d] = ((std::uint64_t{1} << shift) + den - 1) / den;
        }
    }

    int operator()(std::uint8_t r8, std::uint8_t g8, std::uint8_t b8) const {
        // Masks rather than branches: in a noisy picture every sector is equally likely.
        const int r = r8;
        const int g = g8;
        const int b = b8;
        const int mx = max_channel(r, g, b);
        const int mn = min_channel(r, g, b);
        const int d = mx - mn;
        if (d == 0) {
            return 0;
        }
        const int red = -static_cast<int>(mx == r);
        const int green = ~red & -static_cast<int>(mx == g);
        const int blue = ~(red | green);
        int n = ((g - b) & red) | ((b - r + 2 * d) & green) | ((r - g + 4 * d) & blue);
        n += (n >> 31) & (6 * d); // only a red-sector hue is negative; it wraps by one turn
        const auto num = static_cast<std::uint64_t>(static_cast<int>(mapping_index_scale) * n);
        const auto den = static_cast<std::uint64_t>(6 * d);
        const std::uint64_t q = (num * reciprocal_[static_cast<std::size_t>(d)]) >> shift;
        if (num == q * den) {
            return exact(r8, g8, b8);
        }
        return q > static_cast<std::uint64_t>(mapping_last_index) ? mapping_last_index : static_cast<int>(q);
    }

private:
    // Out of line: rare, and it keeps the common path small enough to inline.
    [[gnu::noinline]] static int exact(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return pixel_mapping_index(4, static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
                                   static_cast<float>(b) / 255.0f);
    }

    // num < 1024 * 1530 < 2^21 and den <= 1530: ceil(2^40 / den) gives the exact floor quotient.
    static constexpr int shift = 40;
    std::array<std::uint64_t, 256> reciprocal_{};
};

} // namespace hyc
